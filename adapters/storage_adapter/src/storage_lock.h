// The turns of the handles of one database: the database lock with its queue, and the opens of a file that another
// handle holds alone. Every wait for another handle of the database is the one bounded wait below (WaitBounded).
//
// The database lock is the byte-range lock on bytes 0..79 of the database file, which belongs to one handle and goes
// with it (and with its process). Every operation holds it while it reads or writes the file.
//
// Handles that want it take turns: each takes a ticket, one byte of the file locked far past any byte the file can
// hold (kQueueBase on; the file's bytes and format are untouched), one past the highest ticket held, and takes the
// lock when no lower ticket it defers to is held any more. A ticket is a lock like any other: it goes with its handle,
// so that a process killed while it waits or holds the lock blocks no one. A process that is stopped while it waits
// (Ctrl-Z, SIGSTOP, a debugger) keeps its ticket, so a waiter does not defer to a lower ticket for ever:
// - not once that ticket is older than the bounded wait: a waiter that is running gives its ticket up by then. Each
//   waiter stamps its ticket with the time it took it (one more byte locked, at kStampBase + ticket * kStampSpan +
//   the time in ms modulo kStampSpan), which the others read;
// - not once it has seen the lock free, with that ticket still held, for kMissedTurnMs: a waiter that is running
//   takes a free lock within a poll or two.
// Among waiters that are running, the order is the order of their tickets. A handle outside the queue that holds
// bytes 0..79 is waited for in the same bounded wait.
#pragma once

#include <vector>

#include "src/storage_format.h"

namespace kqstore {

// How long another handle is waited for (a lock held, a turn ahead, a file held alone), before the database is
// reported busy (WINBIO_E_DATABASE_LOCKED).
inline constexpr DWORD kLockWaitMs = 2000;
// How often a waiter looks again.
inline constexpr DWORD kLockPollMs = 1;
// How long a waiter ahead may let the free lock pass before it is passed over.
inline constexpr DWORD kMissedTurnMs = 200;
// The queue's tickets: ticket t is the byte at kQueueBase + t. Far past the 4 GiB a database file can reach.
inline constexpr ULONGLONG kQueueBase = 1ull << 40;
inline constexpr ULONGLONG kQueueTickets = 1ull << 40;
// The tickets' time stamps: ticket t (below kStampedTickets) owns kStampSpan bytes from kStampBase + t * kStampSpan.
inline constexpr ULONGLONG kStampBase = kQueueBase + kQueueTickets;
inline constexpr ULONGLONG kStampSpan = 1ull << 32;
inline constexpr ULONGLONG kStampedTickets = 1ull << 20;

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
  DatabaseLock(DatabaseLock&& other) noexcept : file_(other.file_), ticket_(other.ticket_), stamp_(other.stamp_) {
    other.file_ = INVALID_HANDLE_VALUE;
  }
  DatabaseLock& operator=(DatabaseLock&& other) noexcept {
    if (this != &other) {
      Release();
      file_ = other.file_;
      ticket_ = other.ticket_;
      stamp_ = other.stamp_;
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
  // Gives the ticket (and its stamp) up.
  void Leave();

  HANDLE file_ = INVALID_HANDLE_VALUE;
  ULONGLONG ticket_ = 0;
  ULONGLONG stamp_ = 0;  // offset of the ticket's time stamp, 0 for none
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
