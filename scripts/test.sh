#!/usr/bin/env bash
# Installs what is missing, configures with warnings as errors, builds and runs every test.
# FX_BUILD_DIR overrides the build folder (default: build/ in the checkout).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${FX_BUILD_DIR:-$root/build}"
jobs="${FX_JOBS:-2}"

bash "$root/scripts/deps.sh"
bash "$root/scripts/check-format.sh"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFX_WERROR=ON
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 300
bash "$root/scripts/build-windows.sh"
