/*
 * Builds linear grey-level stretches of 8-bit pixels and plots of a histogram or a 256-entry
 * mapping. Most stretches first find a pair of bounds: from the pixel extremes, from the range of
 * occupied levels, or from a twice-smoothed histogram through ClipBounds. StretchTable then turns
 * the bounds into a 256-entry table, and every pixel is mapped through it. VxInnerStretch_8u
 * instead computes each inner sample in float. Functions writing a VxImage accept an existing *dst
 * only when its size matches and its 8-bit row view is ok; otherwise they create a DEPTH_8U target
 * through TargetImage and hand it to *dst only after every pixel is written.
 */
#include "image/vx_hist_stretch.h"

#include <algorithm>
#include <cstddef>

#include "image/vx_block.h"
#include "image/vx_hist_smooth.h"
#include "image/vx_numeric.h"

int32_t VxInnerStretch_8u(const uint8_t* src, int16_t width, int16_t height, int16_t border, uint8_t* dst) {
  if (src == nullptr || dst == nullptr || width < 1 || height < 1) return -1;
  if (border < 0 || border >= width || border >= height) return -1;
  const int32_t w = width, h = height, b = border;
  // Offset of sample (y, x) in the packed plane, computed in ptrdiff_t.
  auto at = [w](int32_t y, int32_t x) { return static_cast<ptrdiff_t>(y) * w + x; };
  uint8_t lo = src[at(b, b)], hi = lo;
  for (int32_t y = b; y < h - b; ++y)
    for (int32_t x = b; x < w - b; ++x) {
      const uint8_t v = src[at(y, x)];
      if (v < lo) lo = v;
      if (v > hi) hi = v;
    }
  // A flat region gets no scale; that case writes hi directly below, so no division by zero
  // occurs.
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
        // Samples at or beyond the bounds are pinned, so only the open range goes through the
        // float product; lo = 10, hi = 60, v = 35 gives 25 x 5.1 = 127.5, truncated to 127.
        dst[i] = v <= lo ? 0 : (v >= hi ? 255 : static_cast<uint8_t>(vx_cvtt_i32(static_cast<float>(v - lo) * scale)));
      }
    }
  return 0;
}

namespace {

// The 256 outputs of the stretch rule for bounds lo and hi.
void StretchTable(int32_t lo, int32_t hi, uint8_t table[256]) {
  const int32_t d = hi - lo;
  for (int32_t v = 0; v < 256; ++v) {
    if (d == 0) {
      table[v] = 255;
      continue;
    }
    // Adding d >> 1 rounds non-negative quotients to nearest: lo = 10, hi = 200, v = 105 gives (95
    // x 255 + 95) / 190 = 128; levels below lo give 0 or less, clamped next.
    const int32_t out = ((v - lo) * 255 + (d >> 1)) / d;
    table[v] = static_cast<uint8_t>(out < 0 ? 0 : (out > 255 ? 255 : out));
  }
}

// The bounds of VxHistClipStretch_8u on the smoothed histogram h.
void ClipBounds(const int32_t h[256], int32_t t, int32_t* loOut, int32_t* hiOut) {
  int32_t lo = 0;
  if (h[0] <= t) {
    int64_t before = 0, cum = h[0];
    int32_t i = 0;
    // Walks up until the cumulative count passes t, with before holding the count up to the
    // previous level; it also stops at 255 when t is never passed.
    while (cum <= t && i < 255) {
      before = cum;
      cum += h[++i];
    }
    // i is chosen when before lies farther below t than cum lies above it, else i - 1; t = 100,
    // before = 90, cum = 130: 10 > 30 fails, so lo = i - 1.
    lo = (i == 0 || i == 255) ? i : (t - before > cum - t ? i : i - 1);
  }
  // From the top, k skips levels whose smoothed count is below 2, then j skips levels above 0.8 t;
  // both stop at 0.
  int32_t k = 255;
  while (k > 0 && h[k] < 2) --k;
  int32_t j = k > 0 ? k - 1 : 0;
  while (j > 0 && static_cast<double>(h[j]) > 0.8 * static_cast<double>(t)) --j;
  int32_t p = j > 0 ? j - 1 : 0;
  int64_t cum = 0;
  // A negative t skips the downward walk, leaving hi at p.
  if (t >= 0) {
    // Each round steps p down once, and once more when the level reached is below t, adding only
    // that second level's count; it ends when cum exceeds t or p reaches 0.
    do {
      if (p == 0) break;
      --p;
      if (h[p] < t) {
        if (p == 0) break;
        --p;
        cum += h[p];
      }
    } while (cum <= t);
  }
  int32_t hi = p;
  // Levels 0 and 255 stay; otherwise hi becomes p, when h[p] - cum + t > cum - t, or p + 1.
  if (hi != 0 && hi != 255) hi = hi + 1 - (h[hi] - cum + t > cum - t ? 1 : 0);
  *loOut = lo;
  *hiOut = hi;
}

bool SameSize(const VxImage* image, int32_t width, int32_t height) {
  return image->width == width && image->height == height;
}

// *dst, or a new DEPTH_8U image of height x width held by created. Null when that fails.
VxImage* TargetImage(VxImage** dst, int32_t width, int32_t height, VxImageHolder& created) {
  if (*dst != nullptr) return *dst;
  // VxSize takes rows first, so height precedes width.
  const VxSize size{height, width};
  *created.out() = VxCreateImage(&size, DEPTH_8U);
  return created.get();
}

}  // namespace

