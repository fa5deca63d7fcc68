// Scale-space keypoint extraction: one 8-bit frame becomes two arrays of ST_Feature keypoints,
// the maxima and the minima of a difference-of-Gaussian scale space, each with an orientation and
// a 256-bit binary descriptor (match/vx_keypoint_descriptor.h).
//
// The Gaussian levels are built with the box-cascade blur of image/vx_scale_space.h: each level is
// blurred from the one below, which the blur leaves in its half-blurred state, and octave o + 1
// starts from level intvls of octave o (taken after level intvls + 1 was built) decimated 2:1.
//
// An extraction writes three settings (state/vx_match_cfg.h): pyrMode (0 for a 56 x 56 frame, 16
// for an enlarged frame, else 4), descrCodeMode (from codeMode 1 or 2) and, for an enlarged frame,
// maxFeatureNum = 170, which stays. Two extractions must never run at once.
#pragma once

#include <cstdint>

#include "image/vx_image.h"
#include "image/vx_mem_storage.h"
#include "state/vx_template.h"
#include "match/vx_work_feature.h"

// Keypoints that survive detection (160 for an enlarged frame) before orientations.
inline constexpr int32_t VX_MFS_MAX_DETECTIONS = 262;
inline constexpr int32_t VX_MFS_MAX_DETECTIONS_RESIZED = 160;
inline constexpr uint16_t VX_MFS_RESIZED_FEATURE_NUM = 170;
// Most keypoints one list (maxima or minima) holds: a sub-template stores the counts in a byte.
inline constexpr int32_t VX_MFS_MAX_LIST = 255;
// Scan border by interval 0..5.
extern const int32_t kVxMfsBorder[6];

// Extracts the keypoints of param->img. 0 on success: *feat1 and *feat2 are new VxSafeAlloc arrays
// of pextremumNum[0] maxima and pextremumNum[1] minima, owned by the caller (zero-length arrays
// when maxFeatureNum is 0). -1 for a null argument, a null mask that an enabled filter needs, or
// intvls outside 1..3; -2 when an allocation fails (also one that a step absorbed by dropping a
// keypoint, a copy or a histogram: the arrays are then freed) or no keypoint is found. After a
// failure the counts are 0, except that a refused array leaves pextremumNum[0] set, and *feat1
// stays the caller's when *feat2 is refused.
int32_t VxGetMfsFeatures(const ST_MfsParam* param, ST_Feature** feat1, ST_Feature** feat2, int32_t* pextremumNum);
// The same, with -3 in place of -2 when the frame has no keypoint at all.
inline constexpr int32_t VX_MFS_NO_KEYPOINTS = -3;
int32_t VxGetMfsFeaturesDetailed(const ST_MfsParam* param, ST_Feature** feat1, ST_Feature** feat2,
                                 int32_t* pextremumNum);

// The extraction shared by the scale-space extractor and the ring-pattern extractor
// (match/vx_ring_features.h). The ring-pattern one orients keypoints with the plain histogram,
// describes them by VxMfbDescriptors, trims the detections by one keypoint at most, never rescales
// (resizeFlg, resizeScale, codeMode and the descriptor sizes are not read) and needs intvls 2..3.
enum class VxKeypointExtractor { kScaleSpace, kRingPattern };
int32_t VxExtractKeypoints(const ST_MfsParam* param, ST_Feature** feat1, ST_Feature** feat2, int32_t* pextremumNum,
                           VxKeypointExtractor kind);

// The argument checks every keypoint extractor starts with, in this order, each logged under name:
// a null pextremumNum (-1, nothing written), then both counts set to 0; a null param or img, an
// image without data, not 8-bit or empty; a null feat1; a null feat2. 0 when all pass.
int32_t VxCheckExtractorArgs(const char* name, const ST_MfsParam* param, ST_Feature** feat1, ST_Feature** feat2,
                             int32_t* pextremumNum);

// ---- building blocks -------------------------------------------------------------------------

// A DEPTH_32F copy of the 8-bit img (values unchanged), doubled with VxUpsample2x_32f when imgDbl,
// then blurred in place at level 0 with the pyrMode setting. Null (logged) on failure.
VxImage* VxCreateInitImg(const VxImage* img, int32_t imgDbl);
// octvs x (intvls + 3) Gaussian levels from base (base is not kept). Null (logged) on failure.
VxPyramid VxBuildGaussPyr(const VxImage* base, int32_t octvs, int32_t intvls);
// Differences less minus more blurred, and the zero top level. Null (logged) on failure.
VxPyramid VxBuildDogPyr(VxPyramid gaussPyr, int32_t octvs, int32_t intvls);
// The float planes one keypoint extraction of a rows x cols 8-bit frame works in (the frame's
// float copy, the doubled base with imgDbl, octvs octaves of intvls + 3 Gaussian and as many
// difference levels, one blur scratch an octave), made ahead and given back into the library's kept
// blocks, so that the first extraction after a configuration works on memory already mapped like
// every later one. No pixel is computed and no setting is read or written. 0, or -2 (logged) when a
// plane is refused: what was made goes back. -1 for a shape outside the extractor's.
int32_t VxPrepareKeypointPlanes(int32_t rows, int32_t cols, int32_t imgDbl, int32_t octvs, int32_t intvls);
// Zeroes every pixel of the intvls + 3 levels of every octave.
void VxClearDogPyr(VxPyramid dogPyr, int32_t octvs, int32_t intvls);
// Extremum search with refinement, edge test and one keypoint per (r, c, intv) of an octave. 0
// and *features a new sequence in storage; -1 for a null argument or intvls above 8; -2 when the
// sequence or the position map cannot be had.
int32_t VxScaleSpaceExtrema(VxPyramid dogPyr, int32_t octvs, int32_t intvls, float contrThr, int32_t curvThr,
                            VxSeq** features, VxMemStorage* storage);
// Refines the extremum at (octv, intv, r, c): a new working keypoint, or null.
ST_WorkFeature* VxInterpExtremum(VxPyramid dogPyr, int32_t octv, int32_t intv, int32_t r, int32_t c, int32_t intvls,
                                 float contrThr);
// One refinement step: the offsets (scale, row, column) = -H^-1 g.
void VxInterpStep(VxPyramid dogPyr, int32_t octv, int32_t intv, int32_t r, int32_t c, float* xi, float* xr, float* xc);
// d = (row, column, scale) central derivatives.
void VxDeriv3D(VxPyramid dogPyr, int32_t octv, int32_t intv, int32_t r, int32_t c, float d[3]);

// ---- standalone forms of the steps -------------------------------------------------------------

VxImage* VxConvertToGray32(const VxImage* img);
// Half width and height; 8-bit images by nearest neighbour, float by 2:1 decimation.
VxImage* VxDownSample(const VxImage* img);
// 1 maximum, -1 minimum, 0 neither (equal neighbours allowed).
int32_t VxIsExtremum(VxPyramid dogPyr, int32_t octv, int32_t intv, int32_t r, int32_t c);
// Cofactor inverse of a symmetric 3 x 3 matrix (row-major, 9 floats).
void VxInvertSym3x3(const float* m, float* inv);
float VxGetPixel(const VxImage* img, int32_t r, int32_t c);
// Hessian in the order (row, column, scale), row-major.
void VxHessian3D(VxPyramid dogPyr, int32_t octv, int32_t intv, int32_t r, int32_t c, float h[9]);
// D(r, c) + 0.5 (g_col xc + g_row xr + g_scale xi).
float VxInterpContr(VxPyramid dogPyr, int32_t octv, int32_t intv, int32_t r, int32_t c, float xi, float xr, float xc);
