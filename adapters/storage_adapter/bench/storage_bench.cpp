// Speed of the storage adapter on databases of 10, 100 and 1,000 records of 1 MiB templates: AddRecord (which
// re-hashes the whole database), a full walk through the record cursor, and OpenDatabase (one integrity check);
// and a long session of identifications that rewrite their record (BM_LongSession).
// The hashing throughput shows as bytes_per_second of OpenDatabase; BM_SystemSha256sum gives the machine's
// sha256sum over the same file for comparison.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <numeric>
#include <string>
#include <vector>

#include "platform/testing.h"
#include "platform/testing_io.h"
#include "platform/windows.h"
#include "platform/winbio.h"
#include "platform/scratch_root.h"
#include "storage_adapter/storage_adapter.h"
#include "src/storage_context.h"
#include "src/storage_open.h"

namespace {

constexpr size_t kTemplateSize = 1 << 20;
constexpr const char16_t* kPath = u"C:\\bench\\x.dat";

void Prepare() {
  static const plat::ScratchRoot root("kqstore-bench");
  CreateDirectoryW(u"C:\\bench", nullptr);
}

std::string HostPath() { return plat::MapPath("C:\\bench\\x.dat"); }

// Writes a database of `records` records directly (appending them one by one would hash O(n^2) bytes) and seals
// it once; returns its first 1104 bytes for restoring after an append.
std::vector<uint8_t> BuildDatabase(int records) {
  static int built = -1;
  static std::vector<uint8_t> head;
  if (built == records) return head;
  std::filesystem::remove(HostPath());
  {
    std::ofstream out(HostPath(), std::ios::binary | std::ios::trunc);
    std::vector<uint8_t> block(1024, 0);
    out.write(reinterpret_cast<const char*>(block.data()), 1024);
    kqstore::DatabaseFileHeader h{};
    h.versionMajor = 1;
    h.factor = WINBIO_TYPE_FINGERPRINT;
    h.endOffset = kqstore::kFirstRecordOffset + static_cast<ULONGLONG>(records) * (152 + kTemplateSize);
    h.recordCount = static_cast<ULONGLONG>(records);
    out.write(reinterpret_cast<const char*>(&h), sizeof(h));
    std::vector<uint8_t> record(152 + kTemplateSize);
    for (size_t i = 0; i < kTemplateSize; ++i) record[152 + i] = static_cast<uint8_t>(i * 31);
    for (int r = 0; r < records; ++r) {
      kqstore::DatabaseRecordHeader rh{};
      rh.recordSize = record.size();
      rh.identity.Type = WINBIO_ID_TYPE_GUID;
      rh.identity.Value.TemplateGuid.Data1 = static_cast<DWORD>(r);
      rh.subFactor = 1;
      rh.templateSize = rh.storedTemplateSize = kTemplateSize;
      std::memcpy(record.data(), &rh, sizeof(rh));
      out.write(reinterpret_cast<const char*>(record.data()), static_cast<std::streamsize>(record.size()));
    }
  }
  HANDLE file = CreateFileW(kPath, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  kqstore::DatabaseFileHeader h{};
  kqstore::_ReadFileHeader(file, &h);
  kqstore::DatabaseProtectedData data{};
  kqstore::_ComputeFileHash(file, 1024, static_cast<DWORD>(h.endOffset - 1024), data.digest, &data.digestLength);
  kqstore::_WriteProtectedData(file, &data);
  head.assign(1104, 0);
  DWORD read = 0;
  SetFilePointer(file, 0, nullptr, FILE_BEGIN);
  ReadFile(file, head.data(), 1104, &read, nullptr);
  CloseHandle(file);
  built = records;
  return head;
}

struct Pipeline {
  PWINBIO_STORAGE_INTERFACE iface = nullptr;
  WINBIO_PIPELINE p{};
  Pipeline() {
    WbioQueryStorageInterface(&iface);
    p.StorageHandle = INVALID_HANDLE_VALUE;
    p.StorageInterface = iface;
    iface->Attach(&p);
  }
  ~Pipeline() {
    Abandon();
    iface->Detach(&p);
  }
  bool Open() {
    GUID id{};
    return iface->OpenDatabase(&p, &id, kPath, u"") == S_OK;
  }
  // Closes the handle without the purge.
  void Abandon() {
    iface->ClearContext(&p);
    if (p.StorageHandle != INVALID_HANDLE_VALUE) CloseHandle(p.StorageHandle);
    p.StorageHandle = INVALID_HANDLE_VALUE;
  }
};

void BM_OpenDatabase(benchmark::State& state) {
  Prepare();
  BuildDatabase(static_cast<int>(state.range(0)));
  Pipeline pipe;
  for (auto _ : state) {
    if (!pipe.Open()) state.SkipWithError("open failed");
    pipe.Abandon();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0) *
                          static_cast<int64_t>(152 + kTemplateSize));
}

void BM_FullWalk(benchmark::State& state) {
  Prepare();
  BuildDatabase(static_cast<int>(state.range(0)));
  Pipeline pipe;
  if (!pipe.Open()) state.SkipWithError("open failed");
  for (auto _ : state) {
    int64_t seen = 0;
    pipe.iface->QueryByContent(&pipe.p, WINBIO_SUBTYPE_ANY, nullptr, 0);
    if (pipe.iface->FirstRecord(&pipe.p) == S_OK) {
      do {
        WINBIO_STORAGE_RECORD record{};
        if (pipe.iface->GetCurrentRecord(&pipe.p, &record) == S_OK) ++seen;
        benchmark::DoNotOptimize(record.TemplateBlob);
      } while (pipe.iface->NextRecord(&pipe.p) == S_OK);
    }
    pipe.iface->ClearContext(&pipe.p);
    if (seen != state.range(0)) state.SkipWithError("walk incomplete");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0) *
                          static_cast<int64_t>(kTemplateSize));
}

