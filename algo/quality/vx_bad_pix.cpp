/*
 * Finds and repairs saturated (255) pixels in 8-bit row-major frames. The repair builds a mask of
 * saturated pixels and an inclusive count integral of them. From that integral it picks, for each
 * saturated pixel, the first of two window sides whose clipped window is more than minFreeShare
 * unsaturated, and refills the pixel with the mean of that window's non-255 pixels. Detection
 * takes a 3 x 3 mean over a reflected-border copy, marks 0 where the mean is 255, then widens each
 * mark with VxErosion. The integral must be built before any window search, because the search
 * reads it.
 */
#include "quality/vx_bad_pix.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "image/vx_block.h"
#include "image/vx_border.h"
#include "image/vx_log.h"
#include "image/vx_numeric.h"

namespace {

// Serves as both the mask value and the skip value in the repair, so the windows count and skip
// exactly the pixels VxBadPixRepair marked.
constexpr uint8_t kSaturated = 255;

size_t At(int32_t r, int32_t c, int32_t cols) { return static_cast<size_t>(r) * cols + c; }

// Truncated mean of the window's other-than-skip pixels; false when there is none.
bool WindowMean(const uint8_t* frame, int32_t rows, int32_t cols, int32_t r, int32_t c, int32_t half,
                uint32_t skipValue, uint8_t* mean) {
  float sum = 0.0f, count = 0.0f;
  VxMaskedWindowSum(frame, rows, cols, r, c, half, skipValue, &sum, &count);
  // Every pixel of the window equals skipValue; *mean keeps its old value. Example: non-skip
  // values 10, 11 and 13 give 34 / 3 = 11.33, stored as 11.
  if (count == 0.0f) return false;
  *mean = static_cast<uint8_t>(vx_cvtt_i32(sum / count));
  return true;
}

// Integral and window search of the pixels whose mask equals value.
void SearchWindows(const uint8_t* mask, uint32_t value, uint32_t* integral, int32_t* windowSizes,
                   const int32_t* sizeList, int32_t rows, int32_t cols, float minFreeShare) {
  VxMaskCountIntegral(mask, value, rows, cols, integral);
  // The search reads the integral, so it must come second.
  VxMaskedWindowSearch(mask, value, integral, windowSizes, sizeList, rows, cols, minFreeShare);
}

// Steps 3 to 6 of the repair on a 255-valued saturation mask. A pixel whose window holds no
// unsaturated pixel gets no refill; every other pixel with a window takes its mean, 0 included.
void RepairSteps(uint8_t* frame, const uint8_t* mask, uint32_t* integral, int32_t* windowSizes, uint8_t* refill,
                 const int32_t* sizeList, int32_t rows, int32_t cols, float minFreeShare) {
  if (rows < 1) return;
  SearchWindows(mask, kSaturated, integral, windowSizes, sizeList, rows, cols, minFreeShare);
  for (int32_t r = 0; r < rows; ++r) {
    for (int32_t c = 0; c < cols; ++c) {
      const size_t i = At(r, c, cols);
      // The search counts mask entries, but the mean skips frame pixels equal to 255. With a
      // caller-built mask (Core) or a minFreeShare below 0, a chosen window can still hold no such
      // pixel; its size is reset so the final loop leaves that pixel alone.
      if (windowSizes[i] > 0 && !WindowMean(frame, rows, cols, r, c, windowSizes[i] / 2, kSaturated, &refill[i]))
        windowSizes[i] = 0;
    }
  }
  // All means are taken from the unrepaired frame before any pixel changes.
  const size_t n = static_cast<size_t>(rows) * static_cast<size_t>(cols);
  // Because every mean comes from the unrepaired frame, a refilled pixel never feeds another
  // pixel's window, unlike VxBadPixRepairInPlace.
  for (size_t i = 0; i < n; ++i)
    if (windowSizes[i] > 0) frame[i] = refill[i];
}

}  // namespace

// ---- steps -----------------------------------------------------------------------------------

