// Template update with a scripted matcher: which sub-templates the sample relates to, adding it
// while the finger has room, the six replacement rules of a full finger, re-rooting after a
// replacement, the need test, the emptied update sample, and a refused copy during a replacement.
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "state/vx_alg_infor.h"
#include "front/vx_config.h"
#include "front/vx_enroll_link.h"
#include "state/vx_front_state.h"
#include "front/vx_match_results.h"
#include "quality/vx_quality_wrappers.h"
#include "front/vx_resources.h"
#include "front/vx_setters.h"
#include "match/vx_sub_template.h"
#include "front/vx_template_data.h"
#include "front/vx_template_store.h"
#include "front/vx_template_update.h"
#include "match/vx_pose.h"
#include "image/vx_alloc.h"
#include "image/vx_test_hooks.h"
#include "test_support/vx_scripted_matcher.h"
#include "test_support/vx_template_fixture.h"

namespace template_update_test {

namespace {

using vxtest::ScriptedMatcher;

constexpr uint8_t kCols = 50, kRows = 40;  // 2000 pixels: 20 per percent
constexpr uint32_t kSample = 500;
constexpr uint32_t Id(uint32_t slot) { return 1000 + slot; }
constexpr uint32_t Bits(uint32_t percent) { return percent * kCols * kRows / 100; }

void SetMask(ST_SubTemplate* sub, uint32_t bits) {
  std::memset(sub->templatePixValid, 0, sub->maskBufSize);
  for (uint32_t i = 0; i < bits; ++i) sub->templatePixValid[i >> 3] |= static_cast<uint8_t>(1u << (i & 7u));
}

class TemplateUpdateTest : public vxtest::TemplateTest {
 protected:
  void SetUp() override {
    TemplateTest::SetUp();
    Init(kCols, kRows);
    gAlgInfor.updateFarLevel = 16;  // T(16) 8, T(15) 7, T(14) 6
    gAlgInfor.algoMode = 1;
  }
  ST_VeltEnrollTemplate& Finger() { return *gEnrolledTemplate[0]; }
  // n sub-templates, each its own root, empty masks, area value 90, the given gain.
  void MakeFinger(uint32_t n, uint16_t gain = 50) {
    VxClearEnrollTemplate(0);
    for (uint32_t i = 0; i < n; ++i) {
      ST_SubTemplate* s = &Finger().subtemplates[i];
      vxtest::TagSubTemplate(s, Id(i));
      SetMask(s, 0);
      s->refIndex = static_cast<uint16_t>(i);
      s->templateArea = 90;
      s->coverageShare = gain;
    }
    Finger().currentSubtemplatesNum = static_cast<uint16_t>(n);
    Finger().validFlg = 1;
    Finger().recordSize = VX_ENROLL_RECORD_SIZE;
    Finger().coverage = 0;
  }
  // The identification's sample: maskPercent of the frame valid, area value `area`.
  void PlantSample(uint32_t maskPercent, uint8_t area = 50, uint16_t imageArea = 80) {
    vxtest::TaggedSubTemplate s(kSample);
    SetMask(s.get(), Bits(maskPercent));
    s->templateArea = area;
    ASSERT_EQ(VxSubTemplateCopy(&gVeltTempupdateInfor->updateVerifyTemplate, s.get()), 0);
    gVeltTempupdateInfor->state = 1;
    gVeltTempupdateInfor->fingerId = 0;
    gVeltTempupdateInfor->imageArea = imageArea;
  }
  uint8_t Code(uint32_t slot, uint32_t of) const {
    return VxGet2BitFlag(gEnrolledTemplate[0]->subtemplates[slot].slotCodes, static_cast<uint8_t>(of));
  }
  void ExpectSampleEmptied() {
    EXPECT_EQ(gVeltTempupdateInfor->updateVerifyTemplate.pTemplateFeature, nullptr);
    EXPECT_EQ(gVeltTempupdateInfor->updateVerifyTemplate.featBufSize, 0u);
    EXPECT_EQ(gVeltTempupdateInfor->state, 0u);
    EXPECT_EQ(gVeltTempupdateInfor->imageArea, 0);
  }
};

TEST_F(TemplateUpdateTest, OneWeakRelationIsNotEnoughTwoAreAdded) {
  for (int weak : {1, 2}) {
    SCOPED_TRACE(weak);
    ScriptedMatcher m;
    MakeFinger(3);
    for (int i = 0; i < weak; ++i) m.Set(kSample, Id(i), 7);
    PlantSample(12);
    uint32_t out = 77;
    const int32_t ret = VxTemplateUpdate(1, &out);
    ExpectSampleEmptied();
    if (weak == 1) {
      EXPECT_EQ(ret, -2);
      EXPECT_EQ(Finger().currentSubtemplatesNum, 3);
      EXPECT_EQ(out, 77u) << "one relation does not name the finger";
      EXPECT_EQ(TempalteBuf->updateFlag, 1);
      EXPECT_EQ(gAutoMatchLevel.continueSucessUpdateNum, 0);
      continue;
    }
    ASSERT_EQ(ret, 0);
    EXPECT_EQ(out, 0u);
    EXPECT_EQ(Finger().currentSubtemplatesNum, 4);
    const ST_SubTemplate& added = Finger().subtemplates[3];
    EXPECT_EQ(added.reserved, kSample);
    EXPECT_EQ((std::vector<int>{Code(3, 0), Code(3, 1), Code(3, 2)}), (std::vector<int>{1, 1, 0}));
    EXPECT_EQ(added.coverageShare, 12);
    EXPECT_EQ(Finger().coverage, 12u);
    EXPECT_EQ(added.refIndex, 3) << "no update-level match: a root of its own";
    EXPECT_EQ(velt_GetUpdateIndex(), 3u);
    EXPECT_EQ(gVeltUpdateCondition, 1);
    EXPECT_EQ(TempalteBuf->updateFlag, 0);
    EXPECT_EQ(gAutoMatchLevel.continueSucessUpdateNum, 1);
    // Each forward score in 5..7 was tried the other way round, with the call's mode 0, flag 1.
    int swapped = 0;
    for (const auto& c : m.calls) {
      EXPECT_EQ(c.mode, 0);
      EXPECT_EQ(c.flag, 1);
      swapped += c.sample != kSample ? 1 : 0;
    }
    EXPECT_EQ(swapped, 2);
    // No new identification: refused, nothing changes.
    EXPECT_EQ(VxTemplateUpdate(1, &out), -1);
    EXPECT_EQ(Finger().currentSubtemplatesNum, 4);
    EXPECT_EQ(gAutoMatchLevel.continueSucessUpdateNum, 0);
  }
}

TEST_F(TemplateUpdateTest, SwappedOnlyMatchUsesTheInvertedSwappedPose) {
  ScriptedMatcher m;
  MakeFinger(3);
  const ST_HMatrix swapped = vxtest::RigidPose(0.25f, 6.0f, -4.0f);
  m.Set(kSample, Id(1), 5, vxtest::RigidPose(0, 30, 30));
  m.Set(Id(1), kSample, 9, swapped);
  PlantSample(10);
  uint32_t out = 255;
  ASSERT_EQ(VxTemplateUpdate(1, &out), 0);
  ST_HMatrix inverse{};
  VxInverseHMatrix(&inverse, &swapped);
  const ST_SubTemplate& added = Finger().subtemplates[3];
  EXPECT_EQ(Code(3, 1), 2);
  EXPECT_EQ(added.refIndex, 1) << "the best update-level match heads the sample's group";
  EXPECT_EQ(std::memcmp(&added.refPose, &inverse, sizeof inverse), 0);
  uint32_t packed = 0;
  VxPackPose(&inverse, &packed);
  EXPECT_EQ(added.relPoses[1], packed);
}

TEST_F(TemplateUpdateTest, RefusalsLeaveTheFingerAndEmptyTheSample) {
  struct Case {
    const char* name;
    int32_t update;
    uint32_t state;
    uint16_t finger;
    uint8_t mode;
    uint16_t imageArea;
    int32_t ret;
    const char* line;
  };
  const Case cases[] = {
      {"UpdateZero", 0, 1, 0, 1, 80, -1, "update = 0"},
      {"DecisionZero", 1, 0x10000, 0, 1, 80, -1, "update decision disable"},
      {"FingerOutOfRange", 1, 1, 5, 1, 80, -1, "finger_id > 4"},
      {"Mode3Area40", 1, 1, 0, 3, 40, -1, "imageArea < 40"},
      {"Mode3Area41", 1, 1, 0, 3, 41, 0, nullptr},
      {"Mode1Area40", 1, 1, 0, 1, 40, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedMatcher m;
    MakeFinger(3);
    m.Set(kSample, Id(0), 8);
    PlantSample(10, 50, c.imageArea);
    gVeltTempupdateInfor->state = c.state;
    gVeltTempupdateInfor->fingerId = c.finger;
    gAlgInfor.algoMode = c.mode;
    const std::vector<uint8_t> before = vxtest::FingerBytes(0);
    log_.Clear();
    EXPECT_EQ(VxTemplateUpdate(c.update, nullptr), c.ret);
    ExpectSampleEmptied();
    if (c.ret != 0) {
      EXPECT_EQ(vxtest::FingerBytes(0), before);
      bool found = false;
      for (const auto& t : LogTexts()) found = found || t.find(c.line) != std::string::npos;
      EXPECT_TRUE(found);
    }
  }
}

TEST_F(TemplateUpdateTest, NeedTestRefusesAWeakBestScoreUnlessTheLastUpdateSucceeded) {
  struct Case {
    const char* name;
    uint8_t mode, adjust, successUpdates, successMatches;
    int32_t best;
    int32_t ret;
  };
  // T(16) + 1 = 9.
  const Case cases[] = {
      {"Mode2WeakRefused", 2, 1, 0, 0, 9, -2},
      {"Mode2StrongTaken", 2, 1, 0, 0, 10, 0},
      {"Mode2AfterASuccessfulUpdate", 2, 1, 1, 0, 9, 0},
      {"Mode2AfterThreeMatches", 2, 1, 0, 3, 9, 0},
      {"Mode2LevelsOff", 2, 0, 0, 0, 9, 0},
      {"Mode1NoNeedTest", 1, 1, 0, 0, 9, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedMatcher m;
    MakeFinger(3);
    m.Set(kSample, Id(0), c.best);
    PlantSample(10);
    gAlgInfor.algoMode = c.mode;
    gAlgInfor.adjustMatch = c.adjust;
    gAutoMatchLevel.continueSucessUpdateNum = c.successUpdates;
    gAutoMatchLevel.continueSucessMatchNum = c.successMatches;
    EXPECT_EQ(VxTemplateUpdate(1, nullptr), c.ret);
    EXPECT_EQ(Finger().currentSubtemplatesNum, c.ret == 0 ? 4 : 3);
    EXPECT_EQ(TempalteBuf->updateFlag, c.ret == -2 ? 1 : 0);
    if (c.adjust == 1) {
      EXPECT_EQ(gAutoMatchLevel.continueSucessUpdateNum, c.ret == 0 ? c.successUpdates + 1 : 0);
    }
  }
}

// ---- a full finger --------------------------------------------------------------------------

struct ReplaceCase {
  const char* name;
  uint32_t max;
  uint32_t sampleMask;  // percent
  uint8_t sampleArea;
  std::map<uint32_t, int32_t> scores;                          // forward scores of the sample into slots
  std::map<uint32_t, uint32_t> masks;                          // slot mask, percent (others empty)
  std::map<uint32_t, uint16_t> gains;                          // others 50
  std::map<uint32_t, uint8_t> areas;                           // others 90
  std::vector<std::tuple<uint32_t, uint32_t, uint8_t>> codes;  // slot, of, code
  std::vector<uint32_t> marks;                                 // dynamic slots already replaced this cycle
  bool allDynamicMarked;
  uint16_t dynamicGain;  // gain of the dynamic slots not in gains
  int32_t ret;
  int32_t victim;
  uint8_t condition;
};

class ReplaceRulesTest : public TemplateUpdateTest, public ::testing::WithParamInterface<ReplaceCase> {};

TEST_P(ReplaceRulesTest, ChoosesTheVictim) {
  const ReplaceCase& c = GetParam();
  ScriptedMatcher m;
  gAlgInfor.algMaxTplCount = static_cast<int32_t>(c.max);
  MakeFinger(c.max);
  const uint32_t dynMax = c.max * 2 / 3;
  for (const auto& [slot, score] : c.scores) m.Set(kSample, Id(slot), score);
  for (const auto& [slot, percent] : c.masks) SetMask(&Finger().subtemplates[slot], Bits(percent));
  for (uint32_t s = dynMax; s < c.max; ++s) Finger().subtemplates[s].coverageShare = c.dynamicGain;
  for (const auto& [slot, gain] : c.gains) Finger().subtemplates[slot].coverageShare = gain;
  for (const auto& [slot, area] : c.areas) Finger().subtemplates[slot].templateArea = area;
  for (const auto& [slot, of, code] : c.codes)
    VxSet2BitFlag(Finger().subtemplates[slot].slotCodes, static_cast<uint8_t>(of), code);
  for (uint32_t s = dynMax; s < c.max; ++s) Finger().subtemplates[s].updateMarks[0] = c.allDynamicMarked ? 1 : 0;
  for (uint32_t s : c.marks) Finger().subtemplates[s].updateMarks[0] = 1;
  PlantSample(c.sampleMask, c.sampleArea);
  const uint32_t coverage = Finger().coverage;
  EXPECT_EQ(VxTemplateUpdate(1, nullptr), c.ret);
  EXPECT_EQ(Finger().currentSubtemplatesNum, c.max);
  EXPECT_EQ(Finger().coverage, coverage) << "a replacement leaves the coverage total";
  if (c.ret != 0) {
    EXPECT_EQ(velt_GetUpdateIndex(), 255u);
    for (uint32_t s = 0; s < c.max; ++s) ASSERT_EQ(Finger().subtemplates[s].reserved, Id(s)) << s;
    // Nothing to replace: the sample goes to the extra buffer.
    EXPECT_EQ(gVeltTemplateExtraBufInfor->veltTemplateExtraInfor[0].reserved, kSample);
    EXPECT_EQ(gVeltTemplateExtraBufInfor->fingerId[0], 0);
    return;
  }
  EXPECT_EQ(velt_GetUpdateIndex(), static_cast<uint32_t>(c.victim));
  EXPECT_EQ(gVeltUpdateCondition, c.condition);
  for (uint32_t s = 0; s < c.max; ++s) {
    ASSERT_EQ(Finger().subtemplates[s].reserved, static_cast<int32_t>(s) == c.victim ? kSample : Id(s)) << s;
  }
  // The outgoing sub-template is kept in the extra buffer.
  EXPECT_EQ(gVeltTemplateExtraBufInfor->veltTemplateExtraInfor[0].reserved, Id(c.victim));
  if (c.condition == 6) {
    EXPECT_EQ(Finger().subtemplates[c.victim].updateMarks[0], 1);
    uint32_t marked = 0;
    for (uint32_t s = dynMax; s < c.max; ++s) marked += Finger().subtemplates[s].updateMarks[0];
    EXPECT_EQ(marked, c.allDynamicMarked ? 1u : 1u + c.marks.size());
  }
}

const ReplaceCase kReplaceCases[] = {
    // The sample covers slots 5 and 7 mostly (flag 3); inc = 100 - 85 = 15.
    {"Condition2SmallestGainAmongCovered",
     48,
     100,
     50,
     {{5, 8}, {7, 8}},
     {{5, 85}, {7, 85}},
     {{5, 12}, {7, 10}},
     {},
     {},
     {},
     false,
     50,
     0,
     7,
     2},
    {"Condition2GainMustBeBelowInc",
     48,
     100,
     50,
     {{5, 8}},
     {{5, 85}},
     {{5, 15}, {3, 1}},
     {},
     {},
     {},
     false,
     50,
     0,
     3,
     4},
    // Slot 9 covers static slot 2 mostly; slot 11 covers only a dynamic slot.
    {"Condition3", 48, 30, 50, {{0, 8}}, {}, {{9, 4}, {11, 1}}, {}, {{9, 2, 3}, {11, 40, 3}}, {}, false, 50, 0, 9, 3},
    {"Condition4MarginMet", 48, 8, 0, {{0, 8}}, {}, {{3, 5}}, {}, {}, {}, false, 100, 0, 3, 4},
    {"Condition4MarginMissed", 48, 7, 0, {{0, 8}}, {}, {{3, 5}}, {}, {}, {}, false, 50, 0, 32, 6},
    {"NoCandidate", 48, 7, 0, {{0, 8}}, {}, {{3, 5}}, {}, {}, {}, false, 100, -1, -1, 0},
    {"Condition5SmallestArea",
     48,
     6,
     50,
     {{0, 8}},
     {},
     {{4, 6}, {8, 6}},
     {{4, 30}, {8, 20}},
     {},
     {},
     false,
     50,
     0,
     8,
     5},
    {"Condition5NeedsALargerSampleArea",
     48,
     6,
     20,
     {{0, 8}},
     {},
     {{4, 6}, {8, 6}},
     {{4, 30}, {8, 20}},
     {},
     {},
     false,
     100,
     -1,
     -1,
     0},
    {"Condition6SmallestDynamicGain", 48, 6, 0, {{0, 8}}, {}, {{40, 2}}, {}, {}, {}, false, 50, 0, 40, 6},
    {"Condition6StaticBoundary48", 48, 4, 0, {{0, 8}}, {}, {{31, 2}}, {}, {}, {}, false, 50, 0, 32, 6},
    {"Condition6StaticBoundary96", 96, 4, 0, {{0, 8}}, {}, {{63, 2}}, {}, {}, {}, false, 50, 0, 64, 6},
    {"Condition6SkipsMarked", 48, 6, 0, {{0, 8}}, {}, {{40, 2}}, {}, {}, {40, 33}, false, 50, 0, 32, 6},
    {"Condition6ClearsAFullCycle", 48, 6, 0, {{0, 8}}, {}, {{45, 1}}, {}, {}, {}, true, 50, 0, 45, 6},
};

INSTANTIATE_TEST_SUITE_P(Table, ReplaceRulesTest, ::testing::ValuesIn(kReplaceCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TemplateUpdateTest, ReplacedRootLetsItsMembersGoUnlessTheNewcomerHoldsThem) {
  ScriptedMatcher m;
  gAlgInfor.algMaxTplCount = 48;
  MakeFinger(48);
  // Slot 3 heads 10 and 20; the newcomer strongly matches 20 only. Slot 3 is the one to go.
  Finger().subtemplates[10].refIndex = 3;
  Finger().subtemplates[20].refIndex = 3;
  Finger().subtemplates[3].coverageShare = 1;
  const ST_HMatrix into20 = vxtest::RigidPose(0.0f, 3.0f, 2.0f);
  m.Set(kSample, Id(0), 8);
  m.Set(kSample, Id(20), 9, into20);
  PlantSample(20, 0);
  ASSERT_EQ(VxTemplateUpdate(1, nullptr), 0);
  ASSERT_EQ(velt_GetUpdateIndex(), 3u);
  const ST_SubTemplate& newcomer = Finger().subtemplates[3];
  EXPECT_EQ(newcomer.reserved, kSample);
  EXPECT_EQ(newcomer.refIndex, 3) << "slot 20's root was 3: the newcomer heads that group now";
  EXPECT_EQ(Finger().subtemplates[10].refIndex, 10) << "left without a root";
  // Slot 20, strongly matched, stays in the group with its pose into the newcomer.
  EXPECT_EQ(Finger().subtemplates[20].refIndex, 3);
  ST_HMatrix back{};
  VxInverseHMatrix(&back, &into20);
  EXPECT_EQ(std::memcmp(&Finger().subtemplates[20].refPose, &back, sizeof back), 0);
  uint32_t packed = 0;
  VxPackPose(&back, &packed);
  EXPECT_EQ(Finger().subtemplates[20].relPoses[3], packed);
  EXPECT_EQ(Code(20, 3), 2);
  // Slot 10 heads itself now: its gain is its whole area.
  EXPECT_EQ(Finger().subtemplates[10].coverageShare, 50) << "roots keep their gain";
}

TEST_F(TemplateUpdateTest, RefreshedGainsFollowPackedPosesAndRematches) {
  ScriptedMatcher m;
  MakeFinger(6);
  ST_SubTemplate* s = Finger().subtemplates;
  for (uint32_t i = 0; i < 6; ++i) SetMask(&s[i], Bits(50));
  // Slot 4 is a member of root 1 (identity pose): half the frame, all covered by 1 -> gain 0.
  s[4].refIndex = 1;
  s[4].refPose = kVxIdentityPose;
  // Slot 5 is a member of root 0 shifted by 10 rows, related to 2 by a packed pose (shift 20
  // rows) and to 3 without a pose: the re-match at the match level gives 3's pose.
  s[5].refIndex = 0;
  s[5].refPose = vxtest::RigidPose(0, 0, 10);
  VxSet2BitFlag(s[5].slotCodes, 2, 1);
  const ST_HMatrix into2 = vxtest::RigidPose(0, 0, 20);
  VxPackPose(&into2, &s[5].relPoses[2]);
  VxSet2BitFlag(s[5].slotCodes, 3, 1);
  m.Set(Id(3), Id(5), 30, vxtest::RigidPose(0, 0, -30));
  VxRefreshTemplateIncArea(0, 4);
  EXPECT_EQ(s[4].coverageShare, 0);
  // Slot 5's valid rows 0..19 map to rows 10..29 (root 0), 20..39 (slot 2) and 30..49 (slot 3):
  // rows 0..9 of 5 land on 0's rows 10..19 (valid), rows 0..19 on 2's 20..39 (not valid, 0..19
  // only), rows 0..19 on 3's 30..49 (no). Covered: rows 0..9 -> 500 pixels of 1000: gain 25.
  EXPECT_EQ(s[5].coverageShare, 25);
  bool rematched = false;
  for (const auto& c : m.calls) rematched = rematched || (c.sample == Id(3) && c.tmpl == Id(5));
  EXPECT_TRUE(rematched);
}

// The refresh's gains are those of the union of each link's whole overlap (counted here pixel by
// pixel into a byte map, VxLinkMarkOverlap's way), on frames whose pixels fill no whole word or
// byte, with links that add nothing after earlier ones, a root that covers its members wholly, a
// member without a valid pixel and sparse masks; and the refresh keeps no block after it.
TEST_F(TemplateUpdateTest, RefreshedGainsAreThoseOfTheWholeOverlapsOfEveryLink) {
  struct Frame {
    uint8_t cols, rows;
  };
  struct Masks {
    const char* name;
    double valid;      // share of valid pixels, drawn per pixel
    bool rootFull;     // slot 0 all valid and every member at slot 0's own place
    bool emptyMember;  // slot 5 without a valid pixel
  };
  const Masks masks[] = {
      {"dense", 0.85, false, false},
      {"sparse", 0.15, false, false},
      {"a root that covers its members", 0.7, true, false},
      {"a member without a valid pixel", 0.85, false, true},
  };
  for (const Frame frame : {Frame{kCols, kRows}, Frame{13, 7}, Frame{80, 128}, Frame{40, 196}}) {
    for (const Masks& m : masks) {
      SCOPED_TRACE(testing::Message() << int{frame.cols} << " x " << int{frame.rows} << ", " << m.name);
      Init(frame.cols, frame.rows);
      const uint32_t pixels = uint32_t{frame.cols} * frame.rows;
      MakeFinger(9);
      ST_SubTemplate* s = Finger().subtemplates;
      std::mt19937 rng(frame.cols * 1000u + frame.rows);
      std::bernoulli_distribution valid(m.valid);
      for (uint32_t i = 0; i < 9; ++i) {
        std::memset(s[i].templatePixValid, 0, s[i].maskBufSize);
        const bool all = m.rootFull && i == 0;
        const bool none = m.emptyMember && i == 5;
        for (uint32_t p = 0; p < pixels; ++p)
          if (all || (!none && valid(rng))) s[i].templatePixValid[p >> 3] |= static_cast<uint8_t>(1u << (p & 7u));
      }
      // Slots 3..8 members of root 0, each shifted and turned a little more; 7 also linked to 2 by a packed
      // pose.
      for (uint32_t k = 3; k < 9; ++k) {
        s[k].refIndex = 0;
        s[k].refPose = m.rootFull ? kVxIdentityPose
                                  : vxtest::RigidPose(0.02f * static_cast<float>(k), static_cast<float>(k % 4),
                                                      static_cast<float>(k) - 5.0f);
      }
      VxSet2BitFlag(s[7].slotCodes, 2, 1);
      const ST_HMatrix into2 = vxtest::RigidPose(0, 1, 3);
      VxPackPose(&into2, &s[7].relPoses[2]);
      // The links of slot k and their poses (k into the linked slot), as the refresh walks them.
      const auto links = [&](uint32_t k) {
        std::vector<std::pair<uint32_t, ST_HMatrix>> l = {{0, s[k].refPose}};
        for (uint32_t j = 3; j < k; ++j) {
          ST_HMatrix pose{}, rootIntoJ{};
          VxInverseHMatrix(&rootIntoJ, &s[j].refPose);
          VxComposeHMatrix(&pose, &s[k].refPose, &rootIntoJ);
          l.emplace_back(j, pose);
        }
        if (k == 7) l.emplace_back(2, into2);
        return l;
      };
      std::vector<uint16_t> expected(9);
      for (uint32_t k = 0; k < 9; ++k) {
        expected[k] = s[k].coverageShare;
        if (k < 3) continue;
        std::vector<uint8_t> map(pixels, 0);
        uint32_t covered = 0;
        for (const auto& [j, pose] : links(k)) VxLinkMarkOverlap(&s[k], &s[j], &pose, map.data(), &covered);
        expected[k] = VxLinkCoverageGain(VxCountTemplateArea(&s[k]), covered);
      }
      const uint32_t blocks = VxGetSafeAllocCount();
      VxRefreshTemplateIncArea(0, 3);
      EXPECT_EQ(VxGetSafeAllocCount(), blocks) << "nothing kept after the refresh";
      std::vector<uint16_t> got;
      for (uint32_t k = 0; k < 9; ++k) got.push_back(s[k].coverageShare);
      EXPECT_EQ(got, expected);
      if (m.rootFull) {
        EXPECT_EQ(got, (std::vector<uint16_t>{50, 50, 50, 0, 0, 0, 0, 0, 0}));
      }
    }
  }
}

// The sample's coverage: a slot it matches at the update level is tested against the whole overlap
// (relation 3 above 80 % of the frame) even where slots before it covered the sample already, and the
// sample's gain is what no linked slot covers.
TEST_F(TemplateUpdateTest, TheSampleIsMeasuredAgainstTheWholeOverlapOfAnUpdateLevelMatch) {
  struct Case {
    const char* name;
    uint32_t second;  // percent of the frame valid in slot 1, matched at the update level
    int code;         // slot 1's relation code
    uint16_t gain;
  };
  const Case cases[] = {
      {"most of the frame", 95, 3, 0},
      {"less than most of it", 60, 2, 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedMatcher m;
    MakeFinger(3);
    SetMask(&Finger().subtemplates[0], Bits(50));
    SetMask(&Finger().subtemplates[1], Bits(c.second));
    m.Set(kSample, Id(0), 7);  // the verify level: relation 1, covering the sample's first half
    m.Set(kSample, Id(1), 8);  // the update level
    PlantSample(90);
    ASSERT_EQ(VxTemplateUpdate(1, nullptr), 0);
    EXPECT_EQ(Code(3, 0), 1);
    EXPECT_EQ(Code(3, 1), c.code);
    EXPECT_EQ(Finger().subtemplates[3].coverageShare, c.gain);
  }
}

TEST_F(TemplateUpdateTest, RefusedCopyDuringAReplacementLeavesAnExportableFinger) {
  ScriptedMatcher m;
  gAlgInfor.algMaxTplCount = 48;
  m.Set(kSample, Id(0), 8);
  int zeros = 0, failures = 0;
  for (uint32_t k = 1;; ++k) {
    SCOPED_TRACE(testing::Message() << "heap request " << k << " of the update fails");
    ASSERT_LT(k, 1000u);
    MakeFinger(48);
    Finger().subtemplates[3].coverageShare = 1;
    PlantSample(20);
    velt_ResetUpdateIndex();
    VxTestFailNthAlloc(k);
    const int32_t ret = VxTemplateUpdate(1, nullptr);
    const bool fired = VxTestAllocFaultFired();
    VxTestFailNthAlloc(0);
    EXPECT_TRUE(ret == 0 || ret == -1) << ret;
    (ret == 0 ? zeros : failures)++;
    if (ret == -1) {
      EXPECT_EQ(velt_GetUpdateIndex(), 255u);
      EXPECT_EQ(Finger().subtemplates[3].reserved, Id(3));
    }
    EXPECT_EQ(gVeltTempupdateInfor->updateVerifyTemplate.pTemplateFeature, nullptr);
    const std::vector<uint8_t> data = vxtest::ExportFinger(0);
    ASSERT_FALSE(data.empty());
    log_.Clear();
    VxDelTpl(1);
    ASSERT_EQ(VxIniAlgTplData(1, 'y', static_cast<uint32_t>(data.size()), data.data()), 0)
        << testing::PrintToString(LogTexts());
    EXPECT_EQ(vxtest::ExportFinger(1), data);
    VxClearExtraTempalteBuf(0);
    if (!fired) {
      EXPECT_EQ(ret, 0) << "the fault-free run replaces";
      break;
    }
  }
  EXPECT_GT(failures, 0);
}

TEST_F(TemplateUpdateTest, PublicGate) {
  ScriptedMatcher m;
  uint8_t fid = 7;
  EXPECT_EQ(velt_UpdateTemplate(1, nullptr), -1);
  // Update-always off: the last frame's cond must exceed the identify cond threshold.
  FpSensorImageInfo q{};
  std::memset(g_fp_image_buf->g_fpImageBuf, 0, kCols * kRows);
  for (uint32_t i = 0; i < kCols * kRows; ++i) g_fp_image_buf->g_fpImageBuf[i] = static_cast<uint8_t>((i * 37) % 251);
  VxGetImageQuality(g_fp_image_buf->g_fpImageBuf, &q);
  gVeltConfigInfo->smallAreaImageUpdateEn = 0;
  gVeltConfigInfo->verifyValidCondScale = q.cond;
  MakeFinger(3);
  m.Set(kSample, Id(0), 8);
  PlantSample(10);
  log_.Clear();
  EXPECT_EQ(velt_UpdateTemplate(1, &fid), -1);
  EXPECT_EQ(fid, 255);
  bool line = false;
  for (const auto& t : LogTexts()) line = line || t.find("NO Need Update Template! cond < thr") != std::string::npos;
  EXPECT_TRUE(line);
  EXPECT_NE(gVeltTempupdateInfor->updateVerifyTemplate.pTemplateFeature, nullptr) << "the sample waits";
  gVeltConfigInfo->verifyValidCondScale = static_cast<uint16_t>(q.cond - 1);
  EXPECT_EQ(velt_UpdateTemplate(1, &fid), 0);
  EXPECT_EQ(fid, 0);
  EXPECT_EQ(velt_GetUpdateIndex(), 3u);

  // Fake-finger mode 1: a success reports no update index; the clock hook times the update.
  gVeltConfigInfo->smallAreaImageUpdateEn = 1;
  gVeltConfigInfo->fakeFingerMode = 1;
  VxSetClockHook([]() -> uint32_t {
    static uint32_t t = 0;
    return t += 5;
  });
  VxSetPrintFuncTime(1);
  PlantSample(10);
  log_.Clear();
  EXPECT_EQ(velt_UpdateTemplate(1, &fid), 0);
  EXPECT_EQ(velt_GetUpdateIndex(), 255u);
  bool timed = false;
  for (const auto& t : LogTexts())
    timed = timed || t.find("velt_UpdateTemplate.........VxTemplateUpdate cost time = 5 ms") != std::string::npos;
  EXPECT_TRUE(timed);
  VxSetClockHook(nullptr);
  VxSetPrintFuncTime(0);
}

}  // namespace

}  // namespace template_update_test
