"""tavlio-helper, started as root on a socket in a private folder and in a network namespace of
its own (so no real interface's Wake-on-LAN setting is touched), against python3-dbusmock's
logind on a private system bus. The caller is helper_call, through the host's client library.

  helper_e2e.py --helper PATH --call PATH SCENARIO
"""

import argparse
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

SKIP = 77
LID = ("handle-lid-switch:sleep", "block")


class Failure(Exception):
    pass


class Skip(Exception):
    pass


def check(cond, message):
    if not cond:
        raise Failure(message)


def wait_for(predicate, what, timeout=20.0):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if predicate():
            return
        time.sleep(0.05)
    raise Failure("timed out waiting for " + what)


class Rig:
    def __init__(self, args, dbusmock):
        self.dir = tempfile.mkdtemp(prefix="tavlio-helper-")
        os.chmod(self.dir, 0o755)  # other users must reach the socket to be refused by us
        self.socket = os.path.join(self.dir, "helper.sock")
        # The installed client, and a byte-identical copy that is a different program file.
        self.client = os.path.join(self.dir, "tavlio")
        self.impostor = os.path.join(self.dir, "impostor")
        shutil.copy(args.call, self.client)
        shutil.copy(args.call, self.impostor)
        os.chmod(self.client, 0o755)
        os.chmod(self.impostor, 0o755)
        self.helper_path = args.helper
        self.dbusmock = dbusmock
        dbusmock.DBusTestCase.start_system_bus()
        self.mock, self.logind = dbusmock.DBusTestCase.spawn_server_template(
            "logind", {}, stdout=subprocess.DEVNULL)
        self.helper = None

    def start_helper(self, *extra, activated=False, group="root"):
        self.log = open(os.path.join(self.dir, "helper.log"), "wb")
        # Socket activation: systemd-socket-activate listens on the socket and passes it; the
        # helper's own --socket path must then stay unused.
        own = os.path.join(self.dir, "unused.sock") if activated else self.socket
        launcher = ["systemd-socket-activate", "-l", self.socket] if activated else []
        self.helper = subprocess.Popen(
            launcher + ["unshare", "--net", self.helper_path, "--socket", own, "--group", group,
                        "--client", self.client, "--wake-interface", "tavlio-none0", *extra],
            stderr=self.log)
        if activated:
            # The activator binds the socket before it listens, and starts the helper on the
            # first connection: wait until the socket takes one (the helper refuses it).
            wait_for(lambda: self.takes_connections() or self.helper.poll() is not None,
                     "the activator's socket")
        else:
            # The socket's file appears when the helper binds it, before it listens: a call then
            # is refused. The helper says when it is ready.
            wait_for(lambda: b"tavlio-helper: ready" in self.helper_log()
                     or self.helper.poll() is not None, "the helper's readiness")
        check(self.helper.poll() is None, "the helper exited at start")

    def helper_log(self):
        with open(os.path.join(self.dir, "helper.log"), "rb") as f:
            return f.read()

    def takes_connections(self):
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            try:
                s.connect(self.socket)
                return True
            except OSError:
                return False

    def call(self, what, program=None, as_nobody=False):
        cmd = [program or self.client, self.socket, what]
        if as_nobody:
            cmd = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"] + cmd
        out = subprocess.run(cmd, capture_output=True, timeout=30, check=True)
        return out.stdout.decode().strip()

    def lid_inhibitors(self):
        found = self.logind.ListInhibitors(dbus_interface="org.freedesktop.login1.Manager")
        return [i for i in found if (str(i[0]), str(i[3])) == LID]

    def close(self):
        if self.helper and self.helper.poll() is None:
            self.helper.kill()
            self.helper.wait()
        self.mock.terminate()
        self.mock.wait()
        self.dbusmock.DBusTestCase.stop_dbus(self.dbusmock.DBusTestCase.system_bus_pid)
        sys.stderr.write(open(os.path.join(self.dir, "helper.log")).read()
                         if os.path.exists(os.path.join(self.dir, "helper.log")) else "")
        shutil.rmtree(self.dir, ignore_errors=True)


def refuses_strangers(rig):
    rig.start_helper()
    check(rig.call("version") == "version 1", "the installed client gets version 1")
    check(rig.call("version", program=rig.impostor) == "unreachable",
          "another program file (same bytes) is refused")
    check(rig.call("version", as_nobody=True) == "unreachable",
          "a user outside the group is refused")
    check(rig.call("on", program=rig.impostor) == "unreachable", "the impostor cannot switch")
    check(rig.call("on", as_nobody=True) == "unreachable", "a stranger cannot switch")
    check(rig.lid_inhibitors() == [], "no refused call took the inhibitor")
    check(rig.call("version") == "version 1", "the helper still answers after refusals")


