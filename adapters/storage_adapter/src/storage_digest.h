// The integrity digest over [1024, end offset) and the SHA-256 states kept at record starts while a database is
// open, so that a record rewritten in place is hashed from its own start on (the bytes before it, the header
// included, are unchanged).
#pragma once

#include <memory>
#include <vector>

#include "src/storage_format.h"

namespace kqstore {

// The digest's state after hashing [1024, offset).
struct DigestMark {
  ULONGLONG offset = 0;
  std::unique_ptr<Sha256> state;  // the hash object is not movable
};

// The states kept for one file and the integrity block they led to, as this process last wrote or checked it (raw
// bytes): any other block means the file changed through another handle since, and they are rebuilt from a whole
// hash. At most kMaxDigestMarks states are kept (every k-th record start past that many records).
struct DigestCache {
  FILE_ID_INFO file{};
  BYTE block[kBlockSize] = {};    // the raw integrity block as this process last wrote it
  DatabaseProtectedData plain{};  // its content
  std::vector<DigestMark> marks;  // ascending offsets
  bool valid = false;
  ~DigestCache() { clear(); }
  void clear() {
    marks.clear();
    SecureZero(block, sizeof(block));
    SecureZero(plain);
    file = {};
    valid = false;
  }
  // True when the states belong to this file and this raw block.
  bool Matches(const FILE_ID_INFO& identity, const BYTE (&raw)[kBlockSize]) const {
    return valid && SameIdentity(file, identity) && std::memcmp(block, raw, kBlockSize) == 0;
  }
  // The last kept state at or before `offset` (null: none, hash from 1024).
  const DigestMark* StateAtOrBefore(ULONGLONG offset) const {
    const DigestMark* from = nullptr;
    for (const DigestMark& m : marks)
      if (m.offset <= offset) from = &m;
    return from;
  }
  // After a hash that started from `from` (null: from 1024): the states up to it stay, the later ones are `later`.
  void Replace(const DigestMark* from, std::vector<DigestMark>&& later) {
    size_t kept = 0;
    while (from && kept < marks.size() && marks[kept].offset <= from->offset) ++kept;
    marks.resize(kept);
    for (DigestMark& m : later) marks.push_back(std::move(m));
  }
};
inline constexpr size_t kMaxDigestMarks = 128;

// The digest of [1024, end): from `from`, a state after [1024, start), or from scratch at 1024 (start 1024, no
// state). With `marks`, the states at the offsets of `starts` past start are kept there (a bounded share of them).
HRESULT DigestRange(HANDLE file, const Sha256* from, ULONGLONG start, ULONGLONG end,
                    const std::vector<ULONGLONG>* starts, std::vector<DigestMark>* marks, BYTE (&digest)[kDigestSize]);

}  // namespace kqstore
