#!/usr/bin/env bash
# Installs what is missing, builds the test configuration (AddressSanitizer and
# UndefinedBehaviorSanitizer, halting on the first report) with every core, and runs all tests.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/setup.sh"

build="${FP_TEST_BUILD_DIR:-$root/build/test}"
jobs="$(nproc)"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DFP_SANITIZE=ON -DFP_BENCH=OFF
cmake --build "$build" --parallel "$jobs"

export ASAN_OPTIONS="halt_on_error=1:abort_on_error=1:detect_leaks=1:strict_string_checks=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"

# The parsers of outside files, fuzzed for a short bounded time in a clang build of their own.
FP_FUZZ_BUILD_DIR="${FP_FUZZ_BUILD_DIR:-$build-fuzz}" "$root/scripts/fuzz.sh"

cd "$build"
ctest --output-on-failure --parallel "$jobs" --timeout 600
