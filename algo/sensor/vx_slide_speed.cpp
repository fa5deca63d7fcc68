/*
 * Judges whether a finger moved too fast between two frames, returning 0 when acceptable, 1 or 2
 * when too fast, and -1 on bad input or a failed allocation or detection. VxEnrollSpeedFastJustify
 * computes each frame's coverage percent and non-finger verdict. Then velt_DetectPairPoints
 * smooths each frame with a 5 x 5 box, takes the Sobel magnitude and keeps local maxima as points.
 * velt_MatchPairPoints compares 15 x 15 patches around every point pair and pops pairs greedily
 * from the cheapest. velt_SpeedJudgeFromPairs weighs the coverage difference and the cheapest
 * pair's shift against three global thresholds that the setters may change between calls.
 */
#include "sensor/vx_slide_speed.h"

#include <cfloat>
#include <cmath>
#include <cstring>

#include "image/vx_alloc.h"
#include "image/vx_block.h"
#include "image/vx_border.h"
#include "image/vx_log.h"
#include "net/vx_nonfinger_feature.h"

// Shared by every call and changed only by the setters below, which accept any value;
// velt_SpeedJudgeFromPairs reads them on each verdict.
float g_speedCoverThr = 20.0f;
float g_speedMoveThr = 15.0f;
float g_speedCostThr = 30.0f;

void velt_SetSpeedCoverThr(float thr) { g_speedCoverThr = thr; }
void velt_SetSpeedMoveThr(float thr) { g_speedMoveThr = thr; }
void velt_SetSpeedCostThr(float thr) { g_speedCostThr = thr; }

namespace {

// Scanning from 7 to size - 8 keeps the 15 x 15 patch (kHalf 7) around every detected point inside
// the frame.
constexpr int32_t kMargin = 7;       // scan margin of the detection
// The window is 21 x 21 clipped at the edges; equal neighbours do not disqualify a point, so a
// flat plateau can yield several points.
constexpr int32_t kPeakRadius = 10;  // a maximum has no strictly greater magnitude this close
constexpr float kMinMagnitude = 2.0f;
constexpr int32_t kHalf = 7;  // half side of a patch

// x goes in the low 16 bits and y in the high 16; velt_ExtractPatch15 unpacks the same layout.
// Example: x = 5, y = 3 packs to 0x00030005.
uint32_t PackPoint(VxSpeedPoint p) {
  return static_cast<uint32_t>(static_cast<uint16_t>(p.x)) | (static_cast<uint32_t>(static_cast<uint16_t>(p.y)) << 16);
}

// Percent of pixels below 251 (integer division).
int32_t Coverage(const uint8_t* frame, uint32_t n) {
  uint32_t covered = 0;
  for (uint32_t i = 0; i < n; ++i) covered += frame[i] < 251 ? 1u : 0u;
  // n must be nonzero; VxEnrollSpeedFastJustify refuses zero sizes first. Example: 337 of 1000
  // pixels below 251 gives 33.
  return static_cast<int32_t>(static_cast<uint64_t>(covered) * 100u / n);
}

bool IsMaximum(const float* mag, int32_t rows, int32_t cols, int32_t y, int32_t x) {
  // The point compares equal to itself, so only a strictly greater neighbour rejects it.
  const float v = mag[static_cast<size_t>(y) * cols + x];
  const int32_t y0 = y - kPeakRadius < 0 ? 0 : y - kPeakRadius;
  const int32_t y1 = y + kPeakRadius > rows - 1 ? rows - 1 : y + kPeakRadius;
  const int32_t x0 = x - kPeakRadius < 0 ? 0 : x - kPeakRadius;
  const int32_t x1 = x + kPeakRadius > cols - 1 ? cols - 1 : x + kPeakRadius;
  for (int32_t r = y0; r <= y1; ++r) {
    const float* line = mag + static_cast<size_t>(r) * cols;
    for (int32_t c = x0; c <= x1; ++c)
      if (line[c] > v) return false;
  }
  return true;
}

}  // namespace

