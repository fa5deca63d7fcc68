// Flood fill and region filtering: against OpenCV's floodFill and connectedComponentsWithStats
// while there are at most 254 regions, the 255-label cap pinned on fixtures with more, the shape
// measures by hand.
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <vector>

#include "image/vx_region.h"
#include "test_support/vx_test.h"
#include "test_support/vx_test_cv.h"

namespace region_test {

namespace {

using vxtest::Plane;

class RegionTest : public vxtest::AlgoTest {};

// A 0/1 mask of random blobs: small rectangles and single pixels.
Plane<uint8_t> BlobMask(int32_t rows, int32_t cols, uint32_t seed, int blobs) {
  Plane<uint8_t> m(rows, cols, 0);
  std::mt19937 gen(seed);
  for (int i = 0; i < blobs; ++i) {
    const int32_t h = 1 + static_cast<int32_t>(gen() % 4);
    const int32_t w = 1 + static_cast<int32_t>(gen() % 5);
    const int32_t y0 = static_cast<int32_t>(gen() % static_cast<uint32_t>(rows));
    const int32_t x0 = static_cast<int32_t>(gen() % static_cast<uint32_t>(cols));
    for (int32_t y = y0; y < std::min(rows, y0 + h); ++y)
      for (int32_t x = x0; x < std::min(cols, x0 + w); ++x) m.at(y, x) = 1;
  }
  return m;
}

struct Component {
  int64_t first;  // row-major index of its first pixel
  int32_t area;
};

// OpenCV's components of a mask: per label its first pixel and area, and the label plane.
std::vector<Component> CvComponents(const Plane<uint8_t>& mask, int connectivity, cv::Mat* labels) {
  cv::Mat stats;
  cv::Mat centroids;
  const int n = cv::connectedComponentsWithStats(vxtest::ToMat(mask), *labels, stats, centroids, connectivity, CV_32S);
  std::vector<Component> out(static_cast<size_t>(n), Component{INT64_MAX, 0});
  for (int32_t y = 0; y < mask.rows; ++y)
    for (int32_t x = 0; x < mask.cols; ++x) {
      const int l = labels->at<int>(y, x);
      out[static_cast<size_t>(l)].first =
          std::min<int64_t>(out[static_cast<size_t>(l)].first, static_cast<int64_t>(y) * mask.cols + x);
    }
  for (int l = 1; l < n; ++l) out[static_cast<size_t>(l)].area = stats.at<int>(l, cv::CC_STAT_AREA);
  return out;
}

// The mask that keeps the components whose label keep() accepts.
Plane<uint8_t> Keep(const Plane<uint8_t>& mask, const cv::Mat& labels, const std::vector<bool>& keep) {
  Plane<uint8_t> out(mask.rows, mask.cols, 0);
  for (int32_t y = 0; y < mask.rows; ++y)
    for (int32_t x = 0; x < mask.cols; ++x) {
      const int l = labels.at<int>(y, x);
      if (l > 0 && keep[static_cast<size_t>(l)]) out.at(y, x) = 1;
    }
  return out;
}

TEST_F(RegionTest, RegionFiltersMatchOpenCvComponentsBelowTheLabelCap) {
  uint32_t seed = 100;
  for (const VxSize& size : {VxSize{40, 196}, VxSize{196, 40}, VxSize{13, 7}, VxSize{9, 1}}) {
    for (int round = 0; round < 4; ++round) {
      const Plane<uint8_t> mask = BlobMask(size.row, size.col, seed++, size.row * size.col / 40 + 1);
      SCOPED_TRACE(testing::Message() << size.row << "x" << size.col << " seed " << seed - 1);
      for (const int connectivity : {4, 8}) {
        cv::Mat labels;
        const std::vector<Component> comps = CvComponents(mask, connectivity, &labels);
        ASSERT_LE(comps.size(), 255u) << "fixture must stay below the cap";
        if (connectivity == 8) {
          // VxRemoveSmallRegions: keep regions of 8 pixels or more, add their sizes to the total.
          std::vector<bool> keep(comps.size(), false);
          uint16_t wantTotal = 1000;
          for (size_t l = 1; l < comps.size(); ++l) {
            keep[l] = comps[l].area >= 8;
            if (keep[l]) wantTotal = static_cast<uint16_t>(wantTotal + comps[l].area);
          }
          Plane<uint8_t> got = mask;
          uint16_t total = 1000;
          ASSERT_EQ(VxRemoveSmallRegions(got.ptr(), size.row, size.col, 0, 0, &total), 0);
          EXPECT_EQ(got, Keep(mask, labels, keep));
          EXPECT_EQ(total, wantTotal);
          continue;
        }
        for (const uint32_t minSize : {0u, 1u, 3u, 6u, 100u}) {
          for (const uint8_t largestOnly : {0, 1}) {
            SCOPED_TRACE(testing::Message() << "minSize " << minSize << " largestOnly " << int(largestOnly));
            std::vector<bool> keep(comps.size(), false);
            size_t best = 0;
            for (size_t l = 1; l < comps.size(); ++l) {
              if (static_cast<uint32_t>(comps[l].area) < minSize) continue;
              keep[l] = true;
              if (best == 0 || comps[l].area > comps[best].area ||
                  (comps[l].area == comps[best].area && comps[l].first < comps[best].first))
                best = l;
            }
            if (largestOnly != 0) {
              std::fill(keep.begin(), keep.end(), false);
              if (best != 0) keep[best] = true;
            }
            Plane<uint8_t> got = mask;
            ASSERT_EQ(VxFilterRegions(got.ptr(), size.row, size.col, minSize, largestOnly), 0);
            EXPECT_EQ(got, Keep(mask, labels, keep));
          }
        }
      }
    }
  }
}

TEST_F(RegionTest, WorkedCases) {
  // One region of 7 pixels and one of 8: only the 8 stays, and 8 is added.
  Plane<uint8_t> mask(6, 12, 0);
  for (int32_t x = 0; x < 7; ++x) mask.at(0, x) = 1;
  for (int32_t x = 0; x < 8; ++x) mask.at(3, x + 2) = 1;
  uint16_t total = 5;
  Plane<uint8_t> got = mask;
  ASSERT_EQ(VxRemoveSmallRegions(got.ptr(), 6, 12, 0, 0, &total), 0);
  Plane<uint8_t> want(6, 12, 0);
  for (int32_t x = 0; x < 8; ++x) want.at(3, x + 2) = 1;
  EXPECT_EQ(got, want);
  EXPECT_EQ(total, 13);
  // All regions too small: cleared, total unchanged; an all-zero mask is cleared too.
  got = mask;
  got.at(3, 9) = 0;
  ASSERT_EQ(VxRemoveSmallRegions(got.ptr(), 6, 12, 0, 0, &total), 0);
  EXPECT_EQ(got, Plane<uint8_t>(6, 12, 0));
  EXPECT_EQ(total, 13);
  ASSERT_EQ(VxRemoveSmallRegions(got.ptr(), 6, 12, 0, 0, &total), 0);
  // The total is 16-bit and wraps.
  total = 65530;
  got = mask;
  ASSERT_EQ(VxRemoveSmallRegions(got.ptr(), 6, 12, 0, 0, &total), 0);
  EXPECT_EQ(total, 2);
  // Diagonal neighbours: one region when 8-connected, two when 4-connected.
  Plane<uint8_t> diag(3, 3, 0);
  diag.at(0, 0) = 1;
  diag.at(1, 1) = 1;
  got = diag;
  ASSERT_EQ(VxFilterRegions(got.ptr(), 3, 3, 2, 0), 0);
  EXPECT_EQ(got, Plane<uint8_t>(3, 3, 0));
  got = diag;
  ASSERT_EQ(VxFilterRegions(got.ptr(), 3, 3, 1, 1), 0);
  Plane<uint8_t> first(3, 3, 0);
  first.at(0, 0) = 1;
  EXPECT_EQ(got, first);  // equal sizes: the one met first in row-major order
}

TEST_F(RegionTest, FillHolesFillsWhatDoesNotTouchTheBorder) {
  // A ring with a hole, and a 0-region that reaches the border through a gap.
  const std::vector<uint8_t> in = {
      0, 0, 0, 0, 0, 0, 0, 0,  //
      0, 1, 1, 1, 0, 1, 1, 1,  //
      0, 1, 0, 1, 0, 1, 0, 0,  //
      0, 1, 1, 1, 0, 1, 1, 1,  //
      0, 0, 0, 0, 0, 0, 0, 0,  //
  };
  const std::vector<uint8_t> want = {
      0, 0, 0, 0, 0, 0, 0, 0,  //
      0, 1, 1, 1, 0, 1, 1, 1,  //
      0, 1, 1, 1, 0, 1, 0, 0,  //
      0, 1, 1, 1, 0, 1, 1, 1,  //
      0, 0, 0, 0, 0, 0, 0, 0,  //
  };
  Plane<uint8_t> mask(5, 8);
  mask.data = in;
  ASSERT_EQ(VxFillHoles(mask.ptr(), 5, 8), 0);
  EXPECT_EQ(mask.data, want);
}

// The cap: labels are bytes, 2..255. A fixture of a 9-pixel block met first, then 600 specks.
struct CapFixture {
  Plane<uint8_t> mask{40, 196, 0};
  std::vector<std::pair<int32_t, int32_t>> specks;  // row-major order
  CapFixture() {
    for (int32_t y = 0; y < 3; ++y)
      for (int32_t x = 0; x < 3; ++x) mask.at(y, x) = 1;
    for (int32_t y = 0; y < 40 && specks.size() < 600; y += 2)
      for (int32_t x = 4; x < 196 && specks.size() < 600; x += 2) {
        mask.at(y, x) = 1;
        specks.emplace_back(y, x);
      }
  }
  // The block and every speck after the first `labelled` ones.
  Plane<uint8_t> BlockAndSpecksFrom(size_t labelled, bool block) const {
    Plane<uint8_t> out(40, 196, 0);
    for (int32_t y = 0; y < 3 && block; ++y)
      for (int32_t x = 0; x < 3; ++x) out.at(y, x) = 1;
    for (size_t i = labelled; i < specks.size(); ++i) out.at(specks[i].first, specks[i].second) = 1;
    return out;
  }
};

TEST_F(RegionTest, RegionsAfterThe254thStayUnlabelledAndSurvive) {
  // Kept behaviour the classifier thresholds were tuned with: the block takes label 2, the first
  // 253 specks labels 3..255; later specks are never labelled and survive whatever their size.
  const CapFixture f;
  Plane<uint8_t> got = f.mask;
  uint16_t total = 0;
  ASSERT_EQ(VxRemoveSmallRegions(got.ptr(), 40, 196, 0, 0, &total), 0);
  EXPECT_EQ(got, f.BlockAndSpecksFrom(253, true));
  EXPECT_EQ(total, 9);  // only the labelled block counts

  got = f.mask;
  ASSERT_EQ(VxFilterRegions(got.ptr(), 40, 196, 2, 0), 0);
  EXPECT_EQ(got, f.BlockAndSpecksFrom(253, true));
  got = f.mask;
  ASSERT_EQ(VxFilterRegions(got.ptr(), 40, 196, 2, 1), 0);  // largest only: unlabelled go too
  EXPECT_EQ(got, f.BlockAndSpecksFrom(f.specks.size(), true));

  // Without a labelled region kept, everything goes, unlabelled specks included.
  Plane<uint8_t> specksOnly = f.mask;
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 3; ++x) specksOnly.at(y, x) = 0;
  ASSERT_EQ(VxRemoveSmallRegions(specksOnly.ptr(), 40, 196, 0, 0, &total), 0);
  EXPECT_EQ(specksOnly, Plane<uint8_t>(40, 196, 0));
  EXPECT_EQ(total, 9);
}

TEST_F(RegionTest, FillHolesLabelsAtMost254BorderRegions) {
  // Row 0 holds 300 separate 0-regions on the border; row 2 a true hole.
  const int32_t cols = 600;
  Plane<uint8_t> mask(4, cols, 1);
  for (int32_t x = 0; x < cols; x += 2) mask.at(0, x) = 0;
  for (int32_t x = 1; x < cols - 1; ++x) mask.at(2, x) = 0;
  ASSERT_EQ(VxFillHoles(mask.ptr(), 4, cols), 0);
  Plane<uint8_t> want(4, cols, 1);
  for (int32_t x = 0; x < 2 * 254; x += 2) want.at(0, x) = 0;  // the first 254 seeds only
  EXPECT_EQ(mask, want);
}

TEST_F(RegionTest, SeededFillsMatchOpenCvFloodFill) {
  uint32_t seed = 200;
  for (const VxSize& size : {VxSize{40, 196}, VxSize{13, 7}, VxSize{1, 9}}) {
    for (int round = 0; round < 5; ++round) {
      const Plane<uint8_t> plane = vxtest::RandomPlane<uint8_t>(size.row, size.col, seed++, 0, 2);
      std::mt19937 gen(seed);
      const int32_t x = static_cast<int32_t>(gen() % static_cast<uint32_t>(size.col));
      const int32_t y = static_cast<int32_t>(gen() % static_cast<uint32_t>(size.row));
      std::vector<uint16_t> stack(2 * static_cast<size_t>(size.row * size.col));
      for (const int connectivity : {4, 8}) {
        SCOPED_TRACE(testing::Message() << size.row << "x" << size.col << " seed " << seed << " conn " << connectivity);
        // The 8-connected fill targets 1: make the seed a 1 for it.
        Plane<uint8_t> start = plane;
        if (connectivity == 8) start.at(y, x) = 1;
        cv::Mat want = vxtest::ToMat(start);
        cv::floodFill(want, cv::Point(x, y), cv::Scalar(9), nullptr, cv::Scalar(0), cv::Scalar(0), connectivity);
        Plane<uint8_t> got = start;
        uint32_t count = 0;
        if (connectivity == 4)
          VxFloodFill4(got.ptr(), size.row, size.col, start.at(y, x), x, y, 9, stack.data(), &count);
        else
          VxFloodFill8(got.ptr(), size.row, size.col, 0, x, y, 9, stack.data(), &count);
        EXPECT_EQ(got, vxtest::FromMat<uint8_t>(want));
        EXPECT_EQ(count, 0u);
      }
    }
  }
}

TEST_F(RegionTest, SeededFillEdges) {
  std::vector<uint16_t> stack(200);
  uint32_t count = 0;
  // A seed that does not hold the target is set and filled from.
  Plane<uint8_t> p(3, 5, 4);
  p.at(1, 2) = 7;
  VxFloodFill4(p.ptr(), 3, 5, 4, 2, 1, 6, stack.data(), &count);
  EXPECT_EQ(p, Plane<uint8_t>(3, 5, 6));
  // newValue equal to the target would never end: nothing is done.
  Plane<uint8_t> q(3, 5, 4);
  VxFloodFill4(q.ptr(), 3, 5, 4, 2, 1, 4, stack.data(), &count);
  EXPECT_EQ(q, Plane<uint8_t>(3, 5, 4));
  Plane<uint8_t> ones(3, 5, 1);
  VxFloodFill8(ones.ptr(), 3, 5, 0, 0, 0, 1, stack.data(), &count);
  EXPECT_EQ(ones, Plane<uint8_t>(3, 5, 1));
  EXPECT_EQ(count, 0u);
  // A seed outside the plane or a null plane: nothing.
  VxFloodFill4(q.ptr(), 3, 5, 4, 5, 0, 9, stack.data(), &count);
  VxFloodFill4(q.ptr(), 3, 5, 4, 0, -1, 9, stack.data(), &count);
  VxFloodFill4(nullptr, 3, 5, 4, 0, 0, 9, stack.data(), &count);
  EXPECT_EQ(q, Plane<uint8_t>(3, 5, 4));
  // Entries already on the stack are examined like filled pixels.
  Plane<uint8_t> r(1, 6, 1);
  r.at(0, 3) = 0;
  stack[0] = 5;  // (x 5, y 0)
  stack[1] = 0;
  count = 1;
  VxFloodFill4(r.ptr(), 1, 6, 1, 0, 0, 2, stack.data(), &count);
  // (5, 0) is examined: its neighbour (4, 0) is filled, and from it (5, 0) itself.
  EXPECT_EQ(r.data, (std::vector<uint8_t>{2, 2, 2, 0, 2, 2}));
  EXPECT_EQ(count, 0u);
}

VxRegionShape Sentinel() {
  VxRegionShape s;
  std::memset(&s, 0x77, sizeof s);
  return s;
}

TEST_F(RegionTest, ShapeMeasures) {
  std::vector<uint16_t> stack(200);
  uint32_t count = 0;
  // An isolated pixel.
  Plane<uint8_t> dot(3, 3, 0);
  dot.at(1, 1) = 1;
  VxRegionShape s = Sentinel();
  VxFloodFillStats(dot.ptr(), 3, 3, 0, 1, 1, 2, stack.data(), &count, &s);
  EXPECT_EQ(s.height, 1);
  EXPECT_EQ(s.width, 1);
  EXPECT_EQ(s.area, 1);
  EXPECT_EQ(s.boundary, 1);
  EXPECT_EQ(s.elongation, 1);
  EXPECT_EQ(s.boundaryPercent, 100);
  EXPECT_EQ(s.fillPercent, 100);
  EXPECT_EQ(s.openSidesPercent, 400);
  EXPECT_EQ(s.thin, 1);
  EXPECT_EQ(s.boundaryPerThin, 1);
  EXPECT_EQ(s.bridges, 0x77777777);  // the 8-bit fill does not write these
  EXPECT_EQ(s.bridgesPlusThin, 0x77777777);

  // A bar of three: the ends are open on three sides (thin), the middle on two opposite ones.
  Plane<uint16_t> bar(3, 5, 0);
  for (int32_t x = 1; x <= 3; ++x) bar.at(1, x) = 1;
  s = Sentinel();
  VxFloodFillStats_16u(bar.ptr(), 3, 5, 0, 2, 1, 500, stack.data(), &count, &s);
  EXPECT_EQ((std::vector<int32_t>{s.height, s.width, s.area, s.boundary, s.elongation, s.boundaryPercent, s.fillPercent,
                                  s.openSidesPercent, s.bridges, s.thin, s.bridgesPlusThin, s.boundaryPerThin}),
            (std::vector<int32_t>{1, 3, 3, 3, 3, 100, 100, 266, 1, 2, 3, 1}));
  EXPECT_EQ(bar.at(1, 1), 500);

  // A 3 x 3 block at the plane's corner: the plane edge counts as open.
  Plane<uint8_t> block(5, 6, 0);
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 3; ++x) block.at(y, x) = 1;
  s = Sentinel();
  VxFloodFillStats(block.ptr(), 5, 6, 0, 0, 0, 3, stack.data(), &count, &s);
  EXPECT_EQ((std::vector<int32_t>{s.height, s.width, s.area, s.boundary, s.elongation, s.boundaryPercent, s.fillPercent,
                                  s.openSidesPercent, s.thin, s.boundaryPerThin}),
            (std::vector<int32_t>{3, 3, 9, 8, 1, 88, 100, 150, 0, 0}));

