// Enrollment of a host frame: every result of the normal and the forced entry with the whole
// result record, the frame kept for a forced enrollment, the result text, the state each call
// resets, and memory faults. Quality comes from the firmware-quality hook (or the library's own
// measure where the hook's answer does not stand); extraction, the duplicate check and the tips'
// comparison are scripted; linking is the library's.
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "front/vx_config.h"
#include "front/vx_enroll_image.h"
#include "front/vx_enroll_results.h"
#include "state/vx_front_state.h"
#include "front/vx_front_test_hooks.h"
#include "front/vx_image_list.h"
#include "quality/vx_quality_wrappers.h"
#include "front/vx_resources.h"
#include "front/vx_setters.h"
#include "match/vx_sub_template.h"
#include "image/vx_alloc.h"
#include "image/vx_test_hooks.h"
#include "match/vx_verify_two_template.h"
#include "net/vx_net.h"
#include "net/vx_net_defs.h"
#include "net/vx_net_records.h"
#include "state/vx_quality_cfg.h"
#include "test_support/vx_adapter_sequence.h"
#include "test_support/vx_template_fixture.h"

namespace enroll_image_test {

namespace {

// ---- scripts ---------------------------------------------------------------------------------

struct HookScript {
  bool on = true;
  int ret = 0;
  // The default answer passes the fixture's thresholds (quality 50, area 70), so a row that
  // changes nothing stores; the hook copies these values as they stand into the record's leading
  // bytes.
  FpSensorImageInfo info{60, 80, 40, 50, 0};
};
struct ExtractScript {
  int32_t ret = 0;
  // 7 + 300 = 307 features per extraction. The result record reports them as maxNum 7 and minNum
  // 300, and the debug text as "all = 307".
  uint8_t maxN = 7;
  uint16_t minN = 300;
};
// gHook, gExtract, gVerifyRet and gTipsScore are reset by SetUp and again before each table row,
// so a row's script never leaks into the next.
HookScript gHook;
ExtractScript gExtract;
// -1 by default. 0 makes the duplicate check name gVerifyFinger, while the rows script -2 as its
// out-of-memory answer and -7 as a new finger.
int32_t gVerifyRet = -1;
uint16_t gVerifyFinger = 1;
int32_t gTipsScore = 0;   // the tips comparison: below 8 is no match
uint32_t gFlowSeen = 99;  // the flow stage while extracting
// Bumped after each successful extraction so that successive extractions fill different feature
// bytes.
uint32_t gExtractSeed = 1;

// Answers as the firmware-quality hook: the scripted four values whatever the image, with
// gHook.ret as the hook's result, which rows set nonzero to make the library measure instead.
int Hook(uint8_t*, uint8_t* quality, uint8_t* area, uint8_t* cond, uint8_t* contrast) {
  *quality = gHook.info.quality;
  *area = gHook.info.area;
  *cond = gHook.info.cond;
  *contrast = gHook.info.contrast;
  return gHook.ret;
}

// Fills the record as an extraction would: maxN + minN features (feature buffer from VxSafeAlloc),
// an all-valid mask and the last feature counts.
int32_t Extract(uint8_t*, ST_SubTemplate* t, const FpSensorImageInfo*) {
  // Records the flow stage at the moment of extraction; EachCallStartsFromAClearedState expects 1
  // here and 0 once the call has returned.
  gFlowSeen = static_cast<uint32_t>(VxAlgFlow());
  // A scripted failure also zeroes the last feature counts, which is why failed-extraction rows
  // expect maxNum and minNum 0.
  if (gExtract.ret != 0) {
    VxSetLastFeatureNum(0, 0);
    return gExtract.ret;
  }
  const uint32_t n = static_cast<uint32_t>(gExtract.maxN) + gExtract.minN;
  // Allocated through VxSafeAlloc so the allocation-fault sweep can refuse it. A refused block
  // returns -2, which the normal entry reports as -1 in the table.
  t->pTemplateFeature = reinterpret_cast<ST_Feature*>(VxSafeAlloc(static_cast<int32_t>(n * sizeof(ST_Feature))));
  if (t->pTemplateFeature == nullptr) return -2;
  auto* bytes = reinterpret_cast<uint8_t*>(t->pTemplateFeature);
  for (uint32_t i = 0; i < n * sizeof(ST_Feature); ++i) bytes[i] = static_cast<uint8_t>(i * 31 + gExtractSeed * 7);
  ++gExtractSeed;
  t->featBufSize = n * sizeof(ST_Feature);
  t->N[0] = gExtract.maxN;
  t->N[1] = static_cast<uint8_t>(gExtract.minN);
  t->listCount = 2;
  // Marks the mask valid except for its last byte.
  std::memset(t->templatePixValid, 0xFF, t->maskBufSize - 1);
  VxSetLastFeatureNum(gExtract.maxN, gExtract.minN);
  return 0;
}

// Duplicate-check matcher. On a scripted 0 it names gVerifyFinger (1, the id the "already
// existence" log line shows), otherwise 255, and it never asks for an update.
int32_t Verify(const ST_SubTemplate*, uint16_t* fingerId, uint16_t* update, ST_HMatrix*, uint8_t) {
  *fingerId = gVerifyRet == 0 ? gVerifyFinger : 255;
  *update = 0;
  return gVerifyRet;
}

// Tips comparison. The pose is always the identity, so only gTipsScore decides: 40 refuses with -6
// (move the finger), while 7 is no match and the sample is stored.
int32_t TwoTemplate(const ST_SubTemplate*, const ST_SubTemplate*, ST_HMatrix* pose, uint8_t, uint8_t) {
  *pose = kVxIdentityPose;  // the same place: 100 % overlap, no turn
  return gTipsScore;
}

// The result record as the library leaves it when no step writes. Every byte is 0xFF, so each
// int32 result reads -1 and each byte field reads 255.
ST_EnrollResultInfo AllOnes() {
  ST_EnrollResultInfo r;
  std::memset(&r, 0xFF, sizeof r);
  return r;
}

// A byte-for-byte dump, so a mismatch in any field, padding included, shows as readable hex in the
// failure message.
std::string Hex(const ST_EnrollResultInfo& r) {
  const auto* b = reinterpret_cast<const uint8_t*>(&r);
  std::string s;
  char part[4];
  for (size_t i = 0; i < sizeof r; ++i) {
    std::snprintf(part, sizeof part, "%02x ", b[i]);
    s += part;
  }
  return s;
}

class EnrollImageTest : public vxtest::ConfiguredLibraryTest {
 public:
  void SetUp() override {
    ConfiguredLibraryTest::SetUp();
    // Every case runs on a 96 x 96 library, using the second window of the fingerprint set as the
    // frame.
    ASSERT_EQ(Configure(96, 96), 0);
    frame_ = vxtest::FingerprintWindows(96, 96).at(1);
    // The 255 values are overwritten by the library's own measure of the frame. The forced entry
    // and the hook-fallback rows expect exactly these values in the record.
    measured_ = FpSensorImageInfo{255, 255, 255, 255, 255};
    ASSERT_EQ(VxGetImageQuality(frame_.ptr(), &measured_), 0);
    gHook = HookScript{};
    gExtract = ExtractScript{};
    gVerifyRet = -1;
    gTipsScore = 0;
    // The scripted extraction, duplicate check and tips comparison replace the library's own. The
    // previous ones are kept so TearDown can put them back.
    savedCalls_ = VxTestSetFrontMatcher({Extract, Verify});
    savedTwo_ = VxSetTwoTemplateMatcher(TwoTemplate);
    velt_SetImageQualityCallback(Hook);
    VeltConfigInfo& c = *gVeltConfigInfo;
    // Thresholds 50 and 70 with every optional gate off; the row loop restores the same baseline
    // before each row.
    c.imageQualityScore = 50;
    c.enrollAreaThr = 70;
    c.duplicateCheckEn = 0;
    c.enrollmentTipsEn = 0;
    c.enrollNonFingerDetect = 0;
    c.badPixBitRef = 0;
  }
  void TearDown() override {
    // Undoes SetUp in reverse. The non-finger net and the pool are touched only when
    // ZeroNonFingerNet changed them, so other tests leave the library's defaults alone.
    velt_SetImageQualityCallback(nullptr);
    VxSetTwoTemplateMatcher(savedTwo_);
    VxTestSetFrontMatcher(savedCalls_);
    if (netsChanged_) {
      NoneFinger_NetParam_Default();
      NoneFinger_SetChipCode(static_cast<uint32_t>(savedNoneCode_));
    }
    if (ownPool_) VxNetReleaseMemroyPool();
    ConfiguredLibraryTest::TearDown();
  }

