// Integral images and the masked local mean and deviation in 1/256 units.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "image/vx_mean_std.h"
#include "image/tests/test_helpers.h"
#include "test_support/vx_test.h"
#include "test_support/vx_test_cv.h"

namespace mean_std_test {

namespace {

using vxtest::Plane;
using vxtest::Texts;

const std::string kEnter = "veltrix-lib:VxCalcMeanAndStd...enter\n";
const std::string kLeave = "veltrix-lib:VxCalcMeanAndStd...leave\n";

class IntegralTest : public vxtest::AlgoTest {};

// The output is (rows + 1) x (cols + 1) = 9 cells with a zero first row and column; filling with
// 0xDEADBEEF first shows every cell gets written. Sums: 1, 1 + 2 = 3, 1 + 3 = 4, 1 + 2 + 3 + 4 =
// 10.
TEST_F(IntegralTest, TwoByTwoFixtureAndTraces) {
  const uint32_t src[] = {1, 2, 3, 4};
  uint32_t dst[9];
  std::fill(std::begin(dst), std::end(dst), 0xDEADBEEFu);
  VxGetIntegGraph_32u(src, 2, 2, dst);
  EXPECT_EQ(std::vector<uint32_t>(dst, dst + 9), (std::vector<uint32_t>{0, 0, 0, 0, 1, 3, 0, 4, 10}));
  EXPECT_EQ(LogTexts(),
            (Texts{"veltrix-lib:VxGetIntegGraph_32u...enter\n", "veltrix-lib:VxGetIntegGraph_32u...leave\n"}));
}

TEST_F(IntegralTest, SignedMatchesOpenCvOnNonSquarePlanes) {
  for (const VxSize size : vxtest::kNonSquareSizes) {
    SCOPED_TRACE(testing::Message() << size.row << "x" << size.col);
    const Plane<int32_t> src = vxtest::RandomPlane<int32_t>(size.row, size.col, 7, -1000, 1000);
    // The fill value 77 would show up in the comparison for any cell the integral skipped.
    std::vector<int32_t> dst(static_cast<size_t>(size.row + 1) * (size.col + 1), 77);
    VxGetIntegGraph_32s(src.ptr(), size.row, size.col, dst.data());
    // OpenCV integrates 32-bit samples only as doubles; the sums here are far from wrapping.
    cv::Mat in, want;
    vxtest::ToMat(src).convertTo(in, CV_64F);
    cv::integral(in, want, CV_64F);
    // Converting back to 32-bit is exact because the sums of values in -1000..1000 stay small.
    want.convertTo(want, CV_32S);
    EXPECT_EQ(dst, std::vector<int32_t>(want.begin<int32_t>(), want.end<int32_t>()));
  }
}

// Unsigned sums wrap: 0xFFFFFFF0 + 0x20 leaves 0x10, 0xFFFFFFF0 + 0x80000000 leaves 0x7FFFFFF0,
// and all four together wrap back to 0x10.
TEST_F(IntegralTest, SumsWrapModulo2To32) {
  const uint32_t src[] = {0xFFFFFFF0u, 0x20u, 0x80000000u, 0x80000000u};
  uint32_t dst[9];
  VxGetIntegGraph_32u(src, 2, 2, dst);
  EXPECT_EQ(dst[4], 0xFFFFFFF0u);
  EXPECT_EQ(dst[5], 0x10u);
  EXPECT_EQ(dst[7], 0x7FFFFFF0u);
  EXPECT_EQ(dst[8], 0x10u);

  const int32_t ssrc[] = {INT32_MAX, 1};
  int32_t sdst[6];
  VxGetIntegGraph_32s(ssrc, 1, 2, sdst);
  EXPECT_EQ(sdst[4], INT32_MAX);
  // INT32_MAX + 1 wraps to INT32_MIN rather than saturating.
  EXPECT_EQ(sdst[5], INT32_MIN);
}

// With zero rows only the leading zero row of cols + 1 = 4 cells is written, the remaining 5s are
// untouched and the null source is never read.
TEST_F(IntegralTest, NoRowsWritesOnlyTheFirstRow) {
  std::vector<uint32_t> dst(8, 5);
  VxGetIntegGraph_32u(nullptr, 0, 3, dst.data());
  EXPECT_EQ(dst, (std::vector<uint32_t>{0, 0, 0, 0, 5, 5, 5, 5}));
}

// ---- masked mean and deviation ---------------------------------------------------------------

struct MeanStd {
  std::vector<int32_t> mean, std;
};

// The definition, pixel by pixel with direct window sums.
MeanStd BruteForce(const Plane<uint16_t>& src, const Plane<uint8_t>& mask, int32_t win) {
  // The window has radius win / 2 and is clipped at the plane edges, so an even win such as 4
  // spans 5 pixels and an edge pixel sees fewer.
  const int32_t r = win / 2;
  MeanStd out;
  // Deviation carried into windows with no masked pixel; it starts at 0 on each call, which is why
  // an all-empty mask gives all zeros.
  int32_t previous = 0;
  for (int32_t y = 0; y < src.rows; ++y) {
    for (int32_t x = 0; x < src.cols; ++x) {
      int64_t n = 0, s = 0, q = 0;
      for (int32_t yy = std::max(0, y - r); yy <= std::min(src.rows - 1, y + r); ++yy)
        for (int32_t xx = std::max(0, x - r); xx <= std::min(src.cols - 1, x + r); ++xx)
          if (mask.at(yy, xx) != 0) {
            ++n;
            s += src.at(yy, xx);
            q += static_cast<int64_t>(src.at(yy, xx)) * src.at(yy, xx);
          }
      if (n == 0) {
        out.mean.push_back(0);
        out.std.push_back(previous);
        continue;
      }
      // Mean in 1/256 units, rounded to nearest: 10 and 20 give (7680 + 1) / 2 = 3840.
      out.mean.push_back(static_cast<int32_t>((s * 256 + n / 2) / n));
      // The n * n + 1 denominator keeps the variance from reaching zero division and shrinks it
      // slightly; integer division truncates.
      const int64_t v = (q * n - s * s) / (n * n + 1);
      // The square root is truncated to an integer before scaling by 256, so every deviation is 1
      // or a multiple of 256; v below 1 is clamped to 1.
      previous = v < 1 ? 1 : static_cast<int32_t>(std::sqrt(static_cast<float>(v))) * 256;
      out.std.push_back(previous);
    }
  }
  return out;
}

class MeanStdTest : public vxtest::AlgoTest {
 protected:
  MeanStd Run(const Plane<uint16_t>& src, const Plane<uint8_t>& mask, int32_t win, int32_t* result = nullptr) {
    // Outputs are filled with -7 so any cell the library leaves unwritten fails the comparison.
    MeanStd out{std::vector<int32_t>(src.data.size(), -7), std::vector<int32_t>(src.data.size(), -7)};
    const int32_t ret =
        VxCalcMeanAndStd(src.ptr(), mask.ptr(), src.rows, src.cols, win, out.mean.data(), out.std.data());
    // When result is given, the caller checks the return code itself, as on the allocation-failure
    // runs.
    if (result != nullptr)
      *result = ret;
    else
      EXPECT_EQ(ret, 0);
    return out;
  }
};

TEST_F(MeanStdTest, HandFixtures) {
  {
    SCOPED_TRACE("1 x 1, value 100, win 3: v = 0 gives deviation 1");
    const MeanStd out = Run(Plane<uint16_t>(1, 1, 100), Plane<uint8_t>(1, 1, 1), 3);
    EXPECT_EQ(out.mean[0], 25600);
    EXPECT_EQ(out.std[0], 1);
  }
  {
    SCOPED_TRACE("masked 10 and 20: mean 3840, v = (500*2 - 900) / 5 = 20, std 4*256");
    Plane<uint16_t> src(1, 3);
    src.data = {10, 20, 200};
    Plane<uint8_t> mask(1, 3);
    mask.data = {1, 1, 0};
    const MeanStd out = Run(src, mask, 3);
    EXPECT_EQ(out.mean[0], 3840);
    EXPECT_EQ(out.std[0], 1024);
  }
  {
    SCOPED_TRACE("win 1: the pixel itself");
    Plane<uint16_t> src(2, 3);
    src.data = {5, 6, 7, 8, 9, 10};
    const MeanStd out = Run(src, Plane<uint8_t>(2, 3, 1), 1);
    for (size_t i = 0; i < 6; ++i) {
      EXPECT_EQ(out.mean[i], src.data[i] * 256);
      EXPECT_EQ(out.std[i], 1);
    }
  }
}

TEST_F(MeanStdTest, EmptyMaskGivesZeroMeanAndZeroDeviation) {
  const MeanStd out = Run(vxtest::RampPlane<uint16_t>(7, 13), Plane<uint8_t>(7, 13, 0), 5);
  EXPECT_EQ(out.mean, std::vector<int32_t>(91, 0));
  EXPECT_EQ(out.std, std::vector<int32_t>(91, 0));
}

// Kept as tuned: a window with no masked pixel repeats the deviation of the pixel before it in
// row-major order, across row ends too.
TEST_F(MeanStdTest, EmptyWindowCarriesThePreviousDeviation) {
  Plane<uint16_t> src(2, 6);
  src.data = {10, 20, 0, 0, 0, 0,  //
              0,  0,  0, 0, 0, 0};
  Plane<uint8_t> mask(2, 6);
  mask.data = {1, 1, 0, 0, 0, 0,  //
               0, 0, 0, 0, 0, 0};
  const MeanStd out = Run(src, mask, 3);
  // Row 0: pixel 0 sees {10, 20}; pixel 1 {10, 20}; pixel 2 {20}; pixels 3.. see nothing.
  EXPECT_EQ(out.std[0], 1024);
  // Pixel 2 sees only 20: n = 1, v = 0, deviation 1.
  EXPECT_EQ(out.std[2], 1);
  EXPECT_EQ(out.mean[3], 0);
  EXPECT_EQ(out.std[3], 1);
  EXPECT_EQ(out.std[5], 1);
  // Row 1, column 0 sees {10, 20} again; columns 3..5 repeat column 2's deviation (1).
  EXPECT_EQ(out.std[6], 1024);
  EXPECT_EQ(out.std[11], 1);
  EXPECT_EQ(out.mean[11], 0);

  // The carried value is the last computed one, here 1024 carried across the row end.
  Plane<uint8_t> corner(2, 6, 0);
  corner.data = {0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0};
  Plane<uint16_t> src2(2, 6, 0);
  src2.data = {0, 0, 0, 0, 10, 20, 0, 0, 0, 0, 0, 0};
  const MeanStd out2 = Run(src2, corner, 1);
  // Pixels 0 to 3 have no masked neighbour in a 1-wide window, so they get the initial 0.
  EXPECT_EQ(out2.std[0], 0) << "nothing computed yet in this call";
  EXPECT_EQ(out2.std[5], 1);
  // Pixel 6 has no masked pixel and repeats pixel 5's deviation, 1 from the single value 20.
  EXPECT_EQ(out2.std[6], 1) << "carried from pixel 5";
}

TEST_F(MeanStdTest, MatchesBruteForceOnRandomMasks) {
  struct Case {
    int32_t rows, cols, win;
    int maskPercent;
  };
  // Cases cover even windows, windows wider than the plane (100 on 5 x 50, 31 on 25 x 17), a
  // one-column and a one-row plane and an empty mask.
  const Case cases[] = {{7, 13, 3, 50}, {13, 7, 9, 10},  {40, 196, 9, 80}, {196, 40, 13, 95}, {9, 1, 4, 50},
                        {1, 9, 2, 30},  {25, 17, 31, 5}, {11, 11, 8, 0},   {30, 20, 9, 2},    {5, 50, 100, 50}};
  uint32_t seed = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rows << "x" << c.cols << " win " << c.win << " mask " << c.maskPercent << "%");
    const Plane<uint16_t> src = vxtest::RandomPlane<uint16_t>(c.rows, c.cols, seed++, 0, 254);
    Plane<uint8_t> mask = vxtest::RandomPlane<uint8_t>(c.rows, c.cols, seed++, 0, 99);
    // Values 0 to 99 below maskPercent become 1, so roughly that share of pixels is masked in.
    for (auto& m : mask.data) m = m < c.maskPercent ? 1 : 0;
    const MeanStd want = BruteForce(src, mask, c.win);
    const MeanStd got = Run(src, mask, c.win);
    EXPECT_EQ(got.mean, want.mean);
    EXPECT_EQ(got.std, want.std);
  }
}

