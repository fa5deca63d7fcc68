/*
 * Detects single-scale difference-of-Gaussian extrema in an 8-bit image and codes each one as a
 * 256-bit binary descriptor, split into two lists by the sign of the extremum. VxGetMfsFeatures_v2
 * drives the pipeline. It scales pixels by 128, enlarging narrow images by 1.5 first, and blurs
 * twice. From the first blur it builds a fixed-point gradient magnitude and orientation plane
 * pair, and from the difference of the blurs the DoG. It then runs extrema search, response sort,
 * orientation assignment and descriptor coding. These stages share the global stores
 * gExtremaCandidates and gExtremaKeypoints, so they must run in that order, and two calls running
 * at once would share them.
 */
#include "match/vx_keypoints_v2.h"

#include <climits>
#include <cmath>
#include <cstring>

#include "image/vx_alloc.h"
#include "image/vx_core.h"
#include "image/vx_gaussian_blur.h"
#include "image/vx_numeric.h"
#include "image/vx_resize_bilinear.h"
#include "match/vx_mfs_features.h"

// Fixed stores of VX_V2_STORE entries. Candidates holds every raw extremum of the scan; keypoints
// holds the survivors of suppression, which are later sorted, given orientations and extended by
// orientation copies.
ST_Extremum gExtremaCandidates[VX_V2_STORE];
ST_Extremum gExtremaKeypoints[VX_V2_STORE];

// 11-tap integer kernels passed to VxGaussianBlur_32f with sigma 1.5119 (K1) and 1.46 (K2); both
// are symmetric about the centre tap.
const int32_t kVxV2KernelK1[11] = {73, 522, 2415, 7211, 13899, 17296, 13899, 7211, 2415, 522, 73};
const int32_t kVxV2KernelK2[11] = {51, 420, 2169, 7008, 14165, 17910, 14165, 7008, 2169, 420, 51};

