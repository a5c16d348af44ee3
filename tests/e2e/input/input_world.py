"""The world the input tests run in: a dummy-driver Xorg desktop, optionally a private session
bus with accessibility on, the GTK test window, the real host `tavlio --headless` and a paired
tavlio-phone. Shared by input_e2e.py and the end-to-end input benchmark's runner.
"""

import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

SKIP = 77
STEP_TIMEOUT = 20.0
HERE = os.path.dirname(os.path.abspath(__file__))
WINDOW = os.path.join(HERE, "input_window.py")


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
    """Collects a pipe's lines on a thread; wait_for() waits for a pattern."""

    def __init__(self, pipe, prefix):
        self.lines, self.done, self.prefix = [], False, prefix
        self.cond = threading.Condition()
        threading.Thread(target=self._read, args=(pipe,), daemon=True).start()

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

    def wait_for(self, pattern, timeout=STEP_TIMEOUT, start=0):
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

    def matches(self, pattern):
        regex = re.compile(pattern)
        with self.cond:
            return [m for m in (regex.search(line) for line in self.lines) if m]

    def mark(self):
        with self.cond:
            return len(self.lines)


def stop_process(proc):
    if proc and proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(5)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def stamp_of(line):
    m = re.search(r"t=([\d.]+)", line)
    check(m, "no time stamp in %r" % line)
    return float(m.group(1))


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


def gtk_available():
    probe = subprocess.run(
        ["/usr/bin/python3", "-c",
         "import gi; gi.require_version('Gtk', '3.0'); from gi.repository import Gtk"],
        capture_output=True, timeout=30)
    return probe.returncode == 0


