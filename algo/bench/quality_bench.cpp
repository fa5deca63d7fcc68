// Frame conditioning per frame on the two sensors of the host pipeline: the bad-pixel repair
// (40 x 196 main road, 96 x 96 for comparison) and the quality measure of each sensor's chip.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "quality/vx_bad_pix.h"
#include "quality/vx_quality.h"
#include "quality/vx_quality_cfg.h"

namespace {

// A touch: ridge rings inside an elliptical finger area over the empty sensor's 255, with a few
// saturated pixels and one saturated 3 x 3 block inside the finger.
std::vector<uint8_t> Touch(int32_t rows, int32_t cols) {
  std::vector<uint8_t> frame(static_cast<size_t>(rows) * cols, 255);
  for (int32_t y = 0; y < rows; ++y)
    for (int32_t x = 0; x < cols; ++x) {
      const double dy = (y - rows * 0.5) / (rows * 0.7), dx = (x - cols * 0.5) / (cols * 0.55);
      if (dy * dy + dx * dx > 1.0) continue;
      const double ring = std::hypot(y - rows * 0.4, x - cols * 0.5);
      frame[static_cast<size_t>(y) * cols + x] = static_cast<uint8_t>(120.0 + 80.0 * std::cos(0.785 * ring));
    }
  for (int32_t k = 0; k < 24; ++k) frame[(static_cast<size_t>(k) * 7919) % frame.size()] = 255;
  for (int32_t y = rows / 2; y < rows / 2 + 3; ++y)
    for (int32_t x = cols / 2; x < cols / 2 + 3; ++x) frame[static_cast<size_t>(y) * cols + x] = 255;
  return frame;
}

void BM_BadPixRepair(benchmark::State& state) {
  const auto rows = static_cast<int32_t>(state.range(0)), cols = static_cast<int32_t>(state.range(1));
  const auto touch = Touch(rows, cols);
  std::vector<uint8_t> frame(touch.size());
  for (auto _ : state) {
    frame = touch;
    if (VxBadPixRepair(frame.data(), static_cast<uint16_t>(cols), static_cast<uint16_t>(rows)) != 0)
      state.SkipWithError("repair failed");
    benchmark::DoNotOptimize(frame.data());
  }
}
BENCHMARK(BM_BadPixRepair)->Args({196, 40})->Args({96, 96})->Unit(benchmark::kMicrosecond);

// The firmware-variant quality measure with the chip of each sensor: 9 for 40 x 196, 8 for 96 x 96.
void BM_QualityFW(benchmark::State& state) {
  const auto rows = static_cast<int32_t>(state.range(0)), cols = static_cast<int32_t>(state.range(1));
  const uint16_t saved = VxCfgChipId();
  VxCfgSetChipId(static_cast<uint16_t>(state.range(2)));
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
BENCHMARK(BM_QualityFW)->Args({196, 40, 9})->Args({96, 96, 8})->Unit(benchmark::kMicrosecond);

}  // namespace
