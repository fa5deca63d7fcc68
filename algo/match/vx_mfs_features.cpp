/*
 * Detects and describes scale-space keypoints of an 8-bit frame. The frame is converted to float,
 * optionally doubled and blurred into a base image. That base becomes level 0 of a Gaussian
 * pyramid of octvs × (intvls + 3) levels, and adjacent levels are subtracted into a difference
 * pyramid. Each interior interval is scanned for 27-neighbour extrema, which are refined by up to
 * five Newton steps, filtered by contrast and an edge test, and deduplicated through a per-pixel
 * interval bitmask. Survivors are sorted, trimmed, oriented, split by type into maxima and minima
 * lists, and described into caller-owned arrays. Extraction owns every intermediate object, and
 * block refusals absorbed inside steps turn a success into -2.
 */
#include "match/vx_mfs_features.h"

#include <cmath>
#include <cstring>
#include <utility>

#include "image/vx_alloc.h"
#include "image/vx_core.h"
#include "image/vx_image_utils.h"
#include "image/vx_isa.h"
#include "image/vx_resize.h"
#include "image/vx_scale_space.h"
#include "image/vx_seq_sort.h"
#include "match/vx_keypoint_descriptor.h"
#include "state/vx_match_cfg.h"
#include "match/vx_ring_features.h"

#if VX_ISA_X86
#include <immintrin.h>
#endif

// Border in pixels, indexed by interval 0..5: interval 1 skips 7 pixels on each side and interval
// 3 skips 10. Callers must keep every interval index at or below 5.
const int32_t kVxMfsBorder[6] = {5, 7, 8, 10, 13, 16};

namespace {

constexpr const char* kName = "VxGetMfsFeatures";
// A point whose offset is still 0.5 or more on some axis after five moves is dropped.
constexpr int32_t kMaxRefineSteps = 5;

// The offset is computed in 64 bits so that r × widthStep cannot overflow for large planes.
inline const float* Row(const VxImage* img, int32_t r) {
  return reinterpret_cast<const float*>(img->imageData + static_cast<int64_t>(r) * img->widthStep);
}

// VxSize takes the height first, then the width.
VxImage* NewFloatImage(int32_t rows, int32_t cols) {
  const VxSize size{rows, cols};
  return VxCreateImage(&size, DEPTH_32F);
}

// A pyramid of octvs arrays of levels null images; null when an array is refused (what was made
// is freed). names the pyramid in the messages.
VxPyramid NewPyramidArrays(int32_t octvs, int32_t levels, const char* func, const char* pyr) {
  auto* top = reinterpret_cast<VxPyramid>(VxSafeAlloc(octvs * static_cast<int32_t>(sizeof(VxImage**))));
  if (top == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...%s == NULL\n", func, pyr);
    return nullptr;
  }
  for (int32_t o = 0; o < octvs; ++o) {
    top[o] = reinterpret_cast<VxImage**>(VxSafeAlloc(levels * static_cast<int32_t>(sizeof(VxImage*))));
    if (top[o] == nullptr) {
      VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...%s[%d] == NULL\n", func, pyr, o);
      // Only the o arrays made so far are released.
      VxReleasePyr(&top, o, levels);
      return nullptr;
    }
  }
  return top;
}

// An image counts as made only when it also has pixel storage.
bool Positive(const VxImage* img) { return img != nullptr && img->imageData != nullptr; }

// Everything one extraction holds; released on every path.
struct Extraction {
  VxPyramid gauss = nullptr;
  VxPyramid dog = nullptr;
  // octvs and levels must be set before any pyramid is stored, because the destructor releases the
  // pyramids with these counts.
  int32_t octvs = 0;
  int32_t levels = 0;
  VxMemStorage* storage1 = nullptr;  // detections
  VxMemStorage* storage2 = nullptr;  // extra orientations
  VxMemStorage* storage3 = nullptr;  // maxima list
  VxMemStorage* storage4 = nullptr;  // minima list
  VxSeq* seq = nullptr;
  VxSeq* extra = nullptr;
  VxSeq* maxList = nullptr;
  VxSeq* minList = nullptr;
  // A single scratch record that receives every pop; its ddata is cleared after each use, so it
  // never keeps a second owner.
  ST_WorkFeature* tmp = nullptr;

  // Also called early once the extra orientations have been merged; clearing extra, and storage2
  // through the release, lets the destructor call it again without a second release of the
  // storage.
  void ReleaseExtra() {
    VxFreeSeqDetectData(extra);
    extra = nullptr;
    if (storage2 != nullptr) VxReleaseMemStorage(&storage2);
  }
  // Each sequence's detect data is freed before the storage that holds the sequence, and the
  // difference pyramid is freed before the Gaussian pyramid it was built from.
  ~Extraction() {
    if (tmp != nullptr) VxFreeWorkFeature(tmp);
    VxFreeSeqDetectData(seq);
    VxFreeSeqDetectData(maxList);
    VxFreeSeqDetectData(minList);
    ReleaseExtra();
    if (storage4 != nullptr) VxReleaseMemStorage(&storage4);
    if (storage3 != nullptr) VxReleaseMemStorage(&storage3);
    if (storage1 != nullptr) VxReleaseMemStorage(&storage1);
    if (dog != nullptr) VxReleasePyr(&dog, octvs, levels);
    if (gauss != nullptr) VxReleasePyr(&gauss, octvs, levels);
  }
};

// Moves the front element of from into tmp and then to the end of to; a keypoint that finds no
// room (a full list, or a refused block) is dropped with its ddata.
void MoveFront(VxSeq* from, VxSeq* to, ST_WorkFeature* tmp, bool room) {
  // The pushed copy carries the ddata pointer, so tmp drops it on success to stay a plain scratch
  // record.
  VxSeqPopFront(from, tmp);
  if (room && VxSeqPush(to, tmp) != nullptr) {
    tmp->ddata = nullptr;  // the destination owns it now
    return;
  }
  // Only a refused push counts as an absorbed refusal; a keypoint dropped because its list is full
  // is not counted and does not fail the extraction.
  if (room) VxNoteAbsorbedRefusal();
  VxSafeFree(tmp->ddata);
  tmp->ddata = nullptr;
}

}  // namespace

