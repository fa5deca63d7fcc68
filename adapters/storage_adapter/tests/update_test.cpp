// UpdateRecordCommit (host build): the live record of an identity and sub-factor replaced by a new one in one
// commit. A record of the same size is rewritten in place (the file keeps its size and the record its place); one of
// another size is appended while the old one is marked deleted, in the same commit. Bad input changes nothing. The
// controller hears what the delete and add it stands for told it. The secure build keeps the slot a stub.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>

#include "common/kq_sc_codes.h"

#include "src/storage_context.h"
#include "storage_adapter/testing/storage_test_support.h"

namespace update_test {

using namespace storetest;

namespace {

using namespace kqstore;

class UpdateTest : public StorageTest {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    if (KQ_STORAGE_SECURE) GTEST_SKIP() << "the secure build does not replace records";
  }
  // Identity 1 fingers 1 and 2, identity 2 finger 1.
  void ThreeRecords() {
    ASSERT_EQ(Create(), S_OK);
    ASSERT_EQ(Add(GuidIdentity(1), 1, Pattern(3000, 1), Pattern(4, 1)), S_OK);
    ASSERT_EQ(Add(GuidIdentity(1), 2, Pattern(5000, 2), Pattern(6, 2)), S_OK);
    ASSERT_EQ(Add(GuidIdentity(2), 1, Pattern(700, 3)), S_OK);
  }
  static RecordView View(const WINBIO_IDENTITY& identity, std::uint8_t subFactor, const Bytes& templ,
                         const Bytes& payload = {}) {
    return RecordView{identity, subFactor, templ, payload, {}};
  }
};

TEST_F(UpdateTest, ARecordOfTheSameSizeIsRewrittenInPlace) {
  ThreeRecords();
  const Bytes before = FileBytes();
  // A few bytes of the template and the payload change.
  Bytes templ = Pattern(5000, 2);
  templ[10] ^= 0xFF;
  templ[4000] ^= 0x01;
  ASSERT_EQ(Update(GuidIdentity(1), 2, templ, Pattern(6, 9)), S_OK);
  const Bytes after = FileBytes();
  EXPECT_EQ(after.size(), before.size());
  EXPECT_EQ(CheckDatabaseFile(after), "");
  EXPECT_EQ(Bytes(after.begin() + 1024, after.begin() + 1104), Bytes(before.begin() + 1024, before.begin() + 1104))
      << "the header does not change";
  // Its place in the order is kept.
  const std::vector<RecordView> expected = {View(GuidIdentity(1), 1, Pattern(3000, 1), Pattern(4, 1)),
                                            View(GuidIdentity(1), 2, templ, Pattern(6, 9)),
                                            View(GuidIdentity(2), 1, Pattern(700, 3))};
  EXPECT_EQ(LiveRecords(), expected);
  Abandon();
  ASSERT_EQ(Open(), S_OK);
  EXPECT_EQ(LiveRecords(), expected);
  EXPECT_FALSE(FileExists("db/x.dat.rbk") && !FileBytes("db/x.dat.rbk").empty());

  // The same record once more: the file holds it already, nothing is written.
  plat::ClearFileFault();
  ASSERT_EQ(Update(GuidIdentity(1), 2, templ, Pattern(6, 9)), S_OK);
  EXPECT_EQ(plat::FileStepCount(), 0u);
  EXPECT_EQ(FileBytes(), after);
}

TEST_F(UpdateTest, ARecordOfAnotherSizeIsAppendedAndTheOldOneDeletedInOneCommit) {
  ThreeRecords();
  const Bytes before = FileBytes();
  ASSERT_EQ(Update(GuidIdentity(1), 2, Pattern(6000, 7), Pattern(6, 8)), S_OK);
  const Bytes after = FileBytes();
  EXPECT_EQ(after.size(), before.size() + 152 + 6000 + 6);
  EXPECT_EQ(CheckDatabaseFile(after), "");
  EXPECT_EQ(U64At(after, 1024 + 64), 4u);
  EXPECT_EQ(U64At(after, 1024 + 72), 1u);
  const std::vector<RecordView> expected = {View(GuidIdentity(1), 1, Pattern(3000, 1), Pattern(4, 1)),
                                            View(GuidIdentity(2), 1, Pattern(700, 3)),
                                            View(GuidIdentity(1), 2, Pattern(6000, 7), Pattern(6, 8))};
  EXPECT_EQ(LiveRecords(), expected);
  // The close purges the old copy.
  ASSERT_EQ(Close(), S_OK);
  ASSERT_EQ(Open(), S_OK);
  EXPECT_EQ(LiveRecords(), expected);
  EXPECT_EQ(FileBytes().size(), before.size() - (152 + 5000 + 6) + (152 + 6000 + 6));
}

// The record a caller got from GetCurrentRecord, changed in place and handed back as it is: its blobs are the
// storage's own view buffers.
TEST_F(UpdateTest, TheCurrentRecordViewCanBeHandedBack) {
  ThreeRecords();
  WINBIO_IDENTITY id = GuidIdentity(1);
  ASSERT_EQ(iface_->QueryBySubject(&pipeline_, &id, 2), S_OK);
  ASSERT_EQ(iface_->FirstRecord(&pipeline_), S_OK);
  WINBIO_STORAGE_RECORD view{};
  ASSERT_EQ(iface_->GetCurrentRecord(&pipeline_, &view), S_OK);
  view.PayloadBlob[0] = 0xA5;
  view.TemplateBlob[17] = 0x5A;
  ASSERT_EQ(iface_->UpdateRecordCommit(&pipeline_, &view), S_OK);
  Bytes templ = Pattern(5000, 2), payload = Pattern(6, 2);
  templ[17] = 0x5A;
  payload[0] = 0xA5;
  const auto records = LiveRecords();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[1], View(GuidIdentity(1), 2, templ, payload));
}

