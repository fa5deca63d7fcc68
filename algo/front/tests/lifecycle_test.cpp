// The library's life cycle: create, initialise, destroy; the image buffers, frame copies and the
// template store; answers of a library that is not initialised; the refusal of a processor that
// lacks what the build assumes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "state/vx_alg_infor.h"
#include "front/vx_config.h"
#include "front/vx_image_list.h"
#include "state/vx_front_state.h"
#include "front/vx_resources.h"
#include "front/vx_setters.h"
#include "match/vx_sub_template.h"
#include "front/vx_template_data.h"
#include "front/vx_template_store.h"
#include "front/vx_enroll_image.h"
#include "front/vx_identify_image.h"
#include "image/vx_alloc.h"
#include "image/vx_isa.h"
#include "image/vx_test_hooks.h"
#include "state/vx_match_cfg.h"
#include "match/vx_match_records.h"
#include "state/vx_quality_cfg.h"
#include "net/vx_net_records.h"
#include "test_support/vx_front_fixture.h"
#include "test_support/vx_scripted_matcher.h"
#include "test_support/vx_subtemplate_builder.h"
#include "test_support/vx_template_fixture.h"

namespace lifecycle_test {

using LifecycleTest = vxtest::FrontTest;

// The host's sizes: the general reader and the 40 x 196 one.
void ConfigureSize(uint8_t cols, uint8_t rows) {
  // The size must be set before velt_InitFpAlg; SizeChangeAfterInitIsRefused shows a different
  // size given after it is refused.
  velt_SetFpSensorColsRows(cols, rows);
  velt_SetAlgFarLevel(15);
  velt_SetUpdateTemplateFarLevel(16);
  velt_SetEnrollMaxTpl(19);
}

TEST_F(LifecycleTest, CreateConfigureInitDestroyLeavesNothingBehind) {
  // The fixture's resources are destroyed first, so each pass starts with its own create and the
  // block count measured from before it.
  velt_SensorResourceDestroy();
  for (auto [cols, rows] : {std::pair{96, 96}, std::pair{40, 196}}) {
    const uint32_t start = VxGetSafeAllocCount();
    ASSERT_EQ(velt_SensorResourceCreate(), 0);
    ConfigureSize(static_cast<uint8_t>(cols), static_cast<uint8_t>(rows));
    ASSERT_EQ(velt_InitFpAlg(), 0);
    // The image buffer holds exactly cols * rows bytes: 9216 for 96 x 96 and 7840 for 40 x 196.
    EXPECT_EQ(g_fp_image_buf->size, static_cast<uint32_t>(cols * rows));
    // Finger 4 and subtemplate 95 are the highest indices the store tests use, so their sizing
    // shows the configured size reaches the end of the store.
    EXPECT_EQ(gEnrolledTemplate[4]->subtemplates[95].binBufSize, VxBinBufSizeFor(cols, rows));
    EXPECT_NE(gWeakMatchPool, nullptr);
    EXPECT_EQ(gNoneFingerNet.mode, -1);
    // The chip code is 2 while the library lives and -1 after destroy.
    EXPECT_EQ(gNoneFingerChipCode, 2);
    // The first touch's extraction planes are made ahead, and given back with the rest.
    EXPECT_GT(VxKeptBlockBytes(), 0u);
    velt_SensorResourceDestroy();
    EXPECT_EQ(VxKeptBlockBytes(), 0u);
    // The count of live blocks returns to its value before create, so destroy gives back every
    // block that create and init made.
    EXPECT_EQ(VxGetSafeAllocCount(), start) << cols << " x " << rows;
    EXPECT_EQ(gNoneFingerChipCode, -1);
  }
}

// ForEachAllocFailure reruns the lambda with injected allocation faults and returns how many runs
// it made; more than 1000 runs are required.
TEST_F(LifecycleTest, InitUnderEveryAllocationFailureFailsCleanly) {
  velt_SensorResourceDestroy();
  const int runs = vxtest::ForEachAllocFailure([] {
    const int32_t created = velt_SensorResourceCreate();
    // Init is tried only after a good create. The -1 marks "not tried", so a fault in create
    // passes through the created == 255 branch.
    const int32_t init = created == 0 ? velt_InitFpAlg() : -1;
    if (VxTestAllocFaultFired()) {
      // A fault shows up either as create's 255 or as init's -1. Destroy still follows on every
      // run, so partial state must be releasable.
      EXPECT_TRUE(created == 255 || init == -1);
    } else {
      EXPECT_EQ(init, 0);
    }
    velt_SensorResourceDestroy();
  });
  EXPECT_GT(runs, 1000);
}

// A failed VxInitAlgorithm must roll back completely: the block count is unchanged, and the first
// template record and TempalteBuf are null again.
TEST_F(LifecycleTest, VxInitAlgorithmFailsWithNothingAllocated) {
  const uint32_t start = VxGetSafeAllocCount();
  vxtest::ForEachAllocFailure([start] {
    const int32_t ret = VxInitAlgorithm();
    if (VxTestAllocFaultFired()) {
      EXPECT_EQ(ret, -1);
      EXPECT_EQ(VxGetSafeAllocCount(), start);
      EXPECT_EQ(gEnrolledTemplate[0], nullptr);
      EXPECT_EQ(TempalteBuf, nullptr);
    } else {
      EXPECT_EQ(ret, 0);
    }
    // The free runs after every run, failed or not, so it must cope with whatever a failed init
    // left.
    VxFreeAlgorithm();
  });
}

// Initialising twice without a free adds no blocks to the count.
TEST_F(LifecycleTest, InitTwiceCostsWhatOnceCosts) {
  ASSERT_EQ(VxInitAlgorithm(), 0);
  const uint32_t once = VxGetSafeAllocCount();
  ASSERT_EQ(VxInitAlgorithm(), 0);
  EXPECT_EQ(VxGetSafeAllocCount(), once);
  VxFreeAlgorithm();
}

TEST_F(LifecycleTest, InitSetsTheAutomaticLevelsAndTheStoreRecords) {
  struct Case {
    uint8_t match, update, matchUpper, updateUpper;
  };
  // The upper levels are derived from the base levels: match + 6 (14 gives 20, 15 gives 21) and
  // update + 5 (15 gives 20, 14 gives 19, 16 gives 21). The lower match level equals the base.
  for (const Case& c : {Case{14, 15, 20, 20}, Case{14, 14, 20, 19}, Case{15, 16, 21, 21}}) {
    velt_SetAlgFarLevel(c.match);
    velt_SetUpdateTemplateFarLevel(c.update);
    // Cleared before each init so every checked field comes from this pass, not the one before.
    gAutoMatchLevel = ST_AutoMatchLevel{};
    ASSERT_EQ(VxInitAlgorithm(), 0);
    EXPECT_EQ(gAutoMatchLevel.failLimit, 6);
    EXPECT_EQ(gAutoMatchLevel.successLimit, 6);
    EXPECT_EQ(gAutoMatchLevel.baseMatchLevel, c.match);
    EXPECT_EQ(gAutoMatchLevel.lowerMatchLevel, c.match);
    EXPECT_EQ(gAutoMatchLevel.upperMatchLevel, c.matchUpper);
    EXPECT_EQ(gAutoMatchLevel.baseUpdateLevel, c.update);
    EXPECT_EQ(gAutoMatchLevel.upperUpdateLevel, c.updateUpper);
    EXPECT_EQ(gAutoMatchLevel.recallEn, 1);
  }
  // After init the store records start empty. Finger ids are 255, ring and index entries are
  // 0xFFFFFFFF, the total is 0, and slotIndex[k] is k.
  EXPECT_EQ(gVeltTempupdateInfor->fingerId, 255);
  EXPECT_EQ(gVeltMatchPriority->ring[49], 0xFFFFFFFFu);
  EXPECT_EQ(gVeltMatchPriority->index[4][19], 0xFFFFFFFFu);
  EXPECT_EQ(gVeltMatchPriority->total, 0u);
  EXPECT_EQ(TempalteBuf->slotFinger[15], 255);
  EXPECT_EQ(TempalteBuf->slotIndex[15], 15);
  EXPECT_EQ(TempalteBuf->verifyTemplateFinger, 255);
  EXPECT_EQ(gVeltTemplateExtraBufInfor->fingerId[63], 255);
  EXPECT_NE(gVeltTemplateExtraBufInfor->veltTemplateExtraInfor[63].templateBinDiscr, nullptr);
  EXPECT_EQ(gEnrolledTemplate[2]->headerSize, VX_ENROLL_HEADER_SIZE);
  VxFreeAlgorithm();
}

TEST_F(LifecycleTest, AlternativeMatcherFollowsModeAndChip) {
  struct Case {
    uint8_t mode;
    uint8_t chip;
    uint8_t alt;
  };
  // The alternative matcher is on for mode 5 and for mode 4 on chip 10. It is off for mode 4 on
  // chip 9 and for mode 3 even on chip 10.
  for (const Case& c : {Case{5, 2, 1}, Case{4, 10, 1}, Case{4, 9, 0}, Case{3, 10, 0}}) {
    velt_SetAlgoMode(c.mode);
    velt_set_icinfo(c.chip);
    ASSERT_EQ(VxInitAlgorithm(), 0);
    EXPECT_EQ(VxCfgAltMatcherEn(), c.alt) << int{c.mode} << "/" << int{c.chip};
  }
  VxFreeAlgorithm();
}

// ---- one image size ------------------------------------------------------------------------------

TEST_F(LifecycleTest, UnconfiguredLibraryWorksAtTheSettingsSize) {
  // With no size set, init works at 96 x 96, for which the mask buffer is 1153 bytes.
  ASSERT_EQ(velt_InitFpAlg(), 0);
  EXPECT_EQ(g_fp_image_buf->size, 96u * 96u);
  EXPECT_EQ(gEnrolledTemplate[0]->subtemplates[0].maskBufSize, 1153u);
  // The frame is one byte longer than the image, but only 96 * 96 bytes are copied, which is
  // accepted.
  std::vector<uint8_t> frame(96 * 96 + 1, 7);
  EXPECT_EQ(velt_CopyFrameToImageBuf(frame.data(), 96 * 96), 0);
  EXPECT_EQ(g_fp_image_buf->g_fpImageBufAlg[96 * 96 - 1], 7);
}

TEST_F(LifecycleTest, SecondCreateKeepsTheConfiguredSize) {
  // The size is set before a second create. Create resets gVeltConfigInfo to its defaults (80
  // columns), yet init still builds 40 x 196 buffers, so the size set earlier survives create.
  ConfigureSize(40, 196);
  ASSERT_EQ(velt_SensorResourceCreate(), 0);
  EXPECT_EQ(gVeltConfigInfo->cols, 80u);  // the record is back at its defaults
  ASSERT_EQ(velt_InitFpAlg(), 0);
  EXPECT_EQ(g_fp_image_buf->size, 40u * 196u);
  // At 40 x 196 the bin buffer is 984 bytes and the mask buffer 981.
  EXPECT_EQ(gEnrolledTemplate[0]->subtemplates[0].binBufSize, 984u);
  EXPECT_EQ(gEnrolledTemplate[0]->subtemplates[0].maskBufSize, 981u);
}

TEST_F(LifecycleTest, SizeChangeAfterInitIsRefused) {
  ConfigureSize(40, 196);
  ASSERT_EQ(velt_InitFpAlg(), 0);
  log_.Clear();
  // A different size after init gives one log line, and every view of the size keeps 40 x 196: the
  // getters, the record and the bin size of a newly made subtemplate.
  velt_SetFpSensorColsRows(96, 96);
  EXPECT_EQ(LogTexts().size(), 1u);
  EXPECT_EQ(VxCfgImageCols(), 40u);
  EXPECT_EQ(VxCfgImageRows(), 196u);
  EXPECT_EQ(gVeltConfigInfo->cols, 40u);
  // The contrast threshold read after the refused size is 0.04.
  EXPECT_EQ(VxCfgContrThr(), 0.04f);
  ST_SubTemplate* sub = VxCreateSubTemplate();
  ASSERT_NE(sub, nullptr);
  EXPECT_EQ(sub->binBufSize, 984u);
  // Because the new subtemplate has the store's sizes, copying into a stored one succeeds.
  EXPECT_EQ(VxSubTemplateCopy(sub, &gEnrolledTemplate[0]->subtemplates[0]), 0);
  VxDestroySubTemplate(sub);
  log_.Clear();
  velt_SetFpSensorColsRows(40, 196);  // the same size is no change
  // The repeat of the current size logs nothing that contains "refused".
  for (const std::string& t : LogTexts()) EXPECT_EQ(t.find("refused"), std::string::npos) << t;
}

// ---- image buffers and frame copies --------------------------------------------------------------

TEST_F(LifecycleTest, EachImageSlotFailingInTurnLeavesNoInstance) {
  const uint32_t start = VxGetSafeAllocCount();
  // k selects which of the buffer instance's allocations fails, 1 through 9. Each failure must
  // free what was made (count back to start) and leave g_fp_image_buf null.
  for (uint32_t k = 1; k <= 9; ++k) {
    log_.Clear();
    VxTestFailNthAlloc(k);
    EXPECT_EQ(velt_CreateVeltImgeBufInstance(), nullptr) << k;
    VxTestFailNthAlloc(0);
    EXPECT_EQ(g_fp_image_buf, nullptr);
    EXPECT_EQ(VxGetSafeAllocCount(), start);
    const auto texts = LogTexts();
    ASSERT_FALSE(texts.empty());
    // A failure on the first allocation logs the instance's own FAIL line. Later failures name the
    // sub-buffer, and the ninth names g_fpImageBufReserve2.
    if (k == 1) {
      EXPECT_EQ(texts.back(), "veltrix-lib:velt_CreateVeltImgeBufInstance FAIL!\n");
    } else {
      EXPECT_NE(texts.back().find("create g_fp_image_buf->"), std::string::npos) << texts.back();
    }
  }
  EXPECT_NE(LogTexts().back().find("g_fpImageBufReserve2 FAIL!"), std::string::npos);
}

TEST_F(LifecycleTest, FrameCopiesStayWithinTheFrame) {
  ConfigureSize(96, 96);
  ASSERT_EQ(velt_InitFpAlg(), 0);
  std::vector<uint8_t> frame(98 * 96 + 1);
  // Bytes follow i % 251, so the same column of neighbouring rows holds different values and a
  // copy with the wrong stride is seen.
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i % 251);
  uint8_t* work = g_fp_image_buf->g_fpImageBuf;
  uint8_t* alg = g_fp_image_buf->g_fpImageBufAlg;

