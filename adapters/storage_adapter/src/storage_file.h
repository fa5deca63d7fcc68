// The file layer of the storage adapter: the operations on the database file, each saying which bytes it changes:
// records read and written, record buffers, creation, the changes made in place (a record appended, records marked
// deleted, a record rewritten in place) and the purge that rewrites the file without its deleted records. The header,
// the integrity block, the record walk and the check are storage_integrity's; how a change in place is made whole or
// not at all is storage_rollback's (Change); the lock and the waits for other handles are storage_lock's; the open
// that follows the path and recovers a change left unfinished is storage_open's.
//
// Changes made in place and creation are guarded by a rollback record beside the database: it holds the bytes about
// to be overwritten (or notes that the file is being created) and reaches the disk before the first in-place write.
// A change is complete once its integrity block is flushed; the record is then emptied. A failed change is rolled
// back at once; a change cut short by a crash leaves a file that fails the integrity check, and the next open rolls
// it back. Either way the database shows the state before or after the change.
#pragma once

#include <string>
#include <vector>

#include "src/storage_digest.h"
#include "src/storage_format.h"
#include "src/storage_integrity.h"
#include "src/storage_lock.h"
#include "src/storage_rollback.h"

namespace kqstore {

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

// A record to mark deleted: its offset and its 152-byte header with the deleted flag already set.
struct MarkedRecord {
  ULONGLONG offset;
  const BYTE* header;  // kRecordHeaderSize bytes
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

}  // namespace kqstore
