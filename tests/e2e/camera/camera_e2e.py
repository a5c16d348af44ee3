#!/usr/bin/python3
"""The camera end to end: tavlio --headless with a GStreamer test pipeline standing in for the
camera (TAVLIO_TEST_CAMERA_PIPELINE, read by the host for tests only), watched by a paired
tavlio-phone that records the stream, counts motion events and takes a photo; ffprobe decodes the
recording and the photo. No X display is used.

  camera_e2e.py --tavlio BIN --phone BIN SCENARIO
  camera_e2e.py --list

Exit status: 0 passed, 1 failed, 77 skipped (what the scenario needs is not there).
With KEEP=1 in the environment the scenario's folder (recordings included) is left in /tmp.
"""

import json
import os
import shutil
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # nothing cached next to the sources
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib"))
from e2e_support import (STEP_TIMEOUT, XDG_DIRS, DesktopWorld, Skip, check, log,  # noqa: E402
                         run_desktop_driver)

# A ball on black, drawn at 320x180 and scaled up, so that it covers enough of the motion grid;
# the camera reports 1920x1080, which the host captures at 1280x720.
MOVING = ("videotestsrc is-live=true pattern=ball ! "
          "capsfilter caps=video/x-raw,width=320,height=180,framerate=30/1 ! videoscale ! "
          "capsfilter caps=video/x-raw,width=1920,height=1080")
# A colour spectrum that never moves, from a 640x480 camera (captured at its own size).
STILL = ("videotestsrc is-live=true pattern=colors ! "
         "capsfilter caps=video/x-raw,width=640,height=480,framerate=30/1")


class World(DesktopWorld):
    def __init__(self, tavlio, phone, desktop_script):
        super().__init__(tavlio, phone, desktop_script, prefix="tavlio-e2e-camera-",
                         phone_name="camera-phone",
                         identity=os.path.join("phone", "identity.json"),
                         clear=XDG_DIRS + ("DISPLAY", "TAVLIO_TEST_CAMERA_PIPELINE"))
        if not shutil.which("ffprobe"):
            raise Skip("ffprobe is not installed")
        if subprocess.run(["gst-inspect-1.0", "videotestsrc"], capture_output=True,
                          timeout=30).returncode != 0:
            raise Skip("GStreamer's videotestsrc is not installed")

    def start_camera_host(self, pipeline, allowed):
        self.env["TAVLIO_TEST_CAMERA_PIPELINE"] = pipeline
        config = os.path.join(self.root, "host")
        os.makedirs(config, mode=0o700)
        if allowed:
            settings = os.path.join(config, "defaults.json")
            with open(os.open(settings, os.O_WRONLY | os.O_CREAT, 0o600), "w") as f:
                json.dump({"allowCameraViewing": True}, f)
        self.start_host()

    def camera(self, seconds, *extra):
        """Runs tavlio-phone camera; returns (exit status, stdout lines)."""
        argv = [self.phone_bin, "--identity", self.identity, "camera", "127.0.0.1",
                str(self.port), "--seconds", str(seconds)] + list(extra)
        result = subprocess.run(argv, env=self.env, stdin=subprocess.DEVNULL,
                                capture_output=True, timeout=seconds + STEP_TIMEOUT)
        out = result.stdout.decode("utf-8", "replace").splitlines()
        for line in out:
            log("phone> " + line)
        for line in result.stderr.decode("utf-8", "replace").splitlines():
            log("phone! " + line)
        return result.returncode, out


    def camera_in_background(self, seconds, prefix):
        argv = [self.phone_bin, "--identity", self.identity, "camera", "127.0.0.1",
                str(self.port), "--seconds", str(seconds)]
        proc, out = self.spawn(argv, prefix)
        return proc, out

    def control(self, *args):
        result = subprocess.run([self.tavlio] + list(args) + ["--config-dir", self.config],
                                env=self.env, capture_output=True, timeout=STEP_TIMEOUT)
        text = (result.stdout + result.stderr).decode("utf-8", "replace").strip()
        log("tavlio %s> %s" % (" ".join(args), text))
        check(result.returncode == 0, "tavlio %s failed: %s" % (" ".join(args), text))
        return text


