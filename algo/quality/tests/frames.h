// Frames shared by the quality tests: windows of a real capacitive print, the same window half off
// the finger, and synthetic sensor frames.
#pragma once

#include <cstdint>

#include "test_support/vx_synth.h"
#include "test_support/vx_test.h"

namespace qtest {

using Frame = vxtest::Plane<uint8_t>;

inline Frame Cut(const Frame& img, int32_t r0, int32_t c0, int32_t rows, int32_t cols) {
  Frame w(rows, cols);
  for (int32_t r = 0; r < rows; ++r)
    for (int32_t c = 0; c < cols; ++c) w.at(r, c) = img.at(r0 + r, c0 + c);
  return w;
}

// The same window with its left half where no finger touches (the sensor reads 255 there).
inline Frame HalfOff(Frame w) {
  for (int32_t r = 0; r < w.rows; ++r)
    for (int32_t c = 0; c < w.cols / 2; ++c) w.at(r, c) = 255;
  return w;
}

inline Frame Synth(int32_t rows, int32_t cols, double noise, uint32_t seed) {
  vxtest::SynthFrameOptions o;
  o.rows = rows;
  o.cols = cols;
  o.noise = noise;
  o.seed = seed;
  o.saturated = {{rows / 3, cols / 3, 3, 3}};
  return vxtest::SynthFingerFrame(o);
}

// The 300 x 300 capacitive print.
inline const Frame& Capacitive() {
  static const Frame print = vxtest::LoadFingerprint("fingerprints/fvc2002-db3b/101_1.bmp");
  return print;
}

// Windows of the print the size of the two sensors: 96 x 96 and 40 columns by 196 rows.
inline Frame Window96() { return Cut(Capacitive(), 40, 160, 96, 96); }
inline Frame Window40x196() { return Cut(Capacitive(), 40, 200, 196, 40); }

}  // namespace qtest
