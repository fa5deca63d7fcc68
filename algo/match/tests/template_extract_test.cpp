// Template extraction and the store of the last extraction's features: the host road of both
// sensors, the mode-2 mask rule, failures that leave the record and the store consistent, and the
// store's own cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "state/vx_alg_infor.h"
#include "state/vx_front_state.h"
#include "match/vx_sub_template.h"
#include "quality/vx_quality_wrappers.h"
#include "image/vx_col_stats.h"
#include "match/vx_far_table.h"
#include "match/vx_feature_store.h"
#include "state/vx_match_cfg.h"
#include "match/vx_match_records.h"
#include "match/vx_template_extract.h"
#include "match/vx_verify_two_template.h"
#include "quality/vx_bad_pix.h"
#include "quality/vx_hist_masks.h"
#include "state/vx_quality_cfg.h"
#include "quality/vx_stretch.h"
#include "test_support/vx_subtemplate_builder.h"
#include "match/tests/extraction_settings.h"
#include "match/tests/vx_match_prints.h"
#include "test_support/vx_test.h"
#include "image/vx_alloc.h"
#include "image/vx_test_hooks.h"

namespace template_extract_test {

namespace {

using vxtest::ScopedSetting;

using vxtest::PrintWindow;

// The settings the host gives a sensor, put back afterwards.
class TemplateExtractTest : public vxtest::AlgoTest {
 protected:
  // Each test starts from the 96 x 96 sensor's settings: chip 8, mode 2, contrThr 0.02 and 160
  // features, in the same order the match test passes chip, mode, contrThr and maxNum.
  vxtest::ExtractionSettings settings_{8, 2, 0.02f, 160};

  // The store and the last feature counts outlive an extraction, so they are cleared here;
  // otherwise the next test's store checks would see this test's last extraction.
  void TearDown() override {
    VxSaveFeatureStore(nullptr);
    VxSetLastFeatureNum(0, 0);
    vxtest::AlgoTest::TearDown();
  }