TEST_F(MeanStdTest, MatchesBruteForceOnAFingerprintWindow) {
  // A 196 x 40 crop starting at row 50, column 130; pixels at 255 are masked out.
  const Plane<uint8_t> print = vxtest::LoadFingerprint("fingerprints/fvc2002-db3b/101_1.bmp");
  ASSERT_GE(print.rows, 196 + 50);
  Plane<uint16_t> src(196, 40);
  Plane<uint8_t> mask(196, 40);
  for (int32_t y = 0; y < 196; ++y)
    for (int32_t x = 0; x < 40; ++x) {
      src.at(y, x) = print.at(50 + y, 130 + x);
      mask.at(y, x) = src.at(y, x) < 255 ? 1 : 0;
    }
  for (int32_t win : {9, 13}) {
    SCOPED_TRACE(win);
    const MeanStd want = BruteForce(src, mask, win);
    const MeanStd got = Run(src, mask, win);
    EXPECT_EQ(got.mean, want.mean);
    EXPECT_EQ(got.std, want.std);
  }
}

TEST_F(MeanStdTest, TracesAroundTheIntegralCalls) {
  Run(Plane<uint16_t>(2, 3, 9), Plane<uint8_t>(2, 3, 1), 3);
  const std::string in = "veltrix-lib:VxGetIntegGraph_32u...enter\n";
  const std::string out = "veltrix-lib:VxGetIntegGraph_32u...leave\n";
  // VxCalcMeanAndStd logs its own enter, calls VxGetIntegGraph_32u three times, each with its own
  // enter and leave, then logs its leave.
  EXPECT_EQ(LogTexts(), (Texts{kEnter, in, out, in, out, in, out, kLeave}));
}

