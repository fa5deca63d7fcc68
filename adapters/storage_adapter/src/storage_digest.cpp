/*
 * Hashes the file's bytes in [start, end) into a SHA-256 digest, either continuing a saved state
 * or starting fresh, and can save copies of the running state at chosen record starts along the
 * way.
 */
#include "src/storage_digest.h"

#include <algorithm>
#include <new>

#include "common/kq_log.h"

namespace kqstore {

HRESULT DigestRange(HANDLE file, const Sha256* from, ULONGLONG start, ULONGLONG end,
                    const std::vector<ULONGLONG>* starts, std::vector<DigestMark>* marks, BYTE (&digest)[kDigestSize]) {
  Sha256 sha;
  NTSTATUS status = from ? from->duplicate(&sha) : sha.begin();
  if (status != STATUS_SUCCESS) return WINBIO_E_DATABASE_READ_ERROR;
  std::vector<ULONGLONG> keep;
  if (marks && starts && !starts->empty()) {
    // Only every k-th record start is a candidate mark. For example, 300 starts with 128 allowed
    // marks gives k = 3, so starts 0, 3, 6 and so on are taken, 100 at most. Only those strictly
    // inside (start, end) are kept.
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
    // The mark is saved before the bytes at `at` are hashed, so its state covers everything before
    // that offset.
    if (next < keep.size() && keep[next] == at) {
      DigestMark mark;
      mark.offset = at;
      mark.state = std::unique_ptr<Sha256>(new (std::nothrow) Sha256);
      if (!mark.state || sha.duplicate(mark.state.get()) != STATUS_SUCCESS) return WINBIO_E_DATABASE_READ_ERROR;
      marks->push_back(std::move(mark));
      ++next;
    }
    ULONGLONG stop = std::min<ULONGLONG>(end, at + kHashChunk);
    // Each chunk stops at the next kept offset, so `at` lands exactly on it; otherwise the
    // equality test above would miss that mark and every mark after it.
    if (next < keep.size()) stop = std::min(stop, keep[next]);
    DWORD read = 0;
    // A read of zero bytes counts as a failure, so a file shorter than `end` cannot make this loop
    // spin forever.
    if (!ReadFile(file, chunk.data(), static_cast<DWORD>(stop - at), &read, nullptr) || read == 0) {
      return WINBIO_E_DATABASE_READ_ERROR;
    }
    if (sha.update(chunk.data(), read) != STATUS_SUCCESS) return WINBIO_E_DATABASE_READ_ERROR;
    at += read;
  }
  return sha.finish(digest) == STATUS_SUCCESS ? S_OK : WINBIO_E_DATABASE_READ_ERROR;
}

}  // namespace kqstore
