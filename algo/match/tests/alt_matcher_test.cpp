// The alternative matcher: pairing, candidate filter, triplet search, keypoint statistics,
// correspondence ratios and the whole comparison on sub-templates built from a real window.
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "state/vx_front_state.h"
#include "match/vx_alt_matcher.h"
#include "state/vx_match_cfg.h"
#include "match/vx_match_records.h"
#include "match/tests/match_detail_fixture.h"
#include "state/vx_quality_cfg.h"
#include "test_support/vx_subtemplate_builder.h"
#include "test_support/vx_test.h"

namespace alt_matcher_test {

namespace {

using vxtest::BuildSubTemplate;
using vxtest::MakeFeature;
using vxtest::OwnedSubTemplate;
using vxtest::RandomDescriptor;
using vxtest::ScopedImageSize;
using vxtest::ScopedSetting;
using vxtest::SubTemplateRecipe;
using vxtest::WithEqualBits;

// Adds no members to vxtest::MatchDetailTest; the tests below share its fixture under their own
// suite name.
class AltMatcherTest : public vxtest::MatchDetailTest {};

TEST_F(AltMatcherTest, PoseLimitsRejectANaNShear) {
  // Two equal columns: the shear comes out NaN while both scales are within every limit.
  const float t = 0.002f;
  // Both columns are (cos t, sin t), so the matrix is singular while each column has length 1: the
  // scale limits pass it, and the refusal has to come from the NaN shear.
  const float pose[6] = {std::cos(t), std::cos(t), 0.0f, std::sin(t), std::sin(t), 0.0f};
  // Each mode is tried with both limit sets, so no mode and set may let a NaN shear through.
  for (const uint8_t mode : {2, 4}) {
    ScopedSetting<uint8_t> m(VxCfgAlgoMode, VxCfgSetAlgoMode, mode);
    EXPECT_FALSE(VxAltPosePasses(pose, VxAltPoseLimits(false)));
    EXPECT_FALSE(VxAltPosePasses(pose, VxAltPoseLimits(true)));
  }
  // Scale 1.05 with about 2 degrees of shear passes the triplet search's limits; scale 1.09 does
  // not outside mode 4, and does in mode 4 (limit 0.12).
  const float sheared[6] = {1.05f, 0.0367f, 3.0f, 0.0f, 1.05f, -2.0f};
  const float scaled[6] = {1.09f, 0.0f, 0.0f, 0.0f, 1.09f, 0.0f};
  ScopedSetting<uint8_t> m(VxCfgAlgoMode, VxCfgSetAlgoMode, 2);
  EXPECT_TRUE(VxAltPosePasses(sheared, VxAltPoseLimits(true)));
  EXPECT_FALSE(VxAltPosePasses(scaled, VxAltPoseLimits(true)));
  // In mode 4 the scale of 1.09 lies 0.09 from 1, inside the 0.12 limit named above; in mode 2 the
  // same pose is refused.
  VxCfgSetAlgoMode(4);
  EXPECT_TRUE(VxAltPosePasses(scaled, VxAltPoseLimits(true)));
}

// VxPairBestTwo writes, for each sample keypoint k, its best and second best similarity at 2k and
// 2k + 1, with the template buffer positions beside them, pairing maxima only with maxima and
// minima only with minima.
TEST_F(AltMatcherTest, BestTwoPairingStaysWithinEachList) {
  ScopedImageSize size(40, 30);
  std::mt19937 gen(3);
  const auto d0 = RandomDescriptor(gen), d1 = RandomDescriptor(gen);
  SubTemplateRecipe s, t;
  s.maxima = {MakeFeature(5, 5, 0, d0)};
  s.minima = {MakeFeature(9, 9, 0, d1)};
  // The template's minimum carries the sample maximum's descriptor: a maximum may not pair with it.
  t.maxima = {MakeFeature(1, 1, 0, WithEqualBits(d0, 200)), MakeFeature(2, 2, 0, WithEqualBits(d0, 230)),
              MakeFeature(3, 3, 0, WithEqualBits(d0, 210))};
  t.minima = {MakeFeature(4, 4, 0, d0), MakeFeature(6, 6, 0, WithEqualBits(d1, 240))};
  OwnedSubTemplate a = BuildSubTemplate(s), b = BuildSubTemplate(t);
  // Four slots: two sample keypoints, each with a best and a second best.
  uint16_t sims[4], pos[4], count = 0;
  VxPairBestTwo(a.get(), b.get(), sims, pos, &count);
  EXPECT_EQ(count, 2);
  // The best is 230 from template maximum 1, not 256 from the minimum that carries d0 unchanged;
  // the second best is 210 from maximum 2.
  EXPECT_EQ(sims[0], 230);
  EXPECT_EQ(sims[1], 210);
  EXPECT_EQ(pos[0], 1);
  EXPECT_EQ(pos[1], 2);
  // The sample minimum's best, 240, comes from the minimum built from d1; the other template
  // minimum carries d0, unrelated to d1.
  EXPECT_EQ(sims[2], 240);
  EXPECT_EQ(pos[2], 4);  // buffer position: after the template's three maxima
}

// VxPairFilter keeps a sample keypoint as a candidate only when its best is high enough and its
// second best far enough below it; it also merges keypoints at one place, caps the count and sorts
// what it keeps.
TEST_F(AltMatcherTest, PairFilterRatioTestPositionsCapAndOrder) {
  ScopedImageSize size(100, 80);
  struct Ratio {
    uint16_t best, second;
    uint8_t mode;
    uint16_t ic;
    bool kept;
  };
  // In mode 2 with chip 8 a gap of 3 below a best of 160 passes and a gap of 2 fails, and a best
  // of 159 fails even against a second of 100; in mode 5 chips 12 and 16 need a gap of 4 while
  // chip 14 accepts 3.
  const Ratio ratios[] = {
      {160, 150, 2, 8, true},   {160, 158, 2, 8, false},  {159, 100, 2, 8, false}, {160, 157, 2, 8, true},
      {160, 157, 5, 12, false}, {160, 157, 5, 16, false}, {160, 156, 5, 12, true}, {160, 157, 5, 14, true},
  };
  for (const Ratio& r : ratios) {
    ScopedSetting<uint8_t> mode(VxCfgAlgoMode, VxCfgSetAlgoMode, r.mode);
    ScopedSetting<uint16_t> ic(VxCfgChipId, VxCfgSetChipId, r.ic);
    SubTemplateRecipe s;
    s.maxima = {MakeFeature(5, 5, 0)};
    OwnedSubTemplate a = BuildSubTemplate(s);
    const uint16_t sims[2] = {r.best, r.second}, pos[2] = {7, 8};
    ST_AltCandidate cand[VX_ALT_MAX_CANDIDATES];
    // Starts at 99 so the check shows the call writes the count, 0 included.
    uint16_t n = 99;
    VxPairFilter(a.get(), sims, pos, 1, cand, &n);
    EXPECT_EQ(n, r.kept ? 1 : 0) << r.best << "/" << r.second << " mode " << int(r.mode) << " chip " << r.ic;
  }
  ScopedSetting<uint8_t> mode(VxCfgAlgoMode, VxCfgSetAlgoMode, 2);
  // A maximum and a minimum at the same place: one candidate, the larger best similarity.
  {
    SubTemplateRecipe s;
    s.maxima = {MakeFeature(5, 5, 0), MakeFeature(8, 5, 0)};
    s.minima = {MakeFeature(5, 5, 1.0f)};
    OwnedSubTemplate a = BuildSubTemplate(s);
    // Best similarities are 170, 180 and 200 for sample keypoints 0, 1 and 2; keypoints 0 and 2
    // share (5, 5), so only the 200 survives there, and the 180 at (8, 5) is the second candidate.
    const uint16_t sims[6] = {170, 100, 180, 100, 200, 100}, pos[6] = {1, 2, 3, 4, 5, 6};
    ST_AltCandidate cand[VX_ALT_MAX_CANDIDATES];
    uint16_t n = 0;
    VxPairFilter(a.get(), sims, pos, 3, cand, &n);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(cand[0].samplePos, 2);  // the minimum replaced the maximum at (5, 5) ...
    EXPECT_EQ(cand[0].best, 200);     // ... and sorts first
    EXPECT_EQ(cand[1].samplePos, 1);
  }
  // 70 keypoints: the 60 strongest are held, ordered by best, equal values in their order.
  {
    SubTemplateRecipe s;
    std::vector<uint16_t> sims, pos;
    for (int i = 0; i < 70; ++i) {
      (i < 35 ? s.maxima : s.minima).push_back(MakeFeature(static_cast<float>(i), static_cast<float>(i % 7), 0));
      sims.push_back(static_cast<uint16_t>(160 + (i * 13) % 20));  // 160..179, each value twice or more
      sims.push_back(100);
      // Each sample keypoint has its own place (i, i % 7) and a second best of 100, so none is
      // dropped by the ratio test or merged by place; only the cap can remove any.
      pos.push_back(static_cast<uint16_t>(i));
      pos.push_back(0);
    }
    OwnedSubTemplate a = BuildSubTemplate(s);
    ST_AltCandidate cand[VX_ALT_MAX_CANDIDATES];
    uint16_t n = 0;
    VxPairFilter(a.get(), sims.data(), pos.data(), 70, cand, &n);
    // The cap of 60 drops ten of the 70.
    ASSERT_EQ(n, 60);
    for (int c = 1; c < 60; ++c) EXPECT_GE(cand[c - 1].best, cand[c].best);
    // The ten weakest of the 70 (best 160..164 region) are not all held: the smallest held best is
    // at least the eleventh smallest of all.
    std::vector<uint16_t> all;
    // Even entries hold each keypoint's best.
    for (int i = 0; i < 70; ++i) all.push_back(sims[2 * i]);
    std::sort(all.begin(), all.end());
    // The 70 values 160..179 occur three or four times each (70 = 3 · 20 + 10), so ties may
    // straddle the cut; only a bound on the weakest held value is checked, not which keypoints
    // went.
    EXPECT_GE(cand[59].best, all[10]);
    // Without replacements, equal values keep the order of the sample keypoints.
    VxPairFilter(a.get(), sims.data(), pos.data(), 40, cand, &n);
    ASSERT_EQ(n, 40);
    for (int c = 1; c < 40; ++c) {
      ASSERT_GE(cand[c - 1].best, cand[c].best);
      if (cand[c - 1].best == cand[c].best) {
        // Tied best values must come in ascending sample position.
        EXPECT_LT(cand[c - 1].samplePos, cand[c].samplePos) << c;
      }
    }
  }
}

// VxTripletAffineConsensus fits an affine pose to candidate pairs from triplets and flags the
// pairs that agree with the best fit; best is how many agree.
TEST_F(AltMatcherTest, TripletSearchRecoversAnAffinePoseWithOutliers) {
  ScopedSetting<uint8_t> mode(VxCfgAlgoMode, VxCfgSetAlgoMode, 2);
  const float T[6] = {1.05f, 0.0367f, 3.0f, 0.0f, 1.05f, -2.0f};  // scale 1.05, about 2 degrees of shear
  std::mt19937 gen(21);
  std::uniform_real_distribution<float> coord(0.0f, 100.0f), ori(-3.0f, 3.0f);
  std::vector<VxPointOri> A, B;
  std::vector<bool> inlier;
  for (int i = 0; i < 30; ++i) {
    const VxPointOri a{coord(gen), coord(gen), ori(gen)};
    // i % 3 == 1 marks 10 outliers (1, 4, ..., 28), leaving 20 inliers.
    const bool in = i % 3 != 1;  // 10 outliers
    VxPointOri b{T[0] * a.x + T[1] * a.y + T[2], T[3] * a.x + T[4] * a.y + T[5], a.ori - 0.1f};
    // An outlier's template point is drawn at random, so it does not follow T.
    if (!in) b = {coord(gen), coord(gen), ori(gen)};
    A.push_back(a);
    B.push_back(b);
    inlier.push_back(in);
  }
  float pose[6];
  uint8_t flags[VX_ALT_MAX_CANDIDATES];
  uint16_t best = 0;
  VxTripletAffineConsensus(A.data(), B.data(), 30, pose, flags, &best);
  EXPECT_EQ(best, 20);
  for (int i = 0; i < 30; ++i) EXPECT_EQ(flags[i] != 0, static_cast<bool>(inlier[i])) << i;
  // The linear terms (j = 0, 1, 3, 4) must match T within 1e-5, the translations (j = 2, 5) within
  // 1e-3.
  for (int j = 0; j < 6; ++j) EXPECT_NEAR(pose[j], T[j], j % 3 == 2 ? 1e-3 : 1e-5) << j;
  // Fewer than three candidates: no triplet, everything zero.
  VxTripletAffineConsensus(A.data(), B.data(), 2, pose, flags, &best);
  EXPECT_EQ(best, 0);
  // The pose is cleared to zeros instead of keeping the previous fit.
  for (float v : pose) EXPECT_EQ(v, 0.0f);
}

TEST_F(AltMatcherTest, TripletSearchStopsAtTwenty) {
  ScopedSetting<uint8_t> mode(VxCfgAlgoMode, VxCfgSetAlgoMode, 2);
  // 20 pairs under a translation come first (their triplets reach 20), then 30 under another
  // translation: the second group would give more, but the search has stopped.
  std::vector<VxPointOri> A, B;
  for (int i = 0; i < 50; ++i) {
    // 37 shares no factor with 97 and i stays below 97, so all 50 x values differ and no two
    // points share a place.
    const float x = static_cast<float>((i * 37) % 97), y = static_cast<float>((i * 53) % 89);
    A.push_back({x, y, 0.0f});
    B.push_back(i < 20 ? VxPointOri{x + 5.0f, y, 0.0f} : VxPointOri{x - 7.0f, y + 9.0f, 0.0f});
  }
  float pose[6];
  uint8_t flags[VX_ALT_MAX_CANDIDATES];
  uint16_t best = 0;
  VxTripletAffineConsensus(A.data(), B.data(), 50, pose, flags, &best);
  // 20 rather than 30: the search ends at the first pose reaching 20, and pose[2] of 5 shows that
  // pose came from the first group's +5 translation.
  EXPECT_EQ(best, 20);
  EXPECT_NEAR(pose[2], 5.0f, 1e-3);
}

// Keypoints at distinct places with random descriptors.
std::vector<ST_Feature> SpreadKeypoints(int n, uint32_t seed, int cols, int rows) {
  std::mt19937 gen(seed);
  std::vector<ST_Feature> out;
  for (int i = 0; i < n; ++i) {
    // For the sizes used, 29 shares no factor with cols - 8 (56 or 64), so up to cols - 8
    // keypoints get distinct whole-number x; the 0.25 steps add sub-pixel offsets and x stays
    // within 4 .. cols - 4.25.
    const float x = 4.0f + static_cast<float>((i * 29) % (cols - 8)) + 0.25f * static_cast<float>(i % 4);
    // y stays within 4 .. rows - 5, away from every border.
    const float y = 4.0f + static_cast<float>((i * 17) % (rows - 8));
    // The distribution is rebuilt each pass but draws from the one gen, so orientations and
    // descriptors follow from the seed alone.
    std::uniform_real_distribution<float> ori(-3.1f, 3.1f);
    out.push_back(MakeFeature(x, y, ori(gen), RandomDescriptor(gen)));
  }
  return out;
}

TEST_F(AltMatcherTest, CorrespondenceRatios) {
  ScopedImageSize size(64, 48);
  SubTemplateRecipe s;
  s.maxima = SpreadKeypoints(20, 5, 64, 48);
  s.minima = SpreadKeypoints(12, 6, 64, 48);
  // a and b come from one recipe, so under the identity every keypoint lies on its twin and all
  // nine ratios are 100.
  OwnedSubTemplate a = BuildSubTemplate(s), b = BuildSubTemplate(s);
  float ratios[9];
  ASSERT_EQ(VxKeypointCorrespondence(a.get(), b.get(), 64, 48, &kVxIdentityPose, ratios), 0);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(ratios[i], 100.0f) << i;
  // Far apart: nothing links and nothing lies in the overlap.
  ST_HMatrix far = kVxIdentityPose;
  // A translation of 500 puts b wholly outside the 64 by 48 window.
  far.m[2] = 500.0f;
  ASSERT_EQ(VxKeypointCorrespondence(a.get(), b.get(), 64, 48, &far, ratios), 0);
  // -1 is the value of a ratio with nothing to count.
  for (int i = 0; i < 9; ++i) EXPECT_EQ(ratios[i], -1.0f) << i;
  // Half the maxima of b moved away: L = 10 of a's 20 maxima, the rest unlinked in the overlap.
  SubTemplateRecipe moved = s;
  // Moving ten maxima by 2.5 pixels leaves those ten unlinked while the minima stay in place.
  for (int i = 0; i < 10; ++i) moved.maxima[i].x += 2.5f;
  OwnedSubTemplate c = BuildSubTemplate(moved);
  ASSERT_EQ(VxKeypointCorrespondence(a.get(), c.get(), 64, 48, &kVxIdentityPose, ratios), 0);
  EXPECT_LT(ratios[0], 100.0f);
  EXPECT_EQ(ratios[3], 100.0f);  // minima untouched
  // Errors.
  const float before = ratios[0];
  OwnedSubTemplate empty = BuildSubTemplate(SubTemplateRecipe{});
  // Each error case answers -1: an empty sub-template, a null sample, a null pose.
  EXPECT_EQ(VxKeypointCorrespondence(a.get(), empty.get(), 64, 48, &kVxIdentityPose, ratios), -1);
  EXPECT_EQ(VxKeypointCorrespondence(nullptr, b.get(), 64, 48, &kVxIdentityPose, ratios), -1);
  EXPECT_EQ(VxKeypointCorrespondence(a.get(), b.get(), 64, 48, nullptr, ratios), -1);
  // Runs where the armed heap failure was delivered must answer -2 and leave r at its sevens; runs
  // that finished without it are not checked.
  vxtest::ForEachAllocFailure([&] {
    float r[9] = {7, 7, 7, 7, 7, 7, 7, 7, 7};
    const int32_t code = VxKeypointCorrespondence(a.get(), b.get(), 64, 48, &kVxIdentityPose, r);
    if (VxTestAllocFaultFired()) {
      EXPECT_EQ(code, -2);
      EXPECT_EQ(r[0], 7.0f);
    }
  });
  // The three -1 calls above wrote nothing into ratios.
  EXPECT_EQ(ratios[0], before);
}

// A sub-template from a window of a real print: binary = below the window mean, all valid, and
// keypoints at spread places.
SubTemplateRecipe RealWindowRecipe(int cols, int rows, int keypoints) {
  const vxtest::Plane<uint8_t> print = vxtest::LoadFingerprint("fingerprints/fvc2000-db4b/101_1.bmp");
  SubTemplateRecipe recipe;
  // An unreadable image gives an empty recipe; only RealWindowAgainstItselfScoresWithTheIdentity
  // asserts the binary plane before use.
  if (print.data.empty()) return recipe;
  recipe.binary = vxtest::Plane<uint8_t>(rows, cols);
  // The window starts at row 100, column 80 of the print.
  uint64_t sum = 0;
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) sum += print.at(100 + r, 80 + c);
  // Integer mean, truncated; a pixel equal to it reads as 0.
  const uint64_t mean = sum / static_cast<uint64_t>(rows * cols);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) recipe.binary.at(r, c) = print.at(100 + r, 80 + c) < mean ? 1 : 0;
  const auto kp = SpreadKeypoints(keypoints, 9, cols, rows);
  // Half the keypoints, rounded down, become maxima and the rest minima: 40 gives 20 and 20, 30
  // gives 15 and 15.
  recipe.maxima.assign(kp.begin(), kp.begin() + keypoints / 2);
  recipe.minima.assign(kp.begin() + keypoints / 2, kp.end());
  return recipe;
}

