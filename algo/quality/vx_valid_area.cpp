/*
 * Measures how much of a frame a finger covers. VxSegmentByLocalVar_getValidArea builds a mask of
 * blank-sensor pixels from a local-variance test and a darkness test, cleaned by erosion then
 * dilation. VxValidAreaOfFrame adds the saturated pixels to that mask and turns the count into a
 * whole percentage.
 */
#include "quality/vx_valid_area.h"

#include <cstddef>

#include "image/vx_block.h"
#include "image/vx_box_filter.h"
#include "image/vx_log.h"
#include "image/vx_morph.h"

int32_t VxSegmentByLocalVar_getValidArea(const uint8_t* image, int32_t rows, int32_t cols, int32_t /*reserved*/,
                                         float varThreshold, uint8_t* mask) {
  static constexpr char kName[] = "VxSegmentByLocalVar_getValidArea";
  if (image == nullptr || mask == nullptr) return -1;
  // n is 0 when either side is zero or negative.
  const size_t n = rows > 0 && cols > 0 ? static_cast<size_t>(rows) * static_cast<size_t>(cols) : 0;
  VxBlocks blocks(VxBlocks::kPool);
  auto* mean = blocks.Take<uint16_t>(n);
  auto* meanSq = blocks.Take<uint16_t>(n);
  if (!blocks.ok()) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...memory1/memory2 malloc fail, ret = %d\n", kName, -2);
    return -2;
  }
  for (size_t i = 0; i < n; ++i) {
    mean[i] = image[i];
    // 255 x 255 = 65025 still fits in 16 bits, so the square plane never wraps.
    meanSq[i] = static_cast<uint16_t>(image[i] * image[i]);
  }
  // Both box filters run in place, turning each plane into its local mean.
  if (VxBoxFilter_16u(mean, rows, cols, 0, mean) != 0) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...VxBoxFilter_16u 1 err, ret = %d\n", kName, -3);
    return -3;
  }
  if (VxBoxFilter_16u(meanSq, rows, cols, 0, meanSq) != 0) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...VxBoxFilter_16u 2 err, ret = %d\n", kName, -4);
    return -4;
  }
  const float limit = varThreshold * varThreshold;
  for (size_t i = 0; i < n; ++i) {
    const float m = static_cast<float>(mean[i]);
    // Example: mean 100 and mean of squares 10100 give variance 100; with varThreshold 9 (limit
    // 81) the pixel is textured.
    const bool textured = static_cast<float>(meanSq[i]) - m * m > limit;
    // Dark pixels count as covered even when flat.
    mask[i] = textured || image[i] < 128 ? 1 : 0;
  }
  // The 11 x 11 erosion removes textured or dark specks narrower than the window. The 3 x 3
  // dilation regrows the survivors only slightly, so the covered region ends smaller.
  if (VxErode(mask, rows, cols, 0, 11, 11, mask) != 0) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...VxErode err, ret = %d\n", kName, -5);
    return -5;
  }
  if (VxDilate(mask, rows, cols, 0, 3, 3, mask) != 0) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...VxDilate err, ret = %d\n", kName, -6);
    return -6;
  }
  // Complement: 1 becomes 0 and any other value becomes 1, so the mask marks blank sensor.
  for (size_t i = 0; i < n; ++i) mask[i] = mask[i] != 1 ? 1 : 0;
  return 0;
}

int32_t VxValidAreaOfFrame(const uint8_t* image, uint32_t rows, uint32_t cols, uint8_t* validPercent) {
  static constexpr char kName[] = "VxValidArea";
  if (image == nullptr || validPercent == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...src is null, ret = %d\n", kName, -1);
    return -1;
  }
  // The 64-bit product cannot overflow for any pair of 32-bit sides.
  const uint64_t n = static_cast<uint64_t>(rows) * cols;
  VxBlocks blocks;
  // The segmentation takes signed sides; a frame beyond them cannot be measured.
  uint8_t* mask = n == 0 || rows > INT32_MAX || cols > INT32_MAX ? nullptr : blocks.Take<uint8_t>(n);
  // A null mask for an empty frame also keeps the percentage below from dividing by zero.
  if (mask == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...dst malloc fail, ret = %d\n", kName, -2);
    return -2;
  }
  if (VxSegmentByLocalVar_getValidArea(image, static_cast<int32_t>(rows), static_cast<int32_t>(cols), 0, 9.0f, mask) !=
      0) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...VxSegmentByLocalVar_getValidArea err, ret = %d\n", kName, -3);
    return -3;
  }
  uint64_t invalid = 0;
  // A pixel that is both masked and saturated counts once. Division truncates: 1 invalid pixel of
  // 96 x 96 = 9216 gives 100 - 0 = 100 percent, and 4608 gives 50.
  for (uint64_t i = 0; i < n; ++i) invalid += mask[i] != 0 || image[i] >= 251 ? 1 : 0;
  *validPercent = static_cast<uint8_t>(100 - invalid * 100 / n);
  return 0;
}