TEST_F(UpdateTest, BadInputIsRefusedAndChangesNothing) {
  WINBIO_STORAGE_RECORD none{};
  EXPECT_EQ(iface_->UpdateRecordCommit(&pipeline_, &none), WINBIO_E_INVALID_DEVICE_STATE);  // no database open
  ThreeRecords();
  const Bytes before = FileBytes();
  const Bytes templ = Pattern(700, 3);
  BYTE small[16] = {};
  // A record of identity 2 finger 1 over these template bytes.
  WINBIO_IDENTITY two = GuidIdentity(2);
  Bytes blob;
  auto Record = [&](const Bytes& t) {
    blob = t;
    WINBIO_STORAGE_RECORD r{};
    r.Identity = &two;
    r.SubFactor = 1;
    r.TemplateBlob = blob.data();
    r.TemplateBlobSize = blob.size();
    return r;
  };
  struct Case {
    const char* name;
    std::function<HRESULT()> update;
    HRESULT expected;
  };
  const Case cases[] = {
      {"no pipeline", [&] { return iface_->UpdateRecordCommit(nullptr, &none); }, E_POINTER},
      {"no record", [&] { return iface_->UpdateRecordCommit(&pipeline_, nullptr); }, E_POINTER},
      {"no identity", [&] { return iface_->UpdateRecordCommit(&pipeline_, &none); }, E_POINTER},
      {"wildcard identity", [&] { return Update(WildcardIdentity(), 1, templ); }, E_INVALIDARG},
      {"sub-factor 0", [&] { return Update(GuidIdentity(2), 0, templ); }, E_INVALIDARG},
      {"any sub-factor", [&] { return Update(GuidIdentity(2), 0xFF, templ); }, E_INVALIDARG},
      {"empty template", [&] { return Update(GuidIdentity(2), 1, {}); }, E_INVALIDARG},
      {"payload size without payload",
       [&] {
         WINBIO_STORAGE_RECORD r = Record(templ);
         r.PayloadBlobSize = 4;
         return iface_->UpdateRecordCommit(&pipeline_, &r);
       },
       E_POINTER},
      {"index values the database has not", [&] { return Update(GuidIdentity(2), 1, templ, {}, {7}); },
       WINBIO_E_DATABASE_BAD_INDEX_VECTOR},
      {"a template that cannot fit below 2 GiB",
       [&] {
         WINBIO_STORAGE_RECORD r = Record(Bytes(16, 0));
         r.TemplateBlob = small;  // far smaller than announced: never read
         r.TemplateBlobSize = 0x80000000ull;
         return iface_->UpdateRecordCommit(&pipeline_, &r);
       },
       WINBIO_E_DATABASE_WRITE_ERROR},
      {"an identity without records", [&] { return Update(GuidIdentity(3), 1, templ); },
       WINBIO_E_DATABASE_NO_SUCH_RECORD},
      {"a finger the identity has not", [&] { return Update(GuidIdentity(2), 2, templ); },
       WINBIO_E_DATABASE_NO_SUCH_RECORD},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.update(), c.expected);
    EXPECT_EQ(FileBytes(), before);
  }
  EXPECT_EQ(LiveRecords().size(), 3u);
}

