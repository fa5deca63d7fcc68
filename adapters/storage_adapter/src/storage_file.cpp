#include "src/storage_file.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "common/kq_log.h"
#include "src/storage_rollback.h"
#include "src/storage_variant.h"

namespace kqstore {

bool SaneHeader(const DatabaseFileHeader& header, ULONGLONG fileSize) {
  return header.endOffset >= kFirstRecordOffset && header.endOffset < kEndOffsetLimit && header.endOffset <= fileSize &&
         header.deletedCount <= header.recordCount;
}

HRESULT CheckIntegrity(HANDLE file, DatabaseFileHeader* header, bool quiet, DigestCache* cache) {
  if (cache) cache->clear();
  HRESULT hr = Seek(file, kHeaderOffset);
  if (FAILED(hr)) {
    KQ_LOG_E("SetFilePointer err: %d", GetLastError());
    return WINBIO_E_DATABASE_CANT_OPEN;
  }
  hr = _ReadFileHeader(file, header);
  if (FAILED(hr)) return hr;
  if (!quiet)
    KQ_LOG_I("Totalrecords: %d, freeByte: %d, delete records: %d", static_cast<int>(header->recordCount),
             static_cast<int>(header->endOffset), static_cast<int>(header->deletedCount));
  DatabaseProtectedData stored{};
  hr = _ReadProtectedData(file, &stored);
  if (FAILED(hr)) return hr;
  ULONGLONG size = 0;
  const bool sane = FileSize(file, &size) && SaneHeader(*header, size);
  BYTE digest[kDigestSize] = {};
  std::vector<ULONGLONG> starts;
  std::vector<DigestMark> marks;
  if (sane && cache && FAILED(WalkRecords(file, *header, [&](ULONGLONG offset, SecureBuffer&) -> HRESULT {
        try {
          starts.push_back(offset);
        } catch (const std::bad_alloc&) {
          return E_OUTOFMEMORY;
        }
        return S_OK;
      })))
    starts.clear();  // a file whose records do not walk keeps no states
  if (sane) {
    hr = DigestRange(file, nullptr, kHeaderOffset, header->endOffset, cache ? &starts : nullptr,
                     cache ? &marks : nullptr, digest);
    if (FAILED(hr)) {
      SecureZero(stored);
      return WINBIO_E_DATABASE_CORRUPTED;
    }
  }
  const bool same =
      sane && stored.digestLength == kDigestSize && std::memcmp(stored.digest, digest, sizeof(digest)) == 0;
  if (same && cache && SUCCEEDED(ReadRawBlock(file, cache->block))) {
    cache->plain = stored;
    cache->file = FileIdentity(file);
    cache->marks = std::move(marks);
    cache->valid = true;
  }
  SecureZero(stored);
  SecureZero(digest);
  if (!same) {
    if (!quiet) KQ_LOG_E("File check failed");
    return WINBIO_E_DATABASE_CORRUPTED;
  }
  if (!quiet) KQ_LOG_I("File check success!");
  return S_OK;
}

namespace {

// The flag writes of records marked deleted.
std::vector<FileWrite> MarkWrites(const std::vector<MarkedRecord>& records) {
  std::vector<FileWrite> writes;
  writes.reserve(records.size());
  for (const MarkedRecord& r : records) writes.push_back({r.offset, r.header, kRecordHeaderSize});
  return writes;
}

// The writes given (inside the covered range: record headers, a record rewritten in place), then the header when
// one is given, then the integrity block, all under a rollback record. The writes are flushed before a header
// that counts them. On failure the file is put back as it was. The result tells what happened to the database: a
// read's code when a read stopped it before anything was written; WINBIO_E_DATABASE_WRITE_ERROR when the change
// could not be written and the file is sound (its rollback record not written; the old bytes put back and read
// back; or, when they could not be, a file that still passes the check); WINBIO_E_DATABASE_CORRUPTED only for a
// file left torn beside its rollback record, for the next open to repair.
//
// With a digest cache (a change without a header: a record rewritten in place), the block's content comes from the
// cache and the digest from its state at the last record start before the first write, when the raw block is still
// the one the cache holds; the cache then holds the new block and the states after that start. Any other commit
// changes the block, so that the cache no longer matches it.
HRESULT CommitChange(HANDLE file, LPCWSTR path, const DatabaseFileHeader* header, const std::vector<FileWrite>& writes,
                     DigestCache* cache = nullptr, const std::vector<ULONGLONG>* starts = nullptr) {
  DatabaseProtectedData integrity{};
  BYTE raw[kBlockSize];
  HRESULT hr = ReadRawBlock(file, raw);
  const FILE_ID_INFO identity = FileIdentity(file);
  const bool cached = cache && !header && cache->Matches(identity, raw);
  if (cache && !cached) cache->clear();
  if (SUCCEEDED(hr)) {
    if (cached) {
      integrity = cache->plain;
    } else {
      hr = UnprotectBlock(raw, &integrity);
    }
  }
  SecureZero(raw, sizeof(raw));
  if (FAILED(hr)) return hr;
  DatabaseFileHeader current{};
  if (!header) {
    hr = _ReadFileHeader(file, &current);
    if (FAILED(hr)) {
      SecureZero(integrity);
      return hr;
    }
  }
  const ULONGLONG endOffset = header ? header->endOffset : current.endOffset;

  Rollback rollback;
  rollback.kind = RollbackKind::Restore;
  rollback.file = identity;
  hr = SaveRange(file, kBlockOffset, static_cast<DWORD>(kFirstRecordOffset), &rollback);
  for (size_t i = 0; SUCCEEDED(hr) && i < writes.size(); ++i)
    hr = SaveRange(file, writes[i].offset, writes[i].length, &rollback);
  if (SUCCEEDED(hr)) hr = RollbackBegin(path, rollback);
  if (FAILED(hr)) {
    SecureZero(integrity);
    return WINBIO_E_DATABASE_WRITE_ERROR;
  }

  for (size_t i = 0; SUCCEEDED(hr) && i < writes.size(); ++i)
    hr = _WriteRecordHeader(file, writes[i].offset, writes[i].bytes, writes[i].length);
  if (SUCCEEDED(hr) && header && !writes.empty() && !FlushFileBuffers(file)) {
    KQ_LOG_E("FlushFileBuffers Error %d", GetLastError());
    hr = WINBIO_E_DATABASE_WRITE_ERROR;
  }
  if (SUCCEEDED(hr) && header) hr = _WriteFileHeader(file, header);
  if (SUCCEEDED(hr)) {
    // From the last kept state at or before the first byte written (every write is inside the records).
    const ULONGLONG first = writes.empty() ? endOffset : writes.front().offset;
    const DigestMark* from = cached ? cache->StateAtOrBefore(first) : nullptr;
    std::vector<DigestMark> marks;
    hr = DigestRange(file, from ? from->state.get() : nullptr, from ? from->offset : kHeaderOffset, endOffset,
                     cache ? starts : nullptr, cache ? &marks : nullptr, integrity.digest);
    integrity.digestLength = kDigestSize;
    if (SUCCEEDED(hr) && cache) cache->Replace(from, std::move(marks));
  }
  // Flushes the writes and the block together: from here on the change is complete.
  if (SUCCEEDED(hr)) hr = _WriteProtectedData(file, &integrity);
  if (SUCCEEDED(hr) && cache) {
    if (SUCCEEDED(ReadRawBlock(file, cache->block))) {
      cache->plain = integrity;
      cache->file = identity;
      cache->valid = true;
    } else {
      cache->clear();
    }
  }
  SecureZero(integrity);
  if (FAILED(hr)) {
    if (cache) cache->clear();
    // The old bytes go back now and are read back: the file is as it was, and the change failed to be written.
    if (SUCCEEDED(RollbackApply(file, rollback)) && RollbackHolds(file, rollback)) {
      RollbackEnd(path);
      return WINBIO_E_DATABASE_WRITE_ERROR;
    }
    // They could not be put back either. A file that still passes the check is sound (nothing of the change
    // reached it, or all of it did and only its last flush failed): the next open keeps it as it is and empties the
    // record. Otherwise it is left torn beside the record, for the next open to repair.
    DatabaseFileHeader now{};
    if (SUCCEEDED(CheckIntegrity(file, &now, true))) return WINBIO_E_DATABASE_WRITE_ERROR;
    KQ_LOG_E("the old bytes could not be put back: the database is left for the next open to repair");
    return WINBIO_E_DATABASE_CORRUPTED;
  }
  // A record left behind is harmless: the file passes the integrity check, so the next open discards it.
  RollbackEnd(path);
  return S_OK;
}

}  // namespace

HRESULT OpenFailure(DWORD error) {
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
    KQ_LOG_I("Database file can not find, need to create database file first!");
    return WINBIO_E_DATABASE_CANT_FIND;
  }
  KQ_LOG_E("CreateFile fail err: %d", error);
  return WINBIO_E_DATABASE_CANT_OPEN;
}

