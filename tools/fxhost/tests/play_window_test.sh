#!/usr/bin/env bash
# fxhost play in a real window on a private Xvfb server, one case per run:
#   clip        a 768x576 clip at 10 fps plays at its own rate and keeps its aspect
#               (the render takes it, or it is letterboxed into a --size of another aspect)
#   wallclock   host time follows the wall clock when the plugin is slow, and stands still
#               while paused
#   layout      the layout holds at every window size, down to the minimum play enforces
#   fullscreen  the F key shows the output alone on the whole screen, and back
#   reload      the plugin is reloaded when its file changes (also after a broken file)
#   crash       a plugin that crashes is shown stopped in the window; its Restart button runs
#               it again
#   preset      the panel's Save writes a preset (over an existing file only on a second
#               click) and Load sends a preset file's values
#   badfile     a plugin file that does not load fails the command with one line naming it
#   hang        a plugin call that does not return within --timeout is stopped and shown (also
#               in the full-screen view); F5 restarts it
#   colour      (PROBE: the mixer of every parameter type) a red, green, blue run is one colour
#               editor with its swatch: a component typed into it reaches the plugin and comes
#               back as the plugin keeps it, the swatch following; the hue bar, the text box and
#               the event button reach it too; the group heading folds its controls away
# Screenshots and play's output stay in OUTDIR.
# usage: play_window_test.sh CASE FXHOST PROBE PASSTHROUGH PIXELS OUTDIR
set -euo pipefail
case_name="$1" fxhost="$2" probe="$3" passthrough="$4" pixels="$5" out="$6"

for tool in Xvfb xdotool ffmpeg; do
    if ! command -v $tool > /dev/null; then
        echo "SKIP: $tool is not installed (scripts/deps.sh installs it)"
        exit 77
    fi
done
rm -rf "$out"
mkdir -p "$out"
Xvfb -displayfd 3 -screen 0 1600x900x24 -nolisten tcp 3> "$out/display" 2> "$out/xvfb.log" &
xvfb=$!
play_pid=""
cleanup() {
    if [ -n "$play_pid" ]; then kill "$play_pid" 2> /dev/null || true; fi
    kill $xvfb 2> /dev/null || true
    wait $xvfb 2> /dev/null || true
}
trap cleanup EXIT
for _ in $(seq 100); do
    [ -s "$out/display" ] && break
    kill -0 $xvfb 2> /dev/null || { cat "$out/xvfb.log"; echo "Xvfb did not start"; exit 1; }
    sleep 0.1
done
export DISPLAY=":$(head -n1 "$out/display")"

fail() { echo "FAIL: $*"; exit 1; }
# The value after "key" on the line starting with it: field FILE PREFIX N
field() { grep -m1 "^$2" "$1" | awk -v n="$3" '{print $n}'; }
# Waits until FILE has a line matching the pattern (or the run ended).
wait_for() {
    for _ in $(seq 300); do
        grep -Eq "$2" "$1" && return 0
        kill -0 "$play_pid" 2> /dev/null || break
        sleep 0.05
    done
    grep -Eq "$2" "$1" || fail "no line '$2' in $1"
}
# The whole screen as PNG, taken from outside fxhost.
grab() { ffmpeg -v error -y -f x11grab -video_size 1600x900 -i "$DISPLAY" -frames:v 1 "$1"; }
# Floating-point comparisons: check "EXPRESSION" "what it means"
check() { awk "BEGIN { exit !($1) }" || fail "$2 ($1)"; }
# The screen grabbed into FILE until the pixel at X Y is R G B (a loaded machine may take a while
# to draw what was asked for); the last grab stays in FILE. Prints the pixel last read.
grab_until_pixel() {
    local file="$1" x="$2" y="$3" want="$4 $5 $6" got=""
    for _ in $(seq 50); do
        grab "$file"
        got=$("$pixels" "$file" at "$x" "$y")
        [ "$got" = "$want" ] && break
        sleep 0.2
    done
    echo "$got"
}

