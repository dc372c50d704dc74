#!/usr/bin/env bash
# How far each --resampler level lies from very-high, on the invitation's music at 48 kHz, next
# to what a 16-bit output holds anyway: rounding to 16 bits alone leaves 1/sqrt(12) of a step,
# 0.29 LSB RMS (-101 dBFS). The difference of two renders is measured by sox; CPU time is
# perf's task-clock of the whole render (median of N), beside the chip alone (--rate 30870).
#
#   bench/resampler_error.sh [--build DIR] [--seconds S] [--runs N]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build"
seconds=60
runs=5
while [[ $# -gt 0 ]]; do
  [[ $# -ge 2 ]] || { echo "resampler_error.sh: $1 wants a value" >&2; exit 2; }
  case "$1" in
    --build) build=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    *) echo "resampler_error.sh: unknown option '$1'" >&2; exit 2 ;;
  esac
done
meghivo="$build/meghivo"
[[ -x "$meghivo" ]] || { echo "resampler_error.sh: $meghivo is missing; build first (make)" >&2; exit 1; }
command -v sox >/dev/null || { echo "resampler_error.sh: sox is missing (tools/setup/install-deps.sh)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Median CPU milliseconds of a command over $runs runs (0 when perf cannot count).
cpu_ms() {
  for ((i = 0; i < runs; i++)); do
    perf stat -x, -e task-clock -o "$work/perf.txt" -- "$@" >/dev/null 2>&1 || { echo 0; return; }
    awk -F, '$3 ~ /^task-clock/ { print $1 }' "$work/perf.txt"
  done | sort -g | awk '{ v[NR] = $1 } END { printf "%.0f", NR ? v[int((NR + 1) / 2)] : 0 }'
}

levels=(quick low medium high very-high)
for level in "${levels[@]}"; do
  "$meghivo" --render "$work/$level.wav" --seconds "$seconds" --resampler "$level"
done
echo "$seconds s of the invitation at 48 kHz, 16-bit; load average $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-10s %16s %12s %12s %18s\n' level "error RMS (dBFS)" "RMS (LSB)" "peak (LSB)" "CPU (ms, median)"
for level in "${levels[@]}"; do
  if [[ $level == very-high ]]; then
    rms="-" lsb="-" peak="-"
  else
    stats=$(sox -m -v 1 "$work/$level.wav" -v -1 "$work/very-high.wav" -n stats 2>&1)
    rms=$(awk '/^RMS lev dB/ { print $4 }' <<<"$stats")
    peakdb=$(awk '/^Pk lev dB/ { print $4 }' <<<"$stats")
    lsb=$(awk -v d="$rms" 'BEGIN { printf "%.2f", 32768 * 10 ^ (d / 20) }')
    peak=$(awk -v d="$peakdb" 'BEGIN { printf "%.0f", 32768 * 10 ^ (d / 20) }')
  fi
  printf '%-10s %16s %12s %12s %18s\n' "$level" "$rms" "$lsb" "$peak" \
    "$(cpu_ms "$meghivo" --render "$work/cpu.wav" --seconds "$seconds" --resampler "$level")"
done
printf '%-10s %16s %12s %12s %18s\n' "chip only" "" "" "" \
  "$(cpu_ms "$meghivo" --render "$work/cpu.wav" --seconds "$seconds" --rate 30870)"
echo "16-bit rounding alone: 0.29 LSB RMS (-101.1 dBFS), peak 0.5 LSB"
