// Enrollment: sample counting, reject details, forced enrolls and tips windows, the duplicate
// check and the commit.
#include <gtest/gtest.h>

#include "engine_adapter/algo_bridge.h"
#include "tests/hostmatcher_fixture.h"

namespace enroll_test {

using namespace hmtest;

namespace {

// Each test starts with the engine attached; the helpers wrap the adapter's enrollment entries and
// fill every out-parameter a test does not pass with a local, so a test names only what it checks.
class EnrollTest : public HostEngineTest {
 protected:
  // A fatal failure of Attach here skips the test body, so no test runs against an engine that is
  // not attached.
  void SetUp() override {
    HostEngineTest::SetUp();
    ASSERT_EQ(Attach(), S_OK);
  }
  HRESULT Update(WINBIO_REJECT_DETAIL* reject = nullptr) {
    WINBIO_REJECT_DETAIL ignored = 0;
    // The adapter always gets a writable reject detail; callers that do not check it pass nothing.
    return EngineAdapterUpdateEnrollment(&pipeline_, reject ? reject : &ignored);
  }
  HRESULT Check(BOOLEAN* duplicate, WINBIO_IDENTITY* of = nullptr, uint8_t* sub = nullptr) {
    WINBIO_IDENTITY id{};
    uint8_t s = 0;
    // Only the duplicate flag must come from the caller; the identity and sub-factor found go to
    // locals unless asked for.
    return EngineAdapterCheckForDuplicate(&pipeline_, of ? of : &id, sub ? sub : &s, duplicate);
  }
  HRESULT Commit(WINBIO_IDENTITY id, uint8_t sub) {
    uint8_t payload[4] = {};
    // The four zero bytes are the payload that
    // ACommitStoresThePendingTemplateAndClosesTheEnrollment expects back in the stored record.
    return EngineAdapterCommitEnrollment(&pipeline_, &id, sub, payload, sizeof payload);
  }
  std::vector<std::string> Positions(const char* entry) const {
    std::vector<std::string> out;
    // Collects the second recorded argument of each call to the entry, in call order, which the
    // tests read as the sample position; at(1) throws if a call recorded fewer than two arguments.
    for (const auto& c : g_fake.CallsOf(entry)) out.push_back(c.args.at(1));
    return out;
  }
};

// Twelve accepted samples complete an enrollment: the status before any sample and the first
// eleven updates ask for more data, and each accepted sample takes the next position, 0 to 11.
TEST_F(EnrollTest, ElevenSamplesAskForMoreAndTheTwelfthCompletes) {
  ASSERT_EQ(EngineAdapterCreateEnrollment(&pipeline_), S_OK);
  WINBIO_REJECT_DETAIL reject = 0;
  EXPECT_EQ(EngineAdapterGetEnrollmentStatus(&pipeline_, &reject), WINBIO_I_MORE_DATA);
  for (int i = 0; i < 11; ++i) ASSERT_EQ(Update(), WINBIO_I_MORE_DATA) << i;
  EXPECT_EQ(Update(), S_OK);
  EXPECT_EQ(Context()->enroll_count, 12);
  // Positions follow the accepted samples.
  EXPECT_EQ(Positions("velt_EnrollByImage"),
            (std::vector<std::string>{"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11"}));
}

// Without EngineAdapterCreateEnrollment, both the update and the status query refuse with
// WINBIO_E_INVALID_DEVICE_STATE.
TEST_F(EnrollTest, UpdateWithoutAnOpenEnrollmentIsRefused) {
  EXPECT_EQ(Update(), WINBIO_E_INVALID_DEVICE_STATE);
  WINBIO_REJECT_DETAIL reject = 0;
  EXPECT_EQ(EngineAdapterGetEnrollmentStatus(&pipeline_, &reject), WINBIO_E_INVALID_DEVICE_STATE);
}

TEST_F(EnrollTest, APlacementHintFollowsTheTickCount) {
  // The virtual clock starts at 1000 and advances by one per round, so GetTickCount() & 3 takes 0,
  // 1, 2, 3 and byTick expects reject 2, 1, 4, 3 in turn.
  plat::clock::useVirtual(1000);
  const WINBIO_REJECT_DETAIL byTick[4] = {2, 1, 4, 3};
  ASSERT_EQ(EngineAdapterCreateEnrollment(&pipeline_), S_OK);
  for (int tick = 0; tick < 4; ++tick) {
    // A refused sample that the forced enroll keeps at the same position.
    g_fake.enroll_results = {-6};
    g_fake.force_results = {0};
    // Resetting the count makes every round a first forced attempt; the fourth would be kept and
    // counted instead of refused, as ThreeForcedEnrollsKeepThePositionAndTheFourthStays shows.
    Context()->algo->forced_attempts = 0;
    WINBIO_REJECT_DETAIL reject = 0;
    EXPECT_EQ(Update(&reject), WINBIO_E_BAD_CAPTURE);
    EXPECT_EQ(reject, byTick[GetTickCount() & 3u]) << tick;
    plat::clock::advance(1);
  }
  // Puts GetTickCount back on the real clock before the test ends.
  plat::clock::useReal();
}

// A normal enroll result, the forced enroll result that follows it, and the reject detail the
// update must report.
struct RejectCase {
  int32_t enroll, force;
  WINBIO_REJECT_DETAIL reject;
};

class EnrollRejectTest : public EnrollTest, public ::testing::WithParamInterface<RejectCase> {};

// Whatever the library answers, the refused sample is not counted and the next update still asks
// for more data.
TEST_P(EnrollRejectTest, LibraryResultsBecomeRejectDetails) {
  const RejectCase c = GetParam();
  ASSERT_EQ(EngineAdapterCreateEnrollment(&pipeline_), S_OK);
  g_fake.enroll_results = {c.enroll};
  g_fake.force_results = {c.force};
  WINBIO_REJECT_DETAIL reject = 0;
  EXPECT_EQ(Update(&reject), WINBIO_E_BAD_CAPTURE);
  EXPECT_EQ(reject, c.reject);
  EXPECT_EQ(Context()->enroll_count, 0);
  EXPECT_EQ(Update(), WINBIO_I_MORE_DATA);  // the enrollment stays open
}

// All six pairs of library results map to the same reject detail, 7.
INSTANTIATE_TEST_SUITE_P(Results, EnrollRejectTest,
                         ::testing::Values(RejectCase{-2, 0, 7}, RejectCase{-4, 0, 7}, RejectCase{-5, 0, 7},
                                           RejectCase{-1, 0, 7},   // 2001
                                           RejectCase{-3, -1, 7},  // forced enroll system error
                                           RejectCase{-7, -2, 7}));

// Position 0 is taken by a normal sample; four refused samples then go to the forced call at
// position 1, and only the fourth is kept and counted, so the count reaches 2 and the next normal
// sample takes position 2.
TEST_F(EnrollTest, ThreeForcedEnrollsKeepThePositionAndTheFourthStays) {
  ASSERT_EQ(EngineAdapterCreateEnrollment(&pipeline_), S_OK);
  ASSERT_EQ(Update(), WINBIO_I_MORE_DATA);  // position 0 accepted
  g_fake.enroll_results = {-6, -6, -6, -6};
  g_fake.force_results = {0, 0, 0, 0};
  for (int i = 0; i < 3; ++i) {
    WINBIO_REJECT_DETAIL reject = 0;
    EXPECT_EQ(Update(&reject), WINBIO_E_BAD_CAPTURE) << i;
    // The first three forced attempts each report a placement hint in the range 1 to 4 rather than
    // one fixed value.
    EXPECT_GE(reject, 1u);
    EXPECT_LE(reject, 4u);
  }
  EXPECT_EQ(Update(), WINBIO_I_MORE_DATA);  // the fourth is kept and counted
  EXPECT_EQ(Context()->enroll_count, 2);
  EXPECT_EQ(Positions("velt_ForceEnrollByImage"), (std::vector<std::string>{"1", "1", "1", "1"}));
  EXPECT_EQ(Update(), WINBIO_I_MORE_DATA);  // next position after the kept forced one
  EXPECT_EQ(Positions("velt_EnrollByImage").back(), "2");
  const algo_interface& a = *Context()->algo;
  EXPECT_EQ(a.forced_offset, 1);
  EXPECT_EQ(a.forced_attempts, 4);
  EXPECT_EQ(a.accepted, 2);
}

// A normal refusal of -7 followed by a forced failure of -2 leaves no forced state behind: the
// offset and the attempt count are both back at 0, and the log keeps the forced result.
TEST_F(EnrollTest, AForcedEnrollThatFailsOtherwiseGivesBackItsPosition) {
  ASSERT_EQ(EngineAdapterCreateEnrollment(&pipeline_), S_OK);
  g_fake.enroll_results = {-7};
  g_fake.force_results = {-2};
  EXPECT_EQ(Update(), WINBIO_E_BAD_CAPTURE);
  EXPECT_EQ(Context()->algo->forced_offset, 0);
  EXPECT_EQ(Context()->algo->forced_attempts, 0);
  EXPECT_TRUE(LogHas("velt_ForceEnrollByImage ret -2"));
}

// The library limit written to EnrollMaxTemplates, the sample index given to enroll_image, and the
// four arguments expected for velt_SetEnrollmentTipsParameter.
struct TipsCase {
  uint32_t libraryLimit;
  uint32_t index;
  std::vector<std::string> args;
};

class TipsWindowTest : public HostEngineTest, public ::testing::WithParamInterface<TipsCase> {};

// With a limit of 16, indexes 0 to 4 use Area1/maxArea1 with 10, indexes 5 to 10 use
// Area2/maxArea2 with 10, and indexes 11 to 15 use Area3/maxArea3 with 5; with 18, every index
// gets 40, 70, 0, 10 and the registry windows are not used.
TEST_P(TipsWindowTest, TheWindowFollowsTheSampleIndexBelow17) {
  const TipsCase c = GetParam();
  plat::registry::setDword(kRegistryKey, "EnrollMaxTemplates", c.libraryLimit);
  plat::registry::setDword(kRegistryKey, "Area1", 11);
  plat::registry::setDword(kRegistryKey, "maxArea1", 21);
  plat::registry::setDword(kRegistryKey, "Area2", 12);
  plat::registry::setDword(kRegistryKey, "maxArea2", 22);
  plat::registry::setDword(kRegistryKey, "Area3", 13);
  plat::registry::setDword(kRegistryKey, "maxArea3", 23);
  ASSERT_EQ(Attach(), S_OK);
  algo_interface* a = Context()->algo;
  a->enroll_begin(a);
  // Clearing the record after enroll_begin makes at(0) the first tips call that enroll_image made.
  g_fake.calls.clear();
  algo_result result{};
  a->enroll_image(a, Context()->image, 1, c.index, &result);
  EXPECT_EQ(g_fake.CallsOf("velt_SetEnrollmentTipsParameter").at(0).args, c.args);
}

INSTANTIATE_TEST_SUITE_P(
    Limits, TipsWindowTest,
    ::testing::Values(TipsCase{16, 0, {"11", "21", "0", "10"}}, TipsCase{16, 4, {"11", "21", "0", "10"}},
                      TipsCase{16, 5, {"12", "22", "0", "10"}}, TipsCase{16, 10, {"12", "22", "0", "10"}},
                      TipsCase{16, 11, {"13", "23", "0", "5"}}, TipsCase{16, 15, {"13", "23", "0", "5"}},
                      // 17 and more: the configured window stays for every index
                      TipsCase{18, 0, {"40", "70", "0", "10"}}, TipsCase{18, 11, {"40", "70", "0", "10"}}));

// A commit stores the sub-factor, a blob of kTemplateBlobSize built from the sample bytes and the
// zero payload, closes the enrollment, lists key 2, and empties the library's finger slot; the
// export capacity is the blob size less 8.
TEST_F(EnrollTest, ACommitStoresThePendingTemplateAndClosesTheEnrollment) {
  ASSERT_EQ(Enroll(GuidIdentity(0x1000), 2, 0x55), S_OK);
  ASSERT_EQ(storage_.records.size(), 1u);
  const StoredRecord& r = storage_.records[0];
  EXPECT_EQ(r.subfactor, 2);
  EXPECT_EQ(r.templ.size(), kTemplateBlobSize);
  EXPECT_EQ(r.templ, Blob(Bytes(12, 0x55)));
  EXPECT_EQ(r.payload, Bytes(4, 0));
  EXPECT_EQ(Context()->enrolling, 0);
  EXPECT_EQ(Context()->enroll_commits, 1u);
  EXPECT_EQ(g_host.pending, nullptr);
  ASSERT_EQ(g_host.vec_Record.size(), 1u);
  EXPECT_EQ(g_host.vec_Record[0].key, 2);
  EXPECT_TRUE(g_fake.slot.empty());  // the library's finger slot is cleared
  EXPECT_EQ(g_fake.last_capacity, kTemplateBlobSize - 8);
}

// Committing the identity and sub-factor that are already stored is refused with nothing written,
// and the pending template survives, so a commit under another identity still succeeds.
TEST_F(EnrollTest, ACommitOfAStoredSubjectStoresNothingAndLeavesTheEnrollmentOpen) {
  ASSERT_EQ(Enroll(GuidIdentity(0x1000), 2, 0x55), S_OK);
  ASSERT_EQ(EngineAdapterCreateEnrollment(&pipeline_), S_OK);
  BOOLEAN dup = TRUE;
  ASSERT_EQ(Check(&dup), S_OK);
  EXPECT_EQ(Commit(GuidIdentity(0x1000), 2), WINBIO_E_DUPLICATE_ENROLLMENT);
  EXPECT_EQ(storage_.records.size(), 1u);
  EXPECT_EQ(Context()->enrolling, 1);
  EXPECT_NE(g_host.pending, nullptr);
  EXPECT_EQ(Commit(GuidIdentity(0x1001), 2), S_OK);
  EXPECT_EQ(storage_.records.size(), 2u);
}

// No duplicate check ran, so no template was exported, and the commit is refused without storing
// or closing anything.
TEST_F(EnrollTest, ACommitWithoutAnExportedTemplateStoresNothing) {
  ASSERT_EQ(EngineAdapterCreateEnrollment(&pipeline_), S_OK);
  ASSERT_EQ(Update(), WINBIO_I_MORE_DATA);
  EXPECT_EQ(Commit(GuidIdentity(1), 1), WINBIO_E_INVALID_DEVICE_STATE);
  EXPECT_TRUE(storage_.records.empty());
  EXPECT_EQ(Context()->enrolling, 1);
  EXPECT_EQ(Context()->enroll_commits, 0u);
}

// The commit lists its entry whatever AddRecord gave (appended, not re-sorted) and closes the enrollment either way.
// The list reaches no record: identification afterwards compares exactly the records the storage holds.
TEST_F(EnrollTest, ACommitListsItsEntryWhateverTheAddGave) {
  // failAdds is the number of AddRecord calls the storage fails, and noAddSlot removes AddRecord
  // from the storage interface.
  struct Case {
    const char* name;
    int failAdds;
    bool noAddSlot;
    HRESULT hr;
    const char* line;  // the failure logged, if any
  } cases[] = {
      {"stored", 0, false, S_OK, nullptr},
      {"write error", 1, false, WINBIO_E_DATABASE_WRITE_ERROR, "AddRecord::0x8009801e"},
      {"no AddRecord slot", 0, true, E_NOTIMPL, "AddRecord::0x80004001"},
  };
  // The slot is saved so that it can be put back right after the commit, before the
  // identifications of the same case.
  const auto addRecord = storage_.iface.AddRecord;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    storage_.records.clear();
    AddStored(GuidIdentity(0x10), 1, {0x11});
    // Each case starts with one stored record and a list holding key 1 with value 7.
    g_host.vec_Record = {{1, 7}};
    const uint32_t commits = Context()->enroll_commits;
    storage_.failAdds = c.failAdds;
    if (c.noAddSlot) storage_.iface.AddRecord = nullptr;
    EXPECT_EQ(Enroll(GuidIdentity(0x20), 2, 0x22), c.hr);
    storage_.iface.AddRecord = addRecord;
    const bool stored = c.hr == S_OK;
    EXPECT_EQ(storage_.records.size(), stored ? 2u : 1u);
    // Even when the write fails or cannot be made, key 2 is appended with value 0 after the
    // existing {1, 7}, not sorted in.
    ASSERT_EQ(g_host.vec_Record.size(), 2u);
    EXPECT_EQ(g_host.vec_Record[0].key, 1);
    EXPECT_EQ(g_host.vec_Record[0].value, 7u);
    EXPECT_EQ(g_host.vec_Record[1].key, 2);
    EXPECT_EQ(g_host.vec_Record[1].value, 0u);
    EXPECT_EQ(Context()->enrolling, 0);  // closed all the same
    EXPECT_EQ(Context()->enroll_commits, commits + 1);
    EXPECT_EQ(g_host.pending, nullptr);
    if (c.line) {
      EXPECT_TRUE(LogHas(c.line));
    } else {
      EXPECT_FALSE(LogHas("AddRecord::"));
    }

    // Identification walks the storage: the stored finger matches; the other matches only when it was stored, and
    // an identification that finds nothing compares each stored record once.
    ASSERT_EQ(Accept(Sample(0x11), WINBIO_PURPOSE_IDENTIFY), S_OK);
    IdentifyResult r = Identify();
    EXPECT_EQ(r.hr, S_OK);
    EXPECT_EQ(r.subfactor, 1);
    ASSERT_EQ(Accept(Sample(0x22), WINBIO_PURPOSE_IDENTIFY), S_OK);
    // The call count before this identification isolates its comparisons; a miss with one stored
    // record must compare exactly once.
    const std::size_t before = g_fake.CallsOf("velt_IdentifyByImage").size();
    r = Identify();
    EXPECT_EQ(r.hr, stored ? S_OK : WINBIO_E_UNKNOWN_ID);
    if (stored) {
      EXPECT_EQ(r.subfactor, 2);
    } else {
      EXPECT_EQ(g_fake.CallsOf("velt_IdentifyByImage").size() - before, 1u);
    }
    EXPECT_FALSE(LogHas("WbioStorageNextRecord failed"));
  }
}

// A database another process holds (the storage answers WINBIO_E_DATABASE_LOCKED once its own wait is over) ends
// no enrollment: the duplicate check and the commit can be made again with the samples taken, and what is stored
// is the enrollment's template, not the stored one the refused check loaded last.
TEST_F(EnrollTest, ALockedDatabaseLeavesTheEnrollmentToBeTriedAgain) {
  // The enrollment's samples, 0x22, differ from both stored fingers, so a completed check must
  // report no duplicate.
  AddStored(GuidIdentity(0x10), 1, {0x11});
  AddStored(GuidIdentity(0x11), 2, {0x12});
  ASSERT_EQ(EngineAdapterCreateEnrollment(&pipeline_), S_OK);
  HRESULT hr = WINBIO_I_MORE_DATA;
  while (hr == WINBIO_I_MORE_DATA) {
    ASSERT_EQ(Accept(Sample(0x22), WINBIO_PURPOSE_ENROLL), S_OK);
    hr = Update();
  }
  ASSERT_EQ(hr, S_OK);
  const uint32_t commits = Context()->enroll_commits;
  BOOLEAN dup = TRUE;
  // The first record is read and loaded for comparison, then the storage reports the database
  // locked on the second.
  storage_.readsUntilLocked = 1;  // the second record is locked, after the first was loaded for comparison
  EXPECT_EQ(Check(&dup), WINBIO_E_DATABASE_LOCKED);
  EXPECT_EQ(Check(&dup), S_OK);
  EXPECT_FALSE(dup);
  storage_.failAdds = 1;
  storage_.addError = WINBIO_E_DATABASE_LOCKED;
  EXPECT_EQ(Commit(GuidIdentity(0x20), 3), WINBIO_E_DATABASE_LOCKED);
  EXPECT_EQ(Context()->enrolling, 1);
  EXPECT_EQ(Context()->enroll_commits, commits);
  // A locked commit lists nothing and stays open, unlike the write error in
  // ACommitListsItsEntryWhateverTheAddGave, which lists and closes.
  EXPECT_EQ(g_host.vec_Record.size(), 0u);
  EXPECT_EQ(Commit(GuidIdentity(0x20), 3), S_OK);
  ASSERT_EQ(storage_.records.size(), 3u);
  // The third record holds the enrollment's 0x22 template, not the 0x12 record that the refused
  // check loaded last.
  EXPECT_EQ(storage_.records[2].templ, Blob(Bytes(12, 0x22)));
  EXPECT_EQ(Context()->enrolling, 0);
  EXPECT_EQ(Context()->enroll_commits, commits + 1);
  EXPECT_EQ(g_host.pending, nullptr);
}

TEST_F(EnrollTest, CommitArgumentChecks) {
  ASSERT_EQ(EngineAdapterCreateEnrollment(&pipeline_), S_OK);
  WINBIO_IDENTITY id = GuidIdentity(1);
  // A null identity fails with E_POINTER, sub-factor 0 with E_INVALIDARG, and a storage without
  // QueryBySubject with E_NOTIMPL; each call supplies all but the one fault it tests.
  EXPECT_EQ(EngineAdapterCommitEnrollment(&pipeline_, nullptr, 1, nullptr, 0), E_POINTER);
  EXPECT_EQ(EngineAdapterCommitEnrollment(&pipeline_, &id, 0, nullptr, 0), E_INVALIDARG);
  storage_.iface.QueryBySubject = nullptr;
  EXPECT_EQ(EngineAdapterCommitEnrollment(&pipeline_, &id, 1, nullptr, 0), E_NOTIMPL);
}

TEST_F(EnrollTest, CheckForDuplicateOnAnEmptyDatabaseReportsNone) {
  ASSERT_EQ(EngineAdapterCreateEnrollment(&pipeline_), S_OK);
  BOOLEAN dup = TRUE;
  ASSERT_EQ(Check(&dup), S_OK);
  EXPECT_FALSE(dup);
  // With no stored records, neither the returned flag nor the host's duplicate_check is set.
  EXPECT_FALSE(g_host.duplicate_check);
}

TEST_F(EnrollTest, RepeatedChecksAndADiscardLeaveNoTemplateBehind) {
  ASSERT_EQ(EngineAdapterCreateEnrollment(&pipeline_), S_OK);
  BOOLEAN dup = TRUE;
  // Each check exports a template again; three in a row followed by a discard must leave no
  // pending template.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(Check(&dup), S_OK);  // the leak checker sees any lost template
  ASSERT_EQ(EngineAdapterDiscardEnrollment(&pipeline_), S_OK);
  EXPECT_EQ(g_host.pending, nullptr);
  EXPECT_TRUE(LogHas("[Engine] I: discard enrollment."));
  // After a discard the next enrollment needs every sample again.
  ASSERT_EQ(EngineAdapterCreateEnrollment(&pipeline_), S_OK);
  // The discard resets the count, so the next enrollment again needs eleven updates that ask for
  // more data before the twelfth completes.
  for (int i = 0; i < 11; ++i) ASSERT_EQ(Update(), WINBIO_I_MORE_DATA);
  EXPECT_EQ(Update(), S_OK);
}

TEST_F(EnrollTest, AFailedExportIsRefusedAndLeavesNoPendingTemplate) {
  ASSERT_EQ(EngineAdapterCreateEnrollment(&pipeline_), S_OK);
  g_fake.export_result = -1;
  BOOLEAN dup = FALSE;
  // A failed export turns the check into E_INVALIDARG and leaves nothing pending for a later
  // commit.
  EXPECT_EQ(Check(&dup), E_INVALIDARG);
  EXPECT_EQ(g_host.pending, nullptr);
  EXPECT_TRUE(LogHas("template_export Errorcode = 4"));
}

TEST_F(EnrollTest, CreateOnAnOpenEnrollmentDiscardsItFirst) {
  ASSERT_EQ(EngineAdapterCreateEnrollment(&pipeline_), S_OK);
  ASSERT_EQ(Update(), WINBIO_I_MORE_DATA);
  // A second create while the enrollment is open discards it, so the sample taken is dropped, and
  // each of the two creates resets the library's enroll index.
  ASSERT_EQ(EngineAdapterCreateEnrollment(&pipeline_), S_OK);
  EXPECT_EQ(Context()->enroll_count, 0);
  EXPECT_EQ(g_fake.CallsOf("velt_ResetEnrollIndex").size(), 2u);
  EXPECT_TRUE(LogHas("discard enrollment."));
}

}  // namespace

}  // namespace enroll_test
