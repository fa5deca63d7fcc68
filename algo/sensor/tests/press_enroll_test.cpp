// Press and forced enrollment through velt_Enroll on the library as the host engine adapter
// configures it (96 x 96, chip 8, algo mode 2), with windows of FVC2002 prints placed in slot 0.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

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
#include "net/vx_nonfinger_mlp.h"
#include "sensor/vx_enroll_flow.h"
#include "sensor/vx_flow_frames.h"

namespace press_enroll_test {

using namespace sensortest;

namespace {

struct Origin {
  int x, y;
};
// Windows of one print far enough apart that each adds area.
constexpr Origin kOrigins[] = {{140, 20}, {170, 110}, {140, 200}, {20, 20}, {110, 50}};

uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint32_t>(b[at]) | (static_cast<uint32_t>(b[at + 1]) << 8) |
         (static_cast<uint32_t>(b[at + 2]) << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

std::vector<uint8_t> RecordBytes() {
  std::vector<uint8_t> b(sizeof gEnrollResultInfo);
  std::memcpy(b.data(), &gEnrollResultInfo, b.size());
  return b;
}

size_t ListSize(const VxImageNode* head) {
  size_t n = 0;
  for (; head != nullptr; head = head->pNext) ++n;
  return n;
}

class PressEnroll : public FlowTest {
 protected:
  void SetUp() override {
    FlowTest::SetUp();
    ASSERT_EQ(Configure(96, 96), 0);
  }
  // velt_Enroll of a window of print at the finger's next index.
  int32_t EnrollWindow(const std::string& print, Origin o, uint16_t finger) {
    PutFrame(Window(print, o.x, o.y, 96, 96));
    uint8_t out = 0;
    return velt_Enroll(finger, static_cast<uint8_t>(velt_GetSubTemplateNum(static_cast<uint8_t>(finger))), &out);
  }
  // Enrolls the first n windows of print as finger (no duplicate or tips check), each stored, and
  // makes the template valid as a host does when the enrollment is complete.
  void EnrollFinger(const std::string& print, uint16_t finger, size_t n) {
    const uint8_t dup = gVeltConfigInfo->duplicateCheckEn;
    const uint32_t tips = gVeltConfigInfo->enrollmentTipsEn;
    velt_EnrollmentDuplicateCheckEn(0);
    velt_SetEnrollmentTipsEn(0);
    for (size_t i = 0; i < n; ++i) ASSERT_EQ(EnrollWindow(print, kOrigins[i], finger), 0) << "window " << i;
    ASSERT_EQ(VxSetTplValidFlag(finger), 0);
    velt_EnrollmentDuplicateCheckEn(dup);
    velt_SetEnrollmentTipsEn(tips);
  }
};

TEST_F(PressEnroll, EachTouchOfTheFingerIsStored) {
  velt_EnrollmentDuplicateCheckEn(0);
  velt_SetEnrollmentTipsEn(0);
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    PutFrame(Window("101_1", kOrigins[i].x, kOrigins[i].y, 96, 96));
    uint8_t out = 0xAA;
    ASSERT_EQ(velt_Enroll(0, static_cast<uint8_t>(i), &out), 0);
    EXPECT_EQ(velt_GetSubTemplateNum(0), i + 1);
    EXPECT_NE(gKeptSampleTemplate, nullptr);
    // The record: finger, index, count, the failed flag clear, the frame's record in the info buffer.
    EXPECT_EQ(gEnrollResultInfo.enrollRet, 0);
    EXPECT_EQ(gEnrollResultInfo.fingerId, 0);
    EXPECT_EQ(gEnrollResultInfo.enrollIndex, i);
    EXPECT_EQ(gEnrollResultInfo.subTplsNum, i + 1);
    EXPECT_EQ(gEnrollResultInfo.failed, 0);
    EXPECT_EQ(gEnrollResultInfo.forceEnrollRet, -1);  // untouched 0xFF bytes
    EXPECT_EQ(imageInfoBuf[0], 1);
    EXPECT_EQ(imageInfoBuf[1], gEnrollResultInfo.area);
    EXPECT_EQ(imageInfoBuf[2], gEnrollResultInfo.quality);
  }
}

TEST_F(PressEnroll, SameFingerUnderAnotherIdIsADuplicate) {
  EnrollFinger("101_1", 0, 3);
  ASSERT_EQ(gVeltConfigInfo->duplicateCheckEn, 1);
  velt_SetEnrollmentTipsEn(0);
  EXPECT_EQ(EnrollWindow("101_1", {135, 30}, 1), -7);  // beside the first touch
  EXPECT_EQ(velt_GetSubTemplateNum(1), 0);
  EXPECT_TRUE(Logged("The finger already existence"));
  // Another finger is new.
  EXPECT_EQ(EnrollWindow("102_1", {100, 100}, 1), 0);
  EXPECT_EQ(velt_GetSubTemplateNum(1), 1);
}

// The gates in their order, on values the host's quality callback reports (thresholds of the
// adapter: quality 50, area 75, cond 30); values equal to a threshold pass.
TEST_F(PressEnroll, GatesInOrder) {
  ASSERT_EQ(gVeltConfigInfo->imageQualityScore, 50);
  ASSERT_EQ(gVeltConfigInfo->enrollAreaThr, 75);
  ASSERT_EQ(gVeltConfigInfo->validCondScale, 30);
  velt_EnrollmentDuplicateCheckEn(0);
  velt_SetEnrollmentTipsEn(0);
  UseQualityHook();
  struct Case {
    uint8_t quality, area, cond;
    int32_t expected;
  };
  const Case cases[] = {
      {50, 75, 30, 0},   // all at their thresholds
      {49, 74, 90, -4},  // quality and area low: area wins
      {49, 90, 90, -3},  // quality low
      {90, 74, 90, -4},  // area low
      {90, 90, 29, -3},  // too wet
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.quality) << "/" << int(c.area) << "/" << int(c.cond));
    ScriptQuality({{0, c.quality, c.area, c.cond, 40}});
    velt_CancelEnroll(0);
    PutFrame(Window("101_1", 100, 100, 96, 96));
    uint8_t out = 0;
    EXPECT_EQ(velt_Enroll(0, 0, &out), c.expected);
    EXPECT_EQ(velt_GetSubTemplateNum(0), c.expected == 0 ? 1 : 0);
    EXPECT_EQ(gEnrollResultInfo.quality, c.quality);
    EXPECT_EQ(gEnrollResultInfo.area, c.area);
    EXPECT_EQ(gEnrollResultInfo.failed, c.expected == 0 ? 0 : 1);
  }
}

