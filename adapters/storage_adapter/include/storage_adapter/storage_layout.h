// The template database file's byte layout and limits: what the adapter writes, and what a reader of the file
// (a test that checks the file without the adapter) walks.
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
inline constexpr DWORD kLockLength = 80;                     // bytes 0..79 carry the database lock
inline constexpr ULONGLONG kEndOffsetLimit = 0x80000000ull;  // the end offset stays below 2 GiB
inline constexpr ULONGLONG kCapacity = 100;                  // the database is sized for 100 records
inline constexpr DWORD kDigestSize = 32;
// Bytes read per step of the integrity digest: large enough that the reads' own cost stays small beside the
// hash (a quarter of what 64 KiB steps cost), small enough to stay in the processor's cache between the read and
// the hash.
inline constexpr DWORD kHashChunk = 1u << 18;
inline constexpr DWORD kVersionMajor = 1;
inline constexpr DWORD kVersionMinor = 0;
inline constexpr DWORD kRecordDeleted = 0x1;
inline constexpr size_t kMaxPathChars = MAX_PATH;  // path characters kept, terminating zero excluded

struct DatabaseFileHeader {
  GUID format;
  DWORD versionMajor;
  DWORD versionMinor;
  ULONGLONG indexElementCount;
  DWORD factor;
  GUID databaseId;
  DWORD zero;
  ULONGLONG endOffset;
  ULONGLONG recordCount;  // deleted records included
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

}  // namespace kqstore
