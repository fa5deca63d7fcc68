#include "match/vx_keypoint_descriptor.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "image/vx_core.h"
#include "image/vx_median.h"
#include "state/vx_match_cfg.h"

const float kVxAtanCorrection[10] = {0.0f,       0.0f,       0.0f,       0.0f,       -0.000003f,
                                     -0.000037f, -0.000253f, -0.001274f, -0.005082f, -0.017001f};

namespace {

constexpr float kPi = 3.1415927f;
constexpr float kTwoPi = 6.2831855f;
constexpr float kHalfPi = 1.5707964f;
constexpr int32_t kOriRadius[4] = {0, 9, 11, 14};
constexpr int32_t kSmallOriRadius = 7;
constexpr int32_t kDescrSide = 16;

struct WeightTables {
  float w[4][15][15];                  // orientation weights, interval 1..3
  float d[4][kDescrSide][kDescrSide];  // descriptor weights
  WeightTables() {
    std::memset(this, 0, sizeof(*this));
    for (int k = 1; k <= 3; ++k) {
      const double sw = 1.5 * 1.6 * std::pow(2.0, k / 3.0);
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

const WeightTables& Tables() {
  static const WeightTables tables;
  return tables;
}

inline float* Row(const VxImage* img, int32_t r) {
  return reinterpret_cast<float*>(img->imageData + static_cast<int64_t>(r) * img->widthStep);
}
inline int64_t RowLength(const VxImage* img) { return img->widthStep / 4; }
inline float* Plane(const VxImage* img) { return reinterpret_cast<float*>(img->imageData); }

// Angle of (ax, ay), both non-negative, in [0, pi/2] by the series; -1 when both are below 1e-10
// (callers decide), the diagonal gives pi/4.
enum class QuadrantCase { kZero, kDiagonal, kSeries };
QuadrantCase FirstQuadrantAngle(float ax, float ay, float* a) {
  if (ax < 1e-10f && ay < 1e-10f) return QuadrantCase::kZero;
  const float t = (ax < ay ? ax : ay) / (ax > ay ? ax : ay);
  const int32_t k = static_cast<int32_t>(10.0f * t);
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
  if (*oriCell == 0.0f && *magCell == 0.0f) {
    if (series)
      VxPixelGradMagOri(img, row, col, magCell, oriCell);
    else
      VxPixelGradPlain(img, row, col, magCell, oriCell);
  }
  *mag = *magCell;
  *ori = *oriCell;
}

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
  const auto t = static_cast<int32_t>(v);
  return v < static_cast<float>(t) ? t - 1 : t;
}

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

float VxOriWeight(int32_t k, int32_t a, int32_t b) {
  if (!IntervalHasTables(k) || a < 0 || b < 0 || a > kOriRadius[k] || b > kOriRadius[k]) return 0.0f;
  return Tables().w[k][a][b];
}

float VxDescrWeight(int32_t k, int32_t a, int32_t b) {
  if (!IntervalHasTables(k) || a < 0 || b < 0 || a >= kDescrSide || b >= kDescrSide) return 0.0f;
  return Tables().d[k][a][b];
}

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
    dd->octvScale = sigma * powf(2.0f, e);
  }
}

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
    const int32_t row0 = vx_cvtt_i32(tmp->y - 1.0f);
    const int32_t col0 = vx_cvtt_i32(tmp->x - 1.0f);
    bool keep = false;
    if (row0 >= 0 && col0 >= 0 && row0 < rows && col0 < cols) {
      const uint32_t idx = static_cast<uint32_t>(row0) * cols + static_cast<uint32_t>(col0);
      keep = ((mask[idx >> 3] >> (idx & 7u)) & 1u) != 0;
    }
    if (keep && VxSeqPush(features, tmp) != nullptr) continue;
    if (keep) VxNoteAbsorbedRefusal();
    VxSafeFree(tmp->ddata);
  }
  VxSafeFree(tmp);
}