// Not a finger: the non-finger check forced by its own run-time threshold (1 or more: every frame
// is "not a finger").
TEST_F(PressEnroll, NonFingerVerdictIsMinusFive) {
  velt_EnrollmentDuplicateCheckEn(0);
  velt_SetEnrollmentTipsEn(0);
  velt_EnrollNonFingerDetect(1);
  velt_SetNonFingerDetectVer(0);
  const uint8_t flag = gNonFingerFeatureFlag;
  const float thr = gNonFingerFeatureThreshold;
  VxSetNonFingerFeatureThreshold(1, 1.0f);
  EXPECT_EQ(EnrollWindow("101_1", kOrigins[0], 0), -5);
  EXPECT_EQ(velt_GetSubTemplateNum(0), 0);
  EXPECT_TRUE(Logged("NOT finger image"));
  VxSetNonFingerFeatureThreshold(flag, thr);
}

// After a failure the record has the flag in byte 5 and the minima count whole in bytes 20-23,
// and the debug text shows the real count.
TEST_F(PressEnroll, FailedEnrollRecordKeepsTheMinimaCount) {
  EnrollFinger("101_1", 0, 1);
  velt_EnrollmentDuplicateCheckEn(0);
  ASSERT_NE(gVeltConfigInfo->enrollmentTipsEn, 0u);
  ASSERT_EQ(EnrollWindow("101_1", kOrigins[0], 0), -6);  // the same touch again: move a little
  const std::vector<uint8_t> b = RecordBytes();
  EXPECT_EQ(b[5], 1);
  EXPECT_EQ(b[6], 0xFF);
  EXPECT_EQ(b[7], 0xFF);
  const uint32_t minima = static_cast<uint32_t>(VxLastMinFeatureNum());
  ASSERT_GT(minima, 0u);
  EXPECT_EQ(Le32(b, 20), minima);
  EXPECT_EQ(b[19], static_cast<uint8_t>(VxLastMaxFeatureNum()));
  EXPECT_EQ(static_cast<int32_t>(Le32(b, 8)), -6);
  uint32_t len = 0;
  const std::string text = velt_GetEnrollDebugInfo(&len);
  EXPECT_NE(text.find("minNum = " + std::to_string(minima) + ","), std::string::npos) << text;
  EXPECT_NE(text.find("isEnroll = False"), std::string::npos);
}