  // Lengths above the image, a null frame and a zero length are all refused. The first byte of
  // each buffer stays 0, so a refused copy writes nothing.
  EXPECT_EQ(velt_CopyFrameToImageBuf(frame.data(), 96 * 96 + 1), -1);
  EXPECT_EQ(velt_CopyFrameToAlgBuf(frame.data(), 96 * 96 + 1), -1);
  EXPECT_EQ(velt_CopyFrameToImageBuf(nullptr, 10), -1);
  EXPECT_EQ(velt_CopyFrameToImageBuf(frame.data(), 0), -1);
  EXPECT_EQ(work[0], 0);
  EXPECT_EQ(alg[0], 0);

  // Width 94 with stride 96: 94 bytes of each row, packed, in both buffers.
  EXPECT_EQ(velt_CopyFrameToImageBufStride(frame.data(), 94, 96, 96), 0);
  // Packed output: the second row starts at work[94] and comes from frame[96], where the second
  // 96-byte source row begins.
  EXPECT_EQ(work[94], frame[96]);
  // Row 95, column 93 lands at 94 * 95 + 93 in the algorithm buffer, so the stride copy fills both
  // buffers.
  EXPECT_EQ(alg[94 * 95 + 93], frame[96 * 95 + 93]);
  EXPECT_EQ(velt_CopyFrameToImageBufStride(frame.data(), 94, 96, 98), -1);
  EXPECT_EQ(velt_CopyFrameToImageBufStride(frame.data(), 96, 97, 96), -1);  // above the frame
  // At full width the packed copy is byte for byte the frame.
  EXPECT_EQ(velt_CopyFrameToImageBufStride(frame.data(), 96, 96, 96), 0);
  EXPECT_EQ(0, std::memcmp(alg, frame.data(), 96 * 96));

