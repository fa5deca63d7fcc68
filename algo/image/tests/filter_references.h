// References shared by the filter tests: the worked 16.16 Gaussian taps and the cubic (a = -0.75)
// doubling computed in double.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "test_support/vx_test.h"

namespace vxtest {

// The 3-tap kernels in 16.16 for the sigmas the callers use, worked out by hand: they do not
// always sum to 65536.
struct Q16TapCase {
  double sigma;
  std::vector<uint32_t> taps;
};
inline const std::vector<Q16TapCase> kQ16TapCases = {
    {1.6, {20380, 24776, 20380}},  // 65536
    {1.0, {17961, 29613, 17961}},  // 65535
    {0.8, {15663, 34211, 15663}},  // 65537
    {0.0, {16384, 32768, 16384}}, {-1.0, {16384, 32768, 16384}},
};

// A line doubled by cubic convolution (a = -0.75): output o sits at source position o/2 - 1/4;
// the taps outside the line are dropped and the rest renormalised exactly.
inline std::vector<double> CubicDoubleLine(const std::vector<double>& p) {
  const auto n = static_cast<int32_t>(p.size());
  std::vector<double> out(2 * static_cast<size_t>(n));
  for (int32_t o = 0; o < 2 * n; ++o) {
    const double pos = (o - 0.5) / 2.0;
    const auto base = static_cast<int32_t>(std::floor(pos));
    double sum = 0, wsum = 0;
    for (int32_t i = -1; i <= 2; ++i) {
      const double t = std::abs(pos - base - i);
      const double w = t <= 1 ? (1.25 * t - 2.25) * t * t + 1 : ((-0.75 * t + 3.75) * t - 6) * t + 3;
      if (base + i < 0 || base + i >= n) continue;
      sum += w * p[static_cast<size_t>(base + i)];
      wsum += w;
    }
    out[static_cast<size_t>(o)] = sum / wsum;
  }
  return out;
}

// A plane doubled the same way, rows first, then columns.
template <class T>
Plane<double> CubicDouble(const Plane<T>& src) {
  Plane<double> wide(src.rows, 2 * src.cols), out(2 * src.rows, 2 * src.cols);
  for (int32_t y = 0; y < src.rows; ++y) {
    const auto line = CubicDoubleLine({src.data.begin() + y * src.cols, src.data.begin() + (y + 1) * src.cols});
    for (int32_t x = 0; x < wide.cols; ++x) wide.at(y, x) = line[static_cast<size_t>(x)];
  }
  for (int32_t x = 0; x < wide.cols; ++x) {
    std::vector<double> column;
    for (int32_t y = 0; y < wide.rows; ++y) column.push_back(wide.at(y, x));
    const auto line = CubicDoubleLine(column);
    for (int32_t y = 0; y < out.rows; ++y) out.at(y, x) = line[static_cast<size_t>(y)];
  }
  return out;
}

}  // namespace vxtest
