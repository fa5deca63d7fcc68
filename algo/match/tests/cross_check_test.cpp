// The multi-template cross check with a scripted matcher: every rule on a hand-computed geometry,
// the boundaries, the pending and immediate contradictions, refusals that leave the code alone;
// and its routines: cross templates (window, 250 features, sizes), the valid-pixel count against a
// float reference, border features, the pose-consistency ratio, the clone.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "state/vx_front_state.h"
#include "match/vx_sub_template.h"
#include "match/vx_cross_check.h"
#include "match/vx_match_records.h"
#include "match/vx_verify_two_template.h"
#include "test_support/vx_subtemplate_builder.h"
#include "test_support/vx_test.h"

namespace cross_check_test {

namespace {

using vxtest::BuildSubTemplate;
using vxtest::MakeFeature;
using vxtest::OwnedSubTemplate;
using vxtest::ScopedImageSize;
using vxtest::SubTemplateRecipe;

// The frame of these tests: 41 columns, 196 rows, so the image rectangle is 40 x 195 and the
// overlap of two vertically shifted frames is 40 x (195 - shift).
constexpr int32_t kW = 41;
constexpr int32_t kH = 196;

ST_HMatrix Shift(float dx, float dy) { return ST_HMatrix{{1, 0, dx, 0, 1, dy, 0, 0, 1}, 0}; }

ST_HMatrix Rigid(float angle, float tx, float ty) {
  const float c = std::cos(angle), s = std::sin(angle);
  return ST_HMatrix{{c, -s, tx, s, c, ty, 0.0f, 0.0f, 1.0f}, angle};
}

// ---- the scripted matcher -------------------------------------------------------------------

// One answer: the score, the inlier count left in maxMatchNum and the pose, given as the predicted
// pose sample -> candidate shifted down by e rows (e = 0: the prediction itself, consistency
// ratio 40·195 / (41·196) = 0.971; e = 10: 0.921; 20: 0.871; 30: 0.821; 40: 0.772; 60: 0.672).
struct Answer {
  int32_t score;
  uint32_t inliers;
  float e = 0;
};

struct Call {
  uint8_t sampleN[2];
  uint8_t tmplN[2];
  uint8_t recallMode, altArg;
  uint32_t sampleFeatBufSize;
};

struct Script {
  Script() = default;
  explicit Script(std::vector<Answer> a) : answers(std::move(a)) {}
  std::vector<Answer> answers;
  size_t next = 0;
  std::vector<Call> calls;
  ST_HMatrix matchPose = kVxIdentityPose;  // sample -> matched reference, a shift
};
Script* gScript = nullptr;

int32_t ScriptedMatcher(const ST_SubTemplate* sample, const ST_SubTemplate* tmpl, ST_HMatrix* H, uint8_t recallMode,
                        uint8_t altArg) {
  gScript->calls.push_back(
      {{sample->N[0], sample->N[1]}, {tmpl->N[0], tmpl->N[1]}, recallMode, altArg, sample->featBufSize});
  if (gScript->next >= gScript->answers.size()) return 0;
  const Answer a = gScript->answers[gScript->next++];
  if (a.score > 0) {
    // The candidate's cross template carries its refPose (a shift c); the prediction is m - c.
    const float* c = tmpl->refPose.m;
    *H = Shift(gScript->matchPose.m[2] - c[2], gScript->matchPose.m[5] - c[5] + a.e);
    maxMatchNum = a.inliers;
  }
  return a.score;
}

// ---- the finger -----------------------------------------------------------------------------

// Sub-template 0 is the matched one and the reference of its group; the others are placed by
// their refPose shift into it.
struct CandidateSpec {
  float cx = 0, cy = 0;  // refPose: candidate -> reference
  uint16_t refIndex = 0;
  int32_t validPixels = -1;  // -1: every pixel valid; else that many, from row 60 on
};

SubTemplateRecipe Recipe(int32_t validPixels, uint8_t quality, uint32_t nMax = 3, uint32_t nMin = 2) {
  SubTemplateRecipe r;
  for (uint32_t i = 0; i < nMax; ++i) r.maxima.push_back(MakeFeature(10.0f + i, 90.0f + 3 * i, 0.1f));
  for (uint32_t i = 0; i < nMin; ++i) r.minima.push_back(MakeFeature(30.0f - i, 100.0f + 3 * i, -0.1f));
  r.quality = quality;
  if (validPixels >= 0) {
    r.mask = vxtest::Plane<uint8_t>(kH, kW, 0);
    for (int32_t k = 0; k < validPixels; ++k) r.mask.data[60 * kW + k] = 1;
  }
  return r;
}

class Finger {
 public:
  explicit Finger(const std::vector<CandidateSpec>& cands) : record_(std::make_unique<ST_VeltEnrollTemplate>()) {
    std::memset(record_.get(), 0, sizeof(ST_VeltEnrollTemplate));
    owned_.push_back(BuildSubTemplate(Recipe(-1, 80)));
    for (const CandidateSpec& c : cands) {
      SubTemplateRecipe r = Recipe(c.validPixels, 80);
      r.refPose = Shift(c.cx, c.cy);
      owned_.push_back(BuildSubTemplate(r));
      owned_.back()->refIndex = c.refIndex;
    }
    for (size_t i = 0; i < owned_.size(); ++i) record_->subtemplates[i] = *owned_[i].get();
    record_->currentSubtemplatesNum = static_cast<uint16_t>(owned_.size());
    record_->validFlg = 1;
  }
  ST_VeltEnrollTemplate* get() { return record_.get(); }

