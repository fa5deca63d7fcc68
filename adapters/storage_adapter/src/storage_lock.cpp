#include "src/storage_lock.h"

#include <algorithm>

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

// Does another handle hold a byte of [offset, offset + count) exclusively (a ticket, a stamp, the lock)? Looked at
// with a shared lock over the range, which only an exclusive lock refuses; other waiters' looks are shared too.
bool HeldIn(HANDLE file, ULONGLONG offset, ULONGLONG count) {
  if (count == 0) return false;
  if (!LockRange(file, offset, count, false)) return true;
  UnlockRange(file, offset, count);
  return false;
}

bool TicketHeld(HANDLE file, ULONGLONG first, ULONGLONG count) { return HeldIn(file, kQueueBase + first, count); }

// The lowest byte held in [offset, offset + count), found by halving; `count` when none is.
ULONGLONG LowestHeld(HANDLE file, ULONGLONG offset, ULONGLONG count) {
  if (!HeldIn(file, offset, count)) return count;
  ULONGLONG low = 0, high = count;  // a byte held in [low, high), none before low
  while (high - low > 1) {
    const ULONGLONG middle = low + (high - low) / 2;
    if (HeldIn(file, offset + low, middle - low)) {
      high = middle;
    } else {
      low = middle;
    }
  }
  return low;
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

ULONGLONG StampSpanOf(ULONGLONG ticket) { return kStampBase + ticket * kStampSpan; }

// The handles ahead of one waiter: the tickets below its own that it still defers to. A ticket is passed over once
// it is older than the bounded wait, or once it has let the free lock pass for kMissedTurnMs (its holder does not
// run). Ticket numbers below a ticket held are never handed out again while it is held, so what is learnt of one
// holds for the whole wait.
class Turn {
 public:
  Turn(HANDLE file, ULONGLONG ticket) : file_(file), ticket_(ticket) {}

  // True while a ticket this waiter defers to is held.
  bool Ahead() {
    const ULONGLONG now = GetTickCount64();
    for (ULONGLONG from = 0; from < ticket_;) {
      const ULONGLONG t = from + LowestHeld(file_, kQueueBase + from, ticket_ - from);
      if (t >= ticket_) return false;
      if (!PassedOver(t, now)) return true;
      from = t + 1;
    }
    return false;
  }

 private:
  bool PassedOver(ULONGLONG t, ULONGLONG now) {
    if (std::find(passed_.begin(), passed_.end(), t) != passed_.end()) return true;
    DWORD age = 0;
    if (Age(t, now, &age) && age >= kLockWaitMs) {
      KQ_LOG_I("a waiter ahead has held its turn for %u ms: passed over", static_cast<unsigned>(age));
      passed_.push_back(t);
      return true;
    }
    // Its holder takes the lock as soon as it is free, when it runs. Looked at with a shared lock, as the tickets;
    // the lock held again (by a holder outside the queue) starts the count anew: only a free lock let pass counts.
    if (HeldIn(file_, 0, kLockLength)) {
      watched_ = kQueueTickets;
      return false;
    }
    if (watched_ != t) {
      watched_ = t;
      since_ = now;
      return false;
    }
    if (now - since_ < kMissedTurnMs) return false;
    KQ_LOG_I("a waiter ahead let the free lock pass for %u ms: passed over", static_cast<unsigned>(now - since_));
    passed_.push_back(t);
    return true;
  }

  // How long ticket t has been held, from its stamp; false when it has none (yet).
  bool Age(ULONGLONG t, ULONGLONG now, DWORD* age) {
    if (t >= kStampedTickets) return false;
    auto known = std::find_if(stamps_.begin(), stamps_.end(), [&](const Stamp& s) { return s.ticket == t; });
    if (known == stamps_.end()) {
      const ULONGLONG at = LowestHeld(file_, StampSpanOf(t), kStampSpan);
      if (at == kStampSpan) return false;
      stamps_.push_back({t, static_cast<DWORD>(at)});
      known = stamps_.end() - 1;
    }
    *age = static_cast<DWORD>(now) - known->time;  // modulo 2^32
    return true;
  }

  struct Stamp {
    ULONGLONG ticket;
    DWORD time;  // ms modulo 2^32
  };
  HANDLE file_;
  ULONGLONG ticket_;
  std::vector<ULONGLONG> passed_;
  std::vector<Stamp> stamps_;
  ULONGLONG watched_ = kQueueTickets;  // the ticket seen letting the lock pass, free all along since since_
  ULONGLONG since_ = 0;
};

// The size of the file at the path from one look at its name; false when there is none.
bool SizeAtPath(LPCWSTR path, ULONGLONG* size) {
  WIN32_FILE_ATTRIBUTE_DATA seen{};
  if (!GetFileAttributesExW(path, GetFileExInfoStandard, &seen)) return false;
  *size = (static_cast<ULONGLONG>(seen.nFileSizeHigh) << 32) | seen.nFileSizeLow;
  return true;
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
  DWORD error = ERROR_LOCK_VIOLATION;
  // A ticket: one past the highest held. Another handle that took that one meanwhile makes this one look again.
  ULONGLONG ticket = 0;
  bool queued = false;
  if (!WaitBounded(start, [&] {
        ticket = NextTicket(file);
        if (ticket >= kQueueTickets) return false;
        queued = LockRange(file, kQueueBase + ticket, 1, true);
        error = queued ? ERROR_SUCCESS : GetLastError();
        return queued || error != ERROR_LOCK_VIOLATION;
      })) {
    KQ_LOG_E("LockFile err %d: the database is busy", static_cast<int>(ERROR_LOCK_VIOLATION));
    return WINBIO_E_DATABASE_LOCKED;
  }
  if (!queued) {
    KQ_LOG_E("LockFile err %d", error);
    return WINBIO_E_DATABASE_READ_ERROR;
  }
  // Stamped with the time it was taken; a ticket without a stamp is only passed over when it misses its turn.
  ULONGLONG stamp = 0;
  if (ticket < kStampedTickets) {
    stamp = StampSpanOf(ticket) + (GetTickCount64() & (kStampSpan - 1));
    if (!LockRange(file, stamp, 1, true)) stamp = 0;
  }
  // The handles ahead, then a holder outside the queue.
  Turn turn(file, ticket);
  bool locked = false;
  error = ERROR_LOCK_VIOLATION;
  const bool done = WaitBounded(start, [&] {
    if (turn.Ahead()) return false;
    locked = LockFile(file, 0, 0, kLockLength, 0);
    error = locked ? ERROR_SUCCESS : GetLastError();
    return locked || error != ERROR_LOCK_VIOLATION;
  });
  file_ = file;
  ticket_ = ticket;
  stamp_ = stamp;
  if (locked) return S_OK;
  Leave();
  if (done) {
    KQ_LOG_E("LockFile err %d", error);
    return WINBIO_E_DATABASE_READ_ERROR;
  }
  KQ_LOG_E("LockFile err %d: the database is busy", error);
  return WINBIO_E_DATABASE_LOCKED;
}

void DatabaseLock::Release() {
  if (file_ == INVALID_HANDLE_VALUE) return;
  _UnlockDatabase(file_);
  Leave();
}

void DatabaseLock::Leave() {
  // The stamp goes before the ticket, so that a later holder of the same ticket is never seen with this stamp.
  if (stamp_) UnlockRange(file_, stamp_, 1);
  UnlockRange(file_, kQueueBase + ticket_, 1);
  file_ = INVALID_HANDLE_VALUE;
}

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
  DWORD error = ERROR_SUCCESS;
  if (!WaitBounded(start, [&] {
        opened->reset(OpenNoLink(path, access, share, OPEN_EXISTING));
        error = opened->valid() ? ERROR_SUCCESS : GetLastError();
        return error != ERROR_SHARING_VIOLATION;
      })) {
    KQ_LOG_E("CreateFile fail err: %d: the database is busy", error);
    return WINBIO_E_DATABASE_LOCKED;
  }
  return error == ERROR_SUCCESS ? S_OK : OpenFailure(error);
}

