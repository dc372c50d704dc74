#!/usr/bin/env bash
# Installs the Debian packages meghivo needs, only those that are missing. Uses sudo when not
# run as root.
# usage: install-deps.sh [run|test]
#   run   what building and running the program needs (make run, make install)
#   test  that and the test, browser and packaging tools (make test; the default)
# MEGHIVO_EXTRA_PACKAGES="a b" adds packages to either list.
set -euo pipefail

# Building and running: compiler, CMake, and the libraries the program links.
run_packages=(
  build-essential cmake ninja-build pkg-config
  libsdl2-dev libcli11-dev libpng-dev libsoxr-dev libsndfile1-dev
  libavformat-dev libavcodec-dev libswscale-dev libavutil-dev libswresample-dev
)
# Testing: the suites, the virtual display, the browser edition and its browsers, the
# package checks.
test_packages=(
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  sox xvfb xauth xdotool clang-format imagemagick gnuplot-nox
  emscripten node-acorn nodejs npm chromium firefox-esr pulseaudio node-serve-static node-finalhandler
  desktop-file-utils appstream lintian dpkg-dev file man-db
)

case "${1:-test}" in
  run) packages=("${run_packages[@]}") ;;
  test) packages=("${run_packages[@]}" "${test_packages[@]}") ;;
  *)
    echo "usage: install-deps.sh [run|test]" >&2
    exit 2
    ;;
esac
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