case "$case_name" in
clip)
    # 40 frames, each a flat grey of 6 * its number: the picture says which frame is shown.
    ffmpeg -v error -f lavfi -i "nullsrc=s=768x576:r=10:d=4,format=rgb24,geq=r='N*6':g='N*6':b='N*6'" \
        -c:v png "$out/clip.mov"
    "$fxhost" play "$probe" --input "$out/clip.mov" --set Delay=40 --frames 25 \
        --window 1280x720 --screenshot "$out/clip.png" > "$out/clip.txt"
    cat "$out/clip.txt"
    grep -q "^played 25 frames of 480x360 " "$out/clip.txt" || fail "the render does not take the clip's 4:3"
    grep -q "^clip frame [0-9]* at 10 fps (the clip)$" "$out/clip.txt" || fail "the clip's rate is not used"
    t=$(field "$out/clip.txt" "host time" 3)
    k=$(field "$out/clip.txt" "clip frame" 3)
    read -r _ _ pw ph < <(grep "^picture " "$out/clip.txt" | cut -d' ' -f2-)
    read -r px py _ < <(grep "^picture " "$out/clip.txt" | cut -d' ' -f2-)
    check "$pw * 3 >= $ph * 4 - 4 && $pw * 3 <= $ph * 4 + 4" "the picture is not 4:3: ${pw}x$ph"
    # 25 frames of at least 40 ms: the last one is asked for after 24 of them, so host time is
    # at least 0.96 s (not 25 / 60), the clip at frame 9 or later and far behind one frame per
    # render; the frame shown is the one host time names.
    check "$t >= 0.95" "host time $t after 25 slow frames"
    check "$k == int($t * 10) % 40" "clip frame $k at host time $t"
    read -r r _ < <("$pixels" "$out/clip.png" at $((px + pw / 2)) $((py + ph / 2)))
    check "$r == ($k % 40) * 6" "the picture shows grey $r, not clip frame $k"

    # A 16:9 render: the clip letterboxed inside it, transparent (black) bars left and right.
    "$fxhost" play "$probe" --input "$out/clip.mov" --size 640x360 --frames 5 \
        --window 1280x720 --screenshot "$out/clip_letterbox.png" > "$out/clip_letterbox.txt"
    cat "$out/clip_letterbox.txt"
    grep -q "letterboxed$" "$out/clip_letterbox.txt" || fail "no letterbox for a 16:9 render"
    read -r px py pw ph < <(grep "^picture " "$out/clip_letterbox.txt" | cut -d' ' -f2-)
    check "$pw * 9 >= $ph * 16 - 9 && $pw * 9 <= $ph * 16 + 9" "the picture is not 16:9: ${pw}x$ph"
    bar=$((pw / 8 - 4)) # the clip covers 3/4 of the width: an eighth on each side is bar
    for x in $((px + 2)) $((px + bar)) $((px + pw - 3)) $((px + pw - bar)); do
        read -r r g b < <("$pixels" "$out/clip_letterbox.png" at "$x" $((py + ph / 2)))
        check "$r + $g + $b == 0" "no black bar at x $x: $r $g $b"
    done
    read -r r _ < <("$pixels" "$out/clip_letterbox.png" at $((px + pw / 2)) $((py + 2)))
    check "$r > 0 || $(field "$out/clip_letterbox.txt" "clip frame" 3) == 0" "the clip does not reach the top"
    ;;
wallclock)
    "$fxhost" play "$probe" --set Show=1 --set Delay=50 --fps 60 --frames 20 \
        --window 1280x720 --screenshot "$out/wallclock.png" > "$out/wallclock.txt"
    cat "$out/wallclock.txt"
    t=$(field "$out/wallclock.txt" "host time" 3)
    wall=$(field "$out/wallclock.txt" "host time" 6)
    # 20 frames of 50 ms at least: the last one is asked for after 19 of them, so host time is
    # 0.95 s or more, not 20 / 60, and it never runs ahead of the wall clock.
    check "$t >= 0.94" "host time $t after 20 frames of 50 ms"
    check "$t <= $wall + 0.01 && $t >= $wall - 0.5" "host time $t against $wall s on the wall clock"
    read -r px py pw ph < <(grep "^picture " "$out/wallclock.txt" | cut -d' ' -f2-)
    read -r r g _ < <("$pixels" "$out/wallclock.png" at $((px + pw / 2)) $((py + ph / 2)))
    seen=$((g * 256 + r))
    check "$seen == int($t * 10 + 0.5)" "the plugin drew $seen tenths, host time $t"

    # Paused (space) for a second: host time stands still meanwhile, the wall clock does not.
    "$fxhost" play "$probe" --set Show=1 --set Delay=20 --frames 60 --window 1000x600 \
        > "$out/paused.txt" &
    play_pid=$!
    wait_for "$out/paused.txt" "^layout window"
    wid=$(xdotool search --sync --name "fxhost play" | head -n1)
    sleep 0.3
    xdotool key --window "$wid" space
    sleep 1.0
    xdotool key --window "$wid" space
    wait "$play_pid"
    play_pid=""
    cat "$out/paused.txt"
    t=$(field "$out/paused.txt" "host time" 3)
    wall=$(field "$out/paused.txt" "host time" 6)
    check "$t <= $wall - 0.8 && $t >= 60 * 0.02" "host time $t after $wall s with a second paused"
    ;;
