#!/usr/bin/python3
"""Input end to end: tavlio --headless on a dummy-driver Xorg desktop, driven by a paired
`tavlio-phone input-script`; what arrives is read back from the X server (xdotool) and from a
GTK test window, and what the phone is told (pointer, textFocus) from the phone's output.

  input_e2e.py --tavlio BIN --phone BIN --desktop scripts/lib/xorg_dummy.sh SCENARIO
  input_e2e.py --list

Exit status: 0 passed, 1 failed, 77 skipped (what the scenario needs is not there).
With KEEP=1 in the environment the scenario's folder is left in /tmp.
"""

import json
import os
import re
import shutil
import socket
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # nothing cached next to the sources
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib"))
from e2e_support import run_desktop_driver  # noqa: E402
from input_world import STEP_TIMEOUT, Failure, Skip, World, check, stamp_of  # noqa: E402

# The phone's virtual key codes and buttons used here.
KEY_SHIFT = 56
LEFT_BUTTON = 0
TYPED = "h\u00e9llo \u2713 \u65e5\u672c"  # "héllo ✓ 日本"


def move(x, y):
    return json.dumps({"moveAbsolute": {"x": x, "y": y}})


def button(down, number=LEFT_BUTTON):
    return json.dumps({"button": {"button": number, "down": down, "clickCount": 1}})


def key(code, down):
    return json.dumps({"key": {"keyCode": code, "down": down, "flags": 0}})


def text(value):
    return json.dumps({"text": {"_0": value}}, ensure_ascii=False)


def finish(proc, out):
    check(proc.wait(STEP_TIMEOUT) == 0, "the phone's script failed (exit %s)" % proc.returncode)
    out.wait_for(r"^ended: goodbye$")


def pointer_reports(out, start):
    return [(float(m.group(1)), float(m.group(2)))
            for m in (re.search(r"^pointer (-?[\d.]+) (-?[\d.]+) ", line)
                      for line in out.lines[start:]) if m]


# ---- scenarios ----

# Where moveAbsolute fractions must put the pointer on a display at (x, y) of w x h pixels:
# the fraction of the size, with (1, 1) held on the last pixel row and column.
POINTS = [(0.1, 0.9), (0.5, 0.5), (1.0, 1.0)]


def expected_point(fx, fy, display):
    x, y, w, h = display
    return min(x + fx * w, x + w - 1), min(y + fy * h, y + h - 1)


def near(pixel, point):
    """A pixel within one of a point that falls between pixels (rounded or truncated)."""
    return all(abs(p - q) < 1 for p, q in zip(pixel, point))


def pointer_moves(world, mode_options, shaped):
    for tool in ("xdotool", "xrandr"):
        if not shutil.which(tool):
            raise Skip("%s is not installed" % tool)
    world.start_desktop("1280x720")
    world.start_host()
    world.pair()
    steps = []
    for fx, fy in POINTS:
        steps += [move(fx, fy), "await:stdin:30"]  # until the driver has looked
    proc, out = world.script(steps, *mode_options)
    m = out.wait_for(r"^streamInfo (\d+)x(\d+) shaped (\w+) ")
    size = (int(m.group(1)), int(m.group(2)))
    check((m.group(3) == "true") == shaped, "streamInfo shaped %s" % m.group(3))
    # The captured display: the output of the stream's size (for a shaped one, not the main).
    outputs = world.outputs()
    candidates = [g for name, g in outputs.items()
                  if (g[2], g[3]) == size and (not shaped or name != "DUMMY0")]
    check(len(candidates) == 1, "no single output of %dx%d: %r" % (size + (outputs,)))
    display = candidates[0]
    seen = 0
    for fx, fy in POINTS:
        want = expected_point(fx, fy, display)
        sent = out.wait_for(r"^sent \{\"moveAbsolute\"", start=seen)
        seen = out.lines.index(sent.string, seen) + 1
        deadline = time.monotonic() + STEP_TIMEOUT  # a safety net: the loop waits for the move
        where = world.pointer()
        while not near(where, want) and time.monotonic() < deadline:
            time.sleep(0.02)
            where = world.pointer()
        check(near(where, want), "moveAbsolute(%g, %g): the X pointer is at %r, not %r on %r"
              % (fx, fy, where, want, display))
        # The phone is told, in fractions of the captured display.
        fraction = ((where[0] - display[0]) / display[2], (where[1] - display[1]) / display[3])
        deadline = time.monotonic() + STEP_TIMEOUT  # a safety net, as above
        while time.monotonic() < deadline:
            reports = pointer_reports(out, seen)
            if reports and all(abs(a - b) < 0.002 for a, b in zip(reports[-1], fraction)):
                break
            time.sleep(0.02)
        check(reports and all(abs(a - b) < 0.002 for a, b in zip(reports[-1], fraction)),
              "after moveAbsolute(%g, %g) the phone was told %r, not %r"
              % (fx, fy, reports[-1:] if reports else None, fraction))
        world.go_on(proc)
    finish(proc, out)


def pointer_mirror(world):
    pointer_moves(world, ["--mode", "mirror"], shaped=False)


def pointer_beside(world):
    pointer_moves(world, ["--mode", "beside", "--width", "390", "--height", "844",
                          "--density", "1"], shaped=True)


