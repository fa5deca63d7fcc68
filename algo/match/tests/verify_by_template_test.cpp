// Identification against the enrolled fingers, with a scripted two-template comparison: each
// (finger, sub-template, direction) gets a scripted reply, and the comparisons that are neither
// (the cross check's inner ones) take their replies from a queue.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <deque>
#include <map>
#include <optional>
#include <tuple>
#include <vector>

#include "state/vx_front_state.h"
#include "match/vx_sub_template.h"
#include "front/vx_template_store.h"
#include "image/vx_alloc.h"
#include "match/vx_alt_matcher.h"
#include "match/vx_far_table.h"
#include "state/vx_match_cfg.h"
#include "match/vx_match_records.h"
#include "match/vx_pose.h"
#include "match/vx_verify_by_template.h"
#include "match/vx_verify_two_template.h"
#include "test_support/vx_subtemplate_builder.h"
#include "test_support/vx_template_fixture.h"

namespace verify_by_template_test {

namespace {

// Identity pose with only the shift set.
ST_HMatrix Shift(float dx, float dy) {
  ST_HMatrix h = kVxIdentityPose;
  h.m[2] = dx;
  h.m[5] = dy;
  return h;
}

// Rotation by angle plus a shift, built on the identity so the bottom row stays [0 0 1], with the
// angle stored as well.
ST_HMatrix Rigid(float angle, float dx, float dy) {
  ST_HMatrix h = kVxIdentityPose;
  h.m[0] = std::cos(angle);
  h.m[1] = -std::sin(angle);
  h.m[3] = std::sin(angle);
  h.m[4] = std::cos(angle);
  h.m[2] = dx;
  h.m[5] = dy;
  h.angle = angle;
  return h;
}

// Paired points, tmpl[k] with sample[k], plus a ratio; ScriptedMatcher copies them into the
// scratch area of the weak-match pool.
struct WeakPoints {
  std::vector<VxPoint2f> tmpl;
  std::vector<VxPoint2f> sample;
  float ratio = 0.0f;
};

// What one scripted comparison does.
struct Reply {
  // Returned as the comparison's score; a score above zero also writes pose into the caller's
  // matrix.
  int32_t score = 0;
  ST_HMatrix pose = kVxIdentityPose;
  int32_t matchScore = -1;  // gVeltMachInfo.matchScore; -1: the score
  uint32_t maxNum = 0;      // maxMatchNum when non-zero
  // Added to gClassifierCutCnt and gForeignBodyCnt, which accumulate over all the comparisons a
  // case makes.
  uint32_t classifierCuts = 0;
  uint32_t foreignBodies = 0;
  WeakPoints weak;
};

// One comparison as ScriptedMatcher saw it, stored in call order.
struct Call {
  int finger;  // -1: a comparison outside the enrolled set
  int index;
  // True when the first template was the enrolled one.
  bool reverse;
  // The value of VxMatchCallTag() during the call.
  uint8_t tag;
  uint8_t recall;
  bool operator==(const Call&) const = default;
};

// Keyed by (finger, sub-template index, reverse). operator[] gives a default Reply, with score 0,
// for any unscripted key.
std::map<std::tuple<int, int, bool>, Reply> gScript;
// Consumed in order by comparisons where neither side is enrolled; once the queue is empty, those
// comparisons also get a default Reply.
std::deque<Reply> gInnerReplies;
std::vector<Call> gCalls;
uint32_t gMarker = 0;  // tells the comparisons apart in the records they leave

// Finds which enrolled finger's sub-template array holds t by comparing the pointer with the
// bounds of each valid array. Returns false for the sample or any record stored elsewhere.
bool Locate(const ST_SubTemplate* t, int* finger, int* index) {
  for (int f = 0; f < static_cast<int>(VX_MAX_FINGERS); ++f) {
    const ST_VeltEnrollTemplate* e = gEnrolledTemplate[f];
    if (e == nullptr) continue;
    if (t >= e->subtemplates && t < e->subtemplates + VX_MAX_SUBTEMPLATES) {
      *finger = f;
      *index = static_cast<int>(t - e->subtemplates);
      return true;
    }
  }
  return false;
}

// A comparison is forward when b is enrolled, reverse when only a is, and otherwise takes its
// reply from the inner queue; b is tested first, so two enrolled templates count as forward. The
// matcher then writes the records a comparison leaves, stamping each with a fresh gMarker so a
// case can tell whose records survived.
int32_t ScriptedMatcher(const ST_SubTemplate* a, const ST_SubTemplate* b, ST_HMatrix* H, uint8_t recall, uint8_t) {
  int f = -1, i = -1;
  bool reverse = false;
  Reply r;
  if (Locate(b, &f, &i)) {
    r = gScript[{f, i, false}];
  } else if (Locate(a, &f, &i)) {
    reverse = true;
    r = gScript[{f, i, true}];
  } else if (!gInnerReplies.empty()) {
    r = gInnerReplies.front();
    gInnerReplies.pop_front();
  }
  gCalls.push_back(Call{f, i, reverse, VxMatchCallTag(), recall});
  ++gMarker;
  // Cleared first, so nothing of an earlier comparison's detail remains.
  VxClearMatchDetail(&gMatchDetail);
  gMatchDetail.regionSize = gMarker;
  gMatchDetail.matchNum = r.maxNum;
  gMatchDetail.callTag = VxMatchCallTag();
  gVeltMachInfo.matchScore = r.matchScore >= 0 ? r.matchScore : r.score;
  gVeltMachInfo.overlapsize = gMarker;
  gVeltMachInfo.ration = 0.5f;
  // maxMatchNum keeps its old value when the reply sets none.
  if (r.maxNum != 0) maxMatchNum = r.maxNum;
  gClassifierCutCnt += r.classifierCuts;
  gForeignBodyCnt += r.foreignBodies;
  // Points are written only when the pool exists and the reply has some; scratchCount gives their
  // number.
  if (gWeakMatchPool != nullptr && !r.weak.tmpl.empty()) {
    gWeakMatchPool->scratchCount = static_cast<uint32_t>(r.weak.tmpl.size());
    for (size_t k = 0; k < r.weak.tmpl.size(); ++k) {
      gWeakMatchPool->scratchTmplPoints[k] = r.weak.tmpl[k];
      gWeakMatchPool->scratchSamplePoints[k] = r.weak.sample[k];
    }
    gWeakMatchPool->scratchRatio = r.weak.ratio;
  }
  // A zero or negative score leaves the caller's pose as it was.
  if (r.score > 0) *H = r.pose;
  return r.score;
}

class VerifyByTemplateTest : public vxtest::TemplateTest {
 protected:
  void SetUp() override {
    vxtest::TemplateTest::SetUp();
    // A 96 x 96 frame for every case.
    Init(96, 96);
    gScript.clear();
    gInnerReplies.clear();
    gCalls.clear();
    gMarker = 0;
    // Every two-template comparison the library makes now goes to ScriptedMatcher.
    VxSetTwoTemplateMatcher(ScriptedMatcher);
    // Flow 2 by default; RecordsWrittenPerFlow expects this flow to fill the identification
    // records and keep the sample.
    VxSetAlgFlow(2);
    sample_.emplace(vxtest::BuildSubTemplate(vxtest::RandomSubTemplateRecipe(7, 12, 6)));
    // Distinct values (61, 88, 44 and 33) that the identification records are expected to copy.
    sample()->quality = 61;
    sample()->templateArea = 88;
    sample()->condition = 44;
    sample()->contrast = 33;
  }
  void TearDown() override {
    // Undone before the base TearDown, so a later fixture starts with no scripted matcher, flow 0
    // and call tag 0.
    VxSetTwoTemplateMatcher(nullptr);
    VxSetAlgFlow(0);
    VxSetMatchCallTag(0);
    sample_.reset();
    vxtest::TemplateTest::TearDown();
  }