  // The 40 x 196 sensor's settings (chip 9, mode 4, contrThr 0.04, 200 features).
  void Use40x196() {
    // Callers set the 40 x 196 frame size with a ScopedImageSize first; only the settings change
    // here.
    VxCfgSetChipId(9);
    VxCfgSetAlgoMode(4);
    VxCfgSetContrThr(0.04f);
    VxCfgSetMaxFeatureNum(200);
  }
};

// An initialised record of the configured size.
struct Record {
  vxtest::OwnedSubTemplate owned;
  // The record is sized by the frame size in force when it is built, so a Record must be made
  // after its test's ScopedImageSize.
  Record() { EXPECT_EQ(VxInitSubTemplate(owned.get()), 0); }
  ST_SubTemplate* get() { return owned.get(); }
  ST_SubTemplate* operator->() { return owned.get(); }
};

// Read back by the mode-2 test as quality 71, area 93, condition 45 and contrast 38; the last
// field is not checked.
const FpSensorImageInfo kInfo = {71, 93, 45, 38, 0};

// Reads the whole store and checks that its counts equal the record's two list lengths, that its
// first N[0] + N[1] entries equal the record's features byte for byte, and that every later entry
// is all zero.
void ExpectStoreHolds(const ST_SubTemplate* t) {
  std::vector<ST_Feature> store(VX_FEATURE_STORE_SIZE);
  // Preset to 9 so a getter that skips the counts fails unless the record really holds 9.
  uint8_t counts[2] = {9, 9};
  VxGetFeatureStore(store.data(), counts);
  ASSERT_EQ(counts[0], t->N[0]);
  ASSERT_EQ(counts[1], t->N[1]);
  const uint32_t n = t->N[0] + t->N[1];
  // With no features the record's pointer may be null, so the byte compare runs only for a
  // non-empty record.
  if (n > 0) {
    EXPECT_EQ(std::memcmp(store.data(), t->pTemplateFeature, n * sizeof(ST_Feature)), 0);
  }
  const ST_Feature zero{};
  // The message carries the index of the first stale entry.
  for (uint32_t i = n; i < VX_FEATURE_STORE_SIZE; ++i) ASSERT_EQ(std::memcmp(&store[i], &zero, sizeof(zero)), 0) << i;
}

// The state a failed or empty extraction leaves: no buffer, a zero size and both list lengths
// zero.
void ExpectEmpty(const ST_SubTemplate* t) {
  EXPECT_EQ(t->pTemplateFeature, nullptr);
  EXPECT_EQ(t->featBufSize, 0u);
  EXPECT_EQ(t->N[0], 0);
  EXPECT_EQ(t->N[1], 0);
}

// Every feature must lie within [0, cols) x [0, rows) of the frame it came from.
void ExpectFeaturesInside(const ST_SubTemplate* t, float cols, float rows) {
  for (uint32_t i = 0; i < t->N[0] + t->N[1]; ++i) {
    const ST_Feature& f = t->pTemplateFeature[i];
    EXPECT_GE(f.x, 0.0f);
    EXPECT_LT(f.x, cols);
    EXPECT_GE(f.y, 0.0f);
    EXPECT_LT(f.y, rows);
  }
}

// Each refused argument returns -1, and its message is the next-to-last log entry, because one
// more line is logged after it.
TEST_F(TemplateExtractTest, BadArgumentsGiveMinusOne) {
  vxtest::ScopedImageSize size(96, 96);
  Record rec;
  vxtest::Plane<uint8_t> frame = PrintWindow(40, 40, 96, 96);
  EXPECT_EQ(VxGetTemplate(nullptr, rec.get(), &kInfo), -1);
  EXPECT_EQ(LogTexts()[LogTexts().size() - 2], "veltrix-lib:VxGetTemplate...pImageBuff = NULL, ret = -1\n");
  EXPECT_EQ(VxGetTemplate(frame.ptr(), nullptr, &kInfo), -1);
  EXPECT_EQ(LogTexts()[LogTexts().size() - 2], "veltrix-lib:VxGetTemplate...velt_template = NULL, ret = -1\n");
  // A record made for another frame size would be written past its buffers.
  vxtest::OwnedSubTemplate other;
  {
    // 40 x 196 gives 7840 pixels against the current 9216, so this record's buffers are too small
    // for the frame.
    vxtest::ScopedImageSize smaller(40, 196);
    ASSERT_EQ(VxInitSubTemplate(other.get()), 0);
  }
  const vxtest::Plane<uint8_t> before = frame;
  // The size mismatch is refused before conditioning, so the frame must come back untouched.
  EXPECT_EQ(VxGetTemplate(frame.ptr(), other.get(), &kInfo), -1);
  EXPECT_EQ(frame, before);
  vxtest::OwnedSubTemplate bare;
  // A record that was never initialised is refused as well.
  EXPECT_EQ(VxGetTemplate(frame.ptr(), bare.get(), &kInfo), -1);
  EXPECT_EQ(VxGetTemplateBasic(nullptr, rec.get()), -1);
  EXPECT_EQ(VxGetTemplateBasic(frame.ptr(), nullptr), -1);
}

// Mode 2 on the 96 x 96 sensor: buffer sizes, the fields extraction keeps or resets, the values it
// copies from the quality record, and the globals it sets.
TEST_F(TemplateExtractTest, GeneralSensorFrameInModeTwo) {
  vxtest::ScopedImageSize size(96, 96);
  Record rec;
  // Fields extraction keeps.
  rec->refPose = ST_HMatrix{{0.5f, 1, 2, 3, 0.5f, 5, 0, 0, 1}, 0.25f};
  // Set before extraction: some of these must survive it, while slotCodes, slotMark and relPoses
  // must come back zeroed.
  rec->coverageShare = 37;
  rec->refIndex = 12;
  rec->updateMarks[2] = 9;
  rec->slotCodes[3] = 0xFF;
  rec->slotMark = 1;
  rec->relPoses[5] = 1234;
  const vxtest::Plane<uint8_t> input = PrintWindow(100, 90, 96, 96);
  vxtest::Plane<uint8_t> frame = input;
  ASSERT_EQ(VxGetTemplate(frame.ptr(), rec.get(), &kInfo), 0);
  const ST_SubTemplate& t = *rec.get();
  EXPECT_EQ(t.binBufSize, 1160u);
  EXPECT_EQ(t.maskBufSize, 1153u);
  // binWordCount is one bit per pixel in 64-bit words: 96 * 96 = 9216 bits, and 9216 / 64 = 144.
  EXPECT_EQ(t.binWordCount, 144u);
  const uint32_t n = t.N[0] + t.N[1];
  EXPECT_GE(n, 20u);
  EXPECT_LE(n, 170u);
  // The feature buffer holds exactly the found features, with no spare records.
  EXPECT_EQ(t.featBufSize, n * sizeof(ST_Feature));
  EXPECT_EQ(t.listCount, 2);
  ExpectFeaturesInside(&t, 96, 96);
  for (uint8_t b : t.slotCodes) EXPECT_EQ(b, 0);
  EXPECT_EQ(t.slotMark, 0);
  for (uint32_t p : t.relPoses) EXPECT_EQ(p, 0u);
  EXPECT_EQ(t.refPose.m[2], 2.0f);
  EXPECT_EQ(t.refPose.angle, 0.25f);
  EXPECT_EQ(t.coverageShare, 37);
  EXPECT_EQ(t.refIndex, 12);
  EXPECT_EQ(t.updateMarks[2], 9);
  // The supplied quality record is copied as it is.
  EXPECT_EQ(t.templateArea, 93);
  EXPECT_EQ(t.quality, 71);
  EXPECT_EQ(t.condition, 45);
  EXPECT_EQ(t.contrast, 38);
  // Besides the record, extraction sets the sample frame area, the last per-list feature numbers
  // and a pyramid mode, which is 4 for mode 2.
  EXPECT_EQ(VxSampleFrameArea(), 93);
  EXPECT_EQ(VxLastMaxFeatureNum(), t.N[0]);
  EXPECT_EQ(VxLastMinFeatureNum(), t.N[1]);
  EXPECT_EQ(VxCfgPyrMode(), 4);
  ExpectStoreHolds(&t);
  // The caller's frame is conditioned in place.
  EXPECT_NE(frame, input);
  // Extraction must log no timing lines.
  for (const std::string& line : LogTexts()) EXPECT_EQ(line.find("cost time"), std::string::npos) << line;

  // A second extraction that finds nothing leaves the record and the store empty.
  vxtest::Plane<uint8_t> blank(96, 96, 255);
  // A frame of all 255 yields no features and -3, and the record and the store are both emptied,
  // with the store's counts at 0.
  EXPECT_EQ(VxGetTemplate(blank.ptr(), rec.get(), &kInfo), -3);
  ExpectEmpty(rec.get());
  ExpectStoreHolds(rec.get());
  EXPECT_EQ(VxLastMaxFeatureNum(), 0);
  // Every pixel above 250: all greyed to 128.
  for (uint8_t v : blank.data) ASSERT_EQ(v, 128);
}

TEST_F(TemplateExtractTest, FortyBy196SensorInModeFour) {
  vxtest::ScopedImageSize size(40, 196);
  Use40x196();
  Record rec;
  // PrintWindow takes top, left, rows and columns, so this is a 40-column by 196-row window.
  vxtest::Plane<uint8_t> frame = PrintWindow(60, 120, 196, 40);
  frame.at(100, 20) = 255;
  // The one saturated pixel is repaired before extraction, as the host does on this sensor.
  ASSERT_EQ(VxBadPixRepair(frame.ptr(), 40, 196), 0);
  ASSERT_EQ(VxGetTemplate(frame.ptr(), rec.get(), &kInfo), 0);
  const ST_SubTemplate& t = *rec.get();
  EXPECT_EQ(t.binBufSize, 984u);
  EXPECT_EQ(t.maskBufSize, 981u);
  // 7840 pixels / 64 = 122.5, rounded up to 123 words; the mask size is one byte more than 7840 /
  // 8 = 980, like 1153 against 1152 for 96 x 96.
  EXPECT_EQ(t.binWordCount, 123u);
  EXPECT_GT(t.N[0] + t.N[1], 0);
  EXPECT_EQ(t.featBufSize, (t.N[0] + t.N[1]) * sizeof(ST_Feature));
  // Positions in the frame's coordinates although the extractor ran on the enlarged copy.
  ExpectFeaturesInside(&t, 40, 196);
  float maxX = 0;
  for (uint32_t i = 0; i < t.N[0] + t.N[1]; ++i) maxX = std::max(maxX, t.pTemplateFeature[i].x);
  // A feature past x = 25 in a 40-wide frame shows the positions are not bunched in the left part
  // of the width.
  EXPECT_GT(maxX, 25.0f);
  // Mode 4 sets pyramid mode 16, against 4 for mode 2.
  EXPECT_EQ(VxCfgPyrMode(), 16);
  // The enlarged frame sets 170 features for good: the host's 200 no longer applies.
  EXPECT_EQ(VxCfgMaxFeatureNum(), 170);
  ExpectStoreHolds(&t);
}

// In mode 4 the spa setting and the improve-feature retry decide which conditioning steps touch
// the caller's frame.
TEST_F(TemplateExtractTest, ModeFourConditioningStepsFollowTheirSettings) {
  vxtest::ScopedImageSize size(40, 196);
  Use40x196();
  const vxtest::Plane<uint8_t> input = PrintWindow(60, 120, 196, 40);
  struct Case {
    uint8_t spa;
    uint8_t retry;
    bool normalised;  // the frame equals the normalise-and-enhance of the input
    bool unchanged;
  };
  // spa 0 without retry leaves exactly the normalise-and-enhance output; spa 0 with retry leaves
  // the frame as it was; with spa 1 the frame matches neither.
  const Case cases[] = {{0, 0, true, false}, {0, 1, false, true}, {1, 0, false, false}, {1, 1, false, false}};
  vxtest::Plane<uint8_t> normalised = input;
  // The reference output is built with rows 196 and columns 40.
  ASSERT_EQ(VxNormalizeAndEnhance(normalised.ptr(), 196, 40), 0);
  std::vector<vxtest::Plane<uint8_t>> outputs;
  for (const Case& c : cases) {
    VxCfgSetSpaEn(c.spa);
    VxSetImproveFeatureRetry(c.retry);
    Record rec;
    vxtest::Plane<uint8_t> frame = input;
    EXPECT_EQ(VxGetTemplate(frame.ptr(), rec.get(), &kInfo), 0);
    EXPECT_EQ(frame == normalised, c.normalised) << int(c.spa) << int(c.retry);
    EXPECT_EQ(frame == input, c.unchanged) << int(c.spa) << int(c.retry);
    outputs.push_back(frame);
  }
  // The retry skips only the normalise-and-enhance step.
  EXPECT_NE(outputs[2], outputs[3]);
}

// Recomputes the mode-2 choice between masks from the histogram masks and checks both the packed
// valid map and the greyed frame against it.
TEST_F(TemplateExtractTest, ModeTwoMaskRule) {
  VxCfgSetSpaEn(0);  // the frame then shows exactly which pixels were greyed
  struct Case {
    const char* name;
    vxtest::Plane<uint8_t> frame;
    int branch;  // 0: both masks, 1: upper mask, 2: valid map
  };
  std::vector<Case> cases;
  {
    // A bright band at or below 250 drops out of the lower mask only.
    vxtest::Plane<uint8_t> f = PrintWindow(100, 90, 96, 96);
    // Eight columns of 245 stay at or below 250, so they count as valid pixels in V.
    for (int r = 0; r < 96; ++r)
      for (int c = 88; c < 96; ++c) f.at(r, c) = 245;
    cases.push_back({"print with a bright band", f, 0});
  }
  cases.push_back({"print with a saturated pixel", PrintWindow(100, 90, 96, 96), 1});
  // A single pixel above 250 in an otherwise ordinary print.
  cases.back().frame.at(48, 50) = 251;
  {
    vxtest::Plane<uint8_t> f = PrintWindow(100, 90, 96, 96);
    // Thirty saturated columns: V = 9216 - 30 * 96 = 6336, below the 90 % bound.
    for (int r = 0; r < 96; ++r)
      for (int c = 0; c < 30; ++c) f.at(r, c) = 255;
    cases.push_back({"print beside a saturated band", f, 2});
  }
  vxtest::ScopedImageSize size(96, 96);
  const int64_t n = 96 * 96;
  // With 9216 pixels, t9 = 8294 (8294.4 truncated) and t2 = 1843 (1843.2 truncated).
  const auto t9 = static_cast<int64_t>(0.9 * n), t2 = static_cast<int64_t>(0.2 * n);
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    vxtest::Plane<uint8_t> upper(96, 96), lower(96, 96);
    ASSERT_EQ(VxGetHistThresholdMasks(c.frame.ptr(), 96, 96, upper.ptr(), lower.ptr()), 0);
    // V counts pixels at or below 250, B the lower mask's set pixels, and AB the pixels set in
    // both masks.
    int64_t v = 0, b = 0, ab = 0;
    for (int64_t i = 0; i < n; ++i) {
      v += c.frame.data[i] <= 250;
      b += lower.data[i] != 0;
      ab += lower.data[i] != 0 && upper.data[i] != 0;
    }
    int branch = 2;
    // The masks are used only if V or AB reaches 90 % and the two differ by at most 20 %; then
    // both masks apply while B is below 90 %, else the upper mask alone; otherwise the plain
    // at-or-below-250 map is used.
    if ((v >= t9 || ab >= t9) && std::abs(v - ab) <= t2) branch = b < t9 ? 0 : 1;
    ASSERT_EQ(branch, c.branch) << "V " << v << " B " << b << " AB " << ab;
    vxtest::Plane<uint8_t> wantValid(96, 96), wantFrame = c.frame;
    for (int64_t i = 0; i < n; ++i) {
      // Each unusable pixel is expected cleared in the valid map and greyed to 128 in the frame.
      const bool usable = branch == 0   ? upper.data[i] && lower.data[i]
                          : branch == 1 ? upper.data[i] != 0
                                        : c.frame.data[i] <= 250;
      wantValid.data[i] = usable;
      if (!usable) wantFrame.data[i] = 128;
    }
    if (branch == 1) {
      ASSERT_GT(c.frame.at(48, 50), 250);
      // Under the upper-mask rule a saturated pixel can still be valid, so this case checks that
      // the rule is used rather than the brightness cut.
      ASSERT_EQ(wantValid.at(48, 50), 1);  // made valid by the masks
    }
    Record rec;
    vxtest::Plane<uint8_t> frame = c.frame;
    ASSERT_EQ(VxGetTemplate(frame.ptr(), rec.get(), &kInfo), 0);
    // The record keeps the valid map one bit per pixel, so it is unpacked for the comparison.
    EXPECT_EQ(vxtest::UnpackBits(rec->templatePixValid, 96, 96), wantValid);
    EXPECT_EQ(frame, wantFrame);
  }
}

TEST_F(TemplateExtractTest, StretchAndBadPixelMapFollowTheirSettings) {
  vxtest::ScopedImageSize size(96, 96);
  VxCfgSetSpaEn(0);
  const vxtest::Plane<uint8_t> input = PrintWindow(100, 90, 96, 96);
  // Stretch on: every pixel that is not greyed holds the stretched frame.
  {
    VxCfgSetImageStretch(1);
    vxtest::Plane<uint8_t> stretched = input;
    // The reference stretch is made in place on a copy, and its return value is checked against
    // the value the test expects.
    ASSERT_EQ(VxNonLinearStretch_U8(stretched.ptr(), 96, 96, stretched.ptr()), 9);
    Record rec;
    vxtest::Plane<uint8_t> frame = input;
    ASSERT_EQ(VxGetTemplate(frame.ptr(), rec.get(), &kInfo), 0);
    int64_t kept = 0;
    for (size_t i = 0; i < frame.data.size(); ++i)
      if (frame.data[i] != 128) {
        ASSERT_EQ(frame.data[i], stretched.data[i]) << i;
        ++kept;
      }
    // More than 4608 of the 9216 pixels must keep their stretched value, so the check cannot pass
    // on a mostly greyed frame.
    EXPECT_GT(kept, 96 * 96 / 2);
    VxCfgSetImageStretch(0);
  }
  // Bad-pixel setting 1 builds the map; with the extractor's bad-pixel filter on, no keypoint keeps
  // a reference pixel in the widened saturated block.
  vxtest::Plane<uint8_t> blotched = input;
  // A 30 x 30 block of 255 from row 30 and column 30.
  for (int r = 30; r < 60; ++r)
    for (int c = 30; c < 60; ++c) blotched.at(r, c) = 255;
  vxtest::Plane<uint8_t> map(96, 96);
  ASSERT_EQ(VxBadPixselDetect(blotched.ptr(), 96, 96, map.ptr()), 0);
  // Counts features whose pixel, taken at one less than x and y and truncated, is 0 in the
  // bad-pixel map, that is, marked bad.
  auto inBadArea = [&](const ST_SubTemplate* t) {
    int n = 0;
    for (uint32_t i = 0; i < t->N[0] + t->N[1]; ++i) {
      const ST_Feature& f = t->pTemplateFeature[i];
      n += map.at(static_cast<int>(f.y - 1.0f), static_cast<int>(f.x - 1.0f)) == 0;
    }
    return n;
  };
  // Turns the extractor's bad-pixel filter on for both settings below.
  ScopedSetting<uint8_t> filter(VxCfgBadPixRefEn, VxCfgSetBadPixRefEn, 1);
  for (uint8_t setting : {0, 1}) {
    VxCfgSetBadPixBitRef(setting);
    Record rec;
    vxtest::Plane<uint8_t> frame = blotched;
    const int32_t r = VxGetTemplate(frame.ptr(), rec.get(), &kInfo);
    if (setting == 0) {
      // Without the map the bad-pixel bits stay all zero: the filter drops every keypoint.
      EXPECT_EQ(r, -3);
    } else {
      ASSERT_EQ(r, 0);
      EXPECT_EQ(inBadArea(rec.get()), 0);
    }
  }
}

// With a null quality record, extraction measures the frame itself and must agree with the quality
// routine run on an untouched copy.
TEST_F(TemplateExtractTest, WithoutAQualityRecordTheFrameIsMeasured) {
  vxtest::ScopedImageSize size(96, 96);
  const vxtest::Plane<uint8_t> input = PrintWindow(100, 90, 96, 96);
  vxtest::Plane<uint8_t> copy = input;
  FpSensorImageInfo want{};
  ASSERT_EQ(VxGetImageQualityInter(copy.ptr(), nullptr, &want), 0);
  Record rec;
  vxtest::Plane<uint8_t> frame = input;
  ASSERT_EQ(VxGetTemplate(frame.ptr(), rec.get(), nullptr), 0);
  EXPECT_EQ(rec->quality, want.quality);
  EXPECT_EQ(rec->templateArea, want.area);
  EXPECT_EQ(rec->condition, want.cond);
  EXPECT_EQ(rec->contrast, want.contrast);
  EXPECT_EQ(VxSampleFrameArea(), want.area);
}

// Mode 1 must find the same detections as mode 0, the same masks and counts on both sensors, but
// with a different descriptor for each feature.
TEST_F(TemplateExtractTest, ModeOneStoresRingPatternFeatures) {
  struct Case {
    int32_t cols, rows, top, left;
    uint16_t maxNum;
  };
  for (const Case& c : {Case{96, 96, 100, 90, 160}, Case{40, 196, 60, 120, 200}}) {
    vxtest::ScopedImageSize size(static_cast<uint16_t>(c.cols), static_cast<uint16_t>(c.rows));
    VxCfgSetMaxFeatureNum(c.maxNum);
    const vxtest::Plane<uint8_t> input = PrintWindow(c.top, c.left, c.rows, c.cols);
    // Mode 0 runs the scale-space extractor on the same parameters: the same detections in the
    // same places and order, described otherwise.
    VxCfgSetAlgoMode(0);
    Record plain;
    vxtest::Plane<uint8_t> frame = input;
    ASSERT_EQ(VxGetTemplate(frame.ptr(), plain.get(), &kInfo), 0);
    VxCfgSetAlgoMode(1);
    Record rec;
    frame = input;
    ASSERT_EQ(VxGetTemplate(frame.ptr(), rec.get(), &kInfo), 0) << c.cols;
    const ST_SubTemplate& t = *rec.get();
    const uint32_t n = t.N[0] + t.N[1];
    EXPECT_GE(n, 20u);
    EXPECT_LE(n, c.maxNum);
    EXPECT_EQ(t.featBufSize, n * sizeof(ST_Feature));
    EXPECT_EQ(t.listCount, 2);
    // One bit per pixel in 64-bit words, rounded up: 9216 pixels give 144 words and 7840 pixels
    // give 123.
    EXPECT_EQ(t.binWordCount, static_cast<uint32_t>((c.cols * c.rows + 63) / 64));
    EXPECT_EQ(std::memcmp(t.templateBinDiscr, plain->templateBinDiscr, t.binBufSize), 0);
    EXPECT_EQ(std::memcmp(t.templatePixValid, plain->templatePixValid, t.maskBufSize), 0);
    ExpectFeaturesInside(&t, static_cast<float>(c.cols), static_cast<float>(c.rows));
    ExpectStoreHolds(&t);
    ASSERT_EQ(t.N[0], plain->N[0]);
    ASSERT_EQ(t.N[1], plain->N[1]);
    int sameDescriptors = 0;
    for (uint32_t i = 0; i < n; ++i) {
      EXPECT_EQ(t.pTemplateFeature[i].x, plain->pTemplateFeature[i].x) << i;
      EXPECT_EQ(t.pTemplateFeature[i].y, plain->pTemplateFeature[i].y) << i;
      sameDescriptors += std::memcmp(t.pTemplateFeature[i].descriptor, plain->pTemplateFeature[i].descriptor, 32) == 0;
    }
    // No feature may carry the same first 32 descriptor bytes as its mode-0 counterpart.
    EXPECT_EQ(sameDescriptors, 0);
    // The pyramid mode is 4 even on the 40 x 196 sensor, unlike mode 4's 16.
    EXPECT_EQ(VxCfgPyrMode(), 4);
  }
  // A failing extractor is returned as it is: two intervals or more are needed for its level 4.
  vxtest::ScopedImageSize size(96, 96);
  // One interval is too few for the extractor's level 4, so it fails with -1; VxGetTemplate passes
  // that on, logs it, and leaves the record empty.
  ScopedSetting<int32_t> intvls(VxCfgIntvls, VxCfgSetIntvls, 1);
  VxCfgSetAlgoMode(1);
  Record rec;
  vxtest::Plane<uint8_t> frame = PrintWindow(100, 90, 96, 96);
  EXPECT_EQ(VxGetTemplate(frame.ptr(), rec.get(), &kInfo), -1);
  const std::vector<std::string> lines = LogTexts();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "veltrix-lib:VxGetTemplate...VxGetFeatures error, ret = -1\n"),
            lines.end());
  ExpectEmpty(rec.get());
}

