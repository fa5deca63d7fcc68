// The file layer of the storage adapter: the database lock, header, integrity block and record reads and writes,
// creation and opening with the integrity check, the record walk, and the purge that rewrites the file without
// its deleted records.
//
// Changes made in place (append, mark-deleted, a record rewritten in place) and creation are guarded by a rollback
// record beside the database ("<name>.rbk"): it holds the bytes about to be overwritten (or notes that the file is
// being created) and reaches the disk before the first in-place write. A change is complete once its integrity
// block is flushed; the record is then emptied. A failed change is rolled back at once; a change cut short by a
// crash leaves a file that fails the integrity check, and the next open rolls it back (a record found beside a
// file that passes the check is stale and is discarded). Either way the database shows the state before or after
// the change.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "src/storage_format.h"

namespace kqstore {

struct DigestCache;

// How long a lock held by another handle is waited for, polling, before the database is reported busy
// (WINBIO_E_DATABASE_LOCKED).
inline constexpr DWORD kLockWaitMs = 2000;
inline constexpr DWORD kLockPollMs = 10;
// Takes the byte-range lock on bytes 0..79, waiting up to kLockWaitMs while another handle holds it.
HRESULT _LockDatabase(HANDLE file);
HRESULT _UnlockDatabase(HANDLE file);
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
HRESULT _OpenDatabase(const GUID* databaseId, LPCWSTR path, HANDLE* file, DatabaseFileHeader* header);
// The open of _OpenDatabase, left holding the lock. The handle is the file the path names once the lock is held
// (a file replaced meanwhile is opened again, up to kReopenAttempts times, then WINBIO_E_DATABASE_LOCKED). With
// shareDelete the handle lets the file be replaced while it is open (the purge's own handle).
inline constexpr int kReopenAttempts = 4;
// With a cache, the integrity check keeps the digest's states at the record starts there.
HRESULT OpenLocked(LPCWSTR path, bool shareDelete, HANDLE* file, DatabaseFileHeader* header,
                   DigestCache* cache = nullptr);
// Run under the lock before every operation on a database already open. A rollback record that is not empty then
// belongs to no change in progress: every change writes and empties its record while it holds the lock, so its
// writer died (a process that stopped mid-change releases its lock with it) or the emptying was lost after a
// complete change. The open's recovery runs first, on this handle: the record is replayed when that repairs the
// file, else emptied or set aside as the open does, and the file is checked again (with a cache, its digest states
// are rebuilt). An empty or missing record costs one look at its name (no handle is opened). With recheck (the
// file failed its last check) the file is checked even without a record. *checked tells whether the file was
// checked; the result is the check's (WINBIO_E_DATABASE_CORRUPTED for a file that stays damaged).
HRESULT RecoverUnfinishedChange(HANDLE file, LPCWSTR path, DigestCache* cache, bool recheck, bool* checked);
// True when the handle is the file that the path names now (no link followed).
bool SameFileAsPath(HANDLE file, LPCWSTR path);
// Every file of the database is opened through this: a link in the last component is refused
// (ERROR_STOPPED_ON_SYMLINK), and a file it creates is the owner's alone (0600).
HANDLE OpenNoLink(LPCWSTR path, DWORD access, DWORD share, DWORD disposition);
// Names tried when a rollback record that belongs to another file is set aside ("<database>.rbk.01" on).
inline constexpr int kAsideNames = 100;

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
// The integrity digest's SHA-256 states at record starts, kept while a database is open so that a record rewritten
// in place is hashed from its own start on (the bytes before it, the header included, are unchanged). They belong
// to one file and to the integrity block they led to, as this process last wrote it (raw bytes): any other block
// means the file changed through another handle since, and they are rebuilt from a whole hash. At most
// kMaxDigestMarks states are kept (every k-th record start past that many records).
struct DigestMark {
  ULONGLONG offset = 0;           // the state after hashing [1024, offset)
  std::unique_ptr<Sha256> state;  // the hash object is not movable
};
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
};
inline constexpr size_t kMaxDigestMarks = 128;

// What an in-place rewrite may take from memory instead of reading the file again, and where it keeps its digest
// states. Every member may be absent.
struct InPlaceHints {
  const BYTE* storedHead = nullptr;      // the stored record's header and index values, as the walk read them
  const BYTE* storedTemplate = nullptr;  // its stored template bytes, known unchanged since they were read
  const std::vector<ULONGLONG>* recordStarts = nullptr;  // the offset of every record, ascending
  DigestCache* cache = nullptr;
};

// Largest record rewritten in place (its changed bytes go into the rollback record first).
inline constexpr ULONGLONG kInPlaceLimit = 16ull << 20;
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
// Rewrites the database without its deleted records, holding its lock from the copy through the replace; a
// database without deleted records is left as it is. WINBIO_E_DATABASE_LOCKED when another handle holds the lock
// past the wait or keeps the file open (nothing changes then).
HRESULT _PurgeDeletedRecords(LPCWSTR path);
// Test seam: called by the purge between the copy and the replace, lock held. Null outside tests.
using PurgeHook = void (*)();
inline PurgeHook g_purgeHook = nullptr;

// The result of a failed open of the database file with this system error: WINBIO_E_DATABASE_CANT_FIND (with its
// information line) when it is not there, else WINBIO_E_DATABASE_CANT_OPEN (with an error line).
HRESULT OpenFailure(DWORD error);

// Path of the rollback record of a database ("" when it cannot be formed).
std::u16string RollbackPath(LPCWSTR databasePath);

}  // namespace kqstore
