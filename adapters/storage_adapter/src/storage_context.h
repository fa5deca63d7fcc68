// The storage context of a pipeline, its result set, the identity and index-vector matching rules, the session of
// one operation on the pipeline's database, and the record queries and cursor built on them.
#pragma once

#include <memory>
#include <vector>

#include "src/storage_open.h"

namespace kqstore {

struct ResultSetEntry {
  ULONGLONG flags = 0;           // low byte of the record's flags
  SecureBuffer header;           // DatabaseRecordHeader followed by its n index values
  ULONGLONG templateOffset = 0;  // file offset of the record's template
  bool gone = false;             // no longer live in the file the path names (found when the file was replaced)
};

// Entries collected by the queries. The set grows as needed; queries append to it.
struct ResultSet {
  ULONGLONG current = 0;
  ULONGLONG first = 0;
  ULONGLONG step = 0;
  std::vector<std::unique_ptr<ResultSetEntry>> entries;
  ULONGLONG count() const { return entries.size(); }
};

}  // namespace kqstore

struct WINBIO_STORAGE_CONTEXT {
  GUID databaseId{};
  kqstore::ResultSet resultSet;
  kqstore::SecureBuffer recordData;  // template and payload of the current record (the block may be larger)
  DWORD recordDataSize = 0;
  kqstore::SecureBuffer templateCopy;  // private copy of the current record's template (the block may be larger)
  SIZE_T templateCopySize = 0;
  kqstore::SecureBuffer update;  // the record an UpdateRecordCommit writes, zeroed after each
  // The current record view as read from the file: where its template lies and the raw integrity block then, so
  // that an UpdateRecordCommit of that record compares with these bytes instead of reading them again when no
  // change was committed since (viewKnown false: no such view).
  bool viewKnown = false;
  ULONGLONG viewTemplateOffset = 0;
  BYTE viewBlock[kqstore::kBlockSize] = {};
  WINBIO_IDENTITY viewIdentity{};  // whose record the view is
  UCHAR viewSubFactor = 0;
  kqstore::DigestCache digest;  // the integrity digest's states while the database is open
  // The open file failed its check when a change left unfinished elsewhere was recovered: every operation checks it
  // again (and refuses it) until it passes.
  bool damaged = false;
  ULONGLONG indexElementCount = 0;
  GUID format{};
  WCHAR path[kqstore::kMaxPathChars + 1] = {};
  DWORD versionMajor = 0;
  DWORD versionMinor = 0;
  kqstore::KeyRecord key;
};

namespace kqstore {

using StorageContext = WINBIO_STORAGE_CONTEXT;
inline StorageContext* ContextOf(PWINBIO_PIPELINE pipeline) { return pipeline->StorageContext; }

HRESULT _ResultSetInit(ResultSet* set);
HRESULT _ResultSetAdd(ResultSet* set, SecureBuffer&& header, ULONGLONG templateOffset);
HRESULT _ResultSetClear(ResultSet* set);
HRESULT _ResultSetCount(const ResultSet* set, ULONGLONG* count);
HRESULT _ResultSetCurrent(const ResultSet* set, const ResultSetEntry** entry);

HRESULT _MatchIdentity(const WINBIO_IDENTITY* query, UCHAR querySubFactor, const WINBIO_IDENTITY* record,
                       UCHAR recordSubFactor, BOOLEAN* match);
HRESULT _MatchIndexVector(UCHAR querySubFactor, const ULONG* queryValues, SIZE_T queryCount, UCHAR recordSubFactor,
                          const ULONG* recordValues, SIZE_T recordCount, BOOLEAN* match);
HRESULT _FindAllMatchingRecords(PWINBIO_PIPELINE pipeline, const WINBIO_IDENTITY* identity, UCHAR subFactor, bool add,
                                ULONG* count);
// The error lines and results of the common checks: "Null pointer." E_POINTER, "Invalid device state."
// WINBIO_E_INVALID_DEVICE_STATE, "Invalid args." E_INVALIDARG.
HRESULT NullPointer();
HRESULT InvalidState();
HRESULT InvalidArgs();
// A pipeline, its context and, for operations on the database, an open database.
HRESULT CheckPipeline(PWINBIO_PIPELINE pipeline, bool needsDatabase);
// Adds a matching record (its header and index values, taken over) to the context's result set.
HRESULT AddMatch(StorageContext* context, ULONGLONG offset, SecureBuffer& headerAndIndex);
// Ends the current record view: the data buffer and the template copy are zeroed and kept for the next view.
void ClearRecordView(StorageContext* context);
// Frees the view's buffers (zeroed first): the database is closed.
void ReleaseRecordView(StorageContext* context);
// Reads template and payload of the record whose template starts at templateOffset into the context's buffers,
// which are kept from record to record (grown when a record needs more) and zeroed when the view ends. The caller
// holds the lock. On failure the view ends.
HRESULT LoadRecordView(HANDLE file, StorageContext* context, const DatabaseRecordHeader* record,
                       ULONGLONG templateOffset);
// True when a database is open on the pipeline.
inline bool DatabaseOpen(PWINBIO_PIPELINE pipeline) {
  return pipeline->StorageHandle != INVALID_HANDLE_VALUE && pipeline->StorageHandle != nullptr;
}

// The session of one operation on the database open on a pipeline. Begin() takes the lock. When the file at the
// context's path is no longer the one the handle has open (it was replaced: a purge elsewhere, a restore), the path
// is opened again, checked and locked, and the pipeline's handle and the result set's entries move to the new file
// (an entry whose record is no longer live there is marked gone): a change is never written into a file the path no
// longer names. A change that another handle left unfinished in the file (its rollback record not empty) is
// recovered first (RecoverUnfinishedChange); the record view's shortcut ends then (the offsets of the result set
// stay: a replay puts back bytes, it moves none). file() is the pipeline's handle, the current one; the lock is
// released at End() or when the session goes.
class Session {
 public:
  explicit Session(PWINBIO_PIPELINE pipeline) : pipeline_(pipeline) {}
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  HRESULT Begin();
  HANDLE file() const { return pipeline_->StorageHandle; }
  void End() { lock_.Release(); }

 private:
  PWINBIO_PIPELINE pipeline_;
  DatabaseLock lock_;
};

}  // namespace kqstore

HRESULT StorageAdapterClearContext(PWINBIO_PIPELINE Pipeline);
HRESULT StorageAdapterQueryBySubject(PWINBIO_PIPELINE Pipeline, PWINBIO_IDENTITY Identity,
                                     WINBIO_BIOMETRIC_SUBTYPE SubFactor);
HRESULT StorageAdapterQueryByContent(PWINBIO_PIPELINE Pipeline, WINBIO_BIOMETRIC_SUBTYPE SubFactor, PULONG IndexVector,
                                     SIZE_T IndexElementCount);
HRESULT StorageAdapterGetRecordCount(PWINBIO_PIPELINE Pipeline, PSIZE_T RecordCount);
HRESULT StorageAdapterFirstRecord(PWINBIO_PIPELINE Pipeline);
HRESULT StorageAdapterNextRecord(PWINBIO_PIPELINE Pipeline);
HRESULT StorageAdapterGetCurrentRecord(PWINBIO_PIPELINE Pipeline, PWINBIO_STORAGE_RECORD RecordContents);
