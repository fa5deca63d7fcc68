// Frame conditioning per frame on the two sensors of the host pipeline: the bad-pixel repair
// (40 x 196 main road, 96 x 96 for comparison) and the quality measure of each sensor's chip.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "bench/bench_frames.h"
#include "quality/vx_bad_pix.h"
#include "quality/vx_quality.h"
#include "state/vx_quality_cfg.h"

namespace {

using vxbench::Touch;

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
