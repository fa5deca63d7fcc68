// Template geometry: the measures the matchers take of two sub-templates under a pose.
//
// Planes are rows x cols bytes, row-major with no gap. A binary plane holds 0 or 1 per pixel, a
// mask plane non-zero for a valid pixel. A packed plane holds pixel i in bit i & 7 of byte i >> 3.
// A pose T is six floats mapping column c, row r of plane A to X = T0·c + T1·r + T2 and
// Y = T3·c + T4·r + T5 of plane B (the first two rows of an ST_HMatrix); mapped positions are
// rounded half away from zero and lie inside B when 0 <= X < cols and 0 <= Y < rows.
// Size arguments come rows first here, except where a routine says otherwise.
//
// None of these routines logs or checks its planes (callers pass planes of rows x cols bytes,
// points arrays of the stated length) unless it lists a -1 result. Scratch memory comes from
// VxSafeAllocInMemBlock and goes back before the routine returns.
#pragma once

#include <cstdint>

// ---- packed planes ----------------------------------------------------------------------------

// out[i] = bit i of packed, i < rows·cols.
void VxUnpackBitMask(const uint8_t* packed, uint32_t rows, uint32_t cols, uint8_t* out);
// Clears rows·cols/8 + 1 bytes of packed, then sets bit i for every non-zero bytes[i]; returns
// rows·cols.
uint32_t VxPackBitMask(const uint8_t* bytes, uint32_t rows, uint32_t cols, uint8_t* packed);

// ---- agreement under a pose -------------------------------------------------------------------

// Maps A onto B along each row, accumulating X and Y in float (start at r·T1 + T2, r·T4 + T5, then
// add T0 and T3 per column). counts[1] = pixels of A landing inside B; counts[0] = of those, pixels
// valid in both masks (16-bit counters). Returns the share of counts[0] pixels whose binary values
// agree, 0 when counts[0] is 0. Binary planes must hold exactly 0 and 1.
float VxCalcMaskOverlap(const uint8_t* maskB, const uint8_t* binB, const uint8_t* maskA, const uint8_t* binA,
                        int32_t rows, int32_t cols, const float T[6], uint16_t counts[2]);

// The same walk, but every pixel of A landing outside B is set to 1 in binA; then
// VxCountBranchPoints on binA gives *branches. *percent = (overlap·100 + inside/2) / inside (0 when
// nothing lands inside), *ratio as VxCalcMaskOverlap. Returns 0; -1 for a null plane, pose or
// output; the branch count's code when it fails (outputs then unwritten).
int32_t VxCalcMaskOverlapEx(const uint8_t* maskB, const uint8_t* binB, const uint8_t* maskA, uint8_t* binA,
                            int32_t rows, int32_t cols, const float T[6], float* ratio, uint32_t* percent,
                            uint32_t* branches);

// The total VxRemoveSmallRegions gives for a plane of 0 and 1 (added to *total, modulo 2^16): the
// sizes of the 8-connected regions of 1-pixels of 8 pixels or more among the first 254 regions in
// row-major order of their first pixel, found without labelling the plane (which is not written).
// 0, or -2 when a block is refused (*total then as it was).
int32_t VxKeptRegionsTotal(const uint8_t* plane, int32_t rows, int32_t cols, uint16_t* total);

// Regions where the binary planes disagree under T (mapping computed per pixel): the A-only and
// B-only disagreements are marked at their B positions, regions of fewer than 8 pixels dropped
// (VxKeptRegionsTotal, the total of VxRemoveSmallRegions), and *diffRegionSize = the larger kept
// total. *overlapRows = the row
// extent (largest − smallest row of A) of the pixels landing in the common valid area, 0 when none
// lands. Returns 0; -2 when a scratch plane is refused (nothing written); -3 when a region step
// fails (outputs written).
int32_t VxCalcMismatchArea(const uint8_t* binB, const uint8_t* binA, const uint8_t* maskB, const uint8_t* maskA,
                           const float T[6], int32_t rows, int32_t cols, uint16_t* diffRegionSize,
                           uint16_t* overlapRows);

// ---- hull and areas ---------------------------------------------------------------------------

// Points are pairs of int32 (x, y). Graham scan from the first point of smallest y, sorted in place
// by falling dx/d with a stable bubble sort; collinear points stay on the hull. *area = the
// triangle-fan area, each triangle halved in integers. With n < 2 the hull is the n points and the
// area 0 (nothing beyond them is read); n = 2 gives a hull of 2. hull holds room for n points.
// Returns 0; -2 when the key scratch is refused (nothing written, points not reordered).
int32_t VxConvexHull(int32_t* pts, int32_t n, int32_t* hull, uint32_t* hullCount, uint32_t* area);
// (p1 − p0) x (p2 − p0) on int32 points (wrapping 32-bit arithmetic).
int32_t VxCrossProduct2D(const int32_t p0[2], const int32_t p1[2], const int32_t p2[2]);
// |cross| / 2, integer division.
uint32_t VxTriangleArea(const int32_t p0[2], const int32_t p1[2], const int32_t p2[2]);
// Sum of the fan triangles (p0, pi, pi+1); 0 for fewer than 3 points.
uint32_t VxPolygonArea(const int32_t* points, int32_t n);
// Hull area of at most 200 int16 points: -1 above 200 (or a null pointer), else VxConvexHull's
// result with *area.
int32_t VxConvexHullArea(const int16_t* points, int32_t n, uint32_t* area);