HRESULT CreateAlone(LPCWSTR path, UniqueHandle* created) {
  if (!path || !created) return E_POINTER;
  HRESULT hr = S_OK;
  DWORD error = ERROR_SUCCESS;
  // One look: done (made, taken over, or another creation's file found), or held elsewhere for now (a creation that
  // is taking it over, an open that looks at it for an instant). A file made or emptied meanwhile is looked at again
  // at once.
  auto look = [&] {
    for (;;) {
      ULONGLONG size = 0;
      if (SizeAtPath(path, &size)) {
        if (size != 0) {
          KQ_LOG_I("The special file is exist!");
          hr = WINBIO_E_DATABASE_ALREADY_EXISTS;
          return true;
        }
        created->reset(OpenNoLink(path, GENERIC_READ | GENERIC_WRITE | DELETE, 0, OPEN_EXISTING));
        if (created->valid()) {
          if (FileSize(created->get(), &size) && size == 0) {
            KQ_LOG_I("an empty file is at the database's path: taken over");
            return true;
          }
          created->reset();
          continue;  // written since
        }
        error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND) continue;  // gone since: made anew
      } else {
        created->reset(OpenNoLink(path, GENERIC_READ | GENERIC_WRITE | DELETE, 0, CREATE_NEW));
        if (created->valid()) {
          KQ_LOG_I("Create database file success!");
          return true;
        }
        error = GetLastError();
        if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;  // made by another creation
      }
      if (error == ERROR_SHARING_VIOLATION) return false;
      KQ_LOG_E("CreateFile fail err: %d", error);
      hr = WINBIO_E_DATABASE_CANT_CREATE;
      return true;
    }
  };
  if (!WaitBounded(GetTickCount64(), look)) {
    KQ_LOG_E("CreateFile fail err: %d: the database is busy", error);
    return WINBIO_E_DATABASE_LOCKED;
  }
  return hr;
}

}  // namespace kqstore
