// The alternative two-template matcher and the keypoint statistics the main matcher and
// identification take from it.
//
// VxVerifyTwoTemplate_v2(sample, template, pose, recallMode, altArg) pairs descriptors by best and
// second-best similarity (VxPairBestTwo, VxPairFilter), searches keypoint triplets for an affine
// pose with small scale and shear (VxTripletAffineConsensus), picks among three candidate poses by
// binary-image agreement and judges scores 6..11 by rules. Result: the score (0 or more), 1 for a
// rule rejection, or -2 when working storage is refused (pose untouched). The two last arguments
// are not read. The two-template matcher hands the whole comparison to it when the
// alternative-matcher setting is on (algorithm mode 5, or mode 4 with chip 10).
//
// Main-road pieces: VxKeypointCorrespondence (identification, every new best),
// VxKeypointOriVariance and VxRefineAffineByKeypoints (the 40 x 196 geometric rescue).
//
// Poses here are six floats {m0..m5}: x' = m0·x + m1·y + m2, y' = m3·x + m4·y + m5, sample onto
// template. Planes are rows x cols bytes of the configured frame size.
#pragma once

#include <cstdint>

#include "match/vx_match_records.h"
#include "state/vx_template.h"

inline constexpr uint32_t VX_ALT_MAX_CANDIDATES = 60;

// Counters the matcher raises: foreign-body detections and classifier (rule-table) cuts.
// Identification clears both when it starts.
extern uint32_t gForeignBodyCnt;
extern uint32_t gClassifierCutCnt;

// The alternative matcher's statistics of its last call in flows 1, 2, 4 and 5 (0 for steps that
// did not run).
struct ST_AltMatchStats {
  uint16_t consensus;
  uint16_t hits;
  uint16_t areaPct;
  uint16_t hullArea;
  uint16_t hitPct;
  uint16_t spread100;
  uint16_t branches;
  uint16_t strong;
  uint16_t meanBest;
  uint16_t meanGap;
};
extern ST_AltMatchStats gAltMatchStats;

// A candidate pair of VxPairFilter: positions in the feature buffers and the two similarities.
struct ST_AltCandidate {
  uint16_t samplePos;
  uint16_t tmplPos;
  uint16_t best;
  uint16_t second;
};

// Pose limits: a pose passes when it passes test A or test B (scales from VxCalcMatrixInfo are
// column lengths minus 1; a NaN shear fails both).
struct VxAffineLimits {
  float scaleA, diffA, shearA;
  float scaleB, diffB, shearB;
};
// forTriplets: the triplet search's limits, else the matcher's; by the configured algorithm mode.
VxAffineLimits VxAltPoseLimits(bool forTriplets);
bool VxAltPosePasses(const float pose[6], const VxAffineLimits& limits);

// For every sample keypoint (feature-buffer order): the best and second-best similarity over the
// template keypoints of the same list and their template positions (buffer positions).
// sims and positions hold 2 entries per sample keypoint; *count = the sample keypoint count.
void VxPairBestTwo(const ST_SubTemplate* sample, const ST_SubTemplate* tmpl, uint16_t* sims, uint16_t* positions,
                   uint16_t* count);
// Candidates of at most 60: best above 159 passing the ratio test (59/60, or 49/50 in mode 5 with
// chip 12 or 16), one per sample position (the larger best wins), the weakest replaced when full;
// ordered by best similarity, descending, equal values in their order.
void VxPairFilter(const ST_SubTemplate* sample, const uint16_t* sims, const uint16_t* positions, uint16_t count,
                  ST_AltCandidate* candidates, uint16_t* candidateCount);
// Largest consensus of an exact affine fit through three candidates (stops at 20): pose, one flag
// per candidate, the consensus count. All outputs zero when no triplet qualifies.
void VxTripletAffineConsensus(const VxPointOri* samplePts, const VxPointOri* templatePts, uint16_t n, float pose[6],
                              uint8_t flags[VX_ALT_MAX_CANDIDATES], uint16_t* best);
// Pairs sample keypoints mapped by pose with the first template keypoint of the same list within
// 3.0 (at most 100), refits the pose and measures the binary agreement over the common valid area.
// With fewer than 8 pairs refined and agreement are left as they were.
void VxRefineAffineByKeypoints(const ST_SubTemplate* tmpl, const ST_SubTemplate* sample, const uint8_t* tmplMask,
                               const uint8_t* sampleMask, const uint8_t* tmplBin, const uint8_t* sampleBin,
                               const float pose[6], float refined[6], float* agreement);
