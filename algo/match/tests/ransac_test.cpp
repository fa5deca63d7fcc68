// Consensus pose estimation: the arctangent series, vertex angles, the closed-form rigid fit and
// the four forms of the estimator on constructed and seeded random pair sets.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "state/vx_match_cfg.h"
#include "match/vx_ransac.h"
#include "state/vx_quality_cfg.h"
#include "test_support/vx_subtemplate_builder.h"
#include "test_support/vx_test.h"

namespace ransac_test {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Adds nothing to vxtest::AlgoTest; log_ and LogTexts() used below come from that base.
class RansacTest : public vxtest::AlgoTest {};

// A point at (x, y) with the remaining three fields zeroed.
ST_MatchPoint Pt(float x, float y) { return ST_MatchPoint{x, y, 0.0f, 0, 0}; }

// The arctangent series of the library, written out in double.
double SeriesAtan(double q, double lastDivisor) {
  // lastDivisor stands in for the 9 of the textbook fifth term, so the test can tell which divisor
  // the library uses.
  return q - std::pow(q, 3) / 3 + std::pow(q, 5) / 5 - std::pow(q, 7) / 7 + std::pow(q, 9) / lastDivisor;
}

TEST_F(RansacTest, ArctangentFollowsTheFifteenthSeriesInEveryQuadrant) {
  // q = 0.9: q^9/15 and q^9/9 differ by 0.017.
  const double q = 0.9;
  // Guards the premise: at q = 0.9 the series with 15 sums to about 0.7326 and with 9 to about
  // 0.7498.
  ASSERT_GT(std::fabs(std::pow(q, 9) / 15 - std::pow(q, 9) / 9), 1e-3);
  const double a = SeriesAtan(q, 15);
  const double slip = SeriesAtan(q, 9);
  struct Case {
    float x, y;
    double expected;
  };
  // Arguments run x first, then y, the reverse of std::atan2. Where |y| > |x| the ratio is
  // inverted, so (0.9, 1) gives π/2 − a; the negative x axis gives −π, not π, and the origin gives
  // 0.
  const Case cases[] = {
      {1.0f, 0.9f, a},
      {-1.0f, 0.9f, kPi - a},
      {-1.0f, -0.9f, -(kPi - a)},
      {1.0f, -0.9f, -a},
      {0.9f, 1.0f, kPi / 2 - a},
      {-0.9f, -1.0f, -(kPi / 2 + a)},
      {5.0f, 0.0f, 0.0},
      {-5.0f, 0.0f, -kPi},
      {0.0f, 3.0f, kPi / 2},
      {0.0f, -3.0f, -kPi / 2},
      {0.0f, 0.0f, 0.0},
      {1e-11f, -1e-11f, 0.0},
      {2.0f, 2.0f, kPi / 4},
      {2.0f, -2.0f, -kPi / 4},
      {-2.0f, 2.0f, 3 * kPi / 4},
      {-2.0f, -2.0f, -3 * kPi / 4},
      {0.0f, 0.0f, 0.0},
  };
  // At equal magnitudes the series would give 1 − 1/3 + 1/5 − 1/7 + 1/15 ≈ 0.7905, not π/4 ≈
  // 0.7854, so passing at 2e-6 shows the diagonals do not go through the series.
  for (const Case& c : cases) {
    EXPECT_NEAR(VxAtan2Rad(c.x, c.y), c.expected, 2e-6) << c.x << ", " << c.y;
  }
  // The /9 series lies about 0.017 away, so this confirms the divisor 15.
  EXPECT_GT(std::fabs(VxAtan2Rad(1.0f, 0.9f) - slip), 1e-2);
  // Over the whole circle the series stays within about 0.006 radian of the true angle.
  for (int deg = -179; deg <= 180; ++deg) {
    const double t = deg * kPi / 180.0;
    const float x = static_cast<float>(std::cos(t)), y = static_cast<float>(std::sin(t));
    // std::atan2 takes y first; the difference is wrapped so that −π and π for the same direction
    // do not count as an error.
    double diff = VxAtan2Rad(x, y) - std::atan2(y, x);
    if (diff > kPi) diff -= 2 * kPi;
    if (diff < -kPi) diff += 2 * kPi;
    EXPECT_LT(std::fabs(diff), 0.006) << deg;
  }
}

TEST_F(RansacTest, VertexAngleInDegreesWithDegenerateSides) {
  struct Case {
    VxPoint16 p0, p1, p2;
    float expected;
  };
  // The angle at p1 between the sides to p0 and p2, in degrees; a zero-length side gives 90.
  const Case cases[] = {
      {{5, 0}, {0, 0}, {0, 7}, 90.0f},    // right angle
      {{5, 0}, {0, 0}, {-3, 0}, 180.0f},  // opposite directions
      {{5, 0}, {0, 0}, {9, 0}, 0.0f},     // same direction
      {{0, 0}, {0, 0}, {4, 4}, 90.0f},    // coincident point: zero-length side
      {{0, 0}, {0, 0}, {0, 0}, 90.0f},   {{4, 4}, {0, 0}, {4, 0}, 45.0f},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(VxVertexAngle(c.p0, c.p1, c.p2), c.expected, 1e-3);
    const ST_MatchPoint f0 = Pt(c.p0.x, c.p0.y), f1 = Pt(c.p1.x, c.p1.y), f2 = Pt(c.p2.x, c.p2.y);
    // For whole-number coordinates the float form returns the very same float as the VxPoint16
    // form, not merely a close one.
    EXPECT_EQ(VxVertexAngle_32f(&f0, &f1, &f2), VxVertexAngle(c.p0, c.p1, c.p2));
  }
}

TEST_F(RansacTest, TriangleChecksRefuseMirroredTrianglesAndLongerSides) {
  // seed 0, a 1, b 2.
  const ST_MatchPoint ref[] = {Pt(0, 0), Pt(10, 0), Pt(0, 10)};
  const ST_MatchPoint mirrored[] = {Pt(0, 0), Pt(10, 0), Pt(0, -10)};
  const ST_MatchPoint stretched15[] = {Pt(0, 0), Pt(10, 0), Pt(0, 11.06f)};  // |b - a| longer by about 0.7
  const ST_MatchPoint stretched30[] = {Pt(0, 0), Pt(10, 0), Pt(0, 12.3f)};   // longer by about 1.7
  // |b − a| is 14.142 for ref, 14.91 for stretched15 and 15.85 for stretched30, so check 1 lets a
  // stretch of about 0.77 pass and turns one of about 1.71 away, besides rejecting mirroring.
  EXPECT_TRUE(VxTriangleCheck1(ref, ref, 0, 1, 2));
  EXPECT_FALSE(VxTriangleCheck1(ref, mirrored, 0, 1, 2));
  EXPECT_FALSE(VxTriangleCheck2(ref, mirrored, 0, 1, 2));
  EXPECT_TRUE(VxTriangleCheck1(ref, stretched15, 0, 1, 2));
  EXPECT_FALSE(VxTriangleCheck1(ref, stretched30, 0, 1, 2));
  // Check 2 looks only at orientation, so the 1.71 stretch passes it.
  EXPECT_TRUE(VxTriangleCheck2(ref, stretched30, 0, 1, 2));
  // A collinear triangle has a zero cross product and is not mirrored.
  const ST_MatchPoint line[] = {Pt(0, 0), Pt(5, 0), Pt(9, 0)};
  EXPECT_TRUE(VxTriangleCheck2(line, line, 0, 1, 2));
  // The vertex angle is blind to mirroring.
  EXPECT_NEAR(VxVertexAngle_32f(&ref[1], &ref[0], &ref[2]), VxVertexAngle_32f(&mirrored[1], &mirrored[0], &mirrored[2]),
              1e-5);
}

// ---- the closed-form fit -------------------------------------------------------------------------

// The fit in double with the library's arctangent: angle and translation.
template <class P>
void ReferenceFit(const std::vector<P>& ref, const std::vector<P>& test, const std::vector<uint16_t>& idx, double* dx,
                  double* dy, double* theta) {
  // Sums in double: srt is Σ r·t, scr is Σ (r.y·t.x − r.x·t.y), then the four coordinate sums.
  double srt = 0, scr = 0, srx = 0, sry = 0, stx = 0, sty = 0;
  for (uint16_t i : idx) {
    srt += double(ref[i].x) * test[i].x + double(ref[i].y) * test[i].y;
    scr += double(ref[i].y) * test[i].x - double(ref[i].x) * test[i].y;
    srx += ref[i].x;
    sry += ref[i].y;
    stx += test[i].x;
    sty += test[i].y;
  }
  const double k = static_cast<double>(idx.size());
  // X and Y are k times the centred dot and cross sums; the angle comes from the library's own
  // arctangent, so the reference shares its approximation error.
  const double X = k * srt - (srx * stx + sry * sty), Y = k * scr + (srx * sty - sry * stx);
  *theta = VxAtan2Rad(static_cast<float>(X), static_cast<float>(Y));
  const double c = std::cos(*theta), s = std::sin(*theta);
  *dx = (srx - c * stx + s * sty) / k;
  *dy = (sry - s * stx - c * sty) / k;
}

TEST_F(RansacTest, RigidFitChecksItsPointersInOrder) {
  const ST_MatchPoint pts[] = {Pt(1, 2), Pt(3, 4)};
  const uint16_t idx[] = {0, 1};
  float dx = 7.0f, dy = 7.0f, dt = 7.0f;
  struct Case {
    bool nullOut, nullIdx, zeroCount, nullSet;
    const char* message;
  };
  // Checked in this order: the three outputs, then the index list and its count, then the two
  // sets. Each row also breaks every later check, so the single logged message shows which check
  // runs first.
  const Case cases[] = {
      {true, true, false, true, "veltrix-lib:VxEstimateRotParms...(dx == NULL) || (dy == NULL) || (dtheta == NULL)\n"},
      {false, true, false, true,
       "veltrix-lib:VxEstimateRotParms...(consensusSetIndex == NULL) || (consensusSetNums == 0)\n"},
      {false, false, true, true,
       "veltrix-lib:VxEstimateRotParms...(consensusSetIndex == NULL) || (consensusSetNums == 0)\n"},
      {false, false, false, true, "veltrix-lib:VxEstimateRotParms...(refSet == NULL) || (testSet == NULL)\n"},
  };
  for (const Case& c : cases) {
    log_.Clear();
    // nullSet nulls only the ref set; the test set always stays valid in these rows.
    VxEstimateRotParms(c.nullOut ? nullptr : &dx, &dy, &dt, c.nullSet ? nullptr : pts, pts, c.nullIdx ? nullptr : idx,
                       c.zeroCount ? 0 : 2);
    EXPECT_EQ(LogTexts(), std::vector<std::string>{c.message});
    // A refused call writes none of the three outputs, so each keeps 7.
    EXPECT_EQ(dx, 7.0f);
    EXPECT_EQ(dy, 7.0f);
    EXPECT_EQ(dt, 7.0f);
  }
  const VxPoint16 ipts[] = {{1, 2}, {3, 4}};
  log_.Clear();
  // The VxPoint16 overload with a null test set logs the same sets message and leaves dt alone.
  VxEstimateRotParms(&dx, &dy, &dt, ipts, nullptr, idx, 2);
  EXPECT_EQ(LogTexts(), std::vector<std::string>{cases[3].message});
  EXPECT_EQ(dt, 7.0f);
}

TEST_F(RansacTest, IntegerRigidFitOverManyPooledPointsOfANarrowFrame) {
  // 280 points of a 40 x 196 frame: k times the sum of the products passes 2^31.
  std::mt19937 gen(5);
  std::vector<VxPoint16> ref, test;
  std::vector<uint16_t> idx;
  const double t = 0.1, c = std::cos(t), s = std::sin(t);
  for (uint16_t i = 0; i < 280; ++i) {
    // Test points have x in 150 to 195 and y in 0 to 39; ref is the same point turned by 0.1 rad
    // and shifted by (3, −2), rounded to whole pixels.
    const int16_t x = static_cast<int16_t>(150 + gen() % 46), y = static_cast<int16_t>(gen() % 40);
    test.push_back({x, y});
    ref.push_back(
        {static_cast<int16_t>(std::lround(c * x - s * y + 3)), static_cast<int16_t>(std::lround(s * x + c * y - 2))});
    idx.push_back(i);
  }
  double sum = 0;
  for (size_t i = 0; i < ref.size(); ++i) sum += double(ref[i].x) * test[i].x + double(ref[i].y) * test[i].y;
  // Guards the premise: 280 × Σ(r·t) must exceed INT32_MAX, so the fit needs more than 32 bits for
  // this product.
  ASSERT_GT(280.0 * sum, 2147483647.0);
  float dx = 0, dy = 0, theta = 0;
  VxEstimateRotParms(&dx, &dy, &theta, ref.data(), test.data(), idx.data(), static_cast<uint16_t>(idx.size()));
  double rdx, rdy, rtheta;
  ReferenceFit(ref, test, idx, &rdx, &rdy, &rtheta);
  // The angle matches the double reference to 1e-6 but the truth only to 0.01, since rounding the
  // points to pixels moves the best fit.
  EXPECT_NEAR(theta, rtheta, 1e-6);
  EXPECT_NEAR(dx, rdx, 1e-2);
  EXPECT_NEAR(dy, rdy, 1e-2);
  EXPECT_NEAR(theta, t, 0.01);
}

// ---- the estimator ----------------------------------------------------------------------------------

struct PairSet {
  // Parallel lists: ref[i] pairs with test[i], and inlier[i] records whether that pair follows the
  // motion.
  std::vector<ST_MatchPoint> ref, test;
  std::vector<bool> inlier;
};

// n pairs: test points in a 120 x 120 field, ref = R(angle) test + shift for the inliers; 30 % outliers
// land at least 5 pixels from where the motion puts them. noise moves every inlier ref point.
PairSet RandomPairs(uint32_t seed, int n, float angle, float sx, float sy, float noise) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> coord(0.0f, 120.0f), off(-noise, noise), far(-40.0f, 40.0f);
  PairSet set;
  const float c = std::cos(angle), s = std::sin(angle);
  const int outliers = n * 3 / 10;
  for (int i = 0; i < n; ++i) {
    ST_MatchPoint t = Pt(coord(gen), coord(gen));
    const float px = c * t.x - s * t.y + sx, py = s * t.x + c * t.y + sy;
    ST_MatchPoint r = Pt(px + off(gen), py + off(gen));
    // Which pairs are outliers depends only on index and seed, not the generator: pair i is one
    // when (7i + seed) mod n is below n · 3 / 10 in integer division, 3 for n = 12.
    const bool out = (i * 7 + static_cast<int>(seed)) % n < outliers;
    if (out) {
      float ox, oy;
      do {
        ox = far(gen);
        oy = far(gen);
      } while (std::hypot(ox, oy) < 5.0f);
      r = Pt(px + ox, py + oy);
    }
    set.ref.push_back(r);
    set.test.push_back(t);
    set.inlier.push_back(!out);
  }
  return set;
}

