/*
 * Builds a packed bit image of an 8-bit frame. The frame is run through the enhancement hook into
 * a temporary image, and the local-threshold steps then yield three byte planes. A bit is set only
 * where the last plane and the trimmed-mean mask of the first plane are both nonzero.
 * VxTrimmedMeanMask_8u makes that mask, overwriting the middle plane. The output array is either
 * the caller's or one allocated here, handed over only when every bit has been set.
 */
#include "quality/vx_binimg_enhance.h"

#include <cstring>

#include "image/vx_binimg.h"
#include "image/vx_block.h"
#include "image/vx_log.h"
#include "quality/vx_enhance_chain.h"

namespace {

constexpr uint16_t kBad = 0xFFFF;
constexpr uint16_t kMemory = 0xFFFE;
constexpr int64_t kMaxPixels = 32767;

}  // namespace

int32_t VxTrimmedMeanMask_8u(const uint8_t* src, int32_t width, int32_t height, uint8_t* dst) {
  const int64_t n = VxPlaneCount(width, height);
  if (src == nullptr || dst == nullptr || n <= 0) return 0;
  int64_t h[256] = {};
  for (int64_t i = 0; i < n; ++i) ++h[src[i]];
  // k is 5 % of the pixel count, rounded: n = 100 gives k = 5, while n = 9 gives k = 0 and no tail
  // is cut.
  const int64_t k = (n + 10) / 20;
  int32_t lo = 0, hi = 255;
  int32_t threshold = 255;
  if (k >= 1) {
    int64_t count = 0;
    while (count < k && lo <= 255) count += h[lo++];
    count = 0;
    while (count < k && hi >= 0) count += h[hi--];
    threshold = static_cast<uint8_t>(hi);  // the upper bound as a byte
  }
  if (lo <= hi) {
    int64_t s = 0, c = 0;
    for (int32_t v = lo; v <= hi; ++v) {
      s += v * h[v];
      c += h[v];
    }
    // The mean of the middle levels is taken in 8.8 fixed point and rounded: s = 1000 and c = 8
    // give (32000 + 128) >> 8 = 125.
    if (c > 0) threshold = static_cast<int32_t>(((s * 256) / c + 128) >> 8);
  }
  for (int64_t i = 0; i < n; ++i) dst[i] = src[i] < threshold ? 0 : 255;
  return 0;
}

uint16_t VxGenBinImgEnhance(const VxImage* frame, uint64_t** words, uint16_t* wordCount) {
  const VxRows<const uint8_t> in(frame);
  if (!in.ok() || frame->depth != DEPTH_8U || words == nullptr || wordCount == nullptr) return kBad;
  const int64_t n = int64_t{in.width()} * in.height();
  if (n > kMaxPixels) return kMemory;  // the counts and bit indices are 16-bit
  VxBlocks planes;
  auto* e = planes.Take<uint8_t>(n);
  auto* m = planes.Take<uint8_t>(n);
  auto* d = planes.Take<uint8_t>(n);
  if (!planes.ok()) return kMemory;
  // One word holds 64 pixels, rounded up: 130 pixels give 2 + 1 = 3 words.
  const auto count = static_cast<uint16_t>((n >> 6) + ((n & 63) != 0 ? 1 : 0));
  *wordCount = count;
  VxBlocks own;
  uint64_t* arr = *words;
  if (arr == nullptr && (arr = own.Take<uint64_t>(count)) == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxGenBinImg...pRet == NULL\n");
    return kMemory;
  }
  const VxSize size{in.height(), in.width()};
  VxImageHolder t(VxCreateImage(&size, DEPTH_8U));
  if (!t) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxCreateImage...tmp_u8 == NULL\n");
    return kMemory;
  }
  (void)VxImPrepare(frame, t.get());  // on failure t holds the frame as passed
  const int32_t rc = VxLocalThresholdFlags(t.get(), e, m, d);
  if (rc != 0) return static_cast<uint16_t>(rc);
  VxTrimmedMeanMask_8u(e, in.width(), in.height(), m);
  // The array is cleared before any bit is set, including an array the caller passed.
  std::memset(arr, 0, sizeof(uint64_t) * count);
  for (int64_t i = 0; i < n; ++i) {
    if (d[i] != 0 && m[i] != 0 && VxSetBitValue(arr, static_cast<uint16_t>(i), count, 1) != 0) {
      VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxGenBinImg...VxSetBitValue != 0\n");
      return kBad;
    }
  }
  // Keep takes arr out of own's care so it survives the return; on the earlier returns own gives
  // it back.
  own.Keep(arr);
  *words = arr;
  return 0;
}
