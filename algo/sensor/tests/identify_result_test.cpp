// The identify result information over frames a failed identification left in the enroll image
// list, on the library configured for the 40 x 196 sensor.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sensor/tests/flow_rig.h"
#include "front/vx_config.h"
#include "front/vx_image_list.h"
#include "front/vx_resources.h"
#include "front/vx_setters.h"
#include "image/vx_test_hooks.h"
#include "net/vx_nonfinger_mlp.h"
#include "sensor/vx_identify_result.h"

namespace identify_result_test {

namespace {

using sensortest::Frame;

class IdentifyResult : public sensortest::FlowTest {
 protected:
  void SetUp() override {
    FlowTest::SetUp();
    nfFlag_ = gNonFingerFeatureFlag;
    nfThr_ = gNonFingerFeatureThreshold;
    ASSERT_EQ(Configure(40, 196), 0);
    velt_SetSlideEnrollGetImageCnt(20);
    ASSERT_EQ(velt_InitFpAlg(), 0);                  // room for 20 records
    VxSetNonFingerFeatureThreshold(nfFlag_, -1.0f);  // the speed check sees fingers only
  }
  void TearDown() override {
    VxSetNonFingerFeatureThreshold(nfFlag_, nfThr_);
    velt_DestroyEnrollImage();
    FlowTest::TearDown();
  }
  static VeltConfigInfo& cfg() { return *gVeltConfigInfo; }
  // A window of print 101_1 (col 160 is a clear part of the print, col 100 from row 60 a poor one).
  static Frame At(int col, int row) { return Window("101_1", col, row, 40, 196); }
  static Frame Blank() { return Frame(40 * 196, 255); }
  static void Keep(const std::vector<Frame>& frames) {
    velt_DestroyEnrollImage();
    for (const Frame& f : frames) velt_SaveEnrollImage(f.data());
  }
  static std::vector<Frame> Kept() {
    std::vector<Frame> out;
    for (const VxImageNode* n = g_enrollImage; n != nullptr; n = n->pNext)
      out.emplace_back(n->imageRescanBuf, n->imageRescanBuf + 40 * 196);
    return out;
  }
  static void Best(const Frame& f) { std::memcpy(g_fp_image_buf->g_fpImageBufReserve2, f.data(), f.size()); }
  bool Logged(const std::string& text) const {
    for (const auto& line : LogTexts())
      if (line.find(text) != std::string::npos) return true;
    return false;
  }

