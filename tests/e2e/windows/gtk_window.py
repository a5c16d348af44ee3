#!/usr/bin/python3
"""A small GTK application for the window tests: one window with a title, a size and a place,
an application id that is also its program name (so its window class names its desktop entry
even without a session bus) and an icon of one colour.

  gtk_window.py APP_ID TITLE X Y WIDTH HEIGHT RRGGBB [maximized]
"""

import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf, GLib, Gtk  # noqa: E402


def main():
    app_id, title = sys.argv[1], sys.argv[2]
    x, y, w, h = (int(v) for v in sys.argv[3:7])
    colour = int(sys.argv[7], 16)
    GLib.set_prgname(app_id)
    app = Gtk.Application(application_id=app_id)

    def activate(app):
        window = Gtk.ApplicationWindow(application=app, title=title)
        window.set_default_size(w, h)
        window.move(x, y)
        icon = GdkPixbuf.Pixbuf.new(GdkPixbuf.Colorspace.RGB, True, 8, 64, 64)
        icon.fill((colour << 8) | 0xff)
        window.set_icon(icon)
        window.add(Gtk.Label(label=title))
        if sys.argv[8:] == ["maximized"]:
            window.maximize()
        window.show_all()

    app.connect("activate", activate)
    app.run([])


if __name__ == "__main__":
    main()
