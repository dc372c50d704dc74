#!/usr/bin/env bash
# What starting the program costs: CPU time (perf's task-clock) of `--version`, of a render of
# 0.1 s of music (start-up, the module's upload to the card, a few ticks, the file) and of a
# window's start on a virtual X display that ends at once (--no-mouse: SDL's video and audio
# set up, the machine built, the notice printed). Medians of interleaved runs.
#
#   bench/startup.sh [--build DIR] [--runs N] [--summary FILE]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build"
runs=21
summary=""
while [[ $# -gt 0 ]]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --summary) summary=$2; shift 2 ;;
    *) echo "startup.sh: unknown option '$1'" >&2; exit 2 ;;
  esac
done
[[ "$runs" =~ ^[0-9]+$ && "$runs" -gt 0 ]] || { echo "startup.sh: --runs takes a whole number > 0" >&2; exit 2; }
meghivo="$build/meghivo"
[[ -x "$meghivo" ]] || { echo "startup.sh: $meghivo is missing; build first (make)" >&2; exit 1; }
command -v perf >/dev/null || { echo "startup.sh: needs perf (apt-get install linux-perf)" >&2; exit 1; }

work=$(mktemp -d)
xvfb_pid=""
cleanup() {
  [[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

cases=(version render)
if command -v Xvfb >/dev/null; then
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
  xvfb_pid=$!
  for _ in $(seq 50); do [[ -s "$work/display" ]] && break; sleep 0.1; done
  [[ -s "$work/display" ]] && cases+=(window)
fi

# CPU milliseconds of one run of a case.
cpu_ms() {
  local args
  case "$1" in
    version) args=(--version) ;;
    render) args=(--render "$work/music.wav" --seconds 0.1 -q) ;;
    window) args=(--no-mouse) ;;
  esac
  DISPLAY=":$(head -1 "$work/display" 2>/dev/null)" SDL_AUDIODRIVER=dummy \
    perf stat -x, -e task-clock "$meghivo" "${args[@]}" 2>&1 >/dev/null | awk -F, '/task-clock/ { print $1 }'
}

for _ in $(seq "$runs"); do
  for c in "${cases[@]}"; do cpu_ms "$c" >>"$work/$c.txt"; done
done
median() { sort -g "$1" | awk '{ v[NR] = $1 } END { printf "%.2f", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "start-up CPU, medians of $runs runs (load average $(cut -d' ' -f1-3 /proc/loadavg)):"
for c in "${cases[@]}"; do
  m=$(median "$work/$c.txt")
  printf '  %-8s %8s ms\n' "$c" "$m"
  [[ -n "$summary" ]] && echo "startup.$c $m" >>"$summary"
done
exit 0