// -6 keeps the refused frame in slot 5; velt_ForceEnroll stores slot 0 in press mode, and in slide
// modes 6 and 7 slot 0 restored from slot 5.
TEST_F(PressEnroll, ForcedEnrollmentAfterTipsRefusal) {
  const Frame refused = Window("101_1", kOrigins[0].x, kOrigins[0].y, 96, 96);
  const Frame other = Window("101_1", 120, 60, 96, 96);
  for (const uint8_t mode : {0, 6, 7}) {
    SCOPED_TRACE(int(mode));
    velt_CancelEnroll(0);
    velt_SetSlideEnrollEn(0);
    EnrollFinger("101_1", 0, 1);
    velt_EnrollmentDuplicateCheckEn(0);
    PutFrame(refused);
    uint8_t out = 0;
    ASSERT_EQ(velt_Enroll(0, 1, &out), -6);
    EXPECT_EQ(Slot(5), refused);
    PutFrame(other);
    velt_SetSlideEnrollEn(mode);
    EXPECT_EQ(velt_ForceEnroll(0, 1, &out), 0);
    EXPECT_EQ(Slot(0), mode == 0 ? other : refused);
    EXPECT_EQ(velt_GetSubTemplateNum(0), 2);
    EXPECT_EQ(gKeptSampleTemplate, nullptr);
    EXPECT_EQ(gEnrollResultInfo.forceEnrollRet, 0);
    EXPECT_EQ(gEnrollResultInfo.enrollRet, -6);  // the earlier call's, left as it was
    EXPECT_EQ(gEnrollResultInfo.failed, 0);
    EXPECT_EQ(gEnrollResultInfo.subTplsNum, 2);
  }
}

// With image save on the rescan list holds exactly slot 5 afterwards; off, nothing.
TEST_F(PressEnroll, ForcedEnrollmentImageSave) {
  const Frame kept = Window("101_1", 60, 60, 96, 96);
  for (const uint8_t save : {0, 1}) {
    SCOPED_TRACE(int(save));
    velt_CancelEnroll(0);
    velt_SetImageSaveEn(save);
    PutFrame(kept);
    ASSERT_EQ(velt_CopyFrameToAlgBuf(kept.data(), static_cast<uint16_t>(kept.size())), 0);
    std::memcpy(g_fp_image_buf->g_forceEnrollBuf, kept.data(), kept.size());
    PutFrame(Window("101_1", 150, 150, 96, 96));
    velt_SaveRescanImage(g_fp_image_buf->g_fpImageBuf);  // something from before
    uint8_t out = 0;
    ASSERT_EQ(velt_ForceEnroll(0, 0, &out), 0);
    ASSERT_EQ(ListSize(g_imageRescan), save);
    if (save == 1) {
      EXPECT_TRUE(std::equal(kept.begin(), kept.end(), g_imageRescan->imageRescanBuf));
    }
  }
}

