// Fuzzes the database file as the adapter reads it. The first input byte picks the form:
//   bit 0 clear: the rest is the whole file, integrity block included (the open must refuse what it cannot trust);
//   bit 0 set:   the rest is the file from offset 1024 on (header and records), sealed with a valid integrity
//                block as a faulty writer with the right key would; with bit 1 set the header's end offset is first
//                set to the file's end. Such files pass the integrity check and reach the record walk.
// Every opened file then goes through the queries, the record cursor, the identity listing, an append, a
// deletion and the close with its purge; none of it may read or write outside its buffers.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/testing.h"
#include "platform/testing_io.h"
#include "platform/windows.h"
#include "platform/winbio.h"
#include "platform/scratch_root.h"
#include "storage_adapter/storage_adapter.h"
#include "src/storage_context.h"

namespace {

constexpr const char16_t* kPath = u"C:\\fuzz\\x.dat";
void Prepare() {
  static const plat::ScratchRoot root("kqstore-fuzz");
  CreateDirectoryW(u"C:\\fuzz", nullptr);
}

void WriteFile(const std::vector<uint8_t>& bytes) {
  std::ofstream out(plat::MapPath("C:\\fuzz\\x.dat"), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Seals [1024, end offset) of the file with the adapter's own block writer.
void Seal() {
  HANDLE h = CreateFileW(kPath, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  kqstore::DatabaseFileHeader header{};
  LARGE_INTEGER size{};
  GetFileSizeEx(h, &size);
  if (SUCCEEDED(kqstore::_ReadFileHeader(h, &header)) && header.endOffset >= kqstore::kFirstRecordOffset &&
      header.endOffset <= static_cast<ULONGLONG>(size.QuadPart)) {
    kqstore::DatabaseProtectedData data{};
    if (SUCCEEDED(kqstore::_ComputeFileHash(h, 1024, static_cast<DWORD>(header.endOffset - 1024), data.digest,
                                            &data.digestLength)))
      kqstore::_WriteProtectedData(h, &data);
  }
  CloseHandle(h);
}

void Exercise(PWINBIO_STORAGE_INTERFACE iface, WINBIO_PIPELINE* p) {
  SIZE_T available = 0, total = 0, count = 0;
  iface->GetDatabaseSize(p, &available, &total);
  std::vector<ULONG> index(p->StorageContext->indexElementCount <= 64 ? p->StorageContext->indexElementCount : 0);
  if (iface->QueryByContent(p, WINBIO_SUBTYPE_ANY, index.data(), index.size()) == S_OK &&
      iface->FirstRecord(p) == S_OK) {
    int guard = 0;
    do {
      WINBIO_STORAGE_RECORD record{};
      if (iface->GetCurrentRecord(p, &record) == S_OK) {
        volatile uint8_t sink = 0;
        for (SIZE_T i = 0; i < record.TemplateBlobSize; i += 97) sink = sink ^ record.TemplateBlob[i];
        for (SIZE_T i = 0; i < record.PayloadBlobSize; ++i) sink = sink ^ record.PayloadBlob[i];
        for (SIZE_T i = 0; i < record.IndexElementCount; ++i) sink = sink ^ static_cast<uint8_t>(record.IndexVector[i]);
        sink = sink ^ record.Identity->Value.SecureId[31];
      }
    } while (iface->NextRecord(p) == S_OK && ++guard < 64);
  }
  iface->GetRecordCount(p, &count);
  iface->ClearContext(p);
  WINBIO_IDENTITY wildcard{};
  wildcard.Type = WINBIO_ID_TYPE_WILDCARD;
  wildcard.Value.Wildcard = WINBIO_IDENTITY_WILDCARD;
  iface->QueryBySubject(p, &wildcard, WINBIO_SUBTYPE_ANY);
  iface->ClearContext(p);
  uint8_t listing[800];
  SIZE_T received = 0;
  iface->ControlUnitPrivileged(p, KQ_STORAGE_CTRL_LIST_IDENTITIES, listing, 0, listing, sizeof(listing), &received,
                               nullptr);
  WINBIO_IDENTITY id{};
  id.Type = WINBIO_ID_TYPE_GUID;
  id.Value.TemplateGuid.Data1 = 0xF00D;
  uint8_t templ[40] = {1, 2, 3};
  WINBIO_STORAGE_RECORD add{};
  add.Identity = &id;
  add.SubFactor = 1;
  add.IndexVector = index.data();
  add.IndexElementCount = index.size();
  add.TemplateBlob = templ;
  add.TemplateBlobSize = sizeof(templ);
  iface->AddRecord(p, &add);
  iface->DeleteRecord(p, &wildcard, 2);
  iface->CloseDatabase(p);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Prepare();
  if (size < 1 || size > (1u << 20)) return 0;
  const uint8_t mode = data[0];
  std::vector<uint8_t> file;
  if (mode & 1) {
    file.assign(1024, 0);
    file.insert(file.end(), data + 1, data + size);
    if ((mode & 2) && file.size() >= 1104) {
      const uint64_t end = file.size();
      std::memcpy(&file[1024 + 56], &end, 8);
    }
  } else {
    file.assign(data + 1, data + size);
  }
  std::filesystem::remove(plat::MapPath("C:\\fuzz\\x.tmp"));
  std::filesystem::remove(plat::MapPath("C:\\fuzz\\x.rbk"));
  WriteFile(file);
  if (mode & 1) Seal();

  PWINBIO_STORAGE_INTERFACE iface = nullptr;
  WbioQueryStorageInterface(&iface);
  WINBIO_PIPELINE pipeline{};
  pipeline.StorageHandle = INVALID_HANDLE_VALUE;
  pipeline.StorageInterface = iface;
  if (iface->Attach(&pipeline) != S_OK) std::abort();
  GUID id{};
  if (iface->OpenDatabase(&pipeline, &id, kPath, u"") == S_OK) Exercise(iface, &pipeline);
  iface->Detach(&pipeline);
  return 0;
}