int32_t VxHistClipStretch_8u(const uint8_t* src, uint16_t width, uint16_t height, float fraction, uint8_t* dst) {
  if (src == nullptr || dst == nullptr) return -1;
  const int64_t n = static_cast<int64_t>(width) * height;
  const int32_t t = vx_cvtt_i32(static_cast<float>(n) * fraction);
  int32_t h[256] = {}, s[256];
  for (int64_t i = 0; i < n; ++i) ++h[src[i]];
  // s is scratch: the second pass writes back into h, keeping in and out distinct as
  // VxSmoothHist121 requires.
  VxSmoothHist121(h, s);
  VxSmoothHist121(s, h);
  int32_t lo, hi;
  ClipBounds(h, t, &lo, &hi);
  uint8_t table[256];
  StretchTable(lo, hi, table);
  // Each pixel is read before its own slot is written, so dst may equal src.
  for (int64_t i = 0; i < n; ++i) dst[i] = table[src[i]];
  return 0;
}

int32_t VxStretchMinMax_8u(const VxImage* src, VxImage** dst) {
  const VxRows<const uint8_t> in(src);
  if (dst == nullptr || !in.ok()) return -1;
  // The existing destination's depth is not compared, only its size and row view.
  if (*dst != nullptr && (!SameSize(*dst, src->width, src->height) || !VxRows<uint8_t>(*dst).ok())) return -1;
  VxImageHolder created;
  VxImage* out = TargetImage(dst, src->width, src->height, created);
  if (out == nullptr) return -2;
  const VxRows<uint8_t> to(out);
  int32_t lo = 255, hi = 0;
  for (int32_t y = 0; y < src->height; ++y) {
    const uint8_t* row = in[y];
    for (int32_t x = 0; x < src->width; ++x) {
      if (row[x] < lo) lo = row[x];
      if (row[x] > hi) hi = row[x];
    }
  }
  uint8_t table[256];
  StretchTable(lo, hi, table);
  for (int32_t y = 0; y < src->height; ++y) {
    const uint8_t* row = in[y];
    uint8_t* o = to[y];
    for (int32_t x = 0; x < src->width; ++x) o[x] = table[row[x]];
  }
  if (created) *dst = created.release();
  return 0;
}

int32_t VxStretchHistRange_8u(const uint8_t* src, uint16_t width, uint16_t height, uint8_t* dst) {
  if (src == nullptr || dst == nullptr) return -1;
  const int64_t n = static_cast<int64_t>(width) * height;
  // With n > 0 at least one bin is non-zero, so both walks below stop inside 0..255.
  if (n == 0) return 0;
  uint32_t h[256] = {};
  for (int64_t i = 0; i < n; ++i) ++h[src[i]];
  int32_t lo = 0, hi = 255;
  while (h[lo] == 0) ++lo;
  while (h[hi] == 0) --hi;
  uint8_t table[256];
  StretchTable(lo, hi, table);
  for (int64_t i = 0; i < n; ++i) dst[i] = table[src[i]];
  return 0;
}

