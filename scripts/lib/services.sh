# Services the tests need, started privately for one test run and stopped after it.
# Sourced by scripts/test.

_services_dir=""
_pids=()

start_test_services() {
  _services_dir="$(mktemp -d /tmp/tavlio-services.XXXXXX)"
  # A session bus of our own, so nothing auto-launches one that outlives the run.
  if command -v dbus-daemon >/dev/null; then
    DBUS_SESSION_BUS_ADDRESS="$(dbus-daemon --session --fork --print-address=1 \
      --print-pid=3 3>"$_services_dir/dbus.pid" </dev/null)"
    export DBUS_SESSION_BUS_ADDRESS
    _pids+=("$(cat "$_services_dir/dbus.pid")")
  else
    export DBUS_SESSION_BUS_ADDRESS=disabled:
  fi
  # A private X display for the desktop tests.
  if command -v Xvfb >/dev/null; then
    local n
    for n in $(seq 90 140); do
      [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || break
    done
    Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp -noreset >"$_services_dir/xvfb.log" 2>&1 &
    _pids+=("$!")
    export DISPLAY=":$n"
    for _ in $(seq 100); do
      [ -e "/tmp/.X11-unix/X$n" ] && break
      sleep 0.05
    done
  fi
  export XDG_RUNTIME_DIR="$_services_dir/runtime"
  mkdir -m 0700 -p "$XDG_RUNTIME_DIR"
}

stop_test_services() {
  local p
  for p in "${_pids[@]}"; do
    kill "$p" 2>/dev/null || true
  done
  [ -n "$_services_dir" ] && rm -rf "$_services_dir"
}
