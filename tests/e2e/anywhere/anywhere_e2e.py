#!/usr/bin/python3
"""Reaching the computer from anywhere, end to end on loopback: the real host (tavlio
--headless on a dummy-driver desktop) configured for a tavlio-rendezvous that serves TLS with a
certificate from a CA made for the scenario, and tavlio-phone --via. The phone pairs on the
local network first; everything after that goes through the service's relay.

  anywhere_e2e.py --tavlio BIN --phone BIN --rendezvous BIN --desktop xorg_dummy.sh SCENARIO
  anywhere_e2e.py --list

Exit status: 0 passed, 1 failed, 77 skipped. With KEEP=1 the scenario's folder stays in /tmp.
"""

import argparse
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import time

sys.dont_write_bytecode = True
here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "lib"))
sys.path.insert(0, os.path.join(here, "..", "rendezvous"))
from e2e_support import (SKIP, STEP_TIMEOUT, DesktopWorld, Failure, Lines, Skip,  # noqa: E402
                         check, log, stop_process)
import rendezvous_e2e as rv  # noqa: E402


class World(rv.World):
    """The rendezvous scenarios' world (CA, service, --via), with a desktop and the real host
    as the room's host instead of a stand-in."""

    def __init__(self, args):
        DesktopWorld.__init__(self, args.tavlio, args.phone, args.desktop,
                              prefix="tavlio-e2e-anywhere-", phone_name="far-phone",
                              identity=os.path.join("phone", "identity.json"))
        self.rendezvous_bin, self.standin_bin = args.rendezvous, None
        self.ca = None
        self.services = []

    def start_service(self, port=None, name="rendezvous"):
        """tavlio-rendezvous on 127.0.0.1:port (0: the system's choice), its log in .log."""
        if self.ca is None:
            self.make_ca()
        d = os.path.dirname(self.ca)
        argv = [self.rendezvous_bin, "--listen", "127.0.0.1:%d" % (port or 0), "--instance",
                name, "--cert", os.path.join(d, "server.pem"), "--key",
                os.path.join(d, "server.key")]
        proc = subprocess.Popen(argv, env=dict(self.env, TAVLIO_TURN_SECRET=rv.TURN_SECRET),
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE)
        self.background.append(proc)
        proc.log = Lines(proc.stderr, name + "> ")
        proc.port = json.loads(proc.log.wait_for(r'"event":"listening"').string)["port"]
        proc.url = "https://127.0.0.1:%d" % proc.port
        self.services.append(proc)
        return proc

    def start_anywhere_host(self, service):
        """The host, its settings naming the service and the test CA, reach from anywhere on."""
        for tool in ("ffprobe", "xsetroot"):
            if not shutil.which(tool):
                raise Skip("%s is not installed" % tool)
        self.start_desktop()
        # Something changing on the screen, so that the session has frames to send.
        mover = subprocess.Popen(
            ["bash", "-c", "while :; do xsetroot -solid '#c03020'; sleep 0.1; "
             "xsetroot -solid '#2040c0'; sleep 0.1; done"],
            env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        self.background.append(mover)
        config = os.path.join(self.root, "host")
        os.makedirs(config, mode=0o700)
        settings = {"rendezvousURL": service.url, "rendezvousCAFile": self.ca,
                    "connectFromAnywhere": True, "iceLocalAddresses": "127.0.0.1"}
        with open(os.open(os.path.join(config, "defaults.json"),
                          os.O_WRONLY | os.O_CREAT, 0o600), "w") as f:
            json.dump(settings, f)
        self.start_host()

    def published(self, service, phones, start=0):
        """Waits for the host's publication of `phones` keys to the service."""
        return service.log.wait_for(r'"event":"phones_published".*"phones":%d\b' % phones,
                                    start=start)

    def anywhere_status(self):
        result = subprocess.run([self.tavlio, "anywhere", "status", "--config-dir", self.config],
                                env=self.env, capture_output=True, timeout=STEP_TIMEOUT)
        return result.stdout.decode("utf-8", "replace").strip()

    def remote_session(self, service, name, seconds=3.0, identity=None):
        """A recorded session through the service; (exit status, tally, recording path)."""
        path = os.path.join(self.root, name + ".h264")
        result = self.via(service, "session", "--seconds", str(seconds), "--record", path,
                          identity=identity, timeout=seconds + STEP_TIMEOUT)
        tally = {}
        for line in result.out.splitlines():
            key, _, value = line.partition(": ")
            tally[key] = value
        return result.returncode, tally, path


def probe(path):
    """(width, height, decoded frames, first frame a keyframe) of a raw H.264 recording."""
    check(os.path.exists(path) and os.path.getsize(path) > 0, "nothing recorded in %s" % path)
    result = subprocess.run(
        ["ffprobe", "-v", "error", "-f", "h264", "-select_streams", "v:0", "-show_entries",
         "frame=key_frame,width,height", "-of", "csv=p=0", path],
        capture_output=True, timeout=60)
    check(result.returncode == 0, "ffprobe failed: %s" % result.stderr.decode()[-500:])
    frames = [line.split(",") for line in result.stdout.decode().split() if line]
    check(frames, "ffprobe decoded no frame")
    return int(frames[0][1]), int(frames[0][2]), len(frames), frames[0][0] == "1"


def check_recording(path, tally):
    width, height, frames, key_first = probe(path)
    check(key_first, "the recording does not begin with a keyframe")
    check(frames >= 3, "only %d frames decoded" % frames)
    info = tally.get("streamInfo", "")
    check(info.startswith("%dx%d pixels" % (width, height)),
          "decoded %dx%d, announced %r" % (width, height, info))


# -- scenarios --------------------------------------------------------------------------------
def session_and_file_over_relay(world):
    """The host comes online in its room and publishes its phones (none, then the one paired
    nearby); that phone then holds a screen session and sends a file through the relay."""
    service = world.start_service()
    world.start_anywhere_host(service)
    service.log.wait_for(r'"event":"host_online"')
    world.published(service, 0)
    mark = service.log.mark()
    world.pair()
    world.published(service, 1, start=mark)
    check("from anywhere: online" in world.anywhere_status(), "status: %r" % world.anywhere_status())

    status, tally, path = world.remote_session(service, "relay")
    check(status == 0, "the session through the relay exited %d" % status)
    check_recording(path, tally)
    check(service.log.count(r'"event":"relay_ready"') >= 1, "no relay session was made")

    source = os.path.join(world.root, "outbox", "far.bin")
    os.makedirs(os.path.dirname(source))
    data = os.urandom(5 * 1000 * 1000)
    with open(source, "wb") as f:
        f.write(data)
    sent = world.via(service, "send-file", source, timeout=90)
    check(sent.returncode == 0, "send-file --via exited %d" % sent.returncode)
    saved = os.path.join(world.home, "Downloads", "From far-phone", "far.bin")
    with open(saved, "rb") as f:
        check(hashlib.sha256(f.read()).digest() == hashlib.sha256(data).digest(),
              "the file that arrived differs from the one sent")


def removed_phone_refused(world):
    """Two phones paired nearby both get through; once the user removes one on the computer,
    the host publishes the shorter list and the service refuses that phone before the host."""
    service = world.start_service()
    world.start_anywhere_host(service)
    world.published(service, 0)
    world.pair()
    other = os.path.join(world.root, "other", "identity.json")
    saved_identity, world.identity, world.phone_name = world.identity, other, "other-phone"
    world.pair(prefix="other")
    world.identity, world.phone_name = saved_identity, "far-phone"
    world.published(service, 2)
    for identity in (world.identity, other):
        result = world.via(service, "ls", world.home, identity=identity)
        check(result.returncode == 0, "a paired phone was refused: %r" % result.err)

    listing = subprocess.run([world.tavlio, "devices", "--config-dir", world.config],
                             env=world.env, capture_output=True, timeout=STEP_TIMEOUT)
    lines = [l for l in listing.stdout.decode().splitlines() if "other-phone" in l]
    check(len(lines) == 1, "devices: %r" % listing.stdout)
    mark = service.log.mark()
    removed = subprocess.run([world.tavlio, "remove", lines[0].split()[0], "--config-dir",
                              world.config], env=world.env, capture_output=True,
                             timeout=STEP_TIMEOUT)
    check(removed.returncode == 0, "remove: %r" % removed.stdout)
    world.published(service, 1, start=mark)

    refused = world.via(service, "ls", world.home, identity=other)
    check(refused.returncode == 1, "the removed phone exited %d" % refused.returncode)
    check("403" in refused.err and "not paired" in refused.err,
          "no pairing refusal in %r" % refused.err)
    check(world.via(service, "ls", world.home).returncode == 0, "the kept phone was refused")


def service_restarts_mid_session(world):
    """The service goes away while a session runs through its relay: the session ends, the
    host's retries meet a closed port, and once the service is back on the same port the host
    reconnects by itself, publishes its phones again and the phone gets back in."""
    service = world.start_service()
    world.start_anywhere_host(service)
    world.published(service, 0)
    world.pair()
    world.published(service, 1)
    port = service.port

    path = os.path.join(world.root, "cut.h264")
    argv = [world.phone_bin, "--identity", world.identity, "session", "--via", service.url,
            "--ca", world.ca, world.host_id(), "--seconds", "60", "--record", path]
    mark = world.host_log.mark()
    session, out = world.spawn(argv, "cut")
    out.wait_for(r"^authorized")
    world.host_log.wait_for(r"connected to far-phone", start=mark)
    service.log.wait_for(r'"event":"relay_ready"')
    stop_process(service)
    ended = time.monotonic()
    check(session.wait(STEP_TIMEOUT) is not None, "the cut session did not end")
    out.wait_for(r"^ended: .*connection to the service lost")

    # The host's first retry finds nobody listening and it waits longer (2 s, then 4 s);
    # back on the same port, the service sees it again within that wait, unasked.
    deadline = time.monotonic() + 30
    while True:
        status = world.anywhere_status()
        wait = re.search(r"offline, next try in (\d+) s", status)
        if wait and int(wait.group(1)) > 2:
            break
        check(time.monotonic() < deadline, "no longer back-off, status %r" % status)
        time.sleep(0.1)
    check(world.anywhere_status().startswith("connect from anywhere: offline"),
          "status while away: %r" % world.anywhere_status())
    again = world.start_service(port=port, name="again")
    check(again.port == port, "the service came back on port %d" % again.port)
    again.log.wait_for(r'"event":"host_online"', timeout=30)
    world.published(again, 1)
    log("the host was back %.1f s after the service went away" % (time.monotonic() - ended))

    status, tally, path = world.remote_session(again, "after")
    check(status == 0, "the session after the restart exited %d" % status)
    check_recording(path, tally)


SCENARIOS = {f.__name__: f for f in (session_and_file_over_relay, removed_phone_refused,
                                     service_restarts_mid_session)}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    for name in ("--tavlio", "--phone", "--rendezvous", "--desktop"):
        parser.add_argument(name)
    parser.add_argument("--list", action="store_true")
    parser.add_argument("scenario", nargs="?")
    args = parser.parse_args()
    if args.list:
        print("\n".join(SCENARIOS))
        return 0
    if args.scenario not in SCENARIOS or not all((args.tavlio, args.phone, args.rendezvous,
                                                  args.desktop)):
        parser.error("needs --tavlio, --phone, --rendezvous, --desktop and one of: " +
                     ", ".join(SCENARIOS))
    world = World(args)
    try:
        SCENARIOS[args.scenario](world)
        log("PASS " + args.scenario)
        return 0
    except Skip as e:
        log("SKIP %s: %s" % (args.scenario, e))
        return SKIP
    except (Failure, subprocess.TimeoutExpired) as e:
        log("FAIL %s: %s" % (args.scenario, e))
        return 1
    finally:
        world.close()


if __name__ == "__main__":
    sys.exit(main())
