// The configuration setters: where each value lands, the computed setters and their refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "state/vx_alg_infor.h"
#include "front/vx_config.h"
#include "front/vx_resources.h"
#include "front/vx_setters.h"
#include "state/vx_match_cfg.h"
#include "net/vx_net_defs.h"
#include "net/vx_net_records.h"
#include "net/vx_net_weights.h"
#include "state/vx_quality_cfg.h"
#include "state/vx_sensor.h"
#include "state/vx_sensor_cmd.h"
#include "test_support/vx_front_fixture.h"

namespace setters_test {

namespace {

using SettersTest = vxtest::FrontTest;

const VeltConfigInfo& C() { return *gVeltConfigInfo; }

// One row of the table below: a setter call, the read that should see its effect, and the number
// expected there.
struct SetterCase {
  // Printed with a failing comparison, so each row's name should be unique.
  const char* name;
  // Called once per row, after the resources are recreated; it may hold its own EXPECT, as the
  // interrupt-mode row does.
  std::function<void()> set;
  std::function<double()> read;
  // Kept as double so integer fields, hex flags and float thresholds share one column.
  double expected;
};

// One row per setter (and per value that lands somewhere of its own): what a call stores and
// where the stages read it.
TEST_F(SettersTest, EachSetterStoresWhereItsReadersLook) {
  // Rows show where a stored value differs from its argument. 0x113 reaches the settings whole but
  // lands in the record as 0x13. A foreign-body switch of 7 reads 1 through the accessor. 15*15+1
  // stays 226. An area scale of 0.755 gives a threshold of 75, and 0.45 gives 45. Non-finger
  // version 3 becomes 1, and true/false mode 3 becomes 2. An overlap of 150 is capped at 100 while
  // 99 passes. Algo mode 7 reads 1 through its accessor while 5 reads 5. Levels 2, 8 and 9 give
  // thresholds 0.3, 0.9 and 0.5.
  const SetterCase cases[] = {
      {"EnrollMaxTpl record", [] { velt_SetEnrollMaxTpl(0x113); }, [] { return C().enrollMaxTpl; }, 0x13},
      {"EnrollMaxTpl settings", [] { velt_SetEnrollMaxTpl(0x113); }, [] { return gAlgInfor.enrollMaxTplCount; }, 0x113},
      {"FpAlgMaxTpl record", [] { velt_SetFpAlgMaxTpl(60); }, [] { return C().algMaxTpl; }, 60},
      {"FpAlgMaxTpl settings", [] { velt_SetFpAlgMaxTpl(60); }, [] { return gAlgInfor.algMaxTplCount; }, 60},
      {"ForeignBody record", [] { velt_SetForeignBodyAttackSwitch(7); }, [] { return C().foreignBodyAttackEn; }, 7},
      {"ForeignBody accessor", [] { velt_SetForeignBodyAttackSwitch(7); }, [] { return VxCfgForeignBodyAttackEn(); },
       1},
      {"TransferBytesMax", [] { velt_SetTransferBytesMax(7752); }, [] { return g_vxSpiObj->TransferBytesMax; }, 7752},
      {"HostFlagA", [] { velt_SetHostFlagA(9); }, [] { return g_vxSpiObj->hostFlagA; }, 9},
      {"HostFlagB spi", [] { velt_SetHostFlagB(8); }, [] { return g_vxSpiObj->hostFlagB; }, 8},
      {"HostFlagB sensor", [] { velt_SetHostFlagB(8); }, [] { return g_vxSensorObj->hostFlagB; }, 8},
      {"HostFlagC", [] { velt_SetHostFlagC(6); }, [] { return g_vxSensorObj->hostFlagC; }, 6},
      {"StdDevThr", [] { velt_InitStandardDeviationThr(15 * 15 + 1); }, [] { return g_vxSlideEnrollObj->stdDevThr; },
       226},
      {"ModuleType global", [] { velt_SetModuleType(300); }, [] { return gVeltModuleType; }, 300},
      {"ModuleType not the record", [] { velt_SetModuleType(300); }, [] { return C().moduleType; }, 0},
      {"VerifyQuicklyEn", [] { velt_VerifyQuicklyEn(1); }, [] { return C().verifyQuicklyEn; }, 1},
      {"SpaEn record", [] { velt_SpaEn(0); }, [] { return C().spaEn; }, 0},
      {"SpaEn accessor", [] { velt_SpaEn(0); }, [] { return VxCfgSpaEn(); }, 0},
      {"FilterEnhanceEn", [] { velt_SetFilterEnhanceEn(1); }, [] { return C().filterEnhanceEn; }, 1},
      {"FilterEnhance cond", [] { velt_SetFilterEnhance(1, 44); }, [] { return C().filterEnhanceCond; }, 44},
      {"TipsEn", [] { velt_SetEnrollmentTipsEn(0x10003); }, [] { return C().enrollmentTipsEn; }, 0x10003},
      {"TipsParameter max", [] { velt_SetEnrollmentTipsParameter(41, 81, 2, 11); }, [] { return C().tipsMaxArea; }, 81},
      {"TipsParameter angle", [] { velt_SetEnrollmentTipsParameter(41, 81, 2, 11); }, [] { return C().tipsAngle; }, 11},
      {"QualityScore", [] { velt_SetImageQualityScore(25); }, [] { return C().imageQualityScore; }, 25},
      {"VerifyQualityScore", [] { velt_SetImageVerifyQualityScore(26); }, [] { return C().verifyQualityScore; }, 26},
      {"DuplicateCheck", [] { velt_EnrollmentDuplicateCheckEn(1); }, [] { return C().duplicateCheckEn; }, 1},
      {"AreaScale 0.755 threshold", [] { velt_SetImageValidAreaScale(0.755f); }, [] { return C().enrollAreaThr; }, 75},
      {"AreaScale 0.755 scale", [] { velt_SetImageValidAreaScale(0.755f); }, [] { return C().validAreaScale; }, 0.755f},
      {"VerifyAreaScale 0.4", [] { velt_SetImageVerifyValidAreaScale(0.45f); }, [] { return C().verifyAreaThr; }, 45},
      {"SlideEnrollArea", [] { velt_SetSlideEnrollAreaThreshold(70); }, [] { return C().slideEnrollAreaThr; }, 70},
      {"ValidCond", [] { velt_SetImageValidCondScale(21); }, [] { return C().validCondScale; }, 21},
      {"VerifyValidCond", [] { velt_SetImageVerifyValidCondScale(31); }, [] { return C().verifyValidCondScale; }, 31},
      {"FilterEnhanceCond", [] { velt_SetFilterEnhanceCond(55); }, [] { return C().filterEnhanceCond; }, 55},
      {"SlideCount", [] { velt_SetSlideCountThreshold(4); }, [] { return C().slideCountThr; }, 4},
      {"SlideIdentifyArea", [] { velt_SetSlideIdentifyAreaThreshold(81); }, [] { return C().slideIdentifyAreaThr; },
       81},
      {"SlideIdentifyLow", [] { velt_SetSlideIdentifyLowAreaThreshold(51); },
       [] { return C().slideIdentifyLowAreaThr; }, 51},
      {"EnrollNonFinger", [] { velt_EnrollNonFingerDetect(1); }, [] { return C().enrollNonFingerDetect; }, 1},
      {"EnrollNonFingerNet", [] { velt_EnrollNonFingerDetectNet(1); }, [] { return C().enrollNonFingerNet; }, 1},
      {"IdentifyNonFinger", [] { velt_IdentifyNonFingerDetect(1); }, [] { return C().identifyNonFingerDetect; }, 1},
      {"IdentifyNonFingerNet on", [] { velt_IdentifyNonFingerDetectNet(5); }, [] { return C().identifyNonFingerNet; },
       2},
      {"NonFingerVer 3 -> 1", [] { velt_SetNonFingerDetectVer(3); }, [] { return C().nonFingerVer; }, 1},
      {"NonFingerVer settings", [] { velt_SetNonFingerDetectVer(3); }, [] { return gAlgInfor.nonFingerDetect; }, 1},
      {"NonFingerDetect third", [] { velt_SetNonFingerDetect(0, 0, 4); }, [] { return C().identifyNonFingerLevel; }, 4},
      {"TrueFalse 3 -> 2", [] { velt_SetTrueFalseFingerDetect(3); }, [] { return C().fakeFingerMode; }, 2},
      {"Fake (5,1,1) mode", [] { velt_SetFakeFingerDetect(5, 1, 1); }, [] { return C().fakeFingerMode; }, 2},
      {"Fake (5,1,1) settings", [] { velt_SetFakeFingerDetect(5, 1, 1); }, [] { return gAlgInfor.fakeFingerDetect; },
       2},
      {"Fake method", [] { velt_SetFakeFingerDetect(1, 3, 4); }, [] { return C().fakeFingerMethod; }, 3},
      {"Fake sensitivity", [] { velt_SetFakeFingerDetect(1, 3, 4); }, [] { return C().fakeFingerSensitivity; }, 4},
      {"NonFingerLevel flag", [] { velt_SetNonFingerLevel(1, 2); }, [] { return C().nonFingerFlag; }, 1},
      {"NonFingerLevel level", [] { velt_SetNonFingerLevel(1, 2); }, [] { return C().enrollNonFingerLevel; }, 2},
      {"NonFingerLevel 2 thr", [] { velt_SetNonFingerLevel(1, 2); }, [] { return gVeltNonFingerThr; }, 0.3f},
      {"NonFingerLevel 8 thr", [] { velt_SetNonFingerLevel(0, 8); }, [] { return gVeltNonFingerThr; }, 0.9f},
      {"NonFingerLevel 9 thr", [] { velt_SetNonFingerLevel(0, 9); }, [] { return gVeltNonFingerThr; }, 0.5f},
      {"ValidBitRef", [] { velt_SetValidBitRef(7); }, [] { return VxCfgValidPixFilterEn(); }, 1},
      {"BadPixBitRef record", [] { velt_SetBadPixBitRef(2); }, [] { return C().badPixBitRef; }, 2},
      {"BadPixBitRef quality", [] { velt_SetBadPixBitRef(2); }, [] { return VxCfgBadPixBitRef(); }, 2},
      {"BadPixBitRef extraction", [] { velt_SetBadPixBitRef(2); }, [] { return VxCfgBadPixRefEn(); }, 2},
      {"ImproveFeature", [] { velt_SetImproveFeatureEn(1); }, [] { return C().improveFeatureEn; }, 1},
      {"Stretch record", [] { velt_SetImageStretchEn(1); }, [] { return C().imageStretchEn; }, 1},
      {"Stretch accessor", [] { velt_SetImageStretchEn(1); }, [] { return VxCfgImageStretch(); }, 1},
      {"Classifier", [] { velt_SetClassifierOn(1); }, [] { return VxCfgClassifierOn(); }, 1},
      {"Abnormal", [] { velt_SetAbnormalImgDetectMode(2); }, [] { return C().abnormalImgDetectMode; }, 2},
      {"Negative", [] { velt_SetNegativeTemplateBuffEn(1); }, [] { return gAlgInfor.negativeTemplateBuffEn; }, 1},
      {"CrossCheck", [] { velt_SetMulTemplateCrossCheckEn(1); }, [] { return VxCfgMulTemplateCrossCheckEn(); }, 1},
      {"AdjustMatch", [] { velt_SetAdjustMatchEn(0); }, [] { return VxCfgAdjustMatch(); }, 0},
      {"UpdateOutside", [] { velt_UpdateTemplateOutsideEn(0); }, [] { return gAlgInfor.updateOutsideEn; }, 0},
      {"Reserved", [] { velt_SetReservedConfig(3); }, [] { return C().reservedConfig; }, 3},
      {"ForceIdentify", [] { velt_SetForceIdentifyEnable(0); }, [] { return C().forceIdentifyEn; }, 0},
      {"AlgoMode 7 record", [] { velt_SetAlgoMode(7); }, [] { return C().algoMode; }, 7},
      {"AlgoMode 7 accessor", [] { velt_SetAlgoMode(7); }, [] { return VxCfgAlgoMode(); }, 1},
      {"AlgoMode 5 accessor", [] { velt_SetAlgoMode(5); }, [] { return VxCfgAlgoMode(); }, 5},
      {"UpdateThreshold", [] { velt_SetUpdateTemplateThreshold(60); }, [] { return gAlgInfor.updateThreshold; }, 60},
      {"UpdateArea", [] { velt_SetUpdateTemplateAreaThreshold(15); }, [] { return gAlgInfor.updateAreaThreshold; }, 15},
      {"ImprovedFrr", [] { velt_SetImprovedFrrEn(1); }, [] { return gAlgInfor.improvedFrrEn; }, 1},
      {"ImprovedLevel", [] { velt_SetImprovedLevel(15); }, [] { return gAlgInfor.improvedLevel; }, 15},
      {"TemplateBuff", [] { velt_SetTemplateBuffEn(1); }, [] { return gAlgInfor.templateBuffEn; }, 1},
      {"TemplateExtra", [] { velt_SetTemplateExtraEn(0); }, [] { return gAlgInfor.templateExtraEn; }, 0},
      {"ImageDataFlag", [] { velt_SetImageDataFlag(0); }, [] { return C().image_repeat_mode; }, 0},
      {"RescanCnt record", [] { velt_SetImageRescanCnt(4); }, [] { return C().imageRescanCnt; }, 4},
      {"RescanCnt slide", [] { velt_SetImageRescanCnt(4); }, [] { return g_vxSlideEnrollObj->rescanCnt; }, 4},
      {"NormalRescan", [] { velt_SetNormalImageRescanCnt(6); }, [] { return C().normalImageRescanCnt; }, 6},
      {"Overlap 150 -> 100", [] { velt_SetRescanOverlapAreaThreshold(150); }, [] { return C().rescanOverlapAreaThr; },
       100},
      {"Overlap 99", [] { velt_SetRescanOverlapAreaThreshold(99); }, [] { return C().rescanOverlapAreaThr; }, 99},
      {"ImageSave", [] { velt_SetImageSaveEn(1); }, [] { return C().imageSaveEn; }, 1},
      {"SlideEnrollEn", [] { velt_SetSlideEnrollEn(3); }, [] { return g_vxSlideEnrollObj->slide_enroll_en; }, 3},
      {"SlideEnrollOpt", [] { velt_SetSlideEnrollOpt(2); }, [] { return g_vxSlideEnrollObj->slideEnrollOpt; }, 2},
      {"OneSlideMax", [] { velt_SetOneSlideEnrollMaxTpls(9); }, [] { return C().oneSlideEnrollMaxTpls; }, 9},
      {"Arealap", [] { velt_SetSlideEnrollArealapThreshold(61); }, [] { return C().slideEnrollArealapThr; }, 61},
      {"EnrollSpeed", [] { velt_SetSlideEnrollSpeedThreshold(62); }, [] { return C().slideEnrollSpeedThr; }, 62},
      {"VerifySpeed", [] { velt_SetSlideVerifySpeedThreshold(63); }, [] { return C().slideVerifySpeedThr; }, 63},
      {"FastSlide", [] { velt_SetFastSlideAccept(1); }, [] { return C().fastSlideAccept; }, 1},
      {"SmallAreaUpdate", [] { velt_SetSmallAreaImageUpdateEn(0); }, [] { return C().smallAreaImageUpdateEn; }, 0},
      {"GetImageCnt global", [] { velt_SetSlideEnrollGetImageCnt(40); }, [] { return gVeltSlideFrameCnt; }, 40},
      {"GetImageCnt slide", [] { velt_SetSlideEnrollGetImageCnt(40); }, [] { return g_vxSlideEnrollObj->getImageCnt; },
       40},
      {"UselessLimit", [] { velt_SetUselessLimit(5); }, [] { return g_vxSlideEnrollObj->uselessLimit; }, 5},
      {"SlideScale", [] { velt_SetSlideScale(0.5f); }, [] { return C().slideScale; }, 0.5f},
      {"McuInterrupMode", [] { EXPECT_EQ(velt_SetMcuInterrupMode(1), 0); }, [] { return C().interrupt_mode; }, 1},
      {"NoiseFilter", [] { velt_SetImageNoiseFilter(1); }, [] { return C().imageNoiseFilter; }, 1},
      {"MLOGO 5 -> 1", [] { velt_SetMLOGOEnhance(5); }, [] { return C().mlogoEnhance; }, 1},
      {"Contrast on 5 -> 1", [] { velt_SetImageContrastEnhance(5, 6, 7); }, [] { return C().contrastEnhanceEn; }, 1},
      {"Contrast b", [] { velt_SetImageContrastEnhance(5, 6, 7); }, [] { return C().contrastEnhanceB; }, 7},
      {"Dirty quality", [] { velt_SetDirtyParameter(1, 20, 21); }, [] { return C().dirtyQuality; }, 20},
      {"Dirty cond", [] { velt_SetDirtyParameter(1, 20, 21); }, [] { return C().dirtyCond; }, 21},
      {"MultiArea", [] { velt_SetMultiAreaMatchEn(1); }, [] { return VxCfgMultiAreaMatch(); }, 1},
      {"BinEnhance", [] { velt_SetBinImageEnhance(1); }, [] { return VxCfgBinImageEnhance(); }, 1},
      {"LastIdentify", [] { velt_SetLastIdentifyResult(3); }, [] { return gVeltLastIdentifyResult[1]; }, 3},
      {"MemoryPool record", [] { velt_SetMemoryPoolEnable(1); }, [] { return C().memoryPoolEn; }, 1},
      {"RuberTest", [] { velt_SetRuberTestEnable(1); }, [] { return C().ruberTestEn; }, 1},
      {"ImageBit record", [] { velt_SetImageBit(1); }, [] { return C().imageBit; }, 1},
      // Without host hooks the chip never answers: the SPI instance keeps its default.
      {"ImageBit spi unchanged", [] { velt_SetImageBit(0); }, [] { return g_vxSpiObj->imageBit; }, 1},
      {"DebugInfoSwitch", [] { velt_DebugInfoSwitch(2); }, [] { return C().debugInfoSwitch; }, 2},
      {"LogLevel", [] { velt_SetLogLevel(0); }, [] { return C().logLevel; }, 0},
      {"PrintFuncTime", [] { velt_PrintFuncTime(1); }, [] { return C().printFuncTime; }, 1},
      {"PrintFuncTime flag", [] { velt_PrintFuncTime(1); }, [] { return VxPrintFuncTime(); }, 1},
  };
  // Each row starts from freshly created resources, so a value stored by an earlier row cannot
  // satisfy a later read.
  for (const SetterCase& c : cases) {
    // ASSERT stops the whole test on a failed create, because the reads below would then
    // dereference state that was not built.
    ASSERT_EQ(velt_SensorResourceCreate(), 0);
    c.set();
    // Both sides go through float so one comparator covers integer fields and fractional values
    // such as 0.755f and 0.3f; the integers used here are small enough to be exact in float.
    EXPECT_FLOAT_EQ(static_cast<float>(c.read()), static_cast<float>(c.expected)) << c.name;
  }
}

// The second value of velt_SetNonFingerDetect goes to nonFingerFlag: the enroll non-finger
// level keeps its value.
TEST_F(SettersTest, NonFingerDetectSecondValueLeavesTheEnrollLevel) {
  // With a second value of 0 the flag reads 0. The enroll level reads 1 before and after the next
  // call, which shows the second value is not routed there.
  velt_SetNonFingerDetect(1, 0, 3);
  EXPECT_EQ(C().nonFingerFlag, 0);
  EXPECT_EQ(C().enrollNonFingerLevel, 1);
  // The second value, 6, appears unchanged in nonFingerFlag.
  velt_SetNonFingerDetect(1, 6, 3);
  EXPECT_EQ(C().nonFingerFlag, 6);
  EXPECT_EQ(C().enrollNonFingerLevel, 1);
}

// Ids 0 to 16 are accepted, while 17 and 200 are refused with a final log line. The raw id still
// reaches the id copy and the SPI chip type in every case.
TEST_F(SettersTest, ChipIdTakesZeroTo16AndKeepsEveryValueInItsCopy) {
  struct Case {
    uint8_t id;
    uint16_t chipId;
    // True when the call should end with the "no such chip" line.
    bool refused;
  };
  // The order matters. 17 follows 16, so its refusal shows 16 still held, and 200 follows 0, so
  // its refusal shows 0 still held. A refused id keeps the last accepted chip id.
  for (const Case& c :
       {Case{9, 9, false}, Case{16, 16, false}, Case{17, 16, true}, Case{0, 0, false}, Case{200, 0, true}}) {
    // Cleared per id so texts[0] is this call's own echo line.
    log_.Clear();
    velt_set_icinfo(c.id);
    EXPECT_EQ(VxGetIcInfo(), c.chipId) << int{c.id};
    EXPECT_EQ(VxCfgChipId(), c.chipId) << int{c.id};
    // The copy and the SPI chip type take the raw id even when it is refused, unlike the two
    // chip-id readers above.
    EXPECT_EQ(gVeltChipIdCopy, c.id);
    EXPECT_EQ(g_vxSpiObj->chipType, c.id);
    const auto texts = LogTexts();
    ASSERT_GE(texts.size(), 1u);
    EXPECT_EQ(texts[0], "veltrix-lib:velt_set_icinfo " + std::to_string(c.id) + "\n\n");
    // Refused ids must end with the refusal line, and accepted ids must not.
    EXPECT_EQ(texts.back() == "veltrix-lib:There is no such chip!!\n", c.refused) << int{c.id};
  }
}

// The size table: features, thresholds, the small-sensor flag and the copies of the size.
TEST_F(SettersTest, SensorSizeTunesExtraction) {
  // One row per frame size, giving the extraction settings the call must produce.
  struct Case {
    uint8_t cols, rows;
    uint16_t maxFeatures;
    float contrThr;
    // Rows with -1 (96x96, 36x128 and 120x40) expect 22, the value put in just before the call.
    int32_t curvThr;  // -1: left at the value before the call
    uint8_t small;
    // True for the sizes that log an "Image size" line (36x128 and 120x40 here).
    bool infoLine;
  };
  // Shapes matter as well as area. 56x56, 52x52 and 50x50 are small sensors, while 56x52 is not
  // and gets 200 features and 0.04. 80x64 and 64x80 give the same results, as do 80x134 and
  // 134x80.
  const Case cases[] = {
      {40, 196, 200, 0.04f, 15, 0, false}, {96, 96, 160, 0.08f, -1, 0, false},  {80, 64, 160, 0.02f, 15, 0, false},
      {64, 80, 160, 0.02f, 15, 0, false},  {88, 88, 160, 0.02f, 15, 0, false},  {56, 56, 160, 0.02f, 20, 1, false},
      {52, 52, 160, 0.01f, 20, 1, false},  {50, 50, 160, 0.01f, 20, 1, false},  {36, 128, 160, 0.01f, -1, 0, true},
      {120, 40, 160, 0.01f, -1, 0, true},  {80, 134, 200, 0.02f, 15, 0, false}, {134, 80, 200, 0.02f, 15, 0, false},
      {56, 52, 200, 0.04f, 15, 0, false},
  };
  for (const Case& c : cases) {
    // Both values are put to a known state first: curvThr to 22 so rows that leave it can be told
    // apart, and the feature count to 1 so the expected 160 or 200 must come from this call.
    gAlgInfor.curvThr = 22;
    VxSetMaxFeatureNum(1);
    log_.Clear();
    velt_SetFpSensorColsRows(c.cols, c.rows);
    // Also the exact text of the info line checked below.
    const std::string at = std::to_string(c.cols) + " x " + std::to_string(c.rows);
    EXPECT_EQ(VxCfgImageCols(), c.cols) << at;
    EXPECT_EQ(VxCfgImageRows(), c.rows) << at;
    EXPECT_EQ(C().cols, c.cols) << at;
    EXPECT_EQ(C().rows, c.rows) << at;
    // The size must reach every copy: the stage config, the record, the non-finger net input size,
    // the sensor object and the SPI object.
    EXPECT_EQ(gNoneFingerNetInputSize[0], c.cols) << at;
    EXPECT_EQ(gNoneFingerNetInputSize[1], c.rows) << at;
    EXPECT_EQ(g_vxSensorObj->image_cols, c.cols) << at;
    EXPECT_EQ(g_vxSpiObj->sensor_cols, c.cols) << at;
    EXPECT_EQ(VxCfgMaxFeatureNum(), c.maxFeatures) << at;
    EXPECT_EQ(gAlgInfor.maxFeatureNumSet, c.maxFeatures) << at;
    EXPECT_FLOAT_EQ(VxCfgContrThr(), c.contrThr) << at;
    EXPECT_EQ(VxCfgCurvThr(), c.curvThr < 0 ? 22 : c.curvThr) << at;
    EXPECT_EQ(VxCfgSmallSensor(), c.small) << at;
    const auto texts = LogTexts();
    if (c.infoLine) {
      ASSERT_EQ(texts.size(), 1u) << at;
      EXPECT_EQ(texts[0], "veltrix-lib:Image size: " + at + "\n\n");
    } else {
      EXPECT_TRUE(texts.empty()) << at;
    }
  }
}

// A side of 0 or a frame above 160 x 160 pixels is refused: nothing of the old size changes.
TEST_F(SettersTest, SensorSizeOutOfRangeIsRefused) {
  // Refusals cover a zero side and a side above 160. The values fit uint8_t, so the casts below
  // keep them unchanged.
  for (auto [cols, rows] : {std::pair{0, 64}, std::pair{64, 0}, std::pair{161, 160}, std::pair{255, 101}}) {
    log_.Clear();
    velt_SetFpSensorColsRows(static_cast<uint8_t>(cols), static_cast<uint8_t>(rows));
    // The inner size setter refuses the same sizes on its own and returns -1.
    EXPECT_EQ(VxSetImageSize(static_cast<int16_t>(cols), static_cast<int16_t>(rows)), -1);
    // The stage copy reads 96 and the record reads 80; both keep those values through every
    // refusal.
    EXPECT_EQ(VxCfgImageCols(), 96u);
    EXPECT_EQ(C().cols, 80u);
    // The setter call and the inner call together leave exactly two log lines per size.
    EXPECT_EQ(LogTexts().size(), 2u);
  }
  // A negative side is also refused.
  EXPECT_EQ(VxSetImageSize(-4, 10), -1);
  // 160 x 160 is the largest accepted frame, the same limit velt_GetImageSizeLimit reports below.
  EXPECT_EQ(VxSetImageSize(160, 160), 0);
  EXPECT_EQ(VxCfgImageCols(), 160u);
}

// Fields: the contrast and curvature inputs, then the values expected afterwards.
TEST_F(SettersTest, InnerSettersOfThresholdsAndImageSize) {
  struct Thr {
    float c;
    uint32_t k;
    float contr;
    int32_t curv;
  };
  // Contrast 0.01 and 0.1999 are taken while 0.2 and 0.001 are not. Curvature 11 and 29 are taken
  // while 10 and 30 are not. A refused input shows up as the reset values 0.02 and 15.
  for (const Thr& t : {Thr{0.2f, 30, 0.02f, 15}, Thr{0.01f, 10, 0.01f, 15}, Thr{0.001f, 29, 0.02f, 29},
                       Thr{0.1999f, 11, 0.1999f, 11}}) {
    // Reset per row, since a refused input leaves these fields as they were.
    gAlgInfor.contrThr = 0.02f;
    gAlgInfor.curvThr = 15;
    VxSetContrThrCurvThr(t.c, t.k);
    EXPECT_FLOAT_EQ(gAlgInfor.contrThr, t.contr) << t.c;
    EXPECT_EQ(gAlgInfor.curvThr, t.curv) << t.k;
  }
  // 56 x 52 is not a small sensor; 50 x 50 is.
  EXPECT_EQ(VxSetImageSize(56, 52), 0);
  EXPECT_EQ(VxCfgSmallSensor(), 0);
  EXPECT_EQ(VxSetImageSize(50, 50), 0);
  EXPECT_EQ(VxCfgSmallSensor(), 1);
  // Mode 6 is answered with 1, while mode 5 is kept as 5.
  EXPECT_EQ(VxSetAlgoMode(6), 1);
  EXPECT_EQ(VxSetAlgoMode(5), 5);
}

// The one maximum-feature setter: the set value records every call, the cap only values <= 300.
TEST_F(SettersTest, MaxFeatureNumRecordsEveryValue) {
  // At 300 the cap follows the set value.
  VxSetMaxFeatureNum(300);
  EXPECT_EQ(gAlgInfor.maxFeatureNumSet, 300);
  EXPECT_EQ(VxGetMaxFeatureNum(), 300);
  log_.Clear();
  // At 301 the set value is still recorded, but the cap stays at 300 and one warning line is
  // logged.
  VxSetMaxFeatureNum(301);
  EXPECT_EQ(gAlgInfor.maxFeatureNumSet, 301);
  EXPECT_EQ(VxGetMaxFeatureNum(), 300);
  EXPECT_EQ(LogTexts(), std::vector<std::string>{"veltrix-lib:The maximum feature num of setting is too large!\n"});
}

TEST_F(SettersTest, FixedAnswersAndGetters) {
  // Filled with 0xAA so any byte the getters do not write stays recognizable.
  uint8_t buf[64];
  std::memset(buf, 0xAA, sizeof buf);
  velt_GetAlgoApiVersion(buf);
  // "v1.5.7d" plus its terminator is eight bytes, so byte 8 must still hold the fill value.
  EXPECT_STREQ(reinterpret_cast<char*>(buf), "v1.5.7d");
  EXPECT_EQ(buf[8], 0xAA);
  std::memset(buf, 0xAA, sizeof buf);
  velt_GetClassifierVersion(buf);
  // Exactly 35 bytes are written with no terminator, so the text is compared by length and byte 35
  // keeps the fill.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 35), "Velt ALG fp_classify v2.2.3.0 Alpha");
  EXPECT_EQ(buf[35], 0xAA);
  EXPECT_EQ(velt_GetImageSizeLimit(), 160u);

  // Two marked bytes inside the first four show the copy takes bytes from the start of the SPI
  // image buffer.
  g_vxSpiObj->imageBuf[0] = 7;
  g_vxSpiObj->imageBuf[3] = 9;
  std::memset(buf, 0, sizeof buf);
  EXPECT_EQ(velt_GetSpiImageBuf(buf, 4), 0);
  EXPECT_EQ(buf[0], 7);
  EXPECT_EQ(buf[3], 9);
  log_.Clear();
  // A null destination returns -1 with one log line and copies nothing.
  EXPECT_EQ(velt_GetSpiImageBuf(nullptr, 4), -1);
  EXPECT_EQ(LogTexts(), std::vector<std::string>{"veltrix-lib:input buffer = NULL\n"});

  // The four slots mix types. The first two hold int32 bit patterns (3 and 15), read back through
  // memcpy, and the last two are floats (1.6 and 0.02).
  float alg[4];
  VxGetAlgInfor(alg);
  int32_t ints[2];
  std::memcpy(ints, alg, 8);
  EXPECT_EQ(ints[0], 3);
  EXPECT_EQ(ints[1], 15);
  EXPECT_FLOAT_EQ(alg[2], 1.6f);
  EXPECT_FLOAT_EQ(alg[3], 0.02f);
  uint8_t level = 0, score = 0;
  // FAR level 15 is reported back with score 8, and the level getter agrees.
  velt_SetAlgFarLevel(15);
  VxGetFarLevelAndScore(&level, &score);
  EXPECT_EQ(level, 15);
  EXPECT_EQ(score, 8);
  EXPECT_EQ(VxGetAlgFarLevel(), 15);
}

// Without host hooks the alive check fails: one error line, nothing sent.
TEST_F(SettersTest, McuStateCheckModeWithoutHooksLogsTheFailure) {
  log_.Clear();
  // No host hooks are installed, so the alive check fails and the setter logs the failure line
  // last.
  velt_SetMcuStateCheckMode(1);
  const auto texts = LogTexts();
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts.back(), "veltrix-lib:velt set mcu state check mode  failed:\n\n");
}

}  // namespace

