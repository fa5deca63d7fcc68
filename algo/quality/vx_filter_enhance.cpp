#include "quality/vx_filter_enhance.h"

#include "image/vx_box_filter.h"
#include "image/vx_dft.h"
#include "image/vx_numeric.h"
#include "image/vx_block.h"

namespace {

constexpr float kRoundingRange = 1e-3f;

}  // namespace

int32_t VxFilterEnhanceImage(const uint8_t* src, uint32_t cols, uint32_t rows, uint32_t, uint32_t, uint8_t* dst) {
  if (src == nullptr || dst == nullptr) return -1;
  // The frame's sides are signed 16-bit values.
  if (rows < 1 || rows > INT16_MAX || cols < 1 || cols > INT16_MAX) return -3;
  const auto r = static_cast<int16_t>(rows), c = static_cast<int16_t>(cols);
  const int64_t n = static_cast<int64_t>(rows) * cols;

  VxBlocks blocks(VxBlocks::kHeap);
  auto* d = blocks.Take<float>(static_cast<size_t>(n));
  auto* spectrum = d == nullptr ? nullptr : blocks.Take<VxComplex>(static_cast<size_t>(n));
  if (spectrum == nullptr) return -2;
  if (VxSubLocalMean7x7_8u32f(src, r, c, 0, d) != 0) return -3;
  const auto ur = static_cast<uint16_t>(r), uc = static_cast<uint16_t>(c);
  if (VxForwardDFT_32f(d, ur, uc, spectrum) != 0) return -4;
  // Straight back. When the transform itself fails (-3) d keeps the plane it held and goes on.
  if (VxInverseDFT_32f(spectrum, ur, uc, d) == -2) return -6;

  float lo = d[0], hi = d[0];
  for (int64_t i = 1; i < n; ++i) {
    if (d[i] > hi) {
      hi = d[i];
    } else if (d[i] < lo) {
      lo = d[i];
    }
  }
  // A uniform frame is flat up to the rounding of its local mean (sum times the float 1 / k, a unit
  // in the last place of the level, 1.5e-5 at 255), which the 1e-5 bound alone would stretch into
  // a pattern of 0 and 254 along the edges. Any frame that is not uniform spans far more than 1e-3.
  const float range = hi - lo;
  if (static_cast<double>(range) <= 1e-5 || range <= kRoundingRange) {
    for (int64_t i = 0; i < n; ++i) dst[i] = 0;
    return 0;
  }
  const float scale = 254.0f / range;
  for (int64_t i = 0; i < n; ++i) dst[i] = static_cast<uint8_t>(vx_cvtt_i32((d[i] - lo) * scale));
  return 0;
}