void VxMaskCountIntegral(const uint8_t* mask, uint32_t value, int32_t rows, int32_t cols, uint32_t* integral) {
  if (rows < 1) return;
  for (int32_t r = 0; r < rows; ++r) {
    for (int32_t c = 0; c < cols; ++c) {
      const uint32_t here = mask[At(r, c, cols)] == value ? 1u : 0u;
      // Row-major order is required, because each entry reads its left, upper and upper-left
      // neighbours. Out-of-plane reads give 0, so the first row and column need no special case.
      // Example: all four pixels of a 2 x 2 block matching gives integral(1,1) = 1 + 2 + 2 - 1 =
      // 4.
      integral[At(r, c, cols)] = here + VxIntegralAt(integral, rows, cols, r, c - 1) +
                                 VxIntegralAt(integral, rows, cols, r - 1, c) -
                                 VxIntegralAt(integral, rows, cols, r - 1, c - 1);
    }
  }
}

uint32_t VxIntegralAt(const uint32_t* data, int32_t rows, int32_t cols, int32_t r, int32_t c) {
  // The zero outside the plane makes the t - 1 and l - 1 terms of a window count vanish at the top
  // and left edges.
  if (r < 0 || r >= rows || c < 0 || c >= cols) return 0;
  return data[At(r, c, cols)];
}

int32_t VxPixelAt_8u(const uint8_t* data, int32_t rows, int32_t cols, int32_t r, int32_t c) {
  // The -1 cannot be confused with any pixel value, which lies in 0..255.
  if (r < 0 || r >= rows || c < 0 || c >= cols) return -1;
  return data[At(r, c, cols)];
}

void VxWindowCountArea(const uint32_t* integral, int32_t half, int32_t rows, int32_t cols, int32_t r, int32_t c,
                       uint32_t* count, uint32_t* area) {
  // The whole window clipped to the frame, first row and column included.
  const int32_t t = std::max(r - half, 0), l = std::max(c - half, 0);
  // Example: r = c = 0 with half 1 in a 96 x 96 frame gives t = l = 0 and b = e = 1. The count is
  // integral(1,1) alone, and the area is 4.
  const int32_t b = std::min(r + half, rows - 1), e = std::min(c + half, cols - 1);
  *count = VxIntegralAt(integral, rows, cols, b, e) - VxIntegralAt(integral, rows, cols, t - 1, e) -
           VxIntegralAt(integral, rows, cols, b, l - 1) + VxIntegralAt(integral, rows, cols, t - 1, l - 1);
  *area = static_cast<uint32_t>(b - t + 1) * static_cast<uint32_t>(e - l + 1);
}

int32_t VxMaskedWindowPick(const uint32_t* integral, const int32_t* sizeList, int32_t rows, int32_t cols, int32_t r,
                           int32_t c, float minFreeShare) {
  // Only sizeList[0] and sizeList[1] are read. A side below 2 ends the search. Example: an
  // interior 3 x 3 window with 4 matching pixels has free share 1 - 4/9 = 0.56 > 0.5, which picks
  // 3. With 5 matching pixels the share is 0.44, so the 5 x 5 window is tried next.
  for (int32_t k = 0; k < 2; ++k) {
    const int32_t s = sizeList[k];
    if (s < 2) return 0;
    const int32_t h = s / 2;
    uint32_t n = 0, area = 0;
    VxWindowCountArea(integral, h, rows, cols, r, c, &n, &area);
    // At a pixel that itself matches, n is at least 1, so this returns only for a pixel outside
    // the mask.
    if (n == 0) return 0;
    if (1.0f - static_cast<float>(n) / static_cast<float>(area) > minFreeShare) return s;
  }
  return 0;
}

