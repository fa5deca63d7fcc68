// Verification and identification against the storage double: the walk over every record, the
// identity rule of verification, the time stamp, the rewrite after a template update and the
// duplicate check that changes nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>

#include "tests/hostmatcher_fixture.h"
#include "common/kq_ioctl.h"

namespace match_test {

using namespace hmtest;

namespace {

class MatchTest : public HostEngineTest {
 protected:
  void SetUp() override {
    HostEngineTest::SetUp();
    ASSERT_EQ(Attach(), S_OK);
  }
  // An accepted identify sample whose first pixel the library double looks for.
  void Touch(uint8_t value) { ASSERT_EQ(Accept(Sample(value), WINBIO_PURPOSE_IDENTIFY), S_OK); }
  static uint32_t TimeOf(const uint8_t* payload) {
    uint32_t t = 0;
    std::memcpy(&t, payload, 4);
    return t;
  }
  size_t MatchNotices() const { return DriverRequests(IOCTL_BIOMETRIC_ADAPTER_MATCH_SUCCESS).size(); }
};

TEST_F(MatchTest, EveryStoredRecordIsComparedWhateverTheList) {
  AddStored(GuidIdentity(1), 1, {1});
  AddStored(GuidIdentity(2), 2, {2});
  AddStored(GuidIdentity(3), 3, {3});
  g_host.vec_Record = {{1, 0}, {2, 0}};  // two entries, three records
  Touch(3);
  const auto r = Identify();
  ASSERT_EQ(r.hr, S_OK);
  EXPECT_EQ(r.identity.Value.TemplateGuid.Data1, 3u);
  EXPECT_EQ(r.subfactor, 3);
  EXPECT_EQ(g_fake.CallsOf("velt_IdentifyByImage").size(), 3u);
  g_host.vec_Record.clear();  // an empty list identifies too
  EXPECT_EQ(Identify().hr, S_OK);
}

TEST_F(MatchTest, TwoIdentitiesOnOneFingerIndexAreBothIdentified) {
  AddStored(GuidIdentity(0xA0), 1, {10});
  AddStored(GuidIdentity(0xB0), 1, {20});
  WINBIO_REGISTERED_FORMAT format{};
  GUID vendor{};
  ASSERT_EQ(EngineAdapterQueryPreferredFormat(&pipeline_, &format, &vendor), S_OK);
  ASSERT_EQ(g_host.vec_Record.size(), 1u);
  Touch(10);
  EXPECT_EQ(Identify().identity.Value.TemplateGuid.Data1, 0xA0u);
  Touch(20);
  EXPECT_EQ(Identify().identity.Value.TemplateGuid.Data1, 0xB0u);
}

TEST_F(MatchTest, NoMatchGivesUnknownIdAndAnEmptyDatabaseZeroOutputs) {
  auto r = Identify();
  EXPECT_EQ(r.hr, WINBIO_E_UNKNOWN_ID);
  EXPECT_EQ(r.identity.Type, WINBIO_ID_TYPE_NULL);
  EXPECT_EQ(r.subfactor, 1);
  AddStored(GuidIdentity(1), 4, {1});
  Touch(9);
  r = Identify();
  EXPECT_EQ(r.hr, WINBIO_E_UNKNOWN_ID);
  EXPECT_EQ(r.subfactor, 4);  // the last record examined stays in the outputs
  EXPECT_EQ(MatchNotices(), 0u);
  EXPECT_TRUE(LogHas("[Engine] I: NO MATCH: 1_1_0_"));
}

// A match that asks for no template update still rewrites its record: the stamped time goes to the storage with
// the template as it was imported (this storage has no update slot: a delete and an add).
TEST_F(MatchTest, AMatchWithoutAnUpdateRewritesTheRecordWithItsTime) {
  AddStored(GuidIdentity(1), 1, {7}, {0, 0, 0, 0});
  Touch(7);
  const uint32_t before = static_cast<uint32_t>(std::time(nullptr));
  const auto r = Identify();
  ASSERT_EQ(r.hr, S_OK);
  ASSERT_EQ(r.payloadSize, 4u);
  EXPECT_GE(TimeOf(r.payload), before);
  EXPECT_LE(TimeOf(r.payload), before + 2);
  EXPECT_EQ(storage_.deletes, 1);
  EXPECT_EQ(storage_.adds, 1);
  ASSERT_EQ(storage_.records.size(), 1u);
  EXPECT_EQ(storage_.records[0].templ, Blob({7}));
  EXPECT_EQ(storage_.records[0].payload, Bytes(r.payload, r.payload + r.payloadSize));
  EXPECT_EQ(Context()->rewrite, 1);
  EXPECT_EQ(Context()->match_count, 1u);
  EXPECT_EQ(MatchNotices(), 1u);
  EXPECT_TRUE(g_fake.CallsOf("velt_UpdateTemplate").empty());
}

TEST_F(MatchTest, ARecordWithAShortPayloadMatchesWithoutAStamp) {
  AddStored(GuidIdentity(1), 1, {7}, {0xAB, 0xCD});
  Touch(7);
  const auto r = Identify();
  ASSERT_EQ(r.hr, S_OK);
  ASSERT_EQ(r.payloadSize, 2u);
  EXPECT_EQ(r.payload[0], 0xAB);
  EXPECT_EQ(r.payload[1], 0xCD);
}

// The rewrite reads the record's identity and payload after the delete ended the storage's views:
// with the storage double freeing them, the sanitizer sees any use of the old views.
TEST_F(MatchTest, AnUpdatedTemplateRewritesTheRecordFromTheAdaptersCopies) {
  AddStored(GuidIdentity(1), 1, {5});
  AddStored(GuidIdentity(2), 6, {7}, {1, 2, 3, 4, 5, 6});
  g_fake.identify_updated = 1;
  Touch(7);
  const uint32_t before = static_cast<uint32_t>(std::time(nullptr));
  const auto r = Identify();
  ASSERT_EQ(r.hr, S_OK);
  EXPECT_EQ(r.identity.Value.TemplateGuid.Data1, 2u);
  EXPECT_EQ(r.subfactor, 6);
  EXPECT_EQ(storage_.deletes, 1);
  ASSERT_EQ(storage_.records.size(), 2u);
  const StoredRecord& rewritten = storage_.records[1];
  EXPECT_EQ(rewritten.identity.Value.TemplateGuid.Data1, 2u);
  EXPECT_EQ(rewritten.subfactor, 6);
  EXPECT_EQ(rewritten.templ, Blob({7, 0xEE}));
  ASSERT_EQ(rewritten.payload.size(), 6u);
  EXPECT_GE(TimeOf(rewritten.payload.data()), before);
  EXPECT_EQ(rewritten.payload[4], 5);
  // The outputs point at the adapter's copy, which holds what was stored.
  EXPECT_EQ(r.payload, g_host.kept_payload.data());
  EXPECT_EQ(Bytes(r.payload, r.payload + r.payloadSize), rewritten.payload);
  EXPECT_EQ(Context()->rewrite, 1);
  EXPECT_EQ(Context()->last_record.PayloadBlob, r.payload);
  EXPECT_EQ(Context()->last_record.Identity, &g_host.kept_identity);
  EXPECT_EQ(Context()->last_record.TemplateBlob, nullptr);
}

TEST_F(MatchTest, AFailedUpdateSkipsTheRewrite) {
  AddStored(GuidIdentity(1), 1, {7});
  g_fake.identify_updated = 1;
  g_fake.update_result = -1;
  Touch(7);
  EXPECT_EQ(Identify().hr, S_OK);
  EXPECT_EQ(storage_.deletes, 0);
  EXPECT_EQ(Context()->rewrite, 0);
  EXPECT_TRUE(LogHas("velt_UpdateTemplate error -1"));
}

TEST_F(MatchTest, AFailedAddPutsTheOldRecordBack) {
  AddStored(GuidIdentity(1), 1, {7}, {0, 0, 0, 0});
  g_fake.identify_updated = 1;
  storage_.failAdds = 1;
  Touch(7);
  EXPECT_EQ(Identify().hr, WINBIO_E_DATABASE_WRITE_ERROR);
  ASSERT_EQ(storage_.records.size(), 1u);
  EXPECT_EQ(storage_.records[0].identity.Value.TemplateGuid.Data1, 1u);
  EXPECT_EQ(storage_.records[0].templ, Blob({7}));
  EXPECT_TRUE(LogHas("WbioStorageAddRecord error 0x8009801e"));
}

TEST_F(MatchTest, ARecordLostByTwoFailedAddsIsNamed) {
  AddStored(GuidIdentity(1), 9, {7});
  g_fake.identify_updated = 1;
  storage_.failAdds = 2;
  Touch(7);
  EXPECT_EQ(Identify().hr, WINBIO_E_DATABASE_WRITE_ERROR);
  EXPECT_TRUE(storage_.records.empty());
  EXPECT_TRUE(LogHas("record of identity type 2 subfactor 9 lost"));
}

// The matched record deleted by another process before its rewrite: that enrollment is gone, so the match is no
// match (not counted) and the walk goes on to the records after it. Any other failure of the rewrite still ends
// the identification with its code.
TEST_F(MatchTest, AMatchedRecordDeletedBeforeItsRewriteIsNoMatch) {
  struct Case {
    const char* name;
    bool secondRecord;    // another identity stored with the same template, after the first
    HRESULT deleteFirst;  // S_OK: another process deletes the first record; else the rewrite's delete answers this
    HRESULT result;
    uint32_t identified;  // the identity found (Data1) on success
    uint32_t matches, flaggedMatches, flaggedFailures;
    size_t recordsLeft;
  };
  const Case cases[] = {
      {"the only record", false, S_OK, WINBIO_E_UNKNOWN_ID, 0, 0, 0, 1, 0},
      // Counted as a walk whose first record does not match: the flagged sample is a failure there.
      {"another identity after it", true, S_OK, S_OK, 2, 1, 0, 1, 1},
      {"a write error", false, WINBIO_E_DATABASE_WRITE_ERROR, WINBIO_E_DATABASE_WRITE_ERROR, 0, 1, 1, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    storage_.records.clear();
    AddStored(GuidIdentity(1), 1, {7});
    if (c.secondRecord) AddStored(GuidIdentity(2), 2, {7});
    Context()->match_count = Context()->flagged_matches = Context()->flagged_failures = 0;
    bool deleted = false;
    storage_.beforeDelete = [&]() -> HRESULT {
      if (deleted) return S_OK;
      deleted = true;
      if (c.deleteFirst != S_OK) return c.deleteFirst;
      storage_.records.erase(storage_.records.begin());
      for (size_t& i : storage_.resultSet) i -= i > 0 ? 1 : 0;  // the result set follows its records
      return S_OK;
    };
    const size_t notices = MatchNotices();
    Touch(7);
    g_host.sample_flag = 1;
    const auto r = Identify();
    storage_.beforeDelete = nullptr;
    EXPECT_EQ(r.hr, c.result);
    if (r.hr == S_OK) {
      EXPECT_EQ(r.identity.Value.TemplateGuid.Data1, c.identified);
    }
    EXPECT_EQ(Context()->match_count, c.matches);
    EXPECT_EQ(Context()->flagged_matches, c.flaggedMatches);
    EXPECT_EQ(Context()->flagged_failures, c.flaggedFailures);
    EXPECT_EQ(storage_.records.size(), c.recordsLeft);
    EXPECT_EQ(Context()->rewrite, r.hr == S_OK || FAILED(c.deleteFirst) ? 1 : 0);
    EXPECT_EQ(LogHas("the matched record of subfactor 1 was deleted meanwhile: no match"), c.deleteFirst == S_OK);
    EXPECT_EQ(MatchNotices() - notices, c.secondRecord ? 2u : 1u);  // the driver heard of each match
    log_.clear();
  }
}

// A record of the result set deleted by another process before the walk reads it is stored no more: the walk passes
// over it, as over a record that does not match, and any other refusal of the read still ends the identification.
TEST_F(MatchTest, ARecordDeletedBeforeTheWalkReadsItIsPassedOver) {
  struct Case {
    const char* name;
    HRESULT refusal;  // the first record's read answers this
    bool secondRecord;
    HRESULT result;
    uint32_t identified;  // the identity found (Data1) on success
  };
  const Case cases[] = {
      {"the only record", WINBIO_E_DATABASE_NO_SUCH_RECORD, false, WINBIO_E_UNKNOWN_ID, 0},
      {"another identity after it", WINBIO_E_DATABASE_NO_SUCH_RECORD, true, S_OK, 2},
      {"a busy database", WINBIO_E_DATABASE_LOCKED, true, WINBIO_E_DATABASE_LOCKED, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    storage_.records.clear();
    AddStored(GuidIdentity(1), 1, {7});
    if (c.secondRecord) AddStored(GuidIdentity(2), 2, {7});
    storage_.readsUntilLocked = 0;
    storage_.readRefusal = c.refusal;
    Touch(7);
    const auto r = Identify();
    storage_.readsUntilLocked = -1;
    EXPECT_EQ(r.hr, c.result);
    if (r.hr == S_OK) {
      EXPECT_EQ(r.identity.Value.TemplateGuid.Data1, c.identified);
    }
    EXPECT_EQ(LogHas("a record of the result set was deleted meanwhile, passed over"),
              c.refusal == WINBIO_E_DATABASE_NO_SUCH_RECORD);
    log_.clear();
  }
}

TEST_F(MatchTest, ARefusedTemplateIsSkippedAndTheWalkGoesOn) {
  AddStored(GuidIdentity(1), 1, {7});
  storage_.records[0].templ[7] = 0x10;                                         // states more bytes than were stored
  storage_.records.push_back({GuidIdentity(2), 2, Bytes{3, 0, 0, 0, 9}, {}});  // shorter than its header
  AddStored(GuidIdentity(3), 3, {7});
  Touch(7);
  const auto r = Identify();
  ASSERT_EQ(r.hr, S_OK);
  EXPECT_EQ(r.identity.Value.TemplateGuid.Data1, 3u);
  EXPECT_EQ(g_fake.CallsOf("velt_IniAlgTplData").size(), 1u);  // only the sound blob reached the library
  EXPECT_TRUE(LogHas("template_import Errorcode = 4"));
}

TEST_F(MatchTest, TheDuplicateCheckChangesNothing) {
  AddStored(GuidIdentity(0x77), 4, {7}, {0, 0, 0, 0});
  g_fake.identify_updated = 1;
  ASSERT_EQ(EngineAdapterCreateEnrollment(&pipeline_), S_OK);
  ASSERT_EQ(Accept(Sample(7), WINBIO_PURPOSE_ENROLL), S_OK);
  const uint32_t identifySamples = Context()->identify_samples;
  WINBIO_IDENTITY of{};
  uint8_t sub = 0;
  BOOLEAN dup = FALSE;
  ASSERT_EQ(EngineAdapterCheckForDuplicate(&pipeline_, &of, &sub, &dup), S_OK);
  EXPECT_TRUE(dup);
  EXPECT_EQ(of.Value.TemplateGuid.Data1, 0x77u);
  EXPECT_EQ(sub, 4);
  EXPECT_EQ(Context()->identify_samples, identifySamples);  // no wrap below zero
  EXPECT_EQ(Context()->match_count, 0u);
  EXPECT_EQ(storage_.deletes + storage_.adds, 0);
  EXPECT_EQ(storage_.records[0].payload, Bytes(4, 0));
  EXPECT_TRUE(g_fake.CallsOf("velt_UpdateTemplate").empty());
  EXPECT_EQ(MatchNotices(), 1u);  // the driver still hears of the match
  EXPECT_NE(g_host.pending, nullptr);
}

TEST_F(MatchTest, FlaggedSamplesCountMatchesAndFailures) {
  AddStored(GuidIdentity(1), 1, {7});
  Touch(9);
  g_host.sample_flag = 1;
  EXPECT_EQ(Identify().hr, WINBIO_E_UNKNOWN_ID);
  EXPECT_EQ(Context()->flagged_failures, 1u);
  Touch(7);
  g_host.sample_flag = 1;
  EXPECT_EQ(Identify().hr, S_OK);
  EXPECT_EQ(Context()->flagged_matches, 1u);
  EXPECT_EQ(g_host.sample_flag, 0);
  EXPECT_TRUE(LogHas("[Engine] I: Identify Match: 2_1_1_2_1"));
}

TEST_F(MatchTest, StorageFailuresEndTheIdentification) {
  AddStored(GuidIdentity(1), 1, {7});
  storage_.queryError = WINBIO_E_DATABASE_READ_ERROR;
  EXPECT_EQ(Identify().hr, WINBIO_E_DATABASE_READ_ERROR);
  storage_.queryError = S_OK;
  storage_.iface.GetCurrentRecord = nullptr;
  EXPECT_EQ(Identify().hr, E_NOTIMPL);
  pipeline_.StorageInterface = nullptr;
  EXPECT_EQ(Identify().hr, E_POINTER);
}

// ---- verification ----

TEST_F(MatchTest, AGuidIdentityWithALargeFirstWordVerifies) {
  const WINBIO_IDENTITY id = GuidIdentity(0x9A3B1C00);  // as a SID size this word would exceed 68
  AddStored(id, 2, {7}, {0, 0, 0, 0});
  Touch(7);
  BOOLEAN match = FALSE;
  PUCHAR payload = nullptr;
  SIZE_T payloadSize = 0;
  EXPECT_EQ(Verify(id, 2, &match, &payload, &payloadSize), S_OK);
  EXPECT_TRUE(match);
  ASSERT_EQ(payloadSize, 4u);
  EXPECT_NE(TimeOf(payload), 0u);
  EXPECT_EQ(MatchNotices(), 0u);  // verification tells the driver nothing
  EXPECT_EQ(storage_.deletes + storage_.adds, 0);
}

TEST_F(MatchTest, VerifyComparesEveryRecordOfTheSubject) {
  const WINBIO_IDENTITY id = GuidIdentity(0x42);
  AddStored(id, 1, {3});
  AddStored(GuidIdentity(0x43), 2, {7});
  AddStored(id, 2, {7});
  Touch(7);
  BOOLEAN match = FALSE;
  EXPECT_EQ(Verify(id, WINBIO_SUBTYPE_ANY, &match), S_OK);
  EXPECT_TRUE(match);
  EXPECT_EQ(g_fake.CallsOf("velt_IdentifyByImage").size(), 2u);  // the other identity is not compared
  EXPECT_EQ(Verify(id, 1, &match), WINBIO_E_NO_MATCH);
  EXPECT_FALSE(match);
}

TEST_F(MatchTest, VerifyResults) {
  AddStored(SidIdentity(28, 5), 1, {3});
  Touch(7);
  BOOLEAN match = TRUE;
  EXPECT_EQ(Verify(SidIdentity(28, 5), 1, &match), WINBIO_E_NO_MATCH);
  EXPECT_FALSE(match);
  EXPECT_TRUE(LogHas("NO MATCH! NO MATCH! NO MATCH1!"));
  EXPECT_EQ(Verify(SidIdentity(28, 6), 1, &match), WINBIO_E_NO_MATCH);  // no such subject
  EXPECT_EQ(Verify(SidIdentity(28, 5), 0, &match), E_INVALIDARG);
  Touch(3);
  EXPECT_EQ(Verify(SidIdentity(28, 5), 1, &match), S_OK);
  EXPECT_TRUE(match);
}

}  // namespace

}  // namespace match_test
