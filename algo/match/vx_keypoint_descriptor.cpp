/*
 * Gives each keypoint its orientations and turns a rotated window of gradients into a 256-bit
 * binary descriptor. CalcOris drives the orientation pass: VxMfsOriHist bins window gradients by
 * angle, VxSmoothOriHist runs twice, and VxAddGoodOriFeatures turns each strong peak into the
 * feature's angle or a cloned extra feature. VxComputeDescriptors spreads samples trilinearly into
 * a 4 x 4 x 8 histogram, and VxHistToDescrCoding thresholds it into bits under the configured
 * coding. Both passes share a per-pixel gradient cache held in two dogPyr planes next to the
 * feature's interval, where a pair of 0.0 values means not yet computed. The AVX2 forms, chosen at
 * run time by vx_detail::UseAvx2, repeat the portable arithmetic lane by lane and in the same
 * order.
 */
#include "match/vx_keypoint_descriptor.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "image/vx_core.h"
#include "image/vx_isa.h"
#include "image/vx_median.h"
#include "state/vx_match_cfg.h"

#if VX_ISA_X86
#include <immintrin.h>
#endif

// Term added to the odd arctangent series at index k = int(10 * t), where t is the min/max ratio
// in [0, 1). The first four entries are zero, so ratios below 0.4 use the bare series.
const float kVxAtanCorrection[10] = {0.0f,       0.0f,       0.0f,       0.0f,       -0.000003f,
                                     -0.000037f, -0.000253f, -0.001274f, -0.005082f, -0.017001f};

