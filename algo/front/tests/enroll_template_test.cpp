// Enrollment of a sub-template into a finger: relation codes, groups and their merge, coverage,
// index limits, what a new enrollment keeps of an earlier template, and memory faults. The matcher
// is scripted (score and pose per stored slot); overlaps and areas are the real ones on hand-made
// masks.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "front/vx_config.h"
#include "front/vx_enroll_link.h"
#include "front/vx_enroll_template.h"
#include "front/vx_setters.h"
#include "match/vx_sub_template.h"
#include "front/vx_template_store.h"
#include "image/vx_test_hooks.h"
#include "match/vx_pose.h"
#include "match/vx_verify_two_template.h"
#include "test_support/vx_subtemplate_builder.h"
#include "test_support/vx_template_fixture.h"

namespace enroll_template_test {

using vxtest::BuildSubTemplate;
using vxtest::OwnedSubTemplate;
using vxtest::Plane;

constexpr uint8_t kCols = 25;
constexpr uint8_t kRows = 16;  // 400 pixels: 1 % is 4 pixels

// ---- the scripted matcher ------------------------------------------------------------------------

struct Reply {
  int32_t score = 0;
  bool hasPose = false;
  ST_HMatrix pose{};
};
Reply gScript[VX_MAX_SUBTEMPLATES];
std::vector<int32_t> gCalls;  // slot compared, in call order
uint16_t gFinger = 0;

int32_t Scripted(const ST_SubTemplate*, const ST_SubTemplate* tmpl, ST_HMatrix* pose, uint8_t, uint8_t) {
  const ST_SubTemplate* base = gEnrolledTemplate[gFinger]->subtemplates;
  const auto index = static_cast<int32_t>(tmpl - base);
  if (index < 0 || index >= static_cast<int32_t>(VX_MAX_SUBTEMPLATES)) {
    ADD_FAILURE() << "compared with a record outside the finger";
    return 0;
  }
  gCalls.push_back(index);
  if (gScript[index].hasPose) *pose = gScript[index].pose;
  return gScript[index].score;
}

// ---- geometry ----------------------------------------------------------------------------------

ST_HMatrix Rigid(float degrees, float tx, float ty) {
  const float a = degrees * std::numbers::pi_v<float> / 180.0f;
  return {{std::cos(a), -std::sin(a), tx, std::sin(a), std::cos(a), ty, 0.0f, 0.0f, 1.0f}, a};
}
ST_HMatrix Then(const ST_HMatrix& first, const ST_HMatrix& second) {
  ST_HMatrix out{};
  VxComposeHMatrix(&out, &first, &second);
  return out;
}
ST_HMatrix Inverse(const ST_HMatrix& p) {
  ST_HMatrix out{};
  VxInverseHMatrix(&out, &p);
  return out;
}
void ExpectPoseNear(const ST_HMatrix& got, const ST_HMatrix& want, const char* what) {
  for (int k = 0; k < 6; ++k) EXPECT_NEAR(got.m[k], want.m[k], 2e-3) << what << " m[" << k << "]";
  EXPECT_NEAR(got.angle, want.angle, 1e-4) << what;
}
bool AllZero(const ST_HMatrix& p) {
  const ST_HMatrix zero{};
  return std::memcmp(&p, &zero, sizeof(p)) == 0;
}

// Valid pixels in columns [c0, c1) and rows [r0, r1).
Plane<uint8_t> Rect(int32_t c0, int32_t c1, int32_t r0 = 0, int32_t r1 = kRows) {
  Plane<uint8_t> p(kRows, kCols);
  for (int32_t r = r0; r < r1; ++r)
    for (int32_t c = c0; c < c1; ++c) p.at(r, c) = 1;
  return p;
}

OwnedSubTemplate Sample(const Plane<uint8_t>& mask, uint32_t seed = 1) {
  vxtest::SubTemplateRecipe recipe;
  recipe.maxima = vxtest::RandomFeatures(3, seed, kCols, kRows);
  recipe.minima = vxtest::RandomFeatures(2, seed + 1000, kCols, kRows);
  recipe.mask = mask;
  return BuildSubTemplate(recipe);
}

class EnrollTemplateTest : public vxtest::TemplateTest {
 protected:
  void SetUp() override {
    TemplateTest::SetUp();
    Init(kCols, kRows);
    for (Reply& r : gScript) r = Reply{};
    gCalls.clear();
    gFinger = 0;
    saved_ = VxSetTwoTemplateMatcher(Scripted);
    VxSetAlgFarLevel(15);
    VxSetUpdateFarLevel(16);
    VxSetEnrollMaxTpl(96);
  }
  void TearDown() override {
    VxSetTwoTemplateMatcher(saved_);
    TemplateTest::TearDown();
  }