// Rounds to the nearest pixel, halves away from zero, as std::lround does.
std::vector<VxPoint16> Rounded(const std::vector<ST_MatchPoint>& pts) {
  std::vector<VxPoint16> out;
  for (const auto& p : pts)
    out.push_back({static_cast<int16_t>(std::lround(p.x)), static_cast<int16_t>(std::lround(p.y))});
  return out;
}

double AngleDiff(double a, double b) {
  double d = a - b;
  while (d > kPi) d -= 2 * kPi;
  while (d < -kPi) d += 2 * kPi;
  return std::fabs(d);
}

// How far the pose moves the test centroid of the inliers from where the true motion puts it.
double CentroidError(const PairSet& set, const ST_HMatrix& pose, float angle, float sx, float sy) {
  double cx = 0, cy = 0;
  int k = 0;
  for (size_t i = 0; i < set.test.size(); ++i)
    if (set.inlier[i]) {
      cx += set.test[i].x;
      cy += set.test[i].y;
      ++k;
    }
  // Needs at least one inlier, since the sums are divided by k.
  cx /= k;
  cy /= k;
  const double ex = std::cos(angle) * cx - std::sin(angle) * cy + sx,
               ey = std::sin(angle) * cx + std::cos(angle) * cy + sy;
  // Measuring at the inlier centroid rather than comparing m[2] and m[5] keeps an angle error from
  // being magnified by the field's distance from the origin.
  const double px = pose.m[0] * cx + pose.m[1] * cy + pose.m[2], py = pose.m[3] * cx + pose.m[4] * cy + pose.m[5];
  return std::hypot(px - ex, py - ey);
}

