#!/usr/bin/python3
"""Sessions between the real host (tavlio --headless) and tavlio-phone over loopback.

Each scenario starts its own host on a system-chosen port with a private HOME, XDG_RUNTIME_DIR
and settings folder, drives it with tavlio-phone and the tavlio control commands, and stops it.

  session_e2e.py --tavlio BIN --phone BIN SCENARIO
  session_e2e.py --list

Exit status: 0 passed, 1 failed, 77 skipped (what the scenario needs is not there).
"""

import argparse
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # nothing cached next to the sources
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib"))
from e2e_support import (SKIP, Failure, Host, Lines, Skip, check, private_env,  # noqa: E402
                         stop_process)

STEP_TIMEOUT = 15.0  # seconds any one step may take


class World:
    """The private folders and environment of one scenario."""

    def __init__(self, tavlio, phone):
        self.tavlio = tavlio
        self.phone = phone
        self.root = tempfile.mkdtemp(prefix="tavlio-e2e-session-")
        self.home = os.path.join(self.root, "home")
        self.runtime = os.path.join(self.root, "run")
        os.makedirs(self.home, mode=0o700)
        os.makedirs(self.runtime, mode=0o700)
        self.env = private_env(self.home, self.runtime,
                               os.path.join(self.root, "no-system-bus"))
        self.hosts = []
        self.background = []

    def close(self):
        for proc in self.background:
            stop_process(proc)
        for host in self.hosts:
            host.stop()
        shutil.rmtree(self.root, ignore_errors=True)

    def identity(self, name):
        return os.path.join(self.home, "phones", name, "identity.json")

    def start_host(self, config_name="host"):
        host = Host(self.tavlio, os.path.join(self.root, config_name), self.env, STEP_TIMEOUT)
        self.hosts.append(host)
        host.wait_listening()
        return host

    def phone_args(self, identity, command, host, *extra):
        return [self.phone, "--identity", identity, "--name", os.path.basename(
            os.path.dirname(identity)), command, "127.0.0.1", str(host.port)] + list(extra)

    def run_phone(self, identity, command, host, *extra, timeout=STEP_TIMEOUT):
        args = self.phone_args(identity, command, host, *extra)
        result = subprocess.run(args, env=self.env, stdin=subprocess.DEVNULL,
                                capture_output=True, timeout=timeout)
        out = result.stdout.decode("utf-8", "replace")
        err = result.stderr.decode("utf-8", "replace")
        for line in out.splitlines():
            sys.stderr.write("phone> %s\n" % line)
        for line in err.splitlines():
            sys.stderr.write("phone! %s\n" % line)
        return result.returncode, out, err

    def start_phone(self, identity, command, host, *extra):
        args = self.phone_args(identity, command, host, *extra)
        proc = subprocess.Popen(args, env=self.env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.background.append(proc)
        proc.out = Lines(proc.stdout, "phone> ", STEP_TIMEOUT)
        proc.err = Lines(proc.stderr, "phone! ", STEP_TIMEOUT)
        return proc

    def control(self, host, *args):
        result = subprocess.run([self.tavlio] + list(args) + ["--config-dir", host.config],
                                env=self.env, stdin=subprocess.DEVNULL, capture_output=True,
                                timeout=STEP_TIMEOUT)
        out = result.stdout.decode("utf-8", "replace") + result.stderr.decode("utf-8", "replace")
        sys.stderr.write("control %s -> %d: %s\n" % (" ".join(args), result.returncode,
                                                     out.strip()))
        return result.returncode, out


def wait_exit(proc, timeout=STEP_TIMEOUT):
    try:
        code = proc.wait(timeout)
    except subprocess.TimeoutExpired:
        raise Failure("tavlio-phone did not finish within %.0f s" % timeout)
    proc.out.thread.join(5)
    proc.err.thread.join(5)
    return code


# ---- steps shared by the scenarios ----

PAIRING_LINE = r"asks to pair, code (\d{3} \d{3})"


def begin_pairing(world, host, identity):
    """Starts `pair` and returns (phone process, code), after checking both sides show it."""
    mark = host.log.mark()
    phone = world.start_phone(identity, "pair", host)
    code = phone.out.wait_for(r"^code (\d{3} \d{3})$").group(1)
    host_code = host.log.wait_for(PAIRING_LINE, start=mark).group(1)
    check(code == host_code, "phone shows %s, host shows %s" % (code, host_code))
    return phone, code


def pair(world, host, identity):
    phone, code = begin_pairing(world, host, identity)
    rc, out = world.control(host, "approve", "--code", code)
    check(rc == 0, "approve failed: %s" % out)
    phone.out.wait_for(r"^authorized \(resumed: false\)$")
    check(wait_exit(phone) == 0, "pair exited %s after approval" % phone.returncode)


def summary(out):
    """The "key: value" lines of a session summary (repeated keys collect in a list)."""
    values = {}
    for line in out.splitlines():
        key, sep, value = line.partition(": ")
        if sep and re.match(r"^[A-Za-z]+$", key):
            values.setdefault(key, []).append(value)
    return values


def mode(path):
    return stat.S_IMODE(os.stat(path).st_mode)


# ---- scenarios ----

def pair_approved(world):
    host = world.start_host()
    identity = world.identity("approved-phone")
    pair(world, host, identity)
    check(mode(identity) == 0o600, "identity file mode %o" % mode(identity))
    pins = os.path.join(os.path.dirname(identity), "known_hosts.json")
    check(os.path.exists(pins) and mode(pins) == 0o600, "host key not pinned privately")
    rc, out = world.control(host, "devices")
    check(rc == 0 and "approved-phone" in out, "the paired phone is not listed: %s" % out)


def pair_denied(world):
    host = world.start_host()
    identity = world.identity("denied-phone")
    phone, _ = begin_pairing(world, host, identity)
    rc, out = world.control(host, "deny")
    check(rc == 0, "deny failed: %s" % out)
    phone.out.wait_for(r"^refused: denied$")
    check(wait_exit(phone) == 1, "a denied pairing must exit 1")
    rc, out = world.control(host, "devices")
    check("denied-phone" not in out, "a denied phone was stored: %s" % out)


def wrong_code_refused(world):
    host = world.start_host()
    identity = world.identity("wrong-code-phone")
    phone, code = begin_pairing(world, host, identity)
    digits = code.replace(" ", "")
    wrong = "%06d" % ((int(digits) + 1) % 1000000)
    rc, out = world.control(host, "approve", "--code", wrong[:3] + " " + wrong[3:])
    check(rc != 0, "approve with a wrong code succeeded: %s" % out)
    check("does not match" in out, "unclear message for a wrong code: %s" % out)
    # The request is still open: the host's user can still answer it, and the phone is not in.
    rc, out = world.control(host, "deny")
    check(rc == 0, "deny after the wrong code failed: %s" % out)
    phone.out.wait_for(r"^refused: denied$")
    check(wait_exit(phone) == 1, "refused pairing must exit 1")
    check(phone.out.count(r"^authorized") == 0, "the phone got in with a wrong code")
    rc, out = world.control(host, "devices")
    check("wrong-code-phone" not in out, "a phone approved with a wrong code was stored: %s" % out)


def paired_reconnects_without_prompt(world):
    host = world.start_host()
    identity = world.identity("known-phone")
    pair(world, host, identity)
    mark = host.log.mark()
    rc, out, _ = world.run_phone(identity, "session", host, "--seconds", "2.5")
    check(rc == 0, "session exited %d" % rc)
    s = summary(out)
    check(s.get("authorized") == ["true"], "not authorized: %s" % out)
    check(s.get("resumed") == ["false"], "a fresh session was reported as resumed")
    check("code" not in s, "a paired phone was shown a pairing code")
    check(int(s["pong"][0]) >= 1, "no pong for the pings: %s" % out)
    check(s.get("ended") == ["goodbye"], "the session did not end with goodbye: %s" % out)
    host.log.wait_for(r"connected to", start=mark)
    check(host.log.count(PAIRING_LINE) == 1, "the host asked to pair the known phone again")


def resumed_after_drop(world):
    host = world.start_host()
    identity = world.identity("roaming-phone")
    pair(world, host, identity)
    rc, out, _ = world.run_phone(identity, "resume-test", host)
    check(rc == 0, "resume-test exited %d" % rc)
    check(re.search(r"^first: authorized \(resumed: false\)$", out, re.M),
          "first connection: %s" % out)
    check(re.search(r"^resumed: true$", out, re.M), "the dropped session was not resumed")


def goodbye_ends_kept_session(world):
    host = world.start_host()
    identity = world.identity("leaving-phone")
    pair(world, host, identity)
    # A dropped session is kept for the phone...
    mark = host.log.mark()
    rc, out, _ = world.run_phone(identity, "session", host, "--seconds", "5", "--drop-after", "0.5")
    check(rc == 0 and summary(out).get("ended") == ["dropped without goodbye"],
          "drop: %s" % out)
    host.log.wait_for(r"listening on port", start=host.log.wait_for_index(r"connected to", mark))
    # ...goodbye takes it back and ends it for good...
    rc, out, _ = world.run_phone(identity, "goodbye", host)
    check(rc == 0, "goodbye exited %d" % rc)
    check(re.search(r"^authorized \(resumed: true\)$", out, re.M), "goodbye: %s" % out)
    check(re.search(r"^goodbye sent$", out, re.M), "goodbye: %s" % out)
    # ...so the next session starts afresh.
    rc, out, _ = world.run_phone(identity, "session", host, "--seconds", "0.5")
    check(rc == 0 and summary(out).get("resumed") == ["false"],
          "the session ended by goodbye was resumed: %s" % out)


def send_input_session(world):
    host = world.start_host()
    identity = world.identity("typing-phone")
    pair(world, host, identity)
    events = ['{"moveAbsolute":{"x":0.5,"y":0.5}}', '{"text":{"_0":"hi"}}',
              '{"key":{"keyCode":36,"down":true,"flags":0}}',
              '{"key":{"keyCode":36,"down":false,"flags":0}}']
    rc, out, _ = world.run_phone(identity, "send-input", host, *events)
    check(rc == 0, "send-input exited %d" % rc)
    s = summary(out)
    check(s.get("sent") == ["4"], "not every event was sent: %s" % out)
    check(s.get("ended") == ["goodbye"], "send-input did not end with goodbye: %s" % out)
    host.log.wait_for(r"connected to")


def host_key_change_refused(world):
    host = world.start_host("host-a")
    identity = world.identity("pinning-phone")
    pair(world, host, identity)
    host.stop()
    # The same host ID with a new identity key: the settings copied, the identity left behind.
    source, copy = host.config, os.path.join(world.root, "host-b")
    os.makedirs(copy, mode=0o700)
    settings = [f for f in os.listdir(source) if f.endswith(".json")
                and "hostID" in open(os.path.join(source, f), errors="replace").read()]
    if not settings:
        raise Skip("no settings file holding hostID in %s: %s" % (source, os.listdir(source)))
    for f in settings:
        shutil.copy(os.path.join(source, f), os.path.join(copy, f))
    impostor = world.start_host("host-b")
    rc, out, err = world.run_phone(identity, "session", impostor, "--seconds", "1")
    check(rc == 1, "a changed host key was accepted (exit %d)" % rc)
    check(out.startswith("host key changed"), "not refused loudly: %s" % out)
    check("host key changed" in err, "the refusal is not on stderr: %s" % err)
    check(impostor.log.count(r"connected to") == 0, "the phone connected to the impostor")


def command_line(world):
    phone = world.phone
    env = world.env
    result = subprocess.run([phone, "--help"], env=env, capture_output=True, timeout=STEP_TIMEOUT)
    text = result.stdout.decode()
    check(result.returncode == 0, "--help exited %d" % result.returncode)
    for word in ("pair", "session", "send-input", "goodbye", "resume-test", "--identity"):
        check(word in text, "--help does not mention %s" % word)
    cases = [
        (["frobnicate", "127.0.0.1", "1"], 2, "unknown command"),
        (["session", "127.0.0.1"], 2, "HOST and PORT"),
        (["session", "127.0.0.1", "7720", "--fps", "fast"], 2, "--fps"),
        (["send-input", "127.0.0.1", "1", "{\"text\":{\"_0\":\"a\"},\"key\":{}}"], 2,
         "not a valid input event"),
        (["send-input", "127.0.0.1", "1", "not json"], 2, "not a valid input event"),
    ]
    ident = ["--identity", world.identity("cli-phone")]
    for args, want, mentions in cases:
        result = subprocess.run([phone] + ident + args, env=env, capture_output=True,
                                timeout=STEP_TIMEOUT)
        err = result.stderr.decode()
        check(result.returncode == want, "%s exited %d, not %d" % (args, result.returncode, want))
        check(mentions in err, "%s: message %r lacks %r" % (args, err, mentions))
    # A port nobody listens on: a clear failure, exit 1.
    with_socket = subprocess.run([phone] + ident + ["pair", "127.0.0.1", str(free_port())],
                                 env=env, capture_output=True, timeout=STEP_TIMEOUT)
    out = with_socket.stdout.decode()
    check(with_socket.returncode == 1, "connecting to a closed port exited %d" %
          with_socket.returncode)
    check("cannot connect" in out, "unclear message for a closed port: %s" % out)
    # A damaged identity is an error, not replaced.
    damaged = world.identity("damaged-phone")
    os.makedirs(os.path.dirname(damaged), mode=0o700)
    with open(damaged, "w") as f:
        f.write("{not json")
    result = subprocess.run([phone, "--identity", damaged, "pair", "127.0.0.1", "1"], env=env,
                            capture_output=True, timeout=STEP_TIMEOUT)
    check(result.returncode == 1 and "damaged" in result.stderr.decode(),
          "a damaged identity was not reported: %s" % result.stderr.decode())
    check(open(damaged).read() == "{not json", "the damaged identity was replaced")


def free_port():
    import socket
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


SCENARIOS = {
    "pair_approved": pair_approved,
    "pair_denied": pair_denied,
    "wrong_code_refused": wrong_code_refused,
    "paired_reconnects_without_prompt": paired_reconnects_without_prompt,
    "resumed_after_drop": resumed_after_drop,
    "goodbye_ends_kept_session": goodbye_ends_kept_session,
    "send_input_session": send_input_session,
    "host_key_change_refused": host_key_change_refused,
    "command_line": command_line,
}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tavlio", help="the host program")
    parser.add_argument("--phone", help="the tavlio-phone program")
    parser.add_argument("--list", action="store_true", help="print the scenario names")
    parser.add_argument("scenario", nargs="?", choices=sorted(SCENARIOS))
    args = parser.parse_args()
    if args.list:
        print("\n".join(SCENARIOS))
        return 0
    if not args.scenario or not args.tavlio or not args.phone:
        parser.error("--tavlio, --phone and a scenario are needed")
    world = World(os.path.abspath(args.tavlio), os.path.abspath(args.phone))
    started = time.monotonic()
    try:
        SCENARIOS[args.scenario](world)
    except Skip as e:
        print("SKIPPED %s: %s" % (args.scenario, e))
        return SKIP
    except (Failure, subprocess.TimeoutExpired) as e:
        print("FAILED %s: %s" % (args.scenario, e))
        return 1
    finally:
        world.close()
    print("PASSED %s in %.1f s" % (args.scenario, time.monotonic() - started))
    return 0


if __name__ == "__main__":
    sys.exit(main())