  static ST_VeltEnrollTemplate* Finger(uint16_t f = 0) { return gEnrolledTemplate[f]; }
  static ST_SubTemplate& Slot(uint32_t i, uint16_t f = 0) { return Finger(f)->subtemplates[i]; }
  static uint8_t Code(uint32_t slot, uint32_t of) {
    return VxGet2BitFlag(Slot(slot).slotCodes, static_cast<uint8_t>(of));
  }

  // Puts a sub-template straight into slot i with the given group, as an earlier enrollment left it.
  static void Place(uint32_t i, const Plane<uint8_t>& mask, uint16_t root, const ST_HMatrix& pose) {
    OwnedSubTemplate s = Sample(mask, 100 + i);
    ASSERT_EQ(VxSubTemplateCopy(&Slot(i), s.get()), 0);
    Slot(i).refIndex = root;
    Slot(i).refPose = pose;
    if (Finger()->currentSubtemplatesNum <= i) Finger()->currentSubtemplatesNum = static_cast<uint16_t>(i + 1);
  }
  static void Script(uint32_t i, int32_t score, const ST_HMatrix& pose = kVxIdentityPose) {
    gScript[i] = Reply{score, true, pose};
  }
  static int32_t Enroll(const ST_SubTemplate* s, int16_t index, int16_t finger = 0, uint8_t* out = nullptr) {
    uint8_t dummy = 0;
    return VxEnrollByTemplate(s, finger, index, out != nullptr ? out : &dummy);
  }
  // A finger of `count` slots with random contents, each its own root with a zero pose.
  static void FillRoots(uint32_t count, uint32_t seed) {
    vxtest::FillFinger(0, count, seed, 4);
    for (uint32_t i = 0; i < VX_MAX_SUBTEMPLATES; ++i) {
      Slot(i).refIndex = static_cast<uint16_t>(i);
      Slot(i).refPose = ST_HMatrix{};
    }
  }

 private:
  VxTwoTemplateMatcher saved_ = nullptr;
};

// ---- relation codes --------------------------------------------------------------------------

TEST_F(EnrollTemplateTest, RelationCodeFollowsTheScoreTablesAndTheOverlap) {
  // Update step table: level L from 9 on needs L - 8; below 9 it needs 0.
  struct Row {
    uint8_t matchLevel, updateLevel;
    int32_t score;
    int32_t newcomerCols;  // the newcomer's valid columns 0..n-1 (20 of 25 is exactly 80 %)
    bool extraPixel;       // one more valid pixel: just above 80 %
    uint8_t code;
  };
  const Row rows[] = {
      {15, 16, 5, 12, false, 0},                               // below the verify level (T(14) = 6)
      {15, 16, 6, 12, false, 1},                               // at the verify level
      {15, 16, 7, 12, false, 1},  {15, 16, 8, 12, false, 2},   // at the update level (T(16) = 8)
      {15, 16, 40, 20, false, 2},                              // exactly 80 %: not above it
      {15, 16, 40, 20, true, 3},                               // one pixel more
      {15, 16, 6, 20, true, 3},                                // a verify-level match overlapping that much is a 3 too
      {15, 16, 5, 25, false, 0},                               // no match: the overlap is not looked at
      {0, 16, 7, 12, false, 0},                                // match level 0 never gives 1
      {0, 16, 8, 12, false, 2},   {20, 22, 10, 12, false, 0},  // T(19) = 11, T(22) = 14
      {20, 22, 11, 12, false, 1}, {20, 22, 13, 12, false, 1},
      {20, 22, 14, 12, false, 2}, {5, 16, 0, 12, false, 1},  // a low match level makes any score a verify-level match
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "levels " << int{row.matchLevel} << "/" << int{row.updateLevel} << " score "
                                    << row.score << " cols " << row.newcomerCols << (row.extraPixel ? "+1" : ""));
    VxSetAlgFarLevel(row.matchLevel);
    VxSetUpdateFarLevel(row.updateLevel);
    OwnedSubTemplate first = Sample(Rect(0, kCols));
    ASSERT_EQ(Enroll(first.get(), 0), 0);
    Plane<uint8_t> mask = Rect(0, row.newcomerCols);
    if (row.extraPixel) mask.at(0, row.newcomerCols) = 1;
    OwnedSubTemplate second = Sample(mask, 2);
    Script(0, row.score);
    ASSERT_EQ(Enroll(second.get(), 1), 0);
    EXPECT_EQ(Code(1, 0), row.code);
    EXPECT_EQ(Slot(1).slotMark, 0);
    EXPECT_EQ(Finger()->currentSubtemplatesNum, 2);
  }
}