namespace {

constexpr const char* kName = "VxGetMfsFeatures_v2";
// One full turn in the fixed-point orientation plane: VxCalcGradMagOri stores (angle + pi) x 4096,
// and 2 pi x 4096 is about 25735.9.
constexpr int32_t kOriTurn = 25736;

// 1 positive maximum, 2 negative minimum, 0 neither; the neighbours in the fixed order.
inline int32_t DogExtremum(const int16_t* plane, int32_t index, int32_t cols, int32_t v) {
  // Reads all eight neighbours, so index must lie at least one row and one column inside the
  // plane. The comparisons are strict, so a value equal to any neighbour is no extremum, and 0
  // never is.
  const int32_t nb[8] = {index - cols - 1, index - cols,     index - cols + 1, index - 1,
                         index + 1,        index + cols - 1, index + cols,     index + cols + 1};
  if (v > 0) {
    for (int32_t k : nb)
      if (!(v > plane[k])) return 0;
    return 1;
  }
  if (v < 0) {
    for (int32_t k : nb)
      if (!(v < plane[k])) return 0;
    return 2;
  }
  return 0;
}

// A candidate is kept unless another candidate within 3 pixels in both x and y (3.5 on integer
// coordinates) has a strictly higher response, so equal responses all survive. The scan stops once
// VX_V2_STORE candidates exist, so later pixels are never examined; kept ones stay in scan order.
void FindExtrema(const int16_t* dog, const uint8_t* mask, int32_t rows, int32_t cols, int32_t border,
                 ST_Extremum* keypoints, ST_Extremum* candidates, uint16_t* count) {
  int32_t n = 0;
  for (int32_t r = border; r < rows - border && n < VX_V2_STORE; ++r)
    for (int32_t c = border; c < cols - border && n < VX_V2_STORE; ++c) {
      const int32_t index = r * cols + c;
      // A null mask admits every pixel; otherwise a zero byte at the same index skips it.
      if (mask != nullptr && mask[index] == 0) continue;
      const int32_t v = dog[index];
      const int32_t code = DogExtremum(dog, index, cols, v);
      if (code == 0) continue;
      // x = column, y = row, response = |v|; the last field is 1 for a negative minimum and 0 for
      // a positive maximum, the only two values it takes.
      candidates[n++] = ST_Extremum{static_cast<float>(c), static_cast<float>(r), 0.0f,
                                    static_cast<float>(v < 0 ? -v : v), code == 2 ? 1 : 0};
    }
  int32_t kept = 0;
  for (int32_t i = 0; i < n; ++i) {
    bool suppressed = false;
    for (int32_t j = 0; j < n && !suppressed; ++j)
      suppressed = j != i && std::fabs(candidates[i].x - candidates[j].x) < 3.5f &&
                   std::fabs(candidates[i].y - candidates[j].y) < 3.5f &&
                   candidates[j].response > candidates[i].response;
    if (!suppressed) keypoints[kept++] = candidates[i];
  }
  *count = static_cast<uint16_t>(kept);
}

// Adds 0.5 toward the sign of v before the vx_cvtt_i32 conversion.
inline int32_t RoundHalfAway(float v) { return vx_cvtt_i32(v >= 0.0f ? v + 0.5f : v - 0.5f); }

// cs and sn of theta, sn from cs with theta's sign.
inline void CosSin(float theta, float* cs, float* sn) {
  *cs = std::cos(theta);
  *sn = std::sqrt(1.0f - *cs * *cs);
  // Copying the sign gives the right sine only for theta in [-pi, pi]; AddOris produces theta in
  // [-pi, pi).
  if (theta < 0.0f) *sn = -*sn;
}

// The peak search; copies while *added < room.
void AddOris(ST_Extremum* keypoint, ST_Extremum* slot, uint16_t* added, const uint32_t hist[36], uint32_t threshold,
             int32_t mainIndex, int32_t room) {
  // A parabola through the three bins refines each peak: l = 10, c = 20, r = 14 at b = 5 gives (10
  // - 14) x 0.5 / (10 - 40 + 14) = 0.125, so p = 5.125. The strict test makes the denominator
  // negative and never zero, and keeps the offset within (-0.5, 0.5).
  for (int32_t b = 0; b < 36; ++b) {
    const uint32_t l = hist[(b + 35) % 36];
    const uint32_t c = hist[b];
    const uint32_t r = hist[(b + 1) % 36];
    if (!(c > l && c > r && c >= threshold)) continue;
    const auto diff = static_cast<float>(static_cast<int32_t>(l - r));
    const float denom = static_cast<float>(l) - (static_cast<float>(c) + static_cast<float>(c)) + static_cast<float>(r);
    float p = static_cast<float>(b) + diff * 0.5f / denom;
    // Wraps a refined position past either end of the circle back into [0, 36).
    if (p < 0.0f)
      p += 36.0f;
    else if (p >= 36.0f)
      p -= 36.0f;
    // Maps [0, 36) onto [-pi, pi); bin 18 gives 0.
    const float theta = p * 6.283185f / 36.0f - 3.1415925f;
    // Only the highest bin writes the keypoint itself. If that bin ties with a neighbour it is no
    // strict peak, and the keypoint keeps its earlier orientation. Each other peak becomes a copy
    // with its own angle while *added is below room.
    if (b == mainIndex) {
      keypoint->orientation = theta;
    } else if (slot != nullptr && *added < room) {
      *slot = *keypoint;
      slot->orientation = theta;
      ++*added;
      ++slot;
    }
  }
}

}  // namespace

// Interior pixels only: the outer row and column of mag and ori are never written, and the readers
// skip them. dy is the pixel above minus the one below. dx = 1, dy = 0 gives pi x 4096, about
// 12868, before conversion.
void VxCalcGradMagOri(const uint16_t* src, int32_t rows, int32_t cols, uint16_t* mag, uint16_t* ori) {
  for (int32_t r = 1; r < rows - 1; ++r)
    for (int32_t c = 1; c < cols - 1; ++c) {
      const int32_t i = r * cols + c;
      const int32_t dx = static_cast<int32_t>(src[i + 1]) - static_cast<int32_t>(src[i - 1]);
      const int32_t dy = static_cast<int32_t>(src[i - cols]) - static_cast<int32_t>(src[i + cols]);
      const auto fx = static_cast<float>(dx);
      const auto fy = static_cast<float>(dy);
      mag[i] = static_cast<uint16_t>(vx_cvtt_i32(std::sqrt(fx * fx + fy * fy)));
      ori[i] = static_cast<uint16_t>(vx_cvtt_i32((std::atan2(fy, fx) + 3.1415927f) * 4096.0f));
    }
}

