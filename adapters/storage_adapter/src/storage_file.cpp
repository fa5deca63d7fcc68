#include "src/storage_file.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "common/kq_log.h"
#include "src/storage_variant.h"

namespace kqstore {
namespace {

HRESULT Seek(HANDLE file, ULONGLONG offset) {
  LARGE_INTEGER to{};
  to.QuadPart = static_cast<LONGLONG>(offset);
  return SetFilePointerEx(file, to, nullptr, FILE_BEGIN) ? S_OK : E_FAIL;
}

// Reads `count` bytes at `offset`: position failure and read failure are WINBIO_E_DATABASE_CANT_OPEN, a short
// read WINBIO_E_DATABASE_READ_ERROR, each with the error line of the calling step.
HRESULT ReadAt(const char* step, HANDLE file, ULONGLONG offset, void* buffer, DWORD count, DWORD* got = nullptr) {
  DWORD read = 0;
  if (got) *got = 0;
  if (FAILED(Seek(file, offset))) {
    KQ_LOG_E_IN(step, "SetFilePointer Error %d", GetLastError());
    return WINBIO_E_DATABASE_CANT_OPEN;
  }
  if (!ReadFile(file, buffer, count, &read, nullptr)) {
    KQ_LOG_E_IN(step, "ReadFile Error %d", GetLastError());
    return WINBIO_E_DATABASE_CANT_OPEN;
  }
  if (got) *got = read;
  if (read != count) {
    KQ_LOG_E_IN(step, "read size %d(require %d)", static_cast<int>(read), static_cast<int>(count));
    return WINBIO_E_DATABASE_READ_ERROR;
  }
  return S_OK;
}

// Writes `count` bytes at `offset`, optionally flushing: position and write failures are
// WINBIO_E_DATABASE_CANT_OPEN, a short write and a failed flush WINBIO_E_DATABASE_WRITE_ERROR.
HRESULT WriteAt(const char* step, HANDLE file, ULONGLONG offset, const void* buffer, DWORD count, bool flush) {
  DWORD written = 0;
  if (FAILED(Seek(file, offset))) {
    KQ_LOG_E_IN(step, "SetFilePointer Error %d", GetLastError());
    return WINBIO_E_DATABASE_CANT_OPEN;
  }
  if (!WriteFile(file, buffer, count, &written, nullptr)) {
    KQ_LOG_E_IN(step, "WriteFile Error %d", GetLastError());
    return WINBIO_E_DATABASE_CANT_OPEN;
  }
  if (written != count) {
    KQ_LOG_E_IN(step, "write size %d(require %d)", static_cast<int>(written), static_cast<int>(count));
    return WINBIO_E_DATABASE_WRITE_ERROR;
  }
  if (flush && !FlushFileBuffers(file)) {
    KQ_LOG_E_IN(step, "FlushFileBuffers Error %d", GetLastError());
    return WINBIO_E_DATABASE_WRITE_ERROR;
  }
  return S_OK;
}

bool FileSize(HANDLE file, ULONGLONG* size) {
  LARGE_INTEGER s{};
  if (!GetFileSizeEx(file, &s)) return false;
  *size = static_cast<ULONGLONG>(s.QuadPart);
  return true;
}

void MarkForDeletionAndClose(HANDLE file) {
  FILE_DISPOSITION_INFO info{};
  info.DeleteFile = TRUE;
  if (!SetFileInformationByHandle(file, FileDispositionInfo, &info, sizeof(info)))
    KQ_LOG_E("SetFileInformationByHandle fail");
  CloseHandle(file);
}

// ---- Rollback record ----
// u32 magic, u32 kind, u32 segment count, u32 name length n (UTF-16 units); the database's path in full (n units);
// the identity of the database file it was taken from (FILE_ID_INFO, 24 bytes; zero for a file still to be
// created); per segment u64 offset, u32 length, u32 zero, the bytes; then the SHA-256 of everything before it.
// An empty, short or mismatching record is no record; one taken from another database or another file is
// ignored (and cleared).
constexpr DWORD kRollbackMagic = 0x324B5253u;  // "SRK2"
// Room for the head of the file and every byte an in-place rewrite changes (kInPlaceLimit), with the framing.
constexpr DWORD kRollbackMaxSize = static_cast<DWORD>(kInPlaceLimit) + (1u << 16);
enum class RollbackKind : DWORD { None = 0, Restore = 1, RemoveCreated = 2 };

struct Segment {
  ULONGLONG offset = 0;
  std::vector<BYTE> bytes;  // zeroed when the segment goes
  Segment() = default;
  Segment(Segment&&) = default;
  Segment& operator=(Segment&&) = default;
  ~Segment() { SecureZero(bytes.data(), bytes.size()); }
};

// What a record file that is not empty holds when it does not parse (kind None).
enum class Unread : std::uint8_t {
  Nothing,     // no record, or an empty one
  Incomplete,  // short, or its digest does not check: its writer stopped while writing it, before any write it guards
  Foreign,     // complete, but not a record this reader knows
};

struct Rollback {
  RollbackKind kind = RollbackKind::None;
  Unread unread = Unread::Nothing;
  std::u16string database;  // the path of the database it protects
  FILE_ID_INFO file{};      // the file it was taken from (zero: the file a creation makes)
  std::vector<Segment> segments;
};

// The identity of an open file; zero when it cannot be told.
FILE_ID_INFO FileIdentity(HANDLE file) {
  FILE_ID_INFO id{};
  if (file == INVALID_HANDLE_VALUE || !GetFileInformationByHandleEx(file, FileIdInfo, &id, sizeof(id))) id = {};
  return id;
}

bool SameIdentity(const FILE_ID_INFO& a, const FILE_ID_INFO& b) { return std::memcmp(&a, &b, sizeof(a)) == 0; }

// Paths compare as Windows names do: ASCII letters without case, either separator.
bool SamePath(const std::u16string& a, LPCWSTR b) {
  auto fold = [](char16_t c) -> char16_t {
    if (c == u'/') return u'\\';
    return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
  };
  size_t i = 0;
  for (; i < a.size(); ++i)
    if (b[i] == 0 || fold(a[i]) != fold(b[i])) return false;
  return b[i] == 0;
}

void PutBytes(std::vector<BYTE>& out, const void* bytes, size_t size) {
  const size_t at = out.size();
  out.resize(at + size);
  if (size) std::memcpy(out.data() + at, bytes, size);
}
void Put32(std::vector<BYTE>& out, DWORD v) { PutBytes(out, &v, sizeof(v)); }
void Put64(std::vector<BYTE>& out, ULONGLONG v) { PutBytes(out, &v, sizeof(v)); }

bool Digest(const BYTE* data, size_t size, BYTE (&digest)[kDigestSize]) {
  Sha256 sha;
  return sha.begin() == STATUS_SUCCESS && sha.update(data, static_cast<ULONG>(size)) == STATUS_SUCCESS &&
         sha.finish(digest) == STATUS_SUCCESS;
}

HANDLE OpenRollback(const std::u16string& path, DWORD disposition) {
  return OpenNoLink(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, disposition);
}

// Writes the record and makes it durable before any in-place write follows.
HRESULT RollbackBegin(LPCWSTR databasePath, const Rollback& rollback) {
  const std::u16string path = RollbackPath(databasePath);
  if (path.empty()) {
    KQ_LOG_E("rollback path too long");
    return WINBIO_E_DATABASE_WRITE_ERROR;
  }
  std::vector<BYTE> out;
  const size_t nameLength = PathLength(databasePath, kMaxPathChars);
  // Sized once, so that no copy of the saved bytes is freed unzeroed on the way.
  size_t size = 16 + nameLength * sizeof(char16_t) + sizeof(rollback.file) + kDigestSize;
  for (const Segment& s : rollback.segments) size += 16 + s.bytes.size();
  out.reserve(size);
  Put32(out, kRollbackMagic);
  Put32(out, static_cast<DWORD>(rollback.kind));
  Put32(out, static_cast<DWORD>(rollback.segments.size()));
  Put32(out, static_cast<DWORD>(nameLength));
  PutBytes(out, databasePath, nameLength * sizeof(char16_t));
  PutBytes(out, &rollback.file, sizeof(rollback.file));
  for (const Segment& s : rollback.segments) {
    Put64(out, s.offset);
    Put32(out, static_cast<DWORD>(s.bytes.size()));
    Put32(out, 0);
    PutBytes(out, s.bytes.data(), s.bytes.size());
  }
  BYTE digest[kDigestSize];
  if (!Digest(out.data(), out.size(), digest)) {
    SecureZero(out.data(), out.size());
    return WINBIO_E_DATABASE_WRITE_ERROR;
  }
  PutBytes(out, digest, kDigestSize);

  HRESULT hr = S_OK;
  HANDLE file = OpenRollback(path, OPEN_ALWAYS);
  if (file == INVALID_HANDLE_VALUE) {
    KQ_LOG_E("CreateFile fail err: %d", GetLastError());
    if (GetLastError() == ERROR_STOPPED_ON_SYMLINK) KQ_LOG_E("rollback record is a link: refused");
    hr = WINBIO_E_DATABASE_WRITE_ERROR;
  } else {
    DWORD written = 0;
    if (!WriteFile(file, out.data(), static_cast<DWORD>(out.size()), &written, nullptr) || written != out.size() ||
        !SetEndOfFile(file) || !FlushFileBuffers(file)) {
      KQ_LOG_E("rollback record not written, err %d", GetLastError());
      hr = WINBIO_E_DATABASE_WRITE_ERROR;
    }
    CloseHandle(file);
  }
  SecureZero(out.data(), out.size());
  return hr;
}

// Empties the record (the change it guarded is complete or undone). Not flushed: a record that outlives a crash
// here finds a file that passes the integrity check, and the next open discards it.
HRESULT RollbackEnd(LPCWSTR databasePath) {
  const std::u16string path = RollbackPath(databasePath);
  if (path.empty()) return WINBIO_E_DATABASE_WRITE_ERROR;
  HANDLE file = OpenRollback(path, OPEN_EXISTING);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return S_OK;
    KQ_LOG_E("CreateFile fail err: %d", error);
    return WINBIO_E_DATABASE_WRITE_ERROR;
  }
  HRESULT hr = S_OK;
  if (FAILED(Seek(file, 0)) || !SetEndOfFile(file)) {
    KQ_LOG_E("rollback record not cleared, err %d", GetLastError());
    hr = WINBIO_E_DATABASE_WRITE_ERROR;
  }
  CloseHandle(file);
  return hr;
}

// Parses the record read from an open file; kind None when it is empty, short or does not check (what it held
// then goes to `unread`).
void RollbackParse(HANDLE file, Rollback* rollback) {
  ULONGLONG size = 0;
  SecureBuffer in;
  bool read = false;
  if (!FileSize(file, &size) || size == 0) return;
  rollback->unread = size > kRollbackMaxSize ? Unread::Foreign : Unread::Incomplete;
  if (size >= 16 + kDigestSize && size <= kRollbackMaxSize && in.allocate(size)) {
    DWORD got = 0;
    read = ReadFile(file, in.data(), static_cast<DWORD>(size), &got, nullptr) && got == size;
  }
  if (!read) return;
  const BYTE* bytes = in.data();
  const size_t body = in.size() - kDigestSize;
  BYTE digest[kDigestSize];
  if (!Digest(bytes, body, digest) || std::memcmp(digest, bytes + body, kDigestSize) != 0) return;
  // Complete from here on: whatever does not parse below is a record this reader does not know.
  rollback->unread = Unread::Foreign;
  DWORD magic, kind, count, nameLength;
  std::memcpy(&magic, bytes, 4);
  std::memcpy(&kind, bytes + 4, 4);
  std::memcpy(&count, bytes + 8, 4);
  std::memcpy(&nameLength, bytes + 12, 4);
  if (magic != kRollbackMagic || (kind != 1 && kind != 2) || nameLength > kMaxPathChars) return;
  size_t at = 16;
  if (body - at < nameLength * sizeof(char16_t) + sizeof(FILE_ID_INFO)) return;
  rollback->database.resize(nameLength);
  std::memcpy(rollback->database.data(), bytes + at, nameLength * sizeof(char16_t));
  at += nameLength * sizeof(char16_t);
  std::memcpy(&rollback->file, bytes + at, sizeof(FILE_ID_INFO));
  at += sizeof(FILE_ID_INFO);
  for (DWORD i = 0; i < count; ++i) {
    if (body - at < 16) return;
    Segment s;
    DWORD length;
    std::memcpy(&s.offset, bytes + at, 8);
    std::memcpy(&length, bytes + at + 8, 4);
    at += 16;
    if (body - at < length || s.offset >= kEndOffsetLimit) return;
    s.bytes.assign(bytes + at, bytes + at + length);
    at += length;
    rollback->segments.push_back(std::move(s));
  }
  if (at != body) {
    rollback->segments.clear();
    return;
  }
  rollback->kind = static_cast<RollbackKind>(kind);
  rollback->unread = Unread::Nothing;
}

// Reads a complete record left behind by an interrupted change; kind None when there is none (or it is not
// complete). A record that is a link is refused: WINBIO_E_DATABASE_CANT_OPEN.
HRESULT RollbackRead(LPCWSTR databasePath, Rollback* rollback) {
  rollback->kind = RollbackKind::None;
  rollback->unread = Unread::Nothing;
  const std::u16string path = RollbackPath(databasePath);
  if (path.empty()) return S_OK;
  HANDLE file = OpenRollback(path, OPEN_EXISTING);
  if (file == INVALID_HANDLE_VALUE) {
    if (GetLastError() != ERROR_STOPPED_ON_SYMLINK) return S_OK;
    KQ_LOG_E("rollback record is a link: refused");
    return WINBIO_E_DATABASE_CANT_OPEN;
  }
  RollbackParse(file, rollback);
  CloseHandle(file);
  return S_OK;
}

// Writes the saved bytes back and flushes.
HRESULT RollbackApply(HANDLE file, const Rollback& rollback) {
  for (const Segment& s : rollback.segments) {
    HRESULT hr = WriteAt(__func__, file, s.offset, s.bytes.data(), static_cast<DWORD>(s.bytes.size()), false);
    if (FAILED(hr)) return hr;
  }
  if (!FlushFileBuffers(file)) {
    KQ_LOG_E("FlushFileBuffers Error %d", GetLastError());
    return WINBIO_E_DATABASE_WRITE_ERROR;
  }
  return S_OK;
}

// Saves the current bytes of a range into the rollback.
HRESULT Save(HANDLE file, ULONGLONG offset, DWORD length, Rollback* rollback) {
  Segment s;
  s.offset = offset;
  s.bytes.resize(length);
  HRESULT hr = ReadAt(__func__, file, offset, s.bytes.data(), length);
  if (FAILED(hr)) return hr;
  rollback->segments.push_back(std::move(s));
  return S_OK;
}

// The digest of [1024, end): from `from`, a state after [1024, start), or from scratch at 1024 (start 1024, no
// state). With `marks`, the states at the offsets of `starts` past start are kept there (a bounded share of them).
HRESULT DigestRange(HANDLE file, const Sha256* from, ULONGLONG start, ULONGLONG end,
                    const std::vector<ULONGLONG>* starts, std::vector<DigestMark>* marks, BYTE (&digest)[kDigestSize]) {
  Sha256 sha;
  NTSTATUS status = from ? from->duplicate(&sha) : sha.begin();
  if (status != STATUS_SUCCESS) return WINBIO_E_DATABASE_READ_ERROR;
  std::vector<ULONGLONG> keep;
  if (marks && starts && !starts->empty()) {
    const size_t every = (starts->size() + kMaxDigestMarks - 1) / kMaxDigestMarks;
    for (size_t i = 0; i < starts->size(); i += every)
      if ((*starts)[i] > start && (*starts)[i] < end) keep.push_back((*starts)[i]);
  }
  SecureBuffer chunk;
  if (!chunk.allocate(kHashChunk)) return E_OUTOFMEMORY;
  if (FAILED(Seek(file, start))) {
    KQ_LOG_E("SetFilePointerEx err: %d", GetLastError());
    return WINBIO_E_DATABASE_READ_ERROR;
  }
  size_t next = 0;
  for (ULONGLONG at = start; at < end;) {
    if (next < keep.size() && keep[next] == at) {
      DigestMark mark;
      mark.offset = at;
      mark.state = std::unique_ptr<Sha256>(new (std::nothrow) Sha256);
      if (!mark.state || sha.duplicate(mark.state.get()) != STATUS_SUCCESS) return WINBIO_E_DATABASE_READ_ERROR;
      marks->push_back(std::move(mark));
      ++next;
    }
    ULONGLONG stop = std::min<ULONGLONG>(end, at + kHashChunk);
    if (next < keep.size()) stop = std::min(stop, keep[next]);
    DWORD read = 0;
    if (!ReadFile(file, chunk.data(), static_cast<DWORD>(stop - at), &read, nullptr) || read == 0) {
      return WINBIO_E_DATABASE_READ_ERROR;
    }
    if (sha.update(chunk.data(), read) != STATUS_SUCCESS) return WINBIO_E_DATABASE_READ_ERROR;
    at += read;
  }
  return sha.finish(digest) == STATUS_SUCCESS ? S_OK : WINBIO_E_DATABASE_READ_ERROR;
}

// A header whose end offset lies inside a file of this size and the limits, and whose counts agree.
bool SaneHeader(const DatabaseFileHeader& header, ULONGLONG fileSize) {
  return header.endOffset >= kFirstRecordOffset && header.endOffset < kEndOffsetLimit && header.endOffset <= fileSize &&
         header.deletedCount <= header.recordCount;
}

// Integrity check of an open, locked file: header sanity, the unprotected block and the digest over
// [1024, end offset). Quiet: no lines (a look at a file that a rollback record may still have to repair). With a
// cache, the digest's states at the record starts are kept there for the rewrites that follow.
HRESULT CheckIntegrity(HANDLE file, DatabaseFileHeader* header, bool quiet = false, DigestCache* cache = nullptr) {
  if (cache) cache->clear();
  HRESULT hr = Seek(file, kHeaderOffset);
  if (FAILED(hr)) {
    KQ_LOG_E("SetFilePointer err: %d", GetLastError());
    return WINBIO_E_DATABASE_CANT_OPEN;
  }
  hr = _ReadFileHeader(file, header);
  if (FAILED(hr)) return hr;
  if (!quiet)
    KQ_LOG_I("Totalrecords: %d, freeByte: %d, delete records: %d", static_cast<int>(header->recordCount),
             static_cast<int>(header->endOffset), static_cast<int>(header->deletedCount));
  DatabaseProtectedData stored{};
  hr = _ReadProtectedData(file, &stored);
  if (FAILED(hr)) return hr;
  ULONGLONG size = 0;
  const bool sane = FileSize(file, &size) && SaneHeader(*header, size);
  BYTE digest[kDigestSize] = {};
  std::vector<ULONGLONG> starts;
  std::vector<DigestMark> marks;
  if (sane && cache && FAILED(WalkRecords(file, *header, [&](ULONGLONG offset, SecureBuffer&) -> HRESULT {
        try {
          starts.push_back(offset);
        } catch (const std::bad_alloc&) {
          return E_OUTOFMEMORY;
        }
        return S_OK;
      })))
    starts.clear();  // a file whose records do not walk keeps no states
  if (sane) {
    hr = DigestRange(file, nullptr, kHeaderOffset, header->endOffset, cache ? &starts : nullptr,
                     cache ? &marks : nullptr, digest);
    if (FAILED(hr)) {
      SecureZero(stored);
      return WINBIO_E_DATABASE_CORRUPTED;
    }
  }
  const bool same =
      sane && stored.digestLength == kDigestSize && std::memcmp(stored.digest, digest, sizeof(digest)) == 0;
  if (same && cache && SUCCEEDED(ReadRawBlock(file, cache->block))) {
    cache->plain = stored;
    cache->file = FileIdentity(file);
    cache->marks = std::move(marks);
    cache->valid = true;
  }
  SecureZero(stored);
  SecureZero(digest);
  if (!same) {
    if (!quiet) KQ_LOG_E("File check failed");
    return WINBIO_E_DATABASE_CORRUPTED;
  }
  if (!quiet) KQ_LOG_I("File check success!");
  return S_OK;
}

// Would the file pass the integrity check once the record's bytes were written back? Answered from the bytes
// read, with the record's laid over them; the file is not touched.
bool PassesAfterReplay(HANDLE file, const Rollback& rollback) {
  ULONGLONG size = 0;
  if (!FileSize(file, &size)) return false;
  for (const Segment& s : rollback.segments) size = std::max<ULONGLONG>(size, s.offset + s.bytes.size());
  auto read = [&](ULONGLONG offset, BYTE* out, DWORD count) {
    std::memset(out, 0, count);
    if (offset + count > size) return false;
    DWORD got = 0;
    if (FAILED(Seek(file, offset)) || !ReadFile(file, out, count, &got, nullptr)) return false;
    for (const Segment& s : rollback.segments) {
      const ULONGLONG from = std::max<ULONGLONG>(offset, s.offset);
      const ULONGLONG to = std::min<ULONGLONG>(offset + count, s.offset + s.bytes.size());
      if (from < to) std::memcpy(out + (from - offset), s.bytes.data() + (from - s.offset), to - from);
    }
    return true;
  };
  SecureBuffer block;
  DatabaseFileHeader header{};
  DatabaseProtectedData stored{};
  if (!block.allocate(kHashChunk) || !read(kBlockOffset, block.data(), kBlockSize) ||
      FAILED(UnprotectBlock(block.data(), &stored)))
    return false;
  bool same = read(kHeaderOffset, reinterpret_cast<BYTE*>(&header), kHeaderSize) && SaneHeader(header, size);
  Sha256 sha;
  same = same && sha.begin() == STATUS_SUCCESS;
  for (ULONGLONG at = kHeaderOffset; same && at < header.endOffset; at += kHashChunk) {
    const DWORD n = static_cast<DWORD>(std::min<ULONGLONG>(kHashChunk, header.endOffset - at));
    same = read(at, block.data(), n) && sha.update(block.data(), n) == STATUS_SUCCESS;
  }
  BYTE digest[kDigestSize] = {};
  same = same && sha.finish(digest) == STATUS_SUCCESS && stored.digestLength == kDigestSize &&
         std::memcmp(stored.digest, digest, kDigestSize) == 0;
  SecureZero(stored);
  SecureZero(digest);
  return same;
}

// Keeps the rollback record, which belongs to another file, under the first free name "<database>.rbk.N" (made
// durable first), then empties it. A record that cannot be kept is left where it is: WINBIO_E_DATABASE_CANT_OPEN.
HRESULT SetRollbackAside(LPCWSTR databasePath) {
  const std::u16string path = RollbackPath(databasePath);
  HANDLE in = OpenRollback(path, OPEN_EXISTING);
  if (in == INVALID_HANDLE_VALUE) return WINBIO_E_DATABASE_CANT_OPEN;
  ULONGLONG size = 0;
  SecureBuffer bytes;
  DWORD got = 0;
  const bool read = FileSize(in, &size) && size < kEndOffsetLimit && bytes.allocate(size) &&
                    ReadFile(in, bytes.data(), static_cast<DWORD>(size), &got, nullptr) && got == size;
  CloseHandle(in);
  if (!read) return WINBIO_E_DATABASE_CANT_OPEN;
  for (int n = 1; n < kAsideNames; ++n) {
    const std::u16string name = SiblingPath(path, u"." + std::u16string(1, u'0' + n / 10) + char16_t(u'0' + n % 10));
    HANDLE out = OpenNoLink(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW);
    if (out == INVALID_HANDLE_VALUE) {
      if (GetLastError() == ERROR_FILE_EXISTS || GetLastError() == ERROR_ALREADY_EXISTS) continue;
      break;
    }
    DWORD written = 0;
    const bool kept = WriteFile(out, bytes.data(), static_cast<DWORD>(size), &written, nullptr) && written == size &&
                      FlushFileBuffers(out);
    CloseHandle(out);
    if (!kept) break;
    KQ_LOG_W("rollback record of another file set aside as .rbk.%02d", n);
    return RollbackEnd(databasePath) == S_OK ? S_OK : WINBIO_E_DATABASE_CANT_OPEN;
  }
  KQ_LOG_E("rollback record of another file could not be set aside");
  return WINBIO_E_DATABASE_CANT_OPEN;
}

// The flag writes of records marked deleted.
std::vector<FileWrite> MarkWrites(const std::vector<MarkedRecord>& records) {
  std::vector<FileWrite> writes;
  writes.reserve(records.size());
  for (const MarkedRecord& r : records) writes.push_back({r.offset, r.header, kRecordHeaderSize});
  return writes;
}

// The writes given (inside the covered range: record headers, a record rewritten in place), then the header when
// one is given, then the integrity block, all under a rollback record. The writes are flushed before a header
// that counts them. On failure the file is put back as it was. The result tells what happened: the failure of the
// step that stopped it while nothing was written yet (WINBIO_E_DATABASE_WRITE_ERROR when the rollback record could
// not be written), WINBIO_E_DATABASE_CORRUPTED once a write into the database had begun.
//
// With a digest cache (a change without a header: a record rewritten in place), the block's content comes from the
// cache and the digest from its state at the last record start before the first write, when the raw block is still
// the one the cache holds; the cache then holds the new block and the states after that start. Any other commit
// changes the block, so that the cache no longer matches it.
HRESULT CommitChange(HANDLE file, LPCWSTR path, const DatabaseFileHeader* header, const std::vector<FileWrite>& writes,
                     DigestCache* cache = nullptr, const std::vector<ULONGLONG>* starts = nullptr) {
  DatabaseProtectedData integrity{};
  BYTE raw[kBlockSize];
  HRESULT hr = ReadRawBlock(file, raw);
  const FILE_ID_INFO identity = FileIdentity(file);
  const bool cached = cache && !header && cache->valid && SameIdentity(cache->file, identity) &&
                      std::memcmp(cache->block, raw, kBlockSize) == 0;
  if (cache && !cached) cache->clear();
  if (SUCCEEDED(hr)) {
    if (cached) {
      integrity = cache->plain;
    } else {
      hr = UnprotectBlock(raw, &integrity);
    }
  }
  SecureZero(raw, sizeof(raw));
  if (FAILED(hr)) return hr;
  DatabaseFileHeader current{};
  if (!header) {
    hr = _ReadFileHeader(file, &current);
    if (FAILED(hr)) {
      SecureZero(integrity);
      return hr;
    }
  }
  const ULONGLONG endOffset = header ? header->endOffset : current.endOffset;

  Rollback rollback;
  rollback.kind = RollbackKind::Restore;
  rollback.file = identity;
  hr = Save(file, kBlockOffset, static_cast<DWORD>(kFirstRecordOffset), &rollback);
  for (size_t i = 0; SUCCEEDED(hr) && i < writes.size(); ++i)
    hr = Save(file, writes[i].offset, writes[i].length, &rollback);
  if (SUCCEEDED(hr)) hr = RollbackBegin(path, rollback);
  if (FAILED(hr)) {
    SecureZero(integrity);
    return WINBIO_E_DATABASE_WRITE_ERROR;
  }

  for (size_t i = 0; SUCCEEDED(hr) && i < writes.size(); ++i)
    hr = _WriteRecordHeader(file, writes[i].offset, writes[i].bytes, writes[i].length);
  if (SUCCEEDED(hr) && header && !writes.empty() && !FlushFileBuffers(file)) {
    KQ_LOG_E("FlushFileBuffers Error %d", GetLastError());
    hr = WINBIO_E_DATABASE_WRITE_ERROR;
  }
  if (SUCCEEDED(hr) && header) hr = _WriteFileHeader(file, header);
  if (SUCCEEDED(hr)) {
    // From the last kept state at or before the first byte written (every write is inside the records).
    const ULONGLONG first = writes.empty() ? endOffset : writes.front().offset;
    const DigestMark* from = nullptr;
    if (cached)
      for (const DigestMark& m : cache->marks)
        if (m.offset <= first) from = &m;
    std::vector<DigestMark> marks;
    hr = DigestRange(file, from ? from->state.get() : nullptr, from ? from->offset : kHeaderOffset, endOffset,
                     cache ? starts : nullptr, cache ? &marks : nullptr, integrity.digest);
    integrity.digestLength = kDigestSize;
    if (SUCCEEDED(hr) && cache) {
      // The states up to the one hashing started from stay; the later ones are new.
      size_t kept = 0;
      while (from && kept < cache->marks.size() && cache->marks[kept].offset <= from->offset) ++kept;
      cache->marks.resize(kept);
      for (DigestMark& m : marks) cache->marks.push_back(std::move(m));
    }
  }
  // Flushes the writes and the block together: from here on the change is complete.
  if (SUCCEEDED(hr)) hr = _WriteProtectedData(file, &integrity);
  if (SUCCEEDED(hr) && cache) {
    if (SUCCEEDED(ReadRawBlock(file, cache->block))) {
      cache->plain = integrity;
      cache->file = identity;
      cache->valid = true;
    } else {
      cache->clear();
    }
  }
  SecureZero(integrity);
  if (FAILED(hr)) {
    if (cache) cache->clear();
    // Put the old bytes back now; should that fail too, the next open does it from the rollback record.
    if (SUCCEEDED(RollbackApply(file, rollback))) RollbackEnd(path);
    return WINBIO_E_DATABASE_CORRUPTED;
  }
  // A record left behind is harmless: the file passes the integrity check, so the next open discards it.
  RollbackEnd(path);
  return S_OK;
}

}  // namespace

