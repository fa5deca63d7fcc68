// The file layer through the adapter: creation over an existing file, the integrity check against tampering, the
// database lock, and the purge at close.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "src/storage_file.h"
#include "src/storage_open.h"
#include "storage_adapter/testing/storage_test_support.h"

namespace file_test {

using namespace storetest;

namespace {

using namespace kqstore;

using FileTest = StorageTest;

TEST_F(FileTest, CreateOverAnExistingFileLeavesItAsItWas) {
  ASSERT_EQ(Create(), S_OK);
  ASSERT_EQ(Add(GuidIdentity(1), 1, Pattern(20, 1)), S_OK);
  Abandon();
  const Bytes before = FileBytes();
  log_.clear();
  EXPECT_EQ(Create(), WINBIO_E_DATABASE_ALREADY_EXISTS);
  EXPECT_TRUE(LogHas("The special file is exist!"));
  EXPECT_EQ(FileBytes(), before);
  EXPECT_EQ(pipeline_.StorageHandle, INVALID_HANDLE_VALUE);
  EXPECT_EQ(Open(), S_OK);
}

TEST_F(FileTest, CreateInAMissingFolderFailsAndLeavesNothing) {
  GUID id = kDatabaseId, format = kFormatId;
  EXPECT_EQ(iface_->CreateDatabase(&pipeline_, &id, 8, &format, u"C:\\nofolder\\x.dat", u"", 0, 0),
            WINBIO_E_DATABASE_CANT_CREATE);
  EXPECT_FALSE(FileExists("nofolder"));
  EXPECT_EQ(pipeline_.StorageHandle, INVALID_HANDLE_VALUE);
}

// What a creation that stopped early leaves (an empty file, with or without an incomplete rollback record; a file
// cut short at any step of its creation) is no database: an open answers CANT_FIND, never a damaged database, and
// the next start, which opens and creates when there is nothing to open, ends with a sound empty database.
TEST_F(FileTest, ACreationThatStoppedEarlyIsFollowedByOneThatSucceeds) {
  auto openOrCreate = [this] {
    const HRESULT hr = Open();
    return hr == WINBIO_E_DATABASE_CANT_FIND ? Create() : hr;
  };
  ASSERT_EQ(Create(), S_OK);
  Abandon();
  const Bytes empty = FileBytes();
  std::remove(HostPath(kDbRel).c_str());
  plat::ClearFileFault();
  ASSERT_EQ(Create(), S_OK);
  const std::uint64_t steps = plat::FileStepCount();
  Abandon();
  struct Case {
    std::string what;
    std::function<void()> leave;
  };
  std::vector<Case> cases = {
      {"an empty file", [this] { WriteFileBytes({}); }},
      {"an empty file beside an incomplete rollback record",
       [this] {
         WriteFileBytes({});
         WriteFileBytes(Pattern(40, 3), "db/x.dat.rbk");
       }},
  };
  for (std::uint64_t step = 1; step <= steps; ++step)
    cases.push_back({"a creation cut short at step " + std::to_string(step), [this, step] {
                       plat::FileFault fault;
                       fault.failAt = step;
                       fault.crash = true;
                       plat::SetFileFault(fault);
                       Create();
                       plat::ClearFileFault();
                       Abandon();
                     }});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* rel : {kDbRel, "db/x.dat.rbk"}) std::remove(HostPath(rel).c_str());
    c.leave();
    const HRESULT opened = Open();
    EXPECT_TRUE(opened == S_OK || opened == WINBIO_E_DATABASE_CANT_FIND) << std::hex << opened;
    if (opened == S_OK) Abandon();
    EXPECT_EQ(openOrCreate(), S_OK);
    Abandon();
    EXPECT_EQ(FileBytes().size(), empty.size());
    EXPECT_EQ(CheckDatabaseFile(FileBytes()), "");
    EXPECT_EQ(Open(), S_OK);
    EXPECT_TRUE(LiveRecords().empty());
    Abandon();
  }
}

