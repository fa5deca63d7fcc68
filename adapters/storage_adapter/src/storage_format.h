// The template database file: byte layout, limits and the small helpers every layer of the storage adapter
// shares (zeroing buffers, sibling paths, SHA-256).
//
// Layout, all integers little-endian, GUIDs in their in-memory form:
//   [0, 1024)        protected integrity block: u32 L (<= 1020), L bytes of protected DatabaseProtectedData, zeros
//   [1024, 1104)     DatabaseFileHeader
//   [1104, end)      records back to back: DatabaseRecordHeader, n u32 index values, T template bytes, P payload
// The integrity digest covers [1024, end offset); bytes past the end offset are not part of the database.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/windows.h"
#include "platform/winbio.h"

static_assert(std::endian::native == std::endian::little, "the database file is little-endian");

namespace kqstore {

inline constexpr ULONGLONG kBlockOffset = 0;
inline constexpr DWORD kBlockSize = 1024;
inline constexpr DWORD kMaxBlobLength = kBlockSize - 4;
inline constexpr ULONGLONG kHeaderOffset = 1024;
inline constexpr DWORD kHeaderSize = 80;
inline constexpr ULONGLONG kFirstRecordOffset = kHeaderOffset + kHeaderSize;  // 1104
inline constexpr DWORD kRecordHeaderSize = 152;
inline constexpr DWORD kLockLength = 80;                 // bytes 0..79 carry the database lock
inline constexpr ULONGLONG kEndOffsetLimit = 0x80000000ull;  // the end offset stays below 2 GiB
inline constexpr ULONGLONG kCapacity = 100;              // the database is sized for 100 records
inline constexpr DWORD kDigestSize = 32;
inline constexpr DWORD kHashChunk = 1u << 16;       // bytes read per step of the integrity digest
inline constexpr DWORD kVersionMajor = 1;
inline constexpr DWORD kVersionMinor = 0;
inline constexpr DWORD kRecordDeleted = 0x1;
inline constexpr size_t kMaxPathChars = MAX_PATH;        // path characters kept, terminating zero excluded

struct DatabaseFileHeader {
  GUID format;
  DWORD versionMajor;
  DWORD versionMinor;
  ULONGLONG indexElementCount;
  DWORD factor;
  GUID databaseId;
  DWORD zero;
  ULONGLONG endOffset;
  ULONGLONG recordCount;   // deleted records included
  ULONGLONG deletedCount;
};
static_assert(sizeof(DatabaseFileHeader) == kHeaderSize);
static_assert(offsetof(DatabaseFileHeader, versionMajor) == 16);
static_assert(offsetof(DatabaseFileHeader, versionMinor) == 20);
static_assert(offsetof(DatabaseFileHeader, indexElementCount) == 24);
static_assert(offsetof(DatabaseFileHeader, factor) == 32);
static_assert(offsetof(DatabaseFileHeader, databaseId) == 36);
static_assert(offsetof(DatabaseFileHeader, zero) == 52);
static_assert(offsetof(DatabaseFileHeader, endOffset) == 56);
static_assert(offsetof(DatabaseFileHeader, recordCount) == 64);
static_assert(offsetof(DatabaseFileHeader, deletedCount) == 72);

struct DatabaseRecordHeader {
  DWORD flags;  // bit 0: deleted
  DWORD zero1;
  ULONGLONG recordSize;  // 152 + 4n + T + P
  WINBIO_IDENTITY identity;
  UCHAR subFactor;
  UCHAR zero2[3];
  ULONGLONG ignored;  // written as zero, never read
  ULONGLONG indexElementCount;
  ULONGLONG zero3;
  ULONGLONG templateSize;
  ULONGLONG zero4;
  ULONGLONG payloadSize;
  ULONGLONG storedTemplateSize;  // equal to templateSize; reads are sized with it
};
static_assert(sizeof(DatabaseRecordHeader) == kRecordHeaderSize);
static_assert(offsetof(DatabaseRecordHeader, recordSize) == 8);
static_assert(offsetof(DatabaseRecordHeader, identity) == 16);
static_assert(offsetof(DatabaseRecordHeader, subFactor) == 92);
static_assert(offsetof(DatabaseRecordHeader, ignored) == 96);
static_assert(offsetof(DatabaseRecordHeader, indexElementCount) == 104);
static_assert(offsetof(DatabaseRecordHeader, templateSize) == 120);
static_assert(offsetof(DatabaseRecordHeader, payloadSize) == 136);
static_assert(offsetof(DatabaseRecordHeader, storedTemplateSize) == 144);

struct DatabaseProtectedData {
  BYTE reserved[32];
  BYTE digest[kDigestSize];
  ULONGLONG digestLength;
};
static_assert(sizeof(DatabaseProtectedData) == 72);
static_assert(offsetof(DatabaseProtectedData, digest) == 32);
static_assert(offsetof(DatabaseProtectedData, digestLength) == 64);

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

 private:
  void release();
  BCRYPT_ALG_HANDLE algorithm_ = nullptr;
  BCRYPT_HASH_HANDLE hash_ = nullptr;
  SecureBuffer object_;
};

}  // namespace kqstore