// Mode 5 on both sensors: a feature count within 20 to 170, a non-empty valid map, and a store and
// last counts that follow the record.
TEST_F(TemplateExtractTest, ModeFiveStoresSingleScaleFeatures) {
  struct Case {
    int32_t cols, rows, top, left;
  };
  for (const Case& c : {Case{96, 96, 100, 90}, Case{40, 196, 60, 120}}) {
    vxtest::ScopedImageSize size(static_cast<uint16_t>(c.cols), static_cast<uint16_t>(c.rows));
    VxCfgSetAlgoMode(5);
    Record rec;
    vxtest::Plane<uint8_t> frame = PrintWindow(c.top, c.left, c.rows, c.cols);
    ASSERT_EQ(VxGetTemplate(frame.ptr(), rec.get(), &kInfo), 0) << c.cols;
    const ST_SubTemplate& t = *rec.get();
    const uint32_t n = t.N[0] + t.N[1];
    EXPECT_GE(n, 20u);
    EXPECT_LE(n, 170u);
    EXPECT_EQ(t.featBufSize, n * sizeof(ST_Feature));
    EXPECT_EQ(t.listCount, 2);
    EXPECT_EQ(t.binWordCount, static_cast<uint32_t>((c.cols * c.rows + 63) / 64));
    uint32_t validBits = 0;
    for (uint32_t i = 0; i < t.maskBufSize; ++i)
      validBits += static_cast<uint32_t>(__builtin_popcount(t.templatePixValid[i]));
    EXPECT_GT(validBits, 0u);
    ExpectFeaturesInside(&t, static_cast<float>(c.cols), static_cast<float>(c.rows));
    ExpectStoreHolds(&t);
    EXPECT_EQ(VxLastMaxFeatureNum(), t.N[0]);
    EXPECT_EQ(VxLastMinFeatureNum(), t.N[1]);
  }
}

