// Net input preparation: resize, centre cut, conversion and the cut-margin tools.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "image/vx_alloc.h"
#include "image/vx_resize_bilinear.h"
#include "net/vx_net_input.h"
#include "test_support/vx_test.h"

namespace net_input_test {

namespace {

using vxtest::Plane;

class NetInputTest : public vxtest::AlgoTest {};

// With equal source and target sizes the bilinear resize must reproduce the source exactly. The
// buffer starts filled with 1, so every byte has to be written. The float path must give each byte
// divided by 255, so 255 becomes 1.0f and 0 becomes 0.0f.
TEST_F(NetInputTest, EqualSizesCopyAndConvert) {
  const Plane<uint8_t> src = vxtest::RandomPlane<uint8_t>(7, 5, 11, 0, 255);
  std::vector<uint8_t> copy(35, 1);
  VxImageResizeBilinear(src.data.data(), 7, 5, copy.data(), 7, 5);
  EXPECT_EQ(copy, src.data);
  std::vector<float> f(35);
  ASSERT_EQ(input_process_tool_no_finger_resize(src.data.data(), 7, 5, 0, 7, 5, f.data()), 0);
  for (size_t i = 0; i < f.size(); ++i) EXPECT_EQ(f[i], static_cast<float>(src.data[i]) / 255.0f) << i;
}

// 2 x 2 to 4 x 4: rows and columns map to (top, bottom) weights (4096, 0), (3072, 1024),
// (1024, 3072), (0, 4096), the last taking the second source row alone.
TEST_F(NetInputTest, TwoByTwoToFourByFour) {
  const uint8_t s[4] = {0, 255, 100, 20};  // a b / c d
  // Row r of the 4 x 4 target, and likewise column c, takes weight w[r][0] from source row 0 and
  // w[r][1] from source row 1. Each pair sums to 4096, which is one in these units.
  const uint32_t w[4][2] = {{4096, 0}, {3072, 1024}, {1024, 3072}, {0, 4096}};
  uint8_t d[16];
  VxImageResizeBilinear(s, 2, 2, d, 4, 4);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      const uint32_t top = w[r][0], bottom = w[r][1], left = w[c][0], right = w[c][1];
      // The weights are in 4096ths, so a row weight times a column weight is in 2^24ths. Adding
      // 2^23 = 8388608 before the shift by 24 rounds halves up. The d[5] figure below traces one
      // pixel through this.
      const uint32_t v = ((s[1] * top + s[3] * bottom) * right + (s[0] * top + s[2] * bottom) * left + 8388608u) >> 24;
      EXPECT_EQ(d[r * 4 + c], v) << r << "," << c;
    }
  EXPECT_EQ(d[0], 0);    // source (0, 0) alone
  EXPECT_EQ(d[15], 20);  // source (1, 1) alone
  EXPECT_EQ(d[5], 68);   // ((255*3072 + 20*1024)*1024 + (0*3072 + 100*1024)*3072 + 2^23) >> 24
}

// A constant image of 201 must come out exactly 201 at every size pair, up and down on either
// axis. So the fixed-point weights of each output pixel must add to one with no rounding drift.
TEST_F(NetInputTest, UniformStaysUniformAndEqualsTheImageResize) {
  for (const auto& [rows, cols] : std::vector<std::pair<int, int>>{{96, 96}, {64, 80}, {196, 40}, {3, 17}}) {
    for (const auto& [dr, dc] : std::vector<std::pair<int, int>>{{40, 40}, {120, 40}, {7, 300}, {250, 2}}) {
      SCOPED_TRACE(::testing::Message() << rows << "x" << cols << " -> " << dr << "x" << dc);
      const std::vector<uint8_t> flat(static_cast<size_t>(rows * cols), 201);
      std::vector<uint8_t> out(static_cast<size_t>(dr * dc));
      VxImageResizeBilinear(flat.data(), rows, cols, out.data(), dr, dc);
      EXPECT_EQ(out, std::vector<uint8_t>(out.size(), 201));
      // Both ways: the image resize and the library's resize agree on random images.
      const Plane<uint8_t> src = vxtest::RandomPlane<uint8_t>(rows, cols, rows * 31 + dc, 0, 255);
      std::vector<uint8_t> want(out.size()), back(static_cast<size_t>(rows * cols)), backWant(back.size());
      // The library resize gives the expected bytes. Each pair is checked forward, from source to
      // target size, and back to the source size, so both the shrinking and the enlarging
      // direction run on every axis.
      ASSERT_EQ(VxResizeBilinear_8u(src.data.data(), rows, cols, want.data(), dr, dc), 0);
      VxImageResizeBilinear(src.data.data(), rows, cols, out.data(), dr, dc);
      EXPECT_EQ(out, want);
      ASSERT_EQ(VxResizeBilinear_8u(out.data(), dr, dc, backWant.data(), rows, cols), 0);
      VxImageResizeBilinear(out.data(), dr, dc, back.data(), rows, cols);
      EXPECT_EQ(back, backWant);
    }
  }
}

// A 1 x 3 or 3 x 1 source has no second row or column to interpolate between. A resize to 4 x 4
// therefore returns -1 and leaves the -5 fill in dst untouched.
TEST_F(NetInputTest, ResizeRefusesSourcesTooSmallToInterpolate) {
  const uint8_t one[3] = {1, 2, 3};
  std::vector<float> dst(16, -5.0f);
  EXPECT_EQ(input_process_tool_no_finger_resize(one, 1, 3, 0, 4, 4, dst.data()), -1);
  EXPECT_EQ(input_process_tool_no_finger_resize(one, 3, 1, 0, 4, 4, dst.data()), -1);
  EXPECT_EQ(dst, std::vector<float>(16, -5.0f));
  // The same size still copies.
  EXPECT_EQ(input_process_tool_no_finger_resize(one, 1, 3, 0, 1, 3, dst.data()), 0);
  // The third byte, 3, lands at dst[2] as 3/255.
  EXPECT_EQ(dst[2], 3.0f / 255.0f);
}

TEST_F(NetInputTest, ResizeTemporaryRefused) {
  const Plane<uint8_t> src = vxtest::RandomPlane<uint8_t>(64, 80, 3, 0, 255);
  std::vector<float> dst(1600);
  // Each run in which the injected allocation fault fires must return -1, and every other run must
  // return 0. The helper's count is expected to be 1 for this 64 x 80 to 40 x 40 resize.
  EXPECT_EQ(vxtest::ForEachAllocFailure([&] {
              const int32_t ret = input_process_tool_no_finger_resize(src.data.data(), 64, 80, 0, 40, 40, dst.data());
              EXPECT_EQ(ret, VxTestAllocFaultFired() ? -1 : 0);
            }),
            1);
}

TEST_F(NetInputTest, CentreCut) {
  // Each pixel is r + 3c truncated to a byte. A window shifted by one row or column changes every
  // value, so it would show as a mismatch.
  Plane<uint8_t> src(196, 40);
  for (int r = 0; r < 196; ++r)
    for (int c = 0; c < 40; ++c) src.at(r, c) = static_cast<uint8_t>(r + 3 * c);
  std::vector<uint8_t> cut(120 * 30);
  ASSERT_EQ(VxImageCenterCrop(src.data.data(), 196, 40, 120, 30, cut.data()), 0);
  // The centre window starts at row (196 - 120) / 2 = 38 and column (40 - 30) / 2 = 5.
  for (int r = 0; r < 120; ++r)
    for (int c = 0; c < 30; ++c) ASSERT_EQ(cut[r * 30 + c], src.at(38 + r, 5 + c)) << r << "," << c;
  // Larger than the source in either direction: -2, nothing written.
  std::vector<uint8_t> untouched(200 * 41, 7);
  EXPECT_EQ(VxImageCenterCrop(src.data.data(), 196, 40, 197, 30, untouched.data()), -2);
  EXPECT_EQ(VxImageCenterCrop(src.data.data(), 196, 40, 120, 41, untouched.data()), -2);
  EXPECT_EQ(untouched, std::vector<uint8_t>(200 * 41, 7));
  // A null source or a null destination returns -1.
  EXPECT_EQ(VxImageCenterCrop(nullptr, 196, 40, 120, 30, cut.data()), -1);
  EXPECT_EQ(VxImageCenterCrop(src.data.data(), 196, 40, 120, 30, nullptr), -1);
  // Equal sizes copy.
  std::vector<uint8_t> all(196 * 40);
  ASSERT_EQ(VxImageCenterCrop(src.data.data(), 196, 40, 196, 40, all.data()), 0);
  EXPECT_EQ(all, src.data);
}

// A white float plane with a dark box: rows 3..8 hold 10 dark samples each (columns 4..13), so
// every box column holds 6.
Plane<float> BoxPlane() {
  // The dark values r*10 + c run from 34 to 93. They are all below the 255 background and all
  // distinct, so the order of the crop can be checked by value.
  Plane<float> p(12, 20, 255.0f);
  for (int r = 3; r <= 8; ++r)
    for (int c = 4; c <= 13; ++c) p.at(r, c) = static_cast<float>(r * 10 + c);
  return p;
}

TEST_F(NetInputTest, CutWhiteMargin) {
  const Plane<float> p = BoxPlane();
  ST_CropInfo info{};
  // The crop is the dark box: 10 wide, 6 high, 60 samples, and its sum is the total of r*10 + c
  // over the box. The returned buffer is freed with VxSafeFree.
  float* crop = cut_white_margin(p.data.data(), 12, 20, &info);
  ASSERT_NE(crop, nullptr);
  EXPECT_EQ(info.width, 10u);
  EXPECT_EQ(info.height, 6u);
  EXPECT_EQ(info.count, 60u);
  double sum = 0;
  for (int r = 3; r <= 8; ++r)
    for (int c = 4; c <= 13; ++c) sum += r * 10 + c;
  EXPECT_EQ(info.sum, static_cast<float>(sum));
  // crop[0] is source (3, 4), giving 34, and crop[59] is source (8, 13), giving 93, so the crop is
  // stored row by row.
  EXPECT_EQ(crop[0], 34.0f);
  EXPECT_EQ(crop[59], 93.0f);
  VxSafeFree(crop);
  // No row with more than 8 dark samples: none.
  Plane<float> thin(12, 20, 255.0f);
  for (int r = 0; r < 12; ++r)
    for (int c = 0; c < 8; ++c) thin.at(r, c) = 0.0f;
  EXPECT_EQ(cut_white_margin(thin.data.data(), 12, 20, &info), nullptr);
  // Columns need more than 5 dark samples: a box of 5 rows is not enough.
  Plane<float> shallow(12, 20, 255.0f);
  // Rows 0..4 each hold 12 dark samples, so the row test passes. Only the column test, with 5 dark
  // samples per column, rejects this plane.
  for (int r = 0; r < 5; ++r)
    for (int c = 0; c < 12; ++c) shallow.at(r, c) = 0.0f;
  EXPECT_EQ(cut_white_margin(shallow.data.data(), 12, 20, &info), nullptr);
}

TEST_F(NetInputTest, ContentMarginAndBoxCopy) {
  Plane<float> p(6, 7, 0.0f);
  p.at(1, 2) = 1.0f;
  p.at(4, 5) = NAN;  // a NaN sum counts as content
  uint32_t top, bottom, left, right;
  // The margins are the first and last rows and columns that hold content. Samples at (1, 2) and
  // (4, 5) give rows 1 and 4 and columns 2 and 5.
  ASSERT_EQ(find_content_margin(p.data.data(), 6, 7, &top, &bottom, &left, &right), 0);
  EXPECT_EQ(top, 1u);
  EXPECT_EQ(bottom, 4u);
  EXPECT_EQ(left, 2u);
  EXPECT_EQ(right, 5u);
  const Plane<float> empty(6, 7, 0.0f);
  ASSERT_EQ(find_content_margin(empty.data.data(), 6, 7, &top, &bottom, &left, &right), 0);
  // An all-zero plane has no content row or column. Every margin then reports UINT32_MAX, while
  // the call still returns 0.
  EXPECT_EQ(top, UINT32_MAX);
  EXPECT_EQ(right, UINT32_MAX);
  // Two allocation positions can fail inside find_content_margin, and a fault at either must
  // return -1.
  int faulted = vxtest::ForEachAllocFailure([&] {
    const int32_t ret = find_content_margin(p.data.data(), 6, 7, &top, &bottom, &left, &right);
    EXPECT_EQ(ret, VxTestAllocFaultFired() ? -1 : 0);
  });
  EXPECT_EQ(faulted, 2);
  // The box {columns 2..5, rows 1..4} to (1, 0) of a 5-wide plane, bit for bit.
  std::vector<float> dst(30, 9.0f);
  // The box is {left, right, top, bottom}: columns 2..5 and rows 1..4 of the 7-wide source, with
  // its top-left placed at row 1, column 0 of the 5-wide dst. So p(1, 2) goes to dst[5] and the
  // NaN goes 3 rows and 3 columns further on. dst[4] (row 0) and dst[9] (column 4, past the 4-wide
  // box) keep their 9.0f.
  const int32_t box[4] = {2, 5, 1, 4};
  ASSERT_EQ(copy_content_box(p.data.data(), 7, dst.data(), 5, 1, 0, box), 0);
  EXPECT_EQ(dst[5 + 0], 1.0f);
  EXPECT_TRUE(std::isnan(dst[(1 + 3) * 5 + 3]));
  EXPECT_EQ(dst[4], 9.0f);
  EXPECT_EQ(dst[5 + 4], 9.0f);
  // Left 3 past right 2 makes an empty box. dst must stay byte-identical; memcmp also covers the
  // NaN, which == could not compare.
  const int32_t none[4] = {3, 2, 0, 5};
  std::vector<float> same = dst;
  copy_content_box(p.data.data(), 7, dst.data(), 5, 0, 0, none);
  EXPECT_EQ(std::memcmp(same.data(), dst.data(), 30 * 4), 0);
}

TEST_F(NetInputTest, StandardiseDividesBySampleDeviationPlusOneTenth) {
  std::vector<float> v = {1, 2, 3, 4, 10};
  // The mean is info.sum / info.count = 20 / 5 = 4. The deviations -3, -2, -1, 0, 6 square to 50,
  // and 50 / (n - 1) = 12.5. Each value becomes (v - 4) / (sqrt(12.5) + 0.1f), dividing by about
  // 3.636.
  ST_CropInfo info{5, 1, 5, 20.0f};
  ASSERT_EQ(standardize_crop(v.data(), &info), 0);
  const double var = (9 + 4 + 1 + 0 + 36) / 4.0;  // unbiased: 50 / 4
  const float d = static_cast<float>(std::sqrt(var) + static_cast<double>(0.1f));
  EXPECT_EQ(v[0], -3.0f / d);
  EXPECT_EQ(v[4], 6.0f / d);
  EXPECT_EQ(info.sum, 20.0f);  // not updated
}

TEST_F(NetInputTest, FillMargin) {
  const std::vector<float> img = {1, 2, 3, 4, 5, 6};  // 2 rows x 3 columns
  ST_CropInfo info{3, 2, 6, 21.0f};
  // The 3-wide, 2-high crop already meets a target of 2 rows by 3 columns. fill_margin returns
  // null and leaves info as it was.
  EXPECT_EQ(fill_margin(img.data(), &info, 2, 3), nullptr);  // covers the target already
  EXPECT_EQ(info.count, 6u);
  // The target is 4 rows by 2 columns. The height grows to 4 with zero rows appended below the
  // data, while the width stays 3 because it already exceeds 2. count becomes 12, but sum keeps
  // 21.
  float* padded = fill_margin(img.data(), &info, 4, 2);
  ASSERT_NE(padded, nullptr);
  EXPECT_EQ(info.width, 3u);
  EXPECT_EQ(info.height, 4u);
  EXPECT_EQ(info.count, 12u);
  EXPECT_EQ(info.sum, 21.0f);
  const float want[12] = {1, 2, 3, 4, 5, 6, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(padded, want, sizeof(want)), 0);
  VxSafeFree(padded);
}

TEST_F(NetInputTest, CutMarginEndToEnd) {
  const Plane<float> p = BoxPlane();  // a 6 x 10 crop
  // Smaller target: the centre of the crop, standardised.
  std::vector<float> dst(2 * 4);
  // The 2 x 4 target is cut from the centre of the standardised 6 x 10 crop, at row (6 - 2) / 2 =
  // 2 and column (10 - 4) / 2 = 3. So dst[0] is crop[2*10 + 3], and dst[7], the last value of
  // target row 1, is crop[3*10 + 6].
  ASSERT_EQ(input_process_tool_cut_margin(p.data.data(), 12, 20, 0, 2, 4, dst.data()), 0);
  std::vector<float> crop;
  for (int r = 3; r <= 8; ++r)
    for (int c = 4; c <= 13; ++c) crop.push_back(static_cast<float>(r * 10 + c));
  // The expected values repeat the pipeline by hand: gather the box, set its sum, then standardise
  // it.
  ST_CropInfo info{10, 6, 60, 0};
  for (float v : crop) info.sum += v;
  standardize_crop(crop.data(), &info);
  EXPECT_EQ(dst[0], crop[2 * 10 + 3]);
  EXPECT_EQ(dst[7], crop[3 * 10 + 6]);
  // Larger target: padded first; every fault gives -1 with dst untouched, never a read past the crop.
  std::vector<float> big(8 * 12);
  // Two allocation positions can fail here. The -9 refill before each run shows that a failed call
  // writes nothing to big.
  EXPECT_EQ(vxtest::ForEachAllocFailure([&] {
              std::fill(big.begin(), big.end(), -9.0f);
              const int32_t ret = input_process_tool_cut_margin(p.data.data(), 12, 20, 0, 8, 12, big.data());
              if (VxTestAllocFaultFired()) {
                EXPECT_EQ(ret, -1);
                EXPECT_EQ(big, std::vector<float>(big.size(), -9.0f));
              } else {
                EXPECT_EQ(ret, 0);
              }
            }),
            2);
  EXPECT_EQ(big[0], crop[0]);  // the crop sits at the top left of the padded block: r0 = c0 = 0
  // The padding left by the larger target stays 0.0f, while the crop values at the top left are
  // the standardised ones.
  EXPECT_EQ(big[8 * 12 - 1], 0.0f);
  const Plane<float> white(12, 20, 255.0f);
  // An all-white plane gives no crop, so the whole pipeline returns -1.
  EXPECT_EQ(input_process_tool_cut_margin(white.data.data(), 12, 20, 0, 2, 4, dst.data()), -1);
}

}  // namespace

}  // namespace net_input_test
