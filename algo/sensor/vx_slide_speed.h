// Slide-speed check: whether the motion between two 8-bit frames of a slide is acceptable.
//
// Three measures decide: the change of the covered area (percentage of pixels below 251), the
// non-finger classifier's verdict on both frames, and the displacement of the best-matching pair
// of gradient keypoints. Keypoints are local maxima (radius 10) of the Sobel magnitude of the 5 x 5
// box-smoothed frame, at least 2.0, found in scan order inside a 7-pixel margin (at most 50);
// pairs are matched greedily by the cost of their 15 x 15 neighbourhoods.
//
// Frames are rows x cols bytes, row by row. A point carries x (column) then y (row).
#pragma once

#include <cstdint>

struct VxSpeedPoint {
  int16_t x;
  int16_t y;
};

constexpr uint32_t kVxSpeedMaxPoints = 50;
constexpr uint32_t kVxSpeedPatchSide = 15;
constexpr uint32_t kVxSpeedPatchSamples = kVxSpeedPatchSide * kVxSpeedPatchSide;
constexpr uint16_t kVxSpeedPatchInvalid = 65535;

// A count and a 200-byte buffer of 50 points (velt_PointListAlloc / velt_PointListFree).
struct VxSpeedPointList {
  uint32_t count;
  VxSpeedPoint* points;
};

// One matched pair: its patch cost, the point in the first frame and the point in the second.
struct VxSpeedPair {
  float cost;
  VxSpeedPoint a;
  VxSpeedPoint b;
};
static_assert(sizeof(VxSpeedPair) == 12, "a pair is 12 bytes");

// What the decision needs of one frame.
struct VxSpeedFrameVerdict {
  uint8_t isFinger;
  int32_t coverage;  // percent of pixels below 251
};

extern float g_speedCoverThr;  // 20.0: coverage difference in percent points
extern float g_speedMoveThr;   // 15.0: keypoint displacement in pixels
extern float g_speedCostThr;   // 30.0: largest patch cost that still counts as a match

void velt_SetSpeedCoverThr(float thr);
void velt_SetSpeedMoveThr(float thr);
void velt_SetSpeedCostThr(float thr);

// 0 acceptable, 1 the area changed without motion, 2 too fast or inconsistent; -1 a null frame,
// cols or rows 0, or a working block refused (everything taken is freed).
int32_t VxEnrollSpeedFastJustify(const uint8_t* frame1, const uint8_t* frame2, uint16_t cols, uint16_t rows);

// The decision on results computed elsewhere. No pairs (pairs null or pairCount 0): 2 when the
// coverage difference D exceeds g_speedCoverThr, else 0. Otherwise, with the displacement of the
// first pair (infinite when its cost is above g_speedCostThr): 2 when the verdicts differ; 1 when
// the displacement is below 3 and D exceeds the threshold; 2 when D exceeds it; 2 when the
// displacement exceeds g_speedMoveThr; else 0.
int32_t velt_SpeedJudgeFromPairs(const VxSpeedPair* pairs, uint32_t pairCount, VxSpeedFrameVerdict first,
                                 VxSpeedFrameVerdict second);

// 0; -1 null frame or list (or a list without its buffer); -2 the response map, -3 the smoothed
// frame, -4 the padded frame or the column sums refused; -5 the gradient failed. The count is 0
// after any failure past the null checks.
int32_t velt_DetectPairPoints(const uint8_t* frame, uint32_t rows, uint32_t cols, VxSpeedPointList* out);

// Fills min(a.count, b.count) pairs in ascending cost and returns their number; 0 when either
// frame or list is null or a list is empty.
int32_t velt_MatchPairPoints(const uint8_t* frame1, const uint8_t* frame2, uint32_t rows, uint32_t cols,
                             const VxSpeedPointList* a, const VxSpeedPointList* b, VxSpeedPair* out);

// The 15 x 15 neighbourhood of point (x in the low 16 bits, y in the high 16 bits, both signed)
// in row-major order; samples outside the frame are 65535. Nothing for a null frame or out.
void velt_ExtractPatch15(const uint8_t* frame, int32_t rows, int32_t cols, uint32_t point, uint16_t out[225]);

// Over the positions valid in both: sqrt(sum of (d - mean)^2) / k, d = a - b; k = 0 (or a null
// patch) gives the largest float.
float velt_PatchDiffDeviation(const uint16_t a[225], const uint16_t b[225]);

// The cost of ref against the patch of frame at point; status 0 when a cost was found, -1 (and the
// largest float) otherwise.
float velt_PatchDiffAt(const uint8_t* frame, uint32_t rows, uint32_t cols, const uint16_t ref[225], uint32_t point,
                       int32_t* status);

// The smallest entry of the rowsA x colsB matrix (row-major scan, the first of equal values),
// its column and row in *at; the chosen row and column are then set to the largest float.
float velt_PopMinCost(float* cost, uint32_t rowsA, int32_t colsB, VxSpeedPoint* at);

// Sobel magnitude of the interior; the outer rows and columns copy their inner neighbours.
// 0; -1 null pointer or a side below 3 (out untouched).
int32_t velt_SobelMagnitude(const uint8_t* frame, int32_t rows, int32_t cols, float* out);

// The 5 x 5 box sum of the frame padded by 2 (reflected without repeating the edge), times 0.04 in
// single precision, truncated and clamped to 0..255. work holds (rows + 4) x (cols + 4) bytes and
// colSums cols + 4 values. Sides of at least 3.
void VxSpeedSmooth5(const uint8_t* frame, uint32_t rows, uint32_t cols, uint8_t* padded, uint32_t* colSums,
                    uint8_t* out);

// 0; -1 null list; -2 the buffer refused.
int32_t velt_PointListAlloc(VxSpeedPointList* list);
// 0 (the buffer freed, the pointer and count cleared); -1 null list.
int32_t velt_PointListFree(VxSpeedPointList* list);