// Three collected frames, the second without a print: two stored at indices 0 and 1, result 2.
TEST_F(PressEnroll, SlideEnrollAllImageSkipsAFrameThatFailsExtraction) {
  EnrollFinger("102_1", 0, 2);  // restarted by the first stored frame
  velt_DestroyEnrollImage();
  const Frame a = Window("101_1", 140, 20, 96, 96);
  const Frame b = Window("101_1", 170, 110, 96, 96);
  const Frame blank(96 * 96, 255);
  velt_SaveEnrollImage(a.data());
  velt_SaveEnrollImage(blank.data());
  velt_SaveEnrollImage(b.data());
  EXPECT_EQ(velt_SlideEnrollAllImage(0), 2);
  EXPECT_EQ(velt_GetSubTemplateNum(0), 2);
  EXPECT_EQ(g_enrollImage, nullptr);
  EXPECT_EQ(gKeptSampleTemplate, nullptr);
  // An empty list: -1 and the template untouched.
  EXPECT_EQ(velt_SlideEnrollAllImage(0), -1);
  EXPECT_EQ(velt_GetSubTemplateNum(0), 2);
}

// velt_SlideForceEnroll collects slot 5; frames an identification left in the list are dropped
// first, so they never reach a template.
TEST_F(PressEnroll, IdentificationFramesNeverReachATemplate) {
  const Frame id = Window("102_1", 100, 100, 96, 96);
  const Frame forced = Window("101_1", 100, 100, 96, 96);
  struct Case {
    const char* name;
    std::function<int32_t()> call;
  };
  const Case cases[] = {
      {"SlideEnrollAllImage", [] { return velt_SlideEnrollAllImage(0); }},
      {"SlideForceEnroll then all",
       [] {
         velt_SlideForceEnroll(0, 0);
         return velt_SlideEnrollAllImage(0);
       }},
      {"Enroll", [this] { return EnrollWindow("101_1", kOrigins[0], 0); }},
  };
  velt_EnrollmentDuplicateCheckEn(0);
  velt_SetEnrollmentTipsEn(0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    velt_CancelEnroll(0);
    std::memcpy(g_fp_image_buf->g_forceEnrollBuf, forced.data(), forced.size());
    velt_SaveEnrollImage(id.data());
    velt_SaveEnrollImage(id.data());
    VxMarkIdentifyFrames(true);
    const int32_t ret = c.call();
    EXPECT_FALSE(VxEnrollListHoldsIdentifyFrames());
    if (std::string(c.name) == "SlideEnrollAllImage") {
      EXPECT_EQ(ret, -1);
      EXPECT_EQ(velt_GetSubTemplateNum(0), 0);
    } else {
      EXPECT_EQ(ret, c.name[0] == 'E' ? 0 : 1);
      EXPECT_EQ(velt_GetSubTemplateNum(0), 1);
    }
  }
}

TEST_F(PressEnroll, CancelAndBadArguments) {
  EnrollFinger("101_1", 0, 2);
  velt_SaveEnrollImage(Slot(0).data());
  EXPECT_EQ(velt_CancelEnroll(5), -2);
  EXPECT_EQ(g_enrollImage, nullptr);
  EXPECT_EQ(velt_GetSubTemplateNum(0), 2);
  EXPECT_EQ(velt_CancelEnroll(0), 0);  // a finished template too
  EXPECT_EQ(velt_GetSubTemplateNum(0), 0);
  EXPECT_EQ(velt_CancelEnroll(1), 0);
  EXPECT_EQ(velt_Enroll(0, 0, nullptr), -1);
  EXPECT_EQ(velt_EnrollTipsTemplate(1, 0, 1, 40, 70, 0, 10), 0);  // no kept sample
  // Slide modes run the slide variants: without a sensor behind the hooks their capture fails.
  for (const uint8_t mode : {1, 5, 7}) {
    velt_SetSlideEnrollEn(mode);
    uint8_t out = 9;
    EXPECT_EQ(velt_Enroll(0, 0, &out), -5);
    EXPECT_EQ(out, 0);
  }
}

// The matcher's answers in the duplicate check, scripted: this test executable is linked with the
// matcher wrapped (see CMakeLists.txt), so every call comes here and goes on to the library's own
// matcher unless an answer is scripted.
int32_t gScriptedMatch = 1;  // 1: the real matcher
int gMatchCalls = 0;

}  // namespace

extern "C" int32_t __real__Z18VxVerifyByTemplatePK14ST_SubTemplatePtS2_P10ST_HMatrixh(const ST_SubTemplate*, uint16_t*,
                                                                                      uint16_t*, ST_HMatrix*, uint8_t);
