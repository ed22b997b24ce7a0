#!/bin/sh
# Runs a command inside a private D-Bus session (with_session_bus.sh: HOME and XDG_RUNTIME_DIR of its own)
# with an unlocked GNOME Keyring (secrets only). The session wrapper ends the keyring daemon with the
# session. Used by the keychain integration tests and the end-to-end tests that keep cloud keys.
set -eu
if [ "${VOXQUILL_IN_KEYRING_SESSION:-}" != 1 ]; then
  here=$(cd "$(dirname "$0")" && pwd)
  VOXQUILL_IN_KEYRING_SESSION=1 exec /bin/sh "$here/with_session_bus.sh" /bin/sh "$here/with_keyring.sh" "$@"
fi
unset VOXQUILL_IN_KEYRING_SESSION
printf pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null
exec "$@"
