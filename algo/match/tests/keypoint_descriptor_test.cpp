// Working keypoints, orientations and binary descriptors: the weight tables, the series
// arctangent, the edge test, the keypoint filters, the orientation peaks and the three codings.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "match/vx_keypoint_descriptor.h"
#include "state/vx_match_cfg.h"
#include "match/vx_work_feature.h"
#include "test_support/vx_subtemplate_builder.h"
#include "test_support/vx_test.h"

namespace keypoint_descriptor_test {

namespace {

using vxtest::ScopedSetting;

class KeypointDescriptorTest : public vxtest::AlgoTest {};

// A storage with one sequence of working keypoints, released with every ddata.
struct FeatureSeq {
  VxMemStorage* storage = VxCreateMemStorage(0);
  VxSeq* seq = VxCreateFeatureSeq(storage);
  ~FeatureSeq() {
    VxFreeSeqDetectData(seq);
    VxReleaseMemStorage(&storage);
  }
  void Add(float x, float y, float response = 1.0f, int32_t intv = 1) {
    ST_WorkFeature* f = VxNewFeature();
    ASSERT_NE(f, nullptr);
    f->x = x;
    f->y = y;
    f->response = response;
    f->ddata->intv = intv;
    ASSERT_NE(VxSeqPush(seq, f), nullptr);
    VxSafeFree(f);
  }
  ST_WorkFeature* at(int32_t i) const { return VxFeatureAt(seq, i); }
};

TEST_F(KeypointDescriptorTest, WorkFeatureRecordsAreZeroedAndCopiedWithTheirOwnDetectData) {
  EXPECT_EQ(sizeof(ST_WorkFeature), 40u);
  ST_WorkFeature* f = VxNewFeature();
  ASSERT_NE(f, nullptr);
  ASSERT_NE(f->ddata, nullptr);
  EXPECT_EQ(f->x, 0.0f);
  EXPECT_EQ(f->ori, 0.0f);
  EXPECT_EQ(f->type, 0);
  EXPECT_EQ(f->ddata->octvScale, 0.0f);
  f->x = 3.5f;
  f->type = 1;
  f->ddata->r = 7;
  ST_WorkFeature* copy = VxCloneFeature(f);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy->ddata, f->ddata);
  EXPECT_EQ(copy->x, 3.5f);
  EXPECT_EQ(copy->type, 1);
  EXPECT_EQ(copy->ddata->r, 7);
  VxFreeWorkFeature(copy);
  VxFreeWorkFeature(f);

