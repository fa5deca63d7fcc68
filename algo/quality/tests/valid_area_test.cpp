// Local-variance segmentation and the valid-area measure: the flat frames, an OpenCV-built
// reference on real windows, the percentage on a good, a half-off and a blank frame, and every
// failure path with its message.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <string>
#include <vector>

#include "image/vx_segment_variance.h"
#include "quality/tests/frames.h"
#include "quality/vx_valid_area.h"
#include "test_support/vx_test.h"
#include "test_support/vx_test_cv.h"

namespace valid_area_test {

namespace {

using qtest::Frame;

class ValidAreaTest : public vxtest::AlgoTest {};

int32_t Segment(const Frame& f, Frame* mask, float thr = 9.0f) {
  return VxSegmentByLocalVar_getValidArea(f.ptr(), f.rows, f.cols, 0, thr, mask->ptr());
}

// The segmentation from OpenCV pieces: box sums of the frame and its squares with the edge
// reflected, the integer means (sum + 40) / 81, the two rules, an 11 x 11 erosion, a 3 x 3
// dilation and the complement.
Frame Reference(const Frame& f, float thr) {
  const cv::Mat img = vxtest::ToMat(f);
  cv::Mat v, sq, sum, sumSq;
  img.convertTo(v, CV_32F);
  sq = v.mul(v);
  cv::boxFilter(v, sum, CV_32F, cv::Size(9, 9), cv::Point(-1, -1), false, cv::BORDER_REFLECT_101);
  cv::boxFilter(sq, sumSq, CV_32F, cv::Size(9, 9), cv::Point(-1, -1), false, cv::BORDER_REFLECT_101);
  cv::Mat mask(img.size(), CV_8U);
  for (int32_t r = 0; r < f.rows; ++r)
    for (int32_t c = 0; c < f.cols; ++c) {
      const auto m = static_cast<float>((static_cast<int32_t>(sum.at<float>(r, c)) + 40) / 81);
      const auto m2 = static_cast<float>((static_cast<int32_t>(sumSq.at<float>(r, c)) + 40) / 81);
      mask.at<uint8_t>(r, c) = m2 - m * m > thr * thr || f.at(r, c) < 128 ? 1 : 0;
    }
  const cv::Mat k11 = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(11, 11));
  const cv::Mat k3 = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3));
  cv::erode(mask, mask, k11, cv::Point(-1, -1), 1, cv::BORDER_REFLECT_101);
  cv::dilate(mask, mask, k3, cv::Point(-1, -1), 1, cv::BORDER_REFLECT_101);
  Frame out = vxtest::FromMat<uint8_t>(mask);
  for (auto& b : out.data) b = b != 1 ? 1 : 0;
  return out;
}

TEST_F(ValidAreaTest, FlatFramesAndTooFewRows) {
  struct Case {
    uint8_t level;
    uint8_t want;
  } cases[] = {{200, 1}, {100, 0}, {128, 1}, {127, 0}};
  for (const auto& tc : cases) {
    SCOPED_TRACE(static_cast<int>(tc.level));
    const Frame f(40, 23, tc.level);
    Frame mask(40, 23, 7);
    ASSERT_EQ(Segment(f, &mask), 0);
    EXPECT_EQ(mask, Frame(40, 23, tc.want));
  }
  // 9 rows: the first box mean refuses, the mask is untouched.
  const Frame nine(9, 30, 200);
  Frame mask(9, 30, 7);
  EXPECT_EQ(Segment(nine, &mask), -3);
  EXPECT_EQ(mask, Frame(9, 30, 7));
  EXPECT_EQ(LogTexts(), std::vector<std::string>{
                            "veltrix-lib:VxSegmentByLocalVar_getValidArea...VxBoxFilter_16u 1 err, ret = -3\n"});
  EXPECT_EQ(VxSegmentByLocalVar_getValidArea(nullptr, 20, 20, 0, 9.0f, mask.ptr()), -1);
  EXPECT_EQ(VxSegmentByLocalVar_getValidArea(nine.ptr(), 20, 20, 0, 9.0f, nullptr), -1);
}

TEST_F(ValidAreaTest, DarkFlatPatchCountsAsCoveredUnlikeTheTextureSegmentation) {
  // A flat dark patch (a pressed finger without visible ridges) on the blank sensor's 200: the
  // texture segmentation finds only the patch's edge as finger, this one the whole patch (its
  // mask marks the blank sensor, so the patch is 0 and the sensor around it 1).
  Frame f(40, 50, 200);
  for (int32_t r = 10; r < 30; ++r)
    for (int32_t c = 15; c < 35; ++c) f.at(r, c) = 90;
  Frame texture(40, 50, 7), blank(40, 50, 7);
  ASSERT_EQ(VxSegmentByLocalVariance(f.ptr(), 40, 50, 0, 9.0f, texture.ptr()), 0);
  ASSERT_EQ(Segment(f, &blank), 0);
  EXPECT_EQ(blank, Reference(f, 9.0f));
  for (const auto& [r, c] : {std::pair{20, 25}, std::pair{14, 19}, std::pair{25, 30}}) {
    EXPECT_EQ(texture.at(r, c), 0) << r << "," << c;  // no texture: not finger
    EXPECT_EQ(blank.at(r, c), 0) << r << "," << c;    // dark: not blank sensor
  }
  EXPECT_EQ(texture.at(2, 2), 0);
  EXPECT_EQ(blank.at(2, 2), 1);
}