namespace {

constexpr float kPi = 3.1415927f;
constexpr float kTwoPi = 6.2831855f;
constexpr float kHalfPi = 1.5707964f;
// Orientation window half-widths for intervals 1..3; entry 0 is never used because
// IntervalHasTables rejects interval 0. For interval 2 the window is 23 x 23 pixels.
constexpr int32_t kOriRadius[4] = {0, 9, 11, 14};
// Half-width used instead of kOriRadius when the weighted form runs in pyramid mode 16.
constexpr int32_t kSmallOriRadius = 7;
// Covers descriptor offsets 0..15, the largest descriptor radius (15, or 12 in pyramid mode 16).
constexpr int32_t kDescrSide = 16;

// Gaussian weights indexed by absolute offsets (|dy|, |dx|), so one quadrant serves the whole
// window. Each w[k] row is 15 wide, which holds interval 3's radius of 14; only cells inside
// kOriRadius[k] are filled. Values are rounded to six decimals.
struct WeightTables {
  float w[4][15][15];                  // orientation weights, interval 1..3
  float d[4][kDescrSide][kDescrSide];  // descriptor weights
  WeightTables() {
    // Interval 0 and the w cells outside each radius are never written, so they must start at
    // zero; VxOriWeight relies on those zeros.
    std::memset(this, 0, sizeof(*this));
    for (int k = 1; k <= 3; ++k) {
      // For k = 1, sw = 2.4 * 2^(1/3) ≈ 3.024. With a = 3, b = 0 the weight is exp(-9 / 18.29) ≈
      // 0.611.
      const double sw = 1.5 * 1.6 * std::pow(2.0, k / 3.0);
      // For k = 1, sd ≈ 12.1. The descriptor weights fall off far more slowly than the orientation
      // weights.
      const double sd = 6.0 * 1.6 * std::pow(2.0, k / 3.0);
      for (int a = 0; a < kDescrSide; ++a)
        for (int b = 0; b < kDescrSide; ++b) {
          const double r2 = static_cast<double>(a * a + b * b);
          if (a <= kOriRadius[k] && b <= kOriRadius[k])
            w[k][a][b] = static_cast<float>(std::round(std::exp(-r2 / (2.0 * sw * sw)) * 1e6) / 1e6);
          d[k][a][b] = static_cast<float>(std::round(std::exp(-r2 / (2.0 * sd * sd)) * 1e6) / 1e6);
        }
    }
  }
};

// A function-local static, built on first use; C++11 runs its initialisation once even when
// several threads make the first call together.
const WeightTables& Tables() {
  static const WeightTables tables;
  return tables;
}

// widthStep is in bytes, so the offset is added to the byte pointer before the cast to float.
inline float* Row(const VxImage* img, int32_t r) {
  return reinterpret_cast<float*>(img->imageData + static_cast<int64_t>(r) * img->widthStep);
}
// Row length in floats. The cache planes are indexed as row * RowLength + col.
inline int64_t RowLength(const VxImage* img) { return img->widthStep / 4; }
inline float* Plane(const VxImage* img) { return reinterpret_cast<float*>(img->imageData); }

// Angle of (ax, ay), both non-negative, in [0, pi/2] by the series; -1 when both are below 1e-10
// (callers decide), the diagonal gives pi/4.
enum class QuadrantCase { kZero, kDiagonal, kSeries };
// The ratio t = min/max lies in [0, 1], and the series with its correction approximates arctan(t).
// When ay > ax the result is reflected to pi/2 - arctan. Example: ax = 2, ay = 1 gives t = 0.5, k
// = 5, series 0.4636842 plus -0.000037, so 0.4636472. In the kZero and kDiagonal cases *a is left
// untouched.
QuadrantCase FirstQuadrantAngle(float ax, float ay, float* a) {
  if (ax < 1e-10f && ay < 1e-10f) return QuadrantCase::kZero;
  const float t = (ax < ay ? ax : ay) / (ax > ay ? ax : ay);
  const int32_t k = static_cast<int32_t>(10.0f * t);
  // k reaches 10 only when t is 1, that is when ax equals ay.
  if (k >= 10) return QuadrantCase::kDiagonal;
  const float t2 = t * t;
  const float t3 = t2 * t;
  const float t5 = t3 * t2;
  const float t7 = t5 * t2;
  const float t9 = t7 * t2;
  float v = t - t3 * 0.33333334f + t5 * 0.2f - t7 * 0.14285715f + t9 * 0.11111111f + kVxAtanCorrection[k];
  if (ay > ax) v = kHalfPi - v;
  *a = v;
  return QuadrantCase::kSeries;
}

// The gradient cache of one pixel: both values 0.0 means "not yet computed".
inline void CachedGradient(const VxImage* img, int32_t row, int32_t col, float* oriCell, float* magCell, bool series,
                           float* mag, float* ori) {
  // A pixel whose real gradient is exactly (0, 0) is recomputed on every visit. The series and
  // plain forms fill the same cells, so a cell keeps the values of whichever form filled it first.
  if (*oriCell == 0.0f && *magCell == 0.0f) {
    if (series)
      VxPixelGradMagOri(img, row, col, magCell, oriCell);
    else
      VxPixelGradPlain(img, row, col, magCell, oriCell);
  }
  *mag = *magCell;
  *ori = *oriCell;
}

// Also bounds the plane indices intv - 1 and intv + 2 used by the callers.
bool IntervalHasTables(int32_t intv) { return intv >= 1 && intv <= 3; }

constexpr int32_t kDescrCells = 4;  // cells a side of the descriptor grid

// Narrows [*lo, *hi] to the columns j where a * j + b can lie inside (-1, 4), the descriptor's cells,
// with two columns to spare on each side for rounding; the caller still tests each column exactly.
// A slope too small to bound anything leaves the range as it is.
inline void NarrowToCells(float a, float b, int32_t* lo, int32_t* hi) {
  if (std::fabs(a) < 1e-3f) return;
  double x1 = (-1.0 - static_cast<double>(b)) / a;
  double x2 = (4.0 - static_cast<double>(b)) / a;
  if (x1 > x2) std::swap(x1, x2);
  *lo = std::max(*lo, static_cast<int32_t>(std::floor(x1)) - 2);
  *hi = std::min(*hi, static_cast<int32_t>(std::ceil(x2)) + 2);
}

// floor of a value of small magnitude (the bin positions), exactly std::floor without the call.
inline int32_t FloorSmall(float v) {
  // The cast truncates toward zero, so only a negative value with a fraction needs one subtracted.
  // -0.3 gives 0 - 1 = -1, 2.7 gives 2, and -1.0 stays -1.
  const auto t = static_cast<int32_t>(v);
  return v < static_cast<float>(t) ? t - 1 : t;
}

// One keypoint's descriptor window: the Gaussian image, the gradient cache planes at their own row
// lengths, and the rotation (cosine and sine already divided by the bin width).
struct DescrWindow {
  const VxImage* img;
  float* oriCells;
  float* magCells;
  // Each plane has its own row length, so each cache plane keeps its own stride.
  int64_t oriStride;
  int64_t magStride;
  // r and c are the keypoint's pixel, and radius is the half-width of the square of offsets
  // scanned.
  int32_t r, c, radius;
  // ori is subtracted from each gradient angle, so orientation bins are measured relative to the
  // keypoint.
  float cs, sn, ori;
  // Rows of WeightTables::d for the feature's interval, indexed by |di| and |dj|.
  const float (*dw)[kDescrSide];
};

// The bins with a ring of cells around the 4 x 4 grid, so that a sample's eight contributions go
// in without tests; the ring is dropped afterwards. Each bin receives the same values in the
// same order as it would directly.
constexpr int32_t kRing = kDescrCells + 2;
// 6 * 6 cells * 8 bins = 288 floats.
constexpr int32_t kRingedLen = kRing * kRing * 8;

// Adds one sample's eight products (top-left, top-right, bottom-left, bottom-right cell,
// each at orientation bins o0 and o0 + 1) into the ringed bins.
inline void AddSample(float* ringed, int32_t r0, int32_t c0, int32_t o0, const float p[8]) {
  // The two orientation bins wrap around: o0 = 7 writes bins 7 and 0. The % also folds an o0 of 8
  // back to 0.
  const int32_t ob0 = o0 % 8, ob1 = (o0 + 1) % 8;
  // rbin and cbin lie in (-1, 4), so r0 and c0 lie in -1..3 and r0 + 2 is at most 5, still inside
  // the ring. Example: r0 = -1, c0 = 3 starts at (0 * 6 + 4) * 8 = 32.
  float* top = &ringed[((r0 + 1) * kRing + (c0 + 1)) * 8];
  float* below = top + kRing * 8;
  top[ob0] += p[0];
  top[ob1] += p[1];
  top[8 + ob0] += p[2];
  top[8 + ob1] += p[3];
  below[ob0] += p[4];
  below[ob1] += p[5];
  below[8 + ob0] += p[6];
  below[8 + ob1] += p[7];
}

// The rows of the window (the samples whose row lies inside the image) and, for row offset di,
// the column offsets [*lo, *hi] worth testing: those that can fall in the cells.
inline bool WindowRow(const DescrWindow& w, int32_t di, int32_t* lo, int32_t* hi) {
  const int32_t row = w.r + di;
  // Row 0 and the last row are skipped because the gradient reads the rows above and below.
  if (!(row > 0 && row < w.img->height - 1)) return false;
  const float fi = static_cast<float>(di);
  *lo = -w.radius;
  *hi = w.radius;
  // rbin = dj * sn + (di * cs + 1.5): slope sn in dj.
  NarrowToCells(w.sn, fi * w.cs + 1.5f, lo, hi);
  // cbin = dj * cs + (1.5 - di * sn): slope cs in dj.
  NarrowToCells(w.cs, 1.5f - fi * w.sn, lo, hi);
  return true;
}

// Rotates each offset into cell coordinates centred at 1.5, the middle of the 4 x 4 grid. Example:
// ori = 0 and hw = 3 give cs = 1/3 and sn = 0, so di = 3, dj = -2 maps to rbin = 2.5, cbin ≈
// 0.833.
void AccumulateDescrPortable(const DescrWindow& w, float* ringed) {
  for (int32_t di = -w.radius; di <= w.radius; ++di) {
    int32_t lo = 0, hi = 0;
    if (!WindowRow(w, di, &lo, &hi)) continue;
    const int32_t row = w.r + di;
    const float fi = static_cast<float>(di);
    const float rowCs = fi * w.cs;
    const float rowSn = fi * w.sn;
    for (int32_t dj = lo; dj <= hi; ++dj) {
      const float fj = static_cast<float>(dj);
      const float rbin = fj * w.sn + rowCs + 1.5f;
      const float cbin = fj * w.cs - rowSn + 1.5f;
      const int32_t col = w.c + dj;
      // Bins must lie strictly inside (-1, 4), so every trilinear neighbour lands in ring cells
      // -1..4. The column test keeps the 3 x 3 gradient inside the image.
      if (!(rbin > -1.0f && rbin < 4.0f && cbin > -1.0f && cbin < 4.0f && col > 0 && col < w.img->width - 1)) continue;
      float* oriCell = &w.oriCells[static_cast<int64_t>(row) * w.oriStride + col];
      float* magCell = &w.magCells[static_cast<int64_t>(row) * w.magStride + col];
      float mag = 0.0f;
      float gori = 0.0f;
      CachedGradient(w.img, row, col, oriCell, magCell, true, &mag, &gori);
      // Wraps the relative angle into [0, 2 pi).
      float o = gori - w.ori;
      while (o < 0.0f) o += kTwoPi;
      while (o >= kTwoPi) o -= kTwoPi;
      // 1.2732395 is 8 / (2 pi), so eight bins span the circle. o = pi / 2 gives obin = 2.0.
      const float obin = o * 1.2732395f;
      const float wt = mag * w.dw[di < 0 ? -di : di][dj < 0 ? -dj : dj];
      const int32_t r0 = FloorSmall(rbin);
      const int32_t c0 = FloorSmall(cbin);
      const int32_t o0 = FloorSmall(obin);
      const float fr = rbin - static_cast<float>(r0);
      const float fc = cbin - static_cast<float>(c0);
      const float fo = obin - static_cast<float>(o0);
      // Trilinear split: each of the two rows, two columns and two orientations takes its
      // complement or its fraction. Example: rbin 2.5, cbin 0.833, obin 2.25 give r0 = 2, c0 = 0,
      // o0 = 2, fr = 0.5, fc ≈ 0.833, fo = 0.25.
      const float gr = 1.0f - fr, gc = 1.0f - fc, go = 1.0f - fo;
      const float v0 = wt * gr, v1 = wt * fr;
      const float v00 = v0 * gc, v01 = v0 * fc, v10 = v1 * gc, v11 = v1 * fc;
      // Listed in the order AddSample expects: top-left, top-right, bottom-left, bottom-right,
      // each at o0 and then o0 + 1.
      const float p[8] = {v00 * go, v00 * fo, v01 * go, v01 * fo, v10 * go, v10 * fo, v11 * go, v11 * fo};
      AddSample(ringed, r0, c0, o0, p);
    }
  }
}

// One keypoint's orientation window: the weighted form's samples, both cache values of pixel
// (row, col) at row * stride + col of their planes.
struct OriWindow {
  const VxImage* img;
  float* oriCells;
  float* magCells;
  int64_t stride;
  int32_t r, c, radius;
  // Rows of WeightTables::w for the interval, 15 wide, indexed by |dy| and |dx|.
  const float (*weights)[15];
};

// Visits every pixel of the (2 * radius + 1)-square that lies inside the image interior and adds
// its Gaussian-weighted magnitude to one bin.
void AccumulateOriHistPortable(const OriWindow& w, float* hist) {
  for (int32_t dy = -w.radius; dy <= w.radius; ++dy) {
    for (int32_t dx = -w.radius; dx <= w.radius; ++dx) {
      const int32_t row = w.r + dy;
      const int32_t col = w.c + dx;
      if (!(row > 0 && row < w.img->height - 1 && col > 0 && col < w.img->width - 1)) continue;
      const int64_t idx = static_cast<int64_t>(row) * w.stride + col;
      float mag = 0.0f;
      float ori = 0.0f;
      CachedGradient(w.img, row, col, &w.oriCells[idx], &w.magCells[idx], true, &mag, &ori);
      // 0.15915494 is 1 / (2 pi), so (ori + pi) is scaled to 36 steps, and the + 0.5 with
      // vx_cvtt_i32 picks the bin. ori = 0 gives 18.5, so bin 18.
      int32_t bin = vx_cvtt_i32((ori + kPi) * 36.0f * 0.15915494f + 0.5f);
      // Values at or past VX_ORI_HIST_BINS, such as the 36 that ori near +pi can give, fold into
      // bin 0.
      if (bin >= VX_ORI_HIST_BINS) bin = 0;
      if (bin < 0) bin = 0;
      hist[bin] += mag * w.weights[dy < 0 ? -dy : dy][dx < 0 ? -dx : dx];
    }
  }
}

#if VX_ISA_X86
// The AVX2 forms: eight neighbouring samples of a window row at a time, each lane through the same
// float operations in the same order as the portable code; every histogram bin takes its
// samples' values in sample order.
#define VX_AVX2 [[gnu::target("avx2")]]

VX_AVX2 inline __m256i LaneIndex() { return _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7); }

// The lanes j0 + k with j0 + k <= hi.
VX_AVX2 inline __m256i LanesUpTo(int32_t j0, int32_t hi) {
  // Lane k is on when k < hi - j0 + 1. Example: j0 = -3, hi = 0 turns on lanes 0..3.
  return _mm256_cmpgt_epi32(_mm256_set1_epi32(hi - j0 + 1), LaneIndex());
}

