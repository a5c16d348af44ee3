#!/usr/bin/python3
"""Pairing questions on the host's terminal: the host runs on a pseudo-terminal, tavlio-phone
asks to pair over loopback, and the test answers as the person at the computer would.

  terminal_prompt_e2e.py --tavlio BIN --phone BIN SCENARIO

Exit status: 0 passed, 1 failed, 77 skipped. The system bus points nowhere: nothing multicasts.
"""

import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

sys.dont_write_bytecode = True  # nothing cached next to the sources
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib"))
from e2e_support import SKIP, STEP_TIMEOUT, Failure, check, private_env  # noqa: E402


class Output:
    """Everything read from a file descriptor, with waits for a pattern after a mark."""

    def __init__(self, fd, prefix):
        self.text = ""
        self.cond = threading.Condition()
        self.prefix = prefix
        threading.Thread(target=self._read, args=(fd,), daemon=True).start()

    def _read(self, fd):
        while True:
            try:
                data = os.read(fd, 4096)
            except OSError:
                data = b""
            if not data:
                break
            chunk = data.decode("utf-8", "replace")
            sys.stderr.write("".join(self.prefix + l + "\n" for l in chunk.splitlines() if l))
            with self.cond:
                self.text += chunk
                self.cond.notify_all()

    def mark(self):
        with self.cond:
            return len(self.text)

    def wait_for(self, pattern, start=0, timeout=STEP_TIMEOUT):
        regex = re.compile(pattern)
        deadline = time.monotonic() + timeout
        with self.cond:
            while True:
                m = regex.search(self.text, start)
                if m:
                    return m
                left = deadline - time.monotonic()
                if left <= 0:
                    raise Failure("never saw %r (last: %r)" % (pattern, self.text[-300:]))
                self.cond.wait(left)


class World:
    def __init__(self, tavlio, phone):
        self.tavlio, self.phone = tavlio, phone
        self.dir = tempfile.mkdtemp(prefix="tavlio-prompt-e2e-")
        runtime = os.path.join(self.dir, "run")
        os.mkdir(runtime, 0o700)
        self.env = private_env(os.path.join(self.dir, "home"), runtime,
                               os.path.join(self.dir, "no-bus"), clear=("DISPLAY",),
                               xdg_under_home=True)
        self.procs = []
        self.config = os.path.join(self.dir, "config")
        master, slave = os.openpty()
        self.terminal = master
        self.host = subprocess.Popen(
            [tavlio, "--headless", "--port", "0", "--config-dir", self.config], env=self.env,
            stdin=slave, stdout=slave, stderr=slave, start_new_session=True)
        os.close(slave)
        self.procs.append(self.host)
        self.out = Output(master, "tty| ")
        self.port = int(self.out.wait_for(r"tavlio: listening on port (\d+)").group(1))

    def type(self, text):
        os.write(self.terminal, text.encode())

    def start_phone(self, name):
        identity = os.path.join(self.dir, "phones", name, "identity.json")
        p = subprocess.Popen([self.phone, "--identity", identity, "--name", name, "pair",
                              "127.0.0.1", str(self.port)], env=self.env,
                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT)
        self.procs.append(p)
        p.output = Output(p.stdout.fileno(), "phone(%s)| " % name)
        p.code = p.output.wait_for(r"(?m)^code (\d{3} \d{3})$").group(1)
        return p

    def question(self, name, code, start):
        return self.out.wait_for(re.escape("Allow \u201c%s\u201d to use this computer? Code %s "
                                           "[y/N] " % (name, code)), start)

    def control(self, *args):
        p = subprocess.run([self.tavlio] + list(args), env=self.env, capture_output=True,
                           text=True, timeout=STEP_TIMEOUT)
        return p.returncode, p.stdout + p.stderr

    def close(self):
        for p in self.procs:
            if p.poll() is None:
                p.kill()
                p.wait()
        os.close(self.terminal)
        shutil.rmtree(self.dir, ignore_errors=True)


def finish(phone):
    try:
        return phone.wait(STEP_TIMEOUT)
    except subprocess.TimeoutExpired:
        raise Failure("the phone kept waiting")


