#!/bin/bash
# make-spectrograms.sh PROGRAM OUT_DIR: what the converter buys, as pictures. A few seconds of
# the invitation's music rendered at 48 kHz by PROGRAM at every --resampler level, and by xmp and
# openmpt123 from the same module, each drawn by sox as a spectrogram of its left channel over
# 120 dB, so images above the chip's 15.4 kHz band show down to the 16-bit output's floor.
# Also spectrograms.png: all of them in one column, for the README.
set -euo pipefail
program=$1
out=$2
root=$(cd "$(dirname "$0")/../.." && pwd)
module="$root/assets/music/invitation.mod"
seconds=${MEGHIVO_SPECTROGRAM_SECONDS:-6}
for tool in xmp openmpt123 sox convert; do
  command -v "$tool" >/dev/null || { echo "make-spectrograms.sh: $tool is missing (tools/setup/install-deps.sh)" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"
# Nothing in a picture depends on the time it was made.
strip_meta=(-strip -define png:exclude-chunks=date,time)

draw() {  # WAV NAME TITLE
  sox "$1" -n remix 1 spectrogram -x 640 -y 257 -z 120 -t "$3" -c "" -o "$work/$2.png"
  convert "$work/$2.png" "${strip_meta[@]}" "$out/$2.png"
  pictures+=("$out/$2.png")
}

pictures=()
for level in quick low medium high very-high; do
  "$program" --render "$work/$level.wav" --seconds "$seconds" --module "$module" --resampler "$level"
  draw "$work/$level.wav" "meghivo-$level" "meghivo --resampler $level"
done
xmp --norc -q -f 48000 -t "$seconds" -o "$work/xmp.wav" "$module"
draw "$work/xmp.wav" xmp "xmp, its defaults"
cp "$module" "$work/in.mod"
openmpt123 --quiet --render --force --no-float --samplerate 48000 --end-time "$seconds" "$work/in.mod" >/dev/null
draw "$work/in.mod.wav" openmpt123 "openmpt123, its defaults"

convert "${pictures[@]}" -append "${strip_meta[@]}" "$out/spectrograms.png"
echo "$out: ${#pictures[@]} spectrograms of $seconds s, and spectrograms.png"
