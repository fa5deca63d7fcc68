// hostmatcher with the real host storage in process (a fake reader behind the pipeline): records
// rewritten after a template update reach the file, in one step that a crash cannot split and
// without growing the file, a failed rewrite keeps the old record (and, with a storage that has no
// update slot, a failed add puts it back), two identities on one finger index are both found, GUID
// identities verify, and the duplicate check leaves the file untouched.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <functional>

#include "src/engine.h"
#include "tests/fake_veltalgo.h"
#include "common/kq_ioctl.h"
#include "platform/winbio_sample.h"
#include "storage_adapter/testing/storage_test_support.h"

namespace hoststore_test {

namespace {

using storetest::Bytes;
using storetest::GuidIdentity;

// The storage interface with AddRecord failing a given number of times before it reaches the
// real storage.
WINBIO_STORAGE_INTERFACE g_wrapped{};
PWBIO_STORAGE_RECORD_FN g_realAdd = nullptr;
int g_failAdds = 0;
HRESULT FailingAdd(PWINBIO_PIPELINE pipeline, PWINBIO_STORAGE_RECORD record) {
  if (g_failAdds > 0) {
    --g_failAdds;
    return WINBIO_E_DATABASE_WRITE_ERROR;
  }
  return g_realAdd(pipeline, record);
}

// Its UpdateRecordCommit, with something done first (once): another pipeline's change between a match and the
// rewrite of the matched record.
PWBIO_STORAGE_RECORD_FN g_realUpdate = nullptr;
std::function<void()> g_beforeUpdate;
HRESULT UpdateAfterAnotherChange(PWINBIO_PIPELINE pipeline, PWINBIO_STORAGE_RECORD record) {
  if (g_beforeUpdate) {
    const std::function<void()> change = std::move(g_beforeUpdate);
    g_beforeUpdate = nullptr;
    change();
  }
  return g_realUpdate(pipeline, record);
}

class HostStoreTest : public storetest::StorageTest {
 protected:
  void SetUp() override {
    storetest::StorageTest::SetUp();
    hostmatcher_reset_state();
    ResetFakeLibrary();
    plat::registry::reset();
    reader_.setHandler([](const plat::FakeDevice::Request& r) {
      if (r.code == IOCTL_BIOMETRIC_SENSOR_SIZE) return plat::FakeDevice::Reply::Output({80, 128});
      if (r.code == IOCTL_BIOMETRIC_GET_SAMPLE_FLAG) return plat::FakeDevice::Reply::Error(1);
      return plat::FakeDevice::Reply::Output(Bytes(4 + 64, 0));  // controller exchanges succeed
    });
    pipeline_.SensorHandle = reader_.open();
    g_wrapped = *iface_;
    g_realAdd = iface_->AddRecord;
    g_wrapped.AddRecord = &FailingAdd;
    g_failAdds = 0;
    g_realUpdate = iface_->UpdateRecordCommit;
    g_wrapped.UpdateRecordCommit = &UpdateAfterAnotherChange;
    g_beforeUpdate = nullptr;
    pipeline_.StorageInterface = &g_wrapped;
    pipeline_.EngineInterface = &g_hostEngineInterface;
    ASSERT_EQ(Create(), S_OK);
    ASSERT_EQ(EngineAdapterAttach(&pipeline_), S_OK);
  }
  void TearDown() override {
    if (pipeline_.EngineContext != nullptr) EngineAdapterDetach(&pipeline_);
    hostmatcher_reset_state();
    plat::registry::reset();
    storetest::StorageTest::TearDown();
  }