HRESULT OpenWhenShared(LPCWSTR path, DWORD access, DWORD share, ULONGLONG start, UniqueHandle* opened) {
  if (!path || !opened) return E_POINTER;
  for (;;) {
    opened->reset(OpenNoLink(path, access, share, OPEN_EXISTING));
    if (opened->valid()) return S_OK;
    const DWORD error = GetLastError();
    if (error != ERROR_SHARING_VIOLATION) return OpenFailure(error);
    if (GetTickCount64() - start >= kLockWaitMs) {
      KQ_LOG_E("CreateFile fail err: %d: the database is busy", error);
      return WINBIO_E_DATABASE_LOCKED;
    }
    Sleep(kLockPollMs);
  }
}

HRESULT _ReadFileHeader(HANDLE file, DatabaseFileHeader* header) {
  if (!header) return E_POINTER;
  return ReadAt(__func__, file, kHeaderOffset, header, kHeaderSize);
}

HRESULT _WriteFileHeader(HANDLE file, const DatabaseFileHeader* header) {
  if (!header) return E_POINTER;
  return WriteAt(__func__, file, kHeaderOffset, header, kHeaderSize, true);
}

HRESULT ReadRawBlock(HANDLE file, BYTE (&block)[kBlockSize]) {
  return ReadAt("_ReadProtectedData", file, kBlockOffset, block, kBlockSize);
}

HRESULT _ReadProtectedData(HANDLE file, DatabaseProtectedData* data) {
  if (!data) return E_POINTER;
  SecureBuffer block;
  if (!block.allocate(kBlockSize)) return E_OUTOFMEMORY;
  HRESULT hr = ReadAt(__func__, file, kBlockOffset, block.data(), kBlockSize);
  if (FAILED(hr)) return hr;
  return UnprotectBlock(block.data(), data);
}

