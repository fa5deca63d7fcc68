// Sub-template record sizes, the stored block, and the feature-extraction settings.
#include <cstring>
#include <string>
#include <vector>

#include "match/vx_sub_template.h"
#include "state/vx_match_cfg.h"
#include "state/vx_template.h"
#include "state/vx_quality_cfg.h"
#include "test_support/vx_subtemplate_builder.h"
#include "test_support/vx_test.h"

namespace template_records_test {

namespace {

using vxtest::ScopedImageSize;
using vxtest::ScopedSetting;

// Adds nothing to vxtest::AlgoTest; the cases below read what the library logs through its log_
// capture.
class TemplateRecordsTest : public vxtest::AlgoTest {};

// For each frame size, the built record must report a fixed 485-byte header, bit and mask buffer
// sizes that depend only on the frame, and 44 bytes of feature buffer per feature, so five
// features give 220.
TEST_F(TemplateRecordsTest, InitialisedRecordReportsTheSizesOfItsFrame) {
  struct Case {
    uint32_t cols, rows, binBufSize, maskBufSize;
  };
  // The expected sizes fit pixels/64+1 eight-byte words for the bits and pixels/8+1 bytes for the
  // mask. 96x96 = 9216 pixels gives 145 words = 1160 bytes and 1153 mask bytes. 40x196 and 196x40
  // share 7840 pixels, so they share 984 and 981.
  const Case cases[] = {{96, 96, 1160, 1153}, {40, 196, 984, 981}, {80, 64, 648, 641}, {196, 40, 984, 981}};
  for (const Case& c : cases) {
    // Names the frame in any failure, since all four cases run in one loop.
    SCOPED_TRACE(std::to_string(c.cols) + " x " + std::to_string(c.rows));
    ScopedImageSize size(c.cols, c.rows);
    vxtest::SubTemplateRecipe recipe;
    recipe.maxima = vxtest::RandomFeatures(5, 1, c.cols, c.rows);  // features do not change the sizes
    vxtest::OwnedSubTemplate t = vxtest::BuildSubTemplate(recipe);
    EXPECT_EQ(t->headerSize, 485u);
    EXPECT_EQ(t->binBufSize, c.binBufSize);
    EXPECT_EQ(t->maskBufSize, c.maskBufSize);
    EXPECT_EQ(t->featBufSize, 5u * 44u);
  }
}

// Checks the byte offset of each chosen field in the block VxSubTemplateBlock exposes, so padding
// or reordering in ST_SubTemplate shows up as a value read from the wrong place.
TEST_F(TemplateRecordsTest, StoredBlockIsTheFieldsInOrderWithoutGaps) {
  ST_SubTemplate t;
  // Zeroed first so that every byte not set below, padding included, reads as zero and only the
  // chosen fields carry values.
  std::memset(&t, 0, sizeof(t));
  t.headerSize = 485;
  t.binWordCount = 0x01020304;
  t.coverageShare = 100;
  t.refIndex = 7;
  t.refPose.angle = 1.5f;
  // The last entry of relPoses sits at 68 + 95 * 4 = 448 and ends at 452, where N begins.
  t.relPoses[95] = 0xAABBCCDD;
  t.N[0] = 11;
  t.N[1] = 22;
  t.listCount = 2;
  t.contrast = 58;
  t.updateMarks[4] = 63;
  t.slotCodes[23] = 0xC0;
  t.slotMark = 0x5A;
  const uint8_t* block = VxSubTemplateBlock(&t);
  // Reads four bytes at any offset through memcpy, which needs no alignment and uses the host byte
  // order the fields were written in.
  auto u32At = [&](size_t at) {
    uint32_t v;
    std::memcpy(&v, block + at, 4);
    return v;
  };
  EXPECT_EQ(u32At(0), 485u);
  EXPECT_EQ(u32At(20), 0x01020304u);
  EXPECT_EQ(block[24], 100);
  EXPECT_EQ(block[26], 7);
  float angle;
  // refPose starts at 28, and its angle follows the nine matrix floats, 36 bytes further on.
  std::memcpy(&angle, block + 28 + 36, 4);
  EXPECT_EQ(angle, 1.5f);
  EXPECT_EQ(u32At(68 + 95 * 4), 0xAABBCCDDu);
  EXPECT_EQ(block[452], 11);
  EXPECT_EQ(block[453], 22);
  EXPECT_EQ(block[454], 2);
  // contrast sits four bytes after listCount, at 458.
  EXPECT_EQ(block[458], 58);
  // updateMarks[4] at 463 puts the start of the array at 459, just after contrast.
  EXPECT_EQ(block[463], 63);
  // slotCodes[23] at 487 means slotCodes spans 464..487, and slotMark follows at 488.
  EXPECT_EQ(block[487], 0xC0);
  EXPECT_EQ(block[488], 0x5A);
}

// Relies on no earlier case in the process having left a setting changed, which is why the other
// cases pin their settings through ScopedSetting.
TEST_F(TemplateRecordsTest, SettingsStartAtTheirDefaults) {
  // Runs in a fresh process before any case changes a setting.
  EXPECT_EQ(VxCfgIntvls(), 3);
  EXPECT_FLOAT_EQ(VxCfgSigma(), 1.6f);
  EXPECT_FLOAT_EQ(VxCfgContrThr(), 0.02f);
  EXPECT_EQ(VxCfgCurvThr(), 15);
  EXPECT_EQ(VxCfgFarLevel(), 15);
  EXPECT_EQ(VxCfgForeignBodyAttackEn(), 0);
  EXPECT_EQ(VxCfgSmallSensor(), 0);
  EXPECT_EQ(VxCfgMaxFeatureNum(), 160);
  EXPECT_EQ(VxCfgMultiAreaMatch(), 0);
  EXPECT_EQ(VxCfgBinImageEnhance(), 0);
  EXPECT_EQ(VxCfgClassifierOn(), 0);
  EXPECT_EQ(VxCfgMulTemplateCrossCheckEn(), 0);
  EXPECT_EQ(VxCfgAdjustMatch(), 1);
  EXPECT_EQ(VxCfgAltMatcherEn(), 0);
  EXPECT_EQ(VxCfgValidPixFilterEn(), 0);
  EXPECT_EQ(VxCfgPyrMode(), 4);
  EXPECT_EQ(VxCfgBadPixRefEn(), 0);
  EXPECT_EQ(VxCfgDescrCodeMode(), 0);
  // The chip id starts at 2, the value the refusal cases expect to survive.
  EXPECT_EQ(VxGetIcInfo(), 2);
  EXPECT_EQ(VxGetDefaultFeatureNum(), 160u);
}

// Each case checks a stored value through a getter and whether exactly one line was logged. The
// cases run in order, so a refusal is checked against the value the case before it stored: 301 and
// 65535 both leave the 300 stored just above.
TEST_F(TemplateRecordsTest, FeatureSettingAccessorsStoreOrRefuse) {
  const std::string tooMany = "veltrix-lib:The maximum feature num of setting is too large!\n";
  const std::string noChip = "veltrix-lib:There is no such chip!!\n";
  // Pins the chip id, the feature limit and the pixel settings to known values while the cases
  // run, so the results do not depend on other cases.
  ScopedSetting<uint16_t> chip(VxCfgChipId, VxCfgSetChipId, 2);
  ScopedSetting<uint16_t> maxNum(VxCfgMaxFeatureNum, VxCfgSetMaxFeatureNum, 160);
  ScopedSetting<uint8_t> validPix(VxCfgValidPixFilterEn, VxCfgSetValidPixFilterEn, 0);
  ScopedSetting<uint8_t> badPix(VxCfgBadPixRefEn, VxCfgSetBadPixRefEn, 0);
  ScopedSetting<uint8_t> badPixBitRef(VxCfgBadPixBitRef, VxCfgSetBadPixBitRef, 2);
  struct Case {
    const char* name;
    void (*apply)();
    uint32_t (*read)();
    uint32_t expected;
    std::string message;  // empty: nothing logged
  };
  const Case cases[] = {
      {"300 features accepted", [] { VxSetMaxFeatureNum(300); }, [] { return uint32_t{VxGetMaxFeatureNum()}; }, 300,
       ""},
      {"301 refused, 300 kept", [] { VxSetMaxFeatureNum(301); }, [] { return uint32_t{VxGetMaxFeatureNum()}; }, 300,
       tooMany},
      {"65535 refused, 300 kept", [] { VxSetMaxFeatureNum(65535); }, [] { return uint32_t{VxCfgMaxFeatureNum()}; }, 300,
       tooMany},
      {"0 features accepted", [] { VxSetMaxFeatureNum(0); }, [] { return uint32_t{VxGetMaxFeatureNum()}; }, 0, ""},
      {"chip 16 accepted", [] { VxSetIcInfo(16); }, [] { return uint32_t{VxGetIcInfo()}; }, 16, ""},
      {"chip 17 refused, 16 kept", [] { VxSetIcInfo(17); }, [] { return uint32_t{VxCfgChipId()}; }, 16, noChip},
      {"chip 0 accepted", [] { VxSetIcInfo(0); }, [] { return uint32_t{VxGetIcInfo()}; }, 0, ""},
      {"valid-pixel filter 7 stores 1", [] { VxSetValidPixFilterEn(7); },
       [] { return uint32_t{VxGetValidPixFilterEn()}; }, 1, ""},
      {"valid-pixel filter 0 stores 0", [] { VxSetValidPixFilterEn(0); },
       [] { return uint32_t{VxCfgValidPixFilterEn()}; }, 0, ""},
      {"bad-pixel reference 7 stores 7", [] { VxSetBadPixRefEn(7); }, [] { return uint32_t{VxGetBadPixRefEn()}; }, 7,
       ""},
      {"bad-pixel reference leaves the bad-pixel setting", [] { VxSetBadPixRefEn(1); },
       [] { return uint32_t{VxCfgBadPixBitRef()}; }, 2, ""},
      {"default feature number", [] {}, [] { return VxGetDefaultFeatureNum(); }, 160, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared per case so that the log check sees only lines written by this case's apply().
    log_.Clear();
    c.apply();
    EXPECT_EQ(c.read(), c.expected);
    if (c.message.empty()) {
      EXPECT_TRUE(log_.entries().empty());
    } else {
      // ASSERT rather than EXPECT, so entries()[0] is never read from an empty list.
      ASSERT_EQ(log_.entries().size(), 1u);
      EXPECT_EQ(log_.entries()[0].text, c.message);
    }
  }
}

// Both refusals must reach a capture that takes only error-level lines, and neither may change the
// stored values.
TEST_F(TemplateRecordsTest, RefusalsAreLoggedAtErrorLevel) {
  ScopedSetting<uint16_t> chip(VxCfgChipId, VxCfgSetChipId, 2);
  ScopedSetting<uint16_t> maxNum(VxCfgMaxFeatureNum, VxCfgSetMaxFeatureNum, 160);
  // A callback at level 5 sees only level-6 statements.
  vxtest::LogCapture errorsOnly(5);
  VxSetMaxFeatureNum(301);
  VxSetIcInfo(17);
  // One line per refused call.
  EXPECT_EQ(errorsOnly.entries().size(), 2u);
  // The values ScopedSetting set, 160 and 2, are unchanged.
  EXPECT_EQ(VxGetMaxFeatureNum(), 160);
  EXPECT_EQ(VxGetIcInfo(), 2);
}

}  // namespace

}  // namespace template_records_test
