// The small sensor's enhancement steps on one 196 x 40 frame (mode 4), and a forward plus inverse
// DFT of a 96 x 96 plane.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "image/vx_col_stats.h"
#include "image/vx_contrast_enhance.h"
#include "image/vx_dft.h"
#include "image/vx_grey_stretch.h"
#include "image/vx_segment_variance.h"

namespace {

constexpr int32_t kRows = 196;
constexpr int32_t kCols = 40;

// A synthetic print: slanted ridges of period 9 over a slow background, a saturated corner.
std::vector<uint8_t> SensorFrame() {
  std::vector<uint8_t> frame(kRows * kCols);
  for (int32_t y = 0; y < kRows; ++y)
    for (int32_t x = 0; x < kCols; ++x) {
      const double ridge = std::sin((x * 0.8 + y * 0.6) * 2.0 * M_PI / 9.0);
      const double v = 130.0 + 60.0 * ridge + 0.2 * y + ((x * 7 + y * 13) % 11);
      frame[y * kCols + x] = static_cast<uint8_t>(y < 6 && x < 6 ? 255 : v);
    }
  return frame;
}

// The frame steps in the order the template extraction runs them: column normalisation, local
// contrast enhancement, grey-mean subtraction of the saved frame, segmentation at 9.0.
void BM_Mode4Chain(benchmark::State& state) {
  const std::vector<uint8_t> frame = SensorFrame();
  std::vector<uint8_t> img(frame.size()), saved(frame.size()), mask(frame.size());
  for (auto _ : state) {
    img = frame;
    saved = frame;
    VxNormalizeAndEnhance(img.data(), kRows, kCols);
    VxLocalContrastEnhance(img.data(), kRows, kCols);
    VxGrayMeanSub(saved.data(), kRows, kCols);
    VxSegmentByLocalVariance(saved.data(), kRows, kCols, 0, 9.0f, mask.data());
    benchmark::DoNotOptimize(img.data());
    benchmark::DoNotOptimize(mask.data());
  }
}
BENCHMARK(BM_Mode4Chain);

template <int32_t (*Step)(uint8_t*, int32_t, int32_t)>
void BM_FrameStep(benchmark::State& state) {
  const std::vector<uint8_t> frame = SensorFrame();
  std::vector<uint8_t> img(frame.size());
  for (auto _ : state) {
    img = frame;
    Step(img.data(), kRows, kCols);
    benchmark::DoNotOptimize(img.data());
  }
}
BENCHMARK(BM_FrameStep<VxNormalizeAndEnhance>)->Name("BM_NormalizeAndEnhance");
BENCHMARK(BM_FrameStep<VxLocalContrastEnhance>)->Name("BM_LocalContrastEnhance");
BENCHMARK(BM_FrameStep<VxGrayMeanSub>)->Name("BM_GrayMeanSub");

void BM_SegmentByLocalVariance(benchmark::State& state) {
  const std::vector<uint8_t> frame = SensorFrame();
  std::vector<uint8_t> mask(frame.size());
  for (auto _ : state) {
    VxSegmentByLocalVariance(frame.data(), kRows, kCols, 0, 9.0f, mask.data());
    benchmark::DoNotOptimize(mask.data());
  }
}
BENCHMARK(BM_SegmentByLocalVariance);

// The local normalisation of the 16-bit enhancement (window 9).
void BM_LocalNormalize(benchmark::State& state) {
  const std::vector<uint8_t> frame = SensorFrame();
  const std::vector<uint16_t> src(frame.begin(), frame.end());
  std::vector<uint16_t> dst(src.size());
  for (auto _ : state) {
    VxLocalNormalize(src.data(), kRows, kCols, 9, dst.data());
    benchmark::DoNotOptimize(dst.data());
  }
}
BENCHMARK(BM_LocalNormalize);

// Forward and straight back, as the frame enhancement of the identification retry runs it.
void BM_Dft2DForwardInverse(benchmark::State& state) {
  const auto n = static_cast<uint16_t>(state.range(0));
  std::vector<VxComplex> plane(static_cast<size_t>(n) * n), spectrum(plane.size()), back(plane.size());
  for (size_t i = 0; i < plane.size(); ++i) plane[i] = {static_cast<float>((i * 37) % 251), 0.0f};
  for (auto _ : state) {
    VxDFT2D(plane.data(), n, n, VX_DFT_FORWARD, spectrum.data());
    VxDFT2D(spectrum.data(), n, n, VX_DFT_INVERSE, back.data());
    benchmark::DoNotOptimize(back.data());
  }
}
BENCHMARK(BM_Dft2DForwardInverse)->Arg(96)->Arg(112)->Arg(176);

}  // namespace