layout)
    # window asked for | smallest window expected
    while read -r asked minw minh; do
        name="layout_$asked"
        "$fxhost" play "$passthrough" --size 640x360 --frames 3 --window "$asked" \
            --screenshot "$out/$name.png" > "$out/$name.txt" 2> "$out/$name.err"
        cat "$out/$name.txt" "$out/$name.err"
        read -r ww wh < <("$pixels" "$out/$name.png" size)
        read -r px py pw ph < <(grep "^picture " "$out/$name.txt" | cut -d' ' -f2-)
        read -r panelx panelw < <(grep "^panel " "$out/$name.txt" | cut -d' ' -f2,4)
        check "$ww >= $minw && $wh >= $minh" "$asked: a ${ww}x$wh window"
        check "$px >= 0 && $py >= 0 && $pw >= 150 && $px + $pw <= $panelx && $py + $ph <= $wh" \
            "$asked: picture $px $py $pw $ph beside a panel at $panelx"
        check "$panelx + $panelw == $ww && $panelw >= 200" "$asked: panel $panelx $panelw in $ww"
        check "$pw * 9 >= $ph * 16 - 9 && $pw * 9 <= $ph * 16 + 9" "$asked: picture ${pw}x$ph"
        # The picture is what the window shows there: the figure, not the background.
        n=$("$pixels" "$out/$name.png" count 23 23 23 "$px" "$py" $((px + pw)) $((py + ph)))
        check "$n < $pw * $ph / 2" "$asked: the picture area is background"
        if [ "$ww" -gt "${asked%x*}" ] || [ "$wh" -gt "${asked#*x}" ]; then
            grep -q "^fxhost: play's window is at least 720x405" "$out/$name.err" ||
                fail "$asked: the enlarged window is not announced"
        fi
    done << 'TABLE'
300x200 720 405
720x405 720 405
2000x300 2000 405
1600x900 1600 900
TABLE
    # Resized while playing: below the minimum it is held there; larger, the layout follows.
    "$fxhost" play "$probe" --set Delay=10 --frames 300 --window 1000x600 > "$out/resize.txt" &
    play_pid=$!
    wait_for "$out/resize.txt" "^layout window 1000x600 "
    wid=$(xdotool search --sync --name "fxhost play" | head -n1)
    xdotool windowsize "$wid" 300 200
    wait_for "$out/resize.txt" "^layout window 720x405 "
    xdotool windowsize "$wid" 1200 800
    wait_for "$out/resize.txt" "^layout window 1200x800 "
    wait "$play_pid"
    play_pid=""
    cat "$out/resize.txt"
    if grep -E "^layout window ([0-9]|[1-6][0-9]{2}|71[0-9])x|^layout window [0-9]+x([0-9]{1,2}|[1-3][0-9]{2}|40[0-4]) " "$out/resize.txt"; then
        fail "a layout below the minimum window was drawn"
    fi
    ;;
