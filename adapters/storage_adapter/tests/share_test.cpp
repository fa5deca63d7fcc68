// Two processes sharing one data folder: a lock held elsewhere is waited for, then reported busy with nothing
// changed; a change is never written into a file the path no longer names (a purge's replace, a restore), and a
// purge running in another process never swallows a change made meanwhile.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

#include "src/storage_file.h"
#include "storage_adapter/testing/storage_test_support.h"

namespace storetest {
namespace share_test {

using namespace kqstore;

// A child process of the test: forked now, it waits for the parent's go, runs `work` and hands its 32-bit
// result back. Its own handles are new ones; it ends without closing anything, as a process that stops.
class Child {
 public:
  explicit Child(std::function<std::uint32_t()> work) {
    if (::pipe(go_) != 0 || ::pipe(done_) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      char c = 0;
      std::uint32_t result = 0xFFFFFFFFu;
      if (::read(go_[0], &c, 1) == 1) result = work();
      if (::write(done_[1], &result, sizeof(result)) != sizeof(result)) ::_exit(2);
      ::_exit(0);
    }
  }
  ~Child() {
    if (pid_ > 0) Wait();
    for (int fd : {go_[0], go_[1], done_[0], done_[1]}) ::close(fd);
  }
  bool started() const { return pid_ > 0; }
  void Go() const {
    const char c = 1;
    if (::write(go_[1], &c, 1) != 1) std::perror("go");
  }
  int doneFd() const { return done_[0]; }
  // The child's result; waits for it to end.
  std::uint32_t Wait() {
    std::uint32_t result = 0xFFFFFFFFu;
    if (pid_ > 0) {
      if (::read(done_[0], &result, sizeof(result)) != sizeof(result)) result = 0xFFFFFFFFu;
      int status = 0;
      ::waitpid(pid_, &status, 0);
      pid_ = -1;
    }
    return result;
  }

 private:
  pid_t pid_ = -1;
  int go_[2] = {-1, -1};
  int done_[2] = {-1, -1};
};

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
    changes.push_back({"identify with update",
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
  // The replacement, made under another name: this database with identity 1 deleted too, purged.
  ASSERT_EQ(::system(("cp " + HostPath(kDbRel) + " " + HostPath("db/y.dat")).c_str()), 0);
  WINBIO_PIPELINE* other = NewPipeline();
  GUID id = kDatabaseId;
  WINBIO_IDENTITY one = GuidIdentity(1);
  ASSERT_EQ(iface_->OpenDatabase(other, &id, u"C:\\db\\y.dat", u""), S_OK);
  ASSERT_EQ(iface_->DeleteRecord(other, &one, 1), S_OK);
  ASSERT_EQ(iface_->CloseDatabase(other), S_OK);
  ASSERT_EQ(::rename(HostPath("db/y.dat").c_str(), HostPath(kDbRel).c_str()), 0);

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
      {"the duplicate check of an enrollment",
       [](ShareTest& t) { return t.Add(GuidIdentity(1), 1, Pattern(10, 1)); }, WINBIO_E_DUPLICATE_ENROLLMENT},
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
}  // namespace storetest
