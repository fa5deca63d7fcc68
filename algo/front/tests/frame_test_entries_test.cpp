// The frame-based test entries with scripted extraction and matching (the front end's call table)
// and the firmware-quality hook: the test enrollment's own index, the test identification's result
// pair, the frame-and-template entry's release of what it holds, and the enrollment of a
// serialised sub-template.
#include <cstring>
#include <string>
#include <vector>

#include "front/vx_config.h"
#include "front/vx_enroll_image.h"
#include "front/vx_enroll_results.h"
#include "state/vx_front_state.h"
#include "front/vx_front_test_hooks.h"
#include "front/vx_identify_image.h"
#include "front/vx_resources.h"
#include "front/vx_setters.h"
#include "match/vx_sub_template.h"
#include "front/vx_template_data.h"
#include "front/vx_template_pair_entries.h"
#include "front/vx_template_store.h"
#include "front/vx_template_update.h"
#include "image/vx_alloc.h"
#include "image/vx_test_hooks.h"
#include "test_support/vx_scripted_matcher.h"
#include "test_support/vx_template_fixture.h"

namespace frame_test_entries_test {

// The fixture's frame size: each frame is 48 × 40 = 1920 bytes, and SetUp fills one with 128.
constexpr uint8_t kCols = 48, kRows = 40;

// The three hooks below read these script variables. SetUp puts them back to these values so that
// no case leaks into the next.
uint8_t gQuality = 60;
int32_t gExtractResult = 0;
// The next successful extraction tags its sub-template with this id. Only successes advance it, so
// the stored tags show which calls extracted.
uint32_t gNextId = 1;
int32_t gVerifyResult = -1;

// Reports the scripted quality with area 90, cond 50 and contrast 40. Area 90 clears both area
// thresholds set in SetUp, so quality alone decides the gate.
int Hook(uint8_t*, uint8_t* quality, uint8_t* area, uint8_t* cond, uint8_t* contrast) {
  *quality = gQuality, *area = 90, *cond = 50, *contrast = 40;
  return 0;
}
// On success it tags the sub-template with gNextId and advances the id. A failing code leaves the
// id for the next call.
int32_t Extract(uint8_t*, ST_SubTemplate* tpl, const FpSensorImageInfo*) {
  if (gExtractResult == 0) vxtest::TagSubTemplate(tpl, gNextId++);
  return gExtractResult;
}
// A result of 0 reports finger 0 and no update, and any other result reports finger 255. So the
// entries see a match only when gVerifyResult is 0.
int32_t Verify(const ST_SubTemplate*, uint16_t* fingerId, uint16_t* update, ST_HMatrix*, uint8_t) {
  *fingerId = gVerifyResult == 0 ? 0 : 255;
  *update = 0;
  return gVerifyResult;
}

class FrameTestEntriesTest : public vxtest::TemplateTest {
 protected:
  // The base set-up runs before Init. The matcher table is swapped in afterwards, and the previous
  // table is kept so TearDown can put it back.
  void SetUp() override {
    TemplateTest::SetUp();
    Init(kCols, kRows);
    gQuality = 60, gExtractResult = 0, gNextId = 1, gVerifyResult = -1;
    saved_ = VxTestSetFrontMatcher({Extract, Verify});
    velt_SetImageQualityCallback(Hook);
    VeltConfigInfo& c = *gVeltConfigInfo;
    // With these limits, quality 60 passes both enrollment (50) and identification (40). Quality
    // 40 fails enrollment, and quality 30 fails identification.
    c.imageQualityScore = 50, c.enrollAreaThr = 70, c.verifyQualityScore = 40, c.verifyAreaThr = 50;
    // Tips, the duplicate check, non-finger detection, enhancement and extra templates are off, so
    // only the scripted calls shape each result.
    c.enrollmentTipsEn = 0, c.duplicateCheckEn = 0, c.enrollNonFingerDetect = 0, c.identifyNonFingerDetect = 0;
    c.badPixBitRef = 0, c.filterEnhanceEn = 0, c.templateExtraEn = 0;
    velt_ResetEnrollIndex();
    // A uniform frame. Each call works on its own copy, because an entry may write into the frame
    // it is given.
    frame_.assign(kCols * kRows, 128);
  }
  // Undoes SetUp in reverse order and clears the enroll index and the template input flag, which
  // the cases leave set.
  void TearDown() override {
    velt_SetImageQualityCallback(nullptr);
    VxTestSetFrontMatcher(saved_);
    velt_ResetEnrollIndex();
    gVeltTemplateInputFlag = 0;
    TemplateTest::TearDown();
  }
  VxFrontMatcherCalls saved_{};
  std::vector<uint8_t> frame_;
};

TEST_F(FrameTestEntriesTest, TestEnrollmentStoresAtItsOwnIndex) {
  vxtest::ScriptedMatcher m;
  struct Step {
    uint8_t quality;
    int32_t extract, verify;
    uint8_t duplicate;
    int32_t ret;
    uint16_t index;  // the counter after the call
  };
  // Trace of the ids: steps 1 and 2 extract ids 1 and 2 and store them. The quality step is
  // refused before extraction, and the -4 step extracts nothing. The duplicate step takes id 3 but
  // stores nothing. The last step stores id 4 at position 2, since the counter only advances on
  // success.
  const Step steps[] = {
      {60, 0, -1, 0, 0, 1},   {60, 0, -1, 0, 0, 2}, {40, 0, -1, 0, -3, 2},  // the quality gate
      {60, -4, -1, 0, -4, 2},                                               // extraction's own code
      {60, 0, 0, 1, -7, 2},                                                 // duplicate
      {60, 0, -1, 1, 0, 3},
  };
  for (const Step& s : steps) {
    gQuality = s.quality, gExtractResult = s.extract, gVerifyResult = s.verify;
    gVeltConfigInfo->duplicateCheckEn = s.duplicate;
    auto image = frame_;
    EXPECT_EQ(velt_Enroll_frr_far(image.data()), s.ret);
    EXPECT_EQ(gVeltEnrollIndex, s.index);
    // Each path, success or failure, leaves the algorithm flow at 0.
    EXPECT_EQ(gAlgFlow, 0u);
  }
  ASSERT_EQ(gEnrolledTemplate[0]->currentSubtemplatesNum, 3);
  // Positions 0, 1, 2 hold the first, second and last stored samples.
  EXPECT_EQ(gEnrolledTemplate[0]->subtemplates[0].reserved, 1u);
  EXPECT_EQ(gEnrolledTemplate[0]->subtemplates[1].reserved, 2u);
  EXPECT_EQ(gEnrolledTemplate[0]->subtemplates[2].reserved, 4u);
  // The kept sample is held apart from the stored positions, and only destroying the library
  // releases it, as the next checks show.
  ASSERT_NE(gKeptSampleTemplate, nullptr);
  EXPECT_EQ(gKeptSampleTemplate->reserved, 4u) << "the last extraction is the kept sample";
  velt_SensorResourceDestroy();
  EXPECT_EQ(gKeptSampleTemplate, nullptr) << "destroying the library releases the kept sample";
  // After destroy, a null frame is still refused with -1.
  EXPECT_EQ(velt_Enroll_frr_far(nullptr), -1);
}

// After a test enrollment the host makes the template valid with the public entry, which also
// starts the next test enrollment at position 0; a finger it cannot make valid still resets the
// index.
TEST_F(FrameTestEntriesTest, PublicValidFlagEntryEndsTheTestEnrollment) {
  // Two accepted frames leave the counter at 2 and the finger not yet valid.
  auto image = frame_;
  ASSERT_EQ(velt_Enroll_frr_far(image.data()), 0);
  ASSERT_EQ(velt_Enroll_frr_far(image.data()), 0);
  ASSERT_EQ(gVeltEnrollIndex, 2);
  ST_VeltEnrollTemplate* finger = gEnrolledTemplate[0];
  ASSERT_EQ(finger->validFlg, 0);
  // Making finger 0 valid writes the flag, the record size and an identity order table. The index
  // goes back to 0 and the two stored samples stay.
  EXPECT_EQ(velt_SetTplValidFlag(0), 0);
  EXPECT_EQ(gVeltEnrollIndex, 0);
  EXPECT_EQ(finger->validFlg, 1);
  EXPECT_EQ(finger->recordSize, VX_ENROLL_RECORD_SIZE);
  for (uint16_t i = 0; i < VX_MAX_SUBTEMPLATES; ++i) ASSERT_EQ(finger->orderTable[i], i);
  EXPECT_EQ(finger->currentSubtemplatesNum, 2);
  // The next test enrollment writes position 0 again.
  ASSERT_EQ(velt_Enroll_frr_far(image.data()), 0);
  EXPECT_EQ(finger->subtemplates[0].reserved, 3u);
  EXPECT_EQ(gVeltEnrollIndex, 1);
  // A valid finger keeps its order table; an id above 4 is refused after the reset.
  ASSERT_EQ(velt_SetTplValidFlag(0), 0);
  finger->orderTable[0] = 7;
  gVeltEnrollIndex = 3;
  EXPECT_EQ(velt_SetTplValidFlag(0), 0);
  EXPECT_EQ(finger->orderTable[0], 7);
  EXPECT_EQ(gVeltEnrollIndex, 0);
  // Id 5 is above the highest id 4 and answers -1, yet the index still ends at 0 and the refusal
  // is logged.
  gVeltEnrollIndex = 4;
  log_.Clear();
  EXPECT_EQ(velt_SetTplValidFlag(5), -1);
  EXPECT_EQ(gVeltEnrollIndex, 0);
  EXPECT_EQ(LogTexts().back(), "veltrix-lib:VxSetTplValidFlag...fingerId > MAX\n");
}

// Each case primes the result pair with 77 so the entry's write is visible. Both halves then hold
// the return code, including -1 for a null frame.
TEST_F(FrameTestEntriesTest, TestIdentificationWritesEveryResultIntoThePair) {
  struct Case {
    const char* name;
    uint8_t* image;
    int32_t extract, verify;
    uint8_t quality;
    int32_t ret;
  };
  auto image = frame_;
  const Case cases[] = {
      {"NullImage", nullptr, 0, 0, 60, -1},
      {"Match", image.data(), 0, 0, 60, 0},
      {"NoMatchIsNotClassified", image.data(), 0, -5, 60, -2},
      {"QualityGateEvenForced", image.data(), 0, 0, 30, -3},
      {"ExtractionCode", image.data(), -9, 0, 60, -9},
  };
  // Force-identify stays on for every case, yet quality 30, below the verify score 40, still
  // answers -3.
  gVeltConfigInfo->forceIdentifyEn = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gExtractResult = c.extract, gVerifyResult = c.verify, gQuality = c.quality;
    velt_SetLastIdentifyResult(77);
    EXPECT_EQ(velt_Identify_frr_far(c.image), c.ret);
    // Negative codes are stored in the unsigned pair as their two's-complement values, so -2 reads
    // back as 0xFFFFFFFE.
    EXPECT_EQ(gVeltLastIdentifyResult[0], static_cast<uint32_t>(c.ret));
    EXPECT_EQ(gVeltLastIdentifyResult[1], static_cast<uint32_t>(c.ret));
    EXPECT_EQ(gAlgFlow, 0u);
  }
}

