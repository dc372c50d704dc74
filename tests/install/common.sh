# Helpers for the install checks: fail with one line, render 5 s of our music.
set -euo pipefail

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# render PROGRAM OUT.wav: five seconds of the program's own music.
render() {
    "$1" --render "$2" --seconds 5 --resampler quick || fail "$1 could not render"
}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