HRESULT OpenFailure(DWORD error) {
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
    KQ_LOG_I("Database file can not find, need to create database file first!");
    return WINBIO_E_DATABASE_CANT_FIND;
  }
  KQ_LOG_E("CreateFile fail err: %d", error);
  return WINBIO_E_DATABASE_CANT_OPEN;
}

std::u16string RollbackPath(LPCWSTR databasePath) {
  if (!databasePath) return {};
  return SiblingPath(databasePath, u".rbk");
}

HRESULT _LockDatabase(HANDLE file) {
  const ULONGLONG start = GetTickCount64();
  for (;;) {
    if (LockFile(file, 0, 0, kLockLength, 0)) return S_OK;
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

HANDLE OpenNoLink(LPCWSTR path, DWORD access, DWORD share, DWORD disposition) {
  return CreateFileW(path, access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                     nullptr);
}

bool SameFileAsPath(HANDLE file, LPCWSTR path) {
  HANDLE named = OpenNoLink(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING);
  if (named == INVALID_HANDLE_VALUE) return false;
  const FILE_ID_INFO now = FileIdentity(named);
  CloseHandle(named);
  const FILE_ID_INFO mine = FileIdentity(file);
  const FILE_ID_INFO none{};
  return !SameIdentity(mine, none) && SameIdentity(mine, now);
}

HRESULT _UnlockDatabase(HANDLE file) {
  if (!UnlockFile(file, 0, 0, kLockLength, 0)) {
    KQ_LOG_E("UnlockFile err %d", GetLastError());
    return WINBIO_E_DATABASE_READ_ERROR;
  }
  return S_OK;
}

HRESULT _ReadFileHeader(HANDLE file, DatabaseFileHeader* header) {
  if (!header) return E_POINTER;
  return ReadAt(__func__, file, kHeaderOffset, header, kHeaderSize);
}

HRESULT _WriteFileHeader(HANDLE file, const DatabaseFileHeader* header) {
  if (!header) return E_POINTER;
  return WriteAt(__func__, file, kHeaderOffset, header, kHeaderSize, true);
}

HRESULT ReadRawBlock(HANDLE file, BYTE (&block)[kBlockSize]) {
  return ReadAt("_ReadProtectedData", file, kBlockOffset, block, kBlockSize);
}

HRESULT _ReadProtectedData(HANDLE file, DatabaseProtectedData* data) {
  if (!data) return E_POINTER;
  SecureBuffer block;
  if (!block.allocate(kBlockSize)) return E_OUTOFMEMORY;
  HRESULT hr = ReadAt(__func__, file, kBlockOffset, block.data(), kBlockSize);
  if (FAILED(hr)) return hr;
  return UnprotectBlock(block.data(), data);
}

HRESULT UnprotectBlock(const BYTE* block, DatabaseProtectedData* data) {
  DWORD length = 0;
  std::memcpy(&length, block, 4);
  DATA_BLOB in{length, const_cast<BYTE*>(block) + 4};
  DATA_BLOB out{};
  // A stored length above 1020 or a plain block of another size cannot be a valid block: refused like a blob
  // that does not unprotect.
  if (length == 0 || length > kMaxBlobLength || !CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, 0, &out) ||
      out.cbData != sizeof(DatabaseProtectedData)) {
    KQ_LOG_E("CryptUnprotectData failed %d",
             out.pbData ? static_cast<int>(ERROR_INVALID_DATA) : static_cast<int>(GetLastError()));
    if (out.pbData) {
      SecureZero(out.pbData, out.cbData);
      LocalFree(out.pbData);
    }
    return WINBIO_E_DATABASE_READ_ERROR;
  }
  std::memcpy(data, out.pbData, sizeof(*data));
  SecureZero(out.pbData, out.cbData);
  LocalFree(out.pbData);
  return S_OK;
}

HRESULT _WriteProtectedData(HANDLE file, const DatabaseProtectedData* data) {
  if (!data) return E_POINTER;
  DatabaseProtectedData plain = *data;
  DATA_BLOB in{sizeof(plain), reinterpret_cast<BYTE*>(&plain)};
  DATA_BLOB out{};
  const BOOL ok = CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out);
  SecureZero(plain);
  if (!ok) {
    KQ_LOG_E("CryptProtectData failed %d", GetLastError());
    return WINBIO_E_DATABASE_WRITE_ERROR;
  }
  HRESULT hr = S_OK;
  SecureBuffer block;
  if (out.cbData > kMaxBlobLength) {
    hr = WINBIO_E_DATABASE_WRITE_ERROR;
  } else if (!block.allocate(kBlockSize)) {
    hr = E_OUTOFMEMORY;
  } else {
    std::memcpy(block.data(), &out.cbData, 4);
    std::memcpy(block.data() + 4, out.pbData, out.cbData);
    hr = WriteAt(__func__, file, kBlockOffset, block.data(), kBlockSize, true);
  }
  SecureZero(out.pbData, out.cbData);
  LocalFree(out.pbData);
  return hr;
}

