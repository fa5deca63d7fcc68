/*
 * Reads, writes and checks the database file's fixed parts: the header, an integrity block holding
 * the expected digest protected with DPAPI, the record headers, and a chunked SHA-256 over a byte
 * range. CheckIntegrity ties these together. It reads the header and the unprotected block, checks
 * the header against the file size, and walks the records when given a cache. It then digests from
 * kHeaderOffset to the end offset and compares the result with the stored digest. WalkRecords
 * checks each record's header and sizes before handing it to the visitor.
 */
#include "src/storage_integrity.h"

#include <cstring>
#include <new>

#include "common/kq_log.h"

namespace kqstore {

bool SaneHeader(const DatabaseFileHeader& header, ULONGLONG fileSize) {
  // The end offset must lie at or past the first record, below the limit and within the file, and
  // there can be no more deleted records than records.
  return header.endOffset >= kFirstRecordOffset && header.endOffset < kEndOffsetLimit && header.endOffset <= fileSize &&
         header.deletedCount <= header.recordCount;
}

HRESULT CheckIntegrity(HANDLE file, DatabaseFileHeader* header, bool quiet, DigestCache* cache) {
  // Cleared first so that a failed check never leaves the cache of an earlier check behind.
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
  // A block that does not unprotect fails the check before any hashing.
  if (FAILED(hr)) return hr;
  ULONGLONG size = 0;
  // With an insane header, both the walk and the digest are skipped. digest stays zero, same is
  // false, and the check ends as corrupted.
  const bool sane = FileSize(file, &size) && SaneHeader(*header, size);
  BYTE digest[kDigestSize] = {};
  std::vector<ULONGLONG> starts;
  std::vector<DigestMark> marks;
  // Record starts are gathered only with a cache, so that DigestRange can keep the hash state at
  // each one.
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
      // The plain block is zeroed on every exit after it is read.
      SecureZero(stored);
      return WINBIO_E_DATABASE_CORRUPTED;
    }
  }
  const bool same =
      sane && stored.digestLength == kDigestSize && std::memcmp(stored.digest, digest, sizeof(digest)) == 0;
  // The cache is filled only for a file that passed. Along with the states, it keeps the raw block
  // bytes and the file identity, so a later caller can compare both against the file.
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

HRESULT _ReadFileHeader(HANDLE file, DatabaseFileHeader* header) {
  if (!header) return E_POINTER;
  return ReadAt(__func__, file, kHeaderOffset, header, kHeaderSize);
}

HRESULT _WriteFileHeader(HANDLE file, const DatabaseFileHeader* header) {
  if (!header) return E_POINTER;
  return WriteAt(__func__, file, kHeaderOffset, header, kHeaderSize, true);
}

HRESULT ReadRawBlock(HANDLE file, BYTE (&block)[kBlockSize]) {
  // Logs under the step name _ReadProtectedData, since it reads the same block without
  // unprotecting it.
  return ReadAt("_ReadProtectedData", file, kBlockOffset, block, kBlockSize);
}

HRESULT _ReadProtectedData(HANDLE file, DatabaseProtectedData* data) {
  if (!data) return E_POINTER;
  // A SecureBuffer, so the protected block is zeroed when it goes.
  SecureBuffer block;
  if (!block.allocate(kBlockSize)) return E_OUTOFMEMORY;
  HRESULT hr = ReadAt(__func__, file, kBlockOffset, block.data(), kBlockSize);
  if (FAILED(hr)) return hr;
  return UnprotectBlock(block.data(), data);
}