// ---- standalone forms ----------------------------------------------------------------------------

VxImage* VxConvertToGray32(const VxImage* img) {
  // Copies each 8-bit sample to a float of the same value, using each image's own row pitch.
  if (img == nullptr || img->imageData == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxConvertToGray32...img == NULL\n");
    return nullptr;
  }
  VxImage* gray = NewFloatImage(img->height, img->width);
  if (gray == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxConvertToGray32...VxCreateImage gray32==NULL\n");
    return nullptr;
  }
  for (int32_t r = 0; r < img->height; ++r) {
    const uint8_t* in = img->imageData + static_cast<int64_t>(r) * img->widthStep;
    auto* out = reinterpret_cast<float*>(gray->imageData + static_cast<int64_t>(r) * gray->widthStep);
    for (int32_t c = 0; c < img->width; ++c) out[c] = static_cast<float>(in[c]);
  }
  return gray;
}

VxImage* VxDownSample(const VxImage* img) {
  if (img == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxDownSample...img == NULL\n");
    return nullptr;
  }
  // Halves by integer division, so for example 41 × 57 becomes 20 × 28.
  const VxSize size{img->height / 2, img->width / 2};
  VxImage* half = VxCreateImage(&size, img->depth);
  if (half == nullptr) return nullptr;
  int32_t r = 0;
  if (img->depth == DEPTH_8U) {
    r = VxResize_8u(img, half);
  } else if (img->depth == DEPTH_32F) {
    r = VxResize_32f(img, half);
  } else {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxResize...srcImage depth not support!\n");
    return half;
  }
  if (r != 0) VxReleaseImage(&half);
  return half;
}

// No bounds check: the caller keeps r and c inside the plane.
float VxGetPixel(const VxImage* img, int32_t r, int32_t c) {
  if (img == nullptr || img->imageData == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxGetPixel...img == NULL\n");
    return 0.0f;
  }
  return Row(img, r)[c];
}

// The sign of the centre sets the direction: a positive value must not be exceeded by any of the
// 27 samples of the three levels, and a zero or negative value must not be undercut. Equal samples
// do not disqualify. The caller keeps intv between levels and r, c one pixel inside.
int32_t VxIsExtremum(VxPyramid dogPyr, int32_t octv, int32_t intv, int32_t r, int32_t c) {
  if (dogPyr == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxIsExtremum...dog_pyr == NULL\n");
    return 0;
  }
  const float v = Row(dogPyr[octv][intv], r)[c];
  const bool isMax = v > 0.0f;
  for (int32_t i = -1; i <= 1; ++i) {
    const VxImage* level = dogPyr[octv][intv + i];
    for (int32_t dr = -1; dr <= 1; ++dr) {
      const float* row = Row(level, r + dr);
      for (int32_t dc = -1; dc <= 1; ++dc) {
        const float s = row[c + dc];
        if (isMax ? s > v : s < v) return 0;
      }
    }
  }
  // Returns 1 for a maximum and -1 for a minimum.
  return isMax ? 1 : -1;
}

void VxDeriv3D(VxPyramid dogPyr, int32_t octv, int32_t intv, int32_t r, int32_t c, float d[3]) {
  if (dogPyr == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxDeriv3D...dogPyr == NULL\n");
    return;
  }
  const VxImage* cur = dogPyr[octv][intv];
  // Central differences in the order row, column, interval; VxInterpStep relies on this order when
  // it maps the solution to xr, xc and xi.
  d[0] = (VxGetPixel(cur, r + 1, c) - VxGetPixel(cur, r - 1, c)) / 2.0f;
  d[1] = (VxGetPixel(cur, r, c + 1) - VxGetPixel(cur, r, c - 1)) / 2.0f;
  d[2] = (VxGetPixel(dogPyr[octv][intv + 1], r, c) - VxGetPixel(dogPyr[octv][intv - 1], r, c)) / 2.0f;
}

// A symmetric Hessian in the same row, column, interval order, filled from second differences and
// mixed differences divided by 4.
void VxHessian3D(VxPyramid dogPyr, int32_t octv, int32_t intv, int32_t r, int32_t c, float h[9]) {
  if (dogPyr == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxHessian3D...dogPyr == NULL\n");
    return;
  }
  const VxImage* cur = dogPyr[octv][intv];
  const VxImage* prev = dogPyr[octv][intv - 1];
  const VxImage* next = dogPyr[octv][intv + 1];
  const float v = VxGetPixel(cur, r, c);
  const float drr = VxGetPixel(cur, r + 1, c) + VxGetPixel(cur, r - 1, c) - 2.0f * v;
  const float dcc = VxGetPixel(cur, r, c + 1) + VxGetPixel(cur, r, c - 1) - 2.0f * v;
  const float dss = VxGetPixel(next, r, c) + VxGetPixel(prev, r, c) - 2.0f * v;
  const float drc = (VxGetPixel(cur, r + 1, c + 1) - VxGetPixel(cur, r + 1, c - 1) - VxGetPixel(cur, r - 1, c + 1) +
                     VxGetPixel(cur, r - 1, c - 1)) /
                    4.0f;
  const float drs = (VxGetPixel(next, r + 1, c) - VxGetPixel(next, r - 1, c) - VxGetPixel(prev, r + 1, c) +
                     VxGetPixel(prev, r - 1, c)) /
                    4.0f;
  const float dcs = (VxGetPixel(next, r, c + 1) - VxGetPixel(next, r, c - 1) - VxGetPixel(prev, r, c + 1) +
                     VxGetPixel(prev, r, c - 1)) /
                    4.0f;
  h[0] = drr, h[1] = drc, h[2] = drs;
  h[3] = drc, h[4] = dcc, h[5] = dcs;
  h[6] = drs, h[7] = dcs, h[8] = dss;
}