// The window compared with itself through VxVerifyTwoTemplate_v2 must find the identity pose and
// publish matching statistics in gVeltMachInfo and gAltMatchStats.
TEST_F(AltMatcherTest, RealWindowAgainstItselfScoresWithTheIdentity) {
  ScopedImageSize size(72, 56);
  ScopedSetting<uint8_t> mode(VxCfgAlgoMode, VxCfgSetAlgoMode, 5);
  ScopedSetting<int32_t> flow(VxAlgFlow, VxSetAlgFlow, 2);
  const SubTemplateRecipe recipe = RealWindowRecipe(72, 56, 40);
  ASSERT_FALSE(recipe.binary.data.empty());
  OwnedSubTemplate a = BuildSubTemplate(recipe), b = BuildSubTemplate(recipe);
  ST_HMatrix pose{};
  const int32_t score = VxVerifyTwoTemplate_v2(a.get(), b.get(), &pose, 0, 0);
  EXPECT_GE(score, 6);
  EXPECT_NEAR(pose.m[0], 1.0f, 1e-3);
  EXPECT_NEAR(pose.m[1], 0.0f, 1e-3);
  EXPECT_NEAR(pose.m[2], 0.0f, 0.05);
  EXPECT_NEAR(pose.m[4], 1.0f, 1e-3);
  EXPECT_NEAR(pose.m[5], 0.0f, 0.05);
  EXPECT_EQ(pose.m[8], 1.0f);
  EXPECT_NEAR(pose.angle, 0.0f, 1e-3);
  EXPECT_EQ(gVeltMachInfo.ransacScore, static_cast<uint32_t>(gAltMatchStats.consensus));
  // At least 20, the consensus at which the triplet search stops.
  EXPECT_GE(gAltMatchStats.consensus, 20);
  EXPECT_NEAR(gVeltMachInfo.ration, 1.0f, 1e-6);
  // Both sub-templates carry the same descriptors, so all 256 descriptor bits (32 bytes) agree for
  // each pair.
  EXPECT_EQ(gAltMatchStats.meanBest, 256);

  const int faults = vxtest::ForEachAllocFailure([&] {
    // A pose with translation 42 that a failing call must leave untouched.
    ST_HMatrix p = kVxIdentityPose;
    p.m[2] = 42.0f;
    const int32_t r = VxVerifyTwoTemplate_v2(a.get(), b.get(), &p, 0, 0);
    if (VxTestAllocFaultFired()) {
      EXPECT_EQ(r, -2);
      EXPECT_EQ(p.m[2], 42.0f);
      EXPECT_EQ(p.m[0], 1.0f);
    } else {
      // Runs without a delivered failure must reproduce the score found above.
      EXPECT_EQ(r, score);
    }
  });
  EXPECT_GE(faults, 7);
}

