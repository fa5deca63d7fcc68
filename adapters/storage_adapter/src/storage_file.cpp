#include "src/storage_file.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "common/kq_log.h"
#include "src/storage_variant.h"

namespace kqstore {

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
  // The header counts the record, and the replaced records' flags are set with it.
  Change change(file, path);
  for (const MarkedRecord& r : replaced) change.Overwrite(r.offset, r.header, kRecordHeaderSize);
  return change.Commit(&header);
}

HRESULT _MarkRecordsDeleted(HANDLE file, LPCWSTR path, const std::vector<MarkedRecord>& records) {
  if (!path) return E_POINTER;
  if (records.empty()) return S_OK;
  DatabaseFileHeader header{};
  HRESULT hr = _ReadFileHeader(file, &header);
  if (FAILED(hr)) return hr;  // nothing written yet
  // The records' flags, and the header's deleted count.
  header.deletedCount += records.size();
  Change change(file, path);
  for (const MarkedRecord& r : records) change.Overwrite(r.offset, r.header, kRecordHeaderSize);
  return change.Commit(&header);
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
  // The blocks that differ; the header stays as it is.
  Change change(file, path);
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
      if (std::memcmp(stored + b, now, m) != 0) change.Overwrite(offset + at + b, now, m);
    }
    at += n;
  }
  if (change.empty()) return S_OK;  // the file holds this record already
  return change.Commit(nullptr, hints.cache, hints.recordStarts);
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
