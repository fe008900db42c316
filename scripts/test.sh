#!/usr/bin/env bash
# Installs what is missing, configures with warnings as errors, builds and runs every test: the
# release build, then the same tests on a build with AddressSanitizer and
# UndefinedBehaviorSanitizer (with `fxhost validate --level 5` on the plugin among them), the
# validator's threaded group on a ThreadSanitizer build, and the Windows build. Prints the time
# of every stage.
#   FX_BUILD_DIR        release build folder (default: build/ in the checkout)
#   FX_ASAN_BUILD_DIR   AddressSanitizer + UBSan build folder (default: build-asan/)
#   FX_TSAN_BUILD_DIR   ThreadSanitizer build folder (default: build-tsan/)
#   FX_SANITIZERS=0     leaves out the two sanitizer builds (they run by default)
#   FX_JOBS             parallel jobs (default 2)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${FX_BUILD_DIR:-$root/build}"
asan_build="${FX_ASAN_BUILD_DIR:-$root/build-asan}"
tsan_build="${FX_TSAN_BUILD_DIR:-$root/build-tsan}"
jobs="${FX_JOBS:-2}"
sanitizers="${FX_SANITIZERS:-1}"
supp="$root/scripts/sanitizers"

declare -a stage_names=() stage_seconds=()
stage() {
    local name="$1"
    shift
    local start=$SECONDS
    echo "==== stage: $name"
    "$@"
    local spent=$((SECONDS - start))
    stage_names+=("$name")
    stage_seconds+=("$spent")
    echo "==== stage: $name took ${spent} s"
}
summary() {
    echo "==== stage times"
    local total=0
    for i in "${!stage_names[@]}"; do
        printf '  %-34s %5d s\n' "${stage_names[$i]}" "${stage_seconds[$i]}"
        total=$((total + stage_seconds[i]))
    done
    printf '  %-34s %5d s\n' "total" "$total"
}
trap summary EXIT

configure_and_build() {
    local dir="$1"
    shift
    cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFX_WERROR=ON "$@"
    cmake --build "$dir" -j "$jobs"
}

# Leaks are reported, not suppressed; the suppression files list only code we do not own.
# alloc_dealloc_mismatch=0: the LLVM inside Mesa's llvmpipe frees with free() buffers it made with
# operator new(nothrow) when a shader's JIT is torn down (libLLVM, not our code).
# intercept_tls_get_addr=0: the runtime's __tls_get_addr hook in GCC 12 takes a dynamic TLS block
# that happens to start 16 bytes into a page (any loaded library's block may, by chance) for a
# pre-2.25 glibc header and reads its length from the two words before it; the leak checker's
# tracer then dies on that address at exit ("Tracer caught signal 11") after a passing test.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=0:alloc_dealloc_mismatch=0:intercept_tls_get_addr=0"
export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

stage "dependencies" bash "$root/scripts/deps.sh"
stage "format" bash "$root/scripts/check-format.sh"
stage "build" configure_and_build "$build"
stage "tests" ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 300
if [ "$sanitizers" != 0 ]; then
    stage "build, ASan + UBSan" configure_and_build "$asan_build" \
        "-DFX_SANITIZE=address;undefined" -DFX_BUILD_BENCH=OFF
    # The windowed play runs stay in the release tier: Mesa's GLX driver they load under Xvfb is
    # unloaded before the leak check, which then cannot name the module its strings came from.
    stage "tests, ASan + UBSan" ctest --test-dir "$asan_build" --output-on-failure -j "$jobs" \
        --timeout 600 -L "unit|gl|abi" -E "^fxhost_play\\.(xvfb_screenshot|window_.*)$"
    stage "build, TSan" bash -c "cmake -S '$root' -B '$tsan_build' -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DFX_WERROR=ON -DFX_SANITIZE=thread -DFX_BUILD_BENCH=OFF -DFX_BUILD_TESTS=OFF && \
        cmake --build '$tsan_build' -j '$jobs' --target fxhost QoriMeshglobus"
    stage "validate threads, TSan" env \
        TSAN_OPTIONS="suppressions=$supp/tsan.supp:halt_on_error=0:exitcode=66:report_signal_unsafe=0" \
        "$tsan_build/tools/fxhost/fxhost" validate "$tsan_build/host/QoriMeshglobus.so" \
        --group threads --level 3 --seed 1
fi
stage "windows" bash "$root/scripts/build-windows.sh"