TEST_F(AltMatcherTest, KeypointsBeyondTwoHundredArePaired) {
  ScopedImageSize size(72, 56);
  ScopedSetting<uint8_t> mode(VxCfgAlgoMode, VxCfgSetAlgoMode, 5);
  std::mt19937 gen(12);
  SubTemplateRecipe t = RealWindowRecipe(72, 56, 30);
  // Only the template's 15 minima remain.
  t.maxima.clear();  // only the template's 15 minima are shared
  SubTemplateRecipe s = t;
  s.maxima.clear();
  s.minima.clear();
  const auto filler = [&](int i) {
    return MakeFeature(1.0f + static_cast<float>(i % 70), 1.0f + static_cast<float>(i / 70) * 0.5f, 0.0f,
                       RandomDescriptor(gen));
  };
  // 215 filler keypoints with random descriptors, at x = 1 + i % 70 and y in steps of 0.5, push
  // the shared minima to buffer positions 215 to 229.
  for (int i = 0; i < 115; ++i) s.maxima.push_back(filler(i));
  for (int i = 0; i < 100; ++i) s.minima.push_back(filler(115 + i));
  for (const auto& f : t.minima) s.minima.push_back(f);  // buffer positions 215..229
  OwnedSubTemplate a = BuildSubTemplate(s), b = BuildSubTemplate(t);
  ST_HMatrix pose{};
  // All 15 shared minima lie past position 200 and are still paired and counted.
  EXPECT_EQ(VxVerifyTwoTemplate_v2(a.get(), b.get(), &pose, 0, 0), 15);
}

