#!/bin/sh
# Runs a command inside a private D-Bus session with nothing else on it, with HOME and XDG_RUNTIME_DIR in a
# temporary folder of its own that is removed afterwards.
set -eu
tmp=$(mktemp -d "${TMPDIR:-/tmp}/voxquill-bus-XXXXXX")
trap 'rm -rf "$tmp"' EXIT INT TERM
mkdir -m 700 "$tmp/home" "$tmp/run"
export HOME="$tmp/home" XDG_RUNTIME_DIR="$tmp/run"
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
status=0
dbus-run-session -- "$@" || status=$?
exit "$status"