// One byte flipped in each covered region makes the next open fail; past the end offset nothing is covered.
TEST_F(FileTest, TamperingInsideTheCoveredRangeIsRefusedAtOpen) {
  ASSERT_EQ(Create(), S_OK);
  ASSERT_EQ(Add(GuidIdentity(1), 1, Pattern(64, 1), Pattern(8, 2)), S_OK);
  Abandon();
  Bytes good = FileBytes();
  const size_t end = good.size();
  good.resize(end + 16, 0x5A);  // bytes past the end offset, as a cut-short append leaves them
  struct Case {
    const char* region;
    size_t offset;
    HRESULT expected;
  };
  const Case cases[] = {
      {"header", 1024 + 40, WINBIO_E_DATABASE_CORRUPTED},
      {"header end offset", 1024 + 56, WINBIO_E_DATABASE_CORRUPTED},
      {"record header", 1104 + 20, WINBIO_E_DATABASE_CORRUPTED},
      {"record flags", 1104, WINBIO_E_DATABASE_CORRUPTED},
      {"template", 1104 + 152 + 10, WINBIO_E_DATABASE_CORRUPTED},
      {"payload", end - 1, WINBIO_E_DATABASE_CORRUPTED},
      {"protected blob", 40, WINBIO_E_DATABASE_READ_ERROR},
      {"past the end offset", end + 3, S_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.region);
    Bytes bad = good;
    bad[c.offset] ^= 0x01;
    WriteFileBytes(bad);
    log_.clear();
    EXPECT_EQ(Open(), c.expected);
    if (c.expected == WINBIO_E_DATABASE_CORRUPTED) {
      EXPECT_TRUE(LogHas("File check failed"));
    }
    if (c.expected == S_OK) {
      EXPECT_TRUE(LogHas("File check success!"));
      EXPECT_EQ(LiveRecords().size(), 1u);
      Abandon();
    } else {
      EXPECT_EQ(pipeline_.StorageHandle, INVALID_HANDLE_VALUE);
    }
  }
}

