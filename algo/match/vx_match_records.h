// Records that every comparison of two sub-templates leaves behind, for the identification loop
// and the front end to read: the candidate-pair side record, the descriptor similarity, the match
// detail records, the match information of the last identification, the weak-match pool and the
// capped consensus count. All are plain global storage; the library runs on one thread at a time.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "match/vx_contour.h"
#include "state/vx_template.h"

// ---- descriptor similarity ------------------------------------------------------------------

// Zero bits of each byte value: 8 − popcount(i).
extern const uint8_t gZeroBitCountTable[256];

// Equal bits of two 256-bit descriptors (0..256): 256 minus the set bits of their XOR, four 64-bit
// words through the processor's population count (the same counts as the zero bits of the XOR
// looked up byte by byte in gZeroBitCountTable). The words may sit at any 4-byte boundary (as
// inside a feature buffer).
// The same over descriptors already loaded as four 64-bit words.
inline uint32_t VxEqualBitsWords(const uint64_t wa[4], const uint64_t wb[4]) {
  return 256u - static_cast<uint32_t>(std::popcount(wa[0] ^ wb[0]) + std::popcount(wa[1] ^ wb[1]) +
                                      std::popcount(wa[2] ^ wb[2]) + std::popcount(wa[3] ^ wb[3]));
}
inline uint32_t VxEqualBits256(const uint32_t* a, const uint32_t* b) {
  uint64_t wa[4], wb[4];
  std::memcpy(wa, a, sizeof(wa));
  std::memcpy(wb, b, sizeof(wb));
  return VxEqualBitsWords(wa, wb);
}
uint32_t VxDescriptorSimilarity(const uint32_t* a, const uint32_t* b);

// ---- candidate pairs ------------------------------------------------------------------------

// One side of a candidate pair of the matcher.
struct ST_MatchPoint {
  float x;
  float y;
  float ori;        // radians
  uint16_t rotBin;  // rotation bin of the pair
  uint16_t sim;     // descriptor similarity (sample side only; 0 on the template side)
};
static_assert(sizeof(ST_MatchPoint) == 16, "a match point is 16 bytes");

// A point of a point list: column, row, orientation.
struct VxPointOri {
  float x;
  float y;
  float ori;
};
static_assert(sizeof(VxPointOri) == 12);

inline constexpr uint32_t VX_MATCH_DETAIL_POINTS = 170;

// ---- match detail ---------------------------------------------------------------------------

// The working record of one two-template comparison (gMatchDetail) and the copy kept for the
// candidate identification reports (gMatchDetailBest). Fields marked "best" are filled in the
// best copy only. The point lists hold min(matchNum + recallGain, 170) valid entries.
struct ST_MatchDetail {
  uint8_t sampleQuality;  // best
  uint8_t sampleArea;     // best
  uint8_t sampleCond;     // best
  uint32_t regionSize;    // pixels where both valid masks hold under the pose
  uint32_t matchNum;      // consensus count
  uint8_t regionAgreePct;
  uint8_t regionAreaPct;
  uint8_t recallScore;
  uint8_t pointHitNum;
  uint8_t pointHitPct;
  uint8_t sampleContrast;  // best
  uint8_t tmplQuality;     // best
  uint8_t tmplArea;        // best
  uint8_t tmplCond;        // best
  uint8_t tmplContrast;    // best
  uint8_t regionPerRow;
  uint16_t overlapRows;
  uint16_t diffRegionSize;
  int32_t matchPerArea;
  int32_t classifierResult;  // 0 when the classifier did not run
  uint8_t callTag;           // the comparison's call tag (front-end state)
  int32_t nearNum;
  uint32_t rescueCode;  // 0 none, 21 or 22 geometric rescue, 1 second-stage rescue
  uint8_t coveragePct;
  int32_t inlierSim;
  int32_t nearSim;
  int32_t newNum;
  int32_t newSim;
  int32_t newStrongNum;
  VxPointOri tmplPoints[VX_MATCH_DETAIL_POINTS];
  VxPointOri samplePoints[VX_MATCH_DETAIL_POINTS];
  uint8_t recallGain;                                  // recall count minus consensus count (8-bit); 0 without recall
  VxPointOri tmplKeypoints[VX_MATCH_DETAIL_POINTS];    // best: maxima then minima, at most 170
  VxPointOri sampleKeypoints[VX_MATCH_DETAIL_POINTS];  // best
  uint32_t tmplKeypointNum;                            // best
  uint32_t sampleKeypointNum;                          // best
};

extern ST_MatchDetail gMatchDetail;
extern ST_MatchDetail gMatchDetailBest;

// Zeroes the whole record.
void VxClearMatchDetail(ST_MatchDetail* detail);

// ---- match information of the last identification -------------------------------------------

struct ST_VeltMachInfo {
  uint8_t quality;
  uint8_t area;
  uint8_t cond;
  uint32_t fingerId;       // 255 preset
  uint32_t matchIndex;     // 255 preset
  uint32_t extraFingerId;  // front end; 255 preset
  uint32_t extraIndex;     // front end; 255 preset
  uint32_t updateIndex;    // front end; 255 preset
  uint32_t pointNum;
  uint32_t ransacScore;
  uint32_t binScore;
  uint32_t recallScore;
  int32_t matchScore;
  uint32_t sampleExtendArea;  // front end
  uint32_t updataMode;        // front end
  uint8_t matchScoreThr;
  uint8_t recallEn;
  uint32_t uniformSizeMaxValue;
  uint32_t uniformSizeMinValue;
  float minMaxRatio;
  uint32_t uniformSize;
  uint32_t overlapsize;
  float ration;
  float H_matrix[10];
  uint8_t subTempIndex[VX_MAX_SUBTEMPLATES];
  uint32_t subTempIndexCounts[VX_MAX_SUBTEMPLATES];
  uint8_t subTempNum;
  uint8_t buffEnTotalCnt;     // front end
  uint8_t buffEnMatchCnt;     // front end
  uint8_t buffEnUpdateCnt;    // front end
  uint8_t updateIndices[16];  // front end
  uint8_t contrast;
  uint16_t crossCheckCode;   // last cross-check code other than 10
  uint16_t crossCheckCount;  // cross checks that gave a code other than 10
  float keypointCorrespondence[9];
};

extern ST_VeltMachInfo gVeltMachInfo;

// ---- weak matches pooled during one identification ------------------------------------------

inline constexpr uint32_t VX_WEAK_MATCH_POINTS = 15;
inline constexpr uint32_t VX_WEAK_MATCH_RECORDS = 20;

struct ST_WeakMatchRecord {
  uint32_t fingerId;
  uint32_t pointNum;
  VxPoint2f tmplPoints[VX_WEAK_MATCH_POINTS];
  VxPoint2f samplePoints[VX_WEAK_MATCH_POINTS];
  uint32_t used;  // taken by the multi-area match
  float ratio;
};

struct ST_WeakMatchPool {
  uint32_t scratchCount;                              // consensus count of the current comparison when weak, else 0
  VxPoint2f scratchTmplPoints[VX_WEAK_MATCH_POINTS];  // mapped into the sample's frame
  VxPoint2f scratchSamplePoints[VX_WEAK_MATCH_POINTS];
  uint8_t recordCount;   // 0..20
  uint32_t totalPoints;  // sum of the records' point counts
  ST_WeakMatchRecord records[VX_WEAK_MATCH_RECORDS];
  float scratchRatio;
};

// Null until the front end's initialisation allocates the pool (and after it frees it).
extern ST_WeakMatchPool* gWeakMatchPool;

// The capped consensus count of the last comparison that found a consensus.
extern uint32_t maxMatchNum;
