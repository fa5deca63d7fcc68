// Two processes sharing one data folder: a lock held elsewhere is waited for, then reported busy with nothing
// changed; a change is never written into a file the path no longer names (a purge's replace, a restore), and a
// purge running in another process never swallows a change made meanwhile.
#include <sys/select.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "src/storage_file.h"
#include "storage_adapter/testing/storage_test_support.h"

namespace share_test {

using namespace storetest;

using namespace kqstore;

// Identity 1, 2 and 3 with one finger each, identity 3 deleted (so that a close purges).
void Records(StorageTest& t) {
  ASSERT_EQ(t.Create(), S_OK);
  ASSERT_EQ(t.Add(GuidIdentity(1), 1, Pattern(3000, 1)), S_OK);
  ASSERT_EQ(t.Add(GuidIdentity(2), 1, Pattern(200, 2), Pattern(4, 2)), S_OK);
  ASSERT_EQ(t.Add(GuidIdentity(3), 1, Pattern(500, 3)), S_OK);
  ASSERT_EQ(t.Delete(GuidIdentity(3), 1), S_OK);
}

Bytes Changed(Bytes bytes) {
  bytes[5] ^= 0x5A;
  return bytes;
}

// An operation of the other process, and the live records it leaves (it works on Records()).
struct Change {
  const char* name;
  std::function<HRESULT(StorageTest&)> run;
  std::vector<RecordView> after;
};

std::vector<Change> Changes() {
  const RecordView one{GuidIdentity(1), 1, Pattern(3000, 1), {}, {}};
  const RecordView two{GuidIdentity(2), 1, Pattern(200, 2), Pattern(4, 2), {}};
  const RecordView nine{GuidIdentity(9), 1, Pattern(300, 9), {}, {}};
  const RecordView twoChanged{GuidIdentity(2), 1, Changed(Pattern(200, 2)), Pattern(4, 2), {}};
  std::vector<Change> changes = {
      {"enroll", [](StorageTest& t) { return t.Add(GuidIdentity(9), 1, Pattern(300, 9)); }, {one, two, nine}},
      {"delete", [](StorageTest& t) { return t.Delete(GuidIdentity(1), 1); }, {two}},
  };
  if (!KQ_STORAGE_SECURE)
    changes.push_back(
        {"identify with update",
         [](StorageTest& t) { return t.Update(GuidIdentity(2), 1, Changed(Pattern(200, 2)), Pattern(4, 2)); },
         {one, twoChanged}});
  return changes;
}

class ShareTest : public StorageTest {
 protected:
  // The live records of the file at the path, read on a pipeline of its own.
  std::vector<RecordView> AtPath() {
    WINBIO_PIPELINE* p = NewPipeline();
    EXPECT_EQ(Open(p), S_OK);
    auto records = LiveRecords(p);
    Abandon(p);
    return records;
  }
};

// While one process closes the database and its purge sits between the copy and the replace, another process
// opens it and makes a change. Afterwards the file at the path holds that change, or the change was reported busy
// and the file holds what it held before.
TEST_F(ShareTest, AChangeMadeDuringAPurgeInAnotherProcessIsKept) {
  for (const Change& change : Changes()) {
    SCOPED_TRACE(change.name);
    Records(*this);
    const std::vector<RecordView> before = LiveRecords();
    Child child([this, &change] {
      Abandon();
      if (Open() != S_OK) return 0xFFFFFFFEu;
      return static_cast<std::uint32_t>(change.run(*this));
    });
    ASSERT_TRUE(child.started());
    static Child* window = nullptr;
    window = &child;
    // The window between the copy and the replace: the other process is let go and given time to finish.
    g_purgeHook = [] {
      window->Go();
      fd_set ready;
      FD_ZERO(&ready);
      FD_SET(window->doneFd(), &ready);
      timeval wait{0, 500 * 1000};
      ::select(window->doneFd() + 1, &ready, nullptr, nullptr, &wait);
    };
    const HRESULT closed = Close();
    g_purgeHook = nullptr;
    const auto result = static_cast<HRESULT>(child.Wait());
    EXPECT_TRUE(closed == S_OK || closed == WINBIO_E_DATABASE_LOCKED) << std::hex << closed;
    if (result == S_OK) {
      EXPECT_EQ(AtPath(), change.after) << "the change reported done is not in the file at the path";
    } else {
      EXPECT_EQ(result, WINBIO_E_DATABASE_LOCKED);
      EXPECT_EQ(AtPath(), before);
    }
    EXPECT_EQ(CheckDatabaseFile(FileBytes()), "");
    for (const char* rel : {"db/x.dat", "db/x.dat.rbk"}) std::remove(HostPath(rel).c_str());
  }
}

// The file at the path is replaced while this pipeline has it open (another process's purge; a restore): the next
// operation opens the new file, the result set follows its records there, where they stand at other offsets (a
// record no longer live there is reported gone), and a change goes into the file the path names.
TEST_F(ShareTest, AFileReplacedUnderAnOpenHandleIsOpenedAgain) {
  Records(*this);
  WINBIO_IDENTITY any = WildcardIdentity();
  ASSERT_EQ(iface_->QueryBySubject(&pipeline_, &any, WINBIO_SUBTYPE_ANY), S_OK);  // identities 1 and 2
  // The replacement: this database with identity 1 deleted too, purged.
  ReplaceWithPurgedCopy([this](WINBIO_PIPELINE* other) {
    WINBIO_IDENTITY one = GuidIdentity(1);
    ASSERT_EQ(iface_->DeleteRecord(other, &one, 1), S_OK);
  });

  ASSERT_EQ(iface_->FirstRecord(&pipeline_), S_OK);
  WINBIO_STORAGE_RECORD record{};
  EXPECT_EQ(iface_->GetCurrentRecord(&pipeline_, &record), WINBIO_E_DATABASE_NO_SUCH_RECORD);
  EXPECT_TRUE(LogHas("the database file was replaced since it was opened"));
  ASSERT_EQ(iface_->NextRecord(&pipeline_), S_OK);
  ASSERT_EQ(iface_->GetCurrentRecord(&pipeline_, &record), S_OK);
  EXPECT_EQ(record.Identity->Value.TemplateGuid.Data1, 2u);
  EXPECT_EQ(Bytes(record.TemplateBlob, record.TemplateBlob + record.TemplateBlobSize), Pattern(200, 2));
  EXPECT_EQ(Bytes(record.PayloadBlob, record.PayloadBlob + record.PayloadBlobSize), Pattern(4, 2));

  ASSERT_EQ(Add(GuidIdentity(7), 2, Pattern(100, 7)), S_OK);
  const std::vector<RecordView> expected = {RecordView{GuidIdentity(2), 1, Pattern(200, 2), Pattern(4, 2), {}},
                                            RecordView{GuidIdentity(7), 2, Pattern(100, 7), {}, {}}};
  EXPECT_EQ(AtPath(), expected);
  EXPECT_EQ(LiveRecords(), expected);
}

// ---- Several processes using a new data folder at once ----

// Processes that start on an empty folder at the same moment, each opening the database and creating it when it is
// not there (a creation that loses the race to another reports the database there, and the process opens it):
// every one ends with the database open on the file at the path, none is refused (no CANT_CREATE, no CORRUPTED), and
// each one's enrollment is in that file afterwards (no process kept a file that another removed). Busy answers are
// tried again, as a caller does.
TEST_F(ShareTest, ProcessesCreatingOneDatabaseAtOnceAllOpenIt) {
  constexpr int kProcesses = 8;
  constexpr int kRounds = 30;
  constexpr std::uint32_t kNotAtPath = 0xFFFFFFFDu;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    for (const char* rel : {kDbRel, "db/x.dat.rbk"}) std::remove(HostPath(rel).c_str());
    std::vector<std::unique_ptr<Child>> children;
    for (int i = 0; i < kProcesses; ++i) {
      children.push_back(std::make_unique<Child>([this, i]() -> std::uint32_t {
        HRESULT hr = E_FAIL;
        for (int attempt = 0; attempt < 50; ++attempt) {
          hr = Open();
          if (hr == WINBIO_E_DATABASE_CANT_FIND) hr = Create();
          if (hr != WINBIO_E_DATABASE_ALREADY_EXISTS && hr != WINBIO_E_DATABASE_LOCKED &&
              hr != WINBIO_E_DATABASE_CANT_FIND)
            break;
        }
        if (hr != S_OK) return static_cast<std::uint32_t>(hr);
        if (!SameFileAsPath(pipeline_.StorageHandle, kDbPath)) return kNotAtPath;
        for (int attempt = 0; attempt < 50; ++attempt) {
          hr = Add(GuidIdentity(100 + static_cast<std::uint32_t>(i)), 1, Pattern(64, static_cast<std::uint8_t>(i)));
          if (hr != WINBIO_E_DATABASE_LOCKED) break;
        }
        return static_cast<std::uint32_t>(hr);
      }));
      ASSERT_TRUE(children.back()->started());
    }
    for (auto& child : children) child->Go();
    for (int i = 0; i < kProcesses; ++i) {
      const std::uint32_t result = children[static_cast<size_t>(i)]->Wait();
      EXPECT_EQ(result, static_cast<std::uint32_t>(S_OK)) << "process " << i << ": 0x" << std::hex << result;
    }
    EXPECT_EQ(CheckDatabaseFile(FileBytes()), "");
    const std::vector<RecordView> records = AtPath();
    EXPECT_EQ(records.size(), static_cast<size_t>(kProcesses)) << "an enrollment went into a file that was removed";
    if (HasFailure()) break;
  }
}

