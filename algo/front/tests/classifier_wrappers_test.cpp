// The front end's non-finger classifier calls over the installed nets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "front/vx_classifier_wrappers.h"
#include "front/vx_setters.h"
#include "net/vx_net.h"
#include "net/vx_net_predict.h"
#include "net/vx_net_records.h"
#include "test_support/vx_adapter_sequence.h"

namespace classifier_wrappers_test {

namespace {

class ClassifierWrappersTest : public vxtest::ConfiguredLibraryTest {};

uint32_t g_clock = 0;
uint32_t Clock() { return g_clock += 7; }

TEST_F(ClassifierWrappersTest, FailedPredictionIsLoggedAndAnswersZero) {
  ASSERT_EQ(Configure(96, 96), 0);
  gNoneFingerChipCode = 2;  // no net for this code: the predictor refuses
  std::vector<uint8_t> frame(96 * 96, 128);
  log_.Clear();
  EXPECT_EQ(VxEnrollNonFingerPredict(frame.data(), 96, 96), 0);
  EXPECT_EQ(VxIdentifyNonFingerPredict(nullptr, 96, 96), 0);
  const auto texts = LogTexts();
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0], "veltrix-lib:VxEnrollNonFingerPredict...predict_nonefinger_v2() err.= -1\n");
  EXPECT_EQ(texts[1], "veltrix-lib:VxIdentifyNonFingerPredict...predict_nonefinger_v2() err.= -1\n");
}

// With the adapter's chip 8 the back-mounted net runs: the wrapper answers the predictor's class
// and the time taken when timing is on.
TEST_F(ClassifierWrappersTest, InstalledNetAnswersItsClass) {
  ASSERT_EQ(Configure(96, 96), 0);
  std::vector<uint8_t> frame(96 * 96);
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>((i * 37) % 251);
  int32_t cls = -1;
  ASSERT_EQ(predict_nonefinger_v2(frame.data(), 96, 96, &cls), 0);
  velt_PrintFuncTime(1);
  velt_SetGetTimeCallback(&Clock);
  velt_SetLogLevel(0);
  log_.Clear();
  EXPECT_EQ(VxEnrollNonFingerPredict(frame.data(), 96, 96), cls);
  const auto texts = LogTexts();
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts.back(), "VxEnrollNonFingerPredict...predict_nonefinger_v2 cost time = 7 ms\n");
}

// The fake-finger call by chip code: a code without a fake-finger net answers 0 and predicts
// nothing; a frame of another size than the code's net takes is skipped by the predictor (class
// -1); a refused frame is logged and answers 0.
TEST_F(ClassifierWrappersTest, FakeFingerCallByChipCode) {
  ASSERT_EQ(Configure(96, 96), 0);
  const int32_t saved = gFakeFingerChipCode;
  std::vector<uint8_t> frame(96 * 96, 128);
  struct Row {
    int32_t code;
    const uint8_t* image;
    int32_t want;
    const char* line;  // null: no error line
  };
  const Row rows[] = {
      {2, frame.data(), 0, nullptr},
      {15, frame.data(), 0, nullptr},
      {9, frame.data(), -1, nullptr},  // the 6151 net takes 196 x 40 only
      {9, nullptr, 0, "veltrix-lib:VxFakeFingerPredict_Method2...predict_fakefinger_v2() err.= -1\n"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.code);
    FakeFinger_SetChipCode(r.code);
    gLastNetRate = 0.0f;
    log_.Clear();
    EXPECT_EQ(VxFakeFingerPredict_Method2(r.image, 96, 96), r.want);
    std::vector<std::string> errors;
    for (const std::string& t : LogTexts())
      if (t.find("err.=") != std::string::npos) errors.push_back(t);
    EXPECT_EQ(errors, r.line == nullptr ? std::vector<std::string>{} : std::vector<std::string>{r.line});
  }
  FakeFinger_SetChipCode(saved);
  EXPECT_EQ(VxNonFingerFeatureCheck(nullptr), -1);
  const int32_t r = VxNonFingerFeatureCheck(frame.data());
  EXPECT_TRUE(r == 0 || r == -5) << r;
}

}  // namespace

}  // namespace classifier_wrappers_test
