#!/bin/bash
# Runs a command inside a private headless GNOME compositor: a private runtime folder and session
# bus, PipeWire and WirePlumber, then mutter with one virtual monitor. The command gets
# WAYLAND_DISPLAY, XDG_RUNTIME_DIR and DBUS_SESSION_BUS_ADDRESS of that session.
#   mutter_session.sh WIDTHxHEIGHT COMMAND...
# Exit status: the command's, or 77 when the compositor cannot start here.
set -u
size=$1
shift
for tool in dbus-run-session mutter pipewire wireplumber gdbus; do
  command -v "$tool" >/dev/null || { echo "mutter_session: $tool is not installed" >&2; exit 77; }
done
if [ -z "${MUTTER_SESSION_INNER:-}" ]; then
  runtime=$(mktemp -d /tmp/tavlio-wayland-XXXXXX)
  chmod 700 "$runtime"
  MUTTER_SESSION_INNER=1 XDG_RUNTIME_DIR=$runtime exec dbus-run-session -- "$0" "$size" "$@"
fi
unset DISPLAY WAYLAND_DISPLAY
export XDG_SESSION_TYPE=wayland NO_AT_BRIDGE=1 GTK_A11Y=none
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$XDG_RUNTIME_DIR"
}
trap cleanup EXIT
pipewire >"$XDG_RUNTIME_DIR/pipewire.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -S "$XDG_RUNTIME_DIR/pipewire-0" ] && break; sleep 0.05; done
wireplumber >"$XDG_RUNTIME_DIR/wireplumber.log" 2>&1 &
pids+=($!)
mutter --headless --wayland --no-x11 --wayland-display=wayland-tavlio \
  --virtual-monitor "$size" >"$XDG_RUNTIME_DIR/mutter.log" 2>&1 &
mutter_pid=$!
pids+=($mutter_pid)
# Ready once its services are on the bus; given up when it exits or after 20 s.
ready=
for _ in $(seq 20); do
  if ! kill -0 "$mutter_pid" 2>/dev/null; then
    break
  fi
  if gdbus wait --session --timeout 1 org.gnome.Mutter.ScreenCast &&
     gdbus wait --session --timeout 1 org.gnome.Mutter.RemoteDesktop; then
    ready=1
    break
  fi
done
if [ -z "$ready" ]; then
  echo "mutter_session: the compositor did not start:" >&2
  tail -n 20 "$XDG_RUNTIME_DIR/mutter.log" >&2
  exit 77
fi
export WAYLAND_DISPLAY=wayland-tavlio
"$@"
