/*
 * Marks pixels of high local variance. The plane and its squares go into two 16-bit work planes
 * taken from a pool. Both are box-filtered in place, and each pixel compares the mean of squares
 * minus the squared mean with sdThreshold^2. The mask is then eroded and dilated in place.
 */
#include "image/vx_segment_variance.h"

#include "image/vx_box_filter.h"
#include "image/vx_log.h"
#include "image/vx_morph.h"
#include "image/vx_block.h"

int32_t VxSegmentByLocalVariance(const uint8_t* src, int32_t rows, int32_t cols, int32_t, float sdThreshold,
                                 uint8_t* mask) {
  VX_LOG(VX_LOG_TRACE, "veltrix-lib:%s...enter\n", __func__);
  if (src == nullptr || mask == nullptr) return -1;
  const int64_t n = static_cast<int64_t>(rows) * cols;
  int32_t result = 0;
  VxBlocks blocks(VxBlocks::kPool);
  uint16_t* a = blocks.Take<uint16_t>(n);
  uint16_t* b = blocks.Take<uint16_t>(n);
  // A single check covers both Take calls.
  if (!blocks.ok()) {
    result = -2;
  } else {
    for (int64_t i = 0; i < n; ++i) {
      a[i] = src[i];
      // 255 * 255 = 65025 still fits in 16 bits.
      b[i] = static_cast<uint16_t>(src[i] * src[i]);
    }
    if ((result = VxBoxFilter_16u(a, rows, cols, 0, a)) != 0) {
      VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...VxBoxFilter_16u 1 err, ret = %d\n", __func__, result);
    } else if ((result = VxBoxFilter_16u(b, rows, cols, 0, b)) != 0) {
      VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...VxBoxFilter_16u 2 err, ret = %d\n", __func__, result);
    } else {
      // Both means are whole grey levels, so the estimate can dip below 0 near edges.
      const float limit = sdThreshold * sdThreshold;
      for (int64_t i = 0; i < n; ++i) {
        // Example: mean 100 and mean square 10100 give variance 100, which marks the pixel when
        // sdThreshold is 9 (limit 81).
        const float variance = static_cast<float>(b[i]) - static_cast<float>(static_cast<int32_t>(a[i]) * a[i]);
        mask[i] = variance > limit ? 1 : 0;
      }
      if ((result = VxErode(mask, rows, cols, 0, 7, 7, mask)) != 0) {
        VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...VxErode err, ret = %d\n", __func__, result);
      } else if ((result = VxDilate(mask, rows, cols, 0, 5, 5, mask)) != 0) {
        VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...VxDilate err, ret = %d\n", __func__, result);
      }
    }
  }
  // The work planes are returned on every path, since all branches fall through to this point.
  blocks.ReleaseAll();
  VX_LOG(VX_LOG_TRACE, "veltrix-lib:%s...leave\n", __func__);
  return result;
}