int32_t velt_PointListAlloc(VxSpeedPointList* list) {
  if (list == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...list = NULL, ret = -1\n", __func__);
    return -1;
  }
  // count is reset before the allocation, so a list whose allocation failed reads as empty; its
  // capacity is kVxSpeedMaxPoints.
  list->count = 0;
  list->points = reinterpret_cast<VxSpeedPoint*>(VxSafeAlloc(kVxSpeedMaxPoints * sizeof(VxSpeedPoint)));
  if (list->points == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...point buffer allocation failed, ret = -2\n", __func__);
    return -2;
  }
  return 0;
}

int32_t velt_PointListFree(VxSpeedPointList* list) {
  if (list == nullptr) return -1;
  VxSafeFree(list->points);
  list->points = nullptr;
  list->count = 0;
  return 0;
}

void velt_ExtractPatch15(const uint8_t* frame, int32_t rows, int32_t cols, uint32_t point, uint16_t out[225]) {
  if (frame == nullptr || out == nullptr) return;
  const int32_t x = static_cast<int16_t>(point & 0xFFFFu);
  const int32_t y = static_cast<int16_t>(point >> 16);
  uint16_t* o = out;
  // Samples are written row by row, 15 per row; positions off the frame get kVxSpeedPatchInvalid
  // instead of a pixel.
  for (int32_t r = y - kHalf; r <= y + kHalf; ++r) {
    const bool rowIn = r >= 0 && r < rows;
    for (int32_t c = x - kHalf; c <= x + kHalf; ++c, ++o)
      *o = rowIn && c >= 0 && c < cols ? frame[static_cast<size_t>(r) * cols + c] : kVxSpeedPatchInvalid;
  }
}

float velt_PatchDiffDeviation(const uint16_t a[225], const uint16_t b[225]) {
  if (a == nullptr || b == nullptr) return FLT_MAX;
  int32_t d[kVxSpeedPatchSamples];
  int32_t k = 0;
  int32_t sum = 0;
  for (uint32_t i = 0; i < kVxSpeedPatchSamples; ++i) {
    const int16_t sa = static_cast<int16_t>(a[i]);
    const int16_t sb = static_cast<int16_t>(b[i]);
    // A sample reading -1 as int16 in either patch is left out, so only positions counted in both
    // enter the statistic.
    if (sa == -1 || sb == -1) continue;
    d[k] = sa - sb;
    sum += d[k];
    ++k;
  }
  if (k == 0) return FLT_MAX;
  const float mean = static_cast<float>(sum) / static_cast<float>(k);
  float s = 0.0f;
  for (int32_t i = 0; i < k; ++i) {
    const float e = static_cast<float>(d[i]) - mean;
    s += e * e;
  }
  // The result is the root of the summed squared deviations divided by k, not the standard
  // deviation. Example: differences 2 and 4 give mean 3, a sum of 2 and sqrt(2) / 2 ≈ 0.71.
  return std::sqrt(s) / static_cast<float>(k);
}

float velt_PatchDiffAt(const uint8_t* frame, uint32_t rows, uint32_t cols, const uint16_t ref[225], uint32_t point,
                       int32_t* status) {
  float cost = FLT_MAX;
  if (frame != nullptr && ref != nullptr) {
    uint16_t patch[kVxSpeedPatchSamples];
    velt_ExtractPatch15(frame, static_cast<int32_t>(rows), static_cast<int32_t>(cols), point, patch);
    cost = velt_PatchDiffDeviation(ref, patch);
  }
  // status is 0 for a finite cost and -1 when an input is null or the patches share no sample.
  if (status != nullptr) *status = cost < FLT_MAX ? 0 : -1;
  return cost;
}

float velt_PopMinCost(float* cost, uint32_t rowsA, int32_t colsB, VxSpeedPoint* at) {
  if (cost == nullptr || rowsA == 0 || colsB <= 0) return FLT_MAX;
  uint32_t bi = 0;
  int32_t bj = 0;
  float best = cost[0];
  // The first strictly smallest entry in row-major order wins. Its whole row and column are then
  // set to FLT_MAX, so repeated calls never reuse an a point (row) or a b point (column); at gets
  // the column in x and the row in y.
  for (uint32_t i = 0; i < rowsA; ++i)
    for (int32_t j = 0; j < colsB; ++j)
      if (cost[static_cast<size_t>(i) * colsB + j] < best) {
        best = cost[static_cast<size_t>(i) * colsB + j];
        bi = i;
        bj = j;
      }
  for (int32_t j = 0; j < colsB; ++j) cost[static_cast<size_t>(bi) * colsB + j] = FLT_MAX;
  for (uint32_t i = 0; i < rowsA; ++i) cost[static_cast<size_t>(i) * colsB + bj] = FLT_MAX;
  if (at != nullptr) {
    at->x = static_cast<int16_t>(bj);
    at->y = static_cast<int16_t>(bi);
  }
  return best;
}