TEST_F(MeanStdTest, NullArgumentsAndNegativeSizesAreRefusedUntouched) {
  uint16_t src[4] = {1, 2, 3, 4};
  uint8_t mask[4] = {1, 1, 1, 1};
  int32_t mean[4] = {-7, -7, -7, -7};
  int32_t std[4] = {-7, -7, -7, -7};
  struct Case {
    const char* name;
    const uint16_t* src;
    const uint8_t* mask;
    int32_t* mean;
    int32_t* std;
    int32_t rows, cols;
  };
  const Case cases[] = {{"src", nullptr, mask, mean, std, 2, 2},    {"mask", src, nullptr, mean, std, 2, 2},
                        {"mean", src, mask, nullptr, std, 2, 2},    {"std", src, mask, mean, nullptr, 2, 2},
                        {"rows < 0", src, mask, mean, std, -2, -2}, {"cols < 0", src, mask, mean, std, 2, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_.Clear();
    EXPECT_EQ(VxCalcMeanAndStd(c.src, c.mask, c.rows, c.cols, 3, c.mean, c.std), -1);
    // A refused call logs the enter trace but never the leave trace.
    EXPECT_EQ(LogTexts(), Texts{kEnter}) << "no exit trace on -1";
  }
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(mean[i], -7);
    EXPECT_EQ(std[i], -7);
  }
}