HRESULT _ComputeFileHash(HANDLE file, ULONGLONG start, DWORD length, BYTE* digest, ULONGLONG* digestLength) {
  if (!digest || !digestLength) return E_POINTER;
  Sha256 sha;
  const NTSTATUS status = sha.begin();
  if (status == STATUS_INVALID_PARAMETER) return E_INVALIDARG;
  if (status == STATUS_NO_MEMORY) return E_OUTOFMEMORY;
  if (status != STATUS_SUCCESS) return WINBIO_E_DATABASE_READ_ERROR;
  SecureBuffer chunk;
  if (!chunk.allocate(kHashChunk)) return E_OUTOFMEMORY;
  if (FAILED(Seek(file, start))) {
    KQ_LOG_E("SetFilePointerEx err: %d", GetLastError());
    return WINBIO_E_DATABASE_READ_ERROR;
  }
  DWORD remaining = length;
  while (remaining > 0) {
    const DWORD ask = remaining < kHashChunk ? remaining : kHashChunk;
    DWORD read = 0;
    if (!ReadFile(file, chunk.data(), ask, &read, nullptr) || read == 0) return WINBIO_E_DATABASE_READ_ERROR;
    if (sha.update(chunk.data(), read) != STATUS_SUCCESS) return WINBIO_E_DATABASE_READ_ERROR;
    remaining -= read;  // a short read is followed by another read, never skipped over
  }
  BYTE out[kDigestSize];
  if (sha.finish(out) != STATUS_SUCCESS) return WINBIO_E_DATABASE_READ_ERROR;
  std::memcpy(digest, out, kDigestSize);
  SecureZero(out);
  *digestLength = kDigestSize;
  return S_OK;
}

