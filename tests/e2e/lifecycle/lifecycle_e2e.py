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
import shutil
import signal
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # nothing cached next to the sources
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib"))
from e2e_support import (SKIP, STEP_TIMEOUT, Failure, Lines, check, log,  # noqa: E402
                         private_env)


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
    def __init__(self, tavlio, phone):
        self.tavlio, self.phone = tavlio, phone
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


SCENARIOS = {f.__name__: f for f in (no_session_bus_leaves_no_daemons,)}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tavlio", required=True)
    parser.add_argument("--phone", required=True)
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
    w = World(os.path.abspath(args.tavlio), os.path.abspath(args.phone))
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
