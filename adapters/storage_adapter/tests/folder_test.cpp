// The database's folder as others may leave it: copied or moved after a crash (the rollback record then names
// another file), links planted where the database's files go, and the mode of the files it makes.
#include <openssl/sha.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "storage_adapter/testing/storage_test_support.h"

namespace folder_test {

using namespace storetest;

class FolderTest : public StorageTest {
 protected:
  // A database of two records whose third append a crash cut short, leaving the rollback record that repairs it:
  // the file's bytes and the record's.
  void CrashedAppend(Bytes* file, Bytes* record) {
    ASSERT_EQ(Create(), S_OK);
    ASSERT_EQ(Add(GuidIdentity(1), 1, Pattern(20, 1)), S_OK);
    ASSERT_EQ(Add(GuidIdentity(2), 1, Pattern(20, 2)), S_OK);
    Abandon();
    ASSERT_TRUE(CrashMidChange([](StorageTest& t) { return t.Add(GuidIdentity(3), 1, Pattern(20, 3)); }));
    *record = FileBytes("db/x.dat.rbk");
    *file = FileBytes();
  }

  // The rollback record of a crashed append (the crashed file kept alive under another name), and beside it at the
  // database's path an unrelated sound database of one record: its bytes.
  void RecordOfAnotherFile(Bytes* record, Bytes* unrelated) {
    Bytes crashed;
    CrashedAppend(&crashed, record);
    std::remove(HostPath("db/x.dat.rbk").c_str());
    // Kept alive, so that the unrelated database is another file.
    ASSERT_EQ(::rename(HostPath(kDbRel).c_str(), HostPath("db/crashed.dat").c_str()), 0);
    ASSERT_EQ(Create(), S_OK);
    ASSERT_EQ(Add(GuidIdentity(5), 1, Pattern(40, 5)), S_OK);
    Abandon();
    *unrelated = FileBytes();
  }

  HRESULT OpenAt(const char16_t* path, WINBIO_PIPELINE* p = nullptr) {
    GUID id = kDatabaseId;
    return iface_->OpenDatabase(p ? p : NewPipeline(), &id, path, u"");
  }