  std::vector<uint8_t> out(96 * 96 + 1, 0);
  // velt_GetFpSpaImageBuff reads from g_fpImageBufAfterSpa. A length one above the image is
  // refused.
  g_fp_image_buf->g_fpImageBufAfterSpa[5] = 42;
  EXPECT_EQ(velt_GetFpSpaImageBuff(out.data(), 96 * 96, 1), 0);
  EXPECT_EQ(out[5], 42);
  EXPECT_EQ(velt_GetFpSpaImageBuff(out.data(), 96 * 96 + 1, 0), -1);
}

// Before velt_InitFpAlg and after a failed one every entry point that needs the library answers -1.
TEST_F(LifecycleTest, UninitialisedLibraryAnswersWithoutAFault) {
  uint8_t frame[16] = {1};
  uint8_t out[16] = {};
  // Each entry point is run against a library with no buffers and no store, and each must return
  // its refusal value.
  auto expectRefusals = [&] {
    EXPECT_EQ(velt_CopyFrameToImageBuf(frame, 16), -1);
    EXPECT_EQ(velt_CopyFrameToImageBufStride(frame, 4, 4, 4), -1);
    EXPECT_EQ(velt_CopyFrameToAlgBuf(frame, 16), -1);
    EXPECT_EQ(velt_GetFpSpaImageBuff(out, 16, 0), -1);
    EXPECT_EQ(VxDelTpl(0), 0);  // no finger record: nothing to delete
    EXPECT_EQ(velt_DelFinger(0), -1);
    EXPECT_EQ(velt_GetFpImageBuff(out, 16, 0), -1);  // empty rescan list
    EXPECT_EQ(velt_GetFpImageBuffOnly(out, 16, 0), -1);
    uint8_t num = 0;
    // The image count answers 255 rather than a count.
    EXPECT_EQ(velt_GetFpImageNum(&num), 255);
  };
  expectRefusals();
  VxTestFailNthAlloc(12);  // inside VxInitAlgorithm
  EXPECT_EQ(velt_InitFpAlg(), -1);
  // The fault is cleared before the checks, so they run with normal allocation and see only what
  // the failed init left.
  VxTestFailNthAlloc(0);
  expectRefusals();
  velt_SensorResourceDestroy();
  expectRefusals();
  EXPECT_EQ(velt_InitFpAlg(), -1);  // no configuration record
}

