// The engine slots over a scripted operation table: how they turn the bridge's failures into
// WinBio results without touching storage.
#include <gtest/gtest.h>

#include <cstdio>

#include "tests/hostmatcher_fixture.h"
#include "tests/scripted_algo.h"

namespace scripted_slots_test {

using namespace hmtest;

namespace {

// Each test runs against an attached context whose operation table is the script, so the slots'
// results come only from the values a test sets in S().
class ScriptedSlotsTest : public HostEngineTest {
 protected:
  void SetUp() override {
    HostEngineTest::SetUp();
    ASSERT_EQ(Attach(), S_OK);
    // Installing needs the attached context, so it comes after the Attach assertion and stops the
    // test if attaching failed.
    algo_.Install(Context());
  }
  void TearDown() override {
    // Uninstall runs before the base teardown so that the context's own table is back in place
    // first.
    algo_.Uninstall();
    HostEngineTest::TearDown();
  }
  AlgoScript& S() { return algo_.script; }
  ScriptedAlgo algo_;
};

// A failing enroll with acquired code 0 gives the generic poor-quality detail, and no enrollment
// step is counted.
TEST_F(ScriptedSlotsTest, AFailedEnrollWithoutAReasonIsPoorQuality) {
  ASSERT_EQ(EngineAdapterCreateEnrollment(&pipeline_), S_OK);
  S().enroll_rc = -1;
  S().enroll_acquired = 0;
  WINBIO_REJECT_DETAIL reject = 0;
  EXPECT_EQ(EngineAdapterUpdateEnrollment(&pipeline_, &reject), WINBIO_E_BAD_CAPTURE);
  EXPECT_EQ(reject, WINBIO_FP_POOR_QUALITY);
  EXPECT_EQ(Context()->enroll_count, 0);
}

struct PlacementCase {
  int32_t acquired;
  WINBIO_REJECT_DETAIL reject;
};

class PlacementTest : public ScriptedSlotsTest, public ::testing::WithParamInterface<PlacementCase> {};

// Every placement code fails the capture and maps to its own reject detail; the log line pads the
// code to four digits, so -1 appears as "acquired info: -001".
TEST_P(PlacementTest, PlacementCodesBecomeRejectDetails) {
  ASSERT_EQ(EngineAdapterCreateEnrollment(&pipeline_), S_OK);
  S().enroll_acquired = GetParam().acquired;
  WINBIO_REJECT_DETAIL reject = 0;
  EXPECT_EQ(EngineAdapterUpdateEnrollment(&pipeline_, &reject), WINBIO_E_BAD_CAPTURE);
  EXPECT_EQ(reject, GetParam().reject);
  char line[32];
  std::snprintf(line, sizeof line, "acquired info: %04d", static_cast<int>(GetParam().acquired));
  EXPECT_TRUE(LogHas(line)) << line;
}

// Codes 1001, 2001 and -1 all end in detail 7, the same as any code without its own mapping.
INSTANTIATE_TEST_SUITE_P(Codes, PlacementTest,
                         ::testing::Values(PlacementCase{2003, 2}, PlacementCase{2004, 1}, PlacementCase{2005, 4},
                                           PlacementCase{2006, 3}, PlacementCase{1001, 7}, PlacementCase{2001, 7},
                                           PlacementCase{-1, 7}));

// A failing comparison reads as an unknown identity rather than an error, after exactly one call.
TEST_F(ScriptedSlotsTest, ASystemErrorOfTheComparisonIsNoMatch) {
  AddStored(GuidIdentity(1), 1, {7});
  ASSERT_EQ(Accept(Sample(7), WINBIO_PURPOSE_IDENTIFY), S_OK);
  S().identify_rc = -1;
  EXPECT_EQ(Identify().hr, WINBIO_E_UNKNOWN_ID);
  EXPECT_EQ(S().calls["identify_image"], 1);
}

struct RewriteFailureCase {
  const char* name;
  int maxSizeRc;
  uint32_t maxSize;
  int exportRc;
  const char* line;
};

class RewriteFailureTest : public ScriptedSlotsTest, public ::testing::WithParamInterface<RewriteFailureCase> {};

// A match with updated set makes the identify rewrite the record; a failing length query, a length
// of 0 or a failing export each return E_INVALIDARG and leave the stored bytes unchanged, with no
// delete.
TEST_P(RewriteFailureTest, AnExportFailureLeavesTheRecordStored) {
  const RewriteFailureCase& c = GetParam();
  AddStored(GuidIdentity(1), 1, {7});
  const Bytes stored = storage_.records[0].templ;
  ASSERT_EQ(Accept(Sample(7), WINBIO_PURPOSE_IDENTIFY), S_OK);
  S().match_fid = 1;
  S().updated = 1;
  S().max_size_rc = c.maxSizeRc;
  S().max_size = c.maxSize;
  S().export_rc = c.exportRc;
  EXPECT_EQ(Identify().hr, E_INVALIDARG);
  EXPECT_EQ(storage_.deletes, 0);
  ASSERT_EQ(storage_.records.size(), 1u);
  EXPECT_EQ(storage_.records[0].templ, stored);
  EXPECT_TRUE(LogHas(c.line));
}

// A zero length logs the same line as a failed length query.
INSTANTIATE_TEST_SUITE_P(
    Failures, RewriteFailureTest,
    ::testing::Values(RewriteFailureCase{"Length", -1, kTemplateBlobSize, 0, "failed to get length"},
                      RewriteFailureCase{"NoLength", 0, 0, 0, "failed to get length"},
                      RewriteFailureCase{"Export", 0, kTemplateBlobSize, -1, "failed to template_export"}),
    [](const auto& info) { return std::string(info.param.name); });

// dup starts TRUE to show that the refusal clears it; nothing is left pending and no comparison
// runs.
TEST_F(ScriptedSlotsTest, TheDuplicateCheckRefusesWithoutATemplate) {
  ASSERT_EQ(EngineAdapterCreateEnrollment(&pipeline_), S_OK);
  S().max_size_rc = -1;
  WINBIO_IDENTITY of{};
  uint8_t sub = 0;
  BOOLEAN dup = TRUE;
  EXPECT_EQ(EngineAdapterCheckForDuplicate(&pipeline_, &of, &sub, &dup), E_INVALIDARG);
  EXPECT_FALSE(dup);
  EXPECT_EQ(g_host.pending, nullptr);
  EXPECT_EQ(S().calls["identify_image"], 0);
}

// Clearing g_fake.calls after the record is stored leaves only the identify's own calls to check;
// with updated left at 0, no update is asked for.
TEST_F(ScriptedSlotsTest, TheSlotsCallTheTableNotTheLibrary) {
  AddStored(GuidIdentity(1), 1, {7});
  g_fake.calls.clear();
  ASSERT_EQ(Accept(Sample(7), WINBIO_PURPOSE_IDENTIFY), S_OK);
  S().match_fid = 1;
  EXPECT_EQ(Identify().hr, S_OK);
  EXPECT_TRUE(g_fake.calls.empty());
  EXPECT_EQ(S().calls["getImageQuality"], 1);
  EXPECT_EQ(S().calls["template_remove"], 1);
  EXPECT_EQ(S().calls["template_import"], 1);
  EXPECT_EQ(S().calls["identify_image"], 1);
  EXPECT_EQ(S().calls["update_template"], 0);
}

}  // namespace

}  // namespace scripted_slots_test