// Exposes the extremum test together with the centre value: 1 maximum, 2 minimum, 0 neither; same
// border precondition.
int32_t VxIsDogExtremum(const int16_t* plane, int32_t index, int32_t cols, int32_t* value) {
  *value = plane[index];
  return DogExtremum(plane, index, cols, *value);
}

// Unmasked search writing into the global stores, which the later stages read.
void VxFindExtrema(const int16_t* dog, int32_t rows, int32_t cols, int32_t border, uint16_t* count) {
  FindExtrema(dog, nullptr, rows, cols, border, gExtremaKeypoints, gExtremaCandidates, count);
}

void VxFindExtremaMasked(const int16_t* dog, const uint8_t* mask, int32_t rows, int32_t cols, int32_t border,
                         ST_Extremum* keypoints, ST_Extremum* candidates, uint16_t* count) {
  FindExtrema(dog, mask, rows, cols, border, keypoints, candidates, count);
}

// Bubble sort by descending response. It swaps only on strictly greater, so equal responses keep
// scan order.
void VxSortExtrema(uint32_t count) {
  for (uint32_t p = 0; p + 1 < count; ++p)
    for (uint32_t k = 0; k + 1 < count - p; ++k)
      if (gExtremaKeypoints[k + 1].response > gExtremaKeypoints[k].response) {
        const ST_Extremum t = gExtremaKeypoints[k];
        gExtremaKeypoints[k] = gExtremaKeypoints[k + 1];
        gExtremaKeypoints[k + 1] = t;
      }
}

// Adds the magnitudes of the 15 x 15 window around the rounded keypoint into hist without clearing
// it, skipping the outer row and column that have no gradient.
void VxCalcOriHist(const uint16_t* mag, const uint16_t* ori, int32_t rows, int32_t cols, float x, float y,
                   uint32_t hist[36]) {
  const int32_t cx = RoundHalfAway(x);
  const int32_t ry = RoundHalfAway(y);
  for (int32_t r = ry - 7; r <= ry + 7; ++r) {
    if (r <= 0 || r >= rows - 1) continue;
    for (int32_t c = cx - 7; c <= cx + 7; ++c) {
      if (c <= 0 || c >= cols - 1) continue;
      const int32_t i = r * cols + c;
      // Nearest of 36 bins: 12868 is half a turn, so this rounds ori x 36 / turn. Ori 25000 gives
      // 912868 / 25736 = 35; ori 25500 gives 36, which wraps to 0.
      uint32_t bin = (static_cast<uint32_t>(ori[i]) * 36u + 12868u) / static_cast<uint32_t>(kOriTurn);
      if (bin >= 36) bin = 0;
      hist[bin] += mag[i];
    }
  }
}

// Circular [1/4, 1/2, 1/4] filter in float, truncated back. old keeps the unfiltered values: old
// 4, 8, 0 around bin i gives 1 + 4 + 0 = 5.
void VxSmoothOriHist(uint32_t* hist) {
  uint32_t old[36];
  std::memcpy(old, hist, sizeof(old));
  for (int32_t i = 0; i < 36; ++i) {
    const float v = 0.25f * static_cast<float>(old[(i + 35) % 36]) + 0.5f * static_cast<float>(old[i]) +
                    0.25f * static_cast<float>(old[(i + 1) % 36]);
    hist[i] = static_cast<uint32_t>(v);
  }
}

// Returns the first highest bin; later equal bins don't replace it.
uint32_t VxOriHistMax(const uint32_t hist[36], int32_t* index) {
  int32_t best = 0;
  for (int32_t b = 1; b < 36; ++b)
    if (hist[b] > hist[best]) best = b;
  *index = best;
  return hist[best];
}

