#!/usr/bin/env bash
# Renders one 1x1 frame of a straight-colour source and of an effect drawing the same bytes
# (204, 153, 51, 102), and checks the pixel each PNG holds: the source's as drawn, the effect's
# un-premultiplied (colour above alpha clamps to 255).
#   straight_png_test.sh FXHOST SOURCE_PLUGIN EFFECT_PLUGIN WORK_DIR
set -euo pipefail
fxhost="$1" source="$2" effect="$3" work="$4"
rm -rf "$work"
mkdir -p "$work"
pixel() {
    python3 - "$1" <<'PY'
import struct, sys, zlib
data = open(sys.argv[1], "rb").read()
assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
pos, idat = 8, b""
while pos < len(data):
    n, kind = struct.unpack(">I4s", data[pos:pos + 8])
    if kind == b"IHDR":
        w, h, depth, colour = struct.unpack(">IIBB", data[pos + 8:pos + 18])
        assert (w, h, depth, colour) == (1, 1, 8, 6), (w, h, depth, colour)
    if kind == b"IDAT":
        idat += data[pos + 8:pos + 8 + n]
    pos += 12 + n
# One pixel in one row: every PNG filter leaves it as it is (nothing left of or above it).
print(*zlib.decompress(idat)[1:5])
PY
}
for kind in source effect; do
    plugin="$source"
    [ "$kind" = effect ] && plugin="$effect"
    "$fxhost" render "$plugin" --source figure --frames 1 --size 1x1 --quiet --out "$work/$kind" \
        > /dev/null
done
got_source="$(pixel "$work/source/frame_0001.png")"
got_effect="$(pixel "$work/effect/frame_0001.png")"
echo "source: $got_source; effect: $got_effect"
test "$got_source" = "204 153 51 102"
test "$got_effect" = "255 255 128 102"
