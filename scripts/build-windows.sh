#!/usr/bin/env bash
# Cross-builds the plugin and fxhost for 64-bit Windows with MinGW-w64, checks the DLL's export
# and import tables, runs the Windows unit tests under Wine when Wine is installed, and then
# renders through the Windows DLL with the Windows fxhost under Wine on an X server (Xvfb: Wine's
# WGL runs on the system's Mesa through GLX) and compares the frames with the Linux plugin's
# through the Linux fxhost: every channel within 1/255.
#
#   FX_WIN_BUILD_DIR  build folder (default: build-win/ in the checkout)
#   FX_BUILD_DIR      the Linux build with fxhost, the plugin and fxhost_frame_diff to compare
#                     with (default: build/ in the checkout); without it the comparison is
#                     skipped, saying so
#   FX_JOBS           parallel jobs (default 2)
#   FX_WINE           Wine launcher; empty skips running the tests (they are still built)
#
# Needs the Debian packages g++-mingw-w64-x86-64-posix and libgtest-dev (GoogleTest's sources
# are built for Windows here), wine64 to run the tests, and xvfb with Mesa's GLX
# (libgl1-mesa-dri, libglx-mesa0) to render.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${FX_WIN_BUILD_DIR:-$root/build-win}"
jobs="${FX_JOBS:-2}"
triplet=x86_64-w64-mingw32
toolchain="$root/cmake/toolchains/mingw-w64-x86_64.cmake"
gtest_src=/usr/src/googletest

for tool in "$triplet-g++-posix" "$triplet-objdump"; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "build-windows: $tool not found (Debian: apt-get install g++-mingw-w64-x86-64-posix)" >&2
        exit 1
    fi
done

if [ -z "${FX_WINE+set}" ]; then
    FX_WINE="$(command -v wine64 || command -v wine || true)"
fi

# GoogleTest for Windows, built once from Debian's sources into the build folder.
deps="$build/_deps"
tests=OFF
if [ -f "$gtest_src/CMakeLists.txt" ]; then
    if [ ! -f "$deps/gtest-install/lib/cmake/GTest/GTestConfig.cmake" ]; then
        cmake -S "$gtest_src" -B "$deps/gtest-build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
            -DCMAKE_BUILD_TYPE=Release -DFX_WINE= -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON \
            -DCMAKE_INSTALL_PREFIX="$deps/gtest-install" >/dev/null
        cmake --build "$deps/gtest-build" -j "$jobs" >/dev/null
        cmake --install "$deps/gtest-build" >/dev/null
    fi
    tests=ON
else
    echo "build-windows: $gtest_src missing (libgtest-dev): building without tests" >&2
fi

cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DFX_WERROR=ON -DFX_BUILD_TOOLS=OFF -DFX_BUILD_TESTS="$tests" \
    -DFX_MINGW_PREFIX_PATH="$deps/gtest-install" -DFX_WINE="$FX_WINE"
cmake --build "$build" -j "$jobs"

dll="$build/host/QoriMeshglobus.dll"
cmake -DOBJDUMP="$triplet-objdump" -DDLL="$dll" -P "$root/cmake/CheckWindowsDll.cmake"

if [ "$tests" = ON ] && [ -n "$FX_WINE" ]; then
    # Console programs need no display. The prefix is made once, before tests run in parallel.
    export WINEPREFIX="$build/wine-prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    "$FX_WINE" cmd /c exit >/dev/null 2>&1 || true
    ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 300
elif [ "$tests" = ON ]; then
    echo "build-windows: no Wine: Windows tests built but not run" >&2
fi

# Rendering through the DLL: the same runs through the Windows and the Linux plugin.
linux_build="${FX_BUILD_DIR:-$root/build}"
fxhost_win="$build/tools/fxhost/fxhost.exe"
skip=""
if [ -z "$FX_WINE" ]; then
    skip="no Wine"
elif ! command -v xvfb-run >/dev/null 2>&1; then
    skip="no xvfb-run (Debian: xvfb)"
