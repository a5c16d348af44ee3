#!/usr/bin/env bash
# The host advertises "_kestrow._tcp" with its real port, found through avahi-browse.
#
# Everything that multicasts runs inside a network namespace made here, with a veth pair of its
# own, a private /run (so a private system bus and avahi-daemon), and avahi limited to that
# pair: nothing reaches the machine's real interfaces. Needs root (ip netns); skips otherwise.
#
#   discovery_e2e.sh TAVLIO_BIN [PLATFORM_TESTS_BIN]
# Exit status: 0 passed, 1 failed, 77 skipped.
set -uo pipefail

SKIP=77
tavlio="$(readlink -f "${1:?usage: discovery_e2e.sh TAVLIO_BIN}")"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

if [ "${TAVLIO_DISCOVERY_INSIDE:-}" != 1 ]; then
  # Outside: make the namespace, then run this script again inside it.
  [ "$(id -u)" -eq 0 ] || { echo "skipped: needs root for network namespaces"; exit $SKIP; }
  for tool in ip avahi-daemon avahi-browse dbus-daemon; do
    command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit $SKIP; }
  done
  ns="tavlio-disc-$$"
  if ! ip netns add "$ns" 2>/dev/null; then
    echo "skipped: cannot create a network namespace"
    exit $SKIP
  fi
  trap 'ip netns del "$ns" 2>/dev/null' EXIT
  ip -n "$ns" link set lo up
  ip -n "$ns" link add tvl0 type veth peer name tvl1
  ip -n "$ns" addr add 10.213.0.1/24 dev tvl0
  ip -n "$ns" addr add 10.213.0.2/24 dev tvl1
  ip -n "$ns" link set tvl0 up
  ip -n "$ns" link set tvl1 up
  # `ip netns exec` gives the command a mount namespace of its own; /run is replaced there.
  ip netns exec "$ns" env TAVLIO_DISCOVERY_INSIDE=1 bash "$here/discovery_e2e.sh" "$@"
  exit $?
fi

# Inside the namespace from here on.
work="$(mktemp -d /tmp/tavlio-discovery-XXXXXX)"
pids=()
cleanup() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAILED: $*"; for f in "$work"/*.log; do echo "--- $f"; cat "$f"; done; exit 1; }

mount -t tmpfs -o mode=0755 tmpfs /run || fail "cannot mount a private /run"
mkdir -p /run/dbus /run/avahi-daemon

cat >"$work/system-bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=/run/dbus/system_bus_socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
CONF
dbus-daemon --config-file="$work/system-bus.conf" --nofork --nopidfile \
  >"$work/dbus.log" 2>&1 &
pids+=($!)
export DBUS_SYSTEM_BUS_ADDRESS=unix:path=/run/dbus/system_bus_socket
export DBUS_SESSION_BUS_ADDRESS=disabled:
unset DISPLAY
for _ in $(seq 100); do [ -S /run/dbus/system_bus_socket ] && break; sleep 0.05; done
[ -S /run/dbus/system_bus_socket ] || fail "the private system bus did not start"

cat >"$work/avahi.conf" <<CONF
[server]
host-name=tavlio-e2e
use-ipv4=yes
use-ipv6=no
allow-interfaces=tvl0
enable-dbus=yes
ratelimit-interval-usec=1000000
ratelimit-burst=1000
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
[reflector]
enable-reflector=no
CONF

start_avahi() {
  avahi-daemon -f "$work/avahi.conf" --no-drop-root --no-chroot --no-rlimits \
    >>"$work/avahi.log" 2>&1 &
  avahi_pid=$!
  pids+=($avahi_pid)
  for _ in $(seq 200); do
    avahi-browse -apt >/dev/null 2>&1 && return 0
    sleep 0.05
  done
  fail "avahi-daemon did not come up"
}

# Resolved "_kestrow._tcp" services as "NAME;PORT" lines, with avahi-browse's \DDD escapes decoded.
browse() {
  avahi-browse -rpt _kestrow._tcp 2>/dev/null | /usr/bin/python3 -c '
import re, sys
for line in sys.stdin:
    f = line.rstrip("\n").split(";")
    if len(f) >= 9 and f[0] == "=" and f[4] == "_kestrow._tcp" and f[5] == "local":
        name = re.sub(r"\\(\d{3})", lambda m: chr(int(m.group(1))), f[3])
        name = re.sub(r"\\(.)", r"\1", name)
        print("%s;%s" % (name, f[8]))
'
}

# Waits until avahi-browse resolves a "_kestrow._tcp" service named $1 (regex) on port $2.
expect_service() {
  local name="$1" port="$2" out
  for _ in $(seq 60); do
    out="$(browse)"
    if printf '%s\n' "$out" | grep -Eq "${name};${port}\$"; then
      return 0
    fi
    sleep 0.25
  done
  echo "avahi-browse saw:"; printf '%s\n' "$out"
  fail "no _kestrow._tcp service matching '$name' on port $port"
}

# Starts a host in its own folders; sets host_pid and host_port.
start_host() {
  local tag="$1"
  mkdir -p "$work/$tag/run" && chmod 700 "$work/$tag/run"
  XDG_RUNTIME_DIR="$work/$tag/run" HOME="$work/$tag/home" \
    "$tavlio" --headless --port 0 --config-dir "$work/$tag/config" </dev/null \
    >"$work/$tag.log" 2>&1 &
  host_pid=$!
  pids+=($host_pid)
  host_port=""
  for _ in $(seq 200); do
    host_port="$(sed -n 's/^tavlio: listening on port \([0-9]*\)$/\1/p' "$work/$tag.log")"
    [ -n "$host_port" ] && return 0
    sleep 0.05
  done
  fail "host $tag never listened"
}

start_avahi
name="$(hostname)"
name_re="^$(printf '%s' "${name:0:63}" | sed 's/[][\.*^$(){}+?|]/\\&/g')"

start_host first
first_port=$host_port
first_pid=$host_pid
expect_service "${name_re}" "$first_port"
grep -q "cannot be discovered" "$work/first.log" && fail "the host said it cannot be discovered"

# A second host with the same name gets Avahi's alternative name, on its own port.
start_host second
second_pid=$host_pid
expect_service "${name_re} #2" "$host_port"
expect_service "${name_re}" "$first_port"

# The daemon restarts: the service comes back without restarting the host.
kill "$avahi_pid"; wait "$avahi_pid" 2>/dev/null
start_avahi
expect_service "${name_re}" "$first_port"

# A host that stops takes its advertisement with it.
kill -TERM "$second_pid"
wait "$second_pid"; rc=$?
[ "$rc" -eq 0 ] || fail "second host exited $rc"
for _ in $(seq 60); do
  browse | grep -q " #2;" || break
  sleep 0.25
done
browse | grep -q " #2;" && fail "stopped host still advertised"

kill -TERM "$first_pid"
wait "$first_pid"; rc=$?
[ "$rc" -eq 0 ] || fail "first host exited $rc"
echo "passed"