// The same peak search with no copy limit, so slot must have room for every extra peak.
void VxAddFeatureOris(ST_Extremum* keypoint, ST_Extremum* slot, uint16_t* added, const uint32_t hist[36],
                      uint32_t threshold, int32_t mainIndex) {
  AddOris(keypoint, slot, added, hist, threshold, mainIndex, INT32_MAX);
}

// Threshold is 80 percent of the highest smoothed bin in integer arithmetic (1000 gives 800).
// Copies go behind the count keypoints, at the running total *added, so copies are never processed
// themselves.
void VxCalcFeatureOris(const uint16_t* mag, const uint16_t* ori, int32_t rows, int32_t cols, ST_Extremum* append,
                       uint16_t count, uint16_t* added) {
  *added = 0;
  for (int32_t i = 0; i < count; ++i) {
    uint32_t hist[36] = {};
    VxCalcOriHist(mag, ori, rows, cols, gExtremaKeypoints[i].x, gExtremaKeypoints[i].y, hist);
    VxSmoothOriHist(hist);
    VxSmoothOriHist(hist);
    int32_t mainIndex = 0;
    const uint32_t highest = VxOriHistMax(hist, &mainIndex);
    // A null append turns off copying; the main orientation is still set.
    ST_Extremum* slot = append != nullptr ? append + *added : nullptr;
    // Copies only while the store has room behind the count keypoints.
    AddOris(&gExtremaKeypoints[i], slot, added, hist, highest * 8u / 10u, mainIndex, VX_V2_STORE - count);
  }
}

// Samples a 25 x 25 grid. Offsets are rotated by the keypoint orientation, divided by 4.5 pixels
// per cell and shifted by 1.5, so cells 0..3 centre on the keypoint. Each magnitude is spread
// trilinearly into entry r x 32 + c x 8 + o of hist, which isn't cleared.
void VxCalcDescriptorHist(const uint16_t* mag, const uint16_t* ori, int32_t rows, int32_t cols,
                          const ST_Extremum* keypoint, float hist[128]) {
  const float theta = keypoint->orientation;
  float cs = 0.0f, sn = 0.0f;
  CosSin(theta, &cs, &sn);
  // 0.22222222 is 1 / 4.5, the inverse cell width in pixels.
  cs *= 0.22222222f;
  sn *= 0.22222222f;
  // i x cs, i x sn (outer) and j x cs, j x sn (inner) by steps from -13.
  float ics = -13.0f * cs, isn = -13.0f * sn;
  for (int32_t i = -12; i <= 12; ++i) {
    ics += cs;
    isn += sn;
    float jcs = -13.0f * cs, jsn = -13.0f * sn;
    for (int32_t j = -12; j <= 12; ++j) {
      jcs += cs;
      jsn += sn;
      const float rb = ics + jsn + 1.5f;
      const float cb = jcs - isn + 1.5f;
      // Only cell coordinates in (-1, 4) can reach a cell 0..3 through interpolation. With theta
      // 0, row offsets -11..11 pass, since -12 / 4.5 + 1.5 = -1.17 and 12 / 4.5 + 1.5 = 4.17.
      if (!(rb > -1.0f && rb < 4.0f && cb > -1.0f && cb < 4.0f)) continue;
      // Pixel positions use the unrotated offsets; border pixels without a gradient are skipped.
      const int32_t row = vx_cvtt_i32(keypoint->y + static_cast<float>(i));
      const int32_t col = vx_cvtt_i32(keypoint->x + static_cast<float>(j));
      if (!(row > 0 && row < rows - 1 && col > 0 && col < cols - 1)) continue;
      const int32_t at = row * cols + col;
      const auto m = static_cast<float>(mag[at]);
      // The gradient angle in radians, taken relative to the keypoint and wrapped into [0, 2 pi);
      // ob = phi x 4 / pi gives 8 bins of 45 degrees.
      float phi = static_cast<float>(ori[at]) * 0.00024414062f - 3.1415927f - theta;
      while (phi < 0.0f) phi += 6.2831855f;
      while (phi >= 6.2831855f) phi -= 6.2831855f;
      const float ob = phi * 1.2732395f;
      const auto r0 = static_cast<int32_t>(std::floor(rb));
      const auto c0 = static_cast<int32_t>(std::floor(cb));
      const auto o0 = static_cast<int32_t>(std::floor(ob));
      const float dr = rb - static_cast<float>(r0);
      const float dc = cb - static_cast<float>(c0);
      const float dn = ob - static_cast<float>(o0 % 8);
      // The two nearest rows, columns and bins take weight (1 - d) or d; rows and columns outside
      // 0..3 are dropped, and bins wrap modulo 8. rb = -0.5 drops row -1 and gives row 0 weight
      // 0.5; rb = 1.25 splits 0.75 and 0.25 between rows 1 and 2.
      for (int32_t a = 0; a < 2; ++a) {
        const int32_t r = r0 + a;
        if (r < 0 || r > 3) continue;
        const float wr = m * (a == 0 ? 1.0f - dr : dr);
        for (int32_t b = 0; b < 2; ++b) {
          const int32_t c = c0 + b;
          if (c < 0 || c > 3) continue;
          const float wc = wr * (b == 0 ? 1.0f - dc : dc);
          for (int32_t e = 0; e < 2; ++e) {
            const int32_t o = (o0 + e) % 8;
            hist[r * 32 + c * 8 + o] += wc * (e == 0 ? 1.0f - dn : dn);
          }
        }
      }
    }
  }
}

