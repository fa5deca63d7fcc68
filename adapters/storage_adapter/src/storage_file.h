// The file layer of the storage adapter: header, integrity block and record reads and writes, creation and the
// integrity check, the record walk, the changes made in place (append, mark-deleted, a record rewritten in place)
// and the purge that rewrites the file without its deleted records. The lock is storage_lock's; the open that waits
// for it, follows the path and recovers a change left unfinished is storage_session's.
//
// Changes made in place and creation are guarded by a rollback record beside the database (storage_rollback): it
// holds the bytes about to be overwritten (or notes that the file is being created) and reaches the disk before the
// first in-place write. A change is complete once its integrity block is flushed; the record is then emptied. A
// failed change is rolled back at once; a change cut short by a crash leaves a file that fails the integrity check,
// and the next open rolls it back. Either way the database shows the state before or after the change.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "src/storage_digest.h"
#include "src/storage_format.h"
#include "src/storage_lock.h"
#include "src/storage_rollback.h"

namespace kqstore {

HRESULT _ReadFileHeader(HANDLE file, DatabaseFileHeader* header);
HRESULT _WriteFileHeader(HANDLE file, const DatabaseFileHeader* header);
HRESULT _ReadProtectedData(HANDLE file, DatabaseProtectedData* data);
// The plain content of a 1024-byte integrity block.
HRESULT UnprotectBlock(const BYTE* block, DatabaseProtectedData* data);
HRESULT _WriteProtectedData(HANDLE file, const DatabaseProtectedData* data);
HRESULT _ComputeFileHash(HANDLE file, ULONGLONG start, DWORD length, BYTE* digest, ULONGLONG* digestLength);
HRESULT _ReadRecordHeader(HANDLE file, ULONGLONG offset, void* buffer, DWORD count);
HRESULT _WriteRecordHeader(HANDLE file, ULONGLONG offset, const void* buffer, DWORD count);
HRESULT _ReadRecordData(HANDLE file, ULONGLONG offset, void* output, DWORD count, DWORD* countRead);
HRESULT _WriteRecord(HANDLE file, ULONGLONG offset, const BYTE* record);
HRESULT _InitializeFileHeader(const GUID* databaseId, DWORD factor, const GUID* format, ULONGLONG indexElementCount,
                              DatabaseFileHeader* header);
// Size 152 + 4n + T + P of a record; E_INVALIDARG when it could never end below the 2 GiB end offset limit.
HRESULT _RecordSize(ULONGLONG indexElementCount, ULONGLONG templateSize, ULONGLONG payloadSize, ULONGLONG* recordSize);
// WINBIO_E_DATABASE_WRITE_ERROR when a record of this size appended now would end at or past 2 GiB.
HRESULT _CheckAppendRoom(HANDLE file, ULONGLONG recordSize);
// Record buffer of 152 + 4n + T + P bytes with its size fields filled in (E_INVALIDARG as _RecordSize).
HRESULT _AllocateRecord(ULONGLONG indexElementCount, ULONGLONG templateSize, ULONGLONG payloadSize,
                        SecureBuffer* record, ULONGLONG* recordSize);
// The same in the block the buffer holds when it is large enough: only the header and index values are cleared,
// the template and payload bytes are the caller's to write.
HRESULT _ReuseRecord(ULONGLONG indexElementCount, ULONGLONG templateSize, ULONGLONG payloadSize, SecureBuffer* record,
                     ULONGLONG* recordSize);
// The context's key record: present only so that the blob copies can check for it.
struct KeyRecord {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_KEY_HANDLE key = nullptr;
  PUCHAR keyObject = nullptr;
  ULONG keyObjectLength = 0;
};
HRESULT _CopyBlob(const KeyRecord* key, const BYTE* source, SIZE_T size, SecureBuffer* copy, SIZE_T* copySize);
HRESULT _CopyBlobNonEmpty(const KeyRecord* key, const BYTE* source, SIZE_T size, SecureBuffer* copy, SIZE_T* copySize);
inline ULONG* _RecordIndexVector(BYTE* record) { return reinterpret_cast<ULONG*>(record + kRecordHeaderSize); }

HRESULT _CreateDatabase(const DatabaseFileHeader* header, LPCWSTR path, HANDLE* file, DatabaseProtectedData* integrity);
// A header whose end offset lies inside a file of this size and the limits, and whose counts agree.
bool SaneHeader(const DatabaseFileHeader& header, ULONGLONG fileSize);
// Integrity check of an open, locked file: header sanity, the unprotected block and the digest over
// [1024, end offset). Quiet: no lines (a look at a file that a rollback record may still have to repair). With a
// cache, the digest's states at the record starts are kept there for the rewrites that follow.
HRESULT CheckIntegrity(HANDLE file, DatabaseFileHeader* header, bool quiet = false, DigestCache* cache = nullptr);

// A record to mark deleted: its offset and its 152-byte header with the deleted flag already set.
struct MarkedRecord {
  ULONGLONG offset;
  const BYTE* header;  // kRecordHeaderSize bytes
};
// Bytes written in place by a change, inside the range the digest covers.
struct FileWrite {
  ULONGLONG offset;
  const BYTE* bytes;
  DWORD length;
};

// Appends a finished record buffer at the end offset and commits header and integrity block; the records in
// `replaced` are marked deleted in the same commit, so that a crash leaves them live and the new record absent, or
// the new record live and them deleted. The caller holds the lock. WINBIO_E_DATABASE_WRITE_ERROR, with nothing
// changed, when the end offset would reach 2 GiB.
HRESULT _AppendRecord(HANDLE file, LPCWSTR path, const BYTE* record, const std::vector<MarkedRecord>& replaced = {});
// Sets the deleted flag of these records and commits header and integrity block. The caller holds the lock.
HRESULT _MarkRecordsDeleted(HANDLE file, LPCWSTR path, const std::vector<MarkedRecord>& records);
// What an in-place rewrite may take from memory instead of reading the file again, and where it keeps its digest
// states. Every member may be absent.
struct InPlaceHints {
  const BYTE* storedHead = nullptr;      // the stored record's header and index values, as the walk read them
  const BYTE* storedTemplate = nullptr;  // its stored template bytes, known unchanged since they were read
  const std::vector<ULONGLONG>* recordStarts = nullptr;  // the offset of every record, ascending
  DigestCache* cache = nullptr;
};

// Overwrites the record at `offset` with a finished record buffer of the same size, in one commit: only the
// 512-byte blocks that differ are written, under the rollback record, and the header stays as it is, so the file
// does not grow. Nothing is written when the file holds these bytes already. E_INVALIDARG for a record above
// kInPlaceLimit. The caller holds the lock and has checked that the sizes agree.
HRESULT _RewriteRecordInPlace(HANDLE file, LPCWSTR path, ULONGLONG offset, const BYTE* record,
                              const InPlaceHints& hints = {});
// The raw integrity block (no unprotect): equal bytes mean that no change was committed since they were read.
HRESULT ReadRawBlock(HANDLE file, BYTE (&block)[kBlockSize]);

// The record walk: visits every record of the header's count in file order with its header and index values
// (152 + 4n bytes, n the header's index element count), checking that each one lies inside the end offset and
// that its sizes agree with each other. The visitor returns S_OK to go on, S_FALSE to stop, or a failure to end
// the walk with it. A malformed record ends the walk with WINBIO_E_DATABASE_CORRUPTED.
using RecordVisitor = std::function<HRESULT(ULONGLONG offset, SecureBuffer& headerAndIndex)>;
HRESULT WalkRecords(HANDLE file, const DatabaseFileHeader& header, const RecordVisitor& visit);
inline const DatabaseRecordHeader* RecordHeaderOf(const SecureBuffer& buffer) {
  return reinterpret_cast<const DatabaseRecordHeader*>(buffer.data());
}

struct RemainEntry {
  ULONGLONG source;
  ULONGLONG destination;
  ULONGLONG size;
};
HRESULT GetRemainRecordsInfo(HANDLE file, const DatabaseFileHeader* header, std::vector<RemainEntry>* remain);
HRESULT CreateTmpFile(std::u16string* tmpPath, LPCWSTR databasePath, HANDLE* tmpFile);
HRESULT CopyRemainRecordToTmpFile(HANDLE database, HANDLE tmp, DatabaseFileHeader* header,
                                  const std::vector<RemainEntry>& remain);
// The purge proper, on its own handle of the database (one that lets the file be replaced while open), locked and
// checked, whose header is given: the live records are copied into "<database>.tmp", which then replaces the
// database (ReplaceFileW) while the lock is still held, so that no other handle changes the file between the copy
// and the rename. A database without deleted records is left as it is. WINBIO_E_DATABASE_LOCKED when another handle
// keeps the file open (nothing changes then).
HRESULT PurgeOpenDatabase(HANDLE database, LPCWSTR path, DatabaseFileHeader* header);
// Test seam: called by the purge between the copy and the replace, lock held. Null outside tests.
using PurgeHook = void (*)();
inline PurgeHook g_purgeHook = nullptr;
// Test seam: called by a creation between letting its complete new file go and opening it shared. Null outside tests.
inline PurgeHook g_createdHook = nullptr;

// The result of a failed open of the database file with this system error: WINBIO_E_DATABASE_CANT_FIND (with its
// information line) when it is not there, else WINBIO_E_DATABASE_CANT_OPEN (with an error line).
HRESULT OpenFailure(DWORD error);
// Opens the database file at the path; while a handle that shares nothing has it (a creation writing it or just
// letting it go, an erase) waits as for the lock, up to kLockWaitMs from `start`, then WINBIO_E_DATABASE_LOCKED.
// Any other failure is OpenFailure's answer.
HRESULT OpenWhenShared(LPCWSTR path, DWORD access, DWORD share, ULONGLONG start, UniqueHandle* opened);

}  // namespace kqstore