else
    for f in "$linux_build/tools/fxhost/fxhost" "$linux_build/host/QoriMeshglobus.so" \
        "$linux_build/tests/fxhost/fxhost_frame_diff"; do
        [ -x "$f" ] || [ -f "$f" ] || skip="the Linux build has no $f (build it first)"
    done
fi
if [ -n "$skip" ]; then
    echo "build-windows: rendering through the DLL SKIPPED: $skip" >&2
    echo "build-windows: $dll"
    exit 0
fi

export WINEPREFIX="$build/wine-prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
"$FX_WINE" cmd /c exit >/dev/null 2>&1 || true
# A Wine server that the tests above started without a display would serve the runs below too
# and their windows (the GL context's) would fail: wait for this prefix's server to end first.
wineserver="$(command -v wineserver || true)"
[ -z "$wineserver" ] || "$wineserver" -w
frames="$build/render-check"
rm -rf "$frames"
mkdir -p "$frames"
# The renders run with FX_DEMO_CLOCK set: the plugin's animation then follows the host's clock,
# not the wall clock, so that both runs see the same times (Wine hands it on to Windows programs).
# name|frames|more render arguments. Debris pieces break away over a second or two of host time:
# that run takes its 12 frames at 6 fps.
runs=(
    "defaults|4|"
    "person-debris|12|--fps 6 --set Scope=Person --set Debris=1"
)
# Wine is given paths relative to the build folder: it maps the working folder, not "/".
win_exe="$(realpath --relative-to="$build" "$fxhost_win")"
win_dll="$(realpath --relative-to="$build" "$dll")"
start=$(date +%s)
# One X server for all Windows runs; the validator's level 1 under Wine comes after the renders.
xvfb-run -a -s "-screen 0 640x480x24" bash -c '
    set -euo pipefail
    cd "$1"
    wine=$2 exe=$3 dll=$4
    shift 4
    for run in "$@"; do
        IFS="|" read -r name count args <<<"$run"
        # shellcheck disable=SC2086  # the arguments are words without spaces
        FX_DEMO_CLOCK=1 "$wine" "$exe" render "$dll" --source figure --frames "$count" \
            --size 320x180 $args --out "render-check/$name-windows" --quiet
    done
    # Without the host clock the plugin animates by its own: the frozen clock (render'"'"'s
    # default) answers it from host time, so two runs give the same bytes.
    for r in a b; do
        "$wine" "$exe" render "$dll" --source figure --frames 4 --size 160x90 \
            --out "render-check/frozen-$r" --quiet
    done
    echo "build-windows: Windows renders took $(($(date +%s) - $0)) s"
    echo "build-windows: fxhost validate --level 1 on the Windows DLL under Wine"
    "$wine" "$exe" validate "$dll" --level 1 --seed 1
    # The validator must still catch faults on Windows: a leaked framebuffer is counted through
    # the plugin'"'"'s own GL look-ups, and a crash in a probe is reported from the child process
    # (out of contract, so from level 3, and a robustness finding: --strict makes it fail the run).
    expect_fail() {
        local plugin=$1 pattern=$2 out rc=0
        shift 2
        out="$("$wine" "$exe" validate "$plugin" --seed 7 "$@")" || rc=$?
        if [ "$rc" != 1 ] || ! grep -Eq "$pattern" <<<"$out"; then
            printf "%s\n" "$out"
            echo "build-windows: validate on $plugin: exit $rc, expected 1 and /$pattern/" >&2
            return 1
        fi
        echo "build-windows: validate caught $(grep -Eo "$pattern" <<<"$out" | head -1) in $plugin"
    }
    breakers=tests/validate
    if [ -f "$breakers/fx_test_rule_breaker_null_deref.dll" ]; then
        expect_fail "$breakers/fx_test_rule_breaker_framebuffer_leak.dll" \
            "\[gl-objects\] [0-9]+ framebuffer\(s\) made by the plugin still alive" \
            --level 1 --group resources
        expect_fail "$breakers/fx_test_rule_breaker_null_deref.dll" \
            "\[crash\] probe [^:]*: the plugin crashed the host process \(exception 0xC0000005" \
            --group protocol --level 3 --strict
    else
        echo "build-windows: validate fault checks SKIPPED: test plugins not built (tests off)" >&2
    fi
    # A plugin that crashes or hangs in a frame, or calls address 0 in instantiate GL: render
    # names the call, the exception or the hang, and the frame, exits 1 and leaves no output.
    report_fault() {
        local name=$1 pattern=$2 err rc=0
        shift 2
        err="$("$wine" "$exe" render "tests/fxhost/fxhost_test_misbehaving_$name.dll" \
            --source figure --frames 5 --size 16x16 --quiet --timeout 1 \
            --out "render-check/fault-$name" 2>&1 >/dev/null)" || rc=$?
        if [ "$rc" != 1 ] || ! grep -Eq "$pattern" <<<"$err" || [ -e "render-check/fault-$name" ]; then
            printf "%s\n" "$err"
            echo "build-windows: render on the $name plugin: exit $rc, expected 1, /$pattern/ and no output" >&2
            return 1
        fi
        echo "build-windows: $(head -n 1 <<<"$err")"
    }
    if [ -f tests/fxhost/fxhost_test_misbehaving_crash.dll ]; then
        report_fault crash "^fxhost render: the plugin crashed in process frame \(code 17\) at frame 3: exception 0xC0000005 \(access violation\) writing address 0x0\$"
        report_fault hang "^fxhost render: the plugin hangs: process frame \(code 17\) at frame 2 did not return within 1 s"
        report_fault no_loader "^fxhost render: the plugin crashed in instantiate GL \(code 18\): exception 0xC0000005 \(access violation\) executing address 0x0\$"
    else
        echo "build-windows: crash and hang reports SKIPPED: test plugins not built (tests off)" >&2
    fi
    # Ctrl-C in the middle of a render (Wine hands a SIGINT on to the program as one): the
    # message, the Ctrl-C exit status (0xC000013A, of which the shell sees the low byte, 58) and
    # nothing of the run left.
    stopped=render-check/interrupted
    "$wine" "$exe" render "$dll" --source figure --frames 100000 --size 64x36 --quiet \
        --out "$stopped" 2>"$stopped.err" &
    pid=$!
    for _ in $(seq 1 200); do
        [ ! -e "$stopped/frame_0002.png" ] || break
        sleep 0.1
    done
    kill -INT "$pid"
    rc=0
    wait "$pid" || rc=$?
    if [ "$rc" != 58 ] || ! grep -q "^fxhost: interrupted by Ctrl-C: the partial output was removed" \
        "$stopped.err" || [ -e "$stopped" ]; then
        cat "$stopped.err"
        echo "build-windows: render interrupted: exit $rc, expected 58, the message and no output" >&2
        exit 1
    fi
    echo "build-windows: $(head -n 1 "$stopped.err")"
' "$start" "$build" "$FX_WINE" "$win_exe" "$win_dll" "${runs[@]}"
echo "build-windows: Windows renders and validate took $(($(date +%s) - start)) s"
for run in "${runs[@]}"; do
    IFS='|' read -r name count args <<<"$run"
    # shellcheck disable=SC2086
    FX_DEMO_CLOCK=1 "$linux_build/tools/fxhost/fxhost" render \
        "$linux_build/host/QoriMeshglobus.so" --source figure --frames "$count" --size 320x180 \
        $args --out "$frames/$name-linux" --quiet
    echo "build-windows: $name: Windows DLL under Wine against the Linux plugin"
    "$linux_build/tests/fxhost/fxhost_frame_diff" "$frames/$name-windows" \
        "$frames/$name-linux" --tolerance 1
done
echo "build-windows: the frozen clock: two Windows renders byte for byte"
"$linux_build/tests/fxhost/fxhost_frame_diff" "$frames/frozen-a" "$frames/frozen-b" --tolerance 0
echo "build-windows: $dll"
