#!/usr/bin/env bash
# Cross-builds the plugin for 64-bit Windows with MinGW-w64, checks the DLL's export and import
# tables, and runs the Windows unit tests under Wine when Wine is installed.
#
#   FX_WIN_BUILD_DIR  build folder (default: build-win/ in the checkout)
#   FX_JOBS           parallel jobs (default 2)
#   FX_WINE           Wine launcher; empty skips running the tests (they are still built)
#
# Needs the Debian packages g++-mingw-w64-x86-64-posix and libgtest-dev (GoogleTest's sources
# are built for Windows here), and wine64 to run the tests.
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
echo "build-windows: $dll"