  // An L of three in a 2 x 2 box fills 75 percent.
  Plane<uint16_t> ell(4, 4, 0);
  ell.at(1, 1) = 1;
  ell.at(2, 1) = 1;
  ell.at(2, 2) = 1;
  s = Sentinel();
  VxFloodFillStats_16u(ell.ptr(), 4, 4, 0, 1, 1, 9, stack.data(), &count, &s);
  EXPECT_EQ(s.fillPercent, 75);
  EXPECT_EQ(s.area, 3);
  EXPECT_EQ(s.bridges, 0);
}

TEST_F(RegionTest, RefusalsAndRefusedBuffersLeaveTheMaskAlone) {
  const CapFixture f;
  Plane<uint8_t> mask = f.mask;
  uint16_t total = 321;
  EXPECT_EQ(VxRemoveSmallRegions(nullptr, 40, 196, 0, 0, &total), -1);
  EXPECT_EQ(VxFilterRegions(nullptr, 40, 196, 3, 0), -1);
  EXPECT_EQ(VxFillHoles(nullptr, 40, 196), -1);
  EXPECT_EQ(VxFilterRegions(mask.ptr(), -40, 196, 3, 0), -1);
  const auto checkUnchanged = [&](int32_t rc) {
    if (VxTestAllocFaultFired()) {
      EXPECT_EQ(rc, -2);
      EXPECT_EQ(mask, f.mask);
      EXPECT_EQ(total, 321);
    } else {
      EXPECT_EQ(rc, 0);
      mask = f.mask;
      total = 321;
    }
  };
  EXPECT_EQ(
      vxtest::ForEachAllocFailure([&] { checkUnchanged(VxRemoveSmallRegions(mask.ptr(), 40, 196, 0, 0, &total)); }), 3);
  EXPECT_EQ(vxtest::ForEachAllocFailure([&] { checkUnchanged(VxFilterRegions(mask.ptr(), 40, 196, 2, 1)); }), 3);
  EXPECT_EQ(vxtest::ForEachAllocFailure([&] { checkUnchanged(VxFillHoles(mask.ptr(), 40, 196)); }), 1);
}

