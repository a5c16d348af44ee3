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

sys.dont_write_bytecode = True  # nothing cached next to the sources
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "lib"))
# SKIP, Failure and log are here for input_e2e.py and the benchmark's runner too.
from e2e_support import (SKIP, STEP_TIMEOUT, DesktopWorld, Failure, Skip, check,  # noqa: E402,F401
                         log)

WINDOW = os.path.join(HERE, "input_window.py")


def stamp_of(line):
    m = re.search(r"t=([\d.]+)", line)
    check(m, "no time stamp in %r" % line)
    return float(m.group(1))


def gtk_available():
    probe = subprocess.run(
        ["/usr/bin/python3", "-c",
         "import gi; gi.require_version('Gtk', '3.0'); from gi.repository import Gtk"],
        capture_output=True, timeout=30)
    return probe.returncode == 0


class World(DesktopWorld):
    def __init__(self, tavlio, phone, desktop_script):
        super().__init__(tavlio, phone, desktop_script, prefix="tavlio-e2e-input-",
                         phone_name="input-phone",
                         identity=os.path.join("home", "phone", "identity.json"))
        self.env["NO_AT_BRIDGE"] = "1"
        self.env["GSETTINGS_BACKEND"] = "memory"
        self.window = None
        self.window_proc = None

    def start_desktop(self, size="1280x720"):
        super().start_desktop(size)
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

    def phone(self, command, *extra):
        return self.phone_argv(command, *extra)

    def pair(self):
        super().pair(prefix="pair")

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
