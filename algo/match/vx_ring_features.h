// Ring-pattern keypoint features: the keypoints of the scale-space extractor
// (match/vx_mfs_features.h), oriented by the plain histogram, each described by 256 intensity
// comparisons between 45 points on three rings around it (radii 4, 8 and 13 pixels of the
// keypoint's octave, 10, 15 and 20 points), rotated by the keypoint's orientation and never scaled.
#pragma once

#include <array>
#include <cstdint>

#include "image/vx_image.h"
#include "state/vx_template.h"
#include "match/vx_work_feature.h"

inline constexpr int32_t VX_MFB_POINTS = 45;
inline constexpr int32_t VX_MFB_PAIRS = 256;
// The Gaussian level of its octave that a keypoint's pattern samples.
inline constexpr int32_t VX_MFB_LEVEL = 4;

// Pattern point p: column offset a and row offset b (single precision).
struct VxMfbPoint {
  float a;
  float b;
};
const VxMfbPoint* VxMfbPattern();
// Pair k = (p, q), p < q: descriptor bit k is set when point p is strictly brighter than q.
struct VxMfbPair {
  uint8_t p;
  uint8_t q;
};
extern const std::array<VxMfbPair, VX_MFB_PAIRS> kVxMfbPairs;

// Extracts the keypoints of param->img as VxGetMfsFeatures does, with ring-pattern descriptors.
// 0 on success: *feat1 (maxima) and *feat2 (minima) are new VxSafeAlloc arrays of pextremumNum[0]
// and pextremumNum[1] records owned by the caller. -1 for a null argument, a null mask that an
// enabled filter needs or intvls outside 2..3; -2 when an allocation or a pyramid fails or no
// keypoint is found; the detection's own negative result otherwise.
int32_t VxGetMfbFeatures(const ST_MfsParam* param, ST_Feature** feat1, ST_Feature** feat2, int32_t* pextremumNum);
// The same, with -3 in place of -2 when the frame has no keypoint at all.
int32_t VxGetMfbFeaturesDetailed(const ST_MfsParam* param, ST_Feature** feat1, ST_Feature** feat2,
                                 int32_t* pextremumNum);

// One record per keypoint of features, in order, into out: position and orientation, and the
// descriptor sampled on Gaussian level 4 of the keypoint's octave. Each ddata is freed. A point
// outside the image clears every bit of its pairs. A null argument writes nothing (logged).
void VxMfbDescriptors(VxSeq* features, ST_Feature* out, VxPyramid gaussPyr);
