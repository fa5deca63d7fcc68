// Image clone and the small numeric utilities: CORDIC angles, floor and ceiling by half-away
// rounding, the largest-value index, the float-to-byte stretch, byte extremes and the
// cumulative-histogram threshold.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "image/vx_image_utils.h"
#include "test_support/vx_test.h"

namespace image_utils_test {

namespace {

using Texts = std::vector<std::string>;

class ImageUtilsTest : public vxtest::AlgoTest {};

// For every depth and each size, the clone must match the header field for field and the bytes
// exactly, in a separate 16-byte-aligned block.
TEST_F(ImageUtilsTest, CloneCopiesHeaderAndPixelsOfEveryDepth) {
  for (uint32_t depth : {DEPTH_1U, DEPTH_8U, DEPTH_16U, DEPTH_32F, DEPTH_64F, DEPTH_8S, DEPTH_16S, DEPTH_32S}) {
    for (const VxSize size : vxtest::kNonSquareSizes) {
      SCOPED_TRACE(testing::Message() << depth << " " << size.row << "x" << size.col);
      vxtest::ImagePtr src = vxtest::MakeImage(size.row, size.col, depth);
      ASSERT_NE(src, nullptr);
      // The pattern covers all of imageSize, row padding included, so the memcmp also checks that
      // the padding is copied.
      for (int32_t k = 0; k < src->imageSize; ++k) src->imageData[k] = static_cast<uint8_t>(k * 13 + 5);
      vxtest::ImagePtr copy(VxCloneImage(src.get()));
      ASSERT_NE(copy, nullptr);
      EXPECT_EQ(copy->depth, src->depth);
      EXPECT_EQ(copy->width, src->width);
      EXPECT_EQ(copy->height, src->height);
      EXPECT_EQ(copy->widthStep, src->widthStep);
      EXPECT_EQ(copy->imageSize, src->imageSize);
      ASSERT_NE(copy->imageData, src->imageData);
      EXPECT_EQ(0, std::memcmp(copy->imageData, src->imageData, static_cast<size_t>(src->imageSize)));
      EXPECT_EQ(reinterpret_cast<uintptr_t>(copy->imageData) % 16, 0u);
    }
  }
  EXPECT_TRUE(log_.entries().empty());
}

// 13 columns of 16U are 26 bytes, rounded up to a stride of 28. A header without pixels clones to
// a record without pixels.
TEST_F(ImageUtilsTest, CloneOfAHeaderWithoutPixelsHasNoPixels) {
  const VxSize size{7, 13};
  VxImage* header = VxCreateImageHeader(&size, DEPTH_16U);
  ASSERT_NE(header, nullptr);
  VxImage* copy = VxCloneImage(header);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->imageData, nullptr);
  EXPECT_EQ(copy->width, 13);
  EXPECT_EQ(copy->height, 7);
  EXPECT_EQ(copy->widthStep, 28);
  EXPECT_EQ(VxGetSafeAllocCount(), baseline_ + 2) << "one record each, no pixel block";
  VxReleaseImage(&copy);
  VxReleaseImage(&header);
}

TEST_F(ImageUtilsTest, CloneFailuresAreReportedAndLeakNothing) {
  VxCloneImage(nullptr);
  EXPECT_EQ(LogTexts(), Texts{"veltrix-lib:VxCloneImage...src == NULL\n"});

  // One 32F column over 9 rows gives a 4-byte stride, hence the 36-byte pixel block in the second
  // failure; the first failure is the 32-byte record.
  vxtest::ImagePtr src = vxtest::MakeImage(9, 1, DEPTH_32F);
  std::vector<Texts> failures;
  std::string lastFormat;
  vxtest::ForEachAllocFailure([&] {
    log_.Clear();
    VxImage* copy = VxCloneImage(src.get());
    if (VxTestAllocFaultFired()) {
      EXPECT_EQ(copy, nullptr);
      failures.push_back(LogTexts());
      // The entry's format keeps the function name as a %s placeholder, separate from the expanded
      // text.
      lastFormat = log_.entries().back().format;
    } else {
      ASSERT_NE(copy, nullptr);
      VxReleaseImage(&copy);
    }
  });
  ASSERT_EQ(failures.size(), 2u);
  EXPECT_EQ(failures[0], (Texts{"veltrix-lib:VxSafeAlloc...udata == NULL, size = 32\n",
                                "veltrix-lib:VxCloneImage...dst == NULL\n"}));
  EXPECT_EQ(failures[1], (Texts{"veltrix-lib:VxSafeAlloc...udata == NULL, size = 36\n",
                                "veltrix-lib:VxCloneImage...dst->imageData malloc fail\n"}));
  EXPECT_EQ(lastFormat, "veltrix-lib:%s...dst->imageData malloc fail\n");
}

// Whole degrees from y first, then x. Both (0, 0) and (0, -5) give 180, and vectors of a few units
// come out coarse.
TEST_F(ImageUtilsTest, CordicWorkedValues) {
  struct Case {
    int32_t y, x, degrees;
  };
  for (const Case c : {Case{1, 1, 45}, Case{1, -1, 135}, Case{-1, -1, -135}, Case{0, -5, 180}, Case{0, 0, 180},
                       Case{7, 0, 90}, Case{-7, 0, -90}, Case{1, 1000, 0}, Case{0, 3, 0}, Case{-1, 1, -45},
                       Case{1000, 1, 90}, Case{-1000, -1, -90}, Case{3000, 4000, 37}, Case{-4000, -3000, -127},
                       // Small vectors: the shifted-out bits make the result coarse (36.9 and
                       // -126.9 degrees in truth; worked by hand through the steps).
                       Case{3, 4, 32}, Case{-4, -3, -130}}) {
    EXPECT_EQ(VxCordicAtan2(c.y, c.x), c.degrees) << c.y << ", " << c.x;
  }
}

// Vectors of a few thousand units or more (small ones lose bits in the shifts), over a grid and
// at the ends of the 32-bit range (whose magnitudes do not fit 32 bits once the CORDIC gain is
// applied): the result is the true angle to within one degree.
TEST_F(ImageUtilsTest, CordicIsWithinOneDegree) {
  // The difference is taken both ways round the circle, so 180 against a true -180 counts as zero.
  auto check = [](int32_t y, int32_t x) {
    const double truth = std::atan2(static_cast<double>(y), static_cast<double>(x)) * 180.0 / M_PI;
    const int32_t got = VxCordicAtan2(y, x);
    ASSERT_GE(got, -180);
    ASSERT_LE(got, 180);
    double d = std::fabs(got - truth);
    d = std::fmin(d, 360.0 - d);
    ASSERT_LE(d, 1.0) << y << ", " << x;
  };
  // Scaling the grid by roughly 4100 keeps every nonzero component in the thousands, where the
  // shifts lose little.
  for (int32_t y = -120; y <= 120; y += 3)
    for (int32_t x = -130; x <= 130; x += 7) check(y * 4099, x * 4097);
  for (int32_t big : {INT32_MIN, INT32_MIN + 1, -1000000007, 1000000007, INT32_MAX})
    for (int32_t other : {INT32_MIN, -77, 1, 1 << 20, INT32_MAX}) {
      check(big, other);
      check(other, big);
    }
}

// Halves go the mathematical way in both signs. 0.49999997f is the float just below 0.5, where
// adding 0.5 in single precision rounds up to 1, yet its floor must stay 0. 8388607.5f sits just
// below 2^23, past which floats hold no fraction.
TEST_F(ImageUtilsTest, FloorAndCeilByHalfAwayRounding) {
  struct Case {
    float v;
    int32_t floor, ceil;
  };
  for (const Case c :
       {Case{-2.5f, -3, -2}, Case{2.5f, 2, 3}, Case{2.1f, 2, 3}, Case{-2.1f, -3, -2}, Case{0.0f, 0, 0},
        Case{-0.0f, 0, 0}, Case{3.0f, 3, 3}, Case{-3.0f, -3, -3}, Case{0.49999997f, 0, 1}, Case{-0.49999997f, -1, 0},
        Case{8388607.5f, 8388607, 8388608}, Case{1e9f, 1000000000, 1000000000}}) {
    EXPECT_EQ(VxFloor(c.v), c.floor) << c.v;
    EXPECT_EQ(VxCeil(c.v), c.ceil) << c.v;
  }
  // Everywhere in between: the mathematical floor and ceiling.
  for (int k = -40000; k <= 40000; ++k) {
    // Steps of 0.0125 from -500 to 500, shifted by 0.003 so most values are not whole numbers.
    const float v = static_cast<float>(k) * 0.0125f + 0.003f;
    ASSERT_EQ(VxFloor(v), static_cast<int32_t>(std::floor(v))) << v;
    ASSERT_EQ(VxCeil(v), static_cast<int32_t>(std::ceil(v))) << v;
  }
  // Out of range: the truncating conversion's answer, never undefined behaviour.
  EXPECT_EQ(VxFloor(std::numeric_limits<float>::quiet_NaN()), INT32_MIN);
  EXPECT_EQ(VxCeil(3e10f), INT32_MIN);
}

TEST_F(ImageUtilsTest, MakeSizeIsRowsFirst) {
  const VxSize s = VxMakeSize(7, 13);
  EXPECT_EQ(s.row, 7);
  EXPECT_EQ(s.col, 13);
}

// Ties keep the earlier index, a count of 0 gives 0, and a null array logs and also gives 0.
TEST_F(ImageUtilsTest, MaxValueIndexTakesTheFirstLargest) {
  const int16_t a[] = {3, 7, 7, -1};
  EXPECT_EQ(VxMaxValueIndex(a, 4), 1u);
  EXPECT_EQ(VxMaxValueIndex(a, 1), 0u);
  EXPECT_EQ(VxMaxValueIndex(a, 0), 0u);
  const int16_t b[] = {-5, -3, -3, -32768, 32767, 32767};
  EXPECT_EQ(VxMaxValueIndex(b, 4), 1u) << "compared as signed";
  EXPECT_EQ(VxMaxValueIndex(b, 6), 4u);
  EXPECT_TRUE(log_.entries().empty());
  EXPECT_EQ(VxMaxValueIndex(nullptr, 4), 0u);
  EXPECT_EQ(LogTexts(), Texts{"veltrix-lib:VxMaxValueIndex...s == NULL\n"});
}

// Each sample maps to (v - min) x 255 / (max - min), truncated: 0..3 gives 85 and 170 in between,
// and 2.5 of 0..10 is 63.75, giving 63. A constant input, even a single sample, maps to 255.
TEST_F(ImageUtilsTest, StretchMapsTheRangeOntoBytes) {
  struct Case {
    std::vector<float> src;
    std::vector<uint8_t> dst;
  };
  const Case cases[] = {
      {{0, 1, 2, 3}, {0, 85, 170, 255}},
      {{-1, 0, 1}, {0, 127, 255}},                           // 127.5 truncated
      {{4, 4, 4, 4, 4, 4}, {255, 255, 255, 255, 255, 255}},  // constant
      {{-7.5f}, {255}},
      {{10, 0, 5, 2.5f, 7.5f, 10}, {255, 0, 127, 63, 191, 255}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> dst(c.dst.size(), 0xEE);
    // a x b = 1 x n and n x 1 read the same samples.
    const auto n = static_cast<uint32_t>(c.src.size());
    ASSERT_EQ(VxStretchToU8_32f(c.src.data(), 1, n, dst.data()), 0);
    EXPECT_EQ(dst, c.dst);
    std::fill(dst.begin(), dst.end(), 0xEE);
    ASSERT_EQ(VxStretchToU8_32f(c.src.data(), n, 1, dst.data()), 0);
    EXPECT_EQ(dst, c.dst);
  }
  // A non-square plane: every sample of 7 x 13 is stretched.
  vxtest::Plane<float> plane = vxtest::RampPlane<float>(7, 13);
  std::vector<uint8_t> dst(7 * 13);
  ASSERT_EQ(VxStretchToU8_32f(plane.ptr(), 7, 13, dst.data()), 0);
  EXPECT_EQ(dst.front(), 0);
  EXPECT_EQ(dst.back(), 255);
  // A NaN sample stores 0 rather than converting NaN (undefined) to a byte.
  const float withNan[] = {0.0f, std::numeric_limits<float>::quiet_NaN(), 2.0f};
  uint8_t out[3];
  ASSERT_EQ(VxStretchToU8_32f(withNan, 1, 3, out), 0);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], 0);
  EXPECT_EQ(out[2], 255);

