// Frequency-domain filter enhancement: uniform frames, the output range, the refused sizes, in-place
// use, agreement with the plain background-free stretch, and every failure code.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include "image/vx_box_filter.h"
#include "quality/vx_filter_enhance.h"
#include "test_support/vx_synth.h"
#include "test_support/vx_test.h"

namespace filter_enhance_test {

namespace {

using vxtest::Plane;
using Frame = Plane<uint8_t>;

class FilterEnhanceTest : public vxtest::AlgoTest {};

Frame Touch(int32_t rows, int32_t cols, uint32_t seed = 2) {
  vxtest::SynthFrameOptions o;
  o.rows = rows;
  o.cols = cols;
  o.noise = 7.0;
  o.seed = seed;
  return vxtest::SynthFingerFrame(o);
}

// The frame minus its 7 x 7 mean (window clipped to the frame), in double, stretched to 0..254 and
// truncated: what the enhancement gives when the two transforms cancel exactly.
Frame BackgroundFreeStretch(const Frame& f) {
  std::vector<double> d(f.data.size());
  for (int32_t y = 0; y < f.rows; ++y)
    for (int32_t x = 0; x < f.cols; ++x) {
      double s = 0;
      int n = 0;
      for (int32_t i = std::max(0, y - 3); i <= std::min(f.rows - 1, y + 3); ++i)
        for (int32_t j = std::max(0, x - 3); j <= std::min(f.cols - 1, x + 3); ++j, ++n) s += f.at(i, j);
      d[static_cast<size_t>(y) * f.cols + x] = f.at(y, x) - s / n;
    }
  const auto [lo, hi] = std::minmax_element(d.begin(), d.end());
  Frame out(f.rows, f.cols);
  for (size_t i = 0; i < d.size(); ++i) out.data[i] = static_cast<uint8_t>((d[i] - *lo) * 254.0 / (*hi - *lo));
  return out;
}

// The same from the library's own float background-free plane, exactly as the last step computes.
Frame FloatStretch(const Frame& f) {
  std::vector<float> d(f.data.size());
  EXPECT_EQ(VxSubLocalMean7x7_8u32f(f.ptr(), static_cast<int16_t>(f.rows), static_cast<int16_t>(f.cols), 0, d.data()),
            0);
  const auto [lo, hi] = std::minmax_element(d.begin(), d.end());
  const float low = *lo, scale = 254.0f / (*hi - *lo);
  Frame out(f.rows, f.cols);
  for (size_t i = 0; i < d.size(); ++i) out.data[i] = static_cast<uint8_t>((d[i] - low) * scale);
  return out;
}

int MaxDifference(const Frame& a, const Frame& b) {
  int m = 0;
  for (size_t i = 0; i < a.data.size(); ++i) m = std::max(m, std::abs(a.data[i] - b.data[i]));
  return m;
}

TEST_F(FilterEnhanceTest, UniformFramesGiveZero) {
  // Every level: at 255 (the empty sensor), 200, 100 and others the float local mean misses the
  // level by a unit in the last place where the window holds 7, 14, 15, 28 or 30 pixels; the
  // stretch must not blow that up into 0 and 254.
  for (const VxSize size : {VxSize{4, 4}, VxSize{196, 40}, VxSize{5, 9}, VxSize{9, 5}}) {
    for (int level = 0; level < 256; ++level) {
      SCOPED_TRACE(testing::Message() << size.row << " x " << size.col << " at " << level);
      const Frame f(size.row, size.col, static_cast<uint8_t>(level));
      Frame out(size.row, size.col, 77);
      ASSERT_EQ(VxFilterEnhanceImage(f.ptr(), size.col, size.row, 0, 0, out.ptr()), 0);
      ASSERT_EQ(out, Frame(size.row, size.col, 0));
    }
  }
}

TEST_F(FilterEnhanceTest, StretchesTheBackgroundFreeFrameWithinOneGreyLevel) {
  // Non-square frames in both orientations, so a swap of the column and row counts shows. The two
  // transforms leave the plane as it was but for float rounding.
  struct Case {
    int32_t rows, cols;
    bool random;
  };
  for (const Case c :
       {Case{196, 40, false}, Case{40, 196, false}, Case{96, 96, false}, Case{23, 61, true}, Case{61, 23, true}}) {
    SCOPED_TRACE(testing::Message() << c.rows << " x " << c.cols);
    const Frame f = c.random ? vxtest::RandomPlane<uint8_t>(c.rows, c.cols, 4, 0, 255) : Touch(c.rows, c.cols);
    Frame out(c.rows, c.cols);
    log_.Clear();
    ASSERT_EQ(VxFilterEnhanceImage(f.ptr(), c.cols, c.rows, 0, 0, out.ptr()), 0);
    EXPECT_TRUE(LogTexts().empty());  // nothing is logged
    EXPECT_LE(MaxDifference(out, BackgroundFreeStretch(f)), 1);
    // 0..254: the smallest is 0, the largest 254 or, by float rounding, 253.
    EXPECT_EQ(*std::min_element(out.data.begin(), out.data.end()), 0);
    const uint8_t top = *std::max_element(out.data.begin(), out.data.end());
    EXPECT_TRUE(top == 254 || top == 253) << int{top};
    // In place: the same.
    Frame same = f;
    ASSERT_EQ(VxFilterEnhanceImage(same.ptr(), c.cols, c.rows, 0, 0, same.ptr()), 0);
    EXPECT_EQ(same, out);
  }
}

TEST_F(FilterEnhanceTest, RefusedFramesLeaveTheOutputAlone) {
  const Frame f = Touch(40, 30);
  Frame out(40, 30, 9);
  const Frame before = out;
  EXPECT_EQ(VxFilterEnhanceImage(nullptr, 30, 40, 0, 0, out.ptr()), -1);
  EXPECT_EQ(VxFilterEnhanceImage(f.ptr(), 30, 40, 0, 0, nullptr), -1);
  struct Size {
    uint32_t cols, rows;
  };
  // Three rows or columns are too few for the 7 x 7 mean; sides that are not positive 16-bit values
  // are refused before anything is read.
  for (const Size s :
       {Size{30, 3}, Size{3, 40}, Size{0, 40}, Size{30, 0}, Size{30, 32768}, Size{65540, 4}, Size{4, 0x80000000u}}) {
    SCOPED_TRACE(testing::Message() << s.cols << " columns, " << s.rows << " rows");
    EXPECT_EQ(VxFilterEnhanceImage(f.ptr(), s.cols, s.rows, 0, 0, out.ptr()), -3);
    EXPECT_EQ(out, before);
  }
  // Four of each is enough.
  EXPECT_EQ(VxFilterEnhanceImage(f.ptr(), 4, 4, 0, 0, out.ptr()), 0);
}

TEST_F(FilterEnhanceTest, FailuresLeaveTheOutputAlone) {
  const Frame f = Touch(24, 20);
  const Frame before(24, 20, 9);
  Frame good(24, 20);
  ASSERT_EQ(VxFilterEnhanceImage(f.ptr(), 20, 24, 0, 0, good.ptr()), 0);
  std::set<int32_t> codes;
  int successes = 0;
  vxtest::ForEachAllocFailure([&] {
    Frame out = before;
    const int32_t r = VxFilterEnhanceImage(f.ptr(), 20, 24, 0, 0, out.ptr());
    if (!VxTestAllocFaultFired()) return;
    if (r == 0) {
      // The inverse transform's own work area: the background-free plane goes on untransformed.
      ++successes;
      EXPECT_LE(MaxDifference(out, good), 1);
      EXPECT_EQ(out, FloatStretch(f));
    } else {
      codes.insert(r);
      EXPECT_EQ(out, before);
    }
  });
  EXPECT_EQ(codes, (std::set<int32_t>{-2, -3, -4, -6}));
  EXPECT_EQ(successes, 1);
}

}  // namespace

}  // namespace filter_enhance_test