def probe_frames(path):
    """[(key_frame, width, height)] of every frame ffprobe decodes from a raw .h264 file."""
    check(os.path.exists(path) and os.path.getsize(path) > 0, "nothing recorded in %s" % path)
    result = subprocess.run(
        ["ffprobe", "-v", "error", "-f", "h264", "-select_streams", "v:0", "-show_entries",
         "frame=key_frame,width,height", "-of", "csv=p=0", path],
        capture_output=True, timeout=60)
    check(result.returncode == 0, "ffprobe failed: %s" % result.stderr.decode()[-500:])
    frames = []
    for line in result.stdout.decode().split():
        fields = [f for f in line.split(",") if f]
        if len(fields) == 3:
            frames.append((fields[0] == "1", int(fields[1]), int(fields[2])))
    return frames


def probe_image(path):
    """(codec, width, height) of a still image."""
    check(os.path.exists(path) and os.path.getsize(path) > 0, "no photo at %s" % path)
    result = subprocess.run(
        ["ffprobe", "-v", "error", "-show_entries", "stream=codec_name,width,height", "-of",
         "csv=p=0", path], capture_output=True, timeout=60)
    check(result.returncode == 0, "ffprobe cannot read the photo: %s" % result.stderr.decode())
    codec, width, height = result.stdout.decode().strip().split(",")[:3]
    return codec, int(width), int(height)


def motion_lines(out):
    return [line for line in out if line.startswith("motion: ")]


# ---- scenarios ----

def viewing_not_allowed(world):
    world.start_camera_host(MOVING, allowed=False)
    world.pair()
    status, out = world.camera(3)
    check(status == 1, "a refused camera ends the command with status 1, not %d" % status)
    check(out[:2] == ["camera: starting", "camera: turnedOffOnMac"],
          "expected starting then turnedOffOnMac: %r" % out)
    check("frames: 0 (keyframes: 0)" in out, "frames arrived although viewing is off: %r" % out)
    check(not world.host_log.matches(r"is viewing this computer's camera"),
          "the host announced a viewer although viewing is off")


def moving_ball(world):
    world.start_camera_host(MOVING, allowed=True)
    world.pair()
    recording = os.path.join(world.root, "camera.h264")
    photo = os.path.join(world.root, "photo.jpg")
    status, out = world.camera(9, "--record", recording, "--photo", photo)
    check(status == 0, "the camera command exited %d" % status)
    check(out[:2] == ["camera: starting", "camera: live"], "expected starting, live: %r" % out)
    check("first frame: keyframe" in out, "the first frame is not a keyframe: %r" % out)
    frames = probe_frames(recording)
    check(len(frames) >= 60, "only %d frames decoded in 9 s" % len(frames))
    check(frames[0][0], "the recording does not begin with a keyframe")
    sizes = {(w, h) for _, w, h in frames}
    check(sizes == {(1280, 720)}, "a 1920x1080 camera is streamed at 1280x720, not %r" % sizes)
    # Alerts come no sooner than 4 s after the start and at most once every 4 s.
    times = [float(line.split()[1]) for line in motion_lines(out)]
    check(times, "no motion event for the moving ball: %r" % out)
    check(len(times) <= 2, "more motion events than one every 4 s: %r" % times)
    check(all(b - a > 4.0 for a, b in zip(times, times[1:])), "alerts closer than 4 s: %r" % times)
    codec, width, height = probe_image(photo)
    check((codec, width, height) == ("mjpeg", 1280, 720),
          "the photo is %s %dx%d, not a 1280x720 JPEG" % (codec, width, height))
    # The person at the computer was told while the phone watched, and when it stopped.
    world.host_log.wait_for(r"camera-phone is viewing this computer's camera")
    world.host_log.wait_for(r"camera-phone stopped viewing the camera")


def still_pattern(world):
    world.start_camera_host(STILL, allowed=True)
    world.pair()
    recording = os.path.join(world.root, "still.h264")
    status, out = world.camera(6, "--record", recording)
    check(status == 0, "the camera command exited %d" % status)
    check(not motion_lines(out), "a still picture raised motion: %r" % out)
    frames = probe_frames(recording)
    check(frames and all((w, h) == (640, 480) for _, w, h in frames),
          "a 640x480 camera is streamed at its own size: %r" % frames[:3])