void BM_AddRecord(benchmark::State& state) {
  Prepare();
  const std::vector<uint8_t> head = BuildDatabase(static_cast<int>(state.range(0)));
  Pipeline pipe;
  if (!pipe.Open()) state.SkipWithError("open failed");
  std::vector<uint8_t> templ(kTemplateSize, 0x5A);
  WINBIO_IDENTITY id{};
  id.Type = WINBIO_ID_TYPE_GUID;
  id.Value.TemplateGuid.Data1 = 0xFFFFFFFF;
  WINBIO_STORAGE_RECORD record{};
  record.Identity = &id;
  record.SubFactor = 2;
  record.TemplateBlob = templ.data();
  record.TemplateBlobSize = templ.size();
  for (auto _ : state) {
    if (pipe.iface->AddRecord(&pipe.p, &record) != S_OK) state.SkipWithError("add failed");
    state.PauseTiming();
    // Back to the database of range(0) records: the appended bytes lie past the restored end offset.
    LARGE_INTEGER zero{};
    SetFilePointerEx(pipe.p.StorageHandle, zero, nullptr, FILE_BEGIN);
    DWORD written = 0;
    WriteFile(pipe.p.StorageHandle, head.data(), static_cast<DWORD>(head.size()), &written, nullptr);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (state.range(0) + 1) *
                          static_cast<int64_t>(152 + kTemplateSize));
}

