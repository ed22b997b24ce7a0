#!/bin/sh
# Runs a command inside a private D-Bus session with nothing else on it, with HOME and XDG_RUNTIME_DIR in a
# temporary folder of its own that is removed afterwards.
# Every process started in the session carries VOXQUILL_SESSION_TAG (the folder's name) in its environment,
# services the bus activates included: a service that daemonizes (gnome-keyring-daemon, the accessibility
# bus) is no child of ours and may outlive the bus with our output pipe open, which keeps ctest waiting on a
# finished test. When the command ends (or the wrapper is stopped), every process with the tag is ended,
# and the wrapper returns only once none is left.
set -eu
tmp=$(mktemp -d "${TMPDIR:-/tmp}/voxquill-bus-XXXXXX")
# The processes whose environment holds the tag, sent the signal $1 (0 only lists them).
tagged() {
  pids=$(grep -lzxF "VOXQUILL_SESSION_TAG=$tmp" /proc/[0-9]*/environ 2>/dev/null |
    sed -n 's#^/proc/\([0-9]*\)/environ$#\1#p') || true
  # shellcheck disable=SC2086 # the ids are words
  if [ -n "$pids" ]; then kill -"$1" $pids 2>/dev/null || true; fi
  echo $pids
}
end_session() {
  left=$(tagged TERM)
  tries=0
  while [ -n "$left" ] && [ "$tries" -lt 50 ]; do
    sleep 0.1
    tries=$((tries + 1))
    left=$(tagged 0)
  done
  if [ -n "$left" ]; then
    echo "with_session_bus: ending what did not stop: $left" >&2
    left=$(tagged KILL)
  fi
}
cleanup() {
  end_session
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 143' INT TERM
mkdir -m 700 "$tmp/home" "$tmp/run"
export HOME="$tmp/home" XDG_RUNTIME_DIR="$tmp/run"
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
status=0
VOXQUILL_SESSION_TAG="$tmp" dbus-run-session -- "$@" || status=$?
exit "$status"
