/*
 * Turns 8-bit images into float network input, and also offers a float-to-float cut path.
 * input_process_tool_no_finger_resize resizes into a temporary byte image with
 * VxImageResizeBilinear, which either copies or calls VxResizeBilinear_8u, and then scales each
 * byte by 1/255. input_process_tool_cut_margin runs cut_white_margin, standardize_crop and
 * fill_margin in that order, because each later step reads or updates the ST_CropInfo filled by
 * the first. It then copies the centre of whichever block is current. Every temporary block comes
 * from VxSafeAlloc and is released with VxSafeFree by the function that took it.
 */
#include "net/vx_net_input.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "image/vx_alloc.h"
#include "image/vx_log.h"
#include "image/vx_resize_bilinear.h"

namespace {

// A sample strictly below this value counts as dark in cut_white_margin.
constexpr float kDark = 128.0f;

// VxSafeAlloc of n floats; null when n is not positive or does not fit the allocator's size.
float* AllocFloats(int64_t n) {
  // The upper limit keeps n * 4 bytes within int32. For example, n = 600,000,000 exceeds INT32_MAX
  // / 4 (536,870,911), so the call returns null instead of passing a wrapped size.
  if (n < 1 || n > INT32_MAX / 4) return nullptr;
  return reinterpret_cast<float*>(VxSafeAlloc(static_cast<int32_t>(n * 4)));
}

}  // namespace

void VxNetBytesToFloat(const uint8_t* src, int64_t count, float* dst) {
  // Maps 0..255 onto 0.0..1.0; for example, 51 becomes 0.2.
  for (int64_t i = 0; i < count; ++i) dst[i] = static_cast<float>(src[i]) / 255.0f;
}

int32_t input_process_tool_no_finger_resize(const uint8_t* src, int32_t srcRows, int32_t srcCols, int32_t /*reserved*/,
                                            int32_t dstRows, int32_t dstCols, float* dst) {
  const bool same = srcRows == dstRows && srcCols == dstCols;
  // A same-size call is a plain copy, so it is allowed even for a one-row image. A real resize
  // needs at least 2 source rows and 2 source columns.
  if (!same && (srcRows < 2 || srcCols < 2)) return -1;
  const int64_t n = static_cast<int64_t>(dstRows) * dstCols;
  // The product is formed in 64 bits, so an oversized destination is rejected instead of wrapping
  // when it is cast to the int32 size taken by VxSafeAlloc.
  if (dstRows < 1 || dstCols < 1 || n > INT32_MAX) return -1;
  uint8_t* tmp = VxSafeAlloc(static_cast<int32_t>(n));
  if (tmp == nullptr) return -1;
  VxImageResizeBilinear(src, srcRows, srcCols, tmp, dstRows, dstCols);
  // dst must hold n floats. tmp is freed right after this call, so only dst carries the result.
  VxNetBytesToFloat(tmp, n, dst);
  VxSafeFree(tmp);
  return 0;
}

void VxImageResizeBilinear(const uint8_t* src, int32_t srcRows, int32_t srcCols, uint8_t* dst, int32_t dstRows,
                           int32_t dstCols) {
  // Equal sizes skip interpolation entirely. With a zero-sized image, nothing is copied.
  if (srcRows == dstRows && srcCols == dstCols) {
    if (srcRows > 0 && srcCols > 0) std::memcpy(dst, src, static_cast<size_t>(srcRows) * static_cast<size_t>(srcCols));
    return;
  }
  // Negative sizes stop here, because the uint32_t casts below would turn them into huge counts.
  if (srcRows < 0 || srcCols < 0) return;
  (void)VxResizeBilinear_8u(src, static_cast<uint32_t>(srcRows), static_cast<uint32_t>(srcCols), dst, dstRows, dstCols);
}

int32_t VxImageCenterCrop(const uint8_t* src, uint16_t srcRows, uint16_t srcCols, uint16_t cropRows, uint16_t cropCols,
                          uint8_t* dst) {
  if (src == nullptr || dst == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...input error, ret = -1\n", __func__);
    return -1;
  }
  if (srcRows < cropRows || srcCols < cropCols) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...crop size > input size, ret = -2\n", __func__);
    return -2;
  }
  // Offsets round down, so an odd surplus leaves the extra row or column at the bottom or right.
  // For example, 7 source rows cut to 4 gives rowOff 1: rows 1..4 are kept and rows 0, 5 and 6 are
  // dropped.
  const int32_t rowOff = (srcRows - cropRows) / 2, colOff = (srcCols - cropCols) / 2;
  for (int32_t r = 0; r < cropRows; ++r)
    std::memcpy(dst + r * cropCols, src + (rowOff + r) * srcCols + colOff, cropCols);
  return 0;
}

