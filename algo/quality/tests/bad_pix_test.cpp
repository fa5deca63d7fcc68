// Bad-pixel detection and repair: hand-built frames with their expected repairs and maps, a
// brute-force reference on random frames, the edge rows and columns, the step forms, failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "quality/vx_bad_pix.h"
#include "test_support/vx_test.h"

namespace bad_pix_test {

namespace {

using vxtest::Plane;
using Frame = Plane<uint8_t>;

class BadPixTest : public vxtest::AlgoTest {};

// ---- references ------------------------------------------------------------------------------

// Saturated pixel by saturated pixel: the whole clipped window counts; side 3, else 5, when
// more than half of it is unsaturated; the truncated mean of its unsaturated pixels, all taken
// from the frame as it was.
Frame ReferenceRepair(const Frame& in, Plane<int32_t>* sizes = nullptr) {
  Frame out = in;
  if (sizes) *sizes = Plane<int32_t>(in.rows, in.cols, 0);
  for (int32_t r = 0; r < in.rows; ++r) {
    for (int32_t c = 0; c < in.cols; ++c) {
      if (in.at(r, c) != 255) continue;
      for (int32_t side : {3, 5}) {
        const int32_t h = side / 2;
        int32_t sat = 0, area = 0, sum = 0;
        for (int32_t y = std::max(r - h, 0); y <= std::min(r + h, in.rows - 1); ++y)
          for (int32_t x = std::max(c - h, 0); x <= std::min(c + h, in.cols - 1); ++x) {
            ++area;
            if (in.at(y, x) == 255)
              ++sat;
            else
              sum += in.at(y, x);
          }
        if (2 * sat < area) {
          out.at(r, c) = static_cast<uint8_t>(sum / (area - sat));
          if (sizes) sizes->at(r, c) = side;
          break;
        }
      }
    }
  }
  return out;
}

// 3 x 3 all-saturated test with the border reflected without repeating the edge, widened by 2.
Frame ReferenceMap(const Frame& in) {
  auto reflect = [](int32_t i, int32_t n) { return i < 0 ? -i : (i >= n ? 2 * n - 2 - i : i); };
  Frame marks(in.rows, in.cols, 1);
  for (int32_t r = 0; r < in.rows; ++r)
    for (int32_t c = 0; c < in.cols; ++c) {
      bool all = true;
      for (int32_t dy = -1; dy <= 1; ++dy)
        for (int32_t dx = -1; dx <= 1; ++dx) all &= in.at(reflect(r + dy, in.rows), reflect(c + dx, in.cols)) == 255;
      if (all) marks.at(r, c) = 0;
    }
  Frame map(in.rows, in.cols, 1);
  for (int32_t r = 0; r < in.rows; ++r)
    for (int32_t c = 0; c < in.cols; ++c)
      for (int32_t y = std::max(r - 2, 0); y <= std::min(r + 2, in.rows - 1); ++y)
        for (int32_t x = std::max(c - 2, 0); x <= std::min(c + 2, in.cols - 1); ++x)
          if (marks.at(y, x) == 0) map.at(r, c) = 0;
  return map;
}

// Random grey frame with saturated specks and blobs.
Frame RandomSaturatedFrame(int32_t rows, int32_t cols, uint32_t seed) {
  Frame f = vxtest::RandomPlane<uint8_t>(rows, cols, seed, 0, 254);
  const auto pick = vxtest::RandomPlane<uint8_t>(rows, cols, seed + 1000, 0, 99);
  for (int32_t r = 0; r < rows; ++r)
    for (int32_t c = 0; c < cols; ++c)
      if (pick.at(r, c) < 6) {
        // a blob of 1 x 1 up to 4 x 4 from this corner
        const int32_t side = 1 + pick.at(r, c) % 4;
        for (int32_t y = r; y < std::min(r + side, rows); ++y)
          for (int32_t x = c; x < std::min(c + side, cols); ++x) f.at(y, x) = 255;
      }
  return f;
}

Frame Repaired(Frame f) {
  EXPECT_EQ(VxBadPixRepair(f.ptr(), static_cast<uint16_t>(f.cols), static_cast<uint16_t>(f.rows)), 0);
  return f;
}

Frame Detected(const Frame& f) {
  Frame map(f.rows, f.cols, 77);
  EXPECT_EQ(VxBadPixselDetect(f.ptr(), static_cast<uint16_t>(f.rows), static_cast<uint16_t>(f.cols), map.ptr()), 0);
  return map;
}

// ---- hand-built cases ------------------------------------------------------------------------

TEST_F(BadPixTest, FrameWithoutSaturationIsUnchangedAndMapAllUsable) {
  const Frame f = vxtest::RandomPlane<uint8_t>(40, 196, 3, 0, 254);
  EXPECT_EQ(Repaired(f), f);
  EXPECT_EQ(Detected(f), Frame(40, 196, 1));
}

TEST_F(BadPixTest, SingleInteriorPixelTakesMeanOfItsEightNeighbours) {
  Frame f(7, 9);
  for (int32_t r = 0; r < 7; ++r)
    for (int32_t c = 0; c < 9; ++c) f.at(r, c) = static_cast<uint8_t>(10 * r + c);
  f.at(3, 4) = 255;
  // neighbours: 23 24 25 / 33 35 / 43 44 45 -> 272 / 8 = 34
  Frame want = f;
  want.at(3, 4) = 34;
  EXPECT_EQ(Repaired(f), want);
  // Its 3 x 3 mean is below 255: the detector marks nothing.
  EXPECT_EQ(Detected(f), Frame(7, 9, 1));

  Plane<uint32_t> integral(7, 9);
  Plane<int32_t> sizes(7, 9, 0);
  Frame mask(7, 9);
  mask.at(3, 4) = 255;
  VxMaskCountIntegral(mask.ptr(), 255, 7, 9, integral.ptr());
  VxMaskedWindowSearch(mask.ptr(), 255, integral.ptr(), sizes.ptr(), kVxBadPixWindowSizes, 7, 9, 0.5f);
  EXPECT_EQ(sizes.at(3, 4), 3);
}

TEST_F(BadPixTest, BlockOfThreeByThree) {
  Frame f(12, 14, 100);
  for (int32_t r = 0; r < 12; ++r)
    for (int32_t c = 0; c < 14; ++c) f.at(r, c) = static_cast<uint8_t>(40 + 3 * r + 5 * c);
  for (int32_t r = 4; r <= 6; ++r)
    for (int32_t c = 5; c <= 7; ++c) f.at(r, c) = 255;

  // Detector: only the centre's nine pixels are all saturated; widened to a 5 x 5 square.
  Frame wantMap(12, 14, 1);
  for (int32_t r = 3; r <= 7; ++r)
    for (int32_t c = 4; c <= 8; ++c) wantMap.at(r, c) = 0;
  EXPECT_EQ(Detected(f), wantMap);

  // Repair: the four corners by their 3 x 3 windows (4 saturated of 9), the other five by their
  // 5 x 5 windows (9 of 25).
  Plane<int32_t> sizes;
  const Frame want = ReferenceRepair(f, &sizes);
  for (int32_t r = 4; r <= 6; ++r)
    for (int32_t c = 5; c <= 7; ++c) {
      const bool corner = (r != 5) && (c != 6);
      EXPECT_EQ(sizes.at(r, c), corner ? 3 : 5) << r << "," << c;
    }
  // Corner (4, 5): unsaturated 3 x 3 neighbours (3,4) (3,5) (3,6) (4,4) (5,4).
  auto v = [&](int32_t r, int32_t c) { return 40 + 3 * r + 5 * c; };
  EXPECT_EQ(want.at(4, 5), (v(3, 4) + v(3, 5) + v(3, 6) + v(4, 4) + v(5, 4)) / 5);
  EXPECT_EQ(Repaired(f), want);
}

TEST_F(BadPixTest, PixelsMoreThanHalfSaturatedAtBothSizesKeep255) {
  Frame f(11, 11, 90);
  for (int32_t r = 2; r <= 8; ++r)
    for (int32_t c = 2; c <= 8; ++c) f.at(r, c) = 255;
  const Frame out = Repaired(f);
  EXPECT_EQ(out.at(5, 5), 255);  // 9 of 9, then 25 of 25 saturated
  EXPECT_EQ(out.at(3, 3), 255);  // 9 of 9, then 16 of 25
  EXPECT_EQ(out.at(2, 2), 90);   // corner: 4 of 9
  EXPECT_EQ(out, ReferenceRepair(f));
}

TEST_F(BadPixTest, MeanBelowOneStillRefills) {
  // All unsaturated neighbours 0: the mean 0 is a refill like any other.
  Frame f(5, 6, 0);
  f.at(2, 3) = 255;
  f.at(0, 0) = 255;
  EXPECT_EQ(Repaired(f), Frame(5, 6, 0));
  // A mean of 0.875 truncates to 0 as well.
  Frame g(5, 6, 0);
  g.at(2, 2) = 255;
  g.at(1, 1) = 1;
  g.at(1, 2) = 1;
  g.at(1, 3) = 1;
  g.at(2, 1) = 1;
  g.at(2, 3) = 1;
  g.at(3, 1) = 1;
  g.at(3, 2) = 1;
  Frame want = g;
  want.at(2, 2) = 0;
  EXPECT_EQ(Repaired(g), want);
}

TEST_F(BadPixTest, FirstRowAndColumnAreRepaired) {
  struct Case {
    int32_t r, c;
    int32_t want;
  };
  // at(r, c) = 20 + r * 10 + c; each case saturates one pixel on the first row or column.
  const Case cases[] = {
      {0, 0, (21 + 30 + 31) / 3},            // 2 x 2 window, 1 of 4 saturated
      {0, 5, (24 + 26 + 34 + 35 + 36) / 5},  // 2 x 3 window
      {4, 0, (50 + 51 + 61 + 70 + 71) / 5},  // 3 x 2 window
      {0, 8, (27 + 37 + 38) / 3},            // top right corner
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(testing::Message() << tc.r << "," << tc.c);
    Frame f(6, 9);
    for (int32_t r = 0; r < 6; ++r)
      for (int32_t c = 0; c < 9; ++c) f.at(r, c) = static_cast<uint8_t>(20 + r * 10 + c);
    f.at(tc.r, tc.c) = 255;
    const Frame out = Repaired(f);
    EXPECT_EQ(out.at(tc.r, tc.c), tc.want);
  }
  // A saturated first row: every clipped 3 x 3 window is half saturated (2 of 4 at the corners,
  // 3 of 6 elsewhere), not more than half free; the clipped 5 x 5 windows (3 of 9, 4 of 12, 5 of
  // 15) refill the whole row.
  Frame top(6, 9, 60);
  for (int32_t c = 0; c < 9; ++c) top.at(0, c) = 255;
  const Frame out = Repaired(top);
  EXPECT_EQ(out, ReferenceRepair(top));
  for (int32_t c = 0; c < 9; ++c) EXPECT_EQ(out.at(0, c), 60) << c;
}

TEST_F(BadPixTest, AllSaturatedFrame) {
  const Frame f(40, 196, 255);
  EXPECT_EQ(Repaired(f), f);
  EXPECT_EQ(Detected(f), Frame(40, 196, 0));
}

TEST_F(BadPixTest, RepairAndMapEqualReferencesOnRandomFrames) {
  uint32_t seed = 40;
  for (const VxSize& size : vxtest::kNonSquareSizes) {
    if (size.row < 2 || size.col < 2) continue;
    for (int32_t k = 0; k < 3; ++k) {
      SCOPED_TRACE(testing::Message() << size.row << " x " << size.col << " seed " << seed);
      const Frame f = RandomSaturatedFrame(size.row, size.col, seed++);
      EXPECT_EQ(Repaired(f), ReferenceRepair(f));
      EXPECT_EQ(Detected(f), ReferenceMap(f));
    }
  }
  // Thin frames: one row or one column.
  for (const VxSize& size : {VxSize{1, 9}, VxSize{9, 1}}) {
    const Frame f = RandomSaturatedFrame(size.row, size.col, seed++);
    EXPECT_EQ(Repaired(f), ReferenceRepair(f));
  }
}

TEST_F(BadPixTest, WideningClearsSquaresAroundOriginalZerosOnly) {
  // Two zeros 3 apart: their squares join but do not spread further.
  Frame map(9, 13, 1);
  map.at(4, 3) = 0;
  map.at(4, 6) = 0;
  ASSERT_EQ(VxErosion(map.ptr(), 13, 9, 1), 0);
  Frame want(9, 13, 1);
  for (int32_t r = 3; r <= 5; ++r)
    for (int32_t c = 2; c <= 7; ++c) want.at(r, c) = 0;
  EXPECT_EQ(map, want);
  // Radius 0 leaves the map; a zero on the edge clips its square.
  Frame edge(5, 7, 1);
  edge.at(0, 6) = 0;
  ASSERT_EQ(VxErosion(edge.ptr(), 7, 5, 0), 0);
  Frame wantEdge(5, 7, 1);
  wantEdge.at(0, 6) = 0;
  EXPECT_EQ(edge, wantEdge);
  ASSERT_EQ(VxErosion(edge.ptr(), 7, 5, 2), 0);
  for (int32_t r = 0; r <= 2; ++r)
    for (int32_t c = 4; c <= 6; ++c) wantEdge.at(r, c) = 0;
  EXPECT_EQ(edge, wantEdge);
}

// ---- step forms ------------------------------------------------------------------------------

TEST_F(BadPixTest, ElementAccessorsAndWindowCounts) {
  const Plane<uint32_t> data(3, 4, 5);
  EXPECT_EQ(VxIntegralAt(data.ptr(), 3, 4, 2, 3), 5u);
  EXPECT_EQ(VxIntegralAt(data.ptr(), 3, 4, -1, 0), 0u);
  EXPECT_EQ(VxIntegralAt(data.ptr(), 3, 4, 0, 4), 0u);
  const Frame px(3, 4, 200);
  EXPECT_EQ(VxPixelAt_8u(px.ptr(), 3, 4, 2, 3), 200);
  EXPECT_EQ(VxPixelAt_8u(px.ptr(), 3, 4, 3, 0), -1);

  // Mask with value 7 at (0,0), (0,1), (2,2); windows clipped at the corner.
  Frame mask(5, 6, 0);
  mask.at(0, 0) = mask.at(0, 1) = mask.at(2, 2) = 7;
  Plane<uint32_t> integral(5, 6);
  VxMaskCountIntegral(mask.ptr(), 7, 5, 6, integral.ptr());
  uint32_t n = 0, area = 0;
  VxWindowCountArea(integral.ptr(), 1, 5, 6, 0, 0, &n, &area);
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(area, 4u);
  VxWindowCountArea(integral.ptr(), 2, 5, 6, 1, 1, &n, &area);
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(area, 16u);
  VxWindowCountArea(integral.ptr(), 1, 5, 6, 4, 5, &n, &area);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(area, 4u);
  // (0, 0): 2 of 4 is not more than half free; the clipped 5 x 5 window has 3 of 9.
  EXPECT_EQ(VxMaskedWindowPick(integral.ptr(), kVxBadPixWindowSizes, 5, 6, 0, 0, 0.5f), 5);
  // A list entry below 2 ends the search.
  const int32_t stop[] = {1, 3, 0};
  EXPECT_EQ(VxMaskedWindowPick(integral.ptr(), stop, 5, 6, 2, 2, 0.5f), 0);
  const int32_t late[] = {3, 0};
  EXPECT_EQ(VxMaskedWindowPick(integral.ptr(), late, 5, 6, 0, 0, 0.5f), 0);
}

TEST_F(BadPixTest, MaskAndCopyHelpers) {
  const Frame src = vxtest::RandomPlane<uint8_t>(4, 5, 9, 0, 3);
  Frame mask(4, 5, 9);
  VxMaskFromValue(src.ptr(), mask.ptr(), 4, 5, 2);
  Frame target(4, 5, 50), copied(4, 5, 50);
  VxSetWhereMask(target.ptr(), mask.ptr(), 4, 5, 1, 222);
  VxCopyNonZero(src.ptr(), copied.ptr(), 4, 5);
  for (size_t i = 0; i < src.data.size(); ++i) {
    EXPECT_EQ(mask.data[i], src.data[i] == 2 ? 1 : 0);
    EXPECT_EQ(target.data[i], src.data[i] == 2 ? 222 : 50);
    EXPECT_EQ(copied.data[i], src.data[i] != 0 ? src.data[i] : 50);
  }
  float sum = 0, count = 0;
  VxMaskedWindowSum(src.ptr(), 4, 5, 0, 0, 1, 2, &sum, &count);
  float wantSum = 0, wantCount = 0;
  for (int32_t r = 0; r <= 1; ++r)
    for (int32_t c = 0; c <= 1; ++c)
      if (src.at(r, c) != 2) {
        wantSum += src.at(r, c);
        wantCount += 1;
      }
  EXPECT_EQ(sum, wantSum);
  EXPECT_EQ(count, wantCount);
}

TEST_F(BadPixTest, CoreFormEqualsRepairOnTheSameMask) {
  const Frame f = RandomSaturatedFrame(13, 7, 5);
  Frame mask(13, 7);
  for (size_t i = 0; i < f.data.size(); ++i) mask.data[i] = f.data[i] == 255 ? 255 : 0;
  Frame core = f;
  Plane<uint32_t> integral(13, 7);
  Plane<int32_t> sizes(13, 7, 0);
  Frame refill(13, 7);
  VxBadPixRepairCore(core.ptr(), mask.ptr(), integral.ptr(), sizes.ptr(), refill.ptr(), kVxBadPixWindowSizes, 13, 7, 0,
                     0, 0.5f);
  EXPECT_EQ(core, Repaired(f));

  // The step functions as the repair chains them, with the plain mean step.
  Plane<int32_t> sizes2(13, 7, 0);
  Frame refill2(13, 7);
  VxMaskedWindowSearch(mask.ptr(), 255, integral.ptr(), sizes2.ptr(), kVxBadPixWindowSizes, 13, 7, 0.5f);
  VxMaskedWindowMean(f.ptr(), refill2.ptr(), sizes2.ptr(), 13, 7, 0, 255);
  for (size_t i = 0; i < f.data.size(); ++i) {
    if (sizes2.data[i] > 0) {
      EXPECT_EQ(refill2.data[i], core.data[i]) << i;
    }
  }
}

TEST_F(BadPixTest, InPlaceFormCountsEarlierRefills) {
  // Two saturated neighbours in a row of 100s with a 10 just left of them.
  Frame f(3, 6, 100);
  f.at(1, 1) = 10;
  f.at(1, 2) = 255;
  f.at(1, 3) = 255;
  Frame mask(3, 6);
  mask.at(1, 2) = mask.at(1, 3) = 1;
  Plane<uint32_t> integral(3, 6);
  Plane<int32_t> sizes(3, 6, 0);
  Frame inPlace = f;
  VxBadPixRepairInPlace(inPlace.ptr(), mask.ptr(), integral.ptr(), sizes.ptr(), kVxBadPixWindowSizes, 3, 6, 1, 255,
                        0.5f);
  EXPECT_EQ(inPlace.at(1, 2), (10 + 100 * 6) / 7);  // 87
  EXPECT_EQ(inPlace.at(1, 3), (87 + 100 * 7) / 8);  // the first refill counts: 98
  // The refill passes on a window-5 pixel: 3 x 3 means in the second pass, after the first.
  Frame big(7, 7, 40);
  for (int32_t r = 2; r <= 4; ++r)
    for (int32_t c = 2; c <= 4; ++c) big.at(r, c) = 255;
  Frame bigMask(7, 7);
  for (size_t i = 0; i < big.data.size(); ++i) bigMask.data[i] = big.data[i] == 255;
  Plane<uint32_t> integral7(7, 7);
  Plane<int32_t> sizes7(7, 7, 0);
  Frame iter = big;
  VxBadPixRepairIterative(iter.ptr(), bigMask.ptr(), integral7.ptr(), sizes7.ptr(), kVxBadPixWindowSizes, 7, 7, 1, 255,
                          0.5f);
  // Every pixel of the block ends at 40: corners in pass 1, the rest from 40s in pass 2 (the
  // centre's window then holds only refilled 40s).
  EXPECT_EQ(iter, Frame(7, 7, 40));
  EXPECT_EQ(sizes7.at(3, 3), 1);  // 5, lowered twice
  EXPECT_EQ(sizes7.at(2, 2), 1);  // 3, lowered once
}

// ---- failures --------------------------------------------------------------------------------

TEST_F(BadPixTest, NullAndTooSmallInputs) {
  EXPECT_EQ(VxBadPixRepair(nullptr, 9, 7), -1);
  EXPECT_EQ(LogTexts().back(), "veltrix-lib:VxBadPixRepair...input err, ret = -1\n");
  Frame map(7, 9, 3);
  const Frame f(7, 9, 255);
  EXPECT_EQ(VxBadPixselDetect(nullptr, 7, 9, map.ptr()), -1);
  EXPECT_EQ(VxBadPixselDetect(f.ptr(), 7, 9, nullptr), -1);
  EXPECT_EQ(VxBadPixselDetect(f.ptr(), 1, 9, map.ptr()), -1);
  EXPECT_EQ(VxBadPixselDetect(f.ptr(), 7, 1, map.ptr()), -1);
  EXPECT_EQ(map, Frame(7, 9, 3));
  EXPECT_EQ(VxErosion(nullptr, 9, 7, 2), -1);
  EXPECT_EQ(VxBadPixRepair(map.ptr(), 0, 0), 0);
}

TEST_F(BadPixTest, RepairAllocationFailureLeavesFrameUntouched) {
  const Frame f = RandomSaturatedFrame(40, 196, 77);
  const Frame want = ReferenceRepair(f);
  const int faults = vxtest::ForEachAllocFailure([&] {
    log_.Clear();
    Frame g = f;
    const int32_t ret = VxBadPixRepair(g.ptr(), 196, 40);
    if (VxTestAllocFaultFired()) {
      EXPECT_EQ(ret, -2);
      EXPECT_EQ(g, f);
      EXPECT_EQ(LogTexts().back(), "veltrix-lib:VxBadPixRepair...malloc err, ret = -2\n");
    } else {
      EXPECT_EQ(ret, 0);
      EXPECT_EQ(g, want);
    }
  });
  EXPECT_EQ(faults, 4);
}

TEST_F(BadPixTest, DetectorAllocationFailures) {
  Frame f(10, 12, 30);
  for (int32_t r = 3; r <= 6; ++r)
    for (int32_t c = 3; c <= 7; ++c) f.at(r, c) = 255;
  // Marks before widening: the block's inner 2 x 3 pixels.
  Frame marks(10, 12, 1);
  for (int32_t r = 4; r <= 5; ++r)
    for (int32_t c = 4; c <= 6; ++c) marks.at(r, c) = 0;
  const Frame want = ReferenceMap(f);
  const char* kTexts[] = {
      "veltrix-lib:'VxBadPixselDetect' VxSafeAlloc error, ret = -2\n",
      "veltrix-lib:'VxBadPixselDetect' VxMeanImage error, ret = -2\n",
      "veltrix-lib:'VxBadPixselDetect' VxMeanImage error, ret = -2\n",
      "veltrix-lib:'VxBadPixselDetect' VxErosion error, ret = -3\n",
  };
  int run = 0;
  const int faults = vxtest::ForEachAllocFailure([&] {
    log_.Clear();
    Frame map(10, 12, 9);
    const int32_t ret = VxBadPixselDetect(f.ptr(), 10, 12, map.ptr());
    if (!VxTestAllocFaultFired()) {
      EXPECT_EQ(ret, 0);
      EXPECT_EQ(map, want);
      return;
    }
    ASSERT_LT(run, 4);
    EXPECT_EQ(LogTexts().back(), kTexts[run]);  // after the allocator's own line
    if (run < 3) {
      EXPECT_EQ(ret, -2);
      EXPECT_EQ(map, Frame(10, 12, 9));
    } else {
      EXPECT_EQ(ret, -3);
      EXPECT_EQ(map, marks);
    }
    ++run;
  });
  EXPECT_EQ(faults, 4);
}

}  // namespace

}  // namespace bad_pix_test
