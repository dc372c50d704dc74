#!/usr/bin/env bash
# What `make bench` runs: the in-process benchmarks, the side-by-side render against xmp and
# openmpt123, the window under Xvfb, the start-up and the one-file page in chromium and
# firefox; then one table of measure, value, target and verdict.
#
#   bench/run.sh [--build DIR] [--web DIR] [--quick]
#
# The in-process benchmarks are CPU time on one pinned core (MEGHIVO_BENCH_CPU, default 0), best
# of 3, because other work may share the machine; the renders against xmp are CPU time (the
# headline) and wall time, unpinned, medians of 9 rounds at 120 s of music, drawn as a chart in
# BUILD/bench/render-comparison.png. --quick: one run each, 3 rounds of 60 s.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build"
web="$root/build-web"
runs=3
pairs=9
music_spans=(120)
window_args=()
page_args=()
while [[ $# -gt 0 ]]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --web) web=$2; shift 2 ;;
    --quick) runs=1; pairs=3; music_spans=(60); window_args=(--settle 5 --measure 5)
      page_args=(--settle 5 --measure 5 --tries 3); shift ;;
    *) echo "run.sh: unknown option '$1'" >&2; exit 2 ;;
  esac
done
bench="$build/bench/meghivo_bench"
[[ -x "$bench" ]] || { echo "run.sh: $bench is missing; build first (make)" >&2; exit 1; }
core=${MEGHIVO_BENCH_CPU:-0}
pin=()
command -v taskset >/dev/null && pin=(taskset -c "$core")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "== Google Benchmark (best of $runs, CPU time)"
"${pin[@]}" "$bench" --benchmark_repetitions="$runs" --benchmark_out="$work/bench.json" \
  --benchmark_out_format=json --benchmark_display_aggregates_only=true
echo
echo "== Rendering against xmp and openmpt123"
for span in "${music_spans[@]}"; do
  "$root/bench/compare.sh" --build "$build" --seconds "$span" --pairs "$pairs" --summary "$work/compare-$span.txt" \
    --chart "$build/bench/render-comparison.png"
done
echo
echo "== The converter's levels against very-high"
"$root/bench/resampler_error.sh" --build "$build" --runs "$pairs"
echo
echo "== Window under Xvfb"
window_ok=1
"$root/bench/window_cpu.sh" --build "$build" "${window_args[@]}" --summary "$work/window.txt" || window_ok=0

echo
echo "== Start-up"
"$root/bench/startup.sh" --build "$build" --runs "$((pairs * 2 + 3))" --summary "$work/startup.txt" ||
  echo "start-up: failed"

echo
echo "== The one-file page in chromium and firefox"
for engine in chromium firefox; do
  node "$root/bench/web_page.js" --engine "$engine" --web "$web" "${page_args[@]}" --summary "$work/page-$engine.txt" ||
    echo "the page in $engine: failed"
  # The floor the browser itself sets: an empty page, and a tone played the way the page plays.
  for floor in blank tone; do
    node "$root/bench/web_page.js" --engine "$engine" --page "$floor" --web "$web" "${page_args[@]}" \
      --summary "$work/floor-$floor-$engine.txt" || echo "the $floor page in $engine: failed"
  done
done