TEST_F(EnrollTemplateTest, RelativePosesArePackedPerEarlierSlotAndScoresDoNotNeedAMatch) {
  const ST_HMatrix toZero = Rigid(10.0f, 3.0f, -2.0f), toOne = Rigid(-4.0f, 200.0f, 1.0f);
  for (uint32_t i = 0; i < 2; ++i) Place(i, Rect(0, kCols), static_cast<uint16_t>(i), ST_HMatrix{});
  Script(0, 3, toZero);  // no match, yet its pose is kept
  Script(1, 30, toOne);  // shift beyond 127: packs to 0
  OwnedSubTemplate s = Sample(Rect(0, 5));
  ASSERT_EQ(Enroll(s.get(), 2), 0);
  uint32_t want = 0;
  ASSERT_EQ(VxPackPose(&toZero, &want), 0);
  EXPECT_NE(want, 0u);
  EXPECT_EQ(Slot(2).relPoses[0], want);
  EXPECT_EQ(Slot(2).relPoses[1], 0u);
  for (uint32_t j = 2; j < VX_MAX_SUBTEMPLATES; ++j) ASSERT_EQ(Slot(2).relPoses[j], 0u) << j;
  EXPECT_EQ(gCalls, (std::vector<int32_t>{0, 1}));
}

// ---- joining a group ----------------------------------------------------------------------------