void VxMaskedWindowSearch(const uint8_t* mask, uint32_t value, const uint32_t* integral, int32_t* windowSizes,
                          const int32_t* sizeList, int32_t rows, int32_t cols, float minFreeShare) {
  if (rows < 1) return;
  // Only entries at matching pixels are written; every other entry keeps whatever it held.
  for (int32_t r = 0; r < rows; ++r)
    for (int32_t c = 0; c < cols; ++c)
      if (mask[At(r, c, cols)] == value)
        windowSizes[At(r, c, cols)] = VxMaskedWindowPick(integral, sizeList, rows, cols, r, c, minFreeShare);
}

void VxMaskedWindowSum(const uint8_t* frame, int32_t rows, int32_t cols, int32_t r, int32_t c, int32_t half,
                       uint32_t skipValue, float* sum, float* count) {
  // Whole-number sums stay exact in float while they remain below 2^24.
  float s = 0.0f, k = 0.0f;
  for (int32_t y = std::max(r - half, 0); y <= std::min(r + half, rows - 1); ++y) {
    for (int32_t x = std::max(c - half, 0); x <= std::min(c + half, cols - 1); ++x) {
      const uint8_t v = frame[At(y, x, cols)];
      if (v != skipValue) {
        s += static_cast<float>(v);
        k += 1.0f;
      }
    }
  }
  *sum = s;
  *count = k;
}

void VxMaskedWindowMean(const uint8_t* frame, uint8_t* refill, const int32_t* windowSizes, int32_t rows, int32_t cols,
                        int32_t /*unused*/, uint32_t skipValue) {
  if (rows < 1) return;
  for (int32_t r = 0; r < rows; ++r)
    for (int32_t c = 0; c < cols; ++c) {
      const size_t i = At(r, c, cols);
      // Refill is left unchanged where the window has no non-skip pixel. When refill is the frame
      // itself, refills made earlier in row order count in later windows.
      if (windowSizes[i] > 0) WindowMean(frame, rows, cols, r, c, windowSizes[i] / 2, skipValue, &refill[i]);
    }
}

void VxMaskedRefillPasses(const uint8_t* frame, uint8_t* refill, int32_t* windowSizes, int32_t rows, int32_t cols,
                          int32_t /*unused*/, uint32_t skipValue) {
  if (rows < 1) return;
  const size_t n = static_cast<size_t>(rows) * static_cast<size_t>(cols);
  bool again = true;
  while (again) {
    again = false;
    // Trace: an entry of 5 is skipped in pass 1, sets again because 5 > 4, and drops to 3. In pass
    // 2 it is refilled from its 3 x 3 window and drops to 1. Even entries never reach 3, so they
    // are never refilled. The entries are consumed by these passes.
    for (int32_t r = 0; r < rows; ++r)
      for (int32_t c = 0; c < cols; ++c)
        if (windowSizes[At(r, c, cols)] == 3)
          WindowMean(frame, rows, cols, r, c, 1, skipValue, &refill[At(r, c, cols)]);
    for (size_t i = 0; i < n; ++i) {
      if (windowSizes[i] > 4) again = true;
      if (windowSizes[i] >= 2) windowSizes[i] -= 2;
    }
  }
}

void VxMaskFromValue(const uint8_t* src, uint8_t* mask, int32_t rows, int32_t cols, uint32_t value) {
  if (rows < 1) return;
  const size_t n = static_cast<size_t>(rows) * static_cast<size_t>(cols);
  // The mask holds 1, not 255, so it does not match kSaturated in the repair steps.
  for (size_t i = 0; i < n; ++i) mask[i] = src[i] == value ? 1 : 0;
}

void VxSetWhereMask(uint8_t* frame, const uint8_t* mask, int32_t rows, int32_t cols, uint32_t value, uint8_t newValue) {
  if (rows < 1) return;
  const size_t n = static_cast<size_t>(rows) * static_cast<size_t>(cols);
  for (size_t i = 0; i < n; ++i)
    if (mask[i] == value) frame[i] = newValue;
}

void VxCopyNonZero(const uint8_t* src, uint8_t* dst, int32_t rows, int32_t cols) {
  if (rows < 1) return;
  const size_t n = static_cast<size_t>(rows) * static_cast<size_t>(cols);
  for (size_t i = 0; i < n; ++i)
    if (src[i] != 0) dst[i] = src[i];
}