HRESULT _ReadRecordHeader(HANDLE file, ULONGLONG offset, void* buffer, DWORD count) {
  if (!buffer) return E_POINTER;
  return ReadAt(__func__, file, offset, buffer, count);
}

HRESULT _WriteRecordHeader(HANDLE file, ULONGLONG offset, const void* buffer, DWORD count) {
  if (!buffer) return E_POINTER;
  return WriteAt(__func__, file, offset, buffer, count, false);
}

HRESULT _ReadRecordData(HANDLE file, ULONGLONG offset, void* output, DWORD count, DWORD* countRead) {
  if (!output || !countRead) return E_POINTER;
  *countRead = 0;
  DWORD got = 0;
  HRESULT hr = ReadAt(__func__, file, offset, output, count, &got);
  if (hr == WINBIO_E_DATABASE_CANT_OPEN) return hr;
  // After a short read: the bytes read, then zeros.
  if (got < count) std::memset(static_cast<BYTE*>(output) + got, 0, count - got);
  *countRead = count;
  return hr;
}

HRESULT _WriteRecord(HANDLE file, ULONGLONG offset, const BYTE* record) {
  if (!record) return E_POINTER;
  const ULONGLONG size = reinterpret_cast<const DatabaseRecordHeader*>(record)->recordSize;
  if (offset >= kEndOffsetLimit || size >= kEndOffsetLimit) return WINBIO_E_DATABASE_WRITE_ERROR;
  return WriteAt(__func__, file, offset, record, static_cast<DWORD>(size), true);
}