  HRESULT Accept(uint8_t value, uint8_t purpose) {
    Bytes sample = plat::winbio::BuildImageSample(plat::winbio::MakeAnsi381Image(80, 128), Bytes(80 * 128, value));
    WINBIO_REJECT_DETAIL reject = 0;
    return EngineAdapterAcceptSampleData(&pipeline_, reinterpret_cast<PWINBIO_BIR>(sample.data()), sample.size(),
                                         purpose, &reject);
  }
  // Enrollment samples until the template is complete, then the duplicate check.
  HRESULT CollectAndCheck(uint8_t value, BOOLEAN* duplicate) {
    HRESULT hr = EngineAdapterCreateEnrollment(&pipeline_);
    while (hr == S_OK || hr == WINBIO_I_MORE_DATA) {
      if ((hr = Accept(value, WINBIO_PURPOSE_ENROLL)) != S_OK) return hr;
      WINBIO_REJECT_DETAIL reject = 0;
      hr = EngineAdapterUpdateEnrollment(&pipeline_, &reject);
      if (hr == S_OK) break;
    }
    if (hr != S_OK) return hr;
    WINBIO_IDENTITY of{};
    uint8_t sub = 0;
    return EngineAdapterCheckForDuplicate(&pipeline_, &of, &sub, duplicate);
  }
  HRESULT Enroll(WINBIO_IDENTITY identity, uint8_t subfactor, uint8_t value) {
    BOOLEAN duplicate = FALSE;
    const HRESULT hr = CollectAndCheck(value, &duplicate);
    if (hr != S_OK) return hr;
    if (duplicate) return WINBIO_E_DUPLICATE_ENROLLMENT;
    uint8_t payload[4] = {};
    return EngineAdapterCommitEnrollment(&pipeline_, &identity, subfactor, payload, sizeof payload);
  }
  struct Result {
    HRESULT hr;
    WINBIO_IDENTITY identity;
    uint8_t subfactor;
  };
  Result Identify(uint8_t value) {
    Result r{};
    if ((r.hr = Accept(value, WINBIO_PURPOSE_IDENTIFY)) != S_OK) return r;
    PUCHAR payload = nullptr, hash = nullptr;
    SIZE_T payloadSize = 0, hashSize = 0;
    WINBIO_REJECT_DETAIL reject = 0;
    r.hr = EngineAdapterIdentifyFeatureSet(&pipeline_, &r.identity, &r.subfactor, &payload, &payloadSize, &hash,
                                           &hashSize, &reject);
    return r;
  }
  struct Verified {
    HRESULT hr;
    BOOLEAN match;
    Bytes payload;  // the payload handed back
  };
  Verified Verify(uint8_t value, WINBIO_IDENTITY identity, uint8_t subfactor) {
    Verified v{};
    if ((v.hr = Accept(value, WINBIO_PURPOSE_VERIFY)) != S_OK) return v;
    PUCHAR payload = nullptr, hash = nullptr;
    SIZE_T payloadSize = 0, hashSize = 0;
    WINBIO_REJECT_DETAIL reject = 0;
    v.hr = EngineAdapterVerifyFeatureSet(&pipeline_, &identity, subfactor, &v.match, &payload, &payloadSize, &hash,
                                         &hashSize, &reject);
    if (payload != nullptr) v.payload.assign(payload, payload + payloadSize);
    return v;
  }
  static Bytes Blob(const Bytes& slot) {
    Bytes blob(kTemplateBlobSize, 0);
    blob[0] = 3;
    const uint32_t size = static_cast<uint32_t>(slot.size());
    std::memcpy(blob.data() + 4, &size, 4);
    std::copy(slot.begin(), slot.end(), blob.begin() + 8);
    return blob;
  }
  static uint32_t TimeOf(const Bytes& payload) {
    uint32_t t = 0;
    std::memcpy(&t, payload.data(), 4);
    return t;
  }

  engine_context* Context() const { return reinterpret_cast<engine_context*>(pipeline_.EngineContext); }

  plat::FakeDevice reader_;
};

TEST_F(HostStoreTest, AnUpdatedTemplateAndItsMatchTimeReachTheFile) {
  ASSERT_EQ(Enroll(GuidIdentity(0xABCDEF01), 2, 5), S_OK);
  auto records = LiveRecords();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].templ, Blob(Bytes(12, 5)));
  EXPECT_EQ(TimeOf(records[0].payload), 0u);

  g_fake.identify_updated = 1;
  const uint32_t before = static_cast<uint32_t>(std::time(nullptr));
  const Result r = Identify(5);
  ASSERT_EQ(r.hr, S_OK);
  EXPECT_EQ(r.identity.Value.TemplateGuid.Data1, 0xABCDEF01u);
  EXPECT_EQ(r.subfactor, 2);
  records = LiveRecords();
  ASSERT_EQ(records.size(), 1u);
  Bytes updated(12, 5);
  updated.push_back(0xEE);
  EXPECT_EQ(records[0].templ, Blob(updated));
  EXPECT_GE(TimeOf(records[0].payload), before);
  EXPECT_LE(TimeOf(records[0].payload), before + 2);
  EXPECT_EQ(records[0].identity.Value.TemplateGuid.Data1, 0xABCDEF01u);
}

