/*
 * Computes the percentage of the configured image's pixel grid that a pose maps into the image. It
 * walks the grid with incremental single-precision sums instead of a matrix product per point. For
 * example, the identity pose keeps every point inside and gives 100.
 */
#include "front/vx_image_overlap.h"

#include "image/vx_log.h"
#include "quality/vx_quality_cfg.h"

int32_t VxCalImageOverlap(const ST_HMatrix* pose) {
  const uint32_t cols = VxCfgImageCols(), rows = VxCfgImageRows();
  if (pose == nullptr || cols == 0 || rows == 0) return 0;
  const float* m = pose->m;
  const float fc = static_cast<float>(cols), fr = static_cast<float>(rows);
  uint32_t count = 0;
  // Starts at the image of point (0, 0). Each row start then adds (m1, m4) and each column step
  // adds (m0, m3), so rounding error builds up along a row.
  float rowX = m[2], rowY = m[5];
  for (uint32_t y = 0; y < rows; ++y) {
    float x1 = rowX, y1 = rowY;
    for (uint32_t x = 0; x < cols; ++x) {
      if (x1 >= 0.0f && x1 < fc && y1 >= 0.0f && y1 < fr) ++count;
      x1 += m[0];
      y1 += m[3];
    }
    rowX += m[1];
    rowY += m[4];
  }
  // The product is taken in 64 bits so that count times 100 cannot wrap.
  const int32_t share = static_cast<int32_t>(static_cast<uint64_t>(count) * 100u / (static_cast<uint64_t>(cols) * rows));
  VX_LOG(VX_LOG_TRACE, "veltrix-lib:%s..matchArea = %d\n", "VxCalImageOverlap", share);
  return share;
}
