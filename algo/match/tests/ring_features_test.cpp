// Ring-pattern features: the pattern and pair tables, the descriptor on hand-made Gaussian levels
// (rotation, points outside the image, equal intensities), the extractor's limits, arguments and
// refusals on real prints.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <tuple>
#include <utility>
#include <vector>

#include "match/tests/keypoint_output.h"
#include "match/tests/vx_match_prints.h"
#include "state/vx_match_cfg.h"
#include "match/vx_mfs_features.h"
#include "match/vx_ring_features.h"
#include "test_support/vx_subtemplate_builder.h"
#include "test_support/vx_test.h"

namespace ring_features_test {

namespace {

using RingFeaturesTest = vxtest::KeypointExtractTest;
using vxtest::DistinctPositions;

// The extraction parameters of algorithm mode 1 (doubled frame, two octaves).
ST_MfsParam Mode1Param(VxImage* img) { return vxtest::DoubledFrameParam(img); }

vxtest::KeypointOutput Extract(const ST_MfsParam& p) { return vxtest::ExtractWith(VxGetMfbFeatures, p); }

bool Bit(const ST_Feature& f, int32_t k) { return ((f.descriptor[k / 32] >> (k % 32)) & 1u) != 0; }

TEST(RingPatternTables, PatternPointsLieOnThreeRings) {
  const VxMfbPoint* pt = VxMfbPattern();
  // Values given with the pattern (single precision).
  EXPECT_EQ(pt[0].a, 4.0f);
  EXPECT_EQ(pt[0].b, 0.0f);
  EXPECT_EQ(pt[5].a, -4.0f);
  EXPECT_NEAR(pt[5].b, -0.00000035f, 0.000000005f);
  EXPECT_NEAR(pt[30].a, -0.00000057f, 0.000000005f);
  EXPECT_EQ(pt[30].b, 13.0f);
  struct Ring {
    int32_t first, last;
    float radius, stepDegrees;
  };
  for (const Ring& ring : {Ring{0, 9, 4, 36}, Ring{10, 24, 8, 24}, Ring{25, 44, 13, 18}}) {
    for (int32_t p = ring.first; p <= ring.last; ++p) {
      const double angle = (p - ring.first) * ring.stepDegrees * 3.14159265358979 / 180.0;
      EXPECT_NEAR(pt[p].a, ring.radius * std::cos(angle), 1e-5) << p;
      EXPECT_NEAR(pt[p].b, ring.radius * std::sin(angle), 1e-5) << p;
    }
  }
}

TEST(RingPatternTables, PairsAreSortedWithTheirBitRangesAndRingCounts) {
  for (int32_t k = 0; k < VX_MFB_PAIRS; ++k) {
    ASSERT_LT(kVxMfbPairs[k].p, kVxMfbPairs[k].q) << k;
    ASSERT_LT(kVxMfbPairs[k].q, VX_MFB_POINTS) << k;
    if (k > 0) {
      const auto prev = std::make_pair(kVxMfbPairs[k - 1].p, kVxMfbPairs[k - 1].q);
      ASSERT_LT(prev, std::make_pair(kVxMfbPairs[k].p, kVxMfbPairs[k].q)) << k;
    }
  }
  // First point p: its bits run from first to last.
  struct Range {
    int32_t p, first, last;
  };
  const Range ranges[] = {
      {0, 0, 11},     {1, 12, 24},    {2, 25, 30},    {3, 31, 34},    {4, 35, 46},    {5, 47, 56},    {6, 57, 67},
      {7, 68, 71},    {8, 72, 74},    {9, 75, 84},    {10, 85, 85},   {11, 86, 90},   {12, 91, 104},  {13, 105, 110},
      {14, 111, 116}, {15, 117, 128}, {16, 129, 137}, {17, 138, 147}, {18, 148, 156}, {19, 157, 162}, {20, 163, 170},
      {21, 171, 175}, {22, 176, 180}, {23, 181, 189}, {24, 190, 194}, {25, 195, 201}, {26, 202, 209}, {27, 210, 214},
      {28, 215, 218}, {29, 219, 225}, {30, 226, 226}, {31, 227, 233}, {32, 234, 237}, {33, 238, 240}, {34, 241, 243},
      {35, 244, 245}, {36, 246, 247}, {37, 248, 249}, {38, 250, 252}, {39, 253, 254}, {42, 255, 255}};
  for (const Range& r : ranges)
    for (int32_t k = r.first; k <= r.last; ++k) ASSERT_EQ(kVxMfbPairs[k].p, r.p) << k;
  // A few pairs by value, one per ring combination.
  EXPECT_EQ(kVxMfbPairs[0].q, 5);    // inner - inner
  EXPECT_EQ(kVxMfbPairs[85].q, 27);  // middle - outer
  EXPECT_EQ(kVxMfbPairs[226].q, 40);
  EXPECT_EQ(kVxMfbPairs[255].q, 43);  // outer - outer
  EXPECT_EQ(kVxMfbPairs[104].q, 44);
  auto ring = [](int32_t p) { return p < 10 ? 0 : (p < 25 ? 1 : 2); };
  int counts[3][3] = {};
  for (const VxMfbPair& pr : kVxMfbPairs) ++counts[ring(pr.p)][ring(pr.q)];
  EXPECT_EQ(counts[0][0], 15);
  EXPECT_EQ(counts[1][1], 19);
  EXPECT_EQ(counts[2][2], 61);
  EXPECT_EQ(counts[0][1], 26);
  EXPECT_EQ(counts[0][2], 44);
  EXPECT_EQ(counts[1][2], 91);
}

// A one-octave Gaussian pyramid of six levels of rows x cols; level 4 holds value(r, c).
struct GaussLevels {
  VxPyramid pyr = nullptr;
  GaussLevels(int32_t rows, int32_t cols, const std::function<float(int32_t, int32_t)>& value) {
    pyr = reinterpret_cast<VxPyramid>(VxSafeAlloc(static_cast<int32_t>(sizeof(VxImage**))));
    pyr[0] = reinterpret_cast<VxImage**>(VxSafeAlloc(6 * static_cast<int32_t>(sizeof(VxImage*))));
    const VxSize size{rows, cols};
    for (int32_t i = 0; i < 6; ++i) {
      VxImage* img = VxCreateImage(&size, DEPTH_32F);
      for (int32_t r = 0; r < rows; ++r)
        for (int32_t c = 0; c < cols; ++c)
          reinterpret_cast<float*>(img->imageData + r * img->widthStep)[c] = i == VX_MFB_LEVEL ? value(r, c) : 999.0f;
      pyr[0][i] = img;
    }
  }
  ~GaussLevels() { VxReleasePyr(&pyr, 1, 6); }
};

// Describes one keypoint at (r, c) of octave 0 with orientation ori.
ST_Feature Describe(const GaussLevels& g, int32_t r, int32_t c, float ori) {
  VxMemStorage* storage = VxCreateMemStorage(0);
  VxSeq* seq = VxCreateFeatureSeq(storage);
  ST_WorkFeature* f = VxNewFeature();
  f->x = 2.5f * static_cast<float>(c);
  f->y = 2.5f * static_cast<float>(r);
  f->ori = ori;
  f->type = 1;
  *f->ddata = ST_DetectData{r, c, 0, 1, 0.0f, 1.6f};
  VxSeqPush(seq, f);
  VxSafeFree(f);
  ST_Feature out{};
  std::memset(out.descriptor, 0xA5, sizeof(out.descriptor));
  VxMfbDescriptors(seq, &out, g.pyr);
  EXPECT_EQ(VxFeatureAt(seq, 0)->ddata, nullptr);  // consumed
  VxReleaseMemStorage(&storage);
  EXPECT_EQ(out.x, 2.5f * static_cast<float>(c));
  EXPECT_EQ(out.y, 2.5f * static_cast<float>(r));
  EXPECT_EQ(out.orientation, ori);
  return out;
}

TEST_F(RingFeaturesTest, DescriptorComparesRotatedPatternPoints) {
  // Level 4 rises to the right by one per column: a pair's bit says the first point lies in a
  // column further right than the second. Other levels hold 999 and must not be read.
  const GaussLevels ramp(40, 40, [](int32_t, int32_t c) { return static_cast<float>(c); });
  const VxMfbPoint* pt = VxMfbPattern();
  auto col = [](float v) { return static_cast<int32_t>(v >= 0 ? v + 0.5f : v - 0.5f); };
  struct Case {
    float ori;
    // The column offset of pattern point p once rotated: a (ori 0), b (ori pi/2), -b (ori -pi/2).
    std::function<float(const VxMfbPoint&)> dx;
  };
  const float halfPi = 1.5707964f;
  const Case cases[] = {{0.0f, [](const VxMfbPoint& q) { return q.a; }},
                        {halfPi, [](const VxMfbPoint& q) { return q.b; }},
                        {-halfPi, [](const VxMfbPoint& q) { return -q.b; }}};
  for (const Case& cs : cases) {
    const ST_Feature d = Describe(ramp, 20, 20, cs.ori);
    int set = 0;
    for (int32_t k = 0; k < VX_MFB_PAIRS; ++k) {
      const int32_t cp = col(20 + cs.dx(pt[kVxMfbPairs[k].p]));
      const int32_t cq = col(20 + cs.dx(pt[kVxMfbPairs[k].q]));
      EXPECT_EQ(Bit(d, k), cp > cq) << "ori " << cs.ori << " bit " << k;
      set += Bit(d, k);
    }
    EXPECT_GT(set, 40);
  }
  // Pair 0 (points 0 and 5: columns +4 and -4) at orientation 0, and mirrored at pi.
  EXPECT_TRUE(Bit(Describe(ramp, 20, 20, 0.0f), 0));
  EXPECT_FALSE(Bit(Describe(ramp, 20, 20, 3.1415927f), 0));
}

TEST_F(RingFeaturesTest, PointsOutsideTheImageAndEqualIntensitiesClearTheirBits) {
  // Falling to the right: points left of the image edge would be the brightest of all if their
  // -1 were compared as an intensity.
  const GaussLevels falling(40, 40, [](int32_t, int32_t c) { return 100.0f - static_cast<float>(c); });
  const VxMfbPoint* pt = VxMfbPattern();
  auto col = [](float v) { return static_cast<int32_t>(v >= 0 ? v + 0.5f : v - 0.5f); };
  const ST_Feature d = Describe(falling, 20, 5, 0.0f);
  int outsidePairs = 0;
  for (int32_t k = 0; k < VX_MFB_PAIRS; ++k) {
    const int32_t cp = col(5 + pt[kVxMfbPairs[k].p].a);
    const int32_t cq = col(5 + pt[kVxMfbPairs[k].q].a);
    const bool inside = cp >= 0 && cq >= 0;
    outsidePairs += !inside;
    EXPECT_EQ(Bit(d, k), inside && cp < cq) << k;
  }
  EXPECT_GT(outsidePairs, 30);
  // A flat level: every pair is equal, no bit.
  const GaussLevels flat(40, 40, [](int32_t, int32_t) { return 7.0f; });
  const ST_Feature e = Describe(flat, 20, 20, 0.7f);
  for (uint32_t w : e.descriptor) EXPECT_EQ(w, 0u);
}

TEST_F(RingFeaturesTest, EdgeCasesOfTheExtraction) {
  // No keypoint: -2, counts 0, nothing to free.
  {
    vxtest::Plane<uint8_t> flat(64, 64, 120);
    auto img = vxtest::ImageFromPlane(flat);
    const auto out = Extract(Mode1Param(img.get()));
    EXPECT_EQ(out.ret, -2);
    EXPECT_EQ(out.counts[0], 0);
    EXPECT_EQ(out.counts[1], 0);
    EXPECT_FALSE(out.arrays);
  }
  // pyrMode 0 for 56 x 56 only, 4 for any other size (also 56 x 57).
  for (auto [rows, cols, mode] : {std::tuple{56, 56, 0}, std::tuple{56, 57, 4}, std::tuple{64, 48, 4}}) {
    VxCfgSetPyrMode(16);
    auto img = vxtest::ImageFromPlane(vxtest::PrintWindow(100, 100, rows, cols));
    EXPECT_EQ(Extract(Mode1Param(img.get())).ret, 0);
    EXPECT_EQ(VxCfgPyrMode(), mode) << rows << " x " << cols;
  }
  auto img = vxtest::ImageFromPlane(vxtest::PrintWindow(100, 90, 96, 96));
  // maxFeatureNum 0: success, both counts 0, two arrays of no records.
  {
    VxCfgSetMaxFeatureNum(0);
    const auto out = Extract(Mode1Param(img.get()));
    EXPECT_EQ(out.ret, 0);
    EXPECT_EQ(out.counts[0], 0);
    EXPECT_EQ(out.counts[1], 0);
    EXPECT_TRUE(out.arrays);
    VxCfgSetMaxFeatureNum(160);
  }
  // The valid-pixel filter with a mask that keeps nothing: it runs below an area of 100 only.
  {
    VxCfgSetValidPixFilterEn(1);
    std::vector<uint8_t> none(96 * 96 / 8 + 1, 0);
    ST_MfsParam p = Mode1Param(img.get());
    p.validFlg = none.data();
    p.area = 99;
    EXPECT_EQ(Extract(p).ret, -2);
    p.area = 100;
    const auto kept = Extract(p);
    EXPECT_EQ(kept.ret, 0);
    EXPECT_EQ(kept.counts[0] + kept.counts[1], 160);
    VxCfgSetValidPixFilterEn(0);
  }
  // The same frame twice gives the same bytes.
  const auto a = Extract(Mode1Param(img.get()));
  const auto b = Extract(Mode1Param(img.get()));
  ASSERT_EQ(a.ret, 0);
  ASSERT_EQ(a.all().size(), b.all().size());
  EXPECT_EQ(std::memcmp(a.all().data(), b.all().data(), a.all().size() * sizeof(ST_Feature)), 0);
  // Detections only (distinct positions) until maxFeatureNum leaves room for copies, maxima first.
  EXPECT_EQ(DistinctPositions(a.all()), a.all().size());
  for (const ST_Feature& f : a.all()) {
    EXPECT_GE(f.x, 0.0f);
    EXPECT_LT(f.x, 96.0f);
  }
}

TEST_F(RingFeaturesTest, BadArgumentsAreRefused) {
  auto img = vxtest::ImageFromPlane(vxtest::PrintWindow(100, 90, 48, 48));
  ST_Feature* f1 = nullptr;
  ST_Feature* f2 = nullptr;
  int32_t counts[2] = {5, 5};
  const ST_MfsParam good = Mode1Param(img.get());
  EXPECT_EQ(VxGetMfbFeatures(&good, &f1, &f2, nullptr), -1);
  EXPECT_EQ(VxGetMfbFeatures(&good, nullptr, &f2, counts), -1);
  EXPECT_EQ(counts[0], 0);
  EXPECT_EQ(VxGetMfbFeatures(&good, &f1, nullptr, counts), -1);
  ST_MfsParam p = good;
  p.img = nullptr;
  EXPECT_EQ(VxGetMfbFeatures(&p, &f1, &f2, counts), -1);
  EXPECT_EQ(LogTexts().back(), "veltrix-lib:VxGetMfbFeatures...img == NULL\n");
  // Level 4 exists from two intervals up.
  p = good;
  p.intvls = 1;
  EXPECT_EQ(VxGetMfbFeatures(&p, &f1, &f2, counts), -1);
  p.intvls = 2;
  EXPECT_EQ(VxGetMfbFeatures(&p, &f1, &f2, counts), 0);
  VxSafeFree(f1);
  VxSafeFree(f2);
  f1 = f2 = nullptr;
  VxCfgSetValidPixFilterEn(1);
  EXPECT_EQ(VxGetMfbFeatures(&good, &f1, &f2, counts), -1);
  EXPECT_EQ(LogTexts().back(), "veltrix-lib:VxGetMfbFeatures...validFlg == NULL\n");
  VxCfgSetValidPixFilterEn(0);
  VxCfgSetBadPixRefEn(1);
  EXPECT_EQ(VxGetMfbFeatures(&good, &f1, &f2, counts), -1);
  EXPECT_EQ(LogTexts().back(), "veltrix-lib:VxGetMfbFeatures...badPixValidBitRefEn == NULL\n");
  EXPECT_EQ(f1, nullptr);
  EXPECT_EQ(f2, nullptr);
}

TEST_F(RingFeaturesTest, DetectionsAreTrimmedByOneKeypointOnlyAbove262) {
  // 261, 267 and 295 detections keep 261, 266 and 294: one trim, not a cut to 262.
  // The number of detections of a frame, counted with the shared building blocks.
  auto detections = [](VxImage* img, const ST_MfsParam& p) {
    VxImage* init = VxCreateInitImg(img, p.imgDbl);
    VxPyramid gauss = VxBuildGaussPyr(init, p.octvs, p.intvls);
    VxReleaseImage(&init);
    VxPyramid dog = VxBuildDogPyr(gauss, p.octvs, p.intvls);
    VxMemStorage* storage = VxCreateMemStorage(0);
    VxSeq* seq = nullptr;
    EXPECT_EQ(VxScaleSpaceExtrema(dog, p.octvs, p.intvls, p.contrThr, p.curvThr, &seq, storage), 0);
    const int32_t n = seq->total;
    VxFreeSeqDetectData(seq);
    VxReleaseMemStorage(&storage);
    VxReleasePyr(&dog, p.octvs, p.intvls + 3);
    VxReleasePyr(&gauss, p.octvs, p.intvls + 3);
    return n;
  };
  VxCfgSetMaxFeatureNum(300);
  struct Case {
    int32_t top, left, rows, cols;
  };
  bool sawTrim = false;
  for (const Case& c : {Case{60, 60, 96, 96}, Case{60, 60, 98, 98}, Case{60, 60, 108, 98}}) {
    auto img = vxtest::ImageFromPlane(vxtest::PrintWindow(c.top, c.left, c.rows, c.cols));
    const ST_MfsParam p = Mode1Param(img.get());
    const int32_t found = detections(img.get(), p);
    const auto out = Extract(p);
    ASSERT_EQ(out.ret, 0);
    // Copies follow every kept detection, so the distinct positions are the detections kept.
    const int32_t kept = found > 262 ? found - 1 : found;
    EXPECT_LE(kept, 300) << "the window must let every kept detection reach the lists";
    EXPECT_EQ(static_cast<int32_t>(DistinctPositions(out.all())), kept) << c.rows << " x " << c.cols;
    sawTrim = sawTrim || found > 290;
  }
  EXPECT_TRUE(sawTrim);
}

TEST_F(RingFeaturesTest, RefusedAllocationsKeepCountsAndOwnershipConsistent) {
  auto img = vxtest::ImageFromPlane(vxtest::PrintWindow(120, 110, 44, 40));
  const ST_MfsParam p = Mode1Param(img.get());
  int failures = 0;
  vxtest::ForEachAllocFailure([&] {
    ST_Feature* f1 = nullptr;
    ST_Feature* f2 = nullptr;
    int32_t counts[2] = {-1, -1};
    const int32_t r = VxGetMfbFeatures(&p, &f1, &f2, counts);
    EXPECT_EQ(r, VxTestAllocFaultFired() ? -2 : 0);
    if (r != 0) {
      ++failures;
      EXPECT_EQ(counts[1], 0);
      EXPECT_EQ(f2, nullptr);
      if (counts[0] == 0) {
        EXPECT_EQ(f1, nullptr);
      }
    }
    VxSafeFree(f1);
    VxSafeFree(f2);
  });
  EXPECT_GT(failures, 20);
}

}  // namespace

}  // namespace ring_features_test