// Abs8 clears the sign bit and Neg8 flips it, matching fabs and unary minus bit for bit.
VX_AVX2 inline __m256 Abs8(__m256 v) { return _mm256_andnot_ps(_mm256_set1_ps(-0.0f), v); }
VX_AVX2 inline __m256 Neg8(__m256 v) { return _mm256_xor_ps(_mm256_set1_ps(-0.0f), v); }
// Ordered compares are false for NaN lanes, which keeps such lanes out of every selection made
// from these masks.
VX_AVX2 inline __m256 Lt8(__m256 a, __m256 b) { return _mm256_cmp_ps(a, b, _CMP_LT_OQ); }
VX_AVX2 inline __m256 Gt8(__m256 a, __m256 b) { return _mm256_cmp_ps(a, b, _CMP_GT_OQ); }

// FirstQuadrantAngle per lane; *zero and *diagonal mark the lanes of those cases (their angle is
// not meaningful).
VX_AVX2 inline __m256 FirstQuadrantAngle8(__m256 ax, __m256 ay, __m256* zero, __m256* diagonal) {
  const __m256 tiny = _mm256_set1_ps(1e-10f);
  *zero = _mm256_and_ps(Lt8(ax, tiny), Lt8(ay, tiny));
  const __m256 t = _mm256_div_ps(_mm256_min_ps(ax, ay), _mm256_max_ps(ax, ay));
  const __m256i k = _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_set1_ps(10.0f), t));
  *diagonal = _mm256_castsi256_ps(_mm256_cmpgt_epi32(k, _mm256_set1_epi32(9)));
  const __m256 t2 = _mm256_mul_ps(t, t);
  const __m256 t3 = _mm256_mul_ps(t2, t);
  const __m256 t5 = _mm256_mul_ps(t3, t2);
  const __m256 t7 = _mm256_mul_ps(t5, t2);
  const __m256 t9 = _mm256_mul_ps(t7, t2);
  __m256 v = _mm256_sub_ps(t, _mm256_mul_ps(t3, _mm256_set1_ps(0.33333334f)));
  v = _mm256_add_ps(v, _mm256_mul_ps(t5, _mm256_set1_ps(0.2f)));
  v = _mm256_sub_ps(v, _mm256_mul_ps(t7, _mm256_set1_ps(0.14285715f)));
  v = _mm256_add_ps(v, _mm256_mul_ps(t9, _mm256_set1_ps(0.11111111f)));
  // The correction C[k], k = 0..9 on the lanes that use it (the permutes read k's low bits only).
  const __m256 low = _mm256_loadu_ps(&kVxAtanCorrection[0]);
  const __m256 high = _mm256_setr_ps(kVxAtanCorrection[8], kVxAtanCorrection[9], 0, 0, 0, 0, 0, 0);
  // permutevar8x32 uses k's low three bits, so k = 8 and 9 pick lanes 0 and 1 of high. Example: k
  // = 9 has low bits 1, which reads high[1] = C[9].
  const __m256 corr = _mm256_blendv_ps(_mm256_permutevar8x32_ps(low, k), _mm256_permutevar8x32_ps(high, k),
                                       _mm256_castsi256_ps(_mm256_cmpgt_epi32(k, _mm256_set1_epi32(7))));
  v = _mm256_add_ps(v, corr);
  // Reflects to pi/2 - v where ay > ax, as the scalar code does.
  return _mm256_blendv_ps(v, _mm256_sub_ps(_mm256_set1_ps(kHalfPi), v), Gt8(ay, ax));
}

// VxSeriesAtan2 per lane.
VX_AVX2 inline __m256 SeriesAtan2x8(__m256 dy, __m256 dx) {
  __m256 zero, diagonal;
  // a is the first-quadrant angle of (|dx|, |dy|). The blends below choose its sign and quadrant
  // the way VxSeriesAtan2's branches do.
  const __m256 a = FirstQuadrantAngle8(Abs8(dx), Abs8(dy), &zero, &diagonal);
  const __m256 posX = Gt8(dx, _mm256_setzero_ps());
  const __m256 posY = Gt8(dy, _mm256_setzero_ps());
  const __m256 negY = Lt8(dy, _mm256_setzero_ps());
  const __m256 o = _mm256_sub_ps(_mm256_set1_ps(kPi), a);
  // dx > 0: dy < 0 ? -a : a; else dy <= 0 ? -o : o.
  const __m256 right = _mm256_blendv_ps(a, Neg8(a), negY);
  const __m256 left = _mm256_blendv_ps(Neg8(o), o, posY);
  __m256 v = _mm256_blendv_ps(left, right, posX);
  // Diagonal lanes take ±pi/4 or ±3pi/4 by the signs of dx and dy, as in the scalar kDiagonal
  // case.
  const __m256 diagRight = _mm256_blendv_ps(_mm256_set1_ps(-0.7853982f), _mm256_set1_ps(0.7853982f), posY);
  const __m256 diagLeft = _mm256_blendv_ps(_mm256_set1_ps(-2.3561945f), _mm256_set1_ps(2.3561945f), posY);
  v = _mm256_blendv_ps(v, _mm256_blendv_ps(diagLeft, diagRight, posX), diagonal);
  // Clearing the zero lanes gives 0.0 where both components are below 1e-10.
  return _mm256_andnot_ps(zero, v);
}

// VxPixelGradMagOri for the pixels (row, col + k) of the lanes in m (the others read as 0).
VX_AVX2 inline void GradMagOri8(const VxImage* img, int32_t row, int32_t col, __m256i m, uint8_t coding, __m256* mag,
                                __m256* ori) {
  const float* up = Row(img, row - 1) + col;
  const float* mid = Row(img, row) + col;
  const float* down = Row(img, row + 1) + col;
  const __m256 midL = _mm256_maskload_ps(mid - 1, m);
  const __m256 midR = _mm256_maskload_ps(mid + 1, m);
  const __m256 upC = _mm256_maskload_ps(up, m);
  const __m256 downC = _mm256_maskload_ps(down, m);
  const __m256 dx = _mm256_sub_ps(midR, midL);
  const __m256 dy = _mm256_sub_ps(upC, downC);
  *ori = SeriesAtan2x8(dy, dx);
  if (coding == 0 || coding == 1) {
    *mag = _mm256_sqrt_ps(_mm256_add_ps(_mm256_mul_ps(dx, dx), _mm256_mul_ps(dy, dy)));
    return;
  }
  // Coding 2 path: the neighbour sum is formed in the scalar code's left-to-right order so each
  // lane's rounding matches VxPixelGradMagOri.
  const __m256 centre = _mm256_maskload_ps(mid, m);
  __m256 s = _mm256_add_ps(_mm256_maskload_ps(up - 1, m), upC);
  s = _mm256_add_ps(s, _mm256_maskload_ps(up + 1, m));
  s = _mm256_add_ps(s, midL);
  s = _mm256_add_ps(s, midR);
  s = _mm256_add_ps(s, _mm256_maskload_ps(down - 1, m));
  s = _mm256_add_ps(s, downC);
  s = _mm256_add_ps(s, _mm256_maskload_ps(down + 1, m));
  const __m256 l = _mm256_sub_ps(_mm256_mul_ps(_mm256_set1_ps(8.0f), centre), s);
  __m256 zero, diagonal;
  __m256 a = FirstQuadrantAngle8(Abs8(centre), Abs8(l), &zero, &diagonal);
  a = _mm256_blendv_ps(a, _mm256_set1_ps(0.7853982f), diagonal);
  const __m256 half = _mm256_set1_ps(kHalfPi);
  // l < 0 gives pi/2 - a, otherwise pi/2 + a, as in the scalar form.
  const __m256 v = _mm256_blendv_ps(_mm256_add_ps(half, a), _mm256_sub_ps(half, a), Lt8(l, _mm256_setzero_ps()));
  *mag = _mm256_andnot_ps(zero, v);
}

// CachedGradient (the series form) for the lanes in m: oriCell and magCell point at the cells of
// the first lane's pixel (row, col); the lanes outside m give 0 and touch nothing.
VX_AVX2 inline void CachedGradient8(const VxImage* img, int32_t row, int32_t col, float* oriCell, float* magCell,
                                    __m256i m, uint8_t coding, __m256* mag, __m256* ori) {
  __m256 o = _mm256_maskload_ps(oriCell, m);
  __m256 g = _mm256_maskload_ps(magCell, m);
  const __m256 zero = _mm256_setzero_ps();
  // Lanes that need computing are those in m whose two cached values are both exactly 0.0.
  const __m256 need = _mm256_and_ps(
      _mm256_castsi256_ps(m), _mm256_and_ps(_mm256_cmp_ps(o, zero, _CMP_EQ_OQ), _mm256_cmp_ps(g, zero, _CMP_EQ_OQ)));
  if (_mm256_movemask_ps(need) != 0) {
    __m256 cm, co;
    // Computes every lane of m, but only the needed lanes are stored and blended in, so cached
    // values are never overwritten.
    GradMagOri8(img, row, col, m, coding, &cm, &co);
    const __m256i n = _mm256_castps_si256(need);
    _mm256_maskstore_ps(magCell, n, cm);
    _mm256_maskstore_ps(oriCell, n, co);
    g = _mm256_blendv_ps(g, cm, need);
    o = _mm256_blendv_ps(o, co, need);
  }
  *mag = g;
  *ori = o;
}

