// Min-max normalisation of float and 16-bit planes: worked values, flat planes, truncation and
// the low 8 bits, in-place use, refused arguments and their traces, and OpenCV's min-max
// normalisation as an approximate reference on non-square planes.
#include <opencv2/core.hpp>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "image/vx_minmax_norm.h"
#include "test_support/vx_test.h"
#include "test_support/vx_test_cv.h"

namespace minmax_norm_test {

namespace {

using Texts = std::vector<std::string>;

// Every call logs an enter line, and only a call that gets past its argument checks also logs a
// leave line, so tests of refused calls pass leave = false.
Texts Traces(const std::string& name, bool leave) {
  Texts t{"veltrix-lib:" + name + "...enter\n"};
  if (leave) t.push_back("veltrix-lib:" + name + "...leave\n");
  return t;
}

// The fixture adds nothing of its own; log_ and LogTexts() come from vxtest::AlgoTest.
class MinMaxNormTest : public vxtest::AlgoTest {};

TEST_F(MinMaxNormTest, FloatToBytesWorkedValues) {
  struct Case {
    std::vector<float> src;
    float lo, hi;
    std::vector<uint8_t> dst;
  };
  // Trace of the first case: the span is 4, so the scale is 254 / 4 = 63.5, and 0 maps to 2 * 63.5
  // = 127. In the last case the span is 4 and the scale is 2.5, so 1 maps to 10 + 2.5 = 12.5,
  // which truncates to 12.
  const Case cases[] = {
      {{-2.0f, 0.0f, 2.0f}, 0, 254, {0, 127, 254}},
      {{0.0f, 29.0f}, 0, 254, {0, 253}},              // 29 * (254 / 29) = 253.99998, truncated
      {{5.0f, 5.0000005f, 5.0f}, 0, 254, {0, 0, 0}},  // a span below 1e-6: all lo
      {{5.0f, 5.0000005f}, 7, 254, {7, 7}},
      {{0.0f, 1.0f, 0.5f}, 0, 300, {0, 300 - 256, 150}},  // the low 8 bits of 300
      {{1.0f, 3.0f}, 0, 250, {0, 250}},
      {{1.0f, 3.0f}, -2, 2, {254, 2}},  // -2 truncates to -2, low 8 bits 254
      {{4.0f, 0.0f, 2.0f, 1.0f}, 10, 20, {20, 10, 15, 12}},
  };
  for (const Case& c : cases) {
    // The 0xEE fill makes any element the call leaves unwritten show up as a mismatch.
    std::vector<uint8_t> dst(c.src.size(), 0xEE);
    // Each case is a single row, so the byte count equals the column count.
    VxNormalize_32f_2_8u(c.src.data(), 1, static_cast<int32_t>(c.src.size()), c.lo, c.hi, dst.data());
    EXPECT_EQ(dst, c.dst) << c.src[0] << " .. " << c.lo << ", " << c.hi;
  }
}

TEST_F(MinMaxNormTest, FloatWorkedValuesAndInPlace) {
  std::vector<float> p = {-2.0f, 0.0f, 2.0f, 1.0f, -1.0f, 0.5f};
  // Source and destination are the same buffer. Min -2 and max 2 give a scale of 255 / 4 = 63.75,
  // so 1 maps to 3 * 63.75 = 191.25 and 0.5 maps to 2.5 * 63.75 = 159.375.
  VxNormalize_32f(p.data(), 2, 3, 0.0f, 255.0f, p.data());
  EXPECT_EQ(p, (std::vector<float>{0.0f, 127.5f, 255.0f, 191.25f, 63.75f, 159.375f}));
  // A successful call leaves exactly one enter line and one leave line.
  EXPECT_EQ(LogTexts(), Traces("VxNormalize_32f", true));

  // A flat plane has a span of zero, so every output takes lo (10 here) and nothing is divided by
  // the span.
  std::vector<float> flat(6, 3.25f);
  std::vector<float> out(6, -1.0f);
  VxNormalize_32f(flat.data(), 3, 2, 10.0f, 20.0f, out.data());
  EXPECT_EQ(out, std::vector<float>(6, 10.0f));
}

TEST_F(MinMaxNormTest, SixteenBitWorkedValues) {
  struct Case {
    std::vector<uint16_t> src;
    std::vector<uint16_t> dst;
  };
  const Case cases[] = {
      {{100, 300}, {0, 255}},
      {{7, 7, 7}, {0, 0, 0}},
      {{0, 65535, 32768}, {0, 255, 127}},
      {{300, 100, 200, 101}, {255, 0, 127, 1}},
  };
  for (const Case& c : cases) {
    std::vector<uint16_t> buf = c.src;  // in place, as the enhancement chain uses it
    // lo and hi are passed as 0, 0, yet the results run from 0 to 255. For example, 32768 * 255 /
    // 65535 = 127.5 truncates to 127, and in the last case 1 * 255 / 200 = 1.275 gives 1.
    VxNormalize_16u(buf.data(), 1, static_cast<int32_t>(buf.size()), 0, 0, buf.data());
    EXPECT_EQ(buf, c.dst) << c.src[0];
  }
}

TEST_F(MinMaxNormTest, RefusedArgumentsWriteNothing) {
  std::vector<float> src = {1, 2, 3, 4};
  std::vector<uint16_t> src16 = {1, 2, 3, 4};
  struct Shape {
    bool nullSrc, nullDst;
    int32_t rows, cols;
  };
  // The shapes cover zero or negative rows or columns, a null source and a null destination, and
  // all three functions must refuse each one.
  for (const Shape s : {Shape{false, false, 0, 4}, Shape{false, false, 4, 0}, Shape{false, false, -1, 4},
                        Shape{false, false, 2, -2}, Shape{true, false, 2, 2}, Shape{false, true, 2, 2}}) {
    SCOPED_TRACE(testing::Message() << s.nullSrc << s.nullDst << " " << s.rows << "x" << s.cols);
    std::vector<float> f(4, -9.0f);
    std::vector<uint8_t> b(4, 0xEE);
    std::vector<uint16_t> w(4, 0xBEEF);

    // The log is cleared before each call so that each function's trace is compared on its own.
    log_.Clear();
    VxNormalize_32f(s.nullSrc ? nullptr : src.data(), s.rows, s.cols, 0, 255, s.nullDst ? nullptr : f.data());
    EXPECT_EQ(LogTexts(), Traces("VxNormalize_32f", false));
    EXPECT_EQ(f, std::vector<float>(4, -9.0f));

    log_.Clear();
    VxNormalize_32f_2_8u(s.nullSrc ? nullptr : src.data(), s.rows, s.cols, 0, 255, s.nullDst ? nullptr : b.data());
    Texts want = Traces("VxNormalize_32f_2_8u", false);
    // Of the three functions, only the 8-bit form adds an input-error line to the enter line.
    want.push_back("veltrix-lib:[VxNormalize_32f_2_8u]...input error\n");
    EXPECT_EQ(LogTexts(), want);
    // This checks the raw format string with its %s placeholder, not just the formatted text.
    EXPECT_EQ(log_.entries().back().format, "veltrix-lib:[%s]...input error\n");
    EXPECT_EQ(b, std::vector<uint8_t>(4, 0xEE));

    log_.Clear();
    VxNormalize_16u(s.nullSrc ? nullptr : src16.data(), s.rows, s.cols, 0, 0, s.nullDst ? nullptr : w.data());
    EXPECT_EQ(LogTexts(), Traces("VxNormalize_16u", false));
    EXPECT_EQ(w, std::vector<uint16_t>(4, 0xBEEF));
  }
}

TEST_F(MinMaxNormTest, TracesOfASuccessfulCall) {
  const float src[] = {1, 2};
  uint8_t b[2];
  uint16_t w[2] = {1, 2};
  VxNormalize_32f_2_8u(src, 1, 2, 0, 254, b);
  // A 2 x 1 plane is normalised in place, and its trace follows the 8-bit call's trace in one log.
  VxNormalize_16u(w, 2, 1, 0, 0, w);
  Texts want = Traces("VxNormalize_32f_2_8u", true);
  for (const auto& t : Traces("VxNormalize_16u", true)) want.push_back(t);
  EXPECT_EQ(LogTexts(), want);
}

// OpenCV's NORM_MINMAX computes the same map in double precision; float results agree to a few
// units in the last place, bytes to one (truncation here, rounding there).
TEST_F(MinMaxNormTest, AgreesWithOpenCvOnNonSquarePlanes) {
  vxtest::LogCapture quiet(7);
  uint32_t seed = 1;
  for (const VxSize size : vxtest::kNonSquareSizes) {
    SCOPED_TRACE(testing::Message() << size.row << "x" << size.col);
    const vxtest::Plane<float> src = vxtest::RandomPlane<float>(size.row, size.col, seed++, -300.0f, 700.0f);
    // The random plane is drawn, and the seed advanced, before planes of fewer than two samples
    // skip the comparison.
    if (size.row * size.col < 2) continue;
    cv::Mat ref;
    cv::normalize(vxtest::ToMat(src), ref, 0.0, 254.0, cv::NORM_MINMAX, CV_32F);
    vxtest::Plane<float> f(size.row, size.col);
    VxNormalize_32f(src.ptr(), size.row, size.col, 0.0f, 254.0f, f.ptr());
    vxtest::Plane<uint8_t> b(size.row, size.col);
    VxNormalize_32f_2_8u(src.ptr(), size.row, size.col, 0.0f, 254.0f, b.ptr());
    for (int32_t r = 0; r < size.row; ++r)
      for (int32_t c = 0; c < size.col; ++c) {
        const float want = ref.at<float>(r, c);
        // An absolute tolerance of 1e-4 on outputs of up to 254 allows a few units in the last
        // place.
        ASSERT_NEAR(f.at(r, c), want, 1e-4f) << r << ", " << c;
        // The byte output must equal the float output truncated, element for element.
        ASSERT_EQ(b.at(r, c), static_cast<uint8_t>(f.at(r, c))) << r << ", " << c;
        // Truncation here against rounding in OpenCV's result keeps the gap within one.
        ASSERT_LE(std::fabs(b.at(r, c) - want), 1.0f) << r << ", " << c;
      }

    const vxtest::Plane<uint16_t> s16 = vxtest::RandomPlane<uint16_t>(size.row, size.col, seed++, 1000, 60000);
    cv::Mat ref16;
    // The 16-bit output is checked against a float reference on 0..255, with a tolerance of one
    // for truncation.
    cv::normalize(vxtest::ToMat(s16), ref16, 0.0, 255.0, cv::NORM_MINMAX, CV_32F);
    vxtest::Plane<uint16_t> w(size.row, size.col);
    VxNormalize_16u(s16.ptr(), size.row, size.col, 0, 0, w.ptr());
    for (int32_t r = 0; r < size.row; ++r)
      for (int32_t c = 0; c < size.col; ++c) {
        ASSERT_LE(w.at(r, c), 255);
        ASSERT_LE(std::fabs(w.at(r, c) - ref16.at<float>(r, c)), 1.0f) << r << ", " << c;
      }
  }
}

}  // namespace

}  // namespace minmax_norm_test