// Each TEST_P runs once for every VxRansacForm listed in the instantiation below.
class RansacFormTest : public RansacTest, public ::testing::WithParamInterface<VxRansacForm> {};

TEST_P(RansacFormTest, RecoversRandomRigidMotionsWithOutliers) {
  std::mt19937 gen(77);
  std::uniform_real_distribution<float> angle(-3.1f, 3.1f), shift(-40.0f, 40.0f);
  for (int run = 0; run < 24; ++run) {
    // n runs from 12 to 60, as (run · 7) mod 49 takes values 0 to 48.
    const int n = 12 + (run * 7) % 49;
    const float a = angle(gen), sx = shift(gen), sy = shift(gen);
    for (const float noise : {0.0f, 0.3f}) {
      SCOPED_TRACE(testing::Message() << "run " << run << " n " << n << " noise " << noise);
      const PairSet set = RandomPairs(100 + run, n, a, sx, sy, noise);
      ST_HMatrix pose{};
      // 0xFFFF fills the list so the repeat run below compares the untouched tail too.
      std::vector<uint16_t> index(n, 0xFFFF);
      const int32_t kept =
          VxRansacNew(set.ref.data(), set.test.data(), static_cast<uint16_t>(n), &pose, index.data(), GetParam());
      ASSERT_GE(kept, 5);
      const std::vector<uint16_t> got(index.begin(), index.begin() + kept);
      // All but the last entry ascend; the last is the seed pair, which comes after the others.
      EXPECT_TRUE(std::is_sorted(got.begin(), got.end() - 1));
      for (uint16_t i : got) EXPECT_TRUE(set.inlier[i]) << "outlier " << i << " kept";
      if (noise == 0.0f) {
        // Without noise every inlier is kept, and the loop above already showed no outlier is.
        EXPECT_EQ(kept, std::count(set.inlier.begin(), set.inlier.end(), true));
        // The pose is the closed-form fit over the kept pairs ...
        double rdx, rdy, rtheta;
        ReferenceFit(set.ref, set.test, got, &rdx, &rdy, &rtheta);
        EXPECT_NEAR(pose.angle, rtheta, 1e-4);
        EXPECT_NEAR(pose.m[2], rdx, 0.01);
        EXPECT_NEAR(pose.m[5], rdy, 0.01);
        // ... and the truth within what the arctangent series allows.
        EXPECT_LT(AngleDiff(pose.angle, a), 0.006);
        EXPECT_LT(CentroidError(set, pose, a, sx, sy), 0.01);
      } else {
        EXPECT_LT(AngleDiff(pose.angle, a), 0.02);
        EXPECT_LT(CentroidError(set, pose, a, sx, sy), 0.5);
      }
      // The linear part is the rotation of the stored angle, within the 4 units in the last place
      // that EXPECT_FLOAT_EQ allows.
      EXPECT_FLOAT_EQ(pose.m[0], std::cos(pose.angle));
      EXPECT_FLOAT_EQ(pose.m[1], -std::sin(pose.angle));
      EXPECT_FLOAT_EQ(pose.m[3], std::sin(pose.angle));
      EXPECT_EQ(pose.m[8], 1.0f);
      // The same input gives the same output.
      ST_HMatrix again{};
      std::vector<uint16_t> index2(n, 0xFFFF);
      EXPECT_EQ(
          VxRansacNew(set.ref.data(), set.test.data(), static_cast<uint16_t>(n), &again, index2.data(), GetParam()),
          kept);
      // Byte-for-byte equal pose and index list, tail included.
      EXPECT_EQ(std::memcmp(&again, &pose, sizeof(pose)), 0);
      EXPECT_EQ(index2, index);
    }
  }
}

