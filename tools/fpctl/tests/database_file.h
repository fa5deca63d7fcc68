// The live records of a template database file, walked with the storage adapter's own record layout: what the
// end-to-end tests compare after every step that changes the database.
#pragma once

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/winbio.h"
#include "storage_adapter/storage_layout.h"

namespace fpctl {

inline bool SameIdentity(const WINBIO_IDENTITY& a, const WINBIO_IDENTITY& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

struct LiveRecord {
  WINBIO_IDENTITY identity{};
  WINBIO_BIOMETRIC_SUBTYPE subFactor = 0;
  bool operator==(const LiveRecord& o) const { return SameIdentity(identity, o.identity) && subFactor == o.subFactor; }
};

// The live records of the database file, walked with the storage adapter's layout; an empty list when the walk
// finds the file inconsistent (the test then fails on the comparison).
inline std::vector<LiveRecord> ReadLiveRecords(const std::string& path) {
  using Bytes = std::vector<std::uint8_t>;
  std::ifstream in(path, std::ios::binary);
  const Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<LiveRecord> live;
  if (file.size() < kqstore::kFirstRecordOffset) return live;
  kqstore::DatabaseFileHeader header{};
  std::memcpy(&header, file.data() + kqstore::kHeaderOffset, sizeof header);
  if (header.endOffset > file.size()) return live;
  ULONGLONG offset = kqstore::kFirstRecordOffset;
  for (ULONGLONG n = 0; n < header.recordCount; ++n) {
    kqstore::DatabaseRecordHeader record{};
    if (offset + sizeof record > header.endOffset) return {};
    std::memcpy(&record, file.data() + offset, sizeof record);
    if (record.recordSize < sizeof record) return {};
    if ((record.flags & kqstore::kRecordDeleted) == 0) live.push_back({record.identity, record.subFactor});
    offset += record.recordSize;
  }
  return live;
}

}  // namespace fpctl