// Another creation that saw the file empty may hold it alone for an instant just after this creation let its
// complete file go (it then finds the bytes and lets go): the creation waits for it and opens its database.
TEST_F(ShareTest, ACreationWaitsForAnotherThatHoldsItsNewFileForAMoment) {
  static std::thread release;
  g_createdHook = [] {
    HANDLE alone = CreateFileW(kDbPath, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(alone, INVALID_HANDLE_VALUE);
    release = std::thread([alone] {
      Sleep(50);
      CloseHandle(alone);
    });
  };
  const HRESULT created = Create();
  g_createdHook = nullptr;
  release.join();
  ASSERT_EQ(created, S_OK);
  EXPECT_TRUE(SameFileAsPath(pipeline_.StorageHandle, kDbPath));
  ASSERT_EQ(Add(GuidIdentity(1), 1, Pattern(64, 1)), S_OK);
  EXPECT_EQ(CheckDatabaseFile(FileBytes()), "");
}

// ---- A change left unfinished by a handle that died ----

// Identity 1, 2 and 3 with one finger each, identity 4 with two; templates of 3000 bytes span several 512-byte
// blocks, so that a rewrite in place writes more than once.
void FiveRecords(StorageTest& t) {
  ASSERT_EQ(t.Create(), S_OK);
  ASSERT_EQ(t.Add(GuidIdentity(1), 1, Pattern(3000, 1)), S_OK);
  ASSERT_EQ(t.Add(GuidIdentity(2), 1, Pattern(3000, 2), Pattern(4, 2)), S_OK);
  ASSERT_EQ(t.Add(GuidIdentity(3), 1, Pattern(700, 3)), S_OK);
  ASSERT_EQ(t.Add(GuidIdentity(4), 1, Pattern(600, 4)), S_OK);
  ASSERT_EQ(t.Add(GuidIdentity(4), 2, Pattern(600, 5)), S_OK);
}

// A template with bytes changed at these places.
Bytes Flipped(Bytes bytes, std::initializer_list<size_t> at) {
  for (size_t i : at) bytes[i] ^= 0xA5;
  return bytes;
}

using Operation = std::function<HRESULT(StorageTest&)>;

class UnfinishedChangeTest : public ShareTest {
 protected:
  // A change that the other handle makes: each kind of change the crash harness knows.
  struct Change {
    const char* name;
    Operation run;
  };
  // An operation of the surviving handle, with what it read (a read only); prepare runs before the other handle
  // starts.
  struct Survivor {
    const char* name;
    std::function<void(StorageTest&)> prepare;
    std::function<HRESULT(StorageTest&, std::vector<RecordView>*)> run;
  };
  // What the survivor did and left.
  struct Outcome {
    HRESULT result = E_FAIL;
    std::vector<RecordView> read;
    std::string check;  // CheckDatabaseFile right after the survivor's operation
    StoredState state;  // the next open's view
    bool operator==(const Outcome&) const = default;
  };
  // How the other handle ends: it makes its change to the end (step 0), or dies at that file step of it (a crash:
  // that step and all later ones fail, nothing more reaches the disk; torn: the failing write puts 7 bytes first),
  // its lock released with it. In a child process it is a process of its own; else another pipeline of this one.
  struct Death {
    std::uint64_t step = 0;
    bool torn = false;
    bool inChild = false;
  };
  static constexpr std::uint64_t kChangeFailed = 0xFFFFFFFFu;

  static std::vector<Change> Changes() {
    std::vector<Change> changes = {
        {"append", [](StorageTest& t) { return t.Add(GuidIdentity(9), 1, Pattern(5000, 9), Pattern(4, 1)); }},
        {"mark deleted (two records)", [](StorageTest& t) { return t.Delete(GuidIdentity(4), WINBIO_SUBTYPE_ANY); }},
    };
    if (!KQ_STORAGE_SECURE) {
      changes.push_back({"replace in place (two blocks)", [](StorageTest& t) {
                           return t.Update(GuidIdentity(2), 1, Flipped(Pattern(3000, 2), {10, 2900}), Pattern(4, 7));
                         }});
      changes.push_back({"replace with another size",
                         [](StorageTest& t) { return t.Update(GuidIdentity(2), 1, Pattern(900, 5), Pattern(4, 7)); }});
    }
    return changes;
  }

  std::vector<Survivor> Survivors() {
    auto none = [](StorageTest&) {};
    std::vector<Survivor> survivors = {
        {"AddRecord", none,
         [](StorageTest& t, std::vector<RecordView>*) { return t.Add(GuidIdentity(7), 1, Pattern(300, 7)); }},
        {"DeleteRecord", none, [](StorageTest& t, std::vector<RecordView>*) { return t.Delete(GuidIdentity(3), 1); }},
        {"a read", none,
         [](StorageTest& t, std::vector<RecordView>* read) {
           *read = t.LiveRecords();
           return read->empty() ? E_FAIL : S_OK;
         }},
    };
    if (!KQ_STORAGE_SECURE) {
      survivors.push_back({"UpdateRecordCommit", none, [](StorageTest& t, std::vector<RecordView>*) {
                             return t.Update(GuidIdentity(1), 1, Flipped(Pattern(3000, 1), {5, 2990}));
                           }});
      // Its view of the record that the other handle rewrites, taken before, changed and handed back: the view's
      // bytes must not stand in for a file that a recovery changed.
      survivors.push_back({"UpdateRecordCommit of its record view",
                           [this](StorageTest& t) {
                             WINBIO_IDENTITY two = GuidIdentity(2);
                             view_ = {};
                             ASSERT_EQ(t.iface_->QueryBySubject(&t.pipeline_, &two, 1), S_OK);
                             ASSERT_EQ(t.iface_->FirstRecord(&t.pipeline_), S_OK);
                             ASSERT_EQ(t.iface_->GetCurrentRecord(&t.pipeline_, &view_), S_OK);
                           },
                           [this](StorageTest& t, std::vector<RecordView>*) {
                             view_.TemplateBlob[100] ^= 0x3C;
                             return t.iface_->UpdateRecordCommit(&t.pipeline_, &view_);
                           }});
    }
    return survivors;
  }

  // The other handle opens the database and makes its change, ending as `death` says. The number of file steps of
  // a change made to the end (kChangeFailed when it failed), else 0.
  std::uint64_t OtherChange(const Operation& change, Death death) {
    auto run = [&] {
      plat::FileFault fault;
      fault.failAt = death.step;
      fault.crash = true;
      fault.tornBytes = death.torn ? 7 : 0;
      if (death.step) {
        plat::SetFileFault(fault);
      } else {
        plat::ClearFileFault();  // counts the change's steps alone
      }
      const HRESULT hr = change(*this);
      const std::uint64_t steps = plat::FileStepCount();
      if (!death.step) {
        writes_.clear();
        for (std::uint64_t i = 1; i <= steps; ++i) writes_.push_back(plat::FileStepKind(i) == plat::FileStep::Write);
      }
      plat::ClearFileFault();
      return death.step ? 0 : hr == S_OK ? steps : kChangeFailed;
    };
    if (death.inChild) {
      Child child([&]() -> std::uint32_t {
        Abandon();  // the child's copy of the survivor's handle
        if (Open() != S_OK) return kChangeFailed;
        return static_cast<std::uint32_t>(run());
      });
      if (!child.started()) return kChangeFailed;
      child.Go();
      return child.Wait();
    }
    // Another pipeline of this process: the fixture's helpers act on it while the change runs.
    WINBIO_PIPELINE* other = NewPipeline();
    if (Open(other) != S_OK) return kChangeFailed;
    std::swap(pipeline_, *other);
    const std::uint64_t steps = run();
    std::swap(pipeline_, *other);
    Abandon(other);
    iface_->Detach(other);
    return steps;
  }

  // The database `original`, opened on this fixture's pipeline (the survivor); the other handle's change (none
  // without one), ending as `death` says; then the survivor's operation, its handle the same file all along (nothing
  // makes it open the path again). *steps receives OtherChange's count.
  Outcome Run(const Bytes& original, const Change* change, Death death, const Survivor& survivor,
              std::uint64_t* steps = nullptr) {
    Outcome out;
    Abandon();
    for (const char* rel : {"db/x.dat.rbk", "db/x.dat.rbk.01"}) std::remove(HostPath(rel).c_str());
    WriteFileBytes(original);  // the same file (inode) each time
    if (Open() != S_OK) return out;
    survivor.prepare(*this);
    const std::uint64_t count = change ? OtherChange(change->run, death) : 0;
    if (steps) *steps = count;
    out.result = survivor.run(*this, &out.read);
    out.check = CheckDatabaseFile(FileBytes());
    Abandon();
    out.state = Reopen();
    return out;
  }

  // Runs the change with every survivor: the states without the change and with it made to the end (the other
  // handle in this process), then the other handle dying at each of the steps that `steps` picks from the change's
  // count, as a crash and, with `torn`, a torn crash. The survivor must succeed and leave a file that passes the
  // check, in the state before or after the change with its own operation on top; a read must see one of the two.
  void ExpectRecovered(const Change& change, bool inChild, bool torn,
                       const std::function<std::vector<std::uint64_t>(const Bytes&, std::uint64_t)>& steps) {
    FiveRecords(*this);
    Abandon();
    const Bytes original = FileBytes();
    for (const Survivor& survivor : Survivors()) {
      SCOPED_TRACE(std::string(change.name) + ", then the survivor's " + survivor.name);
      const Outcome before = Run(original, nullptr, {}, survivor);
      std::uint64_t count = 0;
      const Outcome after = Run(original, &change, {}, survivor, &count);
      ASSERT_EQ(before.result, S_OK);
      ASSERT_EQ(before.check, "");
      ASSERT_EQ(after.result, S_OK);
      ASSERT_EQ(after.check, "");
      ASSERT_GT(count, 0u);
      ASSERT_NE(count, kChangeFailed) << "the other handle's change failed";
      for (const std::uint64_t step : steps(original, count)) {
        for (const bool tear : {false, true}) {
          // Only a write can be torn.
          if (tear && (!torn || step > writes_.size() || !writes_[step - 1])) continue;
          SCOPED_TRACE((tear ? "torn crash at step " : "crash at step ") + std::to_string(step) + " of " +
                       std::to_string(count));
          const Outcome now = Run(original, &change, {step, tear, inChild}, survivor);
          EXPECT_EQ(now.result, S_OK);
          EXPECT_EQ(now.check, "") << "the survivor left a file that fails the check";
          EXPECT_TRUE(now == before || now == after) << "neither the state before nor after the dead change";
        }
      }
    }
  }

  // The steps of the change at which the other handle's death leaves the file failing the check beside a rollback
  // record (a change cut short in the middle), found with the other handle in this process.
  std::vector<std::uint64_t> TornSteps(const Bytes& original, const Change& change, std::uint64_t count) {
    std::vector<std::uint64_t> torn;
    for (std::uint64_t step = 1; step <= count; ++step) {
      Abandon();
      std::remove(HostPath("db/x.dat.rbk").c_str());
      WriteFileBytes(original);
      if (Open() != S_OK) break;
      OtherChange(change.run, {step, false, false});
      if (!FileBytes("db/x.dat.rbk").empty() && CheckDatabaseFile(FileBytes()) != "") torn.push_back(step);
    }
    return torn;
  }

  WINBIO_STORAGE_RECORD view_{};
  std::vector<bool> writes_;  // of the last change made to the end: which of its steps are writes
};

class UnfinishedChangeKinds : public UnfinishedChangeTest, public ::testing::WithParamInterface<int> {
 protected:
  // The change of this instance; null (the test skipped) where the build does not make it.
  const Change* ThisChange() {
    changes_ = Changes();
    return static_cast<size_t>(GetParam()) < changes_.size() ? &changes_[static_cast<size_t>(GetParam())] : nullptr;
  }
  std::vector<Change> changes_;
};

// A handle dies in the middle of a change (its lock goes with it), leaving a torn file and its rollback record.
// Another handle that had the database open all along then makes an operation (AddRecord, DeleteRecord,
// UpdateRecordCommit, one from its record view, a read): it recovers the change first. Every file step of the
// change, the dying handle another pipeline of this process.
TEST_P(UnfinishedChangeKinds, LeftByADeadHandleIsRecoveredBeforeTheNextOperation) {
  const Change* change = ThisChange();
  if (!change) GTEST_SKIP() << "the secure build does not replace records";
  ExpectRecovered(*change, false, true, [](const Bytes&, std::uint64_t count) {
    std::vector<std::uint64_t> all;
    for (std::uint64_t step = 1; step <= count; ++step) all.push_back(step);
    return all;
  });
}

// The same with the dying handle a process of its own, which dies at the first step that leaves the file torn.
TEST_P(UnfinishedChangeKinds, LeftByADeadProcessIsRecoveredBeforeTheNextOperation) {
  const Change* change = ThisChange();
  if (!change) GTEST_SKIP() << "the secure build does not replace records";
  std::vector<std::uint64_t> first;  // found once, for every survivor
  ExpectRecovered(*change, true, false, [&](const Bytes& original, std::uint64_t count) {
    if (first.empty()) {
      first = TornSteps(original, *change, count);
      EXPECT_FALSE(first.empty()) << "no step leaves the file torn";
      if (first.size() > 1) first.erase(first.begin() + 1, first.end());
    }
    return first;
  });
}

std::string ChangeName(const ::testing::TestParamInfo<int>& info) {
  static const char* const kNames[] = {"append", "mark_deleted", "replace_in_place", "replace_with_another_size"};
  return kNames[info.param];
}
INSTANTIATE_TEST_SUITE_P(Changes, UnfinishedChangeKinds, ::testing::Range(0, 4), ChangeName);

HANDLE OpenShared() {
  return CreateFileW(kDbPath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Waits (for up to 10 s, polling through `probe`) until the queue's ticket n is held, or no longer held.
bool AwaitTicket(HANDLE probe, ULONGLONG n, bool held) {
  for (int i = 0; i < 10000; ++i) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(kQueueBase + n);
    at.OffsetHigh = static_cast<DWORD>((kQueueBase + n) >> 32);
    const bool free = LockFileEx(probe, LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at);
    if (free) UnlockFileEx(probe, 0, 1, 0, &at);
    if (free != held) return true;
    ::usleep(1000);
  }
  return false;
}

// Handles that want the database lock take it in the order they came, across processes: while this process holds
// it, two processes queue for it in turn; when this process lets it go and at once wants it again, it comes after
// both. A waiter killed while it waits holds up no one: the one behind it is next. (The queue's tickets are locks on
// single bytes at kQueueBase + n; a waiter is seen queued by its ticket.)
TEST_F(ShareTest, WaitersTakeTheLockInTheOrderTheyCame) {
  ASSERT_EQ(Create(), S_OK);
  Abandon();
  auto open = OpenShared;
  const std::string orderPath = HostPath("db/order");
  auto note = [&](char who) {
    std::FILE* f = std::fopen(orderPath.c_str(), "a");
    if (!f) return;
    std::fputc(who, f);
    std::fclose(f);
  };
  HANDLE probe = open();
  ASSERT_NE(probe, INVALID_HANDLE_VALUE);
  auto awaitTicket = [&](ULONGLONG n, bool held) { return AwaitTicket(probe, n, held); };
  for (const bool killFirst : {false, true}) {
    SCOPED_TRACE(killFirst ? "the first waiter killed while it waits" : "two waiters");
    std::remove(orderPath.c_str());
    HANDLE mine = open();
    ASSERT_NE(mine, INVALID_HANDLE_VALUE);
    DatabaseLock held;
    ASSERT_EQ(held.Acquire(mine), S_OK);
    auto waiter = [&](char who) {
      return std::make_unique<Child>([&, who]() -> std::uint32_t {
        DatabaseLock lock;
        const HRESULT hr = lock.Acquire(open());
        if (hr == S_OK) note(who);
        return static_cast<std::uint32_t>(hr);
      });
    };
    auto first = waiter('1');
    auto second = waiter('2');
    ASSERT_TRUE(first->started() && second->started());
    first->Go();
    ASSERT_TRUE(awaitTicket(1, true)) << "the first waiter never queued";
    second->Go();
    ASSERT_TRUE(awaitTicket(2, true)) << "the second waiter never queued";
    if (killFirst) {
      first->Kill();
      ASSERT_TRUE(awaitTicket(1, false));
    }
    held.Release();
    ASSERT_EQ(held.Acquire(mine), S_OK);
    note('H');
    held.Release();
    CloseHandle(mine);
    if (!killFirst) {
      EXPECT_EQ(first->Wait(), static_cast<std::uint32_t>(S_OK));
    }
    EXPECT_EQ(second->Wait(), static_cast<std::uint32_t>(S_OK));
    std::ifstream in(orderPath);
    std::string order;
    std::getline(in, order);
    EXPECT_EQ(order, killFirst ? "2H" : "12H");
  }
  CloseHandle(probe);
}

// A process stopped while it waits for the lock (Ctrl-Z, SIGSTOP, a debugger) keeps its place in the queue, yet holds
// up no one: once the lock is free, the others pass it over and take the lock within their wait, at once when it has
// held its place for longer than the wait.
TEST_F(ShareTest, AWaiterStoppedInItsTurnHoldsUpNoOne) {
  ASSERT_EQ(Create(), S_OK);
  Abandon();
  HANDLE mine = OpenShared();
  ASSERT_NE(mine, INVALID_HANDLE_VALUE);
  DatabaseLock held;
  ASSERT_EQ(held.Acquire(mine), S_OK);
  Child waiter([] {
    DatabaseLock lock;
    return static_cast<std::uint32_t>(lock.Acquire(OpenShared()));
  });
  ASSERT_TRUE(waiter.started());
  waiter.Go();
  ASSERT_TRUE(AwaitTicket(mine, 1, true)) << "the waiter never queued";
  waiter.Stop();
  held.Release();
  CloseHandle(mine);
  struct Step {
    const char* name;
    DWORD after;  // ms slept first
    std::function<HRESULT(ShareTest&)> run;
  };
  const Step steps[] = {
      {"an open as the lock comes free", 0, [](ShareTest& t) { return t.Open(); }},
      {"an enrollment at once after it", 0, [](ShareTest& t) { return t.Add(GuidIdentity(1), 1, Pattern(100, 1)); }},
      {"an enrollment once the place is older than the wait", kLockWaitMs,
       [](ShareTest& t) { return t.Add(GuidIdentity(2), 1, Pattern(100, 2)); }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    if (step.after) ::usleep(step.after * 1000);
    EXPECT_EQ(step.run(*this), S_OK);
  }
  EXPECT_EQ(LiveRecords(nullptr).size(), 2u);
  // Let go again, the waiter finds its wait over, or the lock free.
  waiter.Continue();
  const auto result = static_cast<HRESULT>(waiter.Wait());
  EXPECT_TRUE(result == S_OK || result == WINBIO_E_DATABASE_LOCKED) << std::hex << result;
}

// A lock that another process holds on bytes 0..79: held briefly, each operation waits and succeeds; held past the
// wait, each reports the database busy and changes nothing.
TEST_F(ShareTest, ALockHeldInAnotherProcessIsWaitedForThenReportedBusy) {
  struct Case {
    const char* name;
    std::function<HRESULT(ShareTest&)> run;
    HRESULT whenFree;
  };
  std::vector<Case> cases = {
      {"open", [](ShareTest& t) { return t.Open(t.NewPipeline()); }, S_OK},
      {"the duplicate check of an enrollment", [](ShareTest& t) { return t.Add(GuidIdentity(1), 1, Pattern(10, 1)); },
       WINBIO_E_DUPLICATE_ENROLLMENT},
      {"an enrollment", [](ShareTest& t) { return t.Add(GuidIdentity(8), 1, Pattern(10, 8)); }, S_OK},
      {"a deletion", [](ShareTest& t) { return t.Delete(GuidIdentity(1), 1); }, S_OK},
      {"a close that purges", [](ShareTest& t) { return t.Close(); }, S_OK},
  };
  if (!KQ_STORAGE_SECURE)
    cases.push_back({"an identification with update",
                     [](ShareTest& t) { return t.Update(GuidIdentity(2), 1, Changed(Pattern(200, 2)), Pattern(4, 2)); },
                     S_OK});
  for (const Case& c : cases) {
    for (const DWORD holdMs : {DWORD{300}, kLockWaitMs + 1000}) {
      SCOPED_TRACE(std::string(c.name) + ", lock held " + std::to_string(holdMs) + " ms");
      Records(*this);
      const Bytes before = FileBytes();
      Child holder([&] {
        // The child's copy of this process's database handle would keep the file open after this process closes
        // it (so that a purge could not replace it) until the child has ended.
        Abandon();
        HANDLE h = CreateFileW(kDbPath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        OVERLAPPED at{};
        // Waits while the parent's probe holds it for an instant.
        if (h == INVALID_HANDLE_VALUE || !LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, 80, 0, &at)) return 1u;
        ::usleep(holdMs * 1000);
        // The lock and the handle go together, as when that process closes the database.
        CloseHandle(h);
        return 0u;
      });
      ASSERT_TRUE(holder.started());
      holder.Go();
      // Wait until the lock is held in the child.
      HANDLE probe = CreateFileW(kDbPath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      ASSERT_NE(probe, INVALID_HANDLE_VALUE);
      for (int i = 0; i < 5000 && LockFile(probe, 0, 0, 80, 0); ++i) {
        UnlockFile(probe, 0, 0, 80, 0);
        ::usleep(1000);
      }
      CloseHandle(probe);
      const HRESULT hr = c.run(*this);
      EXPECT_EQ(holder.Wait(), 0u);
      if (holdMs < kLockWaitMs) {
        EXPECT_EQ(hr, c.whenFree);
      } else {
        EXPECT_EQ(hr, WINBIO_E_DATABASE_LOCKED);
        EXPECT_EQ(FileBytes(), before) << "a busy database changed";
      }
      Abandon();
      for (const char* rel : {"db/x.dat", "db/x.dat.rbk"}) std::remove(HostPath(rel).c_str());
    }
  }
}

}  // namespace share_test