// A sub-template of a real window, extracted in mode 1 or 5, compared with itself and with a
// copy extracted from the same frame reaches the score its FAR level asks for.
TEST_F(TemplateExtractTest, ModesOneAndFiveSubTemplatesMatchThemselvesAtTheirThreshold) {
  struct Case {
    uint8_t mode;
    int32_t cols, rows, top, left;
    uint16_t chip;
    float contrThr;
    uint16_t maxNum;
    uint8_t farLevel;
  };
  const Case cases[] = {
      {1, 96, 96, 100, 90, 8, 0.02f, 160, 15},
      {1, 40, 196, 60, 120, 9, 0.04f, 200, 14},
      {5, 96, 96, 100, 90, 8, 0.02f, 160, 15},
      {5, 40, 196, 60, 120, 9, 0.04f, 200, 14},
  };
  // The chip setting is changed per case and put back by hand after the loop.
  const uint16_t savedIc = VxGetIcInfo();
  std::string below;
  for (const Case& c : cases) {
    const std::string name =
        "mode " + std::to_string(c.mode) + " " + std::to_string(c.cols) + "x" + std::to_string(c.rows);
    SCOPED_TRACE(name);
    vxtest::ScopedImageSize size(static_cast<uint16_t>(c.cols), static_cast<uint16_t>(c.rows));
    vxtest::ExtractionSettings settings(c.chip, c.mode, c.contrThr, c.maxNum);
    ScopedSetting<uint8_t> far(VxCfgFarLevel, VxCfgSetFarLevel, c.farLevel);
    ScopedSetting<uint8_t> foreign(VxCfgForeignBodyAttackEn, VxCfgSetForeignBodyAttackEn, 1);
    ScopedSetting<uint8_t> classifier(VxCfgClassifierOn, VxCfgSetClassifierOn, 1);
    ScopedSetting<uint8_t> alt(VxCfgAltMatcherEn, VxCfgSetAltMatcherEn, 0);
    ScopedSetting<int32_t> flow(VxAlgFlow, VxSetAlgFlow, 2);
    VxSetIcInfo(c.chip);
    // The score threshold this case's FAR level asks for.
    const int32_t T = gFarLevelScoreTable[c.farLevel];
    const vxtest::Plane<uint8_t> input = PrintWindow(c.top, c.left, c.rows, c.cols);
    Record a, b;
    vxtest::Plane<uint8_t> frame = input;
    // A null quality record makes extraction measure the frame.
    ASSERT_EQ(VxGetTemplate(frame.ptr(), a.get(), nullptr), 0);
    frame = input;
    ASSERT_EQ(VxGetTemplate(frame.ptr(), b.get(), nullptr), 0);
    ASSERT_GT(a->N[0] + a->N[1], 0);
    ST_HMatrix Hself{}, Hcopy{};
    // The template against itself, then against a second extraction of the same frame.
    const int32_t self = VxVerifyTwoTemplate(a.get(), a.get(), &Hself, 1, 0);
    const int32_t copy = VxVerifyTwoTemplate(a.get(), b.get(), &Hcopy, 1, 0);
    std::printf("%s: self %d, copy %d, T %d\n", name.c_str(), self, copy, T);
    // Shortfalls are collected and reported together, so every case prints its scores even after
    // one fails.
    if (self < T || copy < T)
      below += name + ": self " + std::to_string(self) + ", copy " + std::to_string(copy) + " below T " +
               std::to_string(T) + "\n";
    // The matcher keeps its details in a global, which is cleared before the next case.
    VxClearMatchDetail(&gMatchDetail);
  }
  VxSetIcInfo(savedIc);
  EXPECT_TRUE(below.empty()) << "sub-templates that do not match themselves at their threshold:\n" << below;
}

