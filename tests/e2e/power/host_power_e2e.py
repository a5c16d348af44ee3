#!/usr/bin/python3
"""The host's power side against python3-dbusmock's upower and logind templates on a private
system bus, with tavlio-phone over loopback: the status the phone gets, the idle inhibitors the
host holds, the lock after a session; and a host whose main queue hangs, restarted by its hang
watch.

  host_power_e2e.py --tavlio BIN --phone BIN SCENARIO

Exit status: 0 passed, 1 failed, 77 skipped (python3-dbusmock is not installed).
"""

import argparse
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # nothing cached next to the sources
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib"))
from e2e_support import (SKIP, Failure, Host, Lines, Skip, check, log, pair_phone,  # noqa: E402
                         private_env, stop_process)

STEP_TIMEOUT = 20.0
MANAGER = "org.freedesktop.login1.Manager"
MOCK = "org.freedesktop.DBus.Mock"
PROPERTIES = "org.freedesktop.DBus.Properties"
STAY_REASON = "Tavlio: ready for your phone"
SESSION_REASON = "Your phone is using this computer"


def wait_until(what, condition, timeout=STEP_TIMEOUT):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            raise Failure("timed out waiting until " + what)
        time.sleep(0.1)


class World:
    """The mocked system services, the private folders and environment, one host and one
    paired phone."""

    def __init__(self, dbusmock, tavlio, phone, battery, on_battery):
        self.dbusmock, self.tavlio, self.phone = dbusmock, tavlio, phone
        self.root = tempfile.mkdtemp(prefix="tavlio-e2e-power-")
        self.home = os.path.join(self.root, "home")
        self.config = os.path.join(self.root, "host")
        os.makedirs(self.home, mode=0o700)
        os.makedirs(os.path.join(self.root, "run"), mode=0o700)
        os.makedirs(self.config, mode=0o700)
        self.env = private_env(self.home, os.path.join(self.root, "run"), "/nonexistent")
        self.env["DBUS_SYSTEM_BUS_ADDRESS"] = os.environ["DBUS_SYSTEM_BUS_ADDRESS"]
        # The session LockSession is asked for, whether or not this runs inside a real one.
        self.env["XDG_SESSION_ID"] = "e2e"
        self.identity = os.path.join(self.root, "phone", "identity.json")
        self.background = []
        self.host = None
        _, self.upower = dbusmock.DBusTestCase.spawn_server_template(
            "upower", {"OnBattery": on_battery}, stdout=subprocess.DEVNULL)
        if battery is not None:
            self.upower.SetupDisplayDevice(2, 2 if on_battery else 1, float(battery), 21.0, 50.0,
                                           0.0, 3600, 0, True, "", 0, dbus_interface=MOCK)
        else:
            self.upower.SetupDisplayDevice(0, 0, 0.0, 0.0, 0.0, 0.0, 0, 0, False, "", 0,
                                           dbus_interface=MOCK)
        _, self.logind = dbusmock.DBusTestCase.spawn_server_template(
            "logind", {}, stdout=subprocess.DEVNULL)
        self.logind.AddProperty(MANAGER, "LidClosed", False, dbus_interface=MOCK)

    def settings(self, values):
        """Sets these settings, keeping the others (the paired phone among them); while no host
        runs."""
        path = os.path.join(self.config, "defaults.json")
        stored = {}
        if os.path.exists(path):
            with open(path) as f:
                stored = json.load(f)
        stored.update(values)
        with open(path, "w") as f:
            json.dump(stored, f)

    def start_host(self):
        self.host = Host(self.tavlio, self.config, self.env, STEP_TIMEOUT)
        self.background.append(self.host.proc)
        self.port = self.host.wait_listening()

    def pair(self):
        pair_phone(self.tavlio, self.host, self.phone_argv("pair"), self.env, self.background)

    def phone_argv(self, command, *extra):
        return [self.phone, "--identity", self.identity, "--name", "Test Phone", command,
                "127.0.0.1", str(self.port)] + list(extra)

    def pactl(self, *args):
        return subprocess.run(["pactl", *args], env=self.env, capture_output=True, text=True,
                              timeout=STEP_TIMEOUT).stdout

    def session(self, seconds, *extra):
        proc = subprocess.Popen(self.phone_argv("session", "--seconds", str(seconds), *extra),
                                env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)
        self.background.append(proc)
        proc.out = Lines(proc.stdout, "phone> ", STEP_TIMEOUT)
        Lines(proc.stderr, "phone! ", STEP_TIMEOUT)
        return proc

    def control(self, *args):
        return subprocess.run([self.tavlio, *args, "--config-dir", self.config], env=self.env,
                              capture_output=True, timeout=STEP_TIMEOUT)

    def inhibitors(self):
        """The reasons of the idle inhibitors Tavlio holds now."""
        return sorted(str(why) for what, who, why, mode, _, _ in
                      self.logind.ListInhibitors(dbus_interface=MANAGER)
                      if str(what) == "idle" and str(who) == "Tavlio" and str(mode) == "block")

    def lock_calls(self):
        return len(self.logind.GetMethodCalls("LockSession", dbus_interface=MOCK))

    def close(self):
        for proc in reversed(self.background):
            stop_process(proc)
        if not os.environ.get("KEEP"):
            shutil.rmtree(self.root, ignore_errors=True)


