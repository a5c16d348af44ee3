# A desktop on Xorg's dummy video driver: unlike Xvfb it has 16 outputs (DUMMY0-15) that take
# new modes at run time, so the display shaped to the phone is a real output the pointer can
# enter. Runs unprivileged: as root, the server and the window manager run as a system user
# created for it (tavlio-x). Sourced by the run and test scripts.
#
#   start_dummy_desktop [WIDTHxHEIGHT]   starts Xorg + openbox, exports DISPLAY and
#                                        TAVLIO_DUMMY_DISPLAY; returns non-zero on failure
#   stop_dummy_desktop                   stops both and removes the temporary files
#
# VideoRam bounds the largest screen the outputs can span together (256 MiB holds about
# 9000 x 2000 pixels); TAVLIO_DUMMY_VIDEORAM (KiB) overrides it.

_dummy_dir=""
_dummy_pids=()
_dummy_user="tavlio-x"

# Replaces the calling (background) shell with the command, as the desktop's user, so that $!
# is the command's own process id.
_dummy_exec_as() {
  if [ "$(id -u)" = 0 ]; then
    exec setpriv --reuid="$(id -u "$_dummy_user")" --regid="$(id -g "$_dummy_user")" \
      --clear-groups --reset-env -- env HOME="$_dummy_dir/home" "$@"
  else
    exec env HOME="$_dummy_dir/home" "$@"
  fi
}

_dummy_write_config() {
  local size="$1" conf="$2"
  local w="${size%x*}" h="${size#*x}"
  local modeline
  modeline="$(gtf "$w" "$h" 60 | sed -n 's/^ *Modeline *//p')"
  local name="${modeline%% *}"
  cat >"$conf" <<CONF
Section "ServerFlags"
  Option "AutoAddDevices" "false"
  Option "AutoEnableDevices" "false"
  Option "DontVTSwitch" "true"
  Option "AllowMouseOpenFail" "true"
  Option "PciForceNone" "true"
EndSection

Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam ${TAVLIO_DUMMY_VIDEORAM:-256000}
EndSection

Section "Monitor"
  Identifier "monitor"
  HorizSync 5.0 - 1000.0
  VertRefresh 5.0 - 500.0
  Modeline $modeline
EndSection

Section "Screen"
  Identifier "screen"
  Device "dummy"
  Monitor "monitor"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Modes $name
  EndSubSection
EndSection
CONF
}

start_dummy_desktop() {
  local size="${1:-1920x1080}"
  if ! [[ "$size" =~ ^[0-9]+x[0-9]+$ ]]; then
    echo "start_dummy_desktop: size must be WIDTHxHEIGHT, not '$size'" >&2
    return 2
  fi
  local xorg=/usr/lib/xorg/Xorg
  if [ ! -x "$xorg" ] || [ ! -e /usr/lib/xorg/modules/drivers/dummy_drv.so ]; then
    echo "start_dummy_desktop: needs xserver-xorg-core and xserver-xorg-video-dummy" >&2
    return 1
  fi
  _dummy_dir="$(mktemp -d /tmp/tavlio-xorg.XXXXXX)"
  mkdir -p "$_dummy_dir/home" "$_dummy_dir/empty"
  if [ "$(id -u)" = 0 ]; then
    id -u "$_dummy_user" >/dev/null 2>&1 ||
      useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin \
        "$_dummy_user" || return 1
    chown -R "$_dummy_user:" "$_dummy_dir"
    chmod 0755 "$_dummy_dir"
  fi
  _dummy_write_config "$size" "$_dummy_dir/xorg.conf"

  # The server picks a free display itself and writes its number to fd 3: two desktops started
  # at once (parallel test runs) never race for the same one.
  local n=""
  _dummy_exec_as "$xorg" -displayfd 3 -config "$_dummy_dir/xorg.conf" \
    -configdir "$_dummy_dir/empty" -logfile "$_dummy_dir/Xorg.log" -nolisten tcp -noreset \
    -novtswitch -sharevts 3>"$_dummy_dir/display" >"$_dummy_dir/xorg.out" 2>&1 &
  _dummy_pids+=("$!")
  local i
  for i in $(seq 400); do
    n="$(tr -dc '0-9' <"$_dummy_dir/display" 2>/dev/null || true)"
    [ -n "$n" ] && [ -e "/tmp/.X11-unix/X$n" ] && break
    if ! kill -0 "${_dummy_pids[0]}" 2>/dev/null; then
      echo "start_dummy_desktop: Xorg stopped; see $_dummy_dir/Xorg.log" >&2
      tail -n 20 "$_dummy_dir/Xorg.log" >&2 2>/dev/null
      return 1
    fi
    sleep 0.05
  done
  if [ -z "$n" ] || [ ! -e "/tmp/.X11-unix/X$n" ]; then
    echo "start_dummy_desktop: Xorg did not come up (display '${n}')" >&2
    return 1
  fi
  export DISPLAY=":$n"
  export TAVLIO_DUMMY_DISPLAY=":$n"
  if command -v openbox >/dev/null; then
    _dummy_exec_as env DISPLAY=":$n" openbox --sm-disable >"$_dummy_dir/openbox.log" 2>&1 &
    _dummy_pids+=("$!")
  fi
  return 0
}

stop_dummy_desktop() {
  local i
  for ((i = ${#_dummy_pids[@]} - 1; i >= 0; i--)); do
    kill "${_dummy_pids[$i]}" 2>/dev/null || true
    wait "${_dummy_pids[$i]}" 2>/dev/null || true
  done
  _dummy_pids=()
  if [ -n "$_dummy_dir" ]; then
    rm -rf "$_dummy_dir"
    _dummy_dir=""
  fi
}