TEST_F(FileTest, MalformedFilesAreRefusedWithoutReadingPastThem) {
  ASSERT_EQ(Create(), S_OK);
  Abandon();
  const Bytes good = FileBytes();
  struct Case {
    const char* what;
    std::function<void(Bytes&)> change;
    HRESULT expected;
  };
  const Case cases[] = {
      // No database yet: a creation that never began writing leaves it, and the next creation takes it over.
      {"empty file", [](Bytes& b) { b.clear(); }, WINBIO_E_DATABASE_CANT_FIND},
      {"header cut short", [](Bytes& b) { b.resize(1100); }, WINBIO_E_DATABASE_READ_ERROR},
      {"blob length above 1020",
       [](Bytes& b) {
         b[0] = 0xFD;
         b[1] = 0x03;
       },
       WINBIO_E_DATABASE_READ_ERROR},
      {"blob length zero", [](Bytes& b) { std::memset(b.data(), 0, 4); }, WINBIO_E_DATABASE_READ_ERROR},
      {"block of zeros", [](Bytes& b) { std::memset(b.data(), 0, 1024); }, WINBIO_E_DATABASE_READ_ERROR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes bad = good;
    c.change(bad);
    WriteFileBytes(bad);
    EXPECT_EQ(Open(), c.expected);
    EXPECT_EQ(pipeline_.StorageHandle, INVALID_HANDLE_VALUE);
  }
}

TEST_F(FileTest, AFileSealedWithAnotherKeyIsRefused) {
  ASSERT_EQ(Create(), S_OK);
  Abandon();
  plat::SetProtectionKeyFolder(keys_ + "/other");
  EXPECT_EQ(Open(), WINBIO_E_DATABASE_READ_ERROR);
  plat::SetProtectionKeyFolder(keys_);
  EXPECT_EQ(Open(), S_OK);
}

// The lock on bytes 0..79 belongs to a handle: another handle's operations wait for it, then report the database
// busy and change nothing.
TEST_F(FileTest, ASecondHandleIsToldTheDatabaseIsBusyWhileTheLockIsHeld) {
  ASSERT_EQ(Create(), S_OK);
  ASSERT_EQ(Add(GuidIdentity(1), 1, Pattern(20, 1)), S_OK);
  HANDLE other = CreateFileW(kDbPath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  ASSERT_EQ(_LockDatabase(other), S_OK);
  const Bytes before = FileBytes();

  WINBIO_PIPELINE* second = NewPipeline();
  EXPECT_EQ(Open(second), WINBIO_E_DATABASE_LOCKED);
  EXPECT_EQ(second->StorageHandle, INVALID_HANDLE_VALUE);
  EXPECT_EQ(Add(GuidIdentity(2), 1, Pattern(20, 2)), WINBIO_E_DATABASE_LOCKED);
  SIZE_T available = 0, total = 0;
  EXPECT_EQ(iface_->GetDatabaseSize(&pipeline_, &available, &total), WINBIO_E_DATABASE_LOCKED);
  WINBIO_IDENTITY id = GuidIdentity(1);
  EXPECT_EQ(iface_->QueryBySubject(&pipeline_, &id, 1), WINBIO_E_DATABASE_LOCKED);
  EXPECT_EQ(Delete(GuidIdentity(1), 1), WINBIO_E_DATABASE_LOCKED);
  EXPECT_TRUE(LogHas("LockFile err 33"));
  EXPECT_EQ(FileBytes(), before);

  ASSERT_EQ(_UnlockDatabase(other), S_OK);
  CloseHandle(other);
  EXPECT_EQ(Add(GuidIdentity(2), 1, Pattern(20, 2)), S_OK);
  EXPECT_EQ(Open(second), S_OK);
  EXPECT_EQ(LiveRecords(second).size(), 2u);
}

struct PurgeCase {
  const char* name;
  int records;
  std::vector<int> deleted;  // which of the records are deleted before the close
};

class PurgeTest : public StorageTest, public ::testing::WithParamInterface<PurgeCase> {};

// A close rewrites the file with its live records only when some are deleted; otherwise the file stays as it is,
// the same bytes in the same file.
TEST_P(PurgeTest, CloseRewritesTheFileWithTheLiveRecordsOnly) {
  const PurgeCase& c = GetParam();
  ASSERT_EQ(Create(), S_OK);
  // Reserved bytes that an earlier writer left: carried over by changes, cleared by the purge.
  {
    HANDLE h = pipeline_.StorageHandle;
    DatabaseProtectedData data{};
    ASSERT_EQ(_ReadProtectedData(h, &data), S_OK);
    std::memset(data.reserved, 0xAA, sizeof(data.reserved));
    ASSERT_EQ(_WriteProtectedData(h, &data), S_OK);
  }
  std::vector<RecordView> live;
  for (int i = 0; i < c.records; ++i) {
    const Bytes templ = Pattern(50 + 10 * i, static_cast<std::uint8_t>(i));
    ASSERT_EQ(Add(GuidIdentity(100 + i), 1, templ), S_OK);
    bool gone = false;
    for (int d : c.deleted) gone |= d == i;
    if (!gone) live.push_back(RecordView{GuidIdentity(100 + i), 1, templ, {}, {}});
  }
  for (int d : c.deleted) ASSERT_EQ(Delete(GuidIdentity(100 + d), 1), S_OK);
  DatabaseProtectedData carried{};
  ASSERT_EQ(_ReadProtectedData(pipeline_.StorageHandle, &carried), S_OK);
  EXPECT_EQ(carried.reserved[0], 0xAA);
  const Bytes before = FileBytes();
  struct stat was {};
  ASSERT_EQ(::stat(HostPath(kDbRel).c_str(), &was), 0);

  EXPECT_EQ(Close(), S_OK);
  const Bytes after = FileBytes();
  EXPECT_FALSE(FileExists("db/x.dat.tmp"));
  if (c.deleted.empty()) {
    EXPECT_EQ(after, before);  // not rewritten
    struct stat now {};
    ASSERT_EQ(::stat(HostPath(kDbRel).c_str(), &now), 0);
    EXPECT_EQ(now.st_ino, was.st_ino) << "not replaced";
    return;
  }
  size_t liveBytes = 0;
  for (const auto& r : live) liveBytes += 152 + r.templ.size();
  EXPECT_EQ(after.size(), 1104 + liveBytes);
  EXPECT_EQ(U64At(after, 1024 + 56), 1104 + liveBytes);
  EXPECT_EQ(U64At(after, 1024 + 64), live.size());
  EXPECT_EQ(U64At(after, 1024 + 72), 0u);
  ASSERT_EQ(Open(), S_OK);
  DatabaseProtectedData data{};
  ASSERT_EQ(_ReadProtectedData(pipeline_.StorageHandle, &data), S_OK);
  EXPECT_EQ(Bytes(data.reserved, data.reserved + 32), Bytes(32, 0));
  EXPECT_EQ(LiveRecords(), live);  // order kept
}

INSTANTIATE_TEST_SUITE_P(Table, PurgeTest,
                         ::testing::Values(PurgeCase{"NoRecords", 0, {}}, PurgeCase{"NoneDeleted", 3, {}},
                                           PurgeCase{"SomeDeleted", 5, {0, 2, 4}}, PurgeCase{"AllDeleted", 2, {0, 1}}),
                         [](const auto& info) { return std::string(info.param.name); });

// A rollback record left by a crash is replayed only onto a file it repairs. The crash cuts an append short on a
// database of two records; a backup of one record, restored since under the same name (a new file), opens as the
// backup, untouched, and the record is set aside beside it. Without the restore, the record puts the file back.
TEST_F(FileTest, ARollbackRecordIsReplayedOnlyOntoTheFileItWasTakenFrom) {
  ASSERT_EQ(Create(), S_OK);
  ASSERT_EQ(Add(GuidIdentity(1), 1, Pattern(20, 1)), S_OK);
  Abandon();
  const Bytes backup = FileBytes();
  ASSERT_EQ(Open(), S_OK);
  ASSERT_EQ(Add(GuidIdentity(2), 1, Pattern(20, 2)), S_OK);
  Abandon();

  // The first step of the append that leaves a record behind when everything from there on fails.
  ASSERT_TRUE(CrashMidChange([](StorageTest& t) { return t.Add(GuidIdentity(3), 1, Pattern(20, 3)); }));
  const Bytes crashedFile = FileBytes();
  const Bytes record = FileBytes("db/x.dat.rbk");

  for (bool restored : {false, true}) {
    SCOPED_TRACE(restored ? "backup restored" : "file as the crash left it");
    WriteFileBytes(crashedFile);
    WriteFileBytes(record, "db/x.dat.rbk");
    if (restored) {
      WriteFileBytes(backup, "db/x.dat.new");
      ASSERT_TRUE(ReplaceFileW(kDbPath, u"C:\\db\\x.dat.new", nullptr, 0, nullptr, nullptr));
    }
    log_.clear();
    ASSERT_EQ(Open(), S_OK);
    EXPECT_EQ(LiveRecords().size(), restored ? 1u : 2u);
    EXPECT_EQ(LogHas("rollback record of another file set aside as .rbk.01"), restored);
    Abandon();
    EXPECT_TRUE(FileBytes("db/x.dat.rbk").empty());
    if (restored) {
      EXPECT_EQ(FileBytes(), backup);
      EXPECT_EQ(FileBytes("db/x.dat.rbk.01"), record);
      std::remove(HostPath("db/x.dat.rbk.01").c_str());
    }
  }
}

TEST_F(FileTest, AStaleTemporaryFileIsReplacedByThePurge) {
  ASSERT_EQ(Create(), S_OK);
  ASSERT_EQ(Add(GuidIdentity(1), 1, Pattern(20, 1)), S_OK);
  ASSERT_EQ(Add(GuidIdentity(2), 1, Pattern(20, 2)), S_OK);
  ASSERT_EQ(Delete(GuidIdentity(1), 1), S_OK);
  WriteFileBytes(Pattern(3000, 9), "db/x.dat.tmp");
  log_.clear();
  EXPECT_EQ(Close(), S_OK);
  EXPECT_TRUE(LogHas("CreateTmpFile: file is exist, need to delete file!"));
  EXPECT_TRUE(LogHas("file replace success!"));
  EXPECT_FALSE(FileExists("db/x.dat.tmp"));
  ASSERT_EQ(Open(), S_OK);
  const auto records = LiveRecords();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].identity.Value.TemplateGuid.Data1, 2u);
}

