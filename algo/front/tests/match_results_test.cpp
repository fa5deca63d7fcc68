// What an identification leaves to read: the identify debug text, the result getters and
// resetters, the match-information copy and the matched and keypoint lists.
#include <cstring>
#include <string>
#include <vector>

#include "state/vx_alg_infor.h"
#include "front/vx_enroll_results.h"
#include "state/vx_front_state.h"
#include "front/vx_match_results.h"
#include "front/vx_resources.h"
#include "front/vx_setters.h"
#include "match/vx_alt_matcher.h"
#include "match/vx_verify_by_template.h"
#include "state/vx_sensor.h"
#include "test_support/vx_front_fixture.h"

namespace match_results_test {

namespace {

// TearDown restores every shared global the tests write (results, counters, verify fields and both
// match-detail records), so no value passes to the next test.
class MatchResultsTest : public vxtest::FrontTest {
 protected:
  void TearDown() override {
    velt_ResetIdentifyDebugInfo();
    velt_ResetUpdateIndex();
    velt_SetLastIdentifyResult(0);
    maxMatchNum = 0;
    gClassifierCutCnt = 0;
    gCrossCheckRejectCnt = 0;
    gVerifyScores = 0, gVerifyScoreX2 = 0, gVerifyFingerId = 255, gVerifyTemplateId = 255;
    VxClearMatchDetail(&gMatchDetail);
    VxClearMatchDetail(&gMatchDetailBest);
    FrontTest::TearDown();
  }
};

// Lines joins the lines in order, and an empty string adds nothing, which is how the optional line
// is left out.
std::string Lines(std::initializer_list<const char*> lines) {
  std::string s;
  for (const char* l : lines) s += l;
  return s;
}

// The tail after a reset: every score is zero and H_matrix prints ten values, each followed by ",
// ".
const char* const kTailAfterReset =
    "ransacScore = 0, binScore = 0, recallScore = 0, recallEn = 0, matchScoreThr = 0\n"
    "uniformSizeMaxValue = 0, uniformSizeMinValue = 0, minMaxRatio = 0.000000\n"
    "uniformSize = 0, overlapSize = 0, ration = 0.000000\n"
    "H_matrix = 0.000000, 0.000000, 0.000000, 0.000000, 0.000000, 0.000000, 0.000000, 0.000000, 0.000000, "
    "0.000000, \n";

TEST_F(MatchResultsTest, IdentifyTextRightAfterReset) {
  gVeltMachInfo.quality = 50;
  maxNum = 30, minNum = 20;
  // A match result of 0 set before the reset prints as -2, and the quality and counts set above
  // print as 0, so the reset overwrites them.
  velt_SetMatchRet(0);
  EXPECT_EQ(velt_ResetIdentifyDebugInfo(), 0);
  EXPECT_EQ(velt_GetIdentifyDebugInfoLen(), 0u);
  // With adjustMatch 1 a continueSucess line is added before the tail. With 0 the line is absent.
  for (uint8_t adjust : {0, 1}) {
    gAlgInfor.adjustMatch = adjust;
    gAutoMatchLevel.continueSucessUpdateNum = 3;
    gAutoMatchLevel.continueSucessMatchNum = 2;
    uint32_t len = 0;
    const char* text = velt_GetIdentifyDebugInfo(&len);
    const std::string expected =
        Lines({"matchRet = -2\n", "noneFingerRate = 0.000000, fakeFingerRate = 0.000000\n",
               "area = 0, quality = 0, cond = 0\n", "maxNum = 0, minNum = 0, all = 0\n",
               "fingerId = 255, matchIndex = 255, matchExtra = 0, sampleExtendArea = 0, updataMode = 0, "
               "updateIndex = 255\n",
               "buffEnTotalCnt = 0, buffEnMatchCnt = 0, buffEnUpdateCnt = 0, updateIndex = 255\n", "subTempNum = 0\n",
               "subTempIndex = \n", adjust == 1 ? "continueSucessUpdateNum = 3, continueSucessMatchNum = 2\n" : "",
               kTailAfterReset});
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text), expected) << "adjust " << int(adjust);
    EXPECT_EQ(len, expected.size());
    EXPECT_EQ(velt_GetIdentifyDebugInfoLen(), expected.size());
  }
  // A null length pointer returns a null text.
  EXPECT_EQ(velt_GetIdentifyDebugInfo(nullptr), nullptr);
}

