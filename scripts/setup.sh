#!/usr/bin/env bash
# Installs everything VoxQuill needs to build and test on Debian 12, from Debian's packages and npm only.
# Idempotent: installs only what is missing, and runs `apt-get update` only when something is.
set -euo pipefail

# Build tools and libraries.
PACKAGES=(
  build-essential cmake ninja-build pkg-config ccache git
  libexpected-dev nlohmann-json3-dev libicu-dev zlib1g-dev libasio-dev libcurl4-openssl-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  clang libclang-rt-14-dev
  libglib2.0-dev libsecret-1-dev
  # Real components for the integration tests: a session bus and a keyring daemon.
  dbus dbus-x11 gnome-keyring
  # Open data for the lexicon pack generator.
  python3-jieba rime-data-luna-pinyin opencc
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" != 0 ]; then SUDO="sudo"; fi
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
else
  echo "setup: Debian packages present"
fi
