// Quality and valid-area entry points on a configured library: strict and inclusive thresholds,
// the slots they read, refused pointers, failed measures and the liveness thresholds.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "front/vx_config.h"
#include "front/vx_quality_entries.h"
#include "quality/vx_quality_wrappers.h"
#include "front/vx_resources.h"
#include "front/vx_setters.h"
#include "front/vx_enroll_results.h"
#include "image/vx_test_hooks.h"
#include "net/vx_net.h"
#include "net/vx_net_defs.h"
#include "net/vx_net_records.h"
#include "test_support/vx_adapter_sequence.h"
#include "test_support/vx_test_nets.h"
#include "test_support/vx_test.h"

namespace quality_entries_test {

namespace {

class QualityEntriesTest : public vxtest::ConfiguredLibraryTest {
 protected:
  void SetUp() override {
    ConfiguredLibraryTest::SetUp();
    ASSERT_EQ(Configure(96, 96), 0);
    frame_ = vxtest::FingerprintWindows(96, 96).at(1);
    ASSERT_EQ(VxGetImageQuality(frame_.ptr(), &info_), 0);
    ASSERT_GT(info_.quality, 1);
    ASSERT_GT(info_.area, 1);
  }
  void ToSlot(uint8_t* slot) { std::memcpy(slot, frame_.ptr(), frame_.data.size()); }

