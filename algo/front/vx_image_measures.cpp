/*
 * Measures over whole images: the share of pixels whose value lies in a fixed mid range, and the
 * share of an image grid that a matrix maps back inside the grid, as a rounded integer percentage
 * or as an unrounded fraction.
 */
#include "front/vx_image_measures.h"

#include "state/vx_alg_infor.h"
#include "image/vx_numeric.h"

uint32_t VxGetValidPixelRate(const uint8_t* image) {
  if (image == nullptr) return 0xFFFFFFFFu;
  const uint32_t total = gAlgInfor.imageCols * gAlgInfor.imageRows;
  if (total == 0) return 0;
  uint32_t valid = 0;
  for (uint32_t i = 0; i < total; ++i) valid += (image[i] >= 11 && image[i] <= 243) ? 1u : 0u;
  // Integer percentage, truncated: 9876 valid pixels out of 10000 give 98.
  return valid * 100u / total;
}

namespace {

// Pixels of a rows x cols grid that H maps inside it; round selects trunc(v + 0.5) per coordinate.
uint32_t CountInside(uint16_t rows, uint16_t cols, const float* H, bool round) {
  // Only the affine part is applied, with no division by a third row. With round set, each
  // coordinate goes through vx_trunc_add_half before the bounds test, which can move a point just
  // outside onto the edge.
  uint32_t inside = 0;
  for (uint32_t y = 0; y < rows; ++y) {
    for (uint32_t x = 0; x < cols; ++x) {
      const float fx = static_cast<float>(x);
      const float fy = static_cast<float>(y);
      float mx = H[0] * fx + H[1] * fy + H[2];
      float my = H[3] * fx + H[4] * fy + H[5];
      if (round) {
        mx = vx_trunc_add_half(mx);
        my = vx_trunc_add_half(my);
      }
      if (mx >= 0.0f && mx < static_cast<float>(cols) && my >= 0.0f && my < static_cast<float>(rows)) ++inside;
    }
  }
  return inside;
}

}  // namespace

uint32_t VxCalcOverlapRate(uint16_t rows, uint16_t cols, const float* H) {
  if (H == nullptr || rows == 0 || cols == 0) return 0;
  return CountInside(rows, cols, H, true) * 100u / (static_cast<uint32_t>(rows) * cols);
}

float VxCalcOverlapRatio(const float* H, uint16_t rows, uint16_t cols) {
  if (H == nullptr) return -1.0f;
  if (rows == 0 || cols == 0) return 0.0f;
  return static_cast<float>(CountInside(rows, cols, H, false)) / static_cast<float>(static_cast<uint32_t>(rows) * cols);
}
