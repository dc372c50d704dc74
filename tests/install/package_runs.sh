#!/bin/bash
# The built Debian package, unpacked: its program runs to the farewell, plays our music,
# reports the package's version, and the menu entry and manual page are in place.
# usage: package_runs.sh BUILD_DIR VERSION WITH_WINDOW(ON|OFF) WITH_VIDEO(ON|OFF) PART_DIR
source "$(dirname "$0")/common.sh"
build=$1 version=$2 window=$3 video=$4 part_dir=$5
deb=$build/meghivo_${version}_amd64.deb
[ -f "$deb" ] || fail "no package at $deb"

[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version is not $version"
[ "$(dpkg-deb -f "$deb" Section)" = games ] || fail "package section is not games"
for lib in libpng16 libsoxr; do
    dpkg-deb -f "$deb" Depends | grep -q "$lib" || fail "Depends misses $lib, which the program links"
done

dpkg-deb -x "$deb" "$scratch/root"
usr=$scratch/root/usr
program=$usr/games/meghivo
id=party.bitfalva.meghivo
files=(share/man/man6/meghivo.6.gz share/doc/meghivo/{README.md,NOT-BUGS.md,copyright,changelog.gz})
[ "$window" = ON ] && files+=(share/applications/$id.desktop share/metainfo/$id.metainfo.xml
    share/icons/hicolor/{32x32,48x48,64x64,128x128,256x256}/apps/$id.png)
for f in "${files[@]}"; do
    [ -f "$usr/$f" ] || fail "the package lacks $f"
done
if [ "$window" = ON ]; then
    desktop-file-validate "$usr/share/applications/$id.desktop" || fail "the menu entry is not valid"
fi
# Every picture the installed README shows is installed beside it.
doc=$usr/share/doc/meghivo
for picture in $(grep -oE '!\[[^]]*\]\([^)]+\)' "$doc/README.md" | sed -E 's/.*\(([^)]+)\)/\1/'); do
    [ -f "$doc/$picture" ] || fail "the installed README shows $picture, which is not installed"
done

[ "$("$program" --version)" = "meghivo $version" ] || fail "--version is not the package's $version"

echo "100 key esc down" >"$scratch/leave.txt"
"$program" --headless --script "$scratch/leave.txt" --audio-out "$scratch/heard.wav" >"$scratch/out.txt" ||
    fail "the headless run failed"
grep -q "Be There !" "$scratch/out.txt" || fail "no farewell"

# The program links neither SDL nor FFmpeg: a run finds its parts in the package's own folder.
needed=$(readelf -d "$program" | grep NEEDED || true)
echo "$needed" | grep -qE 'libSDL|libav|libsw' && fail "the program links what only its parts need: $needed"
if [ "$window" = ON ]; then
    [ -f "$usr/$part_dir/meghivo-window.so" ] || fail "the package lacks $part_dir/meghivo-window.so"
    env -u DISPLAY -u WAYLAND_DISPLAY XDG_RUNTIME_DIR="$scratch" "$program" 2>"$scratch/window.txt" &&
        fail "a window opened without a display"
    grep -q "cannot open a display" "$scratch/window.txt" || fail "the window part did not load: $(cat "$scratch/window.txt")"
fi
if [ "$video" = ON ]; then
    code=0
    "$program" --headless --max-passes 3 -q --video "$scratch/visit.mkv" 2>"$scratch/video.txt" || code=$?
    [ $code = 3 ] && [ -s "$scratch/visit.mkv" ] || fail "the video part did not write: $(cat "$scratch/video.txt")"
fi

render "$program" "$scratch/packaged.wav"
render "$build/meghivo" "$scratch/built.wav"
cmp -s "$scratch/packaged.wav" "$scratch/built.wav" || fail "the packaged program's music is not the build's"
echo "ok: $deb"
