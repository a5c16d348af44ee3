#!/usr/bin/python3
"""A fullscreen GTK window on the Wayland session, for the Wayland end-to-end test: it changes
colour ten times a second (a moving screen to record) and prints, flushed, one line per event:
  size W H          its size in pixels, at each change (the last one fullscreen)
  motion X Y        the pointer moved to X, Y in the window (the monitor's pixels)
  button N down|up  a button was pressed or released
"""

import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gtk  # noqa: E402


def say(text):
    print(text, flush=True)


def main():
    window = Gtk.Window(title="tavlio wayland test")
    css = Gtk.CssProvider()
    css.load_from_data(b"window.red { background: #c03020; } window.blue { background: #2040c0; }")
    Gtk.StyleContext.add_provider_for_screen(window.get_screen(), css,
                                             Gtk.STYLE_PROVIDER_PRIORITY_APPLICATION)
    style = window.get_style_context()
    style.add_class("red")
    state = {"sized": None}

    def tick():
        red = style.has_class("red")
        style.remove_class("red" if red else "blue")
        style.add_class("blue" if red else "red")
        return True

    def configure(_, event):
        size = (event.width, event.height)
        if size != state["sized"]:
            state["sized"] = size
            say("size %d %d" % size)
        return False

    window.add_events(0x4 | 0x100 | 0x200)  # pointer motion, button press and release
    window.connect("motion-notify-event",
                   lambda _, e: say("motion %.1f %.1f" % (e.x, e.y)) or False)
    window.connect("button-press-event",
                   lambda _, e: say("button %d down" % e.button) or False)
    window.connect("button-release-event",
                   lambda _, e: say("button %d up" % e.button) or False)
    window.connect("configure-event", configure)
    window.connect("destroy", Gtk.main_quit)
    window.fullscreen()
    window.show_all()
    GLib.timeout_add(100, tick)
    Gtk.main()
    return 0


if __name__ == "__main__":
    sys.exit(main())
