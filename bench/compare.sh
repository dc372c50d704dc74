#!/usr/bin/env bash
# Renders the same modules to 48 kHz 16-bit WAV with meghivo, xmp and openmpt123 and compares the
# CPU time (the headline: it holds on a busy machine) and the wall time each needs for the same
# length of music.
#
#   bench/compare.sh [--build DIR] [--seconds S] [--pairs N] [--modules LIST] [--summary FILE]
#                    [--chart FILE.png]
#
# Each round renders every module once with each tool, one after the other, so a change in the
# machine's load touches all of them alike; the figures are medians of N rounds (default 9), and
# the ratios medians of the rounds' own ratios. Every output's length is checked: a tool that
# stopped early (at the song's end) did less work, and the row says so. The lengths asked for lie
# within each song or loop it for every tool (xmp -l, openmpt123 --repeat -1, meghivo always
# loops). LIST is comma-separated from invitation, fixture-4ch, fixture-6ch, fixture-8ch (default:
# all). --summary writes "key value" lines for bench/run.sh; --chart draws CPU and wall time per
# module and tool (gnuplot). MEGHIVO_RENDER_ARGS="--resampler high" measures another level.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build"
music_seconds=120
pairs=9
summary=""
chart=""
wanted="invitation,fixture-4ch,fixture-6ch,fixture-8ch"
usage() { echo "compare.sh: $1" >&2; exit 2; }
while [[ $# -gt 0 ]]; do
  [[ $# -ge 2 || "$1" != --* ]] || usage "$1 wants a value"
  case "$1" in
    --build) build=$2; shift 2 ;;
    --seconds) music_seconds=$2; shift 2 ;;
    --pairs | --runs) pairs=$2; shift 2 ;;
    --modules) wanted=$2; shift 2 ;;
    --summary) summary=$2; shift 2 ;;
    --chart) chart=$2; shift 2 ;;
    *) usage "unknown option '$1'" ;;
  esac
done
[[ "$music_seconds" =~ ^[0-9]+$ && "$music_seconds" -gt 0 ]] || usage "--seconds wants a whole number > 0"
[[ "$pairs" =~ ^[0-9]+$ && "$pairs" -gt 0 ]] || usage "--pairs wants a whole number > 0"

meghivo="$build/meghivo"
mkfixtures="$build/tools/fixtures/mkfixtures"
for f in "$meghivo" "$mkfixtures"; do
  [[ -x "$f" ]] || { echo "compare.sh: $f is missing; build first (make)" >&2; exit 1; }
done
if ! command -v xmp >/dev/null || ! command -v openmpt123 >/dev/null || ! command -v soxi >/dev/null ||
  { [[ -n "$chart" ]] && ! command -v gnuplot >/dev/null; }; then
  MEGHIVO_EXTRA_PACKAGES="xmp openmpt123 sox gnuplot-nox" "$root/tools/setup/install-deps.sh"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$mkfixtures" "$work/fixtures" >/dev/null
