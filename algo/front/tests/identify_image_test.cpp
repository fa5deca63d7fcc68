// Identification of a supplied frame with scripted extraction, matching and abnormal-frame test
// (the front end's call table) and the firmware-quality hook: the gates, the retries, the failure
// classification and the rejection kinds, what is left for the host and for the next call.
#include <cstring>
#include <string>
#include <vector>

#include "state/vx_alg_infor.h"
#include "front/vx_config.h"
#include "state/vx_front_state.h"
#include "front/vx_front_test_hooks.h"
#include "front/vx_identify_image.h"
#include "front/vx_match_results.h"
#include "front/vx_resources.h"
#include "front/vx_setters.h"
#include "match/vx_sub_template.h"
#include "front/vx_template_store.h"
#include "image/vx_test_hooks.h"
#include "test_support/vx_scripted_matcher.h"
#include "test_support/vx_template_fixture.h"

namespace identify_image_test {

// A 48 × 40 frame of 1920 bytes, passed to Init and used for every copy of frame_.
constexpr uint8_t kCols = 48, kRows = 40;

// What one extraction saw: whether it was handed a quality record, the improve-feature pass flag
// at that moment, and the frame's first byte.
struct Extraction {
  bool withRecord;  // a quality record was handed over
  uint8_t improvePass;
  uint8_t firstPixel;  // slot 3's first pixel at the time
};
// What one match saw: the algorithm flow, the quick flag, and the tag of the sample it was given.
// The tag names the extraction that produced the sample.
struct Verification {
  uint32_t flow;
  uint8_t quick;
  uint32_t sampleId;
};

// The script of one call.
struct Script {
  // The defaults clear every gate set in SetUp: quality 60 ≥ 40, area 80 ≥ 50, cond 50 ≥ 30.
  uint8_t quality = 60, area = 80, cond = 50;
  std::vector<int32_t> extract;  // per extraction (missing: 0)
  std::vector<int32_t> verify;   // per match (missing: -1)
  // The update flag reported with a match; a failed match reports 0.
  uint16_t update = 1;
  // Returned by the abnormal-frame test; a non-zero value marks the frame abnormal.
  int32_t abnormal = 0;
  std::vector<Extraction> extractions;
  std::vector<Verification> verifications;
  uint32_t deviationCalls = 0;
};
// Run, or a case directly, sets this before each call. The hooks dereference it without a check.
Script* gScript = nullptr;

int HookQuality(uint8_t*, uint8_t* quality, uint8_t* area, uint8_t* cond, uint8_t* contrast) {
  *quality = gScript->quality, *area = gScript->area, *cond = gScript->cond, *contrast = 40;
  return 0;
}

// The nth extraction returns extract[n], or 0 past its end. On success it tags the template 100 +
// n, so the first extraction is 100 and a retry's is 101.
int32_t ScriptedExtract(uint8_t* image, ST_SubTemplate* tpl, const FpSensorImageInfo* info) {
  Script& s = *gScript;
  const size_t n = s.extractions.size();
  s.extractions.push_back({info != nullptr, gImproveFeatureRetry, image[0]});
  const int32_t r = n < s.extract.size() ? s.extract[n] : 0;
  if (r == 0) vxtest::TagSubTemplate(tpl, static_cast<uint32_t>(100 + n));
  return r;
}

// The nth match returns verify[n], or -1 past its end. A match reports finger 2 and the script's
// update flag; anything else reports finger 255 and no update.
int32_t ScriptedVerify(const ST_SubTemplate* sample, uint16_t* fingerId, uint16_t* update, ST_HMatrix*, uint8_t quick) {
  Script& s = *gScript;
  const size_t n = s.verifications.size();
  s.verifications.push_back({gAlgFlow, quick, sample->reserved});
  const int32_t r = n < s.verify.size() ? s.verify[n] : -1;
  *fingerId = r == 0 ? 2 : 255;
  *update = r == 0 ? s.update : 0;
  return r;
}

// Counts calls so the cases can tell whether the abnormal-frame test ran.
int32_t ScriptedDeviation(const uint8_t*, uint32_t, uint32_t) {
  ++gScript->deviationCalls;
  return gScript->abnormal;
}

class IdentifyImageTest : public vxtest::TemplateTest {
 protected:
  void SetUp() override {
    TemplateTest::SetUp();
    Init(kCols, kRows);
    // Swaps in all three scripted calls and keeps the previous table for TearDown.
    saved_ = VxTestSetFrontMatcher({ScriptedExtract, ScriptedVerify, ScriptedDeviation});
    velt_SetImageQualityCallback(HookQuality);
    VeltConfigInfo& c = *gVeltConfigInfo;
    // The identification limits the tables below rely on: quality 40, area 50, cond 30, and the
    // enhanced retry allowed up to cond 50.
    c.verifyQualityScore = 40;
    c.verifyAreaThr = 50;
    c.verifyValidCondScale = 30;
    c.filterEnhanceCond = 50;
    // Every retry and optional step is off; each case turns on what it tests.
    c.filterEnhanceEn = 0;
    c.contrastEnhanceEn = 0;
    c.forceIdentifyEn = 0;
    c.templateExtraEn = 0;
    c.improveFeatureEn = 0;
    c.abnormalImgDetectMode = 0;
    c.badPixBitRef = 0;
    frame_.assign(kCols * kRows, 0);
    // Byte i is i × 7 mod 256, a non-uniform frame, so enhancement changes it and copies can be
    // compared.
    for (size_t i = 0; i < frame_.size(); ++i) frame_[i] = static_cast<uint8_t>(i * 7);
  }
  void TearDown() override {
    velt_SetImageQualityCallback(nullptr);
    VxTestSetFrontMatcher(saved_);
    gScript = nullptr;
    // The abnormal count carries over between calls, so it is cleared for the next case.
    gVeltAbnormalImageCnt = 0;
    TemplateTest::TearDown();
  }
  // Primes the outputs with 77 so a write shows. It works on a copy so frame_ stays the same for
  // later calls.
  int32_t Run(Script& s, uint8_t mode = 2) {
    gScript = &s;
    fid_ = 77, upd_ = 77;
    auto image = frame_;
    return velt_IdentifyByImage(image.data(), mode, &fid_, &upd_);
  }
  VxFrontMatcherCalls saved_{};
  std::vector<uint8_t> frame_;
  uint8_t fid_ = 0, upd_ = 0;
};

// One row: the configuration, the script, the expected code and finger id, and how many
// extractions and matches ran.
struct CodeCase {
  const char* name;
  void (*configure)(VeltConfigInfo&);
  Script script;
  int32_t ret;
  uint8_t fid;
  size_t extractions, verifications;
};

void Plain(VeltConfigInfo&) {}
void Force(VeltConfigInfo& c) { c.forceIdentifyEn = 1; }
void Enhance(VeltConfigInfo& c) { c.filterEnhanceEn = 1; }
// Contrast stretch is on with both coefficients at 2.
void Stretch(VeltConfigInfo& c) { c.contrastEnhanceEn = 1, c.contrastEnhanceA = 2, c.contrastEnhanceB = 2; }

// Builds a script from quality, area, cond and the per-call results, leaving update at 1 and no
// abnormal frame.
Script S(uint8_t q, uint8_t a, uint8_t cond, std::vector<int32_t> verify, std::vector<int32_t> extract = {}) {
  Script s;
  s.quality = q, s.area = a, s.cond = cond, s.verify = std::move(verify), s.extract = std::move(extract);
  return s;
}

class IdentifyCodeTest : public IdentifyImageTest, public ::testing::WithParamInterface<CodeCase> {};

// Besides the code, each row checks that both halves of the result pair match it, that the flow
// and the improve pass flag are back to 0, and that a failure writes no update.
TEST_P(IdentifyCodeTest, ResultCode) {
  const CodeCase& c = GetParam();
  c.configure(*gVeltConfigInfo);
  Script s = c.script;
  velt_SetLastIdentifyResult(123);
  EXPECT_EQ(Run(s), c.ret);
  EXPECT_EQ(fid_, c.fid);
  EXPECT_EQ(s.extractions.size(), c.extractions);
  EXPECT_EQ(s.verifications.size(), c.verifications);
  EXPECT_EQ(gVeltLastIdentifyResult[0], static_cast<uint32_t>(c.ret));
  EXPECT_EQ(gVeltLastIdentifyResult[1], static_cast<uint32_t>(c.ret));
  EXPECT_EQ(gAlgFlow, 0u);
  EXPECT_EQ(gImproveFeatureRetry, 0);
  if (c.ret != 0) {
    EXPECT_EQ(upd_, 0);
  }
}

// Worked rows: cond 29 is below 30 and answers -3, while cond 30 answers -2. The gates refuse
// before extraction, quality with -3 and area with -4. When forced, a poor frame is still matched
// and a no-match is classified, with area below 50 taking -4 over quality. Match codes -3, -4, -5,
// -6 and -7 become -6, -7, -9, -11 and -12. The enhanced retry runs at cond 50 but not at 51, and
// the retry's code replaces the first.
const CodeCase kCodeCases[] = {
    {"Match", Plain, S(60, 80, 50, {0}), 0, 2, 1, 1},
    {"NoMatchNoKind", Plain, S(60, 80, 50, {-1}), -2, 255, 1, 1},
    {"CondBelowThreshold", Plain, S(60, 80, 29, {-1}), -3, 255, 1, 1},
    {"CondAtThreshold", Plain, S(60, 80, 30, {-1}), -2, 255, 1, 1},
    {"QualityGate", Plain, S(39, 80, 50, {0}), -3, 255, 0, 0},
    {"AreaGate", Plain, S(60, 49, 50, {0}), -4, 255, 0, 0},
    {"NotAFinger", Plain, S(60, 0, 50, {0}), -4, 255, 0, 0},  // area 0 classifies as small
    // Force-identify: the gates use 0, the classification the configured thresholds.
    {"ForcedPoorFrameMatches", Force, S(10, 20, 50, {0}), 0, 2, 1, 1},
    {"ForcedQualityAndArea", Force, S(10, 20, 50, {-1}), -4, 255, 1, 1},
    {"ForcedQuality", Force, S(10, 80, 50, {-1}), -3, 255, 1, 1},
    {"ForcedArea", Force, S(60, 20, 50, {-1}), -4, 255, 1, 1},
    {"ForcedCond", Force, S(60, 80, 10, {-1}), -3, 255, 1, 1},
    // The rejection kinds override the classification of a no-match.
    {"KindClassifier", Force, S(10, 20, 50, {-3}), -6, 255, 1, 1},
    {"KindCrossCheck", Plain, S(60, 80, 50, {-4}), -7, 255, 1, 1},
    {"KindBoth", Plain, S(60, 80, 50, {-5}), -9, 255, 1, 1},
    {"KindForeignBody", Plain, S(60, 80, 50, {-6}), -11, 255, 1, 1},
    {"KindBaseLevel", Force, S(60, 80, 10, {-7}), -12, 255, 1, 1},
    // Extraction failures: out of memory stays a system error even on a poor frame.
    {"ExtractionOutOfMemoryForcedPoor", Force, S(10, 20, 10, {0}, {-2}), -1, 255, 1, 0},
    {"ExtractionFailedForcedPoor", Force, S(10, 20, 50, {0}, {-3}), -4, 255, 1, 0},
    // The enhanced retry: at cond equal to the limit, not above it.
    {"EnhancedAtLimit", Enhance, S(60, 80, 50, {-1, 0}), 0, 2, 2, 2},
    {"EnhancedAboveLimit", Enhance, S(60, 80, 51, {-1, 0}), -2, 255, 1, 1},
    {"StretchRetry", Stretch, S(60, 80, 40, {-4, -1}), -7, 255, 2, 2},
    {"EnhancedKindReplaces", Enhance, S(60, 80, 40, {-3, -6}), -11, 255, 2, 2},
    {"EnhancedMatchOutOfMemory", Enhance, S(60, 80, 40, {-1, -2}), -1, 255, 2, 2},
    {"EnhancedExtractionOutOfMemory", Enhance, S(60, 80, 40, {-1}, {0, -2}), -1, 255, 2, 1},
};

// Each row's name becomes its test name.
INSTANTIATE_TEST_SUITE_P(Table, IdentifyCodeTest, ::testing::ValuesIn(kCodeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A null frame or output is refused with -1 before any extraction. The outputs and the previously
// set result pair stay untouched.
TEST_F(IdentifyImageTest, NullArgumentsLeaveTheResultPair) {
  Script s;
  gScript = &s;
  velt_SetLastIdentifyResult(5);
  uint8_t fid = 9, upd = 9;
  auto image = frame_;
  EXPECT_EQ(velt_IdentifyByImage(nullptr, 2, &fid, &upd), -1);
  EXPECT_EQ(velt_IdentifyByImage(image.data(), 2, nullptr, &upd), -1);
  EXPECT_EQ(velt_IdentifyByImage(image.data(), 2, &fid, nullptr), -1);
  EXPECT_EQ(fid, 9);
  EXPECT_EQ(upd, 9);
  EXPECT_EQ(gVeltLastIdentifyResult[0], 5u);
  EXPECT_EQ(gVeltLastIdentifyResult[1], 5u);
  EXPECT_TRUE(s.extractions.empty());
}

// Per algo mode: modes 4 and 5 with improve-feature on re-extract with pass flag 1, and that match
// runs at flow 4. An enhanced retry that follows gets no quality record. Modes 2 and 3 skip the
// improve pass. The first match runs at the flow passed to the call.
TEST_F(IdentifyImageTest, RetriesFlowsAndPassFlag) {
  struct Case {
    const char* name;
    uint8_t algoMode, improve, filter;
    std::vector<int32_t> verify;
    std::vector<uint8_t> passFlags;  // per extraction
    std::vector<bool> records;       // per extraction: a quality record handed over
    std::vector<uint32_t> flows;     // per match
    std::vector<uint8_t> quick;
  };
  const Case cases[] = {
      {"Mode4Improve", 4, 1, 0, {-1, 0}, {0, 1}, {true, true}, {2, 4}, {1, 1}},
      {"Mode5ImproveThenEnhanced", 5, 1, 1, {-1, -1, -1}, {0, 1, 0}, {true, true, false}, {2, 4, 4}, {1, 1, 1}},
      {"Mode2NoImprove", 2, 1, 1, {-1, -1}, {0, 0}, {true, false}, {2, 4}, {1, 1}},
      {"Mode3NoImprove", 3, 1, 0, {-1}, {0}, {true}, {2}, {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gAlgInfor.algoMode = c.algoMode;
    gVeltConfigInfo->improveFeatureEn = c.improve;
    gVeltConfigInfo->filterEnhanceEn = c.filter;
    gVeltConfigInfo->verifyQuicklyEn = 1;
    // Cond 40 is within the enhanced limit of 50, so the filter retry is allowed.
    Script s = S(60, 80, 40, c.verify);
    Run(s);
    std::vector<uint8_t> pass;
    std::vector<bool> records;
    for (const auto& e : s.extractions) pass.push_back(e.improvePass), records.push_back(e.withRecord);
    std::vector<uint32_t> flows;
    std::vector<uint8_t> quick;
    for (const auto& v : s.verifications) flows.push_back(v.flow), quick.push_back(v.quick);
    EXPECT_EQ(pass, c.passFlags);
    EXPECT_EQ(records, c.records);
    EXPECT_EQ(flows, c.flows);
    EXPECT_EQ(quick, c.quick);
    EXPECT_EQ(gAlgFlow, 0u);
    EXPECT_EQ(gImproveFeatureRetry, 0);
  }
  // The improve-feature match takes the quick-verify setting.
  gAlgInfor.algoMode = 4;
  gVeltConfigInfo->improveFeatureEn = 1;
  gVeltConfigInfo->filterEnhanceEn = 0;
  gVeltConfigInfo->verifyQuicklyEn = 0;
  Script s = S(60, 80, 40, {-1, -1});
  // Mode 5 shows that the first match's flow follows the call's mode. With quick verify off, the
  // improve match gets quick 0.
  Run(s, 5);
  ASSERT_EQ(s.verifications.size(), 2u);
  EXPECT_EQ(s.verifications[0].flow, 5u);
  EXPECT_EQ(s.verifications[1].quick, 0);
}

// A miss, then a match on the filtered frame.
TEST_F(IdentifyImageTest, MatchLeavesSlotsBackupAndUpdateFlag) {
  gVeltConfigInfo->filterEnhanceEn = 1;
  Script s = S(60, 80, 40, {-1, 0});
  s.update = 1;
  ASSERT_EQ(Run(s), 0);
  EXPECT_EQ(upd_, 1);
  // Slot 0 holds the enhanced frame and reserves 1 and 2 hold copies of it. The backup holds the
  // first extraction, tag 100, while the match used tag 101.
  const size_t bytes = kCols * kRows;
  EXPECT_NE(std::memcmp(g_fp_image_buf->g_fpImageBuf, frame_.data(), bytes), 0) << "slot 0 enhanced in place";
  EXPECT_EQ(std::memcmp(g_fp_image_buf->g_fpImageBufReserve1, g_fp_image_buf->g_fpImageBuf, bytes), 0);
  EXPECT_EQ(std::memcmp(g_fp_image_buf->g_fpImageBufReserve2, g_fp_image_buf->g_fpImageBuf, bytes), 0);
  EXPECT_EQ(s.extractions[1].firstPixel, g_fp_image_buf->g_fpImageBuf[0]) << "the enhanced frame was extracted";
  EXPECT_EQ(gTemplateBackup->reserved, 100u) << "the backup holds the first extraction";
  EXPECT_EQ(s.verifications[1].sampleId, 101u);

  // A failed call leaves slots 6 and 7 alone.
  std::vector<uint8_t> kept(g_fp_image_buf->g_fpImageBufReserve1, g_fp_image_buf->g_fpImageBufReserve1 + bytes);
  // Flipping the first byte makes the new input differ, so an overwrite of the kept copy would
  // show.
  frame_[0] ^= 0xFF;
  // Cond 60 is above the enhanced limit, so a single miss answers -2.
  Script miss = S(60, 80, 60, {-1});
  EXPECT_EQ(Run(miss), -2);
  EXPECT_EQ(std::memcmp(g_fp_image_buf->g_fpImageBufReserve1, kept.data(), bytes), 0);

  // Abnormal mode 2: an abnormal frame that matches does not qualify for an update.
  gVeltConfigInfo->abnormalImgDetectMode = 2;
  Script abnormal = S(60, 80, 60, {0});
  abnormal.abnormal = 1;
  EXPECT_EQ(Run(abnormal), 0);
  EXPECT_EQ(upd_, 0);
  // Mode 1 still runs the test but lets an abnormal match report its update.
  gVeltConfigInfo->abnormalImgDetectMode = 1;
  Script again = S(60, 80, 60, {0});
  again.abnormal = 1;
  EXPECT_EQ(Run(again), 0);
  EXPECT_EQ(upd_, 1);
}

// Five abnormal frames in a row with adjust-match on raise farLevel to the upper level 20 and turn
// recall off. Four are not enough.
TEST_F(IdentifyImageTest, AbnormalRunRaisesTheMatchLevel) {
  gVeltConfigInfo->abnormalImgDetectMode = 1;
  gAlgInfor.adjustMatch = 1;
  gAutoMatchLevel.upperMatchLevel = 20;
  gAutoMatchLevel.recallEn = 1;
  const uint8_t base = gAlgInfor.farLevel;
  const auto run = [&](int32_t abnormal) {
    Script s = S(60, 80, 60, {-1});
    s.abnormal = abnormal;
    Run(s);
    EXPECT_EQ(s.deviationCalls, 1u);
  };
  for (int i = 0; i < 4; ++i) run(1);
  EXPECT_EQ(gAlgInfor.farLevel, base);
  run(0);  // a normal frame restarts the count
  for (int i = 0; i < 4; ++i) run(1);
  EXPECT_EQ(gAlgInfor.farLevel, base);
  EXPECT_EQ(gAutoMatchLevel.recallEn, 1);
  run(1);
  // The fifth consecutive abnormal frame brings the count to 5 and triggers the change.
  EXPECT_EQ(gVeltAbnormalImageCnt, 5u);
  EXPECT_EQ(gAlgInfor.farLevel, 20);
  EXPECT_EQ(gAutoMatchLevel.recallEn, 0);
  // Without adjust-match the count runs but the level stays.
  gAlgInfor.farLevel = base;
  gAlgInfor.adjustMatch = 0;
  // The run continues to 6, but farLevel stays at base.
  run(1);
  EXPECT_EQ(gAlgInfor.farLevel, base);
  // Mode 0: the test does not run and the count is left alone.
  gVeltConfigInfo->abnormalImgDetectMode = 0;
  Script s = S(60, 80, 60, {-1});
  Run(s);
  EXPECT_EQ(s.deviationCalls, 0u);
  EXPECT_EQ(gVeltAbnormalImageCnt, 6u);
}

// A repair step that fails on allocation answers -1 before extraction. The forced poor frame is
// not turned into a quality or area code.
TEST_F(IdentifyImageTest, FailedRepairIsNotReclassified) {
  gVeltConfigInfo->badPixBitRef = 2;
  gVeltConfigInfo->forceIdentifyEn = 1;
  Script s = S(10, 10, 10, {0});
  gScript = &s;
  auto image = frame_;
  for (auto& p : image) p = 255;  // every pixel to repair
  // Fails the first allocation of the call; the failure is cleared right after so later steps
  // allocate normally.
  VxTestFailNthAlloc(1);
  const int32_t r = velt_IdentifyByImage(image.data(), 2, &fid_, &upd_);
  VxTestFailNthAlloc(0);
  EXPECT_EQ(r, -1);
  EXPECT_TRUE(s.extractions.empty());
  EXPECT_EQ(gVeltLastIdentifyResult[1], static_cast<uint32_t>(-1));
}

// Destroy followed by create, without init, leaves the library refusing with -1, finger 255 and no
// extraction.
TEST_F(IdentifyImageTest, UninitialisedLibraryAnswersMinusOne) {
  velt_SensorResourceDestroy();
  ASSERT_EQ(velt_SensorResourceCreate(), 0);
  Script s;
  EXPECT_EQ(Run(s), -1);
  EXPECT_EQ(fid_, 255);
  EXPECT_TRUE(s.extractions.empty());
}

}  // namespace identify_image_test