HRESULT UnprotectBlock(const BYTE* block, DatabaseProtectedData* data) {
  DWORD length = 0;
  std::memcpy(&length, block, 4);
  DATA_BLOB in{length, const_cast<BYTE*>(block) + 4};
  DATA_BLOB out{};
  // A stored length above 1020 or a plain block of another size cannot be a valid block: refused like a blob
  // that does not unprotect.
  if (length == 0 || length > kMaxBlobLength || !CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, 0, &out) ||
      out.cbData != sizeof(DatabaseProtectedData)) {
    KQ_LOG_E("CryptUnprotectData failed %d",
             out.pbData ? static_cast<int>(ERROR_INVALID_DATA) : static_cast<int>(GetLastError()));
    if (out.pbData) {
      SecureZero(out.pbData, out.cbData);
      LocalFree(out.pbData);
    }
    return WINBIO_E_DATABASE_READ_ERROR;
  }
  std::memcpy(data, out.pbData, sizeof(*data));
  SecureZero(out.pbData, out.cbData);
  LocalFree(out.pbData);
  return S_OK;
}

HRESULT _WriteProtectedData(HANDLE file, const DatabaseProtectedData* data) {
  if (!data) return E_POINTER;
  DatabaseProtectedData plain = *data;
  DATA_BLOB in{sizeof(plain), reinterpret_cast<BYTE*>(&plain)};
  DATA_BLOB out{};
  const BOOL ok = CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out);
  SecureZero(plain);
  if (!ok) {
    KQ_LOG_E("CryptProtectData failed %d", GetLastError());
    return WINBIO_E_DATABASE_WRITE_ERROR;
  }
  HRESULT hr = S_OK;
  SecureBuffer block;
  if (out.cbData > kMaxBlobLength) {
    hr = WINBIO_E_DATABASE_WRITE_ERROR;
  } else if (!block.allocate(kBlockSize)) {
    hr = E_OUTOFMEMORY;
  } else {
    std::memcpy(block.data(), &out.cbData, 4);
    std::memcpy(block.data() + 4, out.pbData, out.cbData);
    hr = WriteAt(__func__, file, kBlockOffset, block.data(), kBlockSize, true);
  }
  SecureZero(out.pbData, out.cbData);
  LocalFree(out.pbData);
  return hr;
}

HRESULT _ComputeFileHash(HANDLE file, ULONGLONG start, DWORD length, BYTE* digest, ULONGLONG* digestLength) {
  if (!digest || !digestLength) return E_POINTER;
  Sha256 sha;
  const NTSTATUS status = sha.begin();
  if (status == STATUS_INVALID_PARAMETER) return E_INVALIDARG;
  if (status == STATUS_NO_MEMORY) return E_OUTOFMEMORY;
  if (status != STATUS_SUCCESS) return WINBIO_E_DATABASE_READ_ERROR;
  SecureBuffer chunk;
  if (!chunk.allocate(kHashChunk)) return E_OUTOFMEMORY;
  if (FAILED(Seek(file, start))) {
    KQ_LOG_E("SetFilePointerEx err: %d", GetLastError());
    return WINBIO_E_DATABASE_READ_ERROR;
  }
  DWORD remaining = length;
  while (remaining > 0) {
    const DWORD ask = remaining < kHashChunk ? remaining : kHashChunk;
    DWORD read = 0;
    if (!ReadFile(file, chunk.data(), ask, &read, nullptr) || read == 0) return WINBIO_E_DATABASE_READ_ERROR;
    if (sha.update(chunk.data(), read) != STATUS_SUCCESS) return WINBIO_E_DATABASE_READ_ERROR;
    remaining -= read;  // a short read is followed by another read, never skipped over
  }
  BYTE out[kDigestSize];
  if (sha.finish(out) != STATUS_SUCCESS) return WINBIO_E_DATABASE_READ_ERROR;
  std::memcpy(digest, out, kDigestSize);
  SecureZero(out);
  *digestLength = kDigestSize;
  return S_OK;
}

HRESULT _ReadRecordHeader(HANDLE file, ULONGLONG offset, void* buffer, DWORD count) {
  if (!buffer) return E_POINTER;
  return ReadAt(__func__, file, offset, buffer, count);
}

HRESULT _WriteRecordHeader(HANDLE file, ULONGLONG offset, const void* buffer, DWORD count) {
  if (!buffer) return E_POINTER;
  return WriteAt(__func__, file, offset, buffer, count, false);
}

HRESULT _ReadRecordData(HANDLE file, ULONGLONG offset, void* output, DWORD count, DWORD* countRead) {
  if (!output || !countRead) return E_POINTER;
  *countRead = 0;
  DWORD got = 0;
  HRESULT hr = ReadAt(__func__, file, offset, output, count, &got);
  if (hr == WINBIO_E_DATABASE_CANT_OPEN) return hr;
  // After a short read: the bytes read, then zeros.
  if (got < count) std::memset(static_cast<BYTE*>(output) + got, 0, count - got);
  *countRead = count;
  return hr;
}

