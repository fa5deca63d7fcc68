// Shared fixture of the storage adapter tests: a fresh Windows file-system root and data-protection key folder, a
// fake reader that answers controller commands, and a pipeline with the adapter attached. The fixture drives the
// adapter through its interface query, so the same tests run against both libraries: the test program links the
// storage core it tests (storage_host_core or storage_secure_core) beside this library.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/scratch_root.h"
#include "platform/testing.h"
#include "platform/testing_io.h"
#include "platform/windows.h"
#include "platform/winbio.h"
#include "storage_adapter/storage_adapter.h"

namespace storetest {

using Bytes = std::vector<std::uint8_t>;

inline constexpr const char16_t* kDbPath = u"C:\\db\\x.dat";
inline constexpr const char* kDbRel = "db/x.dat";
inline const GUID kDatabaseId{0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};
inline const GUID kFormatId{0x7A23C065, 0x7884, 0x45A4, {0x9F, 0x01, 0xCB, 0xA7, 0xFB, 0xCB, 0x01, 0x79}};

WINBIO_IDENTITY GuidIdentity(std::uint32_t data1, std::uint16_t data2 = 0x22, std::uint16_t data3 = 0x33,
                             std::uint8_t data4 = 0x44);
WINBIO_IDENTITY SidIdentity(std::uint32_t size, std::uint8_t seed);
WINBIO_IDENTITY SecureIdentity(std::uint8_t seed);
WINBIO_IDENTITY WildcardIdentity(std::uint32_t value = WINBIO_IDENTITY_WILDCARD);
Bytes Pattern(size_t size, std::uint8_t seed);

// One controller command as the fake reader received it.
struct Command {
  std::uint8_t code;
  Bytes payload;
};

// The reader behind SensorHandle: answers every command with success (and `replyByte` as reply data) unless
// told to fail it.
class Controller {
 public:
  Controller();
  HANDLE handle() const { return handle_; }
  std::vector<Command> commands() const;
  void clear() { device_.clear(); }
  // Commands with this code fail (the driver reports a failed exchange); failAfter lets that many pass first.
  void fail(std::uint8_t code, int failAfter = 0);
  void setReplyByte(std::uint8_t value) { replyByte_ = value; }

 private:
  plat::FakeDevice device_;
  HANDLE handle_;
  int failCode_ = -1;
  int failAfter_ = 0;
  std::uint8_t replyByte_ = 0;
};

// A live record as read back through the cursor.
struct RecordView {
  WINBIO_IDENTITY identity;
  std::uint8_t subFactor;
  Bytes templ;
  Bytes payload;
  std::vector<ULONG> index;
};
bool operator==(const RecordView& a, const RecordView& b);

// A child process of a test (another process sharing the data folder): forked now, it waits for the parent's go,
// runs `work` and hands its 32-bit result back. Its own handles are new ones; it ends without closing anything, as
// a process that stops.
class Child {
 public:
  explicit Child(std::function<std::uint32_t()> work);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  bool started() const { return pid_ > 0; }
  void Go() const;
  int doneFd() const { return done_[0]; }
  // The child's result; waits for it to end.
  std::uint32_t Wait();
  // Kills the child at once (SIGKILL), as a process that is killed: its locks go with it.
  void Kill();
  // Stops the child where it is (SIGSTOP, as Ctrl-Z or a debugger): it keeps its locks. Continue() lets it go on.
  void Stop() const;
  void Continue() const;

 private:
  int pid_ = -1;
  int go_[2] = {-1, -1};
  int done_[2] = {-1, -1};
};

class StorageTest : public ::testing::Test {
 public:
  void SetUp() override;
  void TearDown() override;

  // A further pipeline with the adapter attached (another biometric unit or process) sharing the fake reader;
  // the fixture owns it and detaches it at the end.
  WINBIO_PIPELINE* NewPipeline();
  void Attach(WINBIO_PIPELINE* pipeline);

  HRESULT Create(SIZE_T indexElementCount = 0);
  HRESULT Open(WINBIO_PIPELINE* pipeline = nullptr);
  HRESULT Close() { return iface_->CloseDatabase(&pipeline_); }
  // Ends the database handle the way a crash would: no purge.
  void Abandon(WINBIO_PIPELINE* pipeline = nullptr);
  HRESULT Add(const WINBIO_IDENTITY& identity, std::uint8_t subFactor, const Bytes& templ, const Bytes& payload = {},
              std::vector<ULONG> index = {}) {
    return Store(iface_->AddRecord, identity, subFactor, templ, payload, std::move(index));
  }
  HRESULT Update(const WINBIO_IDENTITY& identity, std::uint8_t subFactor, const Bytes& templ, const Bytes& payload = {},
                 std::vector<ULONG> index = {}) {
    return Store(iface_->UpdateRecordCommit, identity, subFactor, templ, payload, std::move(index));
  }
  // The record given to the slot (AddRecord, UpdateRecordCommit) on this fixture's pipeline.
  HRESULT Store(PWBIO_STORAGE_RECORD_FN slot, const WINBIO_IDENTITY& identity, std::uint8_t subFactor,
                const Bytes& templ, const Bytes& payload, std::vector<ULONG> index);
  HRESULT Delete(WINBIO_IDENTITY identity, std::uint8_t subFactor) {
    return iface_->DeleteRecord(&pipeline_, &identity, subFactor);
  }
  // Replaces the database file at the path, as a restore would, with a purged copy of it on which `change` ran
  // (through a pipeline of its own; null: none): made under another name, closed (which purges it), renamed over
  // the database.
  void ReplaceWithPurgedCopy(const std::function<void(WINBIO_PIPELINE*)>& change = {});
  // Every live record, in file order (through QueryByContent and the cursor; the result set is cleared after).
  std::vector<RecordView> LiveRecords(WINBIO_PIPELINE* pipeline = nullptr);
  // The records of the current result set, in walk order, starting with FirstRecord.
  std::vector<RecordView> Walk(WINBIO_PIPELINE* pipeline = nullptr);