TEST_F(ValidAreaTest, EqualsOpenCvReferenceOnRealWindows) {
  const std::vector<std::pair<std::string, Frame>> frames = {
      {"96 x 96", qtest::Window96()},
      {"40 x 196", qtest::Window40x196()},
      {"half off", qtest::HalfOff(qtest::Window96())},
      {"edge of the print", qtest::Cut(qtest::Capacitive(), 0, 0, 70, 110)},
      {"noise", vxtest::RandomPlane<uint8_t>(31, 47, 3, 90, 255)},
  };
  for (const auto& [name, f] : frames) {
    for (const float thr : {9.0f, 4.5f, 20.0f}) {
      SCOPED_TRACE(testing::Message() << name << " thr " << thr);
      Frame mask(f.rows, f.cols);
      ASSERT_EQ(Segment(f, &mask, thr), 0);
      EXPECT_EQ(mask, Reference(f, thr));
    }
  }
}

TEST_F(ValidAreaTest, PercentOfGoodHalfOffAndBlankFrames) {
  struct Case {
    const char* name;
    Frame frame;
    int lo, hi;
  };
  const Case cases[] = {
      {"good", qtest::Window96(), 90, 100},
      {"half off", qtest::HalfOff(qtest::Window96()), 35, 60},
      {"blank", Frame(96, 96, 255), 0, 0},
      {"uncovered sensor", Frame(96, 96, 200), 0, 0},
      {"good 40 x 196", qtest::Window40x196(), 80, 100},
  };
  for (const auto& tc : cases) {
    uint8_t percent = 222;
    ASSERT_EQ(VxValidAreaOfFrame(tc.frame.ptr(), tc.frame.rows, tc.frame.cols, &percent), 0);
    std::printf("valid area, %s: %d %%\n", tc.name, percent);
    EXPECT_GE(percent, tc.hi == 0 ? 0 : tc.lo) << tc.name;
    EXPECT_LE(percent, tc.hi) << tc.name;
  }
}

TEST_F(ValidAreaTest, MeasureFailuresLeaveTheOutputAndLogTheirLine) {
  const Frame f(40, 40, 120);
  struct Case {
    const uint8_t* image;
    uint32_t rows, cols;
    int32_t want;
    const char* line;
  } cases[] = {
      {nullptr, 40, 40, -1, "veltrix-lib:VxValidArea...src is null, ret = -1\n"},
      {f.ptr(), 0, 40, -2, "veltrix-lib:VxValidArea...dst malloc fail, ret = -2\n"},
      {f.ptr(), 40, 0, -2, "veltrix-lib:VxValidArea...dst malloc fail, ret = -2\n"},
      {f.ptr(), 9, 40, -3, "veltrix-lib:VxValidArea...VxSegmentByLocalVar_getValidArea err, ret = -3\n"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.line);
    log_.Clear();
    uint8_t percent = 222;
    EXPECT_EQ(VxValidAreaOfFrame(tc.image, tc.rows, tc.cols, &percent), tc.want);
    EXPECT_EQ(percent, 222);
    ASSERT_FALSE(LogTexts().empty());
    EXPECT_EQ(LogTexts().back(), tc.line);
  }
  EXPECT_EQ(VxValidAreaOfFrame(f.ptr(), 40, 40, nullptr), -1);
}

TEST_F(ValidAreaTest, AllocationFailuresKeepOutputsAndGiveBackEveryBlock) {
  const Frame f = qtest::Window96();
  Frame want(f.rows, f.cols);
  ASSERT_EQ(Segment(f, &want), 0);
  uint8_t wantPercent = 0;
  ASSERT_EQ(VxValidAreaOfFrame(f.ptr(), 96, 96, &wantPercent), 0);
  vxtest::ForEachAllocFailure([&] {
    Frame mask(f.rows, f.cols, 7);
    const int32_t ret = Segment(f, &mask);
    if (!VxTestAllocFaultFired()) {
      EXPECT_EQ(ret, 0);
      EXPECT_EQ(mask, want);
    } else {
      EXPECT_LT(ret, 0);
      // The planes and the box means fail before the mask is written.
      if (ret >= -4) {
        EXPECT_EQ(mask, Frame(f.rows, f.cols, 7));
      }
    }
  });
  vxtest::ForEachAllocFailure([&] {
    uint8_t percent = 222;
    const int32_t ret = VxValidAreaOfFrame(f.ptr(), 96, 96, &percent);
    EXPECT_EQ(percent, VxTestAllocFaultFired() ? 222 : wantPercent);
    EXPECT_EQ(ret == 0, !VxTestAllocFaultFired());
  });
}

}  // namespace

}  // namespace valid_area_test