// A purge that cannot replace the file, which another handle keeps open, reports the database busy; it keeps its
// content and no temporary file stays.
TEST_F(FileTest, AFailedReplaceIsReportedByClose) {
  ASSERT_EQ(Create(), S_OK);
  ASSERT_EQ(Add(GuidIdentity(1), 1, Pattern(20, 1)), S_OK);
  ASSERT_EQ(Add(GuidIdentity(2), 1, Pattern(20, 2)), S_OK);
  ASSERT_EQ(Delete(GuidIdentity(1), 1), S_OK);
  const Bytes before = FileBytes();
  // Another reader without delete sharing keeps the file from being replaced.
  HANDLE reader = CreateFileW(kDbPath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  log_.clear();
  EXPECT_EQ(Close(), WINBIO_E_DATABASE_LOCKED);
  EXPECT_TRUE(LogHas("file replace fail, to delete tmp file!"));
  CloseHandle(reader);
  EXPECT_EQ(FileBytes(), before);
  EXPECT_FALSE(FileExists("db/x.dat.tmp"));
  EXPECT_EQ(pipeline_.StorageHandle, INVALID_HANDLE_VALUE);
  ASSERT_EQ(Open(), S_OK);
  EXPECT_EQ(LiveRecords().size(), 1u);
}

TEST_F(FileTest, PurgeOfACorruptedDatabaseLeavesItAlone) {
  ASSERT_EQ(Create(), S_OK);
  ASSERT_EQ(Add(GuidIdentity(1), 1, Pattern(20, 1)), S_OK);
  ASSERT_EQ(Delete(GuidIdentity(1), 1), S_OK);
  Abandon();
  Bytes bad = FileBytes();
  bad[1104 + 152] ^= 0xFF;
  WriteFileBytes(bad);
  EXPECT_EQ(_PurgeDeletedRecords(kDbPath), WINBIO_E_DATABASE_CORRUPTED);
  EXPECT_EQ(FileBytes(), bad);
  EXPECT_FALSE(FileExists("db/x.dat.tmp"));
}

}  // namespace