VX_AVX2 inline __m256i FloorSmall8(__m256 v) {
  const __m256i t = _mm256_cvttps_epi32(v);
  // The compare mask is all ones, which is -1 as an integer, where v < trunc(v). -0.3 becomes 0 +
  // (-1) = -1.
  return _mm256_add_epi32(t, _mm256_castps_si256(Lt8(v, _mm256_cvtepi32_ps(t))));
}

// The bins of the cells (r0, c0), (r0, c0 + 1), (r0 + 1, c0), (r0 + 1, c0 + 1) from their first bin.
VX_AVX2 inline void Load(const float* at, __m256 acc[4]) {
  acc[0] = _mm256_loadu_ps(at);
  acc[1] = _mm256_loadu_ps(at + 8);
  acc[2] = _mm256_loadu_ps(at + kRing * 8);
  acc[3] = _mm256_loadu_ps(at + kRing * 8 + 8);
}
VX_AVX2 inline void Flush(float* at, const __m256 acc[4]) {
  _mm256_storeu_ps(at, acc[0]);
  _mm256_storeu_ps(at + 8, acc[1]);
  _mm256_storeu_ps(at + kRing * 8, acc[2]);
  _mm256_storeu_ps(at + kRing * 8 + 8, acc[3]);
}

// Processes eight columns of a window row at a time. The sample-by-sample scatter keeps the
// current 2 x 2 block of cells in acc and writes it back only when a sample falls in another
// block.
VX_AVX2 void AccumulateDescrAvx2(const DescrWindow& w, float* ringed) {
  const uint8_t coding = VxCfgDescrCodeMode();
  const __m256 sn = _mm256_set1_ps(w.sn);
  const __m256 cs = _mm256_set1_ps(w.cs);
  const __m256 oriV = _mm256_set1_ps(w.ori);
  const __m256 onePointFive = _mm256_set1_ps(1.5f);
  const __m256 minusOne = _mm256_set1_ps(-1.0f);
  const __m256 four = _mm256_set1_ps(4.0f);
  const __m256 zero = _mm256_setzero_ps();
  const __m256 twoPi = _mm256_set1_ps(kTwoPi);
  const __m256 one = _mm256_set1_ps(1.0f);
  // 31 offsets for radius up to 15, plus 8 zeros so the full 8-lane load at the last group stays
  // inside the array.
  alignas(32) float weights[2 * 15 + 1 + 8] = {};
  // Per lane: p[0..3] hold v00, v01, v10, v11, and p[4], p[5] hold go and fo.
  alignas(32) float p[6][8];
  alignas(32) int32_t cells[8], ob0s[8], ob1s[8];
  int32_t held = -1;  // the first bin of the cells in acc, -1 for none
  __m256 acc[4] = {_mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps()};
  for (int32_t di = -w.radius; di <= w.radius; ++di) {
    int32_t lo = 0, hi = 0;
    if (!WindowRow(w, di, &lo, &hi)) continue;
    // The column test, exact on integers, ahead of the loop.
    lo = std::max(lo, 1 - w.c);
    hi = std::min(hi, w.img->width - 2 - w.c);
    if (lo > hi) continue;
    const int32_t row = w.r + di;
    const float fi = static_cast<float>(di);
    const __m256 rowCs = _mm256_set1_ps(fi * w.cs);
    const __m256 rowSn = _mm256_set1_ps(fi * w.sn);
    const float* dwRow = w.dw[di < 0 ? -di : di];
    for (int32_t dj = lo; dj <= hi; ++dj) weights[dj - lo] = dwRow[dj < 0 ? -dj : dj];
    // These point at column w.c, so adding j0 gives the cells of column w.c + j0.
    float* oriRow = &w.oriCells[static_cast<int64_t>(row) * w.oriStride + w.c];
    float* magRow = &w.magCells[static_cast<int64_t>(row) * w.magStride + w.c];
    for (int32_t j0 = lo; j0 <= hi; j0 += 8) {
      const __m256i lanes = _mm256_add_epi32(_mm256_set1_epi32(j0), LaneIndex());
      const __m256 fj = _mm256_cvtepi32_ps(lanes);
      const __m256 rbin = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(fj, sn), rowCs), onePointFive);
      const __m256 cbin = _mm256_add_ps(_mm256_sub_ps(_mm256_mul_ps(fj, cs), rowSn), onePointFive);
      __m256 valid = _mm256_and_ps(_mm256_and_ps(Gt8(rbin, minusOne), Lt8(rbin, four)),
                                   _mm256_and_ps(Gt8(cbin, minusOne), Lt8(cbin, four)));
      // Lanes past hi are dropped here, so they never load, compute or scatter.
      valid = _mm256_and_ps(valid, _mm256_castsi256_ps(LanesUpTo(j0, hi)));
      int bits = _mm256_movemask_ps(valid);
      if (bits == 0) continue;
      __m256 mag, gori;
      CachedGradient8(w.img, row, w.c + j0, oriRow + j0, magRow + j0, _mm256_castps_si256(valid), coding, &mag, &gori);
      __m256 o = _mm256_sub_ps(gori, oriV);
      // The wrapping loops, each with its first round taken without a test (a lane that needs no
      // round is left as it is): one round is all the angles here ever need.
      o = _mm256_blendv_ps(o, _mm256_add_ps(o, twoPi), _mm256_and_ps(valid, Lt8(o, zero)));
      for (;;) {
        const __m256 m = _mm256_and_ps(valid, Lt8(o, zero));
        if (_mm256_movemask_ps(m) == 0) break;
        o = _mm256_blendv_ps(o, _mm256_add_ps(o, twoPi), m);
      }
      o = _mm256_blendv_ps(o, _mm256_sub_ps(o, twoPi), _mm256_and_ps(valid, _mm256_cmp_ps(o, twoPi, _CMP_GE_OQ)));
      for (;;) {
        const __m256 m = _mm256_and_ps(valid, _mm256_cmp_ps(o, twoPi, _CMP_GE_OQ));
        if (_mm256_movemask_ps(m) == 0) break;
        o = _mm256_blendv_ps(o, _mm256_sub_ps(o, twoPi), m);
      }
      const __m256 obin = _mm256_mul_ps(o, _mm256_set1_ps(1.2732395f));
      // Lane k takes the weight of offset j0 + k from the per-row copy.
      const __m256 wt = _mm256_mul_ps(mag, _mm256_loadu_ps(&weights[j0 - lo]));
      const __m256i r0 = FloorSmall8(rbin);
      const __m256i c0 = FloorSmall8(cbin);
      const __m256i o0 = FloorSmall8(obin);
      const __m256 fr = _mm256_sub_ps(rbin, _mm256_cvtepi32_ps(r0));
      const __m256 fc = _mm256_sub_ps(cbin, _mm256_cvtepi32_ps(c0));
      const __m256 fo = _mm256_sub_ps(obin, _mm256_cvtepi32_ps(o0));
      const __m256 gr = _mm256_sub_ps(one, fr), gc = _mm256_sub_ps(one, fc), go = _mm256_sub_ps(one, fo);
      const __m256 v0 = _mm256_mul_ps(wt, gr), v1 = _mm256_mul_ps(wt, fr);
      const __m256 v00 = _mm256_mul_ps(v0, gc), v01 = _mm256_mul_ps(v0, fc);
      const __m256 v10 = _mm256_mul_ps(v1, gc), v11 = _mm256_mul_ps(v1, fc);
      // Sample by sample in order: the four cells (r0, c0) to (r0 + 1, c0 + 1) stay in registers
      // while the samples fall in them. Each cell's eight bins take v * go at bin o0 and v * fo at
      // o0 + 1, the same products as the portable code, and v * 0 at the others: a zero, which
      // leaves a sum as it is (the values are finite, and a sum that starts at +0 never becomes
      // -0).
      _mm256_store_ps(p[0], v00);
      _mm256_store_ps(p[1], v01);
      _mm256_store_ps(p[2], v10);
      _mm256_store_ps(p[3], v11);
      _mm256_store_ps(p[4], go);
      _mm256_store_ps(p[5], fo);
      const __m256i eight = _mm256_set1_epi32(8);
      const __m256i seven = _mm256_set1_epi32(7);
      // The same ringed offset AddSample computes: ((r0 + 1) * kRing + c0 + 1) * 8.
      const __m256i cell =
          _mm256_add_epi32(_mm256_mullo_epi32(_mm256_add_epi32(r0, _mm256_set1_epi32(1)), _mm256_set1_epi32(kRing)),
                           _mm256_add_epi32(c0, _mm256_set1_epi32(1)));
      _mm256_store_si256(reinterpret_cast<__m256i*>(cells), _mm256_mullo_epi32(cell, eight));
      // obin is non-negative, so & 7 equals the portable % 8, and (o0 + 1) & 7 wraps bin 7 to 0.
      _mm256_store_si256(reinterpret_cast<__m256i*>(ob0s), _mm256_and_si256(o0, seven));
      _mm256_store_si256(reinterpret_cast<__m256i*>(ob1s),
                         _mm256_and_si256(_mm256_add_epi32(o0, _mm256_set1_epi32(1)), seven));
      // Lanes are taken in ascending order, that is in ascending dj, the portable loop's order, so
      // each bin's sum is built in the same sequence.
      while (bits != 0) {
        const int k = __builtin_ctz(static_cast<unsigned>(bits));
        bits &= bits - 1;
        if (cells[k] != held) {
          // Writing back before loading matters when the new block overlaps the old one, because
          // the load must see the sums just written.
          if (held >= 0) Flush(ringed + held, acc);
          held = cells[k];
          Load(ringed + held, acc);
        }
        // spread holds go at bin ob0, fo at bin ob1 and zero elsewhere. Multiplying by p[0..3]
        // reproduces the portable products v * go and v * fo.
        const __m256 at0 = _mm256_castsi256_ps(_mm256_cmpeq_epi32(LaneIndex(), _mm256_set1_epi32(ob0s[k])));
        const __m256 at1 = _mm256_castsi256_ps(_mm256_cmpeq_epi32(LaneIndex(), _mm256_set1_epi32(ob1s[k])));
        const __m256 spread =
            _mm256_or_ps(_mm256_and_ps(at0, _mm256_set1_ps(p[4][k])), _mm256_and_ps(at1, _mm256_set1_ps(p[5][k])));
        acc[0] = _mm256_add_ps(acc[0], _mm256_mul_ps(_mm256_set1_ps(p[0][k]), spread));
        acc[1] = _mm256_add_ps(acc[1], _mm256_mul_ps(_mm256_set1_ps(p[1][k]), spread));
        acc[2] = _mm256_add_ps(acc[2], _mm256_mul_ps(_mm256_set1_ps(p[2][k]), spread));
        acc[3] = _mm256_add_ps(acc[3], _mm256_mul_ps(_mm256_set1_ps(p[3][k]), spread));
      }
    }
  }
  // The last held block is written back here; without it the final samples would be lost.
  if (held >= 0) Flush(ringed + held, acc);
}

