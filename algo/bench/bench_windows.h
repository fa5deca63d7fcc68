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

namespace vxbench {

inline const bool kOpenCvOneThread = [] {
  cv::setNumThreads(1);
  return true;
}();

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
    const VxRows<const uint8_t> in(print);
    for (int32_t top = 0; top + rows <= print->height; top += 16)
      for (int32_t left = 0; left + cols <= print->width; left += 16) {
        Window w{rows, cols, std::vector<uint8_t>(static_cast<size_t>(rows) * static_cast<size_t>(cols))};
        for (int32_t y = 0; y < rows; ++y)
          for (int32_t x = 0; x < cols; ++x) w.pixels[static_cast<size_t>(y) * cols + x] = in[top + y][left + x];
        windows.push_back(std::move(w));
      }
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