  // A null source or destination returns -1 without a log line.
  EXPECT_EQ(VxStretchToU8_32f(nullptr, 1, 1, out), -1);
  EXPECT_EQ(VxStretchToU8_32f(withNan, 1, 1, nullptr), -1);
  EXPECT_TRUE(log_.entries().empty());
}

TEST_F(ImageUtilsTest, ByteExtremes) {
  vxtest::Plane<uint8_t> p = vxtest::RandomPlane<uint8_t>(7, 13, 5u, 20, 200);
  p.at(3, 11) = 9;
  p.at(6, 2) = 251;
  uint8_t lo = 0, hi = 0;
  // The return equals the largest byte, and the two bytes placed outside the random range 20..200
  // become the extremes.
  EXPECT_EQ(VxMinMax_u8(p.ptr(), 7, 13, &lo, &hi), 251u);
  EXPECT_EQ(lo, 9);
  EXPECT_EQ(hi, 251);
  const uint8_t one[] = {42, 0, 255};
  // Each of 1 x 1, 0 x 3 and 3 x 0 reports only the first sample, 42, as both extremes.
  for (const auto& [a, b] : {std::pair<uint16_t, uint16_t>{1, 1}, {0, 3}, {3, 0}}) {
    lo = hi = 0;
    EXPECT_EQ(VxMinMax_u8(one, a, b, &lo, &hi), 42u) << a << "x" << b;
    EXPECT_EQ(lo, 42);
    EXPECT_EQ(hi, 42);
  }
}