HRESULT _InitializeFileHeader(const GUID* databaseId, DWORD factor, const GUID* format, ULONGLONG indexElementCount,
                              DatabaseFileHeader* header) {
  if (!databaseId || !format || !header) return E_POINTER;
  std::memset(header, 0, sizeof(*header));
  header->format = *format;
  header->versionMajor = kVersionMajor;
  header->versionMinor = kVersionMinor;
  header->indexElementCount = indexElementCount;
  header->factor = factor;
  header->databaseId = *databaseId;
  header->endOffset = kFirstRecordOffset;
  return S_OK;
}

HRESULT _RecordSize(ULONGLONG indexElementCount, ULONGLONG templateSize, ULONGLONG payloadSize, ULONGLONG* recordSize) {
  if (!recordSize) return E_POINTER;
  // Each part is checked against the limit before it is added, so the sum cannot wrap.
  if (indexElementCount >= kEndOffsetLimit / 4 || templateSize >= kEndOffsetLimit || payloadSize >= kEndOffsetLimit)
    return E_INVALIDARG;
  const ULONGLONG size = kRecordHeaderSize + 4 * indexElementCount + templateSize + payloadSize;
  if (size >= kEndOffsetLimit - kFirstRecordOffset) return E_INVALIDARG;
  *recordSize = size;
  return S_OK;
}

HRESULT _CheckAppendRoom(HANDLE file, ULONGLONG recordSize) {
  DatabaseFileHeader header{};
  HRESULT hr = _ReadFileHeader(file, &header);
  if (FAILED(hr)) return hr;
  if (header.endOffset >= kEndOffsetLimit || recordSize >= kEndOffsetLimit - header.endOffset) {
    KQ_LOG_E("database would reach 2 GiB: end offset %llu, record size %llu",
             static_cast<unsigned long long>(header.endOffset), static_cast<unsigned long long>(recordSize));
    return WINBIO_E_DATABASE_WRITE_ERROR;
  }
  return S_OK;
}

namespace {

// The record buffer of 152 + 4n + T + P bytes with its size fields filled in. With `reuse`, a block the buffer
// holds already is kept when it is large enough, and only the header and the index values are cleared (the caller
// writes the rest); else the block is new and zero-filled.
HRESULT PrepareRecord(ULONGLONG indexElementCount, ULONGLONG templateSize, ULONGLONG payloadSize, bool reuse,
                      SecureBuffer* record, ULONGLONG* recordSize) {
  if (!record || !recordSize) return E_POINTER;
  ULONGLONG size = 0;
  HRESULT hr = _RecordSize(indexElementCount, templateSize, payloadSize, &size);
  if (FAILED(hr)) return hr;
  if (reuse) {
    if (!record->reserve(size)) return E_OUTOFMEMORY;
    std::memset(record->data(), 0, kRecordHeaderSize + 4 * indexElementCount);
  } else if (!record->allocate(size)) {
    return E_OUTOFMEMORY;
  }
  auto* header = reinterpret_cast<DatabaseRecordHeader*>(record->data());
  header->recordSize = size;
  header->indexElementCount = indexElementCount;
  header->templateSize = templateSize;
  header->storedTemplateSize = templateSize;
  header->payloadSize = payloadSize;
  *recordSize = size;
  return S_OK;
}

}  // namespace

HRESULT _AllocateRecord(ULONGLONG indexElementCount, ULONGLONG templateSize, ULONGLONG payloadSize,
                        SecureBuffer* record, ULONGLONG* recordSize) {
  return PrepareRecord(indexElementCount, templateSize, payloadSize, false, record, recordSize);
}

HRESULT _ReuseRecord(ULONGLONG indexElementCount, ULONGLONG templateSize, ULONGLONG payloadSize, SecureBuffer* record,
                     ULONGLONG* recordSize) {
  return PrepareRecord(indexElementCount, templateSize, payloadSize, true, record, recordSize);
}

HRESULT _CopyBlob(const KeyRecord* key, const BYTE* source, SIZE_T size, SecureBuffer* copy, SIZE_T* copySize) {
  if (!key || !source || !copy || !copySize) return E_POINTER;
  if (!copy->allocate(size)) return E_OUTOFMEMORY;
  std::memcpy(copy->data(), source, size);
  *copySize = size;
  return S_OK;
}

HRESULT _CopyBlobNonEmpty(const KeyRecord* key, const BYTE* source, SIZE_T size, SecureBuffer* copy, SIZE_T* copySize) {
  if (size == 0) return E_INVALIDARG;
  return _CopyBlob(key, source, size, copy, copySize);
}