// An identification that updates no template still rewrites the record: the match time reaches the file, the
// template stays as stored, and the file keeps its size. A verification stamps the payload it hands back and
// rewrites nothing.
TEST_F(HostStoreTest, AMatchWithoutAnUpdateWritesItsTimeToTheFile) {
  ASSERT_EQ(Enroll(GuidIdentity(0x44), 4, 9), S_OK);
  g_fake.identify_updated = 0;
  const auto enrolled = LiveRecords();
  ASSERT_EQ(enrolled.size(), 1u);
  ASSERT_EQ(TimeOf(enrolled[0].payload), 0u);
  const auto sizeBefore = FileBytes().size();
  const uint32_t before = static_cast<uint32_t>(std::time(nullptr));
  ASSERT_EQ(Identify(9).hr, S_OK);
  const auto identified = LiveRecords();
  ASSERT_EQ(identified.size(), 1u);
  EXPECT_GE(TimeOf(identified[0].payload), before);
  EXPECT_LE(TimeOf(identified[0].payload), before + 2);
  EXPECT_EQ(identified[0].templ, enrolled[0].templ);
  EXPECT_EQ(identified[0].identity.Value.TemplateGuid.Data1, 0x44u);
  EXPECT_EQ(FileBytes().size(), sizeBefore);

  const Bytes afterIdentify = FileBytes();
  const Verified v = Verify(9, GuidIdentity(0x44), 4);
  ASSERT_EQ(v.hr, S_OK);
  EXPECT_TRUE(v.match);
  ASSERT_EQ(v.payload.size(), 4u);
  EXPECT_NE(TimeOf(v.payload), 0u);
  EXPECT_EQ(FileBytes(), afterIdentify);
}

TEST_F(HostStoreTest, AFailedAddAfterTheDeletePutsTheOldRecordBack) {
  ASSERT_EQ(Enroll(GuidIdentity(0x11), 1, 5), S_OK);
  g_wrapped.UpdateRecordCommit = nullptr;
  g_fake.identify_updated = 1;
  g_failAdds = 1;
  EXPECT_EQ(Identify(5).hr, WINBIO_E_DATABASE_WRITE_ERROR);
  const auto records = LiveRecords();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].identity.Value.TemplateGuid.Data1, 0x11u);
  EXPECT_EQ(records[0].templ, Blob(Bytes(12, 5)));
  g_fake.identify_updated = 0;
  EXPECT_EQ(Identify(5).hr, S_OK);  // still found
}

// Another process deletes the matched record between the match and its rewrite: that enrollment is gone, so the
// identification goes on to the records after it and finds the next one that matches, or no one (as for a finger
// never enrolled). The file keeps the other records and passes its check.
TEST_F(HostStoreTest, ARecordDeletedByAnotherProcessBeforeItsRewriteIsNoMatch) {
  struct Case {
    const char* name;
    bool secondRecord;  // another identity stored after it with the same template
    HRESULT result;
  };
  const Case cases[] = {
      {"the only record", false, WINBIO_E_UNKNOWN_ID},
      {"another identity after it", true, S_OK},
  };
  WINBIO_PIPELINE* other = NewPipeline();
  ASSERT_EQ(Open(other), S_OK);
  const WINBIO_IDENTITY first = GuidIdentity(0x11), second = GuidIdentity(0x22);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(Add(first, 1, Blob(Bytes(12, 5)), Bytes(4, 0)), S_OK);
    if (c.secondRecord) {
      ASSERT_EQ(Add(second, 2, Blob(Bytes(12, 5)), Bytes(4, 0)), S_OK);
    }
    g_beforeUpdate = [&] {
      WINBIO_IDENTITY gone = first;
      EXPECT_EQ(iface_->DeleteRecord(other, &gone, 1), S_OK);
    };
    const Result r = Identify(5);
    EXPECT_FALSE(g_beforeUpdate);  // the deletion came between the match and the rewrite
    EXPECT_EQ(r.hr, c.result);
    if (c.secondRecord) {
      EXPECT_EQ(r.identity.Value.TemplateGuid.Data1, 0x22u);
      EXPECT_EQ(r.subfactor, 2);
    }
    EXPECT_EQ(Context()->match_count, c.secondRecord ? 1u : 0u);
    const auto records = LiveRecords();
    ASSERT_EQ(records.size(), c.secondRecord ? 1u : 0u);
    if (c.secondRecord) {
      EXPECT_EQ(records[0].identity.Value.TemplateGuid.Data1, 0x22u);
      EXPECT_NE(TimeOf(records[0].payload), 0u);  // its match was stamped into the file
      ASSERT_EQ(Delete(second, 2), S_OK);
    }
    EXPECT_EQ(storetest::CheckDatabaseFile(FileBytes()), "");
    Context()->match_count = 0;
  }
}

