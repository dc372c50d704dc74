#!/usr/bin/env bash
# Runs the invitation in a real window on a virtual X display (Xvfb) and measures its steady
# CPU use and resident memory, then ends it with Esc.
#
#   bench/window_cpu.sh [--build DIR] [--settle S] [--measure S] [--summary FILE]
#
# CPU is the process's user + system time over the measuring span, in percent of one core;
# memory is VmRSS at the end of it. MEGHIVO_WINDOW_SHOT=FILE.png keeps a screenshot. The audio device is SDL's dummy driver unless
# SDL_AUDIODRIVER says otherwise: it pulls the music at the real rate, so the chip runs too.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build"
settle=10
measure=10
summary=""
while [[ $# -gt 0 ]]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --settle) settle=$2; shift 2 ;;
    --measure) measure=$2; shift 2 ;;
    --summary) summary=$2; shift 2 ;;
    *) echo "window_cpu.sh: unknown option '$1'" >&2; exit 2 ;;
  esac
done
for v in "$settle" "$measure"; do
  [[ "$v" =~ ^[0-9]+$ && "$v" -gt 0 ]] || { echo "window_cpu.sh: times are whole seconds > 0" >&2; exit 2; }
done
meghivo="$build/meghivo"
[[ -x "$meghivo" ]] || { echo "window_cpu.sh: $meghivo is missing; build first (make)" >&2; exit 1; }
if ! command -v Xvfb >/dev/null || ! command -v xdotool >/dev/null; then
  MEGHIVO_EXTRA_PACKAGES="xvfb xauth xdotool" "$root/tools/setup/install-deps.sh"
fi

work=$(mktemp -d)
xvfb_pid="" app_pid=""
cleanup() {
  [[ -n "$app_pid" ]] && kill "$app_pid" 2>/dev/null || true
  [[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# A free display number: Xvfb reports the one it took.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 50); do [[ -s "$work/display" ]] && break; sleep 0.1; done
[[ -s "$work/display" ]] || { echo "window_cpu.sh: Xvfb did not start: $(tail -1 "$work/xvfb.log")" >&2; exit 1; }
export DISPLAY=":$(head -1 "$work/display")"

SDL_AUDIODRIVER=${SDL_AUDIODRIVER:-dummy} "$meghivo" >"$work/out.log" 2>&1 &
app_pid=$!

ticks_hz=$(getconf CLK_TCK)
# utime + stime of the process, in clock ticks (fields 14 and 15 after the command name).
cpu_ticks() { awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$app_pid/stat"; }
alive() { kill -0 "$app_pid" 2>/dev/null; }

sleep "$settle"
alive || { echo "window_cpu.sh: the invitation ended early: $(tail -1 "$work/out.log")" >&2; exit 1; }
t0=$(cpu_ticks)
s0=$(date +%s.%N)
sleep "$measure"
alive || { echo "window_cpu.sh: the invitation ended while measured" >&2; exit 1; }
t1=$(cpu_ticks)
s1=$(date +%s.%N)
rss_kib=$(awk '/^VmRSS:/ { print $2 }' "/proc/$app_pid/status")
threads=$(awk '/^Threads:/ { print $2 }' "/proc/$app_pid/status")
cpu_percent=$(awk -v a="$t0" -v b="$t1" -v s="$s0" -v e="$s1" -v hz="$ticks_hz" \
  'BEGIN { printf "%.2f", 100 * (b - a) / hz / (e - s) }')
rss_mib=$(awk -v k="$rss_kib" 'BEGIN { printf "%.1f", k / 1024 }')

[[ -n "${MEGHIVO_WINDOW_SHOT:-}" ]] && import -display "$DISPLAY" -window root "$MEGHIVO_WINDOW_SHOT" 2>/dev/null || true

# Esc fades out and ends. The program reads the keyboard's last byte once a frame, so the key
# is held for a few frames: a quicker tap would be a release by the time it looks.
xdotool search --sync --onlyvisible --name "meghivo" windowfocus --sync keydown Escape sleep 0.1 keyup Escape \
  >/dev/null 2>&1 || true
ended="Esc"
for _ in $(seq 50); do alive || break; sleep 0.1; done
if alive; then
  kill "$app_pid" 2>/dev/null || true
  ended="killed"
fi
wait "$app_pid" 2>/dev/null || true
app_pid=""

echo "window under Xvfb ($DISPLAY, audio: ${SDL_AUDIODRIVER:-dummy}): ${cpu_percent} % of a core over ${measure} s" \
  "after ${settle} s, RSS ${rss_mib} MiB, ${threads} threads; ended by ${ended}"
if [[ -n "$summary" ]]; then
  {
    echo "window.cpu_percent $cpu_percent"
    echo "window.rss_mib $rss_mib"
    echo "window.ended $ended"
  } >"$summary"
fi
