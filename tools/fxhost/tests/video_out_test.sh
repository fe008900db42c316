#!/usr/bin/env bash
# fxhost render --out FILE.mp4|.mov|.webm: each file is read back with ffprobe (codec, frame
# count, alpha where the format keeps it), read back by fxhost itself with alpha, and an
# unwritable path fails before the first frame with no file behind.
# usage: video_out_test.sh FXHOST PLUGIN PASSTHROUGH OUTDIR
set -euo pipefail
fxhost="$1" plugin="$2" passthrough="$3" out="$4"
rm -rf "$out"
mkdir -p "$out"
frames=12

probe() {  # file entry -> value of the first stream's entry
    ffprobe -v error -count_frames -select_streams v:0 -show_entries "$2" \
        -of default=nw=1:nk=1 "$1"
}

for ext in mp4 mov webm; do
    file="$out/clip.$ext"
    # An odd size: 4:2:0 formats get one extra row and column.
    "$fxhost" render "$plugin" --source figure --frames $frames --size 65x47 --fps 30 \
        --set Scope=Person --out "$file" --quiet > "$out/$ext.log"
    grep -q "wrote $frames frames to $file" "$out/$ext.log"
    [ ! -e "$file.part" ] || { echo "partial file left: $file.part"; exit 1; }
    count=$(probe "$file" stream=nb_read_frames)
    codec=$(probe "$file" stream=codec_name)
    pixfmt=$(probe "$file" stream=pix_fmt)
    echo "$ext: $codec $pixfmt, $count frames"
    [ "$count" = "$frames" ] || { echo "$file: $count frames, expected $frames"; exit 1; }
    case $ext in
        mp4) [ "$codec" = h264 ] ;;
        mov) [ "$codec" = prores ] && [[ "$pixfmt" == yuva444p* ]] ;;
        webm) [ "$codec" = vp9 ] && [ "$(probe "$file" stream_tags=alpha_mode)" = 1 ] ;;
    esac || { echo "$file: wrong codec or no alpha"; exit 1; }
done

# Alpha survives: the figure's clear background decodes transparent, the figure opaque.
for ext in mov webm; do
    decoder=()
    [ $ext = webm ] && decoder=(-c:v libvpx-vp9)
    ffmpeg -nostdin -v error "${decoder[@]}" -i "$out/clip.$ext" -frames:v 1 -f rawvideo \
        -pix_fmt rgba "$out/$ext.rgba"
    python3 - "$out/$ext.rgba" <<'PY'
import sys
data = open(sys.argv[1], 'rb').read()
alpha = data[3::4]
clear = sum(1 for a in alpha if a < 8) / len(alpha)
solid = sum(1 for a in alpha if a > 247) / len(alpha)
print(f"{sys.argv[1]}: {clear:.2f} clear, {solid:.2f} opaque")
sys.exit(0 if clear > 0.2 and solid > 0.01 else 1)
PY
done

# fxhost reads back what it wrote, alpha included: each video through the pass-through plugin
# into a PNG, whose alpha is the video's (VP9 keeps alpha beside the picture: only libvpx's
# decoder reads it, which fxhost asks for).
for ext in mov webm; do
    size=65x47
    [ $ext = webm ] && size=66x48  # the size it was written at: one more row and column
    "$fxhost" render "$passthrough" --input "$out/clip.$ext" --frames 1 --size $size --quiet \
        --out "$out/back-$ext" > /dev/null
    ffmpeg -nostdin -v error -i "$out/back-$ext/frame_0001.png" -f rawvideo -pix_fmt rgba \
        "$out/back-$ext.rgba"
    python3 - "$out/back-$ext.rgba" "$out/$ext.rgba" <<'PY'
import sys
back, sent = (open(p, 'rb').read()[3::4] for p in sys.argv[1:3])
clear = sum(1 for a in back if a < 8) / len(back)
solid = sum(1 for a in back if a > 247) / len(back)
worst = max(abs(a - b) for a, b in zip(back, sent)) if len(back) == len(sent) else 255
print(f"{sys.argv[1]}: read back by fxhost: {clear:.2f} clear, {solid:.2f} opaque, alpha within {worst}")
sys.exit(0 if clear > 0.2 and solid > 0.01 and worst <= 8 else 1)
PY
done

# The folder is a file: exit 1 naming it, before the first frame (no ffmpeg run), no file left.
touch "$out/blocker"
set +e
"$fxhost" render "$plugin" --source figure --frames 2 --size 16x16 --out "$out/blocker/x.mp4" \
    --quiet 2> "$out/fail.log"
rc=$?
set -e
cat "$out/fail.log"
[ $rc = 1 ] || { echo "exit code $rc, expected 1"; exit 1; }
grep -q "fxhost: cannot write '$out/blocker/x.mp4': '[^']*blocker' is a file, not a folder" \
    "$out/fail.log"
[ ! -e "$out/blocker/x.mp4.part" ]
echo "video out: ok"
