#!/bin/sh
# Runs a command and, when it fails, runs it once more, saying so. For the one integration test whose real
# accessibility round trips into the GTK fixture sometimes get no reply at all (a request lost between the two
# processes on the accessibility bus, not a slow application); the second run is a fresh X server and bus.
set -u
"$@" && exit 0
echo "run_twice_on_failure: the first run failed; running it once more" >&2
exec "$@"
