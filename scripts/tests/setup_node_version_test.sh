#!/bin/sh
# Set-up with a too-old Node.js first on PATH stops before installing anything, naming the version it found.
# Each case puts a fake `node` that reports one version first on PATH.
set -u
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
status=0
for version in v18.20.4 v20.18.3 v19.9.0; do
  mkdir -p "$tmp/$version"
  printf '#!/bin/sh\necho %s\n' "$version" > "$tmp/$version/node"
  chmod +x "$tmp/$version/node"
  out="$(PATH="$tmp/$version:$PATH" bash "$ROOT/scripts/setup.sh" 2>&1)"
  rc=$?
  if [ "$rc" -eq 0 ]; then
    echo "FAIL $version: set-up went on (exit 0)"; status=1
  elif ! printf '%s' "$out" | grep -q "found $version"; then
    echo "FAIL $version: message does not name the version:"; printf '%s\n' "$out"; status=1
  elif printf '%s' "$out" | grep -q "installing"; then
    echo "FAIL $version: set-up installed something before stopping:"; printf '%s\n' "$out"; status=1
  else
    echo "ok   $version: $(printf '%s' "$out" | head -1)"
  fi
done
exit $status