  // Finger f valid with `count` sub-templates, each its own reference with an identity pose.
  void Enroll(int f, uint16_t count, uint32_t seed = 100) {
    ST_VeltEnrollTemplate* finger = gEnrolledTemplate[f];
    for (uint16_t i = 0; i < count; ++i) {
      vxtest::OwnedSubTemplate t = vxtest::BuildSubTemplate(vxtest::RandomSubTemplateRecipe(seed + 17 * i, 10, 5));
      // Copies the built record into the finger's slot; the builder's own copy is released at the
      // end of the iteration.
      ASSERT_EQ(VxSubTemplateCopy(&finger->subtemplates[i], t.get()), 0);
      finger->subtemplates[i].refIndex = i;
      finger->subtemplates[i].refPose = kVxIdentityPose;
    }
    finger->currentSubtemplatesNum = count;
    finger->validFlg = 1;
  }

  // The outputs are preset to 77 and a zero pose so a case can see whether the call wrote them;
  // the last argument is always 0 here.
  int32_t Identify() {
    fingerId_ = 77;
    update_ = 77;
    pose_ = ST_HMatrix{};
    return VxVerifyByTemplate(sample(), &fingerId_, &update_, &pose_, 0);
  }

  ST_SubTemplate* sample() { return sample_->get(); }

  // Forward comparisons against enrolled sub-templates, in call order; inner and reverse ones are
  // dropped.
  std::vector<Call> Forward() const {
    std::vector<Call> out;
    for (const Call& c : gCalls)
      if (!c.reverse && c.finger >= 0) out.push_back(c);
    return out;
  }
  // Counts comparisons against enrolled sub-templates in one direction; inner ones never count.
  size_t Count(bool reverse) const {
    size_t n = 0;
    for (const Call& c : gCalls) n += (c.finger >= 0 && c.reverse == reverse) ? 1 : 0;
    return n;
  }

