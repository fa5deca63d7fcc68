// The template update's side stores: the extra buffer's slot choice and its identification, the
// template buffer's grouping of failed samples and its marking by a successful one, and the
// information texts.
#include <cstring>
#include <string>
#include <vector>

#include "state/vx_alg_infor.h"
#include "front/vx_config.h"
#include "state/vx_front_state.h"
#include "front/vx_match_results.h"
#include "match/vx_sub_template.h"
#include "front/vx_template_store.h"
#include "front/vx_update_buffers.h"
#include "match/vx_far_table.h"
#include "match/vx_match_records.h"
#include "match/vx_pose.h"
#include "test_support/vx_scripted_matcher.h"
#include "test_support/vx_template_fixture.h"

namespace update_buffers_test {

namespace {

using vxtest::ScriptedMatcher;
using vxtest::TaggedSubTemplate;

// Fixture for the extra buffer, template buffer and information-text tests on a 48 x 40 frame; M
// is the far-level score that the extra-buffer identification tests use as their match level, with
// M - 1 and M - 2 as the scores just below it.
class UpdateBuffersTest : public vxtest::TemplateTest {
 protected:
  void SetUp() override {
    TemplateTest::SetUp();
    Init(48, 40);
    M = gFarLevelScoreTable[gAlgInfor.farLevel];
  }
  void TearDown() override {
    // The info slots and the info text are global, so they are cleared after each test to keep a
    // saved text from reaching the next one.
    VxClearInfoSlots();
    VxSetInfoText("");
    TemplateTest::TearDown();
  }
  ST_VeltTemplateExtraBufInfor& Extra() { return *gVeltTemplateExtraBufInfor; }
  // Marks an extra slot as occupied by tagging its sub-template and naming its finger; the tests
  // free a slot again by setting its finger to 255.
  void FillExtra(uint32_t slot, uint32_t id, uint8_t finger) {
    vxtest::TagSubTemplate(&Extra().veltTemplateExtraInfor[slot], id);
    Extra().fingerId[slot] = finger;
  }
  int32_t M = 0;
};

// Worked cases: with all 64 slots full and count 10 the sample goes to slot 10 and count becomes
// 11; count 64 wraps to slot 0 and count 1; a free slot 5 wins over count 10 and leaves count at
// 10; a free slot equal to the count, 10, is taken and count still advances to 11.
TEST_F(UpdateBuffersTest, ExtraStoreTakesTheFirstFreeSlotElseTheCountedOne) {
  struct Case {
    const char* name;
    int32_t freeSlot;  // -1: all 64 occupied
    uint8_t count;
    uint32_t target;
    uint8_t countAfter;
  };
  const Case cases[] = {
      {"FullCountTen", -1, 10, 10, 11}, {"FullCountPastTheEnd", -1, 64, 0, 1},       {"FullCountLast", -1, 63, 63, 64},
      {"FreeSlotFirst", 5, 10, 5, 10},  {"FreeSlotIsTheCountedOne", 10, 10, 10, 11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case refills all slots so the previous case's write does not decide the next one.
    for (uint32_t k = 0; k < VX_EXTRA_BUF_SLOTS; ++k) FillExtra(k, 1000 + k, 1);
    if (c.freeSlot >= 0) Extra().fingerId[c.freeSlot] = 255;
    Extra().count = c.count;
    TaggedSubTemplate sample(7);
    ASSERT_EQ(VxRefreshTemplateExtraInfor(sample.get(), 3), 0);
    EXPECT_EQ(Extra().veltTemplateExtraInfor[c.target].reserved, 7u);
    EXPECT_EQ(Extra().fingerId[c.target], 3);
    EXPECT_EQ(Extra().count, c.countAfter);
    for (uint32_t k = 0; k < VX_EXTRA_BUF_SLOTS; ++k) {
      if (k != c.target) {
        ASSERT_EQ(Extra().veltTemplateExtraInfor[k].reserved, 1000 + k) << k;
      }
    }
  }
}

// A sample without features and a null sample are both refused with -1, and the rest of the state
// is compared byte for byte against the snapshot taken before.
TEST_F(UpdateBuffersTest, ExtraStoreRefusalsLeaveTheBufferAsItWas) {
  FillExtra(0, 50, 2);
  Extra().count = 1;
  const std::vector<uint8_t> before = vxtest::RestBytes(-1);
  TaggedSubTemplate bare(8, 0);
  EXPECT_EQ(VxRefreshTemplateExtraInfor(bare.get(), 1), -1);
  EXPECT_EQ(VxRefreshTemplateExtraInfor(nullptr, 1), -1);
  EXPECT_EQ(vxtest::RestBytes(-1), before);
  EXPECT_NE(LogTexts().back().find("pScrTemplate->pTemplateFeature == NULL"), std::string::npos);

  TaggedSubTemplate sample(9);
  // Each run either fails with -1 and leaves the snapshot as it was, or stores the sample in slot
  // 1, the first free slot after slot 0. That slot is then freed and reset so that every run
  // starts from the same buffer.
  const int runs = vxtest::ForEachAllocFailure([&] {
    const int32_t r = VxRefreshTemplateExtraInfor(sample.get(), 1);
    if (r != 0) {
      EXPECT_EQ(r, -1);
      EXPECT_EQ(vxtest::RestBytes(-1), before);
    } else {
      EXPECT_EQ(Extra().veltTemplateExtraInfor[1].reserved, 9u);
      Extra().fingerId[1] = 255;
      VxResetSubTemplate(&Extra().veltTemplateExtraInfor[1]);
    }
  });
  EXPECT_GE(runs, 1);
}

// One scripted comparison reduced to its template id, mode and tag; the defaulted equality lets
// the whole call sequence be compared as a vector.
struct Tagged {
  uint32_t tmpl;
  uint8_t mode, tag;
  bool operator==(const Tagged&) const = default;
};

std::vector<Tagged> Tags(const ScriptedMatcher& m) {
  std::vector<Tagged> out;
  for (const auto& c : m.calls) out.push_back({c.tmpl, c.mode, c.tag});
  return out;
}

TEST_F(UpdateBuffersTest, ExtraIdentificationRetriesOnlyWeakForwardScoresAndTagsItsCalls) {
  ScriptedMatcher m;
  // The comparison that wrote the records is readable from them afterwards.
  m.onCall = [](const vxtest::ScriptedCall& c) {
    // Writing the template id into ransacScore and tmpl * 100 + tag into matchNum makes the last
    // comparison that ran readable from the records after the call.
    gVeltMachInfo.ransacScore = c.tmpl;
    gVeltMachInfo.matchScore = 5;
    gMatchDetail.matchNum = c.tmpl * 100 + c.tag;
  };
  FillExtra(0, 200, 1);  // forward 0: no swapped comparison
  FillExtra(1, 201, 2);  // forward 1, swapped 3: retried
  FillExtra(3, 203, 4);  // forward M - 1, swapped lower: retried, forward kept
  FillExtra(4, 204, 0);  // forward M: the match
  FillExtra(5, 205, 3);  // never reached
  TaggedSubTemplate sample(100);
  const ST_HMatrix swapped = vxtest::RigidPose(0.5f, 4.0f, -3.0f);
  m.Set(100, 201, 1, vxtest::RigidPose(0, 1, 1), 1);
  m.Set(201, 100, 3, swapped, 1);
  m.Set(100, 203, M - 1, kVxIdentityPose, 1);
  m.Set(203, 100, M - 2, kVxIdentityPose, 1);
  const ST_HMatrix matchPose = vxtest::RigidPose(0.1f, 2.0f, 2.0f);
  m.Set(100, 204, M, matchPose, 1);
  velt_ResetIdentifyDebugInfo();
  gVeltMachInfo.matchScore = 7;
  int16_t fid = -1;
  uint16_t second = 9;
  ST_HMatrix pose{};
  ASSERT_EQ(VxVerifyByTemplateExtra_Debug(sample.get(), &fid, &second, &pose), 0);
  EXPECT_EQ(fid, 0);
  EXPECT_EQ(second, 0);
  EXPECT_EQ(std::memcmp(&pose, &matchPose, sizeof pose), 0);
  // Forward 10, swapped 11; then the strong-match test in mode 0 (not strong: nothing stored).
  const std::vector<Tagged> expected = {{200, 1, 10}, {201, 1, 10}, {100, 1, 11}, {203, 1, 10},
                                        {100, 1, 11}, {204, 1, 10}, {204, 0, 10}, {100, 0, 11}};
  // Slot 2 is absent because it was never filled. Slot 5 is absent because the walk stops at the
  // match in slot 4, and only then does the strong-match test run its two mode-0 comparisons.
  EXPECT_EQ(Tags(m), expected);
  // The call tag is back at 0 once the identification returns, so later matcher calls carry no
  // extra-buffer tag.
  EXPECT_EQ(gMatchCallTag, 0);
  EXPECT_EQ(gVeltMachInfo.ransacScore, 204u) << "the records describe the matching comparison";
  EXPECT_EQ(gMatchDetail.matchNum, 204u * 100 + 10);
  EXPECT_EQ(gVeltMachInfo.matchScore, 1005);
  EXPECT_EQ(gVeltMachInfo.extraFingerId, 0u);
  EXPECT_EQ(gVeltMachInfo.extraIndex, 4u);
  EXPECT_EQ(gVeltMachInfo.recallScore, static_cast<uint32_t>(M));
  EXPECT_EQ(gVeltMachInfo.matchScoreThr, M);
  EXPECT_EQ(Extra().fingerId[6], 255) << "a match below the strong level is not stored";
  uint32_t len = 0;
  EXPECT_NE(std::string(velt_GetIdentifyDebugInfo(&len)).find("\nfingerId = 0, matchIndex = 4, matchExtra = 1, "),
            std::string::npos)
      << "the identify text reports the extra slot";

  // Without the matching slot: the best candidate (slot 3, forward M - 1) is described, -101.
  Extra().fingerId[4] = 255;
  Extra().fingerId[5] = 255;
  m.calls.clear();
  gVeltMachInfo.ransacScore = 999;
  // With slots 4 and 5 freed no forward or swapped score reaches M, so the result is -2. The
  // records then describe the best candidate, slot 3 with forward M - 1, and a score of -101.
  EXPECT_EQ(VxVerifyByTemplateExtra_Debug(sample.get(), &fid, &second, &pose), -2);
  EXPECT_EQ(gVeltMachInfo.ransacScore, 100u) << "slot 3's swapped comparison was the last of its pair";
  EXPECT_EQ(gVeltMachInfo.extraIndex, 3u);
  EXPECT_EQ(gVeltMachInfo.recallScore, static_cast<uint32_t>(M - 1));
  EXPECT_EQ(gVeltMachInfo.matchScore, -101);
  EXPECT_EQ(gMatchCallTag, 0);

  // A swapped score above the forward one decides, with the inverted swapped pose.
  Extra().fingerId[3] = 255;
  m.Set(201, 100, M, swapped, 1);
  ASSERT_EQ(VxVerifyByTemplateExtra_Debug(sample.get(), &fid, &second, &pose), 0);
  EXPECT_EQ(fid, 2);
  ST_HMatrix inverse{};
  VxInverseHMatrix(&inverse, &swapped);
  EXPECT_EQ(std::memcmp(&pose, &inverse, sizeof pose), 0);
  // A null sample is answered with -2, the same as a failed identification.
  EXPECT_EQ(VxVerifyByTemplateExtra_Debug(nullptr, &fid, &second, &pose), -2);
}

// The forward score M identifies the sample, and the swapped mode-0 score at the update table's
// entry two levels above the far level counts as strong. The sample is therefore stored again, in
// slot 1, the first free slot; the release form does so without touching the records.
TEST_F(UpdateBuffersTest, StrongExtraMatchIsStoredAgainAndReleaseKeepsNoRecords) {
  ScriptedMatcher m;
  FillExtra(0, 300, 2);
  Extra().count = 0;
  TaggedSubTemplate sample(101);
  m.Set(101, 300, M, kVxIdentityPose, 1);
  m.Set(300, 101, gUpdateFarLevelTable[gAlgInfor.farLevel + 2], kVxIdentityPose, 0);
  gVeltMachInfo.matchScore = 3;
  int16_t fid = -1;
  uint16_t second = 0;
  ST_HMatrix pose{};
  ASSERT_EQ(VxVerifyByTemplateExtra_Release(sample.get(), &fid, &second, &pose), 0);
  EXPECT_EQ(fid, 2);
  EXPECT_EQ(gVeltMachInfo.matchScore, 3) << "the release form keeps no records";
  EXPECT_EQ(Extra().fingerId[1], 2) << "the swapped mode-0 score reached the strong level";
  EXPECT_EQ(Extra().veltTemplateExtraInfor[1].reserved, 101u);
}

// The same fixture with the template buffer switched on; its tests depend on that flag.
class TemplateBufferTest : public UpdateBuffersTest {
 protected:
  void SetUp() override {
    UpdateBuffersTest::SetUp();
    gAlgInfor.templateBuffEn = 1;
  }
  ST_TempalteBuf& Buf() { return *TempalteBuf; }
};

TEST_F(TemplateBufferTest, FailedSamplesFillTheRingAndTheSeventeenthOverwritesSlotZero) {
  ScriptedMatcher m;
  for (uint32_t i = 0; i < 17; ++i) {
    TaggedSubTemplate sample(400 + i);
    VxTemplateBuffRefresh(sample.get(), 1, 255);
    // The buffer is a 16-slot ring: used is the write cursor and wraps to 0 after the sixteenth
    // sample, so sample 416 lands in slot 0 and used ends at 1.
    EXPECT_EQ(Buf().used, (i + 1) % 16);
  }
  EXPECT_EQ(Buf().slots[0].reserved, 416u);
  EXPECT_EQ(Buf().slots[1].reserved, 401u);
  for (uint32_t s = 0; s < 16; ++s) EXPECT_EQ(Buf().slotState[s], 1) << s;

  // Off, or a sample without features: nothing.
  gAlgInfor.templateBuffEn = 0;
  TaggedSubTemplate other(500);
  VxTemplateBuffRefresh(other.get(), 1, 255);
  gAlgInfor.templateBuffEn = 1;
  TaggedSubTemplate bare(501, 0);
  VxTemplateBuffRefresh(bare.get(), 1, 255);
  EXPECT_EQ(Buf().used, 1);
  EXPECT_EQ(Buf().slots[1].reserved, 401u);
}

TEST_F(TemplateBufferTest, MatchingFailuresGroupAndASuccessMarksTheGroups) {
  ScriptedMatcher m;
  // thr is the grouping level. A pair scored at thr groups, while a pair at thr - 1, one below,
  // does not.
  const int32_t thr = M + 2;
  // Samples 0..3 buffered: 1 matches 0, 3 matches 2 below the grouping level, 2 alone.
  m.Set(600, 601, thr);
  m.Set(602, 603, thr - 1);
  for (uint32_t i = 0; i < 4; ++i) {
    TaggedSubTemplate sample(600 + i);
    VxTemplateBuffRefresh(sample.get(), 1, 255);
  }
  EXPECT_EQ((std::vector<int>{Buf().slotIndex[0], Buf().slotIndex[1], Buf().slotIndex[2], Buf().slotIndex[3]}),
            (std::vector<int>{1, 1, 2, 3}))
      << "slot 0, a head that had not joined, moves into the new slot's group";
  EXPECT_EQ(Buf().slotMark[1], 1);

  // A successful identification matching slot 0 at the level: slot 0 state 2, its group member 3.
  TaggedSubTemplate matched(700);
  // The success at finger 4 matches slot 0 at thr, giving state 2, and slot 0's group member, slot
  // 1, gets state 3. Slot 3 scores only thr - 1, so it keeps state 1 and no finger.
  m.Set(600, 700, thr);
  m.Set(603, 700, thr - 1);
  VxTemplateBuffRefresh(matched.get(), 0, 4);
  EXPECT_EQ((std::vector<int>{Buf().slotState[0], Buf().slotState[1], Buf().slotState[2], Buf().slotState[3]}),
            (std::vector<int>{2, 3, 1, 1}));
  EXPECT_EQ((std::vector<int>{Buf().slotFinger[0], Buf().slotFinger[1], Buf().slotFinger[2], Buf().slotFinger[3]}),
            (std::vector<int>{4, 4, 255, 255}));
  EXPECT_EQ(Buf().used, 4) << "a success buffers nothing";
}

TEST_F(TemplateBufferTest, UpdateEnhanceAppliesMatchedSlotsAndRegroups) {
  ScriptedMatcher m;
  // The finger's three sub-templates are re-tagged 1000..1002, each its own root with no relation
  // codes. The only scripted score, 8, relates slot 0's buffered sample to sub-template 1000.
  gAlgInfor.updateFarLevel = 16;  // T(16) = 8
  gAlgInfor.algoMode = 1;
  vxtest::FillFinger(0, 3, 21, 12);
  for (uint32_t i = 0; i < 3; ++i) {
    ST_SubTemplate& s = gEnrolledTemplate[0]->subtemplates[i];
    s.reserved = 1000 + i;
    s.refIndex = static_cast<uint16_t>(i);
    std::memset(s.slotCodes, 0, sizeof s.slotCodes);
  }
  // Group {0 (head), 1, 3}: 0 matched directly, 1 through the group, 3 buffered; 2 matched alone.
  const uint8_t state[4] = {2, 3, 2, 1}, head[4] = {0, 0, 2, 0};
  for (uint32_t s = 0; s < 4; ++s) {
    vxtest::TagSubTemplate(&Buf().slots[s], 600 + s);
    Buf().slotState[s] = state[s];
    Buf().slotIndex[s] = head[s];
    Buf().slotFinger[s] = 0;
  }
  Buf().slotFinger[3] = 255;
  Buf().used = 4;
  Buf().verifyTemplateFlag = 255;  // nothing of the last identification to take
  m.Set(600, 1000, 8);             // only slot 0's sample relates to the finger enough
  // The text saved into info slot 0 belongs to buffer slot 0, so it must reappear as sub-template
  // 3's text once that sample is added to the finger.
  ASSERT_EQ(VxSetInfoText("slot zero"), 0);
  VxSaveInfoSlot(0);
  gVeltMachInfo.buffEnTotalCnt = 1;
  // Slot 0's sample is added as sub-template 3 and its buffer slot becomes state 0. The rest of
  // its group, slots 1 and 3, is regrouped under slot 1, and every slot's finger is reset to 255.
  EXPECT_EQ(VxTemplateUpdateEnhance(), 0);
  EXPECT_EQ(gEnrolledTemplate[0]->currentSubtemplatesNum, 4);
  EXPECT_EQ(gEnrolledTemplate[0]->subtemplates[3].reserved, 600u);
  EXPECT_EQ(gVeltMachInfo.buffEnUpdateCnt, 1);
  EXPECT_EQ(gVeltMachInfo.updateIndices[0], 3);
  EXPECT_EQ(gVeltMachInfo.updateIndices[1], 0xFF);
  std::vector<char> text(VX_INFO_TEXT_SIZE);
  VxGetSubInfoText(text.data(), 3);
  EXPECT_EQ(std::string(text.data()), "slot zero") << "the slot's text follows it into the template";
  EXPECT_EQ((std::vector<int>{Buf().slotState[0], Buf().slotState[1], Buf().slotState[2], Buf().slotState[3]}),
            (std::vector<int>{0, 1, 1, 1}));
  EXPECT_EQ((std::vector<int>{Buf().slotIndex[0], Buf().slotIndex[1], Buf().slotIndex[2], Buf().slotIndex[3]}),
            (std::vector<int>{0, 1, 2, 1}))
      << "slot 1 heads what is left of the used head's group";
  EXPECT_EQ(Buf().slotMark[1], 1);
  for (uint32_t s = 0; s < 16; ++s) EXPECT_EQ(Buf().slotFinger[s], 255) << s;
  EXPECT_EQ(gVeltMachInfo.buffEnTotalCnt, 1 + 3);

  // A failed identification's sample is buffered at the cursor and its copy released.
  vxtest::TagSubTemplate(&Buf().bufUpdateVerifyTemplate, 700);
  Buf().verifyTemplateFlag = 0;
  EXPECT_EQ(VxTemplateUpdateEnhance(), 0);
  EXPECT_EQ(Buf().slots[4].reserved, 700u);
  EXPECT_EQ(Buf().slotState[4], 1);
  EXPECT_EQ(Buf().used, 5);
  EXPECT_EQ(Buf().bufUpdateVerifyTemplate.pTemplateFeature, nullptr);
  // Switching the buffer off makes the enhance step buffer nothing, even with a failed
  // identification pending.
  gAlgInfor.templateBuffEn = 0;
  Buf().verifyTemplateFlag = 0;
  EXPECT_EQ(VxTemplateUpdateEnhance(), 0);
  EXPECT_EQ(Buf().used, 5) << "off: nothing";
}

TEST_F(UpdateBuffersTest, InformationTexts) {
  ASSERT_EQ(VxSetInfoText("frame 12: q 60"), 0);
  EXPECT_EQ(VxSaveInfoSlot(3), 0);
  // Copies the text saved in info slot 3 into sub text 95, the highest index that is accepted.
  EXPECT_EQ(VxCopyInfoSlot(3, 95), 0);
  std::vector<char> out(VX_INFO_TEXT_SIZE, 'x');
  EXPECT_EQ(VxGetSubInfoText(out.data(), 95), 0);
  EXPECT_EQ(std::string(out.data()), "frame 12: q 60");
  // Out-of-range indices copy nothing and still answer 0.
  EXPECT_EQ(VxSaveInfoSlot(16), 0);
  EXPECT_EQ(VxCopyInfoSlot(16, 0), 0);
  EXPECT_EQ(VxCopyInfoSlot(3, 96), 0);
  EXPECT_EQ(VxSetSubInfoText("x", 96), 0);
  std::fill(out.begin(), out.end(), 'y');
  EXPECT_EQ(VxGetSubInfoText(out.data(), 96), 0);
  EXPECT_EQ(out[0], 'y');
  // Sub text 0 was never set, so reading it gives an empty string.
  EXPECT_EQ(VxGetSubInfoText(out.data(), 0), 0);
  EXPECT_EQ(out[0], '\0');
  // A text of 999 characters is taken; 1000 is refused and the old text stays.
  const std::string longest(999, 'a'), tooLong(1000, 'b');
  // A 999-character text is stored, while a 1000-character text and a null text are refused with
  // -1, and sub text 7 keeps the 999 characters.
  EXPECT_EQ(VxSetSubInfoText(longest.c_str(), 7), 0);
  EXPECT_EQ(VxSetSubInfoText(tooLong.c_str(), 7), -1);
  EXPECT_EQ(VxSetSubInfoText(nullptr, 7), -1);
  EXPECT_EQ(VxGetSubInfoText(out.data(), 7), 0);
  EXPECT_EQ(std::string(out.data()), longest);
  // Clearing empties every sub text, including index 95 set above.
  EXPECT_EQ(VxClearInfoSlots(), 0);
  EXPECT_EQ(VxGetSubInfoText(out.data(), 95), 0);
  EXPECT_EQ(out[0], '\0');
}

}  // namespace

}  // namespace update_buffers_test
