#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test:
#   1. the default build (RelWithDebInfo) with all tests, every benchmark built (not run);
#   2. the unit tests under AddressSanitizer + UndefinedBehaviorSanitizer;
#   3. the unit tests under ThreadSanitizer;
#   4. the Windows cross-build of the Qt-free code (mingw-w64) and its tests under Wine;
#   5. the Windows libraries (scripts/build_windows_deps.sh; built once into its cache folder,
#      nothing to do when they are there), then the whole program built for Windows, its
#      installer, and both run under Wine;
#   6. the libFuzzer targets, each for a bounded time.
# Exits non-zero as soon as a step fails.
set -euo pipefail
cd "$(dirname "$0")/.."

JOBS="${JOBS:-$(nproc)}"
export CTEST_OUTPUT_ON_FAILURE=1
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$PWD/tests/lsan.supp:print_suppressions=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export TSAN_OPTIONS="${TSAN_OPTIONS:-suppressions=$PWD/tests/tsan.supp:halt_on_error=1:second_deadlock_stack=1}"

started=$(date +%s)
# Each step's line says how long the command has run so far.
step() {
  local s=$(($(date +%s) - started))
  printf '\n==== %s (at %d min %02d s) ====\n' "$*" $((s / 60)) $((s % 60))
}

step "Installing missing packages"
./scripts/setup.sh

step "Default build and every test"
cmake --preset default
cmake --build --preset default -j "$JOBS"
cmake --build --preset default -j "$JOBS" --target benchmarks
ctest --preset default -j "$JOBS"

step "Unit tests under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake --preset asan
cmake --build --preset asan -j "$JOBS" --target unit_tests
ctest --preset asan -j "$JOBS"

step "Unit tests under ThreadSanitizer"
cmake --preset tsan
cmake --build --preset tsan -j "$JOBS" --target unit_tests
ctest --preset tsan -j "$JOBS"

step "Windows cross-build of the Qt-free code (mingw-w64) and its tests under Wine"
cmake --preset mingw
cmake --build --preset mingw -j "$JOBS"
ctest --preset mingw

step "The Windows libraries (built once into $(./scripts/build_windows_deps.sh --prefix))"
JOBS="$JOBS" ./scripts/build_windows_deps.sh

step "The whole program for Windows (mingw-w64) and its installer, run under Wine"
cmake --preset windows
cmake --build --preset windows -j "$JOBS"
ctest --preset windows

step "Fuzz targets (libFuzzer, bounded time)"
cmake --preset fuzz
cmake --build --preset fuzz -j "$JOBS" --target fuzz_targets
ctest --test-dir build/fuzz -L fuzz -j "$JOBS"

step "All test steps passed"