// The basic variant follows the algo mode as well: mode 1 keeps mode 0's first-list count and
// positions but changes every descriptor.
TEST_F(TemplateExtractTest, BasicVariantRunsTheRingPatternExtractorInModeOne) {
  vxtest::ScopedImageSize size(96, 96);
  const vxtest::Plane<uint8_t> input = PrintWindow(100, 90, 96, 96);
  VxCfgSetAlgoMode(0);
  Record plain;
  vxtest::Plane<uint8_t> frame = input;
  ASSERT_EQ(VxGetTemplateBasic(frame.ptr(), plain.get()), 0);
  VxCfgSetAlgoMode(1);
  Record rec;
  frame = input;
  ASSERT_EQ(VxGetTemplateBasic(frame.ptr(), rec.get()), 0);
  const uint32_t n = rec->N[0] + rec->N[1];
  EXPECT_GT(n, 0u);
  // The basic variant caps the features at 50.
  EXPECT_LE(n, 50u);
  EXPECT_EQ(rec->featBufSize, n * sizeof(ST_Feature));
  ASSERT_EQ(rec->N[0], plain->N[0]);
  for (uint32_t i = 0; i < n; ++i) {
    EXPECT_EQ(rec->pTemplateFeature[i].x, plain->pTemplateFeature[i].x) << i;
    EXPECT_NE(std::memcmp(rec->pTemplateFeature[i].descriptor, plain->pTemplateFeature[i].descriptor, 32), 0) << i;
  }
}