  std::optional<vxtest::OwnedSubTemplate> sample_;
  uint16_t fingerId_ = 0;
  uint16_t update_ = 0;
  ST_HMatrix pose_{};
};

// The score table entry at the configured level; at the default level 15 it is 8, as
// WeakScoresAreTriedTheOtherWayRoundOnce asserts.
int32_t Threshold() { return gFarLevelScoreTable[VxCfgFarLevel()]; }

// ---- the search ------------------------------------------------------------------------------

TEST_F(VerifyByTemplateTest, NothingToCompareGivesTheFailureCodeOfTheBaseLevel) {
  // With nothing to compare, no comparison runs and the result depends only on the base FAR level:
  // -1 at level 15, and -7 at level 2, whose threshold is 0.
  struct Case {
    const char* name;
    bool enrollEmptyFinger;  // a valid finger whose count is 0
    uint8_t baseLevel;
    int32_t want;
  };
  const Case cases[] = {
      {"no finger, level 15", false, 15, -1},
      {"no finger, level 2 (threshold 0)", false, 2, -7},
      {"valid finger with no sub-template", true, 15, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gCalls.clear();
    if (c.enrollEmptyFinger) {
      // Finger 1 is valid but has zero sub-templates.
      gEnrolledTemplate[1]->validFlg = 1;
      gEnrolledTemplate[1]->currentSubtemplatesNum = 0;
    }
    vxtest::ScopedSetting<uint8_t> base(VxBaseFarLevel, VxSetBaseFarLevel, c.baseLevel);
    EXPECT_EQ(Identify(), c.want);
    // 255 is what every output and record carries when no finger matched.
    EXPECT_EQ(fingerId_, 255);
    EXPECT_EQ(update_, 0);
    EXPECT_TRUE(gCalls.empty());
    EXPECT_EQ(gVerifyFingerId, 255u);
    EXPECT_EQ(gVerifyTemplateId, 255u);
  }
}

// Finger 0's priority ring names index 7, which does not exist, three times. The search must skip
// it, still try index 2 first, and then try the rest in index order.
TEST_F(VerifyByTemplateTest, StaleIndicesInTheRingDoNotHideAUsableSubTemplate) {
  Enroll(0, 3);
  // Index 7 (beyond the 3 sub-templates) matched most often, then index 2.
  uint32_t* ring = gVeltMatchPriority->index[0];
  gVeltMatchPriorityFirstUse = 1;
  // Every slot is emptied first, so only the four set below count.
  std::fill(ring, ring + VX_PRIORITY_INDEXES, VX_NO_ENTRY);
  ring[0] = ring[1] = ring[2] = 7;
  ring[3] = 2;
  gScript[{0, 1, false}] = Reply{.score = 20, .weak = {}};
  EXPECT_EQ(Identify(), 0);
  // Index 2 from the ring comes first, then 0 and 1, all forward with tag 0 and recall 1; the
  // match at index 1 ends the search.
  const std::vector<Call> want = {{0, 2, false, 0, 1}, {0, 0, false, 0, 1}, {0, 1, false, 0, 1}};
  EXPECT_EQ(Forward(), want);
  EXPECT_EQ(fingerId_, 0);
  EXPECT_EQ(gVerifyTemplateId, 1u);
  // subTempNum and subTempIndex record the order in which the sub-templates were tried.
  EXPECT_EQ(gVeltMachInfo.subTempNum, 3);
  EXPECT_EQ(gVeltMachInfo.subTempIndex[0], 2);
  EXPECT_EQ(gVeltMachInfo.subTempIndex[1], 0);
  EXPECT_EQ(gVeltMachInfo.subTempIndex[2], 1);
}

TEST_F(VerifyByTemplateTest, WeakScoresAreTriedTheOtherWayRoundOnce) {
  // The threshold the cases below are written against.
  const int32_t T = Threshold();
  ASSERT_EQ(T, 8);
  const ST_HMatrix fwd = Rigid(0.1f, 3.0f, -2.0f);
  const ST_HMatrix rev = Rigid(-0.2f, 5.0f, 1.0f);
  ST_HMatrix revInverse;
  // A winning reverse comparison is expected to report the inverse of its pose.
  VxInverseHMatrix(&revInverse, &rev);
  // A score of 0 or less, or a score at the threshold, skips the reverse comparison. A score
  // between 0 and the threshold gets one reverse comparison, whose result replaces the forward one
  // only when strictly higher.
  struct Case {
    const char* name;
    int32_t forward, reverse;
    size_t reverseCalls;
    int32_t want;
    uint32_t score;
    bool reversePose;
  };
  const Case cases[] = {
      {"no score", 0, 9, 0, -1, 0, false},
      {"failed comparison", -2, 9, 0, -1, 0, false},
      {"at the threshold", 8, 12, 0, 0, 8, false},
      {"weak, reverse equal keeps forward", 5, 5, 1, -1, 5, false},
      {"weak, reverse lower keeps forward", 5, 2, 1, -1, 5, false},
      {"weak, reverse better", 5, 7, 1, -1, 7, true},
      {"weak, reverse reaches the threshold", 5, 9, 1, 0, 9, true},
  };
  // One sub-template, so each identification makes exactly one forward comparison.
  Enroll(0, 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gCalls.clear();
    // A different matchScore per direction shows whose records are left at the end.
    gScript[{0, 0, false}] = Reply{.score = c.forward, .pose = fwd, .matchScore = 40, .weak = {}};
    gScript[{0, 0, true}] = Reply{.score = c.reverse, .pose = rev, .matchScore = 41, .weak = {}};
    const int32_t got = Identify();
    if (c.want == 0) {
      EXPECT_EQ(got, 0);
    } else {
      EXPECT_LT(got, 0);
    }
    EXPECT_EQ(Count(true), c.reverseCalls);
    EXPECT_EQ(Count(false), 1u);
    // Forward calls run with tag 0 and reverse calls with tag 1.
    for (const Call& call : gCalls) EXPECT_EQ(call.tag, call.reverse ? 1 : 0);
    EXPECT_EQ(gVerifyScores, c.score);
    if (c.score > 0) {
      const ST_HMatrix& want = c.reversePose ? revInverse : fwd;
      for (int k = 0; k < 6; ++k) EXPECT_FLOAT_EQ(pose_.m[k], want.m[k]) << k;
      // The reported comparison's records: the reverse one only when it won.
      EXPECT_EQ(gVeltMachInfo.matchScore, c.reversePose ? 41 : 40);
      EXPECT_EQ(gMatchDetailBest.callTag, c.reversePose ? 1 : 0);
    }
  }
}

// Fingers are visited in order of their count in the recent-match ring, and each finger's
// sub-templates in order of their hits. The search goes round by rank, taking every finger's
// rank-0 sub-template before any rank-1 one.
TEST_F(VerifyByTemplateTest, FingersAndSubTemplatesAreVisitedByRecentMatches) {
  for (int f = 0; f < 3; ++f) Enroll(f, 3, 100 + 50 * f);
  gVeltMatchPriorityFirstUse = 1;
  ST_VeltMatchPriority* p = gVeltMatchPriority;
  std::fill(std::begin(p->ring), std::end(p->ring), VX_NO_ENTRY);
  // Fingers 1 and 2 tie at three recent matches, finger 0 has one, finger 3 (not enrolled) four.
  const uint32_t ring[] = {2, 1, 0, 3, 2, 1, 3, 1, 3, 2, 3, 9};
  // Finger 2 sits at slots 0, 4 and 9; finger 1 at 1, 5 and 7; finger 3 at 3, 6, 8 and 10; finger
  // 0 at slot 2. Slot 11 holds 9, which names no finger.
  std::copy(std::begin(ring), std::end(ring), p->ring);
  for (auto& idx : p->index) std::fill(std::begin(idx), std::end(idx), VX_NO_ENTRY);
  // Finger 1: indices 2 and 1 tie at two hits each; finger 2: index 1 once.
  p->index[1][0] = 2;
  p->index[1][1] = 1;
  p->index[1][2] = 2;
  p->index[1][3] = 1;
  p->index[2][5] = 1;
  // Nothing is scripted, so every comparison scores 0 and nine are made: three fingers by three
  // sub-templates.
  EXPECT_EQ(Identify(), -1);
  const std::vector<Call> want = {
      {1, 1, false, 0, 1}, {2, 1, false, 0, 1}, {0, 0, false, 0, 1},  // rank 0
      {1, 2, false, 0, 1}, {2, 0, false, 0, 1}, {0, 1, false, 0, 1},  // rank 1
      {1, 0, false, 0, 1}, {2, 2, false, 0, 1}, {0, 2, false, 0, 1},  // rank 2
  };
  // The tie between fingers 1 and 2 goes to finger 1, and the tie between finger 1's indices 2 and
  // 1 goes to index 1. Indices without hits follow in index order.
  EXPECT_EQ(Forward(), want);
  // Entries of the finger that is not enrolled are erased; others stay.
  for (uint32_t k = 0; k < std::size(ring); ++k) EXPECT_EQ(p->ring[k], ring[k] == 3 ? 255u : ring[k]) << k;
}

// With gVeltMatchPriorityFirstUse at 0, the table is emptied before the search, so the ring of
// zeros, count 7 and total 30 are discarded. The one match is then recorded as the table's only
// entry, and the flag is set to 1.
TEST_F(VerifyByTemplateTest, FirstUseEmptiesTheTableOfRecentMatches) {
  Enroll(0, 2);
  gVeltMatchPriorityFirstUse = 0;
  std::fill(std::begin(gVeltMatchPriority->ring), std::end(gVeltMatchPriority->ring), 0u);
  gVeltMatchPriority->index[0][0] = 1;
  gVeltMatchPriority->count[0] = 7;
  gVeltMatchPriority->total = 30;
  gScript[{0, 0, false}] = Reply{.score = 20, .weak = {}};
  EXPECT_EQ(Identify(), 0);
  EXPECT_EQ(gVeltMatchPriorityFirstUse, 1);
  // Sub-template 0 is tried first, although index[0][0] said 1.
  EXPECT_EQ(Forward().front().index, 0);
  EXPECT_EQ(gVeltMatchPriority->ring[0], 0u);
  for (uint32_t k = 1; k < VX_PRIORITY_RING; ++k) EXPECT_EQ(gVeltMatchPriority->ring[k], VX_NO_ENTRY) << k;
  EXPECT_EQ(gVeltMatchPriority->index[0][0], 0u);
  EXPECT_EQ(gVeltMatchPriority->index[0][1], VX_NO_ENTRY);
  EXPECT_EQ(gVeltMatchPriority->count[0], 1u);
  EXPECT_EQ(gVeltMatchPriority->total, 1u);
}

// total counts matches modulo 50, and count[f] counts a finger's matches modulo 20. Trace: one
// match of finger 1, then 20 of finger 0 at index 1 bring count[0] back to 0. The 21st overwrites
// index[0][0] with 0, and 28 more bring the total to 50, which reads as 0. The 51st overwrites
// ring[0]; finger 0 now has 50 matches, and 50 mod 20 = 10.
TEST_F(VerifyByTemplateTest, MatchRingsWrapAtTheFiftyFirstAndTwentyFirstMatch) {
  Enroll(0, 2);
  Enroll(1, 2, 300);
  // Only (f, idx) scores, so every identification matches exactly there.
  auto matchOnly = [](int f, int idx) {
    gScript.clear();
    gScript[{f, idx, false}] = Reply{.score = 20, .weak = {}};
  };
  const ST_VeltMatchPriority* p = gVeltMatchPriority;
  matchOnly(1, 1);
  ASSERT_EQ(Identify(), 0);
  matchOnly(0, 1);
  for (int k = 0; k < 20; ++k) ASSERT_EQ(Identify(), 0);
  EXPECT_EQ(p->count[0], 0u);
  matchOnly(0, 0);
  ASSERT_EQ(Identify(), 0);  // the 21st match of finger 0
  EXPECT_EQ(p->index[0][0], 0u);
  EXPECT_EQ(p->index[0][1], 1u);
  EXPECT_EQ(p->count[0], 1u);
  for (int k = 0; k < 28; ++k) ASSERT_EQ(Identify(), 0);
  EXPECT_EQ(p->total, 0u);  // 50 matches so far
  // ring[0] still holds the very first match, which was finger 1's.
  EXPECT_EQ(p->ring[0], 1u);
  ASSERT_EQ(Identify(), 0);  // the 51st
  EXPECT_EQ(p->ring[0], 0u);
  EXPECT_EQ(p->total, 1u);
  EXPECT_EQ(p->count[0], 10u);
  // Finger 1's one match stays recorded.
  EXPECT_EQ(p->count[1], 1u);
  EXPECT_EQ(p->index[1][0], 1u);
}

// Visiting by rank gives finger 0 index 0, finger 1 index 0, then index 1 of each, then finger 0's
// indices 2 and 3. The matched finger's sub-templates 0..2, tried before the match at 3, are
// flagged 1 in the kept sample; 3 and beyond stay 0.
TEST_F(VerifyByTemplateTest, SubTemplatesTriedBeforeTheMatchAreMarkedInTheUpdateSample) {
  Enroll(0, 4);
  Enroll(1, 2, 300);
  gScript[{0, 1, false}] = Reply{.score = 3, .weak = {}};
  gScript[{0, 3, false}] = Reply{.score = 20, .weak = {}};
  // Scores 3 and 4 stay below the threshold 8, so only finger 0's index 3 matches.
  gScript[{1, 0, false}] = Reply{.score = 4, .weak = {}};
  EXPECT_EQ(Identify(), 0);
  const uint8_t* flags = gVeltTempupdateInfor->updateVerifyTemplate.slotCodes;
  for (uint8_t i = 0; i < VX_MAX_SUBTEMPLATES; ++i) EXPECT_EQ(VxGet2BitFlag(flags, i), i < 3 ? 1 : 0) << int(i);
  EXPECT_EQ(gVeltTempupdateInfor->updateVerifyTemplate.slotMark, 0);
}

// ---- records per flow ------------------------------------------------------------------------

TEST_F(VerifyByTemplateTest, RecordsWrittenPerFlow) {
  // Flow 0 writes neither gVeltMachInfo nor gMatchDetailBest, and flow 1 only clears and presets
  // them. Flows 2, 4 and 5 fill the identification fields and keep the sample for template update.
  // Every flow reports the match and updates the priority table.
  struct Case {
    int32_t flow;
    bool matchRecords;  // gVeltMachInfo cleared and preset
    bool identify;      // the fields of the identification flows, the kept sample
  };
  const Case cases[] = {{0, false, false}, {1, true, false}, {2, true, true}, {4, true, true}, {5, true, true}};
  Enroll(0, 2);
  // Scores 3 and 11; the 11 wins, with a shift of (4, 5).
  gScript[{0, 0, false}] = Reply{.score = 3, .matchScore = 3, .maxNum = 3, .weak = {}};
  gScript[{0, 1, false}] = Reply{.score = 11, .pose = Shift(4, 5), .matchScore = 11, .maxNum = 11, .weak = {}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flow);
    VxSetAlgFlow(c.flow);
    gVeltMatchPriorityFirstUse = 0;  // no recent matches: sub-template 0 first
    // The fill byte marks every field that a flow does not write.
    std::memset(&gVeltMachInfo, 0x5A, sizeof(gVeltMachInfo));
    std::memset(&gMatchDetailBest, 0x5A, sizeof(gMatchDetailBest));
    gVeltTempupdateInfor->state = 0;
    // Index 9 shows whether the flow wrote the update record.
    gVeltTempupdateInfor->index = 9;
    ASSERT_EQ(Identify(), 0);
    EXPECT_EQ(fingerId_, 0);
    EXPECT_EQ(update_, 1);
    EXPECT_EQ(gVerifyScores, 11u);
    // Twice the best score.
    EXPECT_EQ(gVerifyScoreX2, 22);
    EXPECT_EQ(gVerifyTemplateId, 1u);
    EXPECT_EQ(gVerifyPose.m[2], 4.0f);
    EXPECT_EQ(pose_.m[5], 5.0f);
    EXPECT_EQ(gVeltMatchPriority->total, 1u);  // appended in every flow
    EXPECT_EQ(gVeltMatchPriority->index[0][0], 1u);
    // Sub-template 0 was tried before the match at 1, so its flag is set in every flow.
    EXPECT_EQ(VxGet2BitFlag(gVeltTempupdateInfor->updateVerifyTemplate.slotCodes, 0), 1);
    if (!c.matchRecords) {
      EXPECT_EQ(gVeltMachInfo.quality, 0x5A);
      EXPECT_EQ(gMatchDetailBest.tmplQuality, 0x5A);
    } else if (!c.identify) {
      // Cleared and preset only: the comparison's own fields are the matcher's.
      EXPECT_EQ(gVeltMachInfo.fingerId, 255u);
      EXPECT_EQ(gVeltMachInfo.matchIndex, 255u);
      EXPECT_EQ(gVeltMachInfo.extraFingerId, 255u);
      EXPECT_EQ(gVeltMachInfo.extraIndex, 255u);
      EXPECT_EQ(gVeltMachInfo.updateIndex, 255u);
      EXPECT_EQ(gVeltMachInfo.recallScore, 0u);
      EXPECT_EQ(gVeltMachInfo.matchScoreThr, 0);
      EXPECT_EQ(gVeltMachInfo.quality, 0);
      EXPECT_EQ(gVeltMachInfo.subTempNum, 0);
      EXPECT_EQ(gMatchDetailBest.tmplKeypointNum, 0u);
      EXPECT_EQ(gMatchDetailBest.sampleQuality, 0);
    } else {
      const ST_SubTemplate& sub = gEnrolledTemplate[0]->subtemplates[1];
      EXPECT_EQ(gVeltMachInfo.fingerId, 0u);
      EXPECT_EQ(gVeltMachInfo.matchIndex, 1u);
      EXPECT_EQ(gVeltMachInfo.recallScore, 11u);
      // The threshold at the default level, 8.
      EXPECT_EQ(gVeltMachInfo.matchScoreThr, 8);
      EXPECT_EQ(gVeltMachInfo.matchScore, 11);
      EXPECT_EQ(gVeltMachInfo.H_matrix[2], 4.0f);
      EXPECT_EQ(gVeltMachInfo.subTempNum, 2);
      EXPECT_EQ(gVeltMachInfo.quality, 61);
      EXPECT_EQ(gVeltMachInfo.area, 88);
      EXPECT_EQ(gVeltMachInfo.cond, 44);
      EXPECT_EQ(gVeltMachInfo.contrast, 33);
      // updateIndex stays 255 after a match, even in the identification flows.
      EXPECT_EQ(gVeltMachInfo.updateIndex, 255u);
      EXPECT_EQ(gMatchDetailBest.matchNum, 11u);
      EXPECT_EQ(gMatchDetailBest.sampleQuality, 61);
      EXPECT_EQ(gMatchDetailBest.sampleContrast, 33);
      EXPECT_EQ(gMatchDetailBest.tmplQuality, sub.quality);
      // 15 and 18 equal the sums of the last two recipe arguments: 10 + 5 for the enrolled
      // sub-templates and 12 + 6 for the sample.
      EXPECT_EQ(gMatchDetailBest.tmplKeypointNum, 15u);
      EXPECT_EQ(gMatchDetailBest.sampleKeypointNum, 18u);
      EXPECT_EQ(gMatchDetailBest.tmplKeypoints[14].x, sub.pTemplateFeature[14].x);
      EXPECT_EQ(gMatchDetailBest.sampleKeypoints[17].y, sample()->pTemplateFeature[17].y);
    }
    const ST_VeltTempupdateInfor* upd = gVeltTempupdateInfor;
    if (c.identify) {
      EXPECT_EQ(upd->state, 1u);
      EXPECT_EQ(upd->fingerId, 0);
      EXPECT_EQ(upd->index, 1);  // the matched sub-template, which template update reads
      EXPECT_EQ(TempalteBuf->verifyTemplateFlag, 1);
      EXPECT_EQ(TempalteBuf->verifyTemplateFinger, 0);
      EXPECT_EQ(
          std::memcmp(upd->updateVerifyTemplate.pTemplateFeature, sample()->pTemplateFeature, sample()->featBufSize),
          0);
      EXPECT_EQ(std::memcmp(TempalteBuf->bufUpdateVerifyTemplate.templatePixValid, sample()->templatePixValid,
                            sample()->maskBufSize),
                0);
    } else {
      EXPECT_EQ(upd->state, 0u);
      EXPECT_EQ(upd->fingerId, 255);
      EXPECT_EQ(upd->index, 9);
      EXPECT_EQ(TempalteBuf->verifyTemplateFlag, 0);
    }
  }
}

// A score of 2 fails, and the waiting flags are cleared, yet the sample's features are still
// copied into bufUpdateVerifyTemplate.
TEST_F(VerifyByTemplateTest, AFailedIdentificationKeepsTheSampleInTheTemplateBuffer) {
  Enroll(0, 1);
  gScript[{0, 0, false}] = Reply{.score = 2, .weak = {}};
  TempalteBuf->verifyTemplateFlag = 1;
  gVeltTempupdateInfor->state = 1;
  EXPECT_EQ(Identify(), -1);
  EXPECT_EQ(TempalteBuf->verifyTemplateFlag, 0);
  EXPECT_EQ(gVeltTempupdateInfor->state, 0u);
  EXPECT_EQ(std::memcmp(TempalteBuf->bufUpdateVerifyTemplate.pTemplateFeature, sample()->pTemplateFeature,
                        sample()->featBufSize),
            0);
  EXPECT_EQ(gVerifyScores, 2u);
  EXPECT_EQ(gVerifyScoreX2, 4);
}

// ---- results ---------------------------------------------------------------------------------

TEST_F(VerifyByTemplateTest, FailureResultFromTheCountersAndTheBestScore) {
  // When no score reaches the base level's threshold, the counters pick the failure code: -3 for
  // classifier cuts, -6 for foreign bodies alone, -1 for neither. A best score at or above the
  // base level's threshold but refused at the FAR level gives -7, whatever the counters say.
  struct Case {
    const char* name;
    uint32_t cuts, foreign;
    int32_t score;
    uint8_t farLevel, baseLevel;
    int32_t want;
  };
  const Case cases[] = {
      {"nothing", 0, 0, 3, 15, 15, -1},
      {"classifier cut", 1, 0, 3, 15, 15, -3},
      {"foreign body", 0, 1, 3, 15, 15, -6},
      {"classifier cut and foreign body", 2, 1, 3, 15, 15, -3},
      {"best score at the base level's threshold", 0, 0, 10, 20, 15, -7},
      {"base level threshold wins over the counters", 1, 1, 10, 20, 15, -7},
      {"below the base level's threshold", 0, 0, 10, 20, 19, -1},
  };
  Enroll(0, 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vxtest::ScopedSetting<uint8_t> far(VxCfgFarLevel, VxCfgSetFarLevel, c.farLevel);
    vxtest::ScopedSetting<uint8_t> base(VxBaseFarLevel, VxSetBaseFarLevel, c.baseLevel);
    gScript[{0, 0, false}] = Reply{.score = c.score, .classifierCuts = c.cuts, .foreignBodies = c.foreign, .weak = {}};
    log_.Clear();
    EXPECT_EQ(Identify(), c.want);
    EXPECT_EQ(gVerifyScores, static_cast<uint32_t>(c.score));
    EXPECT_EQ(gVerifyScoreX2, 2 * c.score);
    EXPECT_EQ(gClassifierCutCnt, c.cuts);
    EXPECT_EQ(gForeignBodyCnt, c.foreign);
    // The result is logged as one line carrying its value.
    const std::string line = "veltrix-lib:VxVerifyByTemplate...ret = " + std::to_string(c.want) + "\n";
    const auto texts = LogTexts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), line), texts.end());
  }
}

