// The configuration record: defaults, re-creation, the FAR step tables and the listing.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "state/vx_alg_infor.h"
#include "front/vx_config.h"
#include "front/vx_resources.h"
#include "front/vx_setters.h"
#include "image/vx_test_hooks.h"
#include "match/vx_far_table.h"
#include "test_support/vx_front_fixture.h"

namespace config_record_test {

namespace {

using ConfigRecordTest = vxtest::FrontTest;

// One default to check: the field's name, a getter that widens the field to double, and the
// expected value.
struct FieldCase {
  const char* name;
  double (*get)(const VeltConfigInfo&);
  double value;
};

// Stringizes the field name and builds a getter for the same member, so the reported name and the
// field read cannot drift apart.
#define F(field, v)                                                                 \
  {                                                                                 \
#field, [](const VeltConfigInfo& c) { return static_cast<double>(c.field); }, v \
  }

// Float rows such as 0.9f are written as float literals. Widened to double they equal a float
// field holding the same literal, so exact comparison holds.
const FieldCase kDefaults[] = {
    F(cols, 80),
    F(rows, 64),
    F(moduleType, 0),
    F(algoMode, 0),
    F(enrollMaxTpl, 12),
    F(algMaxTpl, 48),
    F(imageQualityScore, 30),
    F(verifyQualityScore, 30),
    F(enrollmentTipsEn, 1),
    F(tipsMinArea, 40),
    F(tipsMaxArea, 80),
    F(tipsDelta, 0),
    F(tipsAngle, 10),
    F(duplicateCheckEn, 0),
    F(verifyQuicklyEn, 0),
    F(spaEn, 1),
    F(filterEnhanceEn, 0),
    F(image_repeat_mode, 1),
    F(imageRescanCnt, 2),
    F(normalImageRescanCnt, 5),
    F(rescanOverlapAreaThr, 80),
    F(enrollAreaThr, 90),
    F(validAreaScale, 0.9f),
    F(slideEnrollAreaThr, 80),
    F(verifyAreaThr, 30),
    F(verifyValidAreaScale, 0.3f),
    F(slideIdentifyAreaThr, 80),
    F(slideIdentifyLowAreaThr, 50),
    F(validCondScale, 20),
    F(verifyValidCondScale, 30),
    F(filterEnhanceCond, 50),
    F(slideCountThr, 2),
    F(dirtyEn, 75),
    F(dirtyQuality, 50),
    F(dirtyCond, 40),
    F(interrupt_mode, 0),
    F(imageBit, 0),
    F(enrollNonFingerDetect, 0),
    F(identifyNonFingerDetect, 0),
    F(nonFingerVer, 0),
    F(nonFingerFlag, 0),
    F(enrollNonFingerLevel, 1),
    F(identifyNonFingerLevel, 1),
    F(enrollNonFingerNet, 0),
    F(identifyNonFingerNet, 0),
    F(fakeFingerMode, 0),
    F(fakeFingerSensitivity, 0),
    F(fakeFingerMethod, 0),
    F(imageSaveEn, 0),
    F(slide_enroll_en, 0),
    F(slideEnrollOpt, 0),
    F(oneSlideEnrollMaxTpls, 12),
    F(slideEnrollArealapThr, 60),
    F(slideEnrollSpeedThr, 60),
    F(slideVerifySpeedThr, 60),
    F(slideScale, 0.7f),
    F(fastSlideAccept, 0),
    F(smallAreaImageUpdateEn, 1),
    F(algFarLevel, 14),
    F(updateFarLevel, 15),
    F(imageNoiseFilter, 0),
    F(mlogoEnhance, 0),
    F(contrastEnhanceEn, 0),
    F(contrastEnhanceA, 0),
    F(contrastEnhanceB, 0),
    F(reservedConfig, 0),
    F(forceIdentifyEn, 1),
    F(badPixBitRef, 0),
    F(foreignBodyAttackEn, 1),
    F(multiAreaMatchEn, 0),
    F(templateBuffEn, 0),
    F(templateExtraEn, 1),
    F(updateTemplateOutsideEn, 1),
    F(imageStretchEn, 0),
    F(binImageEnhance, 0),
    F(classifierOn, 0),
    F(improveFeatureEn, 0),
    F(negativeTemplateBuffEn, 0),
    F(mulTemplateCrossCheckEn, 0),
    F(abnormalImgDetectMode, 0),
    F(adjustMatchEn, 1),
    F(debugInfoSwitch, 0),
    F(logLevel, 6),
    F(printFuncTime, 0),
    F(memoryPoolEn, 0),
    F(ruberTestEn, 0),
};
#undef F

void ExpectDefaults(const VeltConfigInfo& c) {
  // Compares every row exactly and reports each mismatch by field name.
  for (const FieldCase& f : kDefaults) EXPECT_EQ(f.get(c), f.value) << f.name;
}

TEST_F(ConfigRecordTest, EveryFieldStartsAtItsDefault) {
  // Pins the row count, so a row added or removed without updating the count stops the build.
  static_assert(std::size(kDefaults) == 86);
  // The fixture has created the record. Without it the dereference below would fault.
  ASSERT_NE(gVeltConfigInfo, nullptr);
  ExpectDefaults(*gVeltConfigInfo);
}

// Changes settings across several groups and raises the update flag. A create over an existing
// record must then restore every default and clear the flag.
TEST_F(ConfigRecordTest, SecondCreateBringsTheDefaultsBack) {
  velt_SetEnrollMaxTpl(19);
  velt_SetAlgFarLevel(15);
  velt_SetFpSensorColsRows(40, 196);
  velt_SetImageValidAreaScale(0.5f);
  velt_SetDirtyParameter(1, 20, 20);
  velt_SetLogLevel(3);
  gVeltUpdateFlag = 1;
  ASSERT_EQ(velt_SensorResourceCreate(), 0);
  ExpectDefaults(*gVeltConfigInfo);
  EXPECT_EQ(gVeltUpdateFlag, 0);
}

TEST_F(ConfigRecordTest, FailedCreateLogsAndLeavesNoRecord) {
  // Fails the first allocation, which is the record's own. Create returns null, leaves the global
  // null and logs its failure line.
  VxTestFailNthAlloc(1);
  EXPECT_EQ(velt_CreateVeltConfigInfoInstance(), nullptr);
  EXPECT_EQ(gVeltConfigInfo, nullptr);
  const auto texts = LogTexts();
  EXPECT_EQ(texts.back(), "veltrix-lib:velt_CreateVeltConfigInfoInstance FAIL!\n");
  // Freeing with no record must return without fault.
  velt_FreeVeltConfigInfoInstance();  // nothing to free: no fault
}

// Without a record a setter logs and changes nothing, and the listing is one error line.
TEST_F(ConfigRecordTest, SettersWithoutRecordAnswerWithAnErrorLine) {
  // Removes the record. The setters below then have nothing to write to.
  velt_SensorResourceDestroy();
  // Snapshot taken to show that a refused setter leaves gAlgInfor unchanged as well.
  const uint8_t farLevel = gAlgInfor.farLevel;
  log_.Clear();
  velt_SetAlgFarLevel(20);
  velt_SetImageQualityScore(10);
  // The interrupt-mode setter is the one that answers -1 when there is no record.
  EXPECT_EQ(velt_SetMcuInterrupMode(1), -1);
  velt_ShowSensorConfig();
  EXPECT_EQ(gAlgInfor.farLevel, farLevel);
  const auto texts = LogTexts();
  // Each of the four calls logs exactly one line. The first and last are checked word for word.
  ASSERT_EQ(texts.size(), 4u);
  EXPECT_EQ(texts[0], "veltrix-lib:velt_SetAlgFarLevel...config = NULL\n");
  EXPECT_EQ(texts[3], "veltrix-lib:velt_ShowSensorConfig...config = NULL\n");
}

// ---- FAR levels --------------------------------------------------------------------------------

// Upper level of every level 0..30 for both tables: levels up to 23 as the tables give, 24..28 the
// top level 28, above 28 refused.
TEST(FarStepTableTest, UpperLevelOfEveryLevel) {
  // Expected upper level of each level 0..30. For example, match level 14 gives 20 and update
  // level 14 gives 19; 29 and 30 give 255 in both.
  const uint8_t match[31] = {11, 11, 11, 11, 13, 14, 15, 17, 17, 17, 17, 18, 18, 19,  20, 21,
                             21, 22, 23, 24, 25, 26, 27, 28, 28, 28, 28, 28, 28, 255, 255};
  const uint8_t update[31] = {13, 13, 13, 13, 13, 13, 13, 13, 13, 14, 15, 16, 17, 18,  19, 20,
                              21, 22, 23, 24, 25, 26, 27, 28, 28, 28, 28, 28, 28, 255, 255};
  for (uint8_t level = 0; level <= 30; ++level) {
    EXPECT_EQ(VxFarUpperLevel(gFarLevelScoreTable, level), match[level]) << "match level " << int{level};
    EXPECT_EQ(VxFarUpperLevel(gUpdateFarLevelTable, level), update[level]) << "update level " << int{level};
  }
}

// Each case sets both FAR levels to the same value. The record, gAlgInfor, and the base and lower
// levels follow it, and the upper levels come from the step tables.
TEST_F(ConfigRecordTest, FarSettersSetLevelsAndRefuseAbove28) {
  struct Case {
    uint8_t level;
    uint8_t matchUpper;
    uint8_t updateUpper;
  };
  for (const Case& c : {Case{14, 20, 19}, Case{15, 21, 20}, Case{16, 21, 21}, Case{23, 28, 28}, Case{28, 28, 28}}) {
    velt_SetAlgFarLevel(c.level);
    velt_SetUpdateTemplateFarLevel(c.level);
    EXPECT_EQ(gVeltConfigInfo->algFarLevel, c.level);
    EXPECT_EQ(gVeltConfigInfo->updateFarLevel, c.level);
    EXPECT_EQ(gAlgInfor.farLevel, c.level);
    EXPECT_EQ(gAlgInfor.updateFarLevel, c.level);
    EXPECT_EQ(gAutoMatchLevel.baseMatchLevel, c.level);
    EXPECT_EQ(gAutoMatchLevel.lowerMatchLevel, c.level);
    EXPECT_EQ(gAutoMatchLevel.upperMatchLevel, c.matchUpper) << int{c.level};
    EXPECT_EQ(gAutoMatchLevel.baseUpdateLevel, c.level);
    EXPECT_EQ(gAutoMatchLevel.upperUpdateLevel, c.updateUpper) << int{c.level};
    EXPECT_EQ(gAutoMatchLevel.recallEn, 1);
    EXPECT_EQ(gVeltFarLevelSet, 1);
  }
  // Recall is cleared so that a refused set is seen not to re-enable it.
  gAutoMatchLevel.recallEn = 0;
  log_.Clear();
  // After the last case (28), 29 is refused: the record and gAlgInfor stay at 28. The direct
  // setters answer 255 for 40.
  velt_SetAlgFarLevel(29);
  velt_SetUpdateTemplateFarLevel(29);
  EXPECT_EQ(VxSetAlgFarLevel(40), 255);
  EXPECT_EQ(VxSetUpdateFarLevel(40), 255);
  EXPECT_EQ(gVeltConfigInfo->algFarLevel, 28);
  EXPECT_EQ(gVeltConfigInfo->updateFarLevel, 28);
  EXPECT_EQ(gAlgInfor.farLevel, 28);
  EXPECT_EQ(gAlgInfor.updateFarLevel, 28);
  EXPECT_EQ(gAutoMatchLevel.recallEn, 0);
  // One log line for each of the four refused calls.
  EXPECT_EQ(LogTexts().size(), 4u);
}

// ---- listing -------------------------------------------------------------------------------------

std::string ReadText(const std::string& path) {
  // A missing file yields an empty string, so a golden comparison fails rather than passing.
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Clears the capture, prints the listing and joins its lines in order, so the result is exactly
// one listing.
std::string Listing(vxtest::LogCapture& log) {
  log.Clear();
  velt_ShowSensorConfig();
  std::string all;
  for (const std::string& t : log.texts()) all += t;
  return all;
}

TEST_F(ConfigRecordTest, ListingOfTheDefaults) {
  // The defaults must print byte for byte as in the golden file.
  EXPECT_EQ(Listing(log_), ReadText(vxtest::TestDataPath("front/listing_defaults.txt")));
}

TEST_F(ConfigRecordTest, ListingShowsTheValuesSet) {
  velt_SetFpSensorColsRows(96, 96);
  velt_SetAlgFarLevel(15);
  velt_SetUpdateTemplateFarLevel(16);
  velt_SetEnrollMaxTpl(19);
  velt_SetImageValidAreaScale(0.755f);
  velt_SetNonFingerDetect(1, 0, 3);
  velt_SetFakeFingerDetect(2, 1, 4);
  velt_SetEnrollmentTipsParameter(41, 81, 2, 11);
  velt_SetFilterEnhance(1, 60);
  velt_SetImageContrastEnhance(5, 6, 7);
  // Every value set above, FAR levels and scale included, must appear in the listing as in the
  // golden file.
  EXPECT_EQ(Listing(log_), ReadText(vxtest::TestDataPath("front/listing_set.txt")));
}

TEST_F(ConfigRecordTest, ListingSkipsTheVersionsWhenTheirBufferIsMissing) {
  const std::string full = Listing(log_);
  // The listing's own allocation is its only one.
  VxTestFailNthAlloc(1);
  // With its allocation failing, the listing prints everything up to the algorithm version line,
  // then the allocation failure line, and nothing after.
  const std::string shortened = Listing(log_);
  VxTestFailNthAlloc(0);
  // The expected text is the full listing cut at the version line, followed by that one failure
  // line.
  EXPECT_EQ(shortened, full.substr(0, full.find("veltrix-lib:algo_core_version")) +
                           "veltrix-lib:VxSafeAlloc...udata == NULL, size = 64\n");
}

}  // namespace

}  // namespace config_record_test