  vxtest::Plane<uint8_t> frame_;
  FpSensorImageInfo info_{};
};

// velt_VerifyImagebuf passes only above both thresholds; the slot-0 checks pass at the threshold.
TEST_F(QualityEntriesTest, StrictFrameCheckAgainstInclusiveSlotZeroChecks) {
  const uint16_t q = info_.quality, a = info_.area;
  struct Case {
    uint16_t qThr, aThr;
    uint8_t want;
  };
  const Case strict[] = {{uint16_t(q - 1), uint16_t(a - 1), 0}, {q, uint16_t(a - 1), 255}, {uint16_t(q - 1), a, 255}};
  for (const Case& c : strict)
    EXPECT_EQ(velt_VerifyImagebuf(frame_.ptr(), c.qThr, c.aThr), c.want) << c.qThr << " " << c.aThr;

  ToSlot(g_fp_image_buf->g_fpImageBuf);
  EXPECT_EQ(velt_GetImageQuality(), info_.quality);
  EXPECT_EQ(velt_GetImageArea(), info_.area);
  using Check = int32_t (*)();
  const Check checks[] = {[] { return velt_verify_image_quality_frr_far(nullptr); }, velt_ImageQuality,
                          velt_ImageQualityCheck};
  for (Check check : checks) {
    gVeltConfigInfo->imageQualityScore = info_.quality;
    EXPECT_EQ(check(), 0);
    gVeltConfigInfo->imageQualityScore = static_cast<uint8_t>(info_.quality + 1);
    EXPECT_EQ(check(), -1);
  }
  log_.Clear();
  velt_ImageQualityCheck();
  EXPECT_EQ(LogTexts().back(), "veltrix-lib:velt_ImageQuality...quality(=" + std::to_string(info_.quality) +
                                   ") < enroll_quality_threshold(=" + std::to_string(info_.quality + 1) + ")\n");
}

TEST_F(QualityEntriesTest, GateReportsTheMeasureAndRefusesNullPointers) {
  uint8_t q = 7, a = 7, c = 7, k = 7;
  EXPECT_EQ(velt_SendImageAndGetQualityAreaCond(frame_.ptr(), &q, &a, &c), 0);
  EXPECT_EQ(q, info_.quality);
  EXPECT_EQ(a, info_.area);
  EXPECT_EQ(c, info_.cond);
  q = a = c = 7;
  EXPECT_EQ(velt_SendImageAndGetQualityArea(frame_.ptr(), &q, &a), 0);
  EXPECT_EQ(q, info_.quality);
  EXPECT_EQ(a, info_.area);
  EXPECT_EQ(velt_SendImageAndGetImgInfo(frame_.ptr(), &q, &a, &c, &k), 0);
  EXPECT_EQ(k, info_.contrast);

  // Every null pointer: -1, an "input error" line, nothing written.
  q = a = c = k = 7;
  EXPECT_EQ(velt_SendImageAndGetQualityAreaCond(nullptr, &q, &a, &c), -1);
  EXPECT_EQ(velt_SendImageAndGetQualityAreaCond(frame_.ptr(), nullptr, &a, &c), -1);
  EXPECT_EQ(velt_SendImageAndGetQualityAreaCond(frame_.ptr(), &q, nullptr, &c), -1);
  EXPECT_EQ(velt_SendImageAndGetQualityAreaCond(frame_.ptr(), &q, &a, nullptr), -1);
  EXPECT_EQ(velt_SendImageAndGetQualityArea(frame_.ptr(), &q, nullptr), -1);
  EXPECT_EQ(velt_SendImageAndGetImgInfo(frame_.ptr(), &q, &a, nullptr, &k), -1);
  EXPECT_EQ(velt_SendImageAndGetImgInfo(frame_.ptr(), &q, &a, &c, nullptr), -1);
  EXPECT_EQ(velt_GetIdentifyImageQualityArea(2, nullptr, &a), -1);
  EXPECT_EQ((std::vector<uint8_t>{q, a, c, k}), (std::vector<uint8_t>(4, 7)));
  EXPECT_EQ(LogTexts().back(), "veltrix-lib:velt_GetIdentifyImageQualityArea...input error\n");
  EXPECT_EQ(velt_VerifyImagebuf(nullptr, 0, 0), 255);
}

// The generic measure (chip ids other than 8 to 14 and 16) gives no contrast: it stays 255.
TEST_F(QualityEntriesTest, ContrastOnlyFromTheFirmwareMeasure) {
  const struct {
    uint8_t chip;
    bool contrast;
  } cases[] = {{2, false}, {8, true}, {16, true}, {15, false}};
  for (const auto& c : cases) {
    velt_set_icinfo(c.chip);
    uint8_t q, a, cond, k = 0;
    ASSERT_EQ(velt_SendImageAndGetImgInfo(frame_.ptr(), &q, &a, &cond, &k), 0);
    EXPECT_EQ(k == 255, !c.contrast) << int(c.chip);
  }
}

TEST_F(QualityEntriesTest, IdentifyFramesComeFromSlotSixOrSeven) {
  std::memset(g_fp_image_buf->g_fpImageBufReserve1, 0, frame_.data.size());
  std::memset(g_fp_image_buf->g_fpImageBufReserve2, 0, frame_.data.size());
  const struct {
    uint8_t* VxFpImageBuf::*slot;
    uint8_t which;
    bool reads;
  } cases[] = {{&VxFpImageBuf::g_fpImageBufReserve1, 2, true},
               {&VxFpImageBuf::g_fpImageBufReserve1, 1, false},
               {&VxFpImageBuf::g_fpImageBufReserve2, 0, true},
               {&VxFpImageBuf::g_fpImageBufReserve2, 3, true},
               {&VxFpImageBuf::g_fpImageBufReserve2, 2, false}};
  for (const auto& c : cases) {
    ToSlot(g_fp_image_buf->*c.slot);
    uint8_t q = 7, a = 7;
    ASSERT_EQ(velt_GetIdentifyImageQualityArea(c.which, &q, &a), 0);
    EXPECT_EQ(q == info_.quality && a == info_.area, c.reads) << int(c.which);
    std::memset(g_fp_image_buf->*c.slot, 0, frame_.data.size());
  }
}

// A measure that fails for want of memory is a failure, never a record of 255s that passes.
TEST_F(QualityEntriesTest, FailedMeasureIsReportedWithTheOutputsAtTheirPresets) {
  ToSlot(g_fp_image_buf->g_fpImageBuf);
  gVeltConfigInfo->imageQualityScore = 0;
  const int faults = vxtest::ForEachAllocFailure([&] {
    uint8_t q = 7, a = 7, c = 7;
    const int32_t ret = velt_SendImageAndGetQualityAreaCond(frame_.ptr(), &q, &a, &c);
    if (ret == 0) {
      EXPECT_EQ((std::vector<uint8_t>{q, a, c}), (std::vector<uint8_t>{info_.quality, info_.area, info_.cond}));
    } else {
      EXPECT_EQ(ret, -1);
      EXPECT_EQ((std::vector<uint8_t>{q, a, c}), (std::vector<uint8_t>{0, 0, 0}));
    }
  });
  EXPECT_GT(faults, 0);
  using ByteEntry = uint8_t (*)();
  for (ByteEntry entry : {velt_GetImageQuality, velt_GetImageArea}) {
    vxtest::ForEachAllocFailure([&] {
      const uint8_t v = entry();
      if (VxTestAllocFaultFired())
        EXPECT_EQ(v, 255);
      else
        EXPECT_NE(v, 255);
    });
  }
  vxtest::ForEachAllocFailure([&] {
    const int32_t r = velt_ImageQuality();
    EXPECT_EQ(r, VxTestAllocFaultFired() ? -1 : 0);
  });
  vxtest::ForEachAllocFailure([&] {
    // Thresholds the measured record passes: 0 only when it was measured.
    const uint8_t v = velt_VerifyImagebuf(frame_.ptr(), 0, 0);
    EXPECT_EQ(v, VxTestAllocFaultFired() ? 255 : 0);
  });
}

TEST_F(QualityEntriesTest, ValidArea) {
  uint8_t pct = 7;
  vxtest::Plane<uint8_t> white(96, 96, 255);
  EXPECT_EQ(VxValidArea(white.ptr(), &pct), 0);
  EXPECT_EQ(pct, 0);
  pct = 7;
  EXPECT_EQ(VxValidArea(nullptr, &pct), -1);
  EXPECT_EQ(VxValidArea(white.ptr(), nullptr), -1);
  EXPECT_EQ(pct, 7);
  EXPECT_EQ(VxValidArea(frame_.ptr(), &pct), 0);
  EXPECT_GT(pct, 0);
}

using Predict = int32_t (*)(uint8_t*);
const struct {
  Predict predict;
  const char* netName;
} kNonFingerEntries[] = {{velt_EnrollNonFingerPredict, "VxEnrollNonFingerPredict"},
                         {velt_IdentifyNonFingerPredict, "VxIdentifyNonFingerPredict"}};

TEST_F(QualityEntriesTest, NonFingerPredictionsResetTheRatesAndReadAFailedNetAsAFinger) {
  const int32_t savedCode = gNoneFingerChipCode;
  for (const auto& e : kNonFingerEntries) {
    SCOPED_TRACE(e.netName);
    // Feature perceptron: a null frame is refused, the rates reset and left at 0.
    gVeltConfigInfo->nonFingerVer = 0;
    gLastNetRate = gVeltNoneFingerRate = 0.3f;
    EXPECT_EQ(e.predict(nullptr), -1);
    EXPECT_EQ(gLastNetRate, 0.0f);
    EXPECT_EQ(gVeltNoneFingerRate, 0.0f);
    const int32_t r = e.predict(frame_.ptr());
    EXPECT_TRUE(r == 0 || r == -5) << r;
    EXPECT_EQ(gVeltNoneFingerRate, 0.0f);

    // The net for chip code 12 does not exist: the error is logged and reads as a finger.
    gVeltConfigInfo->nonFingerVer = 1;
    gNoneFingerChipCode = 12;
    gLastNetRate = gVeltNoneFingerRate = 0.9f;
    log_.Clear();
    EXPECT_EQ(e.predict(frame_.ptr()), 0);
    EXPECT_EQ(gVeltNoneFingerRate, 0.0f);
    const std::vector<std::string> texts = LogTexts();
    EXPECT_NE(std::find(texts.begin(), texts.end(),
                        std::string("veltrix-lib:") + e.netName + "...predict_nonefinger_v2() err.= -1\n"),
              texts.end());
  }
  gNoneFingerChipCode = savedCode;
}

TEST_F(QualityEntriesTest, UninitialisedLibraryAnswersTheFailureValues) {
  ASSERT_EQ(velt_SensorResourceDestroy(), 0);
  EXPECT_EQ(velt_ImageQuality(), -1);
  EXPECT_EQ(velt_ImageQualityCheck(), -1);
  EXPECT_EQ(velt_GetImageQuality(), 255);
  EXPECT_EQ(velt_GetImageArea(), 255);
  uint8_t q = 7, a = 7;
  EXPECT_EQ(velt_GetIdentifyImageQualityArea(2, &q, &a), -1);
  for (const auto& e : kNonFingerEntries) EXPECT_EQ(e.predict(frame_.ptr()), -1);
  EXPECT_EQ(velt_FakeFingerPredict(frame_.ptr()), -1);
  ASSERT_EQ(velt_SensorResourceCreate(), 0);
}

// Levels 0..2 select 60, 50, 40; every level above 2 the strictest, 40, not a value past the table.
TEST(PredictionThreshold, LevelsAboveTheTableUseTheStrictest) {
  for (uint8_t level = 0; level <= 12; ++level) {
    const int32_t want = level == 0 ? 60 : level == 1 ? 50 : 40;
    EXPECT_EQ(VxPredictionThreshold(level), want) << int(level);
    EXPECT_TRUE(VxPredictionRateReaches(want / 100.0f + 0.001f, level)) << int(level);
    EXPECT_FALSE(VxPredictionRateReaches((want - 1) / 100.0f, level)) << int(level);
  }
  EXPECT_TRUE(VxPredictionRateReaches(0.5f, 1));
  EXPECT_FALSE(VxPredictionRateReaches(0.0f, 255));
}

// Nets with every weight 0 answer both classes alike: a rate of exactly 0.5. On the 40 x 196 sensor
// (side non-finger net, 6151 fake-finger net) each liveness entry then reports at level 0
// (threshold 60) a finger, at level 1 (50) and at every level above (40, the strictest; the
// configuration accepts up to 11 and reduces 12 and above to 11) not a finger / a fake.
class LivenessLevelTest : public vxtest::ConfiguredLibraryTest {};

TEST_F(LivenessLevelTest, LevelsAboveTheTableUseTheStrictestForEveryEntry) {
  ASSERT_EQ(Configure(40, 196), 0);
  const int32_t savedNone = gNoneFingerChipCode, savedFake = gFakeFingerChipCode;
  const bool ownPool = gNetBufferPool.base == nullptr;
  if (ownPool) {
    ASSERT_EQ(VxNetInitMemroyPool(1 << 20), 0);
  }
  NoneFinger_SetChipCode(9);
  FakeFinger_SetChipCode(9);
  const vxtest::TestNet none(*VxNetNoneFingerModel(9));
  const vxtest::TestNet fake(*VxNetFakeFingerModel(9));
  ASSERT_EQ(NoneFinger_NetStruct_Param_Set(&none.record(), sizeof(NetFunctionSt)), 0);
  ASSERT_EQ(FakeFinger_NetStruct_Param_Set(&fake.record(), sizeof(NetFunctionSt)), 0);
  gVeltConfigInfo->nonFingerVer = 1;
  gVeltConfigInfo->fakeFingerMode = 2;
  const vxtest::Plane<uint8_t> frame = vxtest::FingerprintWindows(196, 40).at(0);
  std::vector<uint8_t> pixels(frame.data);

  struct Entry {
    const char* name;
    Predict predict;
    uint8_t VeltConfigInfo::*level;
    float* rate;
  };
  const Entry entries[] = {
      {"enroll non-finger", velt_EnrollNonFingerPredict, &VeltConfigInfo::enrollNonFingerLevel, &gVeltNoneFingerRate},
      {"identify non-finger", velt_IdentifyNonFingerPredict, &VeltConfigInfo::identifyNonFingerLevel,
       &gVeltNoneFingerRate},
      {"fake finger", velt_FakeFingerPredict, &VeltConfigInfo::fakeFingerSensitivity, &gVeltFakeFingerRate},
  };
  for (const Entry& e : entries) {
    for (uint8_t level = 0; level <= 13; ++level) {
      SCOPED_TRACE(testing::Message() << e.name << " level " << int{level});
      gVeltConfigInfo->*e.level = level;
      *e.rate = 0.25f;
      EXPECT_EQ(e.predict(pixels.data()), level == 0 ? 0 : 1);
      EXPECT_EQ(*e.rate, 0.5f);
      EXPECT_EQ(gLastNetRate, 0.5f);
    }
  }
  // Only fake-finger mode 2 asks the net; any other mode answers 0 with the rates reset.
  gVeltConfigInfo->fakeFingerMode = 1;
  gVeltConfigInfo->fakeFingerSensitivity = 2;
  gLastNetRate = gVeltFakeFingerRate = 0.7f;
  EXPECT_EQ(velt_FakeFingerPredict(pixels.data()), 0);
  EXPECT_EQ(gVeltFakeFingerRate, 0.0f);
  EXPECT_EQ(gLastNetRate, 0.0f);
  // A frame the net cannot take (a null one) is logged and reads as real.
  gVeltConfigInfo->fakeFingerMode = 2;
  log_.Clear();
  EXPECT_EQ(velt_FakeFingerPredict(nullptr), 0);
  EXPECT_EQ(gVeltFakeFingerRate, 0.0f);
  const std::vector<std::string> texts = LogTexts();
  EXPECT_NE(std::find(texts.begin(), texts.end(),
                      std::string("veltrix-lib:VxFakeFingerPredict_Method2...predict_fakefinger_v2() err.= -1\n")),
            texts.end());

  NoneFinger_NetParam_Default();
  FakeFinger_NetParam_Default();
  NoneFinger_SetChipCode(static_cast<uint32_t>(savedNone));
  FakeFinger_SetChipCode(savedFake);
  if (ownPool) VxNetReleaseMemroyPool();
}

// A host's fake-finger net, installed with velt_SetFakeFingerNetParam: every weight 0, the last bias
// pair {0, b}, so every frame rates 1 / (1 + e^-b) (hand-computed: b = -4 -> 0.018, 0.2 -> 0.5498,
// 4 -> 0.982). The verdict follows the level's threshold (60 at level 0, 50 at level 1, 40 above),
// and the record installed before is back once the scope ends.
TEST_F(LivenessLevelTest, HostFakeFingerNetDecidesByItsLastBias) {
  ASSERT_EQ(Configure(40, 196), 0);
  const NetFunctionSt before = gFakeFingerNet;
  gVeltConfigInfo->fakeFingerMode = 2;
  const vxtest::Plane<uint8_t> frame = vxtest::FingerprintWindows(196, 40).at(0);
  std::vector<uint8_t> pixels(frame.data);
  struct Case {
    float bias, rate;
    int32_t level0, level1, level2;
  };
  const Case cases[] = {{-4.0f, 0.01799f, 0, 0, 0}, {0.2f, 0.54983f, 0, 1, 1}, {4.0f, 0.98201f, 1, 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bias);
    const vxtest::TestNet net(*VxNetFakeFingerModel(gFakeFingerChipCode), c.bias);
    {
      const vxtest::FakeFingerNetScope installed(net.record());
      ASSERT_EQ(installed.result(), 0);
      EXPECT_EQ(gFakeFingerNet.weights, net.record().weights);
      const int32_t want[] = {c.level0, c.level1, c.level2};
      for (uint8_t level = 0; level <= 2; ++level) {
        gVeltConfigInfo->fakeFingerSensitivity = level;
        EXPECT_EQ(velt_FakeFingerPredict(pixels.data()), want[level]) << int{level};
        EXPECT_NEAR(gVeltFakeFingerRate, c.rate, 1e-4f);
        EXPECT_NEAR(gVeltFakeFingerRate, net.Rate(), 1e-6f);
      }
    }
    EXPECT_EQ(std::memcmp(&gFakeFingerNet, &before, sizeof before), 0);
  }
}

}  // namespace

}  // namespace quality_entries_test