TEST_F(RegionTest, WorkingBuffersGoBackToThePoolInReverseOrder) {
  VxSetMemoryPoolFlag(1);
  ASSERT_EQ(VxInitMemoryPool(), 0);
  const VxMemPoolView before = VxTestMemoryPoolView();
  const Plane<uint8_t> mask = BlobMask(40, 196, 5, 150);
  Plane<uint8_t> pooled = mask;
  uint16_t t1 = 0;
  ASSERT_EQ(VxRemoveSmallRegions(pooled.ptr(), 40, 196, 0, 0, &t1), 0);
  EXPECT_EQ(VxTestMemoryPoolView().cursor, before.cursor);
  ASSERT_EQ(VxFillHoles(pooled.ptr(), 40, 196), 0);
  EXPECT_EQ(VxTestMemoryPoolView().cursor, before.cursor);
  VxReleaseMemoryPool();
  VxSetMemoryPoolFlag(0);
  Plane<uint8_t> heap = mask;
  uint16_t t2 = 0;
  ASSERT_EQ(VxRemoveSmallRegions(heap.ptr(), 40, 196, 0, 0, &t2), 0);
  ASSERT_EQ(VxFillHoles(heap.ptr(), 40, 196), 0);
  EXPECT_EQ(pooled, heap);
  EXPECT_EQ(t1, t2);
}

}  // namespace

}  // namespace region_test
