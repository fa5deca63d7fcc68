#include "image/vx_contrast_enhance.h"

#include <algorithm>
#include <cmath>

#include "image/vx_box_filter.h"
#include "image/vx_gaussian_blur.h"
#include "image/vx_log.h"
#include "image/vx_minmax_norm.h"
#include "image/vx_numeric.h"
#include "image/vx_block.h"

namespace {

// img = the low 8 bits of (v - min) * 250 / range, truncated; all 0 for a range below 1e-6.
void RescaleTo250(const float* v, int64_t n, uint8_t* img) {
  if (n < 1) return;
  float min = v[0];
  float max = v[0];
  for (int64_t i = 0; i < n; ++i) {
    if (v[i] > max) max = v[i];
    if (v[i] < min) min = v[i];
  }
  const float range = max - min;
  const float scale = static_cast<double>(range) >= 1e-6 ? 250.0f / range : 0.0f;
  for (int64_t i = 0; i < n; ++i) img[i] = static_cast<uint8_t>(vx_cvtt_i32((v[i] - min) * scale));
}

// m = the pixels and s = their squares, as floats.
void LoadValuesAndSquares(const uint8_t* img, int64_t n, float* m, float* s) {
  for (int64_t i = 0; i < n; ++i) {
    const auto x = static_cast<float>(img[i]);
    m[i] = x;
    s[i] = x * x;
  }
}

// A step's failure as the caller reports it: allocation stays -2, anything else is `other`.
int32_t StepFailure(int32_t r, int32_t other) { return r == -2 ? -2 : other; }

// The frame the three enhancements share: the entry trace; -1 for a null plane without the exit
// trace; two float work planes of the plane's size (-2 when refused); the body's result on
// them; the planes given back and the exit trace. `loud` adds the level-6 lines of the first two
// failures.
template <class Body>
int32_t OnTwoWorkPlanes(const char* name, bool loud, const uint8_t* img, int32_t rows, int32_t cols, Body body) {
  VX_LOG(VX_LOG_TRACE, "veltrix-lib:%s...enter\n", name);
  if (img == nullptr) {
    if (loud) VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...src = NULL, ret = -1\n", name);
    return -1;
  }
  const int64_t n = static_cast<int64_t>(rows) * cols;
  VxBlocks blocks(VxBlocks::kPool);
  float* a = blocks.Take<float>(n);
  float* b = blocks.Take<float>(n);
  int32_t result = -2;
  if (blocks.ok()) {
    result = body(n, a, b);
  } else if (loud) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...malloc err, ret = %d\n", name, result);
  }
  blocks.ReleaseAll();
  VX_LOG(VX_LOG_TRACE, "veltrix-lib:%s...leave\n", name);
  return result;
}

}  // namespace

int32_t VxLocalContrastEnhance(uint8_t* img, int32_t rows, int32_t cols) {
  return OnTwoWorkPlanes(__func__, true, img, rows, cols, [&](int64_t n, float* m, float* s) {
    const char* name = "VxLocalContrastEnhance";
    if (const int32_t r = VxGaussianBlur_8u(img, rows, cols, 0, -1.0f, 0, img); r != 0) {
      const int32_t result = StepFailure(r, -3);
      VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...VxGaussianBlur_8u() = %d, ret = %d\n", name, r, result);
      return result;
    }
    LoadValuesAndSquares(img, n, m, s);
    uint32_t sum = 0;
    for (int64_t i = 0; i < n; ++i) sum += img[i];
    // A fifth of the mean grey level.
    const float gain = static_cast<float>(static_cast<int32_t>(sum) / vx_wrap_mul_i32(rows, cols)) * 0.2f;
    if (const int32_t r = VxBoxFilter_32f(m, rows, cols, 7, m); r != 0) {
      const int32_t result = StepFailure(r, -4);
      VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...VxBoxFilter_32f(1) = %d, ret = %d\n", name, r, result);
      return result;
    }
    if (const int32_t r = VxBoxFilter_32f(s, rows, cols, 7, s); r != 0) {
      const int32_t result = StepFailure(r, -4);
      VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...VxBoxFilter_32f(2) = %d, ret = %d\n", name, r, result);
      return result;
    }
    for (int64_t i = 0; i < n; ++i) {
      const float mean = m[i];
      const float d = s[i] - mean * mean;
      const float sd = d > 0.0f ? std::sqrt(d) : 0.0f;
      const float k = gain / std::max(1.0f, sd);
      const auto x = static_cast<float>(img[i]);
      s[i] = k * (x - mean) + x;
    }
    RescaleTo250(s, n, img);
    return 0;
  });
}

int32_t VxLeeFilter(uint8_t* img, int32_t rows, int32_t cols, int32_t win, float noise) {
  return OnTwoWorkPlanes(__func__, false, img, rows, cols, [&](int64_t n, float* m, float* s) {
    LoadValuesAndSquares(img, n, m, s);
    if (VxBoxFilter_32f(m, rows, cols, win, m) != 0 || VxBoxFilter_32f(s, rows, cols, win, s) != 0) return -3;
    for (int64_t i = 0; i < n; ++i) {
      const float mean = m[i];
      const float v = s[i] - mean * mean;
      const float total = v + noise;
      // A flat window without noise: 0 / 0, taken as trusting the pixel.
      const float k = total == 0.0f ? 1.0f : v / total;
      const auto x = static_cast<float>(img[i]);
      s[i] = x * k + (1.0f - k) * mean;
    }
    RescaleTo250(s, n, img);
    return 0;
  });
}

int32_t VxGrayMeanSub(uint8_t* img, int32_t rows, int32_t cols) {
  return OnTwoWorkPlanes(__func__, false, img, rows, cols, [&](int64_t n, float* a, float* b) {
    for (int64_t i = 0; i < n; ++i) a[i] = b[i] = static_cast<float>(img[i]);
    int32_t result = VxBoxFilter_32f(a, rows, cols, 3, a);
    if (result == 0) result = VxBoxFilter_32f(b, rows, cols, 11, b);
    if (result != 0) return result;
    for (int64_t i = 0; i < n; ++i) b[i] = a[i] - b[i];
    VxNormalize_32f_2_8u(b, rows, cols, 0.0f, 254.0f, img);
    return 0;
  });
}
