#!/usr/bin/python3
"""Reads and presses the accessible objects of one application over AT-SPI, as a screen reader
would: the test's view into the real interface.

  atspi_tool.py APP texts           the names of the showing objects, one JSON list
  atspi_tool.py APP press NAME      performs the first action of the showing object named NAME

Exit status: 0 done, 1 the application or the object is not there.
"""

import json
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402


def application(name):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is not None and app.get_name() == name:
            return app
    return None


def showing(node):
    try:
        return node.get_state_set().contains(Atspi.StateType.SHOWING)
    except Exception:  # an object gone meanwhile
        return False


def walk(node, depth=0):
    if node is None or depth > 60:
        return
    yield node
    try:
        count = node.get_child_count()
    except Exception:
        return
    for i in range(count):
        try:
            child = node.get_child_at_index(i)
        except Exception:
            continue
        yield from walk(child, depth + 1)


def main():
    app = application(sys.argv[1])
    if app is None:
        print("no application %r" % sys.argv[1], file=sys.stderr)
        return 1
    if sys.argv[2] == "texts":
        names = []
        for node in walk(app):
            if showing(node):
                try:
                    name = node.get_name()
                except Exception:
                    continue
                if name:
                    names.append(name)
        print(json.dumps(names))
        return 0
    if sys.argv[2] == "press":
        for node in walk(app):
            try:
                if node.get_name() != sys.argv[3] or not showing(node):
                    continue
                action = node.get_action_iface()
                if action is not None and action.get_n_actions() > 0:
                    action.do_action(0)
                    return 0
            except Exception:
                continue
        print("no object %r to press" % sys.argv[3], file=sys.stderr)
        return 1
    return 2


if __name__ == "__main__":
    sys.exit(main())