// Computes eight columns' bins and weighted magnitudes at once, then adds them into hist one lane
// at a time in column order.
VX_AVX2 void AccumulateOriHistAvx2(const OriWindow& w, float* hist) {
  const uint8_t coding = VxCfgDescrCodeMode();
  // 29 offsets for radius up to 14, plus 8 zeros for the padded load.
  alignas(32) float weights[2 * 14 + 1 + 8] = {};
  alignas(32) float vals[8];
  alignas(32) int32_t bins[8];
  const __m256 pi = _mm256_set1_ps(kPi);
  for (int32_t dy = -w.radius; dy <= w.radius; ++dy) {
    const int32_t row = w.r + dy;
    if (!(row > 0 && row < w.img->height - 1)) continue;
    const int32_t lo = std::max(-w.radius, 1 - w.c);
    const int32_t hi = std::min(w.radius, w.img->width - 2 - w.c);
    if (lo > hi) continue;
    const float* wRow = w.weights[dy < 0 ? -dy : dy];
    for (int32_t dx = lo; dx <= hi; ++dx) weights[dx - lo] = wRow[dx < 0 ? -dx : dx];
    float* oriRow = &w.oriCells[static_cast<int64_t>(row) * w.stride + w.c];
    float* magRow = &w.magCells[static_cast<int64_t>(row) * w.stride + w.c];
    for (int32_t j0 = lo; j0 <= hi; j0 += 8) {
      const __m256i m = LanesUpTo(j0, hi);
      __m256 mag, ori;
      CachedGradient8(w.img, row, w.c + j0, oriRow + j0, magRow + j0, m, coding, &mag, &ori);
      // Multiplies in the scalar order ((ori + pi) * 36) * 0.15915494 + 0.5 so the bins match.
      const __m256 pos = _mm256_add_ps(
          _mm256_mul_ps(_mm256_mul_ps(_mm256_add_ps(ori, pi), _mm256_set1_ps(36.0f)), _mm256_set1_ps(0.15915494f)),
          _mm256_set1_ps(0.5f));
      __m256i bin = _mm256_cvttps_epi32(pos);
      // Bins at or past the end, and below 0, go to bin 0.
      bin = _mm256_andnot_si256(_mm256_cmpgt_epi32(bin, _mm256_set1_epi32(VX_ORI_HIST_BINS - 1)), bin);
      bin = _mm256_andnot_si256(_mm256_cmpgt_epi32(_mm256_setzero_si256(), bin), bin);
      _mm256_store_si256(reinterpret_cast<__m256i*>(bins), bin);
      _mm256_store_ps(vals, _mm256_mul_ps(mag, _mm256_loadu_ps(&weights[j0 - lo])));
      // Only the n lanes up to hi are added. Lanes outside the mask carry mag 0, but they are
      // never read.
      const int32_t n = std::min(8, hi - j0 + 1);
      for (int32_t k = 0; k < n; ++k) hist[bins[k]] += vals[k];
    }
  }
}

#undef VX_AVX2
#endif  // VX_ISA_X86

// Coding 2's threshold of cell k: the mean of its eight bins less 0.01.
inline float CellMean(const float* hist, int32_t k) {
  float s = 0.0f;
  for (int32_t o = 0; o < 8; ++o) s += hist[k * 8 + o];
  return 0.125f * s - 0.01f;
}

// Bits 0..7 of m moved to the even bits 0, 2, .., 14.
inline uint32_t SpreadToEvenBits(uint32_t m) {
  // Three shift-and-mask steps double each bit's position. m = 0b1011 (bits 0, 1, 3) becomes bits
  // 0, 2, 6, that is 0x45.
  m = (m | (m << 4)) & 0x0F0Fu;
  m = (m | (m << 2)) & 0x3333u;
  return (m | (m << 1)) & 0x5555u;
}

// Puts a 16-bit group at bit 16 * g of the 256-bit descriptor d.
inline void PutGroup16(uint32_t* d, int32_t g, uint32_t bits) { d[g >> 1] |= bits << (16 * (g & 1)); }

#if VX_ISA_X86
// VxHistToDescrCoding's bits from the comparisons of a cell's eight bins at once: the same sums,
// products and comparisons per bin.
[[gnu::target("avx2")]] inline __m256 Cell8(const float* hist, int32_t k) { return _mm256_loadu_ps(hist + k * 8); }
[[gnu::target("avx2")]] inline uint32_t AtLeast8(__m256 a, __m256 b) {
  return static_cast<uint32_t>(_mm256_movemask_ps(_mm256_cmp_ps(a, b, _CMP_GE_OQ)));
}

// top and bottom gather, bin by bin, the sums over cells 0..7 and 8..15, so mT and mB are the
// scalar per-bin means. Group k interleaves cell k's bits on even positions with cell k + 8's on
// odd ones, matching the scalar bits 2m and 2m + 1.
[[gnu::target("avx2")]] void HistToDescrAvx2(const float* hist, uint8_t coding, uint32_t* d) {
  __m256 top = _mm256_setzero_ps();
  __m256 bottom = _mm256_setzero_ps();
  for (int32_t k = 0; k < 8; ++k) {
    top = _mm256_add_ps(top, Cell8(hist, k));
    bottom = _mm256_add_ps(bottom, Cell8(hist, k + 8));
  }
  const __m256 eighth = _mm256_set1_ps(0.125f);
  __m256 mT = _mm256_mul_ps(eighth, top);
  __m256 mB = _mm256_mul_ps(eighth, bottom);
  if (coding != 0 && coding != 1) {
    mT = _mm256_sub_ps(mT, _mm256_set1_ps(0.01f));
    mB = _mm256_sub_ps(mB, _mm256_set1_ps(0.01f));
  }
  for (int32_t k = 0; k < 8; ++k)
    PutGroup16(
        d, k,
        SpreadToEvenBits(AtLeast8(Cell8(hist, k), mT)) | (SpreadToEvenBits(AtLeast8(Cell8(hist, k + 8), mB)) << 1));
  if (coding == 0) {
    const __m256 factor = _mm256_set1_ps(1.05f);
    for (int32_t k = 0; k < 8; ++k) {
      // Cell 0 compares with cell 7, so the comparison wraps within each half.
      const int32_t q = k == 0 ? 7 : k - 1;
      const uint32_t a = AtLeast8(Cell8(hist, k), _mm256_mul_ps(factor, Cell8(hist, q)));
      const uint32_t b = AtLeast8(Cell8(hist, k + 8), _mm256_mul_ps(factor, Cell8(hist, q + 8)));
      PutGroup16(d, 8 + k, SpreadToEvenBits(a) | (SpreadToEvenBits(b) << 1));
    }
  } else if (coding == 1) {
    for (int32_t k = 0; k < 16; ++k) {
      float md = 0.0f;
      if (GetMiddleValue(&hist[k * 8], 8, &md) != 0) VxNoteAbsorbedRefusal();
      // Bit 128 + 8k + o lies in word 4 + k / 4 at offset 8 * (k % 4), which is where this shift
      // puts cell k's eight bits.
      d[4 + (k >> 2)] |= AtLeast8(Cell8(hist, k), _mm256_set1_ps(md - 0.00001f)) << (8 * (k & 3));
    }
  } else {
    for (int32_t k = 0; k < 8; ++k) {
      const uint32_t a = AtLeast8(Cell8(hist, k), _mm256_set1_ps(CellMean(hist, k)));
      const uint32_t b = AtLeast8(Cell8(hist, k + 8), _mm256_set1_ps(CellMean(hist, k + 8)));
      PutGroup16(d, 8 + k, SpreadToEvenBits(a) | (SpreadToEvenBits(b) << 1));
    }
  }
}
#endif

