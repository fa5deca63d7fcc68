// CLAHE (12 x 12 regions) on a 96 x 96 window of the bundled FVC2002 DB3_B print beside OpenCV's
// CLAHE on the same window, and the frequency-domain frame filter (code 0x11) on 96 x 96 beside
// OpenCV's forward and inverse DFT of the same plane. OpenCV serves as a speed yardstick only: its
// CLAHE smooths, clips and rounds differently.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_windows.h"
#include "image/vx_bmp.h"
#include "image/vx_clahe.h"
#include "image/vx_image.h"
#include "image/vx_frequency_filters.h"

namespace {

constexpr int kSide = 96;

// The centre 96 x 96 of the print; a ramp when the file cannot be read.
std::vector<uint8_t> PrintWindow() {
  std::vector<uint8_t> window(kSide * kSide);
  for (int i = 0; i < kSide * kSide; ++i) window[i] = static_cast<uint8_t>((i * 7) % 251);
  const std::string path = std::string(VX_BENCH_DATA_DIR) + "/fingerprints/fvc2002-db3b/101_1.bmp";
  VxImage* print = VxLoadBmp8u(path.c_str());
  if (print == nullptr) return window;
  if (print->width >= 198 && print->height >= 198)
    window = vxprint::CutWindow(vxbench::PrintOf(print), vxprint::WindowSpec::At(102, 102, kSide, kSide));
  VxReleaseImage(&print);
  return window;
}

void BM_VxCLAHE_96(benchmark::State& state) {
  const std::vector<uint8_t> window = PrintWindow();
  std::vector<uint8_t> img(window.size());
  for (auto _ : state) {
    img = window;
    VxCLAHE(img.data(), kSide, kSide, 0, 255, 12, 12, 256, 0.04f);
    benchmark::DoNotOptimize(img.data());
  }
}
BENCHMARK(BM_VxCLAHE_96);

void BM_OpenCvCLAHE_96(benchmark::State& state) {
  const std::vector<uint8_t> window = PrintWindow();
  const cv::Mat src(kSide, kSide, CV_8U, const_cast<uint8_t*>(window.data()));
  cv::Ptr<cv::CLAHE> clahe = cv::createCLAHE(2.0, cv::Size(12, 12));
  cv::Mat dst;
  for (auto _ : state) {
    clahe->apply(src, dst);
    benchmark::DoNotOptimize(dst.data);
  }
}
BENCHMARK(BM_OpenCvCLAHE_96);

void BM_FFTFilter_96(benchmark::State& state) {
  const std::vector<uint8_t> window = PrintWindow();
  std::vector<uint8_t> img(window.size()), out(window.size());
  for (auto _ : state) {
    img = window;
    FFTFilter(img.data(), 0x11, kSide, kSide, 0.5f, out.data());
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_FFTFilter_96);

void BM_OpenCvDftForwardInverse_96(benchmark::State& state) {
  const std::vector<uint8_t> window = PrintWindow();
  cv::Mat plane;
  cv::Mat(kSide, kSide, CV_8U, const_cast<uint8_t*>(window.data())).convertTo(plane, CV_32F);
  cv::Mat spectrum, back;
  for (auto _ : state) {
    cv::dft(plane, spectrum, cv::DFT_COMPLEX_OUTPUT);
    cv::dft(spectrum, back, cv::DFT_INVERSE | cv::DFT_SCALE | cv::DFT_REAL_OUTPUT);
    benchmark::DoNotOptimize(back.data);
  }
}
BENCHMARK(BM_OpenCvDftForwardInverse_96);

}  // namespace
