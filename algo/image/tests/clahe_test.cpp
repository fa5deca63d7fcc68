// Contrast-limited adaptive histogram equalisation: the steps on hand-made histograms, the
// invariants on random histograms and images, the padded forms against their definition (mirror
// pad, equalise, crop), and the refusals that keep the image as it was.
#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <tuple>
#include <cstdio>
#include <cstdint>
#include <numeric>
#include <random>
#include <vector>

#include "image/vx_clahe.h"
#include "image/vx_numeric.h"
#include "image/vx_pad.h"
#include "image/tests/vx_print_window96.h"
#include "test_support/vx_test.h"
#include "test_support/vx_test_cv.h"

namespace clahe_test {

namespace {

using vxtest::Plane;
using Hist = std::vector<uint32_t>;

class ClaheTest : public vxtest::AlgoTest {};

uint64_t Total(const Hist& h) { return std::accumulate(h.begin(), h.end(), uint64_t{0}); }

TEST_F(ClaheTest, GreyLevelTable) {
  uint8_t lut[256];
  VxClaheMakeLut(lut, 0, 255, 128);  // 128 / 256 = 0
  EXPECT_EQ(std::count(lut, lut + 256, 0), 256);
  VxClaheMakeLut(lut, 0, 255, 256);
  for (int g = 0; g < 256; ++g) ASSERT_EQ(lut[g], g);
  // 10..20 with 256 bins: factor 256 / 11 = 23; levels outside take the nearest bound's bin.
  VxClaheMakeLut(lut, 10, 20, 256);
  EXPECT_EQ(lut[10], 0);
  EXPECT_EQ(lut[11], 23);
  EXPECT_EQ(lut[20], 230);
  EXPECT_EQ(lut[0], 0);
  EXPECT_EQ(lut[9], 0);
  EXPECT_EQ(lut[21], 230);
  EXPECT_EQ(lut[255], 230);
}

TEST_F(ClaheTest, RegionHistogram) {
  // A 3 x 2 block inside a plane of stride 5; bins at or beyond nrBins are not counted.
  const uint8_t plane[2 * 5] = {1, 1, 200, 9, 9, 1, 130, 127, 9, 9};
  uint8_t lut[256];
  VxClaheMakeLut(lut, 0, 255, 256);
  Hist h(128, 77);
  VxClaheMakeHistogram(plane, 5, 3, 2, 128, lut, h.data());
  Hist want(128, 0);
  want[1] = 3;
  want[127] = 1;
  EXPECT_EQ(h, want);
}

TEST_F(ClaheTest, SmoothingOverThreeBins) {
  Hist h(256, 0);
  h[0] = 3;
  ASSERT_EQ(VxSmoothHistogram3(h.data()), 0);
  EXPECT_EQ(h[0], 3u);
  EXPECT_EQ(h[1], 1u);  // 3 x 0.33333334f rounds to 1
  EXPECT_EQ(h[2], 0u);
  // Bins 0 and 255 stay; an interior bin is the rounded mean of its neighbourhood.
  Hist r(256);
  std::mt19937 gen(3);
  for (auto& v : r) v = gen() % 1000;
  Hist s = r;
  ASSERT_EQ(VxSmoothHistogram3(s.data()), 0);
  EXPECT_EQ(s[0], r[0]);
  EXPECT_EQ(s[255], r[255]);
  for (int i = 1; i < 255; ++i) ASSERT_LE(std::abs(3.0 * s[i] - (r[i - 1] + r[i] + r[i + 1])), 1.5) << i;
  EXPECT_EQ(VxSmoothHistogram3(nullptr), -1);
  const int faults = vxtest::ForEachAllocFailure([&] {
    Hist t = r;
    const int32_t rc = VxSmoothHistogram3(t.data());
    EXPECT_EQ(rc, VxTestAllocFaultFired() ? -2 : 0);
    EXPECT_EQ(t, VxTestAllocFaultFired() ? r : s);
  });
  EXPECT_EQ(faults, 1);
}

TEST_F(ClaheTest, ClippingSpreadsTheExcess) {
  Hist h(256, 0);
  h[0] = 1000;
  VxClaheClipHistogram(h.data(), 256, 4);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(h[i], i <= 231 ? 4u : 3u) << i;

  // Random histograms the limit can hold: the total is kept and no bin exceeds the limit.
  std::mt19937 gen(7);
  for (int round = 0; round < 200; ++round) {
    Hist r(256, 0);
    const int spikes = 1 + static_cast<int>(gen() % 6);
    for (auto& v : r) v = gen() % 20;
    for (int k = 0; k < spikes; ++k) r[gen() % 256] += gen() % 5000;
    const uint64_t total = Total(r);
    const auto least = static_cast<uint32_t>((total + 255) / 256);
    const uint32_t limit = least + static_cast<uint32_t>(gen() % 60);
    VxClaheClipHistogram(r.data(), 256, limit);
    ASSERT_EQ(Total(r), total) << round;
    ASSERT_LE(*std::max_element(r.begin(), r.end()), limit) << round;
  }
}

TEST_F(ClaheTest, ClippingEndsWhenTheExcessCannotBePlaced) {
  // A region of one grey level at clip 0: 256 pixels in bin 0, limit ceil(256 / 256) = 1. The
  // smoothing puts a third of them into bin 1 as well, so the histogram holds 341 counts for
  // 256 places of 1 each: a loop that waits for the excess to reach 0 would never end.
  Hist h(256, 0);
  h[0] = 256;
  ASSERT_EQ(VxSmoothHistogram3(h.data()), 0);
  ASSERT_EQ(h[1], 85u);
  VxClaheClipHistogram(h.data(), 256, 1);
  EXPECT_EQ(h, Hist(256, 1));
  // The same through the whole equalisation, on a flat image.
  Plane<uint8_t> flat(32, 48, 0);
  ASSERT_EQ(VxCLAHE(flat.ptr(), 48, 32, 0, 255, 3, 2, 0, 0.0f), 0);
  EXPECT_EQ(flat, Plane<uint8_t>(32, 48, 1));  // every bin at 1: bin 0 maps to rha(1 x 255 / 256)
}

TEST_F(ClaheTest, MappingAndInterpolation) {
  Hist h(256, 0);
  h[0] = 2;
  h[3] = 2;
  VxClaheMapHistogram(h.data(), 10, 20, 256, 4);  // scale 10 / 4
  EXPECT_EQ(h[0], 15u);                           // rha(2 x 2.5 + 10)
  EXPECT_EQ(h[2], 15u);
  EXPECT_EQ(h[3], 20u);
  EXPECT_EQ(h[255], 20u);

  // Random histograms: every mapping is non-decreasing within min..max.
  std::mt19937 gen(9);
  for (int round = 0; round < 100; ++round) {
    Hist r(256);
    for (auto& v : r) v = gen() % 50;
    const auto lo = static_cast<uint8_t>(gen() % 128), hi = static_cast<uint8_t>(128 + gen() % 128);
    const auto pixels = static_cast<uint32_t>(Total(r));
    VxClaheMapHistogram(r.data(), lo, hi, 256, pixels);
    ASSERT_TRUE(std::is_sorted(r.begin(), r.end())) << round;
    ASSERT_GE(r.front(), lo);
    ASSERT_EQ(r.back(), hi);
  }

  // A 2 x 2 block with four constant tables 10, 20, 30, 40: bilinear weights over n = 4.
  const Hist lu(256, 10), ru(256, 20), lb(256, 30), rb(256, 40);
  uint8_t lut[256];
  VxClaheMakeLut(lut, 0, 255, 256);
  uint8_t block[2 * 3] = {5, 6, 99, 7, 8, 99};  // stride 3; the third column stays
  VxClaheInterpolate(block, 3, lu.data(), ru.data(), lb.data(), rb.data(), 2, 2, lut);
  // (0,0): 2 x 2 x 10 / 4 = 10; (0,1): 2 x (10 + 20) / 4 = 15; (1,0): (10 + 30) / 2 = 20;
  // (1,1): (10 + 20 + 30 + 40) / 4 = 25.
  EXPECT_EQ(std::vector<uint8_t>(block, block + 6), (std::vector<uint8_t>{10, 15, 99, 20, 25, 99}));
}

// An image of nrX x nrY copies of one random region.
Plane<uint8_t> TiledImage(int regionRows, int regionCols, int nrY, int nrX, uint32_t seed) {
  const Plane<uint8_t> tile = vxtest::RandomPlane<uint8_t>(regionRows, regionCols, seed, 40, 200);
  Plane<uint8_t> img(regionRows * nrY, regionCols * nrX);
  for (int y = 0; y < img.rows; ++y)
    for (int x = 0; x < img.cols; ++x) img.at(y, x) = tile.at(y % regionRows, x % regionCols);
  return img;
}

TEST_F(ClaheTest, IdenticalRegionsMapEveryPixelByTheirOwnTable) {
  for (const auto& [ry, rx, nrY, nrX, clip] : std::vector<std::tuple<int, int, int, int, float>>{
           {8, 6, 3, 4, 0.0f}, {6, 10, 4, 2, 0.05f}, {12, 8, 2, 5, 0.5f}}) {
    Plane<uint8_t> img = TiledImage(ry, rx, nrY, nrX, 13);
    const Plane<uint8_t> src = img;
    // The region's table by the public steps.
    uint8_t lut[256];
    VxClaheMakeLut(lut, 0, 255, 256);
    Hist h(256);
    VxClaheMakeHistogram(src.ptr(), src.cols, rx, ry, 256, lut, h.data());
    ASSERT_EQ(VxSmoothHistogram3(h.data()), 0);
    const auto pixels = static_cast<uint32_t>(rx * ry);
    const auto c0 = static_cast<uint32_t>(std::ceil(static_cast<float>(pixels) / 256.0f));
    VxClaheClipHistogram(h.data(), 256, c0 + static_cast<uint32_t>(vx_rha_i32(static_cast<float>(pixels - c0) * clip)));
    VxClaheMapHistogram(h.data(), 0, 255, 256, pixels);
    ASSERT_EQ(VxCLAHE(img.ptr(), img.cols, img.rows, 0, 255, nrX, nrY, 256, clip), 0);
    for (size_t i = 0; i < img.data.size(); ++i) ASSERT_EQ(img.data[i], h[src.data[i]]) << i;
  }
}

TEST_F(ClaheTest, RefusalsLeaveTheImageAsItWas) {
  struct Case {
    const char* why;
    int rows, cols;
    uint8_t min, max;
    uint32_t nrX, nrY, bins;
    float clip;
  };
  const Case cases[] = {
      {"one region across", 24, 48, 0, 255, 1, 2, 256, 0.1f},
      {"100 / 12", 24, 100, 0, 255, 12, 2, 256, 0.1f},
      {"clip 1.0", 24, 48, 0, 255, 4, 2, 256, 1.0f},
      {"128 bins", 24, 48, 0, 255, 4, 2, 128, 0.1f},
      {"min above max", 24, 48, 200, 100, 4, 2, 256, 0.1f},
      // 22 / 2 = 11-pixel regions: the half regions would not add up to the row and every later
      // band of blocks would start one pixel early.
      {"odd region width", 24, 22, 0, 255, 2, 2, 256, 0.1f},
      {"odd region height", 22, 24, 0, 255, 2, 2, 256, 0.1f},
      {"no columns", 24, 0, 0, 255, 2, 2, 256, 0.1f},
  };
  for (const Case& c : cases) {
    Plane<uint8_t> img = vxtest::RandomPlane<uint8_t>(std::max(c.rows, 1), std::max(c.cols, 1), 5, 0, 255);
    const Plane<uint8_t> before = img;
    EXPECT_EQ(VxCLAHE(img.ptr(), c.cols, c.rows, c.min, c.max, c.nrX, c.nrY, c.bins, c.clip), -1) << c.why;
    EXPECT_EQ(img, before) << c.why;
  }
  EXPECT_EQ(VxCLAHE(nullptr, 48, 24, 0, 255, 4, 2, 256, 0.1f), -1);
  // 0 bins means 256.
  Plane<uint8_t> a = vxtest::RandomPlane<uint8_t>(24, 48, 6, 0, 255), b = a;
  ASSERT_EQ(VxCLAHE(a.ptr(), 48, 24, 0, 255, 4, 2, 0, 0.1f), 0);
  ASSERT_EQ(VxCLAHE(b.ptr(), 48, 24, 0, 255, 4, 2, 256, 0.1f), 0);
  EXPECT_EQ(a, b);
}

TEST_F(ClaheTest, OutputStaysInTheGreyRange) {
  Plane<uint8_t> img = vxtest::RandomPlane<uint8_t>(40, 60, 8, 50, 150);
  ASSERT_EQ(VxCLAHE(img.ptr(), 60, 40, 50, 150, 3, 4, 256, 0.02f), 0);
  const auto [lo, hi] = std::minmax_element(img.data.begin(), img.data.end());
  EXPECT_GE(*lo, 50);
  EXPECT_LE(*hi, 150);
}

TEST_F(ClaheTest, MirrorPadIsOpenCvReflect) {
  for (const VxSize& size : std::vector<VxSize>{{7, 13}, {13, 7}, {40, 196}, {9, 1}}) {
    const Plane<uint8_t> src = vxtest::RandomPlane<uint8_t>(size.row, size.col, 17, 0, 255);
    for (int pad : {0, 1, 3, 7}) {
      if (pad > size.row || pad > size.col) continue;
      Plane<uint8_t> dst(size.row + 2 * pad, size.col + 2 * pad, 1);
      ASSERT_EQ(VxMirrorPad_8u(src.ptr(), size.col, size.row, pad, dst.ptr()), 0);
      cv::Mat want;
      cv::copyMakeBorder(vxtest::ToMat(src), want, pad, pad, pad, pad, cv::BORDER_REFLECT);
      EXPECT_EQ(dst, vxtest::FromMat<uint8_t>(want)) << size.row << "x" << size.col << " pad " << pad;
    }
  }
  const Plane<uint8_t> src(4, 5, 9);
  Plane<uint8_t> dst(20, 20, 1);
  EXPECT_EQ(VxMirrorPad_8u(src.ptr(), 5, 4, 5, dst.ptr()), -1);  // wider than the image
  EXPECT_EQ(VxMirrorPad_8u(nullptr, 5, 4, 1, dst.ptr()), -1);
  EXPECT_EQ(VxMirrorPad_8u(src.ptr(), 5, 4, 1, nullptr), -1);
  EXPECT_EQ(dst, Plane<uint8_t>(20, 20, 1));
}

// What the padded forms promise: mirror pad, equalise, copy the centre back.
Plane<uint8_t> PadEqualiseCrop(const Plane<uint8_t>& src, int padY, int padX, uint32_t nrX, uint32_t nrY, float clip,
                               int32_t* rc) {
  Plane<uint8_t> padded(src.rows + 2 * padY, src.cols + 2 * padX);
  EXPECT_EQ(VxMirrorFill_u8(src.ptr(), src.rows, src.cols, padY, padX, padded.ptr()), 0);
  *rc = VxCLAHE(padded.ptr(), padded.cols, padded.rows, 0, 255, nrX, nrY, 256, clip);
  Plane<uint8_t> out(src.rows, src.cols);
  for (int y = 0; y < src.rows; ++y)
    for (int x = 0; x < src.cols; ++x) out.at(y, x) = padded.at(y + padY, x + padX);
  return out;
}

TEST_F(ClaheTest, PaddedEqualisationTakesItsPadFromTheHeight) {
  struct Padded {
    const char* why;
    int rows, cols, pad;
  };
  const Padded cases[] = {
      {"96 x 96 pads by 12 to 120 x 120 (10-pixel regions)", 96, 96, 12},
      {"height 90: pad 12 - (18 >> 1) = 3; width 138 + 6 = 144 suits 12 regions", 90, 138, 3},
      {"96 x 65520 pads to 120 x 65544; a 16-bit padded width would wrap to 8", 96, 65520, 12},
  };
  for (const Padded& c : cases) {
    const Plane<uint8_t> src = vxtest::RandomPlane<uint8_t>(c.rows, c.cols, 23, 0, 255);
    Plane<uint8_t> img = src;
    ASSERT_EQ(VxCLAHEPadded(img.ptr(), c.cols, c.rows, 1, 2, 3, 4, 5, 0.05f), 0) << c.why;
    int32_t rc = 0;
    EXPECT_EQ(img, PadEqualiseCrop(src, c.pad, c.pad, 12, 12, 0.05f, &rc)) << c.why;
    EXPECT_EQ(rc, 0) << c.why;
  }

  struct Case {
    const char* why;
    int rows, cols;
  };
  const Case refused[] = {
      {"width 100 pads to 124", 96, 100},
      {"width 108 pads to 132: 11-pixel regions", 96, 108},
      {"a pad wider than the image", 96, 8},
  };
  for (const Case& c : refused) {
    Plane<uint8_t> p = vxtest::RandomPlane<uint8_t>(c.rows, c.cols, 25, 0, 255);
    const Plane<uint8_t> before = p;
    EXPECT_EQ(VxCLAHEPadded(p.ptr(), c.cols, c.rows, 0, 0, 0, 0, 0, 0.05f), -4) << c.why;
    EXPECT_EQ(p, before) << c.why;
  }
  EXPECT_EQ(VxCLAHEPadded(nullptr, 96, 96, 0, 0, 0, 0, 0, 0.05f), -1);
  Plane<uint8_t> img(90, 138, 4);
  EXPECT_EQ(VxCLAHEPadded(img.ptr(), 138, 90, 0, 0, 0, 0, 0, 1.0f), -1);
  EXPECT_EQ(img, Plane<uint8_t>(90, 138, 4));
}

TEST_F(ClaheTest, PaddedGridFitsTheGridPerAxis) {
  struct Case {
    int rows, cols;
    uint32_t nrX, nrY;
    int padY, padX;  // expected; -1 = in place
    int32_t rc;
  };
  const Case cases[] = {
      {96, 96, 12, 12, -1, -1, 0},  // fits: in place
      {96, 96, 2, 2, -1, -1, 0},    // raised to 8 x 8: 12-pixel regions
      {96, 90, 12, 12, 0, 3, 0},    // 90 pads to 96
      {96, 102, 12, 12, 0, 9, 0},   // 102: 108 / 12 is odd, so 3 + 6 and 120
      {90, 96, 12, 12, 3, 0, 0},    // the same along the height
      {96, 100, 12, 12, 0, 2, -4},  // 100 pads to 104, which 12 does not divide
  };
  for (const Case& c : cases) {
    const Plane<uint8_t> src = vxtest::RandomPlane<uint8_t>(c.rows, c.cols, 29, 0, 255);
    Plane<uint8_t> img = src;
    EXPECT_EQ(VxCLAHEPaddedGrid(img.ptr(), c.cols, c.rows, 0, 255, c.nrX, c.nrY, 256, 0.05f), c.rc)
        << c.rows << "x" << c.cols;
    Plane<uint8_t> want = src;
    const uint32_t nrX = std::max(c.nrX, 8u), nrY = std::max(c.nrY, 8u);
    if (c.rc != 0) {
      // unchanged
    } else if (c.padX < 0) {
      ASSERT_EQ(VxCLAHE(want.ptr(), c.cols, c.rows, 0, 255, nrX, nrY, 256, 0.05f), 0);
    } else {
      int32_t rc = 0;
      want = PadEqualiseCrop(src, c.padY, c.padX, nrX, nrY, 0.05f, &rc);
      ASSERT_EQ(rc, 0);
    }
    EXPECT_EQ(img, want) << c.rows << "x" << c.cols;
  }
  // A grid the image does not fit, in place: -4 and the image as it was.
  Plane<uint8_t> img = vxtest::RandomPlane<uint8_t>(96, 96, 30, 0, 255);
  const Plane<uint8_t> before = img;
  EXPECT_EQ(VxCLAHEPaddedGrid(img.ptr(), 96, 96, 0, 255, 12, 12, 128, 0.05f), -4);
  EXPECT_EQ(img, before);
  EXPECT_EQ(VxCLAHEPaddedGrid(nullptr, 96, 96, 0, 255, 12, 12, 256, 0.05f), -1);
  // Width 10 with 12 regions: pad 5, and 20 / 12 is odd, so 11: wider than the image.
  Plane<uint8_t> narrow = vxtest::RandomPlane<uint8_t>(96, 10, 32, 0, 255);
  const Plane<uint8_t> narrowBefore = narrow;
  EXPECT_EQ(VxCLAHEPaddedGrid(narrow.ptr(), 10, 96, 0, 255, 12, 12, 256, 0.05f), -1);
  EXPECT_EQ(narrow, narrowBefore);
}

TEST_F(ClaheTest, RefusedBuffers) {
  const Plane<uint8_t> src = vxtest::RandomPlane<uint8_t>(96, 90, 31, 0, 255);
  Plane<uint8_t> clean = src;
  ASSERT_EQ(VxCLAHE(clean.ptr(), 90, 96, 0, 255, 3, 4, 256, 0.05f), 0);
  vxtest::ForEachAllocFailure([&] {
    Plane<uint8_t> img = src;
    const int32_t rc = VxCLAHE(img.ptr(), 90, 96, 0, 255, 3, 4, 256, 0.05f);
    // The mapping block is the first request; a refused smoothing copy only skips one region's
    // smoothing.
    if (rc != 0) {
      EXPECT_EQ(rc, -2);
      EXPECT_EQ(img, src);
    } else if (!VxTestAllocFaultFired()) {
      EXPECT_EQ(img, clean);
    }
  });
  for (int which = 0; which < 2; ++which) {
    vxtest::ForEachAllocFailure([&] {
      Plane<uint8_t> img = src;
      const int32_t rc = which == 0 ? VxCLAHEPaddedGrid(img.ptr(), 90, 96, 0, 255, 12, 12, 256, 0.05f)
                                    : VxCLAHEPadded(img.ptr(), 90, 96, 0, 0, 0, 0, 0, 0.05f);
      if (rc != 0) {
        EXPECT_TRUE(rc == -2 || rc == -4) << rc;
        EXPECT_EQ(img, src);
      }
    });
  }
}

TEST_F(ClaheTest, RaisesTheLocalContrastOfARealPrint) {
  Plane<uint8_t> window = vxtest::PrintWindow96();
  const double before = vxtest::MeanLocalStd9(window);
  ASSERT_EQ(VxCLAHE(window.ptr(), 96, 96, 0, 255, 12, 12, 256, 0.04f), 0);
  const double after = vxtest::MeanLocalStd9(window);
  std::printf("VxCLAHE 12 x 12 on a 96 x 96 FVC2002 DB3_B window: mean 9 x 9 local std %.2f -> %.2f\n", before, after);
  EXPECT_GT(after, before);
}

}  // namespace

}  // namespace clahe_test