float VxSeriesAtan2(float dy, float dx) {
  const float ax = std::fabs(dx);
  const float ay = std::fabs(dy);
  float a = 0.0f;
  switch (FirstQuadrantAngle(ax, ay, &a)) {
    case QuadrantCase::kZero: return 0.0f;
    case QuadrantCase::kDiagonal:
      if (dx > 0.0f) return dy > 0.0f ? 0.7853982f : -0.7853982f;
      return dy > 0.0f ? 2.3561945f : -2.3561945f;
    case QuadrantCase::kSeries: break;
  }
  if (dx > 0.0f) return dy < 0.0f ? -a : a;
  const float o = kPi - a;
  return dy <= 0.0f ? -o : o;
}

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

int32_t VxPixelGradPlain(const VxImage* img, int32_t r, int32_t c, float* mag, float* ori) {
  const float* mid = Row(img, r);
  const float dx = mid[c + 1] - mid[c - 1];
  const float dy = Row(img, r - 1)[c] - Row(img, r + 1)[c];
  *mag = sqrtf(dx * dx + dy * dy);
  *ori = atan2f(dy, dx);
  return 1;
}

float* VxMfsOriHist(const VxImage* img, VxImage* const* dogOctave, const ST_DetectData* ddata, float* hist,
                    int32_t weighted) {
  if (img == nullptr || hist == nullptr || dogOctave == nullptr || ddata == nullptr ||
      !IntervalHasTables(ddata->intv)) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxMfsOriHist...(img == NULL) || (hist == NULL) || (w == NULL)\n");
    return nullptr;
  }
  const int32_t intv = ddata->intv;
  const int32_t radius = (weighted != 0 && VxCfgPyrMode() == 16) ? kSmallOriRadius : kOriRadius[intv];
  const VxImage* oriPlane = dogOctave[intv - 1];
  const VxImage* magPlane = dogOctave[intv + 2];
  float* oriCells = Plane(oriPlane);
  float* magCells = Plane(magPlane);
  const int64_t stride = RowLength(oriPlane);
  const WeightTables& t = Tables();
  for (int32_t dy = -radius; dy <= radius; ++dy) {
    for (int32_t dx = -radius; dx <= radius; ++dx) {
      const int32_t row = ddata->r + dy;
      const int32_t col = ddata->c + dx;
      if (!(row > 0 && row < img->height - 1 && col > 0 && col < img->width - 1)) continue;
      const int64_t idx = static_cast<int64_t>(row) * stride + col;
      float mag = 0.0f;
      float ori = 0.0f;
      CachedGradient(img, row, col, &oriCells[idx], &magCells[idx], weighted != 0, &mag, &ori);
      int32_t bin = vx_cvtt_i32((ori + kPi) * 36.0f * 0.15915494f + 0.5f);
      if (bin >= VX_ORI_HIST_BINS) bin = 0;
      if (bin < 0) bin = 0;
      if (weighted != 0)
        hist[bin] += mag * t.w[intv][dy < 0 ? -dy : dy][dx < 0 ? -dx : dx];
      else
        hist[bin] += mag;
    }
  }
  return hist;
}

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
  for (uint32_t i = 1; i < VX_ORI_HIST_BINS; ++i)
    if (hist[i] > best) {
      best = hist[i];
      bin = i;
    }
  if (maxBin != nullptr) *maxBin = bin;
  return best;
}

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
    float p = static_cast<float>(i) + 0.5f * (l - rr) / (l - 2.0f * h + rr);
    if (p < 0.0f)
      p += 36.0f;
    else if (p >= 36.0f)
      p -= 36.0f;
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
  CalcOris(features, extraFeatures, gaussPyr, dogPyr, 1, "VxCalcMfsFeatureOris");
}

