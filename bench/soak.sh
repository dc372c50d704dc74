#!/bin/sh
# One hour of the music rendered offline, with the process's resident memory sampled over the
# run: it must stay flat. Prints the figures; exits 1 if the render fails or the memory grows.
#
#   bench/soak.sh [PROGRAM] [SECONDS]     defaults: build/meghivo, 3600
#   SOAK_OUT=FILE.wav keeps the rendering there (default: a temporary file, removed after).
#   SOAK_GROWTH_KB sets the allowed growth after the first tenth of the run (default 2048).
set -u

program=${1:-build/meghivo}
seconds=${2:-3600}
allowed_kb=${SOAK_GROWTH_KB:-2048}
rate_hz=48000

if [ ! -x "$program" ]; then
    echo "soak: no program at '$program' (build it first: make)" >&2
    exit 2
fi
case $seconds in
    ''|*[!0-9]*) echo "soak: SECONDS must be a whole number, got '$seconds'" >&2; exit 2 ;;
esac

work=$(mktemp -d "${TMPDIR:-/tmp}/meghivo-soak.XXXXXX") || exit 2
out=${SOAK_OUT:-$work/soak.wav}
samples=$work/rss
trap 'rm -rf "$work"' EXIT INT TERM

start_ns=$(date +%s%N)
"$program" --render "$out" --seconds "$seconds" --rate "$rate_hz" 2>"$work/stderr" &
pid=$!
# Resident set in KiB, every 0.05 s, with the time it was taken.
while [ -r "/proc/$pid/status" ]; do
    rss=$(awk '/^VmRSS:/ { print $2 }' "/proc/$pid/status" 2>/dev/null)
    [ -n "$rss" ] && echo "$(( ($(date +%s%N) - start_ns) / 1000000 )) $rss" >>"$samples"
    sleep 0.05
done
wait "$pid"
code=$?
end_ns=$(date +%s%N)

if [ "$code" -ne 0 ]; then
    echo "soak: the render failed with exit code $code:" >&2
    cat "$work/stderr" >&2
    exit 1
fi

wall_ms=$(( (end_ns - start_ns) / 1000000 ))
size=$(stat -c %s "$out")
expected=$(( 44 + seconds * rate_hz * 4 ))
[ -s "$samples" ] || echo "0 0" >"$samples"

# Growth counts from the first tenth of the run on, once the buffers have been set up.
awk -v wall="$wall_ms" -v secs="$seconds" -v size="$size" -v expected="$expected" -v allowed="$allowed_kb" '
    { t[NR] = $1; r[NR] = $2 }
    END {
        n = NR; settle = 1
        while (settle < n && t[settle] < wall / 10) settle++
        lo = r[settle]; hi = r[settle]
        for (i = settle; i <= n; i++) { if (r[i] < lo) lo = r[i]; if (r[i] > hi) hi = r[i] }
        peak = 0; for (i = 1; i <= n; i++) if (r[i] > peak) peak = r[i]
        printf "rendered      %d s of music in %.1f s wall (%.0fx real time)\n", secs, wall / 1000, secs * 1000 / (wall > 0 ? wall : 1)
        printf "output        %d bytes (expected %d)\n", size, expected
        printf "rss samples   %d, every 0.05 s\n", n
        printf "rss           first %d KiB, after the first tenth %d KiB, last %d KiB, peak %d KiB\n", r[1], r[settle], r[n], peak
        printf "rss spread    %d KiB after the first tenth (allowed %d KiB)\n", hi - lo, allowed
        bad = 0
        if (size != expected) { print "FAIL: the output is not the length asked for"; bad = 1 }
        if (hi - lo > allowed) { print "FAIL: resident memory grows over the run"; bad = 1 }
        if (!bad) print "ok: memory flat, output complete"
        exit bad
    }' "$samples"
