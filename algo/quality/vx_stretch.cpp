#include "quality/vx_stretch.h"

#include <algorithm>
#include <cstddef>

#include "image/vx_local_equalize.h"
#include "image/vx_log.h"
#include "image/vx_logged_filters.h"
#include "image/vx_numeric.h"
#include "image/vx_block.h"

namespace {

// The stretch for either sample type. markOf(i) tells whether pixel i is marked; finish(v) gives
// the output of an unmarked pixel from the blurred equalised value.
template <class T, class Mark, class Finish>
int32_t Stretch(const char* name, const T* src, int32_t rows, int32_t cols, uint8_t* dst, Mark markOf, Finish finish) {
  if (src == nullptr || dst == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:'%s' input error, ret = -1\n", name);
    return -1;
  }
  const size_t n = static_cast<size_t>(std::max(rows, 0)) * static_cast<size_t>(std::max(cols, 0));
  VxBlocks blocks(VxBlocks::kHeapWiped);
  auto* first = blocks.Take<float>(n);
  auto* second = blocks.Take<float>(n);
  auto* stretched = blocks.Take<uint8_t>(n);
  if (first == nullptr || second == nullptr || stretched == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:'%s' malloc memory fail, ret = %d\n", name, -2);
    return -2;
  }
  for (size_t i = 0; i < n; ++i) first[i] = second[i] = static_cast<float>(src[i]);
  if (VxImgBoxFilter(first, rows, cols, 3, first) != 0) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:'%s' VxImgBoxFilter() error, ret = %d\n", name, -3);
    return -3;
  }
  if (VxImgBoxFilter(second, rows, cols, 5, second) != 0) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:'%s' VxImgBoxFilter() error, ret = %d\n", name, -4);
    return -4;
  }
  // Band-pass plane scaled to 0..250, truncated.
  float low = first[0] - second[0], high = low;
  for (size_t i = 0; i < n; ++i) {
    first[i] -= second[i];
    low = std::min(low, first[i]);
    high = std::max(high, first[i]);
  }
  const float scale = high - low >= 0.000001f ? 250.0f / (high - low) : 0.0f;
  for (size_t i = 0; i < n; ++i) stretched[i] = static_cast<uint8_t>(vx_cvtt_i32((first[i] - low) * scale));
  // The marks, in the first plane's memory, before dst (which may be src) is written.
  auto* marks = reinterpret_cast<uint8_t*>(first);
  for (size_t i = 0; i < n; ++i) marks[i] = markOf(i) ? 1 : 0;
  const int32_t eq = curved_surface_img_localequalizehist_v2(stretched, marks, rows, cols, dst);
  if (eq != 0) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:'%s' malloc memory fail, ret = %d\n", name, eq);
    return eq;
  }
  if (VxImgGaussianblur(dst, rows, cols, 0, -1.0f, 0, dst) != 0) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:'%s' VxImgGaussianblur() error, ret = %d\n", name, -5);
    return -5;
  }
  for (size_t i = 0; i < n; ++i) dst[i] = marks[i] ? 254 : finish(dst[i]);
  return 9;
}

}  // namespace

int32_t VxNonLinearStretch_U8(const uint8_t* src, int32_t rows, int32_t cols, uint8_t* dst) {
  return Stretch(
      "VxNonLinearStretch_U8", src, rows, cols, dst, [src](size_t i) { return src[i] > 250; },
      [](uint8_t v) { return v; });
}

int32_t VxNonLinearStretch(const uint16_t* src, int32_t rows, int32_t cols, uint8_t* dst) {
  // Dark pixels: below 2 once the frame is scaled to 0..255 by its own extremes (all of it).
  uint16_t low = 0;
  float span = 0.0f;
  if (src != nullptr && rows > 0 && cols > 0) {
    const size_t n = static_cast<size_t>(rows) * static_cast<size_t>(cols);
    const auto [lowIt, highIt] = std::minmax_element(src, src + n);
    low = *lowIt;
    span = static_cast<float>(*highIt - low);
  }
  auto dark = [src, low, span](size_t i) {
    if (span < 0.000001f) return true;  // every scaled value is 0
    return vx_cvtt_i32(static_cast<float>(src[i] - low) * 255.0f / span) < 2;
  };
  return Stretch("VxNonLinearStretch", src, rows, cols, dst, dark,
                 [](uint8_t v) { return static_cast<uint8_t>(std::max(250 - v, 0)); });
}
