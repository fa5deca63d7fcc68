// Grey morphology against OpenCV's erode and dilate (ones kernel, anchor (kw/2, kh/2),
// BORDER_REFLECT_101) for every window size 1..11 each way, on non-square planes; the row and
// column steps, structuring elements and the 15 x 15 mask dilation by hand and brute force.
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

#include "image/vx_morph.h"
#include "test_support/vx_test.h"
#include "test_support/vx_test_cv.h"

namespace morph_test {

using vxtest::Plane;

class MorphTest : public vxtest::AlgoTest {};

using MorphFn = int32_t (*)(const uint8_t*, int32_t, int32_t, int32_t, int32_t, int32_t, uint8_t*);

Plane<uint8_t> CvMorph(const Plane<uint8_t>& src, int32_t kw, int32_t kh, bool dilate) {
  const cv::Mat kernel = cv::Mat::ones(kh, kw, CV_8U);
  cv::Mat out;
  if (dilate)
    cv::dilate(vxtest::ToMat(src), out, kernel, cv::Point(kw / 2, kh / 2), 1, cv::BORDER_REFLECT_101);
  else
    cv::erode(vxtest::ToMat(src), out, kernel, cv::Point(kw / 2, kh / 2), 1, cv::BORDER_REFLECT_101);
  return vxtest::FromMat<uint8_t>(out);
}

TEST_F(MorphTest, ErodeAndDilateMatchOpenCvForEveryWindowUpToEleven) {
  uint32_t seed = 80;
  std::vector<VxSize> sizes = vxtest::kNonSquareSizes;
  sizes.push_back({3, 4});
  for (const VxSize& size : sizes) {
    // Noise, and a plane of few levels so that equal extremes compete in the running counters.
    for (const auto& [lo, hi] : {std::pair<uint8_t, uint8_t>{0, 255}, std::pair<uint8_t, uint8_t>{7, 9}}) {
      const Plane<uint8_t> src = vxtest::RandomPlane<uint8_t>(size.row, size.col, seed++, lo, hi);
      for (int32_t kw = 1; kw <= 11; ++kw) {
        for (int32_t kh = 1; kh <= 11; ++kh) {
          SCOPED_TRACE(testing::Message() << size.row << "x" << size.col << " window " << kw << "x" << kh);
          const Plane<uint8_t> wantMax = CvMorph(src, kw, kh, true);
          const Plane<uint8_t> wantMin = CvMorph(src, kw, kh, false);
          vxtest::ForEachIsa([&] {
            Plane<uint8_t> got(size.row, size.col);
            ASSERT_EQ(VxDilate(src.ptr(), size.row, size.col, 0, kw, kh, got.ptr()), 0);
            ASSERT_EQ(got, wantMax);
            ASSERT_EQ(VxErode(src.ptr(), size.row, size.col, 0, kw, kh, got.ptr()), 0);
            ASSERT_EQ(got, wantMin);
          });
          if (HasFatalFailure()) return;
        }
      }
    }
  }
}

// The previous scalar form: margins reflected step by step, then running extremes that rescan
// their window when the extreme leaves it (the exported row and column steps).
Plane<uint8_t> ScalarMorph(const Plane<uint8_t>& src, int32_t kw, int32_t kh, bool dilate) {
  const auto reflect = [](int64_t p, int64_t n) {
    if (n == 1) return int64_t{0};
    while (p < 0 || p >= n) p = p < 0 ? -p : 2 * n - p - 2;
    return p;
  };
  const int32_t a = kw / 2, b = kh / 2, rows = src.rows, cols = src.cols;
  Plane<uint8_t> inter(rows + 2 * b, cols);
  std::vector<uint8_t> padded(static_cast<size_t>(cols + 2 * a));
  for (int32_t y = 0; y < rows; ++y) {
    for (int32_t i = -a; i < cols + a; ++i)
      padded[static_cast<size_t>(i + a)] = src.at(y, static_cast<int32_t>(reflect(i, cols)));
    (dilate ? VxRowMax_8u : VxRowMin_8u)(padded.data(), cols, kw, &inter.at(b + y, 0));
  }
  for (int32_t i = 0; i < b; ++i) {
    std::copy_n(&inter.at(b + static_cast<int32_t>(reflect(i - b, rows)), 0), cols, &inter.at(i, 0));
    std::copy_n(&inter.at(b + static_cast<int32_t>(reflect(rows + i, rows)), 0), cols, &inter.at(b + rows + i, 0));
  }
  Plane<uint8_t> out(rows, cols);
  std::vector<uint8_t> current(static_cast<size_t>(cols));
  std::vector<uint32_t> counters(static_cast<size_t>(cols));
  for (int32_t y = 0; y < rows; ++y)
    (dilate ? VxColMaxStep_8u : VxColMinStep_8u)(&inter.at(y, 0), cols, static_cast<uint32_t>(kh), &out.at(y, 0),
                                                 current.data(), counters.data());
  return out;
}

// The separable doubling windows give the bytes of the previous form, on the AVX2 and the SSE2
// forms of the vector loops: real fingerprint windows of both sensor shapes at several places,
// and random planes of odd sizes (single rows and columns, widths either side of the vector
// widths) with wide kernels (up to the maximum, beyond the plane).
TEST_F(MorphTest, SeparableFormEqualsThePreviousScalarForm) {
  struct Case {
    Plane<uint8_t> src;
    std::vector<int32_t> sizes;
  };
  std::vector<Case> cases;
  for (const auto& [rows, cols] : {std::pair{96, 96}, std::pair{40, 196}})
    for (Plane<uint8_t>& window : vxtest::FingerprintWindows(rows, cols)) cases.push_back({window, {2, 3, 5, 7, 11}});
  uint32_t seed = 90;
  for (const auto& [rows, cols] :
       {std::pair{1, 9}, std::pair{9, 1}, std::pair{3, 5}, std::pair{17, 41}, std::pair{41, 17}, std::pair{2, 31},
        std::pair{3, 33}, std::pair{65, 2}, std::pair{1, 97}})
    cases.push_back(
        {vxtest::RandomPlane<uint8_t>(rows, cols, seed++, 0, 255), {0, 1, 4, 13, 32, 100, VX_MORPH_MAX_KSIZE}});
  for (const Case& c : cases) {
    for (const int32_t kw : c.sizes) {
      for (const int32_t kh : c.sizes) {
        SCOPED_TRACE(testing::Message() << c.src.rows << "x" << c.src.cols << " window " << kw << "x" << kh);
        for (const bool dilate : {true, false}) {
          const Plane<uint8_t> want = ScalarMorph(c.src, kw, kh, dilate);
          vxtest::ForEachIsa([&] {
            Plane<uint8_t> got(c.src.rows, c.src.cols);
            ASSERT_EQ((dilate ? VxDilate : VxErode)(c.src.ptr(), c.src.rows, c.src.cols, 0, kw, kh, got.ptr()), 0);
            ASSERT_EQ(got, want);
          });
          if (HasFatalFailure()) return;
        }
      }
    }
  }
}

TEST_F(MorphTest, WorkedCases) {
  const Plane<uint8_t> src = vxtest::RandomPlane<uint8_t>(6, 9, 1, 0, 255);
  Plane<uint8_t> got(6, 9);
  // 1 x 1 copies.
  ASSERT_EQ(VxDilate(src.ptr(), 6, 9, 0, 1, 1, got.ptr()), 0);
  EXPECT_EQ(got, src);
  // kw = 2: max of the sample and its left neighbour; at x = 0 the left neighbour is column 1.
  ASSERT_EQ(VxDilate(src.ptr(), 6, 9, 0, 2, 1, got.ptr()), 0);
  for (int32_t y = 0; y < 6; ++y) {
    EXPECT_EQ(got.at(y, 0), std::max(src.at(y, 1), src.at(y, 0)));
    for (int32_t x = 1; x < 9; ++x) EXPECT_EQ(got.at(y, x), std::max(src.at(y, x - 1), src.at(y, x)));
  }
  // kw = 5 at x = 0 reads columns 2, 1, 0, 1, 2.
  ASSERT_EQ(VxErode(src.ptr(), 6, 9, 0, 5, 1, got.ptr()), 0);
  for (int32_t y = 0; y < 6; ++y) EXPECT_EQ(got.at(y, 0), std::min({src.at(y, 0), src.at(y, 1), src.at(y, 2)}));
  // A single column reads itself everywhere.
  const Plane<uint8_t> column = vxtest::RandomPlane<uint8_t>(7, 1, 2, 0, 255);
  Plane<uint8_t> colOut(7, 1);
  ASSERT_EQ(VxDilate(column.ptr(), 7, 1, 0, 9, 1, colOut.ptr()), 0);
  EXPECT_EQ(colOut, column);
  // One bright pixel becomes a 3 x 3 block; at the border the block is mirrored.
  Plane<uint8_t> dot(6, 9, 0);
  dot.at(2, 4) = 200;
  dot.at(0, 8) = 100;
  ASSERT_EQ(VxDilate(dot.ptr(), 6, 9, 0, 3, 3, got.ptr()), 0);
  for (int32_t y = 0; y < 6; ++y)
    for (int32_t x = 0; x < 9; ++x) {
      uint8_t want = 0;
      if (y >= 1 && y <= 3 && x >= 3 && x <= 5) want = 200;
      if (y <= 1 && x >= 7) want = 100;
      EXPECT_EQ(got.at(y, x), want) << y << "," << x;
    }
  // In place gives what another buffer gets.
  Plane<uint8_t> inPlace = src;
  ASSERT_EQ(VxErode(src.ptr(), 6, 9, 0, 4, 3, got.ptr()), 0);
  ASSERT_EQ(VxErode(inPlace.ptr(), 6, 9, 0, 4, 3, inPlace.ptr()), 0);
  EXPECT_EQ(inPlace, got);
  // Sizes of 0 leave the direction unchanged.
  ASSERT_EQ(VxDilate(src.ptr(), 6, 9, 0, 0, 0, got.ptr()), 0);
  EXPECT_EQ(got, src);
}

TEST_F(MorphTest, RefusalsAndRefusedBuffers) {
  const Plane<uint8_t> src = vxtest::RampPlane<uint8_t>(5, 8);
  Plane<uint8_t> dst(5, 8, 3);
  const Plane<uint8_t> untouched(5, 8, 3);
  for (MorphFn fn : {&VxDilate, &VxErode}) {
    EXPECT_EQ(fn(nullptr, 5, 8, 0, 3, 3, dst.ptr()), -1);
    EXPECT_EQ(fn(src.ptr(), 5, 8, 0, 3, 3, nullptr), -1);
    EXPECT_EQ(fn(src.ptr(), 0, 8, 0, 3, 3, dst.ptr()), -1);
    EXPECT_EQ(fn(src.ptr(), 5, -1, 0, 3, 3, dst.ptr()), -1);
    EXPECT_EQ(fn(src.ptr(), 5, 8, 0, -3, 3, dst.ptr()), -1);
    EXPECT_EQ(fn(src.ptr(), 5, 8, 0, 3, INT32_MAX, dst.ptr()), -1);  // no room for its margins
    EXPECT_EQ(dst, untouched);
    const int faulted = vxtest::ForEachAllocFailure([&] {
      const int32_t rc = fn(src.ptr(), 5, 8, 0, 3, 3, dst.ptr());
      if (VxTestAllocFaultFired()) {
        EXPECT_EQ(rc, -2);
        EXPECT_EQ(dst, untouched);
      } else {
        EXPECT_EQ(rc, 0);
      }
    });
    EXPECT_EQ(faulted, 2);  // border table, padded plane
    dst = untouched;
  }
}

TEST_F(MorphTest, WorkingBuffersGoBackToThePoolInReverseOrder) {
  // With the memory pool on, the buffers come from it and must be given back last-first.
  VxSetMemoryPoolFlag(1);
  ASSERT_EQ(VxInitMemoryPool(), 0);
  const VxMemPoolView before = VxTestMemoryPoolView();
  const Plane<uint8_t> src = vxtest::RandomPlane<uint8_t>(40, 196, 9, 0, 255);
  Plane<uint8_t> got(40, 196);
  ASSERT_EQ(VxDilate(src.ptr(), 40, 196, 0, 7, 5, got.ptr()), 0);
  EXPECT_EQ(got, CvMorph(src, 7, 5, true));
  ASSERT_EQ(VxErode(src.ptr(), 40, 196, 0, 11, 11, got.ptr()), 0);
  EXPECT_EQ(got, CvMorph(src, 11, 11, false));
  EXPECT_EQ(VxTestMemoryPoolView().cursor, before.cursor);
  EXPECT_EQ(VxTestMemoryPoolView().freeSpace, before.freeSpace);
}

TEST_F(MorphTest, RowAndColumnStepsAreRunningWindowExtremes) {
  const Plane<uint8_t> row = vxtest::RandomPlane<uint8_t>(1, 60, 12, 0, 4);
  for (int32_t kw = 1; kw <= 9; ++kw) {
    const int32_t count = 60 - kw + 1;
    std::vector<uint8_t> mx(count);
    std::vector<uint8_t> mn(count);
    VxRowMax_8u(row.ptr(), count, kw, mx.data());
    VxRowMin_8u(row.ptr(), count, kw, mn.data());
    for (int32_t x = 0; x < count; ++x) {
      ASSERT_EQ(mx[x], *std::max_element(row.ptr() + x, row.ptr() + x + kw)) << kw << " " << x;
      ASSERT_EQ(mn[x], *std::min_element(row.ptr() + x, row.ptr() + x + kw)) << kw << " " << x;
    }
  }
  std::vector<uint8_t> untouched(4, 9);
  VxRowMax_8u(row.ptr(), 0, 3, untouched.data());
  EXPECT_EQ(untouched, std::vector<uint8_t>(4, 9));

  // The column step walked down a plane gives the column extremes of each window of kh rows.
  const int32_t cols = 7;
  const Plane<uint8_t> plane = vxtest::RandomPlane<uint8_t>(30, cols, 13, 0, 3);
  for (uint32_t kh = 1; kh <= 6; ++kh) {
    std::vector<uint8_t> curMax(cols, 0), curMin(cols, 0), outMax(cols), outMin(cols);
    std::vector<uint32_t> cntMax(cols, 0), cntMin(cols, 0);
    for (int32_t y = 0; y + static_cast<int32_t>(kh) <= 30; ++y) {
      VxColMaxStep_8u(&plane.at(y, 0), cols, kh, outMax.data(), curMax.data(), cntMax.data());
      VxColMinStep_8u(&plane.at(y, 0), cols, kh, outMin.data(), curMin.data(), cntMin.data());
      for (int32_t x = 0; x < cols; ++x) {
        uint8_t hi = 0;
        uint8_t lo = 255;
        for (uint32_t k = 0; k < kh; ++k) {
          hi = std::max(hi, plane.at(y + static_cast<int32_t>(k), x));
          lo = std::min(lo, plane.at(y + static_cast<int32_t>(k), x));
        }
        ASSERT_EQ(outMax[x], hi) << kh << " " << y << " " << x;
        ASSERT_EQ(outMin[x], lo) << kh << " " << y << " " << x;
      }
    }
  }
}

Plane<uint8_t> Element(int32_t width, int32_t height, int32_t shape) {
  Plane<uint8_t> m(height, width, 9);
  EXPECT_EQ(VxGenStructElement(m.ptr(), width, height, shape), 0);
  return m;
}

std::vector<uint8_t> Rows(std::initializer_list<const char*> rows) {
  std::vector<uint8_t> out;
  for (const char* r : rows)
    for (const char* c = r; *c; ++c) out.push_back(static_cast<uint8_t>(*c - '0'));
  return out;
}

TEST_F(MorphTest, StructuringElements) {
  EXPECT_EQ(Element(5, 5, 2).data, Rows({"00100", "01110", "11111", "01110", "00100"}));
  // Truncated half-widths: 7 x 5 (c = 3, r = 2) gives dx = trunc(3 sqrt(0.75)) = 2 beside the
  // middle row, where rounding would give 3 and a full row. OpenCV's ellipse rounds.
  EXPECT_EQ(Element(7, 5, 2).data, Rows({"0001000", "0111110", "1111111", "0111110", "0001000"}));
  for (const auto& [w, h] : {std::pair{5, 5}, std::pair{7, 5}}) {
    const cv::Mat cvEllipse = cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(w, h));
    EXPECT_NE(Element(w, h, 2), vxtest::FromMat<uint8_t>(cvEllipse)) << w << "x" << h;
    EXPECT_EQ(cvEllipse.at<uint8_t>(1, 0), 1);
  }
  // The rectangle and the cross are OpenCV's.
  EXPECT_EQ(Element(6, 5, 0), vxtest::FromMat<uint8_t>(cv::getStructuringElement(cv::MORPH_RECT, cv::Size(6, 5))));
  EXPECT_EQ(Element(5, 7, 1), vxtest::FromMat<uint8_t>(cv::getStructuringElement(cv::MORPH_CROSS, cv::Size(5, 7))));
  EXPECT_EQ(Element(9, 7, 2).data,
            Rows({"000010000", "001111100", "011111110", "111111111", "011111110", "001111100", "000010000"}));
  EXPECT_EQ(Element(4, 3, 0).data, Rows({"1111", "1111", "1111"}));
  EXPECT_EQ(Element(5, 4, 1).data, Rows({"00100", "00100", "11111", "00100"}));
  EXPECT_EQ(Element(4, 3, 7).data, Rows({"1000", "0000", "0000"}));
  // Below 2 either way nothing is written.
  EXPECT_EQ(Element(1, 5, 2), Plane<uint8_t>(5, 1, 9));
  EXPECT_EQ(Element(5, 1, 0), Plane<uint8_t>(1, 5, 9));
}