// The three float forms; the VxPoint16 overload takes no form and is tested separately.
INSTANTIATE_TEST_SUITE_P(Forms, RansacFormTest,
                         ::testing::Values(VxRansacForm::kDefault, VxRansacForm::kSmallSensor, VxRansacForm::kMode234));

TEST_F(RansacTest, IntegerFormRecoversMotionsOnRoundedPoints) {
  std::mt19937 gen(78);
  std::uniform_real_distribution<float> angle(-3.1f, 3.1f), shift(-40.0f, 40.0f);
  for (int run = 0; run < 16; ++run) {
    // n runs from 12 to 60 over these 16 runs.
    const int n = 12 + (run * 11) % 49;
    const float a = angle(gen), sx = shift(gen), sy = shift(gen);
    SCOPED_TRACE(testing::Message() << "run " << run << " n " << n);
    PairSet set = RandomPairs(300 + run, n, a, sx, sy, 0.0f);
    const auto ref = Rounded(set.ref), test = Rounded(set.test);
    ST_HMatrix pose{};
    std::vector<uint16_t> index(n);
    const int32_t kept = VxRansacNew(ref.data(), test.data(), static_cast<uint16_t>(n), &pose, index.data());
    ASSERT_GE(kept, 5);
    for (int i = 0; i < kept; ++i) EXPECT_TRUE(set.inlier[index[i]]);
    // Looser bounds than for the float forms, since both sides are rounded to whole pixels.
    EXPECT_LT(AngleDiff(pose.angle, a), 0.03);
    EXPECT_LT(CentroidError(set, pose, a, sx, sy), 1.0);
    // A null pose or index list is allowed in this form.
    EXPECT_EQ(VxRansacNew(ref.data(), test.data(), static_cast<uint16_t>(n), nullptr, nullptr), kept);
  }
}

