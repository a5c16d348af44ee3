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
    # Xvfb picks a free display and writes its number to fd 3 (no race with a parallel run).
    Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset \
      3>"$_services_dir/xvfb.display" >"$_services_dir/xvfb.log" 2>&1 &
    _pids+=("$!")
    local n="" i
    for i in $(seq 200); do
      n="$(tr -dc '0-9' <"$_services_dir/xvfb.display" 2>/dev/null || true)"
      [ -n "$n" ] && [ -e "/tmp/.X11-unix/X$n" ] && break
      sleep 0.05
    done
    if [ -n "$n" ]; then
      export DISPLAY=":$n"
    else
      echo "start_test_services: Xvfb did not come up; see $_services_dir/xvfb.log" >&2
    fi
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
