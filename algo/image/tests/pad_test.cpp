// Border padding and the integral image, against OpenCV's copyMakeBorder and integral on
// non-square planes, with every margin from 0 up to the largest the rule can fill.
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdint>
#include <functional>
#include <vector>

#include "image/vx_pad.h"
#include "test_support/vx_test.h"
#include "test_support/vx_test_cv.h"

namespace pad_test {

namespace {

using vxtest::Plane;

class PadTest : public vxtest::AlgoTest {};

// Margins worth trying for a side of n samples, up to limit: every one for short sides, the
// small ones and the last ones for long sides.
std::vector<int32_t> Margins(int32_t n, int32_t limit) {
  std::vector<int32_t> out;
  for (int32_t p = 0; p <= limit; ++p)
    if (n <= 16 || p <= 3 || p >= limit - 2) out.push_back(p);
  return out;
}

template <class D, class S>
Plane<D> Widened(const Plane<S>& p) {
  Plane<D> out(p.rows, p.cols);
  for (size_t i = 0; i < p.data.size(); ++i) out.data[i] = static_cast<D>(p.data[i]);
  return out;
}

// OpenCV's padding of src by (padRows, padCols) with a border rule.
template <class T>
Plane<T> CvPadded(const Plane<T>& src, int32_t padRows, int32_t padCols, int border) {
  cv::Mat out;
  cv::copyMakeBorder(vxtest::ToMat(src), out, padRows, padRows, padCols, padCols, border);
  return vxtest::FromMat<T>(out);
}

// Runs fill(src, padRows, padCols, dst) over every size and margin the rule allows and compares
// with OpenCV; maxPad(n) is the largest margin for a side of n.
template <class S, class D>
void CompareWithOpenCv(const std::function<int32_t(const Plane<S>&, int32_t, int32_t, Plane<D>&)>& fill,
                       const std::function<int32_t(int32_t)>& maxPad, int border, S lo, S hi) {
  uint32_t seed = 1;
  for (const VxSize& size : vxtest::kNonSquareSizes) {
    const Plane<S> src = vxtest::RandomPlane<S>(size.row, size.col, seed++, lo, hi);
    for (int32_t pr : Margins(size.row, maxPad(size.row))) {
      for (int32_t pc : Margins(size.col, maxPad(size.col))) {
        SCOPED_TRACE(testing::Message() << size.row << "x" << size.col << " pads " << pr << "," << pc);
        Plane<D> got(size.row + 2 * pr, size.col + 2 * pc, D{123});
        ASSERT_EQ(fill(src, pr, pc, got), 0);
        ASSERT_EQ(got, CvPadded(Widened<D>(src), pr, pc, border));
      }
    }
  }
}

const auto kMirrorMax = [](int32_t n) { return n; };
const auto kReflectMax = [](int32_t n) { return n - 1; };
const auto kReplicateMax = [](int32_t n) { return n + 3; };

TEST_F(PadTest, MirrorFillsMatchOpenCvReflectUpToTheWholePlane) {
  CompareWithOpenCv<uint8_t, uint8_t>(
      [](const Plane<uint8_t>& s, int32_t pr, int32_t pc, Plane<uint8_t>& d) {
        return VxMirrorFill_u8(s.ptr(), s.rows, s.cols, pr, pc, d.ptr());
      },
      kMirrorMax, cv::BORDER_REFLECT, 0, 255);
  CompareWithOpenCv<int32_t, int32_t>(
      [](const Plane<int32_t>& s, int32_t pr, int32_t pc, Plane<int32_t>& d) {
        return VxMirrorFill_s32(s.ptr(), s.rows, s.cols, pr, pc, d.ptr());
      },
      kMirrorMax, cv::BORDER_REFLECT, INT32_MIN, INT32_MAX);
  // The widening fills zero-extend: 255 and 65535 stay positive.
  CompareWithOpenCv<uint8_t, int32_t>(
      [](const Plane<uint8_t>& s, int32_t pr, int32_t pc, Plane<int32_t>& d) {
        return VxMirrorFill_u8u32(s.ptr(), s.rows, s.cols, pr, pc, d.ptr());
      },
      kMirrorMax, cv::BORDER_REFLECT, 200, 255);
  CompareWithOpenCv<uint16_t, int32_t>(
      [](const Plane<uint16_t>& s, int32_t pr, int32_t pc, Plane<int32_t>& d) {
        return VxMirrorFill_u16u32(s.ptr(), s.rows, s.cols, pr, pc, d.ptr());
      },
      kMirrorMax, cv::BORDER_REFLECT, 65000, 65535);
}

TEST_F(PadTest, ReplicateFillsMatchOpenCvReplicate) {
  CompareWithOpenCv<uint8_t, uint8_t>(
      [](const Plane<uint8_t>& s, int32_t pr, int32_t pc, Plane<uint8_t>& d) {
        return VxReplicateFill_u8(s.ptr(), s.rows, s.cols, pr, pc, d.ptr());
      },
      kReplicateMax, cv::BORDER_REPLICATE, 0, 255);
  // The 16-bit form takes the column margin before the row margin.
  CompareWithOpenCv<uint16_t, uint16_t>(
      [](const Plane<uint16_t>& s, int32_t pr, int32_t pc, Plane<uint16_t>& d) {
        return VxReplicateFill_u16(s.ptr(), static_cast<uint16_t>(s.rows), static_cast<uint16_t>(s.cols),
                                   static_cast<uint16_t>(pc), static_cast<uint16_t>(pr), d.ptr());
      },
      kReplicateMax, cv::BORDER_REPLICATE, 0, 65535);
}

TEST_F(PadTest, ReflectFillMatchesOpenCvReflect101) {
  uint32_t seed = 7;
  for (const VxSize& size : vxtest::kNonSquareSizes) {
    const Plane<uint8_t> src = vxtest::RandomPlane<uint8_t>(size.row, size.col, seed++, 0, 255);
    const int32_t limit = std::min(size.row, size.col) - 1;
    for (int32_t pad = 0; pad <= limit; ++pad) {
      SCOPED_TRACE(testing::Message() << size.row << "x" << size.col << " pad " << pad);
      Plane<uint8_t> got(size.row + 2 * pad, size.col + 2 * pad, 123);
      ASSERT_EQ(VxReflectFill_u8(src.ptr(), static_cast<uint16_t>(size.row), static_cast<uint16_t>(size.col),
                                 static_cast<uint16_t>(pad), got.ptr()),
                0);
      ASSERT_EQ(got, CvPadded(src, pad, pad, cv::BORDER_REFLECT_101));
    }
  }
}

TEST_F(PadTest, SmallCasesByHand) {
  // Margins of 0 copy; a 1-sample mirror margin repeats the edge, a reflect margin takes the
  // sample next to it; the mirror corner is the corner block flipped both ways.
  const Plane<uint8_t> src = [] {
    Plane<uint8_t> p(2, 3);
    p.data = {1, 2, 3, 4, 5, 6};
    return p;
  }();
  Plane<uint8_t> copy(2, 3);
  EXPECT_EQ(VxMirrorFill_u8(src.ptr(), 2, 3, 0, 0, copy.ptr()), 0);
  EXPECT_EQ(copy, src);
  EXPECT_EQ(VxReflectFill_u8(src.ptr(), 2, 3, 0, copy.ptr()), 0);
  EXPECT_EQ(copy, src);

  Plane<uint8_t> mirror(4, 5);
  EXPECT_EQ(VxMirrorFill_u8(src.ptr(), 2, 3, 1, 1, mirror.ptr()), 0);
  EXPECT_EQ(mirror.data, (std::vector<uint8_t>{1, 1, 2, 3, 3,  //
                                               1, 1, 2, 3, 3,  //
                                               4, 4, 5, 6, 6,  //
                                               4, 4, 5, 6, 6}));
  Plane<uint8_t> reflect(4, 5);
  EXPECT_EQ(VxReflectFill_u8(src.ptr(), 2, 3, 1, reflect.ptr()), 0);
  EXPECT_EQ(reflect.data, (std::vector<uint8_t>{5, 4, 5, 6, 5,  //
                                                2, 1, 2, 3, 2,  //
                                                5, 4, 5, 6, 5,  //
                                                2, 1, 2, 3, 2}));
  // A margin as wide as the plane puts the whole row, reversed, beside it.
  Plane<uint8_t> wide(2, 9);
  EXPECT_EQ(VxMirrorFill_u8(src.ptr(), 2, 3, 0, 3, wide.ptr()), 0);
  EXPECT_EQ(wide.data, (std::vector<uint8_t>{3, 2, 1, 1, 2, 3, 3, 2, 1,  //
                                             6, 5, 4, 4, 5, 6, 6, 5, 4}));
}

TEST_F(PadTest, MarginsTheRuleCannotFillAreRefusedWithoutWriting) {
  // A wider margin would read outside the plane; nothing may be written then.
  const Plane<uint8_t> src = vxtest::RampPlane<uint8_t>(3, 5);
  const Plane<uint16_t> src16 = vxtest::RampPlane<uint16_t>(3, 5);
  const Plane<int32_t> src32 = vxtest::RampPlane<int32_t>(3, 5);
  std::vector<uint8_t> d8(400, 0xAB);
  std::vector<uint16_t> d16(400, 0xABCD);
  std::vector<int32_t> d32(400, 0x5A5A5A5A);
  struct Case {
    const char* what;
    std::function<int32_t()> call;
  };
  const Case cases[] = {
      {"mirror rows", [&] { return VxMirrorFill_u8(src.ptr(), 3, 5, 4, 0, d8.data()); }},
      {"mirror cols", [&] { return VxMirrorFill_u8(src.ptr(), 3, 5, 0, 6, d8.data()); }},
      {"mirror s32", [&] { return VxMirrorFill_s32(src32.ptr(), 3, 5, 4, 1, d32.data()); }},
      {"mirror u8u32", [&] { return VxMirrorFill_u8u32(src.ptr(), 3, 5, 1, 6, d32.data()); }},
      {"mirror u16u32", [&] { return VxMirrorFill_u16u32(src16.ptr(), 3, 5, 4, 4, d32.data()); }},
      {"mirror negative pad", [&] { return VxMirrorFill_u8(src.ptr(), 3, 5, -1, 0, d8.data()); }},
      {"mirror negative size", [&] { return VxMirrorFill_u8(src.ptr(), -3, 5, 0, 0, d8.data()); }},
      {"mirror null src", [&] { return VxMirrorFill_u8(nullptr, 3, 5, 1, 1, d8.data()); }},
      {"mirror null dst", [&] { return VxMirrorFill_u8(src.ptr(), 3, 5, 1, 1, nullptr); }},
      {"reflect pad = rows", [&] { return VxReflectFill_u8(src.ptr(), 3, 5, 3, d8.data()); }},
      {"reflect pad = cols", [&] { return VxReflectFill_u8(src.ptr(), 5, 3, 3, d8.data()); }},
      {"reflect null", [&] { return VxReflectFill_u8(nullptr, 3, 5, 1, d8.data()); }},
      {"replicate empty rows", [&] { return VxReplicateFill_u8(src.ptr(), 0, 5, 1, 0, d8.data()); }},
      {"replicate empty cols", [&] { return VxReplicateFill_u16(src16.ptr(), 3, 0, 1, 0, d16.data()); }},
      {"replicate null", [&] { return VxReplicateFill_u16(nullptr, 3, 5, 1, 1, d16.data()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.call(), -1);
  }
  EXPECT_EQ(d8, std::vector<uint8_t>(400, 0xAB));
  EXPECT_EQ(d16, std::vector<uint16_t>(400, 0xABCD));
  EXPECT_EQ(d32, std::vector<int32_t>(400, 0x5A5A5A5A));
}

// The integral of a plane in 64 bits, taken modulo 2^32.
Plane<uint32_t> CvIntegralMod32(const Plane<int32_t>& src) {
  // OpenCV integrates 32-bit samples only as doubles: exact here, the sums stay below 2^53.
  cv::Mat wide;
  vxtest::ToMat(src).convertTo(wide, CV_64F);
  cv::Mat sum;
  cv::integral(wide, sum, CV_64F);
  Plane<uint32_t> out(src.rows + 1, src.cols + 1);
  for (int32_t r = 0; r <= src.rows; ++r)
    for (int32_t c = 0; c <= src.cols; ++c)
      out.at(r, c) = static_cast<uint32_t>(static_cast<int64_t>(sum.at<double>(r, c)));
  return out;
}

TEST_F(PadTest, IntegralMatchesOpenCvModulo2To32) {
  uint32_t seed = 40;
  for (const VxSize& size : vxtest::kNonSquareSizes) {
    SCOPED_TRACE(testing::Message() << size.row << "x" << size.col);
    // Small values, and values large enough for the sums to wrap many times.
    for (const auto& [lo, hi] : {std::pair{-300, 300}, std::pair{INT32_MIN / 2, INT32_MAX}}) {
      const Plane<int32_t> src = vxtest::RandomPlane<int32_t>(size.row, size.col, seed++, lo, hi);
      Plane<uint32_t> got(size.row + 1, size.col + 1, 0);
      VxIntegral_s32(src.ptr(), size.col, size.row, got.ptr());
      ASSERT_EQ(got, CvIntegralMod32(src));
    }
  }
  // All ones, 2 rows by 3 columns.
  const Plane<int32_t> ones(2, 3, 1);
  Plane<uint32_t> got(3, 4, 0);
  VxIntegral_s32(ones.ptr(), 3, 2, got.ptr());
  EXPECT_EQ(got.data, (std::vector<uint32_t>{0, 0, 0, 0, 0, 1, 2, 3, 0, 2, 4, 6}));
}

}  // namespace

}  // namespace pad_test