TEST_F(FrameTestEntriesTest, FrameAndTemplateReleasesWhatItHoldsOnEveryPath) {
  velt_SetImageQualityCallback(nullptr);  // the zeroed frame measures as not a finger
  // Every byte is 7, so the later checks can tell whether the entry wrote into the caller's frame.
  // The out buffer is 64 KiB for the written template.
  std::vector<uint8_t> image(kCols * kRows, 7), out(64 * 1024);
  uint32_t size = 3;
  // A null frame is refused before anything is allocated, so the block count is taken after this
  // call.
  EXPECT_EQ(velt_GetFpImageAndTpl(0, nullptr, &size, out.data()), -1);
  const uint32_t live = VxGetSafeAllocCount();
  // Modes 0, 1 and 2 all answer -5 here. gAlgFlow is set to 9 first so the check shows that each
  // call clears it.
  for (uint8_t mode : {0, 1, 2}) {
    gAlgFlow = 9;
    EXPECT_EQ(velt_GetFpImageAndTpl(mode, image.data(), &size, out.data()), -5) << int(mode);
    EXPECT_EQ(VxGetSafeAllocCount(), live) << "record and frame buffer released";
    EXPECT_EQ(gAlgFlow, 0u);
  }
  // Even refused calls set the template input flag, which TearDown clears.
  EXPECT_EQ(gVeltTemplateInputFlag, 1);
  EXPECT_EQ(image[0], 7) << "nothing reaches the caller's frame before the gates pass";
  // With a hook that passes the frame, the zeroed frame comes back and its template is written.
  velt_SetImageQualityCallback(Hook);
  // Mode 1 now passes: the frame comes back all zeros, and size grows past 489 bytes.
  EXPECT_EQ(velt_GetFpImageAndTpl(1, image.data(), &size, out.data()), 0);
  EXPECT_EQ(image, std::vector<uint8_t>(kCols * kRows, 0));
  EXPECT_GT(size, 489u);
  // An extraction failure returns the extractor's own code and still frees the record and the
  // frame buffer.
  gExtractResult = -3;
  EXPECT_EQ(velt_GetFpImageAndTpl(1, image.data(), &size, out.data()), -3);
  EXPECT_EQ(VxGetSafeAllocCount(), live);
  // Each allocation in turn is made to fail. Every such run answers non-zero and clears the flow.
  vxtest::ForEachAllocFailure([&] {
    EXPECT_NE(velt_GetFpImageAndTpl(1, image.data(), &size, out.data()), 0);
    EXPECT_EQ(gAlgFlow, 0u);
  });
}

