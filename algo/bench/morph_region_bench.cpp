// Grey morphology, binarisation and the region filter on the two default sensor sizes (96 x 96
// and 40 x 196), beside OpenCV's erode, dilate and connected components on the same planes.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "image/vx_binimg.h"
#include "image/vx_core.h"
#include "image/vx_morph.h"
#include "image/vx_region.h"

namespace {

// A ridge-like grey plane: an oblique sine pattern with noise.
std::vector<uint8_t> RidgePlane(int32_t rows, int32_t cols) {
  std::vector<uint8_t> p(static_cast<size_t>(rows) * cols);
  std::mt19937 gen(7);
  std::uniform_int_distribution<int> noise(-20, 20);
  for (int32_t y = 0; y < rows; ++y)
    for (int32_t x = 0; x < cols; ++x) {
      const double v = 128.0 + 90.0 * std::sin(0.55 * x + 0.3 * y) + noise(gen);
      p[static_cast<size_t>(y) * cols + x] = static_cast<uint8_t>(std::clamp(v, 0.0, 255.0));
    }
  return p;
}

// A 0/1 mask of specks and blobs, as a mismatch plane of the matcher looks.
std::vector<uint8_t> SpeckleMask(int32_t rows, int32_t cols) {
  std::vector<uint8_t> m(static_cast<size_t>(rows) * cols);
  std::mt19937 gen(11);
  for (auto& v : m) v = gen() % 100 < 30 ? 1 : 0;
  return m;
}

void MorphArgs(benchmark::internal::Benchmark* b) {
  for (const auto& [rows, cols] : {std::pair{96, 96}, std::pair{40, 196}})
    for (const int k : {3, 5, 11}) b->Args({rows, cols, k});
}

using VxMorph = int32_t (*)(const uint8_t*, int32_t, int32_t, int32_t, int32_t, int32_t, uint8_t*);

void BM_VxMorph(benchmark::State& state, VxMorph morph) {
  const auto rows = static_cast<int32_t>(state.range(0));
  const auto cols = static_cast<int32_t>(state.range(1));
  const auto k = static_cast<int32_t>(state.range(2));
  const std::vector<uint8_t> src = RidgePlane(rows, cols);
  std::vector<uint8_t> dst(src.size());
  for (auto _ : state) {
    morph(src.data(), rows, cols, 0, k, k, dst.data());
    benchmark::DoNotOptimize(dst.data());
  }
}
BENCHMARK_CAPTURE(BM_VxMorph, VxDilate, &VxDilate)->Apply(MorphArgs);
BENCHMARK_CAPTURE(BM_VxMorph, VxErode, &VxErode)->Apply(MorphArgs);

// OpenCV with the same window, anchor and border.
void BM_CvMorph(benchmark::State& state, int op) {
  const auto rows = static_cast<int32_t>(state.range(0));
  const auto cols = static_cast<int32_t>(state.range(1));
  const auto k = static_cast<int32_t>(state.range(2));
  std::vector<uint8_t> plane = RidgePlane(rows, cols);
  const cv::Mat src(rows, cols, CV_8U, plane.data());
  const cv::Mat kernel = cv::Mat::ones(k, k, CV_8U);
  cv::Mat dst;
  for (auto _ : state) {
    cv::morphologyEx(src, dst, op, kernel, cv::Point(k / 2, k / 2), 1, cv::BORDER_REFLECT_101);
    benchmark::DoNotOptimize(dst.data);
  }
}
BENCHMARK_CAPTURE(BM_CvMorph, dilate, cv::MORPH_DILATE)->Apply(MorphArgs);
BENCHMARK_CAPTURE(BM_CvMorph, erode, cv::MORPH_ERODE)->Apply(MorphArgs);

void SizeArgs(benchmark::internal::Benchmark* b) { b->Args({96, 96})->Args({40, 196}); }

void BM_VxGenBinImg(benchmark::State& state) {
  const auto rows = static_cast<int32_t>(state.range(0));
  const auto cols = static_cast<int32_t>(state.range(1));
  const std::vector<uint8_t> plane = RidgePlane(rows, cols);
  const VxSize size{rows, cols};
  VxImage* img = VxCreateImage(&size, DEPTH_8U);
  for (int32_t y = 0; y < rows; ++y)
    std::memcpy(img->imageData + static_cast<size_t>(y) * img->widthStep, plane.data() + static_cast<size_t>(y) * cols,
                static_cast<size_t>(cols));
  std::vector<uint64_t> words(static_cast<size_t>((rows * cols + 63) / 64));
  for (auto _ : state) {
    uint64_t* out = words.data();
    uint16_t count = 0;
    VxGenBinImg(img, &out, &count);
    benchmark::DoNotOptimize(out);
  }
  VxReleaseImage(&img);
}
BENCHMARK(BM_VxGenBinImg)->Apply(SizeArgs);

// The region filter works in place: each iteration filters a fresh copy of the mask.
void BM_VxRemoveSmallRegions(benchmark::State& state) {
  const auto rows = static_cast<int32_t>(state.range(0));
  const auto cols = static_cast<int32_t>(state.range(1));
  const std::vector<uint8_t> mask = SpeckleMask(rows, cols);
  std::vector<uint8_t> work(mask.size());
  for (auto _ : state) {
    std::memcpy(work.data(), mask.data(), mask.size());
    uint16_t total = 0;
    VxRemoveSmallRegions(work.data(), rows, cols, 0, 0, &total);
    benchmark::DoNotOptimize(total);
  }
}
BENCHMARK(BM_VxRemoveSmallRegions)->Apply(SizeArgs);

void BM_CvConnectedComponents8(benchmark::State& state) {
  const auto rows = static_cast<int32_t>(state.range(0));
  const auto cols = static_cast<int32_t>(state.range(1));
  std::vector<uint8_t> mask = SpeckleMask(rows, cols);
  const cv::Mat src(rows, cols, CV_8U, mask.data());
  cv::Mat labels;
  cv::Mat stats;
  cv::Mat centroids;
  for (auto _ : state) {
    const int n = cv::connectedComponentsWithStats(src, labels, stats, centroids, 8, CV_32S);
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(BM_CvConnectedComponents8)->Apply(SizeArgs);

}  // namespace
