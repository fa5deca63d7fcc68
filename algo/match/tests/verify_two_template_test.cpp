// The two-template comparison on constructed sub-templates: the population-count similarity, the
// pairing rules, the pose stage over rotation windows, refused inputs and memory, and the decision
// chain driven branch by branch from a given pose-stage state.
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "state/vx_front_state.h"
#include "match/vx_image_overlap.h"
#include "match/tests/match_detail_fixture.h"
#include "match/vx_alt_matcher.h"
#include "state/vx_match_cfg.h"
#include "match/vx_match_records.h"
#include "match/vx_rule_tables.h"
#include "match/vx_verify_two_template.h"
#include "state/vx_quality_cfg.h"
#include "test_support/vx_subtemplate_builder.h"
#include "test_support/vx_test.h"

namespace verify_two_template_test {

namespace {

using vxtest::BuildSubTemplate;
using vxtest::MakeFeature;
using vxtest::OwnedSubTemplate;
using vxtest::RandomDescriptor;
using vxtest::ScopedImageSize;
using vxtest::ScopedSetting;
using vxtest::SubTemplateRecipe;
using vxtest::WithEqualBits;

constexpr float kPi = 3.14159265358979f;

// The settings of one comparison, put back when the case ends.
struct Settings {
  ScopedSetting<uint8_t> alt{VxCfgAltMatcherEn, VxCfgSetAltMatcherEn, 0};
  ScopedSetting<uint8_t> mode{VxCfgAlgoMode, VxCfgSetAlgoMode, 2};
  ScopedSetting<uint8_t> far{VxCfgFarLevel, VxCfgSetFarLevel, 15};
  ScopedSetting<uint8_t> foreign{VxCfgForeignBodyAttackEn, VxCfgSetForeignBodyAttackEn, 1};
  ScopedSetting<uint8_t> small{VxCfgSmallSensor, VxCfgSetSmallSensor, 0};
  ScopedSetting<uint8_t> enhance{VxCfgBinImageEnhance, VxCfgSetBinImageEnhance, 0};
  ScopedSetting<uint8_t> classifier{VxCfgClassifierOn, VxCfgSetClassifierOn, 0};
  ScopedSetting<int32_t> flow{VxAlgFlow, VxSetAlgFlow, 0};
  uint16_t savedIc = VxGetIcInfo();
  ~Settings() { VxSetIcInfo(savedIc); }
};

class VerifyTwoTemplateTest : public vxtest::MatchDetailTest {
 protected:
  void SetUp() override {
    MatchDetailTest::SetUp();
    gVeltMachInfo = ST_VeltMachInfo{};
  }
  void TearDown() override {
    VxSetTwoTemplateMatcher(nullptr);
    MatchDetailTest::TearDown();
  }
  Settings settings_;
};

ST_HMatrix Rigid(float angle, float tx, float ty) {
  const float c = std::cos(angle), s = std::sin(angle);
  return ST_HMatrix{{c, -s, tx, s, c, ty, 0.0f, 0.0f, 1.0f}, angle};
}

// Where the sample must hold a keypoint so that pose carries it onto template point (x, y).
void InverseMap(const ST_HMatrix& p, float x, float y, float* sx, float* sy) {
  const float dx = x - p.m[2], dy = y - p.m[5];
  const float c = std::cos(p.angle), s = std::sin(p.angle);
  *sx = c * dx + s * dy;
  *sy = -s * dx + c * dy;
}

// A template of n maxima on a loose grid with random descriptors, and a sample holding the same
// keypoints placed so that pose carries them onto the template's; binary images agree under it.
struct Scene {
  SubTemplateRecipe tmpl, sample;
};

Scene MakeScene(uint32_t n, const ST_HMatrix& pose, uint32_t seed, uint32_t cols, uint32_t rows) {
  std::mt19937 gen(seed);
  Scene sc;
  for (uint32_t i = 0; i < n; ++i) {
    const float x = 12.0f + static_cast<float>((i * 7) % (cols - 24)) + 0.25f * static_cast<float>(i % 3);
    const float y = 12.0f + static_cast<float>((i * 13 + (i / 9) * 5) % (rows - 24));
    const float ori = -2.0f + 0.37f * static_cast<float>(i % 10);
    const auto d = RandomDescriptor(gen);
    float sx, sy;
    InverseMap(pose, x, y, &sx, &sy);
    sc.tmpl.maxima.push_back(MakeFeature(x, y, ori, d));
    sc.sample.maxima.push_back(MakeFeature(sx, sy, ori - pose.angle, d));
  }
  return sc;
}

// ---- similarity and pairing rules ------------------------------------------------------------

TEST_F(VerifyTwoTemplateTest, PopulationCountSimilarityEqualsTheZeroBitTableOnRandomDescriptors) {
  std::mt19937 gen(22);
  // Features sit at 4-byte boundaries inside a buffer: test unaligned words too.
  std::vector<uint32_t> buffer(8 * 2 + 1);
  for (int trial = 0; trial < 2000; ++trial) {
    for (auto& w : buffer) w = static_cast<uint32_t>(gen());
    if (trial % 7 == 0) std::memcpy(&buffer[9], &buffer[0], 32);  // identical descriptors
    const uint32_t* a = &buffer[0];
    const uint32_t* b = &buffer[9];
    uint32_t table = 0;
    const auto* ba = reinterpret_cast<const uint8_t*>(a);
    const auto* bb = reinterpret_cast<const uint8_t*>(b);
    for (int i = 0; i < 32; ++i) table += gZeroBitCountTable[ba[i] ^ bb[i]];
    ASSERT_EQ(VxDescriptorSimilarity(a, b), table);
    ASSERT_EQ(VxEqualBits256(a, b), table);
  }
}

TEST_F(VerifyTwoTemplateTest, PairAcceptanceRules) {
  struct Case {
    uint32_t best, second;
    uint8_t mode;
    bool accepted;
  };
  const Case cases[] = {
      {159, 0, 2, false},                                               // below 160
      {160, 157, 2, true},                                              // margin[5] = 2: 158 > 157
      {160, 158, 2, false}, {200, 196, 0, true},                        // mode 0, margin[6] = 3
      {200, 197, 0, false}, {200, 198, 1, false},                       // other modes, margin[6] = 2: 198 > 198 fails
      {170, 163, 1, true},                                              // margin[5] = 6
      {170, 164, 0, false}, {192, 190, 2, false},                       // 190 > 190 fails in mode 2
      {192, 190, 4, true},                                              // mode 4: >= 190 and best - 1 > second
      {190, 189, 4, false}, {220, 220, 4, false}, {221, 221, 4, true},  // mode 4: >= 221 whatever second is
      {221, 221, 2, false}, {256, 254, 2, true},                        // margin[8] = 1
      {256, 255, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.best << "/" << c.second << " mode " << int(c.mode));
    EXPECT_EQ(VxPairAccepted(c.best, c.second, c.mode), c.accepted);
  }
}

TEST_F(VerifyTwoTemplateTest, ImageOverlapShareOfAPose) {
  ScopedImageSize size(96, 40);
  EXPECT_EQ(VxCalImageOverlap(&kVxIdentityPose), 100);
  const ST_HMatrix quarter = Rigid(0, 24, 0), half = Rigid(0, 0.5f, 0), up = Rigid(0, 0, -10);
  EXPECT_EQ(VxCalImageOverlap(&quarter), 75);
  EXPECT_EQ(VxCalImageOverlap(&half), 100);
  EXPECT_EQ(VxCalImageOverlap(&up), 75);
  EXPECT_EQ(VxCalImageOverlap(nullptr), 0);
}

// ---- pose stage -------------------------------------------------------------------------------

TEST_F(VerifyTwoTemplateTest, PoseStageFindsTheConstructedPose) {
  ScopedImageSize size(96, 96);
  const ST_HMatrix pose = Rigid(0.4f, 6.0f, -30.0f);
  Scene sc = MakeScene(30, pose, 5, 96, 96);
  OwnedSubTemplate s = BuildSubTemplate(sc.sample), t = BuildSubTemplate(sc.tmpl);
  VxSetAlgFlow(2);
  ST_HMatrix H{};
  const int32_t score = VxVerifyTwoTemplate(s.get(), t.get(), &H, 2, 0);
  EXPECT_GE(score, 0);
  EXPECT_EQ(gMatchDetail.matchNum, 30u);
  EXPECT_EQ(maxMatchNum, 30u);
  EXPECT_EQ(gVeltMachInfo.pointNum, 30u);
  EXPECT_NEAR(H.angle, 0.4f, 0.01f);
  EXPECT_NEAR(H.m[2], 6.0f, 0.2f);
  EXPECT_NEAR(H.m[5], -30.0f, 0.2f);
  // The stored point lists pair the template and sample sides under the pose.
  for (int i = 0; i < 30; ++i) {
    const VxPointOri& a = gMatchDetail.samplePoints[i];
    const VxPointOri& b = gMatchDetail.tmplPoints[i];
    EXPECT_NEAR(pose.m[0] * a.x + pose.m[1] * a.y + pose.m[2], b.x, 0.01f);
  }
}

TEST_F(VerifyTwoTemplateTest, PoseStageEdgeCases) {
  ScopedImageSize size(96, 96);
  const ST_HMatrix sentinel = Rigid(1.0f, 77.0f, 77.0f);
  struct Case {
    const char* name;
    // Changes the scene before building.
    void (*edit)(Scene&);
    int32_t expectPairs;  // kept pairs (pointNum), -1 unchecked
    int32_t expectM;      // consensus count
  };
  const Case cases[] = {
      {"every best similarity below 160: no pairs, H untouched",
       [](Scene& sc) {
         for (size_t i = 0; i < sc.sample.maxima.size(); ++i) {
           std::vector<uint32_t> d(sc.sample.maxima[i].descriptor, sc.sample.maxima[i].descriptor + 8);
           d = WithEqualBits(d, 159);
           std::memcpy(sc.sample.maxima[i].descriptor, d.data(), 32);
         }
       },
       0, 0},
      {"a template list of one feature never pairs",
       [](Scene& sc) {
         sc.tmpl.minima = {sc.tmpl.maxima[0]};
         sc.sample.minima = {sc.sample.maxima[0]};
         sc.tmpl.maxima.resize(1);
         sc.sample.maxima.resize(1);
       },
       0, 0},
      {"two template features tie for best: rejected",
       [](Scene& sc) {
         for (auto& f : sc.tmpl.maxima) std::memcpy(f.descriptor, sc.tmpl.maxima[0].descriptor, 32);
       },
       0, 0},
      {"sample keypoints on row 0 or column 0 are dropped",
       [](Scene& sc) {
         for (size_t i = 0; i < sc.sample.maxima.size(); ++i) {
           if (i % 2 == 0)
             sc.sample.maxima[i].x = 0.0f;
           else
             sc.sample.maxima[i].y = 0.0f;
         }
       },
       0, 0},
      {"orientation difference of exactly pi: bin 18, no window",
       [](Scene& sc) {
         for (size_t i = 0; i < sc.sample.maxima.size(); ++i) {
           sc.tmpl.maxima[i].orientation = kPi / 2;
           sc.sample.maxima[i].orientation = -kPi / 2;
         }
       },
       8, 0},
      {"three pairs in a window: skipped",
       [](Scene& sc) {
         sc.tmpl.maxima.resize(3);
         sc.sample.maxima.resize(3);
       },
       3, 0},
      {"duplicates of one pair count once",
       [](Scene& sc) {
         for (int k = 0; k < 3; ++k) sc.sample.maxima.push_back(sc.sample.maxima[0]);
       },
       8, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The identity's neighbourhood takes the near path; a turn keeps the pose stage's count.
    Scene sc = MakeScene(8, Rigid(0.3f, 2.0f, -20.0f), 9, 96, 96);
    c.edit(sc);
    OwnedSubTemplate s = BuildSubTemplate(sc.sample), t = BuildSubTemplate(sc.tmpl);
    VxSetAlgFlow(2);
    gVeltMachInfo.pointNum = 999;
    ST_HMatrix H = sentinel;
    const int32_t score = VxVerifyTwoTemplate(s.get(), t.get(), &H, 2, 0);
    EXPECT_GE(score, 0);
    if (c.expectM == 0) {
      EXPECT_EQ(score, 0);
    }
    EXPECT_EQ(static_cast<int32_t>(gVeltMachInfo.pointNum), c.expectPairs);
    EXPECT_EQ(static_cast<int32_t>(gMatchDetail.matchNum), c.expectM);
    if (c.expectM == 0) {
      EXPECT_EQ(std::memcmp(&H, &sentinel, sizeof(H)), 0);
    }
  }
}

TEST_F(VerifyTwoTemplateTest, EqualConsensusCountsKeepTheLowerWindow) {
  ScopedImageSize size(96, 96);
  // Six pairs turned by about 0.3 radian (bin 1) under one shift, six by about 1.6 (bin 9) under
  // another: both windows find 6; the lower window's pose is kept.
  Scene a = MakeScene(6, Rigid(0, 5.0f, 2.0f), 1, 96, 96);
  Scene b = MakeScene(6, Rigid(0, -7.0f, 4.0f), 2, 96, 96);
  for (auto& f : a.sample.maxima) f.orientation += 0.3f;
  for (auto& f : b.sample.maxima) f.orientation += 1.6f;
  for (auto& f : b.tmpl.maxima) f.x += 1.5f;  // no point of b sits on a point of a
  for (size_t i = 0; i < 6; ++i) {
    b.sample.maxima[i].x += 1.5f;
    a.tmpl.maxima.push_back(b.tmpl.maxima[i]);
    a.sample.maxima.push_back(b.sample.maxima[i]);
  }
  OwnedSubTemplate s = BuildSubTemplate(a.sample), t = BuildSubTemplate(a.tmpl);
  ST_HMatrix H{};
  VxVerifyTwoTemplate(s.get(), t.get(), &H, 2, 0);
  EXPECT_EQ(gMatchDetail.matchNum, 6u);
  EXPECT_NEAR(H.m[2], 5.0f, 0.1f);
  EXPECT_NEAR(H.m[5], 2.0f, 0.1f);
}

TEST_F(VerifyTwoTemplateTest, WeakConsensusFillsTheScratchRecordWhenAPoolExists) {
  ScopedImageSize size(96, 96);
  Scene sc = MakeScene(8, Rigid(0.3f, 2.0f, -20.0f), 9, 96, 96);
  OwnedSubTemplate s = BuildSubTemplate(sc.sample), t = BuildSubTemplate(sc.tmpl);
  // Without a pool the scratch writes are skipped (the comparison runs all the same).
  ASSERT_EQ(gWeakMatchPool, nullptr);
  ST_HMatrix H{};
  EXPECT_GE(VxVerifyTwoTemplate(s.get(), t.get(), &H, 2, 0), 0);
  EXPECT_EQ(gMatchDetail.matchNum, 8u);
  // With one: the consensus pairs, template points carried back into the sample's frame.
  auto pool = std::make_unique<ST_WeakMatchPool>();
  gWeakMatchPool = pool.get();
  VxVerifyTwoTemplate(s.get(), t.get(), &H, 2, 0);
  gWeakMatchPool = nullptr;
  EXPECT_EQ(pool->scratchCount, 8u);  // m < 15 and the binary images agree (r > 0.7)
  EXPECT_GT(pool->scratchRatio, 0.7f);
  for (int i = 0; i < 8; ++i) {
    EXPECT_NEAR(pool->scratchTmplPoints[i].x, pool->scratchSamplePoints[i].x, 0.05f) << i;
    EXPECT_NEAR(pool->scratchTmplPoints[i].y, pool->scratchSamplePoints[i].y, 0.05f) << i;
  }
}

TEST_F(VerifyTwoTemplateTest, LargeConsensusIsLoggedUncappedAndStoredCapped) {
  ScopedImageSize size(120, 120);
  // 200 keypoints at distinct places under a small turn.
  Scene sc = MakeScene(0, Rigid(0, 0, 0), 0, 120, 120);
  std::mt19937 gen(4);
  const ST_HMatrix pose = Rigid(0.2f, 3.0f, -25.0f);
  for (int i = 0; i < 200; ++i) {
    const float x = 10.0f + static_cast<float>(i % 20) * 5.0f, y = 10.0f + static_cast<float>(i / 20) * 9.0f;
    const auto d = RandomDescriptor(gen);
    float sx, sy;
    InverseMap(pose, x, y, &sx, &sy);
    sc.tmpl.maxima.push_back(MakeFeature(x, y, 0.5f, d));
    sc.sample.maxima.push_back(MakeFeature(sx, sy, 0.3f, d));
  }
  OwnedSubTemplate s = BuildSubTemplate(sc.sample), t = BuildSubTemplate(sc.tmpl);
  ST_HMatrix H{};
  log_.Clear();
  VxVerifyTwoTemplate(s.get(), t.get(), &H, 2, 0);
  EXPECT_EQ(gMatchDetail.matchNum, 200u);
  EXPECT_EQ(maxMatchNum, 170u);
  bool logged = false;
  for (const std::string& line : LogTexts())
    logged |= line == "veltrix-lib:VxVerifyTwoTemplate...after ransac, m = 200\n";
  EXPECT_TRUE(logged);
}

TEST_F(VerifyTwoTemplateTest, RefusesDamagedSubTemplatesAndNullInputs) {
  ScopedImageSize size(96, 96);
  Scene sc = MakeScene(10, Rigid(0.3f, 1, 1), 3, 96, 96);
  struct Case {
    const char* name;
    void (*damage)(ST_SubTemplate*);
  };
  const Case cases[] = {
      {"list count 3", [](ST_SubTemplate* t) { t->listCount = 3; }},
      {"feature size short", [](ST_SubTemplate* t) { t->featBufSize -= 44; }},
      {"counts beyond the buffer", [](ST_SubTemplate* t) { t->N[1] = 200; }},
      {"binary image size", [](ST_SubTemplate* t) { t->binBufSize -= 8; }},
      {"mask size", [](ST_SubTemplate* t) { t->maskBufSize += 1; }},
      {"no binary image", [](ST_SubTemplate* t) { t->templateBinDiscr = nullptr; }},
      {"no feature buffer", [](ST_SubTemplate* t) { t->pTemplateFeature = nullptr; }},
  };
  for (const Case& c : cases) {
    for (bool sampleSide : {false, true}) {
      SCOPED_TRACE(::testing::Message() << c.name << (sampleSide ? " (sample)" : " (template)"));
      OwnedSubTemplate s = BuildSubTemplate(sc.sample), t = BuildSubTemplate(sc.tmpl);
      ST_SubTemplate damaged = sampleSide ? *s.get() : *t.get();
      c.damage(&damaged);
      gMatchDetail.matchNum = 55;
      log_.Clear();
      ST_HMatrix H = kVxIdentityPose;
      EXPECT_EQ(VxVerifyTwoTemplate(sampleSide ? &damaged : s.get(), sampleSide ? t.get() : &damaged, &H, 1, 0), -1);
      EXPECT_EQ(gMatchDetail.matchNum, 0u);
      EXPECT_TRUE(LogTexts().empty());
    }
  }
  OwnedSubTemplate s = BuildSubTemplate(sc.sample), t = BuildSubTemplate(sc.tmpl);
  ST_HMatrix H{};
  EXPECT_EQ(VxVerifyTwoTemplate(nullptr, t.get(), &H, 1, 0), -1);
  EXPECT_EQ(VxVerifyTwoTemplate(s.get(), nullptr, &H, 1, 0), -1);
  EXPECT_EQ(VxVerifyTwoTemplate(s.get(), t.get(), nullptr, 1, 0), -1);
}

TEST_F(VerifyTwoTemplateTest, AlternativeMatcherPathLeavesTheMatchDetail) {
  ScopedImageSize size(96, 96);
  ScopedSetting<uint8_t> alt(VxCfgAltMatcherEn, VxCfgSetAltMatcherEn, 1);
  gMatchDetail.matchNum = 55;
  ST_HMatrix H{};
  H.m[8] = 9.0f;
  H.angle = 2.0f;
  VxVerifyTwoTemplate(nullptr, nullptr, &H, 1, 0);
  EXPECT_EQ(gMatchDetail.matchNum, 55u);
  EXPECT_EQ(H.m[8], 1.0f);
  EXPECT_EQ(H.angle, 0.0f);
}

TEST_F(VerifyTwoTemplateTest, InstalledMatcherStandsInFront) {
  static int calls = 0;
  auto scripted = [](const ST_SubTemplate*, const ST_SubTemplate*, ST_HMatrix* H, uint8_t, uint8_t) -> int32_t {
    ++calls;
    *H = kVxIdentityPose;
    return 42;
  };
  EXPECT_EQ(VxSetTwoTemplateMatcher(scripted), nullptr);
  ST_HMatrix H{};
  EXPECT_EQ(VxVerifyTwoTemplate(nullptr, nullptr, &H, 1, 0), 42);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(VxSetTwoTemplateMatcher(nullptr), scripted);
  EXPECT_EQ(VxVerifyTwoTemplate(nullptr, nullptr, &H, 1, 0), -1);
}

TEST_F(VerifyTwoTemplateTest, RefusedMemoryGivesMinusTwoAndReleasesEverything) {
  ScopedImageSize size(96, 96);
  Scene sc = MakeScene(12, Rigid(0.3f, 2, -20), 6, 96, 96);
  OwnedSubTemplate s = BuildSubTemplate(sc.sample), t = BuildSubTemplate(sc.tmpl);
  ST_HMatrix H{};
  ASSERT_GT(VxVerifyTwoTemplate(s.get(), t.get(), &H, 0, 0), 0);
  const int faulted = vxtest::ForEachAllocFailure([&] {
    ST_HMatrix pose{};
    const int32_t ret = VxVerifyTwoTemplate(s.get(), t.get(), &pose, 0, 0);
    if (VxTestAllocFaultFired()) {
      EXPECT_EQ(ret, -2);
    }
  });
  EXPECT_GE(faulted, 10);  // five pair buffers, the estimator of each window, the measure
}

// ---- decision chain ---------------------------------------------------------------------------

// Two sub-templates of the configured size and a state the chain starts from.
struct ChainFixture {
  OwnedSubTemplate sample, tmpl;
  VxPoseStageState st;
  ST_HMatrix pose = Rigid(0.5f, 3.0f, 2.0f);  // not near the identity

  ChainFixture(uint32_t cols, uint32_t rows, int32_t m, uint16_t ov0, uint16_t U, uint16_t ov5, uint8_t recallMode)
      : sample(BuildSubTemplate(MakeScene(4, kVxIdentityPose, 1, cols, rows).sample)),
        tmpl(BuildSubTemplate(MakeScene(4, kVxIdentityPose, 1, cols, rows).tmpl)) {
    st.m = m;
    st.ov[0] = ov0;
    for (int q = 1; q <= 4; ++q) st.ov[q] = static_cast<uint16_t>(U / 4 + (q <= U % 4 ? 1 : 0));
    st.ov[5] = ov5;
    st.U = U;
    st.r = static_cast<float>(U) / static_cast<float>(ov0 + 1);
    st.recallMode = recallMode;
  }
  int32_t Run(const VxDecisionOptions& o = {}) { return VxMatchDecision(st, sample.get(), tmpl.get(), &pose, o); }
};

TEST_F(VerifyTwoTemplateTest, BinaryScoringThresholdsOnBothSides) {
  ScopedImageSize size(96, 96);  // 9216 pixels; T = 8, thrA 6, thrB 15
  VxSetAlgFlow(2);
  struct Case {
    const char* name;
    uint16_t ov0, U, ov5;
    uint8_t recallMode;
    int32_t expectS;
    int expectRecall;  // -1 unchecked
  };
  const Case cases[] = {
      // r2 at 0.82 (idx 7): above keeps S, below scales it by 1.11 r2.
      {"r2 0.821", 9999, 8210, 9216, 2, 10, -1},
      {"r2 0.819", 9999, 8190, 9216, 2, 9, -1},
      // r2 at 0.6 (idx 7, B = 0.65 lowers once more): 6 -> 5, and 0.6 lowers again.
      {"r2 0.601", 9999, 6010, 9216, 2, 5, -1},
      {"r2 0.599", 9999, 5990, 9216, 2, 4, -1},
      {"r2 0.599, recall mode 0", 9999, 5990, 9216, 0, 0, -1},
      // B[0] = 0.78 (idx 0): 8 stays, or 8 - 1.
      {"B[0] above", 9999, 7810, 3000, 2, 8, -1},
      {"B[0] below", 9999, 7790, 3000, 2, 7, -1},
      {"B[0] below, recall mode 0", 9999, 7790, 3000, 0, 0, -1},
      // A[0] = 0.85 decides the recall; at ov[5] = trunc(9216 * 0.4) = 3686 idx is still 0,
      // one more is idx 1 (A = 0.82).
      {"A[0] above", 9999, 8510, 3000, 1, -1, 1},
      {"A[0] below", 9999, 8490, 3000, 1, -1, 0},
      {"idx 0 at the step boundary", 9999, 8300, 3686, 1, -1, 0},
      {"idx 1 past it", 9999, 8300, 3687, 1, -1, 1},
      // recall mode 2 takes no recall.
      {"recall mode 2", 9999, 8510, 3000, 2, 10, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChainFixture f(96, 96, 10, c.ov0, c.U, c.ov5, c.recallMode);
    const int32_t S = f.Run();
    if (c.expectS >= 0) {
      EXPECT_EQ(S, c.expectS);
      EXPECT_EQ(gVeltMachInfo.binScore, static_cast<uint32_t>(c.expectS));
    }
    if (c.expectRecall >= 0) {
      EXPECT_EQ(gVeltMachInfo.recallEn, c.expectRecall);
    }
  }
}

TEST_F(VerifyTwoTemplateTest, PathsOfTheDecisionChain) {
  ScopedImageSize size(96, 96);
  VxSetAlgFlow(2);
  // Below thrA: no binary scoring, no recall.
  {
    ChainFixture f(96, 96, 5, 9999, 1000, 9216, 1);
    gVeltMachInfo.binScore = 77;
    EXPECT_EQ(f.Run(), 5);
    EXPECT_EQ(gVeltMachInfo.binScore, 77u);
    EXPECT_EQ(gVeltMachInfo.recallEn, 0);
  }
  // thrB and above with a recall mode: kept; with recall mode 0 the poor agreement zeroes it.
  {
    ChainFixture f(96, 96, 20, 9999, 1000, 9216, 1);
    EXPECT_EQ(f.Run(), 20);
    ChainFixture g(96, 96, 20, 9999, 1000, 9216, 0);
    EXPECT_EQ(g.Run(), 0);
  }
  // FAR levels 0..3: T = 0 and thrA = 0, so m = 0 reaches the binary scoring after a second
  // comparison (the first did not run).
  {
    ScopedSetting<uint8_t> far(VxCfgFarLevel, VxCfgSetFarLevel, 2);
    ChainFixture f(96, 96, 0, 0, 0, 0, 1);
    EXPECT_EQ(f.Run(), 0);
    EXPECT_GT(f.st.ov[0], 5000);  // the second comparison ran
  }
}

TEST_F(VerifyTwoTemplateTest, NearIdentityForeignBodyGuard) {
  ScopedImageSize size(96, 96);
  VxSetAlgFlow(2);
  // Binary images that agree on a chosen share of pixels wherever one is laid on the other.
  auto build = [](int agreePerHundred) {
    vxtest::Plane<uint8_t> a(96, 96, 0), b = a;
    for (size_t i = 0; i < b.data.size(); ++i)
      if (static_cast<int>(i % 100) >= agreePerHundred) b.data[i] ^= 1;
    SubTemplateRecipe sa, sb;
    sa.binary = a;
    sb.binary = b;
    // Masks mostly invalid: the near path ignores them.
    sa.mask = vxtest::Plane<uint8_t>(96, 96, 0);
    sb.mask = sa.mask;
    return std::make_pair(BuildSubTemplate(sa), BuildSubTemplate(sb));
  };
  struct Case {
    int agree;
    float angle;
    uint8_t far;
    int32_t expect;
    uint32_t foreignCount;
  };
  const Case cases[] = {
      {80, 0.05f, 15, 0, 0},                            // below 85 %: a foreign body, counted only when T is 0
      {80, -0.05f, 15, 0, 0},                           // the negative angle alike
      {80, 0.05f, 0, 0, 1},    {90, 0.05f, 15, 10, 0},  // at or above 85 %: m kept, no binary scoring, no recall
      {90, -0.05f, 15, 10, 0}, {80, 0.09f, 15, 10, 0},  // not near: binary scoring of a good first comparison keeps m
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.agree << "% angle " << c.angle << " far " << int(c.far));
    ScopedSetting<uint8_t> far(VxCfgFarLevel, VxCfgSetFarLevel, c.far);
    auto [a, b] = build(c.agree);
    VxPoseStageState st;
    st.m = 10;
    st.ov[0] = 5000;
    st.U = 4900;
    st.ov[1] = st.ov[2] = st.ov[3] = st.ov[4] = 1225;
    st.ov[5] = 9000;
    st.r = 0.98f;
    st.recallMode = 2;
    const ST_HMatrix pose = Rigid(c.angle, 1.0f, -1.0f);
    gForeignBodyCnt = 0;
    gVeltMachInfo.binScore = 55;
    EXPECT_EQ(VxMatchDecision(st, a.get(), b.get(), &pose), c.expect);
    EXPECT_EQ(gForeignBodyCnt, c.foreignCount);
    if (std::fabs(c.angle) < 0.08f) {
      EXPECT_EQ(gVeltMachInfo.binScore, 55u);
      EXPECT_EQ(gVeltMachInfo.recallEn, 0);
      EXPECT_GT(st.ov[0], 8000);  // masks (all invalid) ignored in the second comparison
    }
  }
}

TEST_F(VerifyTwoTemplateTest, ClassifierConsultedOnlyAtOrAboveTWithFewConsensusPairs) {
  ScopedImageSize size(96, 96);
  ScopedSetting<uint8_t> classifier(VxCfgClassifierOn, VxCfgSetClassifierOn, 1);
  VxSetIcInfo(8);
  struct Case {
    int32_t m;
    uint32_t matchNum;
    bool consulted;
  };
  const Case cases[] = {{7, 7, false}, {8, 8, true}, {14, 14, true}, {15, 15, false}, {20, 14, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.m);
    // A good agreement under recall mode 2: S = m.
    ChainFixture f(96, 96, c.m, 9999, 9500, 9216, 2);
    const int requests = vxtest::ForEachAllocFailure([&] {
      gMatchDetail.matchNum = c.matchNum;
      VxPoseStageState st = f.st;
      VxMatchDecision(st, f.sample.get(), f.tmpl.get(), &f.pose);
    });
    EXPECT_EQ(requests > 0, c.consulted);
  }
}

// The 40 x 196 sensor with both rescues possible: classifier on, icInfo 9, T = 7, mode 4, no
// foreign-body test; the flow is the case's.
struct StripRescueSettings {
  ScopedImageSize size{40, 196};
  ScopedSetting<uint8_t> classifier{VxCfgClassifierOn, VxCfgSetClassifierOn, 1};
  ScopedSetting<uint8_t> far{VxCfgFarLevel, VxCfgSetFarLevel, 14};
  ScopedSetting<uint8_t> mode{VxCfgAlgoMode, VxCfgSetAlgoMode, 4};
  ScopedSetting<uint8_t> foreign{VxCfgForeignBodyAttackEn, VxCfgSetForeignBodyAttackEn, 0};
  explicit StripRescueSettings(int32_t flow) {
    VxSetIcInfo(9);
    VxSetAlgFlow(flow);
  }
};

// A case meeting every condition of the second-stage rescue on the 40 x 196 sensor: a grid of
// keypoints the pose carries onto the template's, window copies holding those pairs.
TEST_F(VerifyTwoTemplateTest, SecondStageRescueWaitsForAFullVetoTable) {
  StripRescueSettings strip(2);
  const ST_HMatrix pose = Rigid(0.2f, 2.0f, 1.0f);
  std::mt19937 gen(8);
  Scene sc;
  for (int y = 8; y < 190; y += 10)
    for (int x = 6; x < 36; x += 10) {
      const auto d = RandomDescriptor(gen);
      float sx, sy;
      InverseMap(pose, float(x), float(y), &sx, &sy);
      sc.tmpl.maxima.push_back(MakeFeature(float(x), float(y), 0.4f, d));
      sc.sample.maxima.push_back(MakeFeature(sx, sy, 0.2f, d));
    }
  OwnedSubTemplate s = BuildSubTemplate(sc.sample), t = BuildSubTemplate(sc.tmpl);
  const uint16_t n = static_cast<uint16_t>(std::min<size_t>(sc.tmpl.maxima.size(), 170));
  std::vector<ST_MatchPoint> winT(n), winS(n + sc.sample.maxima.size());
  std::vector<uint16_t> winI(n);
  for (uint16_t i = 0; i < n; ++i) {
    const ST_Feature& a = sc.tmpl.maxima[i];
    const ST_Feature& b = sc.sample.maxima[i];
    winT[i] = ST_MatchPoint{a.x, a.y, a.orientation, 0, 0};
    winS[i] = ST_MatchPoint{b.x, b.y, b.orientation, 0, 250};
    winI[i] = i;
  }
  std::vector<uint8_t> planes(4 * 40 * 196);
  auto run = [&](const VxDecisionOptions& o) {
    VxClearMatchDetail(&gMatchDetail);
    gMatchDetail.regionAgreePct = 70;
    gMatchDetail.regionAreaPct = 40;
    gMatchDetail.matchNum = 6;
    VxPoseStageState st;
    st.m = 6;
    // Agreement 0.70 at idx 7: below A (no recall), above B; S = trunc(6 * 1.11 * 0.7) = 4.
    st.ov[0] = 7000;
    st.U = 4901;
    st.ov[1] = st.ov[2] = st.ov[3] = st.ov[4] = 1225;
    st.ov[5] = 7840;
    st.r = 0.5f;  // the geometric rescue's r > 0.6 fails
    st.recallMode = 1;
    st.winTmpl = winT.data();
    st.winSample = winS.data();
    st.winIndex = winI.data();
    st.winSize = n;
    st.winConsensus = n;
    for (int i = 0; i < 4; ++i) st.planes[i] = planes.data() + i * 40 * 196;
    return VxMatchDecision(st, s.get(), t.get(), &pose, o);
  };
  ASSERT_FALSE(VxRuleTableIsFull(VxRuleTableId::kSecondStageVeto));
  EXPECT_EQ(run({}), 4);
  EXPECT_EQ(gMatchDetail.rescueCode, 0u);
  EXPECT_GT(gMatchDetail.nearNum, 9);  // the statistics are written all the same
  // A full table whose rows cover nothing: the rescue raises the score to exactly T.
  const VxRuleTableView shipped = VxRuleTable(VxRuleTableId::kSecondStageVeto);
  std::vector<int32_t> rows(static_cast<size_t>(shipped.fullRowCount) * 7, -1);
  const VxRuleTableView full{rows.data(), shipped.fullRowCount, shipped.fullRowCount, 7};
  VxDecisionOptions o;
  o.vetoTable = &full;
  EXPECT_EQ(run(o), 7);
  EXPECT_EQ(gMatchDetail.rescueCode, 1u);
  // The same table with one covering row refuses it again.
  for (int j = 0; j < 7; ++j) rows[j] = 10000;
  EXPECT_EQ(run(o), 4);
}

// The geometric rescue of the 40 x 196 sensor takes its four planes only when it runs: the score
// and code equal those of planes given by the caller, and a refused plane ends the chain with -2.
TEST_F(VerifyTwoTemplateTest, GeometricRescueTakesItsPlanesWhenItRuns) {
  StripRescueSettings strip(1);                     // no second stage
  std::vector<uint8_t> planes(4 * 40 * 196, 0xA5);  // dirty: the rescue fills every plane
  // refuse: the request to refuse (0 none); *fired: whether it was refused.
  auto run = [&](bool given, float r, uint32_t refuse = 0, bool* fired = nullptr) {
    VxClearMatchDetail(&gMatchDetail);
    ChainFixture fx(40, 196, 6, 7000, 4901, 7840, 1);  // S = 4 below T = 7
    fx.st.r = r;
    fx.st.keptNum = static_cast<uint16_t>(fx.sample->N[0] + fx.sample->N[1]);
    for (uint16_t i = 0; i < fx.st.keptNum; ++i) {
      const ST_Feature& a = fx.sample->pTemplateFeature[i];
      const ST_Feature& b = fx.tmpl->pTemplateFeature[i];
      fx.st.keptSample[i][0] = a.x;
      fx.st.keptSample[i][1] = a.y;
      fx.st.keptTmpl[i][0] = b.x;
      fx.st.keptTmpl[i][1] = b.y;
      fx.st.keptTmplInt[i][0] = static_cast<int32_t>(std::lround(b.x));
      fx.st.keptTmplInt[i][1] = static_cast<int32_t>(std::lround(b.y));
    }
    if (given)
      for (int i = 0; i < 4; ++i) fx.st.planes[i] = planes.data() + i * 40 * 196;
    fx.st.planesOnDemand = !given;
    VxTestFailNthAlloc(refuse);
    const int32_t score = fx.Run();
    if (fired != nullptr) *fired = VxTestAllocFaultFired();
    VxTestFailNthAlloc(0);
    for (int i = 0; i < 4; ++i)
      if (!given) {
        EXPECT_EQ(fx.st.planes[i], nullptr) << "planes taken on demand are given back";
      }
    return score;
  };
  const int32_t withPlanes = run(true, 0.7f);
  const uint32_t code = gMatchDetail.rescueCode;
  EXPECT_EQ(run(false, 0.7f), withPlanes);
  EXPECT_EQ(gMatchDetail.rescueCode, code);
  // The first four requests of the chain are the planes.
  for (uint32_t k = 1; k <= 4; ++k) {
    bool fired = false;
    const int32_t refused = run(false, 0.7f, k, &fired);
    EXPECT_TRUE(fired) << k;
    EXPECT_EQ(refused, -2) << k;
  }
  // Without the rescue (r not above 0.6) no plane is asked for.
  bool fired = true;
  const int32_t plain = run(false, 0.5f, 1, &fired);
  EXPECT_FALSE(fired);
  EXPECT_GE(plain, 0);
}

// The pair cleaning against the every-pair-against-every-later-one marking it replaces, written out
// here: duplicates near and far apart, -0 beside +0, NaN coordinates, sample points already
// negative or on row and column 0, and more pairs than the duplicate table holds.
TEST_F(VerifyTwoTemplateTest, PairCleaningEqualsTheQuadraticMarking) {
  const auto reference = [](std::vector<ST_MatchPoint> t, std::vector<ST_MatchPoint> s) {
    const size_t n = s.size();
    for (size_t i = 0; i < n; ++i) {
      if (s[i].x < 0.0f || s[i].y < 0.0f) continue;
      for (size_t j = i + 1; j < n; ++j) {
        if (s[j].x < 0.0f || s[j].y < 0.0f) continue;
        if (s[j].x == s[i].x && s[j].y == s[i].y && t[j].x == t[i].x && t[j].y == t[i].y) s[j].x = s[j].y = -1.0f;
      }
    }
    std::vector<ST_MatchPoint> kept;
    for (size_t i = 0; i < n; ++i)
      if (s[i].x > 0.0f && s[i].y > 0.0f) kept.push_back(s[i]), kept.push_back(t[i]);
    return kept;
  };
  const float nan = std::nanf("");
  std::mt19937 gen(5);
  std::uniform_int_distribution<int> coord(0, 3);  // few distinct values: many duplicates
  for (const size_t n : {size_t{0}, size_t{1}, size_t{40}, size_t{512}, size_t{513}, size_t{900}}) {
    std::vector<ST_MatchPoint> t(n), s(n);
    for (size_t i = 0; i < n; ++i) {
      s[i] = ST_MatchPoint{float(coord(gen)), float(coord(gen)), 0.1f * float(i % 7), 0, 200};
      t[i] = ST_MatchPoint{float(coord(gen)) * 0.5f, float(coord(gen)), 0.3f, 0, 0};
      switch (i % 11) {
        case 3: t[i].x = -0.0f; break;
        case 4: t[i].x = 0.0f; break;
        case 5: s[i].y = nan; break;
        case 6: t[i].y = nan; break;
        case 7: s[i].x = -2.0f; break;
        default: break;
      }
    }
    const std::vector<ST_MatchPoint> want = reference(t, s);
    const uint32_t kept = VxCleanPairs(t.data(), s.data(), static_cast<uint32_t>(n));
    ASSERT_EQ(size_t(kept) * 2, want.size()) << n;
    for (uint32_t i = 0; i < kept; ++i) {  // bit for bit (NaN and the sign of zero included)
      EXPECT_EQ(std::memcmp(&s[i], &want[2 * i], 12), 0) << n << " " << i;
      EXPECT_EQ(std::memcmp(&t[i], &want[2 * i + 1], 12), 0) << n << " " << i;
      EXPECT_EQ(s[i].rotBin, t[i].rotBin);
    }
    if (n >= 512) {
      EXPECT_LT(kept, n / 2) << "few distinct coordinates: mostly duplicates";
    }
  }
}

TEST_F(VerifyTwoTemplateTest, RescuePoseShapeRefusesANaNShear) {
  EXPECT_TRUE(VxRescuePoseShapeOk(0.01f, 0.02f, 1.0f));
  EXPECT_FALSE(VxRescuePoseShapeOk(0.0f, 0.12f, 1.0f));
  EXPECT_FALSE(VxRescuePoseShapeOk(0.0f, 0.0f, 3.0f));
  EXPECT_FALSE(VxRescuePoseShapeOk(0.0f, 0.0f, std::nanf("")));
}

TEST_F(VerifyTwoTemplateTest, ModeThreeEmptyOverlapIsComparedNeverConverted) {
  ScopedImageSize size(96, 96);
  ScopedSetting<uint8_t> mode(VxCfgAlgoMode, VxCfgSetAlgoMode, 3);
  VxSetAlgFlow(2);
  for (uint16_t U : {uint16_t{0}, uint16_t{5}}) {  // NaN and infinity
    SCOPED_TRACE(U);
    ChainFixture f(96, 96, 10, 0, U, 0, 2);
    const int32_t S = f.Run();
    EXPECT_GE(S, 0);
    EXPECT_LE(S, 10);
  }
}

}  // namespace

}  // namespace verify_two_template_test
