// Synthetic sensor frames for the library's tests: ridges inside a finger-shaped area over a
// background of 255, with saturated blocks and noise as options. The same options always give
// the same frame.
#pragma once

#include <cstdint>
#include <vector>

#include "test_support/vx_test.h"

namespace vxtest {

struct SynthBlock {
  int32_t row, col, height, width;  // clipped to the frame
};

struct SynthFrameOptions {
  int32_t rows = 96;
  int32_t cols = 96;
  // Finger area: an ellipse, centre and half-axes as fractions of the frame's rows and columns.
  double centreRow = 0.5;
  double centreCol = 0.5;
  double halfRows = 0.75;
  double halfCols = 0.6;
  // Ridges: rings of this period (pixels) around the core point (fractions of the frame).
  double period = 8.0;
  double coreRow = 0.4;
  double coreCol = 0.5;
  uint8_t ridge = 40;    // grey level on a ridge line
  uint8_t valley = 200;  // grey level between ridges
  uint8_t background = 255;
  // Gaussian noise of this standard deviation (grey levels) on the finger area, from seed.
  double noise = 0.0;
  uint32_t seed = 1;
  // Blocks set to 255 after everything else.
  std::vector<SynthBlock> saturated;
};

Plane<uint8_t> SynthFingerFrame(const SynthFrameOptions& options);

}  // namespace vxtest
