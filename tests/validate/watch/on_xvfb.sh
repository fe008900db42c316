#!/usr/bin/env bash
# Runs a command with a private Xvfb server as its display and FXT_REAL_DISPLAY=1; exits 77
# (skipped) where Xvfb is not installed.
# usage: on_xvfb.sh OUTDIR COMMAND [ARGS...]
set -euo pipefail
out=$1
shift
if ! command -v Xvfb > /dev/null; then
    echo "SKIP: Xvfb is not installed (Debian package xvfb; scripts/deps.sh installs it)"
    exit 77
fi
mkdir -p "$out"
rm -f "$out/display"
# Xvfb picks a free display number itself and writes it to the descriptor given.
Xvfb -displayfd 3 -screen 0 640x480x24 -nolisten tcp 3> "$out/display" 2> "$out/xvfb.log" &
xvfb=$!
trap 'kill $xvfb 2> /dev/null || true; wait $xvfb 2> /dev/null || true' EXIT
for _ in $(seq 100); do
    [ -s "$out/display" ] && break
    sleep 0.1
done
if [ ! -s "$out/display" ]; then
    echo "Xvfb did not start:"
    cat "$out/xvfb.log"
    exit 1
fi
DISPLAY=":$(head -n 1 "$out/display")" FXT_REAL_DISPLAY=1 "$@"
