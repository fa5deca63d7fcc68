/*
 * Equalises each pixel against a window of 55 rows and up to 3 columns. The rows are mirror-padded
 * by 27 into a heap copy, a 256-bin histogram of the window is built for each pixel, and the count
 * of samples not above the pixel is scaled to 0..255. A min-max stretch from 16 to 8 bits sits
 * beside it.
 */
#include "image/vx_local_equalize.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "image/vx_alloc.h"
#include "image/vx_border.h"
#include "image/vx_log.h"
#include "image/vx_numeric.h"

namespace {

constexpr int32_t kPadRows = 27;
constexpr int32_t kWindowRows = 2 * kPadRows + 1;

}  // namespace

void VxMirrorPadRows27_8u(const uint8_t* src, int32_t rows, int32_t cols, int32_t /*unused1*/, int32_t /*unused2*/,
                          uint8_t* dst) {
  if (src == nullptr || dst == nullptr || rows < 1 || cols < 1) return;
  // The stride is cols and there are no column margins: only 27 rows above and 27 below are added.
  VxPadPlane(src, cols, rows, cols, dst, cols, {kPadRows, kPadRows, 0, 0}, VxBorderRule::kMirror);
}

int32_t curved_surface_img_localequalizehist_v2(const uint8_t* src, const uint8_t* /*second*/, int32_t rows,
                                                int32_t cols, uint8_t* dst) {
  if (src == nullptr || dst == nullptr) return -1;
  if (rows < 1 || cols < 1) return 0;
  const size_t bytes = static_cast<size_t>(rows + 2 * kPadRows) * static_cast<size_t>(cols);
  // VxSafeAlloc takes an int32 size, so larger buffers are refused as a failed allocation.
  uint8_t* padded = bytes <= static_cast<size_t>(INT32_MAX) ? VxSafeAlloc(static_cast<int32_t>(bytes)) : nullptr;
  if (padded == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:'%s' malloc memory fail, ret = %d\n", "curved_surface_img_localequalizehist_v2",
           -2);
    return -2;
  }
  std::memset(padded, 0, bytes);
  VxMirrorPadRows27_8u(src, rows, cols, 0, 0, padded);
  uint32_t hist[256];
  for (int32_t y = 0; y < rows; ++y) {
    for (int32_t x = 0; x < cols; ++x) {
      // Read before the write: dst may be src.
      const uint8_t v = src[static_cast<size_t>(y) * cols + x];
      std::memset(hist, 0, sizeof hist);
      uint32_t count = 0;
      // Columns are clipped, not mirrored, so count is 165 inside, 110 on the first and last
      // columns, and 55 for a one-column plane.
      for (int32_t c = std::max(x - 1, 0); c <= std::min(x + 1, cols - 1); ++c) {
        for (int32_t k = 0; k < kWindowRows; ++k) ++hist[padded[static_cast<size_t>(y + k) * cols + c]];
        count += kWindowRows;
      }
      uint32_t cdf = 0;
      // The pixel lies in its own window, so cdf is at least 1 and the window's largest value maps
      // to 255; with count 165, a cdf of 1 gives 1.
      for (int32_t b = 0; b <= v; ++b) cdf += hist[b];
      dst[static_cast<size_t>(y) * cols + x] = static_cast<uint8_t>(cdf * 255u / count);
    }
  }
  std::memset(padded, 0, bytes);
  VxSafeFree(padded);
  return 0;
}

int32_t VxStretchMinMax_16u8u(const uint16_t* src, int32_t rows, int32_t cols, int32_t /*unused1*/, int32_t /*unused2*/,
                              uint8_t* dst) {
  if (src == nullptr || dst == nullptr || rows < 1 || cols < 1) return 0;
  // The whole plane, however many pixels it has.
  const size_t n = static_cast<size_t>(rows) * static_cast<size_t>(cols);
  const auto [lowIt, highIt] = std::minmax_element(src, src + n);
  const uint16_t low = *lowIt;
  const float span = static_cast<float>(*highIt - low);
  // A flat plane has span 0 and scale 0, so every output is 0.
  const float scale = (span < 1e-6f ? 0.0f : 1.0f / span) * 255.0f;
  for (size_t i = 0; i < n; ++i)
    dst[i] = static_cast<uint8_t>(vx_cvtt_i32(static_cast<float>(src[i] - low) * scale + 0.0f));
  return 0;
}
