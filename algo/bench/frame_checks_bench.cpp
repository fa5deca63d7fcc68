// Per-frame checks on the two sensor sizes (40 x 196 and 96 x 96): the valid area, the deviation
// test with chip 9, the invalid-area share and the centre-window comparison, beside the
// firmware-variant quality measure on the same frames.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "quality/vx_frame_checks.h"
#include "quality/vx_preprocess.h"
#include "quality/vx_quality.h"
#include "quality/vx_quality_cfg.h"
#include "quality/vx_valid_area.h"

namespace {

// A touch: ridge rings inside an elliptical finger area over the empty sensor's 255.
std::vector<uint8_t> Touch(int32_t rows, int32_t cols, double shift = 0.0) {
  std::vector<uint8_t> frame(static_cast<size_t>(rows) * cols, 255);
  for (int32_t y = 0; y < rows; ++y)
    for (int32_t x = 0; x < cols; ++x) {
      const double dy = (y - rows * 0.5) / (rows * 0.7), dx = (x - cols * 0.5) / (cols * 0.55);
      if (dy * dy + dx * dx > 1.0) continue;
      const double ring = std::hypot(y - rows * 0.4 - shift, x - cols * 0.5);
      frame[static_cast<size_t>(y) * cols + x] = static_cast<uint8_t>(120.0 + 80.0 * std::cos(0.785 * ring));
    }
  return frame;
}

#define FRAME_ARGS ->Args({196, 40})->Args({96, 96})->Unit(benchmark::kMicrosecond)

void BM_ValidArea(benchmark::State& state) {
  const auto rows = static_cast<int32_t>(state.range(0)), cols = static_cast<int32_t>(state.range(1));
  const auto frame = Touch(rows, cols);
  uint8_t percent = 0;
  for (auto _ : state) {
    if (VxValidAreaOfFrame(frame.data(), static_cast<uint32_t>(rows), static_cast<uint32_t>(cols), &percent) != 0)
      state.SkipWithError("valid area failed");
    benchmark::DoNotOptimize(percent);
  }
}
BENCHMARK(BM_ValidArea) FRAME_ARGS;

void BM_VerticalDeviationChip9(benchmark::State& state) {
  const auto rows = static_cast<int32_t>(state.range(0)), cols = static_cast<int32_t>(state.range(1));
  const uint16_t saved = VxCfgChipId();
  VxCfgSetChipId(9);
  const auto frame = Touch(rows, cols);
  for (auto _ : state)
    benchmark::DoNotOptimize(VxCalcVerticalDeviation(frame.data(), static_cast<uint32_t>(rows), static_cast<uint32_t>(cols)));
  VxCfgSetChipId(saved);
}
BENCHMARK(BM_VerticalDeviationChip9) FRAME_ARGS;

void BM_InvalidAreaPercent(benchmark::State& state) {
  const auto rows = static_cast<int32_t>(state.range(0)), cols = static_cast<int32_t>(state.range(1));
  const auto frame = Touch(rows, cols);
  for (auto _ : state) {
    const int32_t percent = VxInvalidAreaPercent(frame.data(), static_cast<uint16_t>(cols), static_cast<uint16_t>(rows));
    if (percent < 0) state.SkipWithError("invalid area failed");
    benchmark::DoNotOptimize(percent);
  }
}
BENCHMARK(BM_InvalidAreaPercent) FRAME_ARGS;

void BM_CoverArea(benchmark::State& state) {
  const auto rows = static_cast<int32_t>(state.range(0)), cols = static_cast<int32_t>(state.range(1));
  const auto first = Touch(rows, cols), second = Touch(rows, cols, 3.0);
  for (auto _ : state)
    benchmark::DoNotOptimize(VxCoverArea(first.data(), second.data(), static_cast<uint16_t>(rows),
                                         static_cast<uint16_t>(cols), 0, 0.9f));
}
BENCHMARK(BM_CoverArea) FRAME_ARGS;

// The firmware-variant quality measure on the same frames, for scale (chip 9 and 8).
void BM_QualityFWBeside(benchmark::State& state) {
  const auto rows = static_cast<int32_t>(state.range(0)), cols = static_cast<int32_t>(state.range(1));
  const uint16_t saved = VxCfgChipId();
  VxCfgSetChipId(cols == 40 ? 9 : 8);
  const auto frame = Touch(rows, cols);
  FpSensorImageInfo info{};
  for (auto _ : state) {
    if (VxImgQuality_FW(frame.data(), static_cast<uint16_t>(cols), static_cast<uint16_t>(rows), &info.area,
                        &info.quality, &info.contrast, &info.cond, nullptr) != 0)
      state.SkipWithError("quality failed");
    benchmark::DoNotOptimize(info);
  }
  VxCfgSetChipId(saved);
}
BENCHMARK(BM_QualityFWBeside) FRAME_ARGS;

}  // namespace
