#include "src/storage_lock.h"

#include "common/kq_log.h"

namespace kqstore {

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
  const ULONGLONG start = GetTickCount64();
  for (;;) {
    if (LockFile(file, 0, 0, kLockLength, 0)) {
      file_ = file;
      return S_OK;
    }
    const DWORD error = GetLastError();
    if (error != ERROR_LOCK_VIOLATION) {
      KQ_LOG_E("LockFile err %d", error);
      return WINBIO_E_DATABASE_READ_ERROR;
    }
    // Another handle holds it: a change in progress elsewhere, waited for a while.
    if (GetTickCount64() - start >= kLockWaitMs) {
      KQ_LOG_E("LockFile err %d: the database is busy", error);
      return WINBIO_E_DATABASE_LOCKED;
    }
    Sleep(kLockPollMs);
  }
}

void DatabaseLock::Release() {
  if (file_ == INVALID_HANDLE_VALUE) return;
  _UnlockDatabase(file_);
  file_ = INVALID_HANDLE_VALUE;
}

}  // namespace kqstore