fullscreen)
    "$fxhost" play "$probe" --set Delay=10 --size 640x360 --frames 400 --window 1000x600 \
        --screenshot "$out/windowed_again.png" > "$out/fullscreen.txt" &
    play_pid=$!
    wait_for "$out/fullscreen.txt" "^layout window 1000x600 "
    wid=$(xdotool search --sync --name "fxhost play" | head -n1)
    xdotool key --window "$wid" f
    wait_for "$out/fullscreen.txt" "^layout window 1600x900 picture 0 0 1600 900 panel none"
    sleep 0.3
    grab "$out/fullscreen.png"
    # Output only: no panel anywhere, the figure over the whole screen.
    n=$("$pixels" "$out/fullscreen.png" count 51 82 115 0 0 1600 900)
    check "$n == 0" "$n pixels of the panel's widgets on the full screen"
    n=$("$pixels" "$out/fullscreen.png" count 23 23 23 0 0 1600 900)
    check "$n < 1600 * 900 / 100" "$n pixels of the window's background on the full screen"
    xdotool key --window "$wid" f
    wait_for "$out/fullscreen.txt" "^layout window 1000x600 .* panel [0-9]+ [0-9]+$"
    wait "$play_pid"
    play_pid=""
    cat "$out/fullscreen.txt"
    grep -q "^panel 580 0 420 600$" "$out/fullscreen.txt" || fail "the window did not come back with its panel"
    n=$("$pixels" "$out/windowed_again.png" count 51 82 115 580 0 1000 600)
    check "$n > 1000" "the panel is not drawn again after full screen"

    # Started full screen (--fullscreen), on the one monitor Xvfb has (--monitor 1).
    "$fxhost" play "$passthrough" --fullscreen --monitor 1 --frames 5 \
        --screenshot "$out/started_fullscreen.png" > "$out/started.txt"
    cat "$out/started.txt"
    grep -q "^panel none$" "$out/started.txt" || fail "--fullscreen shows the panel"
    read -r ww wh < <("$pixels" "$out/started_fullscreen.png" size)
    check "$ww == 1600 && $wh == 900" "--fullscreen gave a ${ww}x$wh window"
    # A monitor that is not there: the last one, said so.
    "$fxhost" play "$passthrough" --fullscreen --monitor 3 --frames 2 > "$out/monitor3.txt" \
        2> "$out/monitor3.err"
    cat "$out/monitor3.err"
    grep -q "^panel none$" "$out/monitor3.txt" || fail "--monitor 3 is not full screen"
    grep -q "^fxhost: --monitor 3: there is only 1 monitor, full screen on monitor 1$" \
        "$out/monitor3.err" || fail "a missing monitor is not named"
    ;;
reload)
    cp "$probe" "$out/plugin.so"
    "$fxhost" play "$out/plugin.so" --set Delay=10 --frames 600 --window 1000x600 \
        --screenshot "$out/reloaded.png" > "$out/reload.txt" 2> "$out/reload.err" &
    play_pid=$!
    wait_for "$out/reload.txt" "^layout window"
    # A build that stopped half way: the window says why and waits.
    head -c 3000 "$passthrough" > "$out/plugin.so"
    wait_for "$out/reload.txt" "^plugin stopped: cannot load '$out/plugin.so': the file ends early"
    sleep 0.5
    grab "$out/reload_failed.png"
    # The finished build, written in place as a linker does: this plugin's code now runs.
    cp "$passthrough" "$out/plugin.so"
    wait "$play_pid"
    play_pid=""
    cat "$out/reload.txt" "$out/reload.err"
    grep -q "^reloads 2$" "$out/reload.txt" || fail "not reloaded twice"
    grep -Eq "^  Gain +1$" "$out/reload.txt" || fail "the reloaded plugin's parameters are not shown"
    if grep -q "^  Delay" "$out/reload.txt"; then fail "the old plugin's parameters are still shown"; fi
    n=$("$pixels" "$out/reload_failed.png" count 255 115 89 0 0 1600 900)
    check "$n > 50" "the failed reload is not shown in the window ($n pixels of its colour)"
    ;;
crash)
    # The 15th frame of each instance crashes: 14 frames, the crash, a restart, 11 more.
    "$fxhost" play "$probe" --set CrashAt=15 --set Delay=10 --frames 25 --window 1000x600 \
        --screenshot "$out/restarted.png" > "$out/crash.txt" 2> "$out/crash.err" &
    play_pid=$!
    wait_for "$out/crash.txt" "^plugin stopped: the plugin's process ended with SIGSEGV \(signal 11\) during process frame \(code 17\), frame 14$"
    wait_for "$out/crash.txt" "^restart button at [0-9]+ [0-9]+$"
    sleep 0.3
    grab "$out/crashed.png"
    read -r bx by < <(grep "^restart button at" "$out/crash.txt" | tail -n1 | cut -d' ' -f4,5)
    wid=$(xdotool search --sync --name "fxhost play" | head -n1)
    read -r wx wy < <(xdotool getwindowgeometry "$wid" | awk '/Position/ {split($2, p, ","); print p[1], p[2]}')
    xdotool mousemove $((wx + bx)) $((wy + by)) click 1
    wait "$play_pid"
    play_pid=""
    cat "$out/crash.txt" "$out/crash.err"
    grep -q "^restarting the plugin$" "$out/crash.txt" || fail "the button did not restart it"
    grep -q "^played 25 frames " "$out/crash.txt" || fail "the restarted plugin did not render"
    grep -q "^restarts 1$" "$out/crash.txt" || fail "not restarted once"
    grep -q "^plugin running$" "$out/crash.txt" || fail "the plugin is not running at the end"
    grep -Eq "^  CrashAt +15$" "$out/crash.txt" || fail "the restart lost the panel's values"
    # The crash is written in the window (the panel's warning colour), and gone after it.
    n=$("$pixels" "$out/crashed.png" count 255 115 89 0 0 1600 900)
    check "$n > 50" "the crash is not shown in the window ($n pixels of its colour)"
    n=$("$pixels" "$out/restarted.png" count 255 115 89 0 0 1000 600)
    check "$n == 0" "the crash is still shown after the restart"
    ;;