// For each feature: zero the histogram, fill it, smooth it twice, then keep every peak reaching
// 0.8 of the highest bin. A feature whose histogram can't be built keeps its current orientation
// and gets no copies.
void CalcOris(VxSeq* features, VxSeq* extraFeatures, VxPyramid gaussPyr, VxPyramid dogPyr, int32_t weighted,
              const char* name) {
  if (features == nullptr || gaussPyr == nullptr || dogPyr == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...(features == NULL) || (gauss_pyr == NULL) || (dogPyr == NULL)\n", name);
    return;
  }
  auto* hist = reinterpret_cast<float*>(VxSafeAlloc(VX_ORI_HIST_BINS * sizeof(float)));
  if (hist == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...hist == NULL\n", name);
    VxNoteAbsorbedRefusal();
    return;
  }
  const int32_t n = features->total;
  for (int32_t i = 0; i < n; ++i) {
    ST_WorkFeature* feat = VxFeatureAt(features, i);
    const ST_DetectData* dd = feat->ddata;
    std::memset(hist, 0, VX_ORI_HIST_BINS * sizeof(float));
    // The image is gaussPyr at the feature's octave and interval; dogPyr passes the whole octave
    // so VxMfsOriHist can pick its cache planes.
    if (VxMfsOriHist(gaussPyr[dd->octv][dd->intv], dogPyr[dd->octv], dd, hist, weighted) == nullptr) continue;
    VxSmoothOriHist(hist);
    VxSmoothOriHist(hist);
    uint32_t maxBin = 0;
    const float omax = VxDominantOri(hist, &maxBin);
    VxAddGoodOriFeatures(extraFeatures, hist, maxBin, 0.8f * omax, feat);
  }
  VxSafeFree(hist);
}

}  // namespace

// Returns 0 outside the tables rather than reading past them. VxOriWeight(1, 10, 0) is 0 because
// interval 1's radius is 9.
float VxOriWeight(int32_t k, int32_t a, int32_t b) {
  if (!IntervalHasTables(k) || a < 0 || b < 0 || a > kOriRadius[k] || b > kOriRadius[k]) return 0.0f;
  return Tables().w[k][a][b];
}

float VxDescrWeight(int32_t k, int32_t a, int32_t b) {
  if (!IntervalHasTables(k) || a < 0 || b < 0 || a >= kDescrSide || b >= kDescrSide) return 0.0f;
  return Tables().d[k][a][b];
}

// Forms the 2 x 2 Hessian from finite differences at (r, c), which needs a one-pixel border around
// the point. It returns 1 when the determinant is not positive or tr^2 * t >= (t + 1)^2 * det.
// Example with t = 10: dxx = dyy = -2, dxy = 0 gives 16 * 10 = 160 < 121 * 4 = 484, so 0; dxx =
// -10, dyy = -0.5 gives 1102.5 >= 605, so 1.
int32_t VxIsTooEdgeLike(const VxImage* dogImg, int32_t r, int32_t c, int32_t curvThr) {
  if (dogImg == nullptr || dogImg->imageData == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxIsTooEdgeLike...dog_img == NULL\n");
    return 1;
  }
  const float* up = Row(dogImg, r - 1);
  const float* mid = Row(dogImg, r);
  const float* down = Row(dogImg, r + 1);
  const float v = mid[c];
  const float dxx = mid[c + 1] + mid[c - 1] - 2.0f * v;
  const float dyy = down[c] + up[c] - 2.0f * v;
  const float dxy = (down[c + 1] - down[c - 1] - up[c + 1] + up[c - 1]) * 0.25f;
  const float tr = dxx + dyy;
  const float det = dxx * dyy - dxy * dxy;
  if (det <= 0.0f) return 1;
  const float t = static_cast<float>(curvThr);
  return ((t + 1.0f) * (t + 1.0f) * det > tr * tr * t) ? 0 : 1;
}

void VxCalcFeatureScales(VxSeq* features, float sigma, int32_t intvls) {
  if (features == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxCalcFeatureScales...features == NULL\n");
    return;
  }
  for (int32_t i = 0; i < features->total; ++i) {
    ST_DetectData* dd = VxFeatureAt(features, i)->ddata;
    const float e = static_cast<float>(dd->intv) / static_cast<float>(intvls);
    // Example: sigma 1.6, intv 3, intvls 3 give 1.6 * 2 = 3.2. VxComputeDescriptors later uses
    // three times this as the cell width.
    dd->octvScale = sigma * powf(2.0f, e);
  }
}

// Halves every feature's x and y; (101, 40) becomes (50.5, 20).
void VxAdjustForImgDbl(VxSeq* features) {
  if (features == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxAdjustForImgDbl...features == NULL\n");
    return;
  }
  for (int32_t i = 0; i < features->total; ++i) {
    ST_WorkFeature* f = VxFeatureAt(features, i);
    f->x = f->x * 0.5f;
    f->y = f->y * 0.5f;
  }
}

// Pops each of the original n features from the front and pushes back only those whose mask bit is
// set, so kept features stay in their order. A dropped feature's ddata is freed.
void VxInValidPixelSet(VxSeq* features, const uint8_t* mask, uint16_t rows, uint16_t cols) {
  if (features == nullptr || mask == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxInValidPixelSet...features == NULL\n");
    return;
  }
  auto* tmp = reinterpret_cast<ST_WorkFeature*>(VxSafeAlloc(sizeof(ST_WorkFeature)));
  if (tmp == nullptr) {
    VxNoteAbsorbedRefusal();
    return;
  }
  const int32_t n = features->total;
  for (int32_t k = 0; k < n; ++k) {
    VxSeqPopFront(features, tmp);
    // The mask is read at (y - 1, x - 1) after vx_cvtt_i32.
    const int32_t row0 = vx_cvtt_i32(tmp->y - 1.0f);
    const int32_t col0 = vx_cvtt_i32(tmp->x - 1.0f);
    bool keep = false;
    if (row0 >= 0 && col0 >= 0 && row0 < rows && col0 < cols) {
      // The mask is bit-packed row by row, lowest bit first. Row 2, column 5 with cols = 10 gives
      // idx 25, so byte 3, bit 1.
      const uint32_t idx = static_cast<uint32_t>(row0) * cols + static_cast<uint32_t>(col0);
      keep = ((mask[idx >> 3] >> (idx & 7u)) & 1u) != 0;
    }
    // When the push fails the feature is dropped as well, and its ddata is freed below.
    if (keep && VxSeqPush(features, tmp) != nullptr) continue;
    if (keep) VxNoteAbsorbedRefusal();
    VxSafeFree(tmp->ddata);
  }
  VxSafeFree(tmp);
}

// Builds atan2 from the first-quadrant series, returning values in [-pi, pi]. Both components
// below 1e-10 give 0. Example: dy = 1, dx = 2 gives 0.4636472. dy = 0, dx = -1 takes the dy <= 0
// branch and returns -pi.
float VxSeriesAtan2(float dy, float dx) {
  const float ax = std::fabs(dx);
  const float ay = std::fabs(dy);
  float a = 0.0f;
  switch (FirstQuadrantAngle(ax, ay, &a)) {
    case QuadrantCase::kZero: return 0.0f;
    case QuadrantCase::kDiagonal:
      // Diagonal cases return ±pi/4 or ±3pi/4 directly.
      if (dx > 0.0f) return dy > 0.0f ? 0.7853982f : -0.7853982f;
      return dy > 0.0f ? 2.3561945f : -2.3561945f;
    case QuadrantCase::kSeries: break;
  }
  if (dx > 0.0f) return dy < 0.0f ? -a : a;
  const float o = kPi - a;
  return dy <= 0.0f ? -o : o;
}