// Modes 6 and 9 have no extractor here: VxGetTemplate returns -3 and leaves the record empty.
TEST_F(TemplateExtractTest, ModesWithoutAnExtractorGiveMinusThree) {
  vxtest::ScopedImageSize size(96, 96);
  for (uint8_t mode : {6, 9}) {
    VxCfgSetAlgoMode(mode);
    Record rec;
    vxtest::Plane<uint8_t> frame = PrintWindow(100, 90, 96, 96);
    EXPECT_EQ(VxGetTemplate(frame.ptr(), rec.get(), &kInfo), -3) << int(mode);
    ExpectEmpty(rec.get());
  }
}

TEST_F(TemplateExtractTest, AFailedBinarisationIsReported) {
  // The second binariser and the enhanced one refuse frames of more than 32,767 pixels.
  vxtest::ScopedImageSize size(192, 192);
  for (const auto& [small, enhance] : {std::pair<uint8_t, uint8_t>{1, 0}, {0, 1}}) {
    VxCfgSetSmallSensor(small);
    VxCfgSetBinImageEnhance(enhance);
    Record rec;
    // Preset to 77 to show that a failed binarisation resets the word count to 0.
    rec->binWordCount = 77;
    vxtest::Plane<uint8_t> frame = PrintWindow(50, 50, 192, 192);
    EXPECT_EQ(VxGetTemplate(frame.ptr(), rec.get(), &kInfo), -2) << int(enhance);
    EXPECT_EQ(rec->binWordCount, 0u);
    // Extraction runs before binarisation, so the store must still match the stored features after
    // the -2.
    EXPECT_GT(rec->N[0] + rec->N[1], 0);  // the features stay stored
    EXPECT_EQ(rec->featBufSize, (rec->N[0] + rec->N[1]) * sizeof(ST_Feature));
    ExpectStoreHolds(rec.get());
  }
}

TEST_F(TemplateExtractTest, EnhancedBinarisationGoesFirstAndItsFailureIsReported) {
  // Runs one extraction with the given binariser settings and returns the record's binary image
  // bytes, handing the result code back through r.
  auto binary = [](uint8_t small, uint8_t enhance, int32_t* r) {
    VxCfgSetSmallSensor(small);
    VxCfgSetBinImageEnhance(enhance);
    Record rec;
    vxtest::Plane<uint8_t> frame = PrintWindow(100, 90, 96, 96);
    *r = VxGetTemplate(frame.ptr(), rec.get(), &kInfo);
    return std::vector<uint8_t>(rec->templateBinDiscr, rec->templateBinDiscr + rec->binBufSize);
  };
  {
    vxtest::ScopedImageSize size(96, 96);
    int32_t r = -9;
    const std::vector<uint8_t> second = binary(1, 0, &r);
    ASSERT_EQ(r, 0);
    const std::vector<uint8_t> enhanced = binary(1, 1, &r);
    ASSERT_EQ(r, 0);
    EXPECT_NE(enhanced, second);
    // With enhancement on, the small-sensor setting makes no difference to the binary image.
    EXPECT_EQ(binary(0, 1, &r), enhanced);  // whatever the small-sensor setting
  }
  // The enhanced binarisation refuses frames of more than 32,767 pixels: reported like the others.
  vxtest::ScopedImageSize size(192, 192);
  VxCfgSetSmallSensor(0);
  VxCfgSetBinImageEnhance(1);
  Record rec;
  // Preset so the reset to 0 can be seen.
  rec->binWordCount = 77;
  vxtest::Plane<uint8_t> frame = PrintWindow(50, 50, 192, 192);
  EXPECT_EQ(VxGetTemplate(frame.ptr(), rec.get(), &kInfo), -2);
  EXPECT_EQ(rec->binWordCount, 0u);
  EXPECT_GT(rec->N[0] + rec->N[1], 0);
}

TEST_F(TemplateExtractTest, RefusedAllocationsLeaveTheRecordAndTheStoreConsistent) {
  // A small 40 x 48 frame keeps the number of allocations, and so the runs, down.
  vxtest::ScopedImageSize size(40, 48);
  const vxtest::Plane<uint8_t> input = PrintWindow(120, 110, 48, 40);
  // The scale-space, ring-pattern and single-scale extractors.
  for (uint8_t mode : {2, 1, 5}) {
    VxCfgSetAlgoMode(mode);
    Record rec;
    int refused = 0;
    // Runs the body once per refused allocation; VxTestAllocFaultFired tells whether a refusal
    // happened in the current run.
    const int runs = vxtest::ForEachAllocFailure([&] {
      ST_SubTemplate& t = *rec.get();
      vxtest::Plane<uint8_t> frame = input;
      const int32_t r = VxGetTemplate(frame.ptr(), rec.get(), &kInfo);
      // In mode 5 the 16-bit enhancement follows the extraction; it reports its refusals as its
      // other failures, -3, after the features were stored.
      if (mode == 5 && r == -3) {
        EXPECT_GT(t.N[0] + t.N[1], 0);
      } else {
        // Except for mode 5's late -3, a refusal must give -2 and a run with no refusal must
        // succeed.
        EXPECT_EQ(r, VxTestAllocFaultFired() ? -2 : 0) << int(mode);
      }
      refused += r == -2;
      EXPECT_EQ(t.featBufSize, (t.N[0] + t.N[1]) * sizeof(ST_Feature));
      // The feature pointer is null exactly when the call failed with no features stored.
      EXPECT_EQ(t.pTemplateFeature == nullptr, r != 0 && t.N[0] + t.N[1] == 0);
      ExpectStoreHolds(&t);
      // The next run starts from a record without features (the counter is checked per run).
      VxSafeFree(t.pTemplateFeature);
      t.pTemplateFeature = nullptr;
      t.featBufSize = 0;
      t.N[0] = t.N[1] = 0;
    });
    // Each mode must make more than 30 allocations, and more than 20 refusals must be reported as
    // -2.
    EXPECT_GT(runs, 30) << int(mode);
    EXPECT_GT(refused, 20) << int(mode);
  }
}

