#!/usr/bin/python3
"""The tray application (tavlio without --headless) on the test display, with Qt Quick's
software renderer, on a private session bus where a StatusNotifierWatcher stands in for the
desktop's panel. The windows are found by their titles (xdotool), keys are pressed through
XTest, screenshots are kept in the artefacts folder.

  desktop_e2e.py --tavlio BIN --phone BIN --artefacts DIR SCENARIO

Exit status: 0 passed, 1 failed, 77 skipped.
"""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # nothing cached next to the sources
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "lib"))
from e2e_support import (SKIP, STEP_TIMEOUT, Failure, Lines, Skip, check,  # noqa: E402
                         log, private_env, stop_process)

PROMPT_TITLE = r"^Pairing request from (.+), code ([0-9]{3} [0-9]{3})$"


class World:
    def __init__(self, tavlio, phone, artefacts):
        self.tavlio, self.phone, self.artefacts = tavlio, phone, artefacts
        if not os.environ.get("DISPLAY"):
            raise Skip("no X display in this run")
        for tool in ("xdotool", "xwd", "convert", "identify", "/usr/bin/dbus-daemon"):
            if not shutil.which(tool):
                raise Skip("%s is missing" % tool)
        self.root = tempfile.mkdtemp(prefix="tavlio-e2e-desktop-")
        home = os.path.join(self.root, "home")
        run = os.path.join(self.root, "run")
        os.makedirs(home, mode=0o700)
        os.makedirs(run, mode=0o700)
        self.config = os.path.join(self.root, "config")
        self.env = private_env(home, run, os.path.join(self.root, "no-bus"), xdg_under_home=True)
        self.env["QT_QUICK_BACKEND"] = "software"
        self.env["GSETTINGS_BACKEND"] = "memory"
        self.env["NO_AT_BRIDGE"] = "1"
        self.procs = []
        self.host = None
        self.watcher = None
        # A session bus of the scenario's own: the tray's watcher and the host meet there.
        bus = self.spawn(["/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1"],
                         "bus")
        self.env["DBUS_SESSION_BUS_ADDRESS"] = bus.out.wait_for(r"^(unix:\S+)$", 10).group(1)

    def spawn(self, argv, prefix, stdin=subprocess.DEVNULL):
        proc = subprocess.Popen(argv, env=self.env, stdin=stdin, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT)
        proc.out = Lines(proc.stdout, prefix + "> ")
        self.procs.append(proc)
        return proc

    def close(self):
        for proc in reversed(self.procs):
            if proc.stdin:
                try:
                    proc.stdin.close()
                except OSError:
                    pass
            stop_process(proc)
        if not os.environ.get("KEEP"):
            shutil.rmtree(self.root, ignore_errors=True)

    def start_watcher(self):
        self.watcher = self.spawn(["/usr/bin/python3", os.path.join(HERE, "sni_watcher.py")],
                                  "watcher", stdin=subprocess.PIPE)
        self.watcher.out.wait_for(r"^ready$", 10)

    def start_host(self):
        self.host = self.spawn([self.tavlio, "--port", "0", "--config-dir", self.config], "host")
        self.port = int(self.host.out.wait_for(r"^tavlio: listening on port (\d+)$").group(1))
        return self.host

    def run(self, *args):
        p = subprocess.run([self.tavlio] + list(args) + ["--config-dir", self.config],
                           env=self.env, capture_output=True, text=True, timeout=STEP_TIMEOUT)
        log("$ tavlio %s -> %d\n%s%s" % (" ".join(args), p.returncode, p.stdout, p.stderr))
        return p

    def pair(self, name):
        identity = os.path.join(self.root, "phones", name, "identity.json")
        proc = self.spawn([self.phone, "--identity", identity, "--name", name, "pair",
                           "127.0.0.1", str(self.port)], "phone(%s)" % name)
        proc.identity = identity
        proc.code = proc.out.wait_for(r"^code (\d{3} \d{3})$").group(1)
        return proc

    def pair_refused(self, name):
        """A phone that tries to pair where it will be refused (no code is waited for)."""
        identity = os.path.join(self.root, "phones", name, "identity.json")
        return self.spawn([self.phone, "--identity", identity, "--name", name, "pair",
                           "127.0.0.1", str(self.port)], "phone(%s)" % name)

    def phone_session(self, identity, name):
        return self.spawn([self.phone, "--identity", identity, "--name", name, "session",
                           "127.0.0.1", str(self.port)], "session(%s)" % name)

    # The display -------------------------------------------------------------------------

    def windows(self, pattern):
        """The visible windows whose title matches pattern: [(id, title)]."""
        p = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", pattern],
                           env=self.env, capture_output=True, text=True, timeout=10)
        found = []
        for wid in p.stdout.split():
            t = subprocess.run(["xdotool", "getwindowname", wid], env=self.env,
                               capture_output=True, text=True, timeout=10).stdout.strip()
            if re.search(pattern, t):
                found.append((wid, t))
        return found

    def wait_window(self, pattern, shown=True, timeout=STEP_TIMEOUT):
        deadline = time.monotonic() + timeout
        while True:
            found = self.windows(pattern)
            if bool(found) == shown:
                return found[0] if found else None
            if time.monotonic() > deadline:
                raise Failure("window %r still %s" % (pattern, "missing" if shown else "shown"))
            time.sleep(0.1)

    def screenshot(self, wid, name, settle=True):
        """The window's picture once it has been drawn (more than a few colours in it) and, with
        settle, has settled (two grabs alike; a window that animates never does)."""
        os.makedirs(self.artefacts, exist_ok=True)
        path = os.path.join(self.artefacts, name)
        deadline = time.monotonic() + STEP_TIMEOUT
        previous = None
        while True:
            xwd = subprocess.run(["xwd", "-silent", "-id", wid], env=self.env,
                                 capture_output=True, timeout=20)
            check(xwd.returncode == 0, "xwd failed: %r" % xwd.stderr[-200:])
            settled = xwd.stdout == previous or not settle
            previous = xwd.stdout
            if not settled:
                check(time.monotonic() < deadline, "the window never settled")
                time.sleep(0.2)
                continue
            conv = subprocess.run(["convert", "xwd:-", path], input=xwd.stdout,
                                  capture_output=True, timeout=20)
            check(conv.returncode == 0, "no screenshot at " + path)
            colours = subprocess.run(["identify", "-format", "%k", path], capture_output=True,
                                     text=True, timeout=20).stdout.strip()
            if colours.isdigit() and int(colours) > 16:
                break
            check(time.monotonic() < deadline, "the window was never drawn")
            time.sleep(0.1)
        log("screenshot: " + path)
        return path

    def press(self, wid, key):
        """Gives the window the keyboard focus and presses the key through XTest."""
        subprocess.run(["xdotool", "windowfocus", "--sync", wid], env=self.env, timeout=10)
        subprocess.run(["xdotool", "key", "--clearmodifiers", key], env=self.env, timeout=10)

    def devices(self):
        p = self.run("devices")
        return p.stdout