// Sample keypoints kept in the common valid area (counts[0]), of which those with a template
// keypoint of the same list within 1.5 (counts[1]); *spread = the orientation variance.
// scratch has room for every sample keypoint.
void VxKeypointOverlapStats(const ST_SubTemplate* sample, const ST_SubTemplate* tmpl, const uint8_t* sampleMask,
                            const uint8_t* tmplMask, const float pose[6], VxPointOri* scratch, uint16_t counts[2],
                            float* spread);
// The same over all keypoints of one sub-template, without hits.
void VxKeypointOriVariance(const ST_SubTemplate* t, const uint8_t* ownMask, const uint8_t* otherMask,
                           const float pose[6], VxPointOri* scratch, uint16_t* kept, float* spread);
// Nine ratios (percent) of linked keypoints of a and b under pose (a onto b): per list and both
// lists, L/(ua+L), L/(ub+L), L/(ua+ub+L); -1 for an empty denominator. 0; -1 for null input or a
// sub-template without keypoints; -2 when status arrays are refused (ratios unchanged).
int32_t VxKeypointCorrespondence(const ST_SubTemplate* a, const ST_SubTemplate* b, uint32_t width, uint32_t height,
                                 const ST_HMatrix* pose, float ratios[9]);

// The score of the consensus count c: round(c · bestRatio) when the agreement is below 0.83 (0.81
// in algorithm mode 4), else c.
int32_t VxAltScaleScore(int32_t consensus, float bestRatio);

// The verdict on a score of 6..11 (other scores come back unchanged). In mode 4 a 6 is raised to 7
// when the consensus is at least 6, agreement above 0.84, area at least 23 %, (mean best above 215
// or spread above 0.03) and hull area above 100; otherwise scores below 7 stand. Then 1 (reject)
// for a 7 or 8 on a small or narrow area, a large area with poor agreement, or, with the
// classifier on, a hit of the chip's reject table (counted in gClassifierCutCnt in flows 2, 4, 5);
// else the score.
struct VxAltVerdictInput {
  int32_t score;
  uint32_t consensus;
  float bestRatio;
  uint32_t areaPct;
  uint32_t meanBest;
  float spread;
  uint32_t hullArea;
  uint32_t hits;
  uint32_t branches;
};
int32_t VxAltScoreVerdict(const VxAltVerdictInput& in);

int32_t VxVerifyTwoTemplate_v2(const ST_SubTemplate* sample, const ST_SubTemplate* tmpl, ST_HMatrix* pose,
                               uint8_t recallMode, int32_t altArg);

// ---- no flow of the library calls these -----------------------------------------------------------

// Score adjustment by a binary-image comparison. band = the last of the fractions 0.3, 0.4, ..., 1.0
// of the frame that regionSize exceeds (0 when none); ratio = uniformSize / (overlap + 1), recorded
// (uniformSize, overlapsize, ration) in flows 2, 4, 5; r = ratio, times 0.9875 with enhanced
// binarisation. r below 0.82 scales the score to trunc(score · 1.11 · r) and tests the quarter
// sizes (4 · (largest − smallest) > trunc(overlap · 0.085) or overlap · 0.8 > 4 · largest clears
// *flag); ratio below the band's first limit clears *flag; a clear flag makes the score 0; ratio
// below the band's second limit, and r below 0.6, each take one off a score above 1; a score below
// 5 clears *flag. Returns the score, also recorded as binScore. Null quarters or flag: the score
// comes back unchanged.
int32_t VxBinCheckScore(int32_t score, uint32_t regionSize, uint32_t uniformSize, uint32_t overlap,
                        const uint32_t quarters[4], uint8_t* flag);
// The same with a flag limit of 8 and *penalty = max(regionSize / frame − 0.25, 0) times 0.6 for
// each failed test (the quarter test, the band test).
int32_t VxBinCheckScore_v2(int32_t score, uint32_t regionSize, uint32_t uniformSize, uint32_t overlap,
                           const uint32_t quarters[4], uint8_t* flag, float* penalty);

// Copies gVeltMachInfo into out (nothing for null).
void VxGetMatchInfo(ST_VeltMachInfo* out);
// The affine pose through three point pairs (src onto dst, pairs of float x, y) by VxSolveAffine.
void VxAffineFrom3Pairs(const float src[6], const float dst[6], float T[6]);
// Largest and smallest of four quarter sizes and 4·largest / (overlap + 1), recorded in
// gVeltMachInfo in flows 2, 4, 5. 0; -1 for null input.
int32_t VxQuarterSpread(const uint32_t quarters[4], uint32_t overlap);