// Reads only the upper triangle and mirrors the result into the lower one. The determinant is a
// cofactor expansion; a zero determinant gives non-finite entries, which VxInterpExtremum treats
// as an out-of-range move.
void VxInvertSym3x3(const float* m, float* inv) {
  if (m == nullptr || inv == nullptr) return;
  const float drr = m[0], drc = m[1], drs = m[2], dcc = m[4], dcs = m[5], dss = m[8];
  const float det = 2.0f * drc * drs * dcs + (dss * dcc - dcs * dcs) * drr - dcc * drs * drs - dss * drc * drc;
  inv[0] = (dcc * dss - dcs * dcs) / det;
  inv[1] = (drs * dcs - drc * dss) / det;
  inv[2] = (drc * dcs - drs * dcc) / det;
  inv[4] = (drr * dss - drs * drs) / det;
  inv[5] = (drc * drs - drr * dcs) / det;
  inv[8] = (drr * dcc - drc * drc) / det;
  inv[3] = inv[1];
  inv[6] = inv[2];
  inv[7] = inv[5];
}

// Second-order estimate of the difference value at the offset: the centre sample plus half the
// gradient's dot product with the offset.
float VxInterpContr(VxPyramid dogPyr, int32_t octv, int32_t intv, int32_t r, int32_t c, float xi, float xr, float xc) {
  if (dogPyr == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxInterpContr...dogPyr == NULL\n");
    return 0.0f;
  }
  float g[3] = {0.0f, 0.0f, 0.0f};
  VxDeriv3D(dogPyr, octv, intv, r, c, g);
  return VxGetPixel(dogPyr[octv][intv], r, c) + 0.5f * (g[1] * xc + g[0] * xr + g[2] * xi);
}

// ---- building blocks -----------------------------------------------------------------------------

VxImage* VxCreateInitImg(const VxImage* img, int32_t imgDbl) {
  // With imgDbl set, both dimensions are doubled before the blur. The result is blurred in place
  // with level index 0 and the configured pyramid mode.
  if (img == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxCreateInitImg...img == NULL\n");
    return nullptr;
  }
  VxImage* gray = VxConvertToGray32(img);
  if (gray == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxCreateInitImg...gray == NULL\n");
    return nullptr;
  }
  if (imgDbl != 0) {
    VxImage* dbl = NewFloatImage(2 * img->height, 2 * img->width);
    if (dbl == nullptr) {
      VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxCreateInitImg...VxCreateImage return dbl==NULL\n");
      VxReleaseImage(&gray);
      return nullptr;
    }
    const uint8_t upsampled = VxUpsample2x_32f(gray, dbl);
    VxReleaseImage(&gray);
    // A doubling that could not run leaves a blank base, which would pass for a frame without
    // keypoints: it fails the base instead.
    if (upsampled == 0) {
      VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxCreateInitImg...VxResize fail\n");
      VxReleaseImage(&dbl);
      return nullptr;
    }
    gray = dbl;
  }
  if (VxPyrBlur_32f(gray, gray, 0, VxCfgPyrMode()) == 0) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxCreateInitImg...VxPyrBlur_32f fail\n");
    VxReleaseImage(&gray);
  }
  return gray;
}

namespace {

// The Gaussian pyramid over base. Level 0 is a copy of base, or with adopt (which holds base) the
// image itself: the caller's pointer is cleared once the pyramid holds it.
VxPyramid BuildGaussPyr(const VxImage* base, VxImage** adopt, int32_t octvs, int32_t intvls) {
  // Builds levels = intvls + 3 per octave. Each octave after the first starts from a halving of
  // level intvls of the one before; for example, with 3 intervals, octave 1's level 0 comes from
  // octave 0's level 3. Every other level is the level below it blurred, with its own index and
  // the mode.
  if (base == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxBuildGaussPyr...base = NULL\n");
    return nullptr;
  }
  const int32_t levels = intvls + 3;
  VxPyramid pyr = NewPyramidArrays(octvs, levels, "VxBuildGaussPyr", "gaussPyr");
  if (pyr == nullptr) return nullptr;
  const uint8_t mode = VxCfgPyrMode();
  for (int32_t o = 0; o < octvs; ++o) {
    for (int32_t i = 0; i < levels; ++i) {
      VxImage* level = nullptr;
      if (o == 0 && i == 0) {
        // std::exchange hands base to the pyramid and nulls the caller's pointer. The caller's
        // later release therefore runs only if adoption never happened.
        level = adopt != nullptr ? std::exchange(*adopt, nullptr) : VxCloneImage(base);
      } else if (i == 0) {
        level = VxDownSample(pyr[o - 1][intvls]);
      } else {
        VxImage* below = pyr[o][i - 1];
        level = NewFloatImage(below->height, below->width);
        if (level != nullptr && VxPyrBlur_32f(below, level, static_cast<uint16_t>(i), mode) == 0)
          VxReleaseImage(&level);
      }
      // Any failed level releases itself and the whole partial pyramid, so the caller receives
      // either a full pyramid or null.
      if (!Positive(level)) {
        VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...gaussPyr[%d][%d] malloc fail\n", "VxBuildGaussPyr", o, i);
        if (level != nullptr) VxReleaseImage(&level);
        VxReleasePyr(&pyr, octvs, levels);
        return nullptr;
      }
      pyr[o][i] = level;
    }
  }
  return pyr;
}

}  // namespace

VxPyramid VxBuildGaussPyr(const VxImage* base, int32_t octvs, int32_t intvls) {
  return BuildGaussPyr(base, nullptr, octvs, intvls);
}

VxPyramid VxBuildDogPyr(VxPyramid gaussPyr, int32_t octvs, int32_t intvls) {
  if (gaussPyr == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxBuildDogPyr...gaussPyr == NULL\n");
    return nullptr;
  }
  const int32_t levels = intvls + 3;
  VxPyramid pyr = NewPyramidArrays(octvs, levels, "VxBuildDogPyr", "dogPyr");
  if (pyr == nullptr) return nullptr;
  for (int32_t o = 0; o < octvs; ++o) {
    for (int32_t i = 0; i < levels; ++i) {
      // Level i is Gaussian level i + 1 minus level i. The top level of each octave is allocated
      // with octave 0's top shape and never filled. The search and refinement read levels no
      // higher than intvls + 1, so they never reach it.
      const VxImage* shape = i < levels - 1 ? gaussPyr[o][i] : gaussPyr[0][intvls + 2];
      VxImage* level = NewFloatImage(shape->height, shape->width);
      if (level == nullptr) {
        VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...dogPyr[%d][%d] malloc fail\n", "VxBuildDogPyr", o, i);
        VxReleasePyr(&pyr, octvs, levels);
        return nullptr;
      }
      if (i < levels - 1) VxSubImage_32f(gaussPyr[o][i + 1], gaussPyr[o][i], level);
      pyr[o][i] = level;
    }
  }
  return pyr;
}