// A processor without an instruction set the build assumes (POPCNT, which match/ is built with on
// x86-64) is refused by the initialisation with an error line that names it, before anything is
// made; what a host does next (import a stored template, enroll, identify) is refused as on a
// library never initialised, and no comparison runs.
TEST_F(LifecycleTest, ProcessorWithoutWhatTheBuildAssumesIsRefused) {
  // The test needs a build that assumes POPCNT. kBuildIsa is tested against that bit, and without
  // it the test is skipped.
  if ((vx_detail::kBuildIsa & vx_detail::kBuildPopcnt) == 0) GTEST_SKIP() << "this build assumes no POPCNT";
  ASSERT_EQ(velt_InitFpAlg(), 0);
  // A normal init exports finger 0 as a stored template. The resources are then destroyed and
  // created again, so the refused init starts from fresh ones.
  vxtest::FillFinger(0, 6, 11, 12);
  const std::vector<uint8_t> stored = vxtest::ExportFinger(0);
  ASSERT_FALSE(stored.empty());
  velt_SensorResourceDestroy();
  ASSERT_EQ(velt_SensorResourceCreate(), 0);

  // Its calls list must stay empty while the library is refused.
  vxtest::ScriptedMatcher matcher;
  VxTestForceProcessorLacks(vx_detail::kBuildPopcnt);
  const uint32_t blocks = VxGetSafeAllocCount();
  log_.Clear();
  EXPECT_EQ(velt_InitFpAlg(), -1);
  // The refusal comes before any allocation: the block count is unchanged, the image buffer and
  // first template are null, and exactly one log line names POPCNT.
  EXPECT_EQ(VxGetSafeAllocCount(), blocks);
  EXPECT_EQ(g_fp_image_buf, nullptr);
  EXPECT_EQ(gEnrolledTemplate[0], nullptr);
  EXPECT_EQ(LogTexts(), std::vector<std::string>{"veltrix-lib:velt_InitFpAlg...the processor lacks POPCNT, which this "
                                                 "build of the library needs\n"});

  std::vector<uint8_t> frame = vxtest::FingerprintWindows(96, 96).at(0).data;
  // 0xEE marks outputs that a refused identify must not be relied on to set.
  uint8_t finger = 0xEE, updated = 0xEE;
  EXPECT_EQ(velt_IniAlgTplData(0, 0, static_cast<uint32_t>(stored.size()), stored.data()), -1);
  EXPECT_EQ(velt_EnrollByImage(0, 0, frame.data()), -1);
  EXPECT_EQ(velt_IdentifyByImage(frame.data(), 0, &finger, &updated), -1);
  EXPECT_TRUE(matcher.calls.empty());

  // The same library on a processor that has it all.
  VxTestForceProcessorLacks(0);
  // Clearing the forced lack with 0 lets init succeed, and the template stored earlier then
  // imports.
  ASSERT_EQ(velt_InitFpAlg(), 0);
  EXPECT_EQ(velt_IniAlgTplData(0, 0, static_cast<uint32_t>(stored.size()), stored.data()), 0);
}

