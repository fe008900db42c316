#!/usr/bin/env bash
# Installs what is missing, configures with warnings as errors, builds and runs every test: the
# release build, then the same tests on a build with AddressSanitizer and
# UndefinedBehaviorSanitizer (with `fxhost validate --level 5` on the plugin among them), the
# validator's threaded group on a ThreadSanitizer build, the binary-interface fuzzer for a
# bounded time, and the Windows build. Prints the time of every stage.
#   FX_BUILD_DIR        release build folder (default: build/ in the checkout)
#   FX_ASAN_BUILD_DIR   AddressSanitizer + UBSan build folder (default: build-asan/)
#   FX_TSAN_BUILD_DIR   ThreadSanitizer build folder (default: build-tsan/)
#   FX_SANITIZERS=0     leaves out the two sanitizer builds (they run by default)
#   FX_FUZZ_BUILD_DIR   the fuzzer's build folder, clang with ASan + UBSan (default: build-fuzz/)
#   FX_FUZZ_SECONDS     how long the fuzzer runs (default 120); 0 leaves the fuzz stages out
#   FX_JOBS             parallel jobs (default 2)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${FX_BUILD_DIR:-$root/build}"
asan_build="${FX_ASAN_BUILD_DIR:-$root/build-asan}"
tsan_build="${FX_TSAN_BUILD_DIR:-$root/build-tsan}"
jobs="${FX_JOBS:-2}"
sanitizers="${FX_SANITIZERS:-1}"
fuzz_build="${FX_FUZZ_BUILD_DIR:-$root/build-fuzz}"
fuzz_seconds="${FX_FUZZ_SECONDS:-120}"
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
        --timeout 600 -L "unit|gl|abi" -E "^fxhost_play\\.(xvfb_screenshot|window_.*|mixer_input2|every_type.*)$"
    stage "build, TSan" bash -c "cmake -S '$root' -B '$tsan_build' -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DFX_WERROR=ON -DFX_SANITIZE=thread -DFX_BUILD_BENCH=OFF -DFX_BUILD_TESTS=OFF && \
        cmake --build '$tsan_build' -j '$jobs' --target fxhost QoriMeshglobus"
    stage "validate threads, TSan" env \
        TSAN_OPTIONS="suppressions=$supp/tsan.supp:halt_on_error=0:exitcode=66:report_signal_unsafe=0" \
        "$tsan_build/tools/fxhost/fxhost" validate "$tsan_build/host/QoriMeshglobus.so" \
        --group threads --level 3 --seed 1
fi
# The fuzzer: only its own targets, with clang. It starts from a copy of
# the committed corpus (which it would otherwise grow), after checking that the committed seeds
# are what the writer makes. An input that crashes, trips a sanitizer, leaves a GL error or
# breaks the state contract is saved under build-fuzz/findings/RUN/ and fails the stage.
fuzz_build_stage() {
    cmake -S "$root" -B "$fuzz_build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFX_WERROR=ON \
        -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DFX_FUZZ=ON \
        -DFX_BUILD_TESTS=OFF -DFX_BUILD_TOOLS=OFF
    cmake --build "$fuzz_build" -j "$jobs" --target fx_ffgl_fuzz fx_ffgl_fuzz_corpus \
        fx_ffgl_fuzz_faulty
}
fuzz_run_stage() {
    local work findings status=0
    work="$(mktemp -d)"
    findings="$fuzz_build/findings/$(date -u +%Y%m%d-%H%M%S)"
    mkdir -p "$work/seeds" "$work/corpus" "$findings"
    "$fuzz_build/tests/fuzz/fx_ffgl_fuzz_corpus" "$work/seeds"
    if ! diff -r "$root/tests/fuzz/corpus" "$work/seeds"; then
        echo "fuzz: tests/fuzz/corpus is not what fx_ffgl_fuzz_corpus writes; rewrite it with" \
            "$fuzz_build/tests/fuzz/fx_ffgl_fuzz_corpus tests/fuzz/corpus"
        rm -rf "$work"
        return 1
    fi
    # Its own checks first: each stops a run of a plugin with that fault; the seeds pass.
    if ! ctest --test-dir "$fuzz_build" --output-on-failure -j "$jobs" --timeout 300; then
        rm -rf "$work"
        return 1
    fi
    cp "$root"/tests/fuzz/corpus/* "$work/corpus/"
    echo "fuzz: inputs that fail are saved in $findings/"
    "$fuzz_build/tests/fuzz/fx_ffgl_fuzz" -max_total_time="$fuzz_seconds" -max_len=512 \
        -timeout=60 -print_final_stats=1 -artifact_prefix="$findings/" "$work/corpus" || status=$?
    rm -rf "$work"
    if [ "$status" != 0 ]; then
        echo "fuzz: a finding (exit code $status), saved in $findings/; run it again with" \
            "$fuzz_build/tests/fuzz/fx_ffgl_fuzz $findings/FILE"
        return 1
    fi
    rmdir "$findings"
}
if [ "$fuzz_seconds" != 0 ]; then
    stage "build, fuzzer" fuzz_build_stage
    stage "fuzz ${fuzz_seconds} s" fuzz_run_stage
fi
stage "windows" bash "$root/scripts/build-windows.sh"
