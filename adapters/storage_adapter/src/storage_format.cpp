/*
 * Builds sibling paths and bounded path lengths, runs SHA-256 through CNG, reads and writes at
 * fixed offsets, and tells files apart by identity. Win32 read and write failures become WINBIO
 * database errors. Sha256 needs begin() before update() or finish(), and finish() releases it, so
 * another hash needs begin() again. OpenNoLink, FileIdentity and SameFileAsPath work together to
 * tell whether an open handle is still the file that a path names.
 */
#include "src/storage_format.h"

#include "common/kq_log.h"

namespace kqstore {

std::u16string SiblingPath(const std::u16string& databasePath, const std::u16string& extension) {
  // The test is >= so the result holds at most kMaxPathChars - 1 characters, which leaves room for
  // a terminator.
  if (databasePath.empty() || databasePath.size() + extension.size() >= kMaxPathChars) return {};
  return databasePath + extension;
}

// Reads at most limit + 1 characters. With limit 3, "abcdef" stops at n = 4 without looking past
// index 3, and "ab" gives 2.
size_t PathLength(LPCWSTR path, size_t limit) {
  size_t n = 0;
  while (n <= limit && path[n] != 0) ++n;
  return n;
}

Sha256::~Sha256() { release(); }

// The hash is destroyed before its provider is closed, and the hash object's memory is zeroed and
// freed only after the hash that used it is gone. A second call does nothing, since both handles
// end up null.
void Sha256::release() {
  if (hash_) BCryptDestroyHash(hash_);
  if (algorithm_) BCryptCloseAlgorithmProvider(algorithm_, 0);
  hash_ = nullptr;
  algorithm_ = nullptr;
  object_.reset();
}

NTSTATUS Sha256::begin() {
  // Drops any earlier hash, so calling begin() midway restarts from nothing.
  release();
  NTSTATUS status = BCryptOpenAlgorithmProvider(&algorithm_, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
  if (status != STATUS_SUCCESS) {
    KQ_LOG_E("BCryptOpenAlgorithmProvider err: %d", status);
    // Kept null so that release() never closes a handle left behind by the failed call.
    algorithm_ = nullptr;
    return status;
  }
  ULONG objectLength = 0, digestLength = 0, got = 0;
  status = BCryptGetProperty(algorithm_, BCRYPT_OBJECT_LENGTH, reinterpret_cast<PUCHAR>(&objectLength),
                             sizeof(objectLength), &got, 0);
  if (status == STATUS_SUCCESS)
    status = BCryptGetProperty(algorithm_, BCRYPT_HASH_LENGTH, reinterpret_cast<PUCHAR>(&digestLength),
                               sizeof(digestLength), &got, 0);
  if (status != STATUS_SUCCESS) {
    KQ_LOG_E("BCryptGetProperty err: %d", status);
    release();
    return status;
  }
  // finish() takes exactly kDigestSize bytes, so a provider with a longer digest is refused.
  if (digestLength > kDigestSize) {
    release();
    return STATUS_INVALID_PARAMETER;
  }
  // The hash object lives in object_, sized as the provider asks, and must outlive hash_.
  if (!object_.allocate(objectLength)) {
    release();
    return STATUS_NO_MEMORY;
  }
  status = BCryptCreateHash(algorithm_, &hash_, object_.data(), objectLength, nullptr, 0, 0);
  if (status != STATUS_SUCCESS) {
    KQ_LOG_E("BCryptCreateHash err: %d", status);
    hash_ = nullptr;
    release();
  }
  return status;
}

NTSTATUS Sha256::duplicate(Sha256* into) const {
  // `into` gets its own provider and a hash object buffer of this one's size, and
  // BCryptDuplicateHash fills that buffer with a copy of the state.
  into->release();
  NTSTATUS status = BCryptOpenAlgorithmProvider(&into->algorithm_, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
  if (status != STATUS_SUCCESS) {
    into->algorithm_ = nullptr;
    return status;
  }
  if (!into->object_.allocate(object_.size())) {
    into->release();
    return STATUS_NO_MEMORY;
  }
  status = BCryptDuplicateHash(hash_, &into->hash_, into->object_.data(), static_cast<ULONG>(object_.size()), 0);
  if (status != STATUS_SUCCESS) {
    KQ_LOG_E("BCryptDuplicateHash err: %d", status);
    into->hash_ = nullptr;
    into->release();
  }
  return status;
}

NTSTATUS Sha256::update(const void* data, ULONG size) {
  NTSTATUS status = BCryptHashData(hash_, static_cast<PUCHAR>(const_cast<void*>(data)), size, 0);
  if (status != STATUS_SUCCESS) KQ_LOG_E("BCryptHashData err: %d", status);
  return status;
}

NTSTATUS Sha256::finish(BYTE (&digest)[kDigestSize]) {
  NTSTATUS status = BCryptFinishHash(hash_, digest, kDigestSize, 0);
  if (status != STATUS_SUCCESS) KQ_LOG_E("BCryptFinishHash err: %d", status);
  // Released whatever the status, because a finished hash takes no more data. begin() is needed
  // before hashing again.
  release();
  return status;
}

HRESULT Seek(HANDLE file, ULONGLONG offset) {
  LARGE_INTEGER to{};
  to.QuadPart = static_cast<LONGLONG>(offset);
  return SetFilePointerEx(file, to, nullptr, FILE_BEGIN) ? S_OK : E_FAIL;
}

HRESULT ReadAt(const char* step, HANDLE file, ULONGLONG offset, void* buffer, DWORD count, DWORD* got) {
  DWORD read = 0;
  // Cleared first so that *got reads 0 after a seek or read failure, and holds the byte count
  // after a short read.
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
  // A failed flush is reported even though every byte was written.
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
  // The handle is closed even when marking fails, and the file then stays on disk.
  CloseHandle(file);
}

FILE_ID_INFO FileIdentity(HANDLE file) {
  FILE_ID_INFO id{};
  // An invalid handle or a failed query gives an all-zero identity.
  if (file == INVALID_HANDLE_VALUE || !GetFileInformationByHandleEx(file, FileIdInfo, &id, sizeof(id))) id = {};
  return id;
}

HANDLE OpenNoLink(LPCWSTR path, DWORD access, DWORD share, DWORD disposition) {
  // FILE_FLAG_OPEN_REPARSE_POINT opens a reparse point itself rather than the file it points to.
  return CreateFileW(path, access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                     nullptr);
}

bool SameFileAsPath(HANDLE file, LPCWSTR path) {
  // Access 0 with full sharing lets this look succeed while other handles, this one included, hold
  // the file open.
  HANDLE named = OpenNoLink(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING);
  if (named == INVALID_HANDLE_VALUE) return false;
  const FILE_ID_INFO now = FileIdentity(named);
  CloseHandle(named);
  const FILE_ID_INFO mine = FileIdentity(file);
  const FILE_ID_INFO none{};
  // Two unknown identities would compare equal, so an identity that cannot be read never counts as
  // a match.
  return !SameIdentity(mine, none) && SameIdentity(mine, now);
}

}  // namespace kqstore
