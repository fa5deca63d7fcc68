// The small helpers every layer of the storage adapter shares over the database file's layout (zeroing buffers,
// sibling paths, SHA-256) and its files (positioned reads and writes, the identity of a file, opens that never
// follow a link, handles closed when they go).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/windows.h"
#include "storage_adapter/storage_layout.h"

namespace kqstore {

// Overwrites memory in a way the compiler may not drop: the barrier after the fill tells it the bytes are still
// looked at.
inline void SecureZero(void* data, size_t size) {
  if (!data || size == 0) return;
  std::memset(data, 0, size);
  __asm__ __volatile__("" : : "r"(data) : "memory");
}

template <class T>
inline void SecureZero(T& value) {
  SecureZero(&value, sizeof(value));
}

// Test hook: called with every SecureBuffer block just before it is freed (after zeroing). Null by default.
using BufferReleaseHook = void (*)(const BYTE* data, size_t size);
inline BufferReleaseHook g_bufferReleaseHook = nullptr;

// A heap block that is zeroed before it is freed, whatever it held. Allocation failure is reported, never thrown.
class SecureBuffer {
 public:
  SecureBuffer() = default;
  ~SecureBuffer() { reset(); }
  SecureBuffer(const SecureBuffer&) = delete;
  SecureBuffer& operator=(const SecureBuffer&) = delete;
  SecureBuffer(SecureBuffer&& other) noexcept : data_(other.data_), size_(other.size_) {
    other.data_ = nullptr;
    other.size_ = 0;
  }
  SecureBuffer& operator=(SecureBuffer&& other) noexcept {
    if (this != &other) {
      reset();
      data_ = other.data_;
      size_ = other.size_;
      other.data_ = nullptr;
      other.size_ = 0;
    }
    return *this;
  }

  // Replaces the block by a new zero-filled one of `size` bytes (at least one byte is allocated). False when the
  // allocation fails; the buffer is then empty. size() is the size of the block.
  bool allocate(size_t size) {
    reset();
    data_ = static_cast<BYTE*>(std::calloc(size ? size : 1, 1));
    if (!data_) return false;
    size_ = size;
    return true;
  }
  // Makes the block hold at least `size` bytes, keeping it when it is large enough already. The bytes are not
  // cleared: the caller overwrites the ones it uses. False when a new block cannot be allocated; the buffer is
  // then empty.
  bool reserve(size_t size) {
    if (data_ && size_ >= size) return true;
    reset();
    data_ = static_cast<BYTE*>(std::malloc(size ? size : 1));
    if (!data_) return false;
    size_ = size;
    return true;
  }
  void reset() {
    if (data_) {
      SecureZero(data_, size_);
      if (g_bufferReleaseHook) g_bufferReleaseHook(data_, size_);
      std::free(data_);
    }
    data_ = nullptr;
    size_ = 0;
  }
  BYTE* data() const { return data_; }
  size_t size() const { return size_; }
  bool empty() const { return data_ == nullptr; }

 private:
  BYTE* data_ = nullptr;
  size_t size_ = 0;
};

// Path of a file beside the database that belongs to it alone: the database's path in full with `extension`
// appended ("C:\\db\\x.dat" gives "C:\\db\\x.dat.tmp"), so that databases that differ only in their extension
// never share one. Empty for an empty path, or when the result would not fit in MAX_PATH - 1 characters.
std::u16string SiblingPath(const std::u16string& databasePath, const std::u16string& extension);

// Length of a zero-terminated UTF-16 path, at most `limit` (limit + 1 means longer than the limit).
size_t PathLength(LPCWSTR path, size_t limit);

// SHA-256 through CNG.
class Sha256 {
 public:
  Sha256() = default;
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  NTSTATUS begin();
  NTSTATUS update(const void* data, ULONG size);
  NTSTATUS finish(BYTE (&digest)[kDigestSize]);
  // Makes `into` a hash in this one's state (the data hashed so far); this one goes on unchanged.
  NTSTATUS duplicate(Sha256* into) const;

 private:
  void release();
  BCRYPT_ALG_HANDLE algorithm_ = nullptr;
  BCRYPT_HASH_HANDLE hash_ = nullptr;
  SecureBuffer object_;
};

// ---- Files ----

HRESULT Seek(HANDLE file, ULONGLONG offset);
// Reads `count` bytes at `offset`: position failure and read failure are WINBIO_E_DATABASE_CANT_OPEN, a short
// read WINBIO_E_DATABASE_READ_ERROR, each with the error line of the calling step.
HRESULT ReadAt(const char* step, HANDLE file, ULONGLONG offset, void* buffer, DWORD count, DWORD* got = nullptr);
// Writes `count` bytes at `offset`, optionally flushing: position and write failures are
// WINBIO_E_DATABASE_CANT_OPEN, a short write and a failed flush WINBIO_E_DATABASE_WRITE_ERROR.
HRESULT WriteAt(const char* step, HANDLE file, ULONGLONG offset, const void* buffer, DWORD count, bool flush);
bool FileSize(HANDLE file, ULONGLONG* size);
// Marks the file for deletion through its handle (it goes with the handle's last close), then closes it.
void MarkForDeletionAndClose(HANDLE file);
// The identity of an open file; zero when it cannot be told.
FILE_ID_INFO FileIdentity(HANDLE file);
inline bool SameIdentity(const FILE_ID_INFO& a, const FILE_ID_INFO& b) { return std::memcmp(&a, &b, sizeof(a)) == 0; }
// Every file of the database is opened through this: a link in the last component is refused
// (ERROR_STOPPED_ON_SYMLINK), and a file it creates is the owner's alone (0600).
HANDLE OpenNoLink(LPCWSTR path, DWORD access, DWORD share, DWORD disposition);
// True when the handle is the file that the path names now (no link followed).
bool SameFileAsPath(HANDLE file, LPCWSTR path);

// A file handle closed when it goes (or handed on with release()).
class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(HANDLE handle) : handle_(handle) {}
  ~UniqueHandle() { reset(); }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.release()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  HANDLE release() {
    const HANDLE h = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    return h;
  }
  void reset(HANDLE handle = INVALID_HANDLE_VALUE) {
    if (valid()) CloseHandle(handle_);
    handle_ = handle;
  }

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

}  // namespace kqstore
