#!/usr/bin/env bash
# fxhost play in a real window on a private Xvfb server: a scripted run (--frames, --set) of the
# effect and of the pass-through plugin, each with a screenshot of the whole window, checked by
# play_screenshot_check (the effect visible in the picture area, one panel row per parameter).
# The screenshots stay in OUTDIR; FX_PLAY_SCREENSHOT_TO=path also copies the effect's there
# (how docs/fxhost-play.png is made).
# usage: play_xvfb_test.sh FXHOST PLUGIN PASSTHROUGH CHECKER OUTDIR
#        play_xvfb_test.sh --state FXHOST PLUGIN OUTDIR [PLAY-OPTION...]
#            (a few frames; prints play's summary)
set -euo pipefail
state=0
if [ "$1" = --state ]; then
    state=1
    fxhost="$2" plugin="$3" out="$4"
    shift 4
else
    fxhost="$1" plugin="$2" passthrough="$3" checker="$4" out="$5"
fi

if ! command -v Xvfb > /dev/null; then
    echo "SKIP: Xvfb is not installed (Debian package xvfb; scripts/deps.sh installs it)"
    exit 77
fi
rm -rf "$out"
mkdir -p "$out"

# Xvfb picks a free display number itself and writes it to the descriptor given.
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
echo "Xvfb on $DISPLAY"

if [ $state = 1 ]; then
    "$fxhost" play "$plugin" --size 64x36 --frames 3 "$@"
    exit 0
fi

run() {  # name plugin extra-args...
    local name="$1" lib="$2"
    shift 2
    "$fxhost" play "$lib" --source figure --size 320x180 --fps 30 --frames 40 --window 1280x860 \
        --screenshot "$out/$name.png" "$@" > "$out/$name.txt"
    cat "$out/$name.txt"
}
run effect "$plugin" --set Grid=40 --set Spin=0.5
run passthrough "$passthrough"

# The scripted values reached the plugin and the panel; the plugin handed the GL state back.
grep -Eq "^  Grid +40$" "$out/effect.txt"
grep -Eq "^  Spin +0.5$" "$out/effect.txt"
grep -q "^GL state intact" "$out/effect.txt"
# ...and fxhost handed it the default state (with its own framebuffer and viewport) each time.
if grep -q "^fxhost handed over" "$out/effect.txt" "$out/passthrough.txt"; then exit 1; fi

read -r _ px py pw ph < <(grep "^picture " "$out/effect.txt")
read -r _ panelx _ < <(grep "^panel " "$out/effect.txt")
read -r _ params < <(grep "^parameters " "$out/effect.txt")
"$checker" "$out/effect.png" "$out/passthrough.png" "$px" "$py" "$pw" "$ph" "$panelx" "$params"

if [ -n "${FX_PLAY_SCREENSHOT_TO:-}" ]; then
    cp "$out/effect.png" "$FX_PLAY_SCREENSHOT_TO"
    echo "copied to $FX_PLAY_SCREENSHOT_TO"
fi