// At level 0, unscripted comparisons score 0, which is still no match, so both sub-templates are
// tried; a score of 1 is accepted.
TEST_F(VerifyByTemplateTest, AScoreOfZeroIsNoMatchAtAZeroThreshold) {
  Enroll(0, 2);
  vxtest::ScopedSetting<uint8_t> far(VxCfgFarLevel, VxCfgSetFarLevel, 0);
  vxtest::ScopedSetting<uint8_t> base(VxBaseFarLevel, VxSetBaseFarLevel, 15);
  EXPECT_EQ(Identify(), -1);
  EXPECT_EQ(fingerId_, 255);
  EXPECT_EQ(Count(false), 2u);
  gScript[{0, 1, false}] = Reply{.score = 1, .weak = {}};
  EXPECT_EQ(Identify(), 0);
  EXPECT_EQ(fingerId_, 0);
}

// A successful identification runs first, so there is a priority table and update state that the
// refused calls must leave alone.
TEST_F(VerifyByTemplateTest, BadInputIsRefusedAndNothingStoredChanges) {
  Enroll(0, 1);
  gScript[{0, 0, false}] = Reply{.score = 20, .weak = {}};
  ASSERT_EQ(Identify(), 0);
  // A copy of the whole struct, compared byte for byte after each refusal.
  const ST_VeltMatchPriority table = *gVeltMatchPriority;
  const uint32_t state = gVeltTempupdateInfor->state;
  uint16_t fid = 0, upd = 0;
  ST_HMatrix pose{};
  struct Case {
    const char* name;
    const ST_SubTemplate* sample;
    uint16_t* fid;
    uint16_t* upd;
    ST_HMatrix* pose;
  };
  const Case cases[] = {
      {"sample", nullptr, &fid, &upd, &pose},
      {"finger id", sample(), nullptr, &upd, &pose},
      {"update flag", sample(), &fid, nullptr, &pose},
      {"pose", sample(), &fid, &upd, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gCalls.clear();
    // Set to 99 so the refusal's reset to 0 is visible.
    gVerifyScores = 99;
    log_.Clear();
    EXPECT_EQ(VxVerifyByTemplate(c.sample, c.fid, c.upd, c.pose, 0), -1);
    EXPECT_EQ(LogTexts(), std::vector<std::string>{"veltrix-lib:VxVerifyByTemplate...input error\n"});
    EXPECT_TRUE(gCalls.empty());
    EXPECT_EQ(gVerifyScores, 0u);
    EXPECT_EQ(gVerifyFingerId, 255u);
    EXPECT_EQ(std::memcmp(&table, gVeltMatchPriority, sizeof(table)), 0);
    EXPECT_EQ(gVeltTempupdateInfor->state, state);
  }
  // Without the library's state.
  VxFreeAlgorithm();
  gCalls.clear();
  // With the library state freed, identification returns -1 without making any comparison.
  EXPECT_EQ(Identify(), -1);
  EXPECT_TRUE(gCalls.empty());
}

// ---- keeping the sample ----------------------------------------------------------------------

TEST_F(VerifyByTemplateTest, ARefusedCopyKeepsTheMatchAndMarksNothingAsWaiting) {
  Enroll(0, 1);
  gScript[{0, 0, false}] = Reply{.score = 20, .matchScore = 20, .weak = {}};
  // An earlier identification's sample, waiting.
  vxtest::OwnedSubTemplate stale = vxtest::BuildSubTemplate(vxtest::RandomSubTemplateRecipe(55, 12, 6));
  ASSERT_EQ(VxSubTemplateCopy(&gVeltTempupdateInfor->updateVerifyTemplate, stale.get()), 0);
  ASSERT_EQ(VxSubTemplateCopy(&TempalteBuf->bufUpdateVerifyTemplate, stale.get()), 0);
  int refused = 0;
  // Every run must still report the match; a refused copy must leave nothing marked as waiting.
  int runs = vxtest::ForEachAllocFailure([&] {
    for (ST_SubTemplate* t : {&gVeltTempupdateInfor->updateVerifyTemplate, &TempalteBuf->bufUpdateVerifyTemplate})
      std::memset(t->pTemplateFeature, 0xAB, t->featBufSize);
    // Set as if an earlier sample were waiting for finger 3, so a refused copy has marks it must
    // clear.
    gVeltTempupdateInfor->state = 1;
    gVeltTempupdateInfor->fingerId = 3;
    TempalteBuf->verifyTemplateFlag = 1;
    TempalteBuf->verifyTemplateFinger = 3;
    log_.Clear();
    ASSERT_EQ(Identify(), 0);
    EXPECT_EQ(fingerId_, 0);
    EXPECT_EQ(gVerifyScores, 20u);
    const ST_VeltTempupdateInfor* upd = gVeltTempupdateInfor;
    const bool copied = upd->updateVerifyTemplate.featBufSize == sample()->featBufSize &&
                        std::memcmp(upd->updateVerifyTemplate.pTemplateFeature, sample()->pTemplateFeature,
                                    sample()->featBufSize) == 0 &&
                        std::memcmp(TempalteBuf->bufUpdateVerifyTemplate.pTemplateFeature, sample()->pTemplateFeature,
                                    sample()->featBufSize) == 0;
    const auto texts = LogTexts();
    const bool logged = std::any_of(texts.begin(), texts.end(), [](const std::string& t) {
      return t.find(
                 "veltrix-lib:VxVerifyByTemplate...gVeltTempupdateInfor->updateVerifyTemplate.pTemplateFeature "
                 "== NULL, ret = -2") == 0;
    });
    // Either both copies were made and the sample waits for the update, or nothing waits.
    refused += copied ? 0 : 1;
    EXPECT_EQ(logged, !copied);
    EXPECT_EQ(update_, copied ? 1 : 0);
    EXPECT_EQ(upd->state, copied ? 1u : 0u);
    EXPECT_EQ(upd->fingerId, copied ? 0 : 255);
    EXPECT_EQ(TempalteBuf->verifyTemplateFlag, copied ? 1 : 0);
    EXPECT_EQ(TempalteBuf->verifyTemplateFinger, copied ? 0 : 255);
  });
  EXPECT_GT(runs, 0);
  EXPECT_EQ(refused, 2);  // the update sample's copy, then the template buffer's
}

// ---- the cross check -------------------------------------------------------------------------

// Finger 0 with sub-template 0 its own reference and the others in its group at candPose.
// Matched at `local`, the check predicts where the sample lies on the others.
class CrossCheckTest : public VerifyByTemplateTest {
 protected:
  // Turns the cross check on for every case; crossOn_ is reset before the base TearDown, so the
  // setting is restored first.
  void SetUp() override {
    VerifyByTemplateTest::SetUp();
    crossOn_.emplace(VxCfgMulTemplateCrossCheckEn, VxCfgSetMulTemplateCrossCheckEn, 1);
  }
  void TearDown() override {
    crossOn_.reset();
    VerifyByTemplateTest::TearDown();
  }
  // Sub-template 0 stays its own reference; every other sub-template names 0 as its reference, at
  // candPose.
  void EnrollGroup(uint16_t count, const ST_HMatrix& candPose) {
    Enroll(0, count);
    for (uint16_t i = 1; i < count; ++i) {
      gEnrolledTemplate[0]->subtemplates[i].refIndex = 0;
      gEnrolledTemplate[0]->subtemplates[i].refPose = candPose;
    }
  }
  // Counts comparisons where neither side is an enrolled sub-template; the fixture treats these as
  // the check's own.
  size_t InnerCalls() const {
    return static_cast<size_t>(std::count_if(gCalls.begin(), gCalls.end(), [](const Call& c) { return c.finger < 0; }));
  }
  std::optional<vxtest::ScopedSetting<uint8_t>> crossOn_;
};

// Matched at kMatched with the candidate 30 pixels over: nearly all of the candidate's predicted
// overlap lies inside the matched one's.
const ST_HMatrix kMatched = Shift(3.0f, 2.0f);
// maxNum follows the score, floored at 0, so a scored inner match also sets maxMatchNum.
Reply Inner(int32_t score, const ST_HMatrix& pose = kVxIdentityPose) {
  return Reply{.score = score, .pose = pose, .maxNum = static_cast<uint32_t>(std::max(score, 0)), .weak = {}};
}
// One inner comparison, scoring 0.
const std::vector<Reply> kNoRule = {Inner(0)};
// One inner comparison scoring 13, which the cases expect to confirm the match.
const std::vector<Reply> kConfirm = {Inner(13)};
// A weak inner match whose pose contradicts the predicted one by 50 pixels.
const std::vector<Reply> kContradict = {Inner(5), Inner(3, Shift(20.0f, 0.0f))};

TEST_F(CrossCheckTest, WeakAcceptedMatchesAreCheckedAgainstTheFingersOtherSubTemplates) {
  // The check runs only with the setting on and a reported matchScore of 8, the threshold; 9 skips
  // it, and so does a setting of off even at 5. A confirmation gives code 11; a contradiction
  // gives -31 (read as uint16) and a result of -7; when no rule fires, the code stays 0.
  struct Case {
    const char* name;
    uint8_t on;
    int32_t matchScore;
    std::vector<Reply> inner;
    size_t innerCalls;
    int32_t want;
    uint16_t update;
    uint16_t code, count;
  };
  const Case cases[] = {
      {"setting off", 0, 5, kConfirm, 0, 0, 1, 0, 0},
      {"strong match", 1, 9, kContradict, 0, 0, 1, 0, 0},
      {"no rule fires: the code stays at its preset", 1, 8, kNoRule, 1, 0, 1, 0, 0},
      {"confirmed", 1, 8, kConfirm, 1, 0, 1, 11, 1},
      {"contradicted", 1, 8, kContradict, 2, -7, 0, static_cast<uint16_t>(-31), 1},
  };
  // Candidate sub-template 1 lies 30 pixels over from sub-template 0.
  EnrollGroup(2, Shift(30.0f, 0.0f));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vxtest::ScopedSetting<uint8_t> on(VxCfgMulTemplateCrossCheckEn, VxCfgSetMulTemplateCrossCheckEn, c.on);
    // No recent matches, so sub-template 0 is compared first and matched.
    gVeltMatchPriorityFirstUse = 0;
    gCalls.clear();
    gInnerReplies.assign(c.inner.begin(), c.inner.end());
    // The forward score of 9 reaches the threshold; matchScore decides whether the check runs.
    gScript[{0, 0, false}] = Reply{.score = 9, .pose = kMatched, .matchScore = c.matchScore, .maxNum = 9, .weak = {}};
    log_.Clear();
    EXPECT_EQ(Identify(), c.want);
    EXPECT_EQ(InnerCalls(), c.innerCalls);
    EXPECT_EQ(update_, c.update);
    EXPECT_EQ(gVeltMachInfo.crossCheckCode, c.code);
    EXPECT_EQ(gVeltMachInfo.crossCheckCount, c.count);
    // Only a rejection is counted.
    EXPECT_EQ(gCrossCheckRejectCnt, c.want == 0 ? 0 : 1);
    EXPECT_EQ(gVerifyScores, 9u);  // a rejected score stays the best score
    const auto texts = LogTexts();
    const bool ran = std::find_if(texts.begin(), texts.end(), [](const std::string& t) {
                       return t.rfind("veltrix-lib:VxVerifyByTemplate...mulCheckRet = ", 0) == 0;
                     }) != texts.end();
    // The check logs its result line exactly when it made inner comparisons.
    EXPECT_EQ(ran, c.innerCalls > 0);
    if (c.want != 0) {
      EXPECT_EQ(TempalteBuf->verifyTemplateFlag, 255);  // nothing kept after a rejection
    }
  }
}