def status_reaches_phone(w):
    w.start_host()
    w.pair()
    phone = w.session(60)
    first = phone.out.wait_for(r"^status: (.*)$").group(1)
    check(first.startswith("battery 42, onPower false, lidClosed false, lidMode false, "
                           "tooWarm false, sleepsAt 5, warnsAt 10, "),
          "the first status was " + first)
    mark = phone.out.mark()
    w.logind.Set(MANAGER, "LidClosed", True, dbus_interface=PROPERTIES)
    # Noticed at the next 15 s look.
    changed = phone.out.wait_for(r"^status: (.*)$", start=mark, timeout=30).group(1)
    check("lidClosed true" in changed and "battery 42" in changed,
          "after closing the lid the status was " + changed)
    w.control("disconnect")
    check(phone.wait(STEP_TIMEOUT) == 0, "the phone's session did not end well")


def idle_inhibitor_follows_policy(w):
    w.start_host()  # stayAvailable onPower (the default), on mains
    wait_until("the stay-available inhibitor is taken", lambda: w.inhibitors() == [STAY_REASON])
    w.upower.Set("org.freedesktop.UPower", "OnBattery", True, dbus_interface=PROPERTIES)
    wait_until("it is let go on battery", lambda: w.inhibitors() == [])
    result = w.control("stay-available", "always")
    check(result.returncode == 0, "stay-available always failed: %r" % result)
    wait_until("always holds it on battery", lambda: w.inhibitors() == [STAY_REASON])
    with open(os.path.join(w.config, "defaults.json")) as f:
        check(json.load(f).get("stayAvailable") == "always", "the setting was not stored")
    w.control("stay-available", "never")
    wait_until("never lets it go", lambda: w.inhibitors() == [])
    # A session holds its own while the phone is connected, whatever the setting.
    w.pair()
    wait_until("the pairing connection's hold is let go", lambda: w.inhibitors() == [])
    phone = w.session(60)
    phone.out.wait_for(r"^status: ")
    wait_until("the session's inhibitor is taken", lambda: w.inhibitors() == [SESSION_REASON])
    w.control("disconnect")
    check(phone.wait(STEP_TIMEOUT) == 0, "the phone's session did not end well")
    wait_until("the session's inhibitor is let go", lambda: w.inhibitors() == [])


def lock_after_session(w):
    w.settings({"lockPolicy": "never"})
    w.start_host()
    w.pair()
    phone = w.session(2)
    check(phone.wait(STEP_TIMEOUT) == 0, "the phone's session did not end well")
    # A stopping host finishes the session's teardown (and its lock, if any) first.
    w.host.stop()
    check(w.lock_calls() == 0, "locked with lockPolicy never")
    w.settings({"lockPolicy": "always"})
    w.start_host()
    phone = w.session(2)
    check(phone.wait(STEP_TIMEOUT) == 0, "the phone's session did not end well")
    wait_until("LockSession is called after the session", lambda: w.lock_calls() == 1)
    calls = w.logind.GetMethodCalls("LockSession", dbus_interface=MOCK)
    check(str(calls[0][1][0]) != "", "LockSession named no session")


class HostLog:
    """What pairing needs of a host started here: its output and its settings folder."""

    def __init__(self, lines, config):
        self.log, self.config = lines, config


def start_pulse(w):
    """A sound server of the scenario's own with one null sink, the default one."""
    if not shutil.which("pulseaudio") or not shutil.which("pactl"):
        raise Skip("pulseaudio and pactl are needed for the sound scenario")
    pulse_dir = os.path.join(w.root, "pulse")
    os.makedirs(pulse_dir)
    path = os.path.join(pulse_dir, "native")
    w.env["PULSE_SERVER"] = "unix:" + path
    daemon = subprocess.Popen(
        ["pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "-n", "--disable-shm",
         "--load=module-native-protocol-unix socket=" + path,
         "--load=module-null-sink sink_name=tavlio_test", "--load=module-always-sink"],
        env=w.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL)
    w.background.insert(0, daemon)  # stopped last
    wait_until("pulseaudio listens", lambda: os.path.exists(path) or daemon.poll() is not None,
               10)
    check(daemon.poll() is None, "pulseaudio did not start")
    w.pactl("set-default-sink", "tavlio_test")


