// Segmentation of 8-bit frames by local variance.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "image/vx_segment_variance.h"
#include "image/tests/test_helpers.h"
#include "test_support/vx_test.h"
#include "test_support/vx_test_cv.h"

namespace segment_variance_test {

namespace {

using vxtest::Enter;
using vxtest::Leave;
using vxtest::Plane;
using vxtest::Texts;

// The raw mask from OpenCV's 9 x 9 reflect window sums: means (sum + 40) / 81, variance
// B - A * A above t^2.
Plane<uint8_t> RawMask(const Plane<uint8_t>& src, float t) {
  cv::Mat x, sa, sb;
  vxtest::ToMat(src).convertTo(x, CV_64F);
  cv::boxFilter(x, sa, CV_64F, cv::Size(9, 9), cv::Point(-1, -1), false, cv::BORDER_REFLECT_101);
  cv::boxFilter(x.mul(x), sb, CV_64F, cv::Size(9, 9), cv::Point(-1, -1), false, cv::BORDER_REFLECT_101);
  Plane<uint8_t> raw(src.rows, src.cols);
  for (int y = 0; y < src.rows; ++y)
    for (int c = 0; c < src.cols; ++c) {
      const int64_t a = (int64_t(sa.at<double>(y, c)) + 40) / 81;
      const int64_t b = (int64_t(sb.at<double>(y, c)) + 40) / 81;
      raw.at(y, c) = double(b - a * a) > double(t) * t;
    }
  return raw;
}

// 7 x 7 erosion then 5 x 5 dilation, border reflected without the edge.
Plane<uint8_t> Clean(const Plane<uint8_t>& raw) {
  cv::Mat m = vxtest::ToMat(raw);
  cv::erode(m, m, cv::Mat::ones(7, 7, CV_8U), cv::Point(-1, -1), 1, cv::BORDER_REFLECT_101);
  cv::dilate(m, m, cv::Mat::ones(5, 5, CV_8U), cv::Point(-1, -1), 1, cv::BORDER_REFLECT_101);
  return vxtest::FromMat<uint8_t>(m);
}

Plane<uint8_t> Segment(const Plane<uint8_t>& src, float t, int32_t* ret = nullptr) {
  Plane<uint8_t> mask(src.rows, src.cols, 9);
  const int32_t r = VxSegmentByLocalVariance(src.ptr(), src.rows, src.cols, 0, t, mask.ptr());
  if (ret != nullptr)
    *ret = r;
  else
    EXPECT_EQ(r, 0);
  return mask;
}

class SegmentByVarianceTest : public vxtest::AlgoTest {};

TEST_F(SegmentByVarianceTest, MatchesTheReferenceOnSensorFrames) {
  const Plane<uint8_t> print = vxtest::LoadFingerprint("fingerprints/fvc2000-db4b/101_1.bmp");
  // Windows over the print's edge, so both foreground and background occur.
  for (const auto& [top, left] : {std::pair{0, 0}, std::pair{100, 190}, std::pair{120, 20}}) {
    Plane<uint8_t> src(196, 40);
    for (int y = 0; y < 196; ++y)
      for (int x = 0; x < 40; ++x) src.at(y, x) = print.at(top + y, left + x);
    for (float t : {9.0f, 0.0f, 20.0f}) {
      SCOPED_TRACE(testing::Message() << "window " << top << "," << left << " threshold " << t);
      const Plane<uint8_t> got = Segment(src, t);
      EXPECT_EQ(got, Clean(RawMask(src, t)));
    }
  }
}

TEST_F(SegmentByVarianceTest, ConstantFrameIsAllBackground) {
  const Plane<uint8_t> src(30, 40, 200);
  EXPECT_EQ(Segment(src, 0.0f).data, std::vector<uint8_t>(1200, 0));
  EXPECT_EQ(LogTexts(), (Texts{Enter("VxSegmentByLocalVariance"), Leave("VxSegmentByLocalVariance")}));
}

// A single bright pixel lifts the variance of every 9 x 9 window holding it (794 > 81): a raw
// 9 x 9 square, 3 x 3 after the erosion, 7 x 7 after the dilation.
TEST_F(SegmentByVarianceTest, SquareBlobEndsOnePixelSmallerOnEachSide) {
  Plane<uint8_t> src(40, 30, 0);
  src.at(20, 15) = 255;
  const Plane<uint8_t> got = Segment(src, 9.0f);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 30; ++x)
      ASSERT_EQ(got.at(y, x), (y >= 17 && y <= 23 && x >= 12 && x <= 18) ? 1 : 0) << y << "," << x;

