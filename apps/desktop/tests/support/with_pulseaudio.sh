#!/bin/sh
# Runs a command against a private PulseAudio server with virtual devices, inside a private session (HOME,
# XDG_RUNTIME_DIR and D-Bus of its own, from with_session_bus.sh), so parallel runs never share a server:
#   speakers   null sink, the default sink (its monitor stands for "what the system plays")
#   mic_feed   null sink, mono s16 at 48 kHz; its monitor is the default source (the microphone)
#   mic_float  null sink, stereo float at 48 kHz (a second microphone)
# A recording stream ("keeper") stays open on each monitor, because an idle null sink delays the first
# capture by about two seconds. The server is stopped with `pactl exit` at the end.
set -eu
if [ "${VOXQUILL_IN_PULSE_SESSION:-}" != 1 ]; then
  here=$(cd "$(dirname "$0")" && pwd)
  VOXQUILL_IN_PULSE_SESSION=1 exec /bin/sh "$here/with_session_bus.sh" /bin/sh "$here/with_pulseaudio.sh" "$@"
fi
unset VOXQUILL_IN_PULSE_SESSION PULSE_SERVER PULSE_SINK PULSE_SOURCE
conf="$XDG_RUNTIME_DIR/voxquill-pulse.pa"
cat >"$conf" <<'PA'
load-module module-native-protocol-unix
load-module module-null-sink sink_name=speakers
load-module module-null-sink sink_name=mic_feed channels=1 format=s16le rate=48000
load-module module-null-sink sink_name=mic_float channels=2 format=float32le rate=48000
set-default-sink speakers
set-default-source mic_feed.monitor
PA
# No real-time threads (its main thread keeps its raised priority): under a busy machine's load the kernel
# kills a server whose real-time thread runs past its 200 ms limit, and the tests need no such priority.
# Nor the CPU limit, under which a server starved and then catching up stops itself. Nor shared memory:
# now and then, when a player's blocks reach a recording stream on a monitor, PulseAudio 16 fails to pass
# them on by reference ("non-registered memfd ID") and then aborts on its own count of imported blocks
# (memblock.c, stat_remove); over the socket the same audio passes whole. Tests that start the server
# again use the same options.
export VOXQUILL_PULSE_OPTIONS="--exit-idle-time=-1 --realtime=no --no-cpu-limit --disable-shm=yes"
# shellcheck disable=SC2086 # the options are words
pulseaudio -n -F "$conf" --daemonize=no $VOXQUILL_PULSE_OPTIONS \
  --log-target=file:"$XDG_RUNTIME_DIR/pulse.log" &
server=$!
# Tests that kill and restart the server start from this one.
export VOXQUILL_PULSE_PID="$server"
keepers=""
cleanup() {
  for k in $keepers; do kill "$k" 2>/dev/null || true; done
  pactl exit 2>/dev/null || kill "$server" 2>/dev/null || true
  wait "$server" 2>/dev/null || true
}
trap cleanup EXIT INT TERM
tries=0
until pactl info >/dev/null 2>&1; do
  tries=$((tries + 1))
  if [ "$tries" -gt 100 ] || ! kill -0 "$server" 2>/dev/null; then
    echo "with_pulseaudio: the sound server did not start" >&2
    cat "$XDG_RUNTIME_DIR/pulse.log" >&2 || true
    exit 1
  fi
  sleep 0.1
done
for monitor in speakers.monitor mic_feed.monitor mic_float.monitor; do
  parec --device="$monitor" --latency-msec=20 >/dev/null 2>&1 &
  keepers="$keepers $!"
done
status=0
"$@" || status=$?
# A failed run shows what the server said, and whether it was still there at the end.
if [ "$status" != 0 ]; then
  if ! kill -0 "$server" 2>/dev/null; then
    ended=0
    wait "$server" 2>/dev/null || ended=$?
    echo "with_pulseaudio: the sound server had ended (exit status $ended; over 128: killed by that signal + 128)" >&2
  fi
  echo "with_pulseaudio: the end of the sound server's log:" >&2
  tail -n 40 "$XDG_RUNTIME_DIR/pulse.log" >&2 || true
fi
exit "$status"