def sink_muted(w):
    out = w.pactl("get-sink-mute", "tavlio_test")
    check("Mute:" in out, "pactl get-sink-mute said %r" % out)
    return "yes" in out


def sound_kept_for_the_phone(w):
    """PulseAudio's null sink mutes in software, before its monitor: muting it would silence the
    phone too, so the host leaves it playing (and the user's own mute alone)."""
    start_pulse(w)
    w.start_host()  # "silenceMac" is on by default
    w.pair()
    for muted_by_user in (False, True):
        w.pactl("set-sink-mute", "tavlio_test", "1" if muted_by_user else "0")
        phone = w.session(60, "--sound")
        phone.out.wait_for(r"^status: ")
        # The stream's mute decision is made before its sound capture starts.
        wait_until("the sound capture runs",
                   lambda: w.pactl("list", "short", "source-outputs").strip() != "")
        check(sink_muted(w) == muted_by_user, "the sink's mute changed while the phone listens")
        w.control("disconnect")
        check(phone.wait(STEP_TIMEOUT) == 0, "the phone's session did not end well")
        check(sink_muted(w) == muted_by_user, "the sink's mute changed after the session")


def speaker_mute_reads_and_sets(w):
    """The mute's plumbing against the real sound server: a soft-mute sink reads as none for
    the host; asked to use any sink, it reads and sets the mute pactl shows."""
    start_pulse(w)

    def probe(*args):
        return subprocess.run([w.mute_probe, *args], env=w.env, capture_output=True, text=True,
                              timeout=STEP_TIMEOUT).stdout.strip()

    check(probe("get") == "none", "the null sink's mute was offered to the host")
    check(probe("on") == "failed", "the null sink was muted for the host")
    check(not sink_muted(w), "the null sink was muted for the host")
    for value in ("on", "off", "on"):
        check(probe("--any-sink", value) == "ok", "setting the mute %s failed" % value)
        check(sink_muted(w) == (value == "on"), "pactl disagrees after %s" % value)
        check(probe("--any-sink", "get") == ("true" if value == "on" else "false"),
              "reading the mute back after %s" % value)


LID = ("handle-lid-switch:sleep", "block")


def lid_mode_through_the_helper(w):
    """Lid-closed mode with the real tavlio-helper (as root, on a socket in the scenario's
    folder, in a network namespace of its own) and systemd reporting its socket unit enabled:
    on mains the mode holds the lid switch off while it is on, the phone's status says so, and
    a stopping host lets the computer sleep again."""
    if not w.helper_bin:
        raise Skip("tavlio-helper is not built")
    if os.geteuid() != 0 or not shutil.which("unshare"):
        raise Skip("the helper needs root and unshare")
    _, systemd = w.dbusmock.DBusTestCase.spawn_server_template(
        "systemd", {}, stdout=subprocess.DEVNULL)
    systemd.AddMethod("org.freedesktop.systemd1.Manager", "GetUnitFileState", "s", "s",
                      'ret = "enabled" if args[0] == "tavlio-helper.socket" else "bad"',
                      dbus_interface=MOCK)
    helper_dir = os.path.join(w.root, "helper")
    os.makedirs(helper_dir, mode=0o755)
    path = os.path.join(helper_dir, "helper.sock")
    helper = subprocess.Popen(
        ["unshare", "--net", w.helper_bin, "--socket", path, "--group", "root",
         "--client", os.path.realpath(w.tavlio), "--wake-interface", "tavlio-none0"],
        env=dict(os.environ), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
        stderr=subprocess.PIPE)
    w.background.insert(0, helper)
    Lines(helper.stderr, "helper! ", STEP_TIMEOUT)
    wait_until("the helper listens", lambda: os.path.exists(path) or helper.poll() is not None)
    check(helper.poll() is None, "the helper exited at start")
    w.env["TAVLIO_HELPER_SOCKET"] = path

    def lid_held():
        found = w.logind.ListInhibitors(dbus_interface=MANAGER)
        return any((str(i[0]), str(i[3])) == LID for i in found)

    w.settings({"lidMode.v2": True})
    w.start_host()  # on mains
    wait_until("the helper holds the lid switch", lid_held)
    w.pair()
    phone = w.session(60)
    status = phone.out.wait_for(r"^status: (.*)$").group(1)
    check("lidMode true" in status, "the phone's status was " + status)
    off = w.control("lid-mode", "off")
    check(off.returncode == 0 and b"Close the lid" in off.stdout, "lid-mode off: %r" % off)
    wait_until("the lid switch is let go", lambda: not lid_held())
    changed = phone.out.wait_for(r"^status: (.*lidMode false.*)$").group(1)
    check("lidMode false" in changed, "after lid-mode off the status was " + changed)
    on = w.control("lid-mode", "on")
    check(on.returncode == 0 and b"On power:" in on.stdout, "lid-mode on: %r" % on)
    wait_until("the helper holds the lid switch again", lid_held)
    w.control("disconnect")
    check(phone.wait(STEP_TIMEOUT) == 0, "the phone's session did not end well")
    w.host.stop()  # a stopping host tells the helper
    check(not lid_held(), "the lid switch is still held after the host stopped")
    check(helper.poll() is None, "the helper exited")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def relaunched_pids(config):
    """The host processes started for this scenario's settings folder (by the relaunch too)."""
    pids = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % entry, "rb") as f:
                args = f.read().split(b"\0")
        except OSError:
            continue
        if config.encode() in args and b"--headless" in args:
            pids.append(int(entry))
    return pids


