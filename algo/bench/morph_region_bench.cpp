// The region filter on the two default sensor sizes (96 x 96 and 40 x 196), beside OpenCV's
// connected components on the same masks. Morphology and binarisation: main_road_bench.cpp.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdint>
#include <random>
#include <vector>

#include "bench/bench_windows.h"
#include "image/vx_core.h"
#include "image/vx_region.h"

namespace {

// A 0/1 mask of specks and blobs, as a mismatch plane of the matcher looks.
std::vector<uint8_t> SpeckleMask(int32_t rows, int32_t cols) {
  std::vector<uint8_t> m(static_cast<size_t>(rows) * cols);
  std::mt19937 gen(11);
  for (auto& v : m) v = gen() % 100 < 30 ? 1 : 0;
  return m;
}

void SizeArgs(benchmark::internal::Benchmark* b) { b->Args({96, 96})->Args({40, 196}); }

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