  const std::vector<RecordView> twoRecords_ = {RecordView{GuidIdentity(1), 1, Pattern(20, 1), {}, {}},
                                               RecordView{GuidIdentity(2), 1, Pattern(20, 2), {}, {}}};
};

// A folder copied (or moved to another file system) between the crash and the next open: the record names
// another file, yet it repairs this one, which no unrelated file would pass: it is replayed.
TEST_F(FolderTest, ACopiedFolderIsRepairedByItsRollbackRecord) {
  Bytes crashed, record;
  CrashedAppend(&crashed, &record);
  struct Case {
    const char* name;
    const char16_t* path;
    const char* rel;
  } cases[] = {{"another folder", u"C:\\copy\\x.dat", "copy/x.dat"}, {"the same path, a new file", kDbPath, kDbRel}};
  CreateDirectoryW(u"C:\\copy", nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove(HostPath(c.rel).c_str());
    WriteFileBytes(crashed, c.rel);
    WriteFileBytes(record, std::string(c.rel) + ".rbk");
    WINBIO_PIPELINE* p = NewPipeline();
    ASSERT_EQ(OpenAt(c.path, p), S_OK);
    EXPECT_EQ(LiveRecords(p), twoRecords_);
    Abandon(p);
    EXPECT_EQ(CheckDatabaseFile(FileBytes(c.rel)), "");
    EXPECT_TRUE(FileBytes(std::string(c.rel) + ".rbk").empty());
  }
}

// A record beside a file it does not belong to never changes that file: beside a sound database it is set aside
// and the database opens as it is; beside a damaged file that it does not repair, it is set aside too and the open
// reports the damage. Either way the record is kept under another name, never erased.
TEST_F(FolderTest, ARecordBesideAnotherFileIsSetAsideAndTheFileUntouched) {
  Bytes record, unrelated;
  RecordOfAnotherFile(&record, &unrelated);
  Bytes damaged = unrelated;
  damaged[1200] ^= 0x01;
  struct Case {
    const char* name;
    Bytes file;
    HRESULT open;
  } cases[] = {{"a sound database", unrelated, S_OK}, {"a damaged file", damaged, WINBIO_E_DATABASE_CORRUPTED}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFileBytes(c.file);
    WriteFileBytes(record, "db/x.dat.rbk");
    EXPECT_EQ(Open(), c.open);
    Abandon();
    EXPECT_EQ(FileBytes(), c.file) << "the file was changed";
    EXPECT_TRUE(FileBytes("db/x.dat.rbk").empty());
    EXPECT_EQ(FileBytes("db/x.dat.rbk.01"), record) << "the record was not kept";
    std::remove(HostPath("db/x.dat.rbk.01").c_str());
  }
}

// The set-aside records are bounded without refusing a sound database: with .rbk.01 to .rbk.99 all kept, the one
// written longest ago is dropped (and logged) and the new record takes its name; the others stay as they were.
TEST_F(FolderTest, AFullShelfOfSetAsideRecordsMakesRoomForTheNewOne) {
  Bytes record, sound;
  RecordOfAnotherFile(&record, &sound);
  auto aside = [](int n) { return "db/x.dat.rbk." + std::string(1, char('0' + n / 10)) + char('0' + n % 10); };
  constexpr int kOldest = 37;
  for (int n = 1; n <= 99; ++n) {
    WriteFileBytes(Pattern(16, static_cast<std::uint8_t>(n)), aside(n));
    // Written at n minutes past a moment, the 37th an hour before all.
    const timeval when[2] = {{1700000000 + n * 60, 0}, {1700000000 + (n == kOldest ? -3600 : n * 60), 0}};
    ASSERT_EQ(::utimes(HostPath(aside(n)).c_str(), when), 0);
  }
  WriteFileBytes(record, "db/x.dat.rbk");
  EXPECT_EQ(Open(), S_OK);
  EXPECT_EQ(LiveRecords(), (std::vector<RecordView>{RecordView{GuidIdentity(5), 1, Pattern(40, 5), {}, {}}}));
  Abandon();
  EXPECT_EQ(FileBytes(), sound);
  EXPECT_TRUE(FileBytes("db/x.dat.rbk").empty());
  EXPECT_TRUE(LogHas("the oldest, .rbk.37, dropped"));
  for (int n = 1; n <= 99; ++n) {
    SCOPED_TRACE(aside(n));
    EXPECT_EQ(FileBytes(aside(n)), n == kOldest ? record : Pattern(16, static_cast<std::uint8_t>(n)));
  }
  EXPECT_FALSE(FileExists("db/x.dat.rbk.100"));
}

// A rollback record that does not parse, beside a database that passes the check, found by the open or by an
// operation of a handle that had the database open already: an incomplete one (its writer died while writing it,
// before any write it guards) is emptied; a complete record that this reader does not know is set aside. The
// database is untouched either way, and the operation goes on.
TEST_F(FolderTest, ARecordThatDoesNotParseIsEmptiedOrSetAside) {
  Bytes crashed, record;
  CrashedAppend(&crashed, &record);
  // A complete record (its digest checks) of a kind this reader does not know.
  Bytes foreign = Pattern(200, 7);
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(foreign.data(), foreign.size(), digest);
  foreign.insert(foreign.end(), digest, digest + sizeof digest);
  struct Case {
    const char* name;
    Bytes record;
    bool setAside;
  } cases[] = {{"an incomplete record", Bytes(record.begin(), record.end() - 10), false},
               {"a record of another kind", foreign, true}};
  for (const Case& c : cases) {
    for (const bool open : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (open ? ", found by an open handle's enrollment" : ", found by the open"));
      for (const char* rel : {kDbRel, "db/x.dat.rbk", "db/x.dat.rbk.01"}) std::remove(HostPath(rel).c_str());
      ASSERT_EQ(Create(), S_OK);
      ASSERT_EQ(Add(GuidIdentity(1), 1, Pattern(20, 1)), S_OK);
      if (!open) Abandon();
      const Bytes sound = FileBytes();
      WriteFileBytes(c.record, "db/x.dat.rbk");
      if (open) {
        ASSERT_EQ(Add(GuidIdentity(2), 1, Pattern(20, 2)), S_OK);
        EXPECT_EQ(LiveRecords().size(), 2u);
      } else {
        ASSERT_EQ(Open(), S_OK);
        EXPECT_EQ(FileBytes(), sound) << "the database was changed";
      }
      EXPECT_TRUE(FileBytes("db/x.dat.rbk").empty());
      EXPECT_EQ(FileBytes("db/x.dat.rbk.01"), c.setAside ? c.record : Bytes{});
      Abandon();
    }
  }
}