def start_fixed_port_host(w):
    """A host on a port chosen here, which its relaunched copy (same arguments) takes again."""
    w.port = free_port()
    proc = subprocess.Popen(
        [w.tavlio, "--headless", "--port", str(w.port), "--config-dir", w.config], env=w.env,
        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    w.background.append(proc)
    w.host = HostLog(Lines(proc.stdout, "host> ", STEP_TIMEOUT), w.config)
    w.host.log.wait_for(r"listening on port %d" % w.port)
    return proc


def stop_relaunched(w, first):
    for pid in relaunched_pids(w.config):
        if pid != first.pid:
            try:
                os.kill(pid, signal.SIGTERM)
            except ProcessLookupError:
                pass


def relaunch_on_request(w):
    proc = start_fixed_port_host(w)
    w.pair()
    try:
        refused = w.control("test-hang", "5")  # no test hooks in this host
        check(refused.returncode != 0 and b"unknown command" in refused.stderr,
              "test-hang was accepted without the test hooks: %r" % refused)
        result = w.control("relaunch")
        check(result.returncode == 0, "relaunch failed: %r" % result)
        check(proc.wait(STEP_TIMEOUT) == 0, "the host did not stop normally for its restart")
        wait_until("the fresh copy answers", lambda: w.control("status").returncode == 0, 15)
        phone = w.session(2)
        phone.out.wait_for(r"^authorized")
        check(phone.wait(STEP_TIMEOUT) == 0, "the phone did not get back in")
    finally:
        stop_relaunched(w, proc)


def hung_host_is_relaunched(w):
    w.env["TAVLIO_TEST_HOOKS"] = "1"
    proc = start_fixed_port_host(w)
    w.pair()
    try:
        # Without the test hooks this is refused as unknown; with them the main queue stops.
        result = w.control("test-hang", "45")
        check(result.returncode == 0, "test-hang was refused: %r" % result)
        started = time.monotonic()
        status = proc.wait(45)
        took = time.monotonic() - started
        log("the hung host exited with %s after %.1f s" % (status, took))
        check(status == 1, "the hung host exited with %s, not 1" % status)
        check(took > 25, "the host restarted after only %.1f s of hang" % took)
        wait_until("the fresh copy answers", lambda: w.control("status").returncode == 0, 15)
        phone = w.session(2)
        phone.out.wait_for(r"^authorized")
        check(phone.wait(STEP_TIMEOUT) == 0, "the phone did not get back in")
    finally:
        stop_relaunched(w, proc)


SCENARIOS = {f.__name__: f for f in (status_reaches_phone, idle_inhibitor_follows_policy,
                                     lock_after_session, sound_kept_for_the_phone,
                                     speaker_mute_reads_and_sets, lid_mode_through_the_helper,
                                     relaunch_on_request, hung_host_is_relaunched)}
ON_BATTERY = {"status_reaches_phone": (42, True)}


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--tavlio", required=True)
    p.add_argument("--phone", required=True)
    p.add_argument("--mute-probe")
    p.add_argument("--helper")
    p.add_argument("scenario", choices=sorted(SCENARIOS))
    args = p.parse_args()
    try:
        import dbusmock  # noqa: PLC0415
    except ImportError:
        print("skipped: python3-dbusmock is not installed", file=sys.stderr)
        return SKIP
    dbusmock.DBusTestCase.start_system_bus()
    world = None
    try:
        battery, on_battery = ON_BATTERY.get(args.scenario, (None, False))
        world = World(dbusmock, args.tavlio, args.phone, battery, on_battery)
        world.mute_probe = args.mute_probe
        world.helper_bin = args.helper
        SCENARIOS[args.scenario](world)
    except Skip as e:
        print("skipped: " + str(e), file=sys.stderr)
        return SKIP
    except Failure as e:
        print("FAILED: " + str(e), file=sys.stderr)
        return 1
    finally:
        if world:
            world.close()
        dbusmock.DBusTestCase.tearDownClass()
    print("passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