  // Bright pixels every 5 rows and columns: every 9 x 9 window holding one to four of them has a
  // variance of at least 794, so the raw mask is exactly the rectangle 4 pixels around the
  // lattice (rows 16..39, columns 11..29), and the result that rectangle less one pixel a side.
  Plane<uint8_t> lattice(60, 50, 0);
  for (int y = 20; y <= 35; y += 5)
    for (int x = 15; x <= 25; x += 5) lattice.at(y, x) = 255;
  const Plane<uint8_t> cleaned = Segment(lattice, 9.0f);
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 50; ++x)
      ASSERT_EQ(cleaned.at(y, x), (y >= 17 && y <= 38 && x >= 12 && x <= 28) ? 1 : 0) << y << "," << x;
}

// A 5 x 5 block of 255: only the 25 windows holding the whole block reach a variance of 13828
// (one column or row less gives 12086), so at threshold 115 (13225) the raw blob is 5 x 5, and
// the 7 x 7 erosion removes it for good.
TEST_F(SegmentByVarianceTest, BlobSmallerThanTheErosionDisappears) {
  Plane<uint8_t> src(40, 40, 0);
  for (int y = 18; y < 23; ++y)
    for (int x = 18; x < 23; ++x) src.at(y, x) = 255;
  const Plane<uint8_t> raw = RawMask(src, 115.0f);
  int count = 0;
  for (uint8_t v : raw.data) count += v;
  ASSERT_EQ(count, 25);
  EXPECT_EQ(Segment(src, 115.0f).data, std::vector<uint8_t>(1600, 0));
}

TEST_F(SegmentByVarianceTest, FailuresLeaveTheMask) {
  {
    SCOPED_TRACE("9 rows: the first box step refuses the frame");
    const Plane<uint8_t> src = vxtest::RampPlane<uint8_t>(9, 30);
    int32_t ret = 0;
    const Plane<uint8_t> mask = Segment(src, 9.0f, &ret);
    EXPECT_EQ(ret, -1);
    EXPECT_EQ(mask.data, std::vector<uint8_t>(270, 9));
    EXPECT_EQ(LogTexts(), (Texts{Enter("VxSegmentByLocalVariance"),
                                 "veltrix-lib:VxSegmentByLocalVariance...VxBoxFilter_16u 1 err, ret = -1\n",
                                 Leave("VxSegmentByLocalVariance")}));
  }
  {
    SCOPED_TRACE("null planes");
    log_.Clear();
    uint8_t byte = 9;
    EXPECT_EQ(VxSegmentByLocalVariance(nullptr, 20, 20, 0, 9.0f, &byte), -1);
    EXPECT_EQ(VxSegmentByLocalVariance(&byte, 20, 20, 0, 9.0f, nullptr), -1);
    EXPECT_EQ(LogTexts(), (Texts{Enter("VxSegmentByLocalVariance"), Enter("VxSegmentByLocalVariance")}));
  }
  {
    SCOPED_TRACE("refused buffers");
    const Plane<uint8_t> src = vxtest::RandomPlane<uint8_t>(12, 14, 3, 0, 255);
    const Plane<uint8_t> want = Segment(src, 9.0f);
    std::vector<std::string> lines;
    const int faults = vxtest::ForEachAllocFailure([&] {
      log_.Clear();
      int32_t ret = 0;
      const Plane<uint8_t> mask = Segment(src, 9.0f, &ret);
      if (!VxTestAllocFaultFired()) {
        EXPECT_EQ(mask, want);
        return;
      }
      EXPECT_EQ(ret, -2);
      // The allocator reports a refusal itself; what is left is the function's own report.
      Texts texts;
      for (const std::string& t : LogTexts())
        if (t.rfind("veltrix-lib:VxSafeAlloc", 0) != 0) texts.push_back(t);
      lines.push_back(texts.size() == 3 ? texts[1] : "");
    });
    ASSERT_GT(faults, 4);
    // The work planes fail silently; the steps report their own failures.
    EXPECT_EQ(lines[0], "");
    EXPECT_EQ(lines[1], "");
    EXPECT_EQ(lines[2], "veltrix-lib:VxSegmentByLocalVariance...VxBoxFilter_16u 1 err, ret = -2\n");
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "veltrix-lib:VxSegmentByLocalVariance...VxBoxFilter_16u 2 err, ret = -2\n"),
              lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "veltrix-lib:VxSegmentByLocalVariance...VxErode err, ret = -2\n"),
              lines.end());
    EXPECT_EQ(lines.back(), "veltrix-lib:VxSegmentByLocalVariance...VxDilate err, ret = -2\n");
  }
}

}  // namespace

}  // namespace segment_variance_test