// ---- store -------------------------------------------------------------------------------------

class StoreTest : public vxtest::FrontTest {
 protected:
  // Every store test starts from an initialised library, so the store records exist.
  void SetUp() override {
    FrontTest::SetUp();
    ASSERT_EQ(velt_InitFpAlg(), 0);
  }
};

TEST_F(StoreTest, DelTplMarksTheFingersMatchEntriesAndEmptiesIt) {
  // The ring holds finger ids. Deleting finger 2 turns each 2 into 255 and leaves 3, 0 and 4 in
  // place, while count[2] and total stay as they were.
  const uint32_t ring[6] = {2, 3, 2, 0, 4, 2};
  std::memcpy(gVeltMatchPriority->ring, ring, sizeof ring);
  gVeltMatchPriority->index[2][0] = 7;
  gVeltMatchPriority->index[3][0] = 8;
  gVeltMatchPriority->count[2] = 3;
  gVeltMatchPriority->total = 6;
  ST_VeltEnrollTemplate* f = gEnrolledTemplate[2];
  f->currentSubtemplatesNum = 3;
  f->coverage = 250;
  ASSERT_EQ(VxSetTplValidFlag(2), 0);
  f->subtemplates[0].templateBinDiscr[0] = 0x5A;
  gVeltTemplateExtraBufInfor->fingerId[10] = 2;
  gVeltTemplateExtraBufInfor->fingerId[11] = 3;
  gVeltTemplateExtraBufInfor->count = 2;

  // Deleting finger 2 zeroes its flag, counts, coverage and record size. Its descriptor buffers
  // stay allocated but are zeroed, and the extra slot that held finger 2 becomes 255 while finger
  // 3 keeps slot 11.
  EXPECT_EQ(VxDelTpl(2), 0);
  const uint32_t after[6] = {255, 3, 255, 0, 4, 255};
  EXPECT_EQ(0, std::memcmp(gVeltMatchPriority->ring, after, sizeof after));
  EXPECT_EQ(gVeltMatchPriority->ring[6], 0xFFFFFFFFu);
  EXPECT_EQ(gVeltMatchPriority->index[2][0], 255u);
  EXPECT_EQ(gVeltMatchPriority->index[2][19], 255u);
  EXPECT_EQ(gVeltMatchPriority->index[3][0], 8u);
  EXPECT_EQ(gVeltMatchPriority->count[2], 3u);
  EXPECT_EQ(gVeltMatchPriority->total, 6u);
  EXPECT_EQ(f->validFlg, 0);
  EXPECT_EQ(f->currentSubtemplatesNum, 0);
  EXPECT_EQ(f->coverage, 0u);
  EXPECT_EQ(f->recordSize, 0u);
  EXPECT_NE(f->subtemplates[0].templateBinDiscr, nullptr);
  EXPECT_EQ(f->subtemplates[0].templateBinDiscr[0], 0);
  EXPECT_EQ(gVeltTemplateExtraBufInfor->fingerId[10], 255);
  EXPECT_EQ(gVeltTemplateExtraBufInfor->fingerId[11], 3);
  EXPECT_EQ(gVeltTemplateExtraBufInfor->count, 0);

  log_.Clear();
  // Finger 5 is out of range: -1 and one log line giving the limit of 5.
  EXPECT_EQ(VxDelTpl(5), -1);
  EXPECT_EQ(LogTexts(),
            std::vector<std::string>{"veltrix-lib:VxDelTpl...fid(= 5) >= MAX_FINGERS_SUPPORTED(= 5), ret = -1\n"});
}