float* cut_white_margin(const float* img, int32_t rows, int32_t cols, ST_CropInfo* info) {
  auto darkInRow = [&](int32_t r) {
    int32_t n = 0;
    for (int32_t c = 0; c < cols; ++c) n += img[static_cast<int64_t>(r) * cols + c] < kDark;
    return n;
  };
  auto darkInCol = [&](int32_t c) {
    int32_t n = 0;
    for (int32_t r = 0; r < rows; ++r) n += img[static_cast<int64_t>(r) * cols + c] < kDark;
    return n;
  };
  // Each edge walks inward past rows with at most 8 dark samples, or columns with at most 5. A row
  // with 8 dark samples is trimmed; one with 9 stops the walk. Row and column walks are
  // independent, so a column count also includes samples in trimmed rows.
  int32_t top = 0, bottom = rows - 1, left = 0, right = cols - 1;
  while (top < rows && darkInRow(top) <= 8) ++top;
  while (bottom >= 0 && darkInRow(bottom) <= 8) --bottom;
  while (left < cols && darkInCol(left) <= 5) ++left;
  while (right >= 0 && darkInCol(right) <= 5) --right;
  // A walk that runs off the image means no row or no column qualifies. Otherwise both walks in a
  // direction stop at the first and last qualifying index, so width and height are at least 1.
  if (top >= rows || bottom < 0 || left >= cols || right < 0) return nullptr;
  const int32_t width = right - left + 1, height = bottom - top + 1;
  float* crop = AllocFloats(static_cast<int64_t>(width) * height);
  if (crop == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...new_img_crop malloc fail; ", __func__);
    return nullptr;
  }
  // The sum is accumulated in double and stored in info, where standardize_crop uses it for the
  // mean.
  double sum = 0.0;
  for (int32_t r = 0; r < height; ++r)
    for (int32_t c = 0; c < width; ++c) {
      const float v = img[static_cast<int64_t>(top + r) * cols + left + c];
      crop[static_cast<int64_t>(r) * width + c] = v;
      sum += v;
    }
  *info = ST_CropInfo{static_cast<uint32_t>(width), static_cast<uint32_t>(height),
                      static_cast<uint32_t>(width) * static_cast<uint32_t>(height), static_cast<float>(sum)};
  return crop;
}

// The outputs are preset to UINT32_MAX, so a direction with no non-zero sum keeps that value.
int32_t find_content_margin(const float* img, int32_t rows, int32_t cols, uint32_t* top, uint32_t* bottom,
                            uint32_t* left, uint32_t* right) {
  *top = *bottom = *left = *right = UINT32_MAX;
  float* rowSum = AllocFloats(rows);
  float* colSum = AllocFloats(cols);
  if (rowSum == nullptr || colSum == nullptr) {
    VxSafeFree(rowSum);
    VxSafeFree(colSum);
    return -1;
  }
  for (int32_t r = 0; r < rows; ++r)
    for (int32_t c = 0; c < cols; ++c) {
      const float v = img[static_cast<int64_t>(r) * cols + c];
      rowSum[r] = rowSum[r] + v;
      colSum[c] = colSum[c] + v;
    }
  // first is set only on the first hit, while last moves on every hit, so a single non-zero row
  // gives first == last. The test !(x == 0) treats NaN as content.
  auto mark = [](const float* sums, int32_t n, uint32_t* first, uint32_t* last) {
    for (int32_t i = 0; i < n; ++i)
      if (!(sums[i] == 0.0f)) {
        if (*first == UINT32_MAX) *first = static_cast<uint32_t>(i);
        *last = static_cast<uint32_t>(i);
      }
  };
  mark(rowSum, rows, top, bottom);
  mark(colSum, cols, left, right);
  VxSafeFree(rowSum);
  VxSafeFree(colSum);
  return 0;
}