void BM_SystemSha256sum(benchmark::State& state) {
  Prepare();
  BuildDatabase(static_cast<int>(state.range(0)));
  const std::string command = "sha256sum '" + HostPath() + "' > /dev/null";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("sha256sum failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(std::filesystem::file_size(HostPath())));
}

// What every operation on an open database pays around its own work, on a database of 10 records with an empty
// rollback record beside it (the common road): range(0) 0, the byte-range lock and its release alone (the
// reference); 1, with the check that the handle is still the file at the path; 2, with the look for a change that a
// dead handle left unfinished too (the session every operation begins).
void BM_LockPerOperation(benchmark::State& state) {
  Prepare();
  BuildDatabase(10);
  std::filesystem::remove(HostPath() + ".rbk");
  std::ofstream(HostPath() + ".rbk", std::ios::binary | std::ios::trunc).close();
  Pipeline pipe;
  if (!pipe.Open()) return state.SkipWithError("open failed");
  const HANDLE file = pipe.p.StorageHandle;
  for (auto _ : state) {
    bool ok = false;
    switch (state.range(0)) {
      case 0: {
        kqstore::DatabaseLock lock;
        ok = SUCCEEDED(lock.Acquire(file));
        break;
      }
      case 1: {
        kqstore::DatabaseLock lock;
        ok = SUCCEEDED(lock.Acquire(file)) && kqstore::SameFileAsPath(file, kPath);
        break;
      }
      default: {
        kqstore::Session session(&pipe.p);
        ok = SUCCEEDED(session.Begin());
        break;
      }
    }
    if (!ok) state.SkipWithError("lock failed");
  }
}

// One open session of a ten-finger database as the host unit's identifications use it: each identification walks
// the records (QueryByContent, FirstRecord, GetCurrentRecord and NextRecord up to its finger's record, as
// hostmatcher compares them until the first match), then replaces the matched record with its template updated and
// its match time stamped (UpdateRecordCommit; with range(1) 1, DeleteRecord and AddRecord, as hostmatcher rewrites
// on a storage without the update slot), then ClearContext. range(0) identifications in one session; the fingers
// take turns. Every identification must find its record and rewrite it; at the end every finger's record must hold
// its last template and stamp. Counters: the file's largest size against its size after the enrollments (the
// bound), the storage time of one identification averaged over the first and the last 100, and the failures.
void BM_LongSession(benchmark::State& state) {
  constexpr int kFingers = 10;
  const int identifications = static_cast<int>(state.range(0));
  const bool deleteAndAdd = state.range(1) != 0;
  Prepare();
  std::filesystem::remove(HostPath());
  std::filesystem::remove(HostPath() + ".rbk");
  Pipeline pipe;
  GUID id{}, format{};
  if (pipe.iface->CreateDatabase(&pipe.p, &id, WINBIO_TYPE_FINGERPRINT, &format, kPath, u"", 0, 0) != S_OK) {
    state.SkipWithError("create failed");
    return;
  }
  // hostmatcher's templates: a 1 MiB blob whose first part holds the template, zeros after it.
  std::vector<std::vector<uint8_t>> templates(kFingers, std::vector<uint8_t>(kTemplateSize, 0));
  std::vector<uint32_t> stamps(kFingers, 0);
  auto identity = [](int finger) {
    WINBIO_IDENTITY who{};
    who.Type = WINBIO_ID_TYPE_GUID;
    who.Value.TemplateGuid.Data1 = 0xB0000000u + static_cast<DWORD>(finger);
    return who;
  };
  auto store = [&](PWBIO_STORAGE_RECORD_FN slot, int finger) {
    WINBIO_IDENTITY who = identity(finger);
    WINBIO_STORAGE_RECORD record{};
    record.Identity = &who;
    record.SubFactor = 2;
    record.TemplateBlob = templates[finger].data();
    record.TemplateBlobSize = kTemplateSize;
    record.PayloadBlob = reinterpret_cast<PUCHAR>(&stamps[finger]);
    record.PayloadBlobSize = sizeof(stamps[finger]);
    return slot(&pipe.p, &record);
  };
  for (int f = 0; f < kFingers; ++f) {
    for (size_t i = 0; i < 40000; ++i) templates[f][i] = static_cast<uint8_t>((i * 131 + f * 17) >> 3);
    if (store(pipe.iface->AddRecord, f) != S_OK) {
      state.SkipWithError("enrollment failed");
      return;
    }
  }
  const uintmax_t bound = std::filesystem::file_size(HostPath());
  uintmax_t largest = bound;
  std::vector<double> ms;
  ms.reserve(static_cast<size_t>(identifications));
  std::vector<double> updateMs;  // UpdateRecordCommit alone
  updateMs.reserve(static_cast<size_t>(identifications));
  int failures = 0;
  for (auto _ : state) {
    for (int n = 0; n < identifications; ++n) {
      const int finger = n % kFingers;
      // The library's update: a few hundred bytes of the template change; the match time is stamped.
      for (size_t i = 0; i < 300; ++i) templates[finger][(static_cast<size_t>(n) * 7919 + i * 97) % 40000] ^= 0x5A;
      stamps[finger] = 1700000000u + static_cast<uint32_t>(n);
      const auto start = std::chrono::steady_clock::now();
      bool found = false;
      if (pipe.iface->QueryByContent(&pipe.p, WINBIO_SUBTYPE_ANY, nullptr, 0) == S_OK &&
          pipe.iface->FirstRecord(&pipe.p) == S_OK) {
        do {
          WINBIO_STORAGE_RECORD record{};
          if (pipe.iface->GetCurrentRecord(&pipe.p, &record) != S_OK) break;
          found = record.Identity->Value.TemplateGuid.Data1 == identity(finger).Value.TemplateGuid.Data1;
        } while (!found && pipe.iface->NextRecord(&pipe.p) == S_OK);
      }
      HRESULT hr = found ? S_OK : E_FAIL;
      if (found && deleteAndAdd) {
        WINBIO_IDENTITY who = identity(finger);
        hr = pipe.iface->DeleteRecord(&pipe.p, &who, 2);
        if (SUCCEEDED(hr)) hr = store(pipe.iface->AddRecord, finger);
      } else if (found) {
        const auto update = std::chrono::steady_clock::now();
        hr = store(pipe.iface->UpdateRecordCommit, finger);
        updateMs.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - update).count());
      }
      pipe.iface->ClearContext(&pipe.p);
      ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
      if (FAILED(hr)) ++failures;
      largest = std::max(largest, static_cast<uintmax_t>(std::filesystem::file_size(HostPath())));
    }
    state.SetIterationTime(std::accumulate(ms.begin(), ms.end(), 0.0) / 1000.0);
  }
  // Nothing lost: every finger's record as it was last written, each once.
  int intact = 0;
  if (pipe.iface->QueryByContent(&pipe.p, WINBIO_SUBTYPE_ANY, nullptr, 0) == S_OK &&
      pipe.iface->FirstRecord(&pipe.p) == S_OK) {
    std::vector<int> seen(kFingers, 0);
    do {
      WINBIO_STORAGE_RECORD record{};
      if (pipe.iface->GetCurrentRecord(&pipe.p, &record) != S_OK) break;
      const int f = static_cast<int>(record.Identity->Value.TemplateGuid.Data1 - 0xB0000000u);
      if (f < 0 || f >= kFingers || seen[f]++ != 0) continue;
      intact += record.TemplateBlobSize == kTemplateSize &&
                std::memcmp(record.TemplateBlob, templates[f].data(), kTemplateSize) == 0 &&
                record.PayloadBlobSize == 4 && std::memcmp(record.PayloadBlob, &stamps[f], 4) == 0;
    } while (pipe.iface->NextRecord(&pipe.p) == S_OK);
  }
  pipe.iface->ClearContext(&pipe.p);
  const size_t window = std::min<size_t>(100, ms.size());
  auto mean = [](auto begin, auto end) { return std::accumulate(begin, end, 0.0) / static_cast<double>(end - begin); };
  state.counters["identifications"] = static_cast<double>(ms.size());
  state.counters["failures"] = failures;
  state.counters["fingers_intact"] = intact;
  state.counters["bound_bytes"] = static_cast<double>(bound);
  state.counters["largest_file_bytes"] = static_cast<double>(largest);
  state.counters["first100_ms"] = window ? mean(ms.begin(), ms.begin() + window) : 0;
  state.counters["last100_ms"] = window ? mean(ms.end() - window, ms.end()) : 0;
  state.counters["slowest_ms"] = ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end());
  if (!updateMs.empty()) {
    state.counters["update_mean_ms"] = mean(updateMs.begin(), updateMs.end());
    std::sort(updateMs.begin(), updateMs.end());
    state.counters["update_median_ms"] = updateMs[updateMs.size() / 2];
  }
}

#define STORAGE_SIZES Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime()
BENCHMARK(BM_OpenDatabase)->STORAGE_SIZES;
BENCHMARK(BM_SystemSha256sum)->STORAGE_SIZES;
BENCHMARK(BM_FullWalk)->STORAGE_SIZES;
BENCHMARK(BM_AddRecord)->STORAGE_SIZES;
BENCHMARK(BM_LockPerOperation)->DenseRange(0, 2)->ArgName("checks")->Unit(benchmark::kMicrosecond);
// 5,000 identifications through UpdateRecordCommit; beside it, 100 through DeleteRecord and AddRecord (the file
// grows by a record each, and each commit hashes it whole).
BENCHMARK(BM_LongSession)
    ->Args({5000, 0})
    ->Args({100, 1})
    ->ArgNames({"identifications", "delete_add"})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