// A handle has the database open; the file is then damaged beside a rollback record that does not repair it (a
// crash cut a change short, and something else changed the file too). The handle's next operation reports the
// damage and changes nothing (the record is set aside); every later one, reads too, refuses the file until it
// passes the check again.
TEST_F(FolderTest, AnOpenHandleRefusesAFileItsRecordCannotRepair) {
  ASSERT_EQ(Create(), S_OK);
  ASSERT_EQ(Add(GuidIdentity(1), 1, Pattern(20, 1)), S_OK);
  ASSERT_EQ(Add(GuidIdentity(2), 1, Pattern(20, 2)), S_OK);
  Abandon();
  const Bytes sound = FileBytes();
  ASSERT_TRUE(CrashMidChange([](StorageTest& t) { return t.Add(GuidIdentity(3), 1, Pattern(20, 3)); }));
  const Bytes record = FileBytes("db/x.dat.rbk");
  Bytes damaged = FileBytes();
  damaged[1104 + 160] ^= 0x01;  // the first record's template, which the record does not cover
  std::remove(HostPath("db/x.dat.rbk").c_str());
  WriteFileBytes(sound);
  ASSERT_EQ(Open(), S_OK);

  WriteFileBytes(damaged);  // the same file
  WriteFileBytes(record, "db/x.dat.rbk");
  EXPECT_EQ(Add(GuidIdentity(4), 1, Pattern(20, 4)), WINBIO_E_DATABASE_CORRUPTED);
  EXPECT_EQ(FileBytes(), damaged) << "the damaged file was changed";
  EXPECT_EQ(FileBytes("db/x.dat.rbk.01"), record) << "the record was not kept";
  WINBIO_IDENTITY any = WildcardIdentity();
  EXPECT_EQ(iface_->QueryBySubject(&pipeline_, &any, WINBIO_SUBTYPE_ANY), WINBIO_E_DATABASE_CORRUPTED);
  EXPECT_EQ(Delete(GuidIdentity(1), 1), WINBIO_E_DATABASE_CORRUPTED);
  EXPECT_EQ(FileBytes(), damaged);

  WriteFileBytes(sound);  // put right (a restore in place)
  ASSERT_EQ(Add(GuidIdentity(4), 1, Pattern(20, 4)), S_OK);
  EXPECT_EQ(LiveRecords().size(), 3u);
  EXPECT_EQ(CheckDatabaseFile(FileBytes()), "");
}

