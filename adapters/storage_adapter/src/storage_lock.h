// The turns of the handles of one database: the database lock with its queue, and the opens of a file that another
// handle holds alone. Every wait for another handle of the database is the one bounded wait below (WaitBounded).
//
// The database lock is the byte-range lock on bytes 0..79 of the database file, which belongs to one handle and goes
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

// How long another handle is waited for (a lock held, a turn ahead, a file held alone), before the database is
// reported busy (WINBIO_E_DATABASE_LOCKED).
inline constexpr DWORD kLockWaitMs = 2000;
// How often a waiter looks again.
inline constexpr DWORD kLockPollMs = 1;
// The queue's tickets: ticket t is the byte at kQueueBase + t. Far past the 4 GiB a database file can reach.
inline constexpr ULONGLONG kQueueBase = 1ull << 40;
inline constexpr ULONGLONG kQueueTickets = 1ull << 40;

// The one bounded wait for another handle of the database: `attempt` is tried, kLockPollMs apart, until it returns
// true (done: it keeps its own result) or kLockWaitMs have passed since `start` (false: the caller reports the
// database busy).
template <typename Attempt>
bool WaitBounded(ULONGLONG start, Attempt&& attempt) {
  for (;;) {
    if (attempt()) return true;
    if (GetTickCount64() - start >= kLockWaitMs) return false;
    Sleep(kLockPollMs);
  }
}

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
  // Gives the ticket up.
  void Leave();

  HANDLE file_ = INVALID_HANDLE_VALUE;
  ULONGLONG ticket_ = 0;
};

// The result of a failed open of the database file with this system error: WINBIO_E_DATABASE_CANT_FIND (with its
// information line) when it is not there, else WINBIO_E_DATABASE_CANT_OPEN (with an error line).
HRESULT OpenFailure(DWORD error);
// Opens the database file at the path; while a handle that shares nothing has it (a creation writing it or just
// letting it go, an erase) waits in the bounded wait from `start`, then WINBIO_E_DATABASE_LOCKED. Any other failure
// is OpenFailure's answer.
HRESULT OpenWhenShared(LPCWSTR path, DWORD access, DWORD share, ULONGLONG start, UniqueHandle* opened);
// Makes the file at the path, held by this handle alone (no sharing) until it is closed: another open of it fails
// (and waits) while the new database is written, so that no one sees it half made. An empty file found there is a
// creation that never began writing (its creator stopped, or lost the file for an instant to an open elsewhere before
// it held it alone): it is taken over once it can be held alone. WINBIO_E_DATABASE_ALREADY_EXISTS when a file that
// holds bytes is there (another creation won), WINBIO_E_DATABASE_LOCKED when an empty one stays held elsewhere past
// the bounded wait, WINBIO_E_DATABASE_CANT_CREATE when it cannot be made.
HRESULT CreateAlone(LPCWSTR path, UniqueHandle* created);

}  // namespace kqstore
