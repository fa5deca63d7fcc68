// The open of a database at its path: the lock waited for, the file the path names once it is held, a change left
// unfinished recovered (replayed, emptied or set aside), the integrity check; the same recovery for a database already
// open, run before each of its operations; and the purge's open. The session of one operation on the database open
// on a pipeline is storage_context's.
#pragma once

#include "src/storage_file.h"

namespace kqstore {

// A handle of the database with its lock held. The lock goes first, then the handle.
struct LockedFile {
  UniqueHandle handle;
  DatabaseLock lock;
  LockedFile() = default;
  LockedFile(LockedFile&&) = default;
  LockedFile& operator=(LockedFile&& other) noexcept {
    lock = std::move(other.lock);
    handle = std::move(other.handle);
    return *this;
  }
};

// Opens of the path tried while the file keeps being replaced under them, before the database is reported busy.
inline constexpr int kReopenAttempts = 4;
// Opens the database at the path and takes its lock. The handle is the file the path names once the lock is held
// (a file replaced meanwhile is opened again, up to kReopenAttempts times, then WINBIO_E_DATABASE_LOCKED). The
// rollback record found beside it is dealt with (replayed, emptied or set aside) and the file checked. With
// shareDelete the handle lets the file be replaced while it is open (the purge's own handle). With a cache, the
// integrity check keeps the digest's states at the record starts there.
HRESULT OpenLocked(LPCWSTR path, bool shareDelete, LockedFile* file, DatabaseFileHeader* header,
                   DigestCache* cache = nullptr);
// OpenLocked, the lock released: the handle the caller keeps.
HRESULT _OpenDatabase(const GUID* databaseId, LPCWSTR path, HANDLE* file, DatabaseFileHeader* header);
// Run under the lock before every operation on a database already open. A rollback record that is not empty then
// belongs to no change in progress: every change writes and empties its record while it holds the lock, so its
// writer died (a process that stopped mid-change releases its lock with it) or the emptying was lost after a
// complete change. The open's recovery runs first, on this handle: the record is replayed when that repairs the
// file, else emptied or set aside as the open does, and the file is checked again (with a cache, its digest states
// are rebuilt). An empty or missing record costs one look at its name (no handle is opened). With recheck (the
// file failed its last check) the file is checked even without a record. *checked tells whether the file was
// checked; the result is the check's (WINBIO_E_DATABASE_CORRUPTED for a file that stays damaged).
HRESULT RecoverUnfinishedChange(HANDLE file, LPCWSTR path, DigestCache* cache, bool recheck, bool* checked);
// Rewrites the database at the path without its deleted records (PurgeOpenDatabase on a handle of its own, opened
// and locked as OpenLocked does); a database without deleted records is left as it is. WINBIO_E_DATABASE_LOCKED
// when another handle holds the lock past the wait or keeps the file open (nothing changes then).
HRESULT _PurgeDeletedRecords(LPCWSTR path);

}  // namespace kqstore
