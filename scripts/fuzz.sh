#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and UndefinedBehaviorSanitizer, libFuzzer
# coverage) in their own build folder, then runs them all at once, each for its bounded time, starting
# from its seed corpus. New inputs go to a scratch folder in the build folder. Each target's result is
# printed when all are done; a finding (or any other failure) of any target fails the script.
#   FP_FUZZ_BUILD_DIR  build folder (default build/fuzz)
#   FP_FUZZ_SECONDS    time per target (default 20; a target's own <name>.seconds file, when the build wrote
#                      one, holds over the default)
# Only fuzz_all and what the targets link are built.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${FP_FUZZ_BUILD_DIR:-$root/build/fuzz}"
seconds="${FP_FUZZ_SECONDS:-20}"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DFP_SANITIZE=ON -DFP_TESTS=OFF -DFP_BENCH=OFF -DFP_FUZZ=ON
cmake --build "$build" --target fuzz_all --parallel "$(nproc)"

shopt -s nullglob
names=()
pids=()
for list in "$build"/fuzz/*.corpus; do
  target="${list%.corpus}"
  name="$(basename "$target")"
  work="$build/fuzz/$name.work"
  rm -rf "$work"
  mkdir -p "$work"
  time_s="$seconds"
  if [ -z "${FP_FUZZ_SECONDS:-}" ] && [ -f "$target.seconds" ]; then time_s="$(cat "$target.seconds")"; fi
  echo "fuzz: $name for ${time_s}s (log: $work.log)"
  "$target" -max_total_time="$time_s" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$work/" "$work" "$(cat "$list")" >"$work.log" 2>&1 &
  names+=("$name")
  pids+=("$!")
done

failed=0
for i in "${!pids[@]}"; do
  name="${names[$i]}"
  log="$build/fuzz/$name.work.log"
  if wait "${pids[$i]}"; then
    echo "fuzz: $name: no finding ($(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$log" | tr -s ' ' || true))"
  else
    status=$?
    failed=1
    echo "fuzz: $name: FAILED (exit $status); its log:"
    cat "$log"
  fi
done
exit "$failed"
