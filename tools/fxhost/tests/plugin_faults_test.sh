#!/usr/bin/env bash
# What fxhost says when a plugin misbehaves: a crash inside a plugin call names the call, the
# signal and the frame; a call that never returns is reported as a hang after --timeout; a call
# to address 0 in a plugin that never looked up a GL entry point gets the loader hint (and only
# then). Each ends with exit 1 and leaves none of the run's output behind.
# usage: plugin_faults_test.sh FXHOST PLUGIN_DIR OUTDIR
set -uo pipefail
fxhost="$1" plugins="$2" out="$3"
rm -rf "$out"
mkdir -p "$out"
figure="--source;figure;--frames;5;--size;16x16;--quiet"
hint="its GL loader never ran"
failed=0

# name | plugin | arguments (";" between) | message (extended regex) | hint expected (1/0)
cases=(
    "render_crash|crash|render;@;$figure;--out;$out/new/frames|^fxhost render: the plugin crashed in process frame \(code 17\) at frame 3: SIGSEGV \(segmentation fault\) at address 0x0$|0"
    "render_crash_video|crash|render;@;$figure;--out;$out/new/clip.mp4|^fxhost render: the plugin crashed in process frame \(code 17\) at frame 3: SIGSEGV|0"
    "bench_crash|crash|bench;@;--frames;5;--size;16x16;--quiet|^fxhost bench: the plugin crashed in process frame \(code 17\) at frame 3: SIGSEGV|0"
    "info_crash|info_crash|info;@|^fxhost info: the plugin crashed in parameter name \(code 5\): SIGSEGV|0"
    "info_overflow|info_overflow|info;@|^fxhost info: the plugin crashed in parameter name \(code 5\): SIGSEGV \(segmentation fault\) at address 0x[0-9a-f]+$|0"
    "info_hang|info_hang|info;@;--timeout;1|^fxhost info: the plugin hangs: parameter name \(code 5\) did not return within 1 s|0"
    "render_hang|hang|render;@;$figure;--timeout;1;--out;$out/new/clip.mp4|^fxhost render: the plugin hangs: process frame \(code 17\) at frame 2 did not return within 1 s|0"
    "bench_hang|hang|bench;@;--frames;5;--size;16x16;--quiet;--timeout;1|^fxhost bench: the plugin hangs: process frame \(code 17\) at frame 2 did not return within 1 s|0"
    "no_loader|no_loader|render;@;$figure;--out;$out/new/frames|^fxhost render: the plugin crashed in instantiate GL \(code 18\): SIGSEGV \(segmentation fault\) at address 0x0$|1"
    "loader_ran|loader_ran|render;@;$figure;--out;$out/new/frames|^fxhost render: the plugin crashed in instantiate GL \(code 18\): SIGSEGV \(segmentation fault\) at address 0x0$|0"
)
for entry in "${cases[@]}"; do
    IFS='|' read -r name plugin argtext message wanthint <<<"$entry"
    IFS=';' read -r -a args <<<"$argtext"
    args=("${args[@]/#@/$plugins/fxhost_test_misbehaving_$plugin.so}")
    start=$(date +%s)
    "$fxhost" "${args[@]}" > "$out/$name.out" 2> "$out/$name.err"
    rc=$?
    took=$(($(date +%s) - start))
    problem=""
    [ $rc = 1 ] || problem="exit code $rc, expected 1"
    grep -Eq "$message" "$out/$name.err" || problem="$problem; no line matching: $message"
    if grep -q "$hint" "$out/$name.err"; then hashint=1; else hashint=0; fi
    [ "$hashint" = "$wanthint" ] || problem="$problem; loader hint $hashint, expected $wanthint"
    [ ! -e "$out/new" ] || problem="$problem; the run left $(find "$out/new" | tr '\n' ' ')"
    # A hang ends at the timeout, not when someone kills it.
    [ "$took" -lt 30 ] || problem="$problem; took $took s"
    if [ -n "$problem" ]; then
        echo "FAIL $name: ${problem#; }"
        sed 's/^/    /' "$out/$name.err"
        failed=1
    else
        echo "ok   $name: $(head -n 1 "$out/$name.err")"
    fi
    rm -rf "$out/new"
done
[ $failed = 0 ] && echo "plugin faults: ok"