  EXPECT_EQ(VxCloneFeature(nullptr), nullptr);
  EXPECT_EQ(LogTexts().back(), "veltrix-lib:VxCloneFeature...feat == NULL\n");
  // A refused record or detection data: null, nothing left allocated.
  int faulted = vxtest::ForEachAllocFailure([] {
    ST_WorkFeature* g = VxNewFeature();
    EXPECT_EQ(g == nullptr, VxTestAllocFaultFired());
    VxFreeWorkFeature(g);
  });
  EXPECT_EQ(faulted, 2);
}

TEST_F(KeypointDescriptorTest, WeightTablesHoldTheQuotedValues) {
  struct Case {
    bool descr;
    int32_t k, a, b;
    float value;
  };
  const Case cases[] = {
      {false, 1, 0, 1, 0.946784f}, {false, 2, 0, 1, 0.966138f},  {false, 3, 0, 1, 0.978532f},
      {true, 1, 0, 1, 0.996588f},  {true, 1, 15, 15, 0.214813f}, {false, 1, 0, 0, 1.0f},
      {true, 3, 0, 0, 1.0f},
  };
  for (const Case& c : cases) {
    const float got = c.descr ? VxDescrWeight(c.k, c.a, c.b) : VxOriWeight(c.k, c.a, c.b);
    EXPECT_EQ(got, c.value) << (c.descr ? "D_" : "W_") << c.k << "[" << c.a << "][" << c.b << "]";
  }
  // Symmetric, and the tables end at the radii 9, 11, 14 and 15.
  EXPECT_EQ(VxOriWeight(2, 3, 7), VxOriWeight(2, 7, 3));
  EXPECT_GT(VxOriWeight(1, 9, 9), 0.0f);
  EXPECT_EQ(VxOriWeight(1, 10, 0), 0.0f);
  EXPECT_GT(VxOriWeight(3, 14, 14), 0.0f);
  EXPECT_EQ(VxDescrWeight(2, 16, 0), 0.0f);
  // Every entry is exp in double rounded to six decimals.
  for (int k = 1; k <= 3; ++k)
    for (int a = 0; a < 16; ++a)
      for (int b = 0; b < 16; ++b) {
        const double s = 6.0 * 1.6 * std::pow(2.0, k / 3.0);
        const double want = std::round(std::exp(-(a * a + b * b) / (2 * s * s)) * 1e6) / 1e6;
        ASSERT_EQ(VxDescrWeight(k, a, b), static_cast<float>(want)) << k << " " << a << " " << b;
      }
}

TEST_F(KeypointDescriptorTest, SeriesArctangentFollowsAtan2WithinTheSeriesError) {
  // Exact directions: axes and diagonals, negative x axis at -pi.
  struct Exact {
    float dy, dx, ori;
  };
  const Exact exact[] = {{0, 1, 0.0f},       {1, 0, 1.5707964f},    {-1, 0, -1.5707964f}, {0, -1, -3.1415927f},
                         {1, 1, 0.7853982f}, {-1, 1, -0.7853982f},  {1, -1, 2.3561945f},  {-1, -1, -2.3561945f},
                         {0, 0, 0.0f},       {1e-11f, 1e-11f, 0.0f}};
  for (const Exact& e : exact) EXPECT_EQ(VxSeriesAtan2(e.dy, e.dx), e.ori) << e.dy << ", " << e.dx;
  // At t = k / 10 the correction table makes the series exact to its six decimals; 0.85 is where
  // the t^9 / 9 term (0.026) and C[8] both matter.
  for (int k = 0; k < 10; ++k) {
    const float t = static_cast<float>(k) / 10.0f;
    EXPECT_NEAR(VxSeriesAtan2(t, 1.0f), std::atan2(t, 1.0f), 2e-6) << t;
    EXPECT_NEAR(VxSeriesAtan2(1.0f, -t), std::atan2(1.0f, -t), 2e-6) << t;
  }
  EXPECT_NEAR(VxSeriesAtan2(0.85f, 1.0f), std::atan2(0.85f, 1.0f), 0.006);
  EXPECT_NEAR(VxSeriesAtan2(-8.5f, -10.0f), std::atan2(-8.5f, -10.0f), 0.006);
  // Over a grid of all quadrants the error stays within what the five terms leave (largest just
  // below t = 1, where the series is cut off before the diagonal).
  double worst = 0;
  for (int y = -40; y <= 40; ++y)
    for (int x = -40; x <= 40; ++x) {
      if (x == 0 && y == 0) continue;
      double d = std::fabs(VxSeriesAtan2(static_cast<float>(y), static_cast<float>(x)) - std::atan2(y, x));
      if (d > M_PI) d = 2 * M_PI - d;
      worst = std::max(worst, d);
    }
  EXPECT_LT(worst, 0.035);
}

TEST_F(KeypointDescriptorTest, PixelGradientTakesTheRowAboveMinusTheRowBelow) {
  vxtest::Plane<float> p(3, 3, 0.0f);
  p.at(0, 1) = 5.0f;  // above
  p.at(2, 1) = 2.0f;  // below
  p.at(1, 2) = 7.0f;  // right
  p.at(1, 0) = 3.0f;  // left
  auto img = vxtest::ImageFromPlane(p);
  float mag = 0, ori = 0;
  EXPECT_EQ(VxPixelGradMagOri(img.get(), 1, 1, &mag, &ori), 1);
  EXPECT_EQ(mag, 5.0f);  // dx 4, dy 3
  EXPECT_EQ(ori, VxSeriesAtan2(3.0f, 4.0f));
  EXPECT_GT(ori, 0.0f);
  float pmag = 0, pori = 0;
  VxPixelGradPlain(img.get(), 1, 1, &pmag, &pori);
  EXPECT_EQ(pmag, 5.0f);
  EXPECT_EQ(pori, atan2f(3.0f, 4.0f));
}

TEST_F(KeypointDescriptorTest, EdgeTestRejectsSaddlesAndElongatedPoints) {
  // D = a x^2 + b y^2 around the centre: dxx = 2a, dyy = 2b, dxy 0; tr^2/det = (a+b)^2/(ab).
  auto make = [](float a, float b, float xy) {
    vxtest::Plane<float> p(3, 3, 0.0f);
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c)
        p.at(r, c) = a * float((c - 1) * (c - 1)) + b * float((r - 1) * (r - 1)) + xy * float((c - 1) * (r - 1));
    return vxtest::ImageFromPlane(p);
  };
  struct Case {
    float a, b, xy;
    int32_t curv;
    int32_t edge;
  };
  const Case cases[] = {
      {1, 1, 0, 15, 0},       // round: ratio 4
      {1, -1, 0, 15, 1},      // saddle: det < 0
      {1, 0, 0, 15, 1},       // det 0
      {1, 0, 0, 1000, 1},     // det 0 whatever curvThr
      {1, 13, 0, 15, 0},      // 196/13 = 15.08 < 256/15
      {1, 15, 0, 15, 1},      // 256/15: not strictly below
      {1, 16, 0, 15, 1},      // 289/16 = 18.06
      {-1, -1, 0.5f, 15, 0},  // a maximum with a little shear
  };
  for (const Case& c : cases) {
    auto img = make(c.a, c.b, c.xy);
    EXPECT_EQ(VxIsTooEdgeLike(img.get(), 1, 1, c.curv), c.edge) << c.a << " " << c.b << " " << c.curv;
  }
  EXPECT_EQ(VxIsTooEdgeLike(nullptr, 1, 1, 15), 1);
  EXPECT_EQ(LogTexts().back(), "veltrix-lib:VxIsTooEdgeLike...dog_img == NULL\n");
}