namespace {

// Only ORs bits in, so the descriptor words must be zero beforehand; bit b goes to word b / 32,
// position b % 32.
inline void SetBit(ST_Feature* f, int32_t b) { f->descriptor[b / 32] |= 1u << (b % 32); }

// Mean of 8 values of h from first, stride apart, summed in order.
inline float Mean8(const float* h, int32_t first, int32_t stride) {
  float s = 0.0f;
  for (int32_t k = 0; k < 8; ++k) s += h[first + k * stride];
  return s * 0.125f;
}

// The parity binarisers: bits 0..127 against the bin mean over the 8 cells of k's parity; bits
// 128..255 against the cell mean of cell o (or 8 + o), or (half) the bin mean of k's half grid.
void BinarizeParity(const float hist[128], ST_Feature* feature, bool halfMeans) {
  // Example: k = 5, o = 2 sets bit 42 when the value exceeds the mean of entries 10, 26, ..., 122
  // (bin 2 of the odd cells), and bit 170 by the second mean; both tests are strict.
  for (int32_t k = 0; k < 16; ++k)
    for (int32_t o = 0; o < 8; ++o) {
      const float v = hist[8 * k + o];
      if (v > Mean8(hist, 8 * (k % 2) + o, 16)) SetBit(feature, 8 * k + o);
      const int32_t base = k < 8 ? 0 : 64;
      const float second = halfMeans ? Mean8(hist, base + o, 8) : Mean8(hist, base + 8 * o, 1);
      if (v > second) SetBit(feature, 128 + 8 * k + o);
    }
}

}  // namespace

// Cell k of half h (cells 0..7 or 8..15) and bin o set bit 16k + 2o + h against the mean of bin o
// over that half, and bit 128 + 16k + 2o + h for the second test. k = 2, o = 3, h = 1 gives bits
// 39 and 167; each of the 256 bits has exactly one source.
void VxBinarizeDescriptor(const float hist[128], ST_Feature* feature) {
  for (int32_t h = 0; h < 2; ++h)
    for (int32_t k = 0; k < 8; ++k)
      for (int32_t o = 0; o < 8; ++o) {
        const float v = hist[64 * h + 8 * k + o];
        if (v > Mean8(hist, 64 * h + o, 8)) SetBit(feature, 16 * k + 2 * o + h);
        // Compared with the mean of cell o of the half, as stored templates expect.
        if (v > Mean8(hist, 64 * h + 8 * o, 1)) SetBit(feature, 128 + 16 * k + 2 * o + h);
      }
}

void VxBinarizeDescriptorParity(const float hist[128], ST_Feature* feature) { BinarizeParity(hist, feature, false); }

void VxBinarizeDescriptorParityHalf(const float hist[128], ST_Feature* feature) { BinarizeParity(hist, feature, true); }