namespace {

// Rewrites the integrity block over the file as it now is, as a writer holding the key would.
void Seal(const char16_t* path) {
  HANDLE h = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  kqstore::DatabaseFileHeader header{};
  ASSERT_EQ(kqstore::_ReadFileHeader(h, &header), S_OK);
  kqstore::DatabaseProtectedData data{};
  ASSERT_EQ(
      kqstore::_ComputeFileHash(h, 1024, static_cast<DWORD>(header.endOffset - 1024), data.digest, &data.digestLength),
      S_OK);
  ASSERT_EQ(kqstore::_WriteProtectedData(h, &data), S_OK);
  CloseHandle(h);
}

// Files that pass the integrity check but whose records do not add up: every walk refuses them with
// WINBIO_E_DATABASE_CORRUPTED, nothing is read past a record, and nothing is written.
TEST_F(FileTest, SealedFilesWithMalformedRecordsAreRefusedByTheWalk) {
  ASSERT_EQ(Create(1), S_OK);
  ASSERT_EQ(Add(GuidIdentity(1), 1, Pattern(64, 1), Pattern(4, 1), {7}), S_OK);
  ASSERT_EQ(Add(GuidIdentity(2), 1, Pattern(32, 2), {}, {7}), S_OK);
  Abandon();
  const Bytes good = FileBytes();
  const size_t r2 = 1104 + 152 + 4 + 64 + 4;  // the second record
  auto put64 = [](Bytes& b, size_t at, std::uint64_t v) { std::memcpy(&b[at], &v, 8); };
  struct Case {
    const char* what;
    std::function<void(Bytes&)> change;
  };
  const Case cases[] = {
      {"record size below its parts", [&](Bytes& b) { put64(b, r2 + 8, 152); }},
      {"record size zero", [&](Bytes& b) { put64(b, 1104 + 8, 0); }},
      {"record runs past the end offset",
       [&](Bytes& b) {
         put64(b, r2 + 120, 5000);
         put64(b, r2 + 144, 5000);
         put64(b, r2 + 8, 152 + 4 + 5000);
       }},
      {"index count differs from the header", [&](Bytes& b) { put64(b, r2 + 104, 2); }},
      {"stored template size differs", [&](Bytes& b) { put64(b, r2 + 144, 31); }},
      {"payload size wraps", [&](Bytes& b) { put64(b, r2 + 136, ~0ull - 10); }},
      {"more records counted than stored", [&](Bytes& b) { put64(b, 1024 + 64, 3); }},
      {"huge record count", [&](Bytes& b) { put64(b, 1024 + 64, 1ull << 62); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes bad = good;
    c.change(bad);
    WriteFileBytes(bad);
    Seal(kDbPath);
    const Bytes sealed = FileBytes();
    ASSERT_EQ(Open(), S_OK);
    ULONG index[1] = {7};
    EXPECT_EQ(iface_->QueryByContent(&pipeline_, 0xFF, index, 1), WINBIO_E_DATABASE_CORRUPTED);
    WINBIO_IDENTITY any = WildcardIdentity();
    EXPECT_EQ(iface_->QueryBySubject(&pipeline_, &any, 0xFF), WINBIO_E_DATABASE_CORRUPTED);
    EXPECT_EQ(Add(GuidIdentity(3), 1, Pattern(8, 3), {}, {7}), WINBIO_E_DATABASE_CORRUPTED);
    // (A deletion commits the records it marked before the walk failed; here none matches.)
    EXPECT_EQ(Delete(GuidIdentity(9), 1), WINBIO_E_DATABASE_CORRUPTED);
    EXPECT_EQ(Close(), WINBIO_E_DATABASE_CORRUPTED);  // the purge refuses it too
    EXPECT_EQ(FileBytes(), sealed);
  }
}

}  // namespace

}  // namespace file_test