TEST_F(HostStoreTest, AFailedRewriteKeepsTheOldRecord) {
  ASSERT_EQ(Enroll(GuidIdentity(0x11), 1, 5), S_OK);
  const Bytes before = FileBytes();
  g_fake.identify_updated = 1;
  plat::FileFault fault;
  fault.failAt = 1;  // the first write of the rewrite
  plat::SetFileFault(fault);
  EXPECT_EQ(Identify(5).hr, WINBIO_E_DATABASE_WRITE_ERROR);
  plat::ClearFileFault();
  EXPECT_TRUE(LogHas("WbioStorageUpdateRecordCommit error 0x8009801e"));
  EXPECT_EQ(FileBytes(), before);
  const auto records = LiveRecords();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].templ, Blob(Bytes(12, 5)));
}

// A service that runs for months: every identification rewrites its record, and the file stays the size it had
// after the enrollments, with every finger and its latest template in it.
TEST_F(HostStoreTest, RewritesDoNotGrowTheFile) {
  const uint8_t values[] = {5, 7, 9};
  for (uint8_t v : values) ASSERT_EQ(Enroll(GuidIdentity(0x100 + v), v, v), S_OK);
  const size_t size = FileBytes().size();
  g_fake.identify_updated = 1;
  constexpr int kRounds = 12;
  for (int i = 0; i < kRounds * 3; ++i) {
    const uint8_t v = values[i % 3];
    const Result r = Identify(v);
    ASSERT_EQ(r.hr, S_OK) << "identification " << i;
    EXPECT_EQ(r.identity.Value.TemplateGuid.Data1, 0x100u + v);
    ASSERT_EQ(FileBytes().size(), size) << "after identification " << i;
  }
  EXPECT_EQ(storetest::CheckDatabaseFile(FileBytes()), "");
  Abandon();
  ASSERT_EQ(Open(), S_OK);
  const auto records = LiveRecords();
  ASSERT_EQ(records.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    // 12 bytes of the value, then one 0xEE a round (filled in place: GCC 12's Release build misreads
    // an insert at the end as an overflow).
    Bytes slot(12 + kRounds, 0xEE);
    std::fill_n(slot.begin(), 12, values[i]);
    EXPECT_EQ(records[i].subFactor, values[i]);
    EXPECT_EQ(records[i].templ, Blob(slot));
    EXPECT_NE(TimeOf(records[i].payload), 0u);
  }
}

// The host unit's operations through the crash harness: an enrollment, an identification whose template update
// rewrites the matched record, and a deletion, each with every file step failing (once, as a crash, torn). The
// next open shows the records before or after, never a finger lost or a record half old and half new, and the
// file passes the independent check.
struct HostOperation {
  const char* name;
  std::function<HRESULT(class HostStoreCrashTest&)> run;
};

class HostStoreCrashTest : public HostStoreTest, public ::testing::WithParamInterface<HostOperation> {
 public:
  using HostStoreTest::Enroll;
  using HostStoreTest::Identify;
};

const HostOperation kHostOperations[] = {
    {"enroll", [](HostStoreCrashTest& t) { return t.Enroll(GuidIdentity(0x33), 3, 9); }},
    {"identify_with_update",
     [](HostStoreCrashTest& t) {
       g_fake.identify_updated = 1;
       const auto r = t.Identify(7);
       return r.hr == S_OK && r.identity.Value.TemplateGuid.Data1 != 0x22 ? E_UNEXPECTED : r.hr;
     }},
    {"delete",
     [](HostStoreCrashTest& t) {
       WINBIO_IDENTITY id = GuidIdentity(0x11);
       return t.iface_->DeleteRecord(&t.pipeline_, &id, 1);
     }},
};