TEST_F(MatchResultsTest, IdentifyTextListsAndTheExtraForm) {
  gAlgInfor.adjustMatch = 0;
  velt_ResetIdentifyDebugInfo();
  ST_VeltMachInfo& m = gVeltMachInfo;
  m.area = 81, m.quality = 64, m.cond = 33;
  // fingerId 255 with an extra slot (finger 2, index 63) prints the extra form: fingerId 2,
  // matchIndex 63, matchExtra 1.
  m.fingerId = 255, m.matchIndex = 255, m.extraFingerId = 2, m.extraIndex = 63;
  m.sampleExtendArea = 7, m.updataMode = 6, m.updateIndex = 40;
  m.buffEnTotalCnt = 5, m.buffEnMatchCnt = 2, m.buffEnUpdateCnt = 2;
  // buffEnUpdateCnt 2 selects two update indices, printed "9, 11, ".
  m.updateIndices[0] = 9, m.updateIndices[1] = 11;
  // subTempIndex prints index-count pairs, here "4-10, 0-3, ".
  m.subTempNum = 2, m.subTempIndex[0] = 4, m.subTempIndexCounts[0] = 10, m.subTempIndex[1] = 0;
  m.subTempIndexCounts[1] = 3;
  m.ransacScore = 300, m.binScore = 12, m.recallScore = 14, m.recallEn = 1, m.matchScoreThr = 9;
  m.H_matrix[0] = 1.5f, m.H_matrix[9] = -0.25f;
  velt_SetMatchRet(-12);
  // "all" is maxNum + minNum: 61 + 39 = 100.
  maxNum = 61, minNum = 39;
  gVeltNoneFingerRate = 0.25f;
  uint32_t len = 0;
  const std::string text = velt_GetIdentifyDebugInfo(&len);
  const std::string head =
      Lines({"matchRet = -12\n", "noneFingerRate = 0.250000, fakeFingerRate = 0.000000\n",
             "area = 81, quality = 64, cond = 33\n", "maxNum = 61, minNum = 39, all = 100\n",
             "fingerId = 2, matchIndex = 63, matchExtra = 1, sampleExtendArea = 7, updataMode = 6, updateIndex = 40\n",
             "buffEnTotalCnt = 5, buffEnMatchCnt = 2, buffEnUpdateCnt = 2, updateIndex = 9, 11, \n", "subTempNum = 2\n",
             "subTempIndex = 4-10, 0-3, \n",
             "ransacScore = 300, binScore = 12, recallScore = 14, recallEn = 1, matchScoreThr = 9\n"});
  EXPECT_EQ(text.substr(0, head.size()), head);
  EXPECT_NE(text.find("H_matrix = 1.500000, 0.000000"), std::string::npos);
  EXPECT_NE(text.find("-0.250000, \n"), std::string::npos);
  gVeltNoneFingerRate = 0.0f;

  // An extra index of 64 is not an extra match: the direct form with the 255 fields.
  m.extraIndex = 64;
  EXPECT_NE(std::string(velt_GetIdentifyDebugInfo(&len)).find("fingerId = 255, matchIndex = 255, matchExtra = 0"),
            std::string::npos);
  // A direct match wins over a recorded extra slot.
  m.fingerId = 1, m.matchIndex = 5, m.extraIndex = 3;
  EXPECT_NE(std::string(velt_GetIdentifyDebugInfo(&len)).find("fingerId = 1, matchIndex = 5, matchExtra = 0"),
            std::string::npos);
  // Counts beyond the lists never read past them.
  m.buffEnUpdateCnt = 255, m.subTempNum = 255;
  const std::string full = velt_GetIdentifyDebugInfo(&len);
  EXPECT_EQ(len, full.size());
  // Even with both counts at 255 the text stays shorter than its buffer, and the returned length
  // matches it.
  EXPECT_LT(len, VX_IDENTIFY_TEXT_SIZE);
}

