// Speed of the storage adapter on databases of 10, 100 and 1,000 records of 1 MiB templates: AddRecord (which
// re-hashes the whole database), a full walk through the record cursor, and OpenDatabase (one integrity check).
// The hashing throughput shows as bytes_per_second of OpenDatabase; BM_SystemSha256sum gives the machine's
// sha256sum over the same file for comparison.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/testing.h"
#include "platform/testing_io.h"
#include "platform/windows.h"
#include "platform/winbio.h"
#include "../support/scratch_root.h"
#include "storage_adapter.h"
#include "storage_context.h"

namespace {

constexpr size_t kTemplateSize = 1 << 20;
constexpr const char16_t* kPath = u"C:\\bench\\x.dat";

void Prepare() {
  kqstore::UseScratchRoot("kqstore-bench");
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

#define STORAGE_SIZES Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime()
BENCHMARK(BM_OpenDatabase)->STORAGE_SIZES;
BENCHMARK(BM_SystemSha256sum)->STORAGE_SIZES;
BENCHMARK(BM_FullWalk)->STORAGE_SIZES;
BENCHMARK(BM_AddRecord)->STORAGE_SIZES;

}  // namespace