HRESULT _WriteRecord(HANDLE file, ULONGLONG offset, const BYTE* record) {
  if (!record) return E_POINTER;
  const ULONGLONG size = reinterpret_cast<const DatabaseRecordHeader*>(record)->recordSize;
  if (offset >= kEndOffsetLimit || size >= kEndOffsetLimit) return WINBIO_E_DATABASE_WRITE_ERROR;
  return WriteAt(__func__, file, offset, record, static_cast<DWORD>(size), true);
}

HRESULT _InitializeFileHeader(const GUID* databaseId, DWORD factor, const GUID* format, ULONGLONG indexElementCount,
                              DatabaseFileHeader* header) {
  if (!databaseId || !format || !header) return E_POINTER;
  std::memset(header, 0, sizeof(*header));
  header->format = *format;
  header->versionMajor = kVersionMajor;
  header->versionMinor = kVersionMinor;
  header->indexElementCount = indexElementCount;
  header->factor = factor;
  header->databaseId = *databaseId;
  header->endOffset = kFirstRecordOffset;
  return S_OK;
}

HRESULT _RecordSize(ULONGLONG indexElementCount, ULONGLONG templateSize, ULONGLONG payloadSize, ULONGLONG* recordSize) {
  if (!recordSize) return E_POINTER;
  // Each part is checked against the limit before it is added, so the sum cannot wrap.
  if (indexElementCount >= kEndOffsetLimit / 4 || templateSize >= kEndOffsetLimit || payloadSize >= kEndOffsetLimit)
    return E_INVALIDARG;
  const ULONGLONG size = kRecordHeaderSize + 4 * indexElementCount + templateSize + payloadSize;
  if (size >= kEndOffsetLimit - kFirstRecordOffset) return E_INVALIDARG;
  *recordSize = size;
  return S_OK;
}

HRESULT _CheckAppendRoom(HANDLE file, ULONGLONG recordSize) {
  DatabaseFileHeader header{};
  HRESULT hr = _ReadFileHeader(file, &header);
  if (FAILED(hr)) return hr;
  if (header.endOffset >= kEndOffsetLimit || recordSize >= kEndOffsetLimit - header.endOffset) {
    KQ_LOG_E("database would reach 2 GiB: end offset %llu, record size %llu",
             static_cast<unsigned long long>(header.endOffset), static_cast<unsigned long long>(recordSize));
    return WINBIO_E_DATABASE_WRITE_ERROR;
  }
  return S_OK;
}

namespace {

// The record buffer of 152 + 4n + T + P bytes with its size fields filled in. With `reuse`, a block the buffer
// holds already is kept when it is large enough, and only the header and the index values are cleared (the caller
// writes the rest); else the block is new and zero-filled.
HRESULT PrepareRecord(ULONGLONG indexElementCount, ULONGLONG templateSize, ULONGLONG payloadSize, bool reuse,
                      SecureBuffer* record, ULONGLONG* recordSize) {
  if (!record || !recordSize) return E_POINTER;
  ULONGLONG size = 0;
  HRESULT hr = _RecordSize(indexElementCount, templateSize, payloadSize, &size);
  if (FAILED(hr)) return hr;
  if (reuse) {
    if (!record->reserve(size)) return E_OUTOFMEMORY;
    std::memset(record->data(), 0, kRecordHeaderSize + 4 * indexElementCount);
  } else if (!record->allocate(size)) {
    return E_OUTOFMEMORY;
  }
  auto* header = reinterpret_cast<DatabaseRecordHeader*>(record->data());
  header->recordSize = size;
  header->indexElementCount = indexElementCount;
  header->templateSize = templateSize;
  header->storedTemplateSize = templateSize;
  header->payloadSize = payloadSize;
  *recordSize = size;
  return S_OK;
}

}  // namespace

HRESULT _AllocateRecord(ULONGLONG indexElementCount, ULONGLONG templateSize, ULONGLONG payloadSize,
                        SecureBuffer* record, ULONGLONG* recordSize) {
  return PrepareRecord(indexElementCount, templateSize, payloadSize, false, record, recordSize);
}

HRESULT _ReuseRecord(ULONGLONG indexElementCount, ULONGLONG templateSize, ULONGLONG payloadSize, SecureBuffer* record,
                     ULONGLONG* recordSize) {
  return PrepareRecord(indexElementCount, templateSize, payloadSize, true, record, recordSize);
}

HRESULT _CopyBlob(const KeyRecord* key, const BYTE* source, SIZE_T size, SecureBuffer* copy, SIZE_T* copySize) {
  if (!key || !source || !copy || !copySize) return E_POINTER;
  if (!copy->allocate(size)) return E_OUTOFMEMORY;
  std::memcpy(copy->data(), source, size);
  *copySize = size;
  return S_OK;
}

HRESULT _CopyBlobNonEmpty(const KeyRecord* key, const BYTE* source, SIZE_T size, SecureBuffer* copy, SIZE_T* copySize) {
  if (size == 0) return E_INVALIDARG;
  return _CopyBlob(key, source, size, copy, copySize);
}

