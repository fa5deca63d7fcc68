// The front end's non-finger classifier calls over the installed nets.
#include <gtest/gtest.h>

#include <vector>

#include "front/vx_classifier_wrappers.h"
#include "front/vx_setters.h"
#include "net/vx_net.h"
#include "net/vx_net_predict.h"
#include "net/vx_net_records.h"
#include "test_support/vx_adapter_sequence.h"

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

}  // namespace
