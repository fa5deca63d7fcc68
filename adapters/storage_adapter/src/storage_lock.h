// The database lock: the byte-range lock on bytes 0..79 of the database file, which belongs to one handle and goes
// with it (and with its process). Every operation holds it while it reads or writes the file.
//
// Handles that want it take turns: each takes a ticket, one byte of the file locked far past any byte the file can
// hold (kQueueBase on; the file's bytes and format are untouched), one past the highest ticket held, and takes the
// lock when no lower ticket is held any more. A ticket is a lock like any other: it goes with its handle, so that a
// process killed while it waits or holds the lock blocks no one. A handle outside the queue that holds bytes 0..79
// is waited for in the same bounded wait.
#pragma once

#include "src/storage_format.h"

namespace kqstore {

// How long a lock held by another handle is waited for, before the database is reported busy
// (WINBIO_E_DATABASE_LOCKED).
inline constexpr DWORD kLockWaitMs = 2000;
// How often a waiter looks whether its turn has come (and whether a holder outside the queue let go).
inline constexpr DWORD kLockPollMs = 1;
// The queue's tickets: ticket t is the byte at kQueueBase + t. Far past the 4 GiB a database file can reach.
inline constexpr ULONGLONG kQueueBase = 1ull << 40;
inline constexpr ULONGLONG kQueueTickets = 1ull << 40;

// One try: LockFile on bytes 0..79 (exclusive, no wait); "LockFile err %d" and WINBIO_E_DATABASE_READ_ERROR when
// it fails.
HRESULT _LockDatabase(HANDLE file);
HRESULT _UnlockDatabase(HANDLE file);

// The lock of one handle, released when this goes (or at Release()).
class DatabaseLock {
 public:
  DatabaseLock() = default;
  ~DatabaseLock() { Release(); }
  DatabaseLock(const DatabaseLock&) = delete;
  DatabaseLock& operator=(const DatabaseLock&) = delete;
  DatabaseLock(DatabaseLock&& other) noexcept : file_(other.file_), ticket_(other.ticket_) {
    other.file_ = INVALID_HANDLE_VALUE;
  }
  DatabaseLock& operator=(DatabaseLock&& other) noexcept {
    if (this != &other) {
      Release();
      file_ = other.file_;
      ticket_ = other.ticket_;
      other.file_ = INVALID_HANDLE_VALUE;
    }
    return *this;
  }
  // Takes the lock of `file` in turn, waiting up to kLockWaitMs in all for the handles ahead (and for a holder
  // outside the queue): WINBIO_E_DATABASE_LOCKED after that ("LockFile err %d: the database is busy"),
  // WINBIO_E_DATABASE_READ_ERROR when the lock cannot be taken at all.
  HRESULT Acquire(HANDLE file);
  void Release();
  bool held() const { return file_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE file_ = INVALID_HANDLE_VALUE;
  ULONGLONG ticket_ = 0;
};

}  // namespace kqstore
