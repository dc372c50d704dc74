#!/bin/sh
# make_seeds.sh BUILD_DIR OUT_DIR: the starting corpus of every fuzz target, from the
# program's own assets, the fixture modules and the scripts in fuzz/seeds.
set -eu
build=$1
out=$2
src=$(cd "$(dirname "$0")/.." && pwd)

for t in module picture pages script font executable; do mkdir -p "$out/$t"; done

"$build/tools/fixtures/mkfixtures" "$out/module"
cp "$src/tests/fixtures/modules/placeholder.mod" "$out/module/committed-placeholder.mod"
cp "$src/assets/music/invitation.mod" "$out/module/invitation.mod"

cp "$build/src/data/picture.ilbm" "$out/picture/invitation.ilbm"
# A cut-down copy too: the header and the first rows only, so mutations reach the header.
head -c 2048 "$build/src/data/picture.ilbm" > "$out/picture/head.ilbm"

# Pages: byte 0 picks the entry (see runPages); 11 the font reader, 12 the preview.
for f in "$src"/assets/pages/*.txt; do
    entry=$(basename "$f" | cut -c1-2 | sed 's/^0//')
    { printf "\\$(printf '%03o' "$entry")"; cat "$f"; } > "$out/pages/$(basename "$f")"
done
{ printf '\013'; cat "$src/assets/font/font.txt"; } > "$out/pages/font.txt"
{ printf '\014'; printf 'Bitfalva\tParty\n\240x\n\377'; } > "$out/pages/preview.bin"



# Executables: a small one of the build's tools, stripped, with a 16-byte module section
# behind it (as the build attaches ours), and the same stripped once more, which moves it.
tool=$(mktemp -d)
strip -o "$tool/image" "$build/tools/embed/embed"
printf '0123456789abcdef' > "$tool/module"
"$build/tools/attach/attach" "$tool/image" "$tool/module" .meghivo.module "$out/executable/attached"
strip -o "$out/executable/restripped" "$out/executable/attached"
# And a loadable part's build as its own section, which the program reads before loading one.
printf '0.1.0 0123456789abcdef' > "$tool/build"
objcopy --add-section .meghivo.build="$tool/build" "$tool/image" "$out/executable/part-build"
rm -rf "$tool"

cp "$src/assets/font/font.txt" "$out/font/font.txt"
# A few blocks alone: short inputs mutate faster than the whole font.
head -n 40 "$src/assets/font/font.txt" > "$out/font/head.txt"

# The committed edge cases, and every input that once found a fault.
for t in module picture pages script font executable; do
    [ -d "$src/fuzz/seeds/$t" ] || continue
    find "$src/fuzz/seeds/$t" -type f -exec cp {} "$out/$t/" \;
    if [ -d "$src/tests/fixtures/fuzz/$t" ]; then
        find "$src/tests/fixtures/fuzz/$t" -type f -exec cp {} "$out/$t/" \;
    fi
done
