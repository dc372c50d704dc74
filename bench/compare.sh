#!/usr/bin/env bash
# Renders the same modules to 48 kHz WAV with meghivo, xmp and openmpt123 and compares the wall
# time and the CPU time each needs for the same length of music (best of several runs).
#
#   bench/compare.sh [--build DIR] [--seconds S] [--runs N] [--summary FILE]
#
# --summary writes "key value" lines for bench/run.sh. Nothing is pinned: meghivo may convert
# and write on a second core while the chip runs on the first, and the peers get the same
# machine. Installs xmp and openmpt123 when they are missing.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build"
music_seconds=60
runs=3
summary=""
while [[ $# -gt 0 ]]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --seconds) music_seconds=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --summary) summary=$2; shift 2 ;;
    *) echo "compare.sh: unknown option '$1'" >&2; exit 2 ;;
  esac
done
[[ "$music_seconds" =~ ^[0-9]+$ && "$music_seconds" -gt 0 ]] || { echo "compare.sh: --seconds wants a whole number > 0" >&2; exit 2; }
[[ "$runs" =~ ^[0-9]+$ && "$runs" -gt 0 ]] || { echo "compare.sh: --runs wants a whole number > 0" >&2; exit 2; }

meghivo="$build/meghivo"
mkfixtures="$build/tools/fixtures/mkfixtures"
for f in "$meghivo" "$mkfixtures"; do
  [[ -x "$f" ]] || { echo "compare.sh: $f is missing; build first (make)" >&2; exit 1; }
done
if ! command -v xmp >/dev/null || ! command -v openmpt123 >/dev/null; then
  MEGHIVO_EXTRA_PACKAGES="xmp openmpt123" "$root/tools/setup/install-deps.sh"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$mkfixtures" "$work/fixtures"
# name, file, channels
modules=(
  "invitation" "$root/assets/music/invitation.mod" 4
  "fixture-4ch" "$work/fixtures/placeholder.mod" 4
  "fixture-6ch" "$work/fixtures/six.mod" 6
  "fixture-8ch" "$work/fixtures/eight.mod" 8
)

# "wall cpu" seconds of one command (cpu = user + system), its output thrown away.
timed() {
  local TIMEFORMAT='%3R %3U %3S' t
  t=$({ time "$@" >/dev/null 2>&1; } 2>&1) || return 1
  awk '{ printf "%.3f %.3f", $1, $2 + $3 }' <<<"$t"
}

# Best of $runs by wall time: the least disturbed run.
best_of() {
  local best="" t
  for ((i = 0; i < runs; i++)); do
    t=$(timed "$@") || { echo "failed failed"; return; }
    if [[ -z "$best" ]] || awk -v a="${t% *}" -v b="${best% *}" 'BEGIN { exit !(a < b) }'; then best=$t; fi
  done
  echo "$best"
}

# Length of a WAV in seconds, to check every tool rendered the same amount of music.
wav_seconds() { soxi -D "$1" 2>/dev/null | awk '{ printf "%.1f", $1 }' || echo "?"; }

# MEGHIVO_RENDER_ARGS="--resampler quick" compares a cheaper converter (default: high).
render_meghivo() { "$meghivo" --render "$2" --seconds "$music_seconds" --module "$1" ${MEGHIVO_RENDER_ARGS:-}; }
# -l loops a module shorter than the requested time, -t stops at it; spline interpolation is
# xmp's default and is kept.
render_xmp() { xmp --norc -q -l -f 48000 -t "$music_seconds" -o "$2" "$1"; }
# openmpt123 writes FILE.wav next to its input: a private copy; 16-bit like the others.
render_openmpt() {
  local dir; dir=$(dirname "$2")
  cp "$1" "$dir/in.mod"
  openmpt123 --quiet --render --force --no-float --samplerate 48000 --repeat -1 --end-time "$music_seconds" "$dir/in.mod"
  mv "$dir/in.mod.wav" "$2"
}

[[ -n "$summary" ]] && : >"$summary"
printf '%s seconds of music at 48 kHz, wall / CPU seconds (best of %s by wall time)\n' "$music_seconds" "$runs"
printf '%-12s %3s  %13s %13s %13s  %11s %11s  %s\n' module ch meghivo xmp openmpt123 "xmp/meghivo" "mpt/meghivo" "lengths (s)"
for ((m = 0; m < ${#modules[@]}; m += 3)); do
  name=${modules[m]} file=${modules[m + 1]} channels=${modules[m + 2]}
  declare -A wall=() cpu=() len=()
  for tool in meghivo xmp openmpt; do
    out="$work/$tool/$name.wav"
    mkdir -p "$work/$tool"
    read -r wall[$tool] cpu[$tool] <<<"$(best_of "render_$tool" "$file" "$out")"
    len[$tool]=$(wav_seconds "$out")
  done
  ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "failed" || b == "failed" || b <= 0) print "-"; else printf "%.2f", a / b }'; }
  printf '%-12s %3s  %6s/%-6s %6s/%-6s %6s/%-6s  %5s/%-5s %5s/%-5s  %s/%s/%s\n' "$name" "$channels" \
    "${wall[meghivo]}" "${cpu[meghivo]}" "${wall[xmp]}" "${cpu[xmp]}" "${wall[openmpt]}" "${cpu[openmpt]}" \
    "$(ratio "${wall[xmp]}" "${wall[meghivo]}")" "$(ratio "${cpu[xmp]}" "${cpu[meghivo]}")" \
    "$(ratio "${wall[openmpt]}" "${wall[meghivo]}")" "$(ratio "${cpu[openmpt]}" "${cpu[meghivo]}")" \
    "${len[meghivo]}" "${len[xmp]}" "${len[openmpt]}"
  if [[ -n "$summary" ]]; then
    {
      for tool in meghivo xmp openmpt; do
        echo "$name.${tool}_wall_s ${wall[$tool]}"
        echo "$name.${tool}_cpu_s ${cpu[$tool]}"
      done
      echo "$name.channels $channels"
      echo "$name.seconds $music_seconds"
    } >>"$summary"
  fi
  unset wall cpu len
done
echo "ratios wall/CPU; > 1: meghivo is faster than the peer"
