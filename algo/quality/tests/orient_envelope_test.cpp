// Orientation envelope normalisation: the coarse arctangent's cases and accuracy, the line step
// tables, the line passes against a brute-force walk, the orientation of a ring frame, and the
// normalisation's cases and failures.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "image/vx_test_hooks.h"
#include "quality/vx_orient_envelope.h"
#include "quality/vx_ridge_enhance.h"
#include "test_support/vx_synth.h"
#include "test_support/vx_test.h"

namespace orient_envelope_test {

namespace {

using vxtest::Plane;

class OrientEnvelopeTest : public vxtest::AlgoTest {};

TEST_F(OrientEnvelopeTest, ArctangentCases) {
  struct Case {
    int32_t y, x;
    int16_t angle;
    int32_t length;
  };
  const Case cases[] = {
      {0, 0, 12868, 0},  {5, 0, 6434, 5}, {-5, 0, -6434, 5},
      {0, -3, 12868, 3}, {0, 7, 0, 7},    {512, 0, 6434, 512},  // a flat tensor neighbourhood
  };
  for (const Case& c : cases) {
    int32_t y = c.y, x = c.x;
    EXPECT_EQ(VxTestEnvelopeAtan2(&y, &x), c.angle) << c.y << "," << c.x;
    EXPECT_EQ(x, c.length) << c.y << "," << c.x;
  }
  // A grid over the plane: within the rounds' coarseness of atan2 (modulo a turn), the length
  // within 6 % of the true one, results never past +-13062. The last round always turns by 509
  // units (unless Y is exactly 0), so a residual near 0 before it is left at up to about 510 units
  // (7 degrees; 3.6 degrees of orientation after the halving).
  int32_t worst = 0;
  for (int32_t y = -30000; y <= 30000; y += 1237) {
    for (int32_t x = -30000; x <= 30000; x += 977) {
      int32_t yy = y, xx = x;
      const int32_t a = VxTestEnvelopeAtan2(&yy, &xx);
      ASSERT_LE(std::abs(a), 13062);
      double diff = a - std::atan2(double(y), double(x)) * 4096.0;
      while (diff > 12868) diff -= 2 * 12868.0;
      while (diff < -12868) diff += 2 * 12868.0;
      ASSERT_LE(std::abs(diff), 515) << y << "," << x;
      worst = std::max(worst, int32_t(std::abs(diff)));
      ASSERT_NEAR(xx, std::hypot(double(x), double(y)), 0.06 * std::hypot(double(x), double(y)) + 2) << y << "," << x;
    }
  }
  EXPECT_GT(worst, 480) << "the coarseness is the algorithm's, not a lost round";
  std::printf("worst arctangent error on the grid: %d units\n", worst);
}

TEST_F(OrientEnvelopeTest, LineStepRows) {
  // round(k cos a), round(k sin a), exact halves away from zero, for k = 1..25.
  const std::vector<int> cos30 = {1,  2,  3,  3,  4,  5,  6,  7,  8,  9,  10, 10, 11,
                                  12, 13, 14, 15, 16, 16, 17, 18, 19, 20, 21, 22};
  const std::vector<int> half = {1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13};
  auto neg = [](std::vector<int> v) {
    for (int& e : v) e = -e;
    return v;
  };
  struct Row {
    int a;
    std::vector<int> x, y;
  };
  const Row rows[] = {{30, cos30, half}, {60, half, cos30}, {120, neg(half), cos30}, {150, neg(cos30), half}};
  for (const Row& r : rows) {
    for (int k = 1; k <= 25; ++k) {
      EXPECT_EQ(VxLineStepX[r.a][k - 1], r.x[size_t(k - 1)]) << "x a " << r.a << " k " << k;
      EXPECT_EQ(VxLineStepY[r.a][k - 1], r.y[size_t(k - 1)]) << "y a " << r.a << " k " << k;
    }
  }
  // Every cell lies within half a step of k cos a / k sin a; the column steps equal the ridge
  // enhancement's except at 60 degrees, odd k, where they are one more.
  for (int a = 0; a < 180; ++a) {
    for (int k = 1; k <= 25; ++k) {
      const double rad = a * 3.14159265358979323846 / 180.0;
      EXPECT_LE(std::abs(VxLineStepX[a][k - 1] - k * std::cos(rad)), 0.5 + 1e-9) << a << " " << k;
      EXPECT_LE(std::abs(VxLineStepY[a][k - 1] - k * std::sin(rad)), 0.5 + 1e-9) << a << " " << k;
      EXPECT_EQ(VxLineStepY[a][k - 1], VxDirRowStep[a][k - 1]);
      EXPECT_EQ(VxLineStepX[a][k - 1], VxDirColStep[a][k - 1] + (a == 60 && k % 2 == 1 ? 1 : 0)) << a << " " << k;
    }
  }
}

// The line pass by a walk over the written-out steps.
Plane<uint16_t> RefLineMax(const Plane<uint16_t>& src, const Plane<uint16_t>& ori, bool across) {
  Plane<uint16_t> out(src.rows, src.cols);
  for (int y = 0; y < src.rows; ++y)
    for (int x = 0; x < src.cols; ++x) {
      int a = ori.at(y, x) % 180;
      if (across) a = (a + 90) % 180;
      uint16_t m = src.at(y, x);
      for (int k = 1; k <= 3; ++k)
        for (int s : {1, -1}) {
          const int yy = y + s * VxLineStepY[a][k - 1], xx = x + s * VxLineStepX[a][k - 1];
          if (yy >= 0 && yy < src.rows && xx >= 0 && xx < src.cols) m = std::max(m, src.at(yy, xx));
        }
      out.at(y, x) = m;
    }
  return out;
}

TEST_F(OrientEnvelopeTest, LinePassesWalkTheSteps) {
  for (const VxSize& s : vxtest::kNonSquareSizes) {
    const auto src = vxtest::RandomPlane<uint16_t>(s.row, s.col, 3, 0, 65535);
    const auto ori = vxtest::RandomPlane<uint16_t>(s.row, s.col, 4, 0, 179);
    Plane<uint16_t> along(s.row, s.col), across(s.row, s.col);
    ASSERT_EQ(VxLineMaxAlong_16u(src.ptr(), ori.ptr(), s.row, s.col, 0, along.ptr()), 0);
    ASSERT_EQ(VxLineMaxAcross_16u(src.ptr(), ori.ptr(), s.row, s.col, 0, across.ptr()), 0);
    EXPECT_EQ(along, RefLineMax(src, ori, false)) << s.row << "x" << s.col;
    EXPECT_EQ(across, RefLineMax(src, ori, true)) << s.row << "x" << s.col;
  }
  // Orientation 0 reaches three steps along the row; across it (90) three steps down the column.
  Plane<uint16_t> dot(9, 11, 5);
  dot.at(4, 5) = 900;
  const Plane<uint16_t> zero(9, 11, 0);
  Plane<uint16_t> along(9, 11), across(9, 11);
  ASSERT_EQ(VxLineMaxAlong_16u(dot.ptr(), zero.ptr(), 9, 11, 0, along.ptr()), 0);
  ASSERT_EQ(VxLineMaxAcross_16u(dot.ptr(), zero.ptr(), 9, 11, 0, across.ptr()), 0);
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 11; ++x) {
      EXPECT_EQ(along.at(y, x), (y == 4 && std::abs(x - 5) <= 3) ? 900 : 5) << y << "," << x;
      EXPECT_EQ(across.at(y, x), (x == 5 && std::abs(y - 4) <= 3) ? 900 : 5) << y << "," << x;
    }
  // A corner pixel takes its envelope from the inside positions only.
  Plane<uint16_t> corner(4, 4, 1);
  corner.at(0, 3) = 70;
  ASSERT_EQ(VxLineMaxAlong_16u(corner.ptr(), Plane<uint16_t>(4, 4, 0).ptr(), 4, 4, 0, along.ptr()), 0);
  EXPECT_EQ(along.data[0], 70);
  EXPECT_EQ(VxLineMaxAlong_16u(nullptr, zero.ptr(), 9, 11, 0, along.ptr()), -1);
}

// Ridges are rings around the core: away from it the ridge orientation follows the tangent.
TEST_F(OrientEnvelopeTest, RingFrameOrientationFollowsTheTangent) {
  vxtest::SynthFrameOptions opt;
  opt.rows = 120;
  opt.cols = 150;
  opt.halfRows = 2.0;
  opt.halfCols = 2.0;  // the finger covers the frame
  opt.coreRow = 0.45;
  opt.coreCol = 0.55;
  const auto frame = vxtest::SynthFingerFrame(opt);
  Plane<uint16_t> src(opt.rows, opt.cols);
  for (size_t i = 0; i < src.data.size(); ++i) src.data[i] = frame.data[i];
  Plane<uint16_t> ori(opt.rows, opt.cols);
  ASSERT_EQ(VxStructOrient_16u(src.ptr(), 0, opt.rows, opt.cols, 0, 0, ori.ptr()), 0);
  const double cy = opt.coreRow * opt.rows, cx = opt.coreCol * opt.cols;
  int checked = 0, off = 0;
  for (int y = 14; y < opt.rows - 14; ++y)
    for (int x = 14; x < opt.cols - 14; ++x) {
      if (std::hypot(y - cy, x - cx) < 16) continue;
      const double tangent = std::atan2(y - cy, x - cx) * 180.0 / M_PI + 90.0;
      double d = std::fmod(std::abs(ori.at(y, x) - tangent), 180.0);
      d = std::min(d, 180.0 - d);
      ++checked;
      if (d > 15) ++off;
    }
  EXPECT_GT(checked, 5000);
  EXPECT_EQ(off, 0) << "of " << checked;
}

// A flat plane: the cross term's zero level 32513 comes out of the truncating blur as 32501, so
// Y = 32501 x 1024 - 33292800 = -12288, X = 0, the angle -6434 and the orientation
// (-6434 x 90 + 6434) / 12868 + 90 = 46. (An untouched zero level, Y = 512, would give 135: the
// arctangent case (512, 0) above.) Every output pixel is 0.
TEST_F(OrientEnvelopeTest, FlatPlanesAndCases) {
  const Plane<uint16_t> flat(13, 7, 120);
  Plane<uint16_t> ori(13, 7), out(13, 7, 9);
  ASSERT_EQ(VxStructOrient_16u(flat.ptr(), 0, 13, 7, 0, 0, ori.ptr()), 0);
  EXPECT_EQ(ori.data, std::vector<uint16_t>(13 * 7, 46));
  ASSERT_EQ(VxOrientEnvelopeNormalize(flat.ptr(), 13, 7, 0, 0, 0, out.ptr()), 0);
  EXPECT_EQ(out.data, std::vector<uint16_t>(13 * 7, 0));
}

TEST_F(OrientEnvelopeTest, NormalisationStaysBetweenEnvelopesInPlaceOrNot) {
  for (const VxSize& s : {VxSize{40, 196}, VxSize{13, 7}, VxSize{96, 96}, VxSize{1, 9}}) {
    const auto src = vxtest::RandomPlane<uint16_t>(s.row, s.col, 21, 0, 255);
    Plane<uint16_t> out(s.row, s.col);
    ASSERT_EQ(VxOrientEnvelopeNormalize(src.ptr(), s.row, s.col, 0, 0, 0, out.ptr()), 0);
    for (uint16_t v : out.data) ASSERT_LE(v, 255);
    auto inPlace = src;
    ASSERT_EQ(VxOrientEnvelopeNormalize(inPlace.ptr(), s.row, s.col, 0, 0, 0, inPlace.ptr()), 0);
    EXPECT_EQ(inPlace, out) << s.row << "x" << s.col;
  }
}

TEST_F(OrientEnvelopeTest, FailuresLeaveDstUntouched) {
  const auto src = vxtest::RandomPlane<uint16_t>(11, 17, 2, 0, 255);
  Plane<uint16_t> out(11, 17, 7);
  EXPECT_EQ(VxOrientEnvelopeNormalize(nullptr, 11, 17, 0, 0, 0, out.ptr()), -1);
  EXPECT_EQ(VxOrientEnvelopeNormalize(src.ptr(), 0, 17, 0, 0, 0, out.ptr()), -1);
  EXPECT_EQ(VxOrientEnvelopeNormalize(src.ptr(), 11, -1, 0, 0, 0, out.ptr()), -1);
  EXPECT_EQ(VxStructOrient_16u(src.ptr(), 0, 11, 17, 0, 0, nullptr), -1);
  std::vector<int32_t> seen;
  vxtest::ForEachAllocFailure([&] {
    Plane<uint16_t> o(11, 17, 7);
    const int32_t ret = VxOrientEnvelopeNormalize(src.ptr(), 11, 17, 0, 0, 0, o.ptr());
    if (!VxTestAllocFaultFired()) {
      EXPECT_EQ(ret, 0);
      return;
    }
    seen.push_back(ret);
    EXPECT_EQ(o, Plane<uint16_t>(11, 17, 7));
  });
  // Eight planes, then three tensor blurs and two envelope blurs of four blocks each.
  std::vector<int32_t> want(8, -2);
  want.insert(want.end(), 12, -3);
  want.insert(want.end(), 8, -7);
  EXPECT_EQ(seen, want);
  vxtest::ForEachAllocFailure([&] {
    Plane<uint16_t> o(11, 17, 7);
    const int32_t ret = VxStructOrient_16u(src.ptr(), 0, 11, 17, 0, 0, o.ptr());
    EXPECT_EQ(ret == 0, !VxTestAllocFaultFired());
    if (ret != 0) {
      EXPECT_EQ(o, Plane<uint16_t>(11, 17, 7));
    }
  });
}

}  // namespace

}  // namespace orient_envelope_test