namespace {

// Without host hooks: the controller queries answer by chip type alone.
TEST_F(SettersTest, ChipQueriesWithoutHooks) {
  // Interrupt mode: no transfer happens, so the served types read an all-zero answer (0); types
  // no command serves answer 255. The image bit needs the alive check: it fails for the
  // register and mailbox types and for unserved ones (255); types 4-6 and 8-12 answer 0.
  const uint8_t interrupt[17] = {255, 0, 0, 0, 0, 0, 0, 255, 0, 0, 0, 0, 0, 255, 255, 255, 255};
  // Indexed by chip type 0 to 16 and compared with the result of velt_GetImageBit for that type.
  const uint8_t imageBit[17] = {255, 255, 255, 255, 0, 0, 0, 255, 0, 0, 0, 0, 0, 255, 255, 255, 255};
  // Each type is set through velt_set_icinfo, which accepts all of 0 to 16, before both queries.
  for (uint8_t type = 0; type <= 16; ++type) {
    velt_set_icinfo(type);
    EXPECT_EQ(velt_GetMcuInterruptMode(), interrupt[type]) << int{type};
    EXPECT_EQ(velt_GetImageBit(), imageBit[type]) << int{type};
  }
}

}  // namespace

namespace {

// A host's net description: null refused with its own line, a wrong length refused by the net
// records, a good one installed (no chip code yet: no pool).
TEST_F(SettersTest, NetParameterSetters) {
  // Static, so the record can point at them for as long as the installed net may keep the
  // pointers.
  static const float weights[4] = {};
  static const int16_t table[12] = {};
  // Its counts, 4 weights and 12 table entries, match the two arrays above.
  const NetFunctionSt record = {2, 4, 12, 0, weights, table};
  NetParamInfo info = {};
  // All 32 bytes are filled; the expected log line below shows the version printed as exactly
  // those 32 characters.
  std::memcpy(info.version, "v0.0.1-placeholder-version-text!", 32);  // no terminator in 32 bytes
  info.net = &record;
  // A length of 31 is refused by the fake-finger setter with -2, and its net mode stays -1.
  info.length = 31;
  log_.Clear();
  EXPECT_EQ(velt_SetNoneFingerNetParam(nullptr), -1);
  EXPECT_EQ(velt_SetFakeFingerNetParam(&info), -2);
  EXPECT_EQ(gFakeFingerNet.mode, -1);
  // With 32 the non-finger setter installs the record: its mode becomes 2 and it points at the
  // weights above.
  info.length = 32;
  EXPECT_EQ(velt_SetNoneFingerNetParam(&info), 0);
  EXPECT_EQ(gNoneFingerNet.mode, 2);
  EXPECT_EQ(gNoneFingerNet.weights, weights);
  const auto texts = LogTexts();
  ASSERT_GE(texts.size(), 3u);
  EXPECT_EQ(texts[0], "veltrix-lib:velt_SetNoneFingerNetParam...err: pNet = null, ret = -1\n");
  EXPECT_EQ(texts[1], "veltrix-lib:velt_SetFakeFingerNetParam...net version = v0.0.1-placeholder-version-text!\n");
  // Under a chip code the record must fit its model: the back-mounted net with its stem kernel one
  // row taller (right counts, 24 floats more than the weights hold) is refused and the record stays.
  std::vector<int16_t> taller(&kVxBackNetRecords[0][0], &kVxBackNetRecords[0][0] + 336);
  // Entry 1 of the copied back-net table is raised to 4, giving the one-row-taller stem described
  // above. The table then consumes 11952 floats, 24 more than the 11928 the record declares.
  taller[1] = 4;
  const NetFunctionSt back = {1, 11928, 336, 0, kVxBackNetWeights, taller.data()};
  info.net = &back;
  // Chip code 8 makes the setter check the record against its model.
  NoneFinger_SetChipCode(8);
  log_.Clear();
  // Refused with -3; the previously installed record's weights stay in place.
  EXPECT_EQ(velt_SetNoneFingerNetParam(&info), -3);
  EXPECT_EQ(gNoneFingerNet.weights, weights);
  ASSERT_FALSE(LogTexts().empty());
  EXPECT_NE(LogTexts().back().find("its layer table consumes 11952"), std::string::npos) << LogTexts().back();
  // The model prepared under the chip code is released so later tests do not see it.
  net_deinit_model_v2();
}

}  // namespace

}  // namespace setters_test
