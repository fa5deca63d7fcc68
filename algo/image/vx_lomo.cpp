/*
 * Tone maps 8-bit images. Lomo copies the source into a packed plane, box-blurs it with radius r,
 * and counts a histogram of the blurred plane. One of three variants turns that histogram into a
 * 256-entry curve, mostly the logistic step of CurveEntry centred on a mean level. The unblurred
 * plane is then mapped through the curve into dst, which is created when null. Each call that
 * reaches the mapping overwrites g_lastCurve, which VxLomoLastCurve returns.
 */
#include "image/vx_lomo.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "image/vx_block.h"
#include "image/vx_hist_smooth.h"
#include "image/vx_local_threshold.h"
#include "image/vx_log.h"
#include "image/vx_numeric.h"

namespace {

int32_t g_lastCurve[256] = {};

using Hist = int64_t[256];
using Table = int32_t[256];

// Computes the logistic step 256 / (1 + e^(-(v - mu) / (w k))), rounded and capped at 255. At v =
// mu it gives trunc(128.5) = 128.
int32_t CurveEntry(int32_t v, int32_t mu, int32_t w, float k) {
  const float q = static_cast<float>(v - mu) / static_cast<float>(w);
  const float t = -q / k;
  const double y = 256.0 / (1.0 + std::pow(2.7182817, static_cast<double>(t)));
  return std::min(255, vx_cvtt_i32(y + 0.5));
}

int32_t MeanLevel(const Hist h, int32_t lo, int32_t hi) {
  if (lo > hi) return 127;
  int64_t t = 0, s = 0;
  for (int32_t v = lo; v <= hi; ++v) {
    t += h[v];
    s += h[v] * v;
  }
  // Returns the rounded mean level. For example, counts of 1 at 10 and 11 give (21 + 1) / 2 = 11;
  // an empty range gives 127.
  return t == 0 ? 127 : static_cast<int32_t>((s + t / 2) / t);
}

// The highest level present at or below top, or -1; the lowest present, or 256.
int32_t HighestPresent(const Hist h, int32_t top) {
  for (int32_t v = top; v >= 0; --v)
    if (h[v] > 0) return v;
  return -1;
}
int32_t LowestPresent(const Hist h) {
  for (int32_t v = 0; v < 256; ++v)
    if (h[v] > 0) return v;
  return 256;
}

// lo and hi of the first variant (clipWhite as given).
void PresentRange(const Hist h, bool clipWhite, int32_t* lo, int32_t* hi) {
  *lo = std::min(LowestPresent(h), 255);
  int32_t top = HighestPresent(h, 255);
  // With clipWhite set and any pixel at 255, the top becomes the highest level present at or below
  // 250.
  if (clipWhite && h[255] > 0) top = HighestPresent(h, 250);
  *hi = std::max(top, 0);
}

// Levels lo..hi from entry(v); below lo 0; above hi the entry of hi.
template <class Entry>
void FillTable(Table table, int32_t lo, int32_t hi, Entry entry) {
  std::memset(table, 0, sizeof(Table));
  for (int32_t v = lo; v <= hi; ++v) table[v] = entry(v);
  // Levels above hi repeat the entry at hi, so the curve is flat past the range.
  for (int32_t v = hi + 1; v < 256; ++v) table[v] = table[hi];
}

// The first level from top down at which the running count reaches c, or 0.
int32_t DownTo(const Hist h, int32_t top, int64_t c) {
  int64_t cum = 0;
  for (int32_t v = top; v >= 0; --v) {
    cum += h[v];
    if (cum >= c) return v;
  }
  return 0;
}
// The first level from 0 up at which the running count reaches c, or 255.
int32_t UpTo(const Hist h, int64_t c) {
  int64_t cum = 0;
  for (int32_t v = 0; v < 256; ++v) {
    cum += h[v];
    if (cum >= c) return v;
  }
  return 255;
}

enum class Variant { kClipWhite, kPercentile, kPeak };

void TableV1(const Hist h, float k, bool clipWhite, Table table) {
  int32_t lo, hi;
  PresentRange(h, clipWhite, &lo, &hi);
  const int32_t mu = MeanLevel(h, lo, hi);
  FillTable(table, lo, hi, [&](int32_t v) { return CurveEntry(v, mu, hi - lo + 1, k); });
}

void TableV2(const Hist h, int64_t n, float k, bool percentile, Table table) {
  int32_t lo, hi;
  if (percentile) {
    // Sets percentile bounds. With n = 1000, c = 100, so hi is where the top 100 pixels are
    // reached from 255 down, and lo is where the bottom 100 are reached from 0 up.
    const int64_t c = vx_cvtt_i32(static_cast<float>(n) * 0.1f);
    hi = DownTo(h, 255, c);
    lo = UpTo(h, c);
  } else {
    PresentRange(h, false, &lo, &hi);
  }
  // A range starting above 60 switches to the linear ramp below.
  if (lo > 60) k = 0.0f;
  const int32_t mu = MeanLevel(h, lo, hi);
  const int32_t w = hi - lo + 1;
  FillTable(table, lo, hi, [&](int32_t v) {
    if (k > 0.0f) return CurveEntry(v, mu, w, k);
    // Computes the linear ramp. For example, lo = 70 and hi = 199 give w = 130, and the entry at
    // 199 is trunc(256 x 129 / 130) = 254.
    return std::min(255, vx_cvtt_i32(256.0f * static_cast<float>(v - lo) / static_cast<float>(w)));
  });
}

void TableV3(Hist h, int64_t n, float k, Table table) {
  Hist once;
  // Smoothing twice overwrites the caller's histogram, which the peak and percentile steps then
  // read.
  VxSmoothHist121(h, once);
  VxSmoothHist121(once, h);
  int32_t p = 255;
  // The peak search covers 201..255, scanning down with >=, so a tie goes to the lower level.
  for (int32_t v = 254; v >= 201; --v)
    if (h[v] >= h[p]) p = v;
  const double peak = static_cast<double>(h[p]);
  const double fifth = 0.2 * static_cast<double>(n);
  int32_t limit = 255;
  if (peak > fifth) {
    limit = p;
    // From the peak, limit walks down while the count stays at least a fifth of all pixels or at
    // least 0.85 of the peak, stopping at 200.
    while (limit > 200) {
      const auto count = static_cast<double>(h[limit]);
      if (count < fifth && count < 0.85 * peak) break;
      --limit;
    }
  }
  int64_t below = 0;
  for (int32_t v = 0; v <= limit; ++v) below += h[v];
  // The 10 % percentiles are taken only among pixels at or below limit.
  const int64_t c = vx_cvtt_i32(0.1f * static_cast<float>(below));
  const int32_t hi = DownTo(h, limit, c);
  const int32_t lo = UpTo(h, c);
  const int32_t mu = MeanLevel(h, lo, hi);
  // A floor of 50 on the width bounds the slope of the curve on narrow ranges.
  const int32_t w = std::max(hi - lo + 1, 50);
  for (int32_t v = 0; v < 256; ++v) table[v] = CurveEntry(v, mu, w, k);
}

int32_t Lomo(const VxImage* src, VxImage** dst, float k, uint32_t r, Variant variant, uint8_t option) {
  const VxRows<const uint8_t> in(src);
  if (dst == nullptr || !in.ok()) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxLomoU8Image.........input image is not reliable\n");
    return -1;
  }
  if (*dst != nullptr &&
      ((*dst)->width != src->width || (*dst)->height != src->height || !VxRows<uint8_t>(*dst).ok())) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxLomoU8Image.........size not reliable\n");
    return -2;
  }
  const int32_t w = src->width, h = src->height;
  // Sizes must fit the uint16 arguments of VxBoxMean_u8, and a radius of 1 or more must be below
  // both sides for its reflection.
  if (w < 1 || h < 1 || w > UINT16_MAX || h > UINT16_MAX ||
      (r >= 1 && (r >= static_cast<uint32_t>(w) || r >= static_cast<uint32_t>(h)))) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxLomoU8Image.........input image is not reliable\n");
    return -1;
  }
  VxImageHolder created;
  VxImage* out = *dst;
  if (out == nullptr) {
    const VxSize size{h, w};
    *created.out() = VxCreateImage(&size, DEPTH_8U);
    if (!created) return -2;
    out = created.get();
  }
  // The source as a packed plane (image rows are padded to 4 bytes), and its blur.
  const int64_t n = static_cast<int64_t>(w) * h;
  VxBlocks blocks;
  uint8_t* plane = blocks.Take<uint8_t>(n);
  uint8_t* blurred = blocks.Take<uint8_t>(n);
  // *dst is set only at the end, so a failure here leaves it as the caller gave it.
  if (!blocks.ok()) return -2;
  for (int32_t y = 0; y < h; ++y) std::memcpy(plane + static_cast<ptrdiff_t>(y) * w, in[y], w);
  if (r < 1)
    std::memcpy(blurred, plane, static_cast<size_t>(n));
  else if (VxBoxMean_u8(plane, static_cast<uint16_t>(w), static_cast<uint16_t>(h), static_cast<uint16_t>(r), blurred) !=
           0)
    return -2;

  Hist hist = {};
  for (int64_t i = 0; i < n; ++i) ++hist[blurred[i]];
  Table table;
  switch (variant) {
    case Variant::kClipWhite: TableV1(hist, k, option != 0, table); break;
    case Variant::kPercentile: TableV2(hist, n, k, option != 0, table); break;
    case Variant::kPeak: TableV3(hist, n, k, table); break;
  }
  // The curve is saved only once every failure path is past.
  std::memcpy(g_lastCurve, table, sizeof(Table));
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* in = plane + static_cast<ptrdiff_t>(y) * w;
    uint8_t* o = VxRows<uint8_t>(out)[y];
    // The histogram comes from the blurred plane, but the lookup reads the unblurred one.
    for (int32_t x = 0; x < w; ++x) o[x] = static_cast<uint8_t>(table[in[x]] & 0xFF);
  }
  if (created) *dst = created.release();
  return 0;
}

}  // namespace

int32_t VxLomoU8Image(const VxImage* src, VxImage** dst, float k, uint32_t r, uint8_t clipWhite) {
  return Lomo(src, dst, k, r, Variant::kClipWhite, clipWhite);
}

int32_t VxLomoU8Image_v2(const VxImage* src, VxImage** dst, float k, uint32_t r, uint8_t percentile) {
  return Lomo(src, dst, k, r, Variant::kPercentile, percentile);
}

int32_t VxLomoU8Image_v3(const VxImage* src, VxImage** dst, float k, uint32_t r) {
  return Lomo(src, dst, k, r, Variant::kPeak, 0);
}

const int32_t* VxLomoLastCurve() { return g_lastCurve; }
