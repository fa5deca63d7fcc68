// The front end's small image measures.
#include <gtest/gtest.h>

#include <vector>

#include "state/vx_alg_infor.h"
#include "front/vx_image_measures.h"
#include "test_support/vx_test.h"

namespace image_measures_test {

namespace {

// Fixture for tests that write the image size into the shared gAlgInfor; TearDown puts back only
// imageCols and imageRows, so a later test sees the size it had before.
class ImageMeasuresTest : public vxtest::AlgoTest {
 protected:
  void TearDown() override {
    gAlgInfor.imageCols = saved_.imageCols;
    gAlgInfor.imageRows = saved_.imageRows;
    AlgoTest::TearDown();
  }
  // Copied from gAlgInfor when the fixture is built, which is before the test body changes the
  // size.
  ST_AlgInfor saved_ = gAlgInfor;
};

TEST_F(ImageMeasuresTest, ValidPixelRateCountsValuesFrom11To243) {
  gAlgInfor.imageCols = 40;
  gAlgInfor.imageRows = 10;
  struct Case {
    uint8_t fill;
    uint32_t rate;
  };
  // The counted band is inclusive at both ends. A uniform 40 x 10 image of 10 or 244 counts no
  // pixel (0), and one of 11 or 243 counts all 400 (100).
  for (const Case& c : {Case{10, 0}, Case{11, 100}, Case{243, 100}, Case{244, 0}}) {
    std::vector<uint8_t> image(400, c.fill);
    EXPECT_EQ(VxGetValidPixelRate(image.data()), c.rate) << int{c.fill};
  }
  std::vector<uint8_t> image(400, 0);
  for (int i = 0; i < 133; ++i) image[i] = 100;  // 33.25 % -> 33
  EXPECT_EQ(VxGetValidPixelRate(image.data()), 33u);
  // A null image answers 0xFFFFFFFF, and zero image columns answer 0.
  EXPECT_EQ(VxGetValidPixelRate(nullptr), 0xFFFFFFFFu);
  gAlgInfor.imageCols = 0;
  EXPECT_EQ(VxGetValidPixelRate(image.data()), 0u);
}

TEST_F(ImageMeasuresTest, OverlapOfIdentityAndShifts) {
  const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  const float halfRight[9] = {1, 0, 20, 0, 1, 0, 0, 0, 1};      // cols 40: half leaves the image
  const float quarterDown[9] = {1, 0, 0, 0, 1, 2.5f, 0, 0, 1};  // rows 10: 2.5 rounds to 3 rows out
  // Shifting 20 of 40 columns leaves half (50). Shifting 2.5 rows rounds to 3 of 10 rows out,
  // leaving 70.
  EXPECT_EQ(VxCalcOverlapRate(10, 40, identity), 100u);
  EXPECT_EQ(VxCalcOverlapRate(10, 40, halfRight), 50u);
  EXPECT_EQ(VxCalcOverlapRate(10, 40, quarterDown), 70u);
  EXPECT_FLOAT_EQ(VxCalcOverlapRatio(identity, 10, 40), 1.0f);
  EXPECT_FLOAT_EQ(VxCalcOverlapRatio(quarterDown, 10, 40), 0.8f);  // unrounded: row 7 maps to 9.5, inside
  // The two forms differ on bad input. A null matrix gives 0 from the rate but -1.0 from the
  // ratio, and a zero size gives 0 from each.
  EXPECT_EQ(VxCalcOverlapRate(10, 40, nullptr), 0u);
  EXPECT_FLOAT_EQ(VxCalcOverlapRatio(nullptr, 10, 40), -1.0f);
  EXPECT_EQ(VxCalcOverlapRate(0, 40, identity), 0u);
  EXPECT_FLOAT_EQ(VxCalcOverlapRatio(identity, 10, 0), 0.0f);
}

}  // namespace

}  // namespace image_measures_test