int32_t velt_SobelMagnitude(const uint8_t* frame, int32_t rows, int32_t cols, float* out) {
  if (frame == nullptr || out == nullptr || rows < 3 || cols < 3) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...null frame or %d x %d below 3 x 3, ret = -1\n", __func__, rows, cols);
    return -1;
  }
  const auto p = [&](int32_t y, int32_t x) { return static_cast<int32_t>(frame[static_cast<size_t>(y) * cols + x]); };
  const auto o = [&](int32_t y) { return out + static_cast<size_t>(y) * cols; };
  for (int32_t y = 1; y < rows - 1; ++y) {
    for (int32_t x = 1; x < cols - 1; ++x) {
      const int32_t gx =
          2 * (p(y, x + 1) - p(y, x - 1)) + (p(y - 1, x + 1) - p(y - 1, x - 1)) + (p(y + 1, x + 1) - p(y + 1, x - 1));
      const int32_t gy =
          2 * (p(y + 1, x) - p(y - 1, x)) + (p(y + 1, x + 1) - p(y - 1, x + 1)) + (p(y + 1, x - 1) - p(y - 1, x - 1));
      o(y)[x] = std::sqrt(static_cast<float>(gx * gx + gy * gy));
    }
  }
  // Border rows and columns are not computed but copied from their inner neighbours, rows first,
  // so the corners take the copied values too. Example: gx = 3 and gy = 4 give a magnitude of 5.
  std::memcpy(o(0) + 1, o(1) + 1, sizeof(float) * static_cast<size_t>(cols - 2));
  std::memcpy(o(rows - 1) + 1, o(rows - 2) + 1, sizeof(float) * static_cast<size_t>(cols - 2));
  for (int32_t y = 0; y < rows; ++y) {
    o(y)[0] = o(y)[1];
    o(y)[cols - 1] = o(y)[cols - 2];
  }
  return 0;
}

void VxSpeedSmooth5(const uint8_t* frame, uint32_t rows, uint32_t cols, uint8_t* padded, uint32_t* colSums,
                    uint8_t* out) {
  // padded must hold (rows + 4) x (cols + 4) bytes and colSums must hold cols + 4 entries. The
  // border is reflected by two pixels, and each output is the 5 x 5 sum times 0.04, truncated.
  // Example: a flat region of 100 sums to 2500 and gives 100.
  const uint32_t pc = cols + 4;
  VxPadPlane(frame, cols, static_cast<int32_t>(rows), static_cast<int32_t>(cols), padded, pc, {2, 2, 2, 2},
             VxBorderRule::kReflect101);
  // Column sums over padded rows y .. y + 4, moved down one row per output row.
  for (uint32_t c = 0; c < pc; ++c) {
    uint32_t s = 0;
    for (uint32_t r = 0; r < 5; ++r) s += padded[static_cast<size_t>(r) * pc + c];
    colSums[c] = s;
  }
  for (uint32_t y = 0; y < rows; ++y) {
    if (y > 0) {
      const uint8_t* leaving = padded + static_cast<size_t>(y - 1) * pc;
      const uint8_t* entering = padded + static_cast<size_t>(y + 4) * pc;
      for (uint32_t c = 0; c < pc; ++c) colSums[c] = colSums[c] - leaving[c] + entering[c];
    }
    uint32_t s = colSums[0] + colSums[1] + colSums[2] + colSums[3] + colSums[4];
    uint8_t* o = out + static_cast<size_t>(y) * cols;
    for (uint32_t x = 0; x < cols; ++x) {
      // Sliding one column right drops the leftmost column sum and adds the one four columns ahead
      // in padded coordinates.
      if (x > 0) s = s - colSums[x - 1] + colSums[x + 4];
      const float v = static_cast<float>(s) * 0.04f;
      const int32_t t = static_cast<int32_t>(v);  // at most 255 * 25 * 0.04: no overflow
      o[x] = static_cast<uint8_t>(t < 0 ? 0 : (t > 255 ? 255 : t));
    }
  }
}