TEST_F(StoreTest, NeverAllocatedFingerDeletesAsNothing) {
  // Once the enrolled templates are freed, delete and clear answer 0, as for a finger with nothing
  // stored.
  VxFreeErollTemplate();
  EXPECT_EQ(VxDelTpl(1), 0);
  EXPECT_EQ(VxClearTpl(1), 0);
}

TEST_F(StoreTest, ValidFlagAndSaveTplData) {
  uint8_t type = 0;
  uint32_t size = 0;
  uint8_t data[4] = {};
  struct Case {
    const char* name;
    int16_t finger;
    bool nullArg;
    int32_t ret;
  };
  // Fingers 0 to 4 save, and fingers 5 and -1 are refused, as is a null type pointer.
  for (const Case& c : {Case{"finger 0", 0, false, 0}, Case{"finger 4", 4, false, 0}, Case{"finger 5", 5, false, -1},
                        Case{"finger -1", -1, false, -1}, Case{"null pointer", 1, true, -1}}) {
    const int32_t ret = VxSaveTplData(c.finger, c.nullArg ? nullptr : &type, &size, data);
    EXPECT_EQ(ret, c.ret) << c.name;
    // A save marks the finger valid, sets its order table to the identity (entry 95 is 95) and
    // sets the full record size.
    if (ret == 0) {
      const ST_VeltEnrollTemplate* f = gEnrolledTemplate[c.finger];
      EXPECT_EQ(f->validFlg, 1) << c.name;
      EXPECT_EQ(f->orderTable[95], 95) << c.name;
      EXPECT_EQ(f->recordSize, VX_ENROLL_RECORD_SIZE) << c.name;
    }
  }
  // Finger 1 was only passed with a null pointer, so it stays invalid. size and data are never
  // written in these cases.
  EXPECT_EQ(gEnrolledTemplate[1]->validFlg, 0);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(data[0], 0);

  // A valid finger keeps its order table.
  gEnrolledTemplate[0]->orderTable[0] = 9;
  EXPECT_EQ(VxSetTplValidFlag(0), 0);
  EXPECT_EQ(gEnrolledTemplate[0]->orderTable[0], 9);
  EXPECT_EQ(VxSetTplValidFlag(5), -1);
}