HRESULT _CreateDatabase(const DatabaseFileHeader* header, LPCWSTR path, HANDLE* file,
                        DatabaseProtectedData* integrity) {
  if (!header || !path || !file || !integrity) return E_POINTER;
  *file = INVALID_HANDLE_VALUE;
  if (GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES) {
    KQ_LOG_I("The special file is exist!");
    return WINBIO_E_DATABASE_ALREADY_EXISTS;
  }
  // Until the new file is complete, the next open removes it unless it passes the integrity check.
  Rollback created;
  created.kind = RollbackKind::RemoveCreated;
  if (FAILED(RollbackBegin(path, created))) return WINBIO_E_DATABASE_CANT_CREATE;

  HANDLE h = OpenNoLink(path, GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    RollbackEnd(path);
    if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) {
      KQ_LOG_I("The special file is exist!");
      return WINBIO_E_DATABASE_ALREADY_EXISTS;
    }
    KQ_LOG_E("CreateFile fail err: %d", error);
    return WINBIO_E_DATABASE_CANT_CREATE;
  }
  KQ_LOG_I("Create database file success!");
  CloseHandle(h);

  HRESULT hr = S_OK;
  h = OpenNoLink(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
  if (h == INVALID_HANDLE_VALUE) {
    hr = OpenFailure(GetLastError());
  } else {
    KQ_LOG_I("open database file success!");
    hr = _LockDatabase(h);
    if (SUCCEEDED(hr)) {
      DWORD high = 0;
      GetFileSize(h, &high);
      DWORD written = 0;
      if (high != 0) {
        hr = WINBIO_E_DATABASE_ALREADY_EXISTS;
      } else if (FAILED(Seek(h, kHeaderOffset))) {
        KQ_LOG_E("SetFilePointer Error %d", GetLastError());
        hr = WINBIO_E_DATABASE_CANT_OPEN;
      } else if (!WriteFile(h, header, kHeaderSize, &written, nullptr)) {
        KQ_LOG_E("Write fileHeader failed");
        hr = WINBIO_E_DATABASE_CANT_CREATE;
      } else if (written != kHeaderSize) {
        if (!kSecureBuild) KQ_LOG_E("WriteFile size not equal");
        hr = WINBIO_E_DATABASE_CANT_CREATE;
      } else {
        std::memset(integrity->reserved, 0, sizeof(integrity->reserved));
        // A new file that cannot be sealed is removed below: no database was made.
        if (FAILED(_ComputeFileHash(h, kHeaderOffset, kHeaderSize, integrity->digest, &integrity->digestLength)) ||
            FAILED(_WriteProtectedData(h, integrity)))
          hr = WINBIO_E_DATABASE_CANT_CREATE;
      }
      // Emptied under the lock, as every change's record is: a record found by whoever takes the lock is one
      // that no live handle is still writing.
      if (SUCCEEDED(hr) && FAILED(RollbackEnd(path))) hr = WINBIO_E_DATABASE_CANT_CREATE;
      _UnlockDatabase(h);
    }
  }
  if (FAILED(hr)) {
    // The partly written file is not left behind.
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    DeleteFileW(path);
    RollbackEnd(path);
    return hr;
  }
  *file = h;
  return S_OK;
}

namespace {

// The rollback record found beside a freshly opened, locked file, dealt with before the integrity check.
// - A file that passes the check as it is holds the change complete (or untouched): a record of this database and
//   this very file is stale and emptied; any other (the folder was copied or moved since, a backup was restored,
//   an unrelated file) is set aside, never erased, and the file stays untouched.
// - A file that fails it: the record's old bytes go back when the file would then pass the check (which no
//   unrelated file can), whether the record names this file or a copy of it; otherwise the record is set aside and
//   the file is reported damaged, untouched.
// - A record of a creation cut short: the caller removes a file that does not pass the check.
// - A record that does not parse, beside a file that passes: an incomplete one never guarded a write (its writer
//   stopped while writing it) and is emptied; a complete one that this reader does not know is set aside.
// header receives the file's header; the result is that of the integrity check.
HRESULT CheckWithRollback(HANDLE h, LPCWSTR path, Rollback* rollback, DatabaseFileHeader* header, DigestCache* cache) {
  HRESULT hr = RollbackRead(path, rollback);
  if (FAILED(hr)) return hr;
  if (rollback->kind == RollbackKind::None) {
    hr = CheckIntegrity(h, header, false, cache);
    if (SUCCEEDED(hr) && rollback->unread != Unread::Nothing) {
      const HRESULT kept = rollback->unread == Unread::Incomplete ? RollbackEnd(path) : SetRollbackAside(path);
      if (FAILED(kept)) hr = WINBIO_E_DATABASE_CANT_OPEN;
    }
    return hr;
  }
  const bool ours = SamePath(rollback->database, path) &&
                    (rollback->kind == RollbackKind::RemoveCreated || SameIdentity(rollback->file, FileIdentity(h)));
  if (ours && rollback->kind == RollbackKind::RemoveCreated) return CheckIntegrity(h, header, false, cache);
  if (SUCCEEDED(CheckIntegrity(h, header, true))) {
    // Complete or untouched as it is: the record has nothing to give this file.
    if (ours) {
      hr = RollbackEnd(path);
    } else {
      KQ_LOG_W("rollback record of another file beside a sound database");
      hr = SetRollbackAside(path);
    }
    rollback->kind = RollbackKind::None;
    if (FAILED(hr)) return WINBIO_E_DATABASE_CANT_OPEN;
    return CheckIntegrity(h, header, false, cache);
  }
  // A change cut short, of this file or of a copy of it: the record's bytes go back only when the file then
  // passes the check, so that a record never damages a file it does not repair (a file given a recycled identity
  // included).
  if (rollback->kind == RollbackKind::Restore && PassesAfterReplay(h, *rollback)) {
    if (ours) {
      KQ_LOG_I("rolling back a change cut short");
    } else {
      KQ_LOG_I("rolling back a change cut short in a copy of this database");
    }
    hr = RollbackApply(h, *rollback);
    if (SUCCEEDED(hr)) hr = RollbackEnd(path);
    rollback->kind = RollbackKind::None;
    if (FAILED(hr)) return WINBIO_E_DATABASE_CANT_OPEN;
    return CheckIntegrity(h, header, false, cache);
  }
  KQ_LOG_W("rollback record does not repair this file");
  rollback->kind = RollbackKind::None;
  hr = SetRollbackAside(path);
  if (FAILED(hr)) return hr;
  KQ_LOG_E("File check failed");
  return WINBIO_E_DATABASE_CORRUPTED;
}

}  // namespace

HRESULT RecoverUnfinishedChange(HANDLE file, LPCWSTR path, DigestCache* cache, bool recheck, bool* checked) {
  if (!path || !checked) return E_POINTER;
  *checked = false;
  // The common road: no record, or an empty one (one look at its name, no handle opened). A link where the record
  // goes is no record of any change: the next change refuses it.
  const std::u16string record = RollbackPath(path);
  WIN32_FILE_ATTRIBUTE_DATA seen{};
  const bool pending = !record.empty() && GetFileAttributesExW(record.c_str(), GetFileExInfoStandard, &seen) &&
                       !(seen.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) &&
                       (seen.nFileSizeHigh | seen.nFileSizeLow) != 0;
  if (!pending && !recheck) return S_OK;
  if (pending) KQ_LOG_W("a change left unfinished by a handle now gone: recovering it first");
  *checked = true;
  Rollback rollback;
  DatabaseFileHeader header{};
  HRESULT hr = CheckWithRollback(file, path, &rollback, &header, cache);
  // The file this handle holds passed the check when it was opened: a creation's record whose emptying was lost.
  if (rollback.kind == RollbackKind::RemoveCreated && SUCCEEDED(hr) && FAILED(RollbackEnd(path)))
    hr = WINBIO_E_DATABASE_CANT_OPEN;
  if (FAILED(hr) && cache) cache->clear();
  return hr;
}

HRESULT OpenLocked(LPCWSTR path, bool shareDelete, HANDLE* file, DatabaseFileHeader* header, DigestCache* cache) {
  if (!path || !file || !header) return E_POINTER;
  *file = INVALID_HANDLE_VALUE;
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | (shareDelete ? FILE_SHARE_DELETE : 0);
  HANDLE h = INVALID_HANDLE_VALUE;
  // A file renamed over the path while this open waited for its lock is opened again: a change must never go into
  // a file the path no longer names.
  HRESULT hr = WINBIO_E_DATABASE_LOCKED;
  for (int attempt = 0; attempt < kReopenAttempts; ++attempt) {
    h = OpenNoLink(path, GENERIC_READ | GENERIC_WRITE, share, OPEN_EXISTING);
    if (h == INVALID_HANDLE_VALUE) {
      hr = OpenFailure(GetLastError());
      // A creation that never got as far as the file leaves only its rollback record.
      if (hr == WINBIO_E_DATABASE_CANT_FIND) RollbackEnd(path);
      return hr;
    }
    if (attempt == 0) KQ_LOG_I("open database file success!");
    hr = _LockDatabase(h);
    if (FAILED(hr)) {
      CloseHandle(h);
      return hr;
    }
    if (SameFileAsPath(h, path)) break;
    _UnlockDatabase(h);
    CloseHandle(h);
    h = INVALID_HANDLE_VALUE;
    hr = WINBIO_E_DATABASE_LOCKED;
  }
  if (h == INVALID_HANDLE_VALUE) {
    KQ_LOG_E("the database file keeps being replaced: busy");
    return hr;
  }
  DWORD high = 0;
  GetFileSize(h, &high);
  Rollback rollback;
  hr = high != 0 ? WINBIO_E_DATABASE_ALREADY_EXISTS : CheckWithRollback(h, path, &rollback, header, cache);
  if (rollback.kind == RollbackKind::RemoveCreated) {
    if (FAILED(hr)) {
      // A creation cut short: the file never became a database.
      _UnlockDatabase(h);
      CloseHandle(h);
      h = INVALID_HANDLE_VALUE;
      DeleteFileW(path);
      KQ_LOG_I("Database file can not find, need to create database file first!");
      hr = WINBIO_E_DATABASE_CANT_FIND;
    }
    if (FAILED(RollbackEnd(path)) && SUCCEEDED(hr)) hr = WINBIO_E_DATABASE_CANT_OPEN;
  }
  if (FAILED(hr)) {
    if (h != INVALID_HANDLE_VALUE) {
      _UnlockDatabase(h);
      CloseHandle(h);
    }
    return hr;
  }
  *file = h;
  return S_OK;
}

