// The shared numeric helpers: truncating conversion, the two half-rounding rules, wrapping
// arithmetic.
#include <cmath>
#include <cstdint>
#include <limits>

#include "test_support/vx_test.h"

namespace numeric_test {

namespace {

constexpr float kNanF = std::numeric_limits<float>::quiet_NaN();
constexpr float kInfF = std::numeric_limits<float>::infinity();
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(NumericTest, TruncatingConversionGivesIntMinOutsideTheRange) {
  struct F {
    float v;
    int32_t want;
  };
  // 0.99999994f is the largest float below 1 and truncates to 0; 2147483520.0f is the largest
  // float below 2^31; -2147483904.0f is the next float below -2^31, so it falls outside the range.
  for (const F& c :
       {F{1.9f, 1}, F{-1.9f, -1}, F{-0.0f, 0}, F{0.99999994f, 0}, F{2147483520.0f, 2147483520},
        F{2147483648.0f, INT32_MIN}, F{-2147483648.0f, INT32_MIN}, F{-2147483904.0f, INT32_MIN}, F{kNanF, INT32_MIN},
        F{-kNanF, INT32_MIN}, F{kInfF, INT32_MIN}, F{-kInfF, INT32_MIN}, F{3e38f, INT32_MIN}}) {
    EXPECT_EQ(vx_cvtt_i32(c.v), c.want) << c.v;
  }
  // -2^31 itself converts; it is also the out-of-range answer.
  EXPECT_EQ(vx_cvtt_i32(-2147483648.0f), -2147483647 - 1);

  struct D {
    double v;
    int32_t want;
  };
  // Doubles can hold fractions right next to the limits: 2147483647.9 and -2147483648.9 truncate
  // toward zero into range, while 2147483648.0 is just outside it.
  for (const D& c : {D{2147483647.9, INT32_MAX}, D{-2147483648.9, INT32_MIN}, D{-2147483647.5, -2147483647},
                     D{2147483648.0, INT32_MIN}, D{-2147483649.0, INT32_MIN}, D{-1e-300, 0}, D{kNan, INT32_MIN},
                     D{kInf, INT32_MIN}, D{-kInf, INT32_MIN}, D{1e300, INT32_MIN}}) {
    EXPECT_EQ(vx_cvtt_i32(c.v), c.want) << c.v;
  }
}

TEST(NumericTest, HalfRoundingFollowsTheLiteralFormulas) {
  struct F {
    float v;
    float truncAddHalf;  // trunc(v + 0.5f)
    float rha;           // halves away from zero
  };
  // 8388609.0f is 2^23 + 1, where the float step is 1, so v + 0.5f lands on a tie and rounds to
  // the even 8388610.0f. Each negative case here expects rha to be the positive answer negated.
  const F floats[] = {
      {0.49999997f, 1.0f, 1.0f},  // 0.49999997f + 0.5f rounds to 1.0f in float
      {-0.49999997f, 0.0f, -1.0f}, {0.5f, 1.0f, 1.0f},    {-0.5f, 0.0f, -1.0f},
      {2.5f, 3.0f, 3.0f},          {-2.5f, -2.0f, -3.0f}, {-1.7f, -1.0f, -2.0f},
      {1.4999999f, 1.0f, 1.0f},    {0.0f, 0.0f, 0.0f},    {8388609.0f, 8388610.0f, 8388610.0f},
  };
  for (const F& c : floats) {
    EXPECT_EQ(vx_trunc_add_half(c.v), c.truncAddHalf) << c.v;
    EXPECT_EQ(vx_rha(c.v), c.rha) << c.v;
    EXPECT_EQ(vx_rha_i32(c.v), static_cast<int32_t>(c.rha)) << c.v;
  }
  struct D {
    double v;
    double truncAddHalf;
    double rha;
  };
  // 0.49999999999999994 is the largest double below 0.5, so adding 0.5 rounds up to 1.0 as in the
  // float case; 0.49999997 is far enough below 0.5 for the sum to stay under 1.
  const D doubles[] = {
      {0.49999999999999994, 1.0, 1.0},
      {0.49999997, 0.0, 0.0},
      {-2.5, -2.0, -3.0},
      {2.5, 3.0, 3.0},
      {-0.2, 0.0, 0.0},
      {-1.7, -1.0, -2.0},
  };
  for (const D& c : doubles) {
    EXPECT_EQ(vx_trunc_add_half(c.v), c.truncAddHalf) << c.v;
    EXPECT_EQ(vx_rha(c.v), c.rha) << c.v;
    EXPECT_EQ(vx_rha_i32(c.v), static_cast<int32_t>(c.rha)) << c.v;
  }
  // For NaN and out-of-range input, rha_i32 gives the same INT32_MIN answer as the truncating
  // conversion; 2147483647.4 rounds down and stays in range.
  EXPECT_EQ(vx_rha_i32(kNanF), INT32_MIN);
  EXPECT_EQ(vx_rha_i32(3e9), INT32_MIN);
  EXPECT_EQ(vx_rha_i32(2147483647.4), INT32_MAX);
}

TEST(NumericTest, WrappingArithmeticWrapsModuloTwoToThe32) {
  EXPECT_EQ(vx_wrap_add_i32(INT32_MAX, 1), INT32_MIN);
  EXPECT_EQ(vx_wrap_add_i32(-5, 3), -2);
  EXPECT_EQ(vx_wrap_sub_i32(INT32_MIN, 1), INT32_MAX);
  EXPECT_EQ(vx_wrap_sub_i32(3, 5), -2);
  EXPECT_EQ(vx_wrap_mul_i32(65536, 65536), 0);
  // 65537 * 65537 = 2^32 + 131073, so the wrapped product is 131073.
  EXPECT_EQ(vx_wrap_mul_i32(65537, 65537), 131073);
  EXPECT_EQ(vx_wrap_mul_i32(-3, 7), -21);
}

}  // namespace

}  // namespace numeric_test
