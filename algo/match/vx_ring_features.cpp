/*
 * Builds binary ring-pattern descriptors for detected keypoints and exposes the keypoint
 * extraction that uses them. A fixed sampling pattern of points on three rings and a fixed list of
 * point pairs are built once. For each feature the pattern is rotated by the feature orientation
 * and sampled from one Gaussian pyramid level at the feature's octave. Each pair then sets one bit
 * when its second sample is smaller than its first. The descriptor pass consumes and frees each
 * feature's detection data, so it is meant to run once per feature set.
 */
#include "match/vx_ring_features.h"

#include <array>
#include <cmath>
#include <cstring>

#include "image/vx_core.h"
#include "image/vx_numeric.h"
#include "match/vx_mfs_features.h"

namespace {

// The pairs listed by their first point: {p, number of pairs}, then the second points.
struct PairGroup {
  uint8_t p;
  // Room for 14 second points, the size of the largest group; unused slots are never read because
  // n bounds the copy.
  std::array<uint8_t, 14> q;
  uint8_t n;
};
// The groups hold 256 pairs in all. Every second point is larger than its first, and indices run
// from 0 to 44.
constexpr PairGroup kGroups[] = {
    {0, {5, 15, 20, 29, 31, 33, 34, 35, 36, 37, 39, 41}, 12},
    {1, {4, 5, 6, 9, 13, 14, 21, 22, 31, 34, 35, 36, 39}, 13},
    {2, {3, 7, 8, 21, 30, 40}, 6},
    {3, {7, 8, 30, 40}, 4},
    {4, {6, 9, 13, 14, 20, 21, 22, 31, 34, 35, 36, 39}, 12},
    {5, {9, 13, 22, 29, 31, 34, 35, 36, 39, 41}, 10},
    {6, {9, 13, 14, 15, 21, 22, 31, 34, 35, 36, 39}, 11},
    {7, {8, 14, 30, 40}, 4},
    {8, {14, 30, 40}, 3},
    {9, {13, 14, 15, 21, 22, 31, 34, 35, 36, 39}, 10},
    {10, {27}, 1},
    {11, {24, 27, 28, 42, 43}, 5},
    {12, {16, 19, 20, 23, 25, 26, 27, 31, 32, 33, 37, 38, 39, 44}, 14},
    {13, {21, 22, 34, 35, 36, 39}, 6},
    {14, {21, 22, 34, 35, 36, 40}, 6},
    {15, {20, 23, 25, 26, 29, 31, 33, 34, 36, 37, 39, 44}, 12},
    {16, {17, 18, 19, 23, 25, 26, 38, 39, 44}, 9},
    {17, {18, 19, 26, 27, 28, 32, 38, 42, 43, 44}, 10},
    {18, {19, 26, 27, 28, 32, 38, 42, 43, 44}, 9},
    {19, {23, 25, 26, 31, 32, 44}, 6},
    {20, {25, 31, 33, 34, 37, 39, 41, 44}, 8},
    {21, {30, 31, 34, 35, 36}, 5},
    {22, {31, 34, 35, 36, 39}, 5},
    {23, {25, 26, 31, 32, 33, 37, 38, 39, 44}, 9},
    {24, {27, 28, 38, 42, 43}, 5},
    {25, {26, 31, 33, 37, 38, 39, 44}, 7},
    {26, {31, 32, 33, 37, 38, 39, 43, 44}, 8},
    {27, {28, 32, 38, 42, 43}, 5},
    {28, {32, 38, 42, 43}, 4},
    {29, {31, 33, 34, 35, 36, 39, 41}, 7},
    {30, {40}, 1},
    {31, {33, 34, 35, 36, 37, 39, 41}, 7},
    {32, {38, 42, 43, 44}, 4},
    {33, {37, 39, 44}, 3},
    {34, {36, 39, 41}, 3},
    {35, {39, 41}, 2},
    {36, {39, 41}, 2},
    {37, {39, 44}, 2},
    {38, {42, 43, 44}, 3},
    {39, {41, 44}, 2},
    {42, {43}, 1},
};

// Concatenates the groups in table order, so the order of kGroups fixes which descriptor bit each
// pair sets.
constexpr std::array<VxMfbPair, VX_MFB_PAIRS> FlattenPairs() {
  std::array<VxMfbPair, VX_MFB_PAIRS> pairs{};
  size_t k = 0;
  for (const PairGroup& g : kGroups)
    for (uint8_t i = 0; i < g.n; ++i) pairs[k++] = VxMfbPair{g.p, g.q[i]};
  return pairs;
}

std::array<VxMfbPoint, VX_MFB_POINTS> BuildPattern() {
  std::array<VxMfbPoint, VX_MFB_POINTS> pts{};
  constexpr float kPi = 3.14159265358979f;
  // Points 0–9 sit on radius 4 every 36 degrees, points 10–24 on radius 8 every 24 degrees, and
  // the rest on radius 13 every 18 degrees. Example: p = 27 lies at radius 13, 36 degrees.
  for (int32_t p = 0; p < VX_MFB_POINTS; ++p) {
    float radius = 4.0f;
    float degrees = static_cast<float>(p * 36);
    if (p >= 25) {
      radius = 13.0f;
      degrees = static_cast<float>((p - 25) * 18);
    } else if (p >= 10) {
      radius = 8.0f;
      degrees = static_cast<float>((p - 10) * 24);
    }
    const float angle = degrees * kPi / 180.0f;
    pts[static_cast<size_t>(p)] = VxMfbPoint{radius * std::cos(angle), radius * std::sin(angle)};
  }
  return pts;
}

}  // namespace