TEST_F(EnrollTemplateTest, NewcomerJoinsTheRootOfItsBestUpdateLevelMatch) {
  struct Row {
    const char* what;
    int32_t s0, s1, s2;
    uint16_t root;
    int32_t poseFrom;  // -1: all-zero pose
    uint8_t c0, c1, c2;
  };
  // Slots 0, 1 and 2 are roots of their own groups.
  const Row rows[] = {
      {"no update-level match: own root", 7, 6, 0, 3, -1, 1, 1, 0},
      {"best is a root", 9, 12, 0, 1, 1, 2, 2, 0},
      {"tie goes to the lower index", 12, 12, 0, 0, 0, 2, 2, 0},
      {"a later, higher score wins", 8, 12, 30, 2, 2, 2, 2, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Finger()->currentSubtemplatesNum = 0;
    const ST_HMatrix poses[3] = {Rigid(5, 1, 2), Rigid(-7, -3, 4), Rigid(12, 6, -5)};
    for (uint32_t i = 0; i < 3; ++i) Place(i, Rect(0, 4), static_cast<uint16_t>(i), ST_HMatrix{});
    Script(0, row.s0, poses[0]);
    Script(1, row.s1, poses[1]);
    Script(2, row.s2, poses[2]);
    OwnedSubTemplate s = Sample(Rect(10, 14));
    ASSERT_EQ(Enroll(s.get(), 3), 0);
    EXPECT_EQ(Slot(3).refIndex, row.root);
    if (row.poseFrom < 0) {
      EXPECT_TRUE(AllZero(Slot(3).refPose));
    } else {
      EXPECT_EQ(std::memcmp(&Slot(3).refPose, &poses[row.poseFrom], sizeof(ST_HMatrix)), 0);
    }
    EXPECT_EQ(Code(3, 0), row.c0);
    EXPECT_EQ(Code(3, 1), row.c1);
    EXPECT_EQ(Code(3, 2), row.c2);
    // Joining a root merges nothing.
    for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(Slot(i).refIndex, i);
  }
}

// Groups A = {0, 1}, B = {2, 3, 4}, C = {5, 6} placed consistently in one world frame: each slot k
// has a pose W[k] into the world and every stored pose agrees with them. The newcomer (slot 7)
// matches member 1 of A best, so it joins root 0; B (through member 3) and C (through its root 5)
// are pulled into root 0 when they match strongly enough. Whatever path a member's pose takes, it
// must come out as the pose into root 0 the world frame implies.
TEST_F(EnrollTemplateTest, MergedGroupsGetThePoseIntoTheNewRootThatTheGeometryImplies) {
  const ST_HMatrix W[8] = {Rigid(0, 0, 0),   Rigid(8, 3, -2),  Rigid(-15, 6, 4), Rigid(-9, 2, 7),
                           Rigid(20, -5, 1), Rigid(30, 9, -6), Rigid(25, 4, -3), Rigid(3, 1, 1)};
  const uint16_t rootOf[7] = {0, 0, 2, 2, 2, 5, 5};
  auto into = [&W](int32_t a, int32_t b) { return Then(W[a], Inverse(W[b])); };  // a's pixels into b
  struct Row {
    uint8_t updateLevel;
    int32_t scoreB, scoreC;
    bool mergeB, mergeC;
  };
  const Row rows[] = {
      {16, 12, 10, true, true}, {16, 7, 10, false, true},  // B only at the verify level
      {16, 12, 9, true, true},  {10, 5, 8, false, true},   // update level 10 needs 2: B is a 2 but its score is below 8
      {10, 12, 7, true, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "update level " << int{row.updateLevel} << " B " << row.scoreB << " C "
                                    << row.scoreC);
    VxSetUpdateFarLevel(row.updateLevel);
    Finger()->currentSubtemplatesNum = 0;
    for (Reply& r : gScript) r = Reply{};
    for (uint32_t k = 0; k < 7; ++k)
      Place(k, Rect(static_cast<int32_t>(k), static_cast<int32_t>(k) + 2), rootOf[k],
            rootOf[k] == k ? ST_HMatrix{} : into(static_cast<int32_t>(k), rootOf[k]));
    Script(1, 30, into(7, 1));
    Script(3, row.scoreB, into(7, 3));
    Script(5, row.scoreC, into(7, 5));
    OwnedSubTemplate s = Sample(Rect(20, 25));
    ASSERT_EQ(Enroll(s.get(), 7), 0);
    EXPECT_EQ(Slot(7).refIndex, 0);
    ExpectPoseNear(Slot(7).refPose, into(7, 0), "newcomer");
    EXPECT_EQ(Slot(0).refIndex, 0);
    EXPECT_TRUE(AllZero(Slot(0).refPose));
    ExpectPoseNear(Slot(1).refPose, into(1, 0), "slot 1");
    for (uint32_t k = 2; k < 7; ++k) {
      SCOPED_TRACE(testing::Message() << "slot " << k);
      const bool merged = k < 5 ? row.mergeB : row.mergeC;
      if (merged) {
        EXPECT_EQ(Slot(k).refIndex, 0);
        ExpectPoseNear(Slot(k).refPose, into(static_cast<int32_t>(k), 0), "merged");
      } else {
        EXPECT_EQ(Slot(k).refIndex, rootOf[k]);
        if (rootOf[k] == k) {
          EXPECT_TRUE(AllZero(Slot(k).refPose));
        } else {
          ExpectPoseNear(Slot(k).refPose, into(static_cast<int32_t>(k), rootOf[k]), "kept");
        }
      }
    }
  }
}

TEST_F(EnrollTemplateTest, MergeWithoutMemoryLeavesTheGroupsAsTheyWere) {
  // Groups {0, 1} and {2, 3}; the newcomer joins 0 through member 1 and would pull in {2, 3}.
  const ST_HMatrix shift = Rigid(0, 1, 0);
  Place(0, Rect(0, 3), 0, ST_HMatrix{});
  Place(1, Rect(0, 3), 0, shift);
  Place(2, Rect(0, 3), 2, ST_HMatrix{});
  Place(3, Rect(0, 3), 2, shift);
  Script(1, 30);
  Script(3, 20);
  OwnedSubTemplate s = Sample(Rect(10, 20));
  int merged = 0, unmerged = 0;
  vxtest::ForEachAllocFailure([&] {
    Finger()->currentSubtemplatesNum = 4;
    const int32_t ret = Enroll(s.get(), 4);
    if (ret == -2) {
      EXPECT_TRUE(VxTestAllocFaultFired());
    } else {
      ASSERT_EQ(ret, 0);
      EXPECT_EQ(Slot(4).refIndex, 0);
      (Slot(2).refIndex == 0 ? merged : unmerged) += 1;
      if (Slot(2).refIndex == 0) {
        EXPECT_EQ(Slot(3).refIndex, 0);
      } else {
        EXPECT_EQ(Slot(3).refIndex, 2);
        EXPECT_EQ(std::memcmp(&Slot(3).refPose, &shift, sizeof(shift)), 0);
      }
    }
    // Put slots 2, 3 and 4 back for the next run.
    VxResetSubTemplate(&Slot(4));
    Slot(2).refIndex = 2;
    Slot(2).refPose = ST_HMatrix{};
    Slot(3).refIndex = 2;
    Slot(3).refPose = shift;
  });
  EXPECT_GE(unmerged, 1) << "a refused merge buffer must leave the groups apart";
  EXPECT_EQ(merged, 1) << "only the fault-free run merges";
}

// ---- coverage ---------------------------------------------------------------------------------

TEST_F(EnrollTemplateTest, CoverageGainCountsOnlyWhatTheLinkedSlotsDoNotCover) {
  // Slot 0: root, columns 0..11 (192 pixels = 48 %). Slot 1: member of 0 (same frame),
  // columns 20..24 (80 pixels).
  struct Row {
    const char* what;
    int32_t c0, c1;  // newcomer columns [c0, c1)
    int32_t s0, s1;  // scores against slots 0 and 1
    float shiftX;    // the newcomer's pose into slot 0 (into 1: identity)
    uint16_t gain;
  };
  const Row rows[] = {
      {"inside the covered area", 0, 6, 12, 0, 0, 0},
      {"half outside", 0, 25, 12, 0, 0, (400 - 192 - 80) * 100 / 400},  // 1 covered by the group walk
      {"no match at all", 0, 25, 0, 0, 0, 100},
      {"shifted: 6 columns land on slot 0", 0, 25, 12, 0, 6, 100 - 96 * 100 / 400 - 80 * 100 / 400},
      {"verify-level match on member 1 reaches its root 0", 0, 25, 0, 7, 0, (400 - 272) * 100 / 400},
      {"verify-level match on member 1 only", 12, 20, 0, 7, 0, 100 * 8 * 16 / 400},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    OwnedSubTemplate first = Sample(Rect(0, 12));
    ASSERT_EQ(Enroll(first.get(), 0), 0);
    EXPECT_EQ(Slot(0).coverageShare, 48);
    Place(1, Rect(20, 25), 0, kVxIdentityPose);
    Slot(1).coverageShare = 20;
    Finger()->coverage = 68;
    Script(0, row.s0, Rigid(0, row.shiftX, 0));
    Script(1, row.s1);
    OwnedSubTemplate s = Sample(Rect(row.c0, row.c1), 7);
    ASSERT_EQ(Enroll(s.get(), 2), 0);
    EXPECT_EQ(Slot(2).coverageShare, row.gain);
    EXPECT_EQ(Finger()->coverage, 68u + row.gain);
  }
}

TEST_F(EnrollTemplateTest, FirstSlotIsItsOwnRootAndAddsItsWholeArea) {
  vxtest::FillFinger(0, 30, 5, 4);
  OwnedSubTemplate s = Sample(Rect(0, 10, 0, 10));  // 100 pixels
  uint8_t out = 0xAA;
  ASSERT_EQ(Enroll(s.get(), 0, 0, &out), 0);
  EXPECT_EQ(out, 0);  // the carried word went with the old template
  EXPECT_EQ(Finger()->currentSubtemplatesNum, 1);
  EXPECT_EQ(Slot(0).refIndex, 0);
  EXPECT_TRUE(AllZero(Slot(0).refPose));
  EXPECT_EQ(Slot(0).coverageShare, 25);
  EXPECT_EQ(Finger()->coverage, 25u);
  EXPECT_TRUE(gCalls.empty());
}

// ---- limits and what a call may change ---------------------------------------------------------

TEST_F(EnrollTemplateTest, IndexLimitsAndRefusalsThatChangeNothing) {
  struct Row {
    int32_t enrollMax;
    uint32_t count;
    int16_t index;
    int32_t ret;
  };
  const Row rows[] = {
      {19, 18, 18, 0},                     // append up to the limit
      {19, 18, 19, -4},                    // past enroll max templates - 1
      {19, 19, 18, 0},                     // the last slot of a full enrollment stored again
      {19, 19, 19, -4}, {19, 10, 12, -3},  // neither the next slot nor the last one
      {19, 10, 8, -3},  {19, 10, -1, -3}, {96, 95, 95, 0}, {96, 96, 96, -3},  // above 95
      {96, 96, 95, 0},  {0, 5, 0, -4},  // no slot allowed at all: even a restart is refused, the template kept
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "max " << row.enrollMax << " count " << row.count << " index " << row.index);
    VxSetEnrollMaxTpl(static_cast<uint32_t>(row.enrollMax));
    FillRoots(row.count, 3);
    OwnedSubTemplate s = Sample(Rect(0, 5));
    const std::vector<uint8_t> before = vxtest::FingerBytes(0);
    const std::vector<uint8_t> rest = vxtest::RestBytes(0);
    EXPECT_EQ(Enroll(s.get(), row.index), row.ret);
    if (row.ret != 0) {
      EXPECT_EQ(vxtest::FingerBytes(0), before);
    } else {
      EXPECT_EQ(Finger()->currentSubtemplatesNum, std::max<uint32_t>(row.count, static_cast<uint32_t>(row.index) + 1));
      EXPECT_EQ(gCalls.size(), static_cast<size_t>(row.index)) << "linked against the slots before it only";
    }
    EXPECT_EQ(vxtest::RestBytes(0), rest);
    gCalls.clear();
  }
}