TEST_F(RansacTest, RefusesNullSetsAndFewerThanThreePairs) {
  const ST_MatchPoint pts[3] = {Pt(0, 0), Pt(1, 0), Pt(0, 1)};
  ST_HMatrix pose = kVxIdentityPose;
  uint16_t index[3] = {9, 9, 9};
  EXPECT_EQ(VxRansacNew(nullptr, pts, 3, &pose, index, VxRansacForm::kDefault), -1);
  EXPECT_EQ(VxRansacNew(pts, nullptr, 3, &pose, index, VxRansacForm::kMode234), -1);
  // The cast selects the VxPoint16 overload.
  EXPECT_EQ(VxRansacNew(static_cast<const VxPoint16*>(nullptr), nullptr, 3, &pose, index), -1);
  // Two pairs are refused with -1 before any fitting.
  EXPECT_EQ(VxRansacNew(pts, pts, 2, &pose, index, VxRansacForm::kSmallSensor), -1);
  const std::vector<std::string> expected = {
      "veltrix-lib:VxRansacNew...(refSet == NULL) || (testSet == NULL)\n",
      "veltrix-lib:VxRansacNew...(refSet == NULL) || (testSet == NULL)\n",
      "veltrix-lib:VxRansacNew...(refSet == NULL) || (testSet == NULL)\n",
      "veltrix-lib:VxRansacNew...setLength < 3\n",
  };
  EXPECT_EQ(LogTexts(), expected);
  // Refused calls write neither the pose nor the index list.
  EXPECT_EQ(std::memcmp(&pose, &kVxIdentityPose, sizeof(pose)), 0);
  EXPECT_EQ(index[0], 9);
}

// Pure translation of n well spread points.
PairSet Translated(int n, float sx, float sy) {
  PairSet set;
  for (int i = 0; i < n; ++i) {
    // Columns spread by stepping 37 modulo 61 with quarter-pixel offsets, rows by 17 modulo 43;
    // the half-pixel row offset applies only from i = 20 on.
    const float x = static_cast<float>((i * 37) % 61) + 0.25f * static_cast<float>(i % 3);
    const float y = static_cast<float>((i * 17) % 43) + 0.5f * static_cast<float>(i / 20);
    set.test.push_back(Pt(x, y));
    set.ref.push_back(Pt(x + sx, y + sy));
    set.inlier.push_back(true);
  }
  return set;
}

TEST_F(RansacTest, ThreeOrFourPairsNeverReachAConsensus) {
  for (const int n : {3, 4}) {
    const PairSet set = Translated(n, 5, 5);
    ST_HMatrix pose = kVxIdentityPose;
    uint16_t index[4] = {9, 9, 9, 9};
    for (const auto form : {VxRansacForm::kDefault, VxRansacForm::kSmallSensor, VxRansacForm::kMode234})
      EXPECT_EQ(VxRansacNew(set.ref.data(), set.test.data(), static_cast<uint16_t>(n), &pose, index, form), 0);
    EXPECT_EQ(std::memcmp(&pose, &kVxIdentityPose, sizeof(pose)), 0);
    EXPECT_EQ(index[0], 9);
  }
}

TEST_F(RansacTest, PureTranslationKeepsEveryPairWithRowZeroAsSeed) {
  const PairSet set = Translated(20, 12.0f, -7.0f);
  for (const auto form : {VxRansacForm::kDefault, VxRansacForm::kSmallSensor, VxRansacForm::kMode234}) {
    ST_HMatrix pose{};
    std::vector<uint16_t> index(20);
    // All 20 pairs are kept by each float form.
    ASSERT_EQ(VxRansacNew(set.ref.data(), set.test.data(), 20, &pose, index.data(), form), 20);
    std::vector<uint16_t> expected;
    for (uint16_t i = 1; i < 20; ++i) expected.push_back(i);
    expected.push_back(0);  // the seed, row 0, comes last
    EXPECT_EQ(index, expected);
    EXPECT_NEAR(pose.angle, 0.0f, 1e-6);
    EXPECT_NEAR(pose.m[2], 12.0f, 1e-4);
    EXPECT_NEAR(pose.m[5], -7.0f, 1e-4);
  }
}

