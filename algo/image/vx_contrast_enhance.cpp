#include "image/vx_contrast_enhance.h"

#include <algorithm>
#include <cmath>

#include "image/vx_box_filter.h"
#include "image/vx_gaussian_blur.h"
#include "image/vx_log.h"
#include "image/vx_minmax_norm.h"
#include "image/vx_numeric.h"
#include "image/vx_work_buffers.h"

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

}  // namespace

int32_t VxLocalContrastEnhance(uint8_t* img, int32_t rows, int32_t cols) {
  VX_LOG(VX_LOG_TRACE, "veltrix-lib:%s...enter\n", __func__);
  if (img == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...src = NULL, ret = -1\n", __func__);
    return -1;
  }
  const int64_t n = static_cast<int64_t>(rows) * cols;
  int32_t result = 0;
  vx_detail::WorkBuffers blocks;
  float* m = blocks.Take<float>(n);
  float* s = blocks.Take<float>(n);
  if (!blocks.ok()) {
    result = -2;
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...malloc err, ret = %d\n", __func__, result);
  } else if (const int32_t r = VxGaussianBlur_8u(img, rows, cols, 0, -1.0f, 0, img); r != 0) {
    result = StepFailure(r, -3);
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...VxGaussianBlur_8u() = %d, ret = %d\n", __func__, r, result);
  } else {
    LoadValuesAndSquares(img, n, m, s);
    uint32_t sum = 0;
    for (int64_t i = 0; i < n; ++i) sum += img[i];
    // A fifth of the mean grey level.
    const float gain = static_cast<float>(static_cast<int32_t>(sum) / vx_wrap_mul_i32(rows, cols)) * 0.2f;
    if (const int32_t r1 = VxBoxFilter_32f(m, rows, cols, 7, m); r1 != 0) {
      result = StepFailure(r1, -4);
      VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...VxBoxFilter_32f(1) = %d, ret = %d\n", __func__, r1, result);
    } else if (const int32_t r2 = VxBoxFilter_32f(s, rows, cols, 7, s); r2 != 0) {
      result = StepFailure(r2, -4);
      VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...VxBoxFilter_32f(2) = %d, ret = %d\n", __func__, r2, result);
    } else {
      for (int64_t i = 0; i < n; ++i) {
        const float mean = m[i];
        const float d = s[i] - mean * mean;
        const float sd = d > 0.0f ? std::sqrt(d) : 0.0f;
        const float k = gain / std::max(1.0f, sd);
        const auto x = static_cast<float>(img[i]);
        s[i] = k * (x - mean) + x;
      }
      RescaleTo250(s, n, img);
    }
  }
  blocks.Release();
  VX_LOG(VX_LOG_TRACE, "veltrix-lib:%s...leave\n", __func__);
  return result;
}

int32_t VxLeeFilter(uint8_t* img, int32_t rows, int32_t cols, int32_t win, float noise) {
  VX_LOG(VX_LOG_TRACE, "veltrix-lib:%s...enter\n", __func__);
  if (img == nullptr) return -1;
  const int64_t n = static_cast<int64_t>(rows) * cols;
  int32_t result = 0;
  vx_detail::WorkBuffers blocks;
  float* m = blocks.Take<float>(n);
  float* s = blocks.Take<float>(n);
  if (!blocks.ok()) {
    result = -2;
  } else {
    LoadValuesAndSquares(img, n, m, s);
    if (VxBoxFilter_32f(m, rows, cols, win, m) != 0 || VxBoxFilter_32f(s, rows, cols, win, s) != 0) {
      result = -3;
    } else {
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
    }
  }
  blocks.Release();
  VX_LOG(VX_LOG_TRACE, "veltrix-lib:%s...leave\n", __func__);
  return result;
}

int32_t VxGrayMeanSub(uint8_t* img, int32_t rows, int32_t cols) {
  VX_LOG(VX_LOG_TRACE, "veltrix-lib:%s...enter\n", __func__);
  if (img == nullptr) return -1;
  const int64_t n = static_cast<int64_t>(rows) * cols;
  int32_t result = 0;
  vx_detail::WorkBuffers blocks;
  float* a = blocks.Take<float>(n);
  float* b = blocks.Take<float>(n);
  if (!blocks.ok()) {
    result = -2;
  } else {
    for (int64_t i = 0; i < n; ++i) a[i] = b[i] = static_cast<float>(img[i]);
    result = VxBoxFilter_32f(a, rows, cols, 3, a);
    if (result == 0) result = VxBoxFilter_32f(b, rows, cols, 11, b);
    if (result == 0) {
      for (int64_t i = 0; i < n; ++i) b[i] = a[i] - b[i];
      VxNormalize_32f_2_8u(b, rows, cols, 0.0f, 254.0f, img);
    }
  }
  blocks.Release();
  VX_LOG(VX_LOG_TRACE, "veltrix-lib:%s...leave\n", __func__);
  return result;
}
