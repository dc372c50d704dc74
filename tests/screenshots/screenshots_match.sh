#!/bin/bash
# The committed README pictures equal what tools/screenshots makes now, pixel for pixel and
# frame for frame (encoders may differ in bytes), and the animation stays within 1 MiB.
# usage: screenshots_match.sh PROGRAM COMMITTED_DIR
set -euo pipefail
program=$1 committed=$2
src=$(cd "$(dirname "$0")/../.." && pwd)
fresh=$(mktemp -d)
trap 'rm -rf "$fresh"' EXIT
fail() {
    echo "FAIL: $* (renew them with: make screenshots)" >&2
    exit 1
}

"$src/tools/screenshots/make-screenshots.sh" "$program" "$fresh" >/dev/null
for image in title.png visit.gif; do
    [ -f "$committed/$image" ] || fail "no committed $image"
    frames() { identify -format '%wx%h %T\n' "$1"; }
    [ "$(frames "$committed/$image")" = "$(frames "$fresh/$image")" ] || fail "$image: frames or timing differ"
    pixels() { convert "$1" -coalesce rgba:- | sha256sum; }
    [ "$(pixels "$committed/$image")" = "$(pixels "$fresh/$image")" ] || fail "$image: pixels differ"
done
size=$(stat -c %s "$committed/visit.gif")
[ "$size" -le 1048576 ] || fail "visit.gif is $size bytes, over 1 MiB"
echo "ok: title.png and visit.gif match, visit.gif $size bytes"