class World:
    def __init__(self, tavlio, phone, desktop_script):
        self.tavlio, self.phone_bin, self.desktop_script = tavlio, phone, desktop_script
        self.root = tempfile.mkdtemp(prefix="tavlio-e2e-input-")
        self.home = os.path.join(self.root, "home")
        os.makedirs(self.home, mode=0o700)
        os.makedirs(os.path.join(self.root, "run"), mode=0o700)
        env = dict(os.environ)
        for key in ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"):
            env.pop(key, None)
        env["HOME"] = self.home
        env["XDG_RUNTIME_DIR"] = os.path.join(self.root, "run")
        env["DBUS_SESSION_BUS_ADDRESS"] = "disabled:"
        env["DBUS_SYSTEM_BUS_ADDRESS"] = "unix:path=" + os.path.join(self.root, "no-bus")
        env["NO_AT_BRIDGE"] = "1"
        env["GSETTINGS_BACKEND"] = "memory"
        self.env = env
        self.background = []
        self.desktop = None
        self.host = None
        self.host_log = None
        self.port = None
        self.window = None
        self.window_proc = None
        self.identity = os.path.join(self.home, "phone", "identity.json")

    def close(self):
        for proc in reversed(self.background):
            stop_process(proc)
        if self.desktop:
            self.desktop.close()
        if not os.environ.get("KEEP"):
            shutil.rmtree(self.root, ignore_errors=True)

    def spawn(self, argv, prefix, stdin=subprocess.DEVNULL):
        proc = subprocess.Popen(argv, env=self.env, stdin=stdin, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)
        self.background.append(proc)
        out = Lines(proc.stdout, prefix + "> ")
        Lines(proc.stderr, prefix + "! ")
        return proc, out

    def start_desktop(self, size="1280x720"):
        self.desktop = Desktop(self.desktop_script, size)
        self.env["DISPLAY"] = self.desktop.display
        # A held key must not repeat while the test waits for its release.
        if shutil.which("xset"):
            subprocess.run(["xset", "r", "off"], env=self.env, capture_output=True, timeout=10)

    def start_accessibility_bus(self):
        """A private session bus whose accessibility bus is switched on, for the host and the
        window alike (the accessibility bus is started on demand by the session bus)."""
        for tool in ("/usr/bin/dbus-daemon", "/usr/bin/dbus-send", "/usr/libexec/at-spi-bus-launcher"):
            if not os.path.exists(tool):
                raise Skip("%s is missing (dbus, at-spi2-core)" % tool)
        proc, out = self.spawn(["/usr/bin/dbus-daemon", "--session", "--nofork",
                                "--print-address=1"], "bus")
        address = out.wait_for(r"^(unix:\S+)$", timeout=10).group(1)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address
        self.env["NO_AT_BRIDGE"] = "0"
        enable = subprocess.run(
            ["/usr/bin/dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus",
             "/org/a11y/bus", "org.freedesktop.DBus.Properties.Set", "string:org.a11y.Status",
             "string:IsEnabled", "variant:boolean:true"],
            env=self.env, capture_output=True, timeout=STEP_TIMEOUT)
        if enable.returncode != 0:
            raise Skip("the accessibility bus cannot be had: %s" % enable.stderr.decode()[-300:])

    def start_window(self, x=100, y=100):
        """The GTK test window; returns the entry's rectangle (x, y, width, height)."""
        if not gtk_available():
            raise Skip("GTK 3 for Python is missing (python3-gi, gir1.2-gtk-3.0)")
        self.window_proc, self.window = self.spawn(
            ["/usr/bin/python3", WINDOW, "--x", str(x), "--y", str(y)], "window")
        m = self.window.wait_for(r"^ready entry (\d+) (\d+) (\d+) (\d+)$", timeout=30)
        return tuple(int(v) for v in m.groups())

    def window_text(self):
        mark = self.window.mark()
        self.window_proc.send_signal(signal.SIGUSR1)
        return json.loads(self.window.wait_for(r"^text (.*)$", start=mark).group(1))

    def start_host(self):
        config = os.path.join(self.root, "host")
        self.host = subprocess.Popen(
            [self.tavlio, "--headless", "--port", "0", "--config-dir", config],
            env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
            stderr=subprocess.STDOUT)
        self.background.append(self.host)
        self.host_log = Lines(self.host.stdout, "host> ")
        self.port = int(self.host_log.wait_for(r"listening on port (\d+)").group(1))
        self.config = config

    def phone(self, command, *extra):
        return [self.phone_bin, "--identity", self.identity, "--name", "input-phone", command,
                "127.0.0.1", str(self.port)] + list(extra)

    def pair(self):
        mark = self.host_log.mark()
        proc, out = self.spawn(self.phone("pair"), "pair")
        code = out.wait_for(r"^code (\d{3} \d{3})$").group(1)
        self.host_log.wait_for(r"asks to pair, code " + code, start=mark)
        result = subprocess.run([self.tavlio, "approve", "--code", code, "--config-dir",
                                 self.config], env=self.env, capture_output=True,
                                timeout=STEP_TIMEOUT)
        check(result.returncode == 0, "approve failed: %r" % result.stdout)
        check(proc.wait(STEP_TIMEOUT) == 0, "pairing did not finish")

    def script(self, steps, *options):
        """Starts `tavlio-phone input-script` with these steps; returns (process, its lines).
        Its standard input is a pipe: go_on(process) ends one await:stdin step."""
        return self.spawn(self.phone("input-script", *options, "--", *steps), "phone",
                          stdin=subprocess.PIPE)

    @staticmethod
    def go_on(proc):
        proc.stdin.write(b"\n")
        proc.stdin.flush()

    def pointer(self):
        out = subprocess.run(["xdotool", "getmouselocation"], env=self.env, capture_output=True,
                             timeout=10).stdout.decode()
        m = re.search(r"x:(-?\d+) y:(-?\d+)", out)
        check(m, "xdotool getmouselocation said %r" % out)
        return int(m.group(1)), int(m.group(2))

    def outputs(self):
        """{name: (x, y, width, height)} of the active RandR outputs."""
        out = subprocess.run(["xrandr"], env=self.env, capture_output=True, timeout=10)
        found = {}
        for m in re.finditer(r"^(\S+) connected (?:primary )?(\d+)x(\d+)\+(\d+)\+(\d+)",
                             out.stdout.decode(), re.M):
            found[m.group(1)] = (int(m.group(4)), int(m.group(5)), int(m.group(2)),
                                 int(m.group(3)))
        return found