// The working planes an extraction gives back are kept for the next one of the same shape: a
// second extraction of the frame on kept planes (dirtied by a different frame in between) gives the
// same record as the first on fresh ones, byte for byte, and the release gives them all back.
TEST_F(TemplateExtractTest, KeptPlanesGiveTheSameRecordAsFreshOnes) {
  for (const auto& [cols, rows, mode] : {std::tuple{96, 96, 2}, std::tuple{40, 196, 4}}) {
    SCOPED_TRACE(mode);
    vxtest::ScopedImageSize size(cols, rows);
    if (mode == 4) Use40x196();
    // Starts from empty keeps so the first extraction runs on fresh memory.
    VxReleaseKeptBlocks();
    const vxtest::Plane<uint8_t> input = PrintWindow(60, 50, cols, rows);
    const vxtest::Plane<uint8_t> other = PrintWindow(20, 30, cols, rows);
    const auto extract = [&](const vxtest::Plane<uint8_t>& from, Record& rec) {
      vxtest::Plane<uint8_t> frame = from;
      EXPECT_EQ(VxGetTemplate(frame.ptr(), rec.get(), &kInfo), 0);
    };
    Record fresh, between, kept;
    extract(input, fresh);
    // The first extraction must leave planes kept for reuse.
    EXPECT_GT(VxKeptBlockBytes(), 0u);
    // Extracting a different frame dirties the kept planes before they are reused.
    extract(other, between);
    extract(input, kept);
    ASSERT_EQ(kept->featBufSize, fresh->featBufSize);
    EXPECT_EQ(std::memcmp(kept->pTemplateFeature, fresh->pTemplateFeature, fresh->featBufSize), 0);
    EXPECT_EQ(std::memcmp(kept->templateBinDiscr, fresh->templateBinDiscr, fresh->binBufSize), 0);
    EXPECT_EQ(std::memcmp(kept->templatePixValid, fresh->templatePixValid, fresh->maskBufSize), 0);
    EXPECT_EQ(kept->binWordCount, fresh->binWordCount);
    VxReleaseKeptBlocks();
    // The release must give back every kept byte.
    EXPECT_EQ(VxKeptBlockBytes(), 0u);
  }
}

// The configuration makes the extraction's float planes ahead (VxPrepareExtraction): the first
// extraction after it takes no pyramid plane from the heap and gives the same record as one on
// fresh memory; the preparation only reads the settings and leaves nothing outstanding, and a
// refused plane fails it with nothing outstanding either.
TEST_F(TemplateExtractTest, PreparedPlanesServeTheFirstExtraction) {
  for (const auto& [cols, rows, mode] : {std::tuple{96, 96, 2}, std::tuple{40, 196, 4}}) {
    SCOPED_TRACE(mode);
    vxtest::ScopedImageSize size(cols, rows);
    if (mode == 4) Use40x196();
    // The pyramid's planes: the doubled frame and its half in mode 2, the 3/2 enlargement in mode 4.
    std::vector<int32_t> planeBytes;
    // Mode 2's planes are 192 x 192 and 96 x 96; mode 4's is 294 rows by 60 columns, 3/2 of 196 x
    // 40.
    for (const auto& [h, w] : mode == 2 ? std::vector<std::pair<int32_t, int32_t>>{{2 * rows, 2 * cols}, {rows, cols}}
                                        : std::vector<std::pair<int32_t, int32_t>>{{rows * 3 / 2, cols * 3 / 2}}) {
      const VxSize shape{h, w};
      // Each plane is created and released once only to learn the byte size the allocator uses for
      // it.
      VxImage* plane = VxCreateImage(&shape, DEPTH_32F);
      ASSERT_NE(plane, nullptr);
      planeBytes.push_back(plane->imageSize);
      VxReleaseImage(&plane);
    }
    const vxtest::Plane<uint8_t> input = PrintWindow(60, 50, cols, rows);
    const auto extract = [&](Record& rec) {
      vxtest::Plane<uint8_t> frame = input;
      EXPECT_EQ(VxGetTemplate(frame.ptr(), rec.get(), &kInfo), 0);
    };
    Record fresh, prepared;
    // The fresh record is extracted with nothing kept, and its planes are dropped afterwards.
    VxReleaseKeptBlocks();
    extract(fresh);
    VxReleaseKeptBlocks();

    const uint32_t live = VxGetSafeAllocCount();
    // The configuration block is copied so the test can show that preparation does not change it.
    const ST_AlgInfor before = gAlgInfor;
    ASSERT_EQ(VxPrepareExtraction(), 0);
    EXPECT_EQ(std::memcmp(&before, &gAlgInfor, sizeof before), 0);
    // Preparation leaves the number of live allocations as it was, with all its planes held only
    // as kept blocks.
    EXPECT_EQ(VxGetSafeAllocCount(), live);
    EXPECT_GT(VxKeptBlockBytes(), 0u);
    VxTestResetKeptMisses();
    extract(prepared);
    // No allocation that missed the kept blocks may have a pyramid plane's size; at most 64 misses
    // are read back.
    for (uint32_t i = 0; i < std::min<uint32_t>(VxTestKeptMissCount(), 64); ++i)
      EXPECT_EQ(std::count(planeBytes.begin(), planeBytes.end(), VxTestKeptMissSize(i)), 0) << VxTestKeptMissSize(i);
    ASSERT_EQ(prepared->featBufSize, fresh->featBufSize);
    EXPECT_EQ(std::memcmp(prepared->pTemplateFeature, fresh->pTemplateFeature, fresh->featBufSize), 0);
    EXPECT_EQ(std::memcmp(prepared->templateBinDiscr, fresh->templateBinDiscr, fresh->binBufSize), 0);
    VxReleaseKeptBlocks();

    // Only the two records' feature buffers are live here, and no preparation run may change that
    // count.
    const uint32_t held = VxGetSafeAllocCount();  // the two records' features
    int refused = 0;
    // Every refused allocation must make the preparation fail with -2 and leave nothing
    // outstanding.
    vxtest::ForEachAllocFailure([&] {
      const int32_t r = VxPrepareExtraction();
      if (VxTestAllocFaultFired()) {
        EXPECT_EQ(r, -2);
        ++refused;
      } else {
        EXPECT_EQ(r, 0);
      }
      EXPECT_EQ(VxGetSafeAllocCount(), held);
      VxReleaseKeptBlocks();
    });
    EXPECT_GT(refused, 10);
  }
}

