// Keypoint orientation and 256-bit binary descriptors of the scale-space extractor.
//
// After detection the difference-of-Gaussian images are cleared and reused as a gradient cache of
// the Gaussian images: for a keypoint of interval intv, dog[octv][intv - 1] holds gradient
// orientations and dog[octv][intv + 2] gradient magnitudes of gauss[octv][intv]. A pixel whose two
// cached values are both 0.0 is computed and stored. The orientation histogram finds both values
// of pixel (row, col) at row * (orientation plane row length) + col; the descriptor finds each
// value at its own plane's row length. The two differ for interval intvls in octaves above 0,
// whose magnitude plane is the extra level of the first octave's size; stored templates depend on
// the descriptor bits that follow from this, so both addressings are kept as they are.
//
// The orientation and descriptor weights are fixed tables for sigma 1.6 and three intervals per
// octave; intervals outside 1..3 have none (the extractor refuses them).
#pragma once

#include <cstdint>

#include "image/vx_image.h"
#include "state/vx_template.h"
#include "match/vx_work_feature.h"

inline constexpr int32_t VX_ORI_HIST_BINS = 36;
inline constexpr int32_t VX_DESCR_HIST_LEN = 128;  // 4 x 4 cells x 8 orientation bins

// The fixed weight tables, exp computed in double and rounded to six decimals.
//   W_k[a][b] = exp(-(a^2 + b^2) / (2 s^2)), s = 1.5 * 1.6 * 2^(k/3), a, b = 0..R_k (9, 11, 14)
//   D_k[a][b] = the same with s = 6 * 1.6 * 2^(k/3), a, b = 0..15
// k = interval 1..3; a is the row offset, b the column offset.
float VxOriWeight(int32_t k, int32_t a, int32_t b);
float VxDescrWeight(int32_t k, int32_t a, int32_t b);
// The arctangent correction table C[0..9].
extern const float kVxAtanCorrection[10];

// 1 when the point (r, c) of the difference image is edge-like (rejected): det <= 0, or
// (t + 1)^2 det <= tr^2 t with t = curvThr; 0 when kept. A null image gives 1 (logged).
int32_t VxIsTooEdgeLike(const VxImage* dogImg, int32_t r, int32_t c, int32_t curvThr);

// octvScale = sigma * 2^(intv / intvls), single precision, for every keypoint.
void VxCalcFeatureScales(VxSeq* features, float sigma, int32_t intvls);
// x and y halved for every keypoint.
void VxAdjustForImgDbl(VxSeq* features);
// Keeps, in order, the keypoints whose pixel (trunc(y - 1), trunc(x - 1)) has its bit set in the
// packed mask of rows x cols pixels; the others are dropped and their ddata freed. The keypoints
// must lie inside the frame.
void VxInValidPixelSet(VxSeq* features, const uint8_t* mask, uint16_t rows, uint16_t cols);

// Angle of (dx, dy) in radians by the five-term series with the correction table (not atan2),
// and the gradient of the f32 image at (r, c): dx = I[r][c+1] - I[r][c-1], dy = I[r-1][c] -
// I[r+1][c]. In descriptor coding 2 the magnitude is replaced by the Laplacian measure. Returns 1.
float VxSeriesAtan2(float dy, float dx);
int32_t VxPixelGradMagOri(const VxImage* img, int32_t r, int32_t c, float* mag, float* ori);
// The plain gradient: the same differences, mag = sqrtf, ori = atan2f. Returns 1.
int32_t VxPixelGradPlain(const VxImage* img, int32_t r, int32_t c, float* mag, float* ori);

// The 36-bin orientation histogram of the keypoint of ddata on img (gauss[octv][intv]) with the
// gradient cache of its octave (dogOctave). weighted: the Gaussian-weighted form with
// VxPixelGradMagOri (radius 7 when pyrMode is 16); else plain magnitudes with the plain gradient.
// Returns hist; null (logged) for a null image, histogram or octave, or an interval without
// tables.
float* VxMfsOriHist(const VxImage* img, VxImage* const* dogOctave, const ST_DetectData* ddata, float* hist,
                    int32_t weighted);
// new[i] = 0.25 old[i-1] + 0.5 old[i] + 0.25 old[i+1], indices modulo 36.
void VxSmoothOriHist(float* hist);
// The highest bin (first occurrence) and its value.
float VxDominantOri(const float* hist, uint32_t* maxBin);
// Every strict local peak at or above threshold: the main bin sets feat's ori, the others append
// a copy of feat (with its own ddata) to extraFeatures.
void VxAddGoodOriFeatures(VxSeq* extraFeatures, const float* hist, uint32_t maxBin, float threshold,
                          ST_WorkFeature* feat);
// Orientation assignment for every keypoint of features (weighted / plain histogram).
void VxCalcMfsFeatureOris(VxSeq* features, VxSeq* extraFeatures, VxPyramid gaussPyr, VxPyramid dogPyr);
void VxCalcBriskFeatureOris(VxSeq* features, VxSeq* extraFeatures, VxPyramid gaussPyr, VxPyramid dogPyr);

// One ST_Feature per keypoint of features into out (features->total records): the 4 x 4 x 8
// histogram coded by the descriptor coding setting; every ddata is freed. descrWidth must be 4 and
// descrHistBins 8.
void VxComputeDescriptors(VxSeq* features, ST_Feature* out, VxPyramid gaussPyr, VxPyramid dogPyr, int32_t descrWidth,
                          int32_t descrHistBins);
// Codes a 128-value histogram (entry (cell k, bin o) at 8k + o) into out's descriptor by the
// coding setting: 0 -> coding 0, 1 -> coding 1, other -> coding 2.
void VxHistToDescr(const float* hist, ST_Feature* out);
// The same with the coding given.
void VxHistToDescrCoding(const float* hist, uint8_t coding, ST_Feature* out);

// VxSeqSort comparator: larger response first, 0 on ties.
int32_t VxFeatureCmp(const ST_WorkFeature* a, const ST_WorkFeature* b, void* userdata);
// The same with the sort's signature.
int32_t VxFeatureCmpSeq(const void* a, const void* b, void* userdata);
