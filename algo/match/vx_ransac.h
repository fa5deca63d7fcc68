// Deterministic consensus pose estimation between paired keypoints.
//
// VxRansacNew takes n candidate pairs (ref[i], test[i]) and finds the largest set that agrees on one
// rigid motion ref = R(t)·test + (dx, dy). It does not sample at random: a pairwise distance-
// consistency matrix seeds the consensus, so the same input always gives the same pose.
//
//   ref/test        two arrays of n points; element i of both is pair i. The float forms take
//                   ST_MatchPoint (only x and y are read), the integer form VxPoint16.
//   pose            receives {cos t, −sin t, dx, sin t, cos t, dy, 0, 0, 1} and angle t on success.
//   matchIndex      receives the consensus positions (ascending, the seed pair last); room for n.
//   result          the consensus size (5 or more); 0 when none was found (pose and matchIndex
//                   untouched); −1 for a null point array or fewer than 3 pairs; −2 when working
//                   storage is refused (pose and matchIndex untouched, everything taken released).
//
// Forms (selected by the caller; VxRansacFormForSettings gives the matcher's choice):
//   integer        weak-match pooling of identification: vertex-angle triangle test (< 3 degrees),
//                  prediction rounded half away from zero and within 2 pixels on both axes
//   kDefault       vertex-angle test on floats, within 1.2 pixels on both axes
//   kSmallSensor   orientation and length test (limit 1.0), within 1.2 pixels on both axes
//   kMode234       orientation and length test (limit 2.0), L1 distance below 2.5; its working
//                  storage comes from VxSafeAllocInMemBlock (the pool when it is on)
// The orientation test refuses mirrored triangles; the vertex-angle test does not.
//
// Working storage: one n x n byte matrix, 16-bit row counts and two u16 candidate lists. Row counts
// are 16-bit, so more than 255 consistent partners never wrap.
//
// Also here: the closed-form least-squares rigid fit (VxEstimateRotParms), the polynomial
// arctangent VxAtan2Rad, VxVertexAngle, and an older estimator (VxRansac) with its routines, which
// no flow of the library calls.
#pragma once

#include <cstdint>

#include "match/vx_match_records.h"
#include "state/vx_template.h"

struct VxPoint16 {
  int16_t x;
  int16_t y;
};

enum class VxRansacForm : uint8_t {
  kDefault,      // algorithm modes other than 2..4
  kSmallSensor,  // small square sensors (VxCfgSmallSensor)
  kMode234,      // algorithm modes 2, 3 and 4 (the host settings)
};

// The form the two-template matcher uses: small-sensor when that setting is on, else mode 2-4 for
// algorithm modes 2, 3 and 4, else the default form.
VxRansacForm VxRansacFormForSettings();

int32_t VxRansacNew(const ST_MatchPoint* refSet, const ST_MatchPoint* testSet, uint16_t setLength, ST_HMatrix* pose,
                    uint16_t* matchIndex, VxRansacForm form);
int32_t VxRansacNew(const VxPoint16* refSet, const VxPoint16* testSet, uint16_t setLength, ST_HMatrix* pose,
                    uint16_t* matchIndex);

// Row a of the pairwise distance consistency: for b in (a, n), row[b] = 1 when the ref distance of
// points a and b (xy[0], xy[1]) and their test distance (xy[2], xy[3]) differ by less than 2, else
// 0. lanes: eight or four partners a step where the processor has 256- or 128-bit float lanes
// (the same operations per partner, so the same flags).
void VxDistanceConsistencyRow(const float* const xy[4], uint32_t a, uint32_t n, uint8_t* row, bool lanes);

// Least-squares rotation and translation over the pairs named by consensusSetIndex. The integer
// form forms its sums in 64 bits and converts to float at the end; the float form works in float.
// Each null check ends the call with a level-6 message and nothing written.
void VxEstimateRotParms(float* dx, float* dy, float* dtheta, const ST_MatchPoint* refSet, const ST_MatchPoint* testSet,
                        const uint16_t* consensusSetIndex, uint16_t consensusSetNums);
void VxEstimateRotParms(float* dx, float* dy, float* dtheta, const VxPoint16* refSet, const VxPoint16* testSet,
                        const uint16_t* consensusSetIndex, uint16_t consensusSetNums);

// Angle of the vector (x, y) in radians, in [−π, π], by a 5-term odd series (last term q⁹/15);
// 0 when both magnitudes are below 1e-10, ±π/4 or ±3π/4 when they are equal.
float VxAtan2Rad(float x, float y);