// Allocates, then frees, the same number and sizes of float planes that an extraction holds at its
// peak. This shows in advance whether the allocator can supply them. Returns -1 for out-of-range
// sizes and -2 when any plane is refused.
int32_t VxPrepareKeypointPlanes(int32_t rows, int32_t cols, int32_t imgDbl, int32_t octvs, int32_t intvls) {
  // The extractor runs 1 to 3 intervals; octaves halve the base.
  constexpr int32_t kMaxIntvls = 3;
  constexpr int32_t kMaxOctaves = 8;
  // Each octave takes 2 × levels + 1 planes; at the limits this is 1 + 8 × 13 = 105.
  constexpr int32_t kMaxPlanes = 1 + kMaxOctaves * (2 * (kMaxIntvls + 3) + 1);
  if (rows < 1 || cols < 1 || rows > 4096 || cols > 4096 || octvs < 1 || octvs > kMaxOctaves || intvls < 1 ||
      intvls > kMaxIntvls) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...rows = %d, cols = %d, octvs = %d, intvls = %d, input error\n",
           "VxPrepareKeypointPlanes", rows, cols, octvs, intvls);
    return -1;
  }
  const VxKeepBlocks keep;
  VxImage* planes[kMaxPlanes] = {};
  int32_t made = 0;
  bool refused = false;
  const auto plane = [&](int32_t h, int32_t w) {
    // After the first refusal further calls do nothing, so made counts exactly the planes that
    // need releasing.
    if (refused) return;
    planes[made] = NewFloatImage(h, w);
    if (planes[made] == nullptr)
      refused = true;
    else
      ++made;
  };
  // As an extraction holds them at its peak: the float copy, the base, then per octave its levels,
  // the scratch of their blurs and the difference levels (the top one of every octave is shaped
  // like octave 0's).
  plane(rows, cols);
  // Example: 100 × 80 without doubling, 2 octaves and 3 intervals gives 27 planes. Octave 1's
  // planes are 50 × 40, except its top difference plane, which is 100 × 80.
  int32_t h = imgDbl != 0 ? 2 * rows : rows;
  int32_t w = imgDbl != 0 ? 2 * cols : cols;
  const int32_t baseH = h, baseW = w;
  const int32_t levels = intvls + 3;
  for (int32_t o = 0; o < octvs; ++o) {
    for (int32_t i = 0; i < levels; ++i) plane(h, w);
    plane(h, w);
    for (int32_t i = 0; i < levels - 1; ++i) plane(h, w);
    plane(baseH, baseW);
    h /= 2;
    w /= 2;
  }
  for (int32_t k = 0; k < made; ++k) VxReleaseImage(&planes[k]);
  if (refused) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...plane malloc fail, ret = %d\n", "VxPrepareKeypointPlanes", -2);
    return -2;
  }
  return 0;
}

// Zeroes every level of every octave, the unfilled top level included.
void VxClearDogPyr(VxPyramid dogPyr, int32_t octvs, int32_t intvls) {
  if (dogPyr == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxClearDogPyr...dogPyr == NULL\n");
    return;
  }
  for (int32_t o = 0; o < octvs; ++o)
    for (int32_t i = 0; i < intvls + 3; ++i) {
      VxImage* level = dogPyr[o][i];
      if (Positive(level)) std::memset(level->imageData, 0, static_cast<size_t>(level->imageSize));
    }
}

// Solves H × offset = −gradient through the inverse. Row 0 of the inverse gives the row offset,
// matching the derivative order.
void VxInterpStep(VxPyramid dogPyr, int32_t octv, int32_t intv, int32_t r, int32_t c, float* xi, float* xr, float* xc) {
  if (dogPyr == nullptr || xi == nullptr || xr == nullptr || xc == nullptr) return;
  float g[3] = {0.0f, 0.0f, 0.0f};
  float h[9] = {};
  float inv[9] = {};
  VxDeriv3D(dogPyr, octv, intv, r, c, g);
  VxHessian3D(dogPyr, octv, intv, r, c, h);
  VxInvertSym3x3(h, inv);
  *xr = -(inv[0] * g[0] + inv[1] * g[1] + inv[2] * g[2]);
  *xc = -(inv[3] * g[0] + inv[4] * g[1] + inv[5] * g[2]);
  *xi = -(inv[6] * g[0] + inv[7] * g[1] + inv[8] * g[2]);
}