preset)
    printf 'old\n' > "$out/look.json"
    "$fxhost" play "$probe" --set Delay=10 --set CrashAt=900 --frames 500 --window 1000x600 \
        > "$out/preset.txt" 2> "$out/preset.err" &
    play_pid=$!
    wait_for "$out/preset.txt" "^load button at [0-9]+ [0-9]+$"
    wid=$(xdotool search --sync --name "fxhost play" | head -n1)
    read -r wx wy < <(xdotool getwindowgeometry "$wid" | awk '/Position/ {split($2, p, ","); print p[1], p[2]}')
    at() { grep "^$1 at" "$out/preset.txt" | tail -n1 | awk -v x="$wx" -v y="$wy" '{print x + $(NF-1), y + $NF}'; }
    click() { read -r cx cy < <(at "$1"); xdotool mousemove "$cx" "$cy" click 1; sleep 0.3; }
    click "preset box"
    xdotool type --delay 5 "$out/look.json"
    sleep 0.2
    # The first Save on an existing file only asks; the second replaces it.
    click "save button"
    [ "$(cat "$out/look.json")" = old ] || fail "an existing preset was replaced on the first click"
    click "save button"
    grep -Eq '"CrashAt": 900' "$out/look.json" || fail "Save did not write the panel's values"
    if ls "$out"/*.part 2> /dev/null; then fail "Save left a .part file"; fi
    # Load: the file's values (changed since) reach the panel and the plugin.
    sed -i 's/"CrashAt": 900/"CrashAt": 950/' "$out/look.json"
    click "load button"
    grab "$out/loaded.png"
    wait "$play_pid"
    play_pid=""
    cat "$out/preset.txt" "$out/preset.err"
    grep -Eq "^  CrashAt +950$" "$out/preset.txt" || fail "Load did not set the file's values"
    ;;
hang)
    # The 6th frame of each instance never returns: 5 frames, the hang, F5, 3 more. Full
    # screen, output only: the hang is said over the picture, the panel being hidden.
    "$fxhost" play "$probe" --set HangAt=6 --frames 8 --timeout 2 --fullscreen \
        > "$out/hang.txt" 2> "$out/hang.err" &
    play_pid=$!
    wait_for "$out/hang.txt" "^plugin stopped: the plugin did not return from process frame \(code 17\) within 2 s, frame 5: its process was stopped$"
    sleep 0.3
    grab "$out/hung.png"
    wid=$(xdotool search --sync --name "fxhost play" | head -n1)
    xdotool key --window "$wid" F5
    wait "$play_pid"
    play_pid=""
    cat "$out/hang.txt" "$out/hang.err"
    grep -q "^played 8 frames " "$out/hang.txt" || fail "the restarted plugin did not render"
    grep -q "^restarts 1$" "$out/hang.txt" || fail "not restarted once"
    n=$("$pixels" "$out/hung.png" count 255 115 89 0 0 1600 900)
    check "$n > 50" "the hang is not shown in the window ($n pixels of its colour)"
    # The window stayed alive while the plugin hung: it drew the hang, so it was not frozen.
    ;;
colour)
    "$fxhost" play "$probe" --size 160x90 --frames 6000 --window 1280x860 \
        --screenshot "$out/colour_end.png" > "$out/colour.txt" 2> "$out/colour.err" &
    play_pid=$!
    for what in "group Tint" "colour Tint" "swatch Tint" "hue Hue" "text Caption" "button Flash"; do
        wait_for "$out/colour.txt" "^$what at [0-9]+ [0-9]+$"
    done
    wid=$(xdotool search --sync --name "fxhost play" | head -n1)
    read -r wx wy < <(xdotool getwindowgeometry "$wid" | awk '/Position/ {split($2, p, ","); print p[1], p[2]}')
    at() { grep "^$1 at" "$out/colour.txt" | tail -n1 | awk -v x="$wx" -v y="$wy" '{print x + $(NF-1), y + $NF}'; }
    click() { read -r cx cy < <(at "$1"); xdotool mousemove "$cx" "$cy" click 1; sleep 0.3; }
    read -r sx sy < <(at "swatch Tint")
    read -r r g b < <(grab_until_pixel "$out/colour_before.png" "$sx" "$sy" 51 102 153)
    check "$r == 51 && $g == 102 && $b == 153" "the swatch shows $r $g $b, not the plugin's 0.2 0.4 0.6"
    # Red typed into the editor's first box (Ctrl+click makes it a text box).
    read -r cx cy < <(at "colour Tint")
    xdotool mousemove "$cx" "$cy" keydown ctrl click 1 keyup ctrl
    sleep 0.3
    xdotool type --delay 20 "0.9"
    xdotool key Return
    # The hue bar dragged from its middle to the left; a caption typed; the event pressed.
    read -r hx hy < <(at "hue Hue")
    xdotool mousemove "$hx" "$hy" mousedown 1
    sleep 0.2
    xdotool mousemove $((hx - 60)) "$hy"
    sleep 0.2
    xdotool mouseup 1
    # The text box takes keys once a frame has made it active: on a loaded machine that frame
    # may come late.
    click "text Caption"
    sleep 1
    xdotool key ctrl+a
    xdotool type --delay 50 "hello"
    sleep 0.5
    xdotool key Return
    click "button Flash"
    read -r r g b < <(grab_until_pixel "$out/colour_changed.png" "$sx" "$sy" 230 102 153)
    check "$r == 230 && $g == 102 && $b == 153" "the swatch shows $r $g $b after red 0.9"
    # Folded: the group's controls are gone from the panel, the swatch with them.
    click "group Tint"
    for _ in $(seq 50); do
        grab "$out/colour_folded.png"
        n=$("$pixels" "$out/colour_folded.png" count 230 102 153 "$wx" "$wy" $((wx + 1280)) $((wy + 860)))
        [ "$n" -eq 0 ] && break
        sleep 0.2
    done
    check "$n == 0" "$n pixels of the swatch in a folded group"
    wait "$play_pid"
    play_pid=""
    cat "$out/colour.txt" "$out/colour.err"
    grep -q "^plugin running$" "$out/colour.txt" || fail "the plugin did not run to the end"
    # The values the plugin holds: red in its 8-bit steps (0.9 comes back as 230/255) with its
    # own display text, the caption, Shape switched by the plugin itself on the event.
    grep -Eq "^  Red +0.901961$" "$out/colour.txt" || fail "red is not read back from the plugin"
    grep -Eq "^display Red +0.90$" "$out/colour.txt" || fail "red's display text is not shown"
    grep -Eq "^  Green +0.4$" "$out/colour.txt" || fail "green changed with red"
    grep -Eq '^  Text +"hello"$' "$out/colour.txt" || fail "the caption did not reach the plugin"
    grep -Eq "^  Shape +1$" "$out/colour.txt" || fail "the plugin's own change is not shown"
    grep -Eq "^  Flash +0$" "$out/colour.txt" || fail "the event was not released"
    hue=$(grep -E "^  Hue " "$out/colour.txt" | awk '{print $2}')
    check "$hue < 0.45 && $hue > 0.05" "hue $hue after a drag to the left of the middle"
    ;;
badfile)
    echo "not a library" > "$out/broken.so"
    # file | what the message says
    while read -r file says; do
        rc=0
        "$fxhost" play "$file" --frames 3 > "$out/badfile.txt" 2> "$out/badfile.err" || rc=$?
        cat "$out/badfile.err"
        check "$rc == 1" "$file: exit code $rc"
        check "$(wc -l < "$out/badfile.err") == 1" "$file: not one line"
        grep -q "^fxhost: .*'$file'.*$says" "$out/badfile.err" || fail "$file: the message does not name it"
        if grep -q "fxhost-play-" "$out/badfile.err"; then fail "$file: the private copy is named"; fi
    done << TABLE
$out/broken.so not a complete ELF library
$out/missing.so does not exist
TABLE
    ;;
*)
    fail "unknown case $case_name"
    ;;
esac
echo "play $case_name: ok"
