// The fake-finger check of the 6151 sensor end to end (predict_FW6151_FakeFinger on 196 rows x 40
// columns, built-in weights, pool of the sizing figure), and version 0 of the non-finger detector
// (VxNonFingerFeaturePredict) per image on 96 x 96 and 40 x 196 fingerprint windows, beside the
// OpenCV filters that dominate it on the same frames in the same run: medianBlur 3 x 3, erode and
// dilate 11 x 11 (reflect-101 border), OpenCV on one thread.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <vector>

#include "bench/bench_windows.h"
#include "net/vx_net.h"
#include "net/vx_net_cfg.h"
#include "net/vx_net_predict.h"
#include "net/vx_net_records.h"
#include "net/vx_nonfinger_feature.h"

namespace {

using vxbench::Cycle;
using vxbench::Window;

const std::vector<Window>& Windows(int32_t rows, [[maybe_unused]] int32_t cols) {
  static const std::vector<Window> square = vxbench::FingerprintWindows(96, 96);
  static const std::vector<Window> narrow = vxbench::FingerprintWindows(40, 196);
  static const std::vector<Window> tall = vxbench::FingerprintWindows(196, 40);
  return rows == 96 ? square : rows == 40 ? narrow : tall;
}

void BM_Fake6151Predict(benchmark::State& state) {
  VxNetCfgSetSpiChipType(9);
  VxNetCfgSetFakeFingerMode(2);
  net_select_model_by_chip();
  if (net_init_model_v2(9) != 0) {
    state.SkipWithError("pool setup failed");
    return;
  }
  Cycle<Window> windows(Windows(196, 40));
  int32_t cls = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(predict_FW6151_FakeFinger(windows.Next().pixels.data(), 196, 40, &cls));
    benchmark::DoNotOptimize(cls);
  }
  state.counters["pool_bytes"] = gNetBufferPool.capacity;
  net_deinit_model_v2();
  VxNetCfgSetSpiChipType(2);
  VxNetCfgSetFakeFingerMode(0);
}
BENCHMARK(BM_Fake6151Predict);

void SensorArgs(benchmark::internal::Benchmark* b) { b->Args({96, 96})->Args({40, 196}); }

void BM_VxNonFingerFeaturePredict(benchmark::State& state) {
  const auto rows = static_cast<int32_t>(state.range(0)), cols = static_cast<int32_t>(state.range(1));
  Cycle<Window> windows(Windows(rows, cols));
  float score = 0.0f;
  for (auto _ : state) {
    benchmark::DoNotOptimize(VxNonFingerFeaturePredict(windows.Next().pixels.data(), static_cast<uint16_t>(cols),
                                                       static_cast<uint16_t>(rows), &score));
    benchmark::DoNotOptimize(score);
  }
}
BENCHMARK(BM_VxNonFingerFeaturePredict)->Apply(SensorArgs);

// kind 0: medianBlur 3 x 3; 1: erode 11 x 11; 2: dilate 11 x 11.
void BM_CvFeatureFilter(benchmark::State& state) {
  const auto rows = static_cast<int32_t>(state.range(0)), cols = static_cast<int32_t>(state.range(1));
  const int64_t kind = state.range(2);
  cv::setNumThreads(1);
  Cycle<Window> windows(Windows(rows, cols));
  cv::Mat dst(rows, cols, CV_8U);
  const cv::Mat kernel = cv::Mat::ones(11, 11, CV_8U);
  for (auto _ : state) {
    const Window& w = windows.Next();
    const cv::Mat src(w.rows, w.cols, CV_8U, const_cast<uint8_t*>(w.pixels.data()));
    if (kind == 0)
      cv::medianBlur(src, dst, 3);
    else if (kind == 1)
      cv::erode(src, dst, kernel, cv::Point(-1, -1), 1, cv::BORDER_REFLECT_101);
    else
      cv::dilate(src, dst, kernel, cv::Point(-1, -1), 1, cv::BORDER_REFLECT_101);
    benchmark::DoNotOptimize(dst.data);
  }
  state.SetLabel(kind == 0 ? "medianBlur 3x3" : kind == 1 ? "erode 11x11" : "dilate 11x11");
}
BENCHMARK(BM_CvFeatureFilter)->ArgsProduct({{96}, {96}, {0, 1, 2}})->ArgsProduct({{40}, {196}, {0, 1, 2}});

}  // namespace
