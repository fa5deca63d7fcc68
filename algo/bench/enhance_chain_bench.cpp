// The enhancement chain's costly steps over real fingerprint windows, each beside a comparable
// step: the enhanced binarisation beside the plain one (VxGenBinImg) on the same frames, the
// 12-kernel Gabor filter beside cv::filter2D of one 7 x 7 kernel over the same plane, and the
// fixed-point blur (sigma 6, 31 taps) beside cv::GaussianBlur of the same size. OpenCV on one
// thread.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdint>
#include <cstring>
#include <vector>

#include "bench/bench_windows.h"
#include "image/vx_binimg.h"
#include "image/vx_core.h"
#include "quality/vx_binimg_enhance.h"
#include "quality/vx_gabor_dir.h"
#include "quality/vx_local_stretch.h"

namespace {

using vxbench::Cycle;
using vxbench::Window;

// Hands out the fingerprint windows for a size. Only 96 x 96 gets the square set; every other pair
// of sizes gets the 40 x 196 set. The function-local statics build each set once, on the first
// call, and keep it for the whole run, so every benchmark in this file times the same frames.
const std::vector<Window>& Frames(int32_t rows, int32_t cols) {
  static const std::vector<Window> square = vxbench::FingerprintWindows(96, 96);
  static const std::vector<Window> narrow = vxbench::FingerprintWindows(40, 196);
  return rows == 96 && cols == 96 ? square : narrow;
}

// The two sensor sizes as (rows, cols). Every benchmark below reads them back through
// state.range(0) and state.range(1).
void SensorArgs(benchmark::internal::Benchmark* b) { b->Args({96, 96})->Args({40, 196}); }

// Copies each window row by row into a newly created 8-bit VxImage. Writing through the VxRows row
// pointers follows the image's own row layout. The caller owns the returned images and must
// release each one.
std::vector<VxImage*> Images(int32_t rows, int32_t cols) {
  std::vector<VxImage*> images;
  for (const Window& w : Frames(rows, cols)) {
    const VxSize size{rows, cols};
    VxImage* img = VxCreateImage(&size, DEPTH_8U);
    const VxRows<uint8_t> out(img);
    for (int32_t y = 0; y < rows; ++y)
      std::memcpy(out[y], &w.pixels[static_cast<size_t>(y) * cols], static_cast<size_t>(cols));
    images.push_back(img);
  }
  return images;
}

// Times one binarisation per iteration and cycles through the prebuilt images, so consecutive
// calls get different frames. The word buffer is sized for one bit per pixel, rounded up to whole
// 64-bit words: 96 x 96 = 9216 pixels gives 144 words, and 40 x 196 = 7840 pixels gives (7840 +
// 63) / 64 = 123.
template <class Binarise>
void RunBinarisation(benchmark::State& state, Binarise binarise) {
  const auto rows = static_cast<int32_t>(state.range(0));
  const auto cols = static_cast<int32_t>(state.range(1));
  std::vector<VxImage*> images = Images(rows, cols);
  Cycle<VxImage*> cycle(images);
  std::vector<uint64_t> words(static_cast<size_t>((rows * cols + 63) / 64));
  for (auto _ : state) {
    // The binariser is given the address of out, so out is set back to the start of the buffer
    // before every call.
    uint64_t* out = words.data();
    uint16_t count = 0;
    if (binarise(cycle.Next(), &out, &count) != 0) state.SkipWithError("binarisation failed");
    benchmark::DoNotOptimize(out);
  }
  // Runs after the loop whether or not it was skipped, because SkipWithError ends the loop instead
  // of returning.
  for (VxImage*& img : images) VxReleaseImage(&img);
}

void BM_VxGenBinImgEnhance(benchmark::State& state) {
  // The cast to int32_t gives both binarisers the same call signature for RunBinarisation.
  RunBinarisation(state, [](VxImage* i, uint64_t** w, uint16_t* c) { return int32_t{VxGenBinImgEnhance(i, w, c)}; });
}
BENCHMARK(BM_VxGenBinImgEnhance)->Apply(SensorArgs)->Unit(benchmark::kMicrosecond);

void BM_VxGenBinImgBeside(benchmark::State& state) {
  RunBinarisation(state, [](VxImage* i, uint64_t** w, uint16_t* c) { return VxGenBinImg(i, w, c); });
}
BENCHMARK(BM_VxGenBinImgBeside)->Apply(SensorArgs)->Unit(benchmark::kMicrosecond);

// AutoGaborFilter16 reads the 8-bit window and writes a 16-bit plane of the same size.
void BM_VxAutoGaborFilter16(benchmark::State& state) {
  const auto rows = static_cast<int32_t>(state.range(0));
  const auto cols = static_cast<int32_t>(state.range(1));
  Cycle<Window> cycle(Frames(rows, cols));
  std::vector<uint16_t> out(static_cast<size_t>(rows) * cols);
  for (auto _ : state) {
    if (AutoGaborFilter16(cycle.Next().pixels.data(), rows, cols, out.data()) != 0) state.SkipWithError("failed");
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_VxAutoGaborFilter16)->Apply(SensorArgs)->Unit(benchmark::kMicrosecond);

void BM_CvFilter2D7x7(benchmark::State& state) {
  cv::setNumThreads(1);
  const auto rows = static_cast<int32_t>(state.range(0));
  const auto cols = static_cast<int32_t>(state.range(1));
  Cycle<Window> cycle(Frames(rows, cols));
  // One 7 x 7 Gabor kernel (sigma 1.9, theta 0, lambda 5, gamma 1, psi 0) stands in the comparison
  // against the filter's 12 kernels.
  const cv::Mat kernel = cv::getGaborKernel(cv::Size(7, 7), 1.9, 0.0, 5.0, 1.0, 0.0, CV_32F);
  cv::Mat out;
  for (auto _ : state) {
    const Window& w = cycle.Next();
    // Wraps the window's pixels without copying them. The const_cast exists only because cv::Mat
    // takes a non-const pointer; the plane is only read.
    const cv::Mat in(rows, cols, CV_8U, const_cast<uint8_t*>(w.pixels.data()));
    // With a CV_16U destination, OpenCV saturates each result into 0..65535, so negative kernel
    // responses become 0.
    cv::filter2D(in, out, CV_16U, kernel);
    benchmark::DoNotOptimize(out.data);
  }
}
BENCHMARK(BM_CvFilter2D7x7)->Apply(SensorArgs)->Unit(benchmark::kMicrosecond);

void BM_VxGaussianBlur16u(benchmark::State& state) {
  const auto rows = static_cast<int32_t>(state.range(0));
  const auto cols = static_cast<int32_t>(state.range(1));
  std::vector<std::vector<uint16_t>> planes;
  // The windows are widened to 16-bit planes once, before timing, so the loop measures the blur
  // alone.
  for (const Window& w : Frames(rows, cols)) planes.emplace_back(w.pixels.begin(), w.pixels.end());
  Cycle<std::vector<uint16_t>> cycle(planes);
  std::vector<uint16_t> out(static_cast<size_t>(rows) * cols);
  for (auto _ : state) {
    // Going by the file's header, 0x60000 is sigma 6 in 16.16 fixed point (6 x 65536) and 31 is
    // the tap count.
    if (VxGaussianBlur_16u(cycle.Next().data(), rows, cols, 0, 0x60000, 31, 0, out.data()) != 0)
      state.SkipWithError("failed");
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_VxGaussianBlur16u)->Apply(SensorArgs)->Unit(benchmark::kMicrosecond);

void BM_CvGaussianBlur31(benchmark::State& state) {
  cv::setNumThreads(1);
  const auto rows = static_cast<int32_t>(state.range(0));
  const auto cols = static_cast<int32_t>(state.range(1));
  std::vector<cv::Mat> planes;
  for (const Window& w : Frames(rows, cols)) {
    cv::Mat m;
    // convertTo allocates a new 16-bit Mat, so each plane owns its data and gets the same 16-bit
    // input as VxGaussianBlur_16u.
    cv::Mat(rows, cols, CV_8U, const_cast<uint8_t*>(w.pixels.data())).convertTo(m, CV_16U);
    planes.push_back(m);
  }
  Cycle<cv::Mat> cycle(planes);
  cv::Mat out;
  for (auto _ : state) {
    // A 31 x 31 kernel with sigma 6 in both directions and a reflect-101 border, matching the
    // fixed-point blur's sigma and tap count.
    cv::GaussianBlur(cycle.Next(), out, cv::Size(31, 31), 6.0, 6.0, cv::BORDER_REFLECT_101);
    benchmark::DoNotOptimize(out.data);
  }
}
BENCHMARK(BM_CvGaussianBlur31)->Apply(SensorArgs)->Unit(benchmark::kMicrosecond);

}  // namespace
