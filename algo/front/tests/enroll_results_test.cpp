// What an enrollment leaves to read: the enroll result record and its text, the last frame's
// bytes, feature counts, liveness rates, and the queries on a finger's sub-templates.
#include <cstring>
#include <string>
#include <vector>

#include "front/vx_enroll_results.h"
#include "state/vx_front_state.h"
#include "match/vx_sub_template.h"
#include "net/vx_net.h"
#include "test_support/vx_adapter_sequence.h"
#include "test_support/vx_subtemplate_builder.h"
#include "test_support/vx_test.h"

namespace enroll_results_test {

namespace {

class EnrollResultsTest : public vxtest::ConfiguredLibraryTest {
 protected:
  void SetUp() override {
    ConfiguredLibraryTest::SetUp();
    ASSERT_EQ(Configure(96, 96), 0);
  }
  // Each test starts from the same globals: the result record back to all 0xFF, which reads as
  // unset, the three rates at zero, and the last frame values and enroll index reset.
  void TearDown() override {
    std::memset(&gEnrollResultInfo, 0xFF, sizeof gEnrollResultInfo);
    gLastNetRate = gVeltNoneFingerRate = gVeltFakeFingerRate = 0.0f;
    velt_ResetLastAreaQualityCond();
    velt_ResetEnrollIndex();
    ConfiguredLibraryTest::TearDown();
  }
};

// This returns the record's raw bytes; the test below expects 24 of them.
std::vector<uint8_t> Bytes(const ST_EnrollResultInfo& r) {
  const auto* b = reinterpret_cast<const uint8_t*>(&r);
  return {b, b + sizeof r};
}

// Reading the text clears the record to all 0xFF bytes. The second read therefore shows signed
// fields as -1 and unsigned ones as 255, and "all" is maxNum plus minNum: 60 + 45 = 105 first,
// then 255 + (-1) = 254.
TEST_F(EnrollResultsTest, EnrollTextThenTheRecordReadsUnset) {
  ST_EnrollResultInfo& r = gEnrollResultInfo;
  r.quality = 61, r.area = 88, r.cond = 42;
  r.enrollRet = -6, r.forceEnrollRet = 0;
  r.fingerId = 1, r.enrollIndex = 7, r.subTplsNum = 8, r.maxNum = 60, r.minNum = 45;
  uint32_t len = 0;
  const char* text = velt_GetEnrollDebugInfo(&len);
  const std::string first =
      "enrollRet = -6\nforceEnrollRet = 0\nisEnroll = True\nfingerId = 1\nenrollIndex = 7\nsubTplsNum = 8\n"
      "area = 88, quality = 61, cond = 42\nmaxNum = 60, minNum = 45, all = 105\n";
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::string(text), first);
  EXPECT_EQ(len, first.size());
  EXPECT_EQ(Bytes(gEnrollResultInfo), std::vector<uint8_t>(24, 0xFF));

