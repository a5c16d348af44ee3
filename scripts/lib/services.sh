# Services the tests need, started privately for one test run and stopped after it.
# Sourced by scripts/test.

_services_dir=""
_pids=()
_dummy_started=0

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
  # A dummy-driver Xorg desktop too, for tests that change the display layout (Xvfb cannot):
  # they find it in TAVLIO_DUMMY_DISPLAY; DISPLAY stays on Xvfb.
  # shellcheck source=scripts/lib/xorg_dummy.sh
  source "$(dirname "${BASH_SOURCE[0]}")/xorg_dummy.sh"
  local xvfb_display="${DISPLAY:-}"
  if start_dummy_desktop 1920x1080 >"$_services_dir/dummy.log" 2>&1; then
    _dummy_started=1
  else
    unset TAVLIO_DUMMY_DISPLAY
  fi
  if [ -n "$xvfb_display" ]; then export DISPLAY="$xvfb_display"; else unset DISPLAY; fi
  export XDG_RUNTIME_DIR="$_services_dir/runtime"
  mkdir -m 0700 -p "$XDG_RUNTIME_DIR"
}

stop_test_services() {
  local p
  if [ "${_dummy_started:-0}" = 1 ]; then
    stop_dummy_desktop
    _dummy_started=0
  fi
  for p in "${_pids[@]}"; do
    kill "$p" 2>/dev/null || true
  done
  [ -n "$_services_dir" ] && rm -rf "$_services_dir"
}