TEST_F(AltMatcherTest, SmallConsensusEndsEarly) {
  ScopedImageSize size(72, 56);
  ScopedSetting<uint8_t> mode(VxCfgAlgoMode, VxCfgSetAlgoMode, 5);
  ScopedSetting<int32_t> flow(VxAlgFlow, VxSetAlgFlow, 2);
  std::mt19937 gen(8);
  // The sample shares 5 keypoints with the template; the others are random (similarity near 128).
  SubTemplateRecipe t = RealWindowRecipe(72, 56, 30), s = t;
  // Maxima 0 to 4 keep the template's descriptors; every other keypoint gets a random one.
  for (size_t i = 5; i < s.maxima.size(); ++i) {
    const auto d = RandomDescriptor(gen);
    std::memcpy(s.maxima[i].descriptor, d.data(), 32);
  }
  for (auto& f : s.minima) {
    const auto d = RandomDescriptor(gen);
    std::memcpy(f.descriptor, d.data(), 32);
  }
  OwnedSubTemplate a = BuildSubTemplate(s), b = BuildSubTemplate(t);
  // A sentinel: the check below wants 0, not 1234.
  gVeltMachInfo.overlapsize = 1234;
  ST_HMatrix pose{};
  // Five shared pairs give a score of 5, equal to the consensus.
  EXPECT_EQ(VxVerifyTwoTemplate_v2(a.get(), b.get(), &pose, 0, 0), 5);
  EXPECT_EQ(gVeltMachInfo.ransacScore, 5u);
  EXPECT_EQ(gVeltMachInfo.overlapsize, 0u);  // the binary comparison did not run
  // Two shared keypoints: fewer than three candidates, score 0, the pose is all zero.
  for (size_t i = 2; i < 5; ++i) {
    const auto d = RandomDescriptor(gen);
    std::memcpy(s.maxima[i].descriptor, d.data(), 32);
  }
  // After maxima 2 to 4 get random descriptors, only two keypoints are shared.
  OwnedSubTemplate c = BuildSubTemplate(s);
  EXPECT_EQ(VxVerifyTwoTemplate_v2(c.get(), b.get(), &pose, 0, 0), 0);
  // The linear and translation entries are zero and m[8] stays 1.
  for (int j = 0; j < 8; ++j) EXPECT_EQ(pose.m[j], 0.0f) << j;
  EXPECT_EQ(pose.m[8], 1.0f);
}