TEST_F(MatchResultsTest, GettersAndResetters) {
  struct Case {
    const char* name;
    void (*set)();
    uint32_t (*get)();
    void (*reset)();
    uint32_t set_value, reset_value;
  };
  // Some getters read different globals than their names suggest. The double match id is
  // gVerifyScoreX2 (26), not the score, and reject count 2 is the cross-check count, not the
  // classifier cuts. Template id and update index reset to 255, match result to -2, and the rest
  // to 0.
  const Case cases[] = {
      {"MatchIdIsTheMatchedFinger", [] { gVerifyFingerId = 3; }, [] { return velt_GetMatchId(); },
       [] { velt_ResetMatchId(); }, 3, 0},
      {"MatchIdInMode4OnChip10",
       [] {
         gAlgInfor.algoMode = 4, gAlgInfor.icInfo = 10;
         gVerifyFingerId = 2;
       },
       [] { return velt_GetMatchId(); }, [] { velt_ResetMatchId(); }, 2, 0},
      {"DoubleMatchIdIsTwiceTheScore", [] { gVerifyScores = 13, gVerifyScoreX2 = 26; },
       [] { return static_cast<uint32_t>(velt_GetDoubleMatchId()); }, [] { velt_ResetDoubleMatchId(); }, 26, 0},
      {"VerifyScore", [] { gVerifyScores = 13; }, [] { return velt_GetVerifyScore(); }, [] { velt_ResetVerifyScore(); },
       13, 0},
      {"VerifyTemplateId", [] { gVerifyTemplateId = 40; }, [] { return velt_GetVerifyTemplateId(); },
       [] { velt_ResetVerifyTemplateId(); }, 40, 255},
      {"RejectCount2IsTheCrossCheckRejections", [] { gCrossCheckRejectCnt = 5, gClassifierCutCnt = 1; },
       [] { return velt_GetRejectCount2(); }, [] { velt_ResetRejectCount2(); }, 5, 0},
      {"UpdateIndex", [] { gVeltUpdateIndex = 17; }, [] { return velt_GetUpdateIndex(); },
       [] { velt_ResetUpdateIndex(); }, 17, 255},
      {"MaxMatchNum", [] { velt_SetMaxMatchNum(23); }, [] { return velt_GetMaxMatchNum(); },
       [] { velt_ResetMaxMatchNum(); }, 23, 0},
      {"MaxMatchNumIsTheMatchers", [] { maxMatchNum = 31; }, [] { return velt_GetMaxMatchNum(); },
       [] { velt_ResetMaxMatchNum(); }, 31, 0},
      {"RejectCount1IsTheClassifierCuts", [] { gClassifierCutCnt = 4; }, [] { return velt_GetRejectCount1(); },
       [] { velt_ResetRejectCount1(); }, 4, 0},
      {"MatchRetIsTheSecondResult", [] { velt_SetLastIdentifyResult(static_cast<uint32_t>(-7)); },
       [] { return static_cast<uint32_t>(VxMatchRet()); }, [] { velt_ResetIdentifyDebugInfo(); },
       static_cast<uint32_t>(-7), static_cast<uint32_t>(-2)},
      {"MatchRetSetter", [] { velt_SetMatchRet(-9); }, [] { return static_cast<uint32_t>(VxMatchRet()); },
       [] { velt_ResetIdentifyDebugInfo(); }, static_cast<uint32_t>(-9), static_cast<uint32_t>(-2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.set();
    EXPECT_EQ(c.get(), c.set_value);
    c.reset();
    EXPECT_EQ(c.get(), c.reset_value);
  }
  EXPECT_EQ(gVeltLastIdentifyResult[0], static_cast<uint32_t>(-7)) << "the setter moves only the second value";

  // The pose is nine matrix values and an angle, and the getter copies it whole. A null pointer
  // gives -1, and after a reset the copied pose is zero.
  gVerifyPose = ST_HMatrix{{1, 2, 3, 4, 5, 6, 7, 8, 9}, 0.5f};
  ST_HMatrix pose{};
  EXPECT_EQ(velt_GetLastMatchPose(nullptr), -1);
  EXPECT_EQ(velt_GetLastMatchPose(&pose), 0);
  EXPECT_EQ(std::memcmp(&pose, &gVerifyPose, sizeof pose), 0);
  velt_ResetLastMatchPose();
  EXPECT_EQ(velt_GetLastMatchPose(&pose), 0);
  EXPECT_EQ(pose.m[5], 0.0f);
  EXPECT_EQ(pose.angle, 0.0f);
}

TEST_F(MatchResultsTest, ScoresAndTheWholeMatchRecord) {
  // Each score is cut to its low byte: 0x1234 gives 0x34 and 0x2FF gives 0xFF.
  gVeltMachInfo.ransacScore = 0x1234, gVeltMachInfo.binScore = 7, gVeltMachInfo.recallScore = 0x2FF;
  uint8_t r = 1, b = 1, c = 1;
  // One null pointer leaves all three outputs untouched.
  velt_GetMatchScores(&r, &b, nullptr);
  EXPECT_EQ((std::vector<uint8_t>{r, b, c}), (std::vector<uint8_t>{1, 1, 1})) << "nothing with a null pointer";
  velt_GetMatchScores(&r, &b, &c);
  EXPECT_EQ((std::vector<uint8_t>{r, b, c}), (std::vector<uint8_t>{0x34, 7, 0xFF}));

  gVeltMachInfo.keypointCorrespondence[8] = 0.5f;
  ST_VeltMachInfo copy;
  // The 0xAB fill shows that every byte of the copy is overwritten by velt_GetMachInfo.
  std::memset(&copy, 0xAB, sizeof copy);
  EXPECT_EQ(velt_GetMachInfo(&copy), 0);
  EXPECT_EQ(std::memcmp(&copy, &gVeltMachInfo, sizeof copy), 0);
  EXPECT_EQ(velt_GetMachInfo(nullptr), -1);
}

// Feature i gets x = i, y = 100 + i and a third value i / 10. N[0] and N[1] count maxima and
// minima, and store must outlive the returned subtemplate.
ST_SubTemplate FeatureSub(std::vector<ST_Feature>& store, uint8_t maxima, uint8_t minima) {
  store.assign(static_cast<size_t>(maxima) + minima, ST_Feature{});
  for (size_t i = 0; i < store.size(); ++i) store[i] = ST_Feature{float(i), float(100 + i), float(i) / 10, {}};
  ST_SubTemplate sub{};
  sub.pTemplateFeature = store.data();
  sub.N[0] = maxima, sub.N[1] = minima;
  sub.quality = 61, sub.templateArea = 77, sub.condition = 35, sub.contrast = 90;
  return sub;
}

TEST_F(MatchResultsTest, RecordedKeypointsGoToTheBestRecordAndReadBack) {
  std::vector<ST_Feature> a, b;
  const ST_SubTemplate sample = FeatureSub(a, 150, 60);  // 210 keypoints: the first 170 kept
  ST_SubTemplate tmpl = FeatureSub(b, 3, 2);
  tmpl.quality = 40;
  // Side 0 fills the sample half and side 1 the template half. Side 2 and a null subtemplate
  // change nothing.
  VxRecordMatchDetailPoints(&sample, &gMatchDetailBest, 0);
  VxRecordMatchDetailPoints(&tmpl, &gMatchDetailBest, 1);
  VxRecordMatchDetailPoints(&tmpl, &gMatchDetailBest, 2);  // another side: nothing
  VxRecordMatchDetailPoints(nullptr, &gMatchDetailBest, 0);
  EXPECT_EQ(gMatchDetailBest.sampleKeypointNum, 170u);
  EXPECT_EQ(gMatchDetailBest.tmplKeypointNum, 5u);
  EXPECT_EQ((std::vector<int>{gMatchDetailBest.sampleQuality, gMatchDetailBest.sampleArea, gMatchDetailBest.sampleCond,
                              gMatchDetailBest.sampleContrast, gMatchDetailBest.tmplQuality}),
            (std::vector<int>{61, 77, 35, 90, 40}));
  EXPECT_EQ(gMatchDetailBest.sampleKeypoints[169].x, 169.0f);
  EXPECT_EQ(gMatchDetailBest.tmplKeypoints[4].y, 104.0f);
  EXPECT_EQ(gMatchDetail.sampleKeypointNum, 0u) << "the working record has no keypoint halves to fill";

  // The output holds two lists of VX_MATCH_DETAIL_POINTS each. For call tag 0 the five template
  // points come first, zero after them, and the sample list starts at 170.
  std::vector<VxPointOri> out(2 * VX_MATCH_DETAIL_POINTS);
  uint32_t n = 0;
  velt_GetMatchDetailKeyPoints(out.data(), &n);
  ASSERT_EQ(n, 170u);
  EXPECT_EQ(out[4].y, 104.0f) << "template list first for call tag 0";
  EXPECT_EQ(out[5].x, 0.0f);
  EXPECT_EQ(out[170 + 169].x, 169.0f);
}

TEST_F(MatchResultsTest, MatchedPairsFollowTheCallTag) {
  ST_MatchDetail& d = gMatchDetail;
  // The pair count is matchNum + recallGain: 3 + 1 = 4. Four pairs are therefore read, the first
  // list in out[0..3] and the second from out[4].
  d.matchNum = 3, d.recallGain = 1;
  for (int i = 0; i < 4; ++i) {
    d.tmplPoints[i] = VxPointOri{float(i), 0, 0};
    d.samplePoints[i] = VxPointOri{float(10 + i), 0, 0};
  }
  struct Case {
    uint8_t tag;
    float first;
  };
  // Call tag 0 puts template points first. Tags 1 and 11 put sample points first.
  for (const Case c : {Case{0, 0.0f}, Case{1, 10.0f}, Case{11, 10.0f}}) {
    d.callTag = c.tag;
    std::vector<VxPointOri> out(8, VxPointOri{-1, -1, -1});
    uint32_t n = 0;
    velt_GetMatchDetailPoints(out.data(), &n);
    EXPECT_EQ(n, 4u);
    EXPECT_EQ(out[0].x, c.first) << int(c.tag);
    EXPECT_EQ(out[4].x, c.first == 0.0f ? 10.0f : 0.0f);
  }
  std::vector<VxPointOri> out(8);
  uint32_t first = 0, second = 0;
  // The pair form always gives template points first and returns both list counts.
  velt_GetMatchPairPoints(out.data(), &first, &second);
  EXPECT_EQ(first, 4u);
  EXPECT_EQ(second, 4u);
  EXPECT_EQ(out[3].x, 3.0f);
  EXPECT_EQ(out[4].x, 10.0f);
  // A count beyond the lists is capped.
  d.matchNum = 250;
  uint32_t n = 0;
  std::vector<VxPointOri> big(2 * VX_MATCH_DETAIL_POINTS);
  velt_GetMatchDetailPoints(big.data(), &n);
  EXPECT_EQ(n, VX_MATCH_DETAIL_POINTS);
  // A null output or count pointer is accepted without a fault.
  velt_GetMatchDetailPoints(nullptr, &n);
  velt_GetMatchPairPoints(big.data(), nullptr, &second);
}

TEST_F(MatchResultsTest, StatusAndForwardingEntries) {
  EXPECT_EQ(velt_GetFingerStutasFlag(), 2) << "without hooks the alive check fails";
  EXPECT_EQ(velt_GetImageBuffer(nullptr, 10), -1);
  std::vector<uint8_t> out(16, 7);
  ASSERT_NE(g_vxSpiObj, nullptr);
  g_vxSpiObj->auxBuf[0] = 42;
  // n = 0x10003 keeps only its low 16 bits, 3, so three bytes are copied from auxBuf and out[3]
  // keeps its 7.
  EXPECT_EQ(velt_GetImageBuffer(out.data(), 0x10000 + 3), 0);
  EXPECT_EQ((std::vector<uint8_t>(out.begin(), out.begin() + 4)), (std::vector<uint8_t>{42, 0, 0, 7}))
      << "the low 16 bits of n";
  std::vector<uint8_t> a(9 * 9), b(9 * 9);
  for (size_t i = 0; i < a.size(); ++i) a[i] = b[i] = static_cast<uint8_t>(i * 3);
  // Two identical 9 x 9 images give 1, and a null image gives -1.
  EXPECT_EQ(velt_CoverArea(a.data(), b.data(), 9, 9), 1);
  EXPECT_EQ(velt_CoverArea(nullptr, b.data(), 9, 9), -1);
  uint8_t white = 0;
  // Null images or outputs make these forwarding entries answer -1.
  EXPECT_EQ(velt_GetWhiteAbnormal(nullptr, 9, 9, &white), -1);
  EXPECT_EQ(velt_FilterEnhanceImage(a.data(), 9, 9, 0, nullptr), -1);
}

}  // namespace

}  // namespace match_results_test