def finish(proc, timeout=STEP_TIMEOUT):
    try:
        return proc.wait(timeout)
    except subprocess.TimeoutExpired:
        raise Failure("the phone did not finish")


def stored(world):
    with open(os.path.join(world.config, "defaults.json")) as f:
        return json.load(f)


# Scenarios ---------------------------------------------------------------------------------

def prompt_return_approves(w):
    w.start_watcher()
    w.start_host()
    # The tray took the icon: the watcher saw it, and the panel stays closed until asked for.
    w.watcher.out.wait_for(r"^registered \S+ /\S+$")
    check(not w.windows("^Tavlio$"), "the panel opened although the tray is there")
    phone = w.pair("tavlio-phone")
    wid, title = w.wait_window(PROMPT_TITLE)
    m = re.match(PROMPT_TITLE, title)
    check(m.group(1) == "tavlio-phone" and m.group(2) == phone.code,
          "the prompt shows %r, the phone %s" % (title, phone.code))
    w.screenshot(wid, "pairing_prompt.png")
    w.press(wid, "Return")
    check(finish(phone) == 0, "the phone was not authorized")
    w.wait_window(PROMPT_TITLE, shown=False)
    w.host.out.wait_for("approved \u201ctavlio-phone\u201d")
    check("tavlio-phone" in w.devices(), "not among the paired devices")


