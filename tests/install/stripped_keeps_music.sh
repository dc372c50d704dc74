#!/bin/bash
# Every way of rewriting the executable after the build keeps its music: the render of each
# rewritten copy is the build's own, byte for byte, and not the silence of the bare image.
# usage: stripped_keeps_music.sh BUILD_DIR STRIP OBJCOPY
source "$(dirname "$0")/common.sh"
build=$1 strip=$2 objcopy=$3

render "$build/meghivo" "$scratch/built.wav"
# The bare image holds no music: it says so and renders nothing.
"$build/src/meghivo_image" --render "$scratch/bare.wav" --seconds 5 2>"$scratch/bare.txt" &&
    fail "the bare image rendered music it does not hold"
grep -q "our own music cannot be read" "$scratch/bare.txt" || fail "the bare image did not say its music is missing"
[ -e "$scratch/bare.wav" ] && fail "the bare image left a file"

cmake --install "$build" --prefix "$scratch/prefix" --strip >/dev/null || fail "cmake --install --strip"
cases=(
    "cmake-install-strip|:"
    "strip|$strip"
    "dh_strip|$strip --remove-section=.comment --remove-section=.note --strip-unneeded"
    "objcopy-strip-debug|$objcopy --strip-debug"
    "objcopy-compress-debug|$objcopy --compress-debug-sections"
)
for c in "${cases[@]}"; do
    name=${c%%|*} rewrite=${c#*|}
    program=$scratch/$name
    cp "$scratch/prefix/games/meghivo" "$program"
    [ "$name" = cmake-install-strip ] || cp "$build/meghivo" "$program"
    $rewrite "$program" || fail "$name: the rewrite itself failed"
    cmp -s "$program" "$build/meghivo" && fail "$name: the rewrite changed nothing"
    render "$program" "$scratch/$name.wav"
    cmp -s "$scratch/$name.wav" "$scratch/built.wav" || fail "$name: the music differs from the build's"
done
# Bytes appended behind a stripped copy bring back the original's rule: the fixed distance from
# the end, which now lands before the module.
cat "$scratch/strip" <(head -c 5000 /dev/zero) >"$scratch/appended"
chmod +x "$scratch/appended"
render "$scratch/appended" "$scratch/appended.wav"
cmp -s "$scratch/appended.wav" "$scratch/built.wav" && fail "appended bytes did not shift the module"
readelf -S "$scratch/prefix/games/meghivo" | grep -qE '\.symtab|\.comment' &&
    fail "the installed program keeps its symbols or the compiler's .comment"
echo "ok: ${#cases[@]} rewrites keep the music"