// ---- affine fit -------------------------------------------------------------------------------

// Normal sums of the least-squares fit, in this order.
enum VxAffineSum { kSxx, kSxy, kSyy, kSx, kSy, kSn, kAffineSums };
// rhs: Sxu, Syu, Su, Sxv, Syv, Sv. T starts as the identity and stays so when the elimination's
// determinant or the count is below 1e-6 in magnitude (hence whenever Σx or Σy is 0).
void VxSolveAffine(const float sums[kAffineSums], const float rhs[6], float T[6]);
// Least-squares pose mapping the n points of src onto those of dst (pairs of float x, y), sums in
// float. A degenerate set gives the identity.
void VxFitAffine(const float* src, const float* dst, int32_t n, float T[6]);
// The inverse pose of T; T itself when its determinant is below 1e-6 in magnitude.
void VxInvertAffine(const float T[6], float out[6]);

// ---- thinning and branch points ---------------------------------------------------------------

// Two-pass thinning of a binary plane into out (out may be in); the outer frame of out is cleared.
// Returns 0; -2 when the rows·cols·4 bytes of removal list are refused (out untouched).
int32_t VxThinImage(const uint8_t* in, uint32_t rows, uint32_t cols, uint8_t* out);
// Branch points (pairs of uint16 column, row) of a skeleton, scanning rows and columns 4 .. n−5;
// at most 100; nothing unless rows > 8 and cols > 8.
inline constexpr int32_t VX_MAX_BRANCH_POINTS = 100;
void VxFindBranchPoints(const uint8_t* skeleton, uint32_t rows, uint32_t cols, uint16_t* points, int32_t* count);
// Inverts the plane in place (0 -> 1, else 0), thins it in place and counts its branch points,
// dropping a point within 5 pixels in both column and row of one already kept. Returns 0; -2 when
// thinning fails (count unwritten).
int32_t VxCountBranchPoints(uint8_t* plane, uint32_t rows, uint32_t cols, uint32_t* count);
// VxCountBranchPoints without the inversion.
int32_t VxCountSkeletonBranches(uint8_t* plane, uint32_t rows, uint32_t cols, uint32_t* count);

// ---- frame patterns ---------------------------------------------------------------------------

// out = 1 where src exceeds the mean of its 11 x 11 window (VxLocalMeanOffsetMask with offset 1).
// The fourth argument is not read. Returns 0; -1 null pointer; -2 no mean plane; -3 rows or cols
// below 12, or scratch refused.
int32_t VxMaskLocalFilter(const uint8_t* src, int32_t rows, int32_t cols, int32_t unused, uint8_t* out);
// Fills the plane with 1 and clears margins of round(0.1·rows) rows and round(0.1·cols) columns
// on every side.
void VxMarginMask(uint8_t* mask, int32_t rows, int32_t cols);
// Branch points of the local-mean binarisation with 10 % margins cleared, plus those of its
// inverse with the margins set (VxCountBranchPoints). Returns 0; -2 allocation or thinning
// refused; -3 binarisation failure.
int32_t VxMaskShapeFeatures(const uint8_t* img, int32_t rows, int32_t cols, uint32_t* count);
// Columns (at most the first 100) from the first to before the last column that has valid pixels
// (below 251, inside the 10 % margins) whose integer mean over those pixels is at least threshold.
// Returns 0; -1 null pointer; -2 allocation.
int32_t VxCountBrightColumns(const uint8_t* img, int32_t rows, int32_t cols, int32_t threshold, uint32_t* count);
// Largest VxCalcMaskOverlap of the two frames' blurred (3 x 3, sigma 1.6) local-mean binarisations
// inside the margin mask, over rotations about (cols/2, rows/2) from −180 to 180 degrees in steps
// of 1 and shifts 0..range in both directions. Returns 0; -1 null; -2 allocation; -3 blur;
// -4 binarisation.
int32_t VxBestRotationOverlap(const uint8_t* imgA, const uint8_t* imgB, int32_t rows, int32_t cols, int32_t range,
                              float* best);
// 1 when fewer than 60 % of imgB's pixels are below 251; 2 when imgB's shape count exceeds
// shapeLimit; 0 when imgA is null; 3 when the best rotation overlap is below threshold; else 0.
// -1 null imgB; -2 shape count failure; -3 a later failure.
int32_t VxCompareFramePatterns(const uint8_t* imgA, const uint8_t* imgB, int32_t rows, int32_t cols, int32_t range,
                               uint32_t shapeLimit, float threshold);
