// The single-scale keypoint extractor of algorithm mode 5: one 8-bit frame, worked on in 16-bit
// fixed point (samples x 128), blurred with two fixed 11-tap Gaussian kernels; keypoints are the
// 3 x 3 extrema of the difference of the two blurs, thinned by a 3.5-pixel suppression, oriented
// by a 36-bin histogram of the gradient planes and described by a 4 x 4 x 8 gradient histogram
// coded into 256 bits.
//
// Planes are row-major with a row pitch equal to their width. The orientation plane holds
// (atan2(dy, dx) + pi) x 4096 truncated (25736 units a turn). The two keypoint stores are
// process-wide: one extraction at a time.
#pragma once

#include <cstdint>

#include "state/vx_template.h"

// One extremum of the difference plane.
struct ST_Extremum {
  float x;            // column
  float y;            // row
  float orientation;  // radians in [-pi, pi); 0 until oriented
  float response;     // |DoG sample|
  int32_t type;       // 1 for a negative sample (a bright spot, max list), 0 for a positive one
};
static_assert(sizeof(ST_Extremum) == 20, "an extremum record is five 32-bit fields");

inline constexpr int32_t VX_V2_STORE = 300;
inline constexpr int32_t VX_V2_MAX_KEYPOINTS = 170;
extern ST_Extremum gExtremaCandidates[VX_V2_STORE];
extern ST_Extremum gExtremaKeypoints[VX_V2_STORE];

// The two 11-tap 16.16 kernels (sigma 1.5119 and 1.46), each summing to 65536.
extern const int32_t kVxV2KernelK1[11];
extern const int32_t kVxV2KernelK2[11];

// ---- gradient planes and extrema --------------------------------------------------------------

// Interior of mag and ori from src: dx = P[r][c+1] - P[r][c-1], dy = P[r-1][c] - P[r+1][c];
// mag = sqrtf truncated, ori = (atan2f(dy, dx) + 3.1415927) x 4096 truncated. The outer rows and
// columns are not written.
void VxCalcGradMagOri(const uint16_t* src, int32_t rows, int32_t cols, uint16_t* mag, uint16_t* ori);
// The sample at index into *value; 1 when positive and above all 8 neighbours, 2 when negative and
// below all 8, else 0 (an equal neighbour disqualifies). index is at least one row and column in.
int32_t VxIsDogExtremum(const int16_t* plane, int32_t index, int32_t cols, int32_t* value);
// Raster search inside border: the first 300 extrema become candidates; a candidate is suppressed
// by any other (suppressed or not, of either type) closer than 3.5 in both axes with a strictly
// larger response; the survivors go, in scan order, to gExtremaKeypoints. The caller clears both
// stores first.
void VxFindExtrema(const int16_t* dog, int32_t rows, int32_t cols, int32_t border, uint16_t* count);
// The same where mask (a byte per pixel) is non-zero, into the caller's arrays of 300 records.
void VxFindExtremaMasked(const int16_t* dog, const uint8_t* mask, int32_t rows, int32_t cols, int32_t border,
                         ST_Extremum* keypoints, ST_Extremum* candidates, uint16_t* count);
// Stable bubble sort of the first count keypoints, larger response first.
void VxSortExtrema(uint32_t count);

// ---- orientations and descriptors -------------------------------------------------------------

// Adds the unweighted 15 x 15 window around (x, y) (rounded half away from zero) to hist;
// bin (ori x 36 + 12868) / 25736, 36 -> 0. Samples on or outside the plane's edge are skipped.
void VxCalcOriHist(const uint16_t* mag, const uint16_t* ori, int32_t rows, int32_t cols, float x, float y,
                   uint32_t hist[36]);
// One pass: h[i] = trunc(0.25 h[i-1] + 0.5 h[i] + 0.25 h[i+1]) in single precision, modulo 36.
void VxSmoothOriHist(uint32_t* hist);
// The highest value and the first bin holding it.
uint32_t VxOriHistMax(const uint32_t hist[36], int32_t* index);
// Strict peaks at or above threshold: mainIndex's sets keypoint's orientation, each other is a
// copy of keypoint written at slot, slot + 1, ... (none when slot is null), counted in *added.
void VxAddFeatureOris(ST_Extremum* keypoint, ST_Extremum* slot, uint16_t* added, const uint32_t hist[36],
                      uint32_t threshold, int32_t mainIndex);
// Orientations for gExtremaKeypoints[0 .. count-1]; copies from append on while count + added < 300.
void VxCalcFeatureOris(const uint16_t* mag, const uint16_t* ori, int32_t rows, int32_t cols, ST_Extremum* append,
                       uint16_t count, uint16_t* added);
// Adds the 25 x 25 trilinear gradient histogram of keypoint (4 x 4 cells of 4.5 pixels, 8 bins).
void VxCalcDescriptorHist(const uint16_t* mag, const uint16_t* ori, int32_t rows, int32_t cols,
                          const ST_Extremum* keypoint, float hist[128]);
// Histogram to bits by OR (the descriptor is zero beforehand); all comparisons strict.
void VxBinarizeDescriptor(const float hist[128], ST_Feature* feature);
void VxBinarizeDescriptorParity(const float hist[128], ST_Feature* feature);
void VxBinarizeDescriptorParityHalf(const float hist[128], ST_Feature* feature);
// Descriptors of gExtremaKeypoints[0 .. count-1]: type > 0 to the next record of maxList, others
// to minList, with x, y and orientation.
void VxComputeDescriptors(const uint16_t* mag, const uint16_t* ori, int32_t rows, int32_t cols, int32_t count,
                          ST_Feature* maxList, ST_Feature* minList);

// ---- the extractor ----------------------------------------------------------------------------

// Reads param->img only (8-bit, pitch = width). 0: *feat1 and *feat2 new VxSafeAlloc arrays of
// pextremumNum[0] maxima and pextremumNum[1] minima (possibly empty), owned by the caller. -1 for a
// null argument (counts 0 once pextremumNum is given); -2 when a plane or a blur's work buffer is
// refused (counts 0, lists untouched) or a list is refused (counts as counted; a list obtained is
// the caller's). A frame 40 or fewer wide is worked on enlarged by 1.5 and its features scaled
// back by 0.6666667.
int32_t VxGetMfsFeatures_v2(const ST_MfsParam* param, ST_Feature** feat1, ST_Feature** feat2, int32_t* pextremumNum);
