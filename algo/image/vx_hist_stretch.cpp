#include "image/vx_hist_stretch.h"

#include <cstddef>

#include "image/vx_numeric.h"

int32_t VxInnerStretch_8u(const uint8_t* src, int16_t width, int16_t height, int16_t border, uint8_t* dst) {
  if (src == nullptr || dst == nullptr || width < 1 || height < 1) return -1;
  if (border < 0 || border >= width || border >= height) return -1;
  const int32_t w = width, h = height, b = border;
  auto at = [w](int32_t y, int32_t x) { return static_cast<ptrdiff_t>(y) * w + x; };
  uint8_t lo = src[at(b, b)], hi = lo;
  for (int32_t y = b; y < h - b; ++y)
    for (int32_t x = b; x < w - b; ++x) {
      const uint8_t v = src[at(y, x)];
      if (v < lo) lo = v;
      if (v > hi) hi = v;
    }
  const float scale = hi == lo ? 0.0f : 255.0f / static_cast<float>(hi - lo);
  const auto frame = static_cast<uint8_t>(hi / 2);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const ptrdiff_t i = at(y, x);
      if (y < b || y >= h - b || x < b || x >= w - b) {
        dst[i] = frame;
      } else if (hi == lo) {
        dst[i] = hi;
      } else {
        const uint8_t v = src[i];
        dst[i] = v <= lo ? 0 : (v >= hi ? 255 : static_cast<uint8_t>(vx_cvtt_i32(static_cast<float>(v - lo) * scale)));
      }
    }
  return 0;
}