TEST_F(StoreTest, UpdateBufferClearAndReset) {
  // Clearing resets each slot: state 0, finger 255, index 0, used 0 and slot data zeroed. The
  // separate update-verify template keeps 0x11. Resetting the indices then restores slotIndex[k]
  // to k.
  TempalteBuf->slotState[3] = 1;
  TempalteBuf->slotFinger[3] = 2;
  TempalteBuf->used = 4;
  TempalteBuf->bufUpdateVerifyTemplate.templatePixValid[0] = 0x11;
  TempalteBuf->slots[3].templatePixValid[0] = 0x22;
  EXPECT_EQ(VxClearTempalteBuf(), 0);
  EXPECT_EQ(TempalteBuf->slotState[3], 0);
  EXPECT_EQ(TempalteBuf->slotFinger[3], 255);
  EXPECT_EQ(TempalteBuf->slotIndex[3], 0);
  EXPECT_EQ(TempalteBuf->used, 0);
  EXPECT_EQ(TempalteBuf->slots[3].templatePixValid[0], 0);
  EXPECT_EQ(TempalteBuf->bufUpdateVerifyTemplate.templatePixValid[0], 0x11);
  EXPECT_EQ(VxResetTempalteBufIndex(), 0);
  EXPECT_EQ(TempalteBuf->slotIndex[3], 3);

  // With the buffer freed, both clear functions return -1 and log one line each, and
  // VxInitTempalteBuf makes it again.
  VxFreeTempalteBuf();
  log_.Clear();
  EXPECT_EQ(VxClearTempalteBuf(), -1);
  EXPECT_EQ(VxClearExtraTempalteBuf(0), -1);
  EXPECT_EQ(LogTexts().size(), 2u);
  EXPECT_EQ(VxInitTempalteBuf(), 0);
}