void VxBadPixRepairCore(uint8_t* frame, const uint8_t* mask, uint32_t* integral, int32_t* windowSizes, uint8_t* refill,
                        const int32_t* sizeList, int32_t rows, int32_t cols, int32_t /*unused1*/, int32_t /*unused2*/,
                        float minFreeShare) {
  // Entries of windowSizes at unmasked pixels are read by the final loop but never written by the
  // search. The caller's values there decide whether those pixels take refill.
  RepairSteps(frame, mask, integral, windowSizes, refill, sizeList, rows, cols, minFreeShare);
}

void VxBadPixRepairInPlace(uint8_t* frame, const uint8_t* mask, uint32_t* integral, int32_t* windowSizes,
                           const int32_t* sizeList, int32_t rows, int32_t cols, uint32_t maskValue, uint32_t skipValue,
                           float minFreeShare) {
  if (rows < 1) return;
  SearchWindows(mask, maskValue, integral, windowSizes, sizeList, rows, cols, minFreeShare);
  for (int32_t r = 0; r < rows; ++r)
    for (int32_t c = 0; c < cols; ++c) {
      const size_t i = At(r, c, cols);
      // The mean is written straight into frame[i], so later pixels in row order see this refill
      // in their windows.
      if (windowSizes[i] > 0) WindowMean(frame, rows, cols, r, c, windowSizes[i] / 2, skipValue, &frame[i]);
    }
}

void VxBadPixRepairIterative(uint8_t* frame, const uint8_t* mask, uint32_t* integral, int32_t* windowSizes,
                             const int32_t* sizeList, int32_t rows, int32_t cols, uint32_t maskValue,
                             uint32_t skipValue, float minFreeShare) {
  if (rows < 1) return;
  SearchWindows(mask, maskValue, integral, windowSizes, sizeList, rows, cols, minFreeShare);
  // Passing the frame as the refill target makes pass-1 refills count in later passes' 3 x 3
  // windows.
  VxMaskedRefillPasses(frame, frame, windowSizes, rows, cols, 0, skipValue);
}

// ---- entry points ----------------------------------------------------------------------------

int32_t VxBadPixRepair(uint8_t* frame, uint16_t cols, uint16_t rows) {
  static constexpr char kName[] = "VxBadPixRepair";
  if (frame == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...input err, ret = %d\n", kName, -1);
    return -1;
  }
  const size_t n = static_cast<size_t>(rows) * cols;
  VxBlocks blocks;
  // Every buffer is checked before the frame is read or written, so an allocation failure leaves
  // the frame untouched.
  auto* integral = blocks.Take<uint32_t>(n);
  auto* windowSizes = blocks.Take<int32_t>(n);
  auto* mask = blocks.Take<uint8_t>(n);
  auto* refill = blocks.Take<uint8_t>(n);
  if (integral == nullptr || windowSizes == nullptr || mask == nullptr || refill == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...malloc err, ret = %d\n", kName, -2);
    return -2;
  }
  // A byte above 254 is exactly 255.
  for (size_t i = 0; i < n; ++i) mask[i] = frame[i] > 254 ? kSaturated : 0;
  // With rows 0, RepairSteps returns at once and the call still returns 0.
  RepairSteps(frame, mask, integral, windowSizes, refill, kVxBadPixWindowSizes, rows, cols, kVxBadPixMinFreeShare);
  return 0;
}

