#!/bin/bash
# make-screenshots.sh PROGRAM OUT_DIR: the README's pictures, from a headless run of PROGRAM
# (bit for bit the same on every run) and ImageMagick:
#   title.png  the title page in full colour, rows doubled as the 640x200 mode shows them
#   visit.gif  the fade-in, a scroll, a gadget click and the fade-out, at a third of the passes
set -euo pipefail
program=$1
out=$2
here=$(cd "$(dirname "$0")" && pwd)
title_pass=74
frame_step=3
# 70 passes a second: every third pass lasts 3/70 s, about 4 hundredths.
frame_delay=4

frames=$(mktemp -d)
trap 'rm -rf "$frames"' EXIT
"$program" --headless --no-sound --script "$here/visit.txt" --frames-dir "$frames" >/dev/null
mkdir -p "$out"

# PNG and GIF writers would stamp the files with the time: keep the pictures' bytes alone.
strip_meta=(-strip -define png:exclude-chunks=date,time)
convert "$(printf '%s/pass-%05d.png' "$frames" "$title_pass")" -scale 100%x200% "${strip_meta[@]}" "$out/title.png"

mapfile -t all < <(find "$frames" -name 'pass-*.png' | sort)
picked=()
for ((i = 0; i < ${#all[@]}; i += frame_step)); do picked+=("${all[$i]}"); done
picked+=("${all[-1]}")
convert -delay "$frame_delay" "${picked[@]}" -scale 100%x200% -loop 0 -layers Optimize "${strip_meta[@]}" \
    "$out/visit.gif"
echo "$out/title.png $out/visit.gif: ${#picked[@]} frames, $(stat -c %s "$out/visit.gif") bytes"
