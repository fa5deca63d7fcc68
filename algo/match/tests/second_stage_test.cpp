// Second-stage re-pairing, its steps, and the match coverage on hand-made masks.
#include <cstring>
#include <vector>

#include "image/vx_alloc.h"
#include "match/vx_match_records.h"
#include "match/vx_second_stage.h"
#include "state/vx_quality_cfg.h"
#include "test_support/vx_subtemplate_builder.h"
#include "match/tests/match_detail_fixture.h"
#include "test_support/vx_test.h"

namespace second_stage_test {

namespace {

using vxtest::BuildSubTemplate;
using vxtest::MakeFeature;
using vxtest::OwnedSubTemplate;
using vxtest::ScopedImageSize;
using vxtest::SubTemplateRecipe;

class SecondStageTest : public vxtest::MatchDetailTest {};

// Builds a match point from x and y, with zero in the two middle fields and sim, default 0, as the
// pair similarity that the near-pair and inlier means average.
ST_MatchPoint Mp(float x, float y, uint16_t sim = 0) { return ST_MatchPoint{x, y, 0.0f, 0, sim}; }

// ---- coverage ------------------------------------------------------------------------------------

constexpr int32_t kCovRows = 20, kCovCols = 30;

struct Coverage {
  int32_t code;
  uint8_t pct;
};

// Builds the sample from smask and the template from tmask, then asks for coverage over the
// tp.size() pairs, so sp must hold at least as many points as tp. pct starts at 222, a value no
// case expects, so a call that never writes it shows up as a mismatch.
Coverage RunCoverage(const vxtest::Plane<uint8_t>& tmask, const vxtest::Plane<uint8_t>& smask,
                     const std::vector<ST_MatchPoint>& tp, const std::vector<ST_MatchPoint>& sp,
                     const ST_HMatrix& pose) {
  SubTemplateRecipe a, b;
  a.mask = smask;
  b.mask = tmask;
  OwnedSubTemplate sample = BuildSubTemplate(a), tmpl = BuildSubTemplate(b);
  uint8_t pct = 222;
  const int32_t code = VxMatchCoverage(sample.get(), tmpl.get(), static_cast<int32_t>(tp.size()), tp.data(), sp.data(),
                                       &pose, kCovRows, kCovCols, &pct);
  return {code, pct};
}

// Each case builds masks over a 20 by 30 frame, so with all-valid masks the common area is 600 and
// one unclipped 15 by 15 window gives 225 * 100 / 600 = 37 in integer division. At (2.7, 2.2) the
// window is clipped to 10 by 10, giving 16. Windows at x 10 and 11 join into 16 by 15 = 240,
// giving 40. An L1 error of 4 + 4.5 = 8.5 marks nothing while 4 + 4 = 8 still marks, and a point
// at column 30 lies past the last column, 29.
TEST_F(SecondStageTest, CoverageGrowsEachMarkOverItsFifteenByFifteenWindow) {
  ScopedImageSize size(kCovCols, kCovRows);
  const vxtest::Plane<uint8_t> all(kCovRows, kCovCols, 1), none(kCovRows, kCovCols, 0);
  // Only columns 0..9 are valid, so a sample point at column 15 is rejected. Under the shift of 5
  // this also leaves 10 columns by 20 rows, which is 200 common template pixels.
  vxtest::Plane<uint8_t> left(kCovRows, kCovCols, 0);
  for (int32_t r = 0; r < kCovRows; ++r)
    for (int32_t c = 0; c < 10; ++c) left.at(r, c) = 1;
  ST_HMatrix shift = kVxIdentityPose;
  shift.m[2] = 5.0f;  // sample column c lands on template column c + 5
  struct Case {
    const char* what;
    const vxtest::Plane<uint8_t>* tmask;
    const vxtest::Plane<uint8_t>* smask;
    std::vector<ST_MatchPoint> tp, sp;
    ST_HMatrix pose;
    uint8_t expected;
  };
  // In the shifted case the window around template column 12 spans columns 5..19 but is cut to the
  // common columns 5..14, so 10 by 15 = 150 of the 200 common pixels are covered, which is 75.
  const std::vector<Case> cases = {
      {"one mark in the middle", &all, &all, {Mp(10, 10)}, {Mp(10, 10)}, kVxIdentityPose, 225 * 100 / 600},
      {"a mark near the corner is clipped",
       &all,
       &all,
       {Mp(2.7f, 2.2f)},
       {Mp(2.7f, 2.2f)},
       kVxIdentityPose,
       100 * 100 / 600},
      {"overlapping windows count once",
       &all,
       &all,
       {Mp(10, 10), Mp(11, 10)},
       {Mp(10, 10), Mp(11, 10)},
       kVxIdentityPose,
       240 * 100 / 600},
      {"error above L1 8 marks nothing", &all, &all, {Mp(10, 10)}, {Mp(14, 14.5f)}, kVxIdentityPose, 0},
      {"error of L1 8 marks", &all, &all, {Mp(10, 10)}, {Mp(14, 14)}, kVxIdentityPose, 225 * 100 / 600},
      {"invalid sample point marks nothing", &all, &left, {Mp(15, 10)}, {Mp(15, 10)}, kVxIdentityPose, 0},
      {"point outside the frame", &all, &all, {Mp(30, 10)}, {Mp(30, 10)}, kVxIdentityPose, 0},
      // Common area: template columns 5..14 (their inverse images, 0..9, are valid in the sample).
      {"common area through the inverse pose",
       &all,
       &left,
       {Mp(12, 10)},
       {Mp(7, 10)},
       shift,
       static_cast<uint8_t>(10 * 15 * 100 / 200)},
      {"no common area", &all, &none, {Mp(10, 10)}, {Mp(10, 10)}, kVxIdentityPose, 0},
  };
  // Every case must return code 0, including those that cover nothing, so a zero percentage is a
  // result and not an error.
  for (const Case& c : cases) {
    const Coverage got = RunCoverage(*c.tmask, *c.smask, c.tp, c.sp, c.pose);
    EXPECT_EQ(got.code, 0) << c.what;
    EXPECT_EQ(got.pct, c.expected) << c.what;
  }
}

// A null sample, pair array, pose or output each gives -1 and leaves the output byte at 77. Under
// injected allocation failures the call must return -2 and leave the output untouched, or succeed
// with the one-window value of 37. Exactly three faults are expected to be injected.
TEST_F(SecondStageTest, CoverageRefusesNullInputAndRefusedPlanes) {
  ScopedImageSize size(kCovCols, kCovRows);
  OwnedSubTemplate a = BuildSubTemplate(SubTemplateRecipe{}), b = BuildSubTemplate(SubTemplateRecipe{});
  const ST_MatchPoint p[1] = {Mp(10, 10)};
  uint8_t pct = 77;
  EXPECT_EQ(VxMatchCoverage(nullptr, b.get(), 1, p, p, &kVxIdentityPose, kCovRows, kCovCols, &pct), -1);
  EXPECT_EQ(VxMatchCoverage(a.get(), b.get(), 1, nullptr, p, &kVxIdentityPose, kCovRows, kCovCols, &pct), -1);
  EXPECT_EQ(VxMatchCoverage(a.get(), b.get(), 1, p, p, nullptr, kCovRows, kCovCols, &pct), -1);
  EXPECT_EQ(VxMatchCoverage(a.get(), b.get(), 1, p, p, &kVxIdentityPose, kCovRows, kCovCols, nullptr), -1);
  EXPECT_EQ(pct, 77);
  const int faults = vxtest::ForEachAllocFailure([&] {
    uint8_t out = 77;
    const int32_t r = VxMatchCoverage(a.get(), b.get(), 1, p, p, &kVxIdentityPose, kCovRows, kCovCols, &out);
    if (VxTestAllocFaultFired()) {
      EXPECT_EQ(r, -2);
      EXPECT_EQ(out, 77);
    } else {
      EXPECT_EQ(r, 0);
      EXPECT_EQ(out, 225 * 100 / 600);
    }
  });
  EXPECT_EQ(faults, 3);
}

// ---- the second stage ------------------------------------------------------------------------------

constexpr int32_t kRows = 40, kCols = 48;

// One field for each out parameter of VxSecondStageRepair, all starting at zero so a value the
// stage never writes reads as 0.
struct Outputs {
  int32_t nearNum = 0, nearSim = 0, inlierSim = 0, newNum = 0, newSim = 0, newStrongNum = 0, done = 0;
  uint8_t coveragePct = 0;
};

// Eight 32-bit words, so 256 bits. The similarities in these tests equal 256 minus the number of
// differing bits: 20 differing bits give 236, and 0x0F0FF0F0 against 0x0F0F0F0F differs in 16 bits
// per word, giving 128.
std::vector<uint32_t> Descriptor(uint32_t fill) { return std::vector<uint32_t>(8, fill); }

// A scene of `near` pairs on a grid (similarity 200 + i) under a shift of (2, 1), plus two far
// pairs, and a sample whose keypoints are the paired ones plus `extra`.
struct Scene {
  // The number of grid pairs. A grid row holds eight points, so 12 pairs fill one row and half of
  // the next.
  int near = 12;
  // Added as sample minima after the grid maxima, and they are the only candidates for repair.
  std::vector<ST_Feature> sampleExtra;
  std::vector<ST_Feature> tmplExtra;
};

// The pose shifts by (2, 1), and each template grid point is placed exactly there, so every grid
// pair has zero error. Each grid sample point is also a sample maximum with orientation 0.1. The
// two pairs added after the grid are far beyond the L1 limit of 8, so they never count as near.
Outputs RunSecondStage(const Scene& s, std::vector<ST_MatchPoint>* samplePtsOut = nullptr) {
  ST_HMatrix pose = kVxIdentityPose;
  pose.m[2] = 2.0f;
  pose.m[5] = 1.0f;
  std::vector<ST_MatchPoint> tp, sp;
  SubTemplateRecipe a, b;
  for (int i = 0; i < s.near; ++i) {
    const float x = 4.0f + 5.0f * static_cast<float>(i % 8), y = 4.0f + 6.0f * static_cast<float>(i / 8);
    sp.push_back(Mp(x, y, static_cast<uint16_t>(200 + i)));
    tp.push_back(Mp(x + 2.0f, y + 1.0f));
    a.maxima.push_back(MakeFeature(x, y, 0.1f, Descriptor(0x0F0F0F0F)));
  }
  sp.push_back(Mp(3, 30, 100));  // far pairs: L1 error 20
  tp.push_back(Mp(20, 33));
  sp.push_back(Mp(5, 30, 100));
  tp.push_back(Mp(25, 33));
  for (const auto& f : s.sampleExtra) a.minima.push_back(f);
  for (const auto& f : s.tmplExtra) b.minima.push_back(f);
  OwnedSubTemplate sample = BuildSubTemplate(a), tmpl = BuildSubTemplate(b);
  // The pair count is near + 2, and repaired pairs are written from this index on.
  const uint16_t pairNum = static_cast<uint16_t>(sp.size());
  // Leaves a (-1, -1) slot for every sample keypoint after the existing pairs, so a slot that was
  // never filled can still be seen as -1 afterwards.
  sp.resize(pairNum + a.maxima.size() + a.minima.size(), Mp(-1, -1));
  // Four inlier indices pointing at the first grid pairs, which is why the inlier mean is taken
  // over similarities 200..203.
  std::vector<uint16_t> consensus = {0, 1, 2, 3};  // similarities 200..203
  Outputs o;
  VxSecondStageRepair(tp.data(), sp.data(), consensus.data(), pairNum, 4, &pose, sample.get(), tmpl.get(), kRows, kCols,
                      &o.nearNum, &o.nearSim, &o.inlierSim, &o.newNum, &o.newSim, &o.newStrongNum, &o.coveragePct,
                      &o.done);
  if (samplePtsOut != nullptr) *samplePtsOut = sp;
  return o;
}

// The global match detail must hold the same values as the out parameters, except for the done
// flag, which it does not carry.
void ExpectDetailMatches(const Outputs& o) {
  EXPECT_EQ(gMatchDetail.nearNum, o.nearNum);
  EXPECT_EQ(gMatchDetail.nearSim, o.nearSim);
  EXPECT_EQ(gMatchDetail.inlierSim, o.inlierSim);
  EXPECT_EQ(gMatchDetail.newNum, o.newNum);
  EXPECT_EQ(gMatchDetail.newSim, o.newSim);
  EXPECT_EQ(gMatchDetail.newStrongNum, o.newStrongNum);
  EXPECT_EQ(gMatchDetail.coveragePct, o.coveragePct);
}

// With nine near pairs the mean similarity is (200 + ... + 208) / 9 = 204. The stage then stops:
// no repair, no coverage, no inlier mean, and done stays 0.
TEST_F(SecondStageTest, NineNearPairsStopAfterCountingThem) {
  ScopedImageSize size(kCols, kRows);
  Scene s;
  s.near = 9;
  const Outputs o = RunSecondStage(s);
  EXPECT_EQ(o.nearNum, 9);
  EXPECT_EQ(o.nearSim, (200 + 208) * 9 / 2 / 9);
  EXPECT_EQ(o.newNum, 0);
  EXPECT_EQ(o.newSim, 0);
  EXPECT_EQ(o.coveragePct, 0);
  EXPECT_EQ(o.inlierSim, 0);
  EXPECT_EQ(o.done, 0);
  ExpectDetailMatches(o);
}

// The sample minimum at (30, 20) maps to (32, 21), and the template minimum lies 1.5 and 1.0 away
// from it and turned by 0.3. That pair is stored at sp[14], the first slot after the 14 pairs. Its
// twin at the same place finds the template keypoint already taken, so sp[15] keeps its -1. The
// inlier mean is 806 / 4 = 201, and done becomes 1.
TEST_F(SecondStageTest, RepairedKeypointIsNotPairedTwiceAndTheStageCompletes) {
  ScopedImageSize size(kCols, kRows);
  Scene s;
  // Two sample minima at the same place (30, 20); the template has one minimum where the pose puts
  // it, turned by 0.3 radian, with a descriptor 20 bits away (similarity 236).
  std::vector<uint32_t> near = Descriptor(0x0F0F0F0F);
  // Flips the low 20 bits of the first word, so the two descriptors differ in 20 bits.
  near[0] ^= 0x000FFFFFu;
  s.sampleExtra = {MakeFeature(30, 20, 0.5f, Descriptor(0x0F0F0F0F)),
                   MakeFeature(30, 20, 0.5f, Descriptor(0x0F0F0F0F))};
  s.tmplExtra = {MakeFeature(33.5f, 22.0f, 0.2f, near)};  // within 2.5 of (32, 21) on both axes
  std::vector<ST_MatchPoint> sp;
  const Outputs o = RunSecondStage(s, &sp);
  EXPECT_EQ(o.nearNum, 12);
  EXPECT_EQ(o.newNum, 1);
  EXPECT_EQ(o.newSim, 236);
  EXPECT_EQ(o.newStrongNum, 1);
  EXPECT_EQ(sp[14].x, 30.0f);  // appended after the 14 pairs
  EXPECT_EQ(sp[14].y, 20.0f);
  EXPECT_EQ(sp[15].x, -1.0f);  // the second minimum at the same place was not paired
  EXPECT_GE(o.coveragePct, 31);
  EXPECT_EQ(o.inlierSim, (200 + 201 + 202 + 203) / 4);
  EXPECT_EQ(o.done, 1);
  ExpectDetailMatches(o);
}

// The sample minimum sits at (30, 20) with orientation 0.5, so its predicted place is (32, 21). An
// offset of 2.4 on one axis is accepted and 2.5 is not. A turn of 0.4 is accepted and 0.45 is not.
// A template angle of 0.6 minus a full turn counts as only 0.1 away, so the orientation difference
// wraps.
TEST_F(SecondStageTest, RepairLimits) {
  ScopedImageSize size(kCols, kRows);
  struct Case {
    const char* what;
    ST_Feature tmplMinimum;
    int32_t newNum;
  };
  const Case cases[] = {
      {"2.5 pixels off is too far", MakeFeature(34.5f, 21.0f, 0.5f, Descriptor(0x0F0F0F0F)), 0},
      {"2.4 pixels off", MakeFeature(34.4f, 21.0f, 0.5f, Descriptor(0x0F0F0F0F)), 1},
      {"orientation 0.4 away", MakeFeature(32.0f, 21.0f, 0.9f, Descriptor(0x0F0F0F0F)), 1},
      {"orientation 0.45 away", MakeFeature(32.0f, 21.0f, 0.95f, Descriptor(0x0F0F0F0F)), 0},
      {"orientation across pi", MakeFeature(32.0f, 21.0f, 0.5f - 6.2831855f + 0.1f, Descriptor(0x0F0F0F0F)), 1},
  };
  for (const Case& c : cases) {
    Scene s;
    s.sampleExtra = {MakeFeature(30, 20, 0.5f, Descriptor(0x0F0F0F0F))};
    s.tmplExtra = {c.tmplMinimum};
    EXPECT_EQ(RunSecondStage(s).newNum, c.newNum) << c.what;
  }
}

// A repair with similarity 128 is still counted in newNum and newSim, but not as strong. The stage
// then stops before it computes coverage or the inlier mean, leaving done at 0.
TEST_F(SecondStageTest, WeakRepairSimilarityStops) {
  ScopedImageSize size(kCols, kRows);
  Scene s;
  s.sampleExtra = {MakeFeature(30, 20, 0.5f, Descriptor(0x0F0F0F0F))};
  s.tmplExtra = {MakeFeature(32, 21, 0.5f, Descriptor(0x0F0FF0F0))};  // similarity 128
  const Outputs o = RunSecondStage(s);
  EXPECT_EQ(o.newNum, 1);
  EXPECT_EQ(o.newSim, 128);
  EXPECT_EQ(o.newStrongNum, 0);
  EXPECT_EQ(o.coveragePct, 0);
  EXPECT_EQ(o.inlierSim, 0);
  EXPECT_EQ(o.done, 0);
  ExpectDetailMatches(o);
}

// The three L1 errors are 0, 7.9 and 8. Only the first two count as near, so sim = (100 + 50) / 2
// = 75. A pair at exactly 8 is left out here, while the coverage test still marks one. A zero
// count gives 0 and 0, and a null pair array leaves the outputs untouched.
TEST_F(SecondStageTest, StepRoutinesOnTheirOwn) {
  const ST_MatchPoint tp[3] = {Mp(10, 10), Mp(20, 20), Mp(30, 30)};
  const ST_MatchPoint sp[3] = {Mp(10, 10, 100), Mp(24, 23.9f, 50), Mp(30, 38, 7)};  // L1 0, 7.9, 8
  int32_t n = -1, sim = -1;
  VxNearPairStats(tp, sp, 3, &kVxIdentityPose, &n, &sim);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(sim, 75);
  VxNearPairStats(tp, sp, 0, &kVxIdentityPose, &n, &sim);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(sim, 0);
  n = -1;
  VxNearPairStats(nullptr, sp, 3, &kVxIdentityPose, &n, &sim);
  EXPECT_EQ(n, -1);
  const uint16_t idx[3] = {2, 0, 1};
  // The mean follows the index list: (7 + 100 + 50) / 3 = 52 in integer division. A zero count or
  // a null array gives 0.
  EXPECT_EQ(VxInlierSimMean(sp, idx, 3), (100 + 50 + 7) / 3);
  EXPECT_EQ(VxInlierSimMean(sp, idx, 0), 0);
  EXPECT_EQ(VxInlierSimMean(nullptr, idx, 3), 0);
  const uint8_t saved = 0;
  // Sets the flag and then writes zero back, so later tests do not run with it raised.
  VxSetPoolFlag(1);
  VxSetPoolFlag(saved);
}

// A bright frame against a dark one gives 1. A null image gives -1 and leaves the best score at
// -1.
TEST_F(SecondStageTest, FrameSearchVerdicts) {
  const int32_t rows = 30, cols = 40;
  std::vector<uint8_t> bright(rows * cols, 255), dark(rows * cols, 100);
  float best = -1.0f;
  EXPECT_EQ(VxImageRigidSearch(bright.data(), dark.data(), rows, cols, 2, 1000, &best), 1);
  EXPECT_EQ(VxImageRigidSearch(nullptr, dark.data(), rows, cols, 2, 1000, &best), -1);
  EXPECT_EQ(best, -1.0f);
}

}  // namespace

}  // namespace second_stage_test
