/*
 * Implements the storage adapter's query and result-walk entry points over a database file of
 * records, each made of a header, an index vector and template and payload data. A query walks
 * every live record and moves each match's header-and-index buffer into the context's result set,
 * together with the file offset of its template. FirstRecord and NextRecord move a cursor over
 * that set, and GetCurrentRecord reads the current entry's template and payload into buffers held
 * by the context. Each file access runs inside a Session, whose Begin takes the file lock and
 * either recovers an unfinished change or reopens a file that was replaced at the path.
 */
#include "src/storage_context.h"

#include <cstring>
#include <new>

#include "common/kq_identity.h"
#include "common/kq_log.h"
#include "src/storage_variant.h"

namespace kqstore {

HRESULT _ResultSetInit(ResultSet* set) { return _ResultSetClear(set); }

// Takes ownership of the header buffer only on success; on any failure the caller's buffer is left
// holding its bytes.
HRESULT _ResultSetAdd(ResultSet* set, SecureBuffer&& header, ULONGLONG templateOffset) {
  if (!set) return E_POINTER;
  auto entry = std::unique_ptr<ResultSetEntry>(new (std::nothrow) ResultSetEntry);
  if (!entry) return E_OUTOFMEMORY;
  // Only the low byte of the record's flags is kept in the entry.
  entry->flags = RecordHeaderOf(header)->flags & 0xFFu;
  entry->header = std::move(header);
  entry->templateOffset = templateOffset;
  try {
    set->entries.push_back(std::move(entry));
  } catch (const std::bad_alloc&) {
    // push_back threw, so the entry still owns the buffer; moving it back lets the caller keep or
    // reuse the record bytes.
    header = std::move(entry->header);  // the caller keeps its buffer
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT _ResultSetClear(ResultSet* set) {
  if (!set) return E_POINTER;
  set->entries.clear();
  set->current = 0;
  set->first = 0;
  set->step = 0;
  return S_OK;
}

HRESULT _ResultSetCount(const ResultSet* set, ULONGLONG* count) {
  if (!set || !count) return E_POINTER;
  *count = set->count();
  // The count is written even when it is zero, so callers get 0 together with
  // WINBIO_E_DATABASE_NO_RESULTS.
  return *count == 0 ? WINBIO_E_DATABASE_NO_RESULTS : S_OK;
}

HRESULT _ResultSetCurrent(const ResultSet* set, const ResultSetEntry** entry) {
  if (!set || !entry) return E_POINTER;
  if (set->current >= set->count()) return WINBIO_E_DATABASE_NO_RESULTS;
  *entry = set->entries[set->current].get();
  return S_OK;
}

HRESULT _MatchIdentity(const WINBIO_IDENTITY* query, UCHAR querySubFactor, const WINBIO_IDENTITY* record,
                       UCHAR recordSubFactor, BOOLEAN* match) {
  // A zero sub-factor on either side never agrees; WINBIO_SUBTYPE_ANY on either side agrees with
  // any non-zero value.
  const bool subFactorsAgree = querySubFactor != 0 && recordSubFactor != 0 &&
                               (querySubFactor == WINBIO_SUBTYPE_ANY || recordSubFactor == WINBIO_SUBTYPE_ANY ||
                                querySubFactor == recordSubFactor);
  // The extra logging runs only when kSecureBuild is false and both identities are SIDs with
  // agreeing sub-factors; the result itself always comes from kq_match_identity.
  if (!kSecureBuild && query && record && match && subFactorsAgree && query->Type == WINBIO_ID_TYPE_SID &&
      record->Type == WINBIO_ID_TYPE_SID) {
    const auto& r = record->Value.AccountSid;
    const auto& q = query->Value.AccountSid;
    KQ_LOG_I("size: %d  %d", static_cast<int>(r.Size), static_cast<int>(q.Size));
    KQ_LOG_I("verify: 0x%x 0x%x 0x%x", r.Data[0], r.Data[1], r.Data[2]);
    KQ_LOG_I("verify: 0x%x 0x%x 0x%x", r.Data[3], r.Data[4], r.Data[5]);
    KQ_LOG_I("diff: 0x%x 0x%x 0x%x", q.Data[0], q.Data[1], q.Data[2]);
    KQ_LOG_I("diff: 0x%x 0x%x 0x%x", q.Data[3], q.Data[4], q.Data[5]);
  }
  return kq_match_identity(query, querySubFactor, record, recordSubFactor, match);
}

HRESULT _MatchIndexVector(UCHAR querySubFactor, const ULONG* queryValues, SIZE_T queryCount, UCHAR recordSubFactor,
                          const ULONG* recordValues, SIZE_T recordCount, BOOLEAN* match) {
  if (!match) return E_POINTER;
  *match = FALSE;
  // Mismatches are not errors: the call returns S_OK with *match FALSE. For example, query
  // sub-factor 3 against record sub-factor 5 stops here, while ANY against 5 goes on to compare
  // the values.
  if (querySubFactor != WINBIO_SUBTYPE_ANY && recordSubFactor != WINBIO_SUBTYPE_ANY &&
      querySubFactor != recordSubFactor)
    return S_OK;
  if (queryCount != recordCount) return S_OK;
  // With zero elements, null vectors are accepted and the result is a match.
  if (queryCount != 0 && (!queryValues || !recordValues)) return E_POINTER;
  // Element-wise equality: {5,7} against {5,8} fails at i = 1 and returns S_OK with no match.
  for (SIZE_T i = 0; i < queryCount; ++i)
    if (queryValues[i] != recordValues[i]) return S_OK;
  *match = TRUE;
  return S_OK;
}

HRESULT _FindAllMatchingRecords(PWINBIO_PIPELINE pipeline, const WINBIO_IDENTITY* identity, UCHAR subFactor, bool add,
                                ULONG* count) {
  // A zero sub-factor is rejected with E_POINTER rather than E_INVALIDARG.
  if (!pipeline || !identity || !count || subFactor == 0) return E_POINTER;
  *count = 0;
  StorageContext* context = ContextOf(pipeline);
  if (!context || !DatabaseOpen(pipeline)) return WINBIO_E_INVALID_DEVICE_STATE;
  HANDLE file = pipeline->StorageHandle;
  DatabaseFileHeader header{};
  HRESULT hr = _ReadFileHeader(file, &header);
  if (FAILED(hr)) return hr;
  // An empty database succeeds with *count left at 0.
  if (header.recordCount == 0) return S_OK;
  ULONG found = 0;
  // Deleted records are skipped; when add is true each match's buffer is moved into the result
  // set, so the buffer is not used again after AddMatch.
  hr = WalkRecords(file, header, [&](ULONGLONG offset, SecureBuffer& buffer) -> HRESULT {
    const DatabaseRecordHeader* record = RecordHeaderOf(buffer);
    if (record->flags & kRecordDeleted) return S_OK;
    BOOLEAN match = FALSE;
    HRESULT r = _MatchIdentity(identity, subFactor, &record->identity, record->subFactor, &match);
    if (FAILED(r)) {
      KQ_LOG_E("no match 0x%8x", static_cast<unsigned>(r));
      return r;
    }
    if (!match) return S_OK;
    ++found;
    if (!add) return S_OK;
    return AddMatch(context, offset, buffer);
  });
  // *count is written only after the whole walk succeeds, so a failure leaves it at 0.
  if (FAILED(hr)) return hr;
  *count = found;
  return S_OK;
}

HRESULT NullPointer() {
  KQ_LOG_E("Null pointer.");
  return E_POINTER;
}

HRESULT InvalidState() {
  KQ_LOG_E("Invalid device state.");
  return WINBIO_E_INVALID_DEVICE_STATE;
}

HRESULT InvalidArgs() {
  KQ_LOG_E("Invalid args.");
  return E_INVALIDARG;
}

HRESULT CheckPipeline(PWINBIO_PIPELINE pipeline, bool needsDatabase) {
  if (!pipeline) return NullPointer();
  if (!ContextOf(pipeline) || (needsDatabase && !DatabaseOpen(pipeline))) return InvalidState();
  return S_OK;
}

HRESULT AddMatch(StorageContext* context, ULONGLONG offset, SecureBuffer& headerAndIndex) {
  KQ_LOG_I("add a record to ResultSet");
  const DatabaseRecordHeader* record = RecordHeaderOf(headerAndIndex);
  // The template follows the fixed header and the 4-byte index values: a record at offset 1000
  // with 3 index elements has its template at 1000 + kRecordHeaderSize + 12.
  const ULONGLONG templateOffset = offset + kRecordHeaderSize + 4 * record->indexElementCount;
  HRESULT hr = _ResultSetAdd(&context->resultSet, std::move(headerAndIndex), templateOffset);
  if (FAILED(hr)) KQ_LOG_E("add element 0x%8x", static_cast<unsigned>(hr));
  return hr;
}

// Zeroes the record and template bytes but keeps their allocations for the next load; the digest
// is left alone.
void ClearRecordView(StorageContext* context) {
  context->viewKnown = false;
  SecureZero(context->recordData.data(), context->recordData.size());
  context->recordDataSize = 0;
  SecureZero(context->templateCopy.data(), context->templateCopy.size());
  context->templateCopySize = 0;
}

// Unlike ClearRecordView, frees both buffers and also clears the digest.
void ReleaseRecordView(StorageContext* context) {
  context->viewKnown = false;
  context->digest.clear();
  context->recordData.reset();
  context->recordDataSize = 0;
  context->templateCopy.reset();
  context->templateCopySize = 0;
}

HRESULT LoadRecordView(HANDLE file, StorageContext* context, const DatabaseRecordHeader* record,
                       ULONGLONG templateOffset) {
  context->viewKnown = false;
  // One read brings in the stored template followed by the payload; sizes at or above
  // kEndOffsetLimit are treated as corruption before any allocation.
  const ULONGLONG size = record->storedTemplateSize + record->payloadSize;
  HRESULT hr = S_OK;
  if (size >= kEndOffsetLimit) {
    hr = WINBIO_E_DATABASE_CORRUPTED;
  } else if (!context->recordData.reserve(size) || !context->templateCopy.reserve(record->storedTemplateSize)) {
    hr = E_OUTOFMEMORY;
  }
  // The buffers of the previous record are read over: they are zeroed when the view ends.
  DWORD got = 0;
  if (SUCCEEDED(hr))
    hr = _ReadRecordData(file, templateOffset, context->recordData.data(), static_cast<DWORD>(size), &got);
  if (SUCCEEDED(hr)) {
    context->recordDataSize = got;
    // The template part is copied out so that the pointer handed to callers stays apart from the
    // combined record buffer.
    std::memcpy(context->templateCopy.data(), context->recordData.data(), record->storedTemplateSize);
    context->templateCopySize = record->storedTemplateSize;
  }
  // Any failure zeroes both buffers and sizes, so no partial record stays visible.
  if (FAILED(hr)) ClearRecordView(context);
  return hr;
}

namespace {

// Finds each result set entry's record in a newly opened file: the live record with the same identity, sub-factor
// and index values. Its header bytes are copied into the entry's own buffer, which callers may still point into.
HRESULT FindResultsAgain(HANDLE file, const DatabaseFileHeader& header, StorageContext* context) {
  // Every entry starts out marked gone and becomes live again only if an equal record is found in
  // the new file.
  std::vector<ResultSetEntry*> pending;
  for (auto& entry : context->resultSet.entries) {
    entry->gone = true;
    pending.push_back(entry.get());
  }
  if (pending.empty()) return S_OK;
  // kKey spans the header bytes from identity through subFactor inclusive, so one memcmp compares
  // identity and sub-factor together.
  constexpr size_t kKey = offsetof(DatabaseRecordHeader, subFactor) + 1 - offsetof(DatabaseRecordHeader, identity);
  return WalkRecords(file, header, [&](ULONGLONG offset, SecureBuffer& buffer) -> HRESULT {
    const DatabaseRecordHeader* record = RecordHeaderOf(buffer);
    if (record->flags & kRecordDeleted) return S_OK;
    for (ResultSetEntry* entry : pending) {
      const auto* was = RecordHeaderOf(entry->header);
      // Equal buffer sizes plus equal index bytes after the header complete the match; a deleted
      // or changed record leaves the entry marked gone.
      if (entry->header.size() != buffer.size() || std::memcmp(&was->identity, &record->identity, kKey) != 0 ||
          std::memcmp(entry->header.data() + kRecordHeaderSize, buffer.data() + kRecordHeaderSize,
                      buffer.size() - kRecordHeaderSize) != 0)
        continue;
      // Only the fixed header is copied back, since the index bytes are already equal; the entry's
      // buffer is not reallocated, so pointers into it stay valid.
      std::memcpy(entry->header.data(), buffer.data(), kRecordHeaderSize);
      entry->templateOffset = offset + kRecordHeaderSize + 4 * record->indexElementCount;
      entry->gone = false;
    }
    return S_OK;
  });
}

}  // namespace

HRESULT Session::Begin() {
  StorageContext* context = ContextOf(pipeline_);
  const HANDLE file = pipeline_->StorageHandle;
  HRESULT hr = lock_.Acquire(file);
  if (FAILED(hr)) return hr;
  // The handle still refers to the file at the path, so the lock already held on it is kept.
  if (SameFileAsPath(file, context->path)) {
    // A change that another handle left unfinished is dealt with before this operation reads or writes a byte.
    bool checked = false;
    hr = RecoverUnfinishedChange(file, context->path, &context->digest, context->damaged, &checked);
    if (checked) {
      context->viewKnown = false;
      // damaged is updated only when recovery actually checked the file; a corrupted result marks
      // the context damaged.
      context->damaged = hr == WINBIO_E_DATABASE_CORRUPTED;
    }
    // On failure the lock is given back, so a failed Begin leaves nothing held.
    if (FAILED(hr)) lock_.Release();
    return hr;
  }
  // The old handle's lock is released before the file at the path is opened and locked.
  lock_.Release();
  KQ_LOG_W("the database file was replaced since it was opened: opening it again");
  LockedFile fresh;
  DatabaseFileHeader header{};
  hr = OpenLocked(context->path, false, &fresh, &header, &context->digest);
  if (FAILED(hr)) return hr;
  // A file with a different index vector length is not the database this context was opened on.
  if (header.indexElementCount != context->indexElementCount) {
    KQ_LOG_E("the file now at the path holds another database");
    hr = WINBIO_E_DATABASE_CANT_OPEN;
  }
  if (SUCCEEDED(hr)) hr = FindResultsAgain(fresh.handle.get(), header, context);
  // On failure the pipeline keeps its old handle and the result set may have entries marked gone.
  if (FAILED(hr)) return hr;
  // Only after the results are found again is the old handle closed and replaced, and the new lock
  // is taken over, so the session holds the new file's lock.
  CloseHandle(file);
  pipeline_->StorageHandle = fresh.handle.release();
  lock_ = std::move(fresh.lock);
  context->viewKnown = false;
  context->damaged = false;
  return S_OK;
}

}  // namespace kqstore

using namespace kqstore;

HRESULT StorageAdapterClearContext(PWINBIO_PIPELINE Pipeline) {
  // The database does not need to be open here; only the context must exist.
  if (HRESULT hr = CheckPipeline(Pipeline, false); FAILED(hr)) return hr;
  StorageContext* context = ContextOf(Pipeline);
  _ResultSetClear(&context->resultSet);
  ClearRecordView(context);
  return S_OK;
}

HRESULT StorageAdapterQueryBySubject(PWINBIO_PIPELINE Pipeline, PWINBIO_IDENTITY Identity,
                                     WINBIO_BIOMETRIC_SUBTYPE SubFactor) {
  if (!Pipeline || !Identity) return NullPointer();
  if (HRESULT hr = CheckPipeline(Pipeline, true); FAILED(hr)) return hr;
  const ULONG type = Identity->Type;
  // A wildcard type is accepted only when its value is the wildcard constant.
  const bool typeOk = (type == WINBIO_ID_TYPE_WILDCARD && Identity->Value.Wildcard == WINBIO_IDENTITY_WILDCARD) ||
                      type == WINBIO_ID_TYPE_GUID || type == WINBIO_ID_TYPE_SID || type == WINBIO_ID_TYPE_SECURE_ID;
  if (!typeOk || SubFactor == WINBIO_SUBTYPE_NO_INFORMATION) return InvalidArgs();
  Session session(Pipeline);
  HRESULT hr = session.Begin();
  if (FAILED(hr)) return hr;
  ULONG count = 0;
  // Matches are appended to the result set; it is not cleared first.
  hr = _FindAllMatchingRecords(Pipeline, Identity, SubFactor, true, &count);
  if (SUCCEEDED(hr) && count == 0) {
    KQ_LOG_W("not find match subFactor and Identity");
    hr = WINBIO_E_DATABASE_NO_RESULTS;
  }
  return hr;
}

HRESULT StorageAdapterQueryByContent(PWINBIO_PIPELINE Pipeline, WINBIO_BIOMETRIC_SUBTYPE SubFactor, PULONG IndexVector,
                                     SIZE_T IndexElementCount) {
  if (HRESULT hr = CheckPipeline(Pipeline, true); FAILED(hr)) return hr;
  StorageContext* context = ContextOf(Pipeline);
  if (SubFactor == WINBIO_SUBTYPE_NO_INFORMATION) return InvalidArgs();
  // The index vector length must equal the database's, checked before any file access.
  if (IndexElementCount != context->indexElementCount) return WINBIO_E_DATABASE_BAD_INDEX_VECTOR;
  if (IndexElementCount != 0 && !IndexVector) return E_POINTER;
  Session session(Pipeline);
  HRESULT hr = session.Begin();
  if (FAILED(hr)) return hr;
  HANDLE file = session.file();
  DatabaseFileHeader header{};
  hr = _ReadFileHeader(file, &header);
  if (FAILED(hr)) return hr;
  {
    hr = WalkRecords(file, header, [&](ULONGLONG offset, SecureBuffer& buffer) -> HRESULT {
      const DatabaseRecordHeader* record = RecordHeaderOf(buffer);
      if (record->flags & kRecordDeleted) return S_OK;
      BOOLEAN match = FALSE;
      // The record's index values start right after the fixed header inside the same buffer.
      const ULONG* values = reinterpret_cast<const ULONG*>(buffer.data() + kRecordHeaderSize);
      HRESULT r = _MatchIndexVector(SubFactor, IndexVector, IndexElementCount, record->subFactor, values,
                                    context->indexElementCount, &match);
      if (FAILED(r)) {
        KQ_LOG_E("no match 0x%8x", static_cast<unsigned>(r));
        return r;
      }
      if (!match) return S_OK;
      return AddMatch(context, offset, buffer);
    });
    if (SUCCEEDED(hr) && context->resultSet.count() == 0) hr = WINBIO_E_DATABASE_NO_RESULTS;
  }
  session.End();
  // A failed or empty query clears the whole result set and record view, including entries added
  // before the failure.
  if (FAILED(hr)) {
    _ResultSetClear(&context->resultSet);
    ClearRecordView(context);
  }
  return hr;
}

HRESULT StorageAdapterGetRecordCount(PWINBIO_PIPELINE Pipeline, PSIZE_T RecordCount) {
  if (!Pipeline || !RecordCount) return NullPointer();
  if (HRESULT hr = CheckPipeline(Pipeline, true); FAILED(hr)) return hr;
  StorageContext* context = ContextOf(Pipeline);
  ULONGLONG count = 0;
  HRESULT hr = _ResultSetCount(&context->resultSet, &count);
  *RecordCount = count;
  KQ_LOG_I("Get record count: %d", static_cast<int>(count));
  return hr;
}

HRESULT StorageAdapterFirstRecord(PWINBIO_PIPELINE Pipeline) {
  if (HRESULT hr = CheckPipeline(Pipeline, true); FAILED(hr)) return hr;
  StorageContext* context = ContextOf(Pipeline);
  ResultSet& set = context->resultSet;
  KQ_LOG_I("ResultSet records: %d", static_cast<int>(set.count()));
  if (set.count() == 0) return WINBIO_E_DATABASE_NO_RESULTS;
  // The current entry becomes the starting point; current itself does not move.
  set.first = set.current;
  set.step = 1;
  return S_OK;
}

HRESULT StorageAdapterNextRecord(PWINBIO_PIPELINE Pipeline) {
  if (HRESULT hr = CheckPipeline(Pipeline, true); FAILED(hr)) return hr;
  StorageContext* context = ContextOf(Pipeline);
  ResultSet& set = context->resultSet;
  if (set.count() == 0) return WINBIO_E_DATABASE_NO_RESULTS;
  // A walk that was never started counts as one at its first entry.
  if (set.step == 0) {
    set.first = set.current;
    set.step = 1;
  }
  if (set.step >= set.count()) return WINBIO_E_DATABASE_NO_MORE_RECORDS;
  // After first, the rest are visited in ascending order with first skipped. With 4 entries and
  // first = 2 the visits are 2, 0, 1, 3, and the next call returns
  // WINBIO_E_DATABASE_NO_MORE_RECORDS.
  if (set.step == 1) {
    set.current = set.first == 0 ? 1 : 0;
  } else {
    set.current += 1;
    if (set.current == set.first) set.current += 1;
  }
  set.step += 1;
  return S_OK;
}

HRESULT StorageAdapterGetCurrentRecord(PWINBIO_PIPELINE Pipeline, PWINBIO_STORAGE_RECORD RecordContents) {
  if (!Pipeline || !RecordContents) return NullPointer();
  if (HRESULT hr = CheckPipeline(Pipeline, true); FAILED(hr)) return hr;
  StorageContext* context = ContextOf(Pipeline);
  const ResultSetEntry* entry = nullptr;
  HRESULT hr = _ResultSetCurrent(&context->resultSet, &entry);
  // Any failure to get the current entry, including a null set, is reported as no results.
  if (FAILED(hr)) return WINBIO_E_DATABASE_NO_RESULTS;
  auto* record = reinterpret_cast<DatabaseRecordHeader*>(entry->header.data());
  Session session(Pipeline);
  hr = session.Begin();
  if (FAILED(hr)) {
    ClearRecordView(context);
    return hr;
  }
  HANDLE file = session.file();
  // The entry was not found again after the file was replaced, so there is nothing to read.
  if (entry->gone) {
    session.End();
    ClearRecordView(context);
    KQ_LOG_W("the record was deleted from the database since the query");
    return WINBIO_E_DATABASE_NO_SUCH_RECORD;
  }
  hr = LoadRecordView(file, context, record, entry->templateOffset);
  // viewKnown and the view fields are set only when both the record load and ReadRawBlock succeed;
  // a ReadRawBlock failure alone does not fail this call.
  if (SUCCEEDED(hr) && SUCCEEDED(ReadRawBlock(file, context->viewBlock))) {
    context->viewKnown = true;
    context->viewTemplateOffset = entry->templateOffset;
    context->viewIdentity = record->identity;
    context->viewSubFactor = record->subFactor;
  }
  session.End();
  if (FAILED(hr)) return hr;
  // The returned pointers point into the entry's header buffer and the context's buffers, so they
  // last until the result set is cleared or the next record is loaded.
  RecordContents->Identity = &record->identity;
  RecordContents->SubFactor = record->subFactor;
  RecordContents->IndexVector = _RecordIndexVector(entry->header.data());
  RecordContents->IndexElementCount = record->indexElementCount;
  RecordContents->TemplateBlob = context->templateCopy.data();
  // The reported template size is templateSize, while the copy was sized by storedTemplateSize.
  RecordContents->TemplateBlobSize = record->templateSize;
  // The payload follows the stored template in the combined buffer, and is null when the record
  // has no payload.
  RecordContents->PayloadBlob = record->payloadSize ? context->recordData.data() + record->storedTemplateSize : nullptr;
  RecordContents->PayloadBlobSize = record->payloadSize;
  return S_OK;
}
