#!/bin/sh
# Each test wrapper ends what was started on its session bus before it returns, services the bus activated
# included, so that no process is left holding the test's output pipe. The case's command has the bus
# activate a service that daemonizes (a session of its own, our stdout and stderr kept) and would live on
# for ten minutes, waits until it runs, and ends. The wrapper's output goes through a pipe whose end must
# come within a minute.
set -u
support="$(cd "$(dirname "$0")" && pwd)"
tmp="$(mktemp -d)"
cleanup() {
  for f in "$tmp"/*.pid; do
    if [ -s "$f" ]; then kill "$(cat "$f")" 2>/dev/null; fi
  done
  rm -rf "$tmp"
}
trap cleanup EXIT
mkdir -p "$tmp/share/dbus-1/services"
cat >"$tmp/share/dbus-1/services/org.voxquill.Lingerer.service" <<SERVICE
[D-BUS Service]
Name=org.voxquill.Lingerer
Exec=/bin/sh $tmp/linger.sh
SERVICE
# Activated services get the bus's environment, which holds the case's LINGER_PID.
cat >"$tmp/linger.sh" <<'LINGER'
setsid sleep 600 &
echo $! >"$LINGER_PID"
LINGER
# The call to the service is never answered: it waits in the background until the bus goes.
activate='dbus-send --session --print-reply --dest=org.voxquill.Lingerer / org.freedesktop.DBus.Peer.Ping \
  >/dev/null 2>&1 &
tries=0
until [ -s "$LINGER_PID" ]; do
  tries=$((tries + 1))
  if [ "$tries" -gt 300 ]; then echo "the service never started" >&2; exit 1; fi
  sleep 0.1
done'
status=0
for wrapper in with_session_bus.sh with_keyring.sh with_x_session.sh with_pulseaudio.sh; do
  export LINGER_PID="$tmp/$wrapper.pid"
  out="$(XDG_DATA_DIRS="$tmp/share:/usr/share" timeout 60 sh -c \
    '{ /bin/sh "$1" /bin/sh -c "$2"; echo "wrapper exit $?"; } 2>&1 | cat' sh "$support/$wrapper" "$activate")"
  rc=$?
  daemon="$(cat "$LINGER_PID" 2>/dev/null)"
  state=""
  if [ -n "$daemon" ]; then
    state="$(sed -n 's/^State:[[:space:]]*\([A-Z]\).*/\1/p' "/proc/$daemon/status" 2>/dev/null)"
  fi
  if [ "$rc" -ne 0 ]; then
    echo "FAIL $wrapper: its output stayed open (exit $rc; 124: still open after a minute)"; status=1
  elif ! printf '%s\n' "$out" | grep -qx "wrapper exit 0"; then
    echo "FAIL $wrapper: the wrapper or its command failed:"; printf '%s\n' "$out"; status=1
  elif [ -n "$state" ] && [ "$state" != Z ]; then
    echo "FAIL $wrapper: the activated service $daemon outlived the wrapper (state $state)"; status=1
  else
    echo "ok   $wrapper"
  fi
done
exit $status