def prompt_escape_denies(w):
    w.start_watcher()
    w.start_host()
    phone = w.pair("tavlio-phone")
    wid, title = w.wait_window(PROMPT_TITLE)
    check(phone.code in title, "the prompt shows %r, the phone %s" % (title, phone.code))
    w.press(wid, "Escape")
    check(finish(phone) == 1, "the phone was not refused")
    w.wait_window(PROMPT_TITLE, shown=False)
    check("tavlio-phone" not in w.devices(), "paired although denied")


def prompt_goes_when_the_phone_gives_up(w):
    w.start_watcher()
    w.start_host()
    phone = w.pair("tavlio-phone")
    w.wait_window(PROMPT_TITLE)
    stop_process(phone)
    w.wait_window(PROMPT_TITLE, shown=False)
    w.host.out.wait_for("the pairing request from \u201ctavlio-phone\u201d was withdrawn")


def no_tray_opens_the_panel(w):
    # In the dark palette, for the picture, and with nothing to set up (no onboarding on top).
    w.env["TAVLIO_COLOR_SCHEME"] = "dark"
    enable_a11y(w)
    w.start_host()
    wid, _ = w.wait_window("^Tavlio$")
    # The waiting ring pulses: the picture is taken once a command has been answered after
    # the start (the model has its first status by then).
    check(w.run("status").returncode == 0, "status failed")
    w.screenshot(wid, "panel_waiting_dark.png", settle=False)
    # Quit (Ctrl+Q) ends the program cleanly, its control socket gone with it.
    keys(w, wid, "ctrl+q")
    try:
        rc = w.host.wait(STEP_TIMEOUT)
    except subprocess.TimeoutExpired:
        raise Failure("Ctrl+Q did not quit")
    check(rc == 0, "quit with status %d" % rc)
    check(w.run("status").returncode == 1, "a host still answers after Quit")


def second_start_opens_the_panel(w):
    w.start_watcher()
    w.start_host()
    w.watcher.out.wait_for(r"^registered ")
    check(not w.windows("^Tavlio$"), "the panel opened although the tray is there")
    second = subprocess.run([w.tavlio, "--port", "0", "--config-dir", w.config], env=w.env,
                            capture_output=True, text=True, timeout=STEP_TIMEOUT)
    log("second tavlio -> %d %s" % (second.returncode, second.stderr))
    check(second.returncode == 0 and "already running" in second.stderr,
          "the second start did not hand over: %r" % second.stderr)
    w.wait_window("^Tavlio$")
    check(w.host.poll() is None, "the first host ended")
    # SIGTERM ends the tray application as it ends the headless host.
    w.host.terminate()
    check(w.host.wait(STEP_TIMEOUT) == 0, "the tray application did not end cleanly")


def paired_session(w, name="tavlio-phone"):
    """Pairs a phone through the prompt and holds a session with it; returns the session."""
    phone = w.pair(name)
    wid, _ = w.wait_window(PROMPT_TITLE)
    w.press(wid, "Return")
    check(finish(phone) == 0, "the phone was not authorized")
    session = w.phone_session(phone.identity, name)
    w.host.out.wait_for("connected to " + name)
    return session


def keys(w, wid, *names):
    """Keys pressed in the window through XTest, after giving it the keyboard focus."""
    subprocess.run(["xdotool", "windowfocus", "--sync", wid], env=w.env, timeout=10)
    subprocess.run(["xdotool", "key", "--delay", "40"] + list(names), env=w.env, timeout=20)


def wait_for(condition, what, timeout=STEP_TIMEOUT):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            raise Failure(what)
        time.sleep(0.1)


# The panel's keyboard order while a phone is connected, one device is paired and the setup
# row is shown (the accessibility bus is off on the test bus): the controls a Tab reaches.
PANEL_ORDER = ["Send Files", "Disconnect", "camera viewing", "setup", "remove device",
               "Tailscale", "stay awake", "connect from anywhere", "lid closed",
               "open at login", "allow new devices"]