TEST_F(ImageUtilsTest, HistogramThreshold) {
  uint32_t hist[256] = {};
  hist[3] = 10;
  hist[10] = 5;
  hist[255] = 1;
  struct Case {
    uint32_t count;
    uint16_t level;
  };
  // The level is the first one at which the running count reaches the target. With 10 at level 3,
  // 5 at 10 and 1 at 255: a target of 11 needs 10 + 5 = 15 at level 10, 16 is reached only at 255,
  // and 17 or more is never reached and gives 256.
  for (const Case c : {Case{0, 0}, Case{1, 3}, Case{10, 3}, Case{11, 10}, Case{15, 10}, Case{16, 255}, Case{17, 256},
                       Case{UINT32_MAX, 256}}) {
    uint16_t level = 999;
    EXPECT_EQ(VxHistThreshold(hist, 7, &level, c.count), 0);
    EXPECT_EQ(level, c.level) << c.count;
  }
  // Counts whose running sum passes 2^32 do not wrap back below the target.
  uint32_t big[256] = {};
  // UINT32_MAX - 1 plus 5 would pass 2^32, yet level 1 is still reported as reaching the target.
  big[0] = UINT32_MAX - 1;
  big[1] = 5;
  uint16_t level = 0;
  VxHistThreshold(big, 256, &level, UINT32_MAX);
  EXPECT_EQ(level, 1);
  uint16_t untouched = 77;
  // Either null pointer returns -3 and leaves the level unwritten.
  EXPECT_EQ(VxHistThreshold(nullptr, 256, &untouched, 1), -3);
  EXPECT_EQ(VxHistThreshold(hist, 256, nullptr, 1), -3);
  EXPECT_EQ(untouched, 77);
}

}  // namespace

}  // namespace image_utils_test