TEST_F(FrameTestEntriesTest, EnrollmentOfASerialisedSubTemplate) {
  vxtest::ScriptedMatcher m;
  // A sub-template tagged 40, serialised into a buffer of exactly VxGetTplSize bytes.
  vxtest::TaggedSubTemplate t(40);
  std::vector<uint8_t> data(static_cast<size_t>(VxGetTplSize(t.get())));
  uint32_t offset = 0;
  ASSERT_EQ(VxGetSubTplData(data.data(), &offset, t.get()), 0);
  const auto n = static_cast<uint16_t>(data.size());
  // A null buffer or a length one byte short is refused with -1, and nothing is stored in finger
  // 1.
  EXPECT_EQ(velt_EnrollFrrFarByTpl(1, 0, nullptr, n), -1);
  EXPECT_EQ(velt_EnrollFrrFarByTpl(1, 0, data.data(), static_cast<uint16_t>(n - 1)), -1);
  EXPECT_EQ(gEnrolledTemplate[1]->currentSubtemplatesNum, 0);
  // The full length stores the sample at position 0 and sets the template input flag.
  EXPECT_EQ(velt_EnrollFrrFarByTpl(1, 0, data.data(), n), 0);
  EXPECT_EQ(gEnrolledTemplate[1]->currentSubtemplatesNum, 1);
  EXPECT_EQ(gEnrolledTemplate[1]->subtemplates[0].reserved, 40u);
  EXPECT_EQ(gVeltTemplateInputFlag, 1);
  // With the duplicate check on and the matcher reporting a match, both index 1 and index 5 answer
  // -7.
  gVeltConfigInfo->duplicateCheckEn = 1;
  gVerifyResult = 0;
  EXPECT_EQ(velt_EnrollFrrFarByTpl(1, 1, data.data(), n), -7);
  EXPECT_EQ(velt_EnrollFrrFarByTpl(1, 5, data.data(), n), -7) << "the duplicate check comes before the store";
  gVerifyResult = -1;
  // Without a match, index 5 reaches the store and is refused with -2. The finger keeps its one
  // sample.
  EXPECT_EQ(velt_EnrollFrrFarByTpl(1, 5, data.data(), n), -2) << "an index the store refuses";
  EXPECT_EQ(gEnrolledTemplate[1]->currentSubtemplatesNum, 1);
  vxtest::ForEachAllocFailure([&] {
    // Under an allocation failure the call may still succeed, or fail with -1 or -2, but the flow
    // ends at 0 each time.
    const int32_t r = velt_EnrollFrrFarByTpl(2, 0, data.data(), n);
    EXPECT_TRUE(r == 0 || r == -1 || r == -2) << r;
    EXPECT_EQ(gAlgFlow, 0u);
    VxDelTpl(2);  // whatever was stored goes, so each run starts from the same blocks
  });
}

}  // namespace frame_test_entries_test