def controlled_from_the_computer(world):
    """tavlio camera allow|stop|deny on the computer, while the phone asks or watches."""
    world.start_camera_host(STILL, allowed=False)
    world.pair()
    status, out = world.camera(2)
    check(out[:2] == ["camera: starting", "camera: turnedOffOnMac"], "not refused: %r" % out)

    world.control("camera", "allow")
    phone, out = world.camera_in_background(60, "watch1")
    out.wait_for(r"^camera: live$")
    out.wait_for(r"^first frame: keyframe$")
    world.host_log.wait_for(r"camera-phone is viewing this computer's camera")
    world.control("camera", "stop")
    out.wait_for(r"^camera: failed: Someone at your Mac turned the camera off\.$")
    check(phone.wait(STEP_TIMEOUT) == 1, "the phone's command did not end with status 1")
    world.host_log.wait_for(r"camera-phone stopped viewing the camera")

    # Allowed still: the phone can watch again, until viewing is turned off.
    phone, out = world.camera_in_background(60, "watch2")
    out.wait_for(r"^camera: live$")
    world.control("camera", "deny")
    out.wait_for(r"^camera: turnedOffOnMac$")
    check(phone.wait(STEP_TIMEOUT) == 1, "the phone's command did not end with status 1")
    # And it stays off: the setting was stored.
    status, out = world.camera(2)
    check(out[:2] == ["camera: starting", "camera: turnedOffOnMac"], "not refused: %r" % out)


def start_notification_daemon(world):
    """A private session bus with python3-dbusmock's notification daemon on it, for the host;
    returns the mock's control interface (org.freedesktop.DBus.Mock)."""
    try:
        import dbus  # noqa: PLC0415
    except ImportError:
        raise Skip("python3-dbus is not installed")
    if subprocess.run(["/usr/bin/python3", "-c", "import dbusmock"],
                      capture_output=True, timeout=30).returncode != 0:
        raise Skip("python3-dbusmock is not installed")
    daemon, out = world.spawn(["dbus-daemon", "--session", "--nofork", "--print-address"],
                              "session-bus")
    address = out.wait_for(r"^(unix:\S+)$").group(1)
    world.env["DBUS_SESSION_BUS_ADDRESS"] = address
    world.spawn(["/usr/bin/python3", "-m", "dbusmock", "--template", "notification_daemon"],
                "notifications")
    bus = dbus.bus.BusConnection(address)
    deadline = time.monotonic() + STEP_TIMEOUT
    while not bus.name_has_owner("org.freedesktop.Notifications"):
        check(time.monotonic() < deadline, "the mock notification daemon did not start")
        time.sleep(0.05)
    obj = bus.get_object("org.freedesktop.Notifications", "/org/freedesktop/Notifications")
    return dbus.Interface(obj, "org.freedesktop.DBus.Mock")


def wait_for_call(mock, method, predicate):
    """The arguments of the first call of `method` the predicate accepts, waiting for it."""
    deadline = time.monotonic() + STEP_TIMEOUT
    while True:
        calls = [(name, list(args)) for _, name, args in mock.GetCalls()]
        for name, args in calls:
            if name == method and predicate(args):
                return args, calls
        check(time.monotonic() < deadline, "no %s call: %r" % (method, calls))
        time.sleep(0.05)


def stopped_from_the_notification(world):
    """The notification shown while someone watches has a Stop button that ends the viewing;
    the notification is withdrawn with it."""
    mock = start_notification_daemon(world)
    world.start_camera_host(STILL, allowed=True)
    world.pair()
    phone, out = world.camera_in_background(60, "watch")
    out.wait_for(r"^camera: live$")
    title = "camera-phone is viewing this computer's camera"
    args, calls = wait_for_call(mock, "Notify", lambda a: a[3] == title)
    check([str(a) for a in args[5]] == ["act", "Stop"], "no Stop button: %r" % args)
    # The mock numbers new notifications 1, 2, ... in the order they are posted.
    notify_calls = [a for name, a in calls if name == "Notify" and not a[1]]
    notification_id = next(i + 1 for i, a in enumerate(notify_calls) if a[3] == title)
    import dbus  # noqa: PLC0415
    mock.EmitSignal("org.freedesktop.Notifications", "ActionInvoked", "us",
                    [dbus.UInt32(notification_id), "act"])
    out.wait_for(r"^camera: failed: Someone at your Mac turned the camera off\.$")
    check(phone.wait(STEP_TIMEOUT) == 1, "the phone's command did not end with status 1")
    wait_for_call(mock, "CloseNotification", lambda a: int(a[0]) == notification_id)


SCENARIOS = {
    "stopped_from_the_notification": stopped_from_the_notification,
    "controlled_from_the_computer": controlled_from_the_computer,
    "viewing_not_allowed": viewing_not_allowed,
    "moving_ball": moving_ball,
    "still_pattern": still_pattern,
}

if __name__ == "__main__":
    sys.exit(run_desktop_driver(__doc__, SCENARIOS, World, desktop_required=False))
