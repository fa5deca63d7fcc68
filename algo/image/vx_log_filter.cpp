/*
 * Two 16-bit plane operations. VxLogFilter converts src into a float work plane, runs the 9 x 9
 * Laplacian and then the 9 x 9 blur in place on it, and rescales and inverts the result into dst.
 * VxBorderExtention checks the margins and hands the copy to VxPadPlane with a mirror rule.
 */
#include "image/vx_log_filter.h"

#include <cstring>

#include "image/vx_lap_gauss9.h"
#include "image/vx_log.h"
#include "image/vx_minmax_norm.h"
#include "image/vx_numeric.h"
#include "image/vx_block.h"
#include "image/vx_border.h"

int32_t VxLogFilter(const uint16_t* src, int32_t rows, int32_t cols, int32_t, uint16_t* dst) {
  VX_LOG(VX_LOG_TRACE, "veltrix-lib:%s...enter\n", __func__);
  if (src == nullptr || dst == nullptr) return -1;
  const int64_t n = static_cast<int64_t>(rows) * cols;
  int32_t result = 0;
  VxBlocks blocks(VxBlocks::kPool);
  float* f = blocks.Take<float>(n);
  if (f == nullptr) {
    result = -2;
  } else {
    for (int64_t i = 0; i < n; ++i) f[i] = static_cast<float>(src[i]);
    // Each step reads and writes f, so dst is touched only after both steps succeed.
    if (VxLaplacian9x9_32f(f, rows, cols, 0, 1.0f, f) != 0) {
      result = -3;
    } else if (VxGaussianBlur9x9_32f(f, rows, cols, 0, 1.0f, f) != 0) {
      result = -4;
    } else {
      VxNormalize_32f(f, rows, cols, 0.0f, 255.0f, f);
      // Inverted: the smallest response becomes 255.
      for (int64_t i = 0; i < n; ++i) dst[i] = static_cast<uint16_t>(vx_cvtt_i32(255.0f - f[i]));
    }
  }
  // The work plane goes back on every path that got past the null check.
  blocks.ReleaseAll();
  VX_LOG(VX_LOG_TRACE, "veltrix-lib:%s...leave\n", __func__);
  return result;
}

void VxBorderExtention(const uint16_t* src, int32_t rows, int32_t cols, int32_t padRows, int32_t padCols,
                       uint16_t* dst) {
  VX_LOG(VX_LOG_TRACE, "veltrix-lib:%s...enter\n", __func__);
  // The mirror reads only image cells while each margin is at most as wide as the plane.
  if (src == nullptr || dst == nullptr || rows < 1 || cols < 1 || padRows < 0 || padCols < 0 || padRows > rows ||
      padCols > cols) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:[%s]...input error\n", __func__);
    return;
  }
  // The destination stride is the padded width. For example, a 4 x 5 plane with padRows = padCols
  // = 2 yields an 8 x 9 plane.
  VxPadPlane(src, cols, rows, cols, dst, static_cast<ptrdiff_t>(cols) + 2 * static_cast<ptrdiff_t>(padCols),
             {padRows, padRows, padCols, padCols}, VxBorderRule::kMirror);
  VX_LOG(VX_LOG_TRACE, "veltrix-lib:%s...leave\n", __func__);
}
