"""The power probes against python3-dbusmock's upower and logind templates on a private system
bus.   power_e2e.py --probe PATH SCENARIO
"""

import argparse
import subprocess
import sys

SKIP = 77


class Failure(Exception):
    pass


def probe(path):
    out = subprocess.run([path], capture_output=True, timeout=30, check=True).stdout.decode()
    return dict(line.split(" ", 1) for line in out.splitlines())


def battery_on_battery(dbusmock, args):
    _, upower = dbusmock.DBusTestCase.spawn_server_template(
        "upower", {"OnBattery": True}, stdout=subprocess.DEVNULL)
    upower.SetupDisplayDevice(2, 2, 42.0, 21.0, 50.0, 0.0, 3600, 0, True, "", 0,
                              dbus_interface="org.freedesktop.DBus.Mock")
    got = probe(args.probe)
    if got["battery"] != "42" or got["onPower"] != "false":
        raise Failure("battery 42 %% on battery read as %s" % got)
    # A desktop: the display device is no battery, and it runs on mains.
    upower.SetupDisplayDevice(0, 0, 0.0, 0.0, 0.0, 0.0, 0, 0, False, "", 0,
                              dbus_interface="org.freedesktop.DBus.Mock")
    upower.Set("org.freedesktop.UPower", "OnBattery", False,
               dbus_interface="org.freedesktop.DBus.Properties")
    got = probe(args.probe)
    if got["battery"] != "none" or got["onPower"] != "true":
        raise Failure("a desktop read as %s" % got)


def lid_follows_logind(dbusmock, args):
    _, logind = dbusmock.DBusTestCase.spawn_server_template(
        "logind", {}, stdout=subprocess.DEVNULL)
    manager = "org.freedesktop.login1.Manager"
    logind.AddProperty(manager, "LidClosed", False, dbus_interface="org.freedesktop.DBus.Mock")
    if probe(args.probe)["lidClosed"] != "false":
        raise Failure("an open lid read as closed")
    logind.Set(manager, "LidClosed", True, dbus_interface="org.freedesktop.DBus.Properties")
    if probe(args.probe)["lidClosed"] != "true":
        raise Failure("closing the mocked lid was not seen")


def helper_units_as_systemd_says(dbusmock, args):
    _, systemd = dbusmock.DBusTestCase.spawn_server_template(
        "systemd", {}, stdout=subprocess.DEVNULL)

    def registration(*extra):
        return subprocess.run([args.helper_probe, *extra], capture_output=True, timeout=30,
                              check=True).stdout.decode().strip()

    # No GetUnitFileState answer at all (the unit is unknown): not installed.
    if registration("answers") != "notInstalled":
        raise Failure("an unknown unit did not read as not installed")
    # A unit other than the helper's socket reads as "bad", which counts as not enabled.
    cases = [("disabled", "answers", "needsApproval"),
             ("masked", "answers", "needsApproval"),
             ("enabled", "silent", "needsApproval"),
             ("enabled", "answers", "ready"),
             ("enabled-runtime", "answers", "ready")]
    for state, helper, expected in cases:
        systemd.AddMethod("org.freedesktop.systemd1.Manager", "GetUnitFileState", "s", "s",
                          'ret = "%s" if args[0] == "tavlio-helper.socket" else "bad"' % state,
                          dbus_interface="org.freedesktop.DBus.Mock")
        got = registration(helper)
        if got != expected:
            raise Failure("unit %s, helper %s: %s, not %s" % (state, helper, got, expected))


SCENARIOS = {f.__name__: f for f in (battery_on_battery, lid_follows_logind,
                                     helper_units_as_systemd_says)}


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--probe", required=True)
    p.add_argument("--helper-probe")
    p.add_argument("scenario", choices=sorted(SCENARIOS))
    args = p.parse_args()
    try:
        import dbusmock  # noqa: PLC0415
    except ImportError:
        print("skipped: python3-dbusmock is not installed", file=sys.stderr)
        return SKIP
    dbusmock.DBusTestCase.start_system_bus()
    try:
        SCENARIOS[args.scenario](dbusmock, args)
    except Failure as e:
        print("FAILED: " + str(e), file=sys.stderr)
        return 1
    finally:
        dbusmock.DBusTestCase.tearDownClass()
    print("passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