# Least CPU time of a benchmark's runs, in its own unit (the JSON has one field a line).
best_cpu() {
  awk -v name="$1" '
    /"name":/ { n = $2; gsub(/[",]/, "", n) }
    /"run_type":/ { it = ($2 ~ /iteration/) }
    /"cpu_time":/ { t = $2; gsub(/,/, "", t); if (n == name && it && (best == "" || t + 0 < best + 0)) best = t }
    END { if (best != "") printf "%.1f", best }' "$work/bench.json"
}
# Highest value of a counter over a benchmark's runs.
best_counter() {
  awk -v name="$1" -v counter="\"$2\":" '
    /"name":/ { n = $2; gsub(/[",]/, "", n) }
    /"run_type":/ { it = ($2 ~ /iteration/) }
    $1 == counter { v = $2; gsub(/,/, "", v); if (n == name && it && (best == "" || v + 0 > best + 0)) best = v }
    END { if (best != "") printf "%.1f", best }' "$work/bench.json"
}
summary() { awk -v k="$1" '$1 == k { print $2 }' "$2" 2>/dev/null; }

# Verdict for "value <= target" (or >= when the sense is "min").
verdict() {
  awk -v v="$1" -v t="$2" -v sense="$3" 'BEGIN {
    if (v == "" || v == "failed" || t == "") { print "-"; exit }
    if (sense == "max") { if (v <= t) print "met"; else printf "over by %.0f%%\n", 100 * (v - t) / t }
    else { if (v >= t) print "met"; else printf "short by %.0f%%\n", 100 * (t - v) / t }
  }'
}
row() { printf '%-60s %26s %10s  %s\n' "$1" "$2" "$3" "$4"; }

echo
echo "== Summary"
row measure value target verdict
pass=$(best_cpu BM_FramePassAndScanOut)
row "frame-loop pass + pointer move + scan-out (us)" "$pass" "<= 100" "$(verdict "$pass" 100 max)"
row "  of which the pass alone (us)" "$(best_cpu BM_FramePass)" "" ""
row "  of which the scan-out to RGB (us)" "$(best_cpu BM_ScanOutToRgb)" "" ""
row "renderPage, Hungarian competitions (us)" "$(best_cpu BM_RenderLongestPage)" "" ""
for b in InvitationModule SixChannelFixture EightChannelFixture; do
  ms=$(best_cpu "BM_Render$b/process_time")
  x=$(awk -v ms="$ms" 'BEGIN { if (ms > 0) printf "%.0f", 20000 / ms }')
  row "music rendered at 48 kHz, $b (x real time)" "$x" "" ""
done
# The goals are for the visit; the visit with a minute of still picture after it is shown beside.
for run in visit:mkv:20 visit:mp4:5 visit:webm: still:mkv: still:mp4: still:webm:; do
  IFS=: read -r what name goal <<<"$run"
  x=$(best_counter "BM_Video/${what}_$name/process_time" video_x_realtime)
  kib=$(awk -v b="$(best_counter "BM_Video/${what}_$name/process_time" bytes)" 'BEGIN { if (b != "") printf "%.0f", b / 1024 }')
  label="the scripted visit"
  [[ $what == still ]] && label="the visit and a still minute"
  row "--video of $label, .$name (x real time; $kib KiB)" "${x:-failed}" "${goal:+>= $goal}" \
    "$([[ -n $goal ]] && verdict "$x" "$goal" min)"
done
for span in "${music_spans[@]}"; do
  c="$work/compare-$span.txt"
  for m in invitation fixture-4ch fixture-6ch fixture-8ch; do
    rc=$(summary "$m.cpu_vs_xmp" "$c")
    rw=$(summary "$m.wall_vs_xmp" "$c")
    lengths="$(summary "$m.meghivo_length_s" "$c")/$(summary "$m.xmp_length_s" "$c") s"
    if [[ "$(summary "$m.channels" "$c")" == 4 ]]; then
      row "$m: meghivo / xmp CPU, ${span} s (wall; lengths)" "$rc ($rw; $lengths)" "<= 1.00" "$(verdict "$rc" 1 max)"
    else
      row "$m: meghivo / xmp CPU, ${span} s (wall; lengths)" "$rc ($rw; $lengths)" "" ""
    fi
    row "$m: meghivo / openmpt123 CPU (wall)" "$(summary "$m.cpu_vs_openmpt" "$c") ($(summary "$m.wall_vs_openmpt" "$c"))" "" ""
  done
done
if [[ $window_ok == 1 ]]; then
  cpu=$(summary window.cpu_percent "$work/window.txt")
  rss=$(summary window.rss_mib "$work/window.txt")
  row "window under Xvfb: CPU (% of a core)" "$cpu" "<= 3" "$(verdict "$cpu" 3 max)"
  row "window under Xvfb: resident memory (MiB)" "$rss" "<= 30" "$(verdict "$rss" 30 max)"
else
  row "window under Xvfb" "failed" "" "-"
fi
startup=$(summary startup.version "$work/startup.txt")
row "start-up: --version, median CPU (ms)" "${startup:-failed}" "<= 5" "$(verdict "$startup" 5 max)"
row "  a render of 0.1 s, median CPU (ms)" "$(summary startup.render "$work/startup.txt")" "" ""
row "  a window's start and end, median CPU (ms)" "$(summary startup.window "$work/startup.txt")" "" ""
for engine in chromium firefox; do
  p="$work/page-$engine.txt"
  if [[ ! -s "$p" ]]; then
    row "the one-file page in $engine" "failed" "" "-"
    continue
  fi
  cpu=$(summary "web.$engine.cpu_percent" "$p")
  row "page in $engine: CPU of its process tree (% of a core)" "$cpu" "<= 4" "$(verdict "$cpu" 4 max)"
  u=$(summary "web.$engine.underruns_after_first_second" "$p")
  row "page in $engine: sound underruns after the first second" "$u" "0" "$([[ "$u" == 0 ]] && echo met || echo "not met")"
  for input in move key gadget; do
    m=$(summary "web.$engine.latency_${input}_median_ms" "$p")
    w=$(summary "web.$engine.latency_${input}_max_ms" "$p")
    row "page in $engine: $input to drawn frame, median (worst) ms" "$m ($w)" "<= 50" "$(verdict "$w" 50 max)"
  done
  row "page in $engine: a held key's scroll, screens drawn per made" \
    "$(summary "web.$engine.scroll_screens_drawn_per_made" "$p")" "" ""
  row "page in $engine: screens ahead of the audio clock (ms)" "$(summary "web.$engine.screen_ahead_of_audio_clock_ms" "$p")" "" ""
  trails=$(summary "web.$engine.sound_trails_screen_ms" "$p")
  [[ -n $trails ]] && row "page in $engine: its sound trailing the screen (ms)" "$trails" "" ""
  for floor in blank tone; do
    row "  floor: the $floor page in $engine (% of a core)" \
      "$(summary "web.$engine.$floor.cpu_percent" "$work/floor-$floor-$engine.txt")" "" ""
  done
done