TEST_F(CrossCheckTest, UndecidedCandidatesAcceptWithoutUpdate) {
  // Matched 40 pixels over, two candidates 80 pixels over: each covers a 55-pixel strip, mostly
  // outside the matched one's, and finds nothing.
  EnrollGroup(3, Shift(80.0f, 0.0f));
  gScript[{0, 0, false}] = Reply{.score = 9, .pose = Shift(40.0f, 0.0f), .matchScore = 8, .maxNum = 9, .weak = {}};
  gInnerReplies.assign({Inner(0), Inner(0)});
  EXPECT_EQ(Identify(), 0);
  // One inner comparison per candidate.
  EXPECT_EQ(InnerCalls(), 2u);
  EXPECT_EQ(fingerId_, 0);
  EXPECT_EQ(update_, 0);
  // Code 12 when every candidate found nothing.
  EXPECT_EQ(gVeltMachInfo.crossCheckCode, 12);
  EXPECT_EQ(gVeltTempupdateInfor->state, 0u);
  EXPECT_EQ(TempalteBuf->verifyTemplateFlag, 0);
  EXPECT_EQ(gVeltTempupdateInfor->fingerId, 0);  // the sample is kept, not marked for update
}

// After the match at sub-template 0 is rejected, the search goes on and accepts sub-template 1 at
// score 8, below the rejected 9.
TEST_F(CrossCheckTest, ARejectionLetsTheSearchGoOnFromAFreshBest) {
  EnrollGroup(2, Shift(30.0f, 0.0f));
  gScript[{0, 0, false}] = Reply{.score = 9, .pose = kMatched, .matchScore = 5, .maxNum = 9, .weak = {}};
  // Lower than the rejected score, yet at the threshold; strong enough to skip the check.
  gScript[{0, 1, false}] = Reply{.score = 8, .matchScore = 9, .maxNum = 8, .weak = {}};
  gInnerReplies.assign(kContradict.begin(), kContradict.end());
  EXPECT_EQ(Identify(), 0);
  EXPECT_EQ(fingerId_, 0);
  EXPECT_EQ(update_, 1);
  EXPECT_EQ(gCrossCheckRejectCnt, 1);
  // The rejection's code stays in gVeltMachInfo.
  EXPECT_EQ(gVeltMachInfo.crossCheckCode, static_cast<uint16_t>(-31));
  // The priority table and the update record name sub-template 1, the accepted one.
  EXPECT_EQ(gVeltMatchPriority->index[0][0], 1u);
  EXPECT_EQ(gVeltTempupdateInfor->index, 1);
}