  // The back-mounted non-finger net of chip code 8 with every weight 0: a rate of exactly 0.5.
  void ZeroNonFingerNet() {
    // Keeps the model's record layout for chip code 8 but points at zeroWeights_, a member vector
    // of weightCount zeros.
    const VxNetDef& def = *VxNetNoneFingerModel(8);
    zeroWeights_.assign(static_cast<size_t>(def.weightCount), 0.0f);
    const NetFunctionSt net{1,
                            static_cast<uint32_t>(def.weightCount),
                            static_cast<uint32_t>(def.recordCount * VX_NET_RECORD_VALUES),
                            0,
                            zeroWeights_.data(),
                            &def.records[0][0]};
    // The chip code in force before the first change is saved only once, so repeated calls still
    // restore the original one.
    if (!netsChanged_) savedNoneCode_ = gNoneFingerChipCode;
    netsChanged_ = true;
    // A 1 MiB pool is made only when none exists, and ownPool_ makes TearDown release only a pool
    // made here.
    if (gNetBufferPool.base == nullptr) {
      ownPool_ = true;
      ASSERT_EQ(VxNetInitMemroyPool(1 << 20), 0);
    }
    NoneFinger_SetChipCode(8);
    ASSERT_EQ(NoneFinger_NetStruct_Param_Set(&net, sizeof net), 0);
  }