 private:
  std::unique_ptr<ST_VeltEnrollTemplate> record_;
  std::vector<OwnedSubTemplate> owned_;
};

std::vector<uint8_t> Bytes(const void* p, size_t n) {
  const auto* b = static_cast<const uint8_t*>(p);
  return {b, b + n};
}

// Everything the check may read of a finger and a sample, as bytes.
std::vector<uint8_t> Snapshot(const ST_VeltEnrollTemplate* e, const ST_SubTemplate* sample) {
  std::vector<uint8_t> out = Bytes(e, sizeof(*e));
  auto add = [&](const ST_SubTemplate* t) {
    const std::vector<uint8_t> rec = Bytes(t, sizeof(*t));
    out.insert(out.end(), rec.begin(), rec.end());
    if (t->pTemplateFeature != nullptr) {
      const auto f = Bytes(t->pTemplateFeature, t->featBufSize);
      out.insert(out.end(), f.begin(), f.end());
    }
    const auto b = Bytes(t->templateBinDiscr, t->binBufSize), m = Bytes(t->templatePixValid, t->maskBufSize);
    out.insert(out.end(), b.begin(), b.end());
    out.insert(out.end(), m.begin(), m.end());
  };
  for (uint32_t i = 0; i < e->currentSubtemplatesNum && i < VX_MAX_SUBTEMPLATES; ++i) add(&e->subtemplates[i]);
  add(sample);
  return out;
}

class CrossCheckTest : public vxtest::AlgoTest {
 protected:
  void SetUp() override {
    AlgoTest::SetUp();
    before_ = VxSetTwoTemplateMatcher(ScriptedMatcher);
    gScript = &script_;
  }
  void TearDown() override {
    VxSetTwoTemplateMatcher(before_);
    gScript = nullptr;
    AlgoTest::TearDown();
  }

  // Runs the check for a finger and a sample with the match shift (mx, my).
  int32_t Run(Finger& finger, const ST_SubTemplate* sample, float mx, float my, int32_t matchScore, int16_t* code,
              const uint8_t* order = nullptr) {
    ST_CrossCheckInfo info{};
    info.refIndex = 0;
    info.matchIndex = 0;
    info.matchScore = matchScore;
    info.matchPose = Shift(mx, my);
    info.refPose = info.matchPose;  // the matched sub-template is its own reference
    script_.matchPose = info.matchPose;
    uint8_t identity[VX_MAX_SUBTEMPLATES];
    for (uint32_t i = 0; i < VX_MAX_SUBTEMPLATES; ++i) identity[i] = static_cast<uint8_t>(i);
    return VxTemplate2TemplateMatch(sample, finger.get(), order != nullptr ? order : identity, kH, kW, &info, code);
  }