namespace {

// The size of the file at the path from one look at its name; false when there is none.
bool SizeAtPath(LPCWSTR path, ULONGLONG* size) {
  WIN32_FILE_ATTRIBUTE_DATA seen{};
  if (!GetFileAttributesExW(path, GetFileExInfoStandard, &seen)) return false;
  *size = (static_cast<ULONGLONG>(seen.nFileSizeHigh) << 32) | seen.nFileSizeLow;
  return true;
}

// Makes the file at the path, held by this handle alone (no sharing) until it is closed: another open of it fails
// (and waits, as for the lock) while the new database is written, so that no one sees it half made. An empty file
// found there is a creation that never began writing (its creator stopped, or lost the file for an instant to an
// open elsewhere before it held it alone): it is taken over once it can be held alone. WINBIO_E_DATABASE_ALREADY_EXISTS
// when a file that holds bytes is there (another creation won), WINBIO_E_DATABASE_LOCKED when an empty one stays held
// elsewhere past the lock's wait, WINBIO_E_DATABASE_CANT_CREATE when it cannot be made.
HRESULT CreateAlone(LPCWSTR path, UniqueHandle* created) {
  const ULONGLONG start = GetTickCount64();
  for (;;) {
    ULONGLONG size = 0;
    DWORD error = ERROR_SUCCESS;
    if (SizeAtPath(path, &size)) {
      if (size != 0) {
        KQ_LOG_I("The special file is exist!");
        return WINBIO_E_DATABASE_ALREADY_EXISTS;
      }
      created->reset(OpenNoLink(path, GENERIC_READ | GENERIC_WRITE | DELETE, 0, OPEN_EXISTING));
      if (created->valid()) {
        if (FileSize(created->get(), &size) && size == 0) {
          KQ_LOG_I("an empty file is at the database's path: taken over");
          return S_OK;
        }
        created->reset();
        continue;  // written since: looked at again
      }
      error = GetLastError();
      if (error == ERROR_FILE_NOT_FOUND) continue;  // gone since: made anew
    } else {
      created->reset(OpenNoLink(path, GENERIC_READ | GENERIC_WRITE | DELETE, 0, CREATE_NEW));
      if (created->valid()) {
        KQ_LOG_I("Create database file success!");
        return S_OK;
      }
      error = GetLastError();
      // Made by another creation meanwhile: looked at again.
      if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;
    }
    // Held elsewhere: a creation that is taking it over, or an open that looks at it for an instant.
    if (error != ERROR_SHARING_VIOLATION) {
      KQ_LOG_E("CreateFile fail err: %d", error);
      return WINBIO_E_DATABASE_CANT_CREATE;
    }
    if (GetTickCount64() - start >= kLockWaitMs) {
      KQ_LOG_E("CreateFile fail err: %d: the database is busy", error);
      return WINBIO_E_DATABASE_LOCKED;
    }
    Sleep(kLockPollMs);
  }
}

}  // namespace

HRESULT _CreateDatabase(const DatabaseFileHeader* header, LPCWSTR path, HANDLE* file,
                        DatabaseProtectedData* integrity) {
  if (!header || !path || !file || !integrity) return E_POINTER;
  *file = INVALID_HANDLE_VALUE;
  UniqueHandle h;
  HRESULT hr = CreateAlone(path, &h);
  if (FAILED(hr)) return hr;
  {
    // No other handle can have the file, so the lock is taken at once; the rollback record is written under it,
    // as every change's is, so that whoever takes the lock and finds a record that is not empty knows that no
    // live handle is writing it.
    DatabaseLock lock;
    hr = lock.Acquire(h.get());
    if (SUCCEEDED(hr)) {
      // Until the new file is complete, the next open removes it unless it passes the integrity check.
      Rollback created;
      created.kind = RollbackKind::RemoveCreated;
      if (FAILED(RollbackBegin(path, created))) hr = WINBIO_E_DATABASE_CANT_CREATE;
    }
    if (SUCCEEDED(hr)) {
      DWORD high = 0;
      GetFileSize(h.get(), &high);
      DWORD written = 0;
      if (high != 0) {
        hr = WINBIO_E_DATABASE_ALREADY_EXISTS;
      } else if (FAILED(Seek(h.get(), kHeaderOffset))) {
        KQ_LOG_E("SetFilePointer Error %d", GetLastError());
        hr = WINBIO_E_DATABASE_CANT_OPEN;
      } else if (!WriteFile(h.get(), header, kHeaderSize, &written, nullptr)) {
        KQ_LOG_E("Write fileHeader failed");
        hr = WINBIO_E_DATABASE_CANT_CREATE;
      } else if (written != kHeaderSize) {
        if (!kSecureBuild) KQ_LOG_E("WriteFile size not equal");
        hr = WINBIO_E_DATABASE_CANT_CREATE;
      } else {
        std::memset(integrity->reserved, 0, sizeof(integrity->reserved));
        // A new file that cannot be sealed is removed below: no database was made.
        if (FAILED(
                _ComputeFileHash(h.get(), kHeaderOffset, kHeaderSize, integrity->digest, &integrity->digestLength)) ||
            FAILED(_WriteProtectedData(h.get(), integrity)))
          hr = WINBIO_E_DATABASE_CANT_CREATE;
      }
      // The file is a database, flushed with its name: its record goes.
      if (SUCCEEDED(hr) && FAILED(RollbackEnd(path))) hr = WINBIO_E_DATABASE_CANT_CREATE;
    }
  }
  if (FAILED(hr)) {
    // The partly written file is not left behind: it goes with this handle, the only one it ever had, and its
    // record after it.
    RollbackEndAfter(path, [&] { MarkForDeletionAndClose(h.release()); });
    return hr;
  }
  // The database is complete: it is opened as every database is, shared with other handles. Another creation that
  // saw the file empty before it was written may hold it alone for an instant once this handle lets it go (it then
  // finds the bytes and lets go): that is waited for.
  h.reset();
  if (g_createdHook) g_createdHook();
  hr = OpenWhenShared(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, GetTickCount64(), &h);
  if (FAILED(hr)) return hr;
  KQ_LOG_I("open database file success!");
  *file = h.release();
  return S_OK;
}