// Each step refines, and if any offset is 0.5 or more, moves to the rounded position and tries
// again. For example, xc = 0.7 moves one column right. Leaving intervals 1..intvls, or entering
// the new interval's border, drops the point. Convergence breaks before step is incremented, so
// step < 5 means the point converged.
ST_WorkFeature* VxInterpExtremum(VxPyramid dogPyr, int32_t octv, int32_t intv, int32_t r, int32_t c, int32_t intvls,
                                 float contrThr) {
  if (dogPyr == nullptr) {
    VX_LOG(VX_LOG_ERROR,
           "veltrix-lib:VxInterpExtremum...return NULL, dog_pyr = NULL, intvl = %d, intvls = %d, contrThr = %f\n", intv,
           intvls, static_cast<double>(contrThr));
    return nullptr;
  }
  // Level 0 has the octave's size, which every filled level of the octave shares.
  const int32_t width = dogPyr[octv][0]->width;
  const int32_t height = dogPyr[octv][0]->height;
  float xi = 0.0f, xr = 0.0f, xc = 0.0f;
  int32_t step = 0;
  bool failed = false;
  while (step < kMaxRefineSteps) {
    VxInterpStep(dogPyr, octv, intv, r, c, &xi, &xr, &xc);
    if (std::fabs(xi) < 0.5f && std::fabs(xr) < 0.5f && std::fabs(xc) < 0.5f) break;
    // A non-finite offset rounds to INT32_MIN and lands out of range.
    const int64_t nc = static_cast<int64_t>(c) + vx_rha_i32(xc);
    const int64_t nr = static_cast<int64_t>(r) + vx_rha_i32(xr);
    const int64_t ni = static_cast<int64_t>(intv) + vx_rha_i32(xi);
    if (ni < 1 || ni > intvls) {
      // Only the trace message below reads this value.
      intv = ni < 1 ? 0 : intvls + 1;
      failed = true;
      break;
    }
    intv = static_cast<int32_t>(ni);
    const int32_t b = kVxMfsBorder[intv];
    // Example: a move into interval 3 needs a column and row of at least 10 and below the width
    // and height minus 10.
    if (nc < b || nr < b || nc >= width - b || nr >= height - b) {
      failed = true;
      break;
    }
    c = static_cast<int32_t>(nc);
    r = static_cast<int32_t>(nr);
    ++step;
  }
  if (!failed && step < kMaxRefineSteps) {
    const float contr = VxInterpContr(dogPyr, octv, intv, r, c, xi, xr, xc);
    // Example: with contrThr 0.02 and 3 intervals, the interpolated value must have magnitude at
    // least about 0.00667.
    if (static_cast<float>(intvls) * std::fabs(contr) >= contrThr) {
      ST_WorkFeature* feat = VxNewFeature();
      if (feat == nullptr) return nullptr;
      // Converts to base-image coordinates: column 10.3 in octave 2 becomes x = 41.2.
      const float scale = static_cast<float>(1 << octv);
      feat->x = (static_cast<float>(c) + xc) * scale;
      feat->y = (static_cast<float>(r) + xr) * scale;
      *feat->ddata = ST_DetectData{r, c, octv, intv, xi, 0.0f};
      VX_LOG(VX_LOG_TRACE, "veltrix-lib:VxInterpExtremum...feat = 0x%p, ddata->octv = %d, ddata->intv = %d\n",
             static_cast<void*>(feat), octv, intv);
      return feat;
    }
  }
  VX_LOG(VX_LOG_TRACE, "veltrix-lib:VxInterpExtremum...return NULL, intvl = %d, intvls = %d, contrThr = %f\n", intv,
         intvls, static_cast<double>(contrThr));
  return nullptr;
}

namespace {

// The widest level row the detection marks its candidates for in one go; wider levels take the
// pixel-by-pixel test.
constexpr int32_t kMaxMarkedRow = 1024;

#if VX_ISA_X86
// Eight floats from p, or only the lanes of m when the group is not whole.
[[gnu::target("avx2")]] inline __m256 Load8(const float* p, bool whole, __m256i m) {
  // A masked load touches only lanes whose mask is set, so the last group never reads past the
  // range. Its ±1 neighbours stay inside the plane because the range ends at least 5 columns
  // before the edge.
  return whole ? _mm256_loadu_ps(p) : _mm256_maskload_ps(p, m);
}

// The columns of [c0, c1) of row r of level i whose value passes the threshold and is an extremum
// (VxIsExtremum non-zero), by the same comparisons eight columns at a time: bit k of masks[j]
// for column c0 + 8 j + k.

[[gnu::target("avx2")]] void MarkExtremaAvx2(VxImage* const* octave, int32_t i, int32_t r, int32_t c0, int32_t c1,
                                             float threshold, uint8_t* masks) {
  // Three rows for each of the three levels; rows[4] is the centre row of level i.
  const float* rows[9];
  for (int32_t l = 0; l < 3; ++l)
    for (int32_t k = 0; k < 3; ++k) rows[l * 3 + k] = Row(octave[i - 1 + l], r - 1 + k);
  const __m256 sign = _mm256_set1_ps(-0.0f);
  const __m256 thr = _mm256_set1_ps(threshold);
  const __m256 zero = _mm256_setzero_ps();
  const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  for (int32_t c = c0, j = 0; c < c1; c += 8, ++j) {
    // A whole group reads its neighbours with plain loads, the last one with masked loads.
    const bool whole = c + 8 <= c1;
    // Lane k is on when k < c1 − c; for example, with 3 columns left only lanes 0 to 2 are on.
    const __m256i m = _mm256_cmpgt_epi32(_mm256_set1_epi32(c1 - c), lane);
    const __m256 v = Load8(rows[4] + c, whole, m);
    // Clearing the sign bit gives |v|. A column is a candidate when |v| is strictly above the
    // threshold and its lane is in range, the same test as the scalar path.
    const __m256 cand =
        _mm256_and_ps(_mm256_cmp_ps(_mm256_andnot_ps(sign, v), thr, _CMP_GT_OQ), _mm256_castsi256_ps(m));
    int32_t bits = 0;
    // Groups without a candidate skip the 27 neighbour loads.
    if (_mm256_movemask_ps(cand) != 0) {
      __m256 above = zero;
      __m256 below = zero;
      // Accumulates whether any of the 27 samples is strictly above or strictly below the centre;
      // comparing the centre with itself sets neither.
      for (const float* p : rows)
        for (int32_t dc = -1; dc <= 1; ++dc) {
          const __m256 s = Load8(p + c + dc, whole, m);
          above = _mm256_or_ps(above, _mm256_cmp_ps(s, v, _CMP_GT_OQ));
          below = _mm256_or_ps(below, _mm256_cmp_ps(s, v, _CMP_LT_OQ));
        }
      // A positive centre is beaten by a larger sample, and a zero or negative one by a smaller
      // sample, the same rule as VxIsExtremum.
      const __m256 beaten = _mm256_blendv_ps(below, above, _mm256_cmp_ps(v, zero, _CMP_GT_OQ));
      bits = _mm256_movemask_ps(_mm256_andnot_ps(beaten, cand));
    }
    masks[j] = static_cast<uint8_t>(bits);
  }
}
#endif

}  // namespace