TEST_F(KeypointDescriptorTest, ScalesHalvingAndTheValidPixelFilter) {
  FeatureSeq s;
  s.Add(10.0f, 20.0f, 1.0f, 1);
  s.Add(3.0f, 0.5f, 1.0f, 2);
  s.Add(5.0f, 5.5f, 1.0f, 3);
  VxCalcFeatureScales(s.seq, 1.6f, 3);
  EXPECT_NEAR(s.at(0)->ddata->octvScale, 2.0159f, 1e-4);
  EXPECT_NEAR(s.at(1)->ddata->octvScale, 2.5398f, 1e-4);
  EXPECT_EQ(s.at(2)->ddata->octvScale, 1.6f * powf(2.0f, 1.0f));
  VxAdjustForImgDbl(s.seq);
  EXPECT_EQ(s.at(0)->x, 5.0f);
  EXPECT_EQ(s.at(0)->y, 10.0f);

  // Rows 0..9 x cols 0..9; after halving: (5, 10)->(4, 9) row 9 col 4; (1.5, 0.25)->row 0 col 0;
  // (2.5, 2.75)->row 1 col 1. Only the pixel up and to the left decides.
  const uint16_t rows = 12, cols = 10;
  std::vector<uint8_t> mask((rows * cols) / 8 + 1, 0);
  auto set = [&](int r, int c) { mask[(r * cols + c) >> 3] |= uint8_t(1u << ((r * cols + c) & 7)); };
  set(9, 4);
  set(0, 0);
  set(2, 2);  // the keypoint's own pixel for the third: not the one tested
  VxInValidPixelSet(s.seq, mask.data(), rows, cols);
  ASSERT_EQ(s.seq->total, 2);
  EXPECT_EQ(s.at(0)->x, 5.0f);  // order kept
  EXPECT_EQ(s.at(1)->x, 1.5f);

  VxInValidPixelSet(nullptr, mask.data(), rows, cols);
  EXPECT_EQ(LogTexts().back(), "veltrix-lib:VxInValidPixelSet...features == NULL\n");
  VxCalcFeatureScales(nullptr, 1.6f, 3);
  EXPECT_EQ(LogTexts().back(), "veltrix-lib:VxCalcFeatureScales...features == NULL\n");
}