// The basic variant uses its own limits for the run: the host's feature maximum and both filter
// settings read the same afterwards, and it neither fills the store nor sets a valid mask.
TEST_F(TemplateExtractTest, BasicVariantKeepsItsSettingsAside) {
  vxtest::ScopedImageSize size(96, 96);
  ScopedSetting<uint8_t> valid(VxCfgValidPixFilterEn, VxCfgSetValidPixFilterEn, 1);
  ScopedSetting<uint8_t> bad(VxCfgBadPixRefEn, VxCfgSetBadPixRefEn, 1);
  Record rec;
  vxtest::Plane<uint8_t> frame = PrintWindow(100, 90, 96, 96);
  // The store is cleared first so an empty store after the call shows the basic variant did not
  // write it.
  VxSaveFeatureStore(nullptr);
  ASSERT_EQ(VxGetTemplateBasic(frame.ptr(), rec.get()), 0);
  EXPECT_GT(rec->N[0] + rec->N[1], 0);
  EXPECT_LE(rec->N[0] + rec->N[1], 50);
  EXPECT_EQ(rec->featBufSize, (rec->N[0] + rec->N[1]) * sizeof(ST_Feature));
  EXPECT_EQ(rec->binWordCount, 144u);
  EXPECT_EQ(VxCfgMaxFeatureNum(), 160);
  EXPECT_EQ(VxCfgValidPixFilterEn(), 1);
  EXPECT_EQ(VxCfgBadPixRefEn(), 1);
  uint8_t counts[2] = {1, 1};
  std::vector<ST_Feature> store(VX_FEATURE_STORE_SIZE);
  VxGetFeatureStore(store.data(), counts);
  EXPECT_EQ(counts[0] + counts[1], 0);  // no store, no valid mask
  for (uint32_t i = 0; i < rec->maskBufSize; ++i) ASSERT_EQ(rec->templatePixValid[i], 0);
  VxCfgSetAlgoMode(6);
  // Mode 6 gives -1 from the basic variant, against -3 from VxGetTemplate, and still empties the
  // record.
  EXPECT_EQ(VxGetTemplateBasic(frame.ptr(), rec.get()), -1);
  ExpectEmpty(rec.get());
}

// ---- the store ---------------------------------------------------------------------------------

class FeatureStoreTest : public vxtest::AlgoTest {
 protected:
  // Clears the store so each test starts without one.
  void TearDown() override {
    VxSaveFeatureStore(nullptr);
    vxtest::AlgoTest::TearDown();
  }
};

TEST_F(FeatureStoreTest, SavesTheListsInOrderAndZeroesTheRest) {
  struct Case {
    uint8_t n0, n1;
    uint8_t stored0, stored1;
  };
  // The store holds 300 records, list 0 first: 200 + 200 keeps all 200 of list 0 and the first 100
  // of list 1, and 255 + 255 keeps 255 and 45.
  const Case cases[] = {{3, 2, 3, 2}, {0, 4, 0, 4}, {200, 200, 200, 100}, {255, 255, 255, 45}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.n0) + " + " + std::to_string(c.n1));
    std::vector<ST_Feature> feats;
    // Feature i has x = i + 1, so the order of the stored records can be checked from x alone.
    for (int i = 0; i < c.n0 + c.n1; ++i) feats.push_back(vxtest::MakeFeature(float(i + 1), 2.0f, 0.5f, {uint32_t(i)}));
    ST_SubTemplate t{};
    t.pTemplateFeature = feats.data();
    t.N[0] = c.n0;
    t.N[1] = c.n1;
    t.featBufSize = static_cast<uint32_t>(feats.size() * sizeof(ST_Feature));
    VxSaveFeatureStore(nullptr);
    VxSaveFeatureStore(&t);
    // One record past the store's size carries a canary, so the getter must write exactly 300
    // records.
    std::vector<ST_Feature> out(VX_FEATURE_STORE_SIZE + 1);
    ST_Feature canary = vxtest::MakeFeature(-7.0f, -7.0f, -7.0f, {0xDEADBEEF});
    out.back() = canary;
    uint8_t counts[2] = {};
    VxGetFeatureStore(out.data(), counts);
    EXPECT_EQ(counts[0], c.stored0);
    EXPECT_EQ(counts[1], c.stored1);
    for (int i = 0; i < c.stored0 + c.stored1; ++i) ASSERT_EQ(out[i].x, float(i + 1)) << i;
    for (int i = c.stored0 + c.stored1; i < int(VX_FEATURE_STORE_SIZE); ++i) ASSERT_EQ(out[i].x, 0.0f) << i;
    EXPECT_EQ(std::memcmp(&out.back(), &canary, sizeof(canary)), 0);
    // The global count mirrors the stored length of list 0.
    EXPECT_EQ(gFeatureStoreCount[0], c.stored0);
  }
  // Null: 300 zero records and counts 0, 0; a record without a buffer stores nothing.
  VxSaveFeatureStore(nullptr);
  std::vector<ST_Feature> out(VX_FEATURE_STORE_SIZE, vxtest::MakeFeature(1, 1, 1));
  uint8_t counts[2] = {5, 5};
  VxGetFeatureStore(out.data(), counts);
  EXPECT_EQ(counts[0], 0);
  EXPECT_EQ(counts[1], 0);
  for (const ST_Feature& f : out) ASSERT_EQ(f.x, 0.0f);
  // A record that has a count but no buffer must store nothing.
  ST_SubTemplate dangling{};
  dangling.N[0] = 3;
  VxSaveFeatureStore(&dangling);
  EXPECT_EQ(gFeatureStoreCount[0], 0);
  // Null arguments to the getter must be tolerated.
  VxGetFeatureStore(nullptr, counts);
  VxGetFeatureStore(out.data(), nullptr);
}

}  // namespace

}  // namespace template_extract_test
