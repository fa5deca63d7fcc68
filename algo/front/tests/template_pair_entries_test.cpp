// The template-pair entry points: comparing two serialised sub-templates (swapped retry, overlap),
// identification of a serialised sub-template, the serialised sub-template of a frame and of the
// last identification, with bad input and refused memory.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "state/vx_alg_infor.h"
#include "state/vx_front_state.h"
#include "front/vx_resources.h"
#include "match/vx_sub_template.h"
#include "front/vx_template_data.h"
#include "front/vx_template_pair_entries.h"
#include "front/vx_template_update.h"
#include "image/vx_alloc.h"
#include "image/vx_test_hooks.h"
#include "match/vx_pose.h"
#include "test_support/vx_scripted_matcher.h"
#include "test_support/vx_synth.h"
#include "test_support/vx_template_fixture.h"

namespace template_pair_entries_test {

namespace {

using vxtest::ScriptedMatcher;

// A tagged sub-template is written into a buffer of exactly VxGetTplSize bytes. The offset must
// end at that size, so the size and the writer agree.
std::vector<uint8_t> Serialised(uint32_t id, uint32_t features = 12) {
  vxtest::TaggedSubTemplate t(id, features);
  std::vector<uint8_t> out(static_cast<size_t>(VxGetTplSize(t.get())));
  uint32_t offset = 0;
  EXPECT_EQ(VxGetSubTplData(out.data(), &offset, t.get()), 0);
  EXPECT_EQ(offset, out.size());
  return out;
}

// Every pair test runs on a 96 x 96 frame, the width the overlap cases assume.
class TemplatePairTest : public vxtest::TemplateTest {
 protected:
  void SetUp() override {
    TemplateTest::SetUp();
    Init(96, 96);
  }
  void TearDown() override {
    // The entries leave gVeltTemplateInputFlag at 1 (checked below), so it is reset here and later
    // tests do not see it set.
    gVeltTemplateInputFlag = 0;
    TemplateTest::TearDown();
  }
};

TEST_F(TemplatePairTest, TwoTemplatesScoreSwapAndOverlap) {
  struct Case {
    const char* name;
    int32_t forward, swapped, threshold;
    ST_HMatrix forwardPose, swappedPose;
    int32_t ret;
    bool swappedCalled, invertedKept;
    uint32_t overlap;
  };
  // A shift of 24 on a 96-wide frame leaves 72 of 96 columns shared, the 75 % overlap below.
  const ST_HMatrix quarter = vxtest::RigidPose(0, 24, 0);  // a quarter of the width off the frame
  const ST_HMatrix half = vxtest::RigidPose(0, 0, 48);
  // At or above threshold the forward result stands with no swap. Below it, a nonzero score tries
  // the swapped order: a better swapped score is accepted with its pose inverted, otherwise the
  // result is -2 with the forward pose and overlap. A zero score tries nothing and reports overlap
  // 0.
  const Case cases[] = {
      {"AtThreshold", 12, 0, 12, kVxIdentityPose, kVxIdentityPose, 0, false, false, 100},
      {"AboveThresholdNoSwap", 20, 30, 12, quarter, kVxIdentityPose, 0, false, false, 75},
      {"WeakSwappedBetter", 5, 13, 12, kVxIdentityPose, half, 0, true, true, 51},  // row 47 rounds to 0
      {"WeakSwappedNotBetter", 5, 5, 12, quarter, half, -2, true, false, 75},
      {"ZeroKeepsOverlapZero", 0, 30, 12, kVxIdentityPose, kVxIdentityPose, -2, false, false, 0},
  };
  const std::vector<uint8_t> a = Serialised(1), b = Serialised(2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedMatcher m;
    m.Set(1, 2, c.forward, c.forwardPose);
    m.Set(2, 1, c.swapped, c.swappedPose);
    float pose[10] = {};
    // 77 shows whether the entry writes overlap in every case, including refusals.
    uint32_t overlap = 77;
    // Fresh copies for each case, so one case's call cannot change the next case's input.
    auto sample = a, tmpl = b;
    EXPECT_EQ(velt_VerifyTwoTemplate(static_cast<uint16_t>(a.size()), sample.data(), static_cast<uint16_t>(b.size()),
                                     tmpl.data(), c.threshold, pose, &overlap),
              c.ret);
    EXPECT_EQ(overlap, c.overlap);
    ASSERT_EQ(m.calls.size(), c.swappedCalled ? 2u : 1u);
    // The forward comparison runs with tag 0 and flow 2; the swapped one runs with tag 1.
    EXPECT_EQ(m.calls[0].tag, 0);
    EXPECT_EQ(m.calls[0].flow, 2u);
    if (c.swappedCalled) {
      EXPECT_EQ(m.calls[1].tag, 1) << "the swapped comparison runs reversed";
    }
    ST_HMatrix expected = c.forwardPose;
    // When the swapped result is kept, the reported pose is the inverse of the swapped pose, i.e.
    // the pose in the forward direction.
    if (c.invertedKept) VxInverseHMatrix(&expected, &c.swappedPose);
    EXPECT_EQ(std::memcmp(pose, &expected, sizeof pose), 0);
    // The entry restores both globals afterwards but leaves the input flag set.
    EXPECT_EQ(gMatchCallTag, 0);
    EXPECT_EQ(gAlgFlow, 0u);
    EXPECT_EQ(gVeltTemplateInputFlag, 1);
  }
}

TEST_F(TemplatePairTest, TwoTemplatesV2ReportsTheScoreAndFailsANegativeOne) {
  ScriptedMatcher m;
  const std::vector<uint8_t> a = Serialised(1), b = Serialised(2);
  auto sample = a, tmpl = b;
  float pose[10] = {};
  uint32_t overlap = 9, score = 9;
  m.Set(1, 2, 14);
  EXPECT_EQ(velt_VerifyTwoTemplate_v2(static_cast<uint16_t>(a.size()), sample.data(), static_cast<uint16_t>(b.size()),
                                      tmpl.data(), 14, pose, &overlap, &score),
            0);
  EXPECT_EQ(score, 14u);
  EXPECT_EQ(overlap, 100u);
  // A negative matcher result is a failure (-2, overlap 0) even when the threshold is 0.
  m.Set(1, 2, -2);
  EXPECT_EQ(velt_VerifyTwoTemplate_v2(static_cast<uint16_t>(a.size()), sample.data(), static_cast<uint16_t>(b.size()),
                                      tmpl.data(), 0, pose, &overlap, &score),
            -2)
      << "a matcher failure is no match even at threshold 0";
  EXPECT_EQ(overlap, 0u);
}

TEST_F(TemplatePairTest, BadSerialisedInputIsNamed) {
  ScriptedMatcher m;
  std::vector<uint8_t> a = Serialised(1), b = Serialised(2);
  float pose[10] = {};
  uint32_t overlap = 0;
  const auto n = [](const std::vector<uint8_t>& v) { return static_cast<uint16_t>(v.size()); };
  EXPECT_EQ(velt_VerifyTwoTemplate(n(a), nullptr, n(b), b.data(), 1, pose, &overlap), -1);
  EXPECT_EQ(velt_VerifyTwoTemplate(n(a), a.data(), n(b), nullptr, 1, pose, &overlap), -1);
  EXPECT_EQ(velt_VerifyTwoTemplate(n(a), a.data(), n(b), b.data(), 1, nullptr, &overlap), -1);
  // A truncated sample is named -3 and a bad template -4, so callers can tell which input failed.
  EXPECT_EQ(velt_VerifyTwoTemplate(static_cast<uint16_t>(n(a) - 1), a.data(), n(b), b.data(), 1, pose, &overlap), -3)
      << "truncated sample";
  EXPECT_EQ(velt_VerifyTwoTemplate(n(a), a.data(), 100, b.data(), 1, pose, &overlap), -4) << "truncated template";
  std::vector<uint8_t> corrupt = b;
  // Flipping bit 6 of byte 4 changes featBufSize, which no longer equals the feature count x 44.
  corrupt[4] ^= 0x40;  // featBufSize no longer the feature count's
  EXPECT_EQ(velt_VerifyTwoTemplate(n(a), a.data(), n(b), corrupt.data(), 1, pose, &overlap), -4);
  // No bad input reaches the matcher, and the flow global is left at 0.
  EXPECT_TRUE(m.calls.empty());
  EXPECT_EQ(gAlgFlow, 0u);

  uint8_t fid = 3, upd = 3;
  EXPECT_EQ(velt_IdentifyFrrFarByTpl(nullptr, &upd, n(a), a.data()), -1);
  EXPECT_EQ(velt_IdentifyFrrFarByTpl(&fid, &upd, n(a), nullptr), -1);
  // Identification refuses a truncated sample with -1 and reports fid 255 and upd 0.
  EXPECT_EQ(velt_IdentifyFrrFarByTpl(&fid, &upd, static_cast<uint16_t>(n(a) - 1), a.data()), -1);
  EXPECT_EQ(fid, 255);
  EXPECT_EQ(upd, 0);
}

TEST_F(TemplatePairTest, IdentifyByTemplateWithoutAMatch) {
  ScriptedMatcher m;
  vxtest::FillFinger(0, 3, 11, 12);
  // Distinct reserved values for the enrolled slots; the matcher finds no match for them in any
  // case.
  for (uint32_t i = 0; i < 3; ++i) gEnrolledTemplate[0]->subtemplates[i].reserved = 100 + i;
  std::vector<uint8_t> a = Serialised(1);
  uint8_t fid = 0, upd = 9;
  // With no match the result is -2 and the outputs take the same no-match values as on refusal.
  EXPECT_EQ(velt_IdentifyFrrFarByTpl(&fid, &upd, static_cast<uint16_t>(a.size()), a.data()), -2);
  EXPECT_EQ(fid, 255);
  EXPECT_EQ(upd, 0);
  EXPECT_FALSE(m.calls.empty());
  EXPECT_EQ(m.calls[0].flow, 2u);
  EXPECT_EQ(gAlgFlow, 0u);
  EXPECT_EQ(gVeltTemplateInputFlag, 1);
}

TEST_F(TemplatePairTest, FrameAndLastIdentificationTemplates) {
  vxtest::SynthFrameOptions o;
  auto frame = vxtest::SynthFingerFrame(o);
  std::vector<uint8_t> out(64 * 1024);
  uint32_t size = 5;
  EXPECT_EQ(velt_GetImageTemplate(nullptr, &size, out.data()), -1);
  EXPECT_EQ(velt_GetImageTemplate(frame.data.data(), &size, nullptr), -1);
  ASSERT_EQ(velt_GetImageTemplate(frame.data.data(), &size, out.data()), 0);
  // A frame's template holds at least the 489-byte header.
  ASSERT_GT(size, 489u);
  ST_SubTemplate* back = VxCreateSubTemplate();
  uint32_t offset = 0;
  EXPECT_EQ(VxInitSubTplData(size, out.data(), &offset, back), 0);
  EXPECT_EQ(offset, size);
  // The reader consumes exactly the bytes written, and VxGetTplSize of the read-back record gives
  // that count.
  EXPECT_EQ(static_cast<uint32_t>(VxGetTplSize(back)), size) << "the size a caller must provide";
  VxDestroySubTemplate(back);

  EXPECT_EQ(velt_GetLastImageTemplate(nullptr, out.data()), -1);
  ASSERT_NE(gTemplateBackup, nullptr);
  // Tags the held backup, from which the last identification's template is written.
  vxtest::TagSubTemplate(gTemplateBackup, 42);
  EXPECT_EQ(velt_GetLastImageTemplate(&size, out.data()), 0);
  EXPECT_EQ(static_cast<uint32_t>(VxGetTplSize(gTemplateBackup)), size);
  // Once the resources are destroyed there is no backup: -2 with size 0.
  velt_SensorResourceDestroy();
  size = 7;
  EXPECT_EQ(velt_GetLastImageTemplate(&size, out.data()), -2);
  EXPECT_EQ(size, 0u);
}

TEST_F(TemplatePairTest, LastTemplateBeforeInitialisation) {
  velt_SensorResourceDestroy();
  // Recreated resources hold no last template yet, so the call answers -2.
  ASSERT_EQ(velt_SensorResourceCreate(), 0);
  std::vector<uint8_t> out(4096);
  uint32_t size = 0;
  EXPECT_EQ(velt_GetLastImageTemplate(&size, out.data()), -2);
  uint8_t fid = 0, upd = 0;
  // Identification before the library is initialised is refused with -1.
  EXPECT_EQ(velt_IdentifyFrrFarByTpl(&fid, &upd, 4, out.data()), -1) << "library not initialised";
}

TEST_F(TemplatePairTest, EveryEntryLeakFreeWhenMemoryIsRefused) {
  ScriptedMatcher m;
  // Forward 3 is below threshold 8 and swapped 9 is above it, so the first entry goes down the
  // swapped path and its pose inversion.
  m.Set(1, 2, 3);
  m.Set(2, 1, 9, vxtest::RigidPose(0.2f, 1, 1));
  const std::vector<uint8_t> a = Serialised(1), b = Serialised(2);
  vxtest::FillFinger(0, 2, 5, 12);
  std::vector<uint8_t> out(64 * 1024);
  const auto n = [](const std::vector<uint8_t>& v) { return static_cast<uint16_t>(v.size()); };
  const std::function<void()> entries[] = {
      [&] {
        auto sample = a, tmpl = b;
        float pose[10] = {};
        uint32_t overlap = 0;
        const int32_t r = velt_VerifyTwoTemplate(n(a), sample.data(), n(b), tmpl.data(), 8, pose, &overlap);
        // Under an injected failure the first entry may answer any of these codes, but it must not
        // leak or leave the flow set.
        EXPECT_TRUE(r == 0 || r == -1 || r == -3 || r == -4) << r;
      },
      [&] {
        auto sample = a, tmpl = b;
        float pose[10] = {};
        uint32_t overlap = 0, score = 0;
        velt_VerifyTwoTemplate_v2(n(a), sample.data(), n(b), tmpl.data(), 8, pose, &overlap, &score);
      },
      [&] {
        auto sample = a;
        uint8_t fid = 0, upd = 0;
        const int32_t r = velt_IdentifyFrrFarByTpl(&fid, &upd, n(a), sample.data());
        EXPECT_TRUE(r == -1 || r == -2) << r;
      },
  };
  for (const auto& entry : entries) {
    entry();  // a first run makes the caches that live until the library is destroyed
    vxtest::ForEachAllocFailure([&] {
      entry();
      // gAlgFlow must be back at 0 after every failure path.
      EXPECT_EQ(gAlgFlow, 0u);
    });
  }
  // The frame's template: the record refused at each of its requests (extraction's own refusals
  // are extraction's to test).
  vxtest::SynthFrameOptions o;
  const auto frame = vxtest::SynthFingerFrame(o);
  auto warm = frame.data;
  uint32_t size = 0;
  // A warm-up extraction, so the cached extraction memory already exists before the counted runs.
  ASSERT_EQ(velt_GetImageTemplate(warm.data(), &size, out.data()), 0);
  for (uint32_t k = 1; k <= 3; ++k) {
    auto image = frame.data;
    // The allocation count before each run; an equal count after the -2 shows that no request
    // failing part-way leaves memory held.
    const uint32_t before = VxGetSafeAllocCount();
    // Requests 1 to 3 of the frame's record are refused in turn.
    VxTestFailNthAlloc(k);
    EXPECT_EQ(velt_GetImageTemplate(image.data(), &size, out.data()), -2) << k;
    VxTestFailNthAlloc(0);
    EXPECT_EQ(VxGetSafeAllocCount(), before) << k;
  }
}

}  // namespace

}  // namespace template_pair_entries_test
