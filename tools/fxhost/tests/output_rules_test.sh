#!/usr/bin/env bash
# The rules that keep a user's files, on `fxhost render`: an existing output or a folder of frames
# is refused without -y/--overwrite; an output that is, or is inside, an input is refused even
# with it; unwritable outputs fail before the first frame; a failed, truncated or interrupted run
# leaves nothing of its own. Every refused or failed case leaves every input byte-identical and
# no partial output; then what -y, --loop and the interrupt do when they succeed.
# usage: output_rules_test.sh FXHOST PLUGIN PASSTHROUGH OUTDIR
set -uo pipefail
fxhost="$(realpath "$1")" plugin="$(realpath "$2")" passthrough="$(realpath "$3")" work="$4"
rm -rf "$work"
mkdir -p "$work/fx"
cd "$work" || exit 1
failed=0
fail() {
    echo "FAIL $*"
    failed=1
}

# The user's files.
"$fxhost" render "$plugin" --source figure --frames 3 --size 16x12 --quiet --out fx/in > /dev/null
"$fxhost" render "$plugin" --source figure --frames 8 --size 32x24 --quiet --out fx/old > /dev/null
echo "my notes" > fx/old/notes.txt
"$fxhost" render "$plugin" --source figure --frames 6 --size 32x24 --quiet --out fx/clip.mp4 \
    > /dev/null
"$fxhost" render "$plugin" --source figure --frames 30 --size 320x240 --quiet --set Grid=80 \
    --out long.mp4 > /dev/null
size=$(stat -c %s long.mp4)
head -c $((size / 2)) long.mp4 > fx/trunc.mp4
rm long.mp4
: > fx/blocker
state() { find fx -printf '%p %s\n' | sort; find fx -type f -exec sha256sum {} + | sort; }
before="$(state)"

# name | exit | message on the standard error stream (extended regex) | arguments (";" between)
fig="--source;figure"
cases=(
    "existing_video|1|the output video 'fx/clip.mp4' exists: give -y/--overwrite to replace it|$fig;--out;fx/clip.mp4"
    "folder_with_frames|1|the output folder 'fx/old' holds 8 numbered frames \(frame_0001.png ...\): give -y/--overwrite|$fig;--out;fx/old"
    "existing_sheet|1|the output file 'fx/old/notes.txt' exists|$fig;--out;new/frames;--contact-sheet;fx/old/notes.txt"
    "output_is_input|1|the output folder 'fx/in' is the input 'fx/in'|--input;fx/in;--out;fx/in;-y"
    "output_inside_input|1|the output folder 'fx/in/sub' is inside the input 'fx/in'|--input;fx/in;--out;fx/in/sub;-y"
    "output_in_pattern_folder|1|is inside the input 'fx/in/frame_%04d.png'|--input;fx/in/frame_%04d.png;--out;fx/in/again;-y"
    "video_is_input|1|the output video 'fx/clip.mp4' is the input 'fx/clip.mp4'|--input;fx/clip.mp4;--out;fx/clip.mp4;-y"
    "sheet_inside_input|1|the output file 'fx/in/sheet.png' is inside the input|--input;fx/in;--out;new/frames;--contact-sheet;fx/in/sheet.png;-y"
    "input_among_old_frames|1|the input 'fx/old/frame_0002.png' is one of the numbered frames in the output folder 'fx/old'|--input;fx/old/frame_0002.png;--out;fx/old;-y"
    "unwritable_frames|1|cannot write 'fx/blocker/frames': '[^']*fx/blocker' is a file, not a folder|$fig;--out;fx/blocker/frames"
    "unwritable_sheet|1|cannot write 'fx/blocker/s.png': '[^']*fx/blocker' is a file|$fig;--out;new/frames;--contact-sheet;fx/blocker/s.png"
    "unwritable_video|1|cannot write 'fx/blocker/x/c.webm': '[^']*fx/blocker' is a file|$fig;--out;fx/blocker/x/c.webm"
    "sheet_named_as_a_frame|1|the output file 'new/frames/frame_0002.png' is the name of a numbered frame in the output folder 'new/frames'|$fig;--out;new/frames;--contact-sheet;new/frames/frame_0002.png"
    "sheet_is_the_video|1|the output file 'new/c.mp4' is also the output video|$fig;--out;new/c.mp4;--contact-sheet;new/c.mp4"
    "frames_folder_is_a_file|1|the output folder 'fx/blocker' is a file|$fig;--out;fx/blocker;-y"
    "failed_run|1|unknown parameter 'Nope'|$fig;--set;Nope=1;--out;new/deep/frames"
    "failed_video_run|1|unknown parameter 'Nope'|$fig;--set;Nope=1;--out;new/deep/clip.mp4"
    "truncated_video|1|^fxhost: the video 'fx/trunc.mp4' gave no frame [0-9]+: it ended after [0-9]+ frames \(give --loop|--input;fx/trunc.mp4;--out;new/frames"
)
for entry in "${cases[@]}"; do
    IFS='|' read -r name want message argtext <<<"$entry"
    IFS=';' read -r -a args <<<"$argtext"
    "$fxhost" render "$passthrough" "${args[@]}" --frames 40 --size 32x24 --quiet \
        > "$name.out" 2> "$name.err"
    rc=$?
    problem=""
    [ "$rc" = "$want" ] || problem="exit code $rc, expected $want"
    grep -Eq -- "$message" "$name.err" || problem="$problem; no line matching: $message"
    [ "$(state)" = "$before" ] || problem="$problem; the user's files changed: $(diff <(echo "$before") <(state) | tr '\n' ' ')"
    [ ! -e new ] || problem="$problem; the run left $(find new | tr '\n' ' ')"
    parts=$(find . -name '*.part')
    [ -z "$parts" ] || problem="$problem; partial files left: $parts"
    # One clear error: decoder messages folded, not repeated per frame.
    [ "$(wc -l < "$name.err")" -le 16 ] || problem="$problem; $(wc -l < "$name.err") lines of messages"
    if [ -n "$problem" ]; then
        fail "$name: ${problem#; }"
        sed 's/^/    /' "$name.err"
    else
        echo "ok   $name: $(tail -n 1 "$name.err")"
    fi
    rm -rf new