  text = velt_GetEnrollDebugInfo(&len);
  const std::string second =
      "enrollRet = -1\nforceEnrollRet = -1\nisEnroll = False\nfingerId = 255\nenrollIndex = 255\nsubTplsNum = 255\n"
      "area = 255, quality = 255, cond = 255\nmaxNum = 255, minNum = -1, all = 254\n";
  EXPECT_EQ(std::string(text), second);
  EXPECT_EQ(len, second.size());
  // A null length pointer yields a null text.
  EXPECT_EQ(velt_GetEnrollDebugInfo(nullptr), nullptr);
}

TEST_F(EnrollResultsTest, LastFrameBytesFeatureCountsAndEnrollIndex) {
  gVeltLastArea = 80, gVeltLastQuality = 55, gVeltLastCond = 31;
  uint8_t a = 0, q = 0, c = 0;
  velt_GetLastAreaQualityCond(&a, &q, &c);
  EXPECT_EQ((std::vector<uint8_t>{a, q, c}), (std::vector<uint8_t>{80, 55, 31}));
  // Null output pointers are accepted by this call.
  velt_GetLastAreaQualityCond(nullptr, nullptr, nullptr);
  velt_ResetLastAreaQualityCond();
  velt_GetLastAreaQualityCond(&a, &q, &c);
  EXPECT_EQ((std::vector<uint8_t>{a, q, c}), (std::vector<uint8_t>{0, 0, 0}));

  VxSetLastFeatureNum(70, 33);
  uint32_t mx = 0, mn = 0;
  velt_GetFeatureNum(&mx, &mn);
  EXPECT_EQ(mx, 70u);
  EXPECT_EQ(mn, 33u);
  velt_ResetFeatureNum();
  velt_GetFeatureNum(&mx, &mn);
  EXPECT_EQ(mx + mn, 0u);

  gVeltEnrollIndex = 9;
  velt_ResetEnrollIndex();
  EXPECT_EQ(gVeltEnrollIndex, 0);
}

// Each save copies gLastNetRate into its own rate. Reading the classifier score returns the
// fake-finger rate and then clears both rates, so a second read gives 0.
TEST_F(EnrollResultsTest, ClassifierScoreIsReadAndCleared) {
  gLastNetRate = 0.75f;
  velt_SaveNoneFingerRate();
  gLastNetRate = 0.25f;
  velt_SaveFakeFingerRate();
  EXPECT_FLOAT_EQ(gVeltNoneFingerRate, 0.75f);
  EXPECT_FLOAT_EQ(gVeltFakeFingerRate, 0.25f);
  EXPECT_FLOAT_EQ(velt_GetClassifierScore(), 0.25f);
  EXPECT_FLOAT_EQ(velt_GetClassifierScore(), 0.0f);
  EXPECT_FLOAT_EQ(gVeltNoneFingerRate, 0.0f);
  EXPECT_FLOAT_EQ(gVeltFakeFingerRate, 0.0f);
}

// Finger 1 holds three sub-templates in two groups: 0 <- 1 and 2 on its own.
TEST_F(EnrollResultsTest, SubTemplateQueries) {
  ST_VeltEnrollTemplate* f = gEnrolledTemplate[1];
  ASSERT_NE(f, nullptr);
  f->currentSubtemplatesNum = 3;
  f->coverage = 137;
  const uint16_t refs[3] = {0, 0, 2};
  for (int i = 0; i < 3; ++i) {
    f->subtemplates[i].refIndex = refs[i];
    // Slot i's matrix holds 10*i + k, so a returned pose identifies the slot it came from.
    for (int k = 0; k < 9; ++k) f->subtemplates[i].refPose.m[k] = static_cast<float>(10 * i + k);
  }
  EXPECT_EQ(velt_GetSubTemplateNum(1), 3);
  EXPECT_EQ(velt_GetSubTemplateNum(5), 0);
  EXPECT_EQ(VxGetTemplateCoverageArea(1), 137);
  log_.Clear();
  // An out-of-range finger returns 0 and logs the finger id.
  EXPECT_EQ(VxGetTemplateCoverageArea(5), 0);
  EXPECT_EQ(LogTexts(), std::vector<std::string>{"veltrix-lib:VxGetTemplateCoverageArea...fingerId(= 5) error\n"});

  struct Case {
    int32_t finger, index;
    bool outs;
    int32_t ret;
    uint32_t group;
  };
  // Each case gives the finger, the index, whether a pose buffer is passed, the expected return
  // and the expected group. Index 3 equals the count and -1 is negative, both giving -3. Finger 5
  // or -1 gives -1, and so does a missing buffer. Every failure writes 0xFFFFFFFF to the group.
  const Case cases[] = {{1, 1, true, 0, 0},
                        {1, 2, true, 0, 2},
                        {1, 3, true, -3, 0xFFFFFFFFu},
                        {1, -1, true, -3, 0xFFFFFFFFu},
                        {5, 0, true, -1, 0xFFFFFFFFu},
                        {-1, 0, true, -1, 0xFFFFFFFFu},
                        {1, 0, false, -1, 0xFFFFFFFFu}};
  for (const Case& c : cases) {
    // The sentinels show that a failure leaves the pose untouched but always overwrites the group.
    // A success copies the first 6 of the 9 matrix entries.
    float out[6] = {-1, -1, -1, -1, -1, -1};
    uint32_t group = 77;
    EXPECT_EQ(VxGetSubTemplatePose(c.finger, c.index, c.outs ? out : nullptr, &group), c.ret)
        << c.finger << "/" << c.index;
    EXPECT_EQ(group, c.group) << c.finger << "/" << c.index;
    if (c.ret == 0) {
      for (int k = 0; k < 6; ++k) EXPECT_EQ(out[k], static_cast<float>(10 * c.index + k));
    } else {
      for (float v : out) EXPECT_EQ(v, -1.0f);
    }
  }

  // The group table reads finger 0, and only once it is valid.
  ST_VeltEnrollTemplate* f0 = gEnrolledTemplate[0];
  f0->currentSubtemplatesNum = 3;
  for (int i = 0; i < 3; ++i) f0->subtemplates[i].refIndex = refs[i];
  // Prefilling with 5 shows that every one of the 96 entries is written, even before the finger is
  // valid.
  std::vector<uint32_t> table(96, 5);
  VxGetGroupIndexTable(table.data());
  EXPECT_EQ(table, std::vector<uint32_t>(96, 0xFFFFFFFFu));
  f0->validFlg = 1;
  VxGetGroupIndexTable(table.data());
  std::vector<uint32_t> want(96, 0xFFFFFFFFu);
  want[0] = 0, want[1] = 0, want[2] = 2;
  EXPECT_EQ(table, want);
}

TEST_F(EnrollResultsTest, SubTemplateFeatures) {
  vxtest::SubTemplateRecipe recipe;
  recipe.maxima = vxtest::RandomFeatures(5, 1, 96, 96);
  recipe.minima = vxtest::RandomFeatures(3, 2, 96, 96);
  vxtest::OwnedSubTemplate src = vxtest::BuildSubTemplate(recipe);
  ST_VeltEnrollTemplate* f = gEnrolledTemplate[2];
  ASSERT_EQ(VxSubTemplateCopy(&f->subtemplates[1], src.get()), 0);
  f->currentSubtemplatesNum = 2;
  // There are 5 maxima and 3 minima, so 8 records of 44 bytes each are expected. The 4 extra 0xAB
  // bytes catch any write past them.
  std::vector<uint8_t> out(8 * 44 + 4, 0xAB);
  uint32_t counts[2] = {0, 0};
  EXPECT_EQ(VxGetSubTemplateFeatures(2, 1, out.data(), counts), 0);
  EXPECT_EQ(counts[0], 5u);
  EXPECT_EQ(counts[1], 3u);
  EXPECT_EQ(std::memcmp(out.data(), f->subtemplates[1].pTemplateFeature, 8 * 44), 0);
  EXPECT_EQ(std::vector<uint8_t>(out.end() - 4, out.end()), std::vector<uint8_t>(4, 0xAB));

  // Index 2 equals the count and gets -2, while a bad finger or a null output pointer gets -1.
  EXPECT_EQ(VxGetSubTemplateFeatures(2, 0, out.data(), counts), -1);  // no features in slot 0
  EXPECT_EQ(VxGetSubTemplateFeatures(2, 2, out.data(), counts), -2);
  EXPECT_EQ(VxGetSubTemplateFeatures(5, 1, out.data(), counts), -1);
  EXPECT_EQ(VxGetSubTemplateFeatures(2, 1, nullptr, counts), -1);
  EXPECT_EQ(VxGetSubTemplateFeatures(2, 1, out.data(), nullptr), -1);
}

}  // namespace

}  // namespace enroll_results_test
