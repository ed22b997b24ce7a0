#!/bin/sh
# Runs a command inside a private D-Bus session with an unlocked GNOME Keyring (secrets only), with HOME and
# XDG_RUNTIME_DIR in a temporary folder of its own that is removed afterwards. The keyring daemon goes away
# with its session bus. Used by the keychain integration tests.
set -eu
tmp=$(mktemp -d "${TMPDIR:-/tmp}/voxquill-keyring-XXXXXX")
trap 'rm -rf "$tmp"' EXIT INT TERM
mkdir -m 700 "$tmp/home" "$tmp/run"
export HOME="$tmp/home" XDG_RUNTIME_DIR="$tmp/run"
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
status=0
dbus-run-session -- sh -c 'echo -n pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null; exec "$@"' \
  sh "$@" || status=$?
exit "$status"