HRESULT _OpenDatabase(const GUID* databaseId, LPCWSTR path, HANDLE* file, DatabaseFileHeader* header) {
  if (!databaseId || !path || !file || !header) return E_POINTER;
  HRESULT hr = OpenLocked(path, false, file, header);
  if (SUCCEEDED(hr)) _UnlockDatabase(*file);
  return hr;
}

HRESULT _AppendRecord(HANDLE file, LPCWSTR path, const BYTE* record, const std::vector<MarkedRecord>& replaced) {
  if (!record || !path) return E_POINTER;
  DatabaseFileHeader header{};
  HRESULT hr = _ReadFileHeader(file, &header);
  if (FAILED(hr)) return hr;
  const ULONGLONG size = reinterpret_cast<const DatabaseRecordHeader*>(record)->recordSize;
  hr = _CheckAppendRoom(file, size);
  if (FAILED(hr)) return hr;
  // Past the end offset: not covered by the digest until the header counts it.
  hr = _WriteRecord(file, header.endOffset, record);
  if (FAILED(hr)) return hr;
  header.endOffset += size;
  header.recordCount += 1;
  header.deletedCount += replaced.size();
  KQ_LOG_I("Totalrecords: %d, freeByte: %d, delete records: %d", static_cast<int>(header.recordCount),
           static_cast<int>(header.endOffset), static_cast<int>(header.deletedCount));
  return CommitChange(file, path, &header, MarkWrites(replaced));
}

HRESULT _MarkRecordsDeleted(HANDLE file, LPCWSTR path, const std::vector<MarkedRecord>& records) {
  if (!path) return E_POINTER;
  if (records.empty()) return S_OK;
  DatabaseFileHeader header{};
  HRESULT hr = _ReadFileHeader(file, &header);
  if (FAILED(hr)) return hr;  // nothing written yet
  header.deletedCount += records.size();
  return CommitChange(file, path, &header, MarkWrites(records));
}

HRESULT _RewriteRecordInPlace(HANDLE file, LPCWSTR path, ULONGLONG offset, const BYTE* record,
                              const InPlaceHints& hints) {
  if (!record || !path) return E_POINTER;
  const auto* fields = reinterpret_cast<const DatabaseRecordHeader*>(record);
  const ULONGLONG size = fields->recordSize;
  if (size > kInPlaceLimit) return E_INVALIDARG;
  // The stored record is compared block by block with the new one; only the blocks that differ are written. Its
  // header, index values and template come from memory when the caller knows them, the rest from the file.
  const ULONGLONG headEnd = kRecordHeaderSize + 4 * fields->indexElementCount;
  const ULONGLONG templateEnd = headEnd + fields->templateSize;
  auto known = [&](ULONGLONG at, ULONGLONG n) -> const BYTE* {
    if (hints.storedHead && at + n <= headEnd) return hints.storedHead + at;
    if (hints.storedTemplate && at >= headEnd && at + n <= templateEnd) return hints.storedTemplate + (at - headEnd);
    return nullptr;
  };
  constexpr DWORD kBlock = 512;
  constexpr DWORD kChunk = 128 * kBlock;
  SecureBuffer chunk;
  if (!chunk.reserve(kChunk)) return E_OUTOFMEMORY;
  std::vector<FileWrite> writes;
  for (ULONGLONG at = 0; at < size;) {
    // Chunks end where the known parts do, so that each comes whole from memory or from the file.
    ULONGLONG n = std::min<ULONGLONG>(kChunk, size - at);
    for (const ULONGLONG edge : {headEnd, templateEnd})
      if (at < edge && at + n > edge) n = edge - at;
    const BYTE* stored = known(at, n);
    if (!stored) {
      HRESULT hr = ReadAt("_ReadRecordData", file, offset + at, chunk.data(), static_cast<DWORD>(n));
      if (FAILED(hr)) return hr;
      stored = chunk.data();
    }
    for (ULONGLONG b = 0; b < n; b += kBlock) {
      const DWORD m = static_cast<DWORD>(std::min<ULONGLONG>(kBlock, n - b));
      const BYTE* now = record + at + b;
      if (std::memcmp(stored + b, now, m) == 0) continue;
      const ULONGLONG where = offset + at + b;
      if (!writes.empty() && writes.back().offset + writes.back().length == where) {
        writes.back().length += m;
      } else {
        writes.push_back({where, now, m});
      }
    }
    at += n;
  }
  if (writes.empty()) return S_OK;  // the file holds this record already
  return CommitChange(file, path, nullptr, writes, hints.cache, hints.recordStarts);
}

HRESULT WalkRecords(HANDLE file, const DatabaseFileHeader& header, const RecordVisitor& visit) {
  const ULONGLONG n = header.indexElementCount;
  if (n >= kEndOffsetLimit / 4 || header.endOffset >= kEndOffsetLimit) {
    KQ_LOG_E("header is malformed");
    return WINBIO_E_DATABASE_CORRUPTED;
  }
  const ULONGLONG headerSize = kRecordHeaderSize + 4 * n;
  ULONGLONG offset = kFirstRecordOffset;
  for (ULONGLONG i = 0; i < header.recordCount; ++i) {
    if (offset + headerSize > header.endOffset) {
      KQ_LOG_E("record %llu at %llu lies past the end offset", static_cast<unsigned long long>(i),
               static_cast<unsigned long long>(offset));
      return WINBIO_E_DATABASE_CORRUPTED;
    }
    SecureBuffer buffer;
    if (!buffer.allocate(headerSize)) {
      KQ_LOG_E("out of memory");
      return E_OUTOFMEMORY;
    }
    HRESULT hr = _ReadRecordHeader(file, offset, buffer.data(), static_cast<DWORD>(headerSize));
    if (FAILED(hr)) {
      KQ_LOG_E("_ReadRecordHeader fail 0x%8x", static_cast<unsigned>(hr));
      return hr;
    }
    const DatabaseRecordHeader* record = RecordHeaderOf(buffer);
    const ULONGLONG room = header.endOffset - offset - headerSize;
    if (record->indexElementCount != n || record->storedTemplateSize != record->templateSize ||
        record->templateSize > room || record->payloadSize > room - record->templateSize ||
        record->recordSize != headerSize + record->templateSize + record->payloadSize) {
      KQ_LOG_E("record %llu at %llu is malformed", static_cast<unsigned long long>(i),
               static_cast<unsigned long long>(offset));
      return WINBIO_E_DATABASE_CORRUPTED;
    }
    const ULONGLONG size = record->recordSize;
    hr = visit(offset, buffer);
    if (hr == S_FALSE) return S_OK;
    if (FAILED(hr)) return hr;
    offset += size;
  }
  return S_OK;
}

HRESULT GetRemainRecordsInfo(HANDLE file, const DatabaseFileHeader* header, std::vector<RemainEntry>* remain) {
  if (!header || !remain) return E_POINTER;
  KQ_LOG_I("Total records: %d  delete records: %d", static_cast<int>(header->recordCount),
           static_cast<int>(header->deletedCount));
  remain->clear();
  if (header->recordCount == 0) return WINBIO_E_DATABASE_NO_SUCH_RECORD;
  ULONGLONG destination = kFirstRecordOffset;
  HRESULT hr = WalkRecords(file, *header, [&](ULONGLONG offset, SecureBuffer& buffer) -> HRESULT {
    const DatabaseRecordHeader* record = RecordHeaderOf(buffer);
    if (record->flags & kRecordDeleted) return S_OK;
    remain->push_back({offset, destination, record->recordSize});
    destination += record->recordSize;
    return S_OK;
  });
  if (FAILED(hr)) return hr;
  KQ_LOG_I("Remain records: %d", static_cast<int>(remain->size()));
  return S_OK;
}

