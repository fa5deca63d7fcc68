/*
 * Test support for the storage adapter. It provides identity and byte-pattern builders, a fake
 * sensor controller that answers SPI exchanges and can be made to fail one command, and a forked
 * child process driven through two pipes. It also holds the StorageTest fixture, which gives each
 * test a scratch root and key folder, attaches pipelines to the storage interface and reads
 * records back. Its crash harness runs an operation with a file fault injected at chosen steps in
 * four modes, reopens the database, and compares what it finds with the states before and after a
 * clean run. CheckDatabaseFile checks a file's layout on its own, without the adapter: the
 * protected block, the digest over [1024, end offset) and the chain of records.
 */
#include "storage_adapter/testing/storage_test_support.h"

#include <openssl/sha.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <csignal>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "common/kq_ioctl.h"
#include "src/storage_context.h"

namespace storetest {
namespace fs = std::filesystem;

// Only the first byte of Data4 varies (the other seven are fixed at 1..7), so distinct arguments
// give distinct GUIDs.
WINBIO_IDENTITY GuidIdentity(std::uint32_t data1, std::uint16_t data2, std::uint16_t data3, std::uint8_t data4) {
  WINBIO_IDENTITY id{};
  id.Type = WINBIO_ID_TYPE_GUID;
  id.Value.TemplateGuid = GUID{data1, data2, data3, {data4, 1, 2, 3, 4, 5, 6, 7}};
  return id;
}

// Every byte of Data is filled from the seed, whatever `size` says, so bytes past Size are not
// zero.
WINBIO_IDENTITY SidIdentity(std::uint32_t size, std::uint8_t seed) {
  WINBIO_IDENTITY id{};
  id.Type = WINBIO_ID_TYPE_SID;
  id.Value.AccountSid.Size = size;
  for (size_t i = 0; i < sizeof(id.Value.AccountSid.Data); ++i)
    id.Value.AccountSid.Data[i] = static_cast<UCHAR>(seed + i);
  return id;
}

// Bytes wrap modulo 256: seed 2 gives 14, 15, 16, and so on.
WINBIO_IDENTITY SecureIdentity(std::uint8_t seed) {
  WINBIO_IDENTITY id{};
  id.Type = WINBIO_ID_TYPE_SECURE_ID;
  for (size_t i = 0; i < WINBIO_SECURE_ID_SIZE; ++i) id.Value.SecureId[i] = static_cast<UCHAR>(seed * 7 + i);
  return id;
}

WINBIO_IDENTITY WildcardIdentity(std::uint32_t value) {
  WINBIO_IDENTITY id{};
  id.Type = WINBIO_ID_TYPE_WILDCARD;
  id.Value.Wildcard = value;
  return id;
}

// Byte i is seed + 13·i modulo 256: seed 1 gives 1, 14, 27, 40.
Bytes Pattern(size_t size, std::uint8_t seed) {
  Bytes b(size);
  for (size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 13);
  return b;
}

// Identities are compared as raw bytes, so two identities must agree in every byte of the union,
// not only in the member their type uses.
bool operator==(const RecordView& a, const RecordView& b) {
  return std::memcmp(&a.identity, &b.identity, sizeof(a.identity)) == 0 && a.subFactor == b.subFactor &&
         a.templ == b.templ && a.payload == b.payload && a.index == b.index;
}

// Every request gets a 68-byte reply whose byte 4 is replyByte_. For an SPI write-read whose
// command byte matches failCode_, the first failAfter_ matching exchanges pass, and each one
// counts down; from then on every matching exchange reports failure in byte 0.
Controller::Controller() : handle_(device_.open()) {
  device_.setHandler([this](const plat::FakeDevice::Request& request) {
    Bytes out(4 + 64, 0);
    // The command byte sits at input offset 5; a shorter input counts as command 0.
    const std::uint8_t code = request.input.size() > 5 ? request.input[5] : 0;
    if (request.code == IOCTL_BIOMETRIC_SPI_WRITE_READ && code == failCode_) {
      if (failAfter_ > 0) {
        --failAfter_;
      } else {
        out[0] = 1;  // the driver could not complete the exchange
      }
    }
    out[4] = replyByte_;
    return plat::FakeDevice::Reply::Output(out);
  });
}

// Bytes 3 and 4 hold a big-endian length that counts the command byte plus the payload. For
// example, input[3]=0 and input[4]=5 give command input[5] and a payload of the four bytes from
// offset 6.
std::vector<Command> Controller::commands() const {
  std::vector<Command> result;
  for (const auto& r : device_.requests()) {
    if (r.code != IOCTL_BIOMETRIC_SPI_WRITE_READ || r.input.size() < 7) continue;
    const size_t length = (static_cast<size_t>(r.input[3]) << 8) | r.input[4];  // payload + 1
    Command c{r.input[5], Bytes(r.input.begin() + 6, r.input.begin() + 6 + static_cast<std::ptrdiff_t>(length - 1))};
    result.push_back(std::move(c));
  }
  return result;
}

// The next `failAfter` exchanges of `code` succeed, and every one after them fails until this is
// called again.
void Controller::fail(std::uint8_t code, int failAfter) {
  failCode_ = code;
  failAfter_ = failAfter;
}

// The child blocks on the go pipe and runs `work` only when Go sends a byte. If that pipe closes
// empty, it reports 0xFFFFFFFF instead. _exit keeps the child from running atexit handlers or
// static destructors inherited from the test process.
Child::Child(std::function<std::uint32_t()> work) {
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

// A child not yet reaped is waited for before the pipe ends close.
Child::~Child() {
  if (pid_ > 0) Wait();
  for (int fd : {go_[0], go_[1], done_[0], done_[1]})
    if (fd >= 0) ::close(fd);
}

void Child::Go() const {
  const char c = 1;
  if (::write(go_[1], &c, 1) != 1) std::perror("go");
}

// Gives 0xFFFFFFFF when the child wrote no result, as when it was killed. Setting pid_ to -1 makes
// later Wait, Kill, Stop and Continue calls do nothing.
std::uint32_t Child::Wait() {
  std::uint32_t result = 0xFFFFFFFFu;
  if (pid_ > 0) {
    if (::read(done_[0], &result, sizeof(result)) != sizeof(result)) result = 0xFFFFFFFFu;
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  return result;
}

// After Kill, Wait returns 0xFFFFFFFF without reading.
void Child::Kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

// Stop and Continue leave pid_ set, so the child still has to be waited for or killed.
void Child::Stop() const {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGSTOP);
  // Stopped once waitpid reports it so.
  int status = 0;
  ::waitpid(pid_, &status, WUNTRACED);
}

void Child::Continue() const {
  if (pid_ > 0) ::kill(pid_, SIGCONT);
}

// Each test starts from a fresh scratch root and a cleared file fault. The result of creating
// C:\db is not checked.
void StorageTest::SetUp() {
  scratch_ = std::make_unique<plat::ScratchRoot>("kqstore");
  root_ = scratch_->path().string();
  keys_ = root_ + "/keys";
  plat::SetProtectionKeyFolder(keys_);
  plat::ClearFileFault();
  CreateDirectoryW(u"C:\\db", nullptr);
  ASSERT_EQ(WbioQueryStorageInterface(&iface_), S_OK);
  Attach(&pipeline_);
}

// The new pipeline shares the controller and interface of the main one, and TearDown detaches it
// if it still holds a context.
WINBIO_PIPELINE* StorageTest::NewPipeline() {
  extra_.emplace_back();
  Attach(&extra_.back());
  return &extra_.back();
}

// The storage handle starts out invalid; Abandon relies on this to tell whether there is a handle
// to close.
void StorageTest::Attach(WINBIO_PIPELINE* pipeline) {
  *pipeline = WINBIO_PIPELINE{};
  pipeline->SensorHandle = controller_.handle();
  pipeline->EngineHandle = INVALID_HANDLE_VALUE;
  pipeline->StorageHandle = INVALID_HANDLE_VALUE;
  pipeline->StorageInterface = iface_;
  ASSERT_EQ(iface_->Attach(pipeline), S_OK);
}

// The fault is cleared first so that detaching is not itself failed by an injected fault. Only
// pipelines that still hold a context are detached.
void StorageTest::TearDown() {
  plat::ClearFileFault();
  for (WINBIO_PIPELINE& p : extra_)
    if (p.StorageContext) iface_->Detach(&p);
  if (pipeline_.StorageContext) iface_->Detach(&pipeline_);
  plat::SetProtectionKeyFolder("");
  scratch_.reset();
}

HRESULT StorageTest::Create(SIZE_T indexElementCount) {
  GUID id = kDatabaseId, format = kFormatId;
  return iface_->CreateDatabase(&pipeline_, &id, WINBIO_TYPE_FINGERPRINT, &format, kDbPath, u"", indexElementCount, 0);
}

HRESULT StorageTest::Open(WINBIO_PIPELINE* pipeline) {
  GUID id = kDatabaseId;
  return iface_->OpenDatabase(pipeline ? pipeline : &pipeline_, &id, kDbPath, u"");
}

// Drops the open database without calling CloseDatabase: the context is cleared and the handle
// closed directly. The pipeline stays attached and can open again.
void StorageTest::Abandon(WINBIO_PIPELINE* pipeline) {
  WINBIO_PIPELINE* p = pipeline ? pipeline : &pipeline_;
  iface_->ClearContext(p);
  if (p->StorageHandle != INVALID_HANDLE_VALUE) CloseHandle(p->StorageHandle);
  p->StorageHandle = INVALID_HANDLE_VALUE;
}

// Identity and blobs are copied into locals so `slot` gets writable pointers without touching the
// caller's data. An empty vector is passed as null with size 0.
HRESULT StorageTest::Store(PWBIO_STORAGE_RECORD_FN slot, const WINBIO_IDENTITY& identity, std::uint8_t subFactor,
                           const Bytes& templ, const Bytes& payload, std::vector<ULONG> index) {
  WINBIO_IDENTITY id = identity;
  Bytes t = templ, p = payload;
  WINBIO_STORAGE_RECORD record{};
  record.Identity = &id;
  record.SubFactor = subFactor;
  record.IndexVector = index.empty() ? nullptr : index.data();
  record.IndexElementCount = index.size();
  record.TemplateBlob = t.empty() ? nullptr : t.data();
  record.TemplateBlobSize = t.size();
  record.PayloadBlob = p.empty() ? nullptr : p.data();
  record.PayloadBlobSize = p.size();
  return slot(&pipeline_, &record);
}

// The edited copy is renamed over the database, so the file that then bears its name is the copy,
// not the file that was there before.
void StorageTest::ReplaceWithPurgedCopy(const std::function<void(WINBIO_PIPELINE*)>& change) {
  ASSERT_EQ(::system(("cp " + HostPath(kDbRel) + " " + HostPath("db/y.dat")).c_str()), 0);
  WINBIO_PIPELINE* other = NewPipeline();
  GUID id = kDatabaseId;
  ASSERT_EQ(iface_->OpenDatabase(other, &id, u"C:\\db\\y.dat", u""), S_OK);
  if (change) change(other);
  ASSERT_EQ(iface_->CloseDatabase(other), S_OK);
  ASSERT_EQ(::rename(HostPath("db/y.dat").c_str(), HostPath(kDbRel).c_str()), 0);
}

// Returns nothing when FirstRecord fails. A null payload gives an empty one.
std::vector<RecordView> StorageTest::Walk(WINBIO_PIPELINE* pipeline) {
  WINBIO_PIPELINE* p = pipeline ? pipeline : &pipeline_;
  std::vector<RecordView> out;
  if (iface_->FirstRecord(p) != S_OK) return out;
  do {
    WINBIO_STORAGE_RECORD r{};
    EXPECT_EQ(iface_->GetCurrentRecord(p, &r), S_OK);
    RecordView v{};
    v.identity = *r.Identity;
    v.subFactor = r.SubFactor;
    v.templ.assign(r.TemplateBlob, r.TemplateBlob + r.TemplateBlobSize);
    if (r.PayloadBlob) v.payload.assign(r.PayloadBlob, r.PayloadBlob + r.PayloadBlobSize);
    v.index.assign(r.IndexVector, r.IndexVector + r.IndexElementCount);
    out.push_back(std::move(v));
  } while (iface_->NextRecord(p) == S_OK);
  return out;
}

// Queries with subtype any and an all-zero index vector of the database's length.
// WINBIO_E_DATABASE_NO_RESULTS gives an empty list; any other failure fails the test. Clearing the
// context again leaves no result set behind.
std::vector<RecordView> StorageTest::LiveRecords(WINBIO_PIPELINE* pipeline) {
  WINBIO_PIPELINE* p = pipeline ? pipeline : &pipeline_;
  std::vector<RecordView> out;
  iface_->ClearContext(p);
  // The stored index vectors are all zero in these tests.
  std::vector<ULONG> index(p->StorageContext->indexElementCount, 0);
  const HRESULT hr =
      iface_->QueryByContent(p, WINBIO_SUBTYPE_ANY, index.empty() ? nullptr : index.data(), index.size());
  if (hr == S_OK) {
    out = Walk(p);
  } else {
    EXPECT_EQ(hr, WINBIO_E_DATABASE_NO_RESULTS);
  }
  iface_->ClearContext(p);
  return out;
}

// A missing database (WINBIO_E_DATABASE_CANT_FIND) is a valid state with `exists` false. An opened
// one must also pass CheckDatabaseFile. `stored` is the header's record count, which includes
// deleted records, so two states with the same live records but a different number of stored
// records differ.
StorageTest::StoredState StorageTest::Reopen(const std::function<void(RecordView&)>& normalize) {
  StoredState s;
  WINBIO_PIPELINE* p = NewPipeline();
  const HRESULT hr = Open(p);
  if (hr != WINBIO_E_DATABASE_CANT_FIND) {
    EXPECT_EQ(hr, S_OK) << "the database was refused after the failure";
    if (hr == S_OK) {
      s.exists = true;
      EXPECT_EQ(CheckDatabaseFile(FileBytes()), "");
      s.records = LiveRecords(p);
      if (normalize)
        for (RecordView& r : s.records) normalize(r);
      Abandon(p);
      s.stored = U64At(FileBytes(), 1024 + 64);
    }
  }
  iface_->Detach(p);
  return s;
}

// First a clean run records the number of file steps and the state after. Then, for each mode, the
// harness restores the starting files and reruns the operation with a fault at every stride-th
// step from 1 + phase. It reopens and requires the state after on success, the state before on a
// plain failure (unless failureMayComplete), and either one after a crash.
void StorageTest::ExerciseEveryWriteStep(const CrashOperation& op, const std::function<void(RecordView&)>& normalize,
                                         std::uint64_t stride, std::uint64_t phase, const Verdict& verdict) {
  // The database is written back into the same file (its identity kept, as digest states kept in memory expect).
  auto restore = [&](const Bytes& bytes, bool exists) {
    // Leftover rollback and temporary files would change what the next open does, so every run
    // starts without them.
    for (const char* rel : {"db/x.dat.rbk", "db/x.dat.tmp"}) std::remove(HostPath(rel).c_str());
    if (exists) {
      WriteFileBytes(bytes);
    } else {
      std::remove(HostPath(kDbRel).c_str());
    }
  };
  op.prepare(*this);
  Abandon();
  const bool existed = FileExists(kDbRel);
  const Bytes original = existed ? FileBytes() : Bytes{};
  const StoredState before = Reopen(normalize);

  // A clean run: the state after, and the number of steps to fail.
  restore(original, existed);
  if (op.needsOpen) {
    ASSERT_EQ(Open(), S_OK);
  }
  plat::ClearFileFault();
  ASSERT_EQ(op.run(*this), S_OK);
  // Each step number from 1 to `steps` is a point where a fault can be injected.
  const std::uint64_t steps = plat::FileStepCount();
  Abandon();
  const StoredState after = Reopen(normalize);
  ASSERT_GT(steps, 0u);
  ASSERT_NE(before, after) << "the operation changes nothing visible";
  // Counts the steps 1 + phase, 1 + phase + stride, and so on, up to `steps`. For example, 10
  // steps with stride 3 and phase 1 try 2, 5 and 8, which is (10 − 1 + 2) / 3 = 3.
  std::printf("%s: %llu file steps, %llu of them tried, each failing alone, as a crash, torn and as a power cut\n",
              op.name, static_cast<unsigned long long>(steps),
              static_cast<unsigned long long>(steps > phase ? (steps - phase + stride - 1) / stride : 0));

  struct Mode {
    const char* name;
    bool crash;
    std::uint32_t torn;
    bool powerCut;
  };
  const Mode modes[] = {{"failure", false, 0, false},
                        {"crash", true, 0, false},
                        {"torn crash", true, 7, false},
                        {"power cut", true, 0, true}};
  for (const Mode& mode : modes) {
    // A power cut is also tried after the last step: what the operation reported done must be on the disk.
    const std::uint64_t last = steps + (mode.powerCut ? 1 : 0);
    for (std::uint64_t step = 1 + phase; step <= last; step += stride) {
      SCOPED_TRACE(std::string(op.name) + ", " + mode.name + " at step " + std::to_string(step) + " of " +
                   std::to_string(steps));
      restore(original, existed);
      if (op.needsOpen) {
        ASSERT_EQ(Open(), S_OK);
      }
      plat::FileFault fault;
      fault.failAt = step;
      fault.crash = mode.crash;
      fault.tornBytes = mode.torn;
      fault.powerCut = mode.powerCut;
      plat::SetFileFault(fault);
      const HRESULT hr = op.run(*this);
      // The verdict sees only failed runs, with the file as the run left it, before the reopen.
      if (verdict && hr != S_OK) verdict({mode.name, mode.crash, hr, FileBytes()});
      plat::CutPower();
      plat::ClearFileFault();
      Abandon();
      const StoredState now = Reopen(normalize);
      if (hr == S_OK) {
        EXPECT_EQ(now, after) << "success reported, state after expected";
      } else if (!mode.crash && !op.failureMayComplete) {
        EXPECT_EQ(now, before) << "failure 0x" << std::hex << hr << " reported, state before expected";
      } else {
        EXPECT_TRUE(now == before || now == after) << "neither the state before nor after";
      }
    }
  }
}

// By default the phase is the day count modulo `stride`, so successive days try different residues
// and together cover every step. For example, day 10 with stride 4 gives phase 2.
// FP_CRASH_PHASE=all makes the stride 1; a number picks its own residue, and text that is not a
// number gives 0.
std::uint64_t StorageTest::RotationPhase(std::uint64_t* stride) {
  const char* env = std::getenv("FP_CRASH_PHASE");
  std::uint64_t phase = static_cast<std::uint64_t>(std::time(nullptr) / 86400);
  if (env && std::string(env) == "all") {
    *stride = 1;
  } else if (env && *env) {
    phase = std::strtoull(env, nullptr, 10);
  }
  phase %= *stride;
  std::printf("crash steps tried: those of phase %llu of %llu (FP_CRASH_PHASE=all tries every step)\n",
              static_cast<unsigned long long>(phase), static_cast<unsigned long long>(*stride));
  return phase;
}

// For steps 1 to 63, each attempt starts from the same bytes with no rollback record. It returns
// true at the first crash that leaves a rollback record beside a file failing CheckDatabaseFile,
// and leaves that torn state on disk. It returns false if an open fails or no step tears the file.
bool StorageTest::CrashMidChange(const std::function<HRESULT(StorageTest&)>& change) {
  const Bytes before = FileBytes();
  for (std::uint64_t step = 1; step < 64; ++step) {
    WriteFileBytes(before);
    std::remove(HostPath("db/x.dat.rbk").c_str());
    if (Open() != S_OK) return false;
    plat::FileFault fault;
    fault.failAt = step;
    fault.crash = true;
    plat::SetFileFault(fault);
    change(*this);
    plat::ClearFileFault();
    Abandon();
    if (!FileBytes("db/x.dat.rbk").empty() && CheckDatabaseFile(FileBytes()) != "") return true;
  }
  return false;
}

// A path under C: maps to "<root>/C/<rel>".
std::string StorageTest::HostPath(const std::string& rel) const { return root_ + "/C/" + rel; }

// A missing file reads as empty, the same as an empty file.
Bytes StorageTest::FileBytes(const std::string& rel) const {
  std::ifstream in(HostPath(rel), std::ios::binary | std::ios::ate);
  if (!in) return {};
  Bytes bytes(static_cast<size_t>(in.tellg()));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

// The file is truncated and rewritten in place rather than replaced. Write errors are not
// reported.
void StorageTest::WriteFileBytes(const Bytes& bytes, const std::string& rel) const {
  std::ofstream out(HostPath(rel), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

bool StorageTest::FileExists(const std::string& rel) const {
  struct stat st {};
  return ::stat(HostPath(rel).c_str(), &st) == 0;
}

bool StorageTest::LogHas(const std::string& text) const {
  for (const auto& line : log_.lines())
    if (line.find(text) != std::string::npos) return true;
  return false;
}

// Native byte order; the caller must ensure offset + 8 is within the bytes.
std::uint64_t U64At(const Bytes& bytes, size_t offset) {
  std::uint64_t v = 0;
  std::memcpy(&v, bytes.data() + offset, 8);
  return v;
}

std::uint32_t U32At(const Bytes& bytes, size_t offset) {
  std::uint32_t v = 0;
  std::memcpy(&v, bytes.data() + offset, 4);
  return v;
}

// The first 4 bytes give the length of the protected blob that follows, and the rest of the first
// 1024 bytes must be zero. Unprotected, the blob holds 72 bytes, with the digest at 32 and its
// length (32) at 64. The header at 1024 is followed by records from 1104. A record's size is 152 +
// 4n + template + payload: n=2, template 100, payload 0 gives 260. Returns "" when sound,
// otherwise the first problem found.
std::string CheckDatabaseFile(const Bytes& file) {
  if (file.size() < 1104) return "shorter than an empty database";
  const std::uint32_t length = U32At(file, 0);
  // Capping the length at 1020 keeps the blob inside the first 1024 bytes.
  if (length == 0 || length > 1020) return "protected blob length " + std::to_string(length);
  for (size_t i = 4 + length; i < 1024; ++i)
    if (file[i] != 0) return "bytes after the protected blob are not zero";
  Bytes blob(file.begin() + 4, file.begin() + 4 + length);
  DATA_BLOB in{length, blob.data()};
  DATA_BLOB out{};
  if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, 0, &out)) return "the block does not unprotect";
  const Bytes plain(out.pbData, out.pbData + out.cbData);
  LocalFree(out.pbData);
  if (plain.size() != 72) return "plain block of " + std::to_string(plain.size()) + " bytes";
  if (U64At(plain, 64) != 32) return "digest length " + std::to_string(U64At(plain, 64));

  const std::uint64_t n = U64At(file, 1024 + 24);
  const std::uint64_t end = U64At(file, 1024 + 56);
  const std::uint64_t records = U64At(file, 1024 + 64);
  const std::uint64_t deleted = U64At(file, 1024 + 72);
  if (U32At(file, 1024 + 16) != 1 || U32At(file, 1024 + 20) != 0) return "version is not 1.0";
  // The end offset must cover at least the header (1104), lie within the file, and stay below 2
  // GiB.
  if (end < 1104 || end > file.size() || end >= 0x80000000ull) return "end offset " + std::to_string(end);
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(file.data() + 1024, end - 1024, digest);
  if (std::memcmp(digest, plain.data() + 32, 32) != 0) return "the digest does not match [1024, end offset)";

  std::uint64_t offset = 1104, seenDeleted = 0;
  for (std::uint64_t i = 0; i < records; ++i) {
    const std::string at = "record " + std::to_string(i) + " at " + std::to_string(offset) + ": ";
    // end − offset cannot wrap: offset starts at 1104 ≤ end, and each record's size is checked
    // against end − offset before it is added.
    if (end - offset < 152) return at + "header past the end offset";
    const std::uint32_t flags = U32At(file, offset);
    const std::uint64_t size = U64At(file, offset + 8), count = U64At(file, offset + 104);
    const std::uint64_t t = U64At(file, offset + 120), p = U64At(file, offset + 136),
                        stored = U64At(file, offset + 144);
    const std::uint8_t sub = file[offset + 92];
    if ((flags & ~1u) != 0) return at + "flags " + std::to_string(flags);
    if (count != n) return at + "index element count differs from the header's";
    // The template size is stored twice and both copies must agree. Each size is bounded by the
    // end offset before the sizes are summed.
    if (stored != t || t > end || p > end || size != 152 + 4 * n + t + p) return at + "sizes disagree";
    if (size > end - offset) return at + "ends past the end offset";
    if (sub == 0 || sub == 0xFF) return at + "sub-factor " + std::to_string(sub);
    seenDeleted += flags & 1u;
    offset += size;
  }
  // The records must fill [1104, end offset) exactly, with nothing after the last one.
  if (offset != end) return "the records end at " + std::to_string(offset) + ", the header says " + std::to_string(end);
  // The header's deleted count must equal the number of records with flag bit 0 set.
  if (seenDeleted != deleted)
    return "deleted count " + std::to_string(deleted) + ", flags " + std::to_string(seenDeleted);
  return {};
}

}  // namespace storetest
