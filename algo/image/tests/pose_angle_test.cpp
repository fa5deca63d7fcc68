// The fast angle (worked values, signed zeros, OpenCV's fastAtan2 over a grid) and the pose-matrix
// decomposition (worked matrices, the 3.14 shear offset, the unclamped cosine that gives NaN),
// with their traces.
#include <opencv2/core.hpp>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "image/vx_pose_angle.h"
#include "test_support/vx_test.h"

namespace pose_angle_test {

namespace {

using Texts = std::vector<std::string>;

// |acos(0) * 180 / 3.14 - 90| in single precision: 90.045647 - 90.
const float kRightAngleShear = std::fabs(std::acos(0.0f) * 180.0f / 3.14f - 90.0f);

class PoseAngleTest : public vxtest::AlgoTest {};

TEST_F(PoseAngleTest, FastAtan2WorkedValues) {
  struct Case {
    float y, x;
    float angle;
    float tolerance;  // 0: exact
  };
  const Case cases[] = {
      {0.0f, 0.0f, 0.0f, 0},         {0.0f, 1.0f, 0.0f, 0},         {1.0f, 0.0f, 90.0f, 0},
      {0.0f, -1.0f, 180.0f, 0},      {-1.0f, 0.0f, 270.0f, 0},      {1.0f, 1.0f, 44.990452f, 0},
      {1.0f, 2.0f, 26.5671f, 1e-5f}, {-1.0f, -1.0f, 224.99045f, 0}, {-1.0f, 1.0f, 315.00955f, 0},
      {1.0f, -1.0f, 135.00955f, 0},  {-0.0f, -1.0f, 180.0f, 0},     {-0.0f, 1.0f, 0.0f, 0},
      {0.0f, -0.0f, 0.0f, 0},        {-0.0f, -0.0f, 0.0f, 0},       {3.0f, 4.0f, 36.867f, 0.01f},
      {-1e-30f, 1.0f, 360.0f, 0},    {1e30f, 1e-30f, 90.0f, 0},     {-5.0f, -1e-20f, 270.0f, 0},
  };
  for (const Case& c : cases) {
    const float got = VxFastAtan2(c.y, c.x);
    if (c.tolerance == 0) {
      EXPECT_EQ(got, c.angle) << c.y << ", " << c.x;
    } else {
      EXPECT_NEAR(got, c.angle, c.tolerance) << c.y << ", " << c.x;
    }
  }
}

// The same minimax polynomial as OpenCV's fastAtan2; the coefficients may differ in their last
// bit, so the two agree to about 1e-5 degrees (one unit in the last place of the larger angles).
TEST_F(PoseAngleTest, FastAtan2AgreesWithOpenCv) {
  vxtest::LogCapture quiet(7);  // no trace lines for the grid
  double worst = 0;
  int n = 0;
  auto check = [&](float y, float x) {
    const float ours = VxFastAtan2(y, x);
    const float ref = cv::fastAtan2(y, x);
    const float ulp = std::nextafter(std::fmax(ours, ref), 1000.0f) - std::fmax(ours, ref);
    ASSERT_LE(std::fabs(ours - ref), 1e-5f + ulp) << y << ", " << x;
    ASSERT_GE(ours, 0.0f);
    ASSERT_LE(ours, 360.0f);
    worst = std::fmax(worst, std::fabs(ours - ref));
    ++n;
  };
  for (int i = -200; i <= 200; ++i)
    for (int j = -150; j <= 150; ++j) check(static_cast<float>(i) * 0.37f, static_cast<float>(j) * 0.53f);
  for (float scale : {1e-20f, 1e-3f, 1e6f, 1e30f})
    for (int k = 0; k < 720; ++k) {
      const double a = k * 0.5 * M_PI / 180.0;
      check(static_cast<float>(std::sin(a)) * scale, static_cast<float>(std::cos(a)) * scale);
    }
  EXPECT_GT(n, 100000);
  EXPECT_LT(worst, 4e-5);
}

// The polynomial's error stays near 0.01 degree against the true angle.
TEST_F(PoseAngleTest, FastAtan2IsWithinAHundredthOfADegree) {
  vxtest::LogCapture quiet(7);
  for (int k = 0; k < 3600; ++k) {
    const double a = k * 0.1;
    const float y = static_cast<float>(std::sin(a * M_PI / 180.0));
    const float x = static_cast<float>(std::cos(a * M_PI / 180.0));
    double d = std::fabs(VxFastAtan2(y, x) - a);
    d = std::fmin(d, 360.0 - d);
    ASSERT_LT(d, 0.011) << a;
  }
}

TEST_F(PoseAngleTest, FastAtan2Traces) {
  VxFastAtan2(1.0f, 2.0f);
  EXPECT_EQ(LogTexts(), (Texts{"veltrix-lib:VxFastAtan2...enter\n", "veltrix-lib:VxFastAtan2...leave\n"}));
  EXPECT_EQ(log_.entries()[0].format, "veltrix-lib:%s...enter\n");
  // Level 2: a callback at the default level 3 sees nothing.
  vxtest::LogCapture quiet(3);
  VxFastAtan2(1.0f, 2.0f);
  EXPECT_TRUE(quiet.entries().empty());
}

struct Pose {
  float rotation, shear, scaleX, scaleY;
};

Pose Decompose(std::initializer_list<float> m) {
  Pose p{-7, -7, -7, -7};
  const std::vector<float> v(m);
  VxCalcMatrixInfo(v.data(), &p.rotation, &p.shear, &p.scaleX, &p.scaleY);
  return p;
}

TEST_F(PoseAngleTest, MatrixDecompositionWorkedValues) {
  // The translations are not read.
  const Pose zero = Decompose({0, 0, 55, 0, 0, -3});
  EXPECT_EQ(zero.rotation, 0.0f);
  EXPECT_EQ(zero.shear, kRightAngleShear);
  EXPECT_NEAR(zero.shear, 0.0456f, 1e-4f);
  EXPECT_EQ(zero.scaleX, -1.0f);
  EXPECT_EQ(zero.scaleY, -1.0f);

  const Pose identity = Decompose({1, 0, 12, 0, 1, 34});
  EXPECT_EQ(identity.rotation, 0.0f);
  EXPECT_EQ(identity.shear, kRightAngleShear);
  EXPECT_EQ(identity.scaleX, 0.0f);
  EXPECT_EQ(identity.scaleY, 0.0f);

  const Pose turned = Decompose({0, -2, 0, 2, 0, 0});
  EXPECT_EQ(turned.rotation, 90.0f);
  EXPECT_EQ(turned.shear, kRightAngleShear);
  EXPECT_EQ(turned.scaleX, 1.0f);
  EXPECT_EQ(turned.scaleY, 1.0f);

  // Rotation by 30 degrees with column scales 1.2 and 0.8; first row a, b; second row c, d.
  const double r = 30.0 * M_PI / 180.0;
  const auto a = static_cast<float>(1.2 * std::cos(r));
  const auto c = static_cast<float>(1.2 * std::sin(r));
  const auto b = static_cast<float>(-0.8 * std::sin(r));
  const auto d = static_cast<float>(0.8 * std::cos(r));
  const Pose rs = Decompose({a, b, 0, c, d, 0});
  EXPECT_NEAR(rs.rotation, 30.0f, 0.011f);
  EXPECT_NEAR(rs.scaleX, 0.2f, 1e-6f);
  EXPECT_NEAR(rs.scaleY, -0.2f, 1e-6f);
  EXPECT_NEAR(rs.shear, kRightAngleShear, 1e-4f);

  // A shear: columns (1, 0) and (tan 20, 1) are 70 degrees apart, which the 3.14 divisor reads
  // as 70 * pi / 3.14 degrees.
  const auto t = static_cast<float>(std::tan(20.0 * M_PI / 180.0));
  const Pose sheared = Decompose({1, t, 0, 0, 1, 0});
  EXPECT_NEAR(sheared.shear, 90.0 - 70.0 * M_PI / 3.14, 1e-3);
  EXPECT_NEAR(sheared.scaleY, std::sqrt(1.0 + t * t) - 1.0, 1e-6);
  // Mirrored columns (a reflection) are still perpendicular.
  EXPECT_EQ(Decompose({-1, 0, 0, 0, 1, 0}).shear, kRightAngleShear);
}

TEST_F(PoseAngleTest, TinyColumnProductsCountAsPerpendicular) {
  // sx * sy = 1e-8 is at most 1e-6: the cosine stays 0 though the columns are parallel.
  const Pose tiny = Decompose({1e-4f, 1e-4f, 0, 0, 0, 0});
  EXPECT_EQ(tiny.shear, kRightAngleShear);
  // Just above the limit the real cosine (1, parallel columns) is used.
  const Pose small = Decompose({2e-3f, 2e-3f, 0, 0, 0, 0});
  EXPECT_NEAR(small.shear, 90.0f, 1e-3f);
}

// Parallel columns whose single-precision cosine comes out just above 1: acos gives NaN and the
// shear is NaN. It is not clamped; a NaN shear fails every ordered test, so callers must read it
// as "out of limits" (!(shear <= limit)).
TEST_F(PoseAngleTest, NearlyParallelColumnsCanGiveANaNShear) {
  const Pose p = Decompose({0.026f, 0.026f, 0, 0.3142f, 0.3142f, 0});
  EXPECT_TRUE(std::isnan(p.shear));
  const float limit = 30.0f;
  EXPECT_FALSE(p.shear > limit) << "the plain test lets the pose through";
  EXPECT_TRUE(!(p.shear <= limit)) << "the NaN-aware test rejects it";
  EXPECT_FALSE(std::isnan(p.rotation));
  EXPECT_FALSE(std::isnan(p.scaleX));
}

TEST_F(PoseAngleTest, MatrixDecompositionTracesNestTheAngleTraces) {
  Decompose({1, 0, 0, 0, 1, 0});
  EXPECT_EQ(LogTexts(), (Texts{"veltrix-lib:VxCalcMatrixInfo...enter\n", "veltrix-lib:VxFastAtan2...enter\n",
                               "veltrix-lib:VxFastAtan2...leave\n", "veltrix-lib:VxCalcMatrixInfo...leave\n"}));
}

}  // namespace

}  // namespace pose_angle_test