HRESULT CreateTmpFile(std::u16string* tmpPath, LPCWSTR databasePath, HANDLE* tmpFile) {
  if (!tmpPath || !databasePath || !tmpFile) return E_POINTER;
  *tmpFile = INVALID_HANDLE_VALUE;
  *tmpPath = SiblingPath(databasePath, u".tmp");
  if (tmpPath->empty()) {
    KQ_LOG_E("no temporary path for this database path");
    return WINBIO_E_DATABASE_CANT_CREATE;
  }
  auto create = [&] { return OpenNoLink(tmpPath->c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, CREATE_NEW); };
  HANDLE h = create();
  if (h == INVALID_HANDLE_VALUE && (GetLastError() == ERROR_FILE_EXISTS || GetLastError() == ERROR_ALREADY_EXISTS)) {
    // A link where the temporary file goes is refused, and left alone with its target.
    HANDLE stale =
        OpenNoLink(tmpPath->c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING);
    if (stale == INVALID_HANDLE_VALUE && GetLastError() == ERROR_STOPPED_ON_SYMLINK) {
      KQ_LOG_E("CreateTmpFile: temporary file is a link: refused");
      return WINBIO_E_DATABASE_CANT_CREATE;
    }
    if (stale != INVALID_HANDLE_VALUE) CloseHandle(stale);
    KQ_LOG_I("CreateTmpFile: file is exist, need to delete file!");
    if (!DeleteFileW(tmpPath->c_str())) KQ_LOG_E("DeleteFileW failed %d", GetLastError());
    h = create();
    if (h == INVALID_HANDLE_VALUE && (GetLastError() == ERROR_FILE_EXISTS || GetLastError() == ERROR_ALREADY_EXISTS)) {
      KQ_LOG_E("CreateTmpFile: file is exist!");
      return WINBIO_E_DATABASE_READ_ERROR;
    }
  }
  if (h == INVALID_HANDLE_VALUE) {
    KQ_LOG_E("CreateFile fail err: %d", GetLastError());
    return WINBIO_E_DATABASE_CANT_CREATE;
  }
  KQ_LOG_I("Create tmp file success!");
  HRESULT hr = S_OK;
  DatabaseProtectedData zeroData{};
  DatabaseFileHeader zeroHeader{};
  if (FAILED(Seek(h, 0))) {
    KQ_LOG_E("SetFilePointerEx err: %d", GetLastError());
    hr = WINBIO_E_DATABASE_READ_ERROR;
  } else if (FAILED(_WriteProtectedData(h, &zeroData))) {
    KQ_LOG_E("_WriteProtectedData failed");
    hr = WINBIO_E_DATABASE_WRITE_ERROR;
  } else if (FAILED(_WriteFileHeader(h, &zeroHeader))) {
    KQ_LOG_E("_WriteFileHeader failed");
    hr = WINBIO_E_DATABASE_WRITE_ERROR;
  }
  if (FAILED(hr)) {
    MarkForDeletionAndClose(h);
    return hr;
  }
  *tmpFile = h;
  return S_OK;
}

HRESULT CopyRemainRecordToTmpFile(HANDLE database, HANDLE tmp, DatabaseFileHeader* header,
                                  const std::vector<RemainEntry>& remain) {
  if (!header) return E_POINTER;
  header->recordCount = 0;
  header->deletedCount = 0;
  header->endOffset = kFirstRecordOffset;
  for (const RemainEntry& entry : remain) {
    SecureBuffer record;
    if (!record.allocate(entry.size)) {
      KQ_LOG_E("out of memory!");
      return E_OUTOFMEMORY;
    }
    DWORD got = 0;
    HRESULT hr = _ReadRecordData(database, entry.source, record.data(), static_cast<DWORD>(entry.size), &got);
    if (FAILED(hr)) {
      KQ_LOG_E("_ReadRecordData failed");
      return hr;
    }
    if (FAILED(Seek(tmp, entry.destination))) {
      KQ_LOG_E("SetFilePointerEx err: %d", GetLastError());
      return WINBIO_E_DATABASE_READ_ERROR;
    }
    DWORD written = 0;
    if (!WriteFile(tmp, record.data(), static_cast<DWORD>(entry.size), &written, nullptr) || written != entry.size) {
      KQ_LOG_E("WriteFile Error %d", GetLastError());
      return WINBIO_E_DATABASE_WRITE_ERROR;
    }
    if (!FlushFileBuffers(tmp)) {
      KQ_LOG_E("FlushFileBuffers Error %d", GetLastError());
      return WINBIO_E_DATABASE_WRITE_ERROR;
    }
    header->recordCount += 1;
    header->endOffset += entry.size;
  }
  if (FAILED(Seek(tmp, header->endOffset))) {
    KQ_LOG_E("SetFilePointerEx err: %d", GetLastError());
    return WINBIO_E_DATABASE_READ_ERROR;
  }
  if (!SetEndOfFile(tmp)) {
    KQ_LOG_E("SetEndOfFile err: %d", GetLastError());
    return WINBIO_E_DATABASE_READ_ERROR;
  }
  return S_OK;
}

HRESULT _PurgeDeletedRecords(LPCWSTR path) {
  if (!path) return E_POINTER;
  // The purge's handle shares deletion, so that it keeps the lock through the replace: no other handle can
  // change the file between the copy and the rename, and one that opens it meanwhile finds the new file when it
  // gets the lock (or keeps the old one in place by being open when the replace is tried).
  HANDLE database = INVALID_HANDLE_VALUE;
  DatabaseFileHeader header{};
  HRESULT hr = OpenLocked(path, true, &database, &header);
  if (FAILED(hr)) return hr;
  std::vector<RemainEntry> remain;
  std::u16string tmpPath;
  HANDLE tmp = INVALID_HANDLE_VALUE;
  hr = GetRemainRecordsInfo(database, &header, &remain);
  // Nothing deleted: the file stays as it is, same bytes, same file.
  if (SUCCEEDED(hr) && header.deletedCount == 0) hr = S_FALSE;
  if (hr == S_OK) hr = CreateTmpFile(&tmpPath, path, &tmp);
  if (hr == S_OK) {
    hr = CopyRemainRecordToTmpFile(database, tmp, &header, remain);
    if (SUCCEEDED(hr)) {
      KQ_LOG_I("Totalrecords: %d, freeByte: %d, delete records: %d", static_cast<int>(header.recordCount),
               static_cast<int>(header.endOffset), static_cast<int>(header.deletedCount));
      hr = _WriteFileHeader(tmp, &header);
    }
    DatabaseProtectedData integrity{};
    if (SUCCEEDED(hr))
      hr = _ComputeFileHash(tmp, kHeaderOffset, static_cast<DWORD>(header.endOffset - kHeaderOffset), integrity.digest,
                            &integrity.digestLength);
    if (SUCCEEDED(hr)) hr = _WriteProtectedData(tmp, &integrity);
    SecureZero(integrity);
    // Only the temporary copy failed: the database is as it was.
    if (FAILED(hr) && hr != E_OUTOFMEMORY) hr = WINBIO_E_DATABASE_WRITE_ERROR;
  }
  if (hr != S_OK) {
    if (tmp != INVALID_HANDLE_VALUE) MarkForDeletionAndClose(tmp);
    _UnlockDatabase(database);
    CloseHandle(database);
    return hr == S_FALSE ? S_OK : hr;
  }
  if (g_purgeHook) g_purgeHook();
  CloseHandle(tmp);
  const BOOL replaced = ReplaceFileW(path, tmpPath.c_str(), nullptr, 0, nullptr, nullptr);
  const DWORD error = GetLastError();
  _UnlockDatabase(database);
  CloseHandle(database);
  if (replaced) {
    KQ_LOG_I("file replace success!");
    return S_OK;
  }
  KQ_LOG_W("file replace fail, to delete tmp file!");
  if (!DeleteFileW(tmpPath.c_str())) KQ_LOG_E("DeleteFileW failed %d", GetLastError());
  // The database keeps its old content and its deleted records until a later close. Another handle that has it
  // open keeps it in place: busy, not broken.
  return error == ERROR_UNABLE_TO_REMOVE_REPLACED || error == ERROR_SHARING_VIOLATION ? WINBIO_E_DATABASE_LOCKED
                                                                                      : WINBIO_E_DATABASE_CANT_CLOSE;
}

}  // namespace kqstore
