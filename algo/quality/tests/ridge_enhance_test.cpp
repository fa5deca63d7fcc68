// Ridge enhancement of 16-bit planes: the weight and direction tables, the texture repair against
// a brute-force reference of its neighbourhood formula, the enhancement chains (flat planes, output
// range, in-place use, failures, contrast on real prints) and the orientation-field steps.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "image/vx_grey_stretch.h"
#include "image/vx_log_filter.h"
#include "image/vx_minmax_norm.h"
#include "image/vx_resize_bilinear.h"
#include "quality/vx_ridge_enhance.h"
#include "test_support/vx_synth.h"
#include "test_support/vx_test.h"
#include "test_support/vx_test_cv.h"

namespace ridge_enhance_test {

namespace {

using vxtest::Plane;
using Plane16 = Plane<uint16_t>;

class RidgeEnhanceTest : public vxtest::AlgoTest {};

Plane16 Widen(const Plane<uint8_t>& p) {
  Plane16 w(p.rows, p.cols);
  for (size_t i = 0; i < p.data.size(); ++i) w.data[i] = p.data[i];
  return w;
}

Plane16 Random16(int32_t rows, int32_t cols, uint32_t seed, uint16_t lo = 0, uint16_t hi = 255) {
  return vxtest::RandomPlane<uint16_t>(rows, cols, seed, lo, hi);
}

// A touch of the given size: ridge rings, noise, the empty sensor's 255 around the finger.
Plane16 Touch(int32_t rows, int32_t cols, uint32_t seed = 3) {
  vxtest::SynthFrameOptions o;
  o.rows = rows;
  o.cols = cols;
  o.noise = 8.0;
  o.seed = seed;
  return Widen(vxtest::SynthFingerFrame(o));
}

// ---- tables ----------------------------------------------------------------------------------

TEST(RidgeTables, ExpWeightsFollowTheirFormula) {
  EXPECT_EQ(VxExpWeightTable[0], 256u);
  EXPECT_EQ(VxExpWeightTable[1], 255u);
  EXPECT_EQ(VxExpWeightTable[2], 254u);
  EXPECT_EQ(VxExpWeightTable[3], 253u);
  EXPECT_EQ(VxExpWeightTable[512], 35u);
  EXPECT_EQ(VxExpWeightTable[1022], 5u);
  for (int i = 0; i < 1023; ++i) {
    const long double v = 256.0L * std::exp(-static_cast<long double>(i) / 256.0L);
    ASSERT_EQ(VxExpWeightTable[i], static_cast<uint32_t>(std::floor(v + 0.5L))) << "index " << i;
  }
}

// k sin a and k cos a are exact halves only at a = 30 and 150 (rows) and 60 and 120 (columns),
// odd k. Those go away from zero, except the columns at 60, which take (k - 1) / 2. Everything
// else is the nearest integer of a value well away from a half.
int32_t ExpectedStep(int32_t a, int32_t k, bool row) {
  const bool half = (k % 2 == 1) && (row ? (a == 30 || a == 150) : (a == 60 || a == 120));
  if (half) {
    if (!row && a == 60) return (k - 1) / 2;
    return row || a == 60 ? (k + 1) / 2 : -(k + 1) / 2;
  }
  const long double rad = static_cast<long double>(a) * 3.14159265358979323846264338327950288L / 180.0L;
  const long double v = k * (row ? std::sin(rad) : std::cos(rad));
  EXPECT_GT(std::fabs(std::fabs(v - std::trunc(v)) - 0.5L), 1e-6L) << a << " " << k;
  return static_cast<int32_t>(std::lround(static_cast<double>(v)));
}

TEST(RidgeTables, DirectionStepsOfEveryAngle) {
  for (int32_t a = 0; a < 180; ++a) {
    for (int32_t k = 1; k <= 25; ++k) {
      ASSERT_EQ(VxDirRowStep[a][k - 1], ExpectedStep(a, k, true)) << "row, angle " << a << ", k " << k;
      ASSERT_EQ(VxDirColStep[a][k - 1], ExpectedStep(a, k, false)) << "col, angle " << a << ", k " << k;
    }
  }
  // The rows where a naive rounding of the double value goes wrong, written out.
  const std::vector<int8_t> row30(VxDirRowStep[30], VxDirRowStep[30] + 9);
  EXPECT_EQ(row30, (std::vector<int8_t>{1, 1, 2, 2, 3, 3, 4, 4, 5}));
  const std::vector<int8_t> col60(VxDirColStep[60], VxDirColStep[60] + 9);
  EXPECT_EQ(col60, (std::vector<int8_t>{0, 1, 1, 2, 2, 3, 3, 4, 4}));
  const std::vector<int8_t> col120(VxDirColStep[120], VxDirColStep[120] + 9);
  EXPECT_EQ(col120, (std::vector<int8_t>{-1, -1, -2, -2, -3, -3, -4, -4, -5}));
  const std::vector<int8_t> row150(VxDirRowStep[150], VxDirRowStep[150] + 9);
  EXPECT_EQ(row150, (std::vector<int8_t>{1, 1, 2, 2, 3, 3, 4, 4, 5}));
  EXPECT_EQ(VxDirRowStep[90][24], 25);
  EXPECT_EQ(VxDirColStep[90][24], 0);
  EXPECT_EQ(VxDirColStep[0][24], 25);
  EXPECT_EQ(VxDirColStep[179][24], -25);
  EXPECT_EQ(VxDirRowStep[179][24], 0);  // 25 sin 179 = 0.436
}

// ---- texture repair against the brute-force formula ------------------------------------------

// Every pixel p, every offset s of Chebyshev distance radius / 2 + 1 .. radius with p + s in the
// plane, the (2 half + 1)^2 squared-difference sum of b read with OpenCV's mirrored border (edge
// repeated), its table weight; the centre with weight 3; the fixed-point finish.
Plane16 RepairReference(const Plane16& a, const Plane16& b, int32_t half, int32_t radius) {
  cv::Mat pb;
  cv::copyMakeBorder(vxtest::ToMat(b), pb, half, half, half, half, cv::BORDER_REFLECT);
  const uint32_t divisor = static_cast<uint32_t>((2 * half + 1) * (2 * half + 1)) * 1600u;
  Plane16 out(a.rows, a.cols);
  for (int32_t y = 0; y < a.rows; ++y) {
    for (int32_t x = 0; x < a.cols; ++x) {
      uint64_t ws = 3, s = 3u * a.at(y, x);
      for (int32_t dy = -radius; dy <= radius; ++dy) {
        for (int32_t dx = -radius; dx <= radius; ++dx) {
          if (std::max(std::abs(dy), std::abs(dx)) <= radius / 2) continue;
          if (y + dy < 0 || y + dy >= a.rows || x + dx < 0 || x + dx >= a.cols) continue;
          uint64_t d = 0;
          for (int32_t i = -half; i <= half; ++i)
            for (int32_t j = -half; j <= half; ++j) {
              const int64_t e = static_cast<int64_t>(pb.at<uint16_t>(y + half + i, x + half + j)) -
                                pb.at<uint16_t>(y + dy + half + i, x + dx + half + j);
              d += static_cast<uint64_t>(e * e);
            }
          const uint64_t w = d < 2 * divisor ? VxExpWeightTable[(d * 256 + divisor / 2) / divisor] : 0;
          ws += w;
          s += w * a.at(y + dy, x + dx);
        }
      }
      EXPECT_LE(ws, 65536u);  // 8-bit planes never take the shifted finish
      out.at(y, x) = static_cast<uint16_t>((s * 256 + ws / 2) / ws);
    }
  }
  return out;
}

struct RepairCase {
  const char* name;
  int32_t rows, cols;
  uint16_t bLo, bHi;  // b random in bLo..bHi (a flat b when equal)
  bool smoothB;       // b = a smooth ramp plus the random part
};

const RepairCase kRepairCases[] = {
    {"half of the main sensor, b close", 98, 20, 0, 40, false},
    {"half of the main sensor, b smooth", 98, 20, 0, 12, true},
    {"half of the main sensor, b wide", 98, 20, 0, 255, false},
    {"wide plane, b close", 13, 37, 0, 30, false},
    {"smallest plane", 5, 5, 0, 20, false},
    {"flat b", 9, 16, 7, 7, false},
};

TEST_F(RidgeEnhanceTest, HalfOffsetRepairEqualsTheFullFormula) {
  uint32_t seed = 11;
  for (const RepairCase& c : kRepairCases) {
    SCOPED_TRACE(c.name);
    const Plane16 a = Random16(c.rows, c.cols, ++seed);
    Plane16 b = Random16(c.rows, c.cols, ++seed, c.bLo, c.bHi);
    if (c.smoothB)
      for (int32_t y = 0; y < c.rows; ++y)
        for (int32_t x = 0; x < c.cols; ++x) b.at(y, x) = static_cast<uint16_t>(b.at(y, x) + 2 * y + x);
    Plane16 out(c.rows, c.cols);
    ASSERT_EQ(VxTextureRepair_v2(a.ptr(), b.ptr(), c.rows, c.cols, 7, out.ptr()), 0);
    EXPECT_EQ(out, RepairReference(a, b, 5, 7));
    // The radius argument is not read.
    Plane16 other(c.rows, c.cols);
    ASSERT_EQ(VxTextureRepair_v2(a.ptr(), b.ptr(), c.rows, c.cols, 2, other.ptr()), 0);
    EXPECT_EQ(other, out);
  }
}

TEST_F(RidgeEnhanceTest, FirstRepairVariantEqualsItsFormulaForEveryRadius) {
  const Plane16 a = Random16(29, 17, 5);
  const Plane16 b = Random16(29, 17, 6, 0, 30);
  for (const int32_t radius : {0, 3, 7, 10}) {
    SCOPED_TRACE(testing::Message() << "radius " << radius);
    Plane16 out(29, 17);
    ASSERT_EQ(VxTextureRepair(a.ptr(), b.ptr(), 29, 17, radius, out.ptr()), 0);
    EXPECT_EQ(out, RepairReference(a, b, 7, radius));
  }
  // A radius far beyond the plane skips every offset in it (the inner block is radius / 2 wide)
  // and ends: only the centre counts.
  Plane16 out(29, 17);
  ASSERT_EQ(VxTextureRepair(a.ptr(), b.ptr(), 29, 17, INT32_MAX, out.ptr()), 0);
  for (size_t i = 0; i < a.data.size(); ++i) ASSERT_EQ(out.data[i], a.data[i] * 256) << i;
  ASSERT_EQ(VxTextureRepair(a.ptr(), b.ptr(), 29, 17, 40, out.ptr()), 0);
  EXPECT_EQ(out, RepairReference(a, b, 7, 40));
}

TEST_F(RidgeEnhanceTest, RepairWeightsAtTheTwoEnds) {
  const Plane16 a = vxtest::RampPlane<uint16_t>(20, 30);
  for (auto& v : const_cast<Plane16&>(a).data) v &= 0xFF;
  Plane16 out(20, 30);
  // Neighbourhoods differing by far more than the limit: only the centre counts, 256 x a.
  const Plane16 noise = Random16(20, 30, 9);
  ASSERT_EQ(VxTextureRepair_v2(a.ptr(), noise.ptr(), 20, 30, 7, out.ptr()), 0);
  for (size_t i = 0; i < a.data.size(); ++i) ASSERT_EQ(out.data[i], a.data[i] * 256) << i;
  // Identical neighbourhoods everywhere: every partner weighs 256 beside the centre's 3.
  const Plane16 flat(20, 30, 90);
  ASSERT_EQ(VxTextureRepair_v2(a.ptr(), flat.ptr(), 20, 30, 7, out.ptr()), 0);
  for (int32_t y = 0; y < 20; ++y)
    for (int32_t x = 0; x < 30; ++x) {
      uint32_t ws = 3, s = 3u * a.at(y, x);
      for (int32_t dy = -7; dy <= 7; ++dy)
        for (int32_t dx = -7; dx <= 7; ++dx)
          if (std::max(std::abs(dy), std::abs(dx)) >= 4 && y + dy >= 0 && y + dy < 20 && x + dx >= 0 && x + dx < 30) {
            ws += 256;
            s += 256u * a.at(y + dy, x + dx);
          }
      ASSERT_EQ(out.at(y, x), (s * 256 + ws / 2) / ws) << y << ", " << x;
    }
}

TEST_F(RidgeEnhanceTest, PixelWithoutPartnersKeepsItsOwnValue) {
  // In a 7 x 5 plane the centre has no pixel 4 or more steps away; nor has the middle column of a
  // 5 x 5 plane's middle row... only (2, 2) there.
  for (const VxSize size : {VxSize{7, 5}, VxSize{5, 7}, VxSize{5, 5}}) {
    SCOPED_TRACE(testing::Message() << size.row << " x " << size.col);
    const Plane16 a = Random16(size.row, size.col, 21);
    const Plane16 b(size.row, size.col, 0);  // every other pixel finds weight-256 partners
    Plane16 out(size.row, size.col);
    ASSERT_EQ(VxTextureRepair_v2(a.ptr(), b.ptr(), size.row, size.col, 7, out.ptr()), 0);
    const int32_t y = size.row / 2, x = size.col / 2;
    EXPECT_EQ(out.at(y, x), a.at(y, x) * 256);
  }
}

TEST_F(RidgeEnhanceTest, RepairRefusalsLeaveTheOutputAlone) {
  const Plane16 a = Random16(20, 30, 1), b = Random16(20, 30, 2);
  Plane16 out(20, 30, 77);
  const Plane16 before = out;
  EXPECT_EQ(VxTextureRepair_v2(nullptr, b.ptr(), 20, 30, 7, out.ptr()), -1);
  EXPECT_EQ(VxTextureRepair_v2(a.ptr(), nullptr, 20, 30, 7, out.ptr()), -1);
  EXPECT_EQ(VxTextureRepair_v2(a.ptr(), b.ptr(), 20, 30, 7, nullptr), -1);
  EXPECT_EQ(VxTextureRepair_v2(a.ptr(), b.ptr(), 4, 30, 7, out.ptr()), -1);  // no 5-cell mirror
  EXPECT_EQ(VxTextureRepair_v2(a.ptr(), b.ptr(), 20, 4, 7, out.ptr()), -1);
  EXPECT_EQ(VxTextureRepair(a.ptr(), b.ptr(), 6, 30, 7, out.ptr()), -1);  // no 7-cell mirror
  EXPECT_EQ(out, before);
  const int faults = vxtest::ForEachAllocFailure([&] {
    const int32_t r = VxTextureRepair_v2(a.ptr(), b.ptr(), 20, 30, 7, out.ptr());
    if (VxTestAllocFaultFired()) {
      EXPECT_EQ(r, -2);
      EXPECT_EQ(out, before);
    } else {
      EXPECT_EQ(r, 0);
    }
  });
  EXPECT_EQ(faults, 6);
}

// ---- the enhancement chain -------------------------------------------------------------------

// One pass from its parts: local normalisation (window win), both planes at half size, the repair
// of the first guided by the second, stretched, back at full size (not yet stretched).
Plane16 PassFromParts(const Plane16& src, int32_t win) {
  const int32_t rows = src.rows, cols = src.cols, hr = rows / 2, hc = cols / 2;
  Plane16 b(rows, cols), ah(hr, hc), bh(hr, hc), r(hr, hc), f(rows, cols);
  EXPECT_EQ(VxLocalNormalize(src.ptr(), rows, cols, win, b.ptr()), 0);
  VxResizeBilinear_16u(src.ptr(), rows, cols, ah.ptr(), hr, hc);
  VxResizeBilinear_16u(b.ptr(), rows, cols, bh.ptr(), hr, hc);
  EXPECT_EQ(VxTextureRepair_v2(ah.ptr(), bh.ptr(), hr, hc, 7, r.ptr()), 0);
  VxNormalize_16u(r.ptr(), hr, hc, 0, 0, r.ptr());
  VxResizeBilinear_16u(r.ptr(), hr, hc, f.ptr(), rows, cols);
  return f;
}

Plane16 Stretched(Plane16 p) {
  VxNormalize_16u(p.ptr(), p.rows, p.cols, 0, 0, p.ptr());
  return p;
}

// The chain from its parts: one pass with window 9, stretched.
Plane16 ChainFromParts(const Plane16& src) { return Stretched(PassFromParts(src, 9)); }

// The first chain from its parts: the Laplacian of Gaussian, a pass with window 13, the envelope
// stretch, the 0.35 / 0.65 blend, a second pass, stretched.
Plane16 FirstChainFromParts(const Plane16& src) {
  Plane16 a(src.rows, src.cols);
  EXPECT_EQ(VxLogFilter(src.ptr(), src.rows, src.cols, 0, a.ptr()), 0);
  Plane16 f = PassFromParts(a, 13);
  EXPECT_EQ(VxOriRepair(f.ptr(), f.rows, f.cols, 0, 0, f.ptr()), 0);
  for (size_t i = 0; i < a.data.size(); ++i) a.data[i] = static_cast<uint16_t>(0.35f * f.data[i] + 0.65f * a.data[i]);
  return Stretched(PassFromParts(a, 13));
}

TEST_F(RidgeEnhanceTest, EnhancementIsItsChainOfSteps) {
  for (const VxSize size : {VxSize{196, 40}, VxSize{23, 61}}) {
    SCOPED_TRACE(testing::Message() << size.row << " x " << size.col);
    const Plane16 src = Touch(size.row, size.col);
    Plane16 out(size.row, size.col);
    ASSERT_EQ(VxImageEnhance_16u_v2(src.ptr(), size.row, size.col, out.ptr()), 0);
    EXPECT_EQ(out, ChainFromParts(src));
    // Output range 0..255 reaching 0 and 255.
    EXPECT_EQ(*std::min_element(out.data.begin(), out.data.end()), 0);
    EXPECT_EQ(*std::max_element(out.data.begin(), out.data.end()), 255);
    // In place: the same.
    Plane16 same = src;
    ASSERT_EQ(VxImageEnhance_16u_v2(same.ptr(), size.row, size.col, same.ptr()), 0);
    EXPECT_EQ(same, out);
  }
}

TEST_F(RidgeEnhanceTest, FlatPlanesGiveZero) {
  for (const uint16_t level : {0, 100, 255}) {
    const Plane16 src(196, 40, level);
    Plane16 out(196, 40, 9);
    ASSERT_EQ(VxImageEnhance_16u_v2(src.ptr(), 196, 40, out.ptr()), 0);
    EXPECT_EQ(out, Plane16(196, 40, 0)) << level;
    ASSERT_EQ(VxImageEnhance_16u(src.ptr(), 196, 40, out.ptr()), 0);
    EXPECT_EQ(out, Plane16(196, 40, 0)) << level;
  }
}

TEST_F(RidgeEnhanceTest, OutputStaysWithinAByteWithMinimumZero) {
  for (uint32_t seed = 1; seed <= 4; ++seed) {
    const Plane16 src = seed % 2 ? Random16(40, 30, seed) : Touch(60, 48, seed);
    Plane16 out(src.rows, src.cols);
    ASSERT_EQ(VxImageEnhance_16u_v2(src.ptr(), src.rows, src.cols, out.ptr()), 0);
    EXPECT_EQ(*std::min_element(out.data.begin(), out.data.end()), 0);
    EXPECT_LE(*std::max_element(out.data.begin(), out.data.end()), 255);
  }
}

TEST_F(RidgeEnhanceTest, EnhancementTracesItsSteps) {
  const Plane16 src = Touch(40, 30);
  Plane16 out(40, 30);
  log_.Clear();
  ASSERT_EQ(VxImageEnhance_16u_v2(src.ptr(), 40, 30, out.ptr()), 0);
  std::vector<std::string> steps;
  for (const std::string& t : LogTexts())
    for (const char* name : {"VxImageEnhance_16u_v2", "VxLocalNormalize", "VxTextureRepair_v2", "VxNormalize_16u"})
      if (t == std::string("veltrix-lib:") + name + "...enter\n" ||
          t == std::string("veltrix-lib:") + name + "...leave\n")
        steps.push_back(t.substr(12, t.size() - 13));
  EXPECT_EQ(steps, (std::vector<std::string>{"VxImageEnhance_16u_v2...enter", "VxLocalNormalize...enter",
                                             "VxLocalNormalize...leave", "VxTextureRepair_v2...enter",
                                             "VxTextureRepair_v2...leave", "VxNormalize_16u...enter",
                                             "VxNormalize_16u...leave", "VxNormalize_16u...enter",
                                             "VxNormalize_16u...leave", "VxImageEnhance_16u_v2...leave"}));
}

TEST_F(RidgeEnhanceTest, EnhancementFailuresLeaveTheOutputAlone) {
  const Plane16 src = Touch(24, 20);
  Plane16 out(24, 20, 5);
  const Plane16 before = out;
  EXPECT_EQ(VxImageEnhance_16u_v2(nullptr, 24, 20, out.ptr()), -1);
  EXPECT_EQ(VxImageEnhance_16u_v2(src.ptr(), 24, 20, nullptr), -1);
  EXPECT_EQ(VxImageEnhance_16u_v2(src.ptr(), 0, 20, out.ptr()), -1);
  EXPECT_EQ(VxImageEnhance_16u_v2(src.ptr(), 24, -3, out.ptr()), -1);
  // Below 10 rows or columns the half-size plane cannot take the repair's mirrored border.
  EXPECT_EQ(VxImageEnhance_16u_v2(src.ptr(), 9, 20, out.ptr()), -1);
  EXPECT_EQ(VxImageEnhance_16u_v2(src.ptr(), 24, 9, out.ptr()), -1);
  EXPECT_EQ(out, before);

  std::set<int32_t> codes;
  vxtest::ForEachAllocFailure([&] {
    const int32_t r = VxImageEnhance_16u_v2(src.ptr(), 24, 20, out.ptr());
    if (VxTestAllocFaultFired()) {
      codes.insert(r);
      EXPECT_EQ(out, before);
    } else {
      EXPECT_EQ(r, 0);
    }
  });
  vxtest::ForEachAllocFailure([&] {
    Plane16 inPlace = src;
    if (VxImageEnhance_16u_v2(inPlace.ptr(), 24, 20, inPlace.ptr()) != 0) {
      EXPECT_EQ(inPlace, src);
    }
  });
  EXPECT_EQ(codes, (std::set<int32_t>{-2, -4, -5}));
}

// ---- the blend into the 8-bit frame ----------------------------------------------------------

TEST_F(RidgeEnhanceTest, FrameEnhancementBlendsIntoTheFrame) {
  vxtest::SynthFrameOptions o;
  o.rows = 196;
  o.cols = 40;
  o.noise = 10.0;
  const Plane<uint8_t> frame = vxtest::SynthFingerFrame(o);
  Plane16 enhanced = Widen(frame);
  ASSERT_EQ(VxImageEnhance_16u_v2(enhanced.ptr(), 196, 40, enhanced.ptr()), 0);
  Plane<uint8_t> want(196, 40);
  for (size_t i = 0; i < want.data.size(); ++i)
    want.data[i] = static_cast<uint8_t>(0.35f * enhanced.data[i] + 0.65f * frame.data[i]);
  Plane<uint8_t> got = frame;
  ASSERT_EQ(f6155_image_enhance(got.ptr(), 196, 40), 0);
  EXPECT_EQ(got, want);
  EXPECT_NE(got, frame);
}

TEST_F(RidgeEnhanceTest, FrameEnhancementFailuresLeaveTheFrame) {
  vxtest::SynthFrameOptions o;
  o.rows = 30;
  o.cols = 24;
  const Plane<uint8_t> frame = vxtest::SynthFingerFrame(o);
  Plane<uint8_t> f = frame;
  EXPECT_EQ(f6155_image_enhance(nullptr, 30, 24), -1);
  EXPECT_EQ(f6155_image_enhance(f.ptr(), 8, 24), -3);  // too small for the enhancement
  EXPECT_EQ(f6155_image_enhance(f.ptr(), 30, 0), -3);
  EXPECT_EQ(f6155_image_enhance(f.ptr(), 0x80000000u, 2), -2);  // its 16-bit plane does not fit
  EXPECT_EQ(f, frame);
  std::set<int32_t> codes;
  vxtest::ForEachAllocFailure([&] {
    f = frame;
    const int32_t r = f6155_image_enhance(f.ptr(), 30, 24);
    if (VxTestAllocFaultFired()) {
      codes.insert(r);
      EXPECT_EQ(f, frame);
    }
  });
  EXPECT_EQ(codes, (std::set<int32_t>{-2, -3}));
}

// ---- contrast on real prints -----------------------------------------------------------------

// Mean over the plane of the standard deviation in the 9 x 9 window around each pixel (clipped).
double MeanLocalDeviation(const Plane16& p) {
  double total = 0;
  for (int32_t y = 0; y < p.rows; ++y)
    for (int32_t x = 0; x < p.cols; ++x) {
      double s = 0, s2 = 0;
      int n = 0;
      for (int32_t i = std::max(0, y - 4); i <= std::min(p.rows - 1, y + 4); ++i)
        for (int32_t j = std::max(0, x - 4); j <= std::min(p.cols - 1, x + 4); ++j, ++n) {
          s += p.at(i, j);
          s2 += static_cast<double>(p.at(i, j)) * p.at(i, j);
        }
      total += std::sqrt(std::max(0.0, s2 / n - (s / n) * (s / n)));
    }
  return total / (static_cast<double>(p.rows) * p.cols);
}

// 40-column x 196-row windows (the main sensor's frame) cut from a bundled print, top-left given.
Plane16 Window(const Plane<uint8_t>& print, int32_t top, int32_t left) {
  Plane16 w(196, 40);
  for (int32_t y = 0; y < 196; ++y)
    for (int32_t x = 0; x < 40; ++x) w.at(y, x) = print.at(top + y, left + x);
  return w;
}

// Mean 9 x 9 deviation of the window at (top, left) before and after the enhancement, printed.
std::pair<double, double> ContrastBeforeAfter(const Plane<uint8_t>& print, const char* name, int32_t top,
                                              int32_t left) {
  const Plane16 window = Window(print, top, left);
  Plane16 out(196, 40);
  EXPECT_EQ(VxImageEnhance_16u_v2(window.ptr(), 196, 40, out.ptr()), 0);
  const double before = MeanLocalDeviation(window), after = MeanLocalDeviation(out);
  std::printf("%s print, columns %d..%d: mean 9 x 9 deviation %.2f -> %.2f\n", name, left, left + 39, before, after);
  return {before, after};
}

TEST_F(RidgeEnhanceTest, RaisesRidgeContrastOfWindowsFromRealPrints) {
  // The capacitive sensor's print (dark ridges on a grey background): the mean 9 x 9 deviation
  // rises 1.65 to 1.9 times. Measured (also printed): columns 50.. 24.4 -> 44.7, 100.. 18.4 -> 30.4,
  // 150.. 22.5 -> 42.2, 200.. 25.4 -> 48.5.
  const Plane<uint8_t> real = vxtest::LoadFingerprint("fingerprints/fvc2002-db3b/101_1.bmp");
  ASSERT_EQ(real.rows, 300);
  ASSERT_EQ(real.cols, 300);
  for (const int32_t left : {50, 100, 150, 200}) {
    const auto [before, after] = ContrastBeforeAfter(real, "capacitive", 52, left);
    EXPECT_GT(after, before * 1.5) << "columns from " << left;
  }
  // The synthetic print already spans 0..255 with pixel-sized speckle, which the averaging takes
  // out: its deviation falls (48.2 -> 38.1, 48.2 -> 35.9, 44.2 -> 39.7) but the ridges stay.
  const Plane<uint8_t> synthetic = vxtest::LoadFingerprint("fingerprints/fvc2000-db4b/101_1.bmp");
  ASSERT_EQ(synthetic.rows, 320);
  ASSERT_EQ(synthetic.cols, 240);
  for (const int32_t left : {60, 100, 140}) {
    const auto [before, after] = ContrastBeforeAfter(synthetic, "synthetic", 62, left);
    EXPECT_GT(after, before * 0.7) << "columns from " << left;
  }
}

// ---- first variant: orientation field and envelopes -----------------------------------------

// Stripes whose grey level changes along the direction g (degrees, y downwards): the ridges run at
// g + 90.
Plane16 Stripes(int32_t rows, int32_t cols, double g, double period = 9.0) {
  Plane16 p(rows, cols);
  const double c = std::cos(g * M_PI / 180.0), s = std::sin(g * M_PI / 180.0);
  for (int32_t y = 0; y < rows; ++y)
    for (int32_t x = 0; x < cols; ++x)
      p.at(y, x) = static_cast<uint16_t>(128.0 + 100.0 * std::cos(2.0 * M_PI * (x * c + y * s) / period));
  return p;
}

TEST_F(RidgeEnhanceTest, OrientationOfStraightRidges) {
  for (const int32_t g : {0, 30, 45, 60, 90, 120, 150, 170}) {
    SCOPED_TRACE(testing::Message() << "gradient at " << g << " degrees");
    const Plane16 img = Stripes(50, 64, g);
    Plane16 ori(50, 64, 999);
    ASSERT_EQ(VxGetOriGraph(img.ptr(), 50, 64, 0, 0, ori.ptr()), 0);
    const int32_t want = (g + 90) % 180;
    for (int32_t y = 12; y < 38; ++y)
      for (int32_t x = 12; x < 52; ++x) {
        int32_t off = std::abs(ori.at(y, x) - want);
        off = std::min(off, 180 - off);
        ASSERT_LE(off, 3) << y << ", " << x << ": " << ori.at(y, x);
      }
    EXPECT_LE(*std::max_element(ori.data.begin(), ori.data.end()), 179);
  }
}

TEST_F(RidgeEnhanceTest, DirectionalMaximaFollowTheStepTables) {
  // One bright pixel spreads to the pixels that see it at steps 1..3 along their orientation.
  struct Case {
    uint16_t angle;
    std::set<std::pair<int32_t, int32_t>> along, across;  // offsets from the bright pixel
  };
  const Case cases[] = {
      {0, {{0, 1}, {0, 2}, {0, 3}, {0, -1}, {0, -2}, {0, -3}}, {{1, 0}, {2, 0}, {3, 0}, {-1, 0}, {-2, 0}, {-3, 0}}},
      {45, {{1, 1}, {2, 2}, {-1, -1}, {-2, -2}}, {{1, -1}, {2, -2}, {-1, 1}, {-2, 2}}},
      {225, {{1, 1}, {2, 2}, {-1, -1}, {-2, -2}}, {{1, -1}, {2, -2}, {-1, 1}, {-2, 2}}},  // taken modulo 180
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "angle " << c.angle);
    Plane16 img(15, 17, 10);
    img.at(7, 8) = 200;
    const Plane16 ori(15, 17, c.angle);
    for (const bool across : {false, true}) {
      Plane16 out(15, 17);
      ASSERT_EQ((across ? VxTextureVetOriRepair : VxTextureOriRepair)(img.ptr(), ori.ptr(), 15, 17, 0, out.ptr()), 0);
      const auto& lit = across ? c.across : c.along;
      for (int32_t y = 0; y < 15; ++y)
        for (int32_t x = 0; x < 17; ++x) {
          const bool bright = (y == 7 && x == 8) || lit.count({7 - y, 8 - x}) > 0;
          ASSERT_EQ(out.at(y, x), bright ? 200 : 10) << (across ? "across " : "along ") << y << ", " << x;
        }
    }
  }
  Plane16 out(15, 17);
  EXPECT_EQ(VxTextureOriRepair(nullptr, out.ptr(), 15, 17, 0, out.ptr()), -1);
  EXPECT_EQ(VxTextureVetOriRepair(out.ptr(), out.ptr(), 0, 17, 0, out.ptr()), -1);
}

TEST_F(RidgeEnhanceTest, EnvelopeStretchSpansTheRidges) {
  const Plane16 img = Stripes(48, 60, 30);
  Plane16 out(48, 60);
  ASSERT_EQ(VxOriRepair(img.ptr(), 48, 60, 0, 0, out.ptr()), 0);
  uint16_t lo = 255, hi = 0;
  for (int32_t y = 8; y < 40; ++y)
    for (int32_t x = 8; x < 52; ++x) {
      lo = std::min(lo, out.at(y, x));
      hi = std::max(hi, out.at(y, x));
    }
  EXPECT_LE(lo, 10);
  EXPECT_GE(hi, 245);
  EXPECT_LE(*std::max_element(out.data.begin(), out.data.end()), 255);
  // Flat: the envelopes meet, all 0. In place.
  Plane16 flat(48, 60, 70);
  ASSERT_EQ(VxOriRepair(flat.ptr(), 48, 60, 0, 0, flat.ptr()), 0);
  EXPECT_EQ(flat, Plane16(48, 60, 0));
}

TEST_F(RidgeEnhanceTest, OrientationStepsFailWithoutTouchingTheirOutput) {
  const Plane16 img = Stripes(20, 24, 45);
  Plane16 out(20, 24, 3);
  const Plane16 before = out;
  EXPECT_EQ(VxGetOriGraph(nullptr, 20, 24, 0, 0, out.ptr()), -1);
  EXPECT_EQ(VxGetOriGraph(img.ptr(), 20, 0, 0, 0, out.ptr()), -1);
  EXPECT_EQ(VxOriRepair(img.ptr(), 20, 24, 0, 0, nullptr), -1);
  EXPECT_EQ(VxOriRepair(img.ptr(), 0, 24, 0, 0, out.ptr()), -1);
  EXPECT_EQ(out, before);
  std::set<int32_t> oriCodes, envCodes;
  const Plane16 untouched = out;
  vxtest::ForEachAllocFailure([&] {
    const int32_t r = VxGetOriGraph(img.ptr(), 20, 24, 0, 0, out.ptr());
    if (VxTestAllocFaultFired()) {
      oriCodes.insert(r);
      EXPECT_EQ(out, before);
    }
  });
  vxtest::ForEachAllocFailure([&] {
    out = untouched;
    const int32_t r = VxOriRepair(img.ptr(), 20, 24, 0, 0, out.ptr());
    if (VxTestAllocFaultFired()) {
      envCodes.insert(r);
      EXPECT_EQ(out, untouched);
    }
  });
  EXPECT_EQ(oriCodes, (std::set<int32_t>{-2, -3}));
  EXPECT_EQ(envCodes, (std::set<int32_t>{-2, -3, -4}));
}

TEST_F(RidgeEnhanceTest, FirstChainRangeInPlaceAndFailures) {
  const Plane16 src = Touch(60, 48);
  Plane16 out(60, 48);
  ASSERT_EQ(VxImageEnhance_16u(src.ptr(), 60, 48, out.ptr()), 0);
  EXPECT_EQ(*std::min_element(out.data.begin(), out.data.end()), 0);
  EXPECT_EQ(*std::max_element(out.data.begin(), out.data.end()), 255);
  Plane16 same = src;
  ASSERT_EQ(VxImageEnhance_16u(same.ptr(), 60, 48, same.ptr()), 0);
  EXPECT_EQ(same, out);
  EXPECT_EQ(out, FirstChainFromParts(src));
  // It differs from the second chain (window 13, the Laplacian of Gaussian, two passes).
  Plane16 v2(60, 48);
  ASSERT_EQ(VxImageEnhance_16u_v2(src.ptr(), 60, 48, v2.ptr()), 0);
  EXPECT_NE(v2, out);

  const Plane16 small = Touch(24, 20);
  Plane16 dst(24, 20, 4);
  const Plane16 before = dst;
  EXPECT_EQ(VxImageEnhance_16u(nullptr, 24, 20, dst.ptr()), -1);
  EXPECT_EQ(VxImageEnhance_16u(small.ptr(), 24, 9, dst.ptr()), -1);
  std::set<int32_t> codes;
  vxtest::ForEachAllocFailure([&] {
    dst = before;
    const int32_t r = VxImageEnhance_16u(small.ptr(), 24, 20, dst.ptr());
    if (VxTestAllocFaultFired() && r != 0) {
      codes.insert(r);
      EXPECT_EQ(dst, before);
    }
  });
  // A fault inside the envelope stretch is skipped, so some faulted runs succeed.
  EXPECT_EQ(codes, (std::set<int32_t>{-2, -3, -4, -5}));
}

}  // namespace

}  // namespace ridge_enhance_test