int32_t velt_DetectPairPoints(const uint8_t* frame, uint32_t rows, uint32_t cols, VxSpeedPointList* out) {
  if (frame == nullptr || out == nullptr || out->points == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...frame or point list NULL, ret = -1\n", __func__);
    return -1;
  }
  out->count = 0;
  const int64_t n = VxPlaneCount(rows, cols);
  VxBlocks blocks;
  float* mag = blocks.Take<float>(n);
  // The error codes name the failing step: -2 for the magnitude block, -3 for the smoothed block,
  // -4 for the padding or column sums, and -5 for a frame below 3 x 3.
  if (mag == nullptr) return -2;
  uint8_t* smooth = blocks.Take<uint8_t>(n);
  if (smooth == nullptr) return -3;
  uint8_t* padded = blocks.Take<uint8_t>(VxPlaneCount(static_cast<int64_t>(rows) + 4, static_cast<int64_t>(cols) + 4));
  uint32_t* colSums = blocks.Take<uint32_t>(static_cast<int64_t>(cols) + 4);
  if (!blocks.ok()) return -4;
  VxSpeedSmooth5(frame, rows, cols, padded, colSums, smooth);
  const int32_t r = static_cast<int32_t>(rows);
  const int32_t c = static_cast<int32_t>(cols);
  if (velt_SobelMagnitude(smooth, r, c, mag) != 0) return -5;
  // Points are collected in row-major order until kVxSpeedMaxPoints is reached; the negated test
  // also rejects a NaN magnitude.
  for (int32_t y = kMargin; y <= r - 8 && out->count < kVxSpeedMaxPoints; ++y) {
    for (int32_t x = kMargin; x <= c - 8; ++x) {
      if (!(mag[static_cast<size_t>(y) * c + x] >= kMinMagnitude) || !IsMaximum(mag, r, c, y, x)) continue;
      out->points[out->count++] = {static_cast<int16_t>(x), static_cast<int16_t>(y)};
      if (out->count == kVxSpeedMaxPoints) break;
    }
  }
  return 0;
}

int32_t velt_MatchPairPoints(const uint8_t* frame1, const uint8_t* frame2, uint32_t rows, uint32_t cols,
                             const VxSpeedPointList* a, const VxSpeedPointList* b, VxSpeedPair* out) {
  if (frame1 == nullptr || frame2 == nullptr || a == nullptr || b == nullptr || out == nullptr) return 0;
  const uint32_t na = a->count > kVxSpeedMaxPoints ? kVxSpeedMaxPoints : a->count;
  const uint32_t nb = b->count > kVxSpeedMaxPoints ? kVxSpeedMaxPoints : b->count;
  if (na == 0 || nb == 0 || a->points == nullptr || b->points == nullptr) return 0;
  // cost is an na x nb row-major matrix on the stack. Popping fills out in nondecreasing cost
  // order, so out[0] is the cheapest pair, and out must hold min(na, nb) entries.
  float cost[kVxSpeedMaxPoints * kVxSpeedMaxPoints];
  uint16_t patch[kVxSpeedPatchSamples];
  for (uint32_t i = 0; i < na; ++i) {
    velt_ExtractPatch15(frame1, static_cast<int32_t>(rows), static_cast<int32_t>(cols), PackPoint(a->points[i]), patch);
    for (uint32_t j = 0; j < nb; ++j) {
      int32_t status = 0;
      cost[i * nb + j] = velt_PatchDiffAt(frame2, rows, cols, patch, PackPoint(b->points[j]), &status);
    }
  }
  const uint32_t pairs = na < nb ? na : nb;
  for (uint32_t k = 0; k < pairs; ++k) {
    VxSpeedPoint at{};
    const float best = velt_PopMinCost(cost, na, static_cast<int32_t>(nb), &at);
    out[k] = {best, a->points[at.y], b->points[at.x]};
  }
  return static_cast<int32_t>(pairs);
}