# name, file, channels
all=(
  "invitation" "$root/assets/music/invitation.mod" 4
  "fixture-4ch" "$work/fixtures/placeholder.mod" 4
  "fixture-6ch" "$work/fixtures/six.mod" 6
  "fixture-8ch" "$work/fixtures/eight.mod" 8
)
modules=()
IFS=, read -r -a names <<<"$wanted"
for n in "${names[@]}"; do
  found=0
  for ((m = 0; m < ${#all[@]}; m += 3)); do
    [[ "${all[m]}" == "$n" ]] && { modules+=("${all[@]:m:3}"); found=1; }
  done
  [[ $found == 1 ]] || usage "unknown module '$n' (use invitation, fixture-4ch, fixture-6ch, fixture-8ch)"
done

# "wall cpu" seconds of one command (cpu = user + system of every thread and child), its output
# thrown away. perf's task-clock counts CPU time to the nanosecond; the shell's `time` only to the
# scheduler's tick (4-10 ms, a tenth of a short render), so it is the fallback.
if perf stat -x, -e task-clock -o /dev/null true 2>/dev/null; then
  timed() {
    local start end
    start=$(date +%s.%N)
    perf stat -x, -e task-clock -o "$work/perf.txt" -- "$@" >/dev/null 2>&1 || return 1
    end=$(date +%s.%N)
    awk -F, -v s="$start" -v e="$end" '$3 == "task-clock" || $3 ~ /^task-clock/ { printf "%.4f %.4f\n", e - s, $1 / 1000 }' "$work/perf.txt"
  }
else
  timed() {
    local TIMEFORMAT='%3R %3U %3S' t
    t=$({ time "$@" >/dev/null 2>&1; } 2>&1) || return 1
    awk '{ printf "%.3f %.3f\n", $1, $2 + $3 }' <<<"$t"
  }
fi
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) print "-"; else if (NR % 2) print v[(NR + 1) / 2]; else printf "%.3f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
# Length of a WAV in seconds.
wav_seconds() { soxi -D "$1" 2>/dev/null | awk '{ printf "%.2f", $1 }' || echo "0"; }
# The song's own length, as openmpt123 reads it (m:ss.fff), in seconds.
song_seconds() {
  openmpt123 --info "$1" 2>/dev/null | awk -F'[.:]+' '/^Duration/ { printf "%.1f", $2 * 60 + $3 + ("0." $4) }'
}

# Each tool's command for (module, output) in cmd; openmpt123 writes FILE.wav next to its input,
# so it gets a private copy, moved into place after the timing.
command_meghivo() { cmd=("$meghivo" --render "$2" --seconds "$music_seconds" --module "$1" ${MEGHIVO_RENDER_ARGS:-}); }
# -l loops a module shorter than the requested time, -t stops at it; spline interpolation is
# xmp's default and is kept.
command_xmp() { cmd=(xmp --norc -q -l -f 48000 -t "$music_seconds" -o "$2" "$1"); }
command_openmpt() {
  cp "$1" "$(dirname "$2")/in.mod"
  cmd=(openmpt123 --quiet --render --force --no-float --samplerate 48000 --repeat -1 --end-time "$music_seconds"
    "$(dirname "$2")/in.mod")
}
after_openmpt() { mv "$(dirname "$1")/in.mod.wav" "$1"; }
after_meghivo() { :; }
after_xmp() { :; }
tools=(meghivo xmp openmpt)

[[ -n "$summary" ]] && : >"$summary"
echo "$music_seconds s of music at 48 kHz, 16-bit; medians of $pairs rounds; load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-12s %3s %6s  %-19s %-19s %-19s  %-13s %-13s  %s\n' module ch song "meghivo CPU/wall" "xmp CPU/wall" \
  "openmpt123 CPU/wall" "meghivo÷xmp" "÷openmpt123" "lengths (s): meghivo/xmp/openmpt123"
status=0
: >"$work/chart.dat"
for ((m = 0; m < ${#modules[@]}; m += 3)); do
  name=${modules[m]} file=${modules[m + 1]} channels=${modules[m + 2]}
  declare -A len=()
  for tool in "${tools[@]}"; do mkdir -p "$work/$tool"; : >"$work/$tool/cpu" && : >"$work/$tool/wall"; done
  : >"$work/ratio-xmp-cpu" && : >"$work/ratio-xmp-wall" && : >"$work/ratio-mpt-cpu" && : >"$work/ratio-mpt-wall"
  failed=""
  for ((i = 0; i < pairs; i++)); do
    declare -A w=() c=()
    for tool in "${tools[@]}"; do
      out="$work/$tool/$name.wav"
      "command_$tool" "$file" "$out"
      if ! read -r w[$tool] c[$tool] < <(timed "${cmd[@]}") || ! "after_$tool" "$out"; then
        failed+=" $tool"
        continue 2
      fi
      # CPU and wall per second of music each tool actually wrote.
      len[$tool]=$(wav_seconds "$out")
      awk -v t="${c[$tool]}" -v l="${len[$tool]}" 'BEGIN { if (l > 0) printf "%.6f\n", t / l }' >>"$work/$tool/cpu"
      awk -v t="${w[$tool]}" -v l="${len[$tool]}" 'BEGIN { if (l > 0) printf "%.6f\n", t / l }' >>"$work/$tool/wall"
    done
    awk -v a="${c[meghivo]}" -v b="${c[xmp]}" -v la="${len[meghivo]}" -v lb="${len[xmp]}" 'BEGIN { if (b > 0 && la > 0) printf "%.4f\n", (a / la) / (b / lb) }' >>"$work/ratio-xmp-cpu"
    awk -v a="${w[meghivo]}" -v b="${w[xmp]}" -v la="${len[meghivo]}" -v lb="${len[xmp]}" 'BEGIN { if (b > 0 && la > 0) printf "%.4f\n", (a / la) / (b / lb) }' >>"$work/ratio-xmp-wall"
    awk -v a="${c[meghivo]}" -v b="${c[openmpt]}" -v la="${len[meghivo]}" -v lb="${len[openmpt]}" 'BEGIN { if (b > 0 && la > 0) printf "%.4f\n", (a / la) / (b / lb) }' >>"$work/ratio-mpt-cpu"
    awk -v a="${w[meghivo]}" -v b="${w[openmpt]}" -v la="${len[meghivo]}" -v lb="${len[openmpt]}" 'BEGIN { if (b > 0 && la > 0) printf "%.4f\n", (a / la) / (b / lb) }' >>"$work/ratio-mpt-wall"
    unset w c
  done
  song=$(song_seconds "$file")
  if [[ -n "$failed" ]]; then
    printf '%-12s %3s %6s  render failed:%s\n' "$name" "$channels" "$song" "$failed"
    status=1
    unset len
    continue
  fi
  # Per rendered second, back to the asked length so the figures read as seconds of CPU.
  declare -A cpu=() wall=()
  for tool in "${tools[@]}"; do
    cpu[$tool]=$(median <"$work/$tool/cpu" | awk -v s="$music_seconds" '{ printf "%.3f", $1 * s }')
    wall[$tool]=$(median <"$work/$tool/wall" | awk -v s="$music_seconds" '{ printf "%.3f", $1 * s }')
  done
  rxc=$(median <"$work/ratio-xmp-cpu") rxw=$(median <"$work/ratio-xmp-wall")
  rmc=$(median <"$work/ratio-mpt-cpu") rmw=$(median <"$work/ratio-mpt-wall")
  note=""
  for tool in "${tools[@]}"; do
    awk -v l="${len[$tool]}" -v s="$music_seconds" 'BEGIN { exit !(l < s * 0.995 - 0.05 || l > s * 1.005 + 0.05) }' &&
      note+=" $tool wrote ${len[$tool]} s, not $music_seconds: compared per rendered second;"
  done
  printf '%-12s %3s %6s  %8s / %-8s %8s / %-8s %8s / %-8s  %5.2f / %-5.2f %5.2f / %-5.2f  %s/%s/%s%s\n' "$name" "$channels" \
    "$song" "${cpu[meghivo]}" "${wall[meghivo]}" "${cpu[xmp]}" "${wall[xmp]}" "${cpu[openmpt]}" "${wall[openmpt]}" \
    "$rxc" "$rxw" "$rmc" "$rmw" "${len[meghivo]}" "${len[xmp]}" "${len[openmpt]}" "$note"
  echo "$name ${cpu[meghivo]} ${wall[meghivo]} ${cpu[xmp]} ${wall[xmp]} ${cpu[openmpt]} ${wall[openmpt]}" >>"$work/chart.dat"
  if [[ -n "$summary" ]]; then
    {
      for tool in "${tools[@]}"; do
        echo "$name.${tool}_wall_s ${wall[$tool]}"
        echo "$name.${tool}_cpu_s ${cpu[$tool]}"
        echo "$name.${tool}_length_s ${len[$tool]}"
      done
      echo "$name.cpu_vs_xmp $rxc"
      echo "$name.wall_vs_xmp $rxw"
      echo "$name.cpu_vs_openmpt $rmc"
      echo "$name.wall_vs_openmpt $rmw"
      echo "$name.channels $channels"
      echo "$name.seconds $music_seconds"
    } >>"$summary"
  fi
  unset len cpu wall
done
echo "ratios CPU / wall, per rendered second; < 1: meghivo needs less than the peer"

if [[ -n "$chart" && -s "$work/chart.dat" ]]; then
  tmp="$chart.tmp.png"
  gnuplot <<EOF
set terminal pngcairo size 1100,460 font "DejaVu Sans,10"
set output "$tmp"
set style data histogram
set style histogram clustered gap 1
set style fill solid 0.85 border -1
set boxwidth 0.9
set ylabel "seconds"
set yrange [0:*]
set key horizontal top center
set offsets 0, 0, graph 0.12, 0
set grid ytics
set multiplot layout 1,2 title "$music_seconds s of music to 48 kHz WAV: medians of $pairs rounds, load average $(cut -d' ' -f1 /proc/loadavg) on $(nproc) cores"
set title "CPU time (user + system)"
plot "$work/chart.dat" using 2:xtic(1) title "meghivo" lc rgb "#2b6cb0", "" using 4 title "xmp" lc rgb "#dd6b20", "" using 6 title "openmpt123" lc rgb "#718096"
set title "wall time"
plot "$work/chart.dat" using 3:xtic(1) title "meghivo" lc rgb "#2b6cb0", "" using 5 title "xmp" lc rgb "#dd6b20", "" using 7 title "openmpt123" lc rgb "#718096"
unset multiplot
EOF
  mv "$tmp" "$chart"
  echo "chart: $chart"
fi
exit $status