// No file of the database is opened through a link: a linked database, rollback record or temporary file is
// refused, with the database and the link's target as they were.
TEST_F(FolderTest, LinkedFilesAreRefusedAndTheirTargetsUnchanged) {
  const Bytes targetBytes = Pattern(64, 9);
  struct Case {
    const char* name;
    const char* link;
    bool openFirst;  // the link is planted while the database is open
    std::function<HRESULT(FolderTest&)> run;
    HRESULT expected;
  };
  std::vector<Case> cases = {
      {"database", kDbRel, false, [](FolderTest& t) { return t.Open(); }, WINBIO_E_DATABASE_CANT_OPEN},
      {"rollback record at the open", "db/x.dat.rbk", false, [](FolderTest& t) { return t.Open(); },
       WINBIO_E_DATABASE_CANT_OPEN},
      // A link where the record goes is no record of a change: reads go on.
      {"rollback record beside a read", "db/x.dat.rbk", true,
       [](FolderTest& t) { return t.LiveRecords().size() == 2 ? S_OK : E_FAIL; }, S_OK},
      {"rollback record of an enrollment", "db/x.dat.rbk", true,
       [](FolderTest& t) { return t.Add(GuidIdentity(4), 1, Pattern(100, 4)); }, WINBIO_E_DATABASE_WRITE_ERROR},
      {"rollback record of a deletion", "db/x.dat.rbk", true,
       [](FolderTest& t) { return t.Delete(GuidIdentity(1), 1); }, WINBIO_E_DATABASE_WRITE_ERROR},
      {"temporary file of the purge", "db/x.dat.tmp", true, [](FolderTest& t) { return t.Close(); },
       WINBIO_E_DATABASE_CANT_CREATE},
  };
  if (!KQ_STORAGE_SECURE)
    cases.push_back({"rollback record of an identification with update", "db/x.dat.rbk", true,
                     [](FolderTest& t) { return t.Update(GuidIdentity(2), 1, Pattern(20, 7)); },
                     WINBIO_E_DATABASE_WRITE_ERROR});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(Create(), S_OK);
    ASSERT_EQ(Add(GuidIdentity(1), 1, Pattern(20, 1)), S_OK);
    ASSERT_EQ(Add(GuidIdentity(2), 1, Pattern(20, 2)), S_OK);
    ASSERT_EQ(Add(GuidIdentity(3), 1, Pattern(20, 3)), S_OK);
    ASSERT_EQ(Delete(GuidIdentity(3), 1), S_OK);
    if (!c.openFirst) Abandon();
    const Bytes before = FileBytes();
    WriteFileBytes(targetBytes, "target");
    if (std::string(c.link) == kDbRel) {
      ::rename(HostPath(kDbRel).c_str(), HostPath("db/real.dat").c_str());
      WriteFileBytes(before, "target");
    }
    std::remove(HostPath(c.link).c_str());
    ASSERT_EQ(::symlink(HostPath("target").c_str(), HostPath(c.link).c_str()), 0);
    EXPECT_EQ(c.run(*this), c.expected);
    EXPECT_EQ(FileBytes("target"), std::string(c.link) == kDbRel ? before : targetBytes);
    if (std::string(c.link) != kDbRel) {
      // A refused append may leave bytes past the end offset, which are no part of the database.
      const Bytes after = FileBytes();
      ASSERT_GE(after.size(), before.size());
      EXPECT_EQ(Bytes(after.begin(), after.begin() + static_cast<std::ptrdiff_t>(before.size())), before)
          << "the database changed";
    }
    Abandon();
    for (const char* rel : {kDbRel, "db/x.dat.rbk", "db/x.dat.tmp", "db/real.dat", "target"})
      std::remove(HostPath(rel).c_str());
  }
}

// The database, its rollback record and its purged copy are the owner's alone whatever the umask.
TEST_F(FolderTest, TheDatabasesFilesAreTheOwnersAlone) {
  for (const mode_t mask : {mode_t{0}, mode_t{0277}}) {
    SCOPED_TRACE(mask);
    const mode_t old = ::umask(mask);
    ASSERT_EQ(Create(), S_OK);
    ASSERT_EQ(Add(GuidIdentity(1), 1, Pattern(20, 1)), S_OK);
    ASSERT_EQ(Add(GuidIdentity(2), 1, Pattern(20, 2)), S_OK);
    ASSERT_EQ(Delete(GuidIdentity(1), 1), S_OK);
    const HRESULT closed = Close();  // the purge makes a new file
    ::umask(old);
    EXPECT_EQ(closed, S_OK);
    for (const char* rel : {kDbRel, "db/x.dat.rbk"}) {
      struct stat st {};
      ASSERT_EQ(::stat(HostPath(rel).c_str(), &st), 0) << rel;
      EXPECT_EQ(st.st_mode & 0777, 0600u) << rel;
    }
    ASSERT_EQ(Open(), S_OK);
    EXPECT_EQ(LiveRecords().size(), 1u);
    Abandon();
    for (const char* rel : {kDbRel, "db/x.dat.rbk"}) std::remove(HostPath(rel).c_str());
  }
}

}  // namespace folder_test
