// The parts of the database file that every change and every check reads and writes: the header, the integrity
// block, the record headers, the digest of a range, the record walk and the integrity check. What a change writes,
// and in which order, is storage_rollback's (Change); the operations that change records are storage_file's.
#pragma once

#include <functional>
#include <vector>

#include "src/storage_digest.h"
#include "src/storage_format.h"

namespace kqstore {

HRESULT _ReadFileHeader(HANDLE file, DatabaseFileHeader* header);
HRESULT _WriteFileHeader(HANDLE file, const DatabaseFileHeader* header);
HRESULT _ReadProtectedData(HANDLE file, DatabaseProtectedData* data);
// The plain content of a 1024-byte integrity block.
HRESULT UnprotectBlock(const BYTE* block, DatabaseProtectedData* data);
HRESULT _WriteProtectedData(HANDLE file, const DatabaseProtectedData* data);
// The raw integrity block (no unprotect): equal bytes mean that no change was committed since they were read.
HRESULT ReadRawBlock(HANDLE file, BYTE (&block)[kBlockSize]);
HRESULT _ComputeFileHash(HANDLE file, ULONGLONG start, DWORD length, BYTE* digest, ULONGLONG* digestLength);
HRESULT _ReadRecordHeader(HANDLE file, ULONGLONG offset, void* buffer, DWORD count);
HRESULT _WriteRecordHeader(HANDLE file, ULONGLONG offset, const void* buffer, DWORD count);

// A header whose end offset lies inside a file of this size and the limits, and whose counts agree.
bool SaneHeader(const DatabaseFileHeader& header, ULONGLONG fileSize);
// Integrity check of an open, locked file: header sanity, the unprotected block and the digest over
// [1024, end offset). Quiet: no lines (a look at a file that a rollback record may still have to repair). With a
// cache, the digest's states at the record starts are kept there for the rewrites that follow.
HRESULT CheckIntegrity(HANDLE file, DatabaseFileHeader* header, bool quiet = false, DigestCache* cache = nullptr);

// The record walk: visits every record of the header's count in file order with its header and index values
// (152 + 4n bytes, n the header's index element count), checking that each one lies inside the end offset and
// that its sizes agree with each other. The visitor returns S_OK to go on, S_FALSE to stop, or a failure to end
// the walk with it. A malformed record ends the walk with WINBIO_E_DATABASE_CORRUPTED.
using RecordVisitor = std::function<HRESULT(ULONGLONG offset, SecureBuffer& headerAndIndex)>;
HRESULT WalkRecords(HANDLE file, const DatabaseFileHeader& header, const RecordVisitor& visit);
inline const DatabaseRecordHeader* RecordHeaderOf(const SecureBuffer& buffer) {
  return reinterpret_cast<const DatabaseRecordHeader*>(buffer.data());
}

}  // namespace kqstore