HRESULT UnprotectBlock(const BYTE* block, DatabaseProtectedData* data) {
  DWORD length = 0;
  // Block layout: a native-order 4-byte length, then that many bytes of blob.
  std::memcpy(&length, block, 4);
  DATA_BLOB in{length, const_cast<BYTE*>(block) + 4};
  DATA_BLOB out{};
  // A stored length above 1020 or a plain block of another size cannot be a valid block: refused like a blob
  // that does not unprotect.
  if (length == 0 || length > kMaxBlobLength || !CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, 0, &out) ||
      out.cbData != sizeof(DatabaseProtectedData)) {
    // The logged code is ERROR_INVALID_DATA when unprotect succeeded but gave the wrong size, and
    // the last error otherwise.
    KQ_LOG_E("CryptUnprotectData failed %d",
             out.pbData ? static_cast<int>(ERROR_INVALID_DATA) : static_cast<int>(GetLastError()));
    if (out.pbData) {
      SecureZero(out.pbData, out.cbData);
      LocalFree(out.pbData);
    }
    return WINBIO_E_DATABASE_READ_ERROR;
  }
  // The size check above made out.cbData exactly sizeof(DatabaseProtectedData), so this copy fills
  // the whole struct.
  std::memcpy(data, out.pbData, sizeof(*data));
  SecureZero(out.pbData, out.cbData);
  LocalFree(out.pbData);
  return S_OK;
}

HRESULT _WriteProtectedData(HANDLE file, const DatabaseProtectedData* data) {
  if (!data) return E_POINTER;
  // A local copy, so the plain data handed to CryptProtectData can be zeroed right after. The
  // caller's copy is left as it is.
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
  // A blob longer than kMaxBlobLength is refused here, just as UnprotectBlock would refuse it on
  // reading.
  if (out.cbData > kMaxBlobLength) {
    hr = WINBIO_E_DATABASE_WRITE_ERROR;
  } else if (!block.allocate(kBlockSize)) {
    hr = E_OUTOFMEMORY;
  } else {
    // allocate() zero-fills the block, so the bytes past the blob are zeros. The flush makes the
    // block durable before this returns.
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
  // begin() reports a digest longer than kDigestSize as STATUS_INVALID_PARAMETER.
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
    // A read of 0 bytes means the file ended before `length` bytes. It is an error, so the loop
    // cannot spin at the end of the file.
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
  // Record headers are written without a flush, unlike the file header and the integrity block.
  return WriteAt(__func__, file, offset, buffer, count, false);
}

HRESULT WalkRecords(HANDLE file, const DatabaseFileHeader& header, const RecordVisitor& visit) {
  const ULONGLONG n = header.indexElementCount;
  // Bounding n keeps 4 * n below kEndOffsetLimit, so the header size cannot wrap.
  if (n >= kEndOffsetLimit / 4 || header.endOffset >= kEndOffsetLimit) {
    KQ_LOG_E("header is malformed");
    return WINBIO_E_DATABASE_CORRUPTED;
  }
  // Each record header carries 4-byte index values, one per index element of the file header. With
  // n = 2, headerSize is kRecordHeaderSize + 8.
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
    // This cannot underflow, because offset + headerSize <= endOffset was checked above.
    const ULONGLONG room = header.endOffset - offset - headerSize;
    // Order matters here. templateSize <= room is tested before room - templateSize is taken, so
    // no subtraction wraps. With recordSize equal to the sum of its parts, the next offset never
    // passes endOffset.
    if (record->indexElementCount != n || record->storedTemplateSize != record->templateSize ||
        record->templateSize > room || record->payloadSize > room - record->templateSize ||
        record->recordSize != headerSize + record->templateSize + record->payloadSize) {
      KQ_LOG_E("record %llu at %llu is malformed", static_cast<unsigned long long>(i),
               static_cast<unsigned long long>(offset));
      return WINBIO_E_DATABASE_CORRUPTED;
    }
    // Read before the visitor runs, since the visitor gets the buffer by reference and may change
    // it.
    const ULONGLONG size = record->recordSize;
    hr = visit(offset, buffer);
    // S_FALSE stops the walk early, and the walk still reports success.
    if (hr == S_FALSE) return S_OK;
    if (FAILED(hr)) return hr;
    offset += size;
  }
  return S_OK;
}

}  // namespace kqstore