// Angle in degrees at p1 between p1→p0 and p1→p2; a zero-length side gives 90.
float VxVertexAngle(VxPoint16 p0, VxPoint16 p1, VxPoint16 p2);
float VxVertexAngle_32f(const ST_MatchPoint* p0, const ST_MatchPoint* p1, const ST_MatchPoint* p2);

// Orientation and length test of the triangle (seed, a, b) on both point sets: the triangle is not
// mirrored (cross products of seed−a and seed−b of the same sign or zero) and |ref b − ref a| and
// |test b − test a| differ by less than 1.0 (Check1) or 2.0 (Check2).
bool VxTriangleCheck1(const ST_MatchPoint* refSet, const ST_MatchPoint* testSet, uint16_t seed, uint16_t a, uint16_t b);
bool VxTriangleCheck2(const ST_MatchPoint* refSet, const ST_MatchPoint* testSet, uint16_t seed, uint16_t a, uint16_t b);

// ---- the older estimator (no flow of the library calls it) --------------------------------------

// Squared distance of two integer points.
int32_t VxSquaredDist16(VxPoint16 a, VxPoint16 b);
// Sine and cosine by range reduction to [0, π/2] and a 5-term series.
float VxPolySin(float angle);
float VxPolyCos(float angle);

// Consistency of pairs i, j: both distances non-zero and their difference, truncated, below 4.
// d (n x n bytes) receives 1 for consistent pairs (diagonal 0), counts[i] the row counts; the
// points with more than 2 partners are listed in *index (*kept of them) and d is compacted to
// kept x kept, counts following.
void VxPairConsistencyMatrix(const VxPoint16* refSet, const VxPoint16* testSet, uint16_t n, uint8_t* d, int16_t* counts,
                             uint16_t* index, uint16_t* kept);
// First position of the largest of n values; −1 with a level-6 message for a null array.
int32_t VxMaxValueIndex(const int16_t* s, int32_t n);
// The next two-point pair over a compacted matrix of *count points (row stride stride): the point
// with the largest count and its consistent partner with the largest count. A point without a
// partner is removed (matrix, counts and index compacted) and the search repeats. 1 with the two
// positions into index, 0 when fewer than 3 points remain or scratch is refused.
int32_t VxFindCandi2Pts(uint8_t* d, uint16_t stride, int16_t* counts, uint16_t* index, uint16_t* count, uint16_t* first,
                        uint16_t* second);
// Rotation (degrees, [0, 360)) turning test segment t0→t1 onto ref segment r0→r1, and the
// translation that carries the test midpoint onto the ref midpoint.
void VxRigidFrom2Pairs(VxPoint16 r0, VxPoint16 r1, VxPoint16 t0, VxPoint16 t1, float* angleDeg, float* tx, float* ty);
// Positions of the pairs whose L1 error under (angle in degrees, tx, ty) is below 4.0.
uint16_t VxCountInliers(const VxPoint16* refSet, const VxPoint16* testSet, uint16_t n, float angleDeg, float tx,
                        float ty, uint16_t* inliers);
// Drops the points of index (count *count, matrix stride stride) that appear in the sorted-free
// list inliers, compacting matrix, counts and index. Returns 0; −2 with a message when scratch is
// refused (nothing changed).
int32_t VxUpdateItems(uint8_t* d, uint16_t stride, int16_t* counts, uint16_t* index, uint16_t* count,
                      const uint16_t* inliers, uint16_t inlierCount);
// At most 10 two-point iterations over the consistency matrix; the integer fit refines a set whose
// size plus one exceeds half the pairs and the best so far. Result: the best set's size (pose and
// matchIndex written), 0 when none qualified, −1 for null input or fewer than 3 pairs, −2 when
// scratch is refused.
int32_t VxRansac(const VxPoint16* refSet, const VxPoint16* testSet, uint16_t setLength, ST_HMatrix* pose,
                 uint16_t* matchIndex);

// Systematic scale difference over a consensus list: pairs whose distances to the reference entry
// differ by less than 5 pixels between the sets and whose vertex angles differ by at most 5 degrees
// are tallied by which distance is larger (equal distances are not tallied); once max(n/2, 2) are tallied and the
// tallies differ by at least half the larger, gVxScaleBiasFlag is set and the result is false. True otherwise.
extern uint8_t gVxScaleBiasFlag;
bool VxScaleBiasCheck(const VxPoint16* refSet, const VxPoint16* testSet, const uint16_t* list, uint16_t n,
                      uint16_t refEntry);
bool VxScaleBiasCheck_32f(const ST_MatchPoint* refSet, const ST_MatchPoint* testSet, const uint16_t* list, uint16_t n,
                          uint16_t refEntry);
