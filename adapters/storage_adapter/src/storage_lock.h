// The database lock: the byte-range lock on bytes 0..79 of the database file, which belongs to one handle and goes
// with it (and with its process). Every operation holds it while it reads or writes the file.
#pragma once

#include "src/storage_format.h"

namespace kqstore {

// How long a lock held by another handle is waited for, polling, before the database is reported busy
// (WINBIO_E_DATABASE_LOCKED).
inline constexpr DWORD kLockWaitMs = 2000;
inline constexpr DWORD kLockPollMs = 10;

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
  DatabaseLock(DatabaseLock&& other) noexcept : file_(other.file_) { other.file_ = INVALID_HANDLE_VALUE; }
  DatabaseLock& operator=(DatabaseLock&& other) noexcept {
    if (this != &other) {
      Release();
      file_ = other.file_;
      other.file_ = INVALID_HANDLE_VALUE;
    }
    return *this;
  }
  // Takes the lock of `file`, waiting up to kLockWaitMs while another handle holds it: WINBIO_E_DATABASE_LOCKED
  // after that ("LockFile err %d: the database is busy"), WINBIO_E_DATABASE_READ_ERROR when the lock cannot be
  // taken at all.
  HRESULT Acquire(HANDLE file);
  void Release();
  bool held() const { return file_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE file_ = INVALID_HANDLE_VALUE;
};

}  // namespace kqstore