TEST_F(KeypointDescriptorTest, SmoothingUsesTheOldValuesAndTheFirstMaximumWins) {
  float hist[36] = {};
  hist[0] = 4.0f;
  hist[1] = 8.0f;
  hist[35] = 2.0f;
  VxSmoothOriHist(hist);
  EXPECT_EQ(hist[0], 0.25f * 2.0f + 0.5f * 4.0f + 0.25f * 8.0f);
  EXPECT_EQ(hist[1], 0.25f * 4.0f + 0.5f * 8.0f);
  EXPECT_EQ(hist[35], 0.5f * 2.0f + 0.25f * 4.0f);
  EXPECT_EQ(hist[34], 0.25f * 2.0f);
  float tie[36] = {};
  tie[5] = 3.0f;
  tie[20] = 3.0f;
  uint32_t bin = 99;
  EXPECT_EQ(VxDominantOri(tie, &bin), 3.0f);
  EXPECT_EQ(bin, 5u);
}

TEST_F(KeypointDescriptorTest, OrientationPeaksSetTheKeypointAndMakeCopies) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, float>> bins;
    bool oriSet;  // the keypoint's own ori changes from 0
    int32_t copies;
  };
  const Case cases[] = {
      {"flat patch", {}, false, 0},
      {"one peak", {{10, 5.0f}, {9, 1.0f}, {11, 2.0f}}, true, 0},
      {"second peak above 0.8", {{10, 5.0f}, {20, 4.5f}}, true, 1},
      {"second peak below 0.8", {{10, 5.0f}, {20, 3.9f}}, true, 0},
      {"highest bin tied with a neighbour", {{10, 5.0f}, {11, 5.0f}, {25, 4.2f}}, false, 1},
      {"two equal strict peaks", {{3, 5.0f}, {30, 5.0f}}, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FeatureSeq extra;
    ST_WorkFeature* feat = VxNewFeature();
    ASSERT_NE(feat, nullptr);
    feat->ddata->r = 4;
    float hist[36] = {};
    for (auto [b, v] : c.bins) hist[b] = v;
    uint32_t maxBin = 0;
    const float omax = VxDominantOri(hist, &maxBin);
    VxAddGoodOriFeatures(extra.seq, hist, maxBin, 0.8f * omax, feat);
    EXPECT_EQ(feat->ori != 0.0f, c.oriSet);
    ASSERT_EQ(extra.seq->total, c.copies);
    for (int32_t i = 0; i < c.copies; ++i) {
      EXPECT_NE(extra.at(i)->ddata, feat->ddata);
      EXPECT_EQ(extra.at(i)->ddata->r, 4);
      EXPECT_NE(extra.at(i)->ori, feat->ori);
    }
    VxFreeWorkFeature(feat);
  }
  // The peak position: parabola through the three bins; bin 0 centre is -pi.
  float hist[36] = {};
  hist[18] = 4.0f;
  hist[17] = 2.0f;
  hist[19] = 2.0f;
  ST_WorkFeature* feat = VxNewFeature();
  FeatureSeq extra;
  VxAddGoodOriFeatures(extra.seq, hist, 18, 3.2f, feat);
  EXPECT_EQ(feat->ori, 18.0f * 6.2831855f * 0.027777778f - 3.1415927f);
  VxFreeWorkFeature(feat);
}

// The coding of a histogram h[k][o] = hist[8k + o] (cell k, orientation bin o).
std::vector<int> Bits(const ST_Feature& f) {
  std::vector<int> bits(256);
  for (int b = 0; b < 256; ++b) bits[b] = (f.descriptor[b / 32] >> (b % 32)) & 1u;
  return bits;
}