def inhibitor_follows_calls(rig):
    rig.start_helper()
    check(rig.lid_inhibitors() == [], "no inhibitor at start")
    # No wired interface in the helper's namespace: waking by network fails, so the call
    # reports false while the inhibitor is taken all the same.
    check(rig.call("on") == "success false", "on without a wired interface")
    check(len(rig.lid_inhibitors()) == 1, "one lid-switch block inhibitor while on")
    check(rig.call("on") == "success false" and len(rig.lid_inhibitors()) == 1,
          "a second on keeps the one inhibitor")
    check(rig.call("off") == "success true", "off answers true")
    wait_for(lambda: rig.lid_inhibitors() == [], "the inhibitor's release after off")


def watchdog_and_sigterm_release(rig):
    rig.start_helper("--watchdog-seconds", "2", "--watchdog-interval", "0.25")
    rig.call("on")
    # Checking in every 0.5 s for longer than the timeout keeps it.
    end = time.monotonic() + 4
    while time.monotonic() < end:
        check(rig.call("still") == "sent", "check-in")
        time.sleep(0.5)
    check(len(rig.lid_inhibitors()) == 1, "check-ins keep the inhibitor past the timeout")
    # Then the check-ins stop.
    wait_for(lambda: rig.lid_inhibitors() == [], "the watchdog's release")
    # SIGTERM releases it too.
    rig.call("on")
    check(len(rig.lid_inhibitors()) == 1, "taken again")
    rig.helper.send_signal(signal.SIGTERM)
    check(rig.helper.wait(timeout=20) == 0, "the helper ends cleanly on SIGTERM")
    wait_for(lambda: rig.lid_inhibitors() == [], "the release on SIGTERM")


def group_member_as_another_user(rig):
    # nobody's primary group is nogroup: that user is in, and root (outside it) is not.
    rig.start_helper(group="nogroup")
    check(rig.call("version", as_nobody=True) == "version 1",
          "a member of the group running the installed client gets version 1")
    check(rig.call("version") == "unreachable", "root outside the group is refused")
    check(rig.call("version", program=rig.impostor, as_nobody=True) == "unreachable",
          "the member running another program is refused")
    check(rig.call("on", as_nobody=True) == "success false" and len(rig.lid_inhibitors()) == 1,
          "the member can switch the mode on")


def socket_activation(rig):
    if not shutil.which("systemd-socket-activate"):
        raise Skip("no systemd-socket-activate")
    rig.start_helper(activated=True)
    # The activator accepts nothing itself: the helper answering proves it took the socket.
    check(rig.call("version") == "version 1", "the activated helper answers")
    os.chmod(rig.socket, 0o666)  # so the stranger reaches the helper rather than a closed door
    check(rig.call("version", as_nobody=True) == "unreachable",
          "the peer check holds on a passed socket too")
    check(not os.path.exists(os.path.join(rig.dir, "unused.sock")),
          "the helper made a socket of its own although one was passed")


SCENARIOS = {f.__name__: f for f in (refuses_strangers, inhibitor_follows_calls,
                                     watchdog_and_sigterm_release, socket_activation,
                                     group_member_as_another_user)}


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--helper", required=True)
    p.add_argument("--call", required=True)
    p.add_argument("scenario", choices=sorted(SCENARIOS))
    args = p.parse_args()
    if os.geteuid() != 0:
        print("skipped: needs root", file=sys.stderr)
        return SKIP
    try:
        import dbusmock  # noqa: PLC0415
    except ImportError:
        print("skipped: python3-dbusmock is not installed", file=sys.stderr)
        return SKIP
    for tool in ("unshare", "setpriv", "dbus-daemon"):
        if not shutil.which(tool):
            print("skipped: no " + tool, file=sys.stderr)
            return SKIP
    rig = Rig(args, dbusmock)
    try:
        SCENARIOS[args.scenario](rig)
    except Failure as e:
        print("FAILED: " + str(e), file=sys.stderr)
        return 1
    except Skip as e:
        print("skipped: " + str(e), file=sys.stderr)
        return SKIP
    finally:
        rig.close()
    print("passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
