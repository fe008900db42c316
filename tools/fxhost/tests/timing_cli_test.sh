#!/usr/bin/env bash
# fxhost render's clocks and beat from the command line: under the frozen clock (render's
# default) a wall-clock plugin, a beat-driven strobe and our own effect render the same bytes
# on every run, and the wall clock differs between runs; --audio finds the beat of a beeping
# file made with ffmpeg, an unreadable one stops the run before any output is made, and no
# output may overwrite it.
# usage: timing_cli_test.sh FXHOST WALL_CLOCK_PLUGIN STROBE_PLUGIN OUR_PLUGIN OUTDIR
set -euo pipefail
fxhost="$1" wall="$2" strobe="$3" ours="$4" out="$5"
rm -rf "$out"
mkdir -p "$out"

render() {  # name plugin args...
    local name="$1" plugin="$2"
    shift 2
    "$fxhost" render "$plugin" --source figure --out "$out/$name" "$@" 2> "$out/$name.log"
}

same() {  # two folders of frames: every frame byte-identical
    local n=0
    for f in "$out/$1"/frame_*.png; do
        cmp -s "$f" "$out/$2/$(basename "$f")" || { echo "$1 and $2 differ at $(basename "$f")"; return 1; }
        n=$((n + 1))
    done
    [ "$n" -gt 0 ] || { echo "no frames in $out/$1"; return 1; }
}

for run in a b; do
    render "wall_$run" "$wall" --frames 10 --size 64x4 --fps 10 --quiet
    render "strobe_$run" "$strobe" --frames 16 --size 64x4 --fps 8 --bpm 120 --quiet
    render "ours_$run" "$ours" --frames 40 --size 320x180 --quiet
    render "wall_real_$run" "$wall" --frames 10 --size 64x4 --fps 10 --clock wall --quiet
    sleep 0.05
done
same wall_a wall_b
same strobe_a strobe_b
same ours_a ours_b
echo "frozen: identical bytes on every run"
if same wall_real_a wall_real_b > /dev/null; then
    echo "the wall clock gave the same frames twice"
    exit 1
fi
echo "wall: the frames differ between runs"

# The header line says what the run sends.
render header "$strobe" --frames 1 --size 8x8 --bpm 128 --time-unit ms
grep -q "time in ms, clock frozen, beat 128.00 bpm from --bpm" "$out/header.log"

# Beeps every second (60 bpm), decoded from a file whose name looks like an option.
ffmpeg -nostdin -v error -f lavfi -i "sine=frequency=880:beep_factor=4:duration=8" \
    -ar 48000 "$out/-beeps.wav"
render beeps "$strobe" --frames 4 --size 8x8 --audio "$out/-beeps.wav"
grep -Eq "beat (59\.[6-9]|60\.[0-4])[0-9]* bpm from the onsets of $out/-beeps.wav" "$out/beeps.log" ||
    { cat "$out/beeps.log"; exit 1; }
echo "audio: the beat of the beeps found"

# A missing audio file: exit 1 naming it, no output made.
set +e
"$fxhost" render "$strobe" --source figure --frames 1 --size 8x8 --audio "$out/none.wav" \
    --out "$out/never" 2> "$out/none.log"
rc=$?
set -e
[ "$rc" = 1 ] || { echo "exit $rc for a missing audio file"; exit 1; }
grep -q "none.wav" "$out/none.log"
[ ! -e "$out/never" ] || { echo "an output was made before the audio failed"; exit 1; }
# The audio is an input: a video output of the same name is refused, even with -y, and the file
# stays as it was.
cp "$out/-beeps.wav" "$out/song.mov"
before=$(cksum < "$out/song.mov")
set +e
"$fxhost" render "$strobe" --source figure --frames 1 --size 8x8 --audio "$out/song.mov" \
    --out "$out/song.mov" -y 2> "$out/same.log"
rc=$?
set -e
[ "$rc" != 0 ] || { echo "the audio input was overwritten"; exit 1; }
[ "$(cksum < "$out/song.mov")" = "$before" ] || { echo "the audio input changed"; exit 1; }
grep -q "is the input" "$out/same.log"
echo "timing cli: ok"