  ScopedImageSize size_{kW, kH};
  Script script_;
  VxTwoTemplateMatcher before_ = nullptr;
};

// ---- the rules ------------------------------------------------------------------------------

// Geometry of each scenario (match shift m, candidate shift c, k = c - m; C1 = rows 0..195-my,
// C2 = rows ky..195 or columns kx..40):
//   m (0,40), k (0,100): area2 3800, inter 2200, ratio 0.579, coinArea1 6200, U 7800
//   m (0,40), k (0,130): area2 2600, inter 1000, ratio 0.385
//   m (0,40), k (0,146): area2 1960, inter 360, ratio 0.184
//   m (0,40), k (0,160): area2 1400, inter 0, shortSide 35
//   m (20,0), k (26,0):  area2 14·195, inter 0, shortSide 14; k (25,0): shortSide 15
//   m (0,100), k (0,94.984375): area2 4000.625, inter 0.625 (a sliver), coinArea1 3800
TEST_F(CrossCheckTest, EveryRuleOnAHandComputedGeometry) {
  struct Case {
    const char* name;
    float mx, my;
    std::vector<CandidateSpec> cands;
    std::vector<Answer> answers;
    int32_t matchScore;
    uint8_t quality;
    int32_t ret;
    int16_t code;
    size_t calls;
  };
  const CandidateSpec k100{0, 140}, k130{0, 170}, k146{0, 186}, k160{0, 200}, strip14{46, 0}, strip15{45, 0};
  const std::vector<Case> cases = {
      {"11: s1 above 12", 0, 40, {k100}, {{1, 13}}, 8, 80, 1, 11, 1},
      {"11: s2 above 6 on the border features", 0, 40, {k100}, {{1, 3}, {1, 7}}, 8, 80, 1, 11, 2},
      {"21: weighted evidence above 12 per union pixel", 0, 40, {k100}, {{1, 3}, {1, 2, 60}}, 20, 80, 1, 21, 2},
      {"contradiction at once: r2 below 0.7", 0, 40, {k100, k100}, {{1, 3}, {1, 2, 60}, {1, 13}}, 8, 80, -1, -31, 2},
      {"51: ratio at least 0.45, r2 above 0.95", 0, 40, {k100}, {{1, 3}, {1, 2, 0}}, 8, 80, 1, 51, 2},
      {"41: ratio 0.23..0.45, r2 above 0.87", 0, 40, {k130}, {{1, 3}, {1, 2, 15}}, 8, 80, 1, 41, 2},
      {"31: ratio below 0.23, r2 above 0.8", 0, 40, {k146}, {{1, 3}, {1, 2, 30}}, 8, 80, 1, 31, 2},
      {"no rule: ratio 0.23..0.45 with r2 0.82", 0, 40, {k130}, {{1, 3, 30}, {1, 2, 30}}, 8, 80, 0, 10, 2},
      {"61: few valid pixels, a sliver of overlap, s2 > 0",
       0,
       100,
       {{0, 194.984375f, 0, 500}},
       {{1, 3}, {1, 2, 40}},
       8,
       80,
       1,
       61,
       2},
      {"few valid pixels without s2: next candidate",
       0,
       100,
       {{0, 194.984375f, 0, 500}},
       {{1, 3}, {0, 0}},
       8,
       80,
       0,
       10,
       2},
      {"ratio above 0.7: next candidate", 0, 40, {{0, 100}}, {{1, 3}, {0, 0}}, 8, 80, 0, 10, 2},
      {"71: low quality, s1 5, ratio below 0.2, r1 above 0.85", 0, 40, {k146}, {{1, 5, 10}, {0, 0}}, 8, 50, 1, 71, 2},
      {"no 71 at quality 55", 0, 40, {k146}, {{1, 5, 10}, {0, 0}}, 8, 55, 0, 10, 2},
      {"81: s1 at least 6", 0, 40, {k146}, {{1, 6, 60}, {0, 0}}, 8, 80, 1, 81, 2},
      {"91: s1 5, no overlap, short side 14, r1 above 0.8", 20, 0, {strip14}, {{1, 5, 20}}, 8, 80, 1, 91, 1},
      {"101: s1 5, no overlap, short side 35, r1 above 0.9", 0, 40, {k160}, {{1, 5, 10}}, 8, 80, 1, 101, 1},
      {"pending contradiction alone: r1 below 0.7", 0, 40, {k160}, {{1, 5, 60}}, 8, 80, -1, -31, 1},
      {"pending contradiction overridden by a later confirmation",
       0,
       40,
       {k160, k100},
       {{1, 5, 60}, {1, 13}},
       8,
       80,
       1,
       11,
       2},
      {"pending contradiction outlives undecided candidates",
       0,
       40,
       {k160, k160, k160},
       {{1, 5, 60}, {1, 3, 40}, {1, 3, 40}},
       8,
       80,
       -1,
       -31,
       3},
      {"111: short side below 15, r1 above 0.8", 20, 0, {strip14}, {{1, 3, 20}}, 8, 80, 1, 111, 1},
      {"121 not 111: short side exactly 15", 20, 0, {strip15}, {{1, 3, 20}}, 8, 80, 1, 121, 1},
      {"121: short side 14, r1 0.77, ratio below 0.3", 20, 0, {strip14}, {{1, 3, 40}}, 8, 80, 1, 121, 1},
      {"s1 5 without a decision (r1 0.796) falls to 121", 20, 0, {strip14}, {{1, 5, 35}}, 8, 80, 1, 121, 1},
      {"two undecided (s1 1..5): 2 and code 12", 0, 40, {k160, k160}, {{1, 3, 40}, {1, 4, 40}}, 8, 80, 2, 12, 2},
      {"one undecided: 0", 0, 40, {k160}, {{1, 3, 40}}, 8, 80, 0, 10, 1},
      {"two without a match, short side 35: counted", 0, 40, {k160, k160}, {{0, 0}, {0, 0}}, 8, 80, 2, 12, 2},
      {"two without a match, short side 14: not counted", 20, 0, {strip14, strip14}, {{0, 0}, {0, 0}}, 8, 80, 0, 10, 2},
      {"failed comparisons count whatever the short side",
       20,
       0,
       {strip14, strip14},
       {{-1, 0}, {-2, 0}},
       8,
       80,
       2,
       12,
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Finger finger(c.cands);
    OwnedSubTemplate sample = BuildSubTemplate(Recipe(-1, c.quality));
    script_ = Script(c.answers);
    int16_t code = VX_CROSS_CODE_NONE;
    EXPECT_EQ(Run(finger, sample.get(), c.mx, c.my, c.matchScore, &code), c.ret);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(script_.calls.size(), c.calls);
    for (const Call& call : script_.calls) {
      EXPECT_EQ(call.recallMode, 1);
      EXPECT_EQ(call.altArg, 1);
    }
  }
}

// The second comparison sees only the sample features the match pose puts on or outside the
// matched sub-template's border (within 5 pixels).
TEST_F(CrossCheckTest, SecondComparisonUsesTheBorderFeatures) {
  Finger finger({{0, 140}});
  SubTemplateRecipe r = Recipe(-1, 80, 0, 0);
  // Under the match shift (0, 40): rows 100, 151 and 160 go to 140, 191 (border) and 200 (outside).
  r.maxima = {MakeFeature(20, 100, 0), MakeFeature(20, 151, 0), MakeFeature(20, 160, 0)};
  r.minima = {MakeFeature(2, 100, 0), MakeFeature(20, 120, 0)};  // column 2: within 5 of the left border
  OwnedSubTemplate sample = BuildSubTemplate(r);
  script_ = Script({{1, 3}, {1, 7}});
  int16_t code = VX_CROSS_CODE_NONE;
  EXPECT_EQ(Run(finger, sample.get(), 0, 40, 8, &code), 1);
  ASSERT_EQ(script_.calls.size(), 2u);
  // The sample's cross template: all five lie in the candidate's window under the prediction
  // (rows shift by -100; row 100 maps to 0, 120 to 20, ...) except none; the border selection then
  // keeps rows 151 and 160 of the first list and column 2 of the second.
  EXPECT_EQ(script_.calls[0].sampleN[0] + script_.calls[0].sampleN[1], 5);
  EXPECT_EQ(script_.calls[1].sampleN[0], 2);
  EXPECT_EQ(script_.calls[1].sampleN[1], 1);
  EXPECT_EQ(script_.calls[0].sampleFeatBufSize, VX_CROSS_FEATURE_BYTES);
}

TEST_F(CrossCheckTest, CandidatesThatAreNeverExamined) {
  OwnedSubTemplate sample = BuildSubTemplate(Recipe(-1, 80));
  struct Case {
    const char* name;
    std::vector<CandidateSpec> cands;
    float mx, my;
  };
  const std::vector<Case> cases = {
      {"a finger with a single sub-template", {}, 0, 40},
      {"another reference group, however much it overlaps", {{0, 40, 1}}, 0, 40},
      {"area2 exactly 800", {{0, 215}}, 0, 40},  // k = 175: 40 x 20
      {"candidate valid pixels 399", {{0, 100, 0, 399}}, 0, 40},
      {"predicted apart", {{0, 400}}, 0, 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Finger finger(c.cands);
    script_ = Script({{1, 13}});
    int16_t code = VX_CROSS_CODE_NONE;
    EXPECT_EQ(Run(finger, sample.get(), c.mx, c.my, 8, &code), 0);
    EXPECT_EQ(code, VX_CROSS_CODE_NONE);
    EXPECT_TRUE(script_.calls.empty());
  }
}

TEST_F(CrossCheckTest, BoundariesOfTheCheapTests) {
  struct Case {
    const char* name;
    CandidateSpec cand;
    int32_t sampleValid;
    Answer first;
    int32_t ret;
    int16_t code;
    size_t calls;
  };
  const std::vector<Case> cases = {
      {"area2 just above 800", {0, 214.9f}, -1, {1, 13}, 1, 11, 1},
      {"area2 exactly 800", {0, 215}, -1, {1, 13}, 0, 10, 0},
      {"candidate valid pixels 400", {0, 100, 0, 400}, -1, {1, 13}, 1, 11, 1},
      {"candidate valid pixels 399", {0, 100, 0, 399}, -1, {1, 13}, 0, 10, 0},
      {"sample valid pixels 400", {0, 100}, 400, {1, 13}, 1, 11, 1},
      {"sample valid pixels 399", {0, 100}, 399, {1, 13}, 0, 10, 0},
      {"s1 13 confirms at once", {0, 140}, -1, {1, 13}, 1, 11, 1},
      {"s1 12 goes on (then 81)", {0, 140}, -1, {1, 12}, 1, 81, 2},
      {"s1 is the inlier count, not the score", {0, 140}, -1, {50, 3, 40}, 0, 10, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Finger finger({c.cand});
    OwnedSubTemplate sample = BuildSubTemplate(Recipe(c.sampleValid, 80));
    script_ = Script({c.first});
    int16_t code = VX_CROSS_CODE_NONE;
    EXPECT_EQ(Run(finger, sample.get(), 0, 40, 8, &code), c.ret);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(script_.calls.size(), c.calls);
  }
}

// A candidate that is its own reference is placed by the match record's reference pose alone.
TEST_F(CrossCheckTest, ACandidateThatIsItsOwnReferenceUsesTheRecordsReferencePose) {
  Finger finger({{0, 0, 0}});
  // Sub-template 1 holds refIndex 1 (its own reference) and a refPose far away; the record says
  // the match belongs to group 1 with the reference pose a shift of 60 rows.
  ST_VeltEnrollTemplate* e = finger.get();
  e->subtemplates[1].refIndex = 1;
  e->subtemplates[1].refPose = Shift(0, 5000);
  OwnedSubTemplate sample = BuildSubTemplate(Recipe(-1, 80));
  ST_CrossCheckInfo info{};
  info.refIndex = 1;
  info.matchIndex = 0;
  info.matchScore = 8;
  info.matchPose = Shift(0, 40);
  info.refPose = Shift(0, 60);
  script_ = Script({{1, 13}});
  script_.matchPose = info.refPose;
  const uint8_t order[VX_MAX_SUBTEMPLATES] = {0, 1};
  int16_t code = VX_CROSS_CODE_NONE;
  EXPECT_EQ(VxTemplate2TemplateMatch(sample.get(), e, order, kH, kW, &info, &code), 1);
  EXPECT_EQ(code, 11);
  EXPECT_EQ(script_.calls.size(), 1u);
}

// Positions in the priority list beyond the finger's count, and a count above 96, never reach
// past the 96 sub-templates.
TEST_F(CrossCheckTest, ListIndicesAndCountsOutOfRange) {
  Finger finger({{0, 140}});
  finger.get()->currentSubtemplatesNum = 300;  // damaged: counts as 96
  OwnedSubTemplate sample = BuildSubTemplate(Recipe(-1, 80));
  // Every position but the last names a slot from 96 on; the last names slot 1.
  uint8_t order[VX_MAX_SUBTEMPLATES];
  for (uint32_t i = 0; i < VX_MAX_SUBTEMPLATES; ++i)
    order[i] = i + 1 < VX_MAX_SUBTEMPLATES ? static_cast<uint8_t>(96 + i) : 1;
  script_ = Script({{1, 3, 40}, {0, 0}});
  int16_t code = VX_CROSS_CODE_NONE;
  EXPECT_EQ(Run(finger, sample.get(), 0, 40, 8, &code, order), 0);
  EXPECT_EQ(script_.calls.size(), 2u);
}

TEST_F(CrossCheckTest, RefusalsLeaveTheCodeAlone) {
  Finger finger({{0, 140}});
  OwnedSubTemplate sample = BuildSubTemplate(Recipe(-1, 80));
  ST_CrossCheckInfo info{};
  info.matchPose = Shift(0, 40);
  info.refPose = info.matchPose;
  uint8_t order[VX_MAX_SUBTEMPLATES] = {0, 1};
  struct Case {
    const char* name;
    const ST_SubTemplate* sample;
    const ST_VeltEnrollTemplate* enrolled;
    const uint8_t* order;
    const ST_CrossCheckInfo* info;
  };
  const Case cases[] = {
      {"no sample", nullptr, finger.get(), order, &info},
      {"no enrolled template", sample.get(), nullptr, order, &info},
      {"no order list", sample.get(), finger.get(), nullptr, &info},
      {"no match record", sample.get(), finger.get(), order, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_.Clear();
    int16_t code = 77;
    EXPECT_EQ(VxTemplate2TemplateMatch(c.sample, c.enrolled, c.order, kH, kW, c.info, &code), -1);
    EXPECT_EQ(code, 77);
    EXPECT_EQ(LogTexts(), std::vector<std::string>{"veltrix-lib:VxTemplate2TemplateMatch...input err\n"});
  }
  EXPECT_EQ(VxTemplate2TemplateMatch(sample.get(), finger.get(), order, kH, kW, &info, nullptr), -1);
  EXPECT_TRUE(script_.calls.empty());

  // Every refused block: a refused cross template gives -2 with the code untouched; any other
  // refusal costs at most the candidate (never a comparison on half-made inputs).
  int refusedTemplates = 0;
  vxtest::ForEachAllocFailure([&] {
    script_ = Script({{1, 13}});
    script_.matchPose = info.matchPose;
    log_.Clear();
    int16_t code = 77;
    const int32_t ret = VxTemplate2TemplateMatch(sample.get(), finger.get(), order, kH, kW, &info, &code);
    if (ret == -2) {
      ++refusedTemplates;
      EXPECT_EQ(code, 77);
      EXPECT_TRUE(script_.calls.empty());
      ASSERT_FALSE(LogTexts().empty());
      EXPECT_EQ(LogTexts().back(), "veltrix-lib:VxTemplate2TemplateMatch...VxSafeAlloc() == NULL, ret = -2\n");
    } else if (ret == 0) {
      EXPECT_TRUE(VxTestAllocFaultFired());
      EXPECT_EQ(code, 77);
      EXPECT_TRUE(script_.calls.empty());
    } else {
      EXPECT_EQ(ret, 1);
      EXPECT_EQ(code, 11);
    }
  });
  EXPECT_GE(refusedTemplates, 8);  // each block of both cross templates
}

// A mask that cannot be counted (a frame above 65,535 pixels here) passes the candidate over
// rather than reading the failure as a large count.
TEST_F(CrossCheckTest, AnUncountedCandidateIsPassedOver) {
  ScopedImageSize big(256, 256);
  auto record = std::make_unique<ST_VeltEnrollTemplate>();
  std::memset(record.get(), 0, sizeof(*record));
  OwnedSubTemplate t0 = BuildSubTemplate(Recipe(-1, 80)), t1 = BuildSubTemplate(Recipe(-1, 80));
  t1->refPose = Shift(0, 100);
  record->subtemplates[0] = *t0.get();
  record->subtemplates[1] = *t1.get();
  record->currentSubtemplatesNum = 2;
  OwnedSubTemplate sample = BuildSubTemplate(Recipe(-1, 80));
  ST_CrossCheckInfo info{};
  info.matchPose = Shift(0, 40);
  info.refPose = info.matchPose;
  script_ = Script({{1, 13}});
  script_.matchPose = info.matchPose;
  const uint8_t order[VX_MAX_SUBTEMPLATES] = {0, 1};
  int16_t code = VX_CROSS_CODE_NONE;
  EXPECT_EQ(VxTemplate2TemplateMatch(sample.get(), record.get(), order, 256, 256, &info, &code), 0);
  EXPECT_EQ(code, VX_CROSS_CODE_NONE);
  EXPECT_TRUE(script_.calls.empty());
}

TEST_F(CrossCheckTest, TheFingerAndTheSampleAreNotChanged) {
  Finger finger({{0, 140}, {0, 170}, {0, 186}, {46, 0}});
  OwnedSubTemplate sample = BuildSubTemplate(Recipe(-1, 50, 40, 30));
  const std::vector<uint8_t> before = Snapshot(finger.get(), sample.get());
  script_ = Script({{1, 3}, {1, 2, 30}, {1, 3, 30}, {1, 2, 30}, {1, 5, 60}, {0, 0}, {1, 4, 40}});
  int16_t code = VX_CROSS_CODE_NONE;
  Run(finger, sample.get(), 0, 40, 8, &code);
  EXPECT_GE(script_.calls.size(), 3u);
  EXPECT_EQ(Snapshot(finger.get(), sample.get()), before);
}

// ---- cross templates ------------------------------------------------------------------------

TEST_F(CrossCheckTest, CrossTemplateRecord) {
  ST_SubTemplate* t = VxSafeAllocTemplateForCopy();
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->featBufSize, VX_CROSS_FEATURE_BYTES);
  EXPECT_EQ(t->N[0] + t->N[1], 0);
  EXPECT_NE(t->pTemplateFeature, nullptr);
  EXPECT_EQ(t->binBufSize, VxBinBufSizeFor(kW, kH));
  EXPECT_EQ(t->maskBufSize, VxMaskBufSizeFor(kW, kH));
  VxDestroySubTemplate(t);
  int refused = 0;
  vxtest::ForEachAllocFailure([&] {
    log_.Clear();
    ST_SubTemplate* r = VxSafeAllocTemplateForCopy();
    if (VxTestAllocFaultFired()) {
      ++refused;
      EXPECT_EQ(r, nullptr);
      ASSERT_FALSE(LogTexts().empty());
      EXPECT_EQ(LogTexts().back(), "veltrix-lib:VxSafeAllocTemplateForCopy...VxSafeAlloc() == NULL\n");
    }
    VxDestroySubTemplate(r);
  });
  EXPECT_EQ(refused, 4);  // record, binary image, mask, feature buffer
}

TEST_F(CrossCheckTest, CrossTemplateWindowAndMargins) {
  // Features by where the pose puts them; the window is -mx <= x' <= W + mx, -my <= y' < H + my.
  struct Case {
    const char* name;
    ST_HMatrix pose;
    float x, y;
    bool kept;
  };
  const float W = kW, H = kH;
  const std::vector<Case> cases = {
      {"inside", Shift(0, 0), 20, 100, true},
      {"x' = -5", Shift(-25, 0), 20, 100, true},
      {"x' = -5.01", Shift(-25.01f, 0), 20, 100, false},
      {"x' = W + 5 (inclusive)", Shift(W + 5 - 20, 0), 20, 100, true},
      {"x' just past W + 5", Shift(W + 5.01f - 20, 0), 20, 100, false},
      {"y' = -5", Shift(0, -105), 20, 100, true},
      {"y' = -5.01", Shift(0, -105.01f), 20, 100, false},
      {"y' = H + 5 (exclusive)", Shift(0, H + 5 - 100), 20, 100, false},
      {"y' = H + 4.99", Shift(0, H + 4.99f - 100), 20, 100, true},
      // |m0| = 0.5 > 0.2: mx = 5 / 0.5 = 10; |m1| = 0.1 <= 0.2: my = 5.
      {"scaled: x' = -10", ST_HMatrix{{0.5f, 0.1f, -20, 0, 1, 0, 0, 0, 1}, 0}, 0, 100, true},
      {"scaled: x' = -10.5", ST_HMatrix{{0.5f, 0.1f, -20.5f, 0, 1, 0, 0, 0, 1}, 0}, 0, 100, false},
      // |m1| = 0.5: my = 10 (truncated from 5 / 0.5).
      {"sheared: y' = -10", ST_HMatrix{{1, 0.5f, -50, 0, 1, -110, 0, 0, 1}, 0}, 20, 100, true},
      {"sheared: y' = -10.5", ST_HMatrix{{1, 0.5f, -50, 0, 1, -110.5f, 0, 0, 1}, 0}, 20, 100, false},
      // 5 / 0.3 = 16.67 truncates to 16.
      {"margin truncated: x' = -16", ST_HMatrix{{0.3f, 0, -16, 0, 1, 0, 0, 0, 1}, 0}, 0, 100, true},
      {"margin truncated: x' = -16.5", ST_HMatrix{{0.3f, 0, -16.5f, 0, 1, 0, 0, 0, 1}, 0}, 0, 100, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SubTemplateRecipe r = Recipe(-1, 80, 0, 0);
    r.maxima = {MakeFeature(c.x, c.y, 0.25f)};
    r.minima = {MakeFeature(20, 100, 0.5f)};  // the second list: kept when the first is
    OwnedSubTemplate src = BuildSubTemplate(r);
    ST_SubTemplate* dst = VxSafeAllocTemplateForCopy();
    ASSERT_NE(dst, nullptr);
    EXPECT_EQ(VxInitCrossTemplate(src.get(), &c.pose, kW, kH, dst), 0);
    EXPECT_EQ(dst->N[0], c.kept ? 1 : 0);
    if (c.kept) {
      EXPECT_EQ(std::memcmp(dst->pTemplateFeature, src->pTemplateFeature, sizeof(ST_Feature)), 0);
    }
    EXPECT_EQ(dst->featBufSize, VX_CROSS_FEATURE_BYTES);
    EXPECT_EQ(std::memcmp(dst->templateBinDiscr, src->templateBinDiscr, src->binBufSize), 0);
    EXPECT_EQ(std::memcmp(dst->templatePixValid, src->templatePixValid, src->maskBufSize), 0);
    EXPECT_EQ(dst->quality, src->quality);
    EXPECT_EQ(std::memcmp(&dst->refPose, &src->refPose, sizeof(ST_HMatrix)), 0);
    VxDestroySubTemplate(dst);
  }
}

// More than 250 features in the window: the first 250 in their order, the message, and not a
// byte written past the 11000-byte buffer.
TEST_F(CrossCheckTest, CrossTemplateTakesAtMost250Features) {
  SubTemplateRecipe r = Recipe(-1, 80, 0, 0);
  for (int i = 0; i < 180; ++i) r.maxima.push_back(MakeFeature(1.0f + i % 39, 1.0f + i, 0.01f * i));
  for (int i = 0; i < 120; ++i) r.minima.push_back(MakeFeature(2.0f + i % 37, 190.0f - i, -0.01f * i));
  OwnedSubTemplate src = BuildSubTemplate(r);

  constexpr size_t kGuard = 512;
  std::vector<uint8_t> buffer(VX_CROSS_FEATURE_BYTES + kGuard, 0xA5);
  ST_SubTemplate* dst = VxSafeAllocTemplateForCopy();
  ASSERT_NE(dst, nullptr);
  ST_Feature* own = dst->pTemplateFeature;
  dst->pTemplateFeature = reinterpret_cast<ST_Feature*>(buffer.data());
  log_.Clear();
  EXPECT_EQ(VxInitCrossTemplate(src.get(), &kVxIdentityPose, kW, kH, dst), 0);
  EXPECT_EQ(dst->N[0], 180);
  EXPECT_EQ(dst->N[1], 70);
  EXPECT_EQ(std::memcmp(buffer.data(), src->pTemplateFeature, VX_CROSS_FEATURE_BYTES), 0);
  for (size_t i = VX_CROSS_FEATURE_BYTES; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0xA5) << i;
  EXPECT_EQ(LogTexts(), std::vector<std::string>{"veltrix-lib:VxInitCrossTemplate...leak out of range\n"});
  dst->pTemplateFeature = own;
  VxDestroySubTemplate(dst);

  // Through the check: the sample's cross template holds 250.
  Finger finger({{0, 140}});
  script_ = Script({{1, 13}});
  int16_t code = VX_CROSS_CODE_NONE;
  log_.Clear();
  EXPECT_EQ(Run(finger, src.get(), 0, 40, 8, &code), 1);
  ASSERT_EQ(script_.calls.size(), 1u);
  EXPECT_LE(script_.calls[0].sampleN[0] + script_.calls[0].sampleN[1], 250);
}

TEST_F(CrossCheckTest, CrossTemplateRefusals) {
  OwnedSubTemplate src = BuildSubTemplate(Recipe(-1, 80));
  ST_SubTemplate* dst = VxSafeAllocTemplateForCopy();
  ASSERT_NE(dst, nullptr);
  ST_HMatrix pose = kVxIdentityPose;
  const std::vector<uint8_t> untouched = Bytes(dst, sizeof(*dst));
  struct Case {
    const char* name;
    void (*damage)(ST_SubTemplate* src, ST_SubTemplate* dst);
  };
  const Case cases[] = {
      {"source image size differs", [](ST_SubTemplate* s, ST_SubTemplate*) { s->binBufSize += 8; }},
      {"source mask size differs", [](ST_SubTemplate* s, ST_SubTemplate*) { s->maskBufSize -= 1; }},
      {"source without features", [](ST_SubTemplate* s, ST_SubTemplate*) { s->pTemplateFeature = nullptr; }},
      {"source counts beyond its buffer", [](ST_SubTemplate* s, ST_SubTemplate*) { s->N[1] = 200; }},
      {"destination is not a cross template", [](ST_SubTemplate*, ST_SubTemplate* d) { d->featBufSize = 440; }},
      {"destination without a mask", [](ST_SubTemplate*, ST_SubTemplate* d) { d->templatePixValid = nullptr; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ST_SubTemplate s = *src.get(), d = *dst;
    c.damage(&s, &d);
    const std::vector<uint8_t> before = Bytes(&d, sizeof(d));
    EXPECT_EQ(VxInitCrossTemplate(&s, &pose, kW, kH, &d), -1);
    EXPECT_EQ(Bytes(&d, sizeof(d)), before);
  }
  EXPECT_EQ(VxInitCrossTemplate(nullptr, &pose, kW, kH, dst), -1);
  EXPECT_EQ(VxInitCrossTemplate(src.get(), nullptr, kW, kH, dst), -1);
  EXPECT_EQ(VxInitCrossTemplate(src.get(), &pose, kW, kH, nullptr), -1);
  EXPECT_EQ(Bytes(dst, sizeof(*dst)), untouched);
  VxDestroySubTemplate(dst);
}

// The matcher compares cross templates (a feature buffer larger than their counts) as it compares
// the sub-templates they came from.
TEST_F(CrossCheckTest, TheMatcherTakesCrossTemplates) {
  VxSetTwoTemplateMatcher(before_);
  SubTemplateRecipe r = vxtest::RandomSubTemplateRecipe(11, 40, 40);
  for (auto* list : {&r.maxima, &r.minima})
    for (ST_Feature& f : *list) f.x = std::min(f.x, float(kW - 1));
  OwnedSubTemplate a = BuildSubTemplate(r), b = BuildSubTemplate(r);
  ST_SubTemplate* ca = VxSafeAllocTemplateForCopy();
  ST_SubTemplate* cb = VxSafeAllocTemplateForCopy();
  ASSERT_TRUE(ca != nullptr && cb != nullptr);
  ASSERT_EQ(VxInitCrossTemplate(a.get(), &kVxIdentityPose, kW, kH, ca), 0);
  ASSERT_EQ(VxInitCrossTemplate(b.get(), &kVxIdentityPose, kW, kH, cb), 0);
  ASSERT_EQ(ca->N[0] + ca->N[1], a->N[0] + a->N[1]);
  ST_HMatrix h1 = kVxIdentityPose, h2 = kVxIdentityPose;
  const int32_t direct = VxVerifyTwoTemplate(a.get(), b.get(), &h1, 1, 1);
  const int32_t cross = VxVerifyTwoTemplate(ca, cb, &h2, 1, 1);
  EXPECT_GT(direct, 0);
  EXPECT_EQ(cross, direct);
  VxDestroySubTemplate(cb);
  VxDestroySubTemplate(ca);
}

// ---- the valid-pixel count ------------------------------------------------------------------

TEST_F(CrossCheckTest, ValidPixelCountMatchesAFloatReferenceOnRandomRigidPoses) {
  std::mt19937 g(777);
  std::uniform_real_distribution<float> angle(-0.5f, 0.5f), shift(-60.0f, 60.0f);
  for (const auto& [w, h] : std::vector<std::pair<int, int>>{{41, 196}, {196, 40}, {96, 96}, {13, 7}}) {
    const vxtest::Plane<uint8_t> valid = vxtest::RandomPlane<uint8_t>(h, w, 5, 0, 1);
    std::vector<uint8_t> mask(size_t(w) * h / 8 + 1, 0);
    for (int i = 0; i < w * h; ++i)
      if (valid.data[i]) mask[i / 8] |= uint8_t(1u << (i % 8));
    for (int it = 0; it < 60; ++it) {
      const ST_HMatrix pose = Rigid(angle(g), shift(g) * w / 96, shift(g) * h / 96);
      int exact = 0, ambiguous = 0;
      for (int r = 0; r < h; ++r) {
        for (int c = 0; c < w; ++c) {
          if (!valid.at(r, c)) continue;
          const double x = double(pose.m[0]) * c + double(pose.m[1]) * r + pose.m[2];
          const double y = -double(pose.m[1]) * c + double(pose.m[0]) * r + pose.m[5];
          const double fx = std::floor(x), fy = std::floor(y);
          const bool in = fx > -4 && fx <= w + 3 && fy > -4 && fy <= h + 3;
          // Within 0.01 of a window edge the 16.16 coefficients may round the other way.
          auto nearEdge = [](double v, double lo, double hi) {
            return std::fabs(v - (lo + 1)) < 0.01 || std::fabs(v - (hi + 1)) < 0.01;
          };
          if (nearEdge(x, -4, w + 3) || nearEdge(y, -4, h + 3)) ++ambiguous;
          exact += in;
        }
      }
      const int32_t got = VxCountValidOverlapPixels(mask.data(), w, h, &pose);
      EXPECT_LE(std::abs(got - exact), ambiguous) << w << " x " << h << " pose " << it;
    }
  }
}

TEST_F(CrossCheckTest, ValidPixelCountRefusals) {
  std::vector<uint8_t> mask(70000 / 8 + 1, 0xFF);
  EXPECT_EQ(VxCountValidOverlapPixels(nullptr, 10, 10, &kVxIdentityPose), -1);
  EXPECT_EQ(VxCountValidOverlapPixels(mask.data(), 10, 10, nullptr), -1);
  EXPECT_EQ(VxCountValidOverlapPixels(mask.data(), 0, 10, &kVxIdentityPose), -1);
  EXPECT_EQ(VxCountValidOverlapPixels(mask.data(), 256, 256, &kVxIdentityPose), -1);  // 65,536 pixels
  EXPECT_EQ(VxCountValidOverlapPixels(mask.data(), 255, 257, &kVxIdentityPose), 65535);
  EXPECT_EQ(VxCountValidOverlapPixels(mask.data(), 41, 196, &kVxIdentityPose), 41 * 196);
  vxtest::ForEachAllocFailure([&] {
    const int32_t n = VxCountValidOverlapPixels(mask.data(), 41, 196, &kVxIdentityPose);
    EXPECT_EQ(n, VxTestAllocFaultFired() ? -1 : 41 * 196);
  });
}

// ---- border features, pose ratio, clone ------------------------------------------------------

TEST_F(CrossCheckTest, BorderFeatureSelection) {
  SubTemplateRecipe r = Recipe(-1, 80, 0, 0);
  // Under a shift of (+10, +20): x' = x + 10, y' = y + 20.
  r.maxima = {MakeFeature(-5, 80, 0),      // x' = 5: kept
              MakeFeature(-4.9f, 80, 0),   // x' = 5.1: dropped
              MakeFeature(26, 80, 0),      // x' = 36 = W - 5: kept
              MakeFeature(25.9f, 80, 0)};  // x' = 35.9: dropped
  r.minima = {MakeFeature(10, -15, 0),     // y' = 5: kept
              MakeFeature(10, 171, 0),     // y' = 191 = H - 5: kept
              MakeFeature(10, 170.9f, 0),  // dropped
              MakeFeature(10, 300, 0)};    // outside: kept
  OwnedSubTemplate t = BuildSubTemplate(r);
  const ST_HMatrix pose = Shift(10, 20);
  EXPECT_EQ(VxSelectBorderFeatures(t.get(), kW, kH, &pose), 0);
  ASSERT_EQ(t->N[0], 2);
  ASSERT_EQ(t->N[1], 3);
  const float expectX[5] = {-5, 26, 10, 10, 10}, expectY[5] = {80, 80, -15, 171, 300};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(t->pTemplateFeature[i].x, expectX[i]) << i;
    EXPECT_EQ(t->pTemplateFeature[i].y, expectY[i]) << i;
  }
  EXPECT_EQ(VxSelectBorderFeatures(nullptr, kW, kH, &pose), -1);
  EXPECT_EQ(VxSelectBorderFeatures(t.get(), kW, kH, nullptr), -1);
}

TEST_F(CrossCheckTest, PoseConsistencyRatio) {
  struct Case {
    const char* name;
    ST_HMatrix predicted, measured;
    float expected;
  };
  const float area = float(kW * kH);
  const std::vector<Case> cases = {
      {"agreement", Shift(3, -40), Shift(3, -40), 40.0f * 195 / area},
      {"agreement under a rotation", Rigid(0.3f, 5, 7), Rigid(0.3f, 5, 7), 40.0f * 195 / area},
      {"measured 20 rows lower", Shift(3, -40), Shift(3, -20), 40.0f * 175 / area},
      {"measured 10 columns left", Shift(3, -40), Shift(-7, -40), 30.0f * 195 / area},
      {"far apart", Shift(0, 0), Shift(0, 300), 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NEAR(VxCalcRelativeOverlapRatio(&c.predicted, &c.measured, kH, kW), c.expected, 1e-4f);
  }
  EXPECT_EQ(VxCalcRelativeOverlapRatio(nullptr, &kVxIdentityPose, kH, kW), -1.0f);
  EXPECT_EQ(VxCalcRelativeOverlapRatio(&kVxIdentityPose, nullptr, kH, kW), -1.0f);
}

TEST_F(CrossCheckTest, CloneIsADeepCopy) {
  OwnedSubTemplate src = BuildSubTemplate(vxtest::RandomSubTemplateRecipe(3, 20, 10));
  ST_SubTemplate* c = VxCloneSubTemplate(src.get());
  ASSERT_NE(c, nullptr);
  EXPECT_NE(c->pTemplateFeature, src->pTemplateFeature);
  EXPECT_EQ(Bytes(VxSubTemplateBlock(c), VX_SUBTPL_BLOCK_SIZE),
            Bytes(VxSubTemplateBlock(src.get()), VX_SUBTPL_BLOCK_SIZE));
  EXPECT_EQ(Bytes(c->pTemplateFeature, c->featBufSize), Bytes(src->pTemplateFeature, src->featBufSize));
  EXPECT_EQ(Bytes(c->templatePixValid, c->maskBufSize), Bytes(src->templatePixValid, src->maskBufSize));
  VxDestroySubTemplate(c);
  EXPECT_EQ(VxCloneSubTemplate(nullptr), nullptr);
  vxtest::ForEachAllocFailure([&] {
    ST_SubTemplate* r = VxCloneSubTemplate(src.get());
    EXPECT_EQ(r == nullptr, VxTestAllocFaultFired());
    VxDestroySubTemplate(r);
  });
  EXPECT_EQ(VxCrossNoop(), 0);
}

}  // namespace

namespace {

uint32_t gClockMs = 0;
uint32_t TickingClock() { return gClockMs += 7; }

// The messages of a run; the cost line only while the time source is on.
TEST_F(CrossCheckTest, MessagesAndTheCostLine) {
  Finger finger({{0, 200}, {0, 200}});
  OwnedSubTemplate sample = BuildSubTemplate(Recipe(-1, 80));
  for (bool timing : {false, true}) {
    SCOPED_TRACE(timing);
    vxtest::ScopedSetting<uint8_t> on(VxPrintFuncTime, VxSetPrintFuncTime, timing ? 1 : 0);
    vxtest::ScopedSetting<VxClockHook> clock(VxGetClockHook, VxSetClockHook, &TickingClock);
    script_ = Script({{1, 3, 40}, {1, 4, 40}});
    log_.Clear();
    int16_t code = VX_CROSS_CODE_NONE;
    EXPECT_EQ(Run(finger, sample.get(), 0, 40, 8, &code), 2);
    const std::vector<std::string> texts = LogTexts();
    auto has = [&](const std::string& t) { return std::find(texts.begin(), texts.end(), t) != texts.end(); };
    EXPECT_TRUE(has("veltrix-lib:VxTemplate2TemplateMatch...img_area = 8036\n"));
    EXPECT_TRUE(has("veltrix-lib:VxTemplate2TemplateMatch...VxCalcInterSectionContour() = 0\n"));
    EXPECT_TRUE(has("veltrix-lib:VxTemplate2TemplateMatch...coinArea1 = 6200.000000\n"));
    EXPECT_EQ(has("VxTemplate2TemplateMatch... cost time = 7 ms, multinums is = 2"), timing);
  }
}

}  // namespace

namespace {

// A candidate whose cross template cannot be filled is passed over: it is never compared through
// the cross template the previous candidate left behind.
TEST_F(CrossCheckTest, ACandidateWithoutACrossTemplateIsPassedOver) {
  Finger finger({{0, 200}, {0, 200}});
  ST_SubTemplate& broken = finger.get()->subtemplates[2];
  broken.pTemplateFeature = nullptr;  // no feature buffer (its owner keeps the real one)
  broken.N[0] = broken.N[1] = 0;
  broken.featBufSize = 0;
  OwnedSubTemplate sample = BuildSubTemplate(Recipe(-1, 80));
  script_ = Script({{1, 3, 40}, {1, 4, 40}});
  int16_t code = VX_CROSS_CODE_NONE;
  EXPECT_EQ(Run(finger, sample.get(), 0, 40, 8, &code), 0);  // one undecided candidate only
  EXPECT_EQ(code, VX_CROSS_CODE_NONE);
  EXPECT_EQ(script_.calls.size(), 1u);
}

}  // namespace

}  // namespace cross_check_test