HRESULT _AppendRecord(HANDLE file, LPCWSTR path, const BYTE* record, const std::vector<MarkedRecord>& replaced) {
  if (!record || !path) return E_POINTER;
  DatabaseFileHeader header{};
  HRESULT hr = _ReadFileHeader(file, &header);
  if (FAILED(hr)) return hr;
  const ULONGLONG size = reinterpret_cast<const DatabaseRecordHeader*>(record)->recordSize;
  hr = _CheckAppendRoom(file, size);
  if (FAILED(hr)) return hr;
  // Past the end offset: not covered by the digest until the header counts it, so that a failure here leaves the
  // database as it was.
  hr = _WriteRecord(file, header.endOffset, record);
  if (FAILED(hr)) return WINBIO_E_DATABASE_WRITE_ERROR;
  header.endOffset += size;
  header.recordCount += 1;
  header.deletedCount += replaced.size();
  KQ_LOG_I("Totalrecords: %d, freeByte: %d, delete records: %d", static_cast<int>(header.recordCount),
           static_cast<int>(header.endOffset), static_cast<int>(header.deletedCount));
  return CommitChange(file, path, &header, MarkWrites(replaced));
}

HRESULT _MarkRecordsDeleted(HANDLE file, LPCWSTR path, const std::vector<MarkedRecord>& records) {
  if (!path) return E_POINTER;
  if (records.empty()) return S_OK;
  DatabaseFileHeader header{};
  HRESULT hr = _ReadFileHeader(file, &header);
  if (FAILED(hr)) return hr;  // nothing written yet
  header.deletedCount += records.size();
  return CommitChange(file, path, &header, MarkWrites(records));
}

HRESULT _RewriteRecordInPlace(HANDLE file, LPCWSTR path, ULONGLONG offset, const BYTE* record,
                              const InPlaceHints& hints) {
  if (!record || !path) return E_POINTER;
  const auto* fields = reinterpret_cast<const DatabaseRecordHeader*>(record);
  const ULONGLONG size = fields->recordSize;
  if (size > kInPlaceLimit) return E_INVALIDARG;
  // The stored record is compared block by block with the new one; only the blocks that differ are written. Its
  // header, index values and template come from memory when the caller knows them, the rest from the file.
  const ULONGLONG headEnd = kRecordHeaderSize + 4 * fields->indexElementCount;
  const ULONGLONG templateEnd = headEnd + fields->templateSize;
  auto known = [&](ULONGLONG at, ULONGLONG n) -> const BYTE* {
    if (hints.storedHead && at + n <= headEnd) return hints.storedHead + at;
    if (hints.storedTemplate && at >= headEnd && at + n <= templateEnd) return hints.storedTemplate + (at - headEnd);
    return nullptr;
  };
  constexpr DWORD kBlock = 512;
  constexpr DWORD kChunk = 128 * kBlock;
  SecureBuffer chunk;
  if (!chunk.reserve(kChunk)) return E_OUTOFMEMORY;
  std::vector<FileWrite> writes;
  for (ULONGLONG at = 0; at < size;) {
    // Chunks end where the known parts do, so that each comes whole from memory or from the file.
    ULONGLONG n = std::min<ULONGLONG>(kChunk, size - at);
    for (const ULONGLONG edge : {headEnd, templateEnd})
      if (at < edge && at + n > edge) n = edge - at;
    const BYTE* stored = known(at, n);
    if (!stored) {
      HRESULT hr = ReadAt("_ReadRecordData", file, offset + at, chunk.data(), static_cast<DWORD>(n));
      if (FAILED(hr)) return hr;
      stored = chunk.data();
    }
    for (ULONGLONG b = 0; b < n; b += kBlock) {
      const DWORD m = static_cast<DWORD>(std::min<ULONGLONG>(kBlock, n - b));
      const BYTE* now = record + at + b;
      if (std::memcmp(stored + b, now, m) == 0) continue;
      const ULONGLONG where = offset + at + b;
      if (!writes.empty() && writes.back().offset + writes.back().length == where) {
        writes.back().length += m;
      } else {
        writes.push_back({where, now, m});
      }
    }
    at += n;
  }
  if (writes.empty()) return S_OK;  // the file holds this record already
  return CommitChange(file, path, nullptr, writes, hints.cache, hints.recordStarts);
}