TEST_F(AltMatcherTest, ScoreScalingAndVerdict) {
  struct Scale {
    uint8_t mode;
    int32_t c;
    float ratio;
    int32_t expected;
  };
  // Below a mode's ratio limit the score becomes c · ratio rounded: 20 · 0.8299 = 16.6 gives 17,
  // 15 · 0.5 = 7.5 gives 8, 10 · 0.805 = 8.05 gives 8; mode 2 keeps 20 at 0.83, mode 4 keeps it at
  // 0.81.
  const Scale scales[] = {
      {2, 20, 0.83f, 20}, {2, 20, 0.8299f, 17}, {2, 15, 0.5f, 8}, {4, 20, 0.81f, 20},
      {4, 20, 0.82f, 20}, {4, 10, 0.805f, 8},   {5, 9, 0.5f, 5},  // 4.5 rounds away from zero
  };
  for (const Scale& sc : scales) {
    ScopedSetting<uint8_t> mode(VxCfgAlgoMode, VxCfgSetAlgoMode, sc.mode);
    EXPECT_EQ(VxAltScaleScore(sc.c, sc.ratio), sc.expected) << int(sc.mode) << " " << sc.ratio;
  }
  // Each verdict keeps the score, raises it (mode 4's 6 to 7) or answers 1 to reject; paired cases
  // differ in one field to pin a boundary: hull 101 against 100, ratio 0.85 against 0.84,
  // agreement 0.76 against 0.75, spread 0.03 against 0.02, consensus 9 against 8 on the classifier
  // row.
  struct Case {
    const char* what;
    uint8_t mode;
    uint16_t ic;
    uint8_t classifier;
    VxAltVerdictInput in;
    int32_t expected;
  };
  // score, consensus, ratio, areaPct, meanBest, spread, hullArea, hits, branches
  const Case cases[] = {
      {"mode 4 raise to 7", 4, 10, 0, {6, 6, 0.85f, 23, 216, 0.0f, 101, 0, 0}, 7},
      {"mode 4 hull 100: no raise", 4, 10, 0, {6, 6, 0.85f, 23, 216, 0.0f, 100, 0, 0}, 6},
      {"mode 4 spread instead of mean best", 4, 10, 0, {6, 6, 0.85f, 23, 200, 0.031f, 101, 0, 0}, 7},
      {"mode 4 ratio 0.84: no raise", 4, 10, 0, {6, 6, 0.84f, 23, 216, 0.0f, 101, 0, 0}, 6},
      {"other modes keep a 6", 5, 12, 0, {6, 6, 0.95f, 50, 250, 0.1f, 500, 0, 0}, 6},
      {"score 8 on area 90", 5, 12, 0, {8, 8, 0.95f, 90, 250, 0.1f, 500, 0, 0}, 1},
      {"score 9 on area 90", 5, 12, 0, {9, 9, 0.95f, 90, 250, 0.1f, 500, 0, 0}, 9},
      {"score 9, area 75, agreement 0.75", 5, 12, 0, {9, 9, 0.75f, 75, 250, 0.1f, 500, 0, 0}, 1},
      {"score 9, area 75, agreement 0.76", 5, 12, 0, {9, 9, 0.76f, 75, 250, 0.1f, 500, 0, 0}, 9},
      {"score 7 narrow area", 5, 12, 0, {7, 7, 0.95f, 20, 250, 0.02f, 500, 0, 0}, 1},
      {"score 7 wide spread", 5, 12, 0, {7, 7, 0.95f, 20, 250, 0.03f, 500, 0, 0}, 7},
      {"score 8 area 15", 5, 12, 0, {8, 8, 0.95f, 15, 250, 0.5f, 500, 0, 0}, 1},
      {"score 8 small hull", 5, 12, 0, {8, 8, 0.95f, 50, 250, 0.5f, 99, 0, 0}, 1},
      {"score 10 on a reject row", 5, 12, 1, {10, 8, 0.83f, 61, 250, 0.01f, 500, 39, 0}, 1},
      {"score 10 one above the row", 5, 12, 1, {10, 9, 0.83f, 61, 250, 0.01f, 500, 39, 0}, 10},
      {"score 10 classifier off", 5, 12, 0, {10, 8, 0.83f, 61, 250, 0.01f, 500, 39, 0}, 10},
      {"score 10 chip without a reject mode", 5, 8, 1, {10, 8, 0.83f, 61, 250, 0.01f, 500, 39, 0}, 10},
      {"score 12 stands", 5, 12, 1, {12, 8, 0.83f, 61, 250, 0.01f, 50, 39, 0}, 12},
      {"score 5 stands", 4, 10, 1, {5, 8, 0.9f, 61, 250, 0.01f, 500, 39, 0}, 5},
  };
  ScopedSetting<int32_t> flow(VxAlgFlow, VxSetAlgFlow, 2);
  for (const Case& c : cases) {
    ScopedSetting<uint8_t> mode(VxCfgAlgoMode, VxCfgSetAlgoMode, c.mode);
    ScopedSetting<uint16_t> ic(VxCfgChipId, VxCfgSetChipId, c.ic);
    ScopedSetting<uint8_t> classifier(VxCfgClassifierOn, VxCfgSetClassifierOn, c.classifier);
    // Cleared before each case so the check below sees that one call alone.
    gClassifierCutCnt = 0;
    EXPECT_EQ(VxAltScoreVerdict(c.in), c.expected) << c.what;
    // Only a classifier-on case answering 1 counts a cut; score 8 on area 90 answers 1 with the
    // classifier off and counts none.
    EXPECT_EQ(gClassifierCutCnt, c.classifier && c.expected == 1 ? 1u : 0u) << c.what;
  }
  // Left at zero for the tests that follow.
  gClassifierCutCnt = 0;
}