TEST_P(HostStoreCrashTest, EveryWriteStepLeavesTheRecordsBeforeOrAfter) {
  const HostOperation& op = GetParam();
  storetest::StorageTest::CrashOperation crash{op.name, true, false,
                                               [this](storetest::StorageTest&) {
                                                 ASSERT_EQ(Enroll(GuidIdentity(0x11), 1, 5), S_OK);
                                                 ASSERT_EQ(Enroll(GuidIdentity(0x22), 2, 7), S_OK);
                                               },
                                               [this, &op](storetest::StorageTest&) { return op.run(*this); }};
  // Each run tries every other step (the records are 1 MiB each, and every try opens the database twice); two
  // runs cover them all.
  std::uint64_t stride = 2;
  const std::uint64_t phase = RotationPhase(&stride);
  // The match time differs from run to run: a stamped payload reads as stamped.
  ExerciseEveryWriteStep(
      crash,
      [](storetest::RecordView& r) {
        if (r.payload.size() == 4 && TimeOf(r.payload) != 0) r.payload = {1, 1, 1, 1};
      },
      stride, phase);
}

INSTANTIATE_TEST_SUITE_P(Operations, HostStoreCrashTest, ::testing::ValuesIn(kHostOperations),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HostStoreTest, TwoIdentitiesOnOneFingerIndexAreBothIdentified) {
  ASSERT_EQ(Enroll(GuidIdentity(0x100), 1, 10), S_OK);
  ASSERT_EQ(Enroll(GuidIdentity(0x200), 1, 20), S_OK);
  ASSERT_EQ(EngineAdapterDeactivate(&pipeline_), S_OK);
  WINBIO_REGISTERED_FORMAT format{};
  GUID vendor{};
  ASSERT_EQ(EngineAdapterQueryPreferredFormat(&pipeline_, &format, &vendor), S_OK);
  ASSERT_EQ(g_host.vec_Record.size(), 1u);
  EXPECT_EQ(Identify(10).identity.Value.TemplateGuid.Data1, 0x100u);
  EXPECT_EQ(Identify(20).identity.Value.TemplateGuid.Data1, 0x200u);
  EXPECT_EQ(Identify(30).hr, WINBIO_E_UNKNOWN_ID);
}

TEST_F(HostStoreTest, AGuidIdentityVerifies) {
  WINBIO_IDENTITY id = GuidIdentity(0xF00DCAFE);
  ASSERT_EQ(Enroll(id, 6, 9), S_OK);
  Verified v = Verify(9, id, 6);
  EXPECT_EQ(v.hr, S_OK);
  EXPECT_TRUE(v.match);
  v = Verify(8, id, 6);
  EXPECT_EQ(v.hr, WINBIO_E_NO_MATCH);
  EXPECT_FALSE(v.match);
}

TEST_F(HostStoreTest, TheDuplicateCheckLeavesTheFileUnchanged) {
  ASSERT_EQ(Enroll(GuidIdentity(0x33), 3, 7), S_OK);
  g_fake.identify_updated = 1;
  const Bytes before = FileBytes();
  BOOLEAN duplicate = FALSE;
  ASSERT_EQ(CollectAndCheck(7, &duplicate), S_OK);
  EXPECT_TRUE(duplicate);
  EXPECT_EQ(FileBytes(), before);
  // Checked again, then abandoned: nothing is left behind (the leak checker watches the templates).
  WINBIO_IDENTITY of{};
  uint8_t sub = 0;
  for (int i = 0; i < 3; ++i) ASSERT_EQ(EngineAdapterCheckForDuplicate(&pipeline_, &of, &sub, &duplicate), S_OK);
  ASSERT_EQ(EngineAdapterDiscardEnrollment(&pipeline_), S_OK);
  EXPECT_EQ(g_host.pending, nullptr);
  EXPECT_EQ(FileBytes(), before);
  EXPECT_EQ(Context()->match_count, 0u);
}

}  // namespace

}  // namespace hoststore_test