int32_t VxScaleSpaceExtrema(VxPyramid dogPyr, int32_t octvs, int32_t intvls, float contrThr, int32_t curvThr,
                            VxSeq** features, VxMemStorage* storage) {
  // The border table ends at interval 5.
  if (dogPyr == nullptr || features == nullptr || storage == nullptr || octvs < 1 || intvls < 1 || intvls > 5) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxScaleSpaceExtrema...input error\n");
    return -1;
  }
  VxSeq* seq = VxCreateFeatureSeq(storage);
  if (seq == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxScaleSpaceExtrema...(features1 == NULL) || (features2 == NULL)\n");
    return -2;
  }
  VX_LOG(VX_LOG_TRACE, "veltrix-lib:VxScaleSpaceExtrema...VxCreateSeq sucess!\n");
  // A byte per pixel of the largest octave. It is cleared for each octave and indexed with w0 as
  // the row pitch, which fits the smaller octaves.
  const int32_t w0 = dogPyr[0][0]->width;
  const int64_t mapSize = static_cast<int64_t>(w0) * dogPyr[0][0]->height;
  // A size beyond the allocator's 32-bit argument is treated as a refusal.
  uint8_t* featureMat = mapSize <= INT32_MAX ? VxSafeAlloc(static_cast<int32_t>(mapSize)) : nullptr;
  if (featureMat == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxScaleSpaceExtrema...featureMat == NULL\n");
    return -2;
  }
  // Cheap pre-filter before refinement: for example, contrThr 0.02 with 3 intervals passes only
  // samples with magnitude above 0.85.
  const float threshold = contrThr * 127.5f / static_cast<float>(intvls);
#if VX_ISA_X86
  uint8_t masks[kMaxMarkedRow / 8];
#endif
  for (int32_t o = 0; o < octvs; ++o) {
    std::memset(featureMat, 0, static_cast<size_t>(mapSize));
    const int32_t width = dogPyr[o][0]->width;
    const int32_t height = dogPyr[o][0]->height;
#if VX_ISA_X86
    // The vector marking runs only when the row fits the mask buffer and AVX2 is available. Both
    // paths pick the same columns in the same ascending order.
    const bool marked = width <= kMaxMarkedRow && vx_detail::UseAvx2();
#endif
    for (int32_t i = 1; i <= intvls; ++i) {
      const int32_t b = kVxMfsBorder[i];
      const VxImage* level = dogPyr[o][i];
      for (int32_t r = b; r < height - b; ++r) {
        const float* row = Row(level, r);
        // Refines, checks and keeps the extremum at column c.
        auto take = [&](int32_t c) {
          const float v = row[c];
          ST_WorkFeature* feat = VxInterpExtremum(dogPyr, o, i, r, c, intvls, contrThr);
          if (feat == nullptr) return;
          // The type comes from the sign of the seed sample, not from the refined point.
          feat->type = v > 0.0f ? 1 : 0;
          const ST_DetectData* dd = feat->ddata;
          // A non-zero edge test result marks the point as too edge-like and drops it. The test is
          // run at the refined level and position.
          bool keep = VxIsTooEdgeLike(dogPyr[dd->octv][dd->intv], dd->r, dd->c, curvThr) == 0;
          const int64_t at = static_cast<int64_t>(dd->r) * w0 + dd->c;
          // Intervals 1 to 5 map to bits 0 to 4. A second seed that refines to the same pixel and
          // interval as a kept feature is dropped, so the first one wins.
          const auto bit = static_cast<uint8_t>(1u << (dd->intv - 1));
          if (keep && (featureMat[at] & bit) != 0) keep = false;
          if (keep) {
            // The response is the magnitude of the seed sample.
            feat->response = std::fabs(v);
            if (VxSeqPush(seq, feat) != nullptr) {
              featureMat[at] = static_cast<uint8_t>(featureMat[at] | bit);
            } else {
              VxNoteAbsorbedRefusal();
              keep = false;
            }
          }
          // Once the feature is pushed, the sequence's copy owns ddata, so only the shell is
          // freed; otherwise both are freed.
          if (keep)
            VxSafeFree(feat);  // the sequence owns the ddata now
          else
            VxFreeWorkFeature(feat);
        };
#if VX_ISA_X86
        if (marked) {
          MarkExtremaAvx2(dogPyr[o], i, r, b, width - b, threshold, masks);
          // __builtin_ctz takes the lowest set bit first, so the columns within a group are
          // visited in ascending order.
          for (int32_t j = 0; b + 8 * j < width - b; ++j)
            for (uint32_t bits = masks[j]; bits != 0; bits &= bits - 1) take(b + 8 * j + __builtin_ctz(bits));
          continue;
        }
#endif
        for (int32_t c = b; c < width - b; ++c) {
          if (!(std::fabs(row[c]) > threshold)) continue;
          if (VxIsExtremum(dogPyr, o, i, r, c) == 0) continue;
          take(c);
        }
      }
    }
  }
  VxSafeFree(featureMat);
  *features = seq;
  return 0;
}

// ---- the extractor ---------------------------------------------------------------------------------

int32_t VxCheckExtractorArgs(const char* name, const ST_MfsParam* param, ST_Feature** feat1, ST_Feature** feat2,
                             int32_t* pextremumNum) {
  if (pextremumNum == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...pextremumNum == NULL\n", name);
    return -1;
  }
  // Counts are zeroed as soon as the pointer is known, so every later -1 leaves them at 0.
  pextremumNum[0] = 0;
  pextremumNum[1] = 0;
  const VxImage* img = param != nullptr ? param->img : nullptr;
  // The image must be 8-bit, have pixel storage and be at least 1 × 1.
  if (img == nullptr || img->imageData == nullptr || img->depth != DEPTH_8U || img->width < 1 || img->height < 1) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...img == NULL\n", name);
    return -1;
  }
  if (feat1 == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...feat1 == NULL\n", name);
    return -1;
  }
  if (feat2 == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...feat2 == NULL\n", name);
    return -1;
  }
  return 0;
}

