// Gabor and directional filtering: bins, half sampling and both filters against per-pixel
// references, orientation conventions on a ring frame, odd and non-square sizes, the stand-alone
// pieces, and refused memory.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "image/vx_gabor.h"
#include "image/vx_local_stats.h"
#include "image/vx_test_hooks.h"
#include "quality/vx_gabor_dir.h"
#include "test_support/vx_synth.h"
#include "test_support/vx_test.h"

namespace gabor_dir_test {

namespace {

using vxtest::Plane;

// Adds nothing to the shared fixture; the tests below use its log_ capture and LogTexts() to check
// what a failing call reports.
class GaborDirTest : public vxtest::AlgoTest {};

TEST_F(GaborDirTest, KernelBins) {
  // Directional bins as the reference in DirectionalSmoothingEqualsThePerPixelReference computes
  // them: 0..7 and 174..180 give kernel 0, otherwise 1 + (m - 7) / 14, so 20 gives 1 and 21 gives
  // 2. Angles past 180 behave as their value less 180: 187 acts as 7, and 194 as 14.
  const std::pair<uint32_t, int32_t> dir[] = {{7, 0},  {174, 0},  {180, 0}, {8, 1},   {20, 1},
                                              {21, 2}, {173, 12}, {1, 0},   {187, 0}, {194, 1}};
  for (auto [m, k] : dir) EXPECT_EQ(VxDirKernelIndex(m), k) << m;
  // Every angle from 0 to 180 picks one of the 13 kernels 0..12.
  for (uint32_t m = 0; m <= 180; ++m) EXPECT_LT(VxDirKernelIndex(m), 13) << m;
  // The Gabor bins of a ridge orientation o: kernel VxGaborAngleIndex(o + 90, 15.000001).
  const std::pair<uint32_t, int32_t> gabor[] = {{0, 6}, {90, 0}, {97, 0}, {98, 1}, {135, 3}};
  // The pairs show wrapping by 180, then rounding to the nearest 15-degree bin: 90 + 97 = 187
  // leaves 7, and 7 / 15 = 0.47 gives bin 0; 188 leaves 8, and 0.53 gives bin 1; 225 leaves 45,
  // bin 3.
  for (auto [o, k] : gabor) EXPECT_EQ(VxGaborAngleIndex(o + 90, 15.000001f), k) << o;
}

// Half sampling in its three steps, in order: border columns, border rows (winning at the corners),
// then the [1 2 1]^2 interior at every even (y, x) with y < rows - 2 and x <= cols - 3, which on odd
// sides reaches the last half row or column and overwrites it.
template <class T>
Plane<T> RefHalf(const Plane<T>& s) {
  // Halving truncates, so an odd source drops its last row or column from the half grid.
  const int hh = s.rows / 2, hw = s.cols / 2;
  Plane<T> h(hh, hw);
  // A half side of 0 (a source of one row or column) gives an empty plane and reads nothing.
  if (hh < 1 || hw < 1) return h;
  // Left half column from source column 0 and right half column from the last source column, both
  // at even source rows.
  for (int y = 0; y < hh; ++y) h.at(y, 0) = s.at(2 * y, 0), h.at(y, hw - 1) = s.at(2 * y, s.cols - 1);
  // These writes come after the column writes, so the corners take their values from the top and
  // bottom source rows.
  for (int x = 0; x < hw; ++x) h.at(0, x) = s.at(0, 2 * x), h.at(hh - 1, x) = s.at(s.rows - 1, 2 * x);
  // For 7 columns sx runs over 2 and 4, filling half columns 1 and 2. Half column 2 is hw - 1, so
  // the border value is overwritten. With 6 columns only sx = 2 runs and the right border stays.
  for (int sy = 2; s.rows > 4 && s.cols > 4 && sy < s.rows - 2; sy += 2)
    for (int sx = 2; sx <= s.cols - 3; sx += 2) {
      // The weights sum to 16, so even 16 x 65535 fits in 32 bits before the shift.
      uint32_t v = 0;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
          v += uint32_t(s.at(sy + dy, sx + dx)) * (2 - std::abs(dy)) * (2 - std::abs(dx));
      // The shift by 4 divides by the weight total and truncates.
      h.at(sy / 2, sx / 2) = T(v >> 4);
    }
  return h;
}

TEST_F(GaborDirTest, HalfSamplingEqualsTheBruteForce) {
  // Odd, swapped, tiny (2 x 9 gives one half row) and sensor-shaped sizes. Each case seeds its
  // planes from its own size.
  for (auto [r, c] : {std::pair{40, 196}, {196, 40}, {13, 7}, {7, 13}, {6, 6}, {5, 5}, {2, 9}, {41, 61}}) {
    const auto s16 = vxtest::RandomPlane<uint16_t>(r, c, uint32_t(r * c), 0, 65535);
    const auto s8 = vxtest::RandomPlane<uint8_t>(r, c, uint32_t(r + c), 0, 255);
    Plane<uint16_t> h16(r / 2, c / 2);
    Plane<uint8_t> h8(r / 2, c / 2);
    // Argument order: source, rows, cols, half rows, half cols, 0, destination.
    VxHalfSample_16u(s16.ptr(), r, c, r / 2, c / 2, 0, h16.ptr());
    VxHalfSample_8u(s8.ptr(), r, c, r / 2, c / 2, 0, h8.ptr());
    EXPECT_EQ(h16, RefHalf(s16)) << r << "x" << c;
    EXPECT_EQ(h8, RefHalf(s8)) << r << "x" << c;
  }
  // A half size the source cannot hold writes nothing.
  Plane<uint8_t> one(1, 8, 9), out(1, 4, 3);
  // One source row cannot give one half row, so the output keeps its fill of 3.
  VxHalfSample_8u(one.ptr(), 1, 8, 1, 4, 0, out.ptr());
  EXPECT_EQ(out, Plane<uint8_t>(1, 4, 3));
}

TEST_F(GaborDirTest, ConstantPlanes) {
  const Plane<uint8_t> flat8(24, 30, 77);
  const Plane<uint16_t> flat16(24, 30, 77);
  Plane<uint8_t> ridge(24, 30, 0), grad(24, 30, 0);
  const auto half = RefHalf(flat8);
  // The half plane is passed as its columns (15), then its rows (12), then the full-size map and
  // its row stride (30). On a flat frame every orientation comes out 135.
  VxBlockRidgeOrient(half.ptr(), 15, 12, ridge.ptr(), 30);
  EXPECT_EQ(ridge, Plane<uint8_t>(24, 30, 135));
  ASSERT_EQ(VxGradOrientHalf(flat16.ptr(), 24, 30, 2, grad.ptr()), 0);
  // A flat gradient reads 180, the same value VxDoubleAngleToDegrees gives for zero products.
  EXPECT_EQ(grad, Plane<uint8_t>(24, 30, 180));
  Plane<uint16_t> out(24, 30);
  ASSERT_EQ(AutoGaborFilter16(flat8.ptr(), 24, 30, out.ptr()), 0);
  // The filters' weights are normalised, so a flat 77 comes back as 77 or, by float rounding, one
  // below.
  for (uint16_t v : out.data) ASSERT_TRUE(v == 77 || v == 76) << v;
  // Unlike AutoGaborFilter16, this call takes columns before rows.
  ASSERT_EQ(VxGaussDirConvol(flat16.ptr(), 30, 24, 1.2f, 5, 0.1f, out.ptr()), 0);
  for (uint16_t v : out.data) ASSERT_TRUE(v == 77 || v == 76) << v;
}

TEST_F(GaborDirTest, OddAndNonSquareMapsCoverTheirBlocks) {
  for (auto [r, c] : {std::pair{196, 40}, {40, 196}, {13, 7}, {7, 13}, {41, 61}}) {
    const auto src = vxtest::RandomPlane<uint16_t>(r, c, 5, 0, 255);
    Plane<uint8_t> grad(r, c, 0), ridge(r, c, 0);
    ASSERT_EQ(VxGradOrientHalf(src.ptr(), r, c, 2, grad.ptr()), 0);
    Plane<uint8_t> s8(r, c);
    // The random values are at most 255, so the narrowing keeps them exactly.
    for (size_t i = 0; i < s8.data.size(); ++i) s8.data[i] = uint8_t(src.data[i]);
    const auto half = RefHalf(s8);
    VxBlockRidgeOrient(half.ptr(), c / 2, r / 2, ridge.ptr(), c);
    for (int y = 0; y < r; ++y)
      for (int x = 0; x < c; ++x) {
        // Only whole 2 x 2 blocks are covered; the last row or column of an odd side is not. The
        // gradient map is nonzero exactly there, and the ridge map stays 0 outside.
        const bool covered = y < 2 * (r / 2) && x < 2 * (c / 2);
        ASSERT_EQ(grad.at(y, x) != 0, covered) << r << "x" << c << " " << y << "," << x;
        ASSERT_LE(grad.at(y, x), 180);
        ASSERT_LE(ridge.at(y, x), 179);
        if (!covered) {
          ASSERT_EQ(ridge.at(y, x), 0);
        }
      }
  }
}

// Rings around the core: the ridge orientation follows the tangent, the gradient the radius.
TEST_F(GaborDirTest, RingFrameOrientationConventions) {
  vxtest::SynthFrameOptions opt;
  opt.rows = 160;
  opt.cols = 200;
  opt.halfRows = 2.0;
  opt.halfCols = 2.0;
  opt.period = 9.0;
  const auto frame = vxtest::SynthFingerFrame(opt);
  // The gradient step reads 16-bit planes, so the 8-bit frame is widened.
  Plane<uint16_t> f16(opt.rows, opt.cols);
  for (size_t i = 0; i < f16.data.size(); ++i) f16.data[i] = frame.data[i];
  Plane<uint8_t> grad(opt.rows, opt.cols, 0), ridge(opt.rows, opt.cols, 0);
  ASSERT_EQ(VxGradOrientHalf(f16.ptr(), opt.rows, opt.cols, 2, grad.ptr()), 0);
  const auto half = RefHalf(frame);
  VxBlockRidgeOrient(half.ptr(), opt.cols / 2, opt.rows / 2, ridge.ptr(), opt.cols);
  // The core position comes from the options' fractional core row and column, left at their
  // defaults.
  const double cy = opt.coreRow * opt.rows, cx = opt.coreCol * opt.cols;
  // Distance between two axial angles modulo 180: 170 against 10 gives 20, not 160.
  auto off = [](double a, double b) {
    double d = std::fmod(std::abs(a - b), 180.0);
    return std::min(d, 180.0 - d);
  };
  int checked = 0, ridgeOff = 0, gradOff = 0;
  for (int y = 30; y < opt.rows - 30; ++y)
    for (int x = 30; x < opt.cols - 30; ++x) {
      // Within 24 pixels of the core, and in the 30-pixel frame border, the rings give no clear
      // direction; those pixels are skipped.
      if (std::hypot(y - cy, x - cx) < 24) continue;
      // atan2 gives -180..180. The modulo in off makes -45 and 135 the same axis.
      const double radial = std::atan2(y - cy, x - cx) * 180.0 / M_PI;
      ++checked;
      if (off(ridge.at(y, x), radial + 90) > 15) ++ridgeOff;
      if (off(grad.at(y, x), radial) > 15) ++gradOff;
    }
  // The limits of 15 degrees must hold at every one of the more than 5000 pixels checked.
  EXPECT_GT(checked, 5000);
  EXPECT_EQ(ridgeOff, 0) << "of " << checked;
  EXPECT_EQ(gradOff, 0) << "of " << checked;
}

std::vector<float> RefDirKernel(int r, float a, float spread, float theta) {
  // The sine is taken as a non-negative root, which matches the true sine only for theta in 0..pi.
  // The bank's largest angle is 13 x 0.2244 = 2.92.
  const float c = std::cos(theta), s = std::sqrt(1.0f - c * c);
  const float rs = float(r) * spread;
  // coef is negative, so the weights fall off with distance. The factor a stretches u against v.
  const float coef = (-0.5f / (rs * rs * 3.1415927f)) / (a * a + 1.0f);
  std::vector<float> w;
  float sum = 0;
  for (int i = -r; i <= r; ++i)
    for (int j = -r; j <= r; ++j) {
      const float u = float(i) * c - float(j) * s, v = float(j) * c + float(i) * s;
      w.push_back(std::exp((a * a * u * u + v * v) * coef));
      sum += w.back();
    }
  // Weights are scaled to sum to 1 in float.
  const float inv = 1.0f / sum;
  for (float& v : w) v *= inv;
  return w;
}

// Each pixel uses the kernel its index picks. Taps off the frame are skipped, and the sum is
// divided by the weights that remain. A zero sum copies the source pixel. Otherwise the result is
// clamped to 0..maxOut and truncated on conversion.
template <class In, class Out>
std::vector<Out> RefPass(const Plane<In>& src, const std::vector<std::vector<float>>& bank, int r,
                         const std::vector<int>& index, float maxOut) {
  const int size = 2 * r + 1;
  std::vector<Out> out(src.data.size());
  for (int y = 0; y < src.rows; ++y)
    for (int x = 0; x < src.cols; ++x) {
      const auto& k = bank[size_t(index[size_t(y * src.cols + x)])];
      float num = 0, den = 0;
      for (int i = 0; i < size; ++i)
        for (int j = 0; j < size; ++j) {
          const int yy = y - r + i, xx = x - r + j;
          if (yy < 0 || yy >= src.rows || xx < 0 || xx >= src.cols) continue;
          num += float(src.at(yy, xx)) * k[size_t(i * size + j)];
          den += k[size_t(i * size + j)];
        }
      Out& o = out[size_t(y * src.cols + x)];
      if (num == 0) {
        o = Out(src.at(y, x));
      } else {
        const float q = num / den;
        o = q < 0 ? Out(0) : q > maxOut ? Out(maxOut) : Out(q);
      }
    }
  return out;
}

TEST_F(GaborDirTest, DirectionalSmoothingEqualsThePerPixelReference) {
  for (auto [w, h] : {std::pair{40, 196}, {196, 40}, {13, 7}, {7, 13}, {41, 61}}) {
    const auto src = vxtest::RandomPlane<uint16_t>(h, w, uint32_t(w * 3 + h), 0, 255);
    Plane<uint8_t> map(h, w, 0);
    ASSERT_EQ(VxGradOrientHalf(src.ptr(), h, w, 2, map.ptr()), 0);
    // Radius 5 gives 11 x 11 kernels; radius 3 gives 7 x 7.
    for (int r : {5, 3}) {
      std::vector<std::vector<float>> bank;
      float theta = 0;
      // Theta is accumulated in float step by step, so the stand-alone check below rebuilds the
      // same angle by repeated addition.
      for (int k = 0; k < 14; ++k, theta += 0.22439947724342346f) bank.push_back(RefDirKernel(r, 1.2f, 0.1f, theta));
      std::vector<int> index;
      // This is the same binning that KernelBins checks.
      for (uint8_t m : map.data) index.push_back(m <= 7 || m > 173 ? 0 : 1 + (m - 7) / 14);
      const auto want = RefPass<uint16_t, uint16_t>(src, bank, r, index, 65535.0f);
      Plane<uint16_t> out(h, w);
      ASSERT_EQ(VxGaussDirConvol(src.ptr(), w, h, 1.2f, r, 0.1f, out.ptr()), 0);
      EXPECT_EQ(out.data, want) << w << "x" << h << " r " << r;
      auto inPlace = src;
      ASSERT_EQ(VxGaussDirConvol(inPlace.ptr(), w, h, 1.2f, r, 0.1f, inPlace.ptr()), 0);
      // The in-place result is equal, so the filter never reads pixels it has already written.
      EXPECT_EQ(inPlace.data, want);
    }
  }
  // The stand-alone kernel is the bank's.
  VxDirGaussKernel k{0, nullptr};
  // Fields as initialised here: 1.2, spread 0.1, three steps of angle, radius 5.
  const VxDirGaussParam p{1.2f, 0.1f, 0.22439947724342346f * 3, 5};
  ASSERT_EQ(VxGenDirGaussKernel(&p, &k), 0);
  float theta = 0;
  // The three steps are added rather than multiplied so theta matches the bank bit for bit, which
  // the exact comparison needs.
  for (int i = 0; i < 3; ++i) theta += 0.22439947724342346f;
  const auto want = RefDirKernel(5, 1.2f, 0.1f, theta);
  // 121 is 11 x 11, the radius-5 kernel.
  EXPECT_EQ(std::vector<float>(k.weights, k.weights + 121), want);
  ASSERT_EQ(VxGenDirGaussKernel(&p, &k), 0);  // replaces its weights
  // The kernel's weights are freed once, after the second generation.
  VxSafeFree(k.weights);
  EXPECT_EQ(VxGenDirGaussKernel(&p, nullptr), -1);
}

TEST_F(GaborDirTest, GaborFilterEqualsThePerPixelReference) {
  for (auto [r, c] : {std::pair{40, 196}, {196, 40}, {13, 7}, {41, 61}}) {
    auto src = vxtest::RandomPlane<uint8_t>(r, c, uint32_t(r + 2 * c), 30, 200);
    // The stretched plane, its half and its ridge map as the steps say.
    Plane<uint8_t> e = src;
    const auto [mn, mx] = std::minmax_element(e.data.begin(), e.data.end());
    const uint32_t lo = *mn, hi = *mx;
    // Integer stretch with truncation: lo maps to 0 and hi to 255. It relies on the random plane
    // holding at least two levels.
    for (auto& v : e.data) v = uint8_t((v - lo) * 255u / (hi - lo));
    Plane<uint8_t> map(r, c, 0);
    const auto half = RefHalf(e);
    VxBlockRidgeOrient(half.ptr(), c / 2, r / 2, map.ptr(), c);
    std::vector<std::vector<float>> bank;
    float theta = 0;
    // Twelve kernels 15 degrees apart, matching the bin width used in index below.
    for (int k = 0; k < 12; ++k, theta += 0.2617994f) {
      const float cs = std::cos(theta), sn = std::sqrt(1.0f - cs * cs);
      std::vector<float> w;
      float sum = 0;
      for (int i = -3; i <= 3; ++i)
        for (int j = -3; j <= 3; ++j) {
          const float u = float(i) * cs - float(j) * sn, v = float(j) * cs + float(i) * sn;
          // A Gaussian envelope times a cosine across v. The negative lobes count in the sum, so
          // the taps still total 1.
          w.push_back(std::exp((v * v + u * u) * -0.13850416f) * std::cos(1.2566371f * v));
          sum += w.back();
        }
      const float inv = 1.0f / sum;
      for (float& x : w) x *= inv;
      bank.push_back(w);
    }
    std::vector<int> index;
    for (uint8_t o : map.data) index.push_back(VxGaborAngleIndex(o + 90u, 15.000001f));
    const auto want = RefPass<uint8_t, uint16_t>(e, bank, 3, index, 65535.0f);
    Plane<uint16_t> out(r, c);
    ASSERT_EQ(AutoGaborFilter16(src.ptr(), r, c, out.ptr()), 0);
    EXPECT_EQ(out.data, want) << r << "x" << c;
    // The image core's fixed bank (gamma 1, sigma 1.9) rounds its exponent otherwise: within 1.
    Plane<uint16_t> core(r, c);
    // The core takes the stretched plane and the ridge map directly, rows and columns as 16-bit
    // values.
    ASSERT_EQ(AutoGaborFilter16Core(e.ptr(), map.ptr(), uint16_t(r), uint16_t(c), 1.0f, 1.9f, 0, 0, 0, core.ptr()), 0);
    for (size_t i = 0; i < core.data.size(); ++i) ASSERT_LE(std::abs(int(core.data[i]) - int(out.data[i])), 1) << i;
  }
}

TEST_F(GaborDirTest, StandAlonePieces) {
  // Equalisation in double: floor(255 x cdf / N + 0.5).
  const auto src = vxtest::RandomPlane<uint8_t>(13, 7, 8, 0, 40);
  Plane<uint8_t> eq(13, 7);
  ASSERT_EQ(VxEqualizeHist_8u(src.ptr(), 13, 7, eq.ptr()), 0);
  for (size_t i = 0; i < src.data.size(); ++i) {
    // The count of pixels at or below the value is the cumulative histogram; 91 is 13 x 7.
    const auto below = std::count_if(src.data.begin(), src.data.end(), [&](uint8_t v) { return v <= src.data[i]; });
    EXPECT_EQ(eq.data[i], uint8_t(std::floor(255.0 * double(below) / 91.0 + 0.5)));
  }
  // Rotation by 0 reproduces the plane; by a right angle a marked pixel lands where the formula
  // puts it: offsets (dx, dy) go to row dx sin + dy cos + rows / 2, column dx cos - dy sin + cols / 2.
  const auto pic = vxtest::RandomPlane<uint8_t>(9, 14, 3, 0, 255);
  Plane<uint8_t> rot(9, 14);
  // Columns come before rows here, as in VxGaussDirConvol.
  ASSERT_EQ(VxRotateImage_8u(pic.ptr(), 14, 9, 0.0f, rot.ptr()), 0);
  EXPECT_EQ(rot, pic);
  Plane<uint8_t> dot(21, 21, 0);
  // The pixel is marked 2 rows below and 5 columns right of the centre (10, 10).
  dot.at(10 + 2, 10 + 5) = 200;  // dx 5, dy 2
  rot = Plane<uint8_t>(21, 21);
  ASSERT_EQ(VxRotateImage_8u(dot.ptr(), 21, 21, float(M_PI / 2), rot.ptr()), 0);
  const auto peak = std::max_element(rot.data.begin(), rot.data.end()) - rot.data.begin();
  EXPECT_EQ(peak / 21, 10 + 5);  // row: dx x 1 + dy x 0
  EXPECT_EQ(peak % 21, 10 - 2);  // column: dx x 0 - dy x 1
  // Interpolation may lose a grey level or so from 200.
  EXPECT_GE(rot.data[size_t(peak)], 199);
  // The square upsampling of angles.
  const uint8_t h[4] = {1, 2, 3, 4};
  Plane<uint8_t> map(5, 5, 0);
  // A 2 x 2 half map of angles goes into a 5 x 5 map. Each value fills its 2 x 2 block, and the
  // odd last row and column stay 0.
  VxUpsampleOrient2x(h, 0, 2, 0, 5, 0, 0, map.ptr());
  EXPECT_EQ(map.at(1, 1), 1);
  EXPECT_EQ(map.at(0, 3), 2);
  EXPECT_EQ(map.at(3, 2), 4);
  EXPECT_EQ(map.at(4, 4), 0);
  // Degrees from the doubled-angle products: (0, 0) gives 180.
  const int32_t p1[3] = {0, 1000, 0}, p2[3] = {0, 0, -1000};
  uint8_t deg[3];
  // The three product pairs (0, 0), (1000, 0) and (0, -1000) give 180, 45 and 90.
  VxDoubleAngleToDegrees(p1, p2, 1, 3, deg);
  EXPECT_EQ(deg[0], 180);
  EXPECT_EQ(deg[1], 45);
  EXPECT_EQ(deg[2], 90);
}

TEST_F(GaborDirTest, RefusalsLeaveOutputsUntouched) {
  const auto src8 = vxtest::RandomPlane<uint8_t>(14, 17, 1, 0, 255);
  const auto src16 = vxtest::RandomPlane<uint16_t>(14, 17, 2, 0, 255);
  Plane<uint16_t> out(14, 17, 7);
  EXPECT_EQ(AutoGaborFilter16(nullptr, 14, 17, out.ptr()), -1);
  EXPECT_EQ(AutoGaborFilter16(src8.ptr(), 0, 17, out.ptr()), -1);
  // 70000 rows is more than a 16-bit side can hold and is refused with -1.
  EXPECT_EQ(AutoGaborFilter16(src8.ptr(), 70000, 17, out.ptr()), -1);
  // VxGaussDirConvol refuses a null source, zero columns or a negative radius with -3, not -1.
  EXPECT_EQ(VxGaussDirConvol(nullptr, 17, 14, 1.2f, 5, 0.1f, out.ptr()), -3);
  EXPECT_EQ(VxGaussDirConvol(src16.ptr(), 0, 14, 1.2f, 5, 0.1f, out.ptr()), -3);
  EXPECT_EQ(VxGaussDirConvol(src16.ptr(), 17, 14, 1.2f, -1, 0.1f, out.ptr()), -3);
  EXPECT_EQ(out, Plane<uint16_t>(14, 17, 7));
  vxtest::ForEachAllocFailure([&] {
    log_.Clear();
    Plane<uint16_t> o(14, 17, 7);
    const int32_t ret = AutoGaborFilter16(src8.ptr(), 14, 17, o.ptr());
    // Every allocation failure in the Gabor filter gives -2 and leaves the output as it was.
    EXPECT_EQ(ret, VxTestAllocFaultFired() ? -2 : 0);
    if (ret != 0) {
      EXPECT_EQ(o, Plane<uint16_t>(14, 17, 7));
    }
  });
  vxtest::ForEachAllocFailure([&] {
    log_.Clear();
    auto plane = src16;
    const int32_t ret = VxGaussDirConvol(plane.ptr(), 17, 14, 1.2f, 3, 0.1f, plane.ptr());
    if (!VxTestAllocFaultFired()) {
      EXPECT_EQ(ret, 0);
      return;
    }
    // A failure in the orientation step's own memory still yields 0, with kernel 0 used
    // everywhere, so the output is not compared.
    if (ret == 0) return;  // the orientation's own memory: kernel 0 everywhere, still a result
    EXPECT_TRUE(ret == -1 || ret == -2) << ret;
    // This call runs in place, so an untouched plane shows that nothing was written before the
    // failure.
    EXPECT_EQ(plane, src16);
    if (ret == -2) {
      ASSERT_FALSE(LogTexts().empty());
      EXPECT_EQ(LogTexts().back(), "veltrix-lib:VxGaussDirConvol..._dst malloc fail, ret = -2\n");
    }
  });
  vxtest::ForEachAllocFailure([&] {
    Plane<uint8_t> map(14, 17, 0);
    const int32_t ret = VxGradOrientHalf(src16.ptr(), 14, 17, 2, map.ptr());
    // When allocation fails the gradient step returns -1 and writes nothing to the map.
    EXPECT_EQ(ret, VxTestAllocFaultFired() ? -1 : 0);
    if (ret != 0) {
      EXPECT_EQ(map, Plane<uint8_t>(14, 17, 0));
    }
  });
}

}  // namespace

}  // namespace gabor_dir_test
