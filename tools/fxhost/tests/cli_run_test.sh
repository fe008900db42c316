#!/usr/bin/env bash
# The command line on the built plugin, end to end: --version, --set by display name with a
# warning printed once per run, render's frames, size and rate taken from a video input, and
# --preset (the same frames as the same values through --set; bad files refused before any
# output is made).
# usage: cli_run_test.sh FXHOST PLUGIN OUTDIR
set -euo pipefail
fxhost="$1" plugin="$2" out="$3"
rm -rf "$out"
mkdir -p "$out"
# The plugin's time follows the host clock, so that two runs give the same bytes.
export FX_DEMO_CLOCK=1
fail() { echo "FAIL: $*"; exit 1; }

# expect CODE LOG COMMAND...: runs COMMAND with stdout and stderr into LOG, checks the exit code.
expect() {
    local code="$1" log="$2"
    shift 2
    set +e
    "$@" > "$log" 2>&1
    local rc=$?
    set -e
    [ "$rc" = "$code" ] || { cat "$log"; fail "exit $rc, expected $code: $*"; }
}

# PNG width and height from the IHDR chunk.
png_size() { python3 -c 'import struct,sys; d=open(sys.argv[1],"rb").read(24); print("%dx%d" % struct.unpack(">II", d[16:24]))' "$1"; }

expect 0 "$out/version.log" "$fxhost" --version
grep -qx "fxhost [0-9][0-9.]* (an FFGL 2.1 host)" "$out/version.log" || fail "version: $(cat "$out/version.log")"

# Names as the panel shows them, in any case; out-of-range values warned about once per run,
# although bench gives them to an instance at each size.
expect 0 "$out/bench.log" "$fxhost" bench "$plugin" --frames 1 --size 16x16 --size 8x8 --quiet \
    --set "volume 3d=0.5" --set grid=500 --versus Material=99
[ "$(grep -c 'warning: Grid=500 is outside its range 4 .. 80; sent as given' "$out/bench.log")" = 1 ] \
    || { cat "$out/bench.log"; fail "the range warning is not there exactly once"; }
[ "$(grep -c 'warning: Material=99 is not one of its 12 options' "$out/bench.log")" = 1 ] \
    || { cat "$out/bench.log"; fail "the option warning is not there exactly once"; }
[ "$(grep -c warning "$out/bench.log")" = 2 ] || { cat "$out/bench.log"; fail "other warnings"; }

# A video input gives the run its length, size and rate.
ffmpeg -nostdin -v error -f lavfi -i testsrc=size=96x54:rate=12.5 -frames:v 7 -pix_fmt yuv420p \
    "$out/clip.mp4"
expect 0 "$out/video.log" "$fxhost" render "$plugin" --input "$out/clip.mp4" --out "$out/video"
grep -q "rendering 7 frames of 96x54 from video .* at 12.5 fps" "$out/video.log" \
    || { cat "$out/video.log"; fail "video input: not its frames, size and rate"; }
[ "$(ls "$out/video" | wc -l)" = 7 ] || fail "video input: $(ls "$out/video" | wc -l) frames written"
[ "$(png_size "$out/video/frame_0007.png")" = 96x54 ] || fail "video input: frame size"
# What is given stays.
expect 0 "$out/video2.log" "$fxhost" render "$plugin" --input "$out/clip.mp4" --frames 2 \
    --size 32x18 --out "$out/video2"
grep -q "rendering 2 frames of 32x18 from video .* at 12.5 fps" "$out/video2.log" \
    || { cat "$out/video2.log"; fail "video input: given values not kept"; }
echo "not a video" > "$out/junk.mov"
expect 1 "$out/junk.log" "$fxhost" render "$plugin" --input "$out/junk.mov" --out "$out/junk"
grep -q "fxhost: ffprobe finds no video stream in '$out/junk.mov'" "$out/junk.log" || fail "junk video"
[ ! -e "$out/junk" ] || fail "junk video: an output folder was made"

# A preset gives the same frames as the same values through --set, and others than the defaults.
cat > "$out/look.json" <<'JSON'
{
  "fxhost preset": 1,
  "plugin": "QRV7",
  "name": "Qori Meshglobus",
  "parameters": {
    "Grid": 12,
    "Material": "Gas Fire",
    "Volume_3D": 0.75
  }
}
JSON
run=(render "$plugin" --source figure --frames 2 --size 48x32 --quiet)
expect 0 "$out/p1.log" "$fxhost" "${run[@]}" --preset "$out/look.json" --out "$out/preset"
expect 0 "$out/p2.log" "$fxhost" "${run[@]}" --set Grid=12 --set Material="Gas Fire" \
    --set Volume_3D=0.75 --out "$out/set"
expect 0 "$out/p3.log" "$fxhost" "${run[@]}" --out "$out/defaults"
cmp -s "$out/preset/frame_0002.png" "$out/set/frame_0002.png" || fail "preset: not the --set frames"
! cmp -s "$out/preset/frame_0002.png" "$out/defaults/frame_0002.png" || fail "preset: no effect"
# --set goes on top of the preset.
expect 0 "$out/p4.log" "$fxhost" "${run[@]}" --preset "$out/look.json" --set Grid=24 \
    --set Material=None --set Volume_3D=0 --out "$out/over"
cmp -s "$out/over/frame_0002.png" "$out/defaults/frame_0002.png" || fail "preset: --set not on top"

# bench reports what the run used: each parameter's last value from the preset and --set.
"$fxhost" bench "$plugin" --frames 1 --size 8x8 --quiet --json --preset "$out/look.json" \
    --set grid=30 2> "$out/bench_preset.log" | python3 -c 'import json, sys
s = json.load(sys.stdin)["settings"]
assert s == {"Grid": "30", "Material": "Gas Fire", "Volume_3D": "0.75"}, s' \
    || fail "bench --preset: the settings reported"

# Bad presets: one clear line, exit 1, and no output made.
printf '{"fxhost preset": 1, "plugin": "ABCD", "parameters": {}}' > "$out/other.json"
printf '{"fxhost preset": 1, "plugin": "QRV7", "parameters": {"Grid": 12,}}' > "$out/broken.json"
printf '{"fxhost preset": 1, "plugin": "QRV7", "parameters": {"Gridd": 12}}' > "$out/unknown.json"
for c in "other|made for the plugin \"ABCD\"" "broken|broken.json:1:66: expected a string" \
         "unknown|the plugin has no parameter \"Gridd\"" "missing|missing.json: no such file"; do
    name="${c%%|*}" message="${c#*|}"
    expect 1 "$out/bad_$name.log" "$fxhost" "${run[@]}" --preset "$out/$name.json" \
        --out "$out/bad_$name"
    grep -qF "$message" "$out/bad_$name.log" || { cat "$out/bad_$name.log"; fail "preset $name"; }
    [ "$(wc -l < "$out/bad_$name.log")" = 1 ] || { cat "$out/bad_$name.log"; fail "preset $name: more than one line"; }
done
[ ! -e "$out/bad_broken" ] && [ ! -e "$out/bad_missing" ] || fail "bad preset: output made"
echo "cli run: ok"