// Strides, offsets and box entries count 4-byte samples, which is why every address is multiplied
// by 4. For example, box {2,5,1,3} copies 3 rows of 4 samples (16 bytes each) into dst rows
// dstRow..dstRow+2.
int32_t copy_content_box(const void* src, int32_t srcStride, void* dst, int32_t dstStride, int32_t dstRow,
                         int32_t dstCol, const int32_t box[4]) {
  const auto* s = static_cast<const uint8_t*>(src);
  auto* d = static_cast<uint8_t*>(dst);
  const int32_t width = box[1] - box[0] + 1;
  // An inverted column range copies nothing. An inverted row range also copies nothing, because
  // the loop body never runs.
  if (width < 1) return 0;
  for (int32_t y = box[2]; y <= box[3]; ++y) {
    const int64_t from = static_cast<int64_t>(y) * srcStride + box[0];
    const int64_t to = static_cast<int64_t>(dstRow + y - box[2]) * dstStride + dstCol;
    std::memcpy(d + 4 * to, s + 4 * from, static_cast<size_t>(width) * 4);
  }
  return 0;
}

// The mean comes from info->sum, so data must still hold the crop that the sum was taken from.
int32_t standardize_crop(float* data, const ST_CropInfo* info) {
  const float n = static_cast<float>(info->count);
  const float mean = info->sum / n;
  if (n > 0.0f) {
    float ss = 0.0f;
    for (uint32_t i = 0; i < info->count; ++i) {
      data[i] = data[i] - mean;
      ss = ss + data[i] * data[i];
    }
    // The variance divides by n - 1. For a flat crop ss is 0, so the divisor d is 0.1 and every
    // centred sample stays 0.
    const float v = ss / (n - 1.0f);
    const double s = std::sqrt(static_cast<double>(v));
    const float d = static_cast<float>(s + static_cast<double>(0.1f));
    for (uint32_t i = 0; i < info->count; ++i) data[i] = data[i] / d;
  }
  return 0;
}

float* fill_margin(const float* img, ST_CropInfo* info, int32_t targetRows, int32_t targetCols) {
  const int64_t height = info->height, width = info->width;
  // A null return here is not an error: the caller then uses the crop as it is.
  if (height >= targetRows && width >= targetCols) return nullptr;
  // Each side grows only where it is short. For example, a 30x50 crop with a 40x40 target becomes
  // 40 rows by 50 columns.
  const int64_t newRows = std::max<int64_t>(targetRows, height), newCols = std::max<int64_t>(targetCols, width);
  float* block = AllocFloats(newRows * newCols);
  if (block == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...new_fill malloc fail ;", __func__);
    return nullptr;
  }
  // Rows are copied to the top left using the new row stride newCols.
  for (int64_t r = 0; r < height; ++r)
    std::memcpy(block + r * newCols, img + r * width, static_cast<size_t>(width) * sizeof(float));
  // info now describes the padded block; its sum is left unchanged.
  info->width = static_cast<uint32_t>(newCols);
  info->height = static_cast<uint32_t>(newRows);
  info->count = static_cast<uint32_t>(newRows * newCols);
  return block;
}

int32_t input_process_tool_cut_margin(const float* img, uint32_t rows, uint32_t cols, int32_t /*reserved*/,
                                      uint32_t dstRows, int32_t dstCols, float* dst) {
  ST_CropInfo info{};
  float* crop = cut_white_margin(img, static_cast<int32_t>(rows), static_cast<int32_t>(cols), &info);
  if (crop == nullptr) return -1;
  standardize_crop(crop, &info);
  const int32_t targetRows = static_cast<int32_t>(dstRows);
  // This is decided before fill_margin updates info, so a null from fill_margin can be told apart:
  // either no padding was needed, or the block could not be had.
  const bool needsPadding =
      static_cast<int64_t>(info.height) < targetRows || static_cast<int64_t>(info.width) < dstCols;
  float* padded = fill_margin(crop, &info, targetRows, dstCols);
  if (needsPadding && padded == nullptr) {
    // The crop is smaller than the cut: nothing is read past it.
    VxSafeFree(crop);
    return -1;
  }
  const float* source = padded != nullptr ? padded : crop;
  // These are the centre offsets of the cut within the chosen block, rounded down. For example, a
  // block 50 columns wide cut to 40 gives c0 = 5.
  const int64_t r0 = (static_cast<int64_t>(info.height) - targetRows) / 2;
  const int64_t c0 = (static_cast<int64_t>(info.width) - dstCols) / 2;
  for (int64_t r = 0; r < targetRows; ++r)
    for (int64_t c = 0; c < dstCols; ++c) dst[r * dstCols + c] = source[(r0 + r) * info.width + c0 + c];
  VxSafeFree(crop);
  // padded is null here when no padding was needed.
  VxSafeFree(padded);
  return 0;
}