TEST_F(MeanStdTest, EveryRefusedWorkBufferGivesMinusTwo) {
  const Plane<uint16_t> src = vxtest::RandomPlane<uint16_t>(6, 11, 3, 0, 254);
  const Plane<uint8_t> mask(6, 11, 1);
  const MeanStd want = BruteForce(src, mask, 5);
  // Each injected failure must return -2; a pass in which no failure fired must still match the
  // brute force.
  const int faults = vxtest::ForEachAllocFailure([&] {
    int32_t ret = 0;
    const MeanStd got = Run(src, mask, 5, &ret);
    if (VxTestAllocFaultFired()) {
      EXPECT_EQ(ret, -2);
    } else {
      EXPECT_EQ(ret, 0);
      EXPECT_EQ(got.mean, want.mean);
    }
  });
  // Exactly four work buffers can be refused.
  EXPECT_EQ(faults, 4);
}

TEST_F(MeanStdTest, WorksFromTheMemoryPool) {
  const Plane<uint16_t> src = vxtest::RandomPlane<uint16_t>(20, 30, 4, 0, 254);
  const Plane<uint8_t> mask(20, 30, 1);
  // The deviation must match the brute force when the work buffers come from the memory pool as
  // well.
  vxtest::RunFromMemoryPool([&] { EXPECT_EQ(Run(src, mask, 9).std, BruteForce(src, mask, 9).std); });
}

}  // namespace

}  // namespace mean_std_test