def entry_text(world):
    world.start_desktop("1280x720")
    world.start_accessibility_bus()
    ex, ey, ew, eh = world.start_window(100, 100)
    world.start_host()
    world.pair()
    cx, cy = (ex + ew / 2) / 1280, (ey + eh / 2) / 720
    steps = ["await:notEditing", move(cx, cy), "wait:0.3", button(True), button(False),
             "await:editing:8", text(TYPED), "wait:1.0"]
    proc, out = world.script(steps, "--mode", "mirror")
    finish(proc, out)
    world.window.wait_for(r"^entry focus ")
    got = world.window_text()
    check(got == TYPED, "the entry reads %r, not %r" % (got, TYPED))
    focus = [m for m in (re.search(r"^textFocus editing=(\w+) x=([\d.]+) y=([\d.]+) "
                                   r"width=([\d.]+) height=([\d.]+)", line) for line in out.lines)
             if m]
    check(focus and focus[0].group(1) == "false",
          "the button's focus must read as not editing first: %r" % [f.string for f in focus])
    editing = [f for f in focus if f.group(1) == "true"]
    check(editing, "no textFocus with editing true")
    fx, fy, fw = (float(editing[0].group(i)) for i in (2, 3, 4))
    check(abs(fx - ex / 1280) < 0.02 and abs(fy - ey / 720) < 0.02,
          "textFocus at (%g, %g), the entry is at (%g, %g)" % (fx, fy, ex / 1280, ey / 720))
    check(abs(fw - ew / 1280) < 0.02, "textFocus width %g, the entry's is %g" % (fw, ew / 1280))


def held_released_on_silence(world):
    world.start_desktop("1280x720")
    ex, ey, ew, eh = world.start_window(100, 100)
    world.start_host()
    world.pair()
    # An empty part of the window, below the entry (over the desktop, the window manager would
    # take the held button and the keyboard with it).
    px, py = (ex + ew / 2) / 1280, (ey + eh + 30) / 720
    steps = [move(px, py), "wait:0.3", button(True), key(KEY_SHIFT, True), "quiet:5.5",
             "wait:0.3"]
    proc, out = world.script(steps, "--mode", "mirror")
    finish(proc, out)
    quiet = stamp_of(out.wait_for(r"^quiet ").string)
    talking = stamp_of(out.wait_for(r"^talking ").string)
    for what, pattern in (("the Shift key", r"^key (press|release) Shift_L "),
                          ("the left button", r"^button (press|release) 1 ")):
        events = [(m.group(1), stamp_of(m.string)) for m in world.window.matches(pattern)]
        check(events and events[0][0] == "press", "%s never went down: %r" % (what, events))
        released = [t for kind, t in events if kind == "release"]
        check(released, "%s was never released: %r" % (what, events))
        after = released[0] - quiet
        check(after > 2.9, "%s was released %.2f s into the silence, before 3 s" % (what, after))
        check(released[0] < talking,
              "%s was released only when the phone spoke again (%.2f s into the silence)"
              % (what, after))


def bad_script_rejected(world):
    """Steps are checked before connecting: a bad one exits 2 and nothing reaches the host."""
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(4)
    listener.setblocking(False)
    port = listener.getsockname()[1]
    cases = [
        ("wait:soon", "seconds"),
        ("quiet:-1", "seconds"),
        ("wait:601", "seconds"),
        ("await:input", "not a message the host sends"),
        ("await:", "not a message the host sends"),
        ("await:textFocus:x", "seconds"),
        ('{"moveAbsolute":{"x":"left"}}', "not a valid input event"),
        ('{"teleport":{}}', "not a valid input event"),
        ("jump", "not a step"),
    ]
    base = [world.phone_bin, "--identity", world.identity, "--name", "input-phone",
            "input-script", "127.0.0.1", str(port)]
    for step, message in cases:
        result = subprocess.run(base + ["--", move(0.5, 0.5), step], env=world.env,
                                capture_output=True, timeout=STEP_TIMEOUT)
        err = result.stderr.decode("utf-8", "replace")
        check(result.returncode == 2, "step %r: exit %d, not 2 (%s)" % (step, result.returncode,
                                                                        err))
        check(message in err, "step %r: the message %r does not say %r" % (step, err, message))
    try:
        conn, _ = listener.accept()
        conn.close()
        raise Failure("a script with a bad step connected to the host")
    except BlockingIOError:
        pass
    result = subprocess.run(base + ["--"], env=world.env, capture_output=True,
                            timeout=STEP_TIMEOUT)
    check(result.returncode == 2, "a script without steps exits %d, not 2" % result.returncode)
    # A good script with nobody listening fails (1), it is not a usage error.
    listener.close()
    result = subprocess.run(base + ["--", move(0.5, 0.5)], env=world.env, capture_output=True,
                            timeout=STEP_TIMEOUT)
    check(result.returncode == 1, "no host: exit %d, not 1" % result.returncode)


SCENARIOS = {f.__name__: f for f in (pointer_mirror, pointer_beside, entry_text,
                                     held_released_on_silence, bad_script_rejected)}


def main():
    return run_desktop_driver(__doc__, SCENARIOS, World, desktop_required=True)


if __name__ == "__main__":
    sys.exit(main())
