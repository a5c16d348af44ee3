#!/usr/bin/python3
"""The screen stream end to end: tavlio --headless on a dummy-driver Xorg desktop with something
moving on it, a paired tavlio-phone recording the session, ffprobe decoding the recording.

  screen_e2e.py --tavlio BIN --phone BIN --desktop scripts/lib/xorg_dummy.sh SCENARIO
  screen_e2e.py --list

Exit status: 0 passed, 1 failed, 77 skipped (what the scenario needs is not there).
With KEEP=1 in the environment the scenario's folder (recordings included) is left in /tmp.
"""

import math
import os
import re
import shutil
import struct
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # nothing cached next to the sources
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib"))
from e2e_support import (STEP_TIMEOUT, DesktopWorld, Skip, check, log,  # noqa: E402
                         run_desktop_driver)


class World(DesktopWorld):
    def __init__(self, tavlio, phone, desktop_script):
        super().__init__(tavlio, phone, desktop_script, prefix="tavlio-e2e-screen-",
                         phone_name="screen-phone",
                         identity=os.path.join("home", "phone", "identity.json"))

    def start_desktop(self, size="1280x720"):
        for tool in ("xsetroot", "ffprobe"):
            if not shutil.which(tool):
                raise Skip("%s is not installed" % tool)
        super().start_desktop(size)
        # Something moving: the root window changes colour ten times a second.
        mover = subprocess.Popen(
            ["bash", "-c", "while :; do xsetroot -solid '#c03020'; sleep 0.1; "
             "xsetroot -solid '#2040c0'; sleep 0.1; done"],
            env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        self.background.append(mover)

    def start_moving_window(self):
        """A window that redraws itself 30 times a second (ffplay of a test pattern), as a
        video player or an animation would."""
        if not shutil.which("ffplay"):
            raise Skip("ffplay is not installed")
        env = dict(self.env, SDL_AUDIODRIVER="dummy", SDL_VIDEODRIVER="x11")
        player = subprocess.Popen(
            ["ffplay", "-loglevel", "error", "-nostats", "-an", "-noborder", "-left", "100",
             "-top", "100", "-f", "lavfi", "-i", "testsrc2=size=640x360:rate=30"],
            env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        self.background.append(player)
        # Wait until its window is mapped, so the sessions below capture it moving.
        deadline = time.monotonic() + STEP_TIMEOUT
        while True:
            found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid",
                                    str(player.pid)], env=self.env, capture_output=True,
                                   timeout=10)
            if found.returncode == 0 and found.stdout.strip():
                return player
            check(player.poll() is None, "ffplay exited")
            check(time.monotonic() < deadline, "ffplay showed no window")
            time.sleep(0.1)

    def host_alive(self):
        return self.host.proc.poll() is None

    def session(self, *extra, seconds=4.0):
        """Runs one recorded session; returns (tally dict, list of notices)."""
        result = subprocess.run(self.phone_argv("session", "--seconds", str(seconds), *extra),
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
    # The shaped output is gone with the session (the host takes it down as the session ends).
    deadline = time.monotonic() + STEP_TIMEOUT
    while True:
        xrandr = subprocess.run(["xrandr"], env=world.env, capture_output=True, timeout=10)
        active = re.findall(r"^(\S+) connected (?:primary )?\d+x\d+\+", xrandr.stdout.decode(),
                            re.M)
        if active == ["DUMMY0"] or time.monotonic() > deadline:
            break
        time.sleep(0.05)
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
    # The socket's file appears before the server listens on it: wait until it answers.
    deadline = time.monotonic() + STEP_TIMEOUT
    while subprocess.run(["pactl", "info"], env=world.env, capture_output=True,
                         timeout=STEP_TIMEOUT).returncode != 0:
        check(time.monotonic() < deadline and daemon.poll() is None, "pulseaudio did not start")
        time.sleep(0.05)
    set_sink = subprocess.run(["pactl", "set-default-sink", "tavlio_test"], env=world.env,
                              timeout=STEP_TIMEOUT)
    check(set_sink.returncode == 0, "pactl could not choose the test sink")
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


def mirror_after_beside_with_moving_window(world):
    """A shaped session, then a mirror one, while a window keeps drawing: the shaped output is
    removed and the screen shrinks under the running capture and encoder. The host must keep
    running and the mirror session must stream the whole desktop."""
    if not shutil.which("xdotool"):
        raise Skip("xdotool is not installed")
    world.start_desktop("1280x720")
    world.start_moving_window()
    world.start_host()
    world.pair()
    for round_ in range(2):
        beside, _ = recorded_stream(world, "beside%d" % round_, "--mode", "beside", "--width",
                                    "390", "--height", "844", "--density", "1")
        check(beside["shaped"], "beside must capture the shaped display")
        check(world.host_alive(), "the host exited after the beside session")
        mirror, notices = recorded_stream(world, "mirror%d" % round_, "--mode", "mirror")
        check((mirror["width"], mirror["height"]) == (1280, 720),
              "mirror must show the 1280x720 desktop, not %r" % mirror)
        check(world.host_alive(), "the host exited during the mirror session")
    check("X connection" not in world.host_log.text(), "the host lost its X connection")


SCENARIOS = {f.__name__: f for f in (mirror_recording, beside_recording,
                                     second_config_new_stream, sound,
                                     mirror_after_beside_with_moving_window)}


def main():
    return run_desktop_driver(__doc__, SCENARIOS, World, desktop_required=True)


if __name__ == "__main__":
    sys.exit(main())
