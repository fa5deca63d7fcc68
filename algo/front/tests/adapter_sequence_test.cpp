// The host adapter's configuration sequence: every setting it gives reaches its reader, the
// listing it ends with, and the library's blocks all come back at destroy.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "state/vx_alg_infor.h"
#include "front/vx_config.h"
#include "state/vx_front_state.h"
#include "front/vx_resources.h"
#include "front/vx_setters.h"
#include "match/vx_sub_template.h"
#include "image/vx_alloc.h"
#include "state/vx_match_cfg.h"
#include "net/vx_net_records.h"
#include "state/vx_quality_cfg.h"
#include "state/vx_sensor.h"
#include "test_support/vx_adapter_sequence.h"

namespace adapter_sequence_test {

namespace {

// Adds nothing to ConfiguredLibraryTest. The tests use its Configure(cols, rows), which must
// answer 0, its settings_ record of what the sequence gave, and its log capture.
class AdapterSequenceTest : public vxtest::ConfiguredLibraryTest {};

// One check that pairs a live reader in the library with the value the adapter settings imply for
// it. A failure is reported under the check's name.
struct Reading {
  const char* name;
  // Reads the value where the library's own code reads it: a getter, a global, or a field of a
  // shared record. It is widened to double so int and float readers share one type.
  std::function<double()> read;
  // Derives the expected value from the settings. Lambdas that ignore the settings return a value
  // the sequence installs whatever it is given. Derived cases add arithmetic: if
  // enroll_max_templates were 12, both enroll limits must read 15.
  std::function<double(const vxtest::AdapterSettings&)> expected;
};

using D = vxtest::AdapterSettings;

// Each setting the sequence gives, read where its readers read it.
const Reading kReadings[] = {
    {"image cols", [] { return VxCfgImageCols(); }, [](const D& d) { return d.width; }},
    {"image rows", [] { return VxCfgImageRows(); }, [](const D& d) { return d.height; }},
    {"record cols", [] { return gVeltConfigInfo->cols; }, [](const D& d) { return d.width; }},
    {"chip id", [] { return VxGetIcInfo(); }, [](const D& d) { return d.chip_type; }},
    {"quality chip id", [] { return VxCfgChipId(); }, [](const D& d) { return d.chip_type; }},
    {"chip id copy", [] { return gVeltChipIdCopy; }, [](const D& d) { return d.chip_type; }},
    {"spi chip type", [] { return g_vxSpiObj->chipType; }, [](const D& d) { return d.chip_type; }},
    {"net chip code", [] { return gNoneFingerChipCode; }, [](const D& d) { return d.chip_type; }},
    // The selection installs the nets of the configured chip (8 back-mounted, 9 side-mounted) and
    // a fake-finger net only for fake-finger mode 2.
    {"non-finger net", [] { return gNoneFingerNet.mode; }, [](const D&) { return 1; }},
    {"fake-finger net", [] { return gFakeFingerNet.mode; },
     [](const D& d) { return d.fakeFingerDetectMode == 2 ? 1 : -1; }},
    {"record image bit", [] { return gVeltConfigInfo->imageBit; }, [](const D& d) { return d.imageBit; }},
    {"module type", [] { return gVeltModuleType; }, [](const D& d) { return d.moduleType; }},
    {"algo mode", [] { return VxCfgAlgoMode(); }, [](const D& d) { return d.algorithm_mode; }},
    {"non-finger version", [] { return gVeltConfigInfo->nonFingerVer; }, [](const D&) { return 1; }},
    {"non-finger flag", [] { return gVeltConfigInfo->nonFingerFlag; }, [](const D&) { return 0; }},
    {"enroll non-finger level", [] { return gVeltConfigInfo->enrollNonFingerLevel; }, [](const D&) { return 1; }},
    {"identify non-finger level", [] { return gVeltConfigInfo->identifyNonFingerLevel; }, [](const D&) { return 2; }},
    {"fake mode", [] { return gAlgInfor.fakeFingerDetect; }, [](const D& d) { return d.fakeFingerDetectMode; }},
    {"fake method", [] { return gVeltConfigInfo->fakeFingerMethod; },
     [](const D& d) { return d.fakeFingerDetectMethod; }},
    {"fake sensitivity", [] { return gVeltConfigInfo->fakeFingerSensitivity; },
     [](const D& d) { return d.fakeFingerDetectSensitivity; }},
    {"foreign body", [] { return VxCfgForeignBodyAttackEn(); }, [](const D& d) { return d.ForeignBodyAttackEn; }},
    {"spa", [] { return VxCfgSpaEn(); }, [](const D& d) { return d.spa_enable; }},
    {"bad pixel (quality)", [] { return VxCfgBadPixBitRef(); }, [](const D& d) { return d.BadPixBit; }},
    {"bad pixel (extraction)", [] { return VxCfgBadPixRefEn(); }, [](const D& d) { return d.BadPixBit; }},
    {"valid bit", [] { return VxCfgValidPixFilterEn(); }, [](const D&) { return 0; }},
    {"adjust match", [] { return VxCfgAdjustMatch(); }, [](const D&) { return 1; }},
    {"slide enroll", [] { return g_vxSlideEnrollObj->slide_enroll_en; }, [](const D&) { return 0; }},
    {"enroll non-finger", [] { return gVeltConfigInfo->enrollNonFingerDetect; },
     [](const D& d) { return d.non_finger_for_enroll; }},
    {"duplicate check", [] { return gVeltConfigInfo->duplicateCheckEn; },
     [](const D& d) { return d.enroll_duplicate_area_check_enable; }},
    {"template limit", [] { return gAlgInfor.algMaxTplCount; }, [](const D& d) { return d.algorithm_max_templates; }},
    {"enroll limit", [] { return gAlgInfor.enrollMaxTplCount; }, [](const D& d) { return d.enroll_max_templates + 3; }},
    {"record enroll limit", [] { return gVeltConfigInfo->enrollMaxTpl; },
     [](const D& d) { return d.enroll_max_templates + 3; }},
    {"reserved", [] { return gVeltConfigInfo->reservedConfig; }, [](const D&) { return 3; }},
    {"enroll area", [] { return gVeltConfigInfo->enrollAreaThr; },
     [](const D& d) { return static_cast<int>(d.valid_area_scale * 100.0f); }},
    {"enroll quality", [] { return gVeltConfigInfo->imageQualityScore; },
     [](const D& d) { return d.image_quality_score; }},
    {"enroll cond", [] { return gVeltConfigInfo->validCondScale; },
     [](const D& d) { return d.image_valid_cond_scale; }},
    {"tips", [] { return gVeltConfigInfo->enrollmentTipsEn; }, [](const D& d) { return d.enrollment_tips_enable; }},
    {"tips max area", [] { return gVeltConfigInfo->tipsMaxArea; },
     [](const D& d) { return d.enroll_maxArea_threshold; }},
    {"tips angle", [] { return gVeltConfigInfo->tipsAngle; }, [](const D& d) { return d.enroll_angle_threshold; }},
    {"identify non-finger", [] { return gVeltConfigInfo->identifyNonFingerDetect; },
     [](const D& d) { return d.non_finger_for_verify; }},
    {"match FAR level", [] { return VxCfgFarLevel(); }, [](const D& d) { return d.verify_level; }},
    {"base FAR level", [] { return VxBaseFarLevel(); }, [](const D& d) { return d.verify_level; }},
    {"recall", [] { return VxRecallSwitch(); }, [](const D&) { return 1; }},
    {"verify area", [] { return gVeltConfigInfo->verifyAreaThr; },
     [](const D& d) { return static_cast<int>(d.verify_valid_area_scale * 100.0f); }},
    {"verify quality", [] { return gVeltConfigInfo->verifyQualityScore; },
     [](const D& d) { return d.verify_quality_score; }},
    {"verify cond", [] { return gVeltConfigInfo->verifyValidCondScale; },
     [](const D& d) { return d.verify_valid_cond_scale; }},
    {"rescan count", [] { return g_vxSlideEnrollObj->rescanCnt; }, [](const D&) { return 3; }},
    {"overlap", [] { return gVeltConfigInfo->rescanOverlapAreaThr; }, [](const D&) { return 100; }},
    {"multi area", [] { return VxCfgMultiAreaMatch(); }, [](const D&) { return 0; }},
    {"cross check", [] { return VxCfgMulTemplateCrossCheckEn(); },
     [](const D& d) { return d.mulTemplate_cross_check_en; }},
    {"template buffer", [] { return gAlgInfor.templateBuffEn; }, [](const D& d) { return d.template_buffer_enable; }},
    {"classifier", [] { return VxCfgClassifierOn(); }, [](const D&) { return 1; }},
    {"update FAR level", [] { return gAlgInfor.updateFarLevel; }, [](const D& d) { return d.update_level; }},
    {"update outside", [] { return gAlgInfor.updateOutsideEn; },
     [](const D& d) { return d.update_template_outside_enable; }},
    {"bin enhance", [] { return VxCfgBinImageEnhance(); }, [](const D&) { return 0; }},
    {"stretch", [] { return VxCfgImageStretch(); }, [](const D&) { return 0; }},
    {"filter enhance", [] { return gVeltConfigInfo->filterEnhanceEn; }, [](const D& d) { return d.filter_enhance_en; }},
    {"filter cond", [] { return gVeltConfigInfo->filterEnhanceCond; }, [](const D&) { return 80; }},
    {"timing", [] { return VxPrintFuncTime(); }, [](const D&) { return 0; }},
    {"interrupt mode", [] { return gVeltConfigInfo->interrupt_mode; }, [](const D&) { return 1; }},
    {"transfer bytes", [] { return g_vxSpiObj->TransferBytesMax; }, [](const D&) { return 7752; }},
    {"slide frames", [] { return gVeltSlideFrameCnt; }, [](const D&) { return 3; }},  // raised to the rescan count
    {"std dev", [] { return g_vxSlideEnrollObj->stdDevThr; }, [](const D&) { return 225; }},
    {"dirty quality", [] { return gVeltConfigInfo->dirtyQuality; }, [](const D& d) { return d.dirty_finger_quality; }},
    {"quick verify", [] { return gVeltConfigInfo->verifyQuicklyEn; },
     [](const D& d) { return d.quickly_verify_enable; }},
    {"improved level", [] { return gAlgInfor.improvedLevel; }, [](const D& d) { return d.improve_level; }},
    {"improved FRR", [] { return gAlgInfor.improvedFrrEn; }, [](const D& d) { return d.improve_enable; }},
    {"update area", [] { return gAlgInfor.updateAreaThreshold; },
     [](const D& d) { return d.update_template_area_threshold; }},
    {"update threshold", [] { return gAlgInfor.updateThreshold; },
     [](const D& d) { return d.update_template_threshold; }},
    {"log mode copy", [] { return gVeltConfigInfo->debugInfoSwitch; }, [](const D& d) { return d.debug_info_switch; }},
    {"log level", [] { return g_vxLogLevel; }, [](const D& d) { return d.logLevel; }},
};

// Runs the whole sequence twice on one fixture, square and then tall. Each reading is checked
// after each run, so a value the second run fails to replace shows up as a mismatch wherever the
// settings for the two sizes differ.
TEST_F(AdapterSequenceTest, EverySettingReachesItsReader) {
  for (auto [cols, rows] : {std::pair{96, 96}, std::pair{40, 196}}) {
    // Both sizes fit in uint8_t (196 is the largest), so the casts lose nothing.
    ASSERT_EQ(Configure(static_cast<uint8_t>(cols), static_cast<uint8_t>(rows)), 0);
    // Attached to every failure, so a mismatch names the size it happened at.
    const std::string at = std::to_string(cols) + " x " + std::to_string(rows);
    // EXPECT_FLOAT_EQ compares within a few ULPs after a cast to float. Integer readings stay
    // exact up to 2^24, and float settings such as the scale products need no exact double match.
    for (const Reading& r : kReadings)
      EXPECT_FLOAT_EQ(static_cast<float>(r.read()), static_cast<float>(r.expected(settings_))) << r.name << ", " << at;
  }
}

// Configures 40 x 196 and then 96 x 96 on the same fixture. The second set of values shows that
// the size-dependent tuning is recomputed on each Configure rather than kept from the first.
TEST_F(AdapterSequenceTest, SizeDependentTuningOfBothSets) {
  ASSERT_EQ(Configure(40, 196), 0);
  // The tall size selects chip 9. The alternate-matcher switch checked below depends on it.
  EXPECT_EQ(settings_.chip_type, 9);
  EXPECT_EQ(VxCfgMaxFeatureNum(), 200);
  EXPECT_FLOAT_EQ(VxCfgContrThr(), 0.04f);
  EXPECT_EQ(VxCfgCurvThr(), 15);
  // The FAR step tables give 20 for level 14 in the match table and 19 in the update table. These
  // are the values the FAR-level test expects for level 14.
  EXPECT_EQ(gAutoMatchLevel.upperMatchLevel, 20);   // level 14
  EXPECT_EQ(gAutoMatchLevel.upperUpdateLevel, 19);  // level 14
  EXPECT_EQ(VxCfgAltMatcherEn(), 0);                // mode 4 with chip 9
  // The buffer size of the first subtemplate of the first enrolled template depends on the image
  // size. It must change from 984 to 1160 after the second Configure.
  EXPECT_EQ(gEnrolledTemplate[0]->subtemplates[0].binBufSize, 984u);
  ASSERT_EQ(Configure(96, 96), 0);
  EXPECT_EQ(VxCfgMaxFeatureNum(), 160);
  EXPECT_FLOAT_EQ(VxCfgContrThr(), 0.08f);
  EXPECT_EQ(gAutoMatchLevel.upperMatchLevel, 21);   // level 15
  // At this size the match and update sets take different levels, 15 and 16. Both tables give 21
  // for these levels, so the two uppers are equal.
  EXPECT_EQ(gAutoMatchLevel.upperUpdateLevel, 21);  // level 16
  EXPECT_EQ(gEnrolledTemplate[0]->subtemplates[0].binBufSize, 1160u);
}

// The callback comes last: nothing of the earlier steps reaches the host, the listing does.
TEST_F(AdapterSequenceTest, OnlyTheListingReachesTheHost) {
  // The log mode and level are set before the capture is cleared. The captured lines are then only
  // what Configure itself sends under these settings.
  VxSetLogMode(0);
  VxSetLogLevel(3);
  // Cleared so that nothing from the fixture's own setup is counted.
  log_.Clear();
  ASSERT_EQ(Configure(96, 96), 0);
  const auto texts = LogTexts();
  ASSERT_FALSE(texts.empty());
  // The listing's header must be the first captured line. Any earlier line would mean an earlier
  // step reached the host.
  EXPECT_EQ(texts.front(), "veltrix-lib://............Sensor And Algo Config............\n");
  std::string listing;
  // Each captured text carries its own newline, so plain concatenation rebuilds the listing byte
  // for byte.
  for (const std::string& t : texts) listing += t;
  // If the golden file cannot be opened, streaming its buffer writes nothing. The golden string is
  // then empty and the comparison fails.
  std::ifstream in(vxtest::TestDataPath("front/listing_adapter_96.txt"));
  std::stringstream golden;
  golden << in.rdbuf();
  EXPECT_EQ(listing, golden.str());
}

TEST_F(AdapterSequenceTest, DestroyGivesEveryBlockBack) {
  // Destroys the fixture's configured state first, so the starting count excludes it.
  velt_SensorResourceDestroy();
  for (auto [cols, rows] : {std::pair{96, 96}, std::pair{40, 196}}) {
    // The count rises with each allocation and falls with each release, so it counts the blocks
    // still held.
    const uint32_t start = VxGetSafeAllocCount();
    ASSERT_EQ(Configure(static_cast<uint8_t>(cols), static_cast<uint8_t>(rows)), 0);
    // More than 1000 new blocks must be live after Configure. Without this, the equality after
    // destroy could hold because nothing was allocated.
    EXPECT_GT(VxGetSafeAllocCount(), start + 1000);
    velt_SensorResourceDestroy();
    // Destroy must release exactly what this Configure took. The check runs for each size, since
    // the sizes allocate different amounts.
    EXPECT_EQ(VxGetSafeAllocCount(), start) << cols << " x " << rows;
  }
}

}  // namespace

}  // namespace adapter_sequence_test