// After a rejection with no other match, the result is -4, or -5 with classifier cuts. At base
// level 15, whose threshold 8 the rejected 9 reaches, the result is -7 either way.
TEST_F(CrossCheckTest, FailureResultAfterARejection) {
  struct Case {
    uint32_t cuts;
    uint8_t baseLevel;
    int32_t want;
  };
  const Case cases[] = {{0, 20, -4}, {1, 20, -5}, {0, 15, -7}, {1, 15, -7}};
  EnrollGroup(2, Shift(30.0f, 0.0f));
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.cuts << " cuts, base level " << int(c.baseLevel));
    vxtest::ScopedSetting<uint8_t> base(VxBaseFarLevel, VxSetBaseFarLevel, c.baseLevel);
    gScript[{0, 0, false}] = Reply{.score = 9, .pose = kMatched, .matchScore = 5, .maxNum = 9, .weak = {}};
    gScript[{0, 1, false}] = Reply{.score = 1, .classifierCuts = c.cuts, .weak = {}};
    gInnerReplies.assign(kContradict.begin(), kContradict.end());
    EXPECT_EQ(Identify(), c.want);
    // The rejected 9 stays the best score, so twice the best score is 18.
    EXPECT_EQ(gVerifyScoreX2, 18);
  }
}

TEST_F(CrossCheckTest, TheSampleIsPlacedThroughTheMatchedSubTemplatesReference) {
  // Sub-template 1 lies `offset` pixels over in the frame of sub-template 0, its reference; matched
  // at sub-template 1, the check predicts where the sample lies on sub-template 0 through that
  // offset, and 90 pixels leave too little in common to compare.
  struct Case {
    float offset;
    size_t innerCalls;
  };
  // An offset of 20 gives one inner comparison; an offset of 90 gives none.
  const Case cases[] = {{20.0f, 1}, {90.0f, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    // Re-enrolled for each case, so the slots start fresh.
    Enroll(0, 2);
    gEnrolledTemplate[0]->subtemplates[1].refIndex = 0;
    gEnrolledTemplate[0]->subtemplates[1].refPose = Shift(c.offset, 0.0f);
    gVeltMatchPriorityFirstUse = 0;
    gCalls.clear();
    // Only sub-template 1 scores, so it is the match.
    gScript[{0, 1, false}] = Reply{.score = 9, .pose = kMatched, .matchScore = 8, .maxNum = 9, .weak = {}};
    gInnerReplies.assign(kNoRule.begin(), kNoRule.end());
    EXPECT_EQ(Identify(), 0);
    EXPECT_EQ(gVerifyTemplateId, 1u);
    EXPECT_EQ(InnerCalls(), c.innerCalls);
  }
}

// After a confirming inner comparison, the records must belong to the accepted comparison again.
// gMarker reaches 2, yet regionSize and overlapsize read 1 and maxMatchNum reads 9 rather than the
// inner 13, in both flows 1 and 2.
TEST_F(CrossCheckTest, TheCheckLeavesTheAcceptedComparisonsRecords) {
  EnrollGroup(2, Shift(30.0f, 0.0f));
  for (int32_t flow : {1, 2}) {
    SCOPED_TRACE(flow);
    VxSetAlgFlow(flow);
    // Restarted, so the forward comparison is stamped 1 and the inner one 2.
    gMarker = 0;
    gScript[{0, 0, false}] = Reply{.score = 9, .pose = kMatched, .matchScore = 8, .maxNum = 9, .weak = {}};
    gInnerReplies.assign(kConfirm.begin(), kConfirm.end());
    ASSERT_EQ(Identify(), 0);
    ASSERT_EQ(gMarker, 2u);  // the forward comparison and one inside the check
    EXPECT_EQ(maxMatchNum, 9u);
    EXPECT_EQ(gMatchDetail.regionSize, 1u);
    EXPECT_EQ(gVeltMachInfo.overlapsize, 1u);
    EXPECT_EQ(gVeltMachInfo.matchScore, 8);
    // gLastMatchScore also holds the accepted comparison's 8.
    EXPECT_EQ(gLastMatchScore, 8);
  }
}

// ---- multi-area match ------------------------------------------------------------------------

// Three weak matches of finger 0, five points each, the template points the sample points moved by
// (6, -4); the matches' point sets lie `spacing` apart along both axes.
void ScriptWeakMatches(float spacing, float ratio) {
  // Sub-templates 0..2 of finger 0 each score 4 and carry five point pairs, moved by spacing * i
  // along both axes.
  for (int i = 0; i < 3; ++i) {
    WeakPoints w;
    w.ratio = ratio;
    for (int k = 0; k < 5; ++k) {
      const float x = 20.0f + 9.0f * static_cast<float>(k) + spacing * static_cast<float>(i);
      // y takes 15, 26 and 37 in turn while x steps by 9, so the five points of one match are
      // distinct.
      const float y = 15.0f + 11.0f * static_cast<float>(k % 3) + spacing * static_cast<float>(i);
      w.sample.push_back(VxPoint2f{x, y});
      // Every pair has the same offset, so the pooled points share one consensus.
      w.tmpl.push_back(VxPoint2f{x + 6.0f, y - 4.0f});
    }
    gScript[{0, i, false}] = Reply{.score = 4, .weak = w};
  }
}

TEST_F(VerifyByTemplateTest, MultiAreaMatchPoolsWeakMatchesOfOneFinger) {
  // The 15 pooled points give a score of 15. It is accepted at ratio 0.9, but refused at 0.8
  // unless a previous success was counted or adjust-match is off. At spacing 1.5 the matches'
  // points lie within 3 pixels of each other and count once; with the setting off, nothing is
  // accepted.
  struct Case {
    const char* name;
    float spacing;  // 1.5: the matches' points lie within 3 pixels of each other
    float ratio;
    uint8_t adjust, successes;
    uint8_t multiArea;
    int32_t want;
  };
  const Case cases[] = {
      {"apart, ratio 0.9", 40.0f, 0.9f, 1, 0, 1, 0},
      {"apart, ratio 0.8", 40.0f, 0.8f, 1, 0, 1, -1},
      {"apart, ratio 0.8 after a success", 40.0f, 0.8f, 1, 1, 1, 0},
      {"apart, without adjust-match", 40.0f, 0.8f, 0, 0, 1, 0},
      {"within 3 pixels count once", 1.5f, 0.9f, 1, 0, 1, -1},
      {"setting off", 40.0f, 0.9f, 1, 0, 0, -1},
  };
  Enroll(0, 3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptWeakMatches(c.spacing, c.ratio);
    vxtest::ScopedSetting<uint8_t> multi(VxCfgMultiAreaMatch, VxCfgSetMultiAreaMatch, c.multiArea);
    vxtest::ScopedSetting<uint8_t> adjust(VxCfgAdjustMatch, VxCfgSetAdjustMatch, c.adjust);
    vxtest::ScopedSetting<uint8_t> succ(VxContinueSucessMatchNum, VxSetContinueSucessMatchNum, c.successes);
    vxtest::ScopedSetting<uint8_t> base(VxBaseFarLevel, VxSetBaseFarLevel, 24);  // threshold 16
    EXPECT_EQ(Identify(), c.want);
    // The pool records three matches and 15 points whatever the outcome.
    EXPECT_EQ(gWeakMatchPool->recordCount, 3);
    EXPECT_EQ(gWeakMatchPool->totalPoints, 15u);
    if (c.want == 0) {
      EXPECT_EQ(fingerId_, 0);
      // An acceptance by multi-area match does not mark the sample for update.
      EXPECT_EQ(update_, 0);
      EXPECT_EQ(gVeltTempupdateInfor->state, 0u);
      EXPECT_EQ(gVerifyScores, 15u);
      EXPECT_EQ(gVerifyFingerId, 0u);
    } else if (c.multiArea == 1 && c.spacing > 3.0f) {
      EXPECT_EQ(gVerifyScores, 15u);  // the pooled consensus is reported even when refused
    } else {
      EXPECT_LE(gVerifyScores, 5u);
    }
  }
}

TEST_F(VerifyByTemplateTest, MultiAreaNeedsAThirdMoreWithoutAdjustMatch) {
  // Ten distinct points: enough at the threshold 8, not at 8 + 3.
  for (int i = 0; i < 2; ++i) {
    WeakPoints w;
    w.ratio = 0.9f;
    for (int k = 0; k < 5; ++k) {
      const float x = 12.0f + 8.0f * static_cast<float>(k);
      // Two rows of five points, 30 pixels apart, ten distinct points in all.
      const float y = 20.0f + 30.0f * static_cast<float>(i) + 5.0f * static_cast<float>(k % 2);
      w.sample.push_back(VxPoint2f{x, y});
      w.tmpl.push_back(VxPoint2f{x - 3.0f, y + 7.0f});
    }
    gScript[{0, i, false}] = Reply{.score = 4, .weak = w};
  }
  Enroll(0, 2);
  vxtest::ScopedSetting<uint8_t> multi(VxCfgMultiAreaMatch, VxCfgSetMultiAreaMatch, 1);
  for (uint8_t adjust : {1, 0}) {
    SCOPED_TRACE(int(adjust));
    vxtest::ScopedSetting<uint8_t> a(VxCfgAdjustMatch, VxCfgSetAdjustMatch, adjust);
    const int32_t got = Identify();
    // Ten pooled points in both runs.
    EXPECT_EQ(gVerifyScores, 10u);
    // With adjust-match, the threshold 8 is enough. Without it, 8 + 3 = 11 is needed, and the best
    // score of 10 fails with -7.
    EXPECT_EQ(got, adjust == 1 ? 0 : -7);
  }
}

TEST_F(VerifyByTemplateTest, MultiAreaMemoryRefusalIsReported) {
  Enroll(0, 3);
  ScriptWeakMatches(40.0f, 0.9f);
  vxtest::ScopedSetting<uint8_t> multi(VxCfgMultiAreaMatch, VxCfgSetMultiAreaMatch, 1);
  // A failed identification keeps the sample in the template buffer: give it a feature buffer of
  // that size first, so that every run leaves as many live blocks as it found.
  ASSERT_EQ(VxSubTemplateCopy(&TempalteBuf->bufUpdateVerifyTemplate, sample()), 0);
  // Set when at least one run hit the refusal of the pool's allocation.
  bool sawRefusal = false;
  vxtest::ForEachAllocFailure([&] {
    log_.Clear();
    const int32_t got = Identify();
    const auto texts = LogTexts();
    if (std::find(texts.begin(), texts.end(), "veltrix-lib:VxVerifyByTemplate...tempPointPos == NULL\n") !=
        texts.end()) {
      sawRefusal = true;
      // That refusal returns -2 and reports no finger.
      EXPECT_EQ(got, -2);
      EXPECT_EQ(fingerId_, 255);
    }
  });
  EXPECT_TRUE(sawRefusal);
}

}  // namespace

}  // namespace verify_by_template_test
