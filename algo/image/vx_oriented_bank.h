// The per-pixel pass of the oriented kernel banks: pixel (y, x) takes kernel indexOf(y, x) of the
// bank (all kernels size x size floats, row-major), sums num = pixel x weight and den = weight over
// the taps inside the plane (rows outer, columns inner) in single precision, keeps the source
// pixel when num is exactly 0 and otherwise writes num / den clamped to 0..maxOut and truncated
// (a NaN quotient gives 0). src and dst must not overlap.
#pragma once

#include <cstdint>

template <class In, class Out, class IndexOf>
void VxOrientedBankPass(const In* src, int32_t rows, int32_t cols, const float* const* kernels, int32_t size,
                        IndexOf indexOf, float maxOut, Out* dst) {
  const int32_t half = size / 2;
  for (int32_t y = 0; y < rows; ++y) {
    for (int32_t x = 0; x < cols; ++x) {
      const int64_t at = static_cast<int64_t>(y) * cols + x;
      const float* coef = kernels[indexOf(at)];
      float num = 0.0f;
      float den = 0.0f;
      for (int32_t r = 0; r < size; ++r) {
        const int32_t yy = y - half + r;
        if (yy < 0 || yy >= rows) continue;
        for (int32_t q = 0; q < size; ++q) {
          const int32_t xx = x - half + q;
          if (xx < 0 || xx >= cols) continue;
          const float w = coef[r * size + q];
          num += static_cast<float>(src[static_cast<int64_t>(yy) * cols + xx]) * w;
          den += w;
        }
      }
      if (num == 0.0f) {
        dst[at] = static_cast<Out>(src[at]);
        continue;
      }
      const float v = num / den;
      if (!(v >= 0.0f)) {
        dst[at] = 0;
      } else if (v > maxOut) {
        dst[at] = static_cast<Out>(maxOut);
      } else {
        dst[at] = static_cast<Out>(v);
      }
    }
  }
}
