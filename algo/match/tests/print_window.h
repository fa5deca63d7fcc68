// Windows of the bundled 300 x 300 print fvc2002-db3b/101_1 for the extraction tests.
#pragma once

#include <cstdint>

#include "test_support/vx_test.h"

namespace vxtest {

inline const Plane<uint8_t>& ExtractionPrint() {
  static const Plane<uint8_t> print = LoadFingerprint("fingerprints/fvc2002-db3b/101_1.bmp");
  return print;
}

// rows x cols pixels of the print from (top, left).
inline Plane<uint8_t> PrintWindow(int32_t top, int32_t left, int32_t rows, int32_t cols) {
  const Plane<uint8_t>& src = ExtractionPrint();
  Plane<uint8_t> w(rows, cols);
  for (int32_t r = 0; r < rows; ++r)
    for (int32_t c = 0; c < cols; ++c) w.at(r, c) = src.at(top + r, left + c);
  return w;
}

}  // namespace vxtest