HRESULT WalkRecords(HANDLE file, const DatabaseFileHeader& header, const RecordVisitor& visit) {
  const ULONGLONG n = header.indexElementCount;
  if (n >= kEndOffsetLimit / 4 || header.endOffset >= kEndOffsetLimit) {
    KQ_LOG_E("header is malformed");
    return WINBIO_E_DATABASE_CORRUPTED;
  }
  const ULONGLONG headerSize = kRecordHeaderSize + 4 * n;
  ULONGLONG offset = kFirstRecordOffset;
  for (ULONGLONG i = 0; i < header.recordCount; ++i) {
    if (offset + headerSize > header.endOffset) {
      KQ_LOG_E("record %llu at %llu lies past the end offset", static_cast<unsigned long long>(i),
               static_cast<unsigned long long>(offset));
      return WINBIO_E_DATABASE_CORRUPTED;
    }
    SecureBuffer buffer;
    if (!buffer.allocate(headerSize)) {
      KQ_LOG_E("out of memory");
      return E_OUTOFMEMORY;
    }
    HRESULT hr = _ReadRecordHeader(file, offset, buffer.data(), static_cast<DWORD>(headerSize));
    if (FAILED(hr)) {
      KQ_LOG_E("_ReadRecordHeader fail 0x%8x", static_cast<unsigned>(hr));
      return hr;
    }
    const DatabaseRecordHeader* record = RecordHeaderOf(buffer);
    const ULONGLONG room = header.endOffset - offset - headerSize;
    if (record->indexElementCount != n || record->storedTemplateSize != record->templateSize ||
        record->templateSize > room || record->payloadSize > room - record->templateSize ||
        record->recordSize != headerSize + record->templateSize + record->payloadSize) {
      KQ_LOG_E("record %llu at %llu is malformed", static_cast<unsigned long long>(i),
               static_cast<unsigned long long>(offset));
      return WINBIO_E_DATABASE_CORRUPTED;
    }
    const ULONGLONG size = record->recordSize;
    hr = visit(offset, buffer);
    if (hr == S_FALSE) return S_OK;
    if (FAILED(hr)) return hr;
    offset += size;
  }
  return S_OK;
}

HRESULT GetRemainRecordsInfo(HANDLE file, const DatabaseFileHeader* header, std::vector<RemainEntry>* remain) {
  if (!header || !remain) return E_POINTER;
  KQ_LOG_I("Total records: %d  delete records: %d", static_cast<int>(header->recordCount),
           static_cast<int>(header->deletedCount));
  remain->clear();
  if (header->recordCount == 0) return WINBIO_E_DATABASE_NO_SUCH_RECORD;
  ULONGLONG destination = kFirstRecordOffset;
  HRESULT hr = WalkRecords(file, *header, [&](ULONGLONG offset, SecureBuffer& buffer) -> HRESULT {
    const DatabaseRecordHeader* record = RecordHeaderOf(buffer);
    if (record->flags & kRecordDeleted) return S_OK;
    remain->push_back({offset, destination, record->recordSize});
    destination += record->recordSize;
    return S_OK;
  });
  if (FAILED(hr)) return hr;
  KQ_LOG_I("Remain records: %d", static_cast<int>(remain->size()));
  return S_OK;
}

HRESULT CreateTmpFile(std::u16string* tmpPath, LPCWSTR databasePath, HANDLE* tmpFile) {
  if (!tmpPath || !databasePath || !tmpFile) return E_POINTER;
  *tmpFile = INVALID_HANDLE_VALUE;
  *tmpPath = SiblingPath(databasePath, u".tmp");
  if (tmpPath->empty()) {
    KQ_LOG_E("no temporary path for this database path");
    return WINBIO_E_DATABASE_CANT_CREATE;
  }
  auto create = [&] { return OpenNoLink(tmpPath->c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, CREATE_NEW); };
  HANDLE h = create();
  if (h == INVALID_HANDLE_VALUE && (GetLastError() == ERROR_FILE_EXISTS || GetLastError() == ERROR_ALREADY_EXISTS)) {
    // A link where the temporary file goes is refused, and left alone with its target.
    HANDLE stale =
        OpenNoLink(tmpPath->c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING);
    if (stale == INVALID_HANDLE_VALUE && GetLastError() == ERROR_STOPPED_ON_SYMLINK) {
      KQ_LOG_E("CreateTmpFile: temporary file is a link: refused");
      return WINBIO_E_DATABASE_CANT_CREATE;
    }
    if (stale != INVALID_HANDLE_VALUE) CloseHandle(stale);
    KQ_LOG_I("CreateTmpFile: file is exist, need to delete file!");
    if (!DeleteFileW(tmpPath->c_str())) KQ_LOG_E("DeleteFileW failed %d", GetLastError());
    h = create();
    if (h == INVALID_HANDLE_VALUE && (GetLastError() == ERROR_FILE_EXISTS || GetLastError() == ERROR_ALREADY_EXISTS)) {
      KQ_LOG_E("CreateTmpFile: file is exist!");
      return WINBIO_E_DATABASE_READ_ERROR;
    }
  }
  if (h == INVALID_HANDLE_VALUE) {
    KQ_LOG_E("CreateFile fail err: %d", GetLastError());
    return WINBIO_E_DATABASE_CANT_CREATE;
  }
  KQ_LOG_I("Create tmp file success!");
  HRESULT hr = S_OK;
  DatabaseProtectedData zeroData{};
  DatabaseFileHeader zeroHeader{};
  if (FAILED(Seek(h, 0))) {
    KQ_LOG_E("SetFilePointerEx err: %d", GetLastError());
    hr = WINBIO_E_DATABASE_READ_ERROR;
  } else if (FAILED(_WriteProtectedData(h, &zeroData))) {
    KQ_LOG_E("_WriteProtectedData failed");
    hr = WINBIO_E_DATABASE_WRITE_ERROR;
  } else if (FAILED(_WriteFileHeader(h, &zeroHeader))) {
    KQ_LOG_E("_WriteFileHeader failed");
    hr = WINBIO_E_DATABASE_WRITE_ERROR;
  }
  if (FAILED(hr)) {
    MarkForDeletionAndClose(h);
    return hr;
  }
  *tmpFile = h;
  return S_OK;
}