// The replacement tells the controller what DeleteRecord would have, in the same order and before the file
// changes: ENROLL_REMOVE with the first 32 bytes of the stored template (zeros past a shorter one), one per record
// replaced; AddRecord told it nothing. As in the host DeleteRecord, a refusal does not keep the old record.
TEST_F(UpdateTest, TheControllerHearsWhatTheDeleteAndAddTold) {
  struct Case {
    const char* name;
    size_t storedSize;  // of the template replaced
    size_t newSize;
    bool controllerFails;
  };
  const Case cases[] = {
      {"in place", 5000, 5000, false},
      {"another size", 5000, 6000, false},
      {"a template shorter than 32 bytes", 20, 20, false},
      {"a controller that refuses", 5000, 5000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(Create(), S_OK);
    ASSERT_EQ(Add(GuidIdentity(1), 1, Pattern(3000, 1)), S_OK);
    ASSERT_EQ(Add(GuidIdentity(1), 2, Pattern(c.storedSize, 2)), S_OK);
    controller_.clear();
    if (c.controllerFails) controller_.fail(KQ_SC_CMD_ENROLL_REMOVE);
    const Bytes templ = Pattern(c.newSize, 7);
    ASSERT_EQ(Update(GuidIdentity(1), 2, templ, Pattern(4, 7)), S_OK);
    const auto commands = controller_.commands();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].code, KQ_SC_CMD_ENROLL_REMOVE);
    Bytes expected(32, 0);
    const Bytes old = Pattern(c.storedSize, 2);
    std::copy_n(old.begin(), std::min<size_t>(32, old.size()), expected.begin());
    EXPECT_EQ(commands[0].payload, expected);
    const auto records = LiveRecords();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records.back(), View(GuidIdentity(1), 2, templ, Pattern(4, 7)));
    controller_.fail(0xFF);
    Abandon();
    for (const char* rel : {"db/x.dat", "db/x.dat.rbk"}) std::remove(HostPath(rel).c_str());
  }
}

// hostmatcher's rewrite of the record it matched tells the controller before it takes the database lock: with the
// lock held by another handle, the remove notice (the view's stored template, first 32 bytes) comes while the
// rewrite waits, the file still as it was; once the lock is let go the rewrite is made. So the database is not
// held while the notice passes through the driver.
TEST_F(UpdateTest, TheRewriteOfAViewedRecordTellsTheControllerBeforeItWaitsForTheLock) {
  ThreeRecords();
  WINBIO_IDENTITY one = GuidIdentity(1);
  ASSERT_EQ(iface_->QueryBySubject(&pipeline_, &one, 2), S_OK);
  ASSERT_EQ(iface_->FirstRecord(&pipeline_), S_OK);
  WINBIO_STORAGE_RECORD view{};
  ASSERT_EQ(iface_->GetCurrentRecord(&pipeline_, &view), S_OK);
  view.TemplateBlob[7] ^= 0x42;
  const Bytes before = FileBytes();
  HANDLE other = CreateFileW(kDbPath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  DatabaseLock held;
  ASSERT_EQ(held.Acquire(other), S_OK);
  controller_.clear();
  constexpr HRESULT kRunning = static_cast<HRESULT>(0x8000000Au);  // no result yet
  std::atomic<HRESULT> rewritten{kRunning};
  std::thread rewrite([&] { rewritten = iface_->UpdateRecordCommit(&pipeline_, &view); });
  bool told = false;
  for (int i = 0; i < 10000 && !told; ++i) {
    told = !controller_.commands().empty();
    if (!told) ::usleep(1000);
  }
  const bool waiting = rewritten == kRunning;
  const Bytes meanwhile = FileBytes();
  held.Release();
  rewrite.join();
  CloseHandle(other);
  ASSERT_TRUE(told) << "no notice while another handle held the lock";
  EXPECT_TRUE(waiting) << "the rewrite did not wait for the lock";
  EXPECT_EQ(meanwhile, before);
  const auto commands = controller_.commands();
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].code, KQ_SC_CMD_ENROLL_REMOVE);
  Bytes templ = Pattern(5000, 2);
  EXPECT_EQ(commands[0].payload, Bytes(templ.begin(), templ.begin() + 32));
  EXPECT_EQ(rewritten.load(), S_OK);
  templ[7] ^= 0x42;
  EXPECT_EQ(LiveRecords()[1], View(GuidIdentity(1), 2, templ, Pattern(6, 2)));
}