  // ---- The crash harness ----
  // An operation on the database. prepare builds the state before (the harness then ends the database handle the
  // way a crash would); run makes the change, on a database opened first when needsOpen is set. A reported failure
  // may come after the change is in place when failureMayComplete is set (the folder flush that follows the rename
  // of the purge's replacement): such a failure may show either state.
  struct CrashOperation {
    const char* name;
    bool needsOpen;
    bool failureMayComplete;
    std::function<void(StorageTest&)> prepare;
    std::function<HRESULT(StorageTest&)> run;
  };
  struct StoredState {
    bool exists = false;
    std::uint64_t stored = 0;  // records in the file, deleted ones included
    std::vector<RecordView> records;
    bool operator==(const StoredState&) const = default;
  };
  // Opens the database on a pipeline of its own, as the next start of the service would (which undoes a change
  // cut short), checks the file with CheckDatabaseFile and reads the live records, each passed to `normalize`.
  StoredState Reopen(const std::function<void(RecordView&)>& normalize = {});
  // Runs the operation once cleanly, then once for each file step it takes (every write, flush and truncation)
  // with that step failing: alone, as a crash (that step and every later one fail), as a torn crash (the
  // failing write puts 7 bytes first) and as a power cut (a crash that also undoes every change no flush made
  // durable; tried after the last step too, where a reported success must show the state after). After each, the next
  // open must show the state before or after the operation and the file must pass CheckDatabaseFile; a reported success
  // must show the state after, and a single reported failure the state before. Steps are tried when (step - 1) % stride
  // == phase, so that `stride` runs with phases 0 to stride - 1 cover every step.
  //
  // With a verdict, each failed run's result is also handed to it with what the run left in the database file
  // (read before any power cut and before the next open repairs it): the result must say what it left.
  struct FailedRun {
    const char* mode;  // "failure", "crash", "torn crash" or "power cut"
    bool crash;        // every step after the failing one failed too
    HRESULT result;
    Bytes left;  // the database file's bytes
  };
  using Verdict = std::function<void(const FailedRun&)>;
  void ExerciseEveryWriteStep(const CrashOperation& op, const std::function<void(RecordView&)>& normalize = {},
                              std::uint64_t stride = 1, std::uint64_t phase = 0, const Verdict& verdict = {});
  // The phase of a rotation over `stride` runs: FP_CRASH_PHASE when set (a number, taken modulo stride), else the
  // day (days since 1970 modulo stride), so that runs on `stride` consecutive days try every step. The phase is
  // written to the test's output; FP_CRASH_PHASE=all asks for every step at once (the result is then stride 1).
  static std::uint64_t RotationPhase(std::uint64_t* stride);

  // Finds the first step at which a crash cuts `change` short on the database as it is now (not open): the file is
  // left failing the integrity check beside the rollback record that repairs it. False when no step does.
  bool CrashMidChange(const std::function<HRESULT(StorageTest&)>& change);

  std::string HostPath(const std::string& rel) const;
  Bytes FileBytes(const std::string& rel = kDbRel) const;
  void WriteFileBytes(const Bytes& bytes, const std::string& rel = kDbRel) const;
  bool FileExists(const std::string& rel) const;
  bool LogHas(const std::string& text) const;

  std::unique_ptr<plat::ScratchRoot> scratch_;  // the file system root, with the key folder "<root>/keys" in it
  std::string root_;
  std::string keys_;
  plat::DebugCapture log_;
  Controller controller_;
  PWINBIO_STORAGE_INTERFACE iface_ = nullptr;
  WINBIO_PIPELINE pipeline_{};
  std::deque<WINBIO_PIPELINE> extra_;
};

// Little-endian reads of the file bytes.
std::uint64_t U64At(const Bytes& bytes, size_t offset);
std::uint32_t U32At(const Bytes& bytes, size_t offset);

// A database file checked without the adapter's code: the protected block unprotected and its digest compared with
// OpenSSL's SHA-256 of [1024, end offset), the header's counts and end offset against a walk of the records, and
// every record's sizes. Empty when the file is a valid database, else what is wrong with it.
std::string CheckDatabaseFile(const Bytes& file);

}  // namespace storetest
