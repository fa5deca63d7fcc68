/*
 * Each normaliser scans the whole plane for its extremes first, then maps every sample linearly so
 * the minimum lands on the bottom of the target range. The two float versions share MinMax and
 * ScaleFor. The u16 version does the same work inline, with a fixed target of 0..255. A float
 * range under 1e-6, or a u16 spread of 0, gives a scale of 0, so every output equals the bottom of
 * the range.
 */
#include "image/vx_minmax_norm.h"

#include "image/vx_log.h"
#include "image/vx_numeric.h"

namespace {

// Extremes of a float plane, from src[0]; a NaN sample after the first is skipped.
void MinMax(const float* src, int64_t n, float* min, float* max) {
  float lo = src[0];
  float hi = src[0];
  // Starting at k = 0 compares src[0] with itself, which changes nothing.
  for (int64_t k = 0; k < n; ++k) {
    const float v = src[k];
    if (v > hi) hi = v;
    if (v < lo) lo = v;
  }
  *min = lo;
  *max = hi;
}

// (v - min) * scale + lo maps the plane onto lo..hi; scale is 0 for a flat plane.
float ScaleFor(float min, float max, float lo, float hi) {
  const float range = max - min;
  // For example, min 2, max 6, lo 0 and hi 255 give 0.25 * 255 = 63.75, so sample 4 maps to 2 *
  // 63.75 = 127.5.
  float scale = static_cast<double>(range) >= 1e-6 ? 1.0f / range : 0.0f;
  return scale * (hi - lo);
}

}  // namespace

void VxNormalize_32f(const float* src, int32_t rows, int32_t cols, float lo, float hi, float* dst) {
  VX_LOG(VX_LOG_TRACE, "veltrix-lib:%s...enter\n", "VxNormalize_32f");
  if (src == nullptr || dst == nullptr || cols < 1 || rows < 1) return;
  // The product is taken in 64 bits so that rows * cols cannot overflow int32.
  const int64_t n = static_cast<int64_t>(rows) * cols;
  float min, max;
  MinMax(src, n, &min, &max);
  const float scale = ScaleFor(min, max, lo, hi);
  for (int64_t k = 0; k < n; ++k) dst[k] = (src[k] - min) * scale + lo;
  VX_LOG(VX_LOG_TRACE, "veltrix-lib:%s...leave\n", "VxNormalize_32f");
}

void VxNormalize_16u(const uint16_t* src, int32_t rows, int32_t cols, float unusedLo, float unusedHi, uint16_t* dst) {
  (void)unusedLo;
  (void)unusedHi;
  VX_LOG(VX_LOG_TRACE, "veltrix-lib:%s...enter\n", "VxNormalize_16u");
  if (src == nullptr || dst == nullptr || cols < 1 || rows < 1) return;
  const int64_t n = static_cast<int64_t>(rows) * cols;
  uint16_t min = src[0];
  uint16_t max = src[0];
  for (int64_t k = 0; k < n; ++k) {
    if (src[k] > max) max = src[k];
    if (src[k] < min) min = src[k];
  }
  const int32_t d = static_cast<int32_t>(max) - min;
  // For example, min 100 and max 355 give d = 255 and a scale of 1, so sample 200 becomes 100.
  const float scale = d < 1 ? 0.0f : 255.0f / static_cast<float>(d);
  for (int64_t k = 0; k < n; ++k) {
    const float r = static_cast<float>(src[k] - min) * scale + 0.0f;
    dst[k] = static_cast<uint16_t>(vx_cvtt_i32(r));
  }
  VX_LOG(VX_LOG_TRACE, "veltrix-lib:%s...leave\n", "VxNormalize_16u");
}

void VxNormalize_32f_2_8u(const float* src, int32_t rows, int32_t cols, float lo, float hi, uint8_t* dst) {
  VX_LOG(VX_LOG_TRACE, "veltrix-lib:%s...enter\n", "VxNormalize_32f_2_8u");
  if (src == nullptr || dst == nullptr || cols < 1 || rows < 1) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:[%s]...input error\n", "VxNormalize_32f_2_8u");
    return;
  }
  const int64_t n = static_cast<int64_t>(rows) * cols;
  float min, max;
  MinMax(src, n, &min, &max);
  const float scale = ScaleFor(min, max, lo, hi);
  for (int64_t k = 0; k < n; ++k) {
    const float r = (src[k] - min) * scale + lo;
    dst[k] = static_cast<uint8_t>(vx_cvtt_i32(r));
  }
  VX_LOG(VX_LOG_TRACE, "veltrix-lib:%s...leave\n", "VxNormalize_32f_2_8u");
}
