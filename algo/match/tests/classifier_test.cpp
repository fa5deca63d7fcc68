// The post-match classifier end to end on constructed sub-templates, and the keypoint hit ratio.
#include <cstring>
#include <string>
#include <vector>

#include "state/vx_front_state.h"
#include "match/vx_classifier.h"
#include "state/vx_match_cfg.h"
#include "match/vx_match_records.h"
#include "state/vx_quality_cfg.h"
#include "test_support/vx_subtemplate_builder.h"
#include "match/tests/match_detail_fixture.h"
#include "test_support/vx_test.h"

namespace classifier_test {

namespace {

using vxtest::BuildSubTemplate;
using vxtest::MakeFeature;
using vxtest::OwnedSubTemplate;
using vxtest::ScopedImageSize;
using vxtest::ScopedSetting;
using vxtest::SubTemplateRecipe;

constexpr int32_t kRows = 100;
constexpr int32_t kCols = 64;

class ClassifierTest : public vxtest::MatchDetailTest {};

// The statistics the matcher leaves before the classifier runs, and what the sub-templates give.
struct Scene {
  uint32_t matchNum = 6;
  uint8_t regionAreaPct = 22;
  uint8_t regionAgreePct = 85;
  uint8_t recallScore = 13;
  uint32_t regionSize = 950;  // with 95 overlap rows: ratio 10
  int32_t validRows = 96;     // mask rows 0..95: overlapRows 95
  int hits = 5;               // of 20 sample keypoints: pointHitPct 5 * 100 / 21 = 23
  uint8_t qA = 80, qB = 80;
};

// Sample and template share a random binary plane (no disagreement under the identity pose) and a
// mask valid on the first validRows rows. The sample has 20 keypoints; the template repeats the
// first `hits` of them and puts the others far from any sample keypoint.
int32_t RunClassifier(const Scene& s, uint16_t icInfo, int32_t start = -99) {
  SubTemplateRecipe a, b;
  a.binary = vxtest::RandomPlane<uint8_t>(kRows, kCols, 3, 0, 1);
  b.binary = a.binary;
  a.mask = vxtest::Plane<uint8_t>(kRows, kCols, 0);
  for (int32_t r = 0; r < s.validRows; ++r)
    for (int32_t c = 0; c < kCols; ++c) a.mask.at(r, c) = 1;
  b.mask = a.mask;
  for (int i = 0; i < 20; ++i) {
    a.maxima.push_back(
        MakeFeature(3.0f + 3.0f * static_cast<float>(i % 10), 5.0f + 4.0f * static_cast<float>(i / 10), 0));
    b.maxima.push_back(i < s.hits ? a.maxima.back() : MakeFeature(50.0f, 60.0f + static_cast<float>(i), 0));
  }
  a.quality = s.qA;
  b.quality = s.qB;
  OwnedSubTemplate sample = BuildSubTemplate(a), tmpl = BuildSubTemplate(b);
  gMatchDetail.matchNum = s.matchNum;
  gMatchDetail.regionAreaPct = s.regionAreaPct;
  gMatchDetail.regionAgreePct = s.regionAgreePct;
  gMatchDetail.recallScore = s.recallScore;
  gMatchDetail.regionSize = s.regionSize;
  int32_t result = start;
  VxClassifierCutFar(sample.get(), tmpl.get(), &kVxIdentityPose, icInfo, kRows, kCols, &result);
  return result;
}

TEST_F(ClassifierTest, ChipNineRowHitIsCutOrKeptAndAMissByOneIsNot) {
  ScopedImageSize size(kCols, kRows);
  ScopedSetting<uint8_t> mode(VxCfgAlgoMode, VxCfgSetAlgoMode, 4);
  // Row 0 of the chip 9 table: (6, 0, 26, 24, 88, 13).
  Scene s;
  EXPECT_EQ(RunClassifier(s, 9), 11);  // agreement 85, 95 rows, ratio 10, area 22: kept
  EXPECT_EQ(gMatchDetail.overlapRows, 95);
  EXPECT_EQ(gMatchDetail.diffRegionSize, 0);
  EXPECT_EQ(gMatchDetail.pointHitNum, 5);
  EXPECT_EQ(gMatchDetail.pointHitPct, 23);
  EXPECT_EQ(gMatchDetail.regionPerRow, 10);
  EXPECT_EQ(gMatchDetail.matchPerArea, 6 * 100 / 23);
  struct Case {
    const char* what;
    Scene scene;
    int32_t expected;
  };
  std::vector<Case> cases;
  {
    Scene c = s;
    c.validRows = 91;  // 90 overlap rows: not above 90
    c.regionSize = 900;
    cases.push_back({"90 overlap rows", c, -11});
  }
  {
    Scene c = s;
    c.regionSize = 95 * 18;  // ratio 18
    cases.push_back({"ratio 18", c, -11});
  }
  {
    Scene c = s;
    c.regionAgreePct = 80;
    cases.push_back({"agreement 80", c, -11});
  }
  {
    Scene c = s;
    c.regionAreaPct = 19;  // below 20; the gate holds by area anyway
    c.qA = 10;
    cases.push_back({"area 19", c, -11});
  }
  {
    Scene c = s;
    c.matchNum = 7;
    cases.push_back({"matchNum one above", c, 10});
  }
  {
    Scene c = s;
    c.recallScore = 14;
    cases.push_back({"recall one above", c, 10});
  }
  {
    Scene c = s;
    c.hits = 6;  // pointHitPct 28; row 1 allows 30 but bounds the area by 19
    cases.push_back({"hit share above", c, 10});
  }
  for (const Case& c : cases) EXPECT_EQ(RunClassifier(c.scene, 9), c.expected) << c.what;
}

TEST_F(ClassifierTest, ChipEightModeTwoRowHitIsCut) {
  ScopedImageSize size(kCols, kRows);
  ScopedSetting<uint8_t> mode(VxCfgAlgoMode, VxCfgSetAlgoMode, 2);
  // Row 0 of the chip 8 mode 2 table: (6, 0, 13, 34, 90, 12).
  Scene s;
  s.hits = 2;  // 9 %
  s.regionAreaPct = 34;
  s.regionAgreePct = 90;
  s.recallScore = 12;
  EXPECT_EQ(RunClassifier(s, 8), -11);  // no keep rule on chip 8
  Scene miss = s;
  miss.regionAreaPct = 35;  // row 1 bounds the area by 25
  EXPECT_EQ(RunClassifier(miss, 8), 10);
  miss = s;
  miss.regionAgreePct = 91;
  EXPECT_EQ(RunClassifier(miss, 8), 10);
  // Chip 8 in a mode without a table: the gate holds, nothing can hit.
  VxCfgSetAlgoMode(0);
  EXPECT_EQ(RunClassifier(s, 8), 10);
}

TEST_F(ClassifierTest, GatesByChip) {
  ScopedImageSize size(kCols, kRows);
  ScopedSetting<uint8_t> mode(VxCfgAlgoMode, VxCfgSetAlgoMode, 4);
  struct Case {
    uint16_t ic;
    uint8_t qA, qB, area;
    bool holds;
  };
  const Case cases[] = {
      {9, 55, 55, 25, true},   {9, 55, 55, 26, false},  {9, 61, 61, 60, true},  {9, 61, 60, 60, false},
      {9, 40, 40, 19, true},   {8, 55, 55, 25, false},  {8, 61, 61, 40, true},  {8, 10, 10, 19, true},
      {13, 55, 55, 34, true},  {13, 55, 55, 35, false}, {13, 20, 20, 24, true}, {14, 51, 51, 60, true},
      {14, 45, 45, 34, true},  {14, 40, 45, 34, false}, {11, 55, 55, 25, true}, {10, 55, 55, 26, false},
      {12, 90, 90, 10, false}, {0, 90, 90, 10, false},
  };
  for (const Case& c : cases) {
    Scene s;
    s.qA = c.qA;
    s.qB = c.qB;
    s.regionAreaPct = c.area;
    s.matchNum = 30;  // no row hits: a holding gate gives 10
    EXPECT_EQ(RunClassifier(s, c.ic), c.holds ? 10 : 0)
        << c.ic << " " << int(c.qA) << " " << int(c.qB) << " " << int(c.area);
  }
}

TEST_F(ClassifierTest, RefusedPlanesLeaveTheResultUnwritten) {
  ScopedImageSize size(kCols, kRows);
  ScopedSetting<uint8_t> mode(VxCfgAlgoMode, VxCfgSetAlgoMode, 4);
  SubTemplateRecipe recipe = vxtest::RandomSubTemplateRecipe(4, 10, 10);
  OwnedSubTemplate a = BuildSubTemplate(recipe), b = BuildSubTemplate(recipe);
  const int faults = vxtest::ForEachAllocFailure([&] {
    int32_t result = 1234;
    VxClassifierCutFar(a.get(), b.get(), &kVxIdentityPose, 9, kRows, kCols, &result);
    if (VxTestAllocFaultFired()) {
      EXPECT_EQ(result, 1234);
    } else {
      EXPECT_NE(result, 1234);
    }
  });
  EXPECT_GE(faults, 4);
}

uint32_t gClock = 0;
uint32_t TestClock() { return gClock += 7; }

TEST_F(ClassifierTest, TimingLineWhenAClockIsRegistered) {
  ScopedImageSize size(kCols, kRows);
  ScopedSetting<uint8_t> timing(VxPrintFuncTime, VxSetPrintFuncTime, 1);
  ScopedSetting<VxClockHook> clock(VxGetClockHook, VxSetClockHook, &TestClock);
  Scene s;
  RunClassifier(s, 9);
  EXPECT_EQ(LogTexts().back(), "VxClassifierCutFar...classifierOn cost time = 7 ms");
}

TEST_F(ClassifierTest, HitRatioCountsBeyondTwoHundredFiftyFive) {
  ScopedImageSize size(kCols, kRows);
  SubTemplateRecipe recipe;
  for (int i = 0; i < 300; ++i) {
    ST_Feature f = MakeFeature(static_cast<float>(i % 30) * 2.0f + 1.0f, static_cast<float>(i / 30) * 9.0f + 2.0f, 0);
    (i < 150 ? recipe.maxima : recipe.minima).push_back(f);
  }
  OwnedSubTemplate a = BuildSubTemplate(recipe), b = BuildSubTemplate(recipe);
  uint8_t pct = 0;
  EXPECT_EQ(VxKeypointHitRatio(b->templateBinDiscr, a->templateBinDiscr, a.get(), b.get(), &kVxIdentityPose, &pct,
                               kRows, kCols),
            300u);
  EXPECT_EQ(pct, 300 * 100 / 301);
  // A pose that moves every keypoint by 1.0 finds no hit (the test is strict); by 0.9 all hit.
  ST_HMatrix shifted = kVxIdentityPose;
  shifted.m[2] = 1.0f;
  EXPECT_EQ(
      VxKeypointHitRatio(b->templateBinDiscr, a->templateBinDiscr, a.get(), b.get(), &shifted, &pct, kRows, kCols), 0u);
  shifted.m[2] = -0.9f;  // keypoints at x = 1 land at 0.1, still inside
  EXPECT_EQ(
      VxKeypointHitRatio(b->templateBinDiscr, a->templateBinDiscr, a.get(), b.get(), &shifted, &pct, kRows, kCols),
      300u);
  // The classifier stores the count saturated in its 8-bit field.
  gMatchDetail.matchNum = 30;
  int32_t result = 0;
  VxClassifierCutFar(a.get(), b.get(), &kVxIdentityPose, 9, kRows, kCols, &result);
  EXPECT_EQ(gMatchDetail.pointHitNum, 255);
  EXPECT_EQ(gMatchDetail.pointHitPct, 99);
  // Null input.
  log_.Clear();
  pct = 77;
  EXPECT_EQ(VxKeypointHitRatio(nullptr, a->templateBinDiscr, a.get(), b.get(), &kVxIdentityPose, &pct, kRows, kCols),
            0u);
  EXPECT_EQ(pct, 0);
  EXPECT_EQ(LogTexts(), std::vector<std::string>{"veltrix-lib:VxGetUniformRegSizeAll...input error\n"});
  // No sample keypoints.
  OwnedSubTemplate empty = BuildSubTemplate(SubTemplateRecipe{});
  pct = 77;
  EXPECT_EQ(VxKeypointHitRatio(b->templateBinDiscr, empty->templateBinDiscr, empty.get(), b.get(), &kVxIdentityPose,
                               &pct, kRows, kCols),
            0u);
  EXPECT_EQ(pct, 0);
}

}  // namespace

}  // namespace classifier_test