def tray_tooltip(w, item):
    name, path = item
    p = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=" + name, path,
                        "org.freedesktop.DBus.Properties.Get", "string:org.kde.StatusNotifierItem",
                        "string:ToolTip"], env=w.env, capture_output=True, text=True,
                       timeout=STEP_TIMEOUT)
    return p.stdout


def panel_shows_the_session_and_drives_the_model(w):
    w.start_watcher()
    w.start_host()
    item = w.watcher.out.wait_for(r"^registered (\S+) (\S+)$").groups()
    wait_for(lambda: re.search("Ready for your phone|Needs setup", tray_tooltip(w, item)),
             "the tray's tooltip: %r" % tray_tooltip(w, item))
    session = paired_session(w)
    # The tray item follows the model: its tooltip names the phone in use.
    wait_for(lambda: "In use by tavlio-phone" in tray_tooltip(w, item),
             "the tray's tooltip: %r" % tray_tooltip(w, item))
    check(w.run("show").returncode == 0, "show failed")
    wid, _ = w.wait_window("^Tavlio$")
    w.screenshot(wid, "panel_connected.png")

    # A setting changed in the panel is stored, and the server goes by it: a new phone is
    # refused without a prompt.
    allow = PANEL_ORDER.index("allow new devices") + 1
    keys(w, wid, *(["Tab"] * allow), "space")
    wait_for(lambda: stored(w).get("acceptNewDevices") is False,
             "acceptNewDevices was not stored as false: %r" % stored(w))
    other = w.pair_refused("second-phone")
    check(finish(other) == 1, "a new phone was let in")
    check(not w.windows("^Pairing request"), "a prompt opened although new devices are refused")

    # The device's remove button: its session ends and the device is gone.
    back = allow - (PANEL_ORDER.index("remove device") + 1)
    keys(w, wid, *(["shift+Tab"] * back), "space")
    check(finish(session) is not None, "the session did not end")
    wait_for(lambda: "tavlio-phone" not in w.devices(), "the device is still paired")


def a11y_enabled(w):
    p = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus",
                        "/org/a11y/bus", "org.freedesktop.DBus.Properties.Get",
                        "string:org.a11y.Status", "string:IsEnabled"],
                       env=w.env, capture_output=True, text=True, timeout=STEP_TIMEOUT)
    if p.returncode != 0:
        raise Skip("no accessibility bus here: %s" % p.stderr[-200:])
    return "boolean true" in p.stdout


def enable_a11y(w):
    subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus",
                    "/org/a11y/bus", "org.freedesktop.DBus.Properties.Set",
                    "string:org.a11y.Status", "string:IsEnabled", "variant:boolean:true"],
                   env=w.env, capture_output=True, timeout=STEP_TIMEOUT)
    check(a11y_enabled(w), "the accessibility bus cannot be switched on")


def onboarding_offers_the_accessibility_step(w):
    w.start_watcher()
    check(not a11y_enabled(w), "the test bus starts with the accessibility bus off")
    w.start_host()
    wid, _ = w.wait_window("^Welcome to Tavlio$")
    w.screenshot(wid, "onboarding.png")
    # The step's "Allow..." is the window's first control.
    keys(w, wid, "Tab", "space")
    wait_for(lambda: a11y_enabled(w), "the accessibility bus was not switched on")
    # Granted: the next start shows no onboarding. The panel asked for after the start shows
    # up after onboarding would have (both go through the main queue in that order).
    stop_process(w.host)
    w.start_host()
    check(w.run("show").returncode == 0, "show failed")
    w.wait_window("^Tavlio$")
    check(not w.windows("^Welcome to Tavlio$"), "onboarding opened with nothing missing")