TEST_F(KeypointDescriptorTest, CodingsSetExactlyTheExpectedBits) {
  // All zero: every comparison is >= and holds in codings 0 and 1.
  float zero[128] = {};
  for (uint8_t coding : {0, 1}) {
    ST_Feature f{};
    VxHistToDescrCoding(zero, coding, &f);
    for (uint32_t w : f.descriptor) EXPECT_EQ(w, 0xFFFFFFFFu) << int(coding);
  }

  // One bright entry: cell 0, bin 3 = 8; cell 7, bin 3 = 4; cell 9, bin 0 = 2.
  float hist[128] = {};
  hist[0 * 8 + 3] = 8.0f;
  hist[7 * 8 + 3] = 4.0f;
  hist[9 * 8 + 0] = 2.0f;
  // Top means per bin: bin 3: 1.5; bottom means: bin 0: 0.25; other bins 0.
  std::vector<int> want0(256, 0);
  for (int k = 0; k < 8; ++k)
    for (int o = 0; o < 8; ++o) {
      const int m = 8 * k + o;
      const float top = hist[k * 8 + o], bottom = hist[(k + 8) * 8 + o];
      const float mT = o == 3 ? 1.5f : 0.0f, mB = o == 0 ? 0.25f : 0.0f;
      want0[2 * m] = top >= mT;
      want0[2 * m + 1] = bottom >= mB;
    }
  std::vector<int> first = want0;
  // Bits 128..: cell k against cell k-1, cell 0 against cell 7: 8 >= 1.05 * 4 holds, and cell 7
  // bin 3 (4) against cell 6 (0) holds, cell 1 bin 3 (0) against cell 0 (8) fails; bottom half:
  // cell 9 bin 0 (2) against cell 8 (0) holds, cell 10 bin 0 (0) against cell 9 (2) fails.
  for (int k = 0; k < 8; ++k)
    for (int o = 0; o < 8; ++o) {
      const int m = 8 * k + o, q = k == 0 ? 7 : k - 1;
      want0[128 + 2 * m] = hist[k * 8 + o] >= 1.05f * hist[q * 8 + o];
      want0[129 + 2 * m] = hist[(k + 8) * 8 + o] >= 1.05f * hist[(q + 8) * 8 + o];
    }
  EXPECT_EQ(want0[128 + 2 * 3], 1);        // cell 0 bin 3 against cell 7 bin 3
  EXPECT_EQ(want0[128 + 2 * (8 + 3)], 0);  // cell 1 bin 3 against cell 0
  ST_Feature f0{};
  VxHistToDescrCoding(hist, 0, &f0);
  EXPECT_EQ(Bits(f0), want0);
  // Cell 7 of 1.0 instead of 4: 8 >= 1.05 still; with 7.7 it fails (8 < 8.085).
  hist[7 * 8 + 3] = 7.7f;
  VxHistToDescrCoding(hist, 0, &f0);
  EXPECT_EQ(Bits(f0)[128 + 2 * 3], 0);
  hist[7 * 8 + 3] = 4.0f;

  // Coding 1: the first half as coding 0, then each cell against its fifth smallest value.
  ST_Feature f1{};
  VxHistToDescrCoding(hist, 1, &f1);
  std::vector<int> want1 = first;
  for (int k = 0; k < 16; ++k)
    for (int o = 0; o < 8; ++o) want1[128 + 8 * k + o] = hist[k * 8 + o] >= -0.00001f;  // medians are 0
  EXPECT_EQ(Bits(f1), want1);
  float ramp[128];
  for (int i = 0; i < 128; ++i) ramp[i] = static_cast<float>(i % 8);  // fifth smallest of 0..7 is 4
  VxHistToDescrCoding(ramp, 1, &f1);
  for (int k = 0; k < 16; ++k)
    for (int o = 0; o < 8; ++o) EXPECT_EQ(Bits(f1)[128 + 8 * k + o], o >= 4 ? 1 : 0);

  // Coding 2: thresholds lowered by 0.01, second half against each cell's own mean.
  ST_Feature f2{};
  VxHistToDescrCoding(hist, 2, &f2);
  const std::vector<int> b2 = Bits(f2);
  EXPECT_EQ(b2[2 * 3], 1);
  EXPECT_EQ(b2[2 * (8 + 3)], 0);        // cell 1 bin 3: 0 < 1.5 - 0.01
  EXPECT_EQ(b2[128 + 2 * 3], 1);        // 8 >= mean(cell 0) 1 - 0.01
  EXPECT_EQ(b2[128 + 2 * 4], 0);        // 0 < 1 - 0.01
  EXPECT_EQ(b2[128 + 2 * (8 + 0)], 1);  // cell 1 mean 0: 0 >= -0.01
  // The setting picks the coding.
  ScopedSetting<uint8_t> coding(VxCfgDescrCodeMode, VxCfgSetDescrCodeMode, 0);
  ST_Feature viaSetting{};
  VxHistToDescr(hist, &viaSetting);
  EXPECT_EQ(Bits(viaSetting), want0);

  VxHistToDescr(nullptr, &viaSetting);
  EXPECT_EQ(LogTexts().back(), "veltrix-lib:VxHistToDescr...(hist == NULL) || (feat == NULL)\n");
}

