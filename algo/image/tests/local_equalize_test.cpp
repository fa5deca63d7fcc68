// Local histogram equalisation of curved surfaces: the row padding against OpenCV's mirror
// border, the equalisation against a brute-force window count, the worked cases, failures; the
// 16-bit min-max stretch.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <vector>

#include "image/vx_local_equalize.h"
#include "test_support/vx_test.h"
#include "test_support/vx_test_cv.h"

namespace local_equalize_test {

namespace {

using vxtest::Plane;
using Frame = Plane<uint8_t>;

class LocalEqualizeTest : public vxtest::AlgoTest {};

// Rows mirrored with the edge repeated, reflecting again as often as needed.
Frame PaddedRows(const Frame& in) {
  cv::Mat padded;
  // 27 rows above and 27 below: padded row y + k for k in 0..54 is a 55-row window around source
  // row y, with k = 27 the row itself.
  cv::copyMakeBorder(vxtest::ToMat(in), padded, 27, 27, 0, 0, cv::BORDER_REFLECT);
  return vxtest::FromMat<uint8_t>(padded);
}

// Each pixel's rank is the count of window samples not above it, scaled to 0..255 and truncated;
// columns outside the plane are skipped, not padded, so edge pixels have 110 samples and interior
// ones 165.
Frame NaiveEqualize(const Frame& in) {
  const Frame padded = PaddedRows(in);
  Frame out(in.rows, in.cols);
  for (int32_t y = 0; y < in.rows; ++y)
    for (int32_t x = 0; x < in.cols; ++x) {
      uint32_t below = 0, count = 0;
      for (int32_t c = x - 1; c <= x + 1; ++c) {
        if (c < 0 || c >= in.cols) continue;
        for (int32_t k = 0; k < 55; ++k) {
          // <= counts the pixel itself, so below is at least 1 and count is never 0; 165 x 255 =
          // 42075 fits easily.
          below += padded.at(y + k, c) <= in.at(y, x);
          ++count;
        }
      }
      out.at(y, x) = static_cast<uint8_t>(below * 255 / count);
    }
  return out;
}

TEST_F(LocalEqualizeTest, RowPaddingMirrorsWithTheEdgeRepeated) {
  // Row counts under 27 make the reflection repeat; 26 and 27 sit on either side of the pad width.
  for (const int32_t rows : {1, 2, 10, 26, 27, 40, 96}) {
    SCOPED_TRACE(rows);
    const Frame in = vxtest::RandomPlane<uint8_t>(rows, 5, static_cast<uint32_t>(rows), 0, 255);
    Frame padded(rows + 54, 5, 0);
    VxMirrorPadRows27_8u(in.ptr(), rows, 5, 0, 0, padded.ptr());
    EXPECT_EQ(padded, PaddedRows(in));
  }
}

TEST_F(LocalEqualizeTest, EqualisationEqualsWindowRanks) {
  uint32_t seed = 1;
  for (const VxSize size : {VxSize{7, 13}, VxSize{13, 7}, VxSize{40, 196}, VxSize{1, 9}, VxSize{9, 1}, VxSize{60, 3}}) {
    SCOPED_TRACE(testing::Message() << size.row << " x " << size.col);
    const Frame in = vxtest::RandomPlane<uint8_t>(size.row, size.col, seed++, 0, 255);
    Frame out(size.row, size.col, 3);
    // A null second plane is accepted.
    ASSERT_EQ(curved_surface_img_localequalizehist_v2(in.ptr(), nullptr, size.row, size.col, out.ptr()), 0);
    EXPECT_EQ(out, NaiveEqualize(in));
    // In place, and with any second plane: the same.
    Frame same = in;
    const Frame other(size.row, size.col, 200);
    ASSERT_EQ(curved_surface_img_localequalizehist_v2(same.ptr(), other.ptr(), size.row, size.col, same.ptr()), 0);
    EXPECT_EQ(same, out);
  }
}

TEST_F(LocalEqualizeTest, WorkedCases) {
  // A constant plane maps to 255.
  const Frame flat(30, 8, 77);
  Frame out(30, 8);
  // Every sample equals the pixel, so below equals count and 255 x count / count = 255.
  ASSERT_EQ(curved_surface_img_localequalizehist_v2(flat.ptr(), flat.ptr(), 30, 8, out.ptr()), 0);
  EXPECT_EQ(out, Frame(30, 8, 255));

  // Interior pixel, unique minimum of its 165 samples: 255 / 165 = 1; the maximum: 255.
  Frame f(80, 9, 100);
  f.at(40, 4) = 10;
  // Row 20 is within 27 rows of row 40, so the 200 lies in the 10's window; the 10 stays the
  // unique minimum and the 200 the unique maximum of its own window.
  f.at(20, 4) = 200;
  Frame g(80, 9);
  ASSERT_EQ(curved_surface_img_localequalizehist_v2(f.ptr(), nullptr, 80, 9, g.ptr()), 0);
  EXPECT_EQ(g.at(40, 4), 1);
  EXPECT_EQ(g.at(20, 4), 255);

  // Column 0 holds 110 samples: the unique smallest maps to 255 / 110 = 2.
  Frame e(80, 9, 100);
  // Column 0 has only columns 0 and 1 as neighbours: 2 x 55 = 110 samples.
  e.at(40, 0) = 10;
  Frame eo(80, 9);
  ASSERT_EQ(curved_surface_img_localequalizehist_v2(e.ptr(), nullptr, 80, 9, eo.ptr()), 0);
  EXPECT_EQ(eo.at(40, 0), 2);
}

TEST_F(LocalEqualizeTest, FailuresLeaveDestinationUntouched) {
  const Frame in = vxtest::RandomPlane<uint8_t>(10, 12, 5, 0, 255);
  Frame out(10, 12, 9);
  EXPECT_EQ(curved_surface_img_localequalizehist_v2(nullptr, nullptr, 10, 12, out.ptr()), -1);
  EXPECT_EQ(curved_surface_img_localequalizehist_v2(in.ptr(), nullptr, 10, 12, nullptr), -1);
  // Null arguments are refused with -1 without writing to the log.
  EXPECT_TRUE(LogTexts().empty());
  const int faults = vxtest::ForEachAllocFailure([&] {
    // The log is cleared on each run so back() holds only this call's message.
    log_.Clear();
    Frame o(10, 12, 9);
    const int32_t ret = curved_surface_img_localequalizehist_v2(in.ptr(), nullptr, 10, 12, o.ptr());
    if (VxTestAllocFaultFired()) {
      EXPECT_EQ(ret, -2);
      EXPECT_EQ(o, Frame(10, 12, 9));
      EXPECT_EQ(LogTexts().back(),
                "veltrix-lib:'curved_surface_img_localequalizehist_v2' malloc memory fail, ret = -2\n");
    } else {
      EXPECT_EQ(ret, 0);
    }
  });
  EXPECT_EQ(faults, 1);
}

TEST_F(LocalEqualizeTest, SixteenBitStretch) {
  const uint16_t src[6] = {1000, 1100, 1200, 1000, 2020, 1510};
  uint8_t dst[6] = {};
  VxStretchMinMax_16u8u(src, 2, 3, 0, 0, dst);
  // The expected value takes 1 / (2020 - 1000) times 255 in float, 0.25 here, then truncates
  // through the cast.
  const float scale = 1.0f / 1020.0f * 255.0f;
  for (int k = 0; k < 6; ++k) EXPECT_EQ(dst[k], static_cast<uint8_t>(static_cast<float>(src[k] - 1000) * scale)) << k;
  EXPECT_EQ(dst[0], 0);
  EXPECT_EQ(dst[5], 127);  // 510 x 0.25
  const uint16_t flat[4] = {7, 7, 7, 7};
  uint8_t out[4] = {9, 9, 9, 9};
  // With max equal to min every output is 0, overwriting the 9s.
  VxStretchMinMax_16u8u(flat, 2, 2, 0, 0, out);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 4), std::vector<uint8_t>(4, 0));
  // A plane of 65536 samples and more is stretched whole.
  std::vector<uint16_t> big(256 * 260, 0);
  big.back() = 500;
  std::vector<uint8_t> bigOut(big.size(), 9);
  VxStretchMinMax_16u8u(big.data(), 256, 260, 0, 0, bigOut.data());
  EXPECT_EQ(bigOut.front(), 0);
  EXPECT_EQ(bigOut[bigOut.size() - 2], 0);
  EXPECT_GE(bigOut.back(), 254);
}

}  // namespace

}  // namespace local_equalize_test