// Rewrites in place take shortcuts while the database is open: the digest goes on from its state at the record's
// start, and the stored template is the current record view's. Both hold only while nothing was committed through
// another handle: a rewrite after another pipeline's change of an earlier record, and one from a view of a record
// that another pipeline rewrote since, still leave the file valid (OpenSSL's digest) with exactly the new record.
TEST_F(UpdateTest, ShortcutsOfRewritesFollowChangesMadeThroughAnotherHandle) {
  ASSERT_EQ(Create(), S_OK);
  for (std::uint32_t i = 1; i <= 4; ++i) ASSERT_EQ(Add(GuidIdentity(i), 1, Pattern(3000, i), Pattern(4, i)), S_OK);
  std::vector<RecordView> expected;
  for (std::uint8_t i = 1; i <= 4; ++i) expected.push_back(View(GuidIdentity(i), 1, Pattern(3000, i), Pattern(4, i)));
  WINBIO_PIPELINE* other = NewPipeline();
  ASSERT_EQ(Open(other), S_OK);
  auto rewrite = [&](WINBIO_PIPELINE* p, std::uint32_t who, size_t at, std::uint8_t value) {
    RecordView& r = expected[who - 1];
    r.templ[at] = value;
    WINBIO_IDENTITY id = GuidIdentity(who);
    WINBIO_STORAGE_RECORD record{};
    record.Identity = &id;
    record.SubFactor = 1;
    record.TemplateBlob = r.templ.data();
    record.TemplateBlobSize = r.templ.size();
    record.PayloadBlob = r.payload.data();
    record.PayloadBlobSize = r.payload.size();
    return iface_->UpdateRecordCommit(p, &record);
  };
  struct Step {
    const char* name;
    std::function<HRESULT()> run;
  };
  const Step steps[] = {
      {"first record", [&] { return rewrite(&pipeline_, 1, 10, 0xE1); }},
      {"third record, from the kept state", [&] { return rewrite(&pipeline_, 3, 2000, 0xE3); }},
      {"second record through the other handle", [&] { return rewrite(other, 2, 100, 0xE2); }},
      {"fourth record after the other handle's change", [&] { return rewrite(&pipeline_, 4, 2900, 0xE4); }},
      {"the first again", [&] { return rewrite(&pipeline_, 1, 11, 0xE5); }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    EXPECT_EQ(step.run(), S_OK);
    EXPECT_EQ(CheckDatabaseFile(FileBytes()), "");
    EXPECT_EQ(LiveRecords(other), expected);
  }

  // A view of the third record; the other handle rewrites its first block; the view's change of its last block,
  // handed back, must not keep the old first block.
  WINBIO_IDENTITY three = GuidIdentity(3);
  ASSERT_EQ(iface_->QueryBySubject(&pipeline_, &three, 1), S_OK);
  ASSERT_EQ(iface_->FirstRecord(&pipeline_), S_OK);
  WINBIO_STORAGE_RECORD view{};
  ASSERT_EQ(iface_->GetCurrentRecord(&pipeline_, &view), S_OK);
  ASSERT_EQ(rewrite(other, 3, 0, 0x77), S_OK);
  Bytes mine(view.TemplateBlob, view.TemplateBlob + view.TemplateBlobSize);
  mine[2999] ^= 0xFF;
  view.TemplateBlob[2999] ^= 0xFF;
  ASSERT_EQ(iface_->UpdateRecordCommit(&pipeline_, &view), S_OK);
  expected[2].templ = mine;
  EXPECT_EQ(CheckDatabaseFile(FileBytes()), "");
  EXPECT_EQ(LiveRecords(other), expected);
}

// Identities enrolled and rewritten many times, in place and with records of another size, across a purge and a
// file replaced under the open handle: a subject query of each identity on an empty result set, then
// GetCurrentRecord, gives the template and payload last stored for it, as the engine's walk does. Queries append
// to the result set: without ClearContext (or a walk from FirstRecord), GetCurrentRecord stays on the entry that
// was current, an earlier identity's record.
TEST_F(UpdateTest, EachIdentityReadsBackWhatWasLastStoredForIt) {
  constexpr std::uint8_t kIdentities = 6;
  ASSERT_EQ(Create(), S_OK);
  std::vector<RecordView> last;
  for (std::uint8_t i = 0; i < kIdentities; ++i) {
    last.push_back(View(GuidIdentity(100 + i), 2, Pattern(1000 + 300 * i, i), Pattern(4, i)));
    ASSERT_EQ(Add(last[i].identity, 2, last[i].templ, last[i].payload), S_OK);
  }
  // Round r rewrites every identity: odd ones in place, even ones with a template of another size each round.
  auto rewrite = [&](int round) {
    for (std::uint8_t i = 0; i < kIdentities; ++i) {
      RecordView& r = last[i];
      if (i % 2) {
        r.templ[static_cast<size_t>(round * 37) % r.templ.size()] ^= static_cast<std::uint8_t>(round + 1);
      } else {
        r.templ = Pattern(r.templ.size() + 16, static_cast<std::uint8_t>(round * 16 + i));
      }
      r.payload = Pattern(4, static_cast<std::uint8_t>(round * 7 + i));
      ASSERT_EQ(Update(r.identity, 2, r.templ, r.payload), S_OK);
    }
  };
  auto bySubject = [&](WINBIO_PIPELINE* p) {
    std::vector<RecordView> read;
    for (const RecordView& r : last) {
      WINBIO_IDENTITY id = r.identity;
      EXPECT_EQ(iface_->ClearContext(p), S_OK);
      EXPECT_EQ(iface_->QueryBySubject(p, &id, 2), S_OK);
      WINBIO_STORAGE_RECORD record{};
      EXPECT_EQ(iface_->GetCurrentRecord(p, &record), S_OK);
      if (!record.Identity) return read;
      read.push_back(View(*record.Identity, record.SubFactor,
                          Bytes(record.TemplateBlob, record.TemplateBlob + record.TemplateBlobSize),
                          Bytes(record.PayloadBlob, record.PayloadBlob + record.PayloadBlobSize)));
    }
    return read;
  };
  auto walked = [&](WINBIO_PIPELINE* p) {
    std::vector<RecordView> live = LiveRecords(p), sorted;
    for (const RecordView& r : last)
      for (const RecordView& l : live)
        if (std::memcmp(&l.identity, &r.identity, sizeof r.identity) == 0) sorted.push_back(l);
    return sorted;
  };
  struct Phase {
    const char* name;
    std::function<void()> run;
  };
  const Phase phases[] = {
      {"after the enrollments", [] {}},
      {"after rewrites", [&] { rewrite(1); }},
      {"after more rewrites", [&] { rewrite(2); }},
      {"after a close that purged and an open",
       [&] {
         ASSERT_EQ(Close(), S_OK);
         ASSERT_EQ(Open(), S_OK);
         rewrite(3);
       }},
      {"after a purged copy replaced the file under the open handle (a restore)",
       [&] {
         rewrite(4);
         ReplaceWithPurgedCopy();  // the purge drops the records that the rewrites replaced
         rewrite(5);
         EXPECT_TRUE(LogHas("the database file was replaced since it was opened"));
       }},
  };
  for (const Phase& phase : phases) {
    SCOPED_TRACE(phase.name);
    phase.run();
    EXPECT_EQ(bySubject(&pipeline_), last);
    EXPECT_EQ(walked(&pipeline_), last);
    WINBIO_PIPELINE* fresh = NewPipeline();
    ASSERT_EQ(Open(fresh), S_OK);
    EXPECT_EQ(bySubject(fresh), last);
    Abandon(fresh);
  }

  // The same queries without ClearContext: each appends its identity's entry after the earlier ones, and
  // GetCurrentRecord without a walk stays on the first entry, the first identity's record.
  ASSERT_EQ(iface_->ClearContext(&pipeline_), S_OK);
  for (const RecordView& r : last) {
    WINBIO_IDENTITY id = r.identity;
    ASSERT_EQ(iface_->QueryBySubject(&pipeline_, &id, 2), S_OK);
    WINBIO_STORAGE_RECORD record{};
    ASSERT_EQ(iface_->GetCurrentRecord(&pipeline_, &record), S_OK);
    EXPECT_EQ(std::memcmp(record.Identity, &last[0].identity, sizeof(WINBIO_IDENTITY)), 0);
  }
  EXPECT_EQ(Walk(), last) << "a walk from FirstRecord reaches every entry in the order of the queries";
}

// hostmatcher's rewrite of the record it matched (its record view, changed and handed back) when something goes
// wrong between the match and the rewrite or in it, over the real storage: the record deleted meanwhile by
// another pipeline or process (or in a purged copy put in its place) is WINBIO_E_DATABASE_NO_SUCH_RECORD, which
// hostmatcher maps, and nothing else; a write, flush or truncation of the rewrite that fails once leaves the
// database as it was, put back at once, and says so (WINBIO_E_DATABASE_WRITE_ERROR), except the last step, the
// emptying of the rollback record after the change is complete. After each: every record, and the file's check.
TEST_F(UpdateTest, AFailedRewriteOfTheMatchedRecordSaysWhatHappened) {
  const std::vector<RecordView> before = {View(GuidIdentity(1), 1, Pattern(3000, 1), Pattern(4, 1)),
                                          View(GuidIdentity(1), 2, Pattern(5000, 2), Pattern(6, 2)),
                                          View(GuidIdentity(2), 1, Pattern(700, 3))};
  std::vector<RecordView> rewritten = before;
  rewritten[1].templ[4321] ^= 0x5A;
  rewritten[1].payload[0] ^= 0x11;
  std::vector<RecordView> deleted = before;
  deleted.erase(deleted.begin() + 1);
  WINBIO_STORAGE_RECORD view{};
  // The database of three records, opened afresh; the record of identity 1 finger 2 matched (its view taken).
  auto match = [&] {
    Abandon();
    for (const char* rel : {kDbRel, "db/x.dat.rbk"}) std::remove(HostPath(rel).c_str());
    ThreeRecords();
    WINBIO_IDENTITY one = GuidIdentity(1);
    view = {};
    ASSERT_EQ(iface_->QueryBySubject(&pipeline_, &one, 2), S_OK);
    ASSERT_EQ(iface_->FirstRecord(&pipeline_), S_OK);
    ASSERT_EQ(iface_->GetCurrentRecord(&pipeline_, &view), S_OK);
  };
  auto rewrite = [&] {
    view.TemplateBlob[4321] ^= 0x5A;
    view.PayloadBlob[0] ^= 0x11;
    return iface_->UpdateRecordCommit(&pipeline_, &view);
  };
  auto deleteElsewhere = [this] {
    WINBIO_PIPELINE* other = NewPipeline();
    ASSERT_EQ(Open(other), S_OK);
    WINBIO_IDENTITY one = GuidIdentity(1);
    ASSERT_EQ(iface_->DeleteRecord(other, &one, 2), S_OK);
    Abandon(other);
  };
  match();
  plat::ClearFileFault();
  ASSERT_EQ(rewrite(), S_OK);
  const std::uint64_t steps = plat::FileStepCount();
  ASSERT_GT(steps, 2u);

  struct Case {
    std::string name;
    std::function<void()> between;  // after the match, before the rewrite
    std::uint64_t failAt;           // the step of the rewrite that fails once (0: none)
    HRESULT expected;
    const std::vector<RecordView>* after;
  };
  std::vector<Case> cases = {
      {"deleted through another pipeline", deleteElsewhere, 0, WINBIO_E_DATABASE_NO_SUCH_RECORD, &deleted},
      // Its close's purge waits: this pipeline has the file open.
      {"deleted by another process, which closed",
       [&] {
         Child other([this] {
           WINBIO_PIPELINE* p = NewPipeline();
           WINBIO_IDENTITY one = GuidIdentity(1);
           if (Open(p) != S_OK || iface_->DeleteRecord(p, &one, 2) != S_OK) return 1u;
           const HRESULT closed = iface_->CloseDatabase(p);
           return closed == S_OK || closed == WINBIO_E_DATABASE_LOCKED ? 0u : 2u;
         });
         ASSERT_TRUE(other.started());
         other.Go();
         ASSERT_EQ(other.Wait(), 0u);
       },
       0, WINBIO_E_DATABASE_NO_SUCH_RECORD, &deleted},
      // The rewrite opens the path again and selects its target there.
      {"deleted in a purged copy that replaced the file under this handle (a restore)",
       [&] {
         ReplaceWithPurgedCopy([this](WINBIO_PIPELINE* other) {
           WINBIO_IDENTITY one = GuidIdentity(1);
           ASSERT_EQ(iface_->DeleteRecord(other, &one, 2), S_OK);
         });
       },
       0, WINBIO_E_DATABASE_NO_SUCH_RECORD, &deleted},
  };
  static const char* const kKinds[] = {"write", "flush", "truncation", "rename"};
  for (std::uint64_t step = 1; step <= steps; ++step) {
    const bool last = step == steps;
    cases.push_back({std::string("the ") + kKinds[static_cast<int>(plat::FileStepKind(step))] + " at step " +
                         std::to_string(step) + " of " + std::to_string(steps) + " fails",
                     [] {}, step, last ? S_OK : WINBIO_E_DATABASE_WRITE_ERROR, last ? &rewritten : &before});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    match();
    c.between();
    plat::FileFault fault;
    fault.failAt = c.failAt;
    plat::SetFileFault(fault);
    EXPECT_EQ(rewrite(), c.expected);
    plat::ClearFileFault();
    EXPECT_EQ(CheckDatabaseFile(FileBytes()), "");
    EXPECT_EQ(LiveRecords(), *c.after);
    WINBIO_PIPELINE* fresh = NewPipeline();
    ASSERT_EQ(Open(fresh), S_OK);
    EXPECT_EQ(LiveRecords(fresh), *c.after);
    Abandon(fresh);
  }
}

TEST_F(UpdateTest, ADeletedRecordIsNotBroughtBack) {
  ThreeRecords();
  ASSERT_EQ(Delete(GuidIdentity(1), 2), S_OK);
  const Bytes before = FileBytes();
  EXPECT_EQ(Update(GuidIdentity(1), 2, Pattern(5000, 2), Pattern(6, 2)), WINBIO_E_DATABASE_NO_SUCH_RECORD);
  EXPECT_EQ(FileBytes(), before);
  EXPECT_EQ(LiveRecords().size(), 2u);
}

// Nothing on the secure road replaces a record: the slot is the stub it always was, S_OK when both arguments are
// given, E_POINTER otherwise, and it neither touches the file nor speaks to the controller.
TEST_F(StorageTest, TheSecureBuildKeepsTheUpdateSlotAStub) {
  if (!KQ_STORAGE_SECURE) GTEST_SKIP() << "the host build replaces records";
  ASSERT_EQ(Create(), S_OK);
  ASSERT_EQ(Add(SecureIdentity(1), 1, Pattern(1, 1)), S_OK);
  const Bytes before = FileBytes();
  controller_.clear();
  EXPECT_EQ(Update(SecureIdentity(1), 1, Pattern(1, 2)), S_OK);
  WINBIO_STORAGE_RECORD none{};
  EXPECT_EQ(iface_->UpdateRecordCommit(&pipeline_, &none), S_OK);
  EXPECT_EQ(iface_->UpdateRecordCommit(&pipeline_, nullptr), E_POINTER);
  EXPECT_EQ(iface_->UpdateRecordCommit(nullptr, &none), E_POINTER);
  EXPECT_EQ(FileBytes(), before);
  EXPECT_TRUE(controller_.commands().empty());
  ASSERT_EQ(LiveRecords().size(), 1u);
  EXPECT_EQ(LiveRecords()[0].templ, Pattern(1, 1));
}

}  // namespace

}  // namespace update_test
