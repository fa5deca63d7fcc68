// Fuzzes the database file as the adapter reads it, and the rollback record beside it. The first input byte picks
// the form:
//   bit 0 clear: the database part is the whole file, integrity block included (the open must refuse what it
//                cannot trust);
//   bit 0 set:   the database part is the file from offset 1024 on (header and records), sealed with a valid
//                integrity block as a faulty writer with the right key would; with bit 1 set the header's end offset
//                is first set to the file's end. Such files pass the integrity check and reach the record walk.
//   bit 2 clear: the rest of the input is the database part, and there is no rollback record.
//   bit 2 set:   a u16 (little-endian) gives the database part's length; the bytes after it make a rollback record,
//                resealed (its SHA-256 appended) so that it reaches the record's parser and the recovery:
//     bit 3 clear: they are the record's body as it is (magic, kind, counts, name, file identity, segments);
//     bit 3 set:   they describe a change cut short in this very file: the record (a restore, or with bit 0 of the
//                  first byte a creation's) names the database's path and, with bit 1 of that byte, the file's
//                  identity; its first segment holds the file's first 1104 bytes as they are (what a change saves
//                  before it writes), the rest of the bytes follow as further segments; then the file's end offset
//                  is changed by the first byte's high nibble (the change cut short), so that a replay may repair
//                  it.
// Every opened file then goes through the queries, the record cursor, the identity listing, an append, a
// deletion and the close with its purge; none of it may read or write outside its buffers.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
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
constexpr const char* kFolder = "C:\\fuzz";
void Prepare() {
  static const plat::ScratchRoot root("kqstore-fuzz");
  CreateDirectoryW(u"C:\\fuzz", nullptr);
}

void WriteFile(const std::vector<uint8_t>& bytes, const char* name = "C:\\fuzz\\x.dat") {
  std::ofstream out(plat::MapPath(name), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> ReadFile(const char* name = "C:\\fuzz\\x.dat") {
  std::ifstream in(plat::MapPath(name), std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The files beside the database that an earlier input left (rollback record, set-aside records, temporary copy).
void RemoveSiblings() {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(plat::MapPath(kFolder), ec))
    if (entry.path().filename() != "x.dat") std::filesystem::remove(entry.path(), ec);
}

void Put(std::vector<uint8_t>& out, const void* bytes, size_t size) {
  const auto* b = static_cast<const uint8_t*>(bytes);
  out.insert(out.end(), b, b + size);
}

// Writes the rollback record "x.dat.rbk": the body given, or (describe) the record of a change cut short in the
// database file as it is now, which the description's first byte then damages. Resealed: its SHA-256 appended.
void WriteRollback(const uint8_t* data, size_t size, bool describe) {
  std::vector<uint8_t> body;
  if (!describe) {
    body.assign(data, data + size);
  } else if (size > 0) {
    const uint8_t how = data[0];
    std::vector<uint8_t> file = ReadFile();
    const uint32_t head = static_cast<uint32_t>(std::min<size_t>(file.size(), 1104));
    const uint32_t magic = 0x324B5253u, kind = (how & 1) ? 2 : 1, count = 2;
    const uint32_t nameLength = static_cast<uint32_t>(std::char_traits<char16_t>::length(kPath));
    Put(body, &magic, 4);
    Put(body, &kind, 4);
    Put(body, &count, 4);
    Put(body, &nameLength, 4);
    Put(body, kPath, nameLength * sizeof(char16_t));
    FILE_ID_INFO id{};
    if (how & 2) {
      HANDLE h =
          CreateFileW(kPath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
      if (h != INVALID_HANDLE_VALUE) {
        GetFileInformationByHandleEx(h, FileIdInfo, &id, sizeof(id));
        CloseHandle(h);
      }
    }
    Put(body, &id, sizeof(id));
    const uint64_t at = 0;
    const uint32_t zero = 0;
    Put(body, &at, 8);
    Put(body, &head, 4);
    Put(body, &zero, 4);
    Put(body, file.data(), head);
    // The second segment: the rest of the description, at the offset its next 4 bytes give.
    uint32_t where = 0;
    if (size >= 5) std::memcpy(&where, data + 1, 4);
    const uint64_t second = where;
    const uint32_t length = size > 5 ? static_cast<uint32_t>(size - 5) : 0;
    Put(body, &second, 8);
    Put(body, &length, 4);
    Put(body, &zero, 4);
    if (length) Put(body, data + 5, length);
    // The change cut short: the end offset moved.
    if ((how >> 4) != 0 && file.size() >= 1104) {
      file[1024 + 56] ^= static_cast<uint8_t>(how >> 4);
      WriteFile(file);
    }
  }
  kqstore::Sha256 sha;
  BYTE digest[kqstore::kDigestSize] = {};
  if (sha.begin() == STATUS_SUCCESS && sha.update(body.data(), static_cast<ULONG>(body.size())) == STATUS_SUCCESS)
    sha.finish(digest);
  Put(body, digest, sizeof(digest));
  WriteFile(body, "C:\\fuzz\\x.dat.rbk");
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
  // The database part, and what follows it (the rollback record's bytes).
  size_t part = size - 1;
  const uint8_t* at = data + 1;
  if (mode & 4) {
    if (size < 3) return 0;
    part = std::min<size_t>(static_cast<size_t>(data[1]) | (static_cast<size_t>(data[2]) << 8), size - 3);
    at = data + 3;
  }
  const uint8_t* rest = at + part;
  const size_t restSize = static_cast<size_t>(data + size - rest);
  std::vector<uint8_t> file;
  if (mode & 1) {
    file.assign(1024, 0);
    file.insert(file.end(), at, at + part);
    if ((mode & 2) && file.size() >= 1104) {
      const uint64_t end = file.size();
      std::memcpy(&file[1024 + 56], &end, 8);
    }
  } else {
    file.assign(at, at + part);
  }
  RemoveSiblings();
  WriteFile(file);
  if (mode & 1) Seal();
  if (mode & 4) WriteRollback(rest, restSize, (mode & 8) != 0);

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