extern "C" int32_t __wrap__Z18VxVerifyByTemplatePK14ST_SubTemplatePtS2_P10ST_HMatrixh(const ST_SubTemplate* sample,
                                                                                      uint16_t* finger,
                                                                                      uint16_t* update,
                                                                                      ST_HMatrix* pose, uint8_t quick) {
  ++gMatchCalls;
  if (gScriptedMatch == 1)
    return __real__Z18VxVerifyByTemplatePK14ST_SubTemplatePtS2_P10ST_HMatrixh(sample, finger, update, pose, quick);
  *finger = 255;
  *update = 0;
  return gScriptedMatch;
}

namespace {

// The duplicate check's answers: a match is -7, a no-match of any kind goes on, and a check that
// ran out of memory (-2) ends with -1 and nothing stored: an unchecked finger is never enrolled.
TEST_F(PressEnroll, DuplicateCheckAnswers) {
  velt_SetEnrollmentTipsEn(0);
  ASSERT_EQ(gVeltConfigInfo->duplicateCheckEn, 1);
  struct Case {
    int32_t matcher;
    int32_t expected;
  };
  for (const Case& c : {Case{0, -7}, Case{-1, 0}, Case{-3, 0}, Case{-7, 0}, Case{-2, -1}}) {
    SCOPED_TRACE(c.matcher);
    velt_CancelEnroll(1);
    gScriptedMatch = c.matcher;
    gMatchCalls = 0;
    const int32_t ret = EnrollWindow("102_1", kOrigins[0], 1);
    gScriptedMatch = 1;
    EXPECT_EQ(gMatchCalls, 1);
    EXPECT_EQ(ret, c.expected);
    EXPECT_EQ(velt_GetSubTemplateNum(1), c.expected == 0 ? 1 : 0);
    EXPECT_EQ(gEnrollResultInfo.failed, c.expected == 0 ? 0 : 1);
  }
}

// A heap request that fails k requests after the first log line containing the trigger text.
std::string gTrigger;
uint32_t gArmK = 0;
int ArmingLog(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (gArmK != 0 && std::strstr(text, gTrigger.c_str()) != nullptr) {
    VxTestFailNthAlloc(gArmK);
    gArmK = 0;
  }
  return 0;
}

// Out of memory in the bad-pixel repair of the intake, in creating the sample's record or in its
// extraction: -1, nothing stored, every block back.
TEST_F(PressEnroll, OutOfMemoryIsMinusOneWithNothingStored) {
  velt_EnrollmentDuplicateCheckEn(0);
  velt_SetEnrollmentTipsEn(0);
  velt_SetBadPixBitRef(2);
  velt_SetLogLevel(0);
  velt_SetLogCallback(&ArmingLog);
  const Frame touch = Window("101_1", kOrigins[0].x, kOrigins[0].y, 96, 96);
  struct Case {
    const char* trigger;
    uint32_t k;
  };
  const Case cases[] = {{"Get Image OK", 1},     {"image quality = ", 1}, {"image quality = ", 2},
                        {"image quality = ", 3}, {"image quality = ", 4}, {"image quality = ", 6},
                        {"image quality = ", 9}, {"image quality = ", 12}};
  int fired = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.trigger << " + " << c.k);
    velt_CancelEnroll(0);
    const uint32_t before = VxGetSafeAllocCount();
    PutFrame(touch);
    gTrigger = c.trigger;
    gArmK = c.k;
    uint8_t out = 0;
    const int32_t ret = velt_Enroll(0, 0, &out);
    fired += VxTestAllocFaultFired() ? 1 : 0;
    VxTestFailNthAlloc(0);
    gArmK = 0;
    EXPECT_EQ(ret, -1);
    EXPECT_EQ(velt_GetSubTemplateNum(0), 0);
    EXPECT_EQ(gEnrollResultInfo.failed, 1);
    velt_CancelEnroll(0);
    velt_DestroyRescanImage();
    EXPECT_EQ(VxGetSafeAllocCount(), before);
  }
  EXPECT_EQ(fired, static_cast<int>(std::size(cases)));
  velt_SetLogCallback(&vxtest::LogCapture::Callback);
}

}  // namespace

}  // namespace press_enroll_test
