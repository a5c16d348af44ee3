# A GTK application with the controls the window-control and menu-action tests look for: a header
# bar with its own minimize and close buttons, a menu bar with accelerators, and two tabs with
# small close buttons. Every command it carries out is written as a line to the file named
# by its first argument. With --server-side after it, the window has no header bar: the window
# manager draws its title bar and buttons. Prints "ready" once the window is shown and focused.
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

CSS = b"""
button.tabclose { min-width: 16px; min-height: 16px; padding: 0; margin: 0; border: 0; }
"""


def main():
    log = open(sys.argv[1], "a", buffering=1)

    def note(line):
        log.write(line + "\n")

    provider = Gtk.CssProvider()
    provider.load_from_data(CSS)
    Gtk.StyleContext.add_provider_for_screen(
        Gdk.Screen.get_default(), provider, Gtk.STYLE_PROVIDER_PRIORITY_APPLICATION)

    window = Gtk.Window(title="tavlio controls test")
    window.move(0, 0)
    window.set_default_size(600, 400)
    if "--server-side" not in sys.argv[2:]:
        header = Gtk.HeaderBar(title="tavlio controls test")
        header.set_show_close_button(True)
        header.set_decoration_layout("menu:minimize,close")
        window.set_titlebar(header)

    accels = Gtk.AccelGroup()
    window.add_accel_group(accels)
    bar = Gtk.MenuBar()

    def menu(title, items):
        top = Gtk.MenuItem.new_with_mnemonic(title)
        sub = Gtk.Menu()
        sub.set_accel_group(accels)
        for label, accel, command in items:
            item = Gtk.MenuItem.new_with_mnemonic(label)
            if accel:
                key, mods = Gtk.accelerator_parse(accel)
                item.add_accelerator("activate", accels, key, mods, Gtk.AccelFlags.VISIBLE)
            item.connect("activate", lambda _i, c=command: note(c))
            sub.append(item)
        top.set_submenu(sub)
        bar.append(top)

    menu("_File", [("_Save", "<Control>s", "save"),
                   ("_Export…", "<Control><Shift>e", "export"),
                   ("_Quit", "<Control>q", "quit")])
    menu("_Edit", [("_Undo", "<Control>z", "undo"),
                   ("_Find", "<Control>f", "find")])
    menu("_View", [("_Reload", "F5", "reload"),
                   ("_Overview", "<Super>o", "overview"),
                   ("_Plain", None, "plain")])

    # A tab strip drawn by the application, as browsers and terminals draw theirs: each tab a
    # label and a small close button.
    tabs = Gtk.Box(spacing=8)
    for n in (1, 2):
        tab = Gtk.Box(spacing=4)
        tab.pack_start(Gtk.Label(label="Tab %d" % n), False, False, 0)
        close = Gtk.Button()
        close.set_relief(Gtk.ReliefStyle.NONE)
        close.get_style_context().add_class("tabclose")
        close.set_size_request(16, 16)
        close.get_accessible().set_name("Close tab %d" % n)

        def closed(_b, n=n, tab=tab):
            note("closed tab %d" % n)
            tabs.remove(tab)
        close.connect("clicked", closed)
        tab.pack_start(close, False, False, 0)
        tabs.pack_start(tab, False, False, 0)

    box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL)
    box.pack_start(bar, False, False, 0)
    box.pack_start(tabs, False, False, 0)
    box.pack_start(Gtk.Label(label="page"), True, True, 0)
    window.add(box)

    def destroyed(_w):
        note("closed window")
        Gtk.main_quit()
    window.connect("destroy", destroyed)
    window.show_all()

    def focus():
        window.get_window().focus(0)
        print("ready", flush=True)
        return False

    GLib.timeout_add(300, focus)
    Gtk.main()


if __name__ == "__main__":
    sys.exit(main())
