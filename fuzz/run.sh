#!/bin/sh
# fuzz/run.sh [SECONDS] [TARGET...]: builds the libFuzzer targets in build-fuzz, seeds their
# corpora and runs each for SECONDS (default 15), two at a time. Exit 1 on any finding;
# the crashing inputs are left in build-fuzz/fuzz/findings/TARGET/.
#   FUZZ_JOBS=1  run one target at a time (default 2)
#   FUZZ_BUILD   build folder (default build-fuzz under the source tree)
#   FUZZ_FRESH=1 start from the seeds alone rather than the corpus kept from earlier runs
set -eu
src=$(cd "$(dirname "$0")/.." && pwd)
build=${FUZZ_BUILD:-$src/build-fuzz}
seconds=${1:-15}
[ $# -gt 0 ] && shift
targets=${*:-module picture pages script font executable}
jobs=${FUZZ_JOBS:-2}

if [ ! -f "$build/build.ninja" ]; then
    (cd "$src" && cmake --preset fuzz -B "$build" >/dev/null)
fi
cmake --build "$build" -j 2 --target fuzz_all

work=$build/fuzz
rm -rf "$work/seeds"
"$src/fuzz/make_seeds.sh" "$build" "$work/seeds"

# Module inputs past 32 KB only make longer samples; the other formats stay small.
max_len() {
    case $1 in
        module) echo 32768 ;;
        picture) echo 16384 ;;
        executable) echo 65536 ;;
        pages|font) echo 20000 ;;
        *) echo 4096 ;;
    esac
}

corpus=$work/corpus
if [ "${FUZZ_FRESH:-0}" = 1 ]; then
    # Quick runs start from the seeds: replaying a grown corpus would take the whole run.
    corpus=$work/corpus-fresh
    rm -rf "$corpus"
fi

run_one() {
    t=$1
    mkdir -p "$corpus/$t" "$work/findings/$t" "$work/logs"
    log=$work/logs/$t.log
    status=0
    nice -n 10 "$work/fuzz_$t" "$corpus/$t" "$work/seeds/$t" \
        -dict="$src/fuzz/dict/$t.dict" -max_len="$(max_len "$t")" -timeout=10 \
        -max_total_time="$seconds" -print_final_stats=1 \
        -artifact_prefix="$work/findings/$t/" >"$log" 2>&1 || status=$?
    stats=$(grep -E '^#[0-9]+' "$log" | tail -n 1)
    if [ "$status" -ne 0 ]; then
        echo "fuzz_$t: FINDING (exit $status), see $log"
        grep -E 'ERROR|SUMMARY|fuzz harness|runtime error|Test unit written' "$log" | head -n 5
        return 1
    fi
    echo "fuzz_$t: ok  $stats"
}

failed=0
pids=""
running=0
for t in $targets; do
    run_one "$t" &
    pids="$pids $!"
    running=$((running + 1))
    if [ "$running" -ge "$jobs" ]; then
        for p in $pids; do wait "$p" || failed=1; done
        pids=""
        running=0
    fi
done
for p in $pids; do wait "$p" || failed=1; done
exit "$failed"
