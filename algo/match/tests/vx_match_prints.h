// Windows of the bundled 300 x 300 FVC2002 DB3_B prints: of 101_1 for the extraction tests, of any
// bundled impression for the identification tests.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "print_windows/vx_print_windows.h"
#include "test_support/vx_test.h"

namespace vxtest {

// rows x cols pixels of src from (top, left).
inline Plane<uint8_t> CutWindow(const Plane<uint8_t>& src, int32_t top, int32_t left, int32_t rows, int32_t cols) {
  Plane<uint8_t> w(rows, cols);
  w.data = vxprint::CutWindow({src.data.data(), src.cols, src.rows, src.cols},
                              vxprint::WindowSpec::At(left, top, cols, rows));
  return w;
}

inline const Plane<uint8_t>& ExtractionPrint() {
  static const Plane<uint8_t> print = LoadFingerprint("fingerprints/fvc2002-db3b/101_1.bmp");
  return print;
}

// rows x cols pixels of the print from (top, left).
inline Plane<uint8_t> PrintWindow(int32_t top, int32_t left, int32_t rows, int32_t cols) {
  return CutWindow(ExtractionPrint(), top, left, rows, cols);
}

// Impression `impression` of finger `finger` (each print read once).
inline const Plane<uint8_t>& Impression(int finger, int impression) {
  static std::map<std::string, Plane<uint8_t>> cache;
  const std::string name =
      "fingerprints/fvc2002-db3b/" + std::to_string(finger) + "_" + std::to_string(impression) + ".bmp";
  auto it = cache.find(name);
  if (it == cache.end()) it = cache.emplace(name, LoadFingerprint(name)).first;
  return it->second;
}

}  // namespace vxtest