TEST_F(AltMatcherTest, BinaryCheckScore) {
  ScopedImageSize size(50, 40);  // 2000 pixels
  ScopedSetting<int32_t> flow(VxAlgFlow, VxSetAlgFlow, 2);
  ScopedSetting<uint8_t> enhance(VxCfgBinImageEnhance, VxCfgSetBinImageEnhance, 0);
  // Both quarter sets sum to 1000; even gives 250 each, uneven spreads 100 to 400.
  const uint32_t even[4] = {250, 250, 250, 250}, uneven[4] = {100, 250, 250, 400};
  struct Case {
    const char* what;
    int32_t score;
    uint32_t region, uniform, overlap;
    const uint32_t* quarters;
    int32_t expected;
    uint8_t flag;
  };
  // The cases read agreement as uniform / overlap: 900 / 999 ≈ 0.90 passes, 800 / 999 ≈ 0.80 is
  // below 0.82 and scaled, 720 / 999 ≈ 0.72 is below 0.73 and gives 0, and 840 / 999 ≈ 0.84 misses
  // band 0's 0.85.
  const Case cases[] = {
      // 1900 > 0.9 · 2000: band 6, limits 0.73 and 0.65
      {"good agreement", 12, 1900, 900, 999, even, 12, 1},
      {"below 0.82: scaled", 12, 1900, 800, 999, even, 10, 1},  // trunc(12 · 1.11 · 0.8)
      {"uneven quarters clear the flag", 12, 1900, 800, 999, uneven, 0, 0},
      {"below the band's first limit", 12, 1900, 720, 999, even, 0, 0},
      {"small region band 0: 0.84 is below 0.85", 12, 500, 840, 999, even, 0, 0},
      {"score below 5 clears the flag", 5, 1900, 800, 999, even, 4, 0},
  };
  for (const Case& c : cases) {
    uint8_t flag = 1;
    EXPECT_EQ(VxBinCheckScore(c.score, c.region, c.uniform, c.overlap, c.quarters, &flag), c.expected) << c.what;
    EXPECT_EQ(flag, c.flag) << c.what;
    // After each call binScore holds the returned score and overlapsize the overlap argument.
    EXPECT_EQ(gVeltMachInfo.binScore, static_cast<uint32_t>(c.expected)) << c.what;
    EXPECT_EQ(gVeltMachInfo.overlapsize, c.overlap);
  }
  uint8_t flag = 1;
  float penalty = -1.0f;
  EXPECT_EQ(VxBinCheckScore_v2(12, 1900, 800, 999, uneven, &flag, &penalty), 0);
  // The penalty is (0.95 - 0.25) · 0.6 = 0.42.
  EXPECT_NEAR(penalty, (0.95f - 0.25f) * 0.6f, 1e-5);
  flag = 1;
  EXPECT_EQ(VxBinCheckScore_v2(7, 1900, 900, 999, even, &flag, &penalty), 7);
  EXPECT_EQ(flag, 0);  // the v2 limit is 8
  EXPECT_NEAR(penalty, 0.7f, 1e-5);
  // Null quarters skip the quarter test: 9 at agreement 0.90 stands.
  EXPECT_EQ(VxBinCheckScore(9, 1900, 900, 999, nullptr, &flag), 9);
}

