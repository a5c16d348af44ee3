#!/usr/bin/python3
"""Windows and apps end to end: tavlio --headless on a dummy-driver Xorg desktop with openbox,
real xterm and GTK windows, a paired tavlio-phone holding a session with a shaped display.
Frames are read back with xwininfo and xprop (EWMH frame extents), the layout with xrandr.

  windows_e2e.py --tavlio BIN --phone BIN --desktop scripts/lib/xorg_dummy.sh SCENARIO
  windows_e2e.py --list

Exit status: 0 passed, 1 failed, 77 skipped (what the scenario needs is not there).
With KEEP=1 in the environment the scenario's folder is left in /tmp.
"""

import os
import re
import shutil
import struct
import subprocess
import sys
import time
import zlib

sys.dont_write_bytecode = True  # nothing cached next to the sources
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib"))
from e2e_support import (STEP_TIMEOUT, DesktopWorld, Failure, Skip, check, log,  # noqa: E402
                         run_desktop_driver)

HERE = os.path.dirname(os.path.abspath(__file__))
PHONE = ("--width", "390", "--height", "844", "--density", "1")
TOP_STRIP = 25


def wait_until(what, probe, timeout=STEP_TIMEOUT):
    """Polls probe() until it returns something true; returns it. Failure after timeout."""
    deadline = time.monotonic() + timeout
    last = None
    while time.monotonic() < deadline:
        last = probe()
        if last:
            return last
        time.sleep(0.1)
    raise Failure("%s (last seen: %r)" % (what, last))


class World(DesktopWorld):
    def __init__(self, tavlio, phone, desktop_script):
        super().__init__(tavlio, phone, desktop_script, prefix="tavlio-e2e-windows-",
                         phone_name="windows-phone",
                         identity=os.path.join("home", "phone", "identity.json"))

    def start_desktop(self, size="1280x720"):
        for tool in ("xterm", "xwininfo", "xprop", "xdotool", "xrandr"):
            if not shutil.which(tool):
                raise Skip("%s is not installed" % tool)
        super().start_desktop(size)
        # The window manager is up once it has announced itself on the root window.
        wait_until("the window manager", lambda: re.search(
            r"window id # 0x", self.x("xprop", "-root", "_NET_SUPPORTING_WM_CHECK")))

    def x(self, *argv):
        r = subprocess.run(list(argv), env=self.env, capture_output=True, timeout=10)
        return r.stdout.decode("utf-8", "replace") if r.returncode == 0 else ""

    # ---- windows ----

    def window_by_title(self, title):
        found = wait_until("a window titled %r" % title,
                           lambda: self.x("xdotool", "search", "--onlyvisible", "--name",
                                          "^%s$" % title).split())
        return int(found[0])

    def xterm(self, title, geometry):
        proc, _ = self.spawn(["xterm", "-T", title, "-geometry", geometry], title)
        return proc, self.window_by_title(title)

    def gtk_app(self, app_id, title, x, y, w, h, colour, *extra):
        proc, _ = self.spawn([sys.executable, os.path.join(HERE, "gtk_window.py"), app_id, title,
                              str(x), str(y), str(w), str(h), colour, *extra], title)
        return proc, self.window_by_title(title)

    def frame(self, window):
        """(x, y, width, height) of the window's outer frame, or None."""
        info = self.x("xwininfo", "-id", str(window))
        values = {}
        for key in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"):
            m = re.search(r"^\s*%s:\s*(-?\d+)" % key, info, re.M)
            if not m:
                return None
            values[key] = int(m.group(1))
        m = re.search(r"= (\d+), (\d+), (\d+), (\d+)",
                      self.x("xprop", "-id", str(window), "_NET_FRAME_EXTENTS"))
        left, right, top, bottom = (int(v) for v in m.groups()) if m else (0, 0, 0, 0)
        return (values["Absolute upper-left X"] - left, values["Absolute upper-left Y"] - top,
                values["Width"] + left + right, values["Height"] + top + bottom)

    def settled_frame(self, window):
        """The frame once it has not changed for 0.3 s (the window manager acts later)."""
        last, since = None, time.monotonic()
        deadline = time.monotonic() + STEP_TIMEOUT
        while time.monotonic() < deadline:
            now = self.frame(window)
            if now != last:
                last, since = now, time.monotonic()
            elif time.monotonic() - since >= 0.3:
                return now
            time.sleep(0.05)
        return last

    def wait_frame(self, window, want, what, slack=0):
        """Waits until the frame is `want` (a 4-tuple), within 1 point (the window manager
        rounds); the size may also be up to `slack` smaller (xterm grows in character cells)."""
        def close(a, w, i):
            return abs(a - w) <= 1 or (i >= 2 and w - slack <= a <= w)

        def matches():
            f = self.frame(window)
            return f if f and all(close(a, w, i) for i, (a, w) in enumerate(zip(f, want))) else None
        try:
            return wait_until(what, matches, timeout=10)
        except Failure:
            raise Failure("%s: frame is %r, want %r" % (what, self.frame(window), want))

    def active_window(self):
        m = re.search(r"window id # (0x[0-9a-f]+)", self.x("xprop", "-root", "_NET_ACTIVE_WINDOW"))
        return int(m.group(1), 16) if m else None

    # ---- displays ----

    def outputs(self):
        """{name: (x, y, width, height, primary)} of the active outputs."""
        out = {}
        for m in re.finditer(r"^(\S+) connected (primary )?(\d+)x(\d+)\+(\d+)\+(\d+)",
                             self.x("xrandr"), re.M):
            out[m.group(1)] = (int(m.group(5)), int(m.group(6)), int(m.group(3)),
                               int(m.group(4)), bool(m.group(2)))
        return out

    def shaped_output(self):
        def find():
            for name, o in self.outputs().items():
                if o[2:4] == (390, 844):
                    return name, o
            return None
        return wait_until("the shaped 390x844 output", find)

    # ---- the phone ----

    def script(self, *steps, mode="beside"):
        """Starts `tavlio-phone input-script` with the phone's display; returns the process
        (its lines in .out). Steps await:stdin go on when next() writes a line."""
        proc, out = self.spawn(self.phone_argv("input-script", "--mode", mode, *PHONE, *steps),
                               "phone", stdin=subprocess.PIPE)
        out.wait_for(r"^started")
        return proc

    def next(self, proc):
        proc.stdin.write(b"go\n")
        proc.stdin.flush()

    def finish(self, proc):
        check(proc.wait(STEP_TIMEOUT) == 0, "the phone's script failed")
        proc.out.wait_for(r"^ended: goodbye")