// Codes the first count entries of the global store. Type 1 entries go in turn to maxList, type 0
// entries to minList, so each list must hold as many records as there are entries of its type.
// Each histogram starts from zero.
void VxComputeDescriptors(const uint16_t* mag, const uint16_t* ori, int32_t rows, int32_t cols, int32_t count,
                          ST_Feature* maxList, ST_Feature* minList) {
  for (int32_t i = 0; i < count; ++i) {
    const ST_Extremum& kp = gExtremaKeypoints[i];
    float hist[128] = {};
    VxCalcDescriptorHist(mag, ori, rows, cols, &kp, hist);
    ST_Feature* f = kp.type > 0 ? maxList++ : minList++;
    VxBinarizeDescriptor(hist, f);
    f->x = kp.x;
    f->y = kp.y;
    f->orientation = kp.orientation;
  }
}

namespace {

// The four working planes, released on every path.
struct Planes {
  uint16_t* p = nullptr;
  uint16_t* q = nullptr;
  uint16_t* m = nullptr;
  uint16_t* o = nullptr;
  // Grants four planes of samples x 2 bytes each and stops at the first refusal; byte sizes beyond
  // INT32_MAX are refused outright. The destructor passes all four pointers to
  // VxSafeFreeInMemBlock, whether granted or not.
  bool Take(int64_t samples) {
    if (samples * 2 > INT32_MAX) return false;
    const auto bytes = static_cast<int32_t>(samples * 2);
    p = reinterpret_cast<uint16_t*>(VxSafeAllocInMemBlock(bytes));
    q = p != nullptr ? reinterpret_cast<uint16_t*>(VxSafeAllocInMemBlock(bytes)) : nullptr;
    m = q != nullptr ? reinterpret_cast<uint16_t*>(VxSafeAllocInMemBlock(bytes)) : nullptr;
    o = m != nullptr ? reinterpret_cast<uint16_t*>(VxSafeAllocInMemBlock(bytes)) : nullptr;
    return o != nullptr;
  }
  ~Planes() {
    // Reverse order: the pool, when on, is a stack.
    VxSafeFreeInMemBlock(o);
    VxSafeFreeInMemBlock(m);
    VxSafeFreeInMemBlock(q);
    VxSafeFreeInMemBlock(p);
  }
};

}  // namespace