void VxCalcBriskFeatureOris(VxSeq* features, VxSeq* extraFeatures, VxPyramid gaussPyr, VxPyramid dogPyr) {
  CalcOris(features, extraFeatures, gaussPyr, dogPyr, 0, "VxCalcBriskFeatureOris");
}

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
      float sn = sqrtf(1.0f - cs * cs);
      if (ori < 0.0f) sn = -sn;
      cs = cs / hw;
      sn = sn / hw;
      const float(*dw)[kDescrSide] = t.d[dd->intv];
      // The bins with a ring of cells around the 4 x 4 grid, so that a sample's eight contributions go
      // in without tests; the ring is dropped afterwards. Each bin receives the same values in the
      // same order as it would directly.
      constexpr int32_t kRing = kDescrCells + 2;
      float ringed[kRing * kRing * 8] = {};
      for (int32_t di = -radius; di <= radius; ++di) {
        const float fi = static_cast<float>(di);
        const float rowCs = fi * cs;
        const float rowSn = fi * sn;
        const int32_t row = dd->r + di;
        if (!(row > 0 && row < img->height - 1)) continue;
        int32_t lo = -radius, hi = radius;
        NarrowToCells(sn, rowCs + 1.5f, &lo, &hi);
        NarrowToCells(cs, 1.5f - rowSn, &lo, &hi);
        for (int32_t dj = lo; dj <= hi; ++dj) {
          const float fj = static_cast<float>(dj);
          const float rbin = fj * sn + rowCs + 1.5f;
          const float cbin = fj * cs - rowSn + 1.5f;
          const int32_t col = dd->c + dj;
          if (!(rbin > -1.0f && rbin < 4.0f && cbin > -1.0f && cbin < 4.0f && col > 0 && col < img->width - 1))
            continue;
          float* oriCell = &oriCells[static_cast<int64_t>(row) * oriStride + col];
          float* magCell = &magCells[static_cast<int64_t>(row) * magStride + col];
          float mag = 0.0f;
          float gori = 0.0f;
          CachedGradient(img, row, col, oriCell, magCell, true, &mag, &gori);
          float o = gori - ori;
          while (o < 0.0f) o += kTwoPi;
          while (o >= kTwoPi) o -= kTwoPi;
          const float obin = o * 1.2732395f;
          const float w = mag * dw[di < 0 ? -di : di][dj < 0 ? -dj : dj];
          const int32_t r0 = FloorSmall(rbin);
          const int32_t c0 = FloorSmall(cbin);
          const int32_t o0 = FloorSmall(obin);
          const float fr = rbin - static_cast<float>(r0);
          const float fc = cbin - static_cast<float>(c0);
          const float fo = obin - static_cast<float>(o0);
          const float gr = 1.0f - fr, gc = 1.0f - fc, go = 1.0f - fo;
          const float v0 = w * gr, v1 = w * fr;
          const float v00 = v0 * gc, v01 = v0 * fc, v10 = v1 * gc, v11 = v1 * fc;
          const int32_t ob0 = o0 % 8, ob1 = (o0 + 1) % 8;
          float* top = &ringed[((r0 + 1) * kRing + (c0 + 1)) * 8];
          float* below = top + kRing * 8;
          top[ob0] += v00 * go;
          top[ob1] += v00 * fo;
          top[8 + ob0] += v01 * go;
          top[8 + ob1] += v01 * fo;
          below[ob0] += v10 * go;
          below[ob1] += v10 * fo;
          below[8 + ob0] += v11 * go;
          below[8 + ob1] += v11 * fo;
        }
      }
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

void VxHistToDescrCoding(const float* hist, uint8_t coding, ST_Feature* out) {
  if (hist == nullptr || out == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxHistToDescr...(hist == NULL) || (feat == NULL)\n");
    return;
  }
  uint32_t* d = out->descriptor;
  std::memset(d, 0, sizeof(out->descriptor));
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
    for (int32_t k = 0; k < 16; ++k) {
      float s = 0.0f;
      for (int32_t o = 0; o < 8; ++o) s += h(k, o);
      cellMean[k] = 0.125f * s - 0.01f;
    }
    for (int32_t k = 0; k < 8; ++k)
      for (int32_t o = 0; o < 8; ++o) {
        const int32_t m = 8 * k + o;
        setBit(128 + 2 * m, h(k, o) >= cellMean[k]);
        setBit(129 + 2 * m, h(k + 8, o) >= cellMean[k + 8]);
      }
  }
}

int32_t VxFeatureCmp(const ST_WorkFeature* a, const ST_WorkFeature* b, void* /*userdata*/) {
  if (a == nullptr || b == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxFeatureCmp...(feat1 == NULL) || (feat2 == NULL)\n");
    return 0;
  }
  if (b->response > a->response) return 1;
  if (a->response > b->response) return -1;
  return 0;
}

int32_t VxFeatureCmpSeq(const void* a, const void* b, void* userdata) {
  return VxFeatureCmp(static_cast<const ST_WorkFeature*>(a), static_cast<const ST_WorkFeature*>(b), userdata);
}
