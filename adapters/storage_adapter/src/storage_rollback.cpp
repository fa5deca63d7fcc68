#include "src/storage_rollback.h"

#include <cstring>

#include "common/kq_log.h"
#include "src/storage_integrity.h"
#include "src/storage_lock.h"

namespace kqstore {
namespace {

constexpr DWORD kRollbackMagic = 0x324B5253u;  // "SRK2"
// Room for the head of the file and every byte an in-place rewrite changes (kInPlaceLimit), with the framing.
constexpr DWORD kRollbackMaxSize = static_cast<DWORD>(kInPlaceLimit) + (1u << 16);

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

}  // namespace

std::u16string RollbackPath(LPCWSTR databasePath) {
  if (!databasePath) return {};
  return SiblingPath(databasePath, u".rbk");
}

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

HRESULT SaveRange(HANDLE file, ULONGLONG offset, DWORD length, Rollback* rollback) {
  Segment s;
  s.offset = offset;
  s.bytes.resize(length);
  HRESULT hr = ReadAt("Save", file, offset, s.bytes.data(), length);
  if (FAILED(hr)) return hr;
  rollback->segments.push_back(std::move(s));
  return S_OK;
}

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
  HANDLE file = INVALID_HANDLE_VALUE;
  DWORD error = ERROR_SUCCESS;
  // Held alone by a creation that removes its file meanwhile (RollbackEndAfter): waited for.
  WaitBounded(GetTickCount64(), [&] {
    file = OpenRollback(path, OPEN_ALWAYS);
    error = file == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
    return error != ERROR_SHARING_VIOLATION;
  });
  if (file == INVALID_HANDLE_VALUE) {
    KQ_LOG_E("CreateFile fail err: %d", error);
    if (error == ERROR_STOPPED_ON_SYMLINK) KQ_LOG_E("rollback record is a link: refused");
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

namespace {

// Empties the record through its handle, then closes it.
HRESULT EmptyAndClose(HANDLE file) {
  HRESULT hr = S_OK;
  if (FAILED(Seek(file, 0)) || !SetEndOfFile(file)) {
    KQ_LOG_E("rollback record not cleared, err %d", GetLastError());
    hr = WINBIO_E_DATABASE_WRITE_ERROR;
  }
  CloseHandle(file);
  return hr;
}

}  // namespace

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
  return EmptyAndClose(file);
}

HRESULT RollbackEndAfter(LPCWSTR databasePath, const std::function<void()>& remove) {
  const std::u16string path = RollbackPath(databasePath);
  HANDLE file = path.empty() ? INVALID_HANDLE_VALUE : OpenRollback(path, OPEN_EXISTING);
  remove();
  return file == INVALID_HANDLE_VALUE ? S_OK : EmptyAndClose(file);
}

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

bool RollbackHolds(HANDLE file, const Rollback& rollback) {
  SecureBuffer now;
  for (const Segment& s : rollback.segments) {
    const DWORD length = static_cast<DWORD>(s.bytes.size());
    if (!now.reserve(length) || FAILED(ReadAt(__func__, file, s.offset, now.data(), length)) ||
        std::memcmp(now.data(), s.bytes.data(), length) != 0)
      return false;
  }
  return true;
}

namespace {

// The name of set-aside record n ("<database>.rbk.NN").
std::u16string AsideName(const std::u16string& recordPath, int n) {
  const char16_t suffix[] = {u'.', static_cast<char16_t>(u'0' + n / 10), static_cast<char16_t>(u'0' + n % 10), 0};
  return SiblingPath(recordPath, suffix);
}

// The set-aside record written longest ago (0 when none can be looked at).
int OldestAside(const std::u16string& recordPath) {
  int oldest = 0;
  ULONGLONG oldestTime = 0;
  for (int n = 1; n < kAsideNames; ++n) {
    WIN32_FILE_ATTRIBUTE_DATA seen{};
    if (!GetFileAttributesExW(AsideName(recordPath, n).c_str(), GetFileExInfoStandard, &seen)) continue;
    const ULONGLONG time =
        (static_cast<ULONGLONG>(seen.ftLastWriteTime.dwHighDateTime) << 32) | seen.ftLastWriteTime.dwLowDateTime;
    if (oldest == 0 || time < oldestTime) {
      oldest = n;
      oldestTime = time;
    }
  }
  return oldest;
}

}  // namespace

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
  // The first free name; when every one is taken, the oldest set-aside record makes room (the newest records are
  // the ones that may still belong to a file near this one), so that a sound database is never refused for them.
  bool roomMade = false;
  for (int n = 1; n < kAsideNames; ++n) {
    const std::u16string name = AsideName(path, n);
    HANDLE out = OpenNoLink(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW);
    if (out == INVALID_HANDLE_VALUE) {
      if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) break;
      if (n + 1 < kAsideNames || roomMade) continue;
      // All taken: the oldest goes, and its name is tried again.
      const int oldest = OldestAside(path);
      if (oldest == 0) break;
      KQ_LOG_W("set-aside rollback records .rbk.01 to .rbk.%02d all kept: the oldest, .rbk.%02d, dropped",
               kAsideNames - 1, oldest);
      if (!DeleteFileW(AsideName(path, oldest).c_str())) break;
      roomMade = true;
      n = oldest - 1;
      continue;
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

Change::~Change() {
  if (begun_) Undo();
}

void Change::Overwrite(ULONGLONG offset, const BYTE* bytes, DWORD length) {
  if (!writes_.empty()) {
    FileWrite& last = writes_.back();
    if (last.offset + last.length == offset && last.bytes + last.length == bytes) {
      last.length += length;
      return;
    }
  }
  writes_.push_back({offset, bytes, length});
}

HRESULT Change::Commit(const DatabaseFileHeader* header, DigestCache* cache, const std::vector<ULONGLONG>* starts) {
  // The block's content: its reserved bytes are carried over.
  DatabaseProtectedData integrity{};
  BYTE raw[kBlockSize];
  HRESULT hr = ReadRawBlock(file_, raw);
  const FILE_ID_INFO identity = FileIdentity(file_);
  const bool cached = cache && !header && cache->Matches(identity, raw);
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
    hr = _ReadFileHeader(file_, &current);
    if (FAILED(hr)) {
      SecureZero(integrity);
      return hr;
    }
  }
  const ULONGLONG endOffset = header ? header->endOffset : current.endOffset;

  // 1. What the change overwrites, on disk before the first write.
  rollback_.kind = RollbackKind::Restore;
  rollback_.file = identity;
  hr = SaveRange(file_, kBlockOffset, static_cast<DWORD>(kFirstRecordOffset), &rollback_);
  for (size_t i = 0; SUCCEEDED(hr) && i < writes_.size(); ++i)
    hr = SaveRange(file_, writes_[i].offset, writes_[i].length, &rollback_);
  if (SUCCEEDED(hr)) hr = RollbackBegin(path_, rollback_);
  if (FAILED(hr)) {
    SecureZero(integrity);
    return WINBIO_E_DATABASE_WRITE_ERROR;
  }
  begun_ = true;

  // 2. The writes, flushed before a header that counts them; the header.
  for (size_t i = 0; SUCCEEDED(hr) && i < writes_.size(); ++i)
    hr = _WriteRecordHeader(file_, writes_[i].offset, writes_[i].bytes, writes_[i].length);
  if (SUCCEEDED(hr) && header && !writes_.empty() && !FlushFileBuffers(file_)) {
    KQ_LOG_E("FlushFileBuffers Error %d", GetLastError());
    hr = WINBIO_E_DATABASE_WRITE_ERROR;
  }
  if (SUCCEEDED(hr) && header) hr = _WriteFileHeader(file_, header);
  // 3. The digest, from the last kept state at or before the first byte written (every write is inside the
  // records), and the block, which flushes the writes with it.
  if (SUCCEEDED(hr)) {
    const ULONGLONG first = writes_.empty() ? endOffset : writes_.front().offset;
    const DigestMark* from = cached ? cache->StateAtOrBefore(first) : nullptr;
    std::vector<DigestMark> marks;
    hr = DigestRange(file_, from ? from->state.get() : nullptr, from ? from->offset : kHeaderOffset, endOffset,
                     cache ? starts : nullptr, cache ? &marks : nullptr, integrity.digest);
    integrity.digestLength = kDigestSize;
    if (SUCCEEDED(hr) && cache) cache->Replace(from, std::move(marks));
  }
  if (SUCCEEDED(hr)) hr = _WriteProtectedData(file_, &integrity);
  if (SUCCEEDED(hr) && cache) {
    if (SUCCEEDED(ReadRawBlock(file_, cache->block))) {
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
    return Undo();
  }
  // 4. A record left behind is harmless: the file passes the integrity check, so the next open discards it.
  begun_ = false;
  RollbackEnd(path_);
  return S_OK;
}

HRESULT Change::Undo() {
  begun_ = false;
  // The old bytes go back now and are read back: the file is as it was, and the change failed to be written.
  if (SUCCEEDED(RollbackApply(file_, rollback_)) && RollbackHolds(file_, rollback_)) {
    RollbackEnd(path_);
    return WINBIO_E_DATABASE_WRITE_ERROR;
  }
  // They could not be put back either. A file that still passes the check is sound (nothing of the change reached
  // it, or all of it did and only its last flush failed): the next open keeps it as it is and empties the record.
  // Otherwise it is left torn beside the record, for the next open to repair.
  DatabaseFileHeader now{};
  if (SUCCEEDED(CheckIntegrity(file_, &now, true))) return WINBIO_E_DATABASE_WRITE_ERROR;
  KQ_LOG_E("the old bytes could not be put back: the database is left for the next open to repair");
  return WINBIO_E_DATABASE_CORRUPTED;
}

}  // namespace kqstore
