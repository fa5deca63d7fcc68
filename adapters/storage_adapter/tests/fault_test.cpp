// Crash safety: a write, flush or truncation fails at each step of create, append, mark-deleted, purge and the
// replacement of a record (in place, or by one of another size), once or as a crash (that step and all later ones
// fail), or is torn; the next open must accept the database and show the state before or after the operation, and
// the independent check must accept the file. A reported success always shows the state after; a single failure
// that is reported leaves the state before.
#include <cstdio>
#include <iterator>
#include <string>

#include "storage_adapter/testing/storage_test_support.h"

namespace fault_test {

using namespace storetest;

class FaultTest : public StorageTest, public ::testing::WithParamInterface<int> {};

using Operation = StorageTest::CrashOperation;

void ThreeRecords(StorageTest& t, bool deleteOne);

const Operation kOperations[] = {
    {"create", false, false, [](StorageTest&) {}, [](StorageTest& t) { return t.Create(); }},
    {"append", true, false, [](StorageTest& t) { ThreeRecords(t, false); },
     [](StorageTest& t) { return t.Add(GuidIdentity(9), 4, Pattern(5000, 9), Pattern(4, 1)); }},
    {"mark deleted", true, false, [](StorageTest& t) { ThreeRecords(t, false); },
     [](StorageTest& t) { return t.Delete(GuidIdentity(1), WINBIO_SUBTYPE_ANY); }},
    {"purge", true, true, [](StorageTest& t) { ThreeRecords(t, true); }, [](StorageTest& t) { return t.Close(); }},
    // A record replaced by one of the same size (rewritten in place), and by one of another size (appended, the
    // old one marked deleted).
    {"rewrite in place", true, false, [](StorageTest& t) { ThreeRecords(t, false); },
     [](StorageTest& t) {
       Bytes templ = Pattern(200, 2);
       templ[3] ^= 0x40;
       templ[150] ^= 0x01;
       return t.Update(GuidIdentity(1), 2, templ, Pattern(4, 7));
     }},
    // The same, the digest going on from its state at the record's start, kept by the rewrite before.
    {"rewrite in place from kept digest states", true, false,
     [](StorageTest& t) {
       ThreeRecords(t, false);
       ASSERT_EQ(t.Update(GuidIdentity(1), 1, Pattern(3000, 8)), S_OK);
     },
     [](StorageTest& t) {
       Bytes templ = Pattern(4100, 3);
       templ[4000] ^= 0x10;
       return t.Update(GuidIdentity(2), 1, templ);
     }},
    {"replace with another size", true, false, [](StorageTest& t) { ThreeRecords(t, false); },
     [](StorageTest& t) { return t.Update(GuidIdentity(1), 2, Pattern(900, 5), Pattern(4, 7)); }},
};

// Identity 1 with two fingers and identity 2 with one; with deleteOne, finger 2 of identity 1 is deleted.
void ThreeRecords(StorageTest& t, bool deleteOne) {
  ASSERT_EQ(t.Create(), S_OK);
  ASSERT_EQ(t.Add(GuidIdentity(1), 1, Pattern(3000, 1)), S_OK);
  ASSERT_EQ(t.Add(GuidIdentity(1), 2, Pattern(200, 2), Pattern(4, 2)), S_OK);
  ASSERT_EQ(t.Add(GuidIdentity(2), 1, Pattern(4100, 3)), S_OK);
  if (deleteOne) {
    ASSERT_EQ(t.Delete(GuidIdentity(1), 2), S_OK);
  }
}

// A change made in place (append, mark-deleted, a replacement) says what it left: a failure alone is undone at once
// and reported as a write error, the file as it was; WINBIO_E_DATABASE_CORRUPTED only when the file was left torn
// (the old bytes could not be put back either), never for a file that passes the check.
void ChangeSaysWhatItLeft(const StorageTest::FailedRun& run) {
  SCOPED_TRACE(std::string(run.mode) + ", result 0x" + [&] {
    char hex[16];
    std::snprintf(hex, sizeof(hex), "%08x", static_cast<unsigned>(run.result));
    return std::string(hex);
  }());
  if (!run.crash) {
    EXPECT_EQ(run.result, WINBIO_E_DATABASE_WRITE_ERROR);
  }
  if (run.result == WINBIO_E_DATABASE_CORRUPTED) {
    EXPECT_NE(CheckDatabaseFile(run.left), "") << "reported damaged, left sound";
  } else {
    EXPECT_EQ(run.result, WINBIO_E_DATABASE_WRITE_ERROR);
    EXPECT_EQ(CheckDatabaseFile(run.left), "") << "reported as it was, left damaged";
  }
}

TEST_P(FaultTest, EveryStepLeavesTheStateBeforeOrAfter) {
  const Operation& op = kOperations[GetParam()];
  // "rewrite in place" and "replace with another size" are UpdateRecordCommit's.
  if (KQ_STORAGE_SECURE && std::string(op.name).find("place") != std::string::npos)
    GTEST_SKIP() << "the secure build does not replace records";
  const bool change = std::string(op.name) != "create" && std::string(op.name) != "purge";
  ExerciseEveryWriteStep(op, {}, 1, 0, change ? StorageTest::Verdict(ChangeSaysWhatItLeft) : StorageTest::Verdict());
}

INSTANTIATE_TEST_SUITE_P(Operations, FaultTest, ::testing::Range(0, static_cast<int>(std::size(kOperations))),
                         [](const auto& info) {
                           std::string name = kOperations[info.param].name;
                           for (char& c : name)
                             if (c == ' ') c = '_';
                           return name;
                         });

// What a failed change reports says what happened: a write error when the database is as it was (its rollback
// record not written, a purge's temporary copy, a new file that is then removed, and a rewrite that failed midway
// whose old bytes were put back), WINBIO_E_DATABASE_CORRUPTED only when putting them back failed too (a torn crash:
// that step writes part of its bytes, then it and every later one fail), the file left torn for the next open to
// repair. Either way the database keeps, or
// gets back at its next open, what it held. The failing step is the n-th write of the operation.
TEST_F(FaultTest, AFailedChangeReportsWhetherTheDatabaseHadBegunToChange) {
  struct Case {
    const char* name;
    const char* operation;  // of kOperations
    int write;              // the 1-based write that fails
    bool tornCrash;         // that step writes 7 bytes, then it and every later one fail (no old byte goes back)
    HRESULT expected;
  };
  const Case cases[] = {
      {"a creation whose integrity block is not written", "create", 3, false, WINBIO_E_DATABASE_CANT_CREATE},
      {"an enrollment whose record is not written", "append", 1, false, WINBIO_E_DATABASE_WRITE_ERROR},
      {"an enrollment whose rollback record is not written", "append", 2, false, WINBIO_E_DATABASE_WRITE_ERROR},
      {"an enrollment whose header is not written", "append", 3, false, WINBIO_E_DATABASE_WRITE_ERROR},
      {"an enrollment whose integrity block is torn, nor its old bytes put back", "append", 4, true,
       WINBIO_E_DATABASE_CORRUPTED},
      {"a deletion whose rollback record is not written", "mark deleted", 1, false, WINBIO_E_DATABASE_WRITE_ERROR},
      {"a deletion whose record flags are not written", "mark deleted", 2, false, WINBIO_E_DATABASE_WRITE_ERROR},
      {"a deletion whose record flags are not written, nor its old bytes put back", "mark deleted", 2, true,
       WINBIO_E_DATABASE_CORRUPTED},
      {"a close whose purge cannot copy a record", "purge", 3, false, WINBIO_E_DATABASE_WRITE_ERROR},
      {"a rewrite whose rollback record is not written", "rewrite in place", 1, false, WINBIO_E_DATABASE_WRITE_ERROR},
      {"a rewrite whose record bytes are not written", "rewrite in place", 2, false, WINBIO_E_DATABASE_WRITE_ERROR},
      {"a rewrite whose record bytes are not written, nor its old bytes put back", "rewrite in place", 2, true,
       WINBIO_E_DATABASE_CORRUPTED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Operation* op = nullptr;
    for (const Operation& o : kOperations)
      if (std::string(o.name) == c.operation) op = &o;
    ASSERT_NE(op, nullptr);
    if (KQ_STORAGE_SECURE && std::string(op->name).find("place") != std::string::npos) continue;
    for (const char* rel : {kDbRel, "db/x.dat.rbk", "db/x.dat.tmp"}) std::remove(HostPath(rel).c_str());
    op->prepare(*this);
    Abandon();
    const bool existed = FileExists(kDbRel);
    const Bytes original = existed ? FileBytes() : Bytes{};
    // A clean run finds the failing write's step.
    if (op->needsOpen) {
      ASSERT_EQ(Open(), S_OK);
    }
    plat::ClearFileFault();
    ASSERT_EQ(op->run(*this), S_OK);
    std::uint64_t step = 0;
    for (std::uint64_t i = 1, writes = 0; i <= plat::FileStepCount() && step == 0; ++i)
      if (plat::FileStepKind(i) == plat::FileStep::Write && ++writes == static_cast<std::uint64_t>(c.write)) step = i;
    ASSERT_GT(step, 0u);
    Abandon();
    for (const char* rel : {"db/x.dat.rbk", "db/x.dat.tmp"}) std::remove(HostPath(rel).c_str());
    if (existed) {
      WriteFileBytes(original);
    } else {
      std::remove(HostPath(kDbRel).c_str());
    }
    if (op->needsOpen) {
      ASSERT_EQ(Open(), S_OK);
    }
    plat::FileFault fault;
    fault.failAt = step;
    fault.crash = c.tornCrash;
    fault.tornBytes = c.tornCrash ? 7 : 0;
    plat::SetFileFault(fault);
    EXPECT_EQ(op->run(*this), c.expected);
    plat::ClearFileFault();
    Abandon();
    if (c.tornCrash) {
      // Left torn: the next open puts the old bytes back.
      EXPECT_NE(CheckDatabaseFile(FileBytes()), "");
      EXPECT_EQ(Open(), S_OK);
      Abandon();
    }
    if (existed) {
      // An enrollment may leave its record's bytes past the end offset, which are no part of the database.
      const Bytes now = FileBytes();
      ASSERT_GE(now.size(), original.size());
      EXPECT_EQ(Bytes(now.begin(), now.begin() + static_cast<std::ptrdiff_t>(original.size())), original);
    } else {
      EXPECT_FALSE(FileExists(kDbRel)) << "a database was left behind";
    }
    EXPECT_FALSE(FileExists("db/x.dat.tmp"));
    for (const char* rel : {kDbRel, "db/x.dat.rbk"}) std::remove(HostPath(rel).c_str());
  }
}

// The bound on the end offset: an append whose record cannot end below 2 GiB is refused before anything is read
// from the caller's buffers or written.
TEST_F(FaultTest, AppendPastTwoGiBIsRefusedAndChangesNothing) {
  ASSERT_EQ(Create(), S_OK);
  ASSERT_EQ(Add(GuidIdentity(1), 1, Pattern(10, 1)), S_OK);
  const Bytes before = FileBytes();
  WINBIO_IDENTITY id = GuidIdentity(2);
  BYTE small[16] = {};
  struct Case {
    SIZE_T templateSize;
    SIZE_T payloadSize;
  };
  const Case cases[] = {
      {0x80000000ull, 0}, {0x7FFFFB00ull, 0}, {16, 0x7FFFFFF0ull}, {16, ~SIZE_T{0}}, {~SIZE_T{0} - 100, 200}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.templateSize);
    WINBIO_STORAGE_RECORD record{};
    record.Identity = &id;
    record.SubFactor = 1;
    record.TemplateBlob = small;  // far smaller than announced: never read
    record.TemplateBlobSize = c.templateSize;
    record.PayloadBlob = small;
    record.PayloadBlobSize = c.payloadSize;
    EXPECT_EQ(iface_->AddRecord(&pipeline_, &record), WINBIO_E_DATABASE_WRITE_ERROR);
    EXPECT_EQ(FileBytes(), before);
  }
  EXPECT_EQ(LiveRecords().size(), 1u);
}

}  // namespace fault_test