  // Sub-templates currently stored in the given finger slot.
  static uint16_t Count(uint16_t f = 0) { return gEnrolledTemplate[f]->currentSubtemplatesNum; }
  uint8_t* Pixels() { return frame_.ptr(); }

  vxtest::Plane<uint8_t> frame_;
  FpSensorImageInfo measured_{};
  std::vector<float> zeroWeights_;

 private:
  VxFrontMatcherCalls savedCalls_{};
  VxTwoTemplateMatcher savedTwo_ = nullptr;
  int32_t savedNoneCode_ = -1;
  bool netsChanged_ = false;
  bool ownPool_ = false;
};

// ---- the code table ----------------------------------------------------------------------------

enum class Quality { kNone, kHook, kMeasured };

// One expected outcome: an optional setup run after the reset, the return code, which quality
// values the record carries, the stored count and whether extraction counts appear. fingerId and
// index are passed straight to the call.
struct Row {
  const char* what;
  std::function<void(EnrollImageTest*)> setup;
  int32_t ret;
  Quality quality;  // bytes 0..4
  uint8_t count;    // subTplsNum
  bool extracted;   // maxNum / minNum from the extraction (7, 300), else 0
  uint16_t fingerId = 0;
  uint16_t index = 0;
  bool nullImage = false;
};

// Arms the allocation fault with count 1; the row loop disarms it with VxTestFailNthAlloc(0) as
// soon as the call returns.
void FailFirstAlloc(EnrollImageTest*) { VxTestFailNthAlloc(1); }

TEST_F(EnrollImageTest, EveryResultWithTheWholeRecord) {
  // Reads gVeltConfigInfo when a setup runs, not when the table is built.
  auto cfg = [] { return gVeltConfigInfo; };
  // Normal entry. Quality refusals expect no extraction counts, while duplicate refusals expect 7
  // and 300, so extraction comes after the quality gates and before the duplicate check.
  const std::vector<Row> normal = {
      {"null image", nullptr, -1, Quality::kNone, 0, false, 0, 0, true},
      {"repair out of memory",
       [&](EnrollImageTest* t) {
         // Repair on with the first allocation refused gives -1 before any quality is read, so the
         // quality bytes stay 255.
         cfg()->badPixBitRef = 2;
         FailFirstAlloc(t);
       },
       -1, Quality::kNone, 0, false},
      {"hook answer stands", nullptr, 0, Quality::kHook, 1, true},
      {"repair on, then stored", [&](EnrollImageTest*) { cfg()->badPixBitRef = 2; }, 0, Quality::kHook, 1, true},
      {"hook reports 255: measured instead",
       [&](EnrollImageTest*) {
         // A contrast of 255 discards the hook's answer. Thresholds of 1 let the row pass on the
         // library's own measure of this frame.
         gHook.info.contrast = 255;
         cfg()->imageQualityScore = 1;
         cfg()->enrollAreaThr = 1;
       },
       0, Quality::kMeasured, 1, true},
      {"hook fails: measured instead",
       [&](EnrollImageTest*) {
         gHook.ret = -3;
         cfg()->imageQualityScore = 1;
         cfg()->enrollAreaThr = 1;
       },
       0, Quality::kMeasured, 1, true},
      {"quality 0: not a finger", [](EnrollImageTest*) { gHook.info.quality = 0; }, -5, Quality::kHook, 0, false},
      {"area 0: not a finger", [](EnrollImageTest*) { gHook.info.area = 0; }, -5, Quality::kHook, 0, false},
      {"non-finger net says not a finger",
       [&](EnrollImageTest* t) {
         // All-zero weights give a rate of 0.5. That rate is refused at level 1 (-5) but accepted
         // at level 0 in the next row, so the two levels' thresholds lie on either side of it.
         t->ZeroNonFingerNet();
         cfg()->enrollNonFingerDetect = 1;
         cfg()->nonFingerVer = 1;
         cfg()->enrollNonFingerLevel = 1;
       },
       -5, Quality::kHook, 0, false},
      {"non-finger net below its level's threshold",
       [&](EnrollImageTest* t) {
         t->ZeroNonFingerNet();
         cfg()->enrollNonFingerDetect = 1;
         cfg()->nonFingerVer = 1;
         cfg()->enrollNonFingerLevel = 0;
       },
       0, Quality::kHook, 1, true},
      {"quality at the threshold passes", [](EnrollImageTest*) { gHook.info.quality = 50; }, 0, Quality::kHook, 1,
       true},
      {"quality below the threshold", [](EnrollImageTest*) { gHook.info.quality = 49; }, -3, Quality::kHook, 0, false},
      {"area at the threshold passes", [](EnrollImageTest*) { gHook.info.area = 70; }, 0, Quality::kHook, 1, true},
      {"area below the threshold", [](EnrollImageTest*) { gHook.info.area = 69; }, -4, Quality::kHook, 0, false},
      {"no sub-template record", FailFirstAlloc, -1, Quality::kHook, 0, false},
      {"extraction out of memory", [](EnrollImageTest*) { gExtract.ret = -2; }, -1, Quality::kHook, 0, false},
      {"extraction failed", [](EnrollImageTest*) { gExtract.ret = -3; }, -2, Quality::kHook, 0, false},
      {"already enrolled",
       [&](EnrollImageTest*) {
         cfg()->duplicateCheckEn = 1;
         gVerifyRet = 0;
       },
       -7, Quality::kHook, 0, true},
      {"duplicate check out of memory",
       [&](EnrollImageTest*) {
         cfg()->duplicateCheckEn = 1;
         gVerifyRet = -2;
       },
       -1, Quality::kHook, 0, true},
      {"a new finger",
       [&](EnrollImageTest*) {
         cfg()->duplicateCheckEn = 1;
         gVerifyRet = -7;
       },
       0, Quality::kHook, 1, true},
      {"tips: move the finger",
       [&](EnrollImageTest* t) {
         // A forced store at index 0 first gives the tips something to compare against. The normal
         // call then goes to index 1, and the count shows the outcome: 1 means refused, 2 means
         // stored.
         ASSERT_EQ(velt_ForceEnrollByImage(0, 0, t->Pixels()), 0);
         cfg()->enrollmentTipsEn = 1;
         gTipsScore = 40;
       },
       -6, Quality::kHook, 1, true, 0, 1},
      {"tips: no match, stored",
       [&](EnrollImageTest* t) {
         ASSERT_EQ(velt_ForceEnrollByImage(0, 0, t->Pixels()), 0);
         cfg()->enrollmentTipsEn = 1;
         gTipsScore = 7;
       },
       0, Quality::kHook, 2, true, 0, 1},
      {"store refused: index out of turn", nullptr, -2, Quality::kHook, 0, true, 0, 5},
      {"finger id 5", nullptr, -2, Quality::kHook, 0, true, 5, 0},
  };
  // Forced entry: no hook, thresholds, net, duplicate check or tips, and quality always comes from
  // the library's measure. Extraction codes pass through unchanged, whereas the normal entry maps
  // -2 to -1 and -3 to -2, and a repair failure gives -2 instead of -1.
  const std::vector<Row> forced = {
      {"null image", nullptr, -1, Quality::kNone, 0, false, 0, 0, true},
      {"repair out of memory",
       [&](EnrollImageTest* t) {
         cfg()->badPixBitRef = 2;
         FailFirstAlloc(t);
       },
       -2, Quality::kNone, 0, false},
      {"the hook is not asked", [](EnrollImageTest*) { gHook.info.quality = 0; }, 0, Quality::kMeasured, 1, true},
      {"extraction result -1 passed on", [](EnrollImageTest*) { gExtract.ret = -1; }, -1, Quality::kMeasured, 0, false},
      {"extraction result -2 passed on", [](EnrollImageTest*) { gExtract.ret = -2; }, -2, Quality::kMeasured, 0, false},
      {"extraction result -3 passed on", [](EnrollImageTest*) { gExtract.ret = -3; }, -3, Quality::kMeasured, 0, false},
      {"no gates",
       [&](EnrollImageTest* t) {
         t->ZeroNonFingerNet();
         cfg()->enrollNonFingerDetect = 1;
         cfg()->nonFingerVer = 1;
         cfg()->imageQualityScore = 101;
         cfg()->enrollAreaThr = 101;
         cfg()->duplicateCheckEn = 1;
         gVerifyRet = 0;
         cfg()->enrollmentTipsEn = 1;
         gTipsScore = 40;
       },
       0, Quality::kMeasured, 1, true},
      {"store refused: index out of turn", nullptr, -2, Quality::kMeasured, 0, true, 0, 5},
      {"finger id 5", nullptr, -2, Quality::kMeasured, 0, true, 5, 0},
  };
  // Each row starts from an empty slot 0 and the fixture's scripts and thresholds.
  for (const bool isForced : {false, true}) {
    for (const Row& row : isForced ? forced : normal) {
      SCOPED_TRACE(testing::Message() << (isForced ? "forced: " : "normal: ") << row.what);
      // Back to the fixture's state.
      VxClearEnrollTemplate(0);
      gHook = HookScript{};
      gExtract = ExtractScript{};
      gVerifyRet = -1;
      gTipsScore = 0;
      gVeltConfigInfo->imageQualityScore = 50;
      gVeltConfigInfo->enrollAreaThr = 70;
      gVeltConfigInfo->duplicateCheckEn = gVeltConfigInfo->enrollNonFingerDetect = 0;
      gVeltConfigInfo->enrollmentTipsEn = 0;
      gVeltConfigInfo->badPixBitRef = 0;
      if (row.setup) row.setup(this);
      // An ASSERT inside a setup only leaves the lambda, so the fatal failure is checked here
      // before the call.
      if (HasFatalFailure()) return;
      uint8_t* image = row.nullImage ? nullptr : Pixels();
      const int32_t ret = isForced ? velt_ForceEnrollByImage(row.fingerId, row.index, image)
                                   : velt_EnrollByImage(row.fingerId, row.index, image);
      // Disarms a fault that did not fire, so it cannot hit a later row's allocations.
      VxTestFailNthAlloc(0);
      EXPECT_EQ(ret, row.ret);
      // For example, "quality below the threshold" expects: hook bytes, enrollRet -3,
      // forceEnrollRet still -1, finger 0, index 0, subTplsNum 0, and maxNum and minNum 0.
      ST_EnrollResultInfo want = AllOnes();
      if (!row.nullImage) {
        // The hook supplies four values, while the library's measure fills a fifth byte as well.
        if (row.quality == Quality::kHook) std::memcpy(&want, &gHook.info, 4);
        if (row.quality == Quality::kMeasured) std::memcpy(&want, &measured_, 5);
        (isForced ? want.forceEnrollRet : want.enrollRet) = row.ret;
        want.fingerId = static_cast<uint8_t>(row.fingerId);
        want.enrollIndex = static_cast<uint8_t>(row.index);
        want.subTplsNum = row.count;
        want.maxNum = row.extracted ? 7 : 0;
        want.minNum = row.extracted ? 300 : 0;
        if (row.quality == Quality::kHook) want.spare = 255;
      }
      EXPECT_EQ(Hex(gEnrollResultInfo), Hex(want));
      // The count is checked only for ids that index gEnrolledTemplate.
      if (row.fingerId < VX_MAX_FINGERS) {
        EXPECT_EQ(Count(row.fingerId), row.count);
      }
      // Every call, whatever its result, leaves the flow stage back at 0.
      EXPECT_EQ(VxAlgFlow(), 0);
    }
  }
}

// ---- behaviours around the table -------------------------------------------------------------------

TEST_F(EnrollImageTest, AlreadyEnrolledLeavesTheTemplateAndTheForcedCallStores) {
  // Index 0 is stored first, so the refused call at index 1 has an existing template that must
  // stay byte for byte as it was.
  ASSERT_EQ(velt_EnrollByImage(0, 0, Pixels()), 0);
  gVeltConfigInfo->duplicateCheckEn = 1;
  gVerifyRet = 0;
  const std::vector<uint8_t> before = vxtest::FingerBytes(0);
  EXPECT_EQ(velt_EnrollByImage(0, 1, Pixels()), -7);
  EXPECT_EQ(vxtest::FingerBytes(0), before);
  // The refusal is logged with the finger the duplicate check named (gVerifyFinger, 1).
  bool named = false;
  for (const std::string& t : LogTexts())
    named |= t == "veltrix-lib:velt_EnrollByImage...The finger(1) already existence, enroll failed!, ret = -7\n";
  EXPECT_TRUE(named);
  // The forced entry skips the duplicate check, so the same frame becomes the second sub-template.
  EXPECT_EQ(velt_ForceEnrollByImage(0, 1, Pixels()), 0);
  EXPECT_EQ(Count(), 2);
}

TEST_F(EnrollImageTest, TipsRefusalKeepsTheFrameForAForcedEnrollment) {
  ASSERT_EQ(velt_EnrollByImage(0, 0, Pixels()), 0);
  gVeltConfigInfo->enrollmentTipsEn = 1;
  // An inverted copy of the frame, so the kept buffer can be told apart from whatever was kept
  // before.
  std::vector<uint8_t> other(frame_.data);
  for (uint8_t& p : other) p = static_cast<uint8_t>(255 - p);
  const std::vector<uint8_t> earlier(g_fp_image_buf->g_forceEnrollBuf,
                                     g_fp_image_buf->g_forceEnrollBuf + g_fp_image_buf->size);
  gTipsScore = 40;
  EXPECT_EQ(velt_EnrollByImage(0, 1, other.data()), -6);
  const std::vector<uint8_t> kept(g_fp_image_buf->g_forceEnrollBuf,
                                  g_fp_image_buf->g_forceEnrollBuf + g_fp_image_buf->size);
  // Score 40 refused the sample with -6, and the refused frame was copied into the force-enroll
  // buffer.
  EXPECT_EQ(kept, other);
  EXPECT_NE(kept, earlier);
  // Later results of any other kind leave the kept frame alone.
  gTipsScore = 0;
  // A store (0), a quality refusal (10 < 50, -3) and a forced store follow, and none of them
  // replaces the kept frame.
  EXPECT_EQ(velt_EnrollByImage(0, 1, Pixels()), 0);
  gHook.info.quality = 10;
  EXPECT_EQ(velt_EnrollByImage(0, 2, Pixels()), -3);
  EXPECT_EQ(velt_ForceEnrollByImage(0, 2, Pixels()), 0);
  EXPECT_EQ(std::memcmp(g_fp_image_buf->g_forceEnrollBuf, other.data(), other.size()), 0);
  // The adapter's forced call enrolls the kept frame.
  EXPECT_EQ(Count(), 3);
}

TEST_F(EnrollImageTest, ResultPairsAndTheResultTextTwice) {
  uint32_t len = 0;
  ASSERT_EQ(velt_EnrollByImage(0, 0, Pixels()), 0);
  // A normal success writes enrollRet and leaves forceEnrollRet at -1.
  EXPECT_EQ(gEnrollResultInfo.enrollRet, 0);
  EXPECT_EQ(gEnrollResultInfo.forceEnrollRet, -1);
  std::string text = velt_GetEnrollDebugInfo(&len);
  EXPECT_NE(text.find("enrollRet = 0\nforceEnrollRet = -1\nisEnroll = True\n"), std::string::npos) << text;
  // Reading the text resets the record, so a second read shows both codes at -1 and isEnroll
  // False.
  text = velt_GetEnrollDebugInfo(&len);
  EXPECT_NE(text.find("enrollRet = -1\nforceEnrollRet = -1\nisEnroll = False\n"), std::string::npos) << text;

  // The forced call mirrors the normal one; subTplsNum 2 includes the sample stored at index 0.
  ASSERT_EQ(velt_ForceEnrollByImage(0, 1, Pixels()), 0);
  EXPECT_EQ(gEnrollResultInfo.enrollRet, -1);
  EXPECT_EQ(gEnrollResultInfo.forceEnrollRet, 0);
  text = velt_GetEnrollDebugInfo(&len);
  EXPECT_NE(text.find("enrollRet = -1\nforceEnrollRet = 0\nisEnroll = True\n"), std::string::npos) << text;
  EXPECT_NE(text.find("subTplsNum = 2\n"), std::string::npos) << text;
  EXPECT_NE(text.find("maxNum = 7, minNum = 300, all = 307\n"), std::string::npos) << text;

  // A quality refusal (3 < 50) shows its code in enrollRet with isEnroll False.
  gHook.info.quality = 3;
  ASSERT_EQ(velt_EnrollByImage(0, 2, Pixels()), -3);
  text = velt_GetEnrollDebugInfo(&len);
  EXPECT_NE(text.find("enrollRet = -3\nforceEnrollRet = -1\nisEnroll = False\n"), std::string::npos) << text;
}

TEST_F(EnrollImageTest, EachCallStartsFromAClearedState) {
  for (const bool isForced : {false, true}) {
    SCOPED_TRACE(isForced ? "forced" : "normal");
    // Plants leftovers of an earlier call: a kept sample template, a rescan image, net rates of
    // 0.25, feature counts of 9 and last quality values of 1.
    gKeptSampleTemplate = VxCreateSubTemplate();
    ASSERT_NE(gKeptSampleTemplate, nullptr);
    velt_SaveRescanImage(Pixels());
    ASSERT_NE(g_imageRescan, nullptr);
    gLastNetRate = gVeltNoneFingerRate = gVeltFakeFingerRate = 0.25f;
    VxSetLastFeatureNum(9, 9);
    gVeltLastQuality = gVeltLastArea = gVeltLastCond = 1;
    gFlowSeen = 99;
    // A null image clears the leftovers and answers -1 before any quality step, which is why the
    // last quality values stay 1.
    const int32_t ret = isForced ? velt_ForceEnrollByImage(0, 0, nullptr) : velt_EnrollByImage(0, 0, nullptr);
    EXPECT_EQ(ret, -1);
    EXPECT_EQ(gKeptSampleTemplate, nullptr);
    EXPECT_EQ(g_imageRescan, nullptr);
    EXPECT_EQ(gLastNetRate, 0.0f);
    EXPECT_EQ(gVeltNoneFingerRate, 0.0f);
    EXPECT_EQ(gVeltFakeFingerRate, 0.0f);
    EXPECT_EQ(VxLastMaxFeatureNum(), 0);
    EXPECT_EQ(Hex(gEnrollResultInfo), Hex(AllOnes()));
    EXPECT_EQ(gVeltLastQuality, 1) << "no quality step ran";

    gLastNetRate = 0.25f;
    // A real frame then takes the whole road: extraction sees flow 1, the flow is 0 again
    // afterwards, and the planted net rate is cleared once more.
    ASSERT_EQ(isForced ? velt_ForceEnrollByImage(0, 0, Pixels()) : velt_EnrollByImage(0, 0, Pixels()), 0);
    EXPECT_EQ(gFlowSeen, 1u) << "extraction runs in the enrollment flow";
    EXPECT_EQ(VxAlgFlow(), 0);
    EXPECT_EQ(gLastNetRate, 0.0f);
    // The last quality values come from the hook on the normal entry and from the library's
    // measure on the forced one.
    const FpSensorImageInfo& q = isForced ? measured_ : gHook.info;
    EXPECT_EQ(gVeltLastQuality, q.quality);
    EXPECT_EQ(gVeltLastArea, q.area);
    EXPECT_EQ(gVeltLastCond, q.cond);
    // Slot 0 holds the frame; slot 3 is what extraction worked on.
    EXPECT_EQ(std::memcmp(g_fp_image_buf->g_fpImageBuf, Pixels(), g_fp_image_buf->size), 0);
    // With repair off, the image the extraction worked on equals the frame.
    EXPECT_EQ(std::memcmp(g_fp_image_buf->g_fpImageBufAlg, Pixels(), g_fp_image_buf->size), 0);
  }
}

TEST_F(EnrollImageTest, UninitialisedLibraryAnswersMinusOne) {
  // A destroyed library refuses both entries with -1 and leaves the record all 0xFF. The library
  // is created again so the fixture tears down a configured one.
  ASSERT_EQ(velt_SensorResourceDestroy(), 0);
  EXPECT_EQ(velt_EnrollByImage(0, 0, Pixels()), -1);
  EXPECT_EQ(velt_ForceEnrollByImage(0, 0, Pixels()), -1);
  EXPECT_EQ(Hex(gEnrollResultInfo), Hex(AllOnes()));
  ASSERT_EQ(velt_SensorResourceCreate(), 0);
}

// Memory refused anywhere on the road (repair, the library's quality measure, the record, the
// extraction, the link): every run ends in a documented code, slot 0 of the finger stays as it
// was, and nothing is left allocated (checked by the sweep).
TEST_F(EnrollImageTest, MemoryFaultsEndInDocumentedCodes) {
  // One stored sample first; each faulted run then targets index 1, so slot 0 and coverage can be
  // checked against this snapshot.
  ASSERT_EQ(velt_EnrollByImage(0, 0, Pixels()), 0);
  const std::vector<uint8_t> slot0 = vxtest::SubTemplateBytes(gEnrolledTemplate[0]->subtemplates[0]);
  const uint32_t coverage = gEnrolledTemplate[0]->coverage;
  // Repair, the library's own quality measure (hook removed), the duplicate check and the tips are
  // all switched on so every allocating step lies on the road. Tips score 7 and thresholds of 1
  // let a run without faults store.
  gVeltConfigInfo->badPixBitRef = 2;
  gVeltConfigInfo->duplicateCheckEn = 1;
  gVeltConfigInfo->enrollmentTipsEn = 1;
  gVeltConfigInfo->imageQualityScore = 1;
  gVeltConfigInfo->enrollAreaThr = 1;
  velt_SetImageQualityCallback(nullptr);
  gTipsScore = 7;
  std::vector<int32_t> codes;
  for (const bool isForced : {false, true}) {
    // The helper repeats the call with allocation failures injected; a run in which no fault fired
    // must store normally.
    vxtest::ForEachAllocFailure([&] {
      const int32_t ret = isForced ? velt_ForceEnrollByImage(0, 1, Pixels()) : velt_EnrollByImage(0, 1, Pixels());
      codes.push_back(ret);
      if (!VxTestAllocFaultFired()) {
        EXPECT_EQ(ret, 0);
      } else if (isForced) {
        // A fault may be absorbed (0) or surface as -1 or -5, and on the forced entry also as -2,
        // the code its repair failure gives in the table.
        EXPECT_TRUE(ret == 0 || ret == -1 || ret == -2 || ret == -5) << ret;
      } else {
        EXPECT_TRUE(ret == 0 || ret == -1 || ret == -5) << ret;
      }
      EXPECT_EQ(vxtest::SubTemplateBytes(gEnrolledTemplate[0]->subtemplates[0]), slot0);
      EXPECT_EQ(VxAlgFlow(), 0);
      EXPECT_LE(Count(), 2);
      // Back to one slot for the next run.
      VxResetSubTemplate(&gEnrolledTemplate[0]->subtemplates[1]);
      gEnrolledTemplate[0]->currentSubtemplatesNum = 1;
      gEnrolledTemplate[0]->coverage = coverage;
    });
  }
  // More than eight runs across both entries, so the sweep reached well past the first allocation.
  EXPECT_GT(codes.size(), 8u);
}

}  // namespace

}  // namespace enroll_image_test
