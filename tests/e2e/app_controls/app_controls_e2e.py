#!/usr/bin/python3
"""Window controls and menu actions end to end: tavlio --headless on a dummy-driver Xorg desktop
with a GTK application (header bar, menu bar with accelerators, tabs with close buttons) on a
private accessibility bus; a paired `tavlio-phone actions` lists the app's menu actions and
performs one, `tavlio-phone controls` lists the window's controls and presses its close button.
What the application did is read from the file it writes its commands to.

  app_controls_e2e.py --tavlio BIN --phone BIN --desktop scripts/lib/xorg_dummy.sh SCENARIO
  app_controls_e2e.py --list

Exit status: 0 passed, 1 failed, 77 skipped (what the scenario needs is not there).
With KEEP=1 in the environment the scenario's folder is left in /tmp.
"""

import os
import re
import sys
import time

sys.dont_write_bytecode = True  # nothing cached next to the sources
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "lib"))
sys.path.insert(0, os.path.join(HERE, "..", "input"))
from e2e_support import run_desktop_driver  # noqa: E402
from input_world import STEP_TIMEOUT, Skip, World, check, gtk_available  # noqa: E402

APP = os.path.join(HERE, "..", "..", "unit", "platform_xtest", "controls_app.py")


def start_app(world, *options):
    if not gtk_available():
        raise Skip("GTK 3 for Python is missing (python3-gi, gir1.2-gtk-3.0)")
    commands = os.path.join(world.root, "commands")
    proc, out = world.spawn(["/usr/bin/python3", APP, commands] + list(options), "app")
    out.wait_for(r"^ready$", timeout=30)
    return proc, commands


def wait_for_command(path, line, timeout=STEP_TIMEOUT):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if os.path.exists(path):
            with open(path) as f:
                if line + "\n" in f.read():
                    return
        time.sleep(0.05)
    raise check(False, "the application never carried out %r" % line)


def ready_world(world, *app_options):
    world.start_desktop("1280x720")
    world.start_accessibility_bus()
    app = start_app(world, *app_options)
    world.start_host()
    world.pair()
    return app


def run_phone(world, command, *extra):
    proc, out = world.spawn(world.phone(command, *extra), "phone")
    check(proc.wait(STEP_TIMEOUT) == 0, "tavlio-phone %s failed (exit %s)" % (command,
                                                                           proc.returncode))
    return out


# ---- scenarios ----

def menu_action_performed(world):
    _, commands = ready_world(world)
    out = run_phone(world, "actions", "--seconds", "20")
    out.wait_for(r"^actions of .* \(generation \d+\):$")
    listed = [line for line in out.lines if re.match(r"^\d+  ", line)]
    check(listed == ["0  File > Save  \u2318S", "1  File > Export\u2026  \u21e7\u2318E",
                     "2  Edit > Find  \u2318F", "3  View > Reload  F5"],
          "the actions listed: %r" % listed)
    out = run_phone(world, "actions", "1", "--seconds", "20")
    out.wait_for(r"^pressed 1$")
    wait_for_command(commands, "export")


def controls_listed(out):
    """[(kind, x, y)] of the first list the phone printed."""
    found = []
    for line in out.lines:
        m = re.match(r"^\d+  (\w+)  at ([\d.]+),([\d.]+) ", line)
        if m:
            found.append((m.group(1), float(m.group(2)), float(m.group(3))))
        elif found:
            break
    return found


def close_and_check(world, app, commands):
    out = run_phone(world, "controls", "--seconds", "20")
    listed = controls_listed(out)
    kinds = [k for k, _, _ in listed]
    check(kinds[:2] == ["close", "minimize"] and kinds.count("closeTab") == 2,
          "the controls listed: %r" % out.lines)
    (_, close_x, close_y), (_, minimize_x, _), (_, _, tab_y) = listed[0], listed[1], listed[2]
    check(close_x > minimize_x and close_y < tab_y,
          "close at (%g, %g), minimize at x %g, a tab at y %g" % (close_x, close_y, minimize_x,
                                                                  tab_y))
    out = run_phone(world, "controls", "0", "--seconds", "20")
    out.wait_for(r"^pressed 0$")
    wait_for_command(commands, "closed window")
    check(app.wait(STEP_TIMEOUT) is not None, "the application is still running")


def close_control_closes(world):
    """The application draws its own title bar (a header bar)."""
    app, commands = ready_world(world)
    close_and_check(world, app, commands)


def frame_close_control_closes(world):
    """The window manager draws the title bar: its buttons come from the frame extents."""
    app, commands = ready_world(world, "--server-side")
    close_and_check(world, app, commands)


SCENARIOS = {
    "menu_action_performed": menu_action_performed,
    "close_control_closes": close_control_closes,
    "frame_close_control_closes": frame_close_control_closes,
}

if __name__ == "__main__":
    sys.exit(run_desktop_driver(__doc__, SCENARIOS, World, desktop_required=True))