  uint8_t nfFlag_ = 0;
  float nfThr_ = 0;
};

using Form = int32_t (*)(int32_t);
constexpr Form kForms[] = {velt_GetIdentifyResultInfo, velt_GetIdentifyResultInfo_v2};

TEST_F(IdentifyResult, FirstFormLeavesASuccessAlone) {
  Keep({At(160, 20)});
  std::memset(imageInfoBuf, 0xA5, 20);
  EXPECT_EQ(velt_GetIdentifyResultInfo(0), 0);
  EXPECT_EQ(imageInfoBuf[0], 0xA5);
  EXPECT_EQ(Kept().size(), 1u);
  // The second form examines whatever it is given.
  EXPECT_NE(velt_GetIdentifyResultInfo_v2(0), 0);
  EXPECT_EQ(imageInfoBuf[0], 1);
}

TEST_F(IdentifyResult, EmptyListIsTooFastInBothForms) {
  for (Form form : kForms) {
    Keep({});
    EXPECT_EQ(form(-2), -8);
  }
}

TEST_F(IdentifyResult, SmallAreaFramesAreDroppedAndRepeatsCollapse) {
  const Frame a = At(160, 20);
  const Frame b = At(160, 25);
  for (Form form : kForms) {
    // Frames of area below 10 go before the repeated-frame test: a, b survive.
    Keep({Blank(), a, Blank(), b, Blank()});
    form(-2);
    EXPECT_EQ(Kept(), (std::vector<Frame>{a, b}));
    EXPECT_EQ(imageInfoBuf[0], 5);       // one record per frame
    EXPECT_EQ(imageInfoBuf[1 + 0], 0);   // the blank frame's area
    EXPECT_GT(imageInfoBuf[1 + 8], 10);  // a's
    // A run that repeats itself collapses to its first frame: the one-frame path's verdict.
    Keep({a});
    const int32_t one = form(-2);
    Keep({a, a, a, a});
    EXPECT_EQ(form(-2), one);
    EXPECT_EQ(Kept(), std::vector<Frame>{a});
  }
}

TEST_F(IdentifyResult, OneFrameVerdicts) {
  struct Case {
    const char* name;
    uint16_t lowArea;
    uint8_t quality;
    uint16_t cond;
    uint32_t wet;
    uint16_t area;
    int32_t expect;
  };
  const Case cases[] = {
      {"normal", 0, 30, 30, 100, 30, -2},
      {"physical area", 100, 30, 30, 100, 30, -4},
      {"quality", 0, 101, 30, 100, 30, -3},
      {"cond", 0, 30, 255, 100, 30, -3},
      {"wet (threshold stored as -1)", 0, 30, 30, 0xFFFFFFFFu, 30, -3},
      {"area", 0, 30, 30, 100, 101, -4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cfg().slideIdentifyLowAreaThr = c.lowArea;
    cfg().verifyQualityScore = c.quality;
    cfg().verifyValidCondScale = c.cond;
    cfg().slideCountThr = c.wet;
    cfg().verifyAreaThr = c.area;
    Keep({At(160, 20)});
    EXPECT_EQ(velt_GetIdentifyResultInfo(-2), c.expect);
  }
}

TEST_F(IdentifyResult, FirstFormJudgesTwoFramesOnSlot7) {
  cfg().slideCountThr = 100;
  cfg().slideIdentifyLowAreaThr = 0;
  // Close frames (the overlap test passes): the verdict is the best frame's, kept in slot 7.
  for (const auto& [best, expect] : std::vector<std::pair<Frame, int32_t>>{{At(160, 20), -2}, {At(100, 80), -3}}) {
    Keep({At(160, 20), At(160, 25)});
    Best(best);
    cfg().verifyQualityScore = 50;
    EXPECT_EQ(velt_GetIdentifyResultInfo(-2), expect);
    const uint8_t k = imageInfoBuf[0];
    EXPECT_EQ(imageInfoBuf[1 + 8 * k], 2);  // the pair (2, 0)
    EXPECT_EQ(imageInfoBuf[1 + 8 * k + 1], 0);
  }
  // Far apart: too fast, unless the best frame is small.
  Keep({At(160, 20), At(160, 100)});
  Best(At(160, 20));
  EXPECT_EQ(velt_GetIdentifyResultInfo(-2), -8);
  cfg().verifyAreaThr = 101;
  Keep({At(160, 20), At(160, 100)});
  EXPECT_EQ(velt_GetIdentifyResultInfo(-2), -4);
}

TEST_F(IdentifyResult, SecondFormLeavesTheLastFrameOutOfTheDirtyFilter) {
  cfg().dirtyQuality = 65;
  cfg().dirtyCond = 20;
  cfg().dirtyEn = 75;
  const Frame good1 = At(140, 20);  // quality 69
  const Frame good2 = At(140, 25);  // quality 68
  const Frame poor = At(140, 85);   // quality 56: below the dirty threshold
  // The poor last frame is not filtered: its pair with good2 (60 rows apart) is too fast.
  Keep({good1, good2, poor});
  EXPECT_EQ(velt_GetIdentifyResultInfo_v2(-2), -8);
  EXPECT_EQ(Kept().size(), 3u);
  // Close frames all the way: a plain mismatch.
  Keep({good1, good2, At(140, 30)});
  EXPECT_EQ(velt_GetIdentifyResultInfo_v2(-2), -2);
  // A poor frame before the last is filtered; the last alone is left: normal.
  Keep({poor, good1});
  EXPECT_EQ(velt_GetIdentifyResultInfo_v2(-2), -2);
  EXPECT_EQ(Kept(), std::vector<Frame>{good1});
}

TEST_F(IdentifyResult, NonFingerOnlyWhenTheCheckIsOn) {
  VxSetNonFingerFeatureThreshold(nfFlag_, 2.0f);  // the classifier calls nothing a finger
  for (Form form : kForms) {
    Keep({At(160, 20)});
    EXPECT_NE(form(-2), -5);
  }
  cfg().identifyNonFingerDetect = 1;
  Keep({At(160, 20)});
  EXPECT_EQ(velt_GetIdentifyResultInfo_v2(-2), -5);
}

TEST_F(IdentifyResult, RefusedBlocksGiveBackTheGivenResult) {
  // The records and the work buffer come first: each refusal returns the given result and leaves
  // the frames where they were.
  const std::vector<Frame> frames = {At(160, 20), At(160, 25)};
  for (Form form : kForms) {
    int refused = 0;
    for (uint32_t k = 1; k < 64; ++k) {
      Keep(frames);
      VxTestFailNthAlloc(k);
      const int32_t r = form(-9);
      VxTestFailNthAlloc(0);
      if (r != -9) break;
      ++refused;
      EXPECT_EQ(Kept(), frames);
    }
    EXPECT_GE(refused, 3);  // first record, last record, work buffer
  }
}

}  // namespace

}  // namespace identify_result_test