int32_t VxGetMfsFeaturesDetailed(const ST_MfsParam* param, ST_Feature** feat1, ST_Feature** feat2,
                                 int32_t* pextremumNum) {
  // Keeps VX_MFS_NO_KEYPOINTS distinct from other failures; VxGetMfsFeatures folds it into -2.
  return VxExtractKeypoints(param, feat1, feat2, pextremumNum, VxKeypointExtractor::kScaleSpace);
}

int32_t VxExtractKeypoints(const ST_MfsParam* param, ST_Feature** feat1, ST_Feature** feat2, int32_t* pextremumNum,
                           VxKeypointExtractor kind) {
  // The ring-pattern kind uses its own orientation and descriptor steps, needs at least two
  // intervals, never rescales and trims only once.
  const bool ring = kind == VxKeypointExtractor::kRingPattern;
  // The local name shadows the file's constant, which is reached here as ::kName.
  const char* kName = ring ? "VxGetMfbFeatures" : ::kName;
  if (param == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...param == NULL\n", kName);
    return -1;
  }
  VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s...sigma = %f, intvls = %d, contrThr = %f, curvThr = %d\n", kName,
         static_cast<double>(param->sigma), param->intvls, static_cast<double>(param->contrThr), param->curvThr);
  if (VxCheckExtractorArgs(kName, param, feat1, feat2, pextremumNum) != 0) return -1;
  const VxImage* img = param->img;
  // The orientation radii and weight tables exist for intervals 1 to 3 only.
  // The ring-pattern descriptor samples Gaussian level 4, which needs two intervals or more.
  const int32_t intvls = param->intvls;
  if (intvls < (ring ? 2 : 1) || intvls > 3) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...intvls = %d, input error\n", kName, intvls);
    return -1;
  }
  // The ring-pattern extractor never rescales and has a descriptor of its own.
  const bool resized = !ring && param->resizeFlg != 0;
  // The mode persists in the settings after return and steers the blurs of the base and the
  // pyramid: 16 for a resized frame, 0 for exactly 56 × 56, and 4 otherwise.
  VxCfgSetPyrMode(resized ? 16 : (img->width == 56 && img->height == 56 ? 0 : 4));
  // codeMode 1 selects descriptor code 0 and codeMode 2 selects code 1; any other value keeps the
  // current setting.
  if (!ring && param->codeMode == 1) VxCfgSetDescrCodeMode(0);
  if (!ring && param->codeMode == 2) VxCfgSetDescrCodeMode(1);
  if (param->validFlg == nullptr && VxCfgValidPixFilterEn() == 1) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...validFlg == NULL\n", kName);
    return -1;
  }
  if (param->badPixValidBitRefEn == nullptr && VxCfgBadPixRefEn() == 1) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...badPixValidBitRefEn == NULL\n", kName);
    return -1;
  }

  int32_t ret = 0;
  const int32_t octvs = param->octvs;
  // Cleared first, so the check after the block sees only refusals absorbed during this
  // extraction.
  VxResetAbsorbedRefusals();
  {
    // The block scope destroys the Extraction, releasing everything, before the refusal check and
    // the final log.
    Extraction x;
    x.octvs = octvs;
    x.levels = intvls + 3;
    // Every failure breaks out to the end of the block, where the destructor performs all
    // releases.
    do {
      VxImage* init = VxCreateInitImg(img, param->imgDbl);
      if (init == nullptr) {
        ret = -2;
        VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...VxCreateInitImg init_img == NULL, ret = %d\n", kName, ret);
        break;
      }
      // The initial image becomes level 0 itself.
      x.gauss = BuildGaussPyr(init, &init, octvs, intvls);
      // The base is still held here only when the pyramid was never built with it, for example
      // when its arrays were refused.
      if (init != nullptr) VxReleaseImage(&init);
      if (x.gauss == nullptr) {
        ret = -2;
        VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...VxBuildGaussPyr return gaussPyr==NULL, ret = %d\n", kName, ret);
        break;
      }
      x.dog = VxBuildDogPyr(x.gauss, octvs, intvls);
      if (x.dog == nullptr) {
        ret = -2;
        VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...VxBuildDogPyr return dogPyr==NULL, ret = %d\n", kName, ret);
        break;
      }
      x.storage1 = VxCreateMemStorage(0);
      if (x.storage1 == nullptr) {
        ret = -2;
        VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...VxCreateMemStorage malloc fail, ret = %d\n", kName, ret);
        break;
      }
      ret = VxScaleSpaceExtrema(x.dog, octvs, intvls, param->contrThr, param->curvThr, &x.seq, x.storage1);
      if (ret != 0) break;
      x.tmp = reinterpret_cast<ST_WorkFeature*>(VxSafeAlloc(sizeof(ST_WorkFeature)));
      if (x.tmp == nullptr) {
        ret = -2;
        VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...feat malloc fail, ret = %d\n", kName, ret);
        break;
      }
      // After sorting, the loop pops from the end while the total exceeds the limit. The
      // ring-pattern kind pops at most once, because more becomes false after the first pass.
      VxSeqSort(x.seq, VxFeatureCmpSeq, nullptr);
      const int32_t firstLimit = resized ? VX_MFS_MAX_DETECTIONS_RESIZED : VX_MFS_MAX_DETECTIONS;
      // The ring-pattern extractor trims once only: 300 detections leave 299.
      for (bool more = true; more && x.seq->total > firstLimit; more = !ring) {
        VxSeqPop(x.seq, x.tmp);
        VxSafeFree(x.tmp->ddata);
        x.tmp->ddata = nullptr;
      }
      VxCalcFeatureScales(x.seq, param->sigma, intvls);
      if (param->imgDbl != 0) VxAdjustForImgDbl(x.seq);
      VxClearDogPyr(x.dog, octvs, intvls);
      const auto rows = static_cast<uint16_t>(img->height);
      const auto cols = static_cast<uint16_t>(img->width);
      // The valid-pixel filter runs only for areas below 100 on unresized frames; the bad-pixel
      // filter needs its switch to equal exactly 1.
      if (VxCfgValidPixFilterEn() != 0 && param->area < 100 && !resized)
        VxInValidPixelSet(x.seq, param->validFlg, rows, cols);
      if (VxCfgBadPixRefEn() == 1 && !resized) VxInValidPixelSet(x.seq, param->badPixValidBitRefEn, rows, cols);

      x.storage2 = VxCreateMemStorage(0);
      x.extra = x.storage2 != nullptr ? VxCreateFeatureSeq(x.storage2) : nullptr;
      if (x.extra == nullptr) {
        ret = -2;
        break;
      }
      if (ring)
        VxCalcBriskFeatureOris(x.seq, x.extra, x.gauss, x.dog);
      else
        VxCalcMfsFeatureOris(x.seq, x.extra, x.gauss, x.dog);
      // Counted before the merge, so n includes the extra orientation copies.
      const int32_t n = x.seq->total + x.extra->total;
      x.storage3 = VxCreateMemStorage(0);
      x.maxList = x.storage3 != nullptr ? VxCreateFeatureSeq(x.storage3) : nullptr;
      x.storage4 = VxCreateMemStorage(0);
      x.minList = x.storage4 != nullptr ? VxCreateFeatureSeq(x.storage4) : nullptr;
      if (x.maxList == nullptr || x.minList == nullptr) {
        ret = -2;
        break;
      }
      // Checked after the lists exist, so no arrays are allocated and both counts stay 0.
      if (n < 1) {
        ret = VX_MFS_NO_KEYPOINTS;
        break;
      }
      // The extra copies are sorted among themselves and appended after the original keypoints;
      // the merged sequence is not sorted again.
      VxSeqSort(x.extra, VxFeatureCmpSeq, nullptr);
      while (x.extra->total > 0) MoveFront(x.extra, x.seq, x.tmp, true);
      x.ReleaseExtra();

      // This overwrites the global cap, which stays in force for later calls.
      if (resized) VxCfgSetMaxFeatureNum(VX_MFS_RESIZED_FEATURE_NUM);
      // keep is the smaller of n and the cap; for example, n = 230 with a cap of 160 moves the
      // first 160. A keypoint dropped by a full list still counts toward keep.
      const int32_t keep = n < VxCfgMaxFeatureNum() ? n : VxCfgMaxFeatureNum();
      for (int32_t k = 0; k < keep && x.seq->total > 0; ++k) {
        VxSeq* list = VxFeatureAt(x.seq, 0)->type == 1 ? x.maxList : x.minList;
        MoveFront(x.seq, list, x.tmp, list->total < VX_MFS_MAX_LIST);
      }
      // Frees the detect data of keypoints left beyond keep.
      VxFreeSeqDetectData(x.seq);

      const int32_t nMax = x.maxList->total;
      const int32_t nMin = x.minList->total;
      // Set before the allocation, so a refused maxima array leaves this count as counted while
      // the minima count stays 0.
      pextremumNum[0] = nMax;
      *feat1 = reinterpret_cast<ST_Feature*>(VxSafeAlloc(nMax * static_cast<int32_t>(sizeof(ST_Feature))));
      if (*feat1 == nullptr) {
        ret = -2;
        VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...*feat1 malloc fail\n", kName);
        break;
      }
      if (ring)
        VxMfbDescriptors(x.maxList, *feat1, x.gauss);
      else
        VxComputeDescriptors(x.maxList, *feat1, x.gauss, x.dog, param->descrWidth, param->descrHistBins);
      *feat2 = reinterpret_cast<ST_Feature*>(VxSafeAlloc(nMin * static_cast<int32_t>(sizeof(ST_Feature))));
      if (*feat2 == nullptr) {
        ret = -2;
        VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...*feat2 malloc fail\n", kName);
        break;
      }
      if (ring)
        VxMfbDescriptors(x.minList, *feat2, x.gauss);
      else
        VxComputeDescriptors(x.minList, *feat2, x.gauss, x.dog, param->descrWidth, param->descrHistBins);
      // A resized frame's coordinates are multiplied by resizeScale to map them back to the
      // caller's frame.
      if (resized) {
        for (int32_t k = 0; k < nMax; ++k) {
          (*feat1)[k].x = (*feat1)[k].x * param->resizeScale;
          (*feat1)[k].y = (*feat1)[k].y * param->resizeScale;
        }
        for (int32_t k = 0; k < nMin; ++k) {
          (*feat2)[k].x = (*feat2)[k].x * param->resizeScale;
          (*feat2)[k].y = (*feat2)[k].y * param->resizeScale;
        }
      }
      pextremumNum[1] = nMin;
    } while (false);
  }
  // A keypoint, copy or histogram lost to a refused block fails the extraction like any other
  // refusal: the arrays go back and the counts are 0.
  if ((ret == 0 || ret == VX_MFS_NO_KEYPOINTS) && VxAbsorbedRefusals() != 0) {
    ret = -2;
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...malloc fail in a keypoint step, ret = %d\n", kName, ret);
    VxSafeFree(*feat1);
    VxSafeFree(*feat2);
    *feat1 = nullptr;
    *feat2 = nullptr;
    pextremumNum[0] = 0;
    pextremumNum[1] = 0;
  }
  // The log shows the value the public form returns, with no-keypoints folded into -2.
  const int32_t shown = ret == VX_MFS_NO_KEYPOINTS ? -2 : ret;
  VX_LOG(VX_LOG_TRACE, "veltrix-lib:%s...VxReleaseMemStorage(&storage1)\n", kName);
  VX_LOG(VX_LOG_INFO, "veltrix-lib:%s...ret = %d, nMaxExtremum = %d, nMinExtremum = %d\n", kName, shown,
         pextremumNum[0], pextremumNum[1]);
  return ret;
}

int32_t VxGetMfsFeatures(const ST_MfsParam* param, ST_Feature** feat1, ST_Feature** feat2, int32_t* pextremumNum) {
  const int32_t ret = VxGetMfsFeaturesDetailed(param, feat1, feat2, pextremumNum);
  // The public form reports an empty frame as -2, like an allocation failure.
  return ret == VX_MFS_NO_KEYPOINTS ? -2 : ret;
}