int32_t velt_SpeedJudgeFromPairs(const VxSpeedPair* pairs, uint32_t pairCount, VxSpeedFrameVerdict first,
                                 VxSpeedFrameVerdict second) {
  const int32_t diff = first.coverage - second.coverage;
  const float d = static_cast<float>(diff < 0 ? -diff : diff);
  // Without pairs, only the coverage difference is judged and the finger verdicts are ignored.
  if (pairs == nullptr || pairCount == 0) return d > g_speedCoverThr ? 2 : 0;
  float move = FLT_MAX;
  // move stays FLT_MAX when even the cheapest pair costs more than g_speedCostThr; it then exceeds
  // g_speedMoveThr and gives 2.
  if (pairs[0].cost <= g_speedCostThr) {
    const int32_t dx = pairs[0].a.x - pairs[0].b.x;
    const int32_t dy = pairs[0].a.y - pairs[0].b.y;
    move = std::sqrt(static_cast<float>(dx * dx + dy * dy));
  }
  VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s...D = %d, move = %f, finger = %d/%d\n", __func__, diff < 0 ? -diff : diff,
         static_cast<double>(move), first.isFinger, second.isFinger);
  // The checks run in order: a finger paired with a non-finger gives 2; a small shift with a large
  // coverage change gives 1; any other large coverage change, or a shift above g_speedMoveThr,
  // gives 2. Example with the defaults: coverages 60 and 35 (D = 25) and a shift of (2, 1), move ≈
  // 2.24, give 1. D = 10 with a shift of (12, 9), move = 15, gives 0, since 15 is not above 15.
  if ((first.isFinger != 0) != (second.isFinger != 0)) return 2;
  if (move < 3.0f && d > g_speedCoverThr) return 1;
  if (d > g_speedCoverThr) return 2;
  if (move > g_speedMoveThr) return 2;
  return 0;
}

int32_t VxEnrollSpeedFastJustify(const uint8_t* frame1, const uint8_t* frame2, uint16_t cols, uint16_t rows) {
  if (frame1 == nullptr || frame2 == nullptr || cols == 0 || rows == 0) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...null frame or %d x %d, ret = -1\n", __func__, cols, rows);
    return -1;
  }
  const uint32_t n = static_cast<uint32_t>(cols) * rows;
  VxSpeedFrameVerdict first{0, Coverage(frame1, n)};
  VxSpeedFrameVerdict second{0, Coverage(frame2, n)};
  float score = 0.0f;
  // A frame counts as a finger when VxNonFingerFeaturePredict returns 0; the score output is not
  // used.
  first.isFinger = VxNonFingerFeaturePredict(frame1, cols, rows, &score) == 0 ? 1 : 0;
  second.isFinger = VxNonFingerFeaturePredict(frame2, cols, rows, &score) == 0 ? 1 : 0;

  VxSpeedPointList a{0, nullptr};
  VxSpeedPointList b{0, nullptr};
  VxSpeedPair* pairs = nullptr;
  int32_t ret = -1;
  uint32_t count = 0;
  if (velt_PointListAlloc(&a) == 0 && velt_PointListAlloc(&b) == 0 &&
      velt_DetectPairPoints(frame1, rows, cols, &a) == 0 && velt_DetectPairPoints(frame2, rows, cols, &b) == 0) {
    // Matching yields min(a.count, b.count) pairs, so pairs is sized to that; with no points the
    // judgment falls back on coverage alone.
    count = a.count < b.count ? a.count : b.count;
    if (count > 0)
      pairs = reinterpret_cast<VxSpeedPair*>(VxSafeAlloc(static_cast<int32_t>(count * sizeof(VxSpeedPair))));
    if (count == 0 || pairs != nullptr) {
      if (count > 0) velt_MatchPairPoints(frame1, frame2, rows, cols, &a, &b, pairs);
      ret = velt_SpeedJudgeFromPairs(pairs, count, first, second);
    }
  }
  // ret stays -1 only when a list allocation, a detection or the pair allocation failed; every
  // path then frees the pairs and both lists.
  if (ret == -1)
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...point detection or a working block failed, ret = -1\n", __func__);
  VxSafeFree(pairs);
  velt_PointListFree(&b);
  velt_PointListFree(&a);
  return ret;
}
