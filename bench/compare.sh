#!/usr/bin/env bash
# Renders the same modules to 48 kHz WAV with meghivo, xmp and openmpt123 and compares the CPU
# time each needs for the same length of music (best of several runs, pinned to one core).
#
#   bench/compare.sh [--build DIR] [--seconds S] [--runs N] [--summary FILE]
#
# --summary writes "key value" lines for bench/run.sh. MEGHIVO_BENCH_CPU picks the core
# (default 0). Installs xmp and openmpt123 when they are missing.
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

# The whole script on one core: the renderers and their timing alike.
cpu_core=${MEGHIVO_BENCH_CPU:-0}
if [[ -z "${MEGHIVO_BENCH_PINNED:-}" ]] && command -v taskset >/dev/null; then
  MEGHIVO_BENCH_PINNED=1 exec taskset -c "$cpu_core" "$0" --build "$build" --seconds "$music_seconds" --runs "$runs" ${summary:+--summary "$summary"}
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

# CPU seconds (user + system) of one command, its output thrown away.
cpu_seconds() {
  local TIMEFORMAT='%3U %3S' t
  t=$({ time "$@" >/dev/null 2>&1; } 2>&1) || return 1
  awk '{ printf "%.3f", $1 + $2 }' <<<"$t"
}

# Best of $runs: the least disturbed run.
best_of() {
  local best="" t
  for ((i = 0; i < runs; i++)); do
    t=$(cpu_seconds "$@") || { echo "failed"; return; }
    if [[ -z "$best" ]] || awk -v a="$t" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$t; fi
  done
  echo "$best"
}

# Length of a WAV in seconds, to check every tool rendered the same amount of music.
wav_seconds() { soxi -D "$1" 2>/dev/null | awk '{ printf "%.1f", $1 }' || echo "?"; }

# MEGHIVO_RENDER_ARGS="--resampler linear" compares the cheaper resampler.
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
printf '%s seconds of music at 48 kHz, CPU seconds (best of %s)%s\n' "$music_seconds" "$runs" \
  "${MEGHIVO_BENCH_PINNED:+, pinned to core $cpu_core}"
printf '%-12s %3s  %9s %9s %11s  %12s %16s  %s\n' module ch meghivo xmp openmpt123 "xmp/meghivo" "openmpt/meghivo" "lengths (s)"
for ((m = 0; m < ${#modules[@]}; m += 3)); do
  name=${modules[m]} file=${modules[m + 1]} channels=${modules[m + 2]}
  declare -A cpu=() len=()
  for tool in meghivo xmp openmpt; do
    out="$work/$tool/$name.wav"
    mkdir -p "$work/$tool"
    cpu[$tool]=$(best_of "render_$tool" "$file" "$out")
    len[$tool]=$(wav_seconds "$out")
  done
  ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "failed" || b == "failed" || b <= 0) print "-"; else printf "%.2f", a / b }'; }
  rx=$(ratio "${cpu[xmp]}" "${cpu[meghivo]}")
  ro=$(ratio "${cpu[openmpt]}" "${cpu[meghivo]}")
  printf '%-12s %3s  %9s %9s %11s  %12s %16s  %s/%s/%s\n' "$name" "$channels" "${cpu[meghivo]}" "${cpu[xmp]}" \
    "${cpu[openmpt]}" "$rx" "$ro" "${len[meghivo]}" "${len[xmp]}" "${len[openmpt]}"
  if [[ -n "$summary" ]]; then
    {
      echo "$name.meghivo_cpu_s ${cpu[meghivo]}"
      echo "$name.xmp_cpu_s ${cpu[xmp]}"
      echo "$name.openmpt_cpu_s ${cpu[openmpt]}"
      echo "$name.channels $channels"
      echo "$name.seconds $music_seconds"
    } >>"$summary"
  fi
  unset cpu len
done
echo "ratio > 1: meghivo is faster than the peer"