TEST_F(RansacTest, SeedOutsideTheToleranceFailsItsTryAndTheRunnerUpIsTried) {
  // Pair 0 is 1.4 pixels off on both axes: consistent with all (distance error below 2) and so the
  // best row, but outside the L1 tolerance 2.5. Row 1 ties it and becomes the runner-up.
  PairSet set = Translated(11, 4.0f, 3.0f);
  set.ref[0].x += 1.4f;
  set.ref[0].y += 1.4f;
  ST_HMatrix pose{};
  std::vector<uint16_t> index(11);
  // Pair 0 stays out: its L1 offset 1.4 + 1.4 = 2.8 exceeds 2.5, so 10 of 11 pairs are kept with
  // row 1 last as the seed.
  ASSERT_EQ(VxRansacNew(set.ref.data(), set.test.data(), 11, &pose, index.data(), VxRansacForm::kMode234), 10);
  const std::vector<uint16_t> expected = {2, 3, 4, 5, 6, 7, 8, 9, 10, 1};
  EXPECT_EQ(std::vector<uint16_t>(index.begin(), index.begin() + 10), expected);
  EXPECT_NEAR(pose.m[2], 4.0f, 1e-4);
  EXPECT_NEAR(pose.m[5], 3.0f, 1e-4);
}

TEST_F(RansacTest, MirroredSetsFailOnlyTheOrientationForms) {
  // Points close to the x axis, mirrored across it: every pair is within 0.8 pixel of the identity,
  // but each triangle is flipped.
  PairSet set;
  for (int i = 0; i < 14; ++i) {
    // Odd points sit at y = 0.4, even ones at −0.35, each scaled by 1 to 1.2; ref flips the sign
    // of y, so every triangle is mirrored while its side lengths are unchanged.
    const float x = static_cast<float>(i * 9), y = (i % 2 ? 0.4f : -0.35f) * (1.0f + 0.05f * static_cast<float>(i % 5));
    set.test.push_back(Pt(x, y));
    set.ref.push_back(Pt(x, -y));
  }
  const auto count = [&](VxRansacForm form) {
    std::vector<uint16_t> index(14);
    ST_HMatrix pose{};
    return VxRansacNew(set.ref.data(), set.test.data(), 14, &pose, index.data(), form);
  };
  // The default form has no orientation check, so it still finds a consensus.
  EXPECT_GE(count(VxRansacForm::kDefault), 5);
  EXPECT_EQ(count(VxRansacForm::kSmallSensor), 0);
  EXPECT_EQ(count(VxRansacForm::kMode234), 0);
}

TEST_F(RansacTest, RowCountsAboveTwoHundredFiftyFiveDoNotWrap) {
  // 270 pairs under one translation and 20 under another: with 8-bit row counts the large group's
  // 270 would wrap to 14 and the small group would seed the consensus.
  PairSet set;
  for (int i = 0; i < 270; ++i) {
    // A grid of 27 columns by 10 rows, 7 and 4 pixels apart, shifted by (3, 2).
    const float x = static_cast<float>(i % 27) * 7.0f, y = static_cast<float>(i / 27) * 4.0f;
    set.test.push_back(Pt(x, y));
    set.ref.push_back(Pt(x + 3.0f, y + 2.0f));
  }
  for (int i = 0; i < 20; ++i) {
    // Far to the right and shifted 200 pixels less: no pair across the groups is consistent.
    const float x = 1000.0f + static_cast<float>(i % 5) * 6.0f, y = static_cast<float>(i / 5) * 5.0f;
    set.test.push_back(Pt(x, y));
    set.ref.push_back(Pt(x - 197.0f, y + 2.0f));
  }
  ST_HMatrix pose{};
  std::vector<uint16_t> index(set.ref.size());
  const int32_t kept = VxRansacNew(set.ref.data(), set.test.data(), static_cast<uint16_t>(set.ref.size()), &pose,
                                   index.data(), VxRansacForm::kMode234);
  // The pose is fitted to the large group alone, giving the shift (3, 2).
  EXPECT_EQ(kept, 270);
  EXPECT_NEAR(pose.m[2], 3.0f, 1e-3);
  EXPECT_NEAR(pose.m[5], 2.0f, 1e-3);
}