int32_t VxCalcHist_8u(const VxImage* img, uint32_t* hist, uint32_t lo, int32_t hi) {
  if (hist == nullptr) return -1;
  const int64_t top = static_cast<int64_t>(hi) - static_cast<int64_t>(lo);
  // Clearing comes before any image check, so hist is zeroed even when the image is then refused;
  // hi below lo clears nothing.
  for (int64_t i = 0; i <= top; ++i) hist[i] = 0;
  if (img == nullptr) return -1;
  if (img->depth != DEPTH_8U) return -2;
  if (static_cast<int64_t>(img->width) * img->height < 1) return -3;
  const VxRows<const uint8_t> in(img);
  if (!in.ok()) return -1;
  for (int32_t y = 0; y < img->height; ++y) {
    const uint8_t* row = in[y];
    for (int32_t x = 0; x < img->width; ++x) {
      // v is int64 so the tests against unsigned lo and signed hi both run in signed 64-bit
      // arithmetic.
      const int64_t v = row[x];
      if (v >= lo && v <= hi) ++hist[v - lo];
    }
  }
  return 0;
}

int32_t VxDrawHistogram(const int32_t* hist, int32_t width, int32_t height, int32_t bins, VxImage** dst) {
  if (hist == nullptr || bins == 0 || dst == nullptr) return -1;
  int32_t m = 0;
  for (int32_t b = 0; b < bins; ++b) m = std::max(m, hist[b]);
  if (m == 0 || bins < 0) m = 1;
  if (*dst != nullptr && (!SameSize(*dst, width, height) || !VxRows<uint8_t>(*dst).ok())) return -1;
  VxImageHolder created;
  VxImage* out = TargetImage(dst, width, height, created);
  if (out == nullptr) return -2;
  const VxRows<uint8_t> to(out);
  // Rows per count in 8.8 fixed point: height 100, m = 50 gives 512, and a count of 25 gives (512
  // x 25 + 128) / 256 = 50 rows, top at row 50.
  const int64_t ys = (static_cast<int64_t>(height) << 8) / m;
  // Columns per bin in 8.8 fixed point; pos starts half a column in, so bin edges round to the
  // nearest column.
  const int64_t xs = (static_cast<int64_t>(width) << 8) / bins;
  int64_t pos = 128;
  for (int32_t b = 0; b < bins; ++b) {
    const int64_t next = pos + xs;
    const int64_t top = std::max<int64_t>(height - (ys * hist[b] + 128) / 256, 0);
    for (int64_t c = std::max<int64_t>(pos / 256, 0); c < next / 256 && c < width; ++c)
      for (int64_t y = top; y < height; ++y) {
        uint8_t& px = to[y][c];
        // Pixels already non-zero are kept, so marks in a supplied destination survive.
        if (px == 0) px = 255;
      }
    pos = next;
  }
  if (created) *dst = created.release();
  return 0;
}

int32_t VxDrawCurve256(const int32_t* table, int32_t width, int32_t height, VxImage** dst) {
  if (table == nullptr || dst == nullptr) return -1;
  if (*dst != nullptr && (!SameSize(*dst, width, height) || !VxRows<uint8_t>(*dst).ok())) return -1;
  VxImageHolder created;
  VxImage* out = TargetImage(dst, width, height, created);
  if (out == nullptr) return -2;
  const VxRows<uint8_t> rows(out);
  // Writes value into column c for rows from up to to, exclusive, clipped to 0..height - 1.
  auto paint = [&](int64_t c, int64_t from, int64_t to, uint8_t value) {
    for (int64_t y = std::max<int64_t>(from, 0); y < std::min<int64_t>(to, height); ++y) rows[y][c] = value;
  };
  int64_t pos = 128;
  for (int32_t v = 0; v < 256; ++v) {
    // Identity row for level v: level 0 lands at height and reaches the last row only, 255 lands
    // at row 0.
    const int32_t d = std::max(
        vx_cvtt_i32(static_cast<float>(height) - static_cast<float>(static_cast<int64_t>(v) * height) / 255.0f), 0);
    const int64_t e = std::max<int64_t>(
        height -
            static_cast<int64_t>(vx_cvtt_i32(static_cast<double>(static_cast<int64_t>(height) * table[v]) / 255.0)),
        0);
    // Entry v covers width / 256 columns in 8.8 fixed point, from pos / 256 up to (pos + width) /
    // 256, exclusive.
    for (int64_t c = std::max<int64_t>(pos / 256, 0); c < (pos + width) / 256 && c < width; ++c) {
      paint(c, e - 2, e + 2, 100);
      // Painted after the curve band, so the identity line wins where the two cross.
      paint(c, d - 1, d + 1, 128);
    }
    pos += width;
  }
  if (created) *dst = created.release();
  return 0;
}
