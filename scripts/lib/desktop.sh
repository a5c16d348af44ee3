# The desktop the host runs on: the current one when $DISPLAY is reachable, otherwise an embedded
# virtual one: Xorg with the dummy driver (so a display shaped to the phone can be added) with
# the openbox window manager, or Xvfb with openbox where the dummy driver cannot run.
# Sourced by scripts/run and tests.
#
#   desktop_reachable          true when $DISPLAY is set and an X server answers on it
#   start_embedded_desktop     starts the virtual desktop; exports DISPLAY
#   stop_embedded_desktop      stops it (safe to call twice, or when nothing was started)
# TAVLIO_DESKTOP_SIZE (default 1920x1080x24) sets the virtual screen.

# shellcheck source=scripts/lib/xorg_dummy.sh
source "$(dirname "${BASH_SOURCE[0]}")/xorg_dummy.sh"
_desktop_dummy=0

_desktop_dir=""
_desktop_pids=()

desktop_reachable() {
  [ -n "${DISPLAY:-}" ] || return 1
  if command -v xdpyinfo >/dev/null; then
    xdpyinfo >/dev/null 2>&1
  else
    local n="${DISPLAY#*:}"
    n="${n%%.*}"
    [ -S "/tmp/.X11-unix/X$n" ]
  fi
}

start_embedded_desktop() {
  local size="${TAVLIO_DESKTOP_SIZE:-1920x1080x24}" n="" _
  if start_dummy_desktop "${size%x*}"; then
    _desktop_dummy=1
    echo "desktop: embedded virtual desktop (Xorg dummy) on DISPLAY=$DISPLAY (${size%x*})" >&2
    return 0
  fi
  stop_dummy_desktop
  echo "desktop: the dummy Xorg desktop did not start; using Xvfb (no shaped displays)" >&2
  command -v Xvfb >/dev/null || { echo "desktop: Xvfb is not installed (scripts/deps)" >&2; return 1; }
  _desktop_dir="$(mktemp -d /tmp/tavlio-desktop.XXXXXX)"
  # Xvfb picks a free display itself and writes its number once it accepts connections.
  Xvfb -displayfd 3 -screen 0 "$size" -nolisten tcp -noreset \
    3>"$_desktop_dir/display" >"$_desktop_dir/xvfb.log" 2>&1 &
  _desktop_pids+=("$!")
  for _ in $(seq 200); do
    n="$(tr -dc '0-9' <"$_desktop_dir/display" 2>/dev/null)"
    [ -n "$n" ] && break
    kill -0 "${_desktop_pids[0]}" 2>/dev/null || break
    sleep 0.05
  done
  if [ -z "$n" ]; then
    echo "desktop: Xvfb did not start:" >&2
    cat "$_desktop_dir/xvfb.log" >&2
    stop_embedded_desktop
    return 1
  fi
  export DISPLAY=":$n"
  if command -v openbox >/dev/null; then
    openbox --sm-disable >"$_desktop_dir/openbox.log" 2>&1 &
    _desktop_pids+=("$!")
  else
    echo "desktop: openbox is not installed; running without a window manager" >&2
  fi
  echo "desktop: embedded virtual desktop on DISPLAY=$DISPLAY ($size)" >&2
}

stop_embedded_desktop() {
  local i
  if [ "$_desktop_dummy" = 1 ]; then
    stop_dummy_desktop
    _desktop_dummy=0
  fi
  # Window manager first, then the X server.
  for ((i = ${#_desktop_pids[@]} - 1; i >= 0; i--)); do
    kill "${_desktop_pids[$i]}" 2>/dev/null || true
  done
  for i in "${_desktop_pids[@]}"; do
    wait "$i" 2>/dev/null || true
  done
  _desktop_pids=()
  [ -n "$_desktop_dir" ] && rm -rf "$_desktop_dir"
  _desktop_dir=""
}
