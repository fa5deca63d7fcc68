// Crash safety: a write, flush or truncation fails at each step of create, append, mark-deleted, purge and the
// replacement of a record (in place, or by one of another size), once or as a crash (that step and all later ones
// fail), or is torn; the next open must accept the database and show the state before or after the operation, and
// the independent check must accept the file. A reported success always shows the state after; a single failure
// that is reported leaves the state before.
#include <iterator>

#include "storage_test_support.h"

namespace storetest {
namespace {

struct Operation {
  const char* name;
  bool needsOpen;                                   // the database is opened before the operation
  // A reported failure may come after the change is in place (the folder flush that follows the rename of the
  // purge's replacement): such a failure shows either state.
  bool failureMayComplete;
  std::function<void(StorageTest&)> prepare;        // builds the state before (database closed afterwards)
  std::function<HRESULT(StorageTest&)> run;
};

class FaultTest : public StorageTest, public ::testing::WithParamInterface<int> {
 protected:
  struct State {
    bool exists = false;
    std::uint64_t stored = 0;  // records in the file, deleted ones included
    std::vector<RecordView> records;
  };

  // Opens the database as the next start of the service would, and reads what it holds.
  State Reopen() {
    State s;
    WINBIO_PIPELINE* p = NewPipeline();
    const HRESULT hr = Open(p);
    if (hr == WINBIO_E_DATABASE_CANT_FIND) return s;
    EXPECT_EQ(hr, S_OK) << "the database was refused after the failure";
    if (hr != S_OK) return s;
    s.exists = true;
    EXPECT_EQ(CheckDatabaseFile(FileBytes()), "");
    s.records = LiveRecords(p);
    Abandon(p);
    s.stored = U64At(FileBytes(), 1024 + 64);
    iface_->Detach(p);
    return s;
  }

  void Restore(const Bytes& bytes, bool exists) {
    std::remove(HostPath("db/x.dat.rbk").c_str());
    std::remove(HostPath("db/x.dat.tmp").c_str());
    std::remove(HostPath(kDbRel).c_str());
    if (exists) WriteFileBytes(bytes);
  }

  static bool Same(const State& a, const State& b) { return a.exists == b.exists && a.stored == b.stored && a.records == b.records;
  }

  void Exercise(const Operation& op) {
    op.prepare(*this);
    Abandon();
    const bool existed = FileExists(kDbRel);
    const Bytes original = existed ? FileBytes() : Bytes{};
    const State before = Reopen();

    // A clean run: the state after, and the number of steps to fail.
    Restore(original, existed);
    if (op.needsOpen) {
      ASSERT_EQ(Open(), S_OK);
    }
    plat::ClearFileFault();
    ASSERT_EQ(op.run(*this), S_OK);
    const std::uint64_t steps = plat::FileStepCount();
    Abandon();
    const State after = Reopen();
    ASSERT_GT(steps, 0u);
    ASSERT_FALSE(Same(before, after)) << "the operation changes nothing visible";

    struct Mode {
      const char* name;
      bool crash;
      std::uint32_t torn;
    };
    const Mode modes[] = {{"failure", false, 0}, {"crash", true, 0}, {"torn crash", true, 7}};
    for (const Mode& mode : modes) {
      for (std::uint64_t step = 1; step <= steps; ++step) {
        SCOPED_TRACE(std::string(op.name) + ", " + mode.name + " at step " + std::to_string(step) + " of " +
                     std::to_string(steps));
        Restore(original, existed);
        if (op.needsOpen) {
          ASSERT_EQ(Open(), S_OK);
        }
        plat::FileFault fault;
        fault.failAt = step;
        fault.crash = mode.crash;
        fault.tornBytes = mode.torn;
        plat::SetFileFault(fault);
        const HRESULT hr = op.run(*this);
        plat::ClearFileFault();
        Abandon();
        const State now = Reopen();
        if (hr == S_OK) {
          EXPECT_TRUE(Same(now, after)) << "success reported, state after expected";
        } else if (!mode.crash && !op.failureMayComplete) {
          EXPECT_TRUE(Same(now, before)) << "failure 0x" << std::hex << hr << " reported, state before expected";
        } else {
          EXPECT_TRUE(Same(now, before) || Same(now, after)) << "neither the state before nor after";
        }
      }
    }
  }
};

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

TEST_P(FaultTest, EveryStepLeavesTheStateBeforeOrAfter) { Exercise(kOperations[GetParam()]); }

INSTANTIATE_TEST_SUITE_P(Operations, FaultTest, ::testing::Range(0, static_cast<int>(std::size(kOperations))), [](const auto& info) {
  std::string name = kOperations[info.param].name;
  for (char& c : name)
    if (c == ' ') c = '_';
  return name;
});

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
  const Case cases[] = {{0x80000000ull, 0}, {0x7FFFFB00ull, 0}, {16, 0x7FFFFFF0ull}, {16, ~SIZE_T{0}},
                        {~SIZE_T{0} - 100, 200}};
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

}  // namespace
}  // namespace storetest
