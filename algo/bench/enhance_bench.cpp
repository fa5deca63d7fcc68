// The two enhancements of the main road, per frame: the 16-bit ridge enhancement that runs on
// every frame of the 40 x 196 sensor (alone, blended into the 8-bit frame, and its half-size
// texture repair), and the frequency-domain enhancement of an identification's second attempt,
// with the share of its time that goes to the forward and inverse DFT.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <vector>

#include "image/vx_dft.h"
#include "quality/vx_filter_enhance.h"
#include "quality/vx_ridge_enhance.h"

namespace {

// A touch: ridge rings inside an elliptical finger area over the empty sensor's 255, with noise.
std::vector<uint8_t> Touch(int32_t rows, int32_t cols) {
  std::vector<uint8_t> frame(static_cast<size_t>(rows) * cols, 255);
  uint32_t seed = 12345;
  for (int32_t y = 0; y < rows; ++y)
    for (int32_t x = 0; x < cols; ++x) {
      const double dy = (y - rows * 0.5) / (rows * 0.7), dx = (x - cols * 0.5) / (cols * 0.55);
      if (dy * dy + dx * dx > 1.0) continue;
      seed = seed * 1664525u + 1013904223u;
      const double ring = std::hypot(y - rows * 0.4, x - cols * 0.5);
      frame[static_cast<size_t>(y) * cols + x] =
          static_cast<uint8_t>(120.0 + 80.0 * std::cos(0.785 * ring) + static_cast<double>(seed >> 28));
    }
  return frame;
}

std::vector<uint16_t> Widen(const std::vector<uint8_t>& frame) { return {frame.begin(), frame.end()}; }

void BM_ImageEnhance16uV2(benchmark::State& state) {
  const auto rows = static_cast<int32_t>(state.range(0)), cols = static_cast<int32_t>(state.range(1));
  const auto src = Widen(Touch(rows, cols));
  std::vector<uint16_t> dst(src.size());
  for (auto _ : state) {
    if (VxImageEnhance_16u_v2(src.data(), rows, cols, dst.data()) != 0) state.SkipWithError("enhancement failed");
    benchmark::DoNotOptimize(dst.data());
  }
}
BENCHMARK(BM_ImageEnhance16uV2)->Args({196, 40})->Args({96, 96})->Unit(benchmark::kMicrosecond);

void BM_F6155ImageEnhance(benchmark::State& state) {
  const auto rows = static_cast<int32_t>(state.range(0)), cols = static_cast<int32_t>(state.range(1));
  const auto touch = Touch(rows, cols);
  std::vector<uint8_t> frame(touch.size());
  for (auto _ : state) {
    frame = touch;
    if (f6155_image_enhance(frame.data(), static_cast<uint32_t>(rows), static_cast<uint32_t>(cols)) != 0)
      state.SkipWithError("enhancement failed");
    benchmark::DoNotOptimize(frame.data());
  }
}
BENCHMARK(BM_F6155ImageEnhance)->Args({196, 40})->Unit(benchmark::kMicrosecond);

// The repair alone, on the half-size planes of a 40 x 196 frame.
void BM_TextureRepairV2(benchmark::State& state) {
  const auto rows = static_cast<int32_t>(state.range(0)), cols = static_cast<int32_t>(state.range(1));
  const auto a = Widen(Touch(rows, cols));
  std::vector<uint16_t> b(a.size()), out(a.size());
  for (size_t i = 0; i < a.size(); ++i) b[i] = static_cast<uint16_t>(a[i] / 4);
  for (auto _ : state) {
    if (VxTextureRepair_v2(a.data(), b.data(), rows, cols, 7, out.data()) != 0) state.SkipWithError("repair failed");
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_TextureRepairV2)->Args({98, 20})->Args({48, 48})->Unit(benchmark::kMicrosecond);

// The forward and inverse transforms as the enhancement runs them (each with its complex plane).
bool DftRoundTrip(std::vector<float>& d, std::vector<VxComplex>& spectrum, int32_t rows, int32_t cols) {
  const auto r = static_cast<uint16_t>(rows), c = static_cast<uint16_t>(cols);
  return VxForwardDFT_32f(d.data(), r, c, spectrum.data()) == 0 &&
         VxInverseDFT_32f(spectrum.data(), r, c, d.data()) == 0;
}

// Frame sizes as rows, columns. Counters: dft_share is the round trip's time over the whole
// enhancement's, both measured over the same number of calls after the timed loop.
void BM_FilterEnhanceImage(benchmark::State& state) {
  const auto rows = static_cast<int32_t>(state.range(0)), cols = static_cast<int32_t>(state.range(1));
  const auto src = Touch(rows, cols);
  std::vector<uint8_t> dst(src.size());
  const auto ucols = static_cast<uint32_t>(cols), urows = static_cast<uint32_t>(rows);
  for (auto _ : state) {
    if (VxFilterEnhanceImage(src.data(), ucols, urows, 0, 0, dst.data()) != 0) state.SkipWithError("failed");
    benchmark::DoNotOptimize(dst.data());
  }
  std::vector<float> d(src.begin(), src.end());
  std::vector<VxComplex> spectrum(src.size());
  using Clock = std::chrono::steady_clock;
  constexpr int kCalls = 200;
  const auto t0 = Clock::now();
  for (int i = 0; i < kCalls; ++i) {
    VxFilterEnhanceImage(src.data(), ucols, urows, 0, 0, dst.data());
    benchmark::DoNotOptimize(dst.data());
  }
  const auto t1 = Clock::now();
  for (int i = 0; i < kCalls; ++i) {
    if (!DftRoundTrip(d, spectrum, rows, cols)) state.SkipWithError("transform failed");
    benchmark::DoNotOptimize(d.data());
  }
  const auto t2 = Clock::now();
  state.counters["dft_share"] =
      std::chrono::duration<double>(t2 - t1).count() / std::chrono::duration<double>(t1 - t0).count();
}
BENCHMARK(BM_FilterEnhanceImage)->Args({96, 96})->Args({64, 80})->Args({196, 40})->Unit(benchmark::kMicrosecond);

void BM_FilterEnhanceDftRoundTrip(benchmark::State& state) {
  const auto rows = static_cast<int32_t>(state.range(0)), cols = static_cast<int32_t>(state.range(1));
  const auto src = Touch(rows, cols);
  std::vector<float> d(src.begin(), src.end());
  std::vector<VxComplex> spectrum(src.size());
  for (auto _ : state) {
    if (!DftRoundTrip(d, spectrum, rows, cols)) state.SkipWithError("transform failed");
    benchmark::DoNotOptimize(d.data());
  }
}
BENCHMARK(BM_FilterEnhanceDftRoundTrip)->Args({96, 96})->Args({64, 80})->Args({196, 40})->Unit(benchmark::kMicrosecond);

}  // namespace