// Returns 0 on success, -1 when VxCheckExtractorArgs refuses, and -2 when a plane, blur or list
// allocation fails. pextremumNum is written on every path past the argument check and stays 0 when
// the failure comes before counting.
int32_t VxGetMfsFeatures_v2(const ST_MfsParam* param, ST_Feature** feat1, ST_Feature** feat2, int32_t* pextremumNum) {
  if (VxCheckExtractorArgs(kName, param, feat1, feat2, pextremumNum) != 0) return -1;
  const VxImage* img = param->img;
  // An 80 x 128 image keeps an 11-pixel border free of extrema; every other size keeps 7.
  const int32_t border = img->width == 80 && img->height == 128 ? 11 : 7;
  // Images 40 or fewer pixels wide are enlarged by 1.5 in both directions; the coordinates are
  // scaled back by 2/3 at the end.
  const bool enlarged = img->width <= 40;
  const int32_t rows = enlarged ? vx_cvtt_i32(static_cast<float>(img->height) * 1.5f + 0.5f) : img->height;
  const int32_t cols = enlarged ? vx_cvtt_i32(static_cast<float>(img->width) * 1.5f + 0.5f) : img->width;
  // Samples are counted in 32 bits: any plane the allocator grants is handled.
  const int64_t n = static_cast<int64_t>(rows) * cols;
  int32_t ret = 0;
  int32_t nMax = 0, nMin = 0;
  {
    Planes pl;
    do {
      if (!pl.Take(n)) {
        ret = -2;
        VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...malloc err, ret = %d\n", kName, ret);
        break;
      }
      // The 8-bit resize goes into q, which has twice the bytes it needs, then is shifted into p;
      // q is cleared before the second blur.
      if (enlarged) {
        auto* q8 = reinterpret_cast<uint8_t*>(pl.q);
        VxResizeBilinear_8u(img->imageData, static_cast<uint32_t>(img->height), static_cast<uint32_t>(img->width), q8,
                            rows, cols);
        for (int64_t i = 0; i < n; ++i) pl.p[i] = static_cast<uint16_t>(q8[i] << 7);
        std::memset(pl.q, 0, static_cast<size_t>(n) * 2);
      } else {
        // imageData is read as rows x cols contiguous bytes; values 0..255 become 0..32640.
        for (int64_t i = 0; i < n; ++i) pl.p[i] = static_cast<uint16_t>(img->imageData[i] << 7);
      }
      // A blur fails only for a refused work buffer: reported as such.
      if (VxGaussianBlur_32f(pl.p, rows, cols, 11, 1.5119f, kVxV2KernelK1, pl.p) != 0 ||
          VxGaussianBlur_32f(pl.p, rows, cols, 11, 1.46f, kVxV2KernelK2, pl.q) != 0) {
        ret = -2;
        VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...VxGaussianBlur err, ret = %d\n", kName, ret);
        break;
      }
      VxCalcGradMagOri(pl.p, rows, cols, pl.m, pl.o);
      auto* dog = reinterpret_cast<int16_t*>(pl.q);
      // The DoG q - p is taken modulo 2^16 and read back through the int16 view as a signed
      // difference.
      for (int64_t i = 0; i < n; ++i) pl.q[i] = static_cast<uint16_t>(pl.q[i] - pl.p[i]);
      // Clearing the stores removes entries left by an earlier call, so unused slots hold zero.
      std::memset(gExtremaCandidates, 0, sizeof(gExtremaCandidates));
      std::memset(gExtremaKeypoints, 0, sizeof(gExtremaKeypoints));
      uint16_t count = 0;
      VxFindExtrema(dog, rows, cols, border, &count);
      VxSortExtrema(count);
      // The sort makes this cap keep the strongest keypoints; at the cap, append is null and no
      // orientation copies are made.
      if (count > VX_V2_MAX_KEYPOINTS) count = VX_V2_MAX_KEYPOINTS;
      ST_Extremum* append = count < VX_V2_MAX_KEYPOINTS ? &gExtremaKeypoints[count] : nullptr;
      uint16_t added = 0;
      VxCalcFeatureOris(pl.m, pl.o, rows, cols, append, count, &added);
      // Copies can push past the cap; cutting the total keeps only the first ones.
      int32_t total = count + added;
      if (total > VX_V2_MAX_KEYPOINTS) total = VX_V2_MAX_KEYPOINTS;
      // type is only 0 or 1, so this count agrees with the type > 0 split in VxComputeDescriptors,
      // and each list gets exactly its records.
      for (int32_t i = 0; i < total; ++i) (gExtremaKeypoints[i].type == 1 ? nMax : nMin) += 1;
      *feat1 = reinterpret_cast<ST_Feature*>(VxSafeAlloc(nMax * static_cast<int32_t>(sizeof(ST_Feature))));
      *feat2 = reinterpret_cast<ST_Feature*>(VxSafeAlloc(nMin * static_cast<int32_t>(sizeof(ST_Feature))));
      if (*feat1 == nullptr || *feat2 == nullptr) {
        ret = -2;
        VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...feat malloc fail, ret = %d\n", kName, ret);
        break;
      }
      VxComputeDescriptors(pl.m, pl.o, rows, cols, total, *feat1, *feat2);
      // Maps coordinates on the enlarged planes back to the input image.
      if (enlarged) {
        for (int32_t i = 0; i < nMax; ++i) {
          (*feat1)[i].x *= 0.6666667f;
          (*feat1)[i].y *= 0.6666667f;
        }
        for (int32_t i = 0; i < nMin; ++i) {
          (*feat2)[i].x *= 0.6666667f;
          (*feat2)[i].y *= 0.6666667f;
        }
      }
    } while (false);
  }
  pextremumNum[0] = nMax;
  pextremumNum[1] = nMin;
  VX_LOG(VX_LOG_INFO, "veltrix-lib:%s...nMaxExtremum = %d, nMinExtremum = %d\n", kName, nMax, nMin);
  return ret;
}