TEST_F(EnrollTemplateTest, BadArgumentsAreRefusedBeforeAnythingChanges) {
  FillRoots(40, 9);
  OwnedSubTemplate s = Sample(Rect(0, 5));
  OwnedSubTemplate wrongSize;  // no buffers: the copy cannot take it
  const std::vector<uint8_t> before = vxtest::FingerBytes(0);
  struct Row {
    const char* what;
    const ST_SubTemplate* sample;
    int16_t finger, index;
    int32_t ret;
    const char* line;
  };
  const Row rows[] = {
      {"null sample at index 0", nullptr, 0, 0, -1,
       "veltrix-lib:VxEnrollByTemplate...velt_template = NULL, ret = -1\n"},
      {"finger 5", s.get(), 5, 0, -1, "veltrix-lib:VxEnrollByTemplate...finger_id > 4, ret = -1\n"},
      {"finger -1", s.get(), -1, 0, -1, "veltrix-lib:VxEnrollByTemplate...finger_id > 4, ret = -1\n"},
      {"index 96", s.get(), 0, 96, -3, "veltrix-lib:VxEnrollByTemplate...enroll_index > 95, ret = -3\n"},
      {"sample without buffers", wrongSize.get(), 0, 40, -6,
       "veltrix-lib:VxEnrollByTemplate...VxSubTemplateCopy() err, ret = -1\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    log_.Clear();
    EXPECT_EQ(Enroll(row.sample, row.index, row.finger), row.ret);
    EXPECT_EQ(vxtest::FingerBytes(0), before);
    bool logged = false;
    for (const std::string& t : LogTexts()) logged |= t == row.line;
    EXPECT_TRUE(logged) << row.line;
  }
}

TEST_F(EnrollTemplateTest, StoringTheLastSlotAgainReplacesItsCoverageAndLinksAgainstTheOthers) {
  OwnedSubTemplate a = Sample(Rect(0, 5), 1), b = Sample(Rect(5, 10), 2), c = Sample(Rect(10, 20), 3),
                   d = Sample(Rect(20, 25), 4);
  ASSERT_EQ(Enroll(a.get(), 0), 0);
  ASSERT_EQ(Enroll(b.get(), 1), 0);
  ASSERT_EQ(Enroll(c.get(), 2), 0);
  EXPECT_EQ(Finger()->coverage, 20u + 20u + 40u);
  Finger()->carried = 0x12345678u;
  Script(0, 12);
  gCalls.clear();
  uint8_t out = 0;
  ASSERT_EQ(Enroll(d.get(), 2, 0, &out), 0);
  EXPECT_EQ(out, 0x78);
  EXPECT_EQ(Finger()->currentSubtemplatesNum, 3);
  EXPECT_EQ(gCalls, (std::vector<int32_t>{0, 1}));
  EXPECT_EQ(Slot(2).coverageShare, 20);
  EXPECT_EQ(Finger()->coverage, 20u + 20u + 20u);
  EXPECT_EQ(Slot(2).refIndex, 0);
  EXPECT_EQ(Slot(2).featBufSize, d->featBufSize);
  EXPECT_EQ(std::memcmp(Slot(2).pTemplateFeature, d->pTemplateFeature, d->featBufSize), 0);
  EXPECT_EQ(std::memcmp(Slot(2).templatePixValid, d->templatePixValid, d->maskBufSize), 0);
}

// After an identification finger slot 0 still holds the last compared record's template (here 40
// sub-templates of finger A). A new enrollment of finger B there, driven the way the host adapter
// drives it (position = accepted + kept forced positions; a forced store that is not kept is
// overwritten by the next sample; an out-of-turn call is refused), must export B's sub-templates
// and nothing of A's.
TEST_F(EnrollTemplateTest, NewEnrollmentExportsOnlyWhatItWrote) {
  vxtest::FillFinger(0, 40, 77, 12);
  std::vector<std::vector<uint8_t>> leftovers;  // A's feature records and image rows
  for (uint32_t i = 0; i < 40; ++i) {
    const ST_SubTemplate& a = Slot(i);
    const auto* f = reinterpret_cast<const uint8_t*>(a.pTemplateFeature);
    for (uint32_t k = 0; k + sizeof(ST_Feature) <= a.featBufSize; k += sizeof(ST_Feature))
      leftovers.emplace_back(f + k, f + k + sizeof(ST_Feature));
    leftovers.emplace_back(a.templateBinDiscr, a.templateBinDiscr + 24);
    leftovers.emplace_back(a.templatePixValid, a.templatePixValid + 24);
  }
  std::vector<OwnedSubTemplate> b;
  for (uint32_t k = 0; k < 6; ++k) b.push_back(Sample(Rect(static_cast<int32_t>(k) * 4, kCols), 500 + k));
  struct Step {
    uint32_t sample;
    int16_t position;
    int32_t ret;
  };
  const Step steps[] = {
      {0, 0, 0}, {1, 1, 0}, {2, 2, 0},   // forced store, not kept: the next sample takes the same position
      {3, 2, 0}, {4, 3, 0}, {5, 5, -3},  // out of turn
      {5, 4, 0},
  };
  for (const Step& st : steps) {
    SCOPED_TRACE(testing::Message() << "sample " << st.sample << " at " << st.position);
    ASSERT_EQ(Enroll(b[st.sample].get(), st.position), st.ret);
  }
  const uint32_t kept[] = {0, 1, 3, 4, 5};
  EXPECT_EQ(Finger()->currentSubtemplatesNum, 5);
  VxSetTplValidFlag(0);
  const std::vector<uint8_t> exported = vxtest::ExportFinger(0);
  ASSERT_FALSE(exported.empty());
  for (uint32_t k = 0; k < 5; ++k) {
    const ST_SubTemplate* s = b[kept[k]].get();
    EXPECT_EQ(std::memcmp(Slot(k).pTemplateFeature, s->pTemplateFeature, s->featBufSize), 0) << k;
  }
  auto contains = [&exported](const std::vector<uint8_t>& needle) {
    return std::search(exported.begin(), exported.end(), needle.begin(), needle.end()) != exported.end();
  };
  for (uint32_t k = 0; k < 5; ++k) {
    const ST_SubTemplate* s = b[kept[k]].get();
    const auto* f = reinterpret_cast<const uint8_t*>(s->pTemplateFeature);
    EXPECT_TRUE(contains(std::vector<uint8_t>(f, f + s->featBufSize))) << "sample " << kept[k] << " missing";
  }
  const auto* forced = reinterpret_cast<const uint8_t*>(b[2]->pTemplateFeature);
  EXPECT_FALSE(contains(std::vector<uint8_t>(forced, forced + b[2]->featBufSize))) << "the overwritten store";
  size_t found = 0;
  for (const std::vector<uint8_t>& piece : leftovers) found += contains(piece) ? 1 : 0;
  EXPECT_EQ(found, 0u) << "bytes of the earlier template in the export";
  // Nothing of A is left in the slots behind the count either.
  for (uint32_t i = 5; i < VX_MAX_SUBTEMPLATES; ++i) {
    ASSERT_EQ(Slot(i).featBufSize, 0u) << i;
    for (uint32_t k = 0; k < Slot(i).maskBufSize; ++k) ASSERT_EQ(Slot(i).templatePixValid[k], 0) << i;
  }
}

// ---- memory faults ---------------------------------------------------------------------------------

TEST_F(EnrollTemplateTest, MemoryFaultsEndInANamedStateAndLeakNothing) {
  Place(0, Rect(0, 12), 0, ST_HMatrix{});
  Place(1, Rect(8, 20), 0, Rigid(0, 1, 0));
  Slot(0).coverageShare = 48;
  Slot(1).coverageShare = 10;
  Finger()->coverage = 58;
  Script(1, 30);
  OwnedSubTemplate s = Sample(Rect(0, 25), 9);
  const std::vector<uint8_t> before = vxtest::FingerBytes(0);
  int storedUnlinked = 0, untouched = 0, linked = 0;
  const int faults = vxtest::ForEachAllocFailure([&] {
    Finger()->currentSubtemplatesNum = 2;
    const int32_t ret = Enroll(s.get(), 2);
    if (ret == 0) {  // a refused merge buffer does not fail the enrollment
      ++linked;
      EXPECT_EQ(Finger()->currentSubtemplatesNum, 3);
      EXPECT_EQ(Slot(2).refIndex, 0);
      EXPECT_GT(Slot(2).coverageShare, 0);
    } else {
      EXPECT_TRUE(VxTestAllocFaultFired());
      ASSERT_EQ(ret, -2);
      if (Finger()->currentSubtemplatesNum == 2) {
        ++untouched;
        EXPECT_EQ(vxtest::FingerBytes(0), before);
      } else {
        ++storedUnlinked;
        EXPECT_EQ(Finger()->currentSubtemplatesNum, 3);
        EXPECT_EQ(Slot(2).refIndex, 2);
        EXPECT_TRUE(AllZero(Slot(2).refPose));
        EXPECT_EQ(Slot(2).coverageShare, 0);
        EXPECT_EQ(Finger()->coverage, 58u);
        for (uint8_t b : Slot(2).slotCodes) EXPECT_EQ(b, 0);
        EXPECT_EQ(std::memcmp(Slot(2).pTemplateFeature, s->pTemplateFeature, s->featBufSize), 0);
      }
    }
    // Back to two slots for the next run.
    VxResetSubTemplate(&Slot(2));
    Finger()->coverage = 58;
  });
  EXPECT_EQ(faults, 10);
  EXPECT_EQ(untouched, 1) << "the copy's feature buffer";
  EXPECT_EQ(storedUnlinked, 5) << "pose table, each of its three poses, the pixel map";
  EXPECT_EQ(linked, 5) << "the merge's four buffers, then the fault-free run";
}

// ---- the shared pieces ---------------------------------------------------------------------------

TEST_F(EnrollTemplateTest, CoverageGainAndOverlapThreshold) {
  struct Row {
    int32_t area;
    uint32_t covered;
    uint16_t gain;
  };
  const Row rows[] = {{400, 0, 100}, {400, 400, 0}, {100, 200, 0}, {7, 0, 1}, {3, 0, 0}, {203, 3, 50}, {0, 0, 0}};
  for (const Row& r : rows) EXPECT_EQ(VxLinkCoverageGain(r.area, r.covered), r.gain) << r.area << "/" << r.covered;
  EXPECT_FALSE(VxLinkOverlapsMostly(320));
  EXPECT_TRUE(VxLinkOverlapsMostly(321));
  EXPECT_EQ(VxUpdateStepScore(8), 0);
  EXPECT_EQ(VxUpdateStepScore(9), 1);
  EXPECT_EQ(VxUpdateStepScore(28), 20);
  EXPECT_EQ(VxUpdateStepScore(200), 20);
}

}  // namespace enroll_template_test
