// Gabor kernel bank: the angle index table, the kernel formula against a reference written from
// it, the record's block handling, and both filters against a naive per-pixel reference.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "image/vx_alloc.h"
#include "image/vx_gabor.h"
#include "image/vx_test_hooks.h"
#include "test_support/vx_test.h"

namespace gabor_test {

namespace {

using vxtest::Plane;

// Fixture for every test below; the log_ member and LogTexts() used in the allocation-failure test
// come from vxtest::AlgoTest, and nothing is added here.
class GaborTest : public vxtest::AlgoTest {};

// ---- references written from the formulas ------------------------------------------------------

// Coefficients of one kernel, single precision; cosArg(yr) is the cosine argument before psi.
template <class Arg>
std::vector<float> RefKernel(int half, float gamma, float sigma, float theta, float psi, Arg cosArg) {
  // The kernel is a square of side 2*half+1 stored row-major, so half 3 gives 49 coefficients and
  // offset (i, j) lands at index (i+half)*size + j+half.
  const int size = 2 * half + 1;
  std::vector<float> k(static_cast<size_t>(size * size));
  const float c = std::cos(theta);
  // The sine is the non-negative root of 1 - cos², so it equals sin(theta) only while theta lies
  // in [0, pi].
  const float s = std::sqrt(1.0f - c * c);
  float sum = 0.0f;
  for (int i = -half; i <= half; ++i) {
    for (int j = -half; j <= half; ++j) {
      // xr and yr rotate the offset by theta with i as the first coordinate; at theta 0 they are
      // simply i and j, which the symmetry test relies on.
      const float xr = static_cast<float>(i) * c - static_cast<float>(j) * s;
      const float yr = static_cast<float>(j) * c + static_cast<float>(i) * s;
      // Gaussian envelope with gamma stretching along xr only. Every step is single precision so
      // that the result can be compared bit for bit with the library's kernel.
      const float g = std::exp(-0.5f * (gamma * gamma * xr * xr + yr * yr) / (sigma * sigma));
      k[static_cast<size_t>((i + half) * size + j + half)] = g * std::cos(cosArg(yr) + psi);
      sum += k[static_cast<size_t>((i + half) * size + j + half)];
    }
  }
  // Dividing by the sum of all coefficients makes the kernel sum to one; for the memcmp in
  // KernelFollowsTheFormula to pass, this summation and scaling must round exactly as the
  // library's do.
  const float inv = 1.0f / sum;
  for (auto& v : k) v *= inv;
  return k;
}

// The bank index by walking the bins: bin 0 is [0, h] and [180 - h, 180], bin b > 0 the angles
// whose offset from h falls in the b-th step.
int RefIndex(int64_t angle, double step) {
  while (angle > 180) angle -= 180;
  while (angle < 0) angle += 180;
  // Angles were first folded by steps of 180 into [0, 180]. 180 itself stays 180 rather than
  // becoming 0, and both ends land in bin 0 anyway.
  const float v = static_cast<float>(angle);
  const float h = static_cast<float>(step) / 2.0f;
  // With step 15, h is 7.5, so angles 0 to 7 and 173 to 180 give bin 0, as the table cases expect.
  if (v <= h || v >= 180.0f - h) return 0;
  // b counts how many whole steps v - h reaches. Angle 23 gives 15.5, which reaches 1*15 but not
  // 2*15, so b ends at 2; angle 90 gives 82.5 and ends at 6.
  int b = 1;
  while (v - h >= static_cast<float>(b) * static_cast<float>(step)) ++b;
  return b;
}

// The kernel is picked by the orientation plus 90 through the library's own index function, so
// this reference checks the convolution while AngleIndexTable checks the index. Taps outside the
// image are skipped and den sums only the taps used, so border pixels are renormalised by their
// partial weight.
template <class Out>
std::vector<Out> RefFilter(const Plane<uint8_t>& src, const Plane<uint8_t>& orient,
                           const std::vector<std::vector<float>>& bank, int half, float step, float maxOut) {
  const int size = 2 * half + 1;
  std::vector<Out> out(src.data.size());
  for (int y = 0; y < src.rows; ++y) {
    for (int x = 0; x < src.cols; ++x) {
      const int k = VxGaborAngleIndex(orient.at(y, x) + 90u, step);
      float num = 0.0f, den = 0.0f;
      for (int r = 0; r < size; ++r) {
        for (int q = 0; q < size; ++q) {
          const int yy = y - half + r, xx = x - half + q;
          if (yy < 0 || yy >= src.rows || xx < 0 || xx >= src.cols) continue;
          num += static_cast<float>(src.at(yy, xx)) * bank[k][r * size + q];
          den += bank[k][r * size + q];
        }
      }
      Out& o = out[static_cast<size_t>(y) * src.cols + x];
      // A weighted sum of exactly zero keeps the source pixel instead of dividing. Any other
      // quotient is clamped to [0, maxOut] and truncated toward zero by the cast, so 9.33 gives 9.
      if (num == 0.0f) {
        o = src.at(y, x);
      } else {
        const float v = num / den;
        o = v < 0.0f ? Out{0} : v > maxOut ? static_cast<Out>(maxOut) : static_cast<Out>(v);
      }
    }
  }
  return out;
}

// ---- the angle index ----------------------------------------------------------------------------

TEST_F(GaborTest, AngleIndexTable) {
  struct Case {
    // Every angle from..to is checked against one expected bin. Angles are passed as uint32_t, so
    // negative ones arrive as their two's-complement bit patterns.
    int32_t from, to;  // angles, inclusive
    float step;
    int32_t want;
  };
  // With step 15, 270 folds to 90 and lands in bin 6. With step 30 the half step is 15, so exactly
  // 15 and 165 still give bin 0.
  const Case cases[] = {
      {0, 7, 15.0f, 0},   {173, 180, 15.0f, 0},  {353, 360, 15.0f, 0}, {-7, 0, 15.0f, 0},    {8, 22, 15.0f, 1},
      {23, 37, 15.0f, 2}, {158, 172, 15.0f, 11}, {270, 270, 15.0f, 6}, {90, 90, 15.0f, 6},   {165, 165, 30.0f, 0},
      {15, 15, 30.0f, 0}, {16, 44, 30.0f, 1},    {45, 74, 30.0f, 2},   {188, 202, 15.0f, 1}, {-172, -158, 15.0f, 1},
  };
  for (const Case& c : cases) {
    for (int32_t a = c.from; a <= c.to; ++a) {
      EXPECT_EQ(VxGaborAngleIndex(static_cast<uint32_t>(a), c.step), c.want) << "angle " << a << " step " << c.step;
    }
  }
  // Every angle of a wide signed range agrees with the bin walk, for both banks' steps.
  for (double step : {15.000001, 15.0, static_cast<double>((3.1415927f / 8.0f) * 57.29578f), 30.0}) {
    for (int32_t a = -720; a <= 900; ++a) {
      ASSERT_EQ(VxGaborAngleIndex(static_cast<uint32_t>(a), static_cast<float>(step)), RefIndex(a, step))
          << "angle " << a << " step " << step;
    }
  }
  // Far-off values are wrapped without looping over them.
  EXPECT_EQ(VxGaborAngleIndex(static_cast<uint32_t>(INT32_MIN), 15.0f), RefIndex(INT32_MIN % 180 + 180, 15.0));
  // (x - 1) % 180 + 1 maps a positive x into [1, 180], the same range RefIndex's own fold gives
  // for positive angles.
  EXPECT_EQ(VxGaborAngleIndex(static_cast<uint32_t>(INT32_MAX), 15.0f), RefIndex((INT32_MAX - 1) % 180 + 1, 15.0));
}

// ---- the kernel ---------------------------------------------------------------------------------

TEST_F(GaborTest, KernelFollowsTheFormula) {
  struct Case {
    VxGaborParam p;
  };
  const Case cases[] = {
      {{1.0f, 1.9f, 0.0f, 0.0f, 5u, 3}},
      {{0.5f, 2.5f, 0.7853982f, 0.3f, 7u, 4}},
      {{2.0f, 1.0f, 2.9f, -1.0f, 3u, 1}},
      {{1.0f, 3.0f, 3.1415927f, 0.0f, 9u, 0}},
  };
  for (const Case& c : cases) {
    VxGaborKernel k{0, nullptr};
    // GenGaborFilter sets k.size and allocates k.coef, which the test releases with VxSafeFree
    // after each case.
    ASSERT_EQ(GenGaborFilter(&c.p, &k), 0);
    ASSERT_EQ(k.size, 2 * c.p.half + 1);
    const float lambda = static_cast<float>(c.p.lambda);
    // The cosine argument is 2π·yr/lambda, with 6.2831855f being 2π in single precision.
    const auto want = RefKernel(c.p.half, c.p.gamma, c.p.sigma, c.p.theta, c.p.psi,
                                [lambda](float yr) { return yr * 6.2831855f / lambda; });
    // memcmp demands identical bits rather than closeness, so any reordering of the float
    // arithmetic on either side shows up here.
    EXPECT_EQ(0, std::memcmp(k.coef, want.data(), want.size() * sizeof(float))) << "half " << c.p.half;
    VxSafeFree(k.coef);
  }
}

TEST_F(GaborTest, ThetaZeroKernelIsSymmetricAndSumsToOne) {
  // With theta 0 and psi 0, xr = i and yr = j, so both the envelope and the cosine are even in
  // each offset and the kernel must mirror across both axes.
  const VxGaborParam p{0.8f, 2.0f, 0.0f, 0.0f, 6u, 4};
  VxGaborKernel k{0, nullptr};
  ASSERT_EQ(GenGaborFilter(&p, &k), 0);
  const int n = k.size;
  double sum = 0.0;
  for (int r = 0; r < n; ++r) {
    for (int c = 0; c < n; ++c) {
      sum += k.coef[r * n + c];
      // Row r must equal row n-1-r and column c must equal column n-1-c exactly, not merely within
      // a tolerance.
      EXPECT_EQ(k.coef[r * n + c], k.coef[(n - 1 - r) * n + c]) << r << "," << c;
      EXPECT_EQ(k.coef[r * n + c], k.coef[r * n + (n - 1 - c)]) << r << "," << c;
    }
  }
  EXPECT_NEAR(sum, 1.0, 1e-5);
  VxSafeFree(k.coef);
}

TEST_F(GaborTest, ReusedRecordFreesItsBlockAndRefusalsLeaveNoBlock) {
  VxGaborParam p{1.0f, 1.9f, 0.5f, 0.0f, 5u, 3};
  VxGaborKernel k{0, nullptr};
  ASSERT_EQ(GenGaborFilter(&p, &k), 0);
  // live is the allocator's count of outstanding blocks once the first kernel exists.
  const uint32_t live = VxGetSafeAllocCount();
  p.half = 5;
  // Regenerating into the same record with half 5 releases the old block, so the live count stays
  // put while the side becomes 11.
  ASSERT_EQ(GenGaborFilter(&p, &k), 0);
  EXPECT_EQ(VxGetSafeAllocCount(), live);
  EXPECT_EQ(k.size, 11);
  // A refused block: -2, the old block freed and none in its place.
  VxTestFailNthAlloc(1);
  // The refused allocation returns -2 with the previous block already released, so the count drops
  // by one and coef is left null.
  EXPECT_EQ(GenGaborFilter(&p, &k), -2);
  VxTestFailNthAlloc(0);
  EXPECT_EQ(k.coef, nullptr);
  EXPECT_EQ(VxGetSafeAllocCount(), live - 1);
  // Bad arguments.
  EXPECT_EQ(GenGaborFilter(&p, nullptr), -1);
  EXPECT_EQ(GenGaborFilter(nullptr, &k), -1);
  p.half = -1;
  EXPECT_EQ(GenGaborFilter(&p, &k), -1);
  // A size whose block does not fit the allocator is refused, not wrapped.
  p.half = 32767;
  // Half 32767 gives 65535 per side, 4294836225 coefficients, whose byte count exceeds 32 bits.
  // The call must report -2 and leave coef null.
  EXPECT_EQ(GenGaborFilter(&p, &k), -2);
  EXPECT_EQ(k.coef, nullptr);
}

// ---- the filters --------------------------------------------------------------------------------

struct FilterCase {
  int32_t rows, cols;
  uint32_t seed;
};
// The shapes include a single row and a single column, narrower than every kernel here, so most
// taps fall outside the image; 40x196 gives long rows.
const FilterCase kFilterCases[] = {{13, 7, 1}, {7, 13, 2}, {40, 196, 3}, {1, 9, 4}, {9, 1, 5}, {23, 31, 6}};

TEST_F(GaborTest, GeneralFilterEqualsTheNaiveReference) {
  struct Bank {
    float gamma, sigma;
    uint8_t n;
    uint32_t lambda;
    int32_t half;
  };
  // Each bank holds n kernels at theta 0, pi/n, 2pi/n and so on, with its own lambda and half;
  // half 1 gives 3x3 kernels.
  const Bank banks[] = {{1.0f, 1.9f, 12, 5, 3}, {0.6f, 3.0f, 8, 9, 5}, {1.5f, 1.2f, 5, 4, 1}};
  for (const FilterCase& fc : kFilterCases) {
    const auto src = vxtest::RandomPlane<uint8_t>(fc.rows, fc.cols, fc.seed, 0, 255);
    const auto orient = vxtest::RandomPlane<uint8_t>(fc.rows, fc.cols, fc.seed + 100, 0, 180);
    for (const Bank& b : banks) {
      std::vector<std::vector<float>> bank;
      float theta = 0.0f;
      for (int k = 0; k < b.n; ++k) {
        const float lambda = static_cast<float>(b.lambda);
        bank.push_back(
            RefKernel(b.half, b.gamma, b.sigma, theta, 0.0f, [lambda](float yr) { return yr * 6.2831855f / lambda; }));
        // theta grows as a running float sum, not as k*pi/n, so kernel k carries the rounding of k
        // additions.
        theta += 3.1415927f / static_cast<float>(b.n);
      }
      // The bin step is the kernel spacing in degrees: n 12 gives about 15 and n 8 about 22.5.
      const float step = (3.1415927f / static_cast<float>(b.n)) * 57.29578f;
      const auto want = RefFilter<uint8_t>(src, orient, bank, b.half, step, 255.0f);
      // Prefilling with 7 makes any pixel the filter leaves unwritten show up as a mismatch.
      std::vector<uint8_t> out(src.data.size(), 7);
      ASSERT_EQ(AutoGaborFilter(src.ptr(), orient.ptr(), static_cast<uint16_t>(fc.rows), static_cast<uint16_t>(fc.cols),
                                b.gamma, b.sigma, b.n, b.lambda, b.half, out.data()),
                0);
      EXPECT_EQ(out, want) << fc.rows << "x" << fc.cols << " n " << int{b.n};
      // In place gives the same.
      auto inPlace = src;
      // Passing one buffer as both source and destination checks that every output still reads the
      // original neighbours, not pixels already filtered.
      ASSERT_EQ(AutoGaborFilter(inPlace.ptr(), orient.ptr(), static_cast<uint16_t>(fc.rows),
                                static_cast<uint16_t>(fc.cols), b.gamma, b.sigma, b.n, b.lambda, b.half, inPlace.ptr()),
                0);
      EXPECT_EQ(inPlace.data, want);
    }
  }
}

TEST_F(GaborTest, FixedBankFilterEqualsTheNaiveReference) {
  for (const FilterCase& fc : kFilterCases) {
    const auto src = vxtest::RandomPlane<uint8_t>(fc.rows, fc.cols, fc.seed, 0, 255);
    const auto orient = vxtest::RandomPlane<uint8_t>(fc.rows, fc.cols, fc.seed + 100, 0, 180);
    // The fixed-bank entry gets 0 for n, lambda and half. Its reference is twelve 7x7 kernels
    // spaced by 0.2617994 (pi/12), a cosine factor of 1.2566371 (2π/5), a bin step of 15.000001
    // and a 16-bit ceiling of 65535.
    for (float sigma : {1.9f, 0.9f, 4.0f}) {
      std::vector<std::vector<float>> bank;
      float theta = 0.0f;
      for (int k = 0; k < 12; ++k) {
        bank.push_back(RefKernel(3, 1.0f, sigma, theta, 0.0f, [](float yr) { return yr * 1.2566371f; }));
        theta += 0.2617994f;
      }
      const auto want = RefFilter<uint16_t>(src, orient, bank, 3, 15.000001f, 65535.0f);
      std::vector<uint16_t> out(src.data.size(), 7);
      ASSERT_EQ(AutoGaborFilter16Core(src.ptr(), orient.ptr(), static_cast<uint16_t>(fc.rows),
                                      static_cast<uint16_t>(fc.cols), 1.0f, sigma, 0, 0, 0, out.data()),
                0);
      EXPECT_EQ(out, want) << fc.rows << "x" << fc.cols << " sigma " << sigma;
    }
  }
}

// The quotient num / den of a uniform window is the value up to single-precision rounding, and
// the truncation takes a quotient just below it one step down: the value or one less, never
// more, at the border as inside (the sum of the used taps renormalises).
TEST_F(GaborTest, UniformImageKeepsItsValueUpToTheBorder) {
  for (const FilterCase& fc : kFilterCases) {
    for (uint8_t value : {uint8_t{1}, uint8_t{97}, uint8_t{200}, uint8_t{255}}) {
      const Plane<uint8_t> src(fc.rows, fc.cols, value);
      const auto orient = vxtest::RandomPlane<uint8_t>(fc.rows, fc.cols, fc.seed, 0, 180);
      std::vector<uint8_t> out8(src.data.size(), 0);
      std::vector<uint16_t> out16(src.data.size(), 0);
      ASSERT_EQ(AutoGaborFilter(src.ptr(), orient.ptr(), static_cast<uint16_t>(fc.rows), static_cast<uint16_t>(fc.cols),
                                1.0f, 1.9f, 12, 5, 3, out8.data()),
                0);
      ASSERT_EQ(AutoGaborFilter16Core(src.ptr(), orient.ptr(), static_cast<uint16_t>(fc.rows),
                                      static_cast<uint16_t>(fc.cols), 1.0f, 1.9f, 0, 0, 0, out16.data()),
                0);
      // Every pixel is checked, borders included, for both output widths and for the single-row
      // and single-column images.
      for (size_t i = 0; i < src.data.size(); ++i) {
        ASSERT_TRUE(out8[i] == value || out8[i] + 1 == value)
            << fc.rows << "x" << fc.cols << " at " << i << ": " << int{out8[i]};
        ASSERT_TRUE(out16[i] == value || out16[i] + 1 == value)
            << fc.rows << "x" << fc.cols << " at " << i << ": " << out16[i];
      }
    }
  }
}

TEST_F(GaborTest, ZeroWeightedSumKeepsTheSourcePixel) {
  // Left 1, right -1, top 0.25, centre 0: the row 5 7 5 under a zero top row sums to exactly 0.
  float coef[9] = {0.0f, 0.25f, 0.0f, 1.0f, 0.0f, -1.0f, 0.0f, 0.0f, 0.0f};
  // A one-kernel bank of side 3, coefficients row-major: index 1 is the top tap, 3 the left, 4 the
  // centre and 5 the right.
  const VxGaborKernel bank[1] = {{3, coef}};
  Plane<uint8_t> src(2, 3, 0);
  src.at(1, 0) = 5;
  src.at(1, 1) = 7;
  src.at(1, 2) = 5;
  const Plane<uint8_t> orient(2, 3, 0);
  std::vector<uint8_t> out8(6, 99);
  std::vector<uint16_t> out16(6, 99);
  ASSERT_EQ(VxGaborBankFilter_8u(src.ptr(), orient.ptr(), 2, 3, bank, 1, 15.0f, out8.data()), 0);
  ASSERT_EQ(VxGaborBankFilter_16u(src.ptr(), orient.ptr(), 2, 3, bank, 1, 15.0f, out16.data()), 0);
  // Index 4 is row 1, column 1, whose weighted sum is exactly zero, so both widths keep the source
  // 7.
  EXPECT_EQ(out8[4], 7);
  EXPECT_EQ(out16[4], 7);
  // (1, 0): the top tap (0.25 over 0), the centre and the right tap (-1 over 7) lie inside:
  // num -7, den -0.75, so 9.
  EXPECT_EQ(out8[3], 9);
  // (0, 1): left 0, right 0, bottom row outside the top tap's reach: num 0, the source 0 kept.
  EXPECT_EQ(out8[1], 0);
}

TEST_F(GaborTest, QuotientsClampToTheOutputRange) {
  // A single tap of weight -1 over 200 with a 0.5 centre: num -200 + 0.5 x 10, den -0.5: 390.
  float coef[9] = {0.0f, 0.0f, 0.0f, 0.0f, 0.5f, -1.0f, 0.0f, 0.0f, 0.0f};
  // Same row-major layout: 0.5 at the centre and -1 on the right tap.
  const VxGaborKernel bank[1] = {{3, coef}};
  Plane<uint8_t> src(1, 2, 0);
  src.at(0, 0) = 10;
  src.at(0, 1) = 200;
  const Plane<uint8_t> orient(1, 2, 0);
  std::vector<uint8_t> out8(2, 99);
  std::vector<uint16_t> out16(2, 99);
  ASSERT_EQ(VxGaborBankFilter_8u(src.ptr(), orient.ptr(), 1, 2, bank, 1, 15.0f, out8.data()), 0);
  ASSERT_EQ(VxGaborBankFilter_16u(src.ptr(), orient.ptr(), 1, 2, bank, 1, 15.0f, out16.data()), 0);
  // The 8-bit variant clamps 390 to 255, while the 16-bit one keeps it.
  EXPECT_EQ(out8[0], 255);
  EXPECT_EQ(out16[0], 390);
  // (0, 1): 200 x 0.5 = 100 over 0.5: 200.
  EXPECT_EQ(out8[1], 200);
}

TEST_F(GaborTest, BadArgumentsAreRefusedBeforeAnyAllocation) {
  const Plane<uint8_t> src(5, 6, 3), orient(5, 6, 0);
  std::vector<uint8_t> out(30, 9);
  std::vector<uint16_t> out16(30, 9);
  const uint8_t* s = src.ptr();
  const uint8_t* o = orient.ptr();
  struct Case {
    const char* what;
    const uint8_t *src, *orient;
    bool dst;
    float gamma, sigma;
    uint8_t n;
    uint32_t lambda;
    int32_t half;
  };
  // Each case breaks exactly one argument: a null pointer, gamma 0.001, sigma 0 or NaN, or a zero
  // n, lambda or half.
  const Case cases[] = {
      {"null src", nullptr, o, true, 1, 1, 4, 5, 2},
      {"null orient", s, nullptr, true, 1, 1, 4, 5, 2},
      {"null dst", s, o, false, 1, 1, 4, 5, 2},
      {"gamma 0.001", s, o, true, 0.001f, 1, 4, 5, 2},
      {"sigma 0", s, o, true, 1, 0, 4, 5, 2},
      {"sigma NaN", s, o, true, 1, NAN, 4, 5, 2},
      {"n 0", s, o, true, 1, 1, 0, 5, 2},
      {"lambda 0", s, o, true, 1, 1, 4, 0, 2},
      {"half 0", s, o, true, 1, 1, 4, 5, 0},
  };
  const uint32_t live = VxGetSafeAllocCount();
  for (const Case& c : cases) {
    VxTestFailNthAlloc(1);  // any allocation would be refused and show as a -2
    EXPECT_EQ(
        AutoGaborFilter(c.src, c.orient, 5, 6, c.gamma, c.sigma, c.n, c.lambda, c.half, c.dst ? out.data() : nullptr),
        -1)
        << c.what;
    // The 16-bit core always gets 0 for n, lambda and half, so cases whose only fault is one of
    // those are not tried on it.
    if (c.n != 0 && c.lambda != 0 && c.half != 0) {
      EXPECT_EQ(AutoGaborFilter16Core(c.src, c.orient, 5, 6, c.gamma, c.sigma, 0, 0, 0, c.dst ? out16.data() : nullptr),
                -1)
          << c.what;
    }
    // No injected fault firing shows the refusal came before any allocation was attempted.
    EXPECT_FALSE(VxTestAllocFaultFired()) << c.what;
    VxTestFailNthAlloc(0);
  }
  // Refused calls leave no blocks behind and never touch either destination's fill.
  EXPECT_EQ(VxGetSafeAllocCount(), live);
  EXPECT_EQ(out, std::vector<uint8_t>(30, 9));
  EXPECT_EQ(out16, std::vector<uint16_t>(30, 9));
}

TEST_F(GaborTest, AllocationFailuresFreeEverythingAndLeaveDstUntouched) {
  const auto src = vxtest::RandomPlane<uint8_t>(9, 14, 11, 0, 255);
  const auto orient = vxtest::RandomPlane<uint8_t>(9, 14, 12, 0, 180);
  int coefFailures = 0;
  // The body handles two kinds of run, one where the injected failure hit an allocation and one
  // where it did not; the latter must succeed with 0.
  const int runs8 = vxtest::ForEachAllocFailure([&] {
    // The log is cleared per run so that each run's messages are counted only once in
    // coefFailures.
    log_.Clear();
    std::vector<uint8_t> out(src.data.size(), 77);
    const int32_t ret = AutoGaborFilter(src.ptr(), orient.ptr(), 9, 14, 1.0f, 2.0f, 6, 5, 2, out.data());
    if (!VxTestAllocFaultFired()) {
      EXPECT_EQ(ret, 0);
      return;
    }
    EXPECT_EQ(ret, -2);
    // A failed call must leave the destination at its 77 fill.
    EXPECT_EQ(out, std::vector<uint8_t>(src.data.size(), 77));
    for (const std::string& t : LogTexts()) {
      // Only this exact text counts, so the message wording is part of what is tested.
      if (t == "veltrix-lib:AutoGaborFilter...GenGaborFilter malloc fail, ret = -2\n") ++coefFailures;
    }
  });
  EXPECT_EQ(runs8, 1 + 6 + 1);  // the bank array, six coefficient blocks, the source copy
  EXPECT_EQ(coefFailures, 6);   // only the coefficient blocks are logged
  coefFailures = 0;
  const int runs16 = vxtest::ForEachAllocFailure([&] {
    log_.Clear();
    std::vector<uint16_t> out(src.data.size(), 77);
    // sigma 1.9 with the 16-bit core's twelve-kernel bank, whose twelve coefficient blocks give
    // the 1 + 12 + 1 runs checked below.
    const int32_t ret = AutoGaborFilter16Core(src.ptr(), orient.ptr(), 9, 14, 1.0f, 1.9f, 0, 0, 0, out.data());
    if (!VxTestAllocFaultFired()) {
      EXPECT_EQ(ret, 0);
      return;
    }
    EXPECT_EQ(ret, -2);
    EXPECT_EQ(out, std::vector<uint16_t>(src.data.size(), 77));
    for (const std::string& t : LogTexts()) {
      // The 16-bit message ends in " ;" before the newline, unlike the 8-bit one, and must match
      // exactly.
      if (t == "veltrix-lib:AutoGaborFilter16...GenGaborFilter malloc fail, ret = -2 ;\n") ++coefFailures;
    }
  });
  EXPECT_EQ(runs16, 1 + 12 + 1);
  EXPECT_EQ(coefFailures, 12);
}

}  // namespace

}  // namespace gabor_test
