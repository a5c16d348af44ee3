#!/usr/bin/python3
"""The host on a Wayland session end to end: a private headless GNOME compositor
(mutter_session.sh: its own session bus, PipeWire and WirePlumber) with a fullscreen GTK window
that changes colour ten times a second (wayland_window.py), `tavlio --headless` started in that
session, and a paired tavlio-phone that records the stream (decoded by ffprobe) or moves the
pointer (the window reports where it arrived).

  wayland_e2e.py --tavlio BIN --phone BIN SCENARIO
  wayland_e2e.py --list

Exit status: 0 passed, 1 failed, 77 skipped (only when the compositor cannot start here).
With KEEP=1 the scenario's folder is left in /tmp.
"""

import json
import os
import re
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # nothing cached next to the sources
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "lib"))
from e2e_support import (STEP_TIMEOUT, DesktopWorld, Failure, Lines, Skip, check,  # noqa: E402
                         log, run_desktop_driver, stop_process)

SIZE = (1280, 720)


class World(DesktopWorld):
    def __init__(self, tavlio, phone, _desktop):
        super().__init__(tavlio, phone, None, prefix="tavlio-e2e-wayland-",
                         phone_name="wayland-phone",
                         identity=os.path.join("home", "phone", "identity.json"))
        self.window = None

    def start_compositor(self):
        """The compositor's session; this world's processes join it (its bus, runtime folder
        and Wayland display), with no X display."""
        proc = subprocess.Popen(
            [os.path.join(HERE, "mutter_session.sh"), "%dx%d" % SIZE, "bash", "-c",
             'echo "READY $DBUS_SESSION_BUS_ADDRESS $XDG_RUNTIME_DIR $WAYLAND_DISPLAY"; '
             'read -r _'],
            env=self.env, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.background.append(proc)
        out = Lines(proc.stdout, "session> ")
        Lines(proc.stderr, "session! ")
        try:
            m = out.wait_for(r"^READY (\S+) (\S+) (\S+)$", timeout=30)
        except Failure:
            if proc.poll() == 77 or proc.wait(5) == 77:
                raise Skip("the headless compositor cannot start here")
            raise
        self.session_proc = proc
        self.env.pop("DISPLAY", None)
        self.env.update(DBUS_SESSION_BUS_ADDRESS=m.group(1), XDG_RUNTIME_DIR=m.group(2),
                        WAYLAND_DISPLAY=m.group(3), XDG_SESSION_TYPE="wayland",
                        GDK_BACKEND="wayland", NO_AT_BRIDGE="1", GTK_A11Y="none")

    def close(self):
        if getattr(self, "session_proc", None) and self.session_proc.poll() is None:
            try:
                self.session_proc.stdin.close()
                self.session_proc.wait(10)
            except (subprocess.TimeoutExpired, BrokenPipeError):
                stop_process(self.session_proc)
        super().close()

    def start_window(self):
        """The fullscreen window on the monitor."""
        window, out = self.spawn(["/usr/bin/python3", os.path.join(HERE, "wayland_window.py")],
                                 "window")
        # Sizes before the fullscreen one can come first (the decorated window).
        out.wait_for(r"^size %d %d$" % SIZE)
        return window

    def phone(self, command, *extra):
        return self.phone_argv(command, *extra)


def start(world):
    world.start_compositor()
    world.window = world.start_window()
    world.start_host()
    check(world.host_log.matches(r"Wayland"), "the host did not take the Wayland session")
    world.pair()


def probe(path):
    """(width, height, decoded frames) of a raw .h264 file."""
    check(os.path.exists(path) and os.path.getsize(path) > 0, "nothing recorded in %s" % path)
    result = subprocess.run(
        ["ffprobe", "-v", "error", "-f", "h264", "-select_streams", "v:0", "-show_entries",
         "frame=width,height", "-of", "csv=p=0", path], capture_output=True, timeout=60)
    check(result.returncode == 0, "ffprobe failed: %s" % result.stderr.decode()[-500:])
    frames = [line.split(",") for line in result.stdout.decode().split() if line]
    check(frames, "ffprobe decoded no frame")
    return int(frames[0][0]), int(frames[0][1]), len(frames)


def recorded_session(world, name, *extra, seconds=3.0):
    """One recorded session; returns (the phone's output, (width, height, frames) decoded)."""
    path = os.path.join(world.root, name + ".h264")
    result = subprocess.run(world.phone_argv("session", "--seconds", str(seconds), "--record",
                                             path, *extra),
                            env=world.env, stdin=subprocess.DEVNULL, capture_output=True,
                            timeout=seconds + STEP_TIMEOUT)
    out = result.stdout.decode("utf-8", "replace")
    for line in out.splitlines():
        log("phone> " + line)
    check(result.returncode == 0, "the session exited %d" % result.returncode)
    return out, probe(path)


def monitors(world):
    """The connectors the compositor shows now."""
    result = subprocess.run(["gdbus", "call", "--session", "-d", "org.gnome.Mutter.DisplayConfig",
                             "-o", "/org/gnome/Mutter/DisplayConfig", "-m",
                             "org.gnome.Mutter.DisplayConfig.GetCurrentState"],
                            env=world.env, capture_output=True, timeout=10)
    check(result.returncode == 0, "GetCurrentState failed: %r" % result.stderr)
    return sorted(set(re.findall(r"\(\('(Meta-\d+)'", result.stdout.decode())))


# ---- scenarios ----

def monitor_recording(world):
    """The monitor streamed in mirror mode: decoded at its size, and the window's changes of
    colour arrive as new frames."""
    start(world)
    out, (width, height, frames) = recorded_session(world, "mirror", "--mode", "mirror")
    m = re.search(r"^streamInfo: (\d+)x(\d+) pixels.* shaped (\w+)", out, re.M)
    check(m and (int(m.group(1)), int(m.group(2))) == SIZE and m.group(3) == "false",
          "streamInfo: %r" % out[-300:])
    # The compositor's services are there: neither screen reading nor input is reported missing.
    missing = re.findall(r"^notice: (\w+Missing)", out, re.M)
    check(not missing, "the phone was told %r" % missing)
    check((width, height) == SIZE, "decoded %dx%d" % (width, height))
    check(frames >= 5, "only %d frames of a window that changes ten times a second" % frames)


def beside_recording(world):
    """The shaped display is a second monitor of the phone's size while the session lasts."""
    start(world)
    check(monitors(world) == ["Meta-0"], "monitors before: %r" % monitors(world))
    out, (width, height, frames) = recorded_session(world, "beside", "--mode", "beside",
                                                    "--width", "390", "--height", "844",
                                                    "--density", "1", seconds=5.0)
    m = re.search(r"^streamInfo: (\d+)x(\d+) pixels.* shaped (\w+)", out, re.M)
    check(m and m.group(3) == "true", "beside must capture the shaped display: %r" % out[-400:])
    check((width, height) == (390, 844), "decoded %dx%d, not the phone's 390x844"
          % (width, height))
    check(frames >= 1, "nothing decoded")
    deadline = time.monotonic() + 15  # a safety net: it goes within a second here
    while monitors(world) != ["Meta-0"] and time.monotonic() < deadline:
        time.sleep(0.05)
    check(monitors(world) == ["Meta-0"], "monitors after the session: %r" % monitors(world))


def pointer_moves(world):
    """moveAbsolute fractions of the mirrored monitor land on those pixels of the window, and a
    click reaches it."""
    start(world)
    points = [(0.25, 0.5), (0.75, 0.1)]
    steps = []
    for fx, fy in points:
        steps += [json.dumps({"moveAbsolute": {"x": fx, "y": fy}}), "await:stdin:30"]
    for down in (True, False):
        steps.append(json.dumps({"button": {"button": 0, "down": down, "clickCount": 1}}))
    steps.append("wait:0.5")
    proc, out = world.spawn(world.phone_argv("input-script", "--mode", "mirror", "--", *steps),
                            "phone", stdin=subprocess.PIPE)
    out.wait_for(r"^streamInfo (\d+)x(\d+) ")
    seen = 0
    for fx, fy in points:
        want = (fx * SIZE[0], fy * SIZE[1])
        sent = out.wait_for(r"^sent \{\"moveAbsolute\"", start=seen)
        seen = out.lines.index(sent.string, seen) + 1
        pattern = r"^motion %d\.\d %d\.\d$" % (int(want[0]), int(want[1]))
        world.window.out.wait_for(pattern, timeout=STEP_TIMEOUT)
        proc.stdin.write(b"\n")
        proc.stdin.flush()
    world.window.out.wait_for(r"^button 1 down$")
    world.window.out.wait_for(r"^button 1 up$")
    check(proc.wait(STEP_TIMEOUT) == 0, "the phone's script failed (exit %s)" % proc.returncode)


SCENARIOS = {"monitor_recording": monitor_recording, "beside_recording": beside_recording,
             "pointer_moves": pointer_moves}

if __name__ == "__main__":
    sys.exit(run_desktop_driver(__doc__, SCENARIOS, World, desktop_required=False))
