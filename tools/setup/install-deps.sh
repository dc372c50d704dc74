#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only those that are missing.
# Uses sudo when not run as root.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libsdl2-dev libcli11-dev libpng-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  sox xvfb xauth xdotool clang-format
  libsoxr-dev libsndfile1-dev
  emscripten node-acorn nodejs npm chromium firefox-esr pulseaudio
  desktop-file-utils imagemagick dpkg-dev file man-db
)
if [[ "${MEGHIVO_EXTRA_PACKAGES:-}" != "" ]]; then
  read -r -a extra <<<"$MEGHIVO_EXTRA_PACKAGES"
  packages+=("${extra[@]}")
fi

missing=()
for p in "${packages[@]}"; do
  # A Node.js from another source brings its own npm; Debian's npm would conflict with it.
  if [[ $p == npm ]] && command -v npm >/dev/null; then continue; fi
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "Installing missing packages: ${missing[*]}"
sudo=()
[[ $(id -u) -ne 0 ]] && sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