// dy is the row above minus the row below. Coding 2, read from the config on each call, replaces
// the magnitude with an angle measure of (|centre|, |Laplacian|) in [0, pi]. Example: centre 1, l
// = -1 is diagonal, so pi/2 - pi/4. The pixel needs a one-pixel border on every side.
int32_t VxPixelGradMagOri(const VxImage* img, int32_t r, int32_t c, float* mag, float* ori) {
  const float* up = Row(img, r - 1);
  const float* mid = Row(img, r);
  const float* down = Row(img, r + 1);
  const float dx = mid[c + 1] - mid[c - 1];
  const float dy = up[c] - down[c];
  *ori = VxSeriesAtan2(dy, dx);
  const uint8_t coding = VxCfgDescrCodeMode();
  if (coding == 0 || coding == 1) {
    *mag = std::sqrt(dx * dx + dy * dy);
    return 1;
  }
  // Coding 2: the Laplacian measure in place of the magnitude.
  const float centre = mid[c];
  const float l =
      8.0f * centre - (up[c - 1] + up[c] + up[c + 1] + mid[c - 1] + mid[c + 1] + down[c - 1] + down[c] + down[c + 1]);
  float a = 0.0f;
  switch (FirstQuadrantAngle(std::fabs(centre), std::fabs(l), &a)) {
    case QuadrantCase::kZero: *mag = 0.0f; return 1;
    case QuadrantCase::kDiagonal: a = 0.7853982f; break;
    case QuadrantCase::kSeries: break;
  }
  *mag = l < 0.0f ? kHalfPi - a : kHalfPi + a;
  return 1;
}

// Same differences as VxPixelGradMagOri, but with library sqrtf and atan2f and no dependence on
// the coding.
int32_t VxPixelGradPlain(const VxImage* img, int32_t r, int32_t c, float* mag, float* ori) {
  const float* mid = Row(img, r);
  const float dx = mid[c + 1] - mid[c - 1];
  const float dy = Row(img, r - 1)[c] - Row(img, r + 1)[c];
  *mag = sqrtf(dx * dx + dy * dy);
  *ori = atan2f(dy, dx);
  return 1;
}

// Adds into hist without clearing it. Intervals outside 1..3 are refused with nullptr. The octave
// must hold planes intv - 1 and intv + 2, which carry the orientation and magnitude caches.
float* VxMfsOriHist(const VxImage* img, VxImage* const* dogOctave, const ST_DetectData* ddata, float* hist,
                    int32_t weighted) {
  if (img == nullptr || hist == nullptr || dogOctave == nullptr || ddata == nullptr ||
      !IntervalHasTables(ddata->intv)) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxMfsOriHist...(img == NULL) || (hist == NULL) || (w == NULL)\n");
    return nullptr;
  }
  const int32_t intv = ddata->intv;
  // In pyramid mode 16 the weighted form uses the fixed radius 7, while the weight table stays the
  // interval's.
  const int32_t radius = (weighted != 0 && VxCfgPyrMode() == 16) ? kSmallOriRadius : kOriRadius[intv];
  const VxImage* oriPlane = dogOctave[intv - 1];
  const VxImage* magPlane = dogOctave[intv + 2];
  float* oriCells = Plane(oriPlane);
  float* magCells = Plane(magPlane);
  // The orientation plane's row length indexes both planes.
  const int64_t stride = RowLength(oriPlane);
  if (weighted != 0) {
    const OriWindow w{img, oriCells, magCells, stride, ddata->r, ddata->c, radius, Tables().w[intv]};
#if VX_ISA_X86
    if (vx_detail::UseAvx2()) {
      AccumulateOriHistAvx2(w, hist);
      return hist;
    }
#endif
    AccumulateOriHistPortable(w, hist);
    return hist;
  }
  // Unweighted form: plain gradients, each magnitude added with no Gaussian weight.
  for (int32_t dy = -radius; dy <= radius; ++dy) {
    for (int32_t dx = -radius; dx <= radius; ++dx) {
      const int32_t row = ddata->r + dy;
      const int32_t col = ddata->c + dx;
      if (!(row > 0 && row < img->height - 1 && col > 0 && col < img->width - 1)) continue;
      const int64_t idx = static_cast<int64_t>(row) * stride + col;
      float mag = 0.0f;
      float ori = 0.0f;
      CachedGradient(img, row, col, &oriCells[idx], &magCells[idx], false, &mag, &ori);
      int32_t bin = vx_cvtt_i32((ori + kPi) * 36.0f * 0.15915494f + 0.5f);
      if (bin >= VX_ORI_HIST_BINS) bin = 0;
      if (bin < 0) bin = 0;
      hist[bin] += mag;
    }
  }
  return hist;
}

// Circular [1/4, 1/2, 1/4] smoothing. Neighbours are read from copies, so updated bins don't feed
// later ones. Example: a lone 4 between zeros becomes 1, 2, 1. If the allocation fails, hist is
// left unchanged.
void VxSmoothOriHist(float* hist) {
  if (hist == nullptr) return;
  auto* quarter = reinterpret_cast<float*>(VxSafeAlloc(VX_ORI_HIST_BINS * sizeof(float)));
  if (quarter == nullptr) {
    VxNoteAbsorbedRefusal();
    return;
  }
  float old[VX_ORI_HIST_BINS];
  for (int32_t i = 0; i < VX_ORI_HIST_BINS; ++i) {
    old[i] = hist[i];
    quarter[i] = 0.25f * hist[i];
  }
  for (int32_t i = 0; i < VX_ORI_HIST_BINS; ++i)
    hist[i] =
        quarter[(i + VX_ORI_HIST_BINS - 1) % VX_ORI_HIST_BINS] + 0.5f * old[i] + quarter[(i + 1) % VX_ORI_HIST_BINS];
  VxSafeFree(quarter);
}

float VxDominantOri(const float* hist, uint32_t* maxBin) {
  if (hist == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxDominantOri...hist == NULL\n");
    return 0.0f;
  }
  float best = hist[0];
  uint32_t bin = 0;
  // The strict > keeps the first of several equal maxima.
  for (uint32_t i = 1; i < VX_ORI_HIST_BINS; ++i)
    if (hist[i] > best) {
      best = hist[i];
      bin = i;
    }
  if (maxBin != nullptr) *maxBin = bin;
  return best;
}

// Each bin strictly above both circular neighbours and at least threshold is a peak. Its position
// is refined by fitting a parabola through the three bins. The peak at maxBin sets feat's own
// angle; every other peak is added to extraFeatures as a clone with that angle.
void VxAddGoodOriFeatures(VxSeq* extraFeatures, const float* hist, uint32_t maxBin, float threshold,
                          ST_WorkFeature* feat) {
  if (extraFeatures == nullptr || hist == nullptr || feat == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxAddGoodOriFeatures...(features == NULL) || (hist == NULL) || (feat == NULL)\n");
    return;
  }
  for (int32_t i = 0; i < VX_ORI_HIST_BINS; ++i) {
    const float l = hist[(i + VX_ORI_HIST_BINS - 1) % VX_ORI_HIST_BINS];
    const float h = hist[i];
    const float rr = hist[(i + 1) % VX_ORI_HIST_BINS];
    if (!(h > l && h > rr && h >= threshold)) continue;
    // h exceeds both l and rr, so the denominator is negative and never zero. Example: l = 1, h =
    // 3, rr = 2 gives i + 0.5 * (-1) / (-3) = i + 0.167.
    float p = static_cast<float>(i) + 0.5f * (l - rr) / (l - 2.0f * h + rr);
    if (p < 0.0f)
      p += 36.0f;
    else if (p >= 36.0f)
      p -= 36.0f;
    // Inverts the binning: 0.027777778 is 1/36, so p = 18 maps to 0 and p = 0 maps to -pi.
    const float o = p * kTwoPi * 0.027777778f - kPi;
    if (static_cast<uint32_t>(i) == maxBin) {
      feat->ori = o;
      continue;
    }
    ST_WorkFeature* copy = VxCloneFeature(feat);
    if (copy == nullptr) continue;
    copy->ori = o;
    if (VxSeqPush(extraFeatures, copy) == nullptr) {
      VxNoteAbsorbedRefusal();
      VxSafeFree(copy->ddata);
    }
    VxSafeFree(copy);
  }
}

void VxCalcMfsFeatureOris(VxSeq* features, VxSeq* extraFeatures, VxPyramid gaussPyr, VxPyramid dogPyr) {
  // Weighted form: series gradients with Gaussian weights.
  CalcOris(features, extraFeatures, gaussPyr, dogPyr, 1, "VxCalcMfsFeatureOris");
}

