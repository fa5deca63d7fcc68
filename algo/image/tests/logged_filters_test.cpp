// The logged box mean and the Gaussian blur on the series exponential.
#include "image/vx_logged_filters.h"

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "image/vx_box_filter.h"
#include "image/vx_filter_cores.h"
#include "image/vx_gaussian_blur.h"
#include "image/tests/filter_references.h"
#include "test_support/vx_test.h"

namespace logged_filters_test {

namespace {

using vxtest::Plane;

class LoggedFiltersTest : public vxtest::AlgoTest {};

// VxExpTaylor multiplies or divides 2.718281 once per whole unit of the argument and uses a
// truncated series for the fraction, so even e^1 comes out as exactly the constant 2.718281.
TEST_F(LoggedFiltersTest, SeriesExponential) {
  EXPECT_EQ(VxExpTaylor(0.0), 1.0);
  EXPECT_EQ(VxExpTaylor(1.0), 2.718281);
  EXPECT_EQ(VxExpTaylor(2.0), 2.718281 * 2.718281);
  // -2.5: the series at -0.5 over 2.718281^2, about 0.08208505, where e^-2.5 is 0.08208500.
  EXPECT_NEAR(VxExpTaylor(-2.5), 0.08208505, 5e-9);
  // The error against std::exp exceeds 4e-8 here, so the result is checked against the series
  // itself, not against the true exponential.
  EXPECT_GT(VxExpTaylor(-2.5) - std::exp(-2.5), 4e-8);
  // The fraction is taken toward zero: 1.75 = 1 + 0.75, -1.75 = -1 - 0.75; the series stops at
  // the ninth power.
  auto series9 = [](long double f) {
    long double t = 1, term = 1;
    // Each term is the previous one times f/k, so term k is f^k/k! and t sums 1 + f + ... + f^9.
    for (int k = 1; k <= 9; ++k) t += (term *= f / k);
    return t;
  };
  EXPECT_NEAR(VxExpTaylor(1.75), 2.718281L * series9(0.75L), 1e-14);
  EXPECT_NEAR(VxExpTaylor(-1.75), series9(-0.75L) / 2.718281L, 1e-15);
  // -3.9 splits into -3 and -0.9: the series at -0.9 divided by the constant three times.
  EXPECT_NEAR(VxExpTaylor(-3.9), series9(-0.9L) / (2.718281L * 2.718281L * 2.718281L), 1e-15);
  EXPECT_GT(std::abs(VxExpTaylor(1.75) - 2.718281 * std::exp(0.75)), 1e-8);
  // Far out the power saturates instead of multiplying billions of times.
  EXPECT_EQ(VxExpTaylor(-5e5), 0.0);
  EXPECT_EQ(VxExpTaylor(-1e12), 0.0);
  EXPECT_EQ(VxExpTaylor(800.0), std::numeric_limits<double>::infinity());
  EXPECT_EQ(VxExpTaylor(2147483647.5), std::numeric_limits<double>::infinity());
  EXPECT_TRUE(std::isnan(VxExpTaylor(std::nan(""))));
}

// Every shared Q16 case must hold for VxGetGaussianKernel3 after TapQ16, and its taps must match
// the general VxGetGaussianKernel within 2e-7.
TEST_F(LoggedFiltersTest, ThreeTapKernelGivesTheSameSixteenSixteenTaps) {
  std::vector<vxtest::Q16TapCase> cases = vxtest::kQ16TapCases;
  // sigma -0.001 is added with taps {16384, 32768, 16384}, i.e. 0.25, 0.5, 0.25 in units of
  // 1/65536.
  cases.push_back({-0.001, {16384, 32768, 16384}});
  for (const vxtest::Q16TapCase& c : cases) {
    float k[3];
    VxGetGaussianKernel3(k, c.sigma);
    const std::vector<uint32_t> q = {vx_detail::TapQ16(k[0]), vx_detail::TapQ16(k[1]), vx_detail::TapQ16(k[2])};
    EXPECT_EQ(q, c.taps) << "sigma " << c.sigma;
    float g[3];
    VxGetGaussianKernel(g, 3, c.sigma);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(k[i], g[i], 2e-7f) << "sigma " << c.sigma << " tap " << i;
  }
  float k[3];
  // A negative sigma gives exactly 0.25, 0.5, 0.25.
  VxGetGaussianKernel3(k, -1.0);
  EXPECT_EQ(std::vector<float>(k, k + 3), (std::vector<float>{0.25f, 0.5f, 0.25f}));
}

// The logged blur must be bit-identical to VxGaussianBlur_8u on every non-square size, including
// for a negative sigma.
TEST_F(LoggedFiltersTest, BlurEqualsTheUnloggedBlur) {
  uint32_t seed = 1;
  for (const VxSize& size : vxtest::kNonSquareSizes) {
    const auto src = vxtest::RandomPlane<uint8_t>(size.row, size.col, seed++, 0, 255);
    for (float sigma : {1.6f, 1.0f, 0.8f, -1.0f}) {
      Plane<uint8_t> want(size.row, size.col), got(size.row, size.col);
      ASSERT_EQ(VxGaussianBlur_8u(src.ptr(), size.row, size.col, 0, sigma, 0, want.ptr()), 0);
      ASSERT_EQ(VxImgGaussianblur(src.ptr(), size.row, size.col, 0, sigma, 0, got.ptr()), 0);
      EXPECT_EQ(got, want) << size.row << "x" << size.col << " sigma " << sigma;
    }
  }
  // 255 darkens to 253 with sigma 1.0 here too; in place works.
  Plane<uint8_t> white(4, 9, 255);
  // Source and destination are the same buffer here.
  ASSERT_EQ(VxImgGaussianblur(white.ptr(), 4, 9, 0, 1.0f, 0, white.ptr()), 0);
  EXPECT_EQ(white, Plane<uint8_t>(4, 9, 253));
  // Successful calls write nothing to the log.
  EXPECT_TRUE(log_.entries().empty());
}

TEST_F(LoggedFiltersTest, BoxMeanEqualsTheUnloggedMean) {
  uint32_t seed = 10;
  for (const VxSize& size : {VxSize{7, 13}, VxSize{13, 7}, VxSize{40, 196}}) {
    const auto src = vxtest::RandomPlane<float>(size.row, size.col, seed++, -100.0f, 100.0f);
    for (int32_t ksize : {2, 3, 5, 6}) {
      Plane<float> want(size.row, size.col), got(size.row, size.col);
      ASSERT_EQ(VxBoxFilter_32f(src.ptr(), size.row, size.col, ksize, want.ptr()), 0);
      ASSERT_EQ(VxImgBoxFilter(src.ptr(), size.row, size.col, ksize, got.ptr()), 0);
      EXPECT_EQ(got, want) << size.row << "x" << size.col << " ksize " << ksize;
      // A copy of src serves as both input and output, and it must equal the out-of-place result.
      Plane<float> inPlace = src;
      ASSERT_EQ(VxImgBoxFilter(inPlace.ptr(), size.row, size.col, ksize, inPlace.ptr()), 0);
      EXPECT_EQ(inPlace, want);
    }
  }
  // No shortcut for ksize 0 and 1: a 1 x 1 window through the running sums, exact for integer
  // values below 2^24, also on a 1 x 1 plane.
  auto ints = vxtest::RandomPlane<int32_t>(13, 7, 3, -(1 << 23), 1 << 23);
  Plane<float> src(13, 7);
  // Integers within plus or minus 2^23 convert to float exactly.
  for (size_t i = 0; i < src.data.size(); ++i) src.data[i] = static_cast<float>(ints.data[i]);
  for (int32_t ksize : {0, 1}) {
    Plane<float> dst(13, 7);
    ASSERT_EQ(VxImgBoxFilter(src.ptr(), 13, 7, ksize, dst.ptr()), 0);
    EXPECT_EQ(dst, src) << ksize;
  }
  const float one = 42.0f;
  float out = 0.0f;
  // A single pixel with ksize 0 still comes back unchanged.
  ASSERT_EQ(VxImgBoxFilter(&one, 1, 1, 0, &out), 0);
  EXPECT_EQ(out, 42.0f);
  EXPECT_TRUE(log_.entries().empty());
}

// Every refused call must return -1, leave its destination at its fill value and log nothing.
TEST_F(LoggedFiltersTest, BadArguments) {
  const Plane<float> f(3, 5, 1.0f);
  Plane<float> df(3, 5, -9.0f);
  const Plane<uint8_t> u8(3, 5, 1);
  Plane<uint8_t> d8(3, 5, 9);
  struct Case {
    const char* what;
    int32_t ret;
  };
  // Each call runs while the vector is built; the loop only checks the stored results. ksize equal
  // to the row count (3) or the column count (5) is refused.
  for (const Case& c : std::vector<Case>{
           {"box ksize 3 on 3 x 5", VxImgBoxFilter(f.ptr(), 3, 5, 3, df.ptr())},
           {"box ksize 5 on 3 x 5", VxImgBoxFilter(f.ptr(), 3, 5, 5, df.ptr())},
           {"box negative ksize", VxImgBoxFilter(f.ptr(), 3, 5, -1, df.ptr())},
           {"box null src", VxImgBoxFilter(nullptr, 3, 5, 1, df.ptr())},
           {"box null dst", VxImgBoxFilter(f.ptr(), 3, 5, 1, nullptr)},
           {"box rows 0", VxImgBoxFilter(f.ptr(), 0, 5, 0, df.ptr())},
           {"box cols 0", VxImgBoxFilter(f.ptr(), 3, 0, 0, df.ptr())},
           {"blur null src", VxImgGaussianblur(nullptr, 3, 5, 0, 1.0f, 0, d8.ptr())},
           {"blur null dst", VxImgGaussianblur(u8.ptr(), 3, 5, 0, 1.0f, 0, nullptr)},
           {"blur rows 0", VxImgGaussianblur(u8.ptr(), 0, 5, 0, 1.0f, 0, d8.ptr())},
           {"blur cols -1", VxImgGaussianblur(u8.ptr(), 3, -1, 0, 1.0f, 0, d8.ptr())},
       }) {
    EXPECT_EQ(c.ret, -1) << c.what;
  }
  EXPECT_EQ(df, Plane<float>(3, 5, -9.0f));
  EXPECT_EQ(d8, Plane<uint8_t>(3, 5, 9));
  EXPECT_TRUE(log_.entries().empty());
}

// When an allocation is refused, the filter must return -2, leave the destination untouched and
// add exactly one line of its own.
TEST_F(LoggedFiltersTest, RefusedBufferIsLoggedOnce) {
  const auto f = vxtest::RandomPlane<float>(13, 7, 1, -9.0f, 9.0f);
  const auto u8 = vxtest::RandomPlane<uint8_t>(13, 7, 2, 0, 255);
  struct Filter {
    const char* name;
    std::function<int32_t()> run;
    std::function<bool()> untouched;
    // The number of injected failures ForEachAllocFailure is expected to report for this filter:
    // five for the box filter, four for the blur.
    int buffers;
  };
  Plane<float> df(13, 7, 5.0f);
  Plane<uint8_t> d8(13, 7, 5);
  const std::vector<Filter> filters = {
      {"VxImgBoxFilter", [&] { return VxImgBoxFilter(f.ptr(), 13, 7, 3, df.ptr()); },
       [&] { return df == Plane<float>(13, 7, 5.0f); }, 5},
      {"VxImgGaussianblur", [&] { return VxImgGaussianblur(u8.ptr(), 13, 7, 0, 1.0f, 0, d8.ptr()); },
       [&] { return d8 == Plane<uint8_t>(13, 7, 5); }, 4},
  };
  for (const Filter& filter : filters) {
    SCOPED_TRACE(filter.name);
    const std::string line = std::string("veltrix-lib:'") + filter.name + "' malloc memory fail, ret = -2\n";
    const int faults = vxtest::ForEachAllocFailure([&] {
      log_.Clear();
      const int32_t ret = filter.run();
      // A pass in which no failure fired must succeed normally.
      if (!VxTestAllocFaultFired()) {
        EXPECT_EQ(ret, 0);
        return;
      }
      EXPECT_EQ(ret, -2);
      EXPECT_TRUE(filter.untouched());
      // The allocator's own line, then the filter's one line.
      const auto texts = LogTexts();
      ASSERT_EQ(texts.size(), 2u);
      // rfind(prefix, 0) == 0 means texts[0] starts with the allocator's prefix; the rest of that
      // line is not checked.
      EXPECT_EQ(texts[0].rfind("veltrix-lib:VxSafeAlloc...udata == NULL", 0), 0u) << texts[0];
      EXPECT_EQ(texts[1], line);
    });
    EXPECT_EQ(faults, filter.buffers);
  }
}

}  // namespace

}  // namespace logged_filters_test