TEST_F(StoreTest, SampleAreaGoesIntoTheUpdateSample) {
  // The area set to 73 through the setter is stored both in the update sample and for the getter.
  vxtest::ScopedSetting<uint16_t> area(VxSampleFrameArea, VxSetSampleFrameArea, 73);
  EXPECT_EQ(gVeltTempupdateInfor->imageArea, 73);
  EXPECT_EQ(VxSampleFrameArea(), 73);
  // Without the library's state the value is still kept for the getter.
  VxFreeAlgorithm();
  VxSetSampleFrameArea(41);
  EXPECT_EQ(VxSampleFrameArea(), 41);
}

TEST_F(StoreTest, IdentificationStateRecordsAreMadeAfreshAndReleased) {
  // Creating a record that already exists resets its contents without changing the number of live
  // blocks.
  const uint32_t live = VxGetSafeAllocCount();
  gVeltMatchPriority->ring[3] = 2;
  gVeltMatchPriorityFirstUse = 1;
  ASSERT_EQ(VxCreateMatchPriority(), 0);
  EXPECT_EQ(gVeltMatchPriority->ring[3], VX_NO_ENTRY);
  EXPECT_EQ(gVeltMatchPriorityFirstUse, 0);
  gWeakMatchPool->recordCount = 4;
  ASSERT_EQ(VxCreateWeakMatchPool(), 0);
  EXPECT_EQ(gWeakMatchPool->recordCount, 0);
  gVeltTempupdateInfor->state = 1;
  ASSERT_EQ(VxCreateUpdateSample(), 0);
  EXPECT_EQ(gVeltTempupdateInfor->state, 0u);
  EXPECT_EQ(gVeltTempupdateInfor->fingerId, 255);
  EXPECT_NE(gVeltTempupdateInfor->updateVerifyTemplate.templatePixValid, nullptr);
  EXPECT_EQ(VxGetSafeAllocCount(), live);
  VxFreeUpdateSample();
  VxFreeMatchPriority();
  VxFreeWeakMatchPool();
  // Freeing the weak pool a second time, with its pointer already null, must be harmless.
  VxFreeWeakMatchPool();
  EXPECT_EQ(gVeltTempupdateInfor, nullptr);
  EXPECT_EQ(gVeltMatchPriority, nullptr);
  EXPECT_EQ(gWeakMatchPool, nullptr);
  // Refused memory leaves nothing behind.
  for (int32_t (*create)() : {VxCreateUpdateSample, VxCreateMatchPriority, VxCreateWeakMatchPool}) {
    vxtest::ForEachAllocFailure([&] {
      const int32_t ret = create();
      if (ret != 0) return;
      VxFreeUpdateSample();
      VxFreeMatchPriority();
      VxFreeWeakMatchPool();
    });
  }
}

}  // namespace lifecycle_test
