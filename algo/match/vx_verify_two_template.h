// Comparison of a sample sub-template with one enrolled sub-template: the score every accept or
// reject rests on, and the pose carrying the sample into the template's frame.
//
// The comparison runs in two stages:
//   pose stage      pairs the 256-bit descriptors list by list (best partner clearly ahead of the
//                   runner-up), drops duplicates and keypoints on row or column 0, finds the
//                   consensus pose over ten-degree rotation windows and measures the agreement of
//                   the two binary images under it (match/vx_uniform_region.h);
//   decision chain  near-identity and foreign-body guard, binary-image scoring, recall, the
//                   classifier cut and, on the 40 x 196 sensor, the geometric rescue and the second
//                   stage. VxMatchDecision runs it over the state the pose stage leaves
//                   (VxPoseStageState), so each branch can be driven directly.
//
// Both stages fill gMatchDetail and gVeltMachInfo (match/vx_match_records.h) as they go. The
// matcher uses global records and runs on one thread at a time.
#pragma once

#include <cstdint>

#include "match/vx_match_records.h"
#include "match/vx_rule_tables.h"
#include "state/vx_template.h"

inline constexpr uint32_t VX_KEPT_PAIRS_MAX = 50;  // kept pairs for the geometric rescue: cap < 50

// What the pose stage hands to the decision chain. Point arrays are owned by the caller.
struct VxPoseStageState {
  int32_t m = 0;        // consensus count of the best window, uncapped
  uint16_t ov[6] = {};  // overlap counters of the first binary comparison (0 when m = 0)
  uint16_t U = 0;       // agreeing positions
  float r = 0.0f;       // U / (ov[0] + 1)
  uint8_t recallMode = 0;
  int32_t margin = 0;  // binary-comparison margin (2 with the binary-image enhancement)
  int32_t thrA = 6;    // near-identity threshold before T lowers it
  int32_t thrB = 15;   // high-count threshold before T raises it
  // Kept consensus pairs of the best window when its capped count is below 50.
  uint16_t keptNum = 0;
  float keptSample[VX_KEPT_PAIRS_MAX][2] = {};
  float keptTmpl[VX_KEPT_PAIRS_MAX][2] = {};
  int32_t keptTmplInt[VX_KEPT_PAIRS_MAX][2] = {};
  // Window copies for the second stage (classifier on, icInfo 9, identification flows).
  const ST_MatchPoint* winTmpl = nullptr;
  ST_MatchPoint* winSample = nullptr;  // room for winSize plus the sample's keypoint count
  const uint16_t* winIndex = nullptr;
  uint16_t winSize = 0;
  int32_t winConsensus = 0;
  // Four W x H byte planes of scratch (null: the geometric rescue does not run, unless
  // planesOnDemand: then the rescue takes them for its run and a refusal ends the chain with -2).
  uint8_t* planes[4] = {};
  bool planesOnDemand = false;
};

// Test-supplied inputs of the decision chain; the shipped behaviour is all defaults.
struct VxDecisionOptions {
  // The second-stage veto table (7 columns); null: the shipped table.
  const VxRuleTableView* vetoTable = nullptr;
};

// The decision chain. pose is the consensus pose (read; never written). Returns the score (0 or
// more), the negative code of a failed second binary comparison, or -2 when the planes the
// geometric rescue takes on demand are refused.
int32_t VxMatchDecision(VxPoseStageState& state, const ST_SubTemplate* sample, const ST_SubTemplate* tmpl,
                        const ST_HMatrix* pose, const VxDecisionOptions& options = {});

// The whole comparison. Returns the score (0 or more); -1 when a pointer or feature buffer is null
// or a sub-template does not describe its buffers (list count other than 2, featBufSize below
// (N[0] + N[1]) x 44, binBufSize or maskBufSize other than the configured image's); -2 when working
// memory is refused; the binary comparison's own negative code when it fails. H is written only
// when some rotation window finds a consensus. recallMode: 0 binary scoring at every count, no
// recall; 1 recall (and on icInfo 9 the rescues); other values score like 1 without either.
// altArg goes to the alternative matcher only. With a matcher installed by
// VxSetTwoTemplateMatcher the call goes to it instead.
int32_t VxVerifyTwoTemplate(const ST_SubTemplate* sample, const ST_SubTemplate* tmpl, ST_HMatrix* H, uint8_t recallMode,
                            uint8_t altArg);

// The matcher itself, whatever is installed.
int32_t VxVerifyTwoTemplateDirect(const ST_SubTemplate* sample, const ST_SubTemplate* tmpl, ST_HMatrix* H,
                                  uint8_t recallMode, uint8_t altArg);

// A seam for the callers' tests: installs a function that VxVerifyTwoTemplate calls in place of
// the matcher (null puts the matcher back); returns the one installed before.
using VxTwoTemplateMatcher = int32_t (*)(const ST_SubTemplate*, const ST_SubTemplate*, ST_HMatrix*, uint8_t, uint8_t);
VxTwoTemplateMatcher VxSetTwoTemplateMatcher(VxTwoTemplateMatcher matcher);

// The pairing margin table of an algorithm mode (index: best similarity >> 5).
const uint8_t* VxPairingMargins(uint8_t algoMode);

// The pairing: for each sample feature of each list, the best and second similarity over the
// template's same list (the first feature reaching the best is the partner; a list of one feature
// never pairs); accepted pairs go to entry n of both sides (sample side: x, y, ori, 0, best;
// template side: x, y, ori, 0, 0). Returns the pair count. The sub-templates must describe their
// buffers; each side needs room for the sample's feature count.
uint32_t VxPairDescriptors(const ST_SubTemplate* sample, const ST_SubTemplate* tmpl, uint8_t algoMode,
                           ST_MatchPoint* tmplSide, ST_MatchPoint* sampleSide);

// The pair cleaning after the pairing: a pair equal to an earlier one in all four coordinates is
// dropped, so is a pair whose sample point lies on row or column 0 or left of or above it; the
// kept pairs move to the front in their order, each with its rotation bin (the orientation
// difference in units of 10 degrees, truncated) on both sides. Returns the kept count.
uint32_t VxCleanPairs(ST_MatchPoint* tmplSide, ST_MatchPoint* sampleSide, uint32_t n);

// True when the pair (best, second) is accepted in the given algorithm mode.
bool VxPairAccepted(uint32_t best, uint32_t second, uint8_t algoMode);

// The geometric rescue's pose-shape test: |sx - sy| < 0.12 and a shear below 3 degrees (a NaN
// shear fails).
bool VxRescuePoseShapeOk(float scaleX, float scaleY, float shear);