TEST_F(RansacTest, RefusedStorageLeavesPoseAndIndexUntouched) {
  const PairSet set = RandomPairs(9, 30, 0.5f, 10.0f, -5.0f, 0.0f);
  const auto rounded = Rounded(set.ref), roundedTest = Rounded(set.test);
  // The four buffers in the order they are requested; the n-th injected failure must name the n-th
  // of them.
  const char* names[] = {"pDArray", "pImportance", "pConsTmp1", "pConsTmp2"};
  // Forms 0 to 2 are cast to VxRansacForm; 3 selects the VxPoint16 overload.
  for (int form = 0; form < 4; ++form) {
    int fault = 0;
    // ForEachAllocFailure returns how many failures it injected; each form must see exactly four,
    // one per buffer.
    int faults = vxtest::ForEachAllocFailure([&] {
      ST_HMatrix pose = kVxIdentityPose;
      std::vector<uint16_t> index(30, 0xBEEF);
      log_.Clear();
      const int32_t r = form == 3 ? VxRansacNew(rounded.data(), roundedTest.data(), 30, &pose, index.data())
                                  : VxRansacNew(set.ref.data(), set.test.data(), 30, &pose, index.data(),
                                                static_cast<VxRansacForm>(form));
      // When a failure fired: -2, the pose and index list untouched, and the last log line naming
      // the buffer.
      if (VxTestAllocFaultFired()) {
        EXPECT_EQ(r, -2);
        EXPECT_EQ(std::memcmp(&pose, &kVxIdentityPose, sizeof(pose)), 0);
        EXPECT_EQ(index, std::vector<uint16_t>(30, 0xBEEF));
        ASSERT_FALSE(LogTexts().empty());
        EXPECT_EQ(LogTexts().back(), std::string("veltrix-lib:VxRansacNew...") + names[fault++ % 4] + " == NULL\n");
      } else {
        // Runs in which no failure fired must still keep at least 5 pairs.
        EXPECT_GE(r, 5);
      }
    });
    EXPECT_EQ(faults, 4) << form;
  }
}

// The eight- and four-lane consistency rows against the one-partner-at-a-time row: rows of every
// length up to a few lane steps, with coincident points, NaN coordinates and distance differences right at 2.
TEST_F(RansacTest, LaneConsistencyRowEqualsThePortableRow) {
  std::mt19937 gen(77);
  std::uniform_real_distribution<float> coord(0.0f, 60.0f);
  const int n = 23;
  // Four columns: xy[0] and xy[1] hold x and y of one side, xy[2] and xy[3] those of the test
  // side, where point 5's NaN is put.
  std::vector<float> xy[4];
  for (auto& v : xy) v.resize(n);
  for (int i = 0; i < n; ++i)
    for (int k = 0; k < 4; ++k) xy[k][i] = coord(gen);
  // Points 3 and 4 coincide on both sides; point 5 is NaN on the test side; pairs (0, 6) and (0, 7)
  // differ by exactly 2 and by just under 2.
  for (int k = 0; k < 4; ++k) xy[k][4] = xy[k][3];
  xy[2][5] = std::nanf("");
  xy[0][0] = xy[1][0] = xy[2][0] = xy[3][0] = 0.0f;
  // Pair (0, 6): one side 10 apart, the other 8, a difference of exactly 2; pair (0, 7) differs by
  // 1.9999.
  xy[0][6] = 10.0f, xy[1][6] = 0.0f, xy[2][6] = 8.0f, xy[3][6] = 0.0f;
  xy[0][7] = 10.0f, xy[1][7] = 0.0f, xy[2][7] = 8.0001f, xy[3][7] = 0.0f;
  const float* const cols[4] = {xy[0].data(), xy[1].data(), xy[2].data(), xy[3].data()};
  int ones = 0;
  vxtest::ForEachIsa([&] {
    for (uint32_t len = 1; len <= static_cast<uint32_t>(n); ++len) {
      for (uint32_t a = 0; a < len; ++a) {
        std::vector<uint8_t> lanes(len, 9), portable(len, 9);
        // true selects the lane form, false the one-partner-at-a-time form; both must write
        // identical entries.
        VxDistanceConsistencyRow(cols, a, len, lanes.data(), true);
        VxDistanceConsistencyRow(cols, a, len, portable.data(), false);
        ASSERT_EQ(lanes, portable) << "row " << a << " of " << len;
        // Only entries after a are written; 9 marks the untouched ones.
        for (uint32_t b = 0; b <= a; ++b) EXPECT_EQ(lanes[b], 9) << "nothing written at or before the row's point";
        ones += static_cast<int>(std::count(lanes.begin(), lanes.end(), 1));
      }
    }
  });
  std::vector<uint8_t> row(n, 9);
  VxDistanceConsistencyRow(cols, 0, n, row.data(), true);
  EXPECT_EQ(row[6], 0);  // |10 - 8| = 2 is not below 2
  EXPECT_EQ(row[7], 1);
  VxDistanceConsistencyRow(cols, 3, n, row.data(), true);
  EXPECT_EQ(row[4], 1);  // coincident: both distances 0
  EXPECT_EQ(row[5], 0);  // NaN compares false
  // Makes sure some consistent pairs turned up, so the equality above was not checked on rows of
  // zeros only.
  EXPECT_GT(ones, 0);
}

TEST_F(RansacTest, FormFollowsTheSettings) {
  vxtest::ScopedSetting<uint8_t> small(VxCfgSmallSensor, VxCfgSetSmallSensor, 0);
  for (uint8_t mode = 0; mode <= 6; ++mode) {
    vxtest::ScopedSetting<uint8_t> m(VxCfgAlgoMode, VxCfgSetAlgoMode, mode);
    // Modes 2, 3 and 4 select kMode234, the others up to 6 kDefault.
    EXPECT_EQ(VxRansacFormForSettings(), mode >= 2 && mode <= 4 ? VxRansacForm::kMode234 : VxRansacForm::kDefault);
    VxCfgSetSmallSensor(1);
    // The small-sensor setting wins over every mode.
    EXPECT_EQ(VxRansacFormForSettings(), VxRansacForm::kSmallSensor);
    VxCfgSetSmallSensor(0);
  }
}

