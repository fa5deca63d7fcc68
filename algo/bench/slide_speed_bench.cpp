// The slide-speed check per pair of frames on the two slide sensor sizes (40 x 196 and 64 x 80),
// beside its filtering share: the library's running-sum smoothing and Sobel magnitude, OpenCV's
// 5 x 5 box filter with Sobel and magnitude on the same frame, and a direct 25-sum smoothing.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "bench/bench_frames.h"
#include "image/vx_border.h"
#include "net/vx_nonfinger_mlp.h"
#include "sensor/vx_slide_speed.h"

namespace {

using vxbench::Moved;
using vxbench::Touch;

// Each benchmark runs once per sensor size, with range(0) as rows and range(1) as cols, so the two
// cases are 196 x 40 and 80 x 64 frames, timed in microseconds.
#define SLIDE_ARGS ->Args({196, 40})->Args({80, 64})->Unit(benchmark::kMicrosecond)

void BM_SpeedFastJustify(benchmark::State& state) {
  const auto rows = static_cast<int32_t>(state.range(0)), cols = static_cast<int32_t>(state.range(1));
  const auto a = Touch(rows, cols);
  const auto b = Moved(rows, cols, 5);
  // The current threshold is saved so that the call after the loop can put it back; the timed
  // calls run with -1.0 set under gNonFingerFeatureFlag.
  const float thr = gNonFingerFeatureThreshold;
  VxSetNonFingerFeatureThreshold(gNonFingerFeatureFlag, -1.0f);
  for (auto _ : state) {
    // Cols come before rows in this call's arguments, while the frames are built rows first. Both
    // sizes fit in uint16_t.
    const int32_t r =
        VxEnrollSpeedFastJustify(a.data(), b.data(), static_cast<uint16_t>(cols), static_cast<uint16_t>(rows));
    // A negative result marks the whole case as failed instead of reporting a time for a failing
    // path.
    if (r < 0) state.SkipWithError("speed check failed");
    benchmark::DoNotOptimize(r);
  }
  // The saved threshold is restored so that later benchmarks in the same process see the setting
  // they started with.
  VxSetNonFingerFeatureThreshold(gNonFingerFeatureFlag, thr);
}
BENCHMARK(BM_SpeedFastJustify) SLIDE_ARGS;

void BM_SpeedFilterLibrary(benchmark::State& state) {
  const auto rows = static_cast<int32_t>(state.range(0)), cols = static_cast<int32_t>(state.range(1));
  const auto frame = Touch(rows, cols);
  // The padded plane has two extra rows and columns on each side, the reach of the 5 x 5 window:
  // 200 x 44 bytes for the 196 x 40 frame. sums has one entry per padded column.
  std::vector<uint8_t> padded(static_cast<size_t>(rows + 4) * (cols + 4)), smooth(frame.size());
  std::vector<uint32_t> sums(cols + 4);
  std::vector<float> mag(frame.size());
  for (auto _ : state) {
    VxSpeedSmooth5(frame.data(), rows, cols, padded.data(), sums.data(), smooth.data());
    velt_SobelMagnitude(smooth.data(), rows, cols, mag.data());
    benchmark::DoNotOptimize(mag.data());
  }
}
BENCHMARK(BM_SpeedFilterLibrary) SLIDE_ARGS;

void BM_SpeedFilterOpenCv(benchmark::State& state) {
  const auto rows = static_cast<int32_t>(state.range(0)), cols = static_cast<int32_t>(state.range(1));
  auto frame = Touch(rows, cols);
  const cv::Mat src(rows, cols, CV_8U, frame.data());
  cv::Mat box, gx, gy, mag;
  for (auto _ : state) {
    // The normalised 5 x 5 box uses the same reflect-101 border as the direct sum below, so both
    // smoothings read the same border pixels.
    cv::boxFilter(src, box, CV_8U, cv::Size(5, 5), cv::Point(-1, -1), true, cv::BORDER_REFLECT_101);
    // A 3 x 3 Sobel in x and then in y, each into float, and their magnitude give the float
    // gradient plane to set beside the library's.
    cv::Sobel(box, gx, CV_32F, 1, 0, 3);
    cv::Sobel(box, gy, CV_32F, 0, 1, 3);
    cv::magnitude(gx, gy, mag);
    benchmark::DoNotOptimize(mag.data);
  }
}
BENCHMARK(BM_SpeedFilterOpenCv) SLIDE_ARGS;

// The smoothing as 25 sums per pixel, for the running sums to be measured against.
void BM_SpeedSmoothDirectSum(benchmark::State& state) {
  const auto rows = static_cast<int32_t>(state.range(0)), cols = static_cast<int32_t>(state.range(1));
  const auto frame = Touch(rows, cols);
  std::vector<uint8_t> smooth(frame.size());
  for (auto _ : state) {
    for (int32_t y = 0; y < rows; ++y)
      for (int32_t x = 0; x < cols; ++x) {
        uint32_t s = 0;
        for (int32_t dy = -2; dy <= 2; ++dy) {
          // The reflected row index is worked out once for each of the five window rows, not once
          // per tap.
          const auto r = VxBorderIndex(y + dy, rows, VxBorderRule::kReflect101);
          for (int32_t dx = -2; dx <= 2; ++dx)
            s += frame[static_cast<size_t>(r) * cols + VxBorderIndex(x + dx, cols, VxBorderRule::kReflect101)];
        }
        // Multiplying by 0.04 divides by 25, and the cast truncates: a sum of 26 gives 1.04,
        // stored as 1. The largest sum, 25 x 255 = 6375, scales to about 255, so the result fits
        // in a byte.
        smooth[static_cast<size_t>(y) * cols + x] = static_cast<uint8_t>(static_cast<float>(s) * 0.04f);
      }
    benchmark::DoNotOptimize(smooth.data());
  }
}
BENCHMARK(BM_SpeedSmoothDirectSum) SLIDE_ARGS;

}  // namespace
