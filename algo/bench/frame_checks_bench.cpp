// Per-frame checks on the two sensor sizes (40 x 196 and 96 x 96): the valid area, the deviation
// test with chip 9, the invalid-area share and the centre-window comparison, on the frames of
// quality_bench.cpp, so BM_QualityFW gives the quality measure beside them.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "bench/bench_frames.h"
#include "quality/vx_frame_checks.h"
#include "quality/vx_preprocess.h"
#include "state/vx_quality_cfg.h"
#include "quality/vx_valid_area.h"

namespace {

using vxbench::Moved;
using vxbench::Touch;

// Appended after each BENCHMARK(...) below so that each check runs at 196 rows x 40 columns and at
// 96 x 96, reported in microseconds.
#define FRAME_ARGS ->Args({196, 40})->Args({96, 96})->Unit(benchmark::kMicrosecond)

void BM_ValidArea(benchmark::State& state) {
  const auto rows = static_cast<int32_t>(state.range(0)), cols = static_cast<int32_t>(state.range(1));
  const auto frame = Touch(rows, cols);
  uint8_t percent = 0;
  for (auto _ : state) {
    // Takes rows before columns as uint32_t and writes the valid share through percent. Any
    // nonzero return skips the run.
    if (VxValidAreaOfFrame(frame.data(), static_cast<uint32_t>(rows), static_cast<uint32_t>(cols), &percent) != 0)
      state.SkipWithError("valid area failed");
    benchmark::DoNotOptimize(percent);
  }
}
BENCHMARK(BM_ValidArea) FRAME_ARGS;

// The chip id is a global setting. It is saved, set to 9 for the deviation test, and restored
// after the loop, so later benchmarks see the chip that was set before.
void BM_VerticalDeviationChip9(benchmark::State& state) {
  const auto rows = static_cast<int32_t>(state.range(0)), cols = static_cast<int32_t>(state.range(1));
  const uint16_t saved = VxCfgChipId();
  VxCfgSetChipId(9);
  const auto frame = Touch(rows, cols);
  for (auto _ : state)
    benchmark::DoNotOptimize(
        VxCalcVerticalDeviation(frame.data(), static_cast<uint32_t>(rows), static_cast<uint32_t>(cols)));
  VxCfgSetChipId(saved);
}
BENCHMARK(BM_VerticalDeviationChip9) FRAME_ARGS;

void BM_InvalidAreaPercent(benchmark::State& state) {
  const auto rows = static_cast<int32_t>(state.range(0)), cols = static_cast<int32_t>(state.range(1));
  const auto frame = Touch(rows, cols);
  for (auto _ : state) {
    // This check takes columns before rows, unlike the others here. A negative result is treated
    // as a failure.
    const int32_t percent =
        VxInvalidAreaPercent(frame.data(), static_cast<uint16_t>(cols), static_cast<uint16_t>(rows));
    if (percent < 0) state.SkipWithError("invalid area failed");
    benchmark::DoNotOptimize(percent);
  }
}
BENCHMARK(BM_InvalidAreaPercent) FRAME_ARGS;

// Compares Touch's frame with the one from Moved(rows, cols, 3), passing 0 and 0.9f unchanged on
// every call.
void BM_CoverArea(benchmark::State& state) {
  const auto rows = static_cast<int32_t>(state.range(0)), cols = static_cast<int32_t>(state.range(1));
  const auto first = Touch(rows, cols), second = Moved(rows, cols, 3);
  for (auto _ : state)
    benchmark::DoNotOptimize(
        VxCoverArea(first.data(), second.data(), static_cast<uint16_t>(rows), static_cast<uint16_t>(cols), 0, 0.9f));
}
BENCHMARK(BM_CoverArea) FRAME_ARGS;

}  // namespace