// ---- the older estimator ----------------------------------------------------------------------

TEST_F(RansacTest, OlderEstimatorRoutines) {
  // 3² + 4² = 25.
  EXPECT_EQ(VxSquaredDist16({3, -4}, {0, 0}), 25);
  // Angles from −720° to 720° in 7° steps: the polynomials must hold within 2e-4 beyond one turn
  // as well.
  for (int deg = -720; deg <= 720; deg += 7) {
    const float a = static_cast<float>(deg) * 0.017453292f;
    EXPECT_NEAR(VxPolySin(a), std::sin(a), 2e-4) << deg;
    EXPECT_NEAR(VxPolyCos(a), std::cos(a), 2e-4) << deg;
  }
  float deg = 0, tx = 0, ty = 0;
  // The rotation and shift taking the last two points onto the first two: (10, 0) turned a quarter
  // turn is (0, 10).
  VxRigidFrom2Pairs({0, 0}, {0, 10}, {0, 0}, {10, 0}, &deg, &tx, &ty);  // a quarter turn
  EXPECT_EQ(deg, 90.0f);
  VxRigidFrom2Pairs({0, 0}, {0, -10}, {0, 0}, {10, 0}, &deg, &tx, &ty);
  // A turn to (0, −10) reads 270, not −90.
  EXPECT_EQ(deg, 270.0f);
  VxRigidFrom2Pairs({5, 5}, {15, 5}, {0, 0}, {10, 0}, &deg, &tx, &ty);
  EXPECT_NEAR(deg, 0.0f, 1e-4);
  EXPECT_NEAR(tx, 5.0f, 1e-4);
  EXPECT_NEAR(ty, 5.0f, 1e-4);
  const int16_t s[] = {3, 9, 2, 9};
  // 9 appears at indices 1 and 3; the first wins.
  EXPECT_EQ(VxMaxValueIndex(s, 4), 1);
  EXPECT_EQ(VxMaxValueIndex(nullptr, 4), -1);
  EXPECT_EQ(LogTexts().back(), "veltrix-lib:VxMaxValueIndex...s == NULL\n");
}

TEST_F(RansacTest, OlderEstimatorFindsATranslatedSetAndReleasesScratch) {
  std::vector<VxPoint16> ref, test;
  for (int i = 0; i < 16; ++i) {
    const int16_t x = static_cast<int16_t>((i * 13) % 50), y = static_cast<int16_t>((i * 7) % 30 + i / 8);
    test.push_back({x, y});
    ref.push_back({static_cast<int16_t>(x + 6), static_cast<int16_t>(y - 3)});
  }
  // Pair 3 is moved off the (6, −3) shift, so 15 of 16 pairs remain.
  ref[3] = {90, 90};  // an outlier
  ST_HMatrix pose{};
  std::vector<uint16_t> index(16);
  const int32_t n = VxRansac(ref.data(), test.data(), 16, &pose, index.data());
  EXPECT_EQ(n, 15);
  for (int i = 0; i < n; ++i) EXPECT_NE(index[i], 3);
  EXPECT_NEAR(pose.m[2], 6.0f, 1e-3);
  EXPECT_NEAR(pose.m[5], -3.0f, 1e-3);
  EXPECT_EQ(VxRansac(nullptr, test.data(), 16, &pose, index.data()), -1);
  // Under injected allocation failures the older estimator may return -2, 0 or the full 15; only
  // those results are accepted.
  vxtest::ForEachAllocFailure([&] {
    ST_HMatrix p = kVxIdentityPose;
    const int32_t r = VxRansac(ref.data(), test.data(), 16, &p, index.data());
    if (VxTestAllocFaultFired()) {
      EXPECT_TRUE(r == -2 || r == 0 || r == 15) << r;
    }
  });
}

TEST_F(RansacTest, ScaleBiasIsFlaggedForAScaledSet) {
  std::vector<ST_MatchPoint> ref, test;
  std::vector<uint16_t> list;
  for (int i = 0; i < 12; ++i) {
    const float x = static_cast<float>((i * 11) % 37), y = static_cast<float>((i * 5) % 23);
    test.push_back(Pt(x, y));
    // Ref is test scaled by 1.08 about the origin.
    ref.push_back(Pt(x * 1.08f, y * 1.08f));
    list.push_back(static_cast<uint16_t>(i));
  }
  // gVxScaleBiasFlag is global: it is cleared before each check and after the last so no later
  // test sees it set.
  gVxScaleBiasFlag = 0;
  EXPECT_TRUE(VxScaleBiasCheck_32f(test.data(), test.data(), list.data(), 12, 0));
  EXPECT_EQ(gVxScaleBiasFlag, 0);
  // The 8 % scale fails the check and raises the flag to 1.
  EXPECT_FALSE(VxScaleBiasCheck_32f(ref.data(), test.data(), list.data(), 12, 0));
  EXPECT_EQ(gVxScaleBiasFlag, 1);
  gVxScaleBiasFlag = 0;
  const auto r16 = Rounded(ref), t16 = Rounded(test);
  EXPECT_TRUE(VxScaleBiasCheck(t16.data(), t16.data(), list.data(), 12, 0));
  gVxScaleBiasFlag = 0;
}

}  // namespace

}  // namespace ransac_test
