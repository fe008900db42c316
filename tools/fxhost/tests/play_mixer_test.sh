#!/usr/bin/env bash
# fxhost play on a mixer in a real window on a private Xvfb server: the second input reaches the
# plugin. The mixer draws the first input's red in red and the second input's red in green, so
# a red --input2 gives a green picture and a black one none; a second input that cannot be
# opened fails the command.
# usage: play_mixer_test.sh FXHOST MIXER PIXELS OUTDIR
set -euo pipefail
fxhost="$1" mixer="$2" pixels="$3" out="$4"

for tool in Xvfb ffmpeg; do
    if ! command -v "$tool" > /dev/null; then
        echo "SKIP: $tool is not installed (scripts/deps.sh installs it)"
        exit 77
    fi
done
rm -rf "$out"
mkdir -p "$out"

Xvfb -displayfd 3 -screen 0 1600x900x24 -nolisten tcp 3> "$out/display" 2> "$out/xvfb.log" &
xvfb=$!
trap 'kill $xvfb 2> /dev/null || true; wait $xvfb 2> /dev/null || true' EXIT
for _ in $(seq 100); do
    [ -s "$out/display" ] && break
    kill -0 $xvfb 2> /dev/null || { cat "$out/xvfb.log"; echo "Xvfb did not start"; exit 1; }
    sleep 0.1
done
[ -s "$out/display" ] || { echo "Xvfb gave no display number"; exit 1; }
export DISPLAY=":$(head -n1 "$out/display")"

# colour of the second input, the green expected in the middle of the picture
while read -r colour green; do
    ffmpeg -nostdin -loglevel error -f lavfi -i "color=$colour:s=64x36" -frames:v 1 "$out/$colour.png"
    "$fxhost" play "$mixer" --size 64x36 --frames 3 --window 1280x720 --input2 "$out/$colour.png" \
        --screenshot "$out/with_$colour.png" > "$out/with_$colour.txt" < /dev/null
    grep -q "^GL state intact" "$out/with_$colour.txt"
    read -r _ px py pw ph < <(grep "^picture " "$out/with_$colour.txt")
    read -r _ g _ < <("$pixels" "$out/with_$colour.png" at $((px + pw / 2)) $((py + ph / 2)))
    if [ $((g - green)) -gt 3 ] || [ $((green - g)) -gt 3 ]; then
        echo "second input $colour: green $g in the picture, expected $green"
        exit 1
    fi
done << 'CASES'
red 255
black 0
CASES

# A second input that is not there: a clear error, no window left running.
if "$fxhost" play "$mixer" --size 64x36 --frames 3 --input2 "$out/missing.png" \
    > "$out/missing.txt" 2> "$out/missing.err"; then
    echo "play ran with a missing second input"
    exit 1
fi
grep -q "missing.png" "$out/missing.err" || { cat "$out/missing.err"; exit 1; }
echo "play mixer: ok"