def mock_logind(w, session_id):
    """A login manager (python-dbusmock's logind) on a system bus of the scenario's own, with
    this process's session `session_id`, active; returns a function that switches it."""
    try:
        import gi
        gi.require_version("Gio", "2.0")
        from gi.repository import Gio, GLib
    except (ImportError, ValueError):
        raise Skip("python3-gi is missing")
    bus = w.spawn(["/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1"],
                  "system-bus")
    address = bus.out.wait_for(r"^(unix:\S+)$", 10).group(1)
    w.env["DBUS_SYSTEM_BUS_ADDRESS"] = address
    w.env["XDG_SESSION_ID"] = session_id
    w.spawn(["/usr/bin/python3", "-m", "dbusmock", "--template", "logind"], "logind")
    flags = Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | \
        Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION
    conn = Gio.DBusConnection.new_for_address_sync(address, flags, None, None)

    def call(path, iface, method, args):
        return conn.call_sync("org.freedesktop.login1", path, iface, method, args, None,
                              Gio.DBusCallFlags.NONE, 5000, None)

    deadline = time.monotonic() + STEP_TIMEOUT
    while True:
        try:
            call("/org/freedesktop/login1", "org.freedesktop.DBus.Mock", "AddSession",
                 GLib.Variant("(ssusb)", (session_id, "seat0", os.getuid(), "user", True)))
            break
        except GLib.Error:
            check(time.monotonic() < deadline, "the mock login manager did not come up")
            time.sleep(0.1)
    path = "/org/freedesktop/login1/session/" + session_id

    def set_active(active):
        call(path, "org.freedesktop.DBus.Mock", "UpdateProperties",
             GLib.Variant("(sa{sv})", ("org.freedesktop.login1.Session",
                                       {"Active": GLib.Variant("b", active)})))
    return set_active


def switching_users_ends_the_session(w):
    set_active = mock_logind(w, "c7")
    w.start_watcher()
    w.start_host()
    phone = w.pair("tavlio-phone")
    wid, _ = w.wait_window(PROMPT_TITLE)
    w.press(wid, "Return")
    check(finish(phone) == 0, "the phone was not authorized")
    mark = w.host.out.mark()
    script = w.spawn([w.phone, "--identity", phone.identity, "--name", "tavlio-phone",
                      "input-script", "127.0.0.1", str(w.port), "--", "await:notice:30"],
                     "session")
    script.out.wait_for("^started")
    w.host.out.wait_for("connected to tavlio-phone", start=mark)
    set_active(False)
    script.out.wait_for("notice info: Someone switched users on your Mac, so the session ended.")
    finish(script)


def the_shortcut_ends_the_session(w):
    w.start_watcher()
    w.start_host()
    phone = w.pair("tavlio-phone")
    wid, _ = w.wait_window(PROMPT_TITLE)
    w.press(wid, "Return")
    check(finish(phone) == 0, "the phone was not authorized")
    mark = w.host.out.mark()
    session = w.phone_session(phone.identity, "tavlio-phone")
    w.host.out.wait_for("connected to tavlio-phone", start=mark)
    mark = w.host.out.mark()
    # Pressed through XTest with no window of the program in front.
    subprocess.run(["xdotool", "key", "ctrl+alt+super+d"], env=w.env, timeout=10)
    session.out.wait_for("^ended: closed by the host")
    w.host.out.wait_for(r"listening on port", start=mark)


SCENARIOS = {f.__name__: f for f in (the_shortcut_ends_the_session, switching_users_ends_the_session, onboarding_offers_the_accessibility_step, panel_shows_the_session_and_drives_the_model, 
    prompt_return_approves, prompt_escape_denies, prompt_goes_when_the_phone_gives_up,
    no_tray_opens_the_panel, second_start_opens_the_panel)}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tavlio", required=True)
    parser.add_argument("--phone", required=True)
    parser.add_argument("--artefacts", required=True)
    parser.add_argument("scenario", choices=sorted(SCENARIOS))
    args = parser.parse_args()
    try:
        w = World(os.path.abspath(args.tavlio), os.path.abspath(args.phone), args.artefacts)
    except Skip as e:
        print("skipped: %s" % e)
        return SKIP
    try:
        SCENARIOS[args.scenario](w)
    except Skip as e:
        print("skipped: %s" % e)
        return SKIP
    except Failure as e:
        print("FAILED: %s" % e)
        return 1
    finally:
        w.close()
    print("passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
