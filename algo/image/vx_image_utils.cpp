/*
 * Provides a deep copy of an image record and small numeric helpers on plain arrays: floor and
 * ceiling from half-away rounding, the index of a maximum, an integer CORDIC arctangent, a
 * float-to-byte stretch, byte extremes and a cumulative-histogram threshold. The helpers are
 * independent of one another; only VxCloneImage builds on the image allocator, through
 * VxCreateImageData.
 */
#include "image/vx_image_utils.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "image/vx_alloc.h"
#include "image/vx_log.h"
#include "image/vx_numeric.h"

VxImage* VxCloneImage(const VxImage* src) {
  if (src == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxCloneImage...src == NULL\n");
    return nullptr;
  }
  auto* dst = reinterpret_cast<VxImage*>(VxSafeAlloc(sizeof(VxImage)));
  if (dst == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxCloneImage...dst == NULL\n");
    return nullptr;
  }
  *dst = *src;
  // Cleared so VxCreateImageData accepts the copy and gives it its own block; that call refuses a
  // header whose imageSize differs from widthStep x height, and the clone then fails.
  dst->imageData = nullptr;
  if (src->imageData != nullptr) {
    VxCreateImageData(dst);
    if (dst->imageData == nullptr) {
      VxSafeFree(dst);
      VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...dst->imageData malloc fail\n", "VxCloneImage");
      return nullptr;
    }
    std::memcpy(dst->imageData, src->imageData, static_cast<size_t>(src->imageSize));
  }
  return dst;
}

// A rounded value that exceeds v (or falls below it) means |v| < 2^23, so the correction by one
// cannot leave the 32-bit range.
int32_t VxFloor(float v) {
  const float r = vx_rha(v);
  // 2.5 rounds to 3, above v, giving 2; -2.5 rounds to -3, not above v, giving -3.
  return vx_cvtt_i32(r) - (r > v ? 1 : 0);
}

int32_t VxCeil(float v) {
  // -2.5 rounds to -3, below v, giving -2.
  const float r = vx_rha(v);
  return vx_cvtt_i32(r) + (r < v ? 1 : 0);
}

VxSize VxMakeSize(uint32_t row, uint32_t col) { return VxSize{static_cast<int32_t>(row), static_cast<int32_t>(col)}; }

uint32_t VxMaxValueIndex(const int16_t* s, uint16_t n) {
  if (s == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxMaxValueIndex...s == NULL\n");
    return 0;
  }
  uint32_t best = 0;
  for (uint32_t k = 1; k < n; ++k) {
    // Strict comparison keeps the first index among equal maxima.
    if (s[k] > s[best]) best = k;
  }
  return best;
}

int32_t VxCordicAtan2(int32_t y, int32_t x) {
  // atan(2^-i) in 1/4096 radian.
  static constexpr int64_t kAtanTable[13] = {3217, 1899, 1003, 509, 256, 128, 64, 32, 16, 8, 4, 2, 1};
  constexpr int64_t kPi = 12868;
  constexpr int64_t kHalfPi = 6434;
  if (y == 0) return x <= 0 ? 180 : 0;
  if (x == 0) return y > 0 ? 90 : -90;
  // 64-bit: |INT32_MIN| and the CORDIC gain (about 1.65) do not fit 32 bits.
  int64_t X = std::llabs(static_cast<int64_t>(x));
  int64_t Y = std::llabs(static_cast<int64_t>(y));
  int64_t z = 0;
  // Rotates (|x|, |y|) toward the x axis by atan(2^-i), adding each angle to z while Y is positive
  // and subtracting it while negative; an exact zero Y ends early, e.g. (1, 1) becomes (2, 0) with
  // z = 3217 in one step.
  for (int i = 0; i < 13 && Y != 0; ++i) {
    const int64_t x0 = X;
    const int64_t y0 = Y;
    if (y0 > 0) {
      X = x0 + (y0 >> i);
      Y = y0 - (x0 >> i);
      z += kAtanTable[i];
    } else {
      X = x0 - (y0 >> i);
      Y = y0 + (x0 >> i);
      z -= kAtanTable[i];
    }
  }
  // Restores the quadrant: the left half-plane mirrors about pi, the lower right negates.
  if (x < 0) {
    z = y >= 0 ? kPi - z : z - kPi;
  } else if (y < 0) {
    z = -z;
  }
  // Converts to degrees rounded half away from zero: z = 3217 gives (579060 + 6434) / 12868 = 45.
  const int64_t deg = z >= 0 ? (z * 180 + kHalfPi) / kPi : (z * 180 - kHalfPi) / kPi;
  return static_cast<int32_t>(deg);
}

int32_t VxStretchToU8_32f(const float* src, uint32_t a, uint32_t b, uint8_t* dst) {
  if (src == nullptr || dst == nullptr) return -1;
  const size_t n = static_cast<size_t>(a) * b;
  if (n == 0) return 0;
  float lo = src[0];
  float hi = src[0];
  for (size_t k = 1; k < n; ++k) {
    if (src[k] < lo) lo = src[k];
    if (src[k] > hi) hi = src[k];
  }
  // A constant input has no range to scale, so every byte becomes 255.
  if (hi == lo) {
    std::memset(dst, 255, n);
    return 0;
  }
  const float factor = 255.0f / (hi - lo);
  for (size_t k = 0; k < n; ++k) {
    float v = (src[k] - lo) * factor;
    v = v < 0.0f ? 0.0f : (v > 255.0f ? 255.0f : v);
    dst[k] = static_cast<uint8_t>(vx_cvtt_i32(v));  // a NaN sample gives 0, not undefined behaviour
  }
  return 0;
}

uint32_t VxMinMax_u8(const uint8_t* src, uint16_t a, uint16_t b, uint8_t* min, uint8_t* max) {
  const uint32_t n = static_cast<uint32_t>(a) * b;
  uint8_t lo = src[0];
  uint8_t hi = src[0];
  for (uint32_t k = 1; k < n; ++k) {
    if (src[k] < lo) lo = src[k];
    if (src[k] > hi) hi = src[k];
  }
  *min = lo;
  *max = hi;
  return hi;
}

int32_t VxHistThreshold(const uint32_t* hist, uint32_t bins, uint16_t* level, uint32_t count) {
  (void)bins;
  if (hist == nullptr || level == nullptr) return -3;
  // A 64-bit sum of 256 uint32 bins cannot overflow.
  uint64_t sum = 0;
  for (uint16_t i = 0; i < 256; ++i) {
    sum += hist[i];
    // A count of 0 gives level 0; bins 5, 3, 4 with count 8 give level 1.
    if (sum >= count) {
      *level = i;
      return 0;
    }
  }
  *level = 256;
  return 0;
}
