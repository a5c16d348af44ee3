# A small accessible application for the accessibility tests: a window at the top-left corner
# with a focused text entry and a slider. Prints "ready" once the window is shown and focused.
import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gtk  # noqa: E402


def main():
    window = Gtk.Window(title="tavlio accessibility test")
    window.set_decorated(False)
    window.move(0, 0)
    window.set_default_size(400, 300)
    box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL, spacing=10)
    entry = Gtk.Entry()
    scale = Gtk.Scale.new_with_range(Gtk.Orientation.HORIZONTAL, 0, 100, 1)
    scale.set_size_request(300, 40)
    box.pack_start(entry, False, False, 0)
    box.pack_start(scale, False, False, 0)
    window.add(box)
    window.connect("destroy", Gtk.main_quit)
    window.show_all()

    def focus():
        window.get_window().focus(0)
        entry.grab_focus()
        print("ready", flush=True)
        return False

    GLib.timeout_add(300, focus)
    Gtk.main()


if __name__ == "__main__":
    sys.exit(main())
