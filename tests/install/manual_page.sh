#!/bin/bash
# The manual page names every option --help lists, and man renders it without a warning.
# usage: manual_page.sh PROGRAM PAGE
source "$(dirname "$0")/common.sh"
program=$1 page=$2

MANWIDTH=80 man --warnings -l "$page" >"$scratch/page.txt" 2>"$scratch/warnings.txt" || fail "man failed"
[ -s "$scratch/warnings.txt" ] && fail "man warns: $(head -n 3 "$scratch/warnings.txt")"

# Option lines of --help start with two spaces and a dash: "  -h,--help", "  --rate HZ ...".
options=$("$program" --help | grep -E '^  -' | grep -oE -- '(^|,| )--?[a-z][a-z-]*' | tr -d ', ' | sort -u)
[ -n "$options" ] || fail "no options found in --help"
missing=0
for option in $options; do
    grep -qE -- "(^|[ ,])$option( |,|$)" "$scratch/page.txt" || { echo "missing: $option" >&2; missing=1; }
done
[ $missing = 0 ] || fail "the manual page misses options --help lists"
echo "ok: $(echo "$options" | wc -l) options"
