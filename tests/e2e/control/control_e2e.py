#!/usr/bin/python3
"""The real host (tavlio --headless) and its control commands.

Each scenario runs hosts with a private settings folder and XDG_RUNTIME_DIR on a system-chosen
port. The system bus points nowhere, so the host cannot advertise (and says so): nothing here
multicasts.

  control_e2e.py --tavlio BIN SCENARIO

Exit status: 0 passed, 1 failed, 77 skipped.
"""

import argparse
import base64
import json
import os
import shutil
import signal
import stat
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # nothing cached next to the sources
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib"))
from e2e_support import (SKIP, STEP_TIMEOUT, Failure, Lines, check,  # noqa: E402
                         private_env)


class Host:
    """One running `tavlio` host whose standard error is collected line by line."""

    def __init__(self, env, args):
        self.proc = subprocess.Popen(args, env=env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.out = Lines(self.proc.stderr, "host| ", STEP_TIMEOUT)
        self.reader = self.out.thread

    def wait_for(self, pattern, timeout=STEP_TIMEOUT):
        return self.out.wait_for(pattern, timeout)

    def text(self):
        return self.out.text()

    def stop(self, sig=signal.SIGTERM):
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
        try:
            rc = self.proc.wait(STEP_TIMEOUT)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            raise Failure("host did not stop after %s" % sig)
        self.reader.join(STEP_TIMEOUT)
        return rc


class World:
    def __init__(self, tavlio):
        self.tavlio = tavlio
        self.dir = tempfile.mkdtemp(prefix="tavlio-control-e2e-")
        self.runtime = os.path.join(self.dir, "run")
        os.mkdir(self.runtime, 0o700)
        self.config = os.path.join(self.dir, "config")
        self.env = private_env(os.path.join(self.dir, "home"), self.runtime,
                               os.path.join(self.dir, "no-system-bus"), clear=("DISPLAY",),
                               xdg_under_home=True)
        self.hosts = []

    @property
    def socket(self):
        return os.path.join(self.runtime, "tavlio", "control")

    def start_host(self, config=None, wait=True, headless=True):
        args = [self.tavlio] + (["--headless"] if headless else [])
        host = Host(self.env, args + ["--port", "0", "--config-dir", config or self.config])
        self.hosts.append(host)
        if wait:
            port = int(host.wait_for(r"^tavlio: listening on port (\d+)$").group(1))
            check(port > 0, "no port")
            host.port = port
        return host

    def run(self, *args, env=None):
        p = subprocess.run([self.tavlio] + list(args), env=env or self.env, capture_output=True,
                           text=True, timeout=STEP_TIMEOUT)
        sys.stderr.write("$ tavlio %s -> %d\n%s%s" % (" ".join(args), p.returncode, p.stdout,
                                                       p.stderr))
        return p

    def close(self):
        for h in self.hosts:
            if h.proc.poll() is None:
                h.proc.kill()
                h.proc.wait()
        shutil.rmtree(self.dir, ignore_errors=True)


def seed_devices(config, devices):
    os.makedirs(config, mode=0o700, exist_ok=True)
    blob = json.dumps(devices).encode()
    with open(os.path.join(config, "defaults.json"), "w") as f:
        json.dump({"pairedDevices.v2": {"data": base64.b64encode(blob).decode()}}, f)


def stored_devices(config):
    with open(os.path.join(config, "defaults.json")) as f:
        value = json.load(f).get("pairedDevices.v2")
    if value is None:
        return []
    return json.loads(base64.b64decode(value["data"]))


def device(ident, name, last_seen):
    return {"id": ident, "name": name, "identityKey": base64.b64encode(bytes(range(32))).decode(),
            "pairedAt": 700000000.0, "lastSeen": last_seen}


# Scenarios ---------------------------------------------------------------------------------

def help_and_bad_options(w):
    p = w.run("--help")
    check(p.returncode == 0, "--help exits 0")
    for word in ("--headless", "--port", "--config-dir", "status", "approve", "--code", "deny",
                 "devices", "remove", "disconnect"):
        check(word in p.stdout, "--help mentions %s" % word)
    for args, expected in ((["--port", "99999"], "0 to 65535"),
                           (["--frobnicate"], "unknown option --frobnicate"),
                           (["remove"], "device id"),
                           (["approve", "--code", "12 34"], "not a pairing code"),
                           (["status", "--port", "5"], "talks to a running host")):
        p = w.run(*args)
        check(p.returncode == 2, "%s exits 2, not %d" % (args, p.returncode))
        check(p.stderr.startswith("tavlio: ") and expected in p.stderr,
              "%s explains itself: %r" % (args, p.stderr))
        check("--help" in p.stderr, "the error points to --help")


def no_host_running(w):
    for command in (["status"], ["devices"], ["approve"], ["remove", "X"], ["disconnect"]):
        p = w.run(*command)
        check(p.returncode == 1, "%s with no host exits 1" % command)
        check(p.stderr.strip() == "tavlio: no host is running (no control socket at %s)" % w.socket,
              "message: %r" % p.stderr)


def status_and_private_socket(w):
    host = w.start_host()
    host.wait_for(r"^tavlio: cannot be discovered on the local network")
    p = w.run("status")
    check(p.returncode == 0, "status exits 0")
    check(p.stdout.strip() == "listening on port %d" % host.port, "status: %r" % p.stdout)
    st = os.lstat(w.socket)
    check(stat.S_ISSOCK(st.st_mode), "control is a socket")
    check(stat.S_IMODE(st.st_mode) == 0o600, "socket mode %o" % stat.S_IMODE(st.st_mode))
    folder = stat.S_IMODE(os.lstat(os.path.dirname(w.socket)).st_mode)
    check(folder == 0o700, "socket folder mode %o" % folder)
    settings = stat.S_IMODE(os.lstat(os.path.join(w.config, "defaults.json")).st_mode)
    check(settings == 0o600, "settings file mode %o" % settings)
    check(host.text().count("cannot be discovered") == 1, "said once that it cannot be found")
    rc = host.stop(signal.SIGTERM)
    check(rc == 0, "SIGTERM exits 0, not %d" % rc)
    check(not os.path.exists(w.socket), "the socket is removed at exit")
    # SIGINT (Ctrl-C) is an orderly stop too.
    host = w.start_host()
    check(host.stop(signal.SIGINT) == 0, "SIGINT exits 0")


def devices_and_remove(w):
    seed_devices(w.config, [device("OLDER-ID", "Ann\u2019s phone", 1000.0),
                            device("NEWER-ID", "Bob\x1b[31m", 2000.0)])
    w.start_host()
    p = w.run("devices")
    check(p.returncode == 0, "devices exits 0")
    lines = p.stdout.strip().split("\n")
    check(len(lines) == 2, "two devices listed: %r" % lines)
    check(lines[0].startswith("NEWER-ID  "), "most recently seen first: %r" % lines)
    check("\x1b" not in p.stdout, "no terminal escapes from device names")
    check("\u201cAnn\u2019s phone\u201d" in lines[1], "name shown: %r" % lines[1])
    check("paired " in lines[1] and "last seen " in lines[1], "dates shown: %r" % lines[1])

    p = w.run("remove", "NO-SUCH-ID")
    check(p.returncode == 1 and "no paired device has the id NO-SUCH-ID" in p.stderr,
          "unknown id refused: %r" % p.stderr)
    check(len(stored_devices(w.config)) == 2, "nothing removed by a wrong id")

    p = w.run("remove", "OLDER-ID")
    check(p.returncode == 0, "remove exits 0")
    check("removed \u201cAnn\u2019s phone\u201d (OLDER-ID)" in p.stdout, "result: %r" % p.stdout)
    check([d["id"] for d in stored_devices(w.config)] == ["NEWER-ID"],
          "the stored list lost exactly that device")
    p = w.run("devices")
    check("OLDER-ID" not in p.stdout and "NEWER-ID" in p.stdout, "list after removal")


def nothing_to_answer(w):
    w.start_host()
    for command, message in ((["approve"], "no pairing request is waiting"),
                             (["approve", "--code", "123 456"], "no pairing request is waiting"),
                             (["deny"], "no pairing request is waiting"),
                             (["disconnect"], "no phone is connected")):
        p = w.run(*command)
        check(p.returncode == 1, "%s exits 1" % command)
        check(p.stderr.strip() == "tavlio: " + message, "%s: %r" % (command, p.stderr))


def second_host_refused(w):
    first = w.start_host()
    second = w.start_host(config=os.path.join(w.dir, "other-config"), wait=False)
    try:
        rc = second.proc.wait(STEP_TIMEOUT)
    except subprocess.TimeoutExpired:
        raise Failure("the second host kept running")
    second.reader.join(STEP_TIMEOUT)
    check(rc == 1, "second host exits 1, not %d" % rc)
    check("another host is already running" in second.text(), "reason: %r" % second.text())
    check("listening" not in second.text(), "the second host never listened")
    p = w.run("status")
    check(p.returncode == 0 and ("port %d" % first.port) in p.stdout,
          "the first host still answers: %r" % p.stdout)


def stale_socket_after_crash(w):
    crashed = w.start_host()
    crashed.stop(signal.SIGKILL)
    check(os.path.exists(w.socket), "a killed host leaves its socket")
    p = w.run("status")
    check(p.returncode == 1 and "no host is running" in p.stderr, "a stale socket is no host")
    host = w.start_host()
    p = w.run("status")
    check(p.returncode == 0 and ("port %d" % host.port) in p.stdout, "the new host answers")
    check(host.stop() == 0, "clean exit")


def unreadable_settings_kept_aside(w):
    os.makedirs(w.config, mode=0o700)
    with open(os.path.join(w.config, "defaults.json"), "w") as f:
        f.write('{"acceptNewDevices": fal')
    host = w.start_host()
    host.wait_for(r"settings file .*defaults\.json could not be read")
    kept = [n for n in os.listdir(w.config) if n.startswith("defaults.json.unreadable-")]
    check(len(kept) == 1, "one copy kept aside: %r" % os.listdir(w.config))
    with open(os.path.join(w.config, kept[0])) as f:
        check(f.read() == '{"acceptNewDevices": fal', "the copy holds the old bytes")
    with open(os.path.join(w.config, "defaults.json")) as f:
        check(isinstance(json.load(f), dict), "the new settings file is valid JSON")
    check(host.stop() == 0, "clean exit")


def no_mode_runs_headless(w):
    # Without XDG_RUNTIME_DIR the socket lives in the settings folder.
    del w.env["XDG_RUNTIME_DIR"]
    host = w.start_host(headless=False)
    host.wait_for(r"^tavlio: no X display to show the interface on; running headless$")
    p = w.run("status", "--config-dir", w.config)
    check(p.returncode == 0 and ("port %d" % host.port) in p.stdout,
          "status through %s/control: %r %r" % (w.config, p.stdout, p.stderr))
    check(stat.S_ISSOCK(os.lstat(os.path.join(w.config, "control")).st_mode), "socket there")
    check(host.stop() == 0, "clean exit")


SCENARIOS = {f.__name__: f for f in (
    help_and_bad_options, no_host_running, status_and_private_socket, devices_and_remove,
    nothing_to_answer, second_host_refused, stale_socket_after_crash,
    unreadable_settings_kept_aside, no_mode_runs_headless)}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tavlio", required=True)
    parser.add_argument("scenario", choices=sorted(SCENARIOS))
    args = parser.parse_args()
    if not os.access(args.tavlio, os.X_OK):
        print("no tavlio binary at %s" % args.tavlio)
        return SKIP
    w = World(os.path.abspath(args.tavlio))
    try:
        SCENARIOS[args.scenario](w)
    except Failure as e:
        print("FAILED: %s" % e)
        return 1
    finally:
        w.close()
    print("passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
