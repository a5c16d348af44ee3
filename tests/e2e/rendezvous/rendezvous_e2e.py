#!/usr/bin/python3
"""The rendezvous service end to end on loopback: tavlio-rendezvous serving TLS with a
certificate from a CA made for the scenario, the real host (tavlio --headless) behind a stand-in
for its reach-from-anywhere side (it holds the host's signalling socket, publishes the paired
phones and bridges each relay session to the host's TCP port), and tavlio-phone --via.

  rendezvous_e2e.py --tavlio BIN --phone BIN --rendezvous BIN --standin BIN SCENARIO
  rendezvous_e2e.py --list

Exit status: 0 passed, 1 failed, 77 skipped. With KEEP=1 the scenario's folder stays in /tmp.
"""

import argparse
import base64
import hashlib
import hmac
import json
import os
import resource
import shutil
import socket
import ssl
import subprocess
import sys
import time
import urllib.error
import urllib.request

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib"))
from e2e_support import (SKIP, STEP_TIMEOUT, XDG_DIRS, DesktopWorld, Failure, Skip,  # noqa: E402
                         check, log, stop_process)

IDENTITY_SERVICE = "com.fenmarch.kestrow.identity"
TURN_SECRET = "turn-secret-for-this-scenario"


def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def free_port():
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


