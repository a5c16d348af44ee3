#!/usr/bin/python3
"""The host's life as a process: what it starts and what it leaves behind, run in a PID
namespace of its own so that every process the host starts, and any it leaves, can be seen.

  lifecycle_e2e.py --tavlio BIN --phone BIN SCENARIO

The driver runs itself again under `unshare -fp --mount-proc` and so is the namespace's first
process: whatever the host leaves running is reparented to it and shows in its /proc. Exit status: 0 passed, 1 failed, 77 skipped (no PID namespace, no
display).
"""

import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # nothing cached next to the sources
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib"))
from e2e_support import (SKIP, STEP_TIMEOUT, Desktop, Failure, Lines, Skip,  # noqa: E402
                         check, log, private_env)


def processes():
    """(pid, name) of every other process in this PID namespace that has not ended."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) == os.getpid():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                stat = f.read()
        except OSError:
            continue
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        state = stat[stat.rindex(")") + 2:].split()[0]
        if state != "Z":
            found.append((int(entry), name))
    return found


def reap():
    """Collects every ended child (the namespace's orphans come to this process)."""
    while True:
        try:
            pid, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return
        if pid == 0:
            return


class World:
    def __init__(self, tavlio, phone, desktop_script):
        self.tavlio, self.phone, self.desktop_script = tavlio, phone, desktop_script
        self.root = tempfile.mkdtemp(prefix="tavlio-lifecycle-e2e-")
        self.home = os.path.join(self.root, "home")
        runtime = os.path.join(self.root, "run")
        os.makedirs(self.home, mode=0o700)
        os.makedirs(runtime, mode=0o700)
        self.env = private_env(self.home, runtime, os.path.join(self.root, "no-bus"),
                               xdg_under_home=True)
        self.identity = os.path.join(self.root, "phone", "identity.json")
        self.procs = []
        self.host = None

    def start_host(self, env, config_dir=True):
        argv = [self.tavlio, "--headless", "--port", "0"]
        if config_dir:
            argv += ["--config-dir", os.path.join(self.root, "host")]
        self.host = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.procs.append(self.host)
        self.host.log = Lines(self.host.stdout, "host> ")
        self.port = int(self.host.log.wait_for(r"listening on port (\d+)").group(1))

    def control(self, env, *args):
        p = subprocess.run([self.tavlio] + list(args), env=env, capture_output=True,
                           text=True, timeout=STEP_TIMEOUT)
        return p.returncode, p.stdout + p.stderr

    def phone_run(self, env, command, *extra):
        p = subprocess.Popen([self.phone, "--identity", self.identity, "--name", "life-phone",
                              command, "127.0.0.1", str(self.port)] + list(extra), env=env,
                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE)
        self.procs.append(p)
        p.out = Lines(p.stdout, "phone> ")
        p.err = Lines(p.stderr, "phone! ")
        return p

    def pair(self, env):
        mark = self.host.log.mark()
        phone = self.phone_run(env, "pair")
        code = phone.out.wait_for(r"^code (\d{3} \d{3})$").group(1)
        self.host.log.wait_for(r"asks to pair, code " + code, start=mark)
        rc, out = self.control(env, "approve", "--code", code)
        check(rc == 0, "approve: %s" % out)
        check(phone.wait(STEP_TIMEOUT) == 0, "pairing did not finish")

    def stop_host(self):
        self.host.send_signal(signal.SIGTERM)
        try:
            rc = self.host.wait(STEP_TIMEOUT)
        except subprocess.TimeoutExpired:
            raise Failure("the host did not stop on SIGTERM")
        self.host.log.thread.join(5)
        check(rc == 0, "the host exited %s on SIGTERM" % rc)

    def close(self):
        for p in self.procs:
            if p.poll() is None:
                p.kill()
                p.wait()
        if not os.environ.get("KEEP"):
            shutil.rmtree(self.root, ignore_errors=True)


def no_session_bus_leaves_no_daemons(w):
    """Without DBUS_SESSION_BUS_ADDRESS (and no bus in the runtime folder), on a display, the
    host runs a session that reads the pointer's element and the text focus, and uses the
    desktop keychain; it autolaunches no bus and no accessibility bus, and says once what it
    runs without."""
    if not os.environ.get("DISPLAY"):
        raise SkipScenario("no DISPLAY to run on")
    env = dict(w.env)
    env.pop("DBUS_SESSION_BUS_ADDRESS", None)
    env["DISPLAY"] = os.environ["DISPLAY"]
    w.start_host(env, config_dir=False)
    w.pair(env)
    # A session of a few seconds: the text focus is read on a timer while it lives.
    phone = w.phone_run(env, "session", "--seconds", "3")
    check(phone.wait(STEP_TIMEOUT) == 0, "the session failed")
    w.host.log.wait_for(r"connected to")
    w.stop_host()
    reap()
    left = [(pid, name) for pid, name in processes()]
    check(not left, "the host left processes behind: %r" % left)
    said = w.host.log.count(r"no session bus")
    check(said == 1, "the missing session bus is said %d times, not once" % said)


class SkipScenario(Exception):
    pass


class PrivateBus:
    """A dbus-daemon of the scenario's own at PATH, with a dbus-monitor on it that records
    every method call to logind's lock methods."""

    def __init__(self, path):
        for tool in ("dbus-daemon", "dbus-monitor"):
            if not shutil.which(tool):
                raise SkipScenario("%s is not installed" % tool)
        self.address = "unix:path=" + path
        self.daemon = subprocess.Popen(
            ["dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + self.address,
             "--print-address=1"], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
            stderr=subprocess.DEVNULL)
        self.daemon_out = Lines(self.daemon.stdout, "bus> ")
        self.daemon_out.wait_for(r"^unix:")
        self.monitor = subprocess.Popen(
            ["dbus-monitor", "--address", self.address, "--monitor",
             "type='method_call',interface='org.freedesktop.login1.Manager'",
             "type='method_call',interface='org.freedesktop.login1.Session'"],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.calls = Lines(self.monitor.stdout, "monitor> ")
        # It says so once it is a monitor: from then on every call is seen.
        self.calls.wait_for(r"NameLost|NameAcquired")

    def close(self):
        for p in (self.monitor, self.daemon):
            if p.poll() is None:
                p.terminate()
                p.wait()


def connected_outputs(env):
    xrandr = subprocess.run(["xrandr"], env=env, capture_output=True, timeout=10)
    return re.findall(r"^(\S+) connected (?:primary )?\d+x\d+\+", xrandr.stdout.decode(), re.M)


def sigterm_runs_the_teardown(w):
    """A live session in a shaped display beside the desktop, with the lock policy "always": on
    SIGTERM the host ends the session through its whole teardown before it exits: the shaped
    display is gone and the screen lock was asked for."""
    if not w.desktop_script or not shutil.which("xrandr"):
        raise SkipScenario("needs the dummy-driver desktop script and xrandr")
    bus = PrivateBus(os.path.join(w.root, "system-bus"))
    desktop = None
    try:
        try:
            desktop = Desktop(w.desktop_script, "1280x720")
        except Skip as e:
            raise SkipScenario(str(e))
        env = dict(w.env)
        env["DISPLAY"] = desktop.display
        env["DBUS_SYSTEM_BUS_ADDRESS"] = bus.address
        env.pop("XDG_SESSION_ID", None)
        config = os.path.join(w.root, "host")
        os.makedirs(config, mode=0o700)
        with open(os.path.join(config, "defaults.json"), "w") as f:
            f.write('{"lockPolicy": "always"}')
        w.start_host(env)
        lock = r"member=(LockSession|Lock)\b"
        w.pair(env)
        bus.calls.wait_for(lock)  # the pairing connection's own end locks too
        mark = w.host.log.mark()
        phone = w.phone_run(env, "session", "--seconds", "60", "--mode", "beside", "--width",
                            "390", "--height", "844", "--density", "1")
        w.host.log.wait_for(r"connected to", start=mark)
        deadline = time.monotonic() + STEP_TIMEOUT
        while len(connected_outputs(env)) < 2:
            check(time.monotonic() < deadline, "the shaped display never appeared")
            time.sleep(0.05)
        calls = bus.calls.mark()
        check(not bus.calls.matches(lock)[1:], "locked again before the end")
        w.stop_host()
        outputs = connected_outputs(env)
        check(outputs == ["DUMMY0"], "outputs still on after the host exited: %r" % outputs)
        # The lock was asked for before the host ended (the call blocks until the bus answers;
        # the monitor may print it a moment later).
        try:
            bus.calls.wait_for(lock, start=calls, timeout=10)
        except Failure:
            raise Failure("the session's teardown did not lock the screen before the host "
                          "exited")
        phone.wait(STEP_TIMEOUT)
    finally:
        if desktop:
            desktop.close()
        bus.close()


class PrivateXvfb:
    """An Xvfb of the scenario's own, on a display it picks itself."""

    def __init__(self):
        if not shutil.which("Xvfb"):
            raise SkipScenario("Xvfb is not installed")
        read, write = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x720x24", "-nolisten", "tcp"],
            pass_fds=(write,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as f:
            number = f.readline().strip()
        if not number.isdigit():
            self.close()
            raise SkipScenario("the private Xvfb did not start")
        self.display = ":" + number

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()


def x_server_gone_host_lives(w):
    """The X server the host streams from goes away in the middle of a session: the host does
    not exit with it; it keeps serving, and the phone gets a session again."""
    xvfb = PrivateXvfb()
    try:
        env = dict(w.env)
        env["DISPLAY"] = xvfb.display
        w.start_host(env)
        w.pair(env)
        mark = w.host.log.mark()
        phone = w.phone_run(env, "session", "--seconds", "6", "--mode", "mirror")
        w.host.log.wait_for(r"connected to", start=mark)
        w.host.log.wait_for(r"screen encoder: ", start=mark)  # the stream is running
        xvfb.close()
        phone.wait(STEP_TIMEOUT)
        check(w.host.poll() is None, "the host exited when its X server went away")
        again = w.phone_run(env, "session", "--seconds", "1", "--mode", "mirror")
        check(again.wait(STEP_TIMEOUT) == 0, "no session after the X server went away")
        check(w.host.poll() is None, "the host exited after the X server went away")
        rc, out = w.control(env, "status")
        check(rc == 0, "status after the X server went away: %s" % out)
        w.stop_host()
    finally:
        xvfb.close()


SCENARIOS = {f.__name__: f for f in (no_session_bus_leaves_no_daemons,
                                     sigterm_runs_the_teardown,
                                     x_server_gone_host_lives)}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tavlio", required=True)
    parser.add_argument("--phone", required=True)
    parser.add_argument("--desktop", help="scripts/lib/xorg_dummy.sh")
    parser.add_argument("scenario", choices=sorted(SCENARIOS))
    args = parser.parse_args()
    if os.getpid() != 1:
        unshare = shutil.which("unshare")
        if not unshare or subprocess.run([unshare, "-fp", "--mount-proc", "true"],
                                         capture_output=True).returncode != 0:
            print("skipped: no PID namespace can be made here (unshare -fp --mount-proc)")
            return SKIP
        os.execv(unshare, [unshare, "-fp", "--mount-proc", sys.executable,
                           os.path.abspath(__file__)] + sys.argv[1:])
    w = World(os.path.abspath(args.tavlio), os.path.abspath(args.phone),
              args.desktop and os.path.abspath(args.desktop))
    try:
        SCENARIOS[args.scenario](w)
    except SkipScenario as e:
        print("skipped: %s" % e)
        return SKIP
    except Failure as e:
        print("FAILED: %s" % e)
        return 1
    finally:
        w.close()
    log("passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
