#!/usr/bin/python3
"""The screen stream end to end: tavlio --headless on a dummy-driver Xorg desktop with something
moving on it, a paired tavlio-phone recording the session, ffprobe decoding the recording.

  screen_e2e.py --tavlio BIN --phone BIN --desktop scripts/lib/xorg_dummy.sh SCENARIO
  screen_e2e.py --list

Exit status: 0 passed, 1 failed, 77 skipped (what the scenario needs is not there).
With KEEP=1 in the environment the scenario's folder (recordings included) is left in /tmp.
"""

import argparse
import math
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time

SKIP = 77
STEP_TIMEOUT = 20.0


class Failure(Exception):
    pass


class Skip(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def log(text):
    sys.stderr.write(text + "\n")


class Lines:
    """Collects a pipe's lines on a thread; wait_for() waits for a pattern."""

    def __init__(self, pipe, prefix):
        self.lines, self.done, self.prefix = [], False, prefix
        self.cond = threading.Condition()
        threading.Thread(target=self._read, args=(pipe,), daemon=True).start()

    def _read(self, pipe):
        for raw in iter(pipe.readline, b""):
            line = raw.decode("utf-8", "replace").rstrip("\n")
            log(self.prefix + line)
            with self.cond:
                self.lines.append(line)
                self.cond.notify_all()
        with self.cond:
            self.done = True
            self.cond.notify_all()

    def wait_for(self, pattern, timeout=STEP_TIMEOUT, start=0):
        regex = re.compile(pattern)
        deadline = time.monotonic() + timeout
        with self.cond:
            while True:
                for line in self.lines[start:]:
                    m = regex.search(line)
                    if m:
                        return m
                left = deadline - time.monotonic()
                if self.done or left <= 0:
                    raise Failure("no line matching %r (last lines %r)" % (pattern, self.lines[-8:]))
                self.cond.wait(left)

    def mark(self):
        with self.cond:
            return len(self.lines)


def stop_process(proc):
    if proc and proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(5)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


class Desktop:
    """Xorg with the dummy driver and openbox, through the desktop script's functions. The
    shell stays alive and stops the desktop when its stdin closes."""

    def __init__(self, script, size):
        self.proc = subprocess.Popen(
            ["bash", "-c", 'source "$0"; start_dummy_desktop "$1" || exit 3; '
             'echo "READY $DISPLAY"; read -r _; stop_dummy_desktop', script, size],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.out = Lines(self.proc.stdout, "desktop> ")
        self.err = Lines(self.proc.stderr, "desktop! ")
        try:
            self.display = self.out.wait_for(r"^READY (:\d+)$", timeout=30).group(1)
        except Failure:
            self.close()
            raise Skip("the dummy-driver desktop cannot start here")

    def close(self):
        if self.proc.poll() is None:
            try:
                self.proc.stdin.close()
                self.proc.wait(15)
            except (subprocess.TimeoutExpired, BrokenPipeError):
                stop_process(self.proc)


class World:
    def __init__(self, args):
        self.args = args
        self.root = tempfile.mkdtemp(prefix="tavlio-e2e-screen-")
        self.home = os.path.join(self.root, "home")
        os.makedirs(self.home, mode=0o700)
        os.makedirs(os.path.join(self.root, "run"), mode=0o700)
        env = dict(os.environ)
        for key in ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"):
            env.pop(key, None)
        env["HOME"] = self.home
        env["XDG_RUNTIME_DIR"] = os.path.join(self.root, "run")
        env["DBUS_SESSION_BUS_ADDRESS"] = "disabled:"
        env["DBUS_SYSTEM_BUS_ADDRESS"] = "unix:path=" + os.path.join(self.root, "no-bus")
        self.env = env
        self.background = []
        self.desktop = None
        self.host = None
        self.host_log = None
        self.port = None
        self.identity = os.path.join(self.home, "phone", "identity.json")

    def close(self):
        for proc in reversed(self.background):
            stop_process(proc)
        if self.desktop:
            self.desktop.close()
        if not os.environ.get("KEEP"):
            shutil.rmtree(self.root, ignore_errors=True)

    def start_desktop(self, size="1280x720"):
        for tool in ("xsetroot", "ffprobe"):
            if not shutil.which(tool):
                raise Skip("%s is not installed" % tool)
        self.desktop = Desktop(self.args.desktop, size)
        self.env["DISPLAY"] = self.desktop.display
        # Something moving: the root window changes colour ten times a second.
        mover = subprocess.Popen(
            ["bash", "-c", "while :; do xsetroot -solid '#c03020'; sleep 0.1; "
             "xsetroot -solid '#2040c0'; sleep 0.1; done"],
            env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        self.background.append(mover)

    def start_host(self):
        config = os.path.join(self.root, "host")
        self.host = subprocess.Popen(
            [self.args.tavlio, "--headless", "--port", "0", "--config-dir", config],
            env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
            stderr=subprocess.STDOUT)
        self.background.append(self.host)
        self.host_log = Lines(self.host.stdout, "host> ")
        self.port = int(self.host_log.wait_for(r"listening on port (\d+)").group(1))
        self.config = config

    def phone(self, command, *extra):
        return [self.args.phone, "--identity", self.identity, "--name", "screen-phone", command,
                "127.0.0.1", str(self.port)] + list(extra)

    def pair(self):
        mark = self.host_log.mark()
        proc = subprocess.Popen(self.phone("pair"), env=self.env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.background.append(proc)
        out = Lines(proc.stdout, "phone> ")
        Lines(proc.stderr, "phone! ")
        code = out.wait_for(r"^code (\d{3} \d{3})$").group(1)
        self.host_log.wait_for(r"asks to pair, code " + code, start=mark)
        result = subprocess.run([self.args.tavlio, "approve", "--code", code, "--config-dir",
                                 self.config], env=self.env, capture_output=True,
                                timeout=STEP_TIMEOUT)
        check(result.returncode == 0, "approve failed: %r" % result.stdout)
        check(proc.wait(STEP_TIMEOUT) == 0, "pairing did not finish")

    def session(self, *extra, seconds=4.0):
        """Runs one recorded session; returns (tally dict, list of notices)."""
        result = subprocess.run(self.phone("session", "--seconds", str(seconds), *extra),
                                env=self.env, stdin=subprocess.DEVNULL, capture_output=True,
                                timeout=seconds + STEP_TIMEOUT)
        out = result.stdout.decode("utf-8", "replace")
        for line in out.splitlines():
            log("phone> " + line)
        for line in result.stderr.decode("utf-8", "replace").splitlines():
            log("phone! " + line)
        check(result.returncode == 0, "the session exited %d" % result.returncode)
        tally, notices = {}, []
        for line in out.splitlines():
            key, _, value = line.partition(": ")
            if key == "notice":
                notices.append(value)
            else:
                tally[key] = value
        return tally, notices


def stream_info(tally):
    m = re.match(r"(\d+)x(\d+) pixels, ([\d.]+)x([\d.]+) points, (\d+) fps, shaped (\w+)",
                 tally.get("streamInfo", ""))
    check(m, "no streamInfo: %r" % tally.get("streamInfo"))
    return {"width": int(m.group(1)), "height": int(m.group(2)), "fps": int(m.group(5)),
            "shaped": m.group(6) == "true"}


def probe(path):
    """(width, height, decoded frame count, first frame is a keyframe) of a raw .h264 file."""
    check(os.path.exists(path) and os.path.getsize(path) > 0, "nothing recorded in %s" % path)
    result = subprocess.run(
        ["ffprobe", "-v", "error", "-f", "h264", "-select_streams", "v:0", "-show_entries",
         "frame=key_frame,width,height", "-of", "csv=p=0", path],
        capture_output=True, timeout=60)
    check(result.returncode == 0, "ffprobe failed: %s" % result.stderr.decode()[-500:])
    frames = [line.split(",") for line in result.stdout.decode().split() if line]
    check(frames, "ffprobe decoded no frame")
    key, width, height = frames[0][0], int(frames[0][1]), int(frames[0][2])
    return width, height, len(frames), key == "1"


def recorded_stream(world, name, *extra):
    path = os.path.join(world.root, name + ".h264")
    tally, notices = world.session("--record", path, *extra)
    info = stream_info(tally)
    check(int(tally.get("videoFormat", "0")) >= 1, "no videoFormat message")
    check(int(tally.get("keyframes", "0")) >= 1, "no keyframe")
    width, height, frames, key_first = probe(path)
    check((width, height) == (info["width"], info["height"]),
          "decoded %dx%d, announced %dx%d" % (width, height, info["width"], info["height"]))
    check(key_first, "the recording does not begin with a keyframe")
    check(frames >= 5, "only %d frames decoded from a moving screen" % frames)
    return info, notices


# ---- scenarios ----

def mirror_recording(world):
    world.start_desktop("1280x720")
    world.start_host()
    world.pair()
    info, notices = recorded_stream(world, "mirror", "--mode", "mirror")
    check((info["width"], info["height"]) == (1280, 720), "mirror must show the 1280x720 desktop")
    check(not info["shaped"], "mirror is not a shaped display")
    check(not notices, "mirror sends no notice: %r" % notices)


def beside_recording(world):
    world.start_desktop("1280x720")
    world.start_host()
    world.pair()
    info, notices = recorded_stream(world, "beside", "--mode", "beside", "--width", "390",
                                    "--height", "844", "--density", "1")
    check(info["shaped"], "beside must capture the shaped display (notices: %r)" % notices)
    check((info["width"], info["height"]) == (390, 844), "the shaped display is 390x844 here")
    # The shaped output is gone with the session.
    time.sleep(1.0)
    xrandr = subprocess.run(["xrandr"], env=world.env, capture_output=True, timeout=10)
    active = re.findall(r"^(\S+) connected (?:primary )?\d+x\d+\+", xrandr.stdout.decode(), re.M)
    check(active == ["DUMMY0"], "outputs still on after the session: %r" % active)


def second_config_new_stream(world):
    world.start_desktop("1280x720")
    world.start_host()
    world.pair()
    first, _ = recorded_stream(world, "first", "--mode", "beside", "--width", "390",
                               "--height", "844", "--density", "1")
    second, _ = recorded_stream(world, "second", "--mode", "beside", "--width", "430",
                                "--height", "932", "--density", "1")
    check((second["width"], second["height"]) == (430, 932),
          "the second configuration gets its own size, not %r" % second)
    check(first != second, "the stream did not change")


def sound(world):
    if not shutil.which("pulseaudio") or not shutil.which("pacat"):
        raise Skip("pulseaudio and pacat are needed for the sound scenario")
    world.start_desktop("1280x720")
    pulse_dir = os.path.join(world.root, "pulse")
    os.makedirs(pulse_dir)
    socket = os.path.join(pulse_dir, "native")
    world.env["PULSE_SERVER"] = "unix:" + socket
    daemon = subprocess.Popen(
        ["pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "-n", "--disable-shm",
         "--load=module-native-protocol-unix socket=" + socket,
         "--load=module-null-sink sink_name=tavlio_test", "--load=module-always-sink"],
        env=world.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL)
    world.background.append(daemon)
    deadline = time.monotonic() + 10
    while not os.path.exists(socket):
        check(time.monotonic() < deadline and daemon.poll() is None, "pulseaudio did not start")
        time.sleep(0.05)
    subprocess.run(["pactl", "set-default-sink", "tavlio_test"], env=world.env, timeout=10)
    tone = os.path.join(world.root, "tone.raw")
    with open(tone, "wb") as f:
        for i in range(48000 * 10):
            v = 0.5 * math.sin(2 * math.pi * 440 * i / 48000)
            f.write(struct.pack("<ff", v, v))
    player = subprocess.Popen(["pacat", "--playback", "--format=float32le", "--rate=48000",
                               "--channels=2", tone], env=world.env, stdin=subprocess.DEVNULL)
    world.background.append(player)
    world.start_host()
    world.pair()
    tally, _ = world.session("--mode", "mirror", "--sound")
    check(tally.get("audioFormat", "").startswith("1 (48000 Hz, 2 channels)"),
          "audioFormat: %r" % tally.get("audioFormat"))
    check(int(tally.get("audioChunkBytes", "0")) > 48000, "almost no sound arrived")
    # The tone plays at half scale: the chunks carry it, not silence.
    check(int(tally.get("audioPeak", "0")) > 8000, "the sound arrived silent: %r" % tally)


SCENARIOS = {f.__name__: f for f in (mirror_recording, beside_recording,
                                     second_config_new_stream, sound)}


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--tavlio")
    parser.add_argument("--phone")
    parser.add_argument("--desktop", help="scripts/lib/xorg_dummy.sh")
    parser.add_argument("--list", action="store_true", help="list the scenarios")
    parser.add_argument("scenario", nargs="?")
    args = parser.parse_args()
    if args.list:
        print("\n".join(SCENARIOS))
        return 0
    if args.scenario not in SCENARIOS or not (args.tavlio and args.phone and args.desktop):
        parser.error("needs --tavlio, --phone, --desktop and one of: " + ", ".join(SCENARIOS))
    world = World(args)
    try:
        SCENARIOS[args.scenario](world)
        log("PASS " + args.scenario)
        return 0
    except Skip as e:
        log("SKIP %s: %s" % (args.scenario, e))
        return SKIP
    except Failure as e:
        log("FAIL %s: %s" % (args.scenario, e))
        return 1
    finally:
        world.close()


if __name__ == "__main__":
    sys.exit(main())
