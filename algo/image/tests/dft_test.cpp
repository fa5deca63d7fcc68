// The two-dimensional DFT against a naive double-precision transform, the quadrant shifts and the
// conversions between real planes and spectra.
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <vector>

#include <opencv2/core.hpp>

#include "image/vx_dft.h"
#include "test_support/vx_test.h"

namespace dft_test {

namespace {

using vxtest::Plane;
using Cplx = std::complex<double>;
using Spectrum = std::vector<VxComplex>;

// Draws the real and imaginary parts as two separate planes, in [-100, 100], from seeds seed and
// seed + 1000, then pairs element i of each into one complex element in row-major order.
Spectrum RandomSpectrum(int rows, int cols, uint32_t seed) {
  const Plane<float> re = vxtest::RandomPlane<float>(rows, cols, seed, -100.0f, 100.0f);
  const Plane<float> im = vxtest::RandomPlane<float>(rows, cols, seed + 1000, -100.0f, 100.0f);
  Spectrum s(re.data.size());
  for (size_t i = 0; i < s.size(); ++i) s[i] = {re.data[i], im.data[i]};
  return s;
}

// The definition in double precision, X(u, v) = sum x(y, x) e^(sign 2 pi i (u y / rows + v x / cols)),
// summed as two 1-D sums (over y, then over x) so large planes stay cheap.
std::vector<Cplx> NaiveDft(const Spectrum& in, int rows, int cols, bool inverse) {
  // The forward transform uses the negative exponent and the inverse the positive one; only the
  // inverse is divided by rows x cols, at the end of the second pass.
  const double sign = inverse ? 1.0 : -1.0;
  auto table = [sign](int n) {
    std::vector<Cplx> t(n);
    // Entry k is e^(sign 2 pi i k / n). Since this is periodic in k with period n, every product u
    // y can be reduced modulo n to index the table, e.g. rows 7, u 3, y 5 reads entry 15 % 7 = 1.
    for (int k = 0; k < n; ++k) t[k] = std::polar(1.0, sign * 2.0 * M_PI * k / n);
    return t;
  };
  const std::vector<Cplx> down = table(rows), along = table(cols);
  // First pass: for each column x and frequency u, the sum runs down the column over y. cols1
  // keeps the row-major layout, with u in place of y.
  std::vector<Cplx> cols1(in.size());
  for (int u = 0; u < rows; ++u)
    for (int x = 0; x < cols; ++x) {
      Cplx sum = 0;
      for (int y = 0; y < rows; ++y) sum += Cplx(in[y * cols + x].re, in[y * cols + x].im) * down[(u * y) % rows];
      cols1[u * cols + x] = sum;
    }
  // Second pass: for each row u, the sum runs along the row over x of the column results, giving
  // the full 2-D sum.
  std::vector<Cplx> out(in.size());
  for (int u = 0; u < rows; ++u)
    for (int v = 0; v < cols; ++v) {
      Cplx sum = 0;
      for (int x = 0; x < cols; ++x) sum += cols1[u * cols + x] * along[(v * x) % cols];
      // Scaling once after both passes divides by the element count, e.g. 7 x 13 gives 1/91.
      out[u * cols + v] = inverse ? sum / double(rows * cols) : sum;
    }
  return out;
}

// Largest difference relative to the largest magnitude of the reference.
double RelativeError(const Spectrum& got, const std::vector<Cplx>& want) {
  // The scale starts just above zero so an all-zero reference cannot divide by zero. Because the
  // error is taken against the largest reference magnitude, small elements may be off by more than
  // 1e-5 of their own size.
  double err = 0, scale = 1e-30;
  for (size_t i = 0; i < want.size(); ++i) {
    err = std::max(err, std::abs(Cplx(got[i].re, got[i].im) - want[i]));
    scale = std::max(scale, std::abs(want[i]));
  }
  return err / scale;
}

std::vector<Cplx> ToDouble(const Spectrum& s) {
  std::vector<Cplx> out;
  for (const VxComplex& c : s) out.emplace_back(c.re, c.im);
  return out;
}

// Compares raw bytes, so -0.0 and 0.0 count as different. This is why the bit-exact tests use it
// and not float equality.
bool SameBits(const Spectrum& a, const Spectrum& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(VxComplex)) == 0;
}

class DftTest : public vxtest::AlgoTest {};

TEST_F(DftTest, MatchesTheNaiveTransformBothWays) {
  struct Size {
    int rows, cols;
  };
  // Non-square both ways, a prime length, one-line planes (rows 1 is a 1-D transform of the row).
  const Size sizes[] = {{7, 13}, {13, 7}, {1, 8}, {8, 1}, {12, 10}, {5, 5}, {1, 1}, {2, 3}, {16, 9}};
  // The seed grows on every size and direction, so each call transforms a different input.
  uint32_t seed = 1;
  for (const Size& s : sizes) {
    for (uint32_t dir : {VX_DFT_FORWARD, VX_DFT_INVERSE}) {
      SCOPED_TRACE(testing::Message() << s.rows << "x" << s.cols << " direction " << dir);
      const Spectrum src = RandomSpectrum(s.rows, s.cols, seed++);
      // dst starts at -1 - 1i, so an element the transform failed to write would almost surely
      // differ from the reference.
      Spectrum dst(src.size(), VxComplex{-1, -1});
      ASSERT_EQ(VxDFT2D(src.data(), s.rows, s.cols, dir, dst.data()), 0);
      EXPECT_LT(RelativeError(dst, NaiveDft(src, s.rows, s.cols, dir == VX_DFT_INVERSE)), 1e-5);
    }
  }
  // Valid calls are expected to leave nothing in the fixture's log.
  EXPECT_TRUE(log_.entries().empty());
}

TEST_F(DftTest, RoundTripsTheFrameSizes) {
  struct Size {
    int rows, cols;
  };
  const Size sizes[] = {{96, 96}, {112, 112}, {176, 176}, {7, 7}, {96, 112}, {176, 7}, {7, 96}};
  uint32_t seed = 50;
  for (const Size& s : sizes) {
    SCOPED_TRACE(testing::Message() << s.rows << "x" << s.cols);
    const Spectrum src = RandomSpectrum(s.rows, s.cols, seed++);
    Spectrum fwd(src.size()), back(src.size());
    ASSERT_EQ(VxDFT2D(src.data(), s.rows, s.cols, VX_DFT_FORWARD, fwd.data()), 0);
    // Transforms the forward result back; it must reproduce src within float rounding.
    ASSERT_EQ(VxDFT2D(fwd.data(), s.rows, s.cols, VX_DFT_INVERSE, back.data()), 0);
    EXPECT_LT(RelativeError(back, ToDouble(src)), 1e-5);
    EXPECT_LT(RelativeError(fwd, NaiveDft(src, s.rows, s.cols, false)), 1e-5);
    // The inverse is checked against the naive inverse of the float forward output, so its error
    // is measured apart from the forward error.
    EXPECT_LT(RelativeError(back, NaiveDft(fwd, s.rows, s.cols, true)), 1e-5);
    // OpenCV's own 2-D transform (rows first) agrees within float rounding.
    cv::Mat want;
    // The Mat wraps src's memory as two floats per element, without copying. The const_cast only
    // satisfies the constructor, since the input of this call is read, not written.
    cv::dft(cv::Mat(s.rows, s.cols, CV_32FC2, const_cast<VxComplex*>(src.data())), want);
    Spectrum ref(src.size());
    // The copy relies on the output Mat being continuous and on VxComplex having the same
    // two-float layout as CV_32FC2.
    std::memcpy(ref.data(), want.ptr(), ref.size() * sizeof(VxComplex));
    EXPECT_LT(RelativeError(fwd, ToDouble(ref)), 1e-5);
  }
}

// The order is part of the result's low bits: every column is transformed first, then every row,
// each line by OpenCV's 1-D complex transform, the inverse scaled at the end of the row pass.
TEST_F(DftTest, ColumnsFirstThenRowsBitForBit) {
  for (const auto& [rows, cols] : {std::pair{7, 13}, std::pair{12, 10}, std::pair{96, 112}}) {
    for (uint32_t dir : {VX_DFT_FORWARD, VX_DFT_INVERSE}) {
      SCOPED_TRACE(testing::Message() << rows << "x" << cols << " direction " << dir);
      const Spectrum src = RandomSpectrum(rows, cols, 21);
      // DFT_SCALE is left out on purpose: the inverse scale is applied by hand after the row pass,
      // in the order the transform under test uses.
      const int flags = dir == VX_DFT_INVERSE ? cv::DFT_INVERSE : 0;
      Spectrum want = src;
      for (int x = 0; x < cols; ++x) {
        // A column is strided in the row-major plane, so it is copied into a contiguous 1 x rows
        // line, transformed in place and copied back.
        cv::Mat line(1, rows, CV_32FC2);
        for (int y = 0; y < rows; ++y) line.at<cv::Vec2f>(0, y) = {want[y * cols + x].re, want[y * cols + x].im};
        cv::dft(line, line, flags);
        for (int y = 0; y < rows; ++y) want[y * cols + x] = {line.at<cv::Vec2f>(0, y)[0], line.at<cv::Vec2f>(0, y)[1]};
      }
      // The scale is computed in double and then rounded to float once, e.g. 12 x 10 gives
      // float(1/120). Each part is then multiplied by that same float.
      const float scale = dir == VX_DFT_INVERSE ? static_cast<float>(1.0 / (rows * cols)) : 1.0f;
      for (int y = 0; y < rows; ++y) {
        // A row is already contiguous, so the Mat wraps want directly and the in-place dft writes
        // the row back.
        cv::Mat line(1, cols, CV_32FC2, &want[y * cols]);
        cv::dft(line, line, flags);
        for (int x = 0; x < cols; ++x) {
          want[y * cols + x].re *= scale;
          want[y * cols + x].im *= scale;
        }
      }
      Spectrum got(src.size());
      ASSERT_EQ(VxDFT2D(src.data(), rows, cols, dir, got.data()), 0);
      EXPECT_TRUE(SameBits(got, want));
    }
  }
}

// Only element (0, 0) is non-zero and its weight is e^0 = 1, so every output must be exactly 1 +
// 0i. The test asserts this with exact equality.
TEST_F(DftTest, DeltaAndOnes) {
  for (const auto& [rows, cols] : {std::pair{7, 13}, std::pair{96, 96}, std::pair{1, 5}, std::pair{6, 1}}) {
    SCOPED_TRACE(testing::Message() << rows << "x" << cols);
    const size_t n = static_cast<size_t>(rows) * cols;
    Spectrum delta(n, VxComplex{0, 0});
    delta[0] = {1, 0};
    Spectrum ones(n);
    ASSERT_EQ(VxDFT2D(delta.data(), rows, cols, VX_DFT_FORWARD, ones.data()), 0);
    for (const VxComplex& c : ones) {
      ASSERT_EQ(c.re, 1.0f);
      ASSERT_EQ(c.im, 0.0f);
    }
    Spectrum back(n);
    // The inverse of all ones sums rows x cols ones at the origin, then divides by the same count
    // to give 1. Everywhere else the roots of unity cancel, so up to rounding the result is 0.
    ASSERT_EQ(VxDFT2D(ones.data(), rows, cols, VX_DFT_INVERSE, back.data()), 0);
    EXPECT_NEAR(back[0].re, 1.0f, 1e-6);
    for (size_t i = 1; i < n; ++i) {
      ASSERT_NEAR(back[i].re, 0.0f, 1e-6) << i;
      ASSERT_NEAR(back[i].im, 0.0f, 1e-6) << i;
    }
  }
}

// A 1 x 1 transform has one term with weight 1, and the inverse divides by 1, so both directions
// must return the input unchanged.
TEST_F(DftTest, OneByOne) {
  const VxComplex src{3.5f, -2.25f};
  VxComplex dst{};
  ASSERT_EQ(VxDFT2D(&src, 1, 1, VX_DFT_FORWARD, &dst), 0);
  EXPECT_EQ(dst.re, 3.5f);
  EXPECT_EQ(dst.im, -2.25f);
  ASSERT_EQ(VxDFT2D(&src, 1, 1, VX_DFT_INVERSE, &dst), 0);
  EXPECT_EQ(dst.re, 3.5f);
  EXPECT_EQ(dst.im, -2.25f);
}

TEST_F(DftTest, InPlaceGivesTheSameBits) {
  for (const auto& [rows, cols] : {std::pair{7, 13}, std::pair{1, 8}, std::pair{9, 1}, std::pair{96, 112}}) {
    SCOPED_TRACE(testing::Message() << rows << "x" << cols);
    for (uint32_t dir : {VX_DFT_FORWARD, VX_DFT_INVERSE}) {
      const Spectrum src = RandomSpectrum(rows, cols, 9);
      Spectrum apart(src.size());
      ASSERT_EQ(VxDFT2D(src.data(), rows, cols, dir, apart.data()), 0);
      Spectrum inPlace = src;
      // The same pointer is passed as source and destination; the result must match the
      // separate-buffer result bit for bit.
      ASSERT_EQ(VxDFT2D(inPlace.data(), rows, cols, dir, inPlace.data()), 0);
      EXPECT_TRUE(SameBits(inPlace, apart));
    }
  }
}

TEST_F(DftTest, BadArgumentsAreRefusedBeforeAnything) {
  Spectrum src(6, VxComplex{1, 1});
  Spectrum dst(6, VxComplex{7, 7});
  struct Case {
    const char* name;
    const VxComplex* src;
    uint16_t rows, cols;
    uint32_t dir;
    VxComplex* dst;
  };
  // Each case breaks exactly one argument. Direction 2 lies outside the values 0 and 1 used by the
  // other cases.
  const Case cases[] = {{"null src", nullptr, 2, 3, 0, dst.data()},
                        {"null dst", src.data(), 2, 3, 0, nullptr},
                        {"rows 0", src.data(), 0, 3, 0, dst.data()},
                        {"cols 0", src.data(), 2, 0, 1, dst.data()},
                        {"direction 2", src.data(), 2, 3, 2, dst.data()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(VxDFT2D(c.src, c.rows, c.cols, c.dir, c.dst), -1);
    // An unchanged allocation count shows that each refusal happens before any memory is
    // requested.
    EXPECT_EQ(VxGetSafeAllocCount(), baseline_);
  }
  // dst still holds its 7s, so no refused call wrote any element.
  for (const VxComplex& c : dst) EXPECT_EQ(c.re, 7.0f);
}

TEST_F(DftTest, RefusedWorkAreaGivesMinusTwoAndLeavesDst) {
  for (const auto& [rows, cols] : {std::pair{7, 13}, std::pair{1, 4}}) {
    const Spectrum src = RandomSpectrum(rows, cols, 3);
    // VxTestAllocFaultFired says whether an injected allocation failure hit this run. When it did,
    // the call must return -2 and dst must keep its 7s.
    const int faults = vxtest::ForEachAllocFailure([&] {
      Spectrum dst(src.size(), VxComplex{7, 7});
      const int32_t ret = VxDFT2D(src.data(), rows, cols, VX_DFT_FORWARD, dst.data());
      if (VxTestAllocFaultFired()) {
        EXPECT_EQ(ret, -2);
        for (const VxComplex& c : dst) EXPECT_EQ(c.re, 7.0f);
      } else {
        EXPECT_EQ(ret, 0);
      }
    });
    // Each size is expected to report exactly one injected failure, including the one-row 1 x 4
    // plane.
    EXPECT_EQ(faults, 1);
  }
}

// ---- shifts ----------------------------------------------------------------------------------

// A plane whose element (y, x) holds re = y, im = x.
Spectrum Coordinates(int rows, int cols) {
  // The element count is formed in size_t before the multiply.
  Spectrum s(static_cast<size_t>(rows) * cols);
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x) s[y * cols + x] = {float(y), float(x)};
  return s;
}

class ShiftTest : public vxtest::AlgoTest {};

TEST_F(ShiftTest, RowAndColumnOrders) {
  struct Case {
    int rows, cols;
    bool forward;
    std::vector<int> rowOrder, colOrder;  // source row / column of each output row / column
  };
  // With hr = rows >> 1, the forward shift fills row y from source row (y - hr) mod rows and the
  // inverse from (y + hr) mod rows. For 5 rows, row 0 takes 3 forward and 2 inverse. For even
  // sizes both directions give the same order.
  const Case cases[] = {
      {5, 5, true, {3, 4, 0, 1, 2}, {3, 4, 0, 1, 2}},
      {5, 5, false, {2, 3, 4, 0, 1}, {2, 3, 4, 0, 1}},
      {4, 4, true, {2, 3, 0, 1}, {2, 3, 0, 1}},
      {4, 4, false, {2, 3, 0, 1}, {2, 3, 0, 1}},
      {5, 4, true, {3, 4, 0, 1, 2}, {2, 3, 0, 1}},
      {3, 6, false, {1, 2, 0}, {3, 4, 5, 0, 1, 2}},
      {1, 5, true, {0}, {3, 4, 0, 1, 2}},
      {5, 1, false, {2, 3, 4, 0, 1}, {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rows << "x" << c.cols << (c.forward ? " shift" : " inverse shift"));
    Spectrum s = Coordinates(c.rows, c.cols);
    (c.forward ? VxFFTShift : VxIFFTShift)(s.data(), c.rows, c.cols);
    for (int y = 0; y < c.rows; ++y)
      for (int x = 0; x < c.cols; ++x) {
        // re holds the source row and im the source column, so each output element shows where it
        // came from.
        EXPECT_EQ(s[y * c.cols + x].re, c.rowOrder[y]);
        EXPECT_EQ(s[y * c.cols + x].im, c.colOrder[x]);
      }
  }
}

TEST_F(ShiftTest, DefinitionAndInverseOnManySizes) {
  for (int rows : {1, 2, 3, 7, 96}) {
    for (int cols : {1, 2, 5, 8, 13}) {
      SCOPED_TRACE(testing::Message() << rows << "x" << cols);
      const Spectrum in = RandomSpectrum(rows, cols, rows * 100 + cols);
      Spectrum s = in;
      VxFFTShift(s.data(), rows, cols);
      // hr and hc are the halves rounded down, e.g. 7 rows gives 3.
      const int hr = rows >> 1, hc = cols >> 1;
      for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x) {
          // Adding rows and cols before % keeps the operand non-negative, e.g. rows 7, y 0 reads
          // source row (0 - 3 + 7) % 7 = 4.
          const VxComplex& want = in[((y - hr + rows) % rows) * cols + (x - hc + cols) % cols];
          ASSERT_EQ(s[y * cols + x].re, want.re);
          ASSERT_EQ(s[y * cols + x].im, want.im);
        }
      VxIFFTShift(s.data(), rows, cols);
      // The inverse shift must undo the forward one exactly, odd sizes included.
      EXPECT_TRUE(SameBits(s, in));
    }
  }
  EXPECT_TRUE(log_.entries().empty());
}

TEST_F(ShiftTest, RefusedTemporaryLeavesThePlane) {
  const Spectrum in = Coordinates(5, 7);
  // auto deduces one function-pointer type, which both shifts share.
  for (auto shift : {VxFFTShift, VxIFFTShift}) {
    vxtest::ForEachAllocFailure([&] {
      Spectrum s = in;
      shift(s.data(), 5, 7);
      // When no fault fired the shift must change the plane. This holds because every element of
      // the 5 x 7 coordinate plane is distinct and the shift moves them. When a fault fired the
      // plane must be unchanged.
      EXPECT_EQ(SameBits(s, in), VxTestAllocFaultFired());
    });
  }
}

// ---- conversions -----------------------------------------------------------------------------

class DftConversionTest : public vxtest::AlgoTest {};

TEST_F(DftConversionTest, ForwardOfRealPlanesIsTheComplexTransform) {
  const Plane<uint8_t> bytes = vxtest::RandomPlane<uint8_t>(7, 13, 4, 0, 255);
  Spectrum asComplex(bytes.data.size(), VxComplex{0, 0});
  // The bytes become real parts with zero imaginary parts; both conversions must equal this
  // complex transform bit for bit.
  for (size_t i = 0; i < bytes.data.size(); ++i) asComplex[i].re = bytes.data[i];
  Spectrum want(asComplex.size()), got(asComplex.size()), gotFloat(asComplex.size());
  ASSERT_EQ(VxDFT2D(asComplex.data(), 7, 13, VX_DFT_FORWARD, want.data()), 0);
  ASSERT_EQ(VxForwardDFT_8u(bytes.ptr(), 7, 13, got.data()), 0);
  EXPECT_TRUE(SameBits(got, want));
  // Every byte value is exactly representable as a float, so the float conversion sees the same
  // input.
  std::vector<float> floats(bytes.data.begin(), bytes.data.end());
  ASSERT_EQ(VxForwardDFT_32f(floats.data(), 7, 13, gotFloat.data()), 0);
  EXPECT_TRUE(SameBits(gotFloat, want));
}

TEST_F(DftConversionTest, InverseOfAFingerprintSpectrumGivesTheImageBack) {
  // The crop covers rows 100 to 211 and columns 70 to 165, so the loaded print must be at least
  // 212 by 166.
  const Plane<uint8_t> print = vxtest::LoadFingerprint("fingerprints/fvc2000-db4b/101_1.bmp");
  Plane<uint8_t> frame(112, 96);
  for (int y = 0; y < 112; ++y)
    for (int x = 0; x < 96; ++x) frame.at(y, x) = print.at(100 + y, 70 + x);
  Spectrum spectrum(frame.data.size());
  ASSERT_EQ(VxForwardDFT_8u(frame.ptr(), 112, 96, spectrum.data()), 0);
  Plane<uint8_t> back(112, 96, 0);
  ASSERT_EQ(VxInverseDFT_8u(spectrum.data(), 112, 96, back.ptr()), 0);
  std::vector<float> backFloat(frame.data.size());
  ASSERT_EQ(VxInverseDFT_32f(spectrum.data(), 112, 96, backFloat.data()), 0);
  int truncatedDown = 0;
  for (size_t i = 0; i < frame.data.size(); ++i) {
    ASSERT_NEAR(backFloat[i], frame.data[i], 1e-3) << i;
    // A value like 99.99994 truncates to 99; nothing else differs.
    ASSERT_EQ(back.data[i], backFloat[i] >= 255.0f ? 255 : static_cast<uint8_t>(backFloat[i])) << i;
    // The differences are computed in int. Truncation can only lower a value, and by at most one
    // level, so frame minus back must be 0 or 1.
    ASSERT_LE(frame.data[i] - back.data[i], 1);
    ASSERT_GE(frame.data[i] - back.data[i], 0);
    truncatedDown += back.data[i] != frame.data[i];
  }
  // Fewer than half of the 112 x 96 = 10752 pixels, i.e. under 5376, may have dropped a level.
  EXPECT_LT(truncatedDown, static_cast<int>(frame.data.size()) / 2);
}

TEST_F(DftConversionTest, BytesClampBelowZeroAndAbove255) {
  // After a round trip, -20 clamps to 0 and 300 to 255; 100.75, 0.25, 254.5 and 37.5 truncate to
  // 100, 0, 254 and 37.
  const std::vector<float> values = {-20.0f, 300.0f, 100.75f, 0.25f, 254.5f, 37.5f};
  Spectrum spectrum(values.size());
  ASSERT_EQ(VxForwardDFT_32f(values.data(), 2, 3, spectrum.data()), 0);
  // The 9s make any element left unwritten show up in the comparison.
  std::vector<uint8_t> bytes(values.size(), 9);
  ASSERT_EQ(VxInverseDFT_8u(spectrum.data(), 2, 3, bytes.data()), 0);
  EXPECT_EQ(bytes, (std::vector<uint8_t>{0, 255, 100, 0, 254, 37}));
}

TEST_F(DftConversionTest, NullPointersGiveMinusOne) {
  Spectrum spectrum(4);
  uint8_t bytes[4] = {};
  float floats[4] = {};
  EXPECT_EQ(VxForwardDFT_8u(nullptr, 2, 2, spectrum.data()), -1);
  EXPECT_EQ(VxForwardDFT_8u(bytes, 2, 2, nullptr), -1);
  EXPECT_EQ(VxForwardDFT_32f(nullptr, 2, 2, spectrum.data()), -1);
  EXPECT_EQ(VxInverseDFT_8u(nullptr, 2, 2, bytes), -1);
  EXPECT_EQ(VxInverseDFT_8u(spectrum.data(), 2, 2, nullptr), -1);
  EXPECT_EQ(VxInverseDFT_32f(spectrum.data(), 2, 2, nullptr), -1);
  EXPECT_EQ(VxInverseDFT_32f(nullptr, 2, 2, floats), -1);
}

// The first request is the conversion's own plane (-2); the second is the transform's work area,
// whose failure is reported as a failed transform (-3) with dst untouched, in both directions.
TEST_F(DftConversionTest, FailedStepsAreReportedAndLeaveDst) {
  const Plane<uint8_t> frame = vxtest::RandomPlane<uint8_t>(6, 10, 8, 0, 255);
  Spectrum spectrum(frame.data.size());
  ASSERT_EQ(VxForwardDFT_8u(frame.ptr(), 6, 10, spectrum.data()), 0);

  int run = 0;
  vxtest::ForEachAllocFailure([&] {
    ++run;
    std::vector<uint8_t> bytes(frame.data.size(), 7);
    std::vector<float> floats(frame.data.size(), 7.0f);
    const int32_t r8 = VxInverseDFT_8u(spectrum.data(), 6, 10, bytes.data());
    // Runs where no fault fired skip the checks.
    if (!VxTestAllocFaultFired()) return;
    EXPECT_EQ(r8, run == 1 ? -2 : -3);
    EXPECT_EQ(bytes, std::vector<uint8_t>(bytes.size(), 7));
    // Re-arms the failure for the same numbered request, so the float conversion fails at the same
    // step as the byte conversion did.
    VxTestFailNthAlloc(run);
    EXPECT_EQ(VxInverseDFT_32f(spectrum.data(), 6, 10, floats.data()), run == 1 ? -2 : -3);
    EXPECT_EQ(floats, std::vector<float>(floats.size(), 7.0f));
  });
  // run counts every call of the lambda; three calls are expected.
  EXPECT_EQ(run, 3);

  run = 0;
  vxtest::ForEachAllocFailure([&] {
    ++run;
    Spectrum out(spectrum.size(), VxComplex{7, 7});
    const int32_t r = VxForwardDFT_8u(frame.ptr(), 6, 10, out.data());
    if (VxTestAllocFaultFired()) {
      EXPECT_EQ(r, run == 1 ? -2 : -3);
    }
  });
  EXPECT_EQ(run, 3);
  // A zero size reaches the transform and fails there.
  uint8_t one = 5;
  EXPECT_EQ(VxInverseDFT_8u(spectrum.data(), 0, 10, &one), -3);
  // The single byte behind the destination pointer stays 5, so the failed transform wrote nothing.
  EXPECT_EQ(one, 5);
}

TEST_F(DftConversionTest, StridedGatherAndScatter) {
  // Elements every 24 bytes (three words apart).
  std::vector<uint64_t> strided(12, 0);
  for (int i = 0; i < 4; ++i) strided[i * 3] = 100 + i;
  std::vector<uint64_t> line(4, 0);
  // Reads four words spaced 24 bytes apart and returns the pointer just past the last word
  // written, line + 4.
  EXPECT_EQ(VxGatherStride64(strided.data(), 24, 4, 0, line.data()), line.data() + 4);
  EXPECT_EQ(line, (std::vector<uint64_t>{100, 101, 102, 103}));

  std::vector<uint64_t> out(12, 1);
  const std::vector<uint64_t> packed = {7, 8, 9};
  // The three packed words land at indices 0, 3 and 6; the return points just past index 6, and
  // every other word keeps its 1.
  EXPECT_EQ(VxScatterStride64(packed.data(), 24, 3, 0, out.data()), out.data() + 7);
  EXPECT_EQ(out, (std::vector<uint64_t>{7, 1, 1, 8, 1, 1, 9, 1, 1, 1, 1, 1}));

  // A count of zero, or the -1 below, writes nothing and returns dst itself.
  EXPECT_EQ(VxGatherStride64(strided.data(), 24, 0, 0, line.data()), line.data());
  EXPECT_EQ(VxScatterStride64(packed.data(), 24, -1, 0, out.data()), out.data());
  // line[0] still holds 100 from the first gather, confirming the zero-count call wrote nothing.
  EXPECT_EQ(line[0], 100u);
}

}  // namespace

}  // namespace dft_test
