// The image core's main-road steps over a few hundred real fingerprint windows of the two default
// sensor shapes (96 x 96 and 40 x 196), each beside OpenCV doing the same work in the same run,
// OpenCV on one thread. Pairs: BM_Vx<step> and BM_Cv<step> with the same arguments.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdint>
#include <cstring>
#include <vector>

#include "bench/bench_windows.h"
#include "image/vx_binimg.h"
#include "image/vx_core.h"
#include "image/vx_gaussian_blur.h"
#include "image/vx_median.h"
#include "image/vx_morph.h"
#include "image/vx_resize_bilinear.h"

namespace {

using vxbench::Cycle;
using vxbench::Window;

const std::vector<Window>& Windows(int32_t rows, int32_t cols) {
  static const std::vector<Window> square = vxbench::FingerprintWindows(96, 96);
  static const std::vector<Window> narrow = vxbench::FingerprintWindows(40, 196);
  return rows == 96 && cols == 96 ? square : narrow;
}

cv::Mat MatOf(const Window& w) { return cv::Mat(w.rows, w.cols, CV_8U, const_cast<uint8_t*>(w.pixels.data())); }

void SensorArgs(benchmark::internal::Benchmark* b) { b->Args({96, 96})->Args({40, 196}); }

void MorphArgs(benchmark::internal::Benchmark* b) {
  for (const auto& [rows, cols] : {std::pair{96, 96}, std::pair{40, 196}})
    for (const int k : {3, 5, 7, 11}) b->Args({rows, cols, k});
}

// One step per iteration over the windows of the state's size (ranges 0 and 1): the library's
// on packed planes, OpenCV's on matrices.
template <class Step>
void OverWindows(benchmark::State& state, Step step) {
  const auto rows = static_cast<int32_t>(state.range(0));
  const auto cols = static_cast<int32_t>(state.range(1));
  Cycle<Window> windows(Windows(rows, cols));
  std::vector<uint8_t> dst(static_cast<size_t>(rows) * cols);
  for (auto _ : state) {
    step(windows.Next().pixels.data(), rows, cols, dst.data());
    benchmark::DoNotOptimize(dst.data());
  }
}

template <class Step>
void OverMats(benchmark::State& state, Step step) {
  const auto rows = static_cast<int32_t>(state.range(0));
  const auto cols = static_cast<int32_t>(state.range(1));
  Cycle<Window> windows(Windows(rows, cols));
  cv::Mat dst(rows, cols, CV_8U);
  for (auto _ : state) {
    step(MatOf(windows.Next()), dst);
    benchmark::DoNotOptimize(dst.data);
  }
}

// ---- grey morphology -------------------------------------------------------------------------

void BM_VxMorph(benchmark::State& state, bool dilate) {
  const auto k = static_cast<int32_t>(state.range(2));
  OverWindows(state, [&](const uint8_t* src, int32_t rows, int32_t cols, uint8_t* dst) {
    (dilate ? VxDilate : VxErode)(src, rows, cols, 0, k, k, dst);
  });
}
BENCHMARK_CAPTURE(BM_VxMorph, dilate, true)->Apply(MorphArgs);
BENCHMARK_CAPTURE(BM_VxMorph, erode, false)->Apply(MorphArgs);

void BM_CvMorph(benchmark::State& state, bool dilate) {
  const auto k = static_cast<int32_t>(state.range(2));
  const cv::Mat kernel = cv::Mat::ones(k, k, CV_8U);
  OverMats(state, [&](const cv::Mat& src, cv::Mat& dst) {
    if (dilate)
      cv::dilate(src, dst, kernel, cv::Point(k / 2, k / 2), 1, cv::BORDER_REFLECT_101);
    else
      cv::erode(src, dst, kernel, cv::Point(k / 2, k / 2), 1, cv::BORDER_REFLECT_101);
  });
}
BENCHMARK_CAPTURE(BM_CvMorph, dilate, true)->Apply(MorphArgs);
BENCHMARK_CAPTURE(BM_CvMorph, erode, false)->Apply(MorphArgs);

// ---- binarisation ----------------------------------------------------------------------------

// VxGenBinImg: Gaussian smoothing (sigma 0.8, 5 taps, mirror border) into floats, the 11 x 11
// range normalisation, the threshold at 0.5 into bits.
void BM_VxGenBinImg(benchmark::State& state) {
  const auto rows = static_cast<int32_t>(state.range(0));
  const auto cols = static_cast<int32_t>(state.range(1));
  std::vector<VxImage*> images;
  for (const Window& w : Windows(rows, cols)) {
    const VxSize size{rows, cols};
    VxImage* img = VxCreateImage(&size, DEPTH_8U);
    const VxRows<uint8_t> out(img);
    for (int32_t y = 0; y < rows; ++y)
      std::memcpy(out[y], &w.pixels[static_cast<size_t>(y) * cols], static_cast<size_t>(cols));
    images.push_back(img);
  }
  Cycle<VxImage*> cycle(images);
  std::vector<uint64_t> words(static_cast<size_t>((rows * cols + 63) / 64));
  for (auto _ : state) {
    uint64_t* out = words.data();
    uint16_t count = 0;
    if (VxGenBinImg(cycle.Next(), &out, &count) != 0) state.SkipWithError("binarisation failed");
    benchmark::DoNotOptimize(out);
  }
  for (VxImage*& img : images) VxReleaseImage(&img);
}
BENCHMARK(BM_VxGenBinImg)->Apply(SensorArgs)->Unit(benchmark::kMicrosecond);

// The same steps in OpenCV: the 5-tap Gaussian into floats, the window extremes by 11 x 11
// dilation and erosion of the floats, (v - min) / (max - min) > 0.5.
void BM_CvGenBinImg(benchmark::State& state) {
  const auto rows = static_cast<int32_t>(state.range(0));
  const auto cols = static_cast<int32_t>(state.range(1));
  Cycle<Window> windows(Windows(rows, cols));
  const cv::Mat kernel = cv::Mat::ones(11, 11, CV_8U);
  cv::Mat f, g, mx, mn, range, norm, bits;
  for (auto _ : state) {
    MatOf(windows.Next()).convertTo(f, CV_32F);
    cv::GaussianBlur(f, g, cv::Size(5, 5), 0.8, 0.8, cv::BORDER_REFLECT);
    cv::dilate(g, mx, kernel, cv::Point(5, 5), 1, cv::BORDER_REFLECT);
    cv::erode(g, mn, kernel, cv::Point(5, 5), 1, cv::BORDER_REFLECT);
    cv::subtract(mx, mn, range);
    cv::subtract(g, mn, norm);
    cv::divide(norm, range, norm);
    cv::compare(norm, 0.5, bits, cv::CMP_GT);
    benchmark::DoNotOptimize(bits.data);
  }
}
BENCHMARK(BM_CvGenBinImg)->Apply(SensorArgs)->Unit(benchmark::kMicrosecond);

// ---- 3 x 3 median (the small sensors' binarisation) -------------------------------------------

void BM_VxMedian3x3(benchmark::State& state) {
  OverWindows(state, [](const uint8_t* src, int32_t rows, int32_t cols, uint8_t* dst) {
    VxMedianFilter_u8(src, static_cast<uint16_t>(cols), static_cast<uint16_t>(rows), 1, dst);
  });
}
BENCHMARK(BM_VxMedian3x3)->Apply(SensorArgs);

// OpenCV's 3 x 3 median replicates the border; the work is the same.
void BM_CvMedian3x3(benchmark::State& state) {
  OverMats(state, [](const cv::Mat& src, cv::Mat& dst) { cv::medianBlur(src, dst, 3); });
}
BENCHMARK(BM_CvMedian3x3)->Apply(SensorArgs);

// ---- 3 x 3 Gaussian --------------------------------------------------------------------------

void BM_VxGaussian3x3(benchmark::State& state) {
  OverWindows(state, [](const uint8_t* src, int32_t rows, int32_t cols, uint8_t* dst) {
    VxGaussianBlur_8u(src, rows, cols, 0, -1.0f, 0, dst);
  });
}
BENCHMARK(BM_VxGaussian3x3)->Apply(SensorArgs);

void BM_CvGaussian3x3(benchmark::State& state) {
  OverMats(state, [](const cv::Mat& src, cv::Mat& dst) {
    cv::GaussianBlur(src, dst, cv::Size(3, 3), 0, 0, cv::BORDER_REFLECT_101);
  });
}
BENCHMARK(BM_CvGaussian3x3)->Apply(SensorArgs);

// ---- bilinear 3/2 enlargement of the 40 x 196 frame ------------------------------------------

void BM_VxResizeBilinear40x196To60x294(benchmark::State& state) {
  Cycle<Window> windows(Windows(40, 196));
  std::vector<uint8_t> dst(60 * 294);
  for (auto _ : state) {
    VxResizeBilinear_8u(windows.Next().pixels.data(), 40, 196, dst.data(), 60, 294);
    benchmark::DoNotOptimize(dst.data());
  }
}
BENCHMARK(BM_VxResizeBilinear40x196To60x294);

void BM_CvResizeBilinear40x196To60x294(benchmark::State& state) {
  Cycle<Window> windows(Windows(40, 196));
  cv::Mat dst(60, 294, CV_8U);
  for (auto _ : state) {
    cv::resize(MatOf(windows.Next()), dst, cv::Size(294, 60), 0, 0, cv::INTER_LINEAR);
    benchmark::DoNotOptimize(dst.data);
  }
}
BENCHMARK(BM_CvResizeBilinear40x196To60x294);

}  // namespace