TEST_F(KeypointDescriptorTest, ComparatorAndPyramidRelease) {
  ST_WorkFeature a{}, b{};
  a.response = 2.0f;
  b.response = 3.0f;
  EXPECT_EQ(VxFeatureCmp(&a, &b, nullptr), 1);
  EXPECT_EQ(VxFeatureCmp(&b, &a, nullptr), -1);
  b.response = 2.0f;
  EXPECT_EQ(VxFeatureCmp(&a, &b, nullptr), 0);
  EXPECT_EQ(VxFeatureCmp(nullptr, &b, nullptr), 0);

  auto top = reinterpret_cast<VxPyramid>(VxSafeAlloc(2 * sizeof(VxImage**)));
  VxReleasePyr(&top, 0, 6);
  EXPECT_EQ(top, nullptr);
  VxReleasePyr(nullptr, 1, 6);
  EXPECT_EQ(LogTexts().back(), "veltrix-lib:VxReleasePyr...pyr == NULL\n");
}

// One octave of six 40 x 40 levels; level 2 of the Gaussian pyramid holds plane(r, c).
struct RampPyramids {
  VxPyramid gauss = nullptr;
  VxPyramid dog = nullptr;
  explicit RampPyramids(float (*plane)(int, int)) {
    for (VxPyramid* p : {&gauss, &dog}) {
      *p = reinterpret_cast<VxPyramid>(VxSafeAlloc(sizeof(VxImage**)));
      (*p)[0] = reinterpret_cast<VxImage**>(VxSafeAlloc(6 * sizeof(VxImage*)));
      for (int l = 0; l < 6; ++l) {
        const VxSize size{40, 40};
        (*p)[0][l] = VxCreateImage(&size, DEPTH_32F);
      }
    }
    VxImage* g = gauss[0][2];
    for (int r = 0; r < 40; ++r)
      for (int c = 0; c < 40; ++c) reinterpret_cast<float*>(g->imageData + r * g->widthStep)[c] = plane(r, c);
  }
  ~RampPyramids() {
    VxReleasePyr(&gauss, 1, 6);
    VxReleasePyr(&dog, 1, 6);
  }
};

TEST_F(KeypointDescriptorTest, BothOrientationFormsFollowTheGradient) {
  struct Case {
    const char* name;
    float (*plane)(int, int);
    float ori;
  };
  const Case cases[] = {
      {"brighter to the right", [](int, int c) { return 5.0f * float(c); }, 0.0f},
      {"brighter downwards (rows grow down)", [](int r, int) { return 5.0f * float(r); }, -1.5707964f},
      {"brighter upwards", [](int r, int) { return 200.0f - 5.0f * float(r); }, 1.5707964f},
  };
  ScopedSetting<uint8_t> mode(VxCfgPyrMode, VxCfgSetPyrMode, 4);
  for (const Case& c : cases) {
    for (bool weighted : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (weighted ? " weighted" : " plain"));
      RampPyramids pyr(c.plane);
      FeatureSeq s;
      FeatureSeq extra;
      s.Add(20.0f, 20.0f, 1.0f, 2);
      *s.at(0)->ddata = ST_DetectData{20, 20, 0, 2, 0.0f, 2.54f};
      if (weighted)
        VxCalcMfsFeatureOris(s.seq, extra.seq, pyr.gauss, pyr.dog);
      else
        VxCalcBriskFeatureOris(s.seq, extra.seq, pyr.gauss, pyr.dog);
      EXPECT_NEAR(s.at(0)->ori, c.ori, 1e-5);
      EXPECT_EQ(extra.seq->total, 0);
    }
  }
  FeatureSeq s;
  VxCalcMfsFeatureOris(s.seq, s.seq, nullptr, nullptr);
  EXPECT_EQ(LogTexts().back(),
            "veltrix-lib:VxCalcMfsFeatureOris...(features == NULL) || (gauss_pyr == NULL) || (dogPyr == NULL)\n");
}