TEST_F(MorphTest, DilateMask15) {
  // Brute force: 1 within 7 of a mask 1, or already non-zero.
  const auto reference = [](const Plane<uint8_t>& mask, const Plane<uint8_t>& out) {
    Plane<uint8_t> want(mask.rows, mask.cols);
    for (int32_t y = 0; y < mask.rows; ++y)
      for (int32_t x = 0; x < mask.cols; ++x) {
        bool near = out.at(y, x) != 0;
        for (int32_t v = std::max(0, y - 7); v <= std::min(mask.rows - 1, y + 7); ++v)
          for (int32_t u = std::max(0, x - 7); u <= std::min(mask.cols - 1, x + 7); ++u) near |= mask.at(v, u) == 1;
        want.at(y, x) = near ? 1 : 0;
      }
    return want;
  };
  Plane<uint8_t> mask(30, 41, 0);
  mask.at(3, 4) = 1;
  mask.at(20, 30) = 1;
  mask.at(25, 2) = 5;  // not 1: does not spread
  Plane<uint8_t> out(30, 41, 0);
  out.at(29, 40) = 7;  // above 1: becomes 1
  const Plane<uint8_t> want = reference(mask, out);
  VxDilateMask15(mask.ptr(), 30, 41, 0, 0, out.ptr());
  EXPECT_EQ(out, want);
  // In place: the marks it makes do not spread further.
  Plane<uint8_t> inPlace = mask;
  inPlace.at(25, 2) = 0;
  const Plane<uint8_t> wantInPlace = reference(inPlace, inPlace);
  VxDilateMask15(inPlace.ptr(), 30, 41, 0, 0, inPlace.ptr());
  EXPECT_EQ(inPlace, wantInPlace);
  // An all-zero mask only turns values above 1 into 1.
  Plane<uint8_t> zero(4, 5, 0);
  Plane<uint8_t> values(4, 5, 0);
  values.at(1, 1) = 3;
  values.at(2, 2) = 1;
  VxDilateMask15(zero.ptr(), 4, 5, 0, 0, values.ptr());
  Plane<uint8_t> wantValues(4, 5, 0);
  wantValues.at(1, 1) = 1;
  wantValues.at(2, 2) = 1;
  EXPECT_EQ(values, wantValues);
}

}  // namespace morph_test
