/*
 * Computes masked local statistics from integral images. The masked values, their squares and the
 * mask bytes each go into a scratch plane, and each plane is summed into its own integral image.
 * For every pixel, a four-corner lookup in each image gives the window's count c, sum s and sum of
 * squares q. From these the mean is round(256 s / c) and the deviation comes from (q c - s^2) /
 * (c^2 + 1). The three integral images must all be built before the per-pixel pass reads them.
 */
#include "image/vx_mean_std.h"

#include <cmath>

#include "image/vx_log.h"
#include "image/vx_numeric.h"
#include "image/vx_block.h"

namespace {

// The integral image in unsigned arithmetic, which wraps; T only decides the element type.
template <class T>
void IntegralImage(const T* src, int32_t rows, int32_t cols, T* dst) {
  // Each output row is one entry wider than the input, and row 0 is cleared over its whole width,
  // so every window lookup can read row 0 and column 0 as zeros.
  const int64_t stride = static_cast<int64_t>(cols) + 1;
  for (int64_t x = 0; x < stride; ++x) dst[x] = 0;
  for (int32_t y = 0; y < rows; ++y) {
    const T* in = src + static_cast<int64_t>(y) * cols;
    const T* above = dst + static_cast<int64_t>(y) * stride;
    T* out = dst + static_cast<int64_t>(y + 1) * stride;
    out[0] = 0;
    uint32_t s = 0;
    for (int32_t x = 0; x < cols; ++x) {
      s += static_cast<uint32_t>(in[x]);
      // Each entry is the entry above plus the running sum of this input row. For example, the
      // input row 1, 2 over a zero row yields 0, 1, 3.
      out[x + 1] = static_cast<T>(static_cast<uint32_t>(above[x + 1]) + s);
    }
  }
}

// Window sum of an integral image of stride w over rows top..bottom-1, columns left..right-1.
uint32_t WindowSum(const uint32_t* integ, int64_t w, int32_t top, int32_t bottom, int32_t left, int32_t right) {
  // Inclusion and exclusion of the four corners. In unsigned arithmetic the wraps cancel, so the
  // window sum is right modulo 2^32 even when some corners wrapped.
  return integ[bottom * w + right] - integ[top * w + right] - integ[bottom * w + left] + integ[top * w + left];
}

}  // namespace

void VxGetIntegGraph_32s(const int32_t* src, int32_t rows, int32_t cols, int32_t* dst) {
  VX_LOG(VX_LOG_TRACE, "veltrix-lib:%s...enter\n", __func__);
  IntegralImage(src, rows, cols, dst);
  VX_LOG(VX_LOG_TRACE, "veltrix-lib:%s...leave\n", __func__);
}

void VxGetIntegGraph_32u(const uint32_t* src, int32_t rows, int32_t cols, uint32_t* dst) {
  VX_LOG(VX_LOG_TRACE, "veltrix-lib:%s...enter\n", __func__);
  IntegralImage(src, rows, cols, dst);
  VX_LOG(VX_LOG_TRACE, "veltrix-lib:%s...leave\n", __func__);
}

int32_t VxCalcMeanAndStd(const uint16_t* src, const uint8_t* mask, int32_t rows, int32_t cols, int32_t win,
                         int32_t* mean, int32_t* std) {
  VX_LOG(VX_LOG_TRACE, "veltrix-lib:%s...enter\n", __func__);
  // Refusals leave no exit trace.
  if (src == nullptr || mask == nullptr || mean == nullptr || std == nullptr || rows < 0 || cols < 0 || win < 1)
    return -1;

  const int64_t n = static_cast<int64_t>(rows) * cols;
  const int64_t integN = (static_cast<int64_t>(rows) + 1) * (static_cast<int64_t>(cols) + 1);
  // One scratch plane b is reused for all three integral images. If any Take fails, ok() turns
  // false and every block taken is released.
  VxBlocks blocks(VxBlocks::kPool);
  uint32_t* b = blocks.Take<uint32_t>(n);
  uint32_t* sums = blocks.Take<uint32_t>(integN);
  uint32_t* squares = blocks.Take<uint32_t>(integN);
  uint32_t* counts = blocks.Take<uint32_t>(integN);
  if (!blocks.ok()) {
    blocks.ReleaseAll();
    VX_LOG(VX_LOG_TRACE, "veltrix-lib:%s...leave\n", __func__);
    return -2;
  }

  for (int64_t i = 0; i < n; ++i) b[i] = mask[i] != 0 ? src[i] : 0u;
  VxGetIntegGraph_32u(b, rows, cols, sums);
  for (int64_t i = 0; i < n; ++i) b[i] = mask[i] != 0 ? static_cast<uint32_t>(src[i]) * src[i] : 0u;
  VxGetIntegGraph_32u(b, rows, cols, squares);
  // The counts image sums the mask bytes themselves, so a pixel adds exactly 1 only when its mask
  // byte is 1.
  for (int64_t i = 0; i < n; ++i) b[i] = mask[i];
  VxGetIntegGraph_32u(b, rows, cols, counts);

  // The window spans 2r + 1 pixels, so an even win widens by one: win = 4 gives r = 2, a 5-pixel
  // span.
  const int32_t r = win / 2;
  const int64_t w = static_cast<int64_t>(cols) + 1;
  int32_t previousStd = 0;
  for (int32_t y = 0; y < rows; ++y) {
    // Half-open bounds clipped to the plane. With y = 0 and r = 2, the window covers rows 0..2
    // (top 0, bottom 3).
    const int32_t top = y - r > 0 ? y - r : 0;
    const int32_t bottom = y + r + 1 < rows ? y + r + 1 : rows;
    for (int32_t x = 0; x < cols; ++x) {
      const int32_t left = x - r > 0 ? x - r : 0;
      const int32_t right = x + r + 1 < cols ? x + r + 1 : cols;
      const int64_t at = static_cast<int64_t>(y) * cols + x;
      const auto count = static_cast<int32_t>(WindowSum(counts, w, top, bottom, left, right));
      // previousStd is declared outside both loops, so an empty window repeats the last deviation
      // written, even one from an earlier row.
      if (count == 0) {
        mean[at] = 0;
        std[at] = previousStd;
        continue;
      }
      const int64_t s = WindowSum(sums, w, top, bottom, left, right);
      const int64_t q = WindowSum(squares, w, top, bottom, left, right);
      // The mean in 1/256 units, rounded half up. With s = 10 and count = 4: (2560 + 2) / 4 = 640,
      // which is 2.5 levels.
      mean[at] = static_cast<int32_t>((s * 256 + (count >> 1)) / count);
      // q * n - s * s wraps like the 64-bit registers it was tuned on; the divisor is formed in
      // 32 bits (it cannot wrap to 0: no square is -1 modulo 2^32).
      const auto spread = static_cast<int64_t>(static_cast<uint64_t>(q) * static_cast<uint64_t>(count) -
                                               static_cast<uint64_t>(s) * static_cast<uint64_t>(s));
      // The divisor is count^2 + 1, for example 17 for count = 4.
      const int64_t divisor = vx_wrap_add_i32(vx_wrap_mul_i32(count, count), 1);
      const auto v = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(spread / divisor)));
      // A variance below 1 stores 1. Otherwise the square root is truncated to a whole level and
      // scaled: v = 10 gives 3, stored as 768.
      previousStd = v < 1 ? 1 : vx_cvtt_i32(std::sqrt(static_cast<float>(v))) * 256;
      std[at] = previousStd;
    }
  }

  blocks.ReleaseAll();
  VX_LOG(VX_LOG_TRACE, "veltrix-lib:%s...leave\n", __func__);
  return 0;
}