def start(world, size="1280x720"):
    world.start_desktop(size)
    world.start_host()
    world.pair()


# Character cells of xterm's default font are at most this wide or high.
XTERM_CELL = 20


def three_windows(world):
    """Two xterms and a GTK window on the main display, with their frames before anything.
    All begin right of x = 400, where no display lies once the shaped one is the main one (on
    X11 windows keep their place on the screen when displays move)."""
    _, a = world.xterm("tavlio-a", "80x24+420+60")
    _, b = world.xterm("tavlio-b", "60x20+500+200")
    _, c = world.gtk_app("org.example.Tavlio.Gtk", "tavlio-gtk", 700, 100, 420, 300, "3060c0")
    frames = {w: world.settled_frame(w) for w in (a, b, c)}
    log("before: %r" % frames)
    for w, f in frames.items():
        check(f and f[0] < 1280 and f[0] + 10 < 1280, "window %d not on the main display" % w)
    return frames


def cascade_place(display, frame, c):
    """Where gathering puts a window: shrunk to the display below the strip, cascaded by c."""
    dx, dy, dw, dh = display
    w, h = min(dw, frame[2]), min(dh - TOP_STRIP, frame[3])
    return (dx + min(c, max(0, dw - w)), dy + TOP_STRIP + min(c, max(0, dh - TOP_STRIP - h)), w, h)


def check_restored(world, frames):
    for w, f in frames.items():
        world.wait_frame(w, f, "window %d back in its old frame" % w)


# ---- scenarios ----