def yes_approves(w):
    mark = w.out.mark()
    phone = w.start_phone("tty-yes")
    w.question("tty-yes", phone.code, mark)
    w.type("Yes\n")
    phone.output.wait_for(r"(?m)^authorized")
    check(finish(phone) == 0, "approved pairing exits 0")
    w.out.wait_for("approved \u201ctty-yes\u201d", mark)
    rc, out = w.control("devices")
    check(rc == 0 and "tty-yes" in out, "the phone is paired: %r" % out)


def other_answer_denies(w):
    for name, answer in (("tty-sure", "sure\n"), ("tty-empty", "\n")):
        mark = w.out.mark()
        phone = w.start_phone(name)
        w.question(name, phone.code, mark)
        w.type(answer)
        phone.output.wait_for(r"(?m)^refused: denied")
        check(finish(phone) == 1, "denied pairing exits 1")
    rc, out = w.control("devices")
    check("tty-sure" not in out and "tty-empty" not in out, "nothing paired: %r" % out)


def withdrawn_request_cancels_question(w):
    mark = w.out.mark()
    first = w.start_phone("tty-gone")
    w.question("tty-gone", first.code, mark)
    w.type("y")  # typed, but not yet entered, when the phone goes away
    first.send_signal(signal.SIGKILL)
    first.wait()
    w.out.wait_for("the pairing request from \u201ctty-gone\u201d was withdrawn", mark)
    mark = w.out.mark()
    second = w.start_phone("tty-next")
    w.question("tty-next", second.code, mark)
    w.type("\n")  # with the earlier "y" still pending this would be a yes
    second.output.wait_for(r"(?m)^refused: denied")
    check(finish(second) == 1, "denied pairing exits 1")
    rc, out = w.control("devices")
    check("tty-gone" not in out and "tty-next" not in out, "nothing paired: %r" % out)


def control_answer_closes_question(w):
    mark = w.out.mark()
    phone = w.start_phone("tty-ctl")
    w.question("tty-ctl", phone.code, mark)
    rc, out = w.control("approve", "--code", phone.code)
    check(rc == 0, "approve: %r" % out)
    phone.output.wait_for(r"(?m)^authorized")
    check(finish(phone) == 0, "approved pairing exits 0")
    # The question is gone: an answer typed now answers nothing and pairs nothing else.
    w.type("n\n")
    rc, out = w.control("status")
    check(rc == 0 and "pairing request" not in out, "nothing pending: %r" % out)
    rc, out = w.control("devices")
    check("tty-ctl" in out, "the approved phone stays paired: %r" % out)


def control_answers_name_the_request(w):
    mark = w.out.mark()
    phone = w.start_phone("tty-named")
    w.question("tty-named", phone.code, mark)
    # A wrong code is refused without showing the right one.
    wrong = "000 000" if phone.code != "000 000" else "111 111"
    rc, out = w.control("approve", "--code", wrong)
    check(rc == 1 and "does not match" in out, "wrong code refused: %r" % out)
    for group in phone.code.split():
        check(group not in out, "the real code is not shown: %r" % out)
    # Without a code, the request is fetched, shown, and only that one approved.
    rc, out = w.control("approve")
    check(rc == 0, "approve: %r" % out)
    check("pairing request from \u201ctty-named\u201d, code %s" % phone.code in out,
          "the request approved is shown: %r" % out)
    check("approved \u201ctty-named\u201d" in out, "approved: %r" % out)
    phone.output.wait_for(r"(?m)^authorized")
    check(finish(phone) == 0, "approved pairing exits 0")


SCENARIOS = {f.__name__: f for f in (yes_approves, other_answer_denies,
                                     withdrawn_request_cancels_question,
                                     control_answer_closes_question,
                                     control_answers_name_the_request)}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tavlio", required=True)
    parser.add_argument("--phone", required=True)
    parser.add_argument("scenario", choices=sorted(SCENARIOS))
    args = parser.parse_args()
    for binary in (args.tavlio, args.phone):
        if not os.access(binary, os.X_OK):
            print("skipped: no program at %s" % binary)
            return SKIP
    w = None
    try:
        w = World(os.path.abspath(args.tavlio), os.path.abspath(args.phone))
        SCENARIOS[args.scenario](w)
        w.host.send_signal(signal.SIGTERM)
        check(w.host.wait(STEP_TIMEOUT) == 0, "the host exits 0 on SIGTERM")
    except Failure as e:
        print("FAILED: %s" % e)
        return 1
    finally:
        if w:
            w.close()
    print("passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
