// The keypoint detector's scale-space build over fingerprint windows, in the two ways the host
// pipeline runs it (first build, repeated build into the same workspace), beside OpenCV's
// GaussianBlur / resize building a pyramid of the same shape on one thread; and two filters of
// the small sensor's road.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdint>
#include <vector>

#include "bench/bench_windows.h"
#include "image/vx_box_filter.h"
#include "image/vx_core.h"
#include "image/vx_gaussian_blur.h"
#include "image/vx_resize_bilinear.h"
#include "image/vx_scale_space_build.h"

namespace {

// A ridge-like 8-bit frame.
std::vector<uint8_t> Frame(int32_t rows, int32_t cols) {
  std::vector<uint8_t> frame(static_cast<size_t>(rows) * cols);
  for (int32_t y = 0; y < rows; ++y)
    for (int32_t x = 0; x < cols; ++x)
      frame[static_cast<size_t>(y) * cols + x] =
          static_cast<uint8_t>(128.0 + 100.0 * std::sin(0.35 * x + 0.2 * y + 0.002 * x * y));
  return frame;
}

// Each build is timed twice: "first" builds into an empty workspace (every image created, its
// memory fresh), "repeated" builds again into the workspace of the previous frame, as the
// extraction of a stream of frames does. The frames cycle through fingerprint windows.
void RunScaleSpace(benchmark::State& state, const std::vector<vxbench::Window>& frames,
                   const VxScaleSpaceParams& params, bool repeated) {
  vxbench::Cycle<vxbench::Window> cycle(frames);
  VxScaleSpace space{};
  for (auto _ : state) {
    if (!repeated) VxReleaseScaleSpace(&space);
    const vxbench::Window& w = cycle.Next();
    if (VxBuildScaleSpace(w.pixels.data(), w.rows, w.cols, &params, &space) != 0) state.SkipWithError("build failed");
    benchmark::DoNotOptimize(space.dog[0][0]);
  }
  VxReleaseScaleSpace(&space);
}

const std::vector<vxbench::Window>& Square() {
  static const std::vector<vxbench::Window> windows = vxbench::FingerprintWindows(96, 96);
  return windows;
}

// The 40 x 196 windows enlarged by 3/2 with the Q12 resize, as the small sensor's road does.
const std::vector<vxbench::Window>& Enlarged() {
  static const std::vector<vxbench::Window> windows = [] {
    std::vector<vxbench::Window> out;
    for (const vxbench::Window& w : vxbench::FingerprintWindows(40, 196)) {
      vxbench::Window big{60, 294, std::vector<uint8_t>(60 * 294)};
      VxResizeBilinear_8u(w.pixels.data(), 40, 196, big.pixels.data(), 60, 294);
      out.push_back(std::move(big));
    }
    return out;
  }();
  return windows;
}

// Algorithm mode 2 (general sensor): 96 x 96, doubled, blur tables "other", two octaves of six levels.
void BM_ScaleSpace_Doubled96x96(benchmark::State& state) {
  RunScaleSpace(state, Square(), VxScaleSpaceParams{true, 4, 2, 3}, state.range(0) != 0);
}
BENCHMARK(BM_ScaleSpace_Doubled96x96)->ArgName("repeated")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Algorithm mode 4 (40 x 196 sensor): the 3/2 enlargement to 60 x 294, blur tables of mode 16,
// one octave of six levels.
void BM_ScaleSpace_Enlarged40x196(benchmark::State& state) {
  RunScaleSpace(state, Enlarged(), VxScaleSpaceParams{false, 16, 1, 3}, state.range(0) != 0);
}
BENCHMARK(BM_ScaleSpace_Enlarged40x196)->ArgName("repeated")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The same pyramid shape with OpenCV: float conversion, the optional cubic doubling, the initial
// blur, each level Gaussian-blurred from the one below with the incremental sigmas of
// sigma 1.6 and three intervals, 2:1 nearest-neighbour decimation, level differences.
void OpenCvScaleSpace(const cv::Mat& frame8, bool doubled, int octaves, std::vector<cv::Mat>* dog) {
  const double incremental[6] = {1.2489996, 1.2262735, 1.5450078, 1.9465878, 2.4525470, 3.0900156};
  cv::Mat base;
  frame8.convertTo(base, CV_32F);
  if (doubled) cv::resize(base, base, cv::Size(), 2.0, 2.0, cv::INTER_CUBIC);
  cv::GaussianBlur(base, base, cv::Size(), incremental[0]);
  dog->clear();
  std::vector<cv::Mat> gauss(6);
  for (int o = 0; o < octaves; ++o) {
    if (o == 0) {
      gauss[0] = base;
    } else {
      cv::Mat half;
      cv::resize(gauss[3], half, cv::Size(gauss[3].cols / 2, gauss[3].rows / 2), 0, 0, cv::INTER_NEAREST);
      gauss[0] = half;
    }
    for (int i = 1; i < 6; ++i) cv::GaussianBlur(gauss[i - 1], gauss[i], cv::Size(), incremental[i]);
    for (int i = 0; i < 5; ++i) dog->push_back(gauss[i] - gauss[i + 1]);
  }
}

void BM_OpenCvScaleSpace_Doubled96x96(benchmark::State& state) {
  vxbench::Cycle<vxbench::Window> cycle(Square());
  std::vector<cv::Mat> dog;
  for (auto _ : state) {
    const vxbench::Window& w = cycle.Next();
    OpenCvScaleSpace(cv::Mat(96, 96, CV_8U, const_cast<uint8_t*>(w.pixels.data())), true, 2, &dog);
    benchmark::DoNotOptimize(dog.data());
  }
}
BENCHMARK(BM_OpenCvScaleSpace_Doubled96x96)->Unit(benchmark::kMicrosecond);

void BM_OpenCvScaleSpace_Enlarged40x196(benchmark::State& state) {
  vxbench::Cycle<vxbench::Window> cycle(Enlarged());
  std::vector<cv::Mat> dog;
  for (auto _ : state) {
    const vxbench::Window& w = cycle.Next();
    OpenCvScaleSpace(cv::Mat(60, 294, CV_8U, const_cast<uint8_t*>(w.pixels.data())), false, 1, &dog);
    benchmark::DoNotOptimize(dog.data());
  }
}
BENCHMARK(BM_OpenCvScaleSpace_Enlarged40x196)->Unit(benchmark::kMicrosecond);

// Filters on a 40 x 196 frame: the float box means with windows 3 and 11, the 16-bit Gaussian
// (the 3 x 3 blur and the 3/2 enlargement: main_road_bench.cpp).
void BM_BoxFilter32f(benchmark::State& state) {
  const auto ksize = static_cast<int32_t>(state.range(0));
  const auto frame = Frame(40, 196);
  std::vector<float> plane(frame.begin(), frame.end());
  for (auto _ : state) {
    VxBoxFilter_32f(plane.data(), 40, 196, ksize, plane.data());
    benchmark::DoNotOptimize(plane.data());
  }
}
BENCHMARK(BM_BoxFilter32f)->Arg(3)->Arg(11);

void BM_GaussianBlur16u(benchmark::State& state) {
  const auto ksize = static_cast<int32_t>(state.range(0));
  std::vector<uint16_t> plane(40 * 196);
  const auto frame = Frame(40, 196);
  for (size_t i = 0; i < plane.size(); ++i) plane[i] = static_cast<uint16_t>(frame[i] * 257);
  for (auto _ : state) {
    VxGaussianBlur_32f(plane.data(), 40, 196, ksize, 1.0f, nullptr, plane.data());
    benchmark::DoNotOptimize(plane.data());
  }
}
BENCHMARK(BM_GaussianBlur16u)->Arg(5)->Arg(19);

}  // namespace
