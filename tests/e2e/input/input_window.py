#!/usr/bin/python3
"""A GTK window for the input tests: a button that holds the keyboard focus at first, and a text
entry below it. Prints one line per event on stdout, stamped with CLOCK_MONOTONIC seconds:

  ready entry X Y W H        the entry's rectangle in root-window pixels, once shown and focused
  key press|release NAME t=  a key event anywhere in the window (NAME: the keysym's name)
  button press|release N t=  a pointer button event in the window
  entry focus t=             the entry took the keyboard focus
  text "..."                 the entry's text as a JSON string, on SIGUSR1 and on exit

  input_window.py [--x X --y Y]
SIGTERM and SIGINT close it (after printing the text).
"""

import argparse
import json
import signal
import sys
import time

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def stamp():
    return "t=%.6f" % time.monotonic()


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--x", type=int, default=100)
    parser.add_argument("--y", type=int, default=100)
    args = parser.parse_args()

    window = Gtk.Window(title="tavlio input test")
    window.set_decorated(False)
    window.move(args.x, args.y)
    window.set_default_size(400, 200)
    box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL, spacing=20)
    button = Gtk.Button(label="first")
    entry = Gtk.Entry()
    entry.set_size_request(360, 40)
    box.pack_start(button, False, False, 0)
    box.pack_start(entry, False, False, 0)
    window.add(box)
    window.add_events(Gdk.EventMask.KEY_PRESS_MASK | Gdk.EventMask.KEY_RELEASE_MASK |
                      Gdk.EventMask.BUTTON_PRESS_MASK | Gdk.EventMask.BUTTON_RELEASE_MASK)

    def on_key(_widget, event):
        kind = "press" if event.type == Gdk.EventType.KEY_PRESS else "release"
        say("key %s %s %s" % (kind, Gdk.keyval_name(event.keyval), stamp()))
        return False

    def on_button(_widget, event):
        if event.type not in (Gdk.EventType.BUTTON_PRESS, Gdk.EventType.BUTTON_RELEASE):
            return False  # the extra 2BUTTON/3BUTTON events of multi-clicks
        kind = "press" if event.type == Gdk.EventType.BUTTON_PRESS else "release"
        say("button %s %d %s" % (kind, event.button, stamp()))
        return False

    # Key events reach the toplevel's handlers before the focused widget; button events go to
    # the widget under the pointer, so each of them reports its own.
    window.connect("key-press-event", on_key)
    window.connect("key-release-event", on_key)
    for widget in (window, button, entry):
        widget.connect("button-press-event", on_button)
        widget.connect("button-release-event", on_button)
    entry.connect("focus-in-event", lambda *_: say("entry focus " + stamp()) or False)

    printed = {"text": False}

    def print_text():
        say("text " + json.dumps(entry.get_text(), ensure_ascii=True))

    def on_usr1():
        print_text()
        return True

    def on_quit():
        print_text()
        printed["text"] = True
        Gtk.main_quit()
        return False

    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGUSR1, on_usr1)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, on_quit)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGINT, on_quit)
    window.connect("destroy", lambda *_: Gtk.main_quit())
    window.show_all()

    def ready():
        window.get_window().focus(0)
        button.grab_focus()
        alloc = entry.get_allocation()
        ox, oy = window.get_window().get_origin()[-2:]  # (result, x, y) or (x, y)
        say("ready entry %d %d %d %d" % (ox + alloc.x, oy + alloc.y, alloc.width, alloc.height))
        return False

    GLib.timeout_add(300, ready)
    Gtk.main()
    if not printed["text"]:
        print_text()
    return 0


if __name__ == "__main__":
    sys.exit(main())