const std::array<VxMfbPair, VX_MFB_PAIRS> kVxMfbPairs = FlattenPairs();

const VxMfbPoint* VxMfbPattern() {
  // Built on the first call and kept for the life of the process; C++ runs that first
  // initialisation once even with concurrent callers.
  static const std::array<VxMfbPoint, VX_MFB_POINTS> pattern = BuildPattern();
  return pattern.data();
}

void VxMfbDescriptors(VxSeq* features, ST_Feature* out, VxPyramid gaussPyr) {
  VX_LOG(VX_LOG_TRACE, "veltrix-lib:VxComputeDescriptors...enter\n");
  // Null input logs the message and returns with out unchanged.
  if (features == nullptr || gaussPyr == nullptr || out == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxComputeDescriptors...(features == NULL) || (gauss_pyr == NULL)\n");
    return;
  }
  const VxMfbPoint* pattern = VxMfbPattern();
  const int32_t total = features->total;
  for (int32_t i = 0; i < total; ++i) {
    ST_WorkFeature* feat = VxFeatureAt(features, i);
    ST_Feature& rec = out[i];
    // Cleared first, so a feature without detection data still yields an all-zero descriptor.
    std::memset(rec.descriptor, 0, sizeof(rec.descriptor));
    ST_DetectData* dd = feat->ddata;
    if (dd != nullptr) {
      const VxImage* img = gaussPyr[dd->octv][VX_MFB_LEVEL];
      const float cs = std::cos(feat->ori);
      // |sin| comes from cos and takes the sign of the angle; this equals sin(ori) for ori in [−π,
      // π].
      float sn = std::sqrt(1.0f - cs * cs);
      if (feat->ori < 0.0f) sn = -sn;
      float val[VX_MFB_POINTS];
      for (int32_t p = 0; p < VX_MFB_POINTS; ++p) {
        // The pattern offset is rotated by the orientation, placed at the feature's column c and
        // row r, and then rounded to a pixel.
        const float u = pattern[p].b * sn + pattern[p].a * cs + static_cast<float>(dd->c);
        const float v = pattern[p].b * cs - pattern[p].a * sn + static_cast<float>(dd->r);
        const auto col = static_cast<int16_t>(vx_rha_i32(u));
        const auto row = static_cast<int16_t>(vx_rha_i32(v));
        // −1 marks a sample outside the image; any pair touching it, or touching a negative image
        // value, leaves its bit clear.
        val[p] = -1.0f;
        // Rows are widthStep bytes apart, so the row start is found in bytes before float pixels
        // are read.
        if (col >= 0 && col < img->width && row >= 0 && row < img->height)
          val[p] = reinterpret_cast<const float*>(img->imageData + static_cast<int64_t>(row) * img->widthStep)[col];
      }
      for (int32_t k = 0; k < VX_MFB_PAIRS; ++k) {
        const float vp = val[kVxMfbPairs[k].p];
        const float vq = val[kVxMfbPairs[k].q];
        // Pair k sets bit k % 32 of word k / 32 when its second sample is strictly smaller; equal
        // samples leave the bit clear.
        if (vp >= 0.0f && vq >= 0.0f && vq < vp) rec.descriptor[k / 32] |= 1u << (k % 32);
      }
    }
    // Position and orientation are copied even when there is no detection data.
    rec.x = feat->x;
    rec.y = feat->y;
    rec.orientation = feat->ori;
    // Detection data is freed and nulled here, so a second call on the same features produces
    // all-zero descriptors.
    VxSafeFree(dd);
    feat->ddata = nullptr;
  }
}

int32_t VxGetMfbFeaturesDetailed(const ST_MfsParam* param, ST_Feature** feat1, ST_Feature** feat2,
                                 int32_t* pextremumNum) {
  // Runs the shared keypoint extraction with the ring-pattern descriptor.
  return VxExtractKeypoints(param, feat1, feat2, pextremumNum, VxKeypointExtractor::kRingPattern);
}

int32_t VxGetMfbFeatures(const ST_MfsParam* param, ST_Feature** feat1, ST_Feature** feat2, int32_t* pextremumNum) {
  const int32_t ret = VxGetMfbFeaturesDetailed(param, feat1, feat2, pextremumNum);
  // Only the no-keypoints code is mapped to −2; every other result passes through unchanged.
  return ret == VX_MFS_NO_KEYPOINTS ? -2 : ret;
}