HRESULT CopyRemainRecordToTmpFile(HANDLE database, HANDLE tmp, DatabaseFileHeader* header,
                                  const std::vector<RemainEntry>& remain) {
  if (!header) return E_POINTER;
  header->recordCount = 0;
  header->deletedCount = 0;
  header->endOffset = kFirstRecordOffset;
  for (const RemainEntry& entry : remain) {
    SecureBuffer record;
    if (!record.allocate(entry.size)) {
      KQ_LOG_E("out of memory!");
      return E_OUTOFMEMORY;
    }
    DWORD got = 0;
    HRESULT hr = _ReadRecordData(database, entry.source, record.data(), static_cast<DWORD>(entry.size), &got);
    if (FAILED(hr)) {
      KQ_LOG_E("_ReadRecordData failed");
      return hr;
    }
    if (FAILED(Seek(tmp, entry.destination))) {
      KQ_LOG_E("SetFilePointerEx err: %d", GetLastError());
      return WINBIO_E_DATABASE_READ_ERROR;
    }
    DWORD written = 0;
    if (!WriteFile(tmp, record.data(), static_cast<DWORD>(entry.size), &written, nullptr) || written != entry.size) {
      KQ_LOG_E("WriteFile Error %d", GetLastError());
      return WINBIO_E_DATABASE_WRITE_ERROR;
    }
    if (!FlushFileBuffers(tmp)) {
      KQ_LOG_E("FlushFileBuffers Error %d", GetLastError());
      return WINBIO_E_DATABASE_WRITE_ERROR;
    }
    header->recordCount += 1;
    header->endOffset += entry.size;
  }
  if (FAILED(Seek(tmp, header->endOffset))) {
    KQ_LOG_E("SetFilePointerEx err: %d", GetLastError());
    return WINBIO_E_DATABASE_READ_ERROR;
  }
  if (!SetEndOfFile(tmp)) {
    KQ_LOG_E("SetEndOfFile err: %d", GetLastError());
    return WINBIO_E_DATABASE_READ_ERROR;
  }
  return S_OK;
}

HRESULT PurgeOpenDatabase(HANDLE database, LPCWSTR path, DatabaseFileHeader* header) {
  if (!path || !header) return E_POINTER;
  std::vector<RemainEntry> remain;
  std::u16string tmpPath;
  HANDLE tmp = INVALID_HANDLE_VALUE;
  HRESULT hr = GetRemainRecordsInfo(database, header, &remain);
  // Nothing deleted: the file stays as it is, same bytes, same file.
  if (SUCCEEDED(hr) && header->deletedCount == 0) hr = S_FALSE;
  if (hr == S_OK) hr = CreateTmpFile(&tmpPath, path, &tmp);
  if (hr == S_OK) {
    hr = CopyRemainRecordToTmpFile(database, tmp, header, remain);
    if (SUCCEEDED(hr)) {
      KQ_LOG_I("Totalrecords: %d, freeByte: %d, delete records: %d", static_cast<int>(header->recordCount),
               static_cast<int>(header->endOffset), static_cast<int>(header->deletedCount));
      hr = _WriteFileHeader(tmp, header);
    }
    DatabaseProtectedData integrity{};
    if (SUCCEEDED(hr))
      hr = _ComputeFileHash(tmp, kHeaderOffset, static_cast<DWORD>(header->endOffset - kHeaderOffset), integrity.digest,
                            &integrity.digestLength);
    if (SUCCEEDED(hr)) hr = _WriteProtectedData(tmp, &integrity);
    SecureZero(integrity);
    // Only the temporary copy failed: the database is as it was.
    if (FAILED(hr) && hr != E_OUTOFMEMORY) hr = WINBIO_E_DATABASE_WRITE_ERROR;
  }
  if (hr != S_OK) {
    if (tmp != INVALID_HANDLE_VALUE) MarkForDeletionAndClose(tmp);
    return hr == S_FALSE ? S_OK : hr;
  }
  if (g_purgeHook) g_purgeHook();
  CloseHandle(tmp);
  if (ReplaceFileW(path, tmpPath.c_str(), nullptr, 0, nullptr, nullptr)) {
    KQ_LOG_I("file replace success!");
    return S_OK;
  }
  const DWORD error = GetLastError();
  KQ_LOG_W("file replace fail, to delete tmp file!");
  if (!DeleteFileW(tmpPath.c_str())) KQ_LOG_E("DeleteFileW failed %d", GetLastError());
  // The database keeps its old content and its deleted records until a later close. Another handle that has it
  // open keeps it in place: busy, not broken.
  return error == ERROR_UNABLE_TO_REMOVE_REPLACED || error == ERROR_SHARING_VIOLATION ? WINBIO_E_DATABASE_LOCKED
                                                                                      : WINBIO_E_DATABASE_CANT_CLOSE;
}

}  // namespace kqstore