class World(DesktopWorld):
    def __init__(self, args):
        super().__init__(args.tavlio, args.phone, None, prefix="tavlio-e2e-rendezvous-",
                         phone_name="remote-phone",
                         identity=os.path.join("phone", "identity.json"),
                         clear=XDG_DIRS + ("DISPLAY",))
        self.rendezvous_bin, self.standin_bin = args.rendezvous, args.standin
        self.ca = None
        self.services = []

    # -- certificates ---------------------------------------------------------------------
    def make_ca(self):
        """A CA and a certificate for 127.0.0.1 signed by it, made with openssl."""
        if not shutil.which("openssl"):
            raise Skip("no openssl")
        d = os.path.join(self.root, "tls")
        os.makedirs(d)

        def run(*argv):
            subprocess.run(["openssl"] + list(argv), cwd=d, check=True, capture_output=True)

        run("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
            "-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj", "/CN=Scenario CA",
            "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
            "keyUsage=critical,keyCertSign")
        run("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
            "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1")
        with open(os.path.join(d, "ext.cnf"), "w") as f:
            f.write("subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n")
        run("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
            "-CAcreateserial", "-out", "server.pem", "-days", "2", "-extfile", "ext.cnf")
        self.ca = os.path.join(d, "ca.pem")
        return d

    # -- processes ------------------------------------------------------------------------
    def start_rendezvous(self, *extra, name="rendezvous", tls=True):
        argv = [self.rendezvous_bin, "--listen", "127.0.0.1:0", "--instance", name,
                "--stun", "stun:127.0.0.1:3478", "--turn", "turn:127.0.0.1:3478?transport=udp"]
        if tls:
            d = self.ca and os.path.dirname(self.ca) or self.make_ca()
            argv += ["--cert", os.path.join(d, "server.pem"), "--key",
                     os.path.join(d, "server.key")]
        env = dict(self.env, TAVLIO_TURN_SECRET=TURN_SECRET)
        proc = subprocess.Popen(argv + list(extra), env=env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.background.append(proc)
        from e2e_support import Lines
        proc.log = Lines(proc.stderr, name + "> ")
        listening = json.loads(proc.log.wait_for(r'"event":"listening"').string)
        proc.port = listening["port"]
        proc.url = "https://127.0.0.1:%d" % proc.port
        self.services.append(proc)
        return proc

    def host_key_file(self):
        """The host's identity key (base64 of its 32 bytes) from its keychain file."""
        with open(os.path.join(self.config, "keychain.json")) as f:
            items = json.load(f)["items"]
        value = next(i["value"] for i in items if i["service"] == IDENTITY_SERVICE)
        path = os.path.join(self.root, "host-key.b64")
        with open(path, "w") as f:
            f.write(value + "\n")
        os.chmod(path, 0o600)
        return path

    def host_public_key(self):
        from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey
        from cryptography.hazmat.primitives import serialization
        with open(self.host_key_file()) as f:
            seed = base64.b64decode(f.read().strip())
        key = Ed25519PrivateKey.from_private_bytes(seed)
        raw = key.public_key().public_bytes(serialization.Encoding.Raw,
                                            serialization.PublicFormat.Raw)
        return key, raw

    def start_standin(self, service, phones, *extra):
        argv = [self.standin_bin, "--service", service.url, "--ca", self.ca, "--key-file",
                self.host_key_file(), "--forward", str(self.port)]
        for identity in phones:
            argv += ["--phone-identity", identity]
        proc, out = self.spawn(argv + list(extra), "standin")
        out.wait_for(r"^online [0-9a-f]{64}$")
        out.wait_for(r"^published 204$")
        return proc

    def host_id(self, identity=None):
        path = os.path.join(os.path.dirname(identity or self.identity), "known_hosts.json")
        with open(path) as f:
            hosts = json.load(f)["hosts"]
        check(len(hosts) == 1, "the phone knows %d hosts" % len(hosts))
        return next(iter(hosts))

    def via(self, service, command, *extra, identity=None, timeout=STEP_TIMEOUT):
        argv = [self.phone_bin, "--identity", identity or self.identity, command, "--via",
                service.url, "--ca", self.ca, self.host_id(identity)] + list(extra)
        result = subprocess.run(argv, env=self.env, stdin=subprocess.DEVNULL,
                                capture_output=True, timeout=timeout)
        result.out = result.stdout.decode("utf-8", "replace")
        result.err = result.stderr.decode("utf-8", "replace")
        for line in result.out.splitlines():
            log("phone> " + line)
        for line in result.err.splitlines():
            log("phone! " + line)
        return result

    def ready(self):
        """A host with the scenario's phone paired on the local network."""
        self.start_host()
        self.pair()


# -- requests made here -----------------------------------------------------------------------
def signed_get(world, service, key, public, ts, path="/v1/ice", sign_room=None, tamper=False):
    """GET path?room&pk&ts&sig signed the host's way; (status, JSON body)."""
    room = hashlib.sha256(b"kestrow-room-v1" + public).hexdigest()
    signature = key.sign(("kestrow-mac:%s:%d" % (sign_room or room, ts)).encode())
    if tamper:
        signature = bytes([signature[0] ^ 1]) + signature[1:]
    query = "room=%s&pk=%s&ts=%d&sig=%s" % (room, b64url(public), ts, b64url(signature))
    return fetch(world, service, path + "?" + query)


def fetch(world, service, target):
    context = ssl.create_default_context(cafile=world.ca)
    try:
        with urllib.request.urlopen(service.url + target, context=context, timeout=10) as r:
            return r.status, json.loads(r.read() or b"null")
    except urllib.error.HTTPError as e:
        return e.code, json.loads(e.read() or b"null")


def upgrade_status(world, service, target):
    """The status the service answers a WebSocket upgrade of target with."""
    context = ssl.create_default_context(cafile=world.ca)
    with socket.create_connection(("127.0.0.1", service.port), timeout=10) as raw:
        with context.wrap_socket(raw, server_hostname="127.0.0.1") as s:
            s.sendall(("GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                       "Connection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                       "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n" % target).encode())
            line = s.recv(4096).split(b"\r\n", 1)[0].decode()
            return int(line.split()[1])


# -- scenarios --------------------------------------------------------------------------------
def files_over_relay(world):
    """A paired phone lists a folder and sends a file larger than the relay's window through
    the service; what lands on the computer is what was sent."""
    world.ready()
    service = world.start_rendezvous()
    world.start_standin(service, [world.identity])
    folder = os.path.join(world.home, "remote")
    os.makedirs(os.path.join(folder, "inner"))
    with open(os.path.join(folder, "note.txt"), "w") as f:
        f.write("far away\n")
    listing = world.via(service, "ls", folder, "--json")
    check(listing.returncode == 0, "ls --via exited %d" % listing.returncode)
    entries = json.loads(listing.out.strip().splitlines()[-1])["entries"]
    check([e["name"] for e in entries] == ["inner", "note.txt"], "entries %r" % entries)

    source = os.path.join(world.root, "outbox", "big.bin")
    os.makedirs(os.path.dirname(source))
    data = os.urandom(9 * 1000 * 1000)
    with open(source, "wb") as f:
        f.write(data)
    sent = world.via(service, "send-file", source, timeout=90)
    check(sent.returncode == 0, "send-file --via exited %d" % sent.returncode)
    saved = os.path.join(world.home, "Downloads", "From remote-phone", "big.bin")
    with open(saved, "rb") as f:
        check(hashlib.sha256(f.read()).digest() == hashlib.sha256(data).digest(),
              "the file that arrived differs from the one sent")
    service.log.wait_for(r'"event":"relay_closed".*"side":"mac"')
    check(service.log.count(r'"event":"relay_ready"') == 2, "not one relay session per command")
    # Nothing secret reaches the log: no signature, no TURN secret.
    text = service.log.text()
    check(TURN_SECRET not in text and "sig=" not in text, "the log holds a secret")


def unpaired_phone_refused(world):
    """A phone the host has paired but not published is refused by the service before it
    reaches the host; published during a pairing window it gets through."""
    world.ready()
    other = os.path.join(world.root, "other", "identity.json")
    world.phone_name, saved_identity = "other-phone", world.identity
    world.identity = other
    world.pair(prefix="other")
    world.identity = saved_identity
    service = world.start_rendezvous()
    standin = world.start_standin(service, [world.identity])

    refused = world.via(service, "ls", world.home, identity=other)
    check(refused.returncode == 1, "the unpublished phone exited %d" % refused.returncode)
    check("403" in refused.err and "not paired" in refused.err,
          "no pairing refusal in %r" % refused.err)
    check(world.via(service, "ls", world.home).returncode == 0, "the published phone was refused")

    # A pairing window opened by the host lets any signed phone through to the host. (The
    # host's queries are the same within one second, so the new one waits for the next.)
    stop_process(standin)
    started = int(time.time())
    while int(time.time()) == started:
        time.sleep(0.05)
    world.start_standin(service, [], "--pairing-window", "60")
    through = world.via(service, "ls", world.home, identity=other)
    check(through.returncode == 0, "the phone was refused during the pairing window")

    # A phone that never paired does not know the room at all.
    stranger = os.path.join(world.root, "stranger", "identity.json")
    os.makedirs(os.path.dirname(stranger), mode=0o700)
    argv = [world.phone_bin, "--identity", stranger, "ls", "--via", service.url, "--ca",
            world.ca, "no-such-host", world.home]
    result = subprocess.run(argv, env=world.env, capture_output=True, timeout=STEP_TIMEOUT)
    check(result.returncode == 1 and b"not a host this phone has paired with" in result.stderr,
          "the stranger: %r" % result.stderr)


def signed_queries_refused(world):
    """The host's signed query as this test signs it: accepted once, refused when the
    signature is bad, the time outside the window, the query replayed or the key another
    room's; the accepted answer holds TURN credentials the TURN server would accept."""
    world.ready()
    service = world.start_rendezvous()
    world.start_standin(service, [world.identity])
    key, public = world.host_public_key()
    now = int(time.time())
    cases = [
        ("good", dict(ts=now), 200, None),
        ("replayed", dict(ts=now), 401, "replayed"),
        ("bad signature", dict(ts=now - 1, tamper=True), 401, "bad signature"),
        ("expired", dict(ts=now - 400), 401, "expired"),
        ("from the future", dict(ts=now + 400), 401, "from the future"),
        ("signed for another room", dict(ts=now - 2, sign_room="0" * 64), 401, "bad signature"),
    ]
    for name, kwargs, status, reason in cases:
        got, body = signed_get(world, service, key, public, **kwargs)
        check(got == status, "%s: status %d, not %d (%r)" % (name, got, status, body))
        if reason:
            check(body == {"error": reason}, "%s: %r" % (name, body))
        if status == 200:
            servers = body["iceServers"]
            check(servers[0] == {"urls": ["stun:127.0.0.1:3478"]}, "stun %r" % servers)
            turn = servers[1]
            expiry, user = turn["username"].split(":", 1)
            check(now + 3500 < int(expiry) < now + 3700 and user.startswith("mac-"),
                  "username %r" % turn["username"])
            expected = base64.b64encode(hmac.new(TURN_SECRET.encode(), turn["username"].encode(),
                                                 hashlib.sha1).digest()).decode()
            check(turn["credential"] == expected, "the TURN password does not check out")
    # Another host's key for this room.
    from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey
    from cryptography.hazmat.primitives import serialization
    other = Ed25519PrivateKey.generate()
    other_public = other.public_key().public_bytes(serialization.Encoding.Raw,
                                                   serialization.PublicFormat.Raw)
    room = hashlib.sha256(b"kestrow-room-v1" + public).hexdigest()
    signature = other.sign(("kestrow-mac:%s:%d" % (room, now)).encode())
    status = upgrade_status(world, service, "/v1/room/%s/mac?pk=%s&ts=%d&sig=%s" %
                            (room, b64url(other_public), now, b64url(signature)))
    check(status == 403, "a stranger's key for the room's host socket: %d" % status)
    got, body = fetch(world, service, "/healthz")
    check(got == 200 and body["hosts"] == 1 and body["status"] == "ok", "health %r" % body)


def two_instances_one_redis(world):
    """Two instances share one Redis: the host's side on one, the phone on the other."""
    redis = shutil.which("redis-server")
    if not redis:
        raise Skip("no redis-server")
    port = free_port()
    proc, out = world.spawn([redis, "--port", str(port), "--bind", "127.0.0.1", "--save", "",
                             "--appendonly", "no", "--dir", world.root], "redis")
    out.wait_for(r"Ready to accept connections")
    world.ready()
    a = world.start_rendezvous("--redis", "127.0.0.1:%d" % port, name="one")
    b = world.start_rendezvous("--redis", "127.0.0.1:%d" % port, name="two")
    world.start_standin(a, [world.identity])
    result = world.via(b, "ls", world.home, "--json")
    check(result.returncode == 0, "ls through the second instance exited %d" % result.returncode)
    a.log.wait_for(r'"event":"relay_ready"')
    b.log.wait_for(r'"event":"phone_joined"')
    check(a.log.count(r'"event":"phone_joined"') == 0, "the phone joined on the host's instance")
    # More than the relay's window crosses between the instances, held back by the ends' acks.
    source = os.path.join(world.root, "outbox", "across.bin")
    os.makedirs(os.path.dirname(source))
    data = os.urandom(6 * 1000 * 1000)
    with open(source, "wb") as f:
        f.write(data)
    sent = world.via(b, "send-file", source, timeout=90)
    check(sent.returncode == 0, "send-file across the instances exited %d" % sent.returncode)
    with open(os.path.join(world.home, "Downloads", "From remote-phone", "across.bin"), "rb") as f:
        check(f.read() == data, "the file that crossed the instances differs")
    # A query replayed to the other instance is refused there too.
    key, public = world.host_public_key()
    now = int(time.time())
    check(signed_get(world, a, key, public, now)[0] == 200, "the first query was refused")
    got, body = signed_get(world, b, key, public, now)
    check(got == 401 and body == {"error": "replayed"}, "replay on the other instance: %d" % got)


def fds(pid):
    return len(os.listdir("/proc/%d/fd" % pid))


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def flood_while_pair_connects(world):
    """Half-open, garbage and stalled-TLS connections from other loopback addresses while a
    paired phone reaches the host: the phone gets through, the service's descriptors stay
    within its per-address limit, and it drops the stalled connections by itself."""
    world.ready()
    per_address = 16
    service = world.start_rendezvous("--max-per-address", str(per_address),
                                     "--header-timeout", "2")
    world.start_standin(service, [world.identity])
    baseline = fds(service.pid)
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, 4096), hard))
    sources = ["127.0.0.%d" % i for i in range(2, 8)]
    flood = []
    try:
        for round_ in range(3):
            for source in sources:
                for i in range(per_address * 2):
                    s = socket.socket()
                    s.setblocking(False)
                    s.bind((source, 0))
                    try:
                        s.connect(("127.0.0.1", service.port))
                    except BlockingIOError:
                        pass
                    flood.append(s)
                    kind = i % 3
                    time.sleep(0)
                    try:
                        if kind == 1:
                            s.send(b"GET /v1/room/" + b"x" * 3000 + b" HTTP/1.1\r\n")
                        elif kind == 2:
                            s.send(b"\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03")
                    except OSError:
                        pass
            peak = fds(service.pid)
            log("round %d: %d flood sockets, %d descriptors in the service (baseline %d)" %
                (round_, len(flood), peak, baseline))
            check(peak <= baseline + per_address * len(sources) + 16,
                  "%d descriptors open (baseline %d)" % (peak, baseline))
            if round_ == 0:
                # The good pair while the flood holds its connections.
                result = world.via(service, "ls", world.home)
                check(result.returncode == 0, "the paired phone did not get through the flood")
        check(rss_kib(service.pid) < 200 * 1024, "%d KiB resident" % rss_kib(service.pid))
        # The flood's sockets stay open: the service drops them by itself once their headers
        # (or TLS handshakes) are overdue.
        deadline = time.monotonic() + 30
        while fds(service.pid) > baseline + 4 and time.monotonic() < deadline:
            time.sleep(0.2)
        check(fds(service.pid) <= baseline + 4,
              "%d descriptors with the flood held open (baseline %d)" %
              (fds(service.pid), baseline))
    finally:
        for s in flood:
            s.close()
    health = fetch(world, service, "/healthz")
    check(health[0] == 200, "no health answer after the flood")


SCENARIOS = {f.__name__: f for f in (files_over_relay, unpaired_phone_refused,
                                     signed_queries_refused, two_instances_one_redis,
                                     flood_while_pair_connects)}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    for name in ("--tavlio", "--phone", "--rendezvous", "--standin"):
        parser.add_argument(name)
    parser.add_argument("--list", action="store_true")
    parser.add_argument("scenario", nargs="?")
    args = parser.parse_args()
    if args.list:
        print("\n".join(SCENARIOS))
        return 0
    if args.scenario not in SCENARIOS or not all((args.tavlio, args.phone, args.rendezvous,
                                                  args.standin)):
        parser.error("needs --tavlio, --phone, --rendezvous, --standin and one of: " +
                     ", ".join(SCENARIOS))
    try:
        import cryptography  # noqa: F401
    except ImportError:
        log("SKIP: python3-cryptography is missing")
        return SKIP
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