done

# -y: the old numbered frames go first (frames 4 to 8 of the other size too), nothing else does.
cp -r fx/old old2
"$fxhost" render "$passthrough" --source figure --frames 3 --size 16x12 --quiet --out old2 -y \
    > /dev/null 2> y.err || fail "overwrite folder: exit $?: $(cat y.err)"
listing=$(cd old2 && ls | tr '\n' ' ')
[ "$listing" = "frame_0001.png frame_0002.png frame_0003.png notes.txt " ] ||
    fail "overwrite folder: left $listing"
cmp -s old2/notes.txt fx/old/notes.txt || fail "overwrite folder: notes.txt changed"
cmp -s old2/frame_0001.png fx/old/frame_0001.png && fail "overwrite folder: frame 1 not replaced"
# -y on a video: replaced once complete.
cp fx/clip.mp4 clip2.mp4
"$fxhost" render "$passthrough" --source figure --frames 2 --size 16x12 --quiet --out clip2.mp4 \
    -y > /dev/null 2> yv.err || fail "overwrite video: exit $?: $(cat yv.err)"
cmp -s clip2.mp4 fx/clip.mp4 && fail "overwrite video: not replaced"
[ ! -e clip2.mp4.part ] || fail "overwrite video: clip2.mp4.part left"
# --loop: the truncated video starts over; its decoder messages are shown folded.
"$fxhost" render "$passthrough" --input fx/trunc.mp4 --loop --frames 90 --size 32x24 --quiet \
    --out looped > loop.out 2> loop.err || fail "loop: exit $?: $(head -n 5 loop.err)"
[ "$(ls looped | wc -l)" = 90 ] || fail "loop: $(ls looped | wc -l) frames, expected 90"
[ "$(wc -l < loop.err)" -le 16 ] || fail "loop: $(wc -l < loop.err) lines of decoder messages"
grep -q "like this)$" loop.err || fail "loop: no folded decoder message: $(head -n 3 loop.err)"

# An interrupt removes the partial video or frames and every folder the run made.
for sig in INT TERM; do
    for target in "new/deep/clip.mp4" "new/deep/frames"; do
        "$fxhost" render "$passthrough" --source figure --frames 1000000 --size 64x64 --quiet \
            --out "$target" > /dev/null 2> "int.err" &
        pid=$!
        for _ in $(seq 200); do
            [ -e "$target.part" ] || [ -e "$target/frame_0002.png" ] && break
            sleep 0.05
        done
        [ -e "$target.part" ] || [ -e "$target/frame_0002.png" ] ||
            fail "interrupt $sig $target: the run never started writing"
        kill -"$sig" "$pid"
        wait "$pid"
        rc=$?
        want=$((128 + $(kill -l "$sig")))
        problem=""
        [ "$rc" = "$want" ] || problem="exit $rc, expected $want"
        grep -q "fxhost: interrupted by SIG$sig: the partial output was removed" int.err ||
            problem="$problem; said $(cat int.err)"
        [ ! -e new ] || problem="$problem; left $(find new | tr '\n' ' ')"
        if [ -n "$problem" ]; then
            fail "interrupt $sig $target: ${problem#; }"
        else
            echo "ok   interrupt $sig $target: exit $rc"
        fi
        rm -rf new
    done
done
[ "$(state)" = "$before" ] || fail "the user's files changed"
[ $failed = 0 ] && echo "output rules: ok"
