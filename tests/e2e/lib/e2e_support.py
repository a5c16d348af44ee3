"""Helpers shared by the end-to-end drivers under tests/e2e/: outcomes (Failure, Skip, check),
lines read from a child's pipe, a private environment, the dummy-driver desktop, the real host
on a system-chosen port, pairing a tavlio-phone with it, and the common command line.

A driver puts this folder on sys.path, found from its own location:

  sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib"))
"""

import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

SKIP = 77  # the exit status CTest reads as "skipped"
STEP_TIMEOUT = 20.0  # seconds any one step may take, unless a driver says otherwise
XDG_DIRS = ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME")


class Failure(Exception):
    pass


class Skip(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def log(text):
    sys.stderr.write(text + "\n")


class Lines:
    """Collects the lines of a pipe on a thread (echoed to stderr behind prefix); wait_for()
    waits for a pattern. All methods may be called from any thread."""

    def __init__(self, pipe, prefix, step_timeout=STEP_TIMEOUT):
        self.lines, self.done, self.prefix = [], False, prefix
        self.step_timeout = step_timeout
        self.cond = threading.Condition()
        self.thread = threading.Thread(target=self._read, args=(pipe,), daemon=True)
        self.thread.start()

    def _read(self, pipe):
        for raw in iter(pipe.readline, b""):
            line = raw.decode("utf-8", "replace").rstrip("\n")
            log(self.prefix + line)
            with self.cond:
                self.lines.append(line)
                self.cond.notify_all()
        with self.cond:
            self.done = True
            self.cond.notify_all()

    def wait_for(self, pattern, timeout=None, start=0):
        """The first match of pattern in a line at index >= start; Failure after timeout (the
        step timeout when None) or once the pipe is closed without one."""
        timeout = self.step_timeout if timeout is None else timeout
        regex = re.compile(pattern)
        deadline = time.monotonic() + timeout
        with self.cond:
            while True:
                for line in self.lines[start:]:
                    m = regex.search(line)
                    if m:
                        return m
                left = deadline - time.monotonic()
                if self.done or left <= 0:
                    raise Failure("no line matching %r (last lines %r)" % (pattern, self.lines[-8:]))
                self.cond.wait(left)

    def wait_for_index(self, pattern, start=0, timeout=None):
        """Like wait_for, but returns the index of the line after the match."""
        regex = re.compile(pattern)
        self.wait_for(pattern, timeout, start)
        with self.cond:
            for i in range(start, len(self.lines)):
                if regex.search(self.lines[i]):
                    return i + 1
        raise Failure("no line matching %r" % pattern)

    def matches(self, pattern):
        regex = re.compile(pattern)
        with self.cond:
            return [m for m in (regex.search(line) for line in self.lines) if m]

    def count(self, pattern):
        return len(self.matches(pattern))

    def mark(self):
        with self.cond:
            return len(self.lines)

    def text(self):
        with self.cond:
            return "\n".join(self.lines)


def stop_process(proc):
    """SIGTERM, then SIGKILL after 5 s; nothing for None or a process that has ended."""
    if proc and proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(5)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def private_env(home, runtime, no_bus, clear=XDG_DIRS, xdg_under_home=False):
    """This process's environment with a private HOME and XDG_RUNTIME_DIR, the variables in
    clear removed, and no D-Bus: no session bus to autolaunch and a system bus path (no_bus)
    where nothing listens, so nothing reaches an avahi-daemon of the machine and nothing is
    advertised on its real interfaces. With xdg_under_home the XDG config and data folders are
    set below home rather than left to their defaults."""
    env = dict(os.environ)
    for key in clear:
        env.pop(key, None)
    env["HOME"] = home
    env["XDG_RUNTIME_DIR"] = runtime
    if xdg_under_home:
        env["XDG_CONFIG_HOME"] = os.path.join(home, ".config")
        env["XDG_DATA_HOME"] = os.path.join(home, ".local", "share")
    env["DBUS_SESSION_BUS_ADDRESS"] = "disabled:"
    env["DBUS_SYSTEM_BUS_ADDRESS"] = "unix:path=" + no_bus
    return env


class Desktop:
    """Xorg with the dummy driver and openbox, through the desktop script's functions. The
    shell stays alive and stops the desktop when its stdin closes."""

    def __init__(self, script, size):
        self.proc = subprocess.Popen(
            ["bash", "-c", 'source "$0"; start_dummy_desktop "$1" || exit 3; '
             'echo "READY $DISPLAY"; read -r _; stop_dummy_desktop', script, size],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.out = Lines(self.proc.stdout, "desktop> ")
        self.err = Lines(self.proc.stderr, "desktop! ")
        try:
            self.display = self.out.wait_for(r"^READY (:\d+)$", timeout=30).group(1)
        except Failure:
            self.close()
            raise Skip("the dummy-driver desktop cannot start here")

    def close(self):
        if self.proc.poll() is None:
            try:
                self.proc.stdin.close()
                self.proc.wait(15)
            except (subprocess.TimeoutExpired, BrokenPipeError):
                stop_process(self.proc)


class Host:
    """One `tavlio --headless --port 0 --config-dir CONFIG`, started by the constructor, its
    output and errors in `log`. The caller owns it and stops it with stop()."""

    def __init__(self, tavlio, config, env, step_timeout=STEP_TIMEOUT):
        self.config = config
        self.port = None
        self.proc = subprocess.Popen(
            [tavlio, "--headless", "--port", "0", "--config-dir", config],
            env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
            stderr=subprocess.STDOUT)
        self.log = Lines(self.proc.stdout, "host> ", step_timeout)

    def wait_listening(self):
        """The port from "listening on port N"; Failure if the host never says it."""
        self.port = int(self.log.wait_for(r"listening on port (\d+)").group(1))
        return self.port

    def stop(self):
        stop_process(self.proc)


def approve(tavlio, host, code, env, timeout=STEP_TIMEOUT):
    """`tavlio approve --code CODE` for this host's settings folder."""
    return subprocess.run([tavlio, "approve", "--code", code, "--config-dir", host.config],
                          env=env, capture_output=True, timeout=timeout)


def pair_phone(tavlio, host, pair_argv, env, background, prefix="phone", timeout=STEP_TIMEOUT):
    """Runs `tavlio-phone ... pair` (pair_argv), approves the code the host shows for it and
    waits for the phone to finish. The phone process goes on background, for the caller to stop."""
    mark = host.log.mark()
    proc = subprocess.Popen(pair_argv, env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    background.append(proc)
    out = Lines(proc.stdout, prefix + "> ", timeout)
    Lines(proc.stderr, prefix + "! ", timeout)
    code = out.wait_for(r"^code (\d{3} \d{3})$").group(1)
    host.log.wait_for(r"asks to pair, code " + code, start=mark)
    result = approve(tavlio, host, code, env, timeout)
    check(result.returncode == 0, "approve failed: %r" % result.stdout)
    check(proc.wait(timeout) == 0, "pairing did not finish")


class DesktopWorld:
    """The private folders, environment and processes of one scenario: one host, one phone
    identity paired with it, and a dummy-driver desktop when asked for. Everything started is
    stopped by close(), latest first; with KEEP=1 in the environment the folder stays."""

    def __init__(self, tavlio, phone, desktop_script, prefix, phone_name, identity,
                 clear=XDG_DIRS):
        """identity: the phone's identity file, relative to the scenario's folder."""
        self.tavlio, self.phone_bin, self.desktop_script = tavlio, phone, desktop_script
        self.phone_name = phone_name
        self.root = tempfile.mkdtemp(prefix=prefix)
        self.home = os.path.join(self.root, "home")
        os.makedirs(self.home, mode=0o700)
        os.makedirs(os.path.join(self.root, "run"), mode=0o700)
        self.env = private_env(self.home, os.path.join(self.root, "run"),
                               os.path.join(self.root, "no-bus"), clear)
        self.background = []
        self.desktop = None
        self.host = None
        self.host_log = None
        self.port = None
        self.config = None
        self.identity = os.path.join(self.root, identity)

    def close(self):
        for proc in reversed(self.background):
            stop_process(proc)
        if self.desktop:
            self.desktop.close()
        if not os.environ.get("KEEP"):
            shutil.rmtree(self.root, ignore_errors=True)

    def start_desktop(self, size="1280x720"):
        self.desktop = Desktop(self.desktop_script, size)
        self.env["DISPLAY"] = self.desktop.display

    def spawn(self, argv, prefix, stdin=subprocess.DEVNULL):
        """Starts argv in the background; returns (process, its stdout lines). The process also
        carries them as .out, and its stderr lines as .err."""
        proc = subprocess.Popen(argv, env=self.env, stdin=stdin, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)
        self.background.append(proc)
        proc.out = Lines(proc.stdout, prefix + "> ")
        proc.err = Lines(proc.stderr, prefix + "! ")
        return proc, proc.out

    def start_host(self):
        self.config = os.path.join(self.root, "host")
        self.host = Host(self.tavlio, self.config, self.env)
        self.background.append(self.host.proc)
        self.host_log = self.host.log
        self.port = self.host.wait_listening()

    def phone_argv(self, command, *extra):
        return [self.phone_bin, "--identity", self.identity, "--name", self.phone_name, command,
                "127.0.0.1", str(self.port)] + list(extra)

    def pair(self, prefix="phone"):
        pair_phone(self.tavlio, self.host, self.phone_argv("pair"), self.env, self.background,
                   prefix)


def run_desktop_driver(doc, scenarios, make_world, desktop_required):
    """The command line of a DesktopWorld driver: --tavlio, --phone, --desktop and a scenario,
    or --list. Returns the exit status: 0 passed, 1 failed, SKIP skipped."""
    parser = argparse.ArgumentParser(description=doc,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--tavlio")
    parser.add_argument("--phone")
    parser.add_argument("--desktop", help="scripts/lib/xorg_dummy.sh")
    parser.add_argument("--list", action="store_true", help="list the scenarios")
    parser.add_argument("scenario", nargs="?")
    args = parser.parse_args()
    if args.list:
        print("\n".join(scenarios))
        return 0
    needed = "--tavlio, --phone, --desktop" if desktop_required else "--tavlio, --phone"
    if args.scenario not in scenarios or not (args.tavlio and args.phone and
                                              (args.desktop or not desktop_required)):
        parser.error("needs %s and one of: %s" % (needed, ", ".join(scenarios)))
    world = make_world(args.tavlio, args.phone, args.desktop)
    try:
        scenarios[args.scenario](world)
        log("PASS " + args.scenario)
        return 0
    except Skip as e:
        log("SKIP %s: %s" % (args.scenario, e))
        return SKIP
    except Failure as e:
        log("FAIL %s: %s" % (args.scenario, e))
        return 1
    finally:
        world.close()
