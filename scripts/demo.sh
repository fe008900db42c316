#!/usr/bin/env bash
# Installs what is missing, builds the plugin and fxhost, and renders the built-in figure
# through the plugin into out/demo/ (and, when the Debian footage is installed, a real clip
# into out/demo/footage/), each with a contact sheet: eight frames side by side in one PNG. Then
# one short debris run per material and one sheet with a late frame of each
# (out/demo/debris/debris_sheet.png), and the figure run as a video (out/demo/demo.mp4).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${FX_BUILD_DIR:-$root/build}"
out="$root/out/demo"
jobs="${FX_JOBS:-2}"

bash "$root/scripts/deps.sh"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" -j "$jobs" --target QoriMeshglobus fxhost

plugin="$build/host/QoriMeshglobus.so"
fxhost="$build/tools/fxhost/fxhost"
"$fxhost" info "$plugin"
"$fxhost" render "$plugin" --source figure --frames 120 --size 640x360 --fps 30 --out "$out" \
    --contact-sheet "$out/contact_sheet.png" --overwrite

# The same run as an H.264 video, written by fxhost through ffmpeg.
"$fxhost" render "$plugin" --source figure --frames 120 --size 640x360 --fps 30 \
    --out "$out/demo.mp4" --overwrite
frames=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames \
    -of default=nw=1:nk=1 "$out/demo.mp4")
if [ "$frames" != 120 ]; then
    echo "demo: $out/demo.mp4 has $frames frames, expected 120" >&2
    exit 1
fi

footage=/usr/share/pymecavideo/data/video/g1.avi
if [ -f "$footage" ]; then
    "$fxhost" render "$plugin" --input "$footage" --frames 16 --size 400x300 --fps 25 \
        --out "$out/footage" --contact-sheet "$out/footage/contact_sheet.png" --overwrite
fi

# Debris: the figure walking across, one run per material; the last frame of each, laid over a
# dark background, goes into one sheet of two rows (materials in option order). Pieces break
# away from the person's edge, so "Scope" is "Person" (a full-frame scope has no edge).
materials=("Fragment" "Solid" "Leaf Paper" "Water" "Viscous" "Gas Fire" "Light" "Sparks"
           "Sand Dust" "Digital")
debris="$out/debris"
rm -rf "$debris"
mkdir -p "$debris/tiles"
for k in "${!materials[@]}"; do
    material="${materials[$k]}"
    run="$debris/$(printf '%02d' "$k")_${material// /_}"
    "$fxhost" render "$plugin" --source figure --frames 40 --size 320x180 --fps 20 \
        --set Scope=Person --set Material="$material" --set Debris=1 --out "$run" > /dev/null
    ffmpeg -nostdin -loglevel error -y -f lavfi -i color=c=0x181818:s=320x180 \
        -i "$run/frame_0040.png" -filter_complex "[0][1]overlay=format=auto,format=rgb24" \
        -frames:v 1 "$debris/tiles/$(printf '%02d' "$k").png"
done
ffmpeg -nostdin -loglevel error -y -framerate 1 -i "$debris/tiles/%02d.png" \
    -vf "tile=5x2:padding=4:margin=4" -frames:v 1 "$debris/debris_sheet.png"
rm -rf "$debris/tiles"

echo
echo "demo frames: $out/frame_0001.png ... (PNG with alpha)"
echo "at a glance: $out/contact_sheet.png"
if [ -f "$footage" ]; then
    echo "footage frames: $out/footage/ (at a glance: $out/footage/contact_sheet.png)"
fi
echo "debris, one frame per material: $debris/debris_sheet.png (runs in $debris/)"
echo "video of the figure run: $out/demo.mp4 (120 frames, 30 fps, H.264)"
