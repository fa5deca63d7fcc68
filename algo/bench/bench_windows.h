// Inputs and settings shared by the benchmarks: real fingerprint windows of the sensors' shapes,
// and OpenCV held to one thread so that it does the same single-threaded work as the library.
#pragma once

#include <opencv2/core.hpp>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "image/vx_bmp.h"
#include "image/vx_image.h"
#include "print_windows/vx_print_windows.h"

namespace vxbench {

inline const bool kOpenCvOneThread = [] {
  cv::setNumThreads(1);
  return true;
}();

// A loaded print for the window cutter.
inline vxprint::PrintView PrintOf(const VxImage* print) {
  return {reinterpret_cast<const uint8_t*>(print->imageData), print->width, print->height, print->widthStep};
}

// A packed rows x cols window.
struct Window {
  int32_t rows;
  int32_t cols;
  std::vector<uint8_t> pixels;
};

// Windows of rows x cols cut every 16 pixels from the two bundled fingerprints (a few hundred
// different frames); the benchmarks cycle through them. Exits when a print cannot be read.
inline std::vector<Window> FingerprintWindows(int32_t rows, int32_t cols) {
  std::vector<Window> windows;
  for (const char* name : {"fvc2000-db4b/101_1.bmp", "fvc2002-db3b/101_1.bmp"}) {
    const std::string path = std::string(VX_BENCH_DATA_DIR) + "/fingerprints/" + name;
    VxImage* print = VxLoadBmp8u(path.c_str());
    if (print == nullptr) {
      std::fprintf(stderr, "cannot read %s\n", path.c_str());
      std::exit(1);
    }
    for (const vxprint::WindowAt& at : vxprint::GridWindows(print->width, print->height, cols, rows, 16))
      windows.push_back(
          {rows, cols, vxprint::CutWindow(PrintOf(print), vxprint::WindowSpec::At(at.left, at.top, cols, rows))});
    VxReleaseImage(&print);
  }
  return windows;
}

// Cycles through a set of inputs, one per benchmark iteration.
template <class T>
class Cycle {
 public:
  explicit Cycle(const std::vector<T>& items) : items_(items) {}
  const T& Next() {
    const T& item = items_[at_];
    at_ = at_ + 1 == items_.size() ? 0 : at_ + 1;
    return item;
  }

 private:
  const std::vector<T>& items_;
  size_t at_ = 0;
};

}  // namespace vxbench
