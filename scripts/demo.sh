#!/usr/bin/env bash
# Installs what is missing, builds the plugin and fxhost, and renders the built-in figure
# through the plugin into out/demo/ (and, when the Debian footage is installed, a real clip
# into out/demo/footage/), each with a contact sheet: eight frames side by side in one PNG.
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
    --contact-sheet "$out/contact_sheet.png"

footage=/usr/share/pymecavideo/data/video/g1.avi
if [ -f "$footage" ]; then
    "$fxhost" render "$plugin" --input "$footage" --frames 16 --size 400x300 --fps 25 \
        --out "$out/footage" --contact-sheet "$out/footage/contact_sheet.png"
fi

echo
echo "demo frames: $out/frame_0001.png ... (PNG with alpha)"
echo "at a glance: $out/contact_sheet.png"
if [ -f "$footage" ]; then
    echo "footage frames: $out/footage/ (at a glance: $out/footage/contact_sheet.png)"
fi
echo "make a video: ffmpeg -framerate 30 -i $out/frame_%04d.png -pix_fmt yuv420p $out/demo.mp4"
