#!/usr/bin/python3
"""Files, folders and the clipboard end to end: tavlio --headless with a private HOME (so its
~/Downloads is the scenario's own) and a paired tavlio-phone sending, fetching and listing files,
taking a screenshot and exchanging clipboard text. The screenshot and clipboard scenarios run on
a dummy-driver Xorg desktop.

  files_e2e.py --tavlio BIN --phone BIN [--desktop scripts/lib/xorg_dummy.sh] SCENARIO
  files_e2e.py --list

Exit status: 0 passed, 1 failed, 77 skipped (what the scenario needs is not there).
With KEEP=1 in the environment the scenario's folder is left in /tmp.
"""

import hashlib
import json
import os
import re
import shutil
import struct
import subprocess
import sys

sys.dont_write_bytecode = True  # nothing cached next to the sources
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib"))
from e2e_support import (STEP_TIMEOUT, XDG_DIRS, DesktopWorld, Failure, Lines,  # noqa: E402
                         Skip, check, log, run_desktop_driver)

PHONE_NAME = "files-phone"


def sha256(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


class Result:
    def __init__(self, code, out, err):
        self.code, self.out, self.err = code, out, err

    def value(self, key):
        """The value of the first "key: value" line of stdout."""
        for line in self.out.splitlines():
            if line.startswith(key + ": "):
                return line[len(key) + 2:]
        raise Failure("no %r line in %r" % (key, self.out))


class World(DesktopWorld):
    def __init__(self, tavlio, phone, desktop_script):
        super().__init__(tavlio, phone, desktop_script, prefix="tavlio-e2e-files-",
                         phone_name=PHONE_NAME, identity=os.path.join("phone", "identity.json"),
                         clear=XDG_DIRS + ("XDG_DOWNLOAD_DIR", "DISPLAY"))
        self.received = os.path.join(self.home, "Downloads", "From " + PHONE_NAME)

    def start_desktop(self, size="1280x720"):
        if not self.desktop_script:
            raise Skip("no desktop script given")
        super().start_desktop(size)

    def phone_args(self, command, *extra):
        """The phone's command line for everything but pairing: without --name."""
        return [self.phone_bin, "--identity", self.identity, command, "127.0.0.1",
                str(self.port)] + list(extra)

    def phone(self, command, *extra, timeout=STEP_TIMEOUT):
        result = subprocess.run(self.phone_args(command, *extra), env=self.env,
                                stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout)
        out = result.stdout.decode("utf-8", "replace")
        err = result.stderr.decode("utf-8", "replace")
        for line in out.splitlines():
            log("phone> " + line)
        for line in err.splitlines():
            log("phone! " + line)
        return Result(result.returncode, out, err)

    def start_phone(self, command, *extra):
        proc, _ = self.spawn(self.phone_args(command, *extra), "phone")
        return proc

    def ready(self):
        """A host with this phone paired."""
        self.start_host()
        self.pair()

    def outside_files(self):
        """Every file under the scenario's folder but outside the received folder."""
        found = []
        for folder, _, names in os.walk(self.root):
            if folder.startswith(self.received) or any(
                    folder.startswith(os.path.join(self.root, d)) for d in ("host", "phone", "run")):
                continue
            found.extend(os.path.join(folder, n) for n in names)
        return sorted(found)


def random_file(path, size):
    with open(path, "wb") as f:
        left = size
        while left:
            block = os.urandom(min(left, 1 << 20))
            f.write(block)
            left -= len(block)
    return sha256(path)


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    check(head[:8] == b"\x89PNG\r\n\x1a\n", "%s is not a PNG" % path)
    check(head[12:16] == b"IHDR", "%s has no IHDR first" % path)
    return struct.unpack(">II", head[16:24])


# ---- scenarios ----

def send_large_file(world):
    world.ready()
    source = os.path.join(world.root, "outbox", "movie.bin")
    os.makedirs(os.path.dirname(source))
    digest = random_file(source, 50 * 1000 * 1000)
    first = world.phone("send-file", source, timeout=60)
    check(first.code == 0, "send-file exited %d" % first.code)
    check(first.value("notice fileSaved") == "Saved movie.bin to Downloads on your Mac.",
          "notice: %r" % first.out)
    saved = os.path.join(world.received, "movie.bin")
    check(os.path.isfile(saved), "nothing in %s" % world.received)
    check(os.path.getsize(saved) == 50 * 1000 * 1000, "size %d" % os.path.getsize(saved))
    check(sha256(saved) == digest, "the saved file differs from the one sent")
    check(digest in first.value("sent"), "the phone's sha256 differs: %r" % first.out)

    again = world.phone("send-file", source, timeout=60)
    check(again.code == 0, "second send-file exited %d" % again.code)
    check(again.value("notice fileSaved") == "Saved movie 2.bin to Downloads on your Mac.",
          "notice: %r" % again.out)
    check(sha256(os.path.join(world.received, "movie 2.bin")) == digest, "movie 2.bin differs")
    check(sha256(saved) == digest, "the first file was changed by the second")
    check(sorted(os.listdir(world.received)) == ["movie 2.bin", "movie.bin"],
          "Downloads holds %r" % os.listdir(world.received))


def hostile_names(world):
    world.ready()
    source = os.path.join(world.root, "outbox", "small.txt")
    os.makedirs(os.path.dirname(source))
    with open(source, "w") as f:
        f.write("harmless\n")
    before = world.outside_files()
    saved_names = []
    for name in ("../../x", "/etc/passwd", "..", "a/b.txt"):
        result = world.phone("send-file", source, "--name", name)
        check(result.code == 0, "send-file --name %r exited %d" % (name, result.code))
        m = re.match(r"Saved (.+) to Downloads on your Mac\.$", result.value("notice fileSaved"))
        check(m, "notice for %r: %r" % (name, result.out))
        saved = m.group(1)
        check("/" not in saved and saved not in (".", "..") and not saved.startswith("."),
              "%r saved as %r" % (name, saved))
        check(os.path.isfile(os.path.join(world.received, saved)), "%r is not in %s" % (
            saved, world.received))
        saved_names.append(saved)
    check(world.outside_files() == before,
          "files appeared outside the folder: %r" % sorted(set(world.outside_files()) - set(before)))
    check(len(set(saved_names)) == len(saved_names), "names collided: %r" % saved_names)
    check(sorted(os.listdir(world.received)) == sorted(saved_names),
          "folder holds %r" % os.listdir(world.received))
    check(os.path.getsize("/etc/passwd") > 0 and open("/etc/passwd").read() != "harmless\n",
          "/etc/passwd was replaced")


def list_thousand(world):
    folder = os.path.join(world.home, "many")
    os.makedirs(folder)
    for i in range(1, 21):
        os.makedirs(os.path.join(folder, "dir%d" % i))
    for i in range(1, 981):
        with open(os.path.join(folder, "file%d" % i), "w") as f:
            f.write("x" * (i % 7))
    world.ready()
    result = world.phone("ls", folder, "--json")
    check(result.code == 0, "ls exited %d" % result.code)
    listing = json.loads(result.out.strip().splitlines()[-1])
    entries = listing["entries"]
    check(len(entries) == 600, "%d entries" % len(entries))
    check([e["isFolder"] for e in entries[:20]] == [True] * 20, "folders are not first")
    check(not any(e["isFolder"] for e in entries[20:]), "a folder after the files")
    names = [e["name"] for e in entries]
    check(names[:3] == ["dir1", "dir2", "dir3"] and names[8:11] == ["dir9", "dir10", "dir11"],
          "folders not in natural order: %r" % names[:12])
    check(names[20:23] == ["file1", "file2", "file3"] and names[28:30] == ["file9", "file10"],
          "files not in natural order: %r" % names[20:32])
    check(entries[21]["size"] == 2 and entries[21]["path"] == os.path.join(folder, "file2"),
          "entry: %r" % entries[21])
    check(listing["parent"] == world.home, "parent: %r" % listing.get("parent"))
    # The text form: the header lines and one line per entry.
    text = world.phone("ls", folder)
    check(text.code == 0, "ls exited %d" % text.code)
    check(text.value("entries") == "600", "entries line: %r" % text.out[:300])
    check(text.value("parent") == world.home, "parent line")
    check(re.search(r"^folder  dir1/\t", text.out, re.M), "no folder line")
    check(re.search(r"^file    file2\t2 bytes\t", text.out, re.M), "no file line")
    home = world.phone("ls", world.home)
    check(home.code == 0 and home.value("parent") == "(top folders)", "home's parent line")
    # The roots, and a folder that is not there.
    roots = world.phone("ls", "--json")
    check(roots.code == 0, "ls of the roots exited %d" % roots.code)
    top = json.loads(roots.out.strip().splitlines()[-1])
    check(top["path"] == "" and "parent" not in top, "roots: %r" % top)
    check(any(e["path"] == world.home for e in top["entries"]), "home missing in %r" % top)
    missing = world.phone("ls", os.path.join(world.home, "no-such-folder"))
    check(missing.code == 1, "ls of a missing folder exited %d" % missing.code)
    check("This folder can't be opened." in missing.value("error"), "error line")


def requested_file(world):
    source = os.path.join(world.home, "Documents", "report.pdf")
    os.makedirs(os.path.dirname(source))
    digest = random_file(source, 5 * 1000 * 1000 + 123)
    out = os.path.join(world.root, "inbox")
    os.makedirs(out)
    world.ready()
    first = world.phone("get-file", source, "--out", out, timeout=40)
    check(first.code == 0, "get-file exited %d" % first.code)
    check(first.value("saved") == os.path.join(out, "report.pdf"), "saved: %r" % first.out)
    check(first.value("sha256") == digest, "sha256 line differs")
    check(sha256(os.path.join(out, "report.pdf")) == digest, "the file arrived changed")
    again = world.phone("get-file", source, "--out", out, timeout=40)
    check(again.code == 0 and again.value("saved") == os.path.join(out, "report 2.pdf"),
          "second get-file: %r" % again.out)
    check(sha256(os.path.join(out, "report 2.pdf")) == digest, "report 2.pdf differs")
    check(sorted(os.listdir(out)) == ["report 2.pdf", "report.pdf"],
          "no temporary file may stay: %r" % os.listdir(out))
    folder = world.phone("get-file", os.path.dirname(source), "--out", out)
    check(folder.code == 1, "get-file of a folder exited %d" % folder.code)
    check("Folders and apps can't be sent yet. Pick a file." in folder.err, "err: %r" % folder.err)
    bad_out = world.phone("get-file", source, "--out", os.path.join(world.root, "nowhere"))
    check(bad_out.code == 1 and "no such folder" in bad_out.err, "missing --out: %r" % bad_out.err)


def screenshot(world):
    world.start_desktop("1280x720")
    world.start_host()
    world.pair()
    out = os.path.join(world.root, "shots")
    os.makedirs(out)
    result = world.phone("screenshot", "--out", out, "--mode", "mirror", timeout=40)
    check(result.code == 0, "screenshot exited %d" % result.code)
    path = result.value("saved")
    check(os.path.dirname(path) == out, "saved outside --out: %r" % path)
    check(re.match(r"Mac Screenshot \d{4}-\d\d-\d\d at \d\d\.\d\d\.\d\d\.png$",
                   os.path.basename(path)), "name %r" % os.path.basename(path))
    check(png_size(path) == (1280, 720), "PNG of %r" % (png_size(path),))
    check(sha256(path) == result.value("sha256"), "sha256 line differs")


def clipboard_to_phone(world):
    if not shutil.which("xclip"):
        raise Skip("xclip is not installed")
    world.start_desktop("1024x768")
    world.start_host()
    world.pair()
    watcher = world.start_phone("clipboard", "--watch", "8")
    watcher.out.wait_for(r"^watching the clipboard")
    text = "copied on the desktop %d" % os.getpid()
    copy = subprocess.Popen(["xclip", "-selection", "clipboard", "-i"], env=world.env,
                            stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    world.background.append(copy)  # xclip serves the selection until another owner takes it
    copy.stdin.write(text.encode())
    copy.stdin.close()
    watcher.out.wait_for(r"^clipboard: " + re.escape(text) + "$", timeout=8)
    check(watcher.wait(15) == 0, "clipboard --watch exited %r" % watcher.returncode)


TEXT_FIELD = r"""
import sys
import gi
gi.require_version("Gtk", "3.0")
from gi.repository import Gtk, GLib
window = Gtk.Window(title="tavlio paste target")
entry = Gtk.Entry()
window.add(entry)
def changed(widget):
    print("TEXT " + widget.get_text(), flush=True)
entry.connect("changed", changed)
def focused(*_):
    print("FOCUSED", flush=True)
window.connect("focus-in-event", focused)
window.connect("destroy", Gtk.main_quit)
window.set_default_size(400, 60)
window.show_all()
window.present()
GLib.timeout_add_seconds(40, Gtk.main_quit)
Gtk.main()
"""


def paste_into_text_field(world):
    probe = subprocess.run(["/usr/bin/python3", "-c", "import gi; gi.require_version('Gtk', "
                            "'3.0'); from gi.repository import Gtk"], capture_output=True)
    if probe.returncode != 0:
        raise Skip("python3-gi with GTK 3 is not installed")
    world.start_desktop("1024x768")
    world.start_host()
    world.pair()
    env = dict(world.env, GDK_BACKEND="x11", NO_AT_BRIDGE="1")
    field = subprocess.Popen(["/usr/bin/python3", "-c", TEXT_FIELD], env=env,
                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE)
    world.background.append(field)
    field_out = Lines(field.stdout, "field> ")
    Lines(field.stderr, "field! ")
    field_out.wait_for(r"^FOCUSED$", timeout=20)
    text = "pasted from the phone"
    result = world.phone("clipboard", "--set", text, "--paste")
    check(result.code == 0, "clipboard --set --paste exited %d" % result.code)
    field_out.wait_for(r"^TEXT " + re.escape(text) + "$", timeout=10)


SCENARIOS = {f.__name__: f for f in (send_large_file, hostile_names, list_thousand,
                                     requested_file, screenshot, clipboard_to_phone,
                                     paste_into_text_field)}


def main():
    return run_desktop_driver(__doc__, SCENARIOS, World, desktop_required=False)


if __name__ == "__main__":
    sys.exit(main())