void VxCalcBriskFeatureOris(VxSeq* features, VxSeq* extraFeatures, VxPyramid gaussPyr, VxPyramid dogPyr) {
  // Unweighted form: plain gradients with no weights.
  CalcOris(features, extraFeatures, gaussPyr, dogPyr, 0, "VxCalcBriskFeatureOris");
}

// Accepts only a 4 x 4 grid of 8 bins (128 floats) and writes out[i] for each feature, so out must
// hold features->total entries. Each feature's ddata is freed and cleared afterwards. A feature
// without usable ddata still gets the descriptor of an all-zero histogram.
void VxComputeDescriptors(VxSeq* features, ST_Feature* out, VxPyramid gaussPyr, VxPyramid dogPyr, int32_t descrWidth,
                          int32_t descrHistBins) {
  VX_LOG(VX_LOG_TRACE, "veltrix-lib:VxComputeDescriptors...enter\n");
  if (features == nullptr || gaussPyr == nullptr || dogPyr == nullptr || out == nullptr || descrWidth != 4 ||
      descrHistBins != 8) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxComputeDescriptors...(features == NULL) || (gauss_pyr == NULL)\n");
    return;
  }
  const int32_t len = descrWidth * descrWidth * descrHistBins;
  auto* hist = reinterpret_cast<float*>(VxSafeAlloc(len * static_cast<int32_t>(sizeof(float))));
  if (hist == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxComputeDescriptors...hist == NULL\n");
    VxNoteAbsorbedRefusal();
    return;
  }
  const bool small = VxCfgPyrMode() == 16;
  // Pyramid mode 16 uses radius 12 and a fixed cell width of 4.5; otherwise radius 15 and width 3
  // * octvScale.
  const int32_t radius = small ? 12 : 15;
  const WeightTables& t = Tables();
  const int32_t total = features->total;
  for (int32_t i = 0; i < total; ++i) {
    ST_WorkFeature* feat = VxFeatureAt(features, i);
    ST_DetectData* dd = feat->ddata;
    std::memset(hist, 0, static_cast<size_t>(len) * sizeof(float));
    if (dd != nullptr && IntervalHasTables(dd->intv)) {
      const VxImage* img = gaussPyr[dd->octv][dd->intv];
      const VxImage* oriPlane = dogPyr[dd->octv][dd->intv - 1];
      const VxImage* magPlane = dogPyr[dd->octv][dd->intv + 2];
      float* oriCells = Plane(oriPlane);
      float* magCells = Plane(magPlane);
      const int64_t oriStride = RowLength(oriPlane);
      const int64_t magStride = RowLength(magPlane);
      const float hw = small ? 4.5f : 3.0f * dd->octvScale;
      const float ori = feat->ori;
      float cs = cosf(ori);
      // The sine is recovered from the cosine and takes ori's sign, which matches sin for angles
      // in [-pi, pi].
      float sn = sqrtf(1.0f - cs * cs);
      if (ori < 0.0f) sn = -sn;
      // Dividing by hw makes one cell per hw pixels. Example: hw = 6 and a rotated row offset of 9
      // give rbin = 1.5 + 1.5 = 3.0.
      cs = cs / hw;
      sn = sn / hw;
      const DescrWindow w{img,   oriCells, magCells, oriStride, magStride, dd->r,
                          dd->c, radius,   cs,       sn,        ori,       t.d[dd->intv]};
      // Zeroed for each feature so the ring starts empty.
      float ringed[kRingedLen] = {};
#if VX_ISA_X86
      if (vx_detail::UseAvx2())
        AccumulateDescrAvx2(w, ringed);
      else
#endif
        AccumulateDescrPortable(w, ringed);
      // Copies grid row rb from ring row rb + 1, columns 1..4, 32 contiguous floats, into hist[(rb
      // * 4 + cb) * 8 + o]. The contributions that fell in the ring are discarded.
      for (int32_t rb = 0; rb < kDescrCells; ++rb)
        std::memcpy(&hist[rb * kDescrCells * 8], &ringed[((rb + 1) * kRing + 1) * 8], kDescrCells * 8 * sizeof(float));
    }
    VxHistToDescr(hist, &out[i]);
    out[i].x = feat->x;
    out[i].y = feat->y;
    out[i].orientation = feat->ori;
    VxSafeFree(dd);
    feat->ddata = nullptr;
  }
  VxSafeFree(hist);
  VX_LOG(VX_LOG_TRACE, "veltrix-lib:VxComputeDescriptors...leave\n");
}

void VxHistToDescr(const float* hist, ST_Feature* out) { VxHistToDescrCoding(hist, VxCfgDescrCodeMode(), out); }

// The first 128 bits compare each bin with the mean of the same bin over its half: cells 0..7 are
// grid rows 0-1 and cells 8..15 are rows 2-3, and any coding other than 0 and 1 lowers the mean by
// 0.01. The other 128 bits depend on the coding: coding 0 compares with the previous cell times
// 1.05, coding 1 compares with the GetMiddleValue result, and any other coding compares with the
// cell's own mean. Bits are only ever set on the zeroed array.
void VxHistToDescrCoding(const float* hist, uint8_t coding, ST_Feature* out) {
  if (hist == nullptr || out == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxHistToDescr...(hist == NULL) || (feat == NULL)\n");
    return;
  }
  uint32_t* d = out->descriptor;
  std::memset(d, 0, sizeof(out->descriptor));
#if VX_ISA_X86
  if (vx_detail::UseAvx2()) {
    HistToDescrAvx2(hist, coding, d);
    return;
  }
#endif
  auto setBit = [d](int32_t b, bool on) {
    if (on) d[b >> 5] |= 1u << (b & 31);
  };
  auto h = [hist](int32_t k, int32_t o) { return hist[k * 8 + o]; };
  const float lower = coding == 0 || coding == 1 ? 0.0f : 0.01f;
  float mT[8];
  float mB[8];
  for (int32_t o = 0; o < 8; ++o) {
    float top = 0.0f;
    float bottom = 0.0f;
    for (int32_t k = 0; k < 8; ++k) {
      top += h(k, o);
      bottom += h(k + 8, o);
    }
    mT[o] = 0.125f * top;
    mB[o] = 0.125f * bottom;
    if (lower != 0.0f) {
      mT[o] = mT[o] - lower;
      mB[o] = mB[o] - lower;
    }
  }
  for (int32_t k = 0; k < 8; ++k)
    for (int32_t o = 0; o < 8; ++o) {
      const int32_t m = 8 * k + o;
      setBit(2 * m, h(k, o) >= mT[o]);
      setBit(2 * m + 1, h(k + 8, o) >= mB[o]);
    }
  if (coding == 0) {
    for (int32_t k = 0; k < 8; ++k) {
      const int32_t q = k == 0 ? 7 : k - 1;
      for (int32_t o = 0; o < 8; ++o) {
        const int32_t m = 8 * k + o;
        setBit(128 + 2 * m, h(k, o) >= 1.05f * h(q, o));
        setBit(129 + 2 * m, h(k + 8, o) >= 1.05f * h(q + 8, o));
      }
    }
  } else if (coding == 1) {
    for (int32_t k = 0; k < 16; ++k) {
      float md = 0.0f;
      if (GetMiddleValue(&hist[k * 8], 8, &md) != 0) VxNoteAbsorbedRefusal();
      for (int32_t o = 0; o < 8; ++o) setBit(128 + 8 * k + o, h(k, o) >= md - 0.00001f);
    }
  } else {
    float cellMean[16];
    for (int32_t k = 0; k < 16; ++k) cellMean[k] = CellMean(hist, k);
    for (int32_t k = 0; k < 8; ++k)
      for (int32_t o = 0; o < 8; ++o) {
        const int32_t m = 8 * k + o;
        setBit(128 + 2 * m, h(k, o) >= cellMean[k]);
        setBit(129 + 2 * m, h(k + 8, o) >= cellMean[k + 8]);
      }
  }
}

// Orders by descending response: a positive result means b ranks first. A null argument compares
// as equal.
int32_t VxFeatureCmp(const ST_WorkFeature* a, const ST_WorkFeature* b, void* /*userdata*/) {
  if (a == nullptr || b == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxFeatureCmp...(feat1 == NULL) || (feat2 == NULL)\n");
    return 0;
  }
  if (b->response > a->response) return 1;
  if (a->response > b->response) return -1;
  return 0;
}

// Adapts VxFeatureCmp to a callback that takes void pointers.
int32_t VxFeatureCmpSeq(const void* a, const void* b, void* userdata) {
  return VxFeatureCmp(static_cast<const ST_WorkFeature*>(a), static_cast<const ST_WorkFeature*>(b), userdata);
}
