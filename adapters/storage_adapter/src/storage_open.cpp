#include "src/storage_open.h"

#include <algorithm>
#include <cstring>

#include "common/kq_log.h"

namespace kqstore {
namespace {

// Would the file pass the integrity check once the record's bytes were written back? Answered from the bytes
// read, with the record's laid over them; the file is not touched.
bool PassesAfterReplay(HANDLE file, const Rollback& rollback) {
  ULONGLONG size = 0;
  if (!FileSize(file, &size)) return false;
  for (const Segment& s : rollback.segments) size = std::max<ULONGLONG>(size, s.offset + s.bytes.size());
  auto read = [&](ULONGLONG offset, BYTE* out, DWORD count) {
    std::memset(out, 0, count);
    if (offset + count > size) return false;
    DWORD got = 0;
    if (FAILED(Seek(file, offset)) || !ReadFile(file, out, count, &got, nullptr)) return false;
    for (const Segment& s : rollback.segments) {
      const ULONGLONG from = std::max<ULONGLONG>(offset, s.offset);
      const ULONGLONG to = std::min<ULONGLONG>(offset + count, s.offset + s.bytes.size());
      if (from < to) std::memcpy(out + (from - offset), s.bytes.data() + (from - s.offset), to - from);
    }
    return true;
  };
  SecureBuffer block;
  DatabaseFileHeader header{};
  DatabaseProtectedData stored{};
  if (!block.allocate(kHashChunk) || !read(kBlockOffset, block.data(), kBlockSize) ||
      FAILED(UnprotectBlock(block.data(), &stored)))
    return false;
  bool same = read(kHeaderOffset, reinterpret_cast<BYTE*>(&header), kHeaderSize) && SaneHeader(header, size);
  Sha256 sha;
  same = same && sha.begin() == STATUS_SUCCESS;
  for (ULONGLONG at = kHeaderOffset; same && at < header.endOffset; at += kHashChunk) {
    const DWORD n = static_cast<DWORD>(std::min<ULONGLONG>(kHashChunk, header.endOffset - at));
    same = read(at, block.data(), n) && sha.update(block.data(), n) == STATUS_SUCCESS;
  }
  BYTE digest[kDigestSize] = {};
  same = same && sha.finish(digest) == STATUS_SUCCESS && stored.digestLength == kDigestSize &&
         std::memcmp(stored.digest, digest, kDigestSize) == 0;
  SecureZero(stored);
  SecureZero(digest);
  return same;
}

// The rollback record found beside a freshly opened, locked file, dealt with before the integrity check.
// - A file that passes the check as it is holds the change complete (or untouched): a record of this database and
//   this very file is stale and emptied; any other (the folder was copied or moved since, a backup was restored,
//   an unrelated file) is set aside, never erased, and the file stays untouched.
// - A file that fails it: the record's old bytes go back when the file would then pass the check (which no
//   unrelated file can), whether the record names this file or a copy of it; otherwise the record is set aside and
//   the file is reported damaged, untouched.
// - A record of a creation cut short: the caller removes a file that does not pass the check.
// - A record that does not parse, beside a file that passes: an incomplete one never guarded a write (its writer
//   stopped while writing it) and is emptied; a complete one that this reader does not know is set aside.
// header receives the file's header; the result is that of the integrity check.
HRESULT CheckWithRollback(HANDLE h, LPCWSTR path, Rollback* rollback, DatabaseFileHeader* header, DigestCache* cache) {
  HRESULT hr = RollbackRead(path, rollback);
  if (FAILED(hr)) return hr;
  if (rollback->kind == RollbackKind::None) {
    hr = CheckIntegrity(h, header, false, cache);
    if (SUCCEEDED(hr) && rollback->unread != Unread::Nothing) {
      const HRESULT kept = rollback->unread == Unread::Incomplete ? RollbackEnd(path) : SetRollbackAside(path);
      if (FAILED(kept)) hr = WINBIO_E_DATABASE_CANT_OPEN;
    }
    return hr;
  }
  const bool ours = SamePath(rollback->database, path) &&
                    (rollback->kind == RollbackKind::RemoveCreated || SameIdentity(rollback->file, FileIdentity(h)));
  if (ours && rollback->kind == RollbackKind::RemoveCreated) return CheckIntegrity(h, header, false, cache);
  if (SUCCEEDED(CheckIntegrity(h, header, true))) {
    // Complete or untouched as it is: the record has nothing to give this file.
    if (ours) {
      hr = RollbackEnd(path);
    } else {
      KQ_LOG_W("rollback record of another file beside a sound database");
      hr = SetRollbackAside(path);
    }
    rollback->kind = RollbackKind::None;
    if (FAILED(hr)) return WINBIO_E_DATABASE_CANT_OPEN;
    return CheckIntegrity(h, header, false, cache);
  }
  // A change cut short, of this file or of a copy of it: the record's bytes go back only when the file then
  // passes the check, so that a record never damages a file it does not repair (a file given a recycled identity
  // included).
  if (rollback->kind == RollbackKind::Restore && PassesAfterReplay(h, *rollback)) {
    if (ours) {
      KQ_LOG_I("rolling back a change cut short");
    } else {
      KQ_LOG_I("rolling back a change cut short in a copy of this database");
    }
    hr = RollbackApply(h, *rollback);
    if (SUCCEEDED(hr)) hr = RollbackEnd(path);
    rollback->kind = RollbackKind::None;
    if (FAILED(hr)) return WINBIO_E_DATABASE_CANT_OPEN;
    return CheckIntegrity(h, header, false, cache);
  }
  KQ_LOG_W("rollback record does not repair this file");
  rollback->kind = RollbackKind::None;
  hr = SetRollbackAside(path);
  if (FAILED(hr)) return hr;
  KQ_LOG_E("File check failed");
  return WINBIO_E_DATABASE_CORRUPTED;
}

}  // namespace

HRESULT RecoverUnfinishedChange(HANDLE file, LPCWSTR path, DigestCache* cache, bool recheck, bool* checked) {
  if (!path || !checked) return E_POINTER;
  *checked = false;
  // The common road: no record, or an empty one (one look at its name, no handle opened). A link where the record
  // goes is no record of any change: the next change refuses it.
  const std::u16string record = RollbackPath(path);
  WIN32_FILE_ATTRIBUTE_DATA seen{};
  const bool pending = !record.empty() && GetFileAttributesExW(record.c_str(), GetFileExInfoStandard, &seen) &&
                       !(seen.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) &&
                       (seen.nFileSizeHigh | seen.nFileSizeLow) != 0;
  if (!pending && !recheck) return S_OK;
  if (pending) KQ_LOG_W("a change left unfinished by a handle now gone: recovering it first");
  *checked = true;
  Rollback rollback;
  DatabaseFileHeader header{};
  HRESULT hr = CheckWithRollback(file, path, &rollback, &header, cache);
  // The file this handle holds passed the check when it was opened: a creation's record whose emptying was lost.
  if (rollback.kind == RollbackKind::RemoveCreated && SUCCEEDED(hr) && FAILED(RollbackEnd(path)))
    hr = WINBIO_E_DATABASE_CANT_OPEN;
  if (FAILED(hr) && cache) cache->clear();
  return hr;
}

HRESULT OpenLocked(LPCWSTR path, bool shareDelete, LockedFile* file, DatabaseFileHeader* header, DigestCache* cache) {
  if (!path || !file || !header) return E_POINTER;
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | (shareDelete ? FILE_SHARE_DELETE : 0);
  LockedFile opened;
  // A file renamed over the path while this open waited for its lock is opened again: a change must never go into
  // a file the path no longer names.
  HRESULT hr = WINBIO_E_DATABASE_LOCKED;
  const ULONGLONG start = GetTickCount64();
  for (int attempt = 0; attempt < kReopenAttempts; ++attempt) {
    hr = OpenWhenShared(path, GENERIC_READ | GENERIC_WRITE, share, start, &opened.handle);
    if (FAILED(hr)) return hr;
    if (attempt == 0) KQ_LOG_I("open database file success!");
    hr = opened.lock.Acquire(opened.handle.get());
    if (FAILED(hr)) return hr;
    if (SameFileAsPath(opened.handle.get(), path)) break;
    opened.lock.Release();
    opened.handle.reset();
    hr = WINBIO_E_DATABASE_LOCKED;
  }
  if (!opened.handle.valid()) {
    KQ_LOG_E("the database file keeps being replaced: busy");
    return hr;
  }
  DWORD high = 0;
  const DWORD low = GetFileSize(opened.handle.get(), &high);
  Rollback rollback;
  if (high == 0 && low == 0) {
    // An empty file is no database yet: a creation that has not begun writing it (a creation under way holds its
    // file alone, so that this open could not have it) or that stopped before its record was complete. A creation
    // takes it over. Only a complete record of a change may still have something to give it.
    hr = RollbackRead(path, &rollback);
    if (FAILED(hr)) return hr;
    if (rollback.kind != RollbackKind::Restore && rollback.unread != Unread::Foreign) {
      KQ_LOG_I("Database file can not find, need to create database file first!");
      return WINBIO_E_DATABASE_CANT_FIND;
    }
    rollback = Rollback{};
  }
  hr = high != 0 ? WINBIO_E_DATABASE_ALREADY_EXISTS
                 : CheckWithRollback(opened.handle.get(), path, &rollback, header, cache);
  if (rollback.kind == RollbackKind::RemoveCreated) {
    if (FAILED(hr)) {
      // A creation cut short: the file never became a database. It is emptied, under the lock, for a creation
      // to take over (a file held by other handles cannot be removed), then its record goes.
      if (FAILED(Seek(opened.handle.get(), 0)) || !SetEndOfFile(opened.handle.get()) ||
          !FlushFileBuffers(opened.handle.get())) {
        KQ_LOG_E("SetEndOfFile err: %d", GetLastError());
        return WINBIO_E_DATABASE_CANT_OPEN;
      }
      RollbackEnd(path);
      KQ_LOG_I("Database file can not find, need to create database file first!");
      return WINBIO_E_DATABASE_CANT_FIND;
    }
    if (FAILED(RollbackEnd(path))) hr = WINBIO_E_DATABASE_CANT_OPEN;
  }
  if (FAILED(hr)) return hr;
  *file = std::move(opened);
  return S_OK;
}

HRESULT _OpenDatabase(const GUID* databaseId, LPCWSTR path, HANDLE* file, DatabaseFileHeader* header) {
  if (!databaseId || !path || !file || !header) return E_POINTER;
  LockedFile opened;
  HRESULT hr = OpenLocked(path, false, &opened, header);
  if (FAILED(hr)) return hr;
  opened.lock.Release();
  *file = opened.handle.release();
  return S_OK;
}

HRESULT _PurgeDeletedRecords(LPCWSTR path) {
  if (!path) return E_POINTER;
  // The purge's handle shares deletion, so that it keeps the lock through the replace: no other handle can
  // change the file between the copy and the rename, and one that opens it meanwhile finds the new file when it
  // gets the lock (or keeps the old one in place by being open when the replace is tried).
  LockedFile database;
  DatabaseFileHeader header{};
  HRESULT hr = OpenLocked(path, true, &database, &header);
  if (FAILED(hr)) return hr;
  return PurgeOpenDatabase(database.handle.get(), path, &header);
}

}  // namespace kqstore