TEST_F(AltMatcherTest, OrientationSpreadOfKeptKeypoints) {
  ScopedImageSize size(64, 48);
  SubTemplateRecipe s;
  // 12 keypoints with orientations 0.5 and 1.5 alternating; 3 outside the valid mask.
  s.mask = vxtest::Plane<uint8_t>(48, 64, 1);
  for (int r = 0; r < 48; ++r)
    for (int c = 50; c < 64; ++c) s.mask.at(r, c) = 0;
  for (int i = 0; i < 12; ++i) s.maxima.push_back(MakeFeature(4.0f + 3.0f * i, 10, i % 2 ? 1.5f : 0.5f));
  for (int i = 0; i < 3; ++i) s.minima.push_back(MakeFeature(55.0f + i, 20, 0.5f));
  s.minima.push_back(MakeFeature(4.0f, 10, 1.0f));  // same place as a kept maximum: skipped
  OwnedSubTemplate a = BuildSubTemplate(s);
  // The packed mask of a read back as a 48 by 64 plane, passed as both masks.
  const vxtest::Plane<uint8_t> mask = vxtest::UnpackBits(a->templatePixValid, 48, 64);
  const float identity[6] = {1, 0, 0, 0, 1, 0};
  // 16 entries, one for each of the 12 + 3 + 1 keypoints of a.
  std::vector<VxPointOri> scratch(16);
  uint16_t kept = 0;
  float spread = -1.0f;
  VxKeypointOriVariance(a.get(), mask.ptr(), mask.ptr(), identity, scratch.data(), &kept, &spread);
  // The 3 minima in invalid columns and the duplicate at (4, 10) are left out.
  EXPECT_EQ(kept, 12);
  // Set 1 holds all 12 (0.5 and 1.5): variance 0.25; set 2 (2.07 and 3.07 -> only 2.07) is smaller.
  EXPECT_NEAR(spread, 0.25f, 1e-5);
  uint16_t counts[2] = {0, 0};
  // a against itself under the identity: 12 kept on each side.
  VxKeypointOverlapStats(a.get(), a.get(), mask.ptr(), mask.ptr(), identity, scratch.data(), counts, &spread);
  EXPECT_EQ(counts[0], 12);
  EXPECT_EQ(counts[1], 12);
}

}  // namespace

}  // namespace alt_matcher_test
