#!/bin/sh
# Runs a command against a private X server (Xvfb with XTest and XInput 2) inside a private D-Bus session, so the
# accessibility bus and registry the command starts on demand are its own. The display number is chosen by Xvfb
# (-displayfd), so parallel runs never collide. HOME and XDG_RUNTIME_DIR come from with_session_bus.sh.
# VOXQUILL_X_WM=1 adds a window manager (openbox), VOXQUILL_X_COMPOSITOR=1 a compositor (xcompmgr), without
# which transparent windows show black.
set -eu
if [ "${VOXQUILL_IN_X_SESSION:-}" != 1 ]; then
  here=$(cd "$(dirname "$0")" && pwd)
  VOXQUILL_IN_X_SESSION=1 exec /bin/sh "$here/with_session_bus.sh" /bin/sh "$here/with_x_session.sh" "$@"
fi
unset VOXQUILL_IN_X_SESSION
fifo="$XDG_RUNTIME_DIR/displayfd"
mkfifo "$fifo"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset +extension XTEST +extension XInputExtension \
  3>"$fifo" 2>"$XDG_RUNTIME_DIR/xvfb.log" &
xvfb=$!
helpers=""
cleanup() {
  for pid in $helpers; do kill "$pid" 2>/dev/null || true; done
  kill "$xvfb" 2>/dev/null || true
  wait 2>/dev/null || true
}
trap cleanup EXIT INT TERM
display=""
read -r display <"$fifo" || true
if [ -z "$display" ]; then
  echo "with_x_session: Xvfb did not start" >&2
  cat "$XDG_RUNTIME_DIR/xvfb.log" >&2 || true
  exit 1
fi
export DISPLAY=":$display"
if [ -n "${VOXQUILL_X_WM:-}" ]; then
  openbox --sm-disable >"$XDG_RUNTIME_DIR/openbox.log" 2>&1 &
  helpers="$helpers $!"
fi
if [ -n "${VOXQUILL_X_COMPOSITOR:-}" ]; then
  xcompmgr >"$XDG_RUNTIME_DIR/xcompmgr.log" 2>&1 &
  helpers="$helpers $!"
fi
# GTK joins the accessibility bus, which the session bus activates on demand.
unset NO_AT_BRIDGE
status=0
"$@" || status=$?
exit "$status"
