#!/usr/bin/env bash
# Installs every Debian package the build, the tests, the benchmarks and the demo need, but
# only those that are missing. Non-interactive; run as root (or with sudo available).
set -euo pipefail

PACKAGES=(
    cmake make g++ pkg-config          # toolchain
    libgtest-dev libgmock-dev          # tests
    libbenchmark-dev                   # benchmarks
    libegl-dev libegl-mesa0 libgl1-mesa-dri libgl-dev libopengl-dev  # headless GL on Mesa
    libpng-dev                         # fxhost's PNG input and output
    libglew-dev                        # the validator's GLEW test plugins load GL as SDK plugins do
    libglx-dev libx11-dev              # fxhost answers GLX for a display-less context (GL/glx.h)
    libcli11-dev                       # fxhost's command line
    libglfw3-dev libimgui-dev          # fxhost play: the window and its control panel
    xvfb                               # the fxhost play test runs a real window headless
    python3                            # test scripts (JSON and pixel checks)
    glslang-tools                      # offline GLSL validation in the tests
    clang-format                       # the formatting check
    clang libclang-rt-dev llvm         # the fuzzer: clang, its ASan/UBSan/libFuzzer runtimes, symbolizer
    ffmpeg                             # video in and out of fxhost (ffprobe checks the demo)
    python3-mecavideo                  # real footage for tests and the demo (g1.avi)
    g++-mingw-w64-x86-64-posix         # the Windows plugin, cross-compiled
    wine wine64                        # runs the Windows unit tests headless
    libglx-mesa0                       # Wine's WGL renders through Mesa's GLX (under Xvfb)
)

missing=()
for pkg in "${PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$pkg")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    echo "deps: all ${#PACKAGES[@]} packages present"
    exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null 2>&1; then
        SUDO="sudo"
    else
        echo "deps: missing ${missing[*]}; run this script as root to install them" >&2
        exit 1
    fi
fi

echo "deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