// A one-octave-pair scale space of flat planes with a ramp in the Gaussian level, to watch the
// gradient cache of octave 1, interval 3 (its magnitude plane is the wider top level).
TEST_F(KeypointDescriptorTest, DescriptorAndOrientationAddressTheCacheAsTheyDo) {
  const int32_t intvls = 3, levels = 6;
  const int32_t w0 = 64, h0 = 64, w1 = 32, h1 = 32;
  auto pyr = [&](bool dog) {
    auto p = reinterpret_cast<VxPyramid>(VxSafeAlloc(2 * sizeof(VxImage**)));
    for (int o = 0; o < 2; ++o) {
      p[o] = reinterpret_cast<VxImage**>(VxSafeAlloc(levels * sizeof(VxImage*)));
      for (int l = 0; l < levels; ++l) {
        const bool top = dog && l == intvls + 2;
        const VxSize size = o == 0 || top ? VxSize{h0, w0} : VxSize{h1, w1};
        p[o][l] = VxCreateImage(&size, DEPTH_32F);
      }
    }
    return p;
  };
  VxPyramid gauss = pyr(false);
  VxPyramid dog = pyr(true);
  VxImage* g = gauss[1][3];
  for (int r = 0; r < h1; ++r)
    for (int c = 0; c < w1; ++c) reinterpret_cast<float*>(g->imageData + r * g->widthStep)[c] = float(r * 3 + c * 5);
  ScopedSetting<uint8_t> mode(VxCfgPyrMode, VxCfgSetPyrMode, 4);
  ScopedSetting<uint8_t> coding(VxCfgDescrCodeMode, VxCfgSetDescrCodeMode, 0);
  auto magAt = [&](int64_t idx) { return reinterpret_cast<float*>(dog[1][5]->imageData)[idx]; };
  auto oriAt = [&](int64_t idx) { return reinterpret_cast<float*>(dog[1][2]->imageData)[idx]; };

  // Orientation: both values at row * 32 + col.
  ST_DetectData dd{16, 16, 1, 3, 0.0f, 3.2f};
  float hist[36] = {};
  ASSERT_NE(VxMfsOriHist(g, dog[1], &dd, hist, 1), nullptr);
  EXPECT_NE(magAt(16 * w1 + 17), 0.0f);
  EXPECT_NE(oriAt(16 * w1 + 17), 0.0f);
  EXPECT_EQ(magAt(16 * w0 + 17), 0.0f);  // beyond the 32-wide rows the window wrote

  // Descriptor: orientation at row * 32 + col, magnitude at row * 64 + col.
  std::memset(dog[1][5]->imageData, 0, dog[1][5]->imageSize);
  std::memset(dog[1][2]->imageData, 0, dog[1][2]->imageSize);
  FeatureSeq s;
  s.Add(33.0f, 33.0f, 1.0f, 3);
  *s.at(0)->ddata = ST_DetectData{16, 16, 1, 3, 0.0f, 3.2f};
  ST_Feature out{};
  VxComputeDescriptors(s.seq, &out, gauss, dog, 4, 8);
  EXPECT_NE(magAt(16 * w0 + 17), 0.0f);
  EXPECT_NE(oriAt(16 * w1 + 17), 0.0f);
  EXPECT_EQ(s.at(0)->ddata, nullptr);
  EXPECT_EQ(out.x, 33.0f);

  VxReleasePyr(&gauss, 2, levels);
  VxReleasePyr(&dog, 2, levels);
}

}  // namespace

}  // namespace keypoint_descriptor_test
