#include "src/storage_lock.h"

#include "common/kq_log.h"

namespace kqstore {
namespace {

BOOL LockRange(HANDLE file, ULONGLONG offset, ULONGLONG length, bool exclusive) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  const DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
  return LockFileEx(file, flags, 0, static_cast<DWORD>(length), static_cast<DWORD>(length >> 32), &at);
}

BOOL UnlockRange(HANDLE file, ULONGLONG offset, ULONGLONG length) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return UnlockFileEx(file, 0, static_cast<DWORD>(length), static_cast<DWORD>(length >> 32), &at);
}

// Does another handle hold a ticket in [first, first + count)? Looked at with a shared lock over the range, which
// only a ticket (an exclusive lock) refuses; other waiters' looks are shared too.
bool TicketHeld(HANDLE file, ULONGLONG first, ULONGLONG count) {
  if (count == 0) return false;
  if (!LockRange(file, kQueueBase + first, count, false)) return true;
  UnlockRange(file, kQueueBase + first, count);
  return false;
}

// One past the highest ticket held by another handle; 0 when none is. The highest is found by halving: "a ticket
// held in [x, end)" holds for every x up to the highest and for none past it.
ULONGLONG NextTicket(HANDLE file) {
  if (!TicketHeld(file, 0, kQueueTickets)) return 0;
  // Tickets are small while the queue empties now and then: the bound is found by doubling from 1.
  ULONGLONG low = 0, high = 1;  // a ticket held in [low, end), none in [high, end)
  while (high < kQueueTickets && TicketHeld(file, high, kQueueTickets - high)) {
    low = high;
    high = high * 2 < kQueueTickets ? high * 2 : kQueueTickets;
  }
  while (high - low > 1) {
    const ULONGLONG middle = low + (high - low) / 2;
    if (TicketHeld(file, middle, kQueueTickets - middle)) {
      low = middle;
    } else {
      high = middle;
    }
  }
  return high;
}

}  // namespace

HRESULT _LockDatabase(HANDLE file) {
  if (LockFile(file, 0, 0, kLockLength, 0)) return S_OK;
  KQ_LOG_E("LockFile err %d", GetLastError());
  return WINBIO_E_DATABASE_READ_ERROR;
}

HRESULT _UnlockDatabase(HANDLE file) {
  if (!UnlockFile(file, 0, 0, kLockLength, 0)) {
    KQ_LOG_E("UnlockFile err %d", GetLastError());
    return WINBIO_E_DATABASE_READ_ERROR;
  }
  return S_OK;
}

HRESULT DatabaseLock::Acquire(HANDLE file) {
  Release();
  // A handle that cannot lock at all (not a file, closed) fails at once.
  if (LockRange(file, kQueueBase, kQueueTickets, false)) {
    UnlockRange(file, kQueueBase, kQueueTickets);
  } else if (GetLastError() != ERROR_LOCK_VIOLATION) {
    KQ_LOG_E("LockFile err %d", GetLastError());
    return WINBIO_E_DATABASE_READ_ERROR;
  }
  const ULONGLONG start = GetTickCount64();
  auto busy = [&] { return GetTickCount64() - start >= kLockWaitMs; };
  // A ticket: one past the highest held. Another handle that took that one meanwhile makes this one look again.
  ULONGLONG ticket = 0;
  for (;;) {
    ticket = NextTicket(file);
    if (ticket < kQueueTickets && LockRange(file, kQueueBase + ticket, 1, true)) break;
    const DWORD error = GetLastError();
    if (ticket < kQueueTickets && error != ERROR_LOCK_VIOLATION) {
      KQ_LOG_E("LockFile err %d", error);
      return WINBIO_E_DATABASE_READ_ERROR;
    }
    if (busy()) {
      KQ_LOG_E("LockFile err %d: the database is busy", static_cast<int>(ERROR_LOCK_VIOLATION));
      return WINBIO_E_DATABASE_LOCKED;
    }
  }
  // The handles ahead, then a holder outside the queue.
  DWORD error = ERROR_LOCK_VIOLATION;
  for (;;) {
    if (!TicketHeld(file, 0, ticket)) {
      if (LockFile(file, 0, 0, kLockLength, 0)) {
        file_ = file;
        ticket_ = ticket;
        return S_OK;
      }
      error = GetLastError();
      if (error != ERROR_LOCK_VIOLATION) {
        KQ_LOG_E("LockFile err %d", error);
        break;
      }
    }
    if (busy()) {
      KQ_LOG_E("LockFile err %d: the database is busy", error);
      break;
    }
    Sleep(kLockPollMs);
  }
  UnlockRange(file, kQueueBase + ticket, 1);
  return error == ERROR_LOCK_VIOLATION ? WINBIO_E_DATABASE_LOCKED : WINBIO_E_DATABASE_READ_ERROR;
}

void DatabaseLock::Release() {
  if (file_ == INVALID_HANDLE_VALUE) return;
  _UnlockDatabase(file_);
  UnlockRange(file_, kQueueBase + ticket_, 1);
  file_ = INVALID_HANDLE_VALUE;
}

}  // namespace kqstore