int32_t VxErosion(uint8_t* map, uint16_t cols, uint16_t rows, uint16_t radius) {
  if (map == nullptr) return -1;
  const size_t n = static_cast<size_t>(rows) * cols;
  VxBlocks blocks;
  auto* copy = blocks.Take<uint8_t>(n);
  if (copy == nullptr) return -2;
  // Zeros are found in the unchanged map and cleared in the copy, so zeros written during the pass
  // do not spread further. Example: radius 2 at (0,0) clears rows 0..2, columns 0..2.
  std::memcpy(copy, map, n);
  const int32_t R = radius;
  for (int32_t r = 0; r < rows; ++r) {
    for (int32_t c = 0; c < cols; ++c) {
      if (map[At(r, c, cols)] != 0) continue;
      // Nonzero values other than 1 are kept outside the cleared squares.
      for (int32_t y = std::max(r - R, 0); y <= std::min(r + R, rows - 1); ++y)
        std::memset(copy + At(y, std::max(c - R, 0), cols), 0,
                    static_cast<size_t>(std::min(c + R, cols - 1) - std::max(c - R, 0) + 1));
    }
  }
  std::memcpy(map, copy, n);
  return 0;
}

int32_t VxMeanImage3x3(const uint8_t* frame, int32_t rows, int32_t cols, uint8_t* mean) {
  // The one-pixel reflected border needs a second row and column to reflect.
  if (frame == nullptr || mean == nullptr || rows < 2 || cols < 2) return -1;
  // 3 x 3 mean over a copy with a one-pixel border reflected without repeating the edge.
  const int32_t bc = cols + 2;
  VxBlocks blocks;
  auto* bordered = blocks.Take<uint8_t>(static_cast<size_t>(rows + 2) * bc);
  auto* colSums = blocks.Take<uint32_t>(static_cast<size_t>(bc));
  // One check covers both requested blocks.
  if (!blocks.ok()) return -2;
  VxPadPlane(frame, cols, rows, cols, bordered, bc, VxMargins{1, 1, 1, 1}, VxBorderRule::kReflect101);
  for (int32_t r = 0; r < rows; ++r) {
    const uint8_t* top = bordered + static_cast<size_t>(r) * bc;
    // Vertical 3-sums for each bordered column of output row r. The running horizontal sum then
    // adds column c + 2 and drops column c.
    for (int32_t x = 0; x < bc; ++x) colSums[x] = top[x] + top[x + bc] + top[x + 2 * bc];
    float sum = static_cast<float>(colSums[0] + colSums[1]);
    for (int32_t c = 0; c < cols; ++c) {
      sum += static_cast<float>(colSums[c + 2]);
      // The float constant lies just above 1/9. Nine 255s (sum 2295) therefore give exactly 255,
      // while a sum of 2294 gives 254.
      const int32_t m = vx_cvtt_i32(sum * 0.11111111f);
      mean[At(r, c, cols)] = static_cast<uint8_t>(std::clamp(m, 0, 255));
      sum -= static_cast<float>(colSums[c]);
    }
  }
  return 0;
}

int32_t VxBadPixselDetect(const uint8_t* frame, uint16_t rows, uint16_t cols, uint8_t* map) {
  static constexpr char kName[] = "VxBadPixselDetect";
  // The one-pixel reflected border needs a second row and column to reflect.
  if (frame == nullptr || map == nullptr || rows < 2 || cols < 2) return -1;
  const size_t n = static_cast<size_t>(rows) * cols;
  VxBlocks blocks;
  auto* mean = blocks.Take<uint8_t>(n);
  if (mean == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:'%s' VxSafeAlloc error, ret = -2\n", kName);
    return -2;
  }
  // Pointers and sizes were checked above, so the only failure left here is allocation, which this
  // reports as -2.
  if (VxMeanImage3x3(frame, rows, cols, mean) != 0) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:'%s' VxMeanImage error, ret = %d\n", kName, -2);
    return -2;
  }
  // Mean above 254 means all nine pixels are 255.
  for (size_t i = 0; i < n; ++i) map[i] = mean[i] > 254 ? 0 : 1;
  // The mean plane is not read after this point.
  blocks.ReleaseAll();
  // Radius 2 widens each 0 to the 5 x 5 square around it. Note the erosion takes cols before rows.
  if (VxErosion(map, cols, rows, 2) != 0) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:'%s' VxErosion error, ret = %d\n", kName, -3);
    return -3;
  }
  return 0;
}
