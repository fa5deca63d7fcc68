// Frame overlap under a pose, and the two entries that match a pair first (matcher scripted).
#include <cmath>
#include <string>
#include <vector>

#include "front/vx_enroll_tips.h"
#include "match/vx_image_overlap.h"
#include "match/vx_sub_template.h"
#include "match/vx_verify_two_template.h"
#include "test_support/vx_subtemplate_builder.h"
#include "test_support/vx_test.h"

namespace image_overlap_test {

using vxtest::ScopedImageSize;

int32_t gScore = 0;
ST_HMatrix gPose{};
int gMode = -1;
int32_t Scripted(const ST_SubTemplate*, const ST_SubTemplate*, ST_HMatrix* pose, uint8_t mode, uint8_t flag) {
  gMode = mode * 10 + flag;
  *pose = gPose;
  return gScore;
}

ST_HMatrix Shift(float dx, float dy = 0.0f) { return {{1.0f, 0.0f, dx, 0.0f, 1.0f, dy, 0.0f, 0.0f, 1.0f}, 0.0f}; }

class ImageOverlapTest : public vxtest::AlgoTest {
 protected:
  void SetUp() override {
    AlgoTest::SetUp();
    saved_ = VxSetTwoTemplateMatcher(Scripted);
  }
  void TearDown() override {
    VxSetTwoTemplateMatcher(saved_);
    AlgoTest::TearDown();
  }
  // Any two records do: the matcher is scripted.
  ST_SubTemplate ref_{}, sample_{};

 private:
  VxTwoTemplateMatcher saved_ = nullptr;
};

TEST_F(ImageOverlapTest, AccumulatedAndRoundedShares) {
  struct Row {
    uint32_t cols, rows;
    ST_HMatrix pose;
    int32_t accumulated, rounded;
  };
  const Row rows[] = {
      {96, 96, Shift(0), 100, 100},     {96, 96, Shift(24), 75, 75},  // a quarter of the width
      {96, 96, Shift(0.5f), 100, 98},    // the last column rounds onto x' = 96: 95 x 100 / 96
      {40, 196, Shift(0, 49), 75, 75},   // a quarter of the height of the tall frame
      {40, 196, Shift(-0.4f), 97, 100},  // unrounded, column 0 lands at -0.4: out
      {96, 96, Shift(96), 0, 0},
  };
  for (const Row& r : rows) {
    ScopedImageSize size(r.cols, r.rows);
    EXPECT_EQ(VxCalImageOverlap(&r.pose), r.accumulated) << r.cols << "x" << r.rows << " " << r.pose.m[2];
    EXPECT_EQ(VxCalImageOverlap_v1(&r.pose), r.rounded) << r.cols << "x" << r.rows << " " << r.pose.m[2];
  }
}

TEST_F(ImageOverlapTest, GetImageOverlapMeasuresOnlyAMatch) {
  ScopedImageSize size(96, 96);
  struct Row {
    int32_t score;
    ST_HMatrix pose;
    int32_t want;
  };
  const Row rows[] = {{12, Shift(24), 75}, {1, Shift(0), 100}, {0, Shift(0), 0}, {-2, Shift(0), 0}};
  for (const Row& r : rows) {
    gScore = r.score;
    gPose = r.pose;
    gMode = -1;
    EXPECT_EQ(VxGetImageOverlap(&ref_, &sample_), r.want) << r.score;
    EXPECT_EQ(gMode, 0) << "mode 0, flag 0";
  }
  gMode = -1;
  EXPECT_EQ(VxGetImageOverlap(nullptr, &sample_), -1);
  EXPECT_EQ(VxGetImageOverlap(&ref_, nullptr), -1);
  EXPECT_EQ(gMode, -1) << "a null record is not compared";
}

TEST_F(ImageOverlapTest, RequiredImageThresholds) {
  ScopedImageSize size(96, 96);
  struct Row {
    int32_t score;
    ST_HMatrix pose;
    uint8_t threshold;
    int32_t want;
  };
  const Row rows[] = {
      {5, Shift(0), 100, 0},                       // coinciding frames reach even 100
      {5, Shift(1), 100, 1},                       // one column off: required
      {5, Shift(95), 0, 0},                        // threshold 0: any match is enough
      {5, Shift(24), 75, 0},                       // exactly at the threshold
      {5, Shift(25), 75, 1}, {0, Shift(0), 0, 2},  // no match
  };
  for (const Row& r : rows) {
    gScore = r.score;
    gPose = r.pose;
    EXPECT_EQ(VxIsGetRequiredImage(&ref_, &sample_, r.threshold), r.want) << r.score << " " << int{r.threshold};
  }
  log_.Clear();
  EXPECT_EQ(VxIsGetRequiredImage(nullptr, &sample_, 50), -1);
  EXPECT_EQ(VxIsGetRequiredImage(&ref_, nullptr, 50), -1);
  EXPECT_TRUE(LogTexts().empty());
  gScore = 9;
  gPose = Shift(48);
  EXPECT_EQ(VxIsGetRequiredImage(&ref_, &sample_, 60), 1);
  EXPECT_EQ(LogTexts(), std::vector<std::string>{
                            "veltrix-lib:VxIsGetRequiredImage..matchNum = 9, matchArea(= 50) < thr(= 60), ret = 1\n"});
}

// The inside count of a pose, four points a step against one at a time: rotations, shifts onto
// the edges and exact boundaries, a NaN pose, and widths that leave lane remainders.
TEST(PoseInsideCount, LanesEqualThePortableCount) {
  const float c = std::cos(0.05f), s = std::sin(0.05f), nan = std::nanf("");
  const float poses[][6] = {{1, 0, 0, 0, 1, 0},         {1, 0, -3, 0, 1, 2},  {c, -s, 7.5f, s, c, -4.25f},
                            {c, s, -0.5f, -s, c, 0.5f}, {1, 0, nan, 0, 1, 0}, {0.5f, 0.1f, 40, -0.2f, 2, -90}};
  const uint32_t sizes[][2] = {{96, 96}, {40, 196}, {80, 128}, {7, 3}, {1, 5}, {0, 4}};
  for (const auto& m : poses) {
    for (const auto& size : sizes) {
      const uint64_t portable = VxPoseInsideCount(m, size[0], size[1], false);
      EXPECT_EQ(VxPoseInsideCount(m, size[0], size[1], true), portable) << size[0] << "x" << size[1];
      if (m[0] == 1 && m[2] == 0 && m[5] == 0) {
        EXPECT_EQ(portable, uint64_t{size[0]} * size[1]);
      }
    }
  }
  EXPECT_EQ(VxPoseInsideCount(poses[1], 96, 96, true), 93u * 94u);  // 3 columns and 2 rows leave
}

}  // namespace image_overlap_test