def gather_and_restore(world):
    """bringWindowsHere gathers the three windows onto the shaped display, cascaded below the
    strip; at the end of the session each is back exactly where it was."""
    start(world)
    frames = three_windows(world)
    phone = world.script("bring-here", "await:stdin:60")
    name, o = world.shaped_output()
    display = o[:4]
    # The apps are gathered in the order of their first windows, 22 points apart.
    for c, w in zip((0, 22, 44), frames):
        world.wait_frame(w, cascade_place(display, frames[w], c), "window %d gathered" % w,
                         slack=XTERM_CELL)
    world.next(phone)
    world.finish(phone)
    check_restored(world, frames)


def drag_and_snap(world):
    """A window on the shaped display is grabbed, dragged by a tenth of the display, and
    released with the left snap: it lands at the left half below the strip."""
    start(world)
    # A GTK window: it takes any size (an xterm only whole character cells).
    _, w = world.gtk_app("org.example.Tavlio.Drag", "tavlio-drag", 100, 100, 300, 240, "c08020")
    before = world.settled_frame(w)
    phone = world.script("bring-here", "await:stdin:60", "grab:0.2,0.1", "move:0.1,0.05",
                         "await:stdin:60", "release:left", "await:stdin:60")
    name, o = world.shaped_output()
    dx, dy, dw, dh = o[:4]
    gathered = world.wait_frame(w, cascade_place(o[:4], before, 0), "the window gathered")
    world.next(phone)
    # (0.2, 0.1) of the display is inside the window at the top-left of it.
    check(gathered[0] <= dx + 0.2 * dw < gathered[0] + gathered[2] and
          gathered[1] <= dy + 0.1 * dh < gathered[1] + gathered[3],
          "the grab point is not on the window: %r" % (gathered,))
    world.wait_frame(w, (gathered[0] + round(0.1 * dw), gathered[1] + round(0.05 * dh),
                         gathered[2], gathered[3]), "the window dragged")
    world.next(phone)
    world.wait_frame(w, (dx, dy + TOP_STRIP, dw // 2, dh - TOP_STRIP), "the window snapped left")
    world.next(phone)
    world.finish(phone)
    world.wait_frame(w, before, "the window back after the session")


def app_opened_from_phone_follows(world):
    """An app that opens within 3 s of a phone click comes to the shaped display, centred below
    the strip; one that opens long after the click stays where it opened."""
    start(world)
    click = ['{"button":{"button":0,"down":true,"clickCount":1}}',
             '{"button":{"button":0,"down":false,"clickCount":1}}']
    phone = world.script("wait:4", *click, "await:stdin:60")
    # Long after any click (the script has only waited so far): not followed.
    _, early = world.xterm("tavlio-early", "40x10+60+60")
    before_early = world.settled_frame(early)
    phone.out.wait_for(r"^sent .*\"down\":false")
    _, w = world.xterm("tavlio-late", "40x10+60+300")
    name, o = world.shaped_output()
    dx, dy, dw, dh = o[:4]

    def centred():
        f = world.frame(w)
        return f if f and abs(f[0] - (dx + (dw - f[2]) // 2)) <= 1 and \
            abs(f[1] - (dy + TOP_STRIP + (dh - TOP_STRIP - f[3]) // 2)) <= 1 else None
    wait_until("the window opened after the click centred on the shaped display", centred)
    check(world.frame(early) == before_early, "the window opened before the click moved")
    world.next(phone)
    world.finish(phone)


def maximized_window_gathered(world):
    """A maximized window is made an ordinary one and gathered like any other; at the end it
    has its old frame again."""
    start(world)
    _, w = world.gtk_app("org.example.Tavlio.Max", "tavlio-max", 100, 100, 400, 300, "808080",
                         "maximized")
    maximized = wait_until("the window maximized", lambda: (
        lambda f: f if f and f[2] >= 1200 else None)(world.settled_frame(w)))
    phone = world.script("bring-here", "await:stdin:60")
    name, o = world.shaped_output()
    world.wait_frame(w, (o[0], o[1] + TOP_STRIP, 390, min(maximized[3], 844 - TOP_STRIP)),
                     "the maximized window gathered")
    world.next(phone)
    world.finish(phone)
    world.wait_frame(w, maximized, "the window back in its old frame")


def only_this_screen(world):
    """onlyThisScreen: the shaped output becomes the primary one at (0, 0), the other moves
    beside it, the windows are gathered; at the end the layout and windows are as before."""
    start(world)
    frames = three_windows(world)
    layout = world.outputs()
    log("layout before: %r" % layout)
    check(layout.get("DUMMY0", (None,) * 5)[4] and layout["DUMMY0"][:2] == (0, 0),
          "DUMMY0 should start as the primary output at (0, 0): %r" % layout)
    phone = world.script("await:stdin:60", mode="onlyThisScreen")

    def arranged():
        now = world.outputs()
        shaped = [n for n, o in now.items() if o[2:4] == (390, 844)]
        if not shaped:
            return None
        s = now[shaped[0]]
        return now if s[:2] == (0, 0) and s[4] and now["DUMMY0"][:2] == (390, 0) else None
    now = wait_until("the shaped output primary at (0, 0), DUMMY0 beside it", arranged)
    log("layout during: %r" % now)
    display = (0, 0, 390, 844)
    for c, w in zip((0, 22, 44), frames):
        moved = tuple(frames[w][:2])
        world.wait_frame(w, cascade_place(display, frames[w], c),
                         "window %d gathered (was at %r)" % (w, moved), slack=XTERM_CELL)
    world.next(phone)
    world.finish(phone)
    wait_until("the layout put back", lambda: world.outputs() == layout)
    check_restored(world, frames)


def layout_restored_after_crash(world):
    """A host killed while the shaped output is the primary one leaves its saved layout behind;
    the next host puts the outputs back as they were when it starts."""
    start(world)
    layout = world.outputs()
    phone = world.script("await:stdin:60", mode="onlyThisScreen")
    wait_until("the shaped output primary at (0, 0)", lambda: any(
        o[2:4] == (390, 844) and o[:2] == (0, 0) and o[4] for o in world.outputs().values()))
    kept = os.path.join(world.config, "display-layout.json")
    check(os.path.isfile(kept), "no saved layout while arranged")
    check(os.stat(kept).st_mode & 0o077 == 0, "the saved layout is readable by others")
    world.host.proc.kill()
    world.host.proc.wait(10)
    phone.wait(STEP_TIMEOUT)
    # The shaped output outlives the killed host (nobody turned it off); the layout is wrong.
    check(world.outputs() != layout, "the layout came back without a new host")
    world.start_host()

    def restored():
        now = world.outputs()
        main = now.get("DUMMY0")
        return main and main[:2] == (0, 0) and main[4]
    wait_until("DUMMY0 primary at (0, 0) again", restored)
    check(not os.path.exists(kept), "the saved layout is still there after it was used")


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(33)
    check(head[:8] == b"\x89PNG\r\n\x1a\n", "%s is not a PNG" % path)
    width, height = struct.unpack(">II", head[16:24])
    return width, height


def png_centre(path):
    """The RGBA of the centre pixel of an 8-bit RGBA PNG (any row filters)."""
    with open(path, "rb") as f:
        data = f.read()
    pos, idat, width, height = 8, b"", 0, 0
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
            check((depth, colour) == (8, 6), "%s is not 8-bit RGBA" % path)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw, stride, rows, prev = zlib.decompress(idat), width * 4, [], bytearray(width * 4)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - 4] if i >= 4 else 0
            b, c = prev[i], prev[i - 4] if i >= 4 else 0
            if kind == 1:
                line[i] = (line[i] + a) & 0xff
            elif kind == 2:
                line[i] = (line[i] + b) & 0xff
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 0xff
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 0xff
        rows.append(line)
        prev = line
    x = width // 2
    return tuple(rows[height // 2][x * 4:x * 4 + 4])


def desktop_entry(world, app_id, name, icon=None):
    folder = os.path.join(world.home, ".local", "share", "applications")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, app_id + ".desktop"), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=%s\nExec=python3 %s\n%s" %
                (name, app_id, "Icon=%s\n" % icon if icon else ""))


def theme_icon(world, name, rgb):
    """A 48x48 PNG of one colour in the user's hicolor theme."""
    folder = os.path.join(world.home, ".local", "share", "icons", "hicolor", "48x48", "apps")
    os.makedirs(folder, exist_ok=True)
    raw = b"".join(b"\x00" + bytes(rgb) * 48 for _ in range(48))

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff))
    with open(os.path.join(folder, name + ".png"), "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 48, 48, 8, 2, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def app_list_and_activate(world):
    """The app list names each app from its desktop entry, puts the file manager first whatever
    its name, carries 128x128 PNG icons (from the theme or the window), and activating an app
    raises its window."""
    world.start_desktop()
    desktop_entry(world, "org.example.Zeta", "Zeta Files", icon="zeta-files")
    desktop_entry(world, "org.example.Alpha", "Alpha Editor")
    theme_icon(world, "zeta-files", (200, 40, 40))
    config = os.path.join(world.home, ".config")
    os.makedirs(config, exist_ok=True)
    with open(os.path.join(config, "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\ninode/directory=org.example.Zeta.desktop;\n")
    term, t = world.xterm("tavlio-term", "60x20+50+50")
    _, z = world.gtk_app("org.example.Zeta", "tavlio-zeta", 300, 100, 300, 200, "20a040")
    _, a = world.gtk_app("org.example.Alpha", "tavlio-alpha", 500, 150, 300, 200, "a02040")
    world.start_host()
    world.pair()
    icons = os.path.join(world.root, "icons")
    os.makedirs(icons)
    result = subprocess.run(world.phone_argv("apps", "--out", icons), env=world.env,
                            capture_output=True, timeout=STEP_TIMEOUT)
    out = result.stdout.decode("utf-8", "replace")
    for line in out.splitlines():
        log("phone> " + line)
    check(result.returncode == 0, "apps exited %d: %s" % (result.returncode, result.stderr))
    rows = re.findall(r"^app (\d+) (\S+) (active|inactive) icon=(\S+) (.*)$", out, re.M)
    names = [r[4] for r in rows]
    check(names[:2] == ["Zeta Files", "Alpha Editor"],
          "the file manager first, then by name: %r" % names)
    check("XTerm" in names, "xterm is listed by its entry: %r" % names)
    by_name = {r[4]: r for r in rows}
    check(by_name["Zeta Files"][1] == "org.example.Zeta", "bundle from the entry")
    check(int(by_name["XTerm"][0]) == term.pid, "xterm's row carries its pid")
    for name in ("Zeta Files", "Alpha Editor"):
        path = by_name[name][3]
        check(os.path.isfile(path), "no icon saved for %s: %r" % (name, by_name[name]))
        check(png_size(path) == (128, 128), "%s's icon is not 128x128" % name)
    # The theme's icon wins over the window's; an app without one in the theme shows its
    # window's.
    check(png_centre(by_name["Zeta Files"][3]) == (200, 40, 40, 255),
          "Zeta's icon is not the theme's: %r" % (png_centre(by_name["Zeta Files"][3]),))
    check(png_centre(by_name["Alpha Editor"][3]) == (0xa0, 0x20, 0x40, 255),
          "Alpha's icon is not its window's: %r" % (png_centre(by_name["Alpha Editor"][3]),))
    check(sum(1 for r in rows if r[2] == "active") == 1, "one app is active")
    # Activating xterm (behind the GTK windows) makes its window the active one.
    check(world.active_window() != t, "xterm should not be active yet")
    result = subprocess.run(world.phone_argv("activate", str(term.pid)), env=world.env,
                            capture_output=True, timeout=STEP_TIMEOUT)
    check(result.returncode == 0, "activate exited %d" % result.returncode)
    wait_until("xterm's window active", lambda: world.active_window() == t)


SCENARIOS = {
    "gather_and_restore": gather_and_restore,
    "drag_and_snap": drag_and_snap,
    "maximized_window_gathered": maximized_window_gathered,
    "app_opened_from_phone_follows": app_opened_from_phone_follows,
    "only_this_screen": only_this_screen,
    "app_list_and_activate": app_list_and_activate,
    "layout_restored_after_crash": layout_restored_after_crash,
}

if __name__ == "__main__":
    sys.exit(run_desktop_driver(__doc__, SCENARIOS, World, desktop_required=True))
