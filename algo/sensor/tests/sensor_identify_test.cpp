// Sensor-driven identification on the virtual clock: finger 101 (FVC2002 DB3_B) enrolled from
// windows of one impression, touches of other impressions or other fingers on the simulated
// sensor, later frames delivered by the test host's finger-status callback one frame scan apart.
#include <gtest/gtest.h>

#include <cstring>
#include <regex>

#include "sensor/tests/flow_rig.h"
#include "front/vx_config.h"
#include "front/vx_enroll_image.h"
#include "front/vx_enroll_results.h"
#include "state/vx_front_state.h"
#include "front/vx_image_list.h"
#include "front/vx_resources.h"
#include "front/vx_setters.h"
#include "match/vx_sub_template.h"
#include "front/vx_template_store.h"
#include "image/vx_alloc.h"
#include "image/vx_test_hooks.h"
#include "match/vx_verify_by_template.h"
#include "net/vx_net.h"
#include "net/vx_net_records.h"
#include "sensor/vx_enroll_flow.h"
#include "sensor/vx_flow_frames.h"
#include "sensor/vx_identify_flow.h"
#include "sensor/vx_identify_opt.h"
#include "test_support/vx_test_nets.h"

namespace sensor_identify_test {

using namespace sensortest;

// The invalid-area measure, scripted: this test executable is linked with the entry wrapped (see
// CMakeLists.txt); an answer of 1 passes every call on to the library.
namespace {
int32_t gInvalidAreaAnswer = 1;
}  // namespace

extern "C" int32_t __real__Z20VxInvalidAreaPercentPKhtt(const uint8_t* frame, uint16_t cols, uint16_t rows);
extern "C" int32_t __wrap__Z20VxInvalidAreaPercentPKhtt(const uint8_t* frame, uint16_t cols, uint16_t rows) {
  if (gInvalidAreaAnswer == 1) return __real__Z20VxInvalidAreaPercentPKhtt(frame, cols, rows);
  return gInvalidAreaAnswer;
}

namespace {

struct Origin {
  int x, y;
};
// Enrolled windows of 101_1.
constexpr Origin kEnrolled[] = {{140, 20}, {170, 110}, {140, 200}, {20, 20}, {110, 50}};

class SensorIdentify : public FlowTest {
 protected:
  void SetUp() override {
    FlowTest::SetUp();
    ASSERT_EQ(Configure(96, 96), 0);
  }
  void TearDown() override {
    gInvalidAreaAnswer = 1;
    FlowTest::TearDown();
  }
  void EnrollFinger101() {
    velt_EnrollmentDuplicateCheckEn(0);
    velt_SetEnrollmentTipsEn(0);
    for (size_t i = 0; i < std::size(kEnrolled); ++i) {
      PutFrame(Window("101_1", kEnrolled[i].x, kEnrolled[i].y, 96, 96));
      uint8_t out = 0;
      ASSERT_EQ(velt_Enroll(0, static_cast<uint8_t>(i), &out), 0) << i;
    }
    ASSERT_EQ(VxSetTplValidFlag(0), 0);
  }
  // A touch of print from time 0 (lifted at liftMs, drifting), its first frame in slot 0.
  void TouchFrom0(const std::string& print, Origin o, uint64_t liftMs = sim::FingerScene::kNever, double drift = 0.3) {
    UsePrint(print);
    Touch(o.x, o.y, 0, liftMs, drift, 0);
    PlaceTouch();
  }
  // velt_Identify on the platform thread; the virtual milliseconds it took.
  uint64_t Identify(int32_t* ret, uint8_t* finger, uint8_t* updated) {
    return Clocked([&] { *ret = velt_Identify(finger, updated); });
  }
  size_t EnrollListSize() const {
    size_t n = 0;
    for (const VxImageNode* p = g_enrollImage; p != nullptr; p = p->pNext) ++n;
    return n;
  }
  // The fake-finger checks since the log was last cleared.
  int FakeChecks() const { return CountLogged("velt_FakeFingerPredict...leave"); }
  int CountLogged(const std::string& text) const {
    int n = 0;
    for (const auto& line : LogTexts()) n += line.find(text) != std::string::npos ? 1 : 0;
    return n;
  }
};

TEST_F(SensorIdentify, AnotherImpressionOfTheEnrolledFingerMatches) {
  EnrollFinger101();
  TouchFrom0("101_3", {140, 20});
  int32_t ret = 1;
  uint8_t finger = 9, updated = 9;
  Identify(&ret, &finger, &updated);
  EXPECT_EQ(ret, 0);
  EXPECT_EQ(finger, 0);
  EXPECT_EQ(statusCalls_, 0);  // matched on the first frame
  EXPECT_EQ(g_enrollImage, nullptr);
  EXPECT_FALSE(VxEnrollListHoldsIdentifyFrames());
  EXPECT_EQ(static_cast<int32_t>(gVeltLastIdentifyResult[1]), 0);
  EXPECT_EQ(static_cast<int32_t>(gVeltLastIdentifyResult[0]), -2);  // the level update took it
  uint32_t overlap = 0;
  EXPECT_EQ(velt_GetLastIdentifyValue(&overlap), overlap);
  EXPECT_GT(overlap, 0u);
  EXPECT_EQ(Slot(6), Slot(0));
  EXPECT_EQ(Slot(7), Slot(0));
}

// Another finger: imageRescanCnt attempts, each on a new frame of the same touch one scan apart,
// then -2; the call's frames stay in the enroll list, marked, for the result information, and the
// next enrollment starts from an emptied list.
TEST_F(SensorIdentify, AnotherFingerFailsAfterEveryAttemptOnNewFrames) {
  EnrollFinger101();
  ASSERT_EQ(gVeltConfigInfo->imageRescanCnt, 3);
  TouchFrom0("102_1", {110, 110});
  int32_t ret = 1;
  uint8_t finger = 9, updated = 9;
  const uint64_t took = Identify(&ret, &finger, &updated);
  EXPECT_EQ(ret, -2);
  EXPECT_EQ(finger, 255);
  EXPECT_EQ(updated, 0);
  EXPECT_EQ(statusCalls_, 2);
  ASSERT_EQ(frameTimes_.size(), 2u);
  EXPECT_EQ(frameTimes_[0], FlowTest::kScanMs);
  EXPECT_EQ(frameTimes_[1], 2 * FlowTest::kScanMs);
  EXPECT_EQ(took, 2 * FlowTest::kScanMs);
  EXPECT_EQ(CountLogged("verify "), 3);
  EXPECT_EQ(EnrollListSize(), 3u);
  EXPECT_TRUE(VxEnrollListHoldsIdentifyFrames());
  // The next enrollment never sees them.
  velt_SetEnrollmentTipsEn(0);
  PutFrame(Window("101_1", 20, 20, 96, 96));
  uint8_t out = 0;
  velt_EnrollmentDuplicateCheckEn(0);
  ASSERT_EQ(velt_Enroll(1, 0, &out), 0);
  EXPECT_EQ(g_enrollImage, nullptr);
  EXPECT_FALSE(VxEnrollListHoldsIdentifyFrames());
}

// Whatever a failed identify leaves behind (its frames in the enroll list, the rescan list, the
// kept sample of the enrollment before it) goes with the library.
TEST_F(SensorIdentify, DestroyReleasesEverythingTheFlowsKept) {
  EnrollFinger101();
  TouchFrom0("102_1", {110, 110});
  int32_t ret = 1;
  uint8_t finger = 9, updated = 9;
  Identify(&ret, &finger, &updated);
  ASSERT_NE(ret, 0);
  ASSERT_NE(g_enrollImage, nullptr);
  ASSERT_NE(g_imageRescan, nullptr);
  velt_SensorResourceDestroy();
  EXPECT_EQ(VxGetSafeAllocCount(), baseline_);
  EXPECT_EQ(g_enrollImage, nullptr);
  EXPECT_EQ(g_imageRescan, nullptr);
  EXPECT_FALSE(VxEnrollListHoldsIdentifyFrames());
}

TEST_F(SensorIdentify, LiftedFingerEndsThroughTheCallback) {
  EnrollFinger101();
  TouchFrom0("102_1", {110, 110}, 5);
  int32_t ret = 1;
  uint8_t finger = 9, updated = 9;
  Identify(&ret, &finger, &updated);
  EXPECT_EQ(ret, -2);
  EXPECT_EQ(statusCalls_, 1);
  EXPECT_TRUE(frameTimes_.empty());
  EXPECT_TRUE(Logged("finger off"));
}

// A still finger: the movement test needs three frames, so "finger not move" comes at the third
// attempt; with more attempts allowed it rescans.
TEST_F(SensorIdentify, StillFingerIsNoticedFromTheThirdAttempt) {
  EnrollFinger101();
  for (const uint8_t rescan : {3, 4}) {
    SCOPED_TRACE(int(rescan));
    velt_SetImageRescanCnt(rescan);
    log_.Clear();
    TouchFrom0("102_1", {110, 110}, sim::FingerScene::kNever, 0);
    int32_t ret = 1;
    uint8_t finger = 9, updated = 9;
    Identify(&ret, &finger, &updated);
    EXPECT_EQ(ret, -2);  // re-derived from the call's frames
    EXPECT_TRUE(Logged("finger not move, end"));
    EXPECT_EQ(CountLogged("finger not move, rescan again"), rescan - 3);
    EXPECT_EQ(CountLogged("finger has moved"), 2);
  }
}

// Force identify 2 skips the movement test: no frame is collected.
TEST_F(SensorIdentify, ForceIdentifyTwoCollectsNoFrames) {
  EnrollFinger101();
  velt_SetForceIdentifyEnable(2);
  TouchFrom0("102_1", {110, 110});
  int32_t ret = 1;
  uint8_t finger = 9, updated = 9;
  Identify(&ret, &finger, &updated);
  EXPECT_EQ(ret, -2);
  EXPECT_EQ(g_enrollImage, nullptr);
  EXPECT_FALSE(VxEnrollListHoldsIdentifyFrames());
  EXPECT_FALSE(Logged("finger has moved"));
}

// Failure re-evaluation over scripted frame runs (the host's quality callback reports each
// frame's values; identify thresholds quality 50, area 70, cond 30; force identify 1 lets every
// frame through the gates, so the loop ends with -2 and the code comes from the maxima).
TEST_F(SensorIdentify, FailureCodeFromTheBestFrames) {
  EnrollFinger101();
  ASSERT_EQ(gVeltConfigInfo->verifyQualityScore, 50);
  ASSERT_EQ(gVeltConfigInfo->verifyAreaThr, 70);
  ASSERT_EQ(gVeltConfigInfo->verifyValidCondScale, 30);
  UseQualityHook();
  struct Case {
    const char* name;
    std::vector<QualityAnswer> frames;
    int32_t expected;
  };
  const Case cases[] = {
      {"best cond too low, last frame fine but for cond",
       {{0, 90, 90, 20, 40}, {0, 90, 90, 29, 40}, {0, 90, 90, 10, 40}},
       -5},
      {"quality and area low", {{0, 40, 60, 90, 40}, {0, 49, 69, 90, 40}, {0, 30, 50, 90, 40}}, -4},
      {"quality low", {{0, 40, 90, 90, 40}, {0, 49, 70, 90, 40}, {0, 30, 50, 90, 40}}, -3},
      {"area low", {{0, 90, 60, 90, 40}, {0, 50, 69, 90, 40}, {0, 30, 50, 90, 40}}, -4},
      {"every maximum at its threshold", {{0, 50, 60, 30, 40}, {0, 20, 70, 20, 40}, {0, 30, 50, 10, 40}}, -2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptQuality(c.frames);
    TouchFrom0("102_1", {110, 110});
    int32_t ret = 1;
    uint8_t finger = 9, updated = 9;
    Identify(&ret, &finger, &updated);
    EXPECT_EQ(qualityCalls_, 3);
    EXPECT_EQ(ret, c.expected);
  }
}

// With force identify 0 the gates apply: a frame below a threshold is rescanned while attempts are
// left (values equal to a threshold pass); the last one ends with the gate's code.
TEST_F(SensorIdentify, GatesRescanUntilTheLastAttempt) {
  EnrollFinger101();
  velt_SetForceIdentifyEnable(0);
  UseQualityHook();
  ScriptQuality({{0, 49, 90, 90, 40}, {0, 90, 69, 90, 40}, {0, 50, 70, 90, 40}});
  TouchFrom0("101_3", {140, 20});
  int32_t ret = 1;
  uint8_t finger = 9, updated = 9;
  Identify(&ret, &finger, &updated);
  EXPECT_EQ(ret, 0);
  EXPECT_EQ(finger, 0);
  EXPECT_EQ(CountLogged("current image quality < thr, rescan again"), 1);
  EXPECT_EQ(CountLogged("current image area < thr, rescan again"), 1);
  EXPECT_EQ(CountLogged("validImage = 1"), 1);

  ScriptQuality({{0, 90, 90, 90, 40}, {0, 90, 90, 90, 40}, {0, 90, 40, 90, 40}});
  TouchFrom0("102_1", {110, 110});
  log_.Clear();
  Identify(&ret, &finger, &updated);
  EXPECT_TRUE(Logged("area is too small"));
  EXPECT_EQ(ret, -2);  // re-derived from the call's best frames
}

// A failed intake other than a failed measure (the bad-pixel repair without memory) is -1, never
// "finger moved too fast", and the re-evaluation leaves it alone even when the frames would make
// it -5.
TEST_F(SensorIdentify, FailedRepairIsMinusOneAndStays) {
  EnrollFinger101();
  velt_SetBadPixBitRef(2);
  UseQualityHook();
  ScriptQuality({{0, 90, 90, 10, 40}});
  TouchFrom0("102_1", {110, 110});
  int32_t ret = 1;
  uint8_t finger = 9, updated = 9;
  // Arm the fault on the repair: the intake's first request is the rescan node, its second the
  // node's frame, the third the repair's work plane.
  VxReleaseKeptSample();
  velt_DestroyRescanImage();  // the enrollment's frame
  const uint32_t before = VxGetSafeAllocCount();
  Clocked([&] {
    VxTestFailNthAlloc(3);
    ret = velt_Identify(&finger, &updated);
    VxTestFailNthAlloc(0);
  });
  EXPECT_EQ(ret, -1);
  EXPECT_TRUE(Logged("VxBadPixRepair()"));
  EXPECT_EQ(finger, 255);
  velt_DestroyRescanImage();
  velt_DestroyEnrollImage();
  VxMarkIdentifyFrames(false);
  EXPECT_EQ(VxGetSafeAllocCount(), before);
}

// The extra hook sees the call's result and the first attempt's values (zeros with one attempt).
TEST_F(SensorIdentify, ExtraHookSeesTheFirstAttempt) {
  EnrollFinger101();
  UseExtraHook();
  UseQualityHook();
  for (const uint8_t rescan : {3, 1}) {
    SCOPED_TRACE(int(rescan));
    velt_SetImageRescanCnt(rescan);
    extraCalls_.clear();
    ScriptQuality({{0, 61, 71, 41, 40}, {0, 62, 72, 42, 40}, {0, 63, 73, 43, 40}});
    TouchFrom0("102_1", {110, 110});
    int32_t ret = 1;
    uint8_t finger = 9, updated = 9;
    Identify(&ret, &finger, &updated);
    ASSERT_EQ(extraCalls_.size(), 1u);
    const ExtraCall& call = extraCalls_[0];
    EXPECT_EQ(call.result, ret);
    EXPECT_GE(call.invalidPercent, 0);
    EXPECT_EQ(call.area, rescan == 1 ? 0 : 71);
    EXPECT_EQ(call.quality, rescan == 1 ? 0 : 61);
    EXPECT_EQ(call.cond, rescan == 1 ? 0 : 41);
    EXPECT_EQ(call.zero, 0);
  }
}

// A failed invalid-area measure skips the hook and leaves the result standing: a match stays a
// match.
TEST_F(SensorIdentify, FailedInvalidAreaMeasureSkipsTheHookOnly) {
  EnrollFinger101();
  UseExtraHook();
  for (const int32_t measure : {1, -2}) {
    SCOPED_TRACE(measure);
    gInvalidAreaAnswer = measure;
    extraCalls_.clear();
    TouchFrom0("101_3", {140, 20});
    int32_t ret = 1;
    uint8_t finger = 9, updated = 9;
    Identify(&ret, &finger, &updated);
    EXPECT_EQ(ret, 0);
    EXPECT_EQ(finger, 0);
    EXPECT_EQ(extraCalls_.size(), measure == 1 ? 1u : 0u);
  }
}

// Without a score the overlap is 0; the getter takes a null pointer; the first value of the
// result pair is back at -2 after every identify, so a later level update passes -2.
TEST_F(SensorIdentify, OverlapResultPairAndArguments) {
  TouchFrom0("102_1", {110, 110});  // nothing enrolled: no score
  int32_t ret = 1;
  uint8_t finger = 9, updated = 9;
  Identify(&ret, &finger, &updated);
  EXPECT_NE(ret, 0);
  uint32_t overlap = 7;
  EXPECT_EQ(velt_GetLastIdentifyValue(&overlap), 0u);
  EXPECT_EQ(overlap, 0u);
  EXPECT_EQ(velt_GetLastIdentifyValue(nullptr), 0u);
  EXPECT_EQ(static_cast<int32_t>(gVeltLastIdentifyResult[0]), -2);
  EXPECT_EQ(static_cast<int32_t>(gVeltLastIdentifyResult[1]), ret);
  velt_UpdateMatchLevelAfterIdentify();
  EXPECT_EQ(static_cast<int32_t>(gVeltLastIdentifyResult[0]), -2);

  const uint32_t pair1 = gVeltLastIdentifyResult[1];
  updated = 5;
  EXPECT_EQ(velt_Identify(nullptr, &updated), -1);
  EXPECT_EQ(updated, 5);
  EXPECT_EQ(velt_Identify(&finger, nullptr), -1);
  EXPECT_EQ(gVeltLastIdentifyResult[1], pair1);
  EXPECT_TRUE(Logged("input error"));
}

// With function timing on, the total time logged is the virtual time the call took.
TEST_F(SensorIdentify, TotalCostTimeIsTheVirtualTimeTaken) {
  EnrollFinger101();
  velt_PrintFuncTime(1);
  TouchFrom0("102_1", {110, 110});
  int32_t ret = 1;
  uint8_t finger = 9, updated = 9;
  const uint64_t took = Identify(&ret, &finger, &updated);
  ASSERT_GT(took, 0u);
  bool found = false;
  const std::regex line("velt_NoneSlideIdentify\\.\\.\\.total cost time = (\\d+) ms");
  for (const auto& text : LogTexts()) {
    std::smatch m;
    if (std::regex_search(text, m, line)) {
      found = true;
      EXPECT_EQ(std::stoull(m[1].str()), took);
    }
  }
  EXPECT_TRUE(found);
}

// ---- the slide identify ----------------------------------------------------------------------

// Slide modes 1 to 5 take no new frame: one attempt with a rescan count of 0 or 1, and the area
// must be strictly above verifyAreaThr (the windows measure 100).
TEST_F(SensorIdentify, SlideIdentifyResults) {
  EnrollFinger101();
  struct Case {
    const char* name;
    uint8_t mode, rescan;
    uint16_t areaThr;
    const char* print;
    int32_t expected;
    int attempts;
  };
  const Case cases[] = {
      {"match", 1, 3, 70, "101_3", 0, 1},
      {"no match, rescan 0", 2, 0, 70, "102_1", -2, 1},
      {"no match, rescan 1", 3, 1, 70, "102_1", -2, 1},
      {"no match, three attempts on one frame", 5, 3, 70, "102_1", -2, 3},
      {"area equal to the threshold", 4, 1, 100, "101_3", -4, 1},
      {"area just above", 4, 1, 99, "101_3", 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    velt_SetSlideEnrollEn(c.mode);
    velt_SetImageRescanCnt(c.rescan);
    gVeltConfigInfo->verifyAreaThr = c.areaThr;
    log_.Clear();
    TouchFrom0(c.print, {c.print[2] == '1' ? 140 : 110, c.print[2] == '1' ? 20 : 110});
    int32_t ret = 1;
    uint8_t finger = 9, updated = 9;
    Identify(&ret, &finger, &updated);
    EXPECT_EQ(ret, c.expected);
    EXPECT_EQ(finger, c.expected == 0 ? 0 : 255);
    EXPECT_EQ(statusCalls_, 0);
    EXPECT_EQ(CountLogged("verify "), c.attempts);
    EXPECT_TRUE(Logged(c.mode >= 4 ? "do velt_SildeIdentify V4" : "do velt_SildeIdentify V"));
    EXPECT_EQ(FakeChecks(), 0);
  }
}

}  // namespace

namespace {

// The 40 x 196 sensor (chip 9, algorithm mode 4, bad-pixel repair on): the same flows end to end.
class NarrowSensorFlows : public SensorIdentify {
 protected:
  void SetUp() override {
    FlowTest::SetUp();
    ASSERT_EQ(Configure(40, 196), 0);
  }
  // Finger 0 from windows of 101_1; at least three of them stored.
  void EnrollNarrow101() {
    velt_EnrollmentDuplicateCheckEn(0);
    velt_SetEnrollmentTipsEn(0);
    const Origin windows[] = {{120, 20}, {160, 20}, {200, 20}, {140, 60}, {180, 60}};
    uint8_t stored = 0;
    for (const Origin& o : windows) {
      PutFrame(Window("101_1", o.x, o.y, 40, 196));
      uint8_t out = 0;
      const int32_t ret = velt_Enroll(0, stored, &out);
      if (ret == 0) ++stored;
    }
    ASSERT_GE(stored, 3) << "windows stored";
    ASSERT_EQ(VxSetTplValidFlag(0), 0);
  }
};

TEST_F(NarrowSensorFlows, EnrollThenIdentifyANearbyTouch) {
  ASSERT_EQ(gVeltConfigInfo->badPixBitRef, 2);
  EnrollNarrow101();
  TouchFrom0("101_1", {124, 26});  // a few pixels off the first window
  int32_t ret = 1;
  uint8_t finger = 9, updated = 9;
  Identify(&ret, &finger, &updated);
  EXPECT_EQ(ret, 0);
  EXPECT_EQ(finger, 0);
}

// The fake-finger verdict comes from a host's net, installed with velt_SetFakeFingerNetParam: this
// sensor's fake-finger net takes its 40 x 196 frames as they are (the general sensor's takes 64 x 80
// frames only, so it never decides on 96 x 96 ones). Every weight 0 and the last bias favouring the
// fake class: every frame reads as a fake (rate 0.98).
class NarrowFakeFinger : public NarrowSensorFlows {
 protected:
  void SetUp() override {
    NarrowSensorFlows::SetUp();
    EnrollNarrow101();
  }
  const vxtest::TestNet fakeNet_{*VxNetFakeFingerModel(9), 4.0f};
};

// A match the fake-finger check rejects stays -20 at every optimisation level, with 255 and 0
// written and no score history recorded.
TEST_F(NarrowFakeFinger, RejectionIsNeverTurnedIntoAMatch) {
  const vxtest::FakeFingerNetScope installed(fakeNet_.record());
  ASSERT_EQ(installed.result(), 0);
  velt_SetFakeFingerDetect(2, 1, 1);
  for (uint8_t level = 0; level <= 7; ++level) {
    SCOPED_TRACE(int(level));
    velt_SetOptimizeIdentifyLevel(level, 5, 70);
    const VxIdentifyStat before = g_vxIdentifyStat;
    log_.Clear();
    TouchFrom0("101_1", {124, 26});
    int32_t ret = 1;
    uint8_t finger = 9, updated = 9;
    Identify(&ret, &finger, &updated);
    EXPECT_EQ(FakeChecks(), 1);
    EXPECT_NEAR(gVeltFakeFingerRate, fakeNet_.Rate(), 1e-4f);
    EXPECT_EQ(ret, -20);
    EXPECT_EQ(finger, 255);
    EXPECT_EQ(updated, 0);
    EXPECT_EQ(std::memcmp(&before, &g_vxIdentifyStat, sizeof before), 0);
    EXPECT_TRUE(Logged("is fake finger!"));
  }
}

// Method 0 checks only after the last failed attempt, and does not write the outputs there.
TEST_F(NarrowFakeFinger, CheckAfterTheLastFailedAttempt) {
  const vxtest::FakeFingerNetScope installed(fakeNet_.record());
  ASSERT_EQ(installed.result(), 0);
  velt_SetFakeFingerDetect(2, 0, 1);
  TouchFrom0("102_1", {110, 110});
  int32_t ret = 1;
  uint8_t finger = 9, updated = 9;
  Identify(&ret, &finger, &updated);
  EXPECT_EQ(ret, -20);
  EXPECT_EQ(FakeChecks(), 1);
  EXPECT_EQ(finger, 255);
}

}  // namespace

}  // namespace sensor_identify_test
