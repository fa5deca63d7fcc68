#include "storage_adapter/storage_adapter.h"
#include "common/kq_dll.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "common/kq_DeviceIoControl.h"
#include "common/kq_sc_codes.h"
#include "src/storage_context.h"
#include "src/storage_open.h"
#include "src/storage_variant.h"

const kq_module_t kq_module = kqstore::kSecureBuild ? KQ_MODULE_SECURESTORE : KQ_MODULE_HOSTSTORE;

// Information line of a notable event.
#define KQ_LOG_EVENT(fmt, ...) \
  AdapterLogEvent(3, kq_module.task, "[[%s] I " fmt, kq_module.tag __VA_OPT__(, ) __VA_ARGS__)

using namespace kqstore;

namespace {

constexpr GUID kAdapterId{0x10266C7F, 0xBAFD, 0xA341, {0xAE, 0x1C, 0x8F, 0xD5, 0x84, 0x59, 0x8D, 0x13}};
constexpr ULONGLONG kHostSsoReadMarker0 = 0xAD;
constexpr ULONGLONG kHostSsoReadMarker1 = 0xDA;
constexpr SIZE_T kHostSsoReadMinimum = 8;
constexpr HRESULT kInsufficientBuffer = static_cast<HRESULT>(0x8007007Au);

void ForgetDatabase(StorageContext* context) {
  context->damaged = false;
  SecureZero(context->databaseId);
  std::memset(context->path, 0, sizeof(context->path));
}

bool KeepPath(StorageContext* context, LPCWSTR path) {
  const size_t length = PathLength(path, kMaxPathChars);
  if (length > kMaxPathChars) return false;
  std::memcpy(context->path, path, length * sizeof(WCHAR));
  context->path[length] = 0;
  return true;
}

bool IdentityTypeStorable(ULONG type) {
  return type == WINBIO_ID_TYPE_GUID || type == WINBIO_ID_TYPE_SID || type == WINBIO_ID_TYPE_SECURE_ID;
}

// DEL_ALL_FINGERS: the controller drops every template it keeps.
void DeleteAllFWFinger(PWINBIO_PIPELINE pipeline) {
  if (!pipeline->SensorHandle) {
    KQ_LOG_E("SensorHandle is null");
    KQ_LOG_E("DeleteAllFWFinger error 0x%x", static_cast<unsigned>(E_POINTER));
    return;
  }
  const int rc = kq_io_ctrl_WriteReadData(pipeline->SensorHandle, KQ_STORAGE_COMMAND_TIMEOUT, KQ_SC_CMD_DEL_ALL_FINGERS,
                                          nullptr, 0, nullptr, 0);
  if (rc != KQ_OK) {
    KQ_LOG_E("kq_io_ctrl_WriteReadData(..,KQ_SC_CMD_DEL_ALL_FINGERS, ..) = '%x' failed", static_cast<unsigned>(rc));
    KQ_LOG_E("DeleteAllFWFinger error 0x%x", static_cast<unsigned>(rc));
    return;
  }
  KQ_LOG_EVENT("delete all template success!");
}

// ENROLL_REMOVE with the 32 bytes that name the controller's template. True when the controller took it.
bool SyncFingerData(PWINBIO_PIPELINE pipeline, const BYTE (&name)[32]) {
  if (!pipeline->SensorHandle || pipeline->SensorHandle == INVALID_HANDLE_VALUE) {
    KQ_LOG_E("SyncFingerData param is valid");
    return false;
  }
  KQ_LOG_I("Pipeline->SensorHandle: 0x%8x", static_cast<unsigned>(reinterpret_cast<uintptr_t>(pipeline->SensorHandle)));
  const int rc = kq_io_ctrl_WriteReadData(pipeline->SensorHandle, KQ_STORAGE_COMMAND_TIMEOUT, KQ_SC_CMD_ENROLL_REMOVE,
                                          name, sizeof(name), nullptr, 0);
  if (rc != KQ_OK) {
    KQ_LOG_E("kq_io_ctrl_WriteReadData(..,KQ_SC_CMD_ENROLL_REMOVE, ..) = '%x' failed", static_cast<unsigned>(rc));
    return false;
  }
  KQ_LOG_EVENT("delete mcu template success!");
  return true;
}

// The host build's remove notice for the record that the context's record view shows, when it is one that the
// identity and sub-factor select: ENROLL_REMOVE with the first 32 bytes of its stored template (zeros past a shorter
// one), which the view holds, so that nothing is read from the file. The template offset of the record noticed;
// 0 when there was no such view. The controller's answer is logged and does not stop the caller.
ULONGLONG NotifyRemovedFromView(PWINBIO_PIPELINE pipeline, const StorageContext* context,
                                const WINBIO_STORAGE_RECORD& in) {
  BOOLEAN match = FALSE;
  if (!context->viewKnown ||
      FAILED(_MatchIdentity(in.Identity, in.SubFactor, &context->viewIdentity, context->viewSubFactor, &match)) ||
      !match)
    return 0;
  BYTE name[32] = {};
  std::memcpy(name, context->recordData.data(), std::min<SIZE_T>(context->templateCopySize, sizeof(name)));
  SyncFingerData(pipeline, name);
  SecureZero(name);
  return context->viewTemplateOffset;
}

// The host build's remove notice for a stored record: ENROLL_REMOVE with the first 32 bytes of its template
// (zeros past a shorter one), read from the file. Its answer is logged and does not stop the caller.
HRESULT NotifyRemoved(PWINBIO_PIPELINE pipeline, HANDLE file, const MarkedRecord& stored) {
  const auto* record = reinterpret_cast<const DatabaseRecordHeader*>(stored.header);
  BYTE name[32] = {};
  const DWORD count = static_cast<DWORD>(std::min<ULONGLONG>(record->storedTemplateSize, sizeof(name)));
  DWORD got = 0;
  HRESULT hr =
      _ReadRecordData(file, stored.offset + kRecordHeaderSize + 4 * record->indexElementCount, name, count, &got);
  if (SUCCEEDED(hr)) SyncFingerData(pipeline, name);
  SecureZero(name);
  return hr;
}

HRESULT HostSso(PWINBIO_PIPELINE pipeline, ULONG code, PUCHAR send, SIZE_T sendSize, PUCHAR receive, SIZE_T receiveSize,
                PSIZE_T received) {
  if (!send) return NullPointer();
  if (sendSize == 0) return InvalidArgs();
  const bool read = send[0] == kHostSsoReadMarker0;
  // A read request is 0xAD 0xDA; a single 0xAD byte is neither a read nor a set.
  if (read && (sendSize < 2 || send[1] != kHostSsoReadMarker1)) return InvalidArgs();
  const bool setting = code == KQ_STORAGE_CTRL_HOST_SETTING;
  if (read) {
    if (!receive || !received) return NullPointer();
    if (receiveSize < kHostSsoReadMinimum) return kInsufficientBuffer;
    const BYTE data[1] = {static_cast<BYTE>(setting ? 4 : 1)};
    BYTE reply = 0;
    const int rc = kq_io_ctrl_WriteReadData(pipeline->SensorHandle, KQ_STORAGE_COMMAND_TIMEOUT, KQ_SC_CMD_HOST_SSO,
                                            data, sizeof(data), &reply, 1);
    if (rc != KQ_OK) {
      KQ_LOG_E("kq_io_ctrl_WriteReadData(..,KQ_SC_CMD_HOST_SSO, ..) = '%x' failed", static_cast<unsigned>(rc));
      return rc;
    }
    receive[0] = reply;
    *received = 1;
    return S_OK;
  }
  const BYTE data[2] = {static_cast<BYTE>(setting ? 5 : 2), static_cast<BYTE>(send[0] & 0x0F)};
  const int rc = kq_io_ctrl_WriteReadData(pipeline->SensorHandle, KQ_STORAGE_COMMAND_TIMEOUT, KQ_SC_CMD_HOST_SSO, data,
                                          sizeof(data), nullptr, 0);
  if (rc != KQ_OK) {
    KQ_LOG_E("kq_io_ctrl_WriteReadData(..,KQ_SC_CMD_HOST_SSO, ..) = '%x' failed", static_cast<unsigned>(rc));
    return rc;
  }
  return S_OK;
}

HRESULT ListIdentities(PWINBIO_PIPELINE pipeline, PUCHAR receive, SIZE_T receiveSize, PSIZE_T received) {
  if (!receive) return S_OK;
  if (!received) return NullPointer();
  HRESULT hr =
      WbioStorageQueryByContent(pipeline, WINBIO_SUBTYPE_ANY, static_cast<PULONG>(nullptr), static_cast<SIZE_T>(0));
  if (receiveSize <= 4) {
    SIZE_T count = 0;
    if (SUCCEEDED(hr)) {
      hr = WbioStorageGetRecordCount(pipeline, &count);
      if (hr == WINBIO_E_DATABASE_NO_RESULTS) count = 0;
    }
    receive[0] = static_cast<UCHAR>(count & 0xFF);
    *received = 1;
    if (SUCCEEDED(hr)) WbioStorageClearContext(pipeline);
    return hr;
  }
  if (FAILED(hr)) {
    KQ_LOG_E("QueryByContent...0x%08x", static_cast<unsigned>(hr));
    return hr == WINBIO_E_DATABASE_NO_RESULTS ? WINBIO_E_UNKNOWN_ID : hr;
  }
  SIZE_T count = 0;
  hr = WbioStorageGetRecordCount(pipeline, &count);
  if (FAILED(hr) || count == 0) {
    KQ_LOG_W("GetRecordCount(..) = '%x' no records", static_cast<unsigned>(hr));
    return WINBIO_E_UNKNOWN_ID;
  }
  KQ_LOG_I("Found %zu records in the result set", count);
  hr = WbioStorageFirstRecord(pipeline);
  if (FAILED(hr)) {
    KQ_LOG_E("FirstRecord(..) = '%x' failed", static_cast<unsigned>(hr));
    return hr;
  }
  SIZE_T written = 0;
  bool overflow = false;
  do {
    WINBIO_STORAGE_RECORD record{};
    hr = WbioStorageGetCurrentRecord(pipeline, &record);
    if (FAILED(hr)) {
      KQ_LOG_E("GetCurrentRecord(..) = '%x' failed", static_cast<unsigned>(hr));
      return WINBIO_E_UNKNOWN_ID;
    }
    if (receiveSize - written < KQ_STORAGE_LIST_ENTRY_SIZE) {
      overflow = true;
      break;
    }
    std::memcpy(receive + written, record.Identity, sizeof(WINBIO_IDENTITY));
    receive[written + sizeof(WINBIO_IDENTITY)] = record.SubFactor;
    written += KQ_STORAGE_LIST_ENTRY_SIZE;
  } while (SUCCEEDED(WbioStorageNextRecord(pipeline)));
  *received = written;
  if (overflow) return kInsufficientBuffer;
  WbioStorageClearContext(pipeline);
  return S_OK;
}

}  // namespace

HRESULT StorageAdapterAttach(PWINBIO_PIPELINE Pipeline) {
  if (!Pipeline) return NullPointer();
  if (ContextOf(Pipeline) || DatabaseOpen(Pipeline)) return InvalidState();
  auto* context = new (std::nothrow) StorageContext{};
  if (!context) return E_OUTOFMEMORY;
  _ResultSetInit(&context->resultSet);
  Pipeline->StorageContext = context;
  return S_OK;
}

HRESULT StorageAdapterDetach(PWINBIO_PIPELINE Pipeline) {
  if (!Pipeline || !ContextOf(Pipeline)) {
    kq_event_unregister();
    return Pipeline ? InvalidState() : NullPointer();
  }
  WbioStorageClearContext(Pipeline);
  if (DatabaseOpen(Pipeline)) WbioStorageCloseDatabase(Pipeline);
  StorageContext* context = ContextOf(Pipeline);
  Pipeline->StorageContext = nullptr;
  Pipeline->StorageHandle = INVALID_HANDLE_VALUE;
  _ResultSetClear(&context->resultSet);
  delete context;
  kq_event_unregister();
  return S_OK;
}

HRESULT StorageAdapterCreateDatabase(PWINBIO_PIPELINE Pipeline, PWINBIO_UUID DatabaseId, WINBIO_BIOMETRIC_TYPE Factor,
                                     PWINBIO_UUID Format, LPCWSTR FilePath, LPCWSTR ConnectString,
                                     SIZE_T IndexElementCount, SIZE_T /*InitialSize*/) {
  if (!Pipeline || !DatabaseId || !Format || !FilePath || !ConnectString) return NullPointer();
  StorageContext* context = ContextOf(Pipeline);
  if (!context || DatabaseOpen(Pipeline)) return InvalidState();
  if (PathLength(FilePath, kMaxPathChars) > kMaxPathChars) return InvalidArgs();
  DatabaseFileHeader header{};
  HRESULT hr = _InitializeFileHeader(DatabaseId, Factor, Format, IndexElementCount, &header);
  if (FAILED(hr) || IndexElementCount >= kEndOffsetLimit / 4) {
    if (!kSecureBuild) KQ_LOG_E("_InitializeFileHeader fail");
    return WINBIO_E_DATABASE_CANT_CREATE;
  }
  DatabaseProtectedData integrity{};
  HANDLE file = INVALID_HANDLE_VALUE;
  hr = _CreateDatabase(&header, FilePath, &file, &integrity);
  SecureZero(integrity);
  if (FAILED(hr)) return hr;
  Pipeline->StorageHandle = file;
  context->indexElementCount = IndexElementCount;
  context->format = *Format;
  context->versionMajor = kVersionMajor;
  context->versionMinor = kVersionMinor;
  context->databaseId = *DatabaseId;
  KeepPath(context, FilePath);
  return S_OK;
}

HRESULT StorageAdapterOpenDatabase(PWINBIO_PIPELINE Pipeline, PWINBIO_UUID DatabaseId, LPCWSTR FilePath,
                                   LPCWSTR ConnectString) {
  if (!Pipeline || !DatabaseId || !FilePath || !ConnectString) return NullPointer();
  if (FilePath[0] == 0) return WINBIO_E_CONFIGURATION_FAILURE;
  StorageContext* context = ContextOf(Pipeline);
  if (!context) return InvalidState();
  if (DatabaseOpen(Pipeline)) return S_OK;
  if (PathLength(FilePath, kMaxPathChars) > kMaxPathChars) return InvalidArgs();
  DatabaseFileHeader header{};
  LockedFile opened;
  // The open's integrity check keeps the digest's states for the rewrites that follow.
  HRESULT hr = OpenLocked(FilePath, false, &opened, &header, &context->digest);
  if (FAILED(hr)) return hr;
  opened.lock.Release();
  context->indexElementCount = header.indexElementCount;
  context->format = header.format;
  context->versionMajor = header.versionMajor;
  context->versionMinor = header.versionMinor;
  context->databaseId = *DatabaseId;
  KeepPath(context, FilePath);
  Pipeline->StorageHandle = opened.handle.release();
  return S_OK;
}

HRESULT StorageAdapterCloseDatabase(PWINBIO_PIPELINE Pipeline) {
  HRESULT hr = CheckPipeline(Pipeline, true);
  if (FAILED(hr)) return hr;
  StorageContext* context = ContextOf(Pipeline);
  StorageAdapterClearContext(Pipeline);
  ReleaseRecordView(context);
  context->update.reset();
  CloseHandle(Pipeline->StorageHandle);
  Pipeline->StorageHandle = INVALID_HANDLE_VALUE;
  hr = _PurgeDeletedRecords(context->path);
  ForgetDatabase(context);
  // A database without records is not rewritten; any other failure of the purge is reported.
  if (hr == WINBIO_E_DATABASE_NO_SUCH_RECORD) return S_OK;
  return hr;
}

HRESULT StorageAdapterEraseDatabase(PWINBIO_PIPELINE Pipeline, PWINBIO_UUID DatabaseId, LPCWSTR FilePath,
                                    LPCWSTR ConnectString) {
  if (!Pipeline || !DatabaseId || !FilePath || !ConnectString) return NullPointer();
  if (!ContextOf(Pipeline) || DatabaseOpen(Pipeline)) return InvalidState();
  KQ_LOG_EVENT("Enter erase all records");
  // The file must be there and deletable before the controller is told to drop its templates.
  HANDLE file = OpenNoLink(FilePath, DELETE | GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING);
  if (file == INVALID_HANDLE_VALUE) return OpenFailure(GetLastError());
  KQ_LOG_I("open database file success!");
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = TRUE;
  if (!SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof(disposition))) {
    KQ_LOG_E("SetFileInformationByHandle fail %d", GetLastError());
    CloseHandle(file);
    return WINBIO_E_DATABASE_CANT_ERASE;
  }
  DeleteAllFWFinger(Pipeline);
  if (!kSecureBuild) Sleep(50);
  // The rollback record goes while the file is still there and held alone: a creation that follows the erase
  // cannot make its file, so its own record, before then.
  const std::u16string rollback = RollbackPath(FilePath);
  if (!rollback.empty()) DeleteFileW(rollback.c_str());
  CloseHandle(file);
  return S_OK;
}

HRESULT StorageAdapterGetDataFormat(PWINBIO_PIPELINE Pipeline, PWINBIO_UUID Format, PWINBIO_VERSION Version) {
  HRESULT hr = CheckPipeline(Pipeline, true);
  if (FAILED(hr)) return hr;
  if (!Format || !Version) return NullPointer();
  StorageContext* context = ContextOf(Pipeline);
  *Format = context->format;
  Version->MajorVersion = context->versionMajor;
  Version->MinorVersion = context->versionMinor;
  KQ_LOG_I("storage adaptor version:%d.%d", static_cast<int>(Version->MajorVersion),
           static_cast<int>(Version->MinorVersion));
  return S_OK;
}

HRESULT StorageAdapterGetDatabaseSize(PWINBIO_PIPELINE Pipeline, PSIZE_T AvailableRecordCount,
                                      PSIZE_T TotalRecordCount) {
  HRESULT hr = CheckPipeline(Pipeline, true);
  if (FAILED(hr)) return hr;
  if (!AvailableRecordCount || !TotalRecordCount) return NullPointer();
  Session session(Pipeline);
  hr = session.Begin();
  if (FAILED(hr)) return hr;
  DatabaseFileHeader header{};
  hr = _ReadFileHeader(session.file(), &header);
  session.End();
  if (FAILED(hr)) return hr;
  const ULONGLONG live = header.recordCount >= header.deletedCount ? header.recordCount - header.deletedCount : 0;
  *TotalRecordCount = live;
  // Never wraps: a database past its nominal size has no room left.
  *AvailableRecordCount = live >= kCapacity ? 0 : kCapacity - live;
  return S_OK;
}

namespace {

// AddRecord's checks of the call and of the record to store, in their order.
HRESULT CheckStorableRecord(PWINBIO_PIPELINE pipeline, PWINBIO_STORAGE_RECORD record) {
  if (!pipeline || !record) return NullPointer();
  const StorageContext* context = ContextOf(pipeline);
  if (!context || !DatabaseOpen(pipeline)) return InvalidState();
  const WINBIO_STORAGE_RECORD& in = *record;
  if (!in.Identity) return NullPointer();
  if (!IdentityTypeStorable(in.Identity->Type)) return InvalidArgs();
  if (in.SubFactor == WINBIO_SUBTYPE_NO_INFORMATION || in.SubFactor == WINBIO_SUBTYPE_ANY) return InvalidArgs();
  if (in.TemplateBlobSize == 0 || !in.TemplateBlob) return InvalidArgs();
  if (in.PayloadBlobSize > 0 && !in.PayloadBlob) return NullPointer();
  if (in.IndexElementCount != context->indexElementCount) return WINBIO_E_DATABASE_BAD_INDEX_VECTOR;
  if (in.IndexElementCount != 0 && !in.IndexVector) return NullPointer();
  return S_OK;
}

// The size of a checked record; WINBIO_E_DATABASE_WRITE_ERROR when it cannot fit below the 2 GiB limit.
HRESULT StoredSize(const WINBIO_STORAGE_RECORD& in, ULONGLONG* recordSize) {
  if (FAILED(_RecordSize(in.IndexElementCount, in.TemplateBlobSize, in.PayloadBlobSize, recordSize))) {
    KQ_LOG_E("record of %zu template and %zu payload bytes does not fit", in.TemplateBlobSize, in.PayloadBlobSize);
    return WINBIO_E_DATABASE_WRITE_ERROR;
  }
  return S_OK;
}

// Fills a record buffer whose size fields are set: identity, sub-factor, index values, template and payload.
void FillRecord(BYTE* record, const WINBIO_STORAGE_RECORD& in, const BYTE* templ) {
  auto* header = reinterpret_cast<DatabaseRecordHeader*>(record);
  header->flags = 0;
  std::memcpy(&header->identity, in.Identity, sizeof(WINBIO_IDENTITY));
  header->subFactor = in.SubFactor;
  BYTE* body = record + kRecordHeaderSize;
  if (in.IndexElementCount) std::memcpy(body, in.IndexVector, 4 * in.IndexElementCount);
  body += 4 * in.IndexElementCount;
  std::memcpy(body, templ, in.TemplateBlobSize);
  if (in.PayloadBlobSize) std::memcpy(body + in.TemplateBlobSize, in.PayloadBlob, in.PayloadBlobSize);
}

// The record buffer AddRecord appends: a new block, the template through its private copy.
HRESULT BuildRecord(StorageContext* context, const WINBIO_STORAGE_RECORD& in, SecureBuffer* record) {
  ULONGLONG recordSize = 0;
  HRESULT hr = _AllocateRecord(in.IndexElementCount, in.TemplateBlobSize, in.PayloadBlobSize, record, &recordSize);
  if (FAILED(hr)) return hr;
  SecureBuffer templateCopy;
  SIZE_T copied = 0;
  if (FAILED(_CopyBlobNonEmpty(&context->key, in.TemplateBlob, in.TemplateBlobSize, &templateCopy, &copied)))
    return WINBIO_E_DATABASE_WRITE_ERROR;
  FillRecord(record->data(), in, templateCopy.data());
  return S_OK;
}

}  // namespace

HRESULT StorageAdapterAddRecord(PWINBIO_PIPELINE Pipeline, PWINBIO_STORAGE_RECORD RecordContents) {
  HRESULT hr = CheckStorableRecord(Pipeline, RecordContents);
  if (FAILED(hr)) return hr;
  StorageContext* context = ContextOf(Pipeline);
  const WINBIO_STORAGE_RECORD& in = *RecordContents;

  Session session(Pipeline);
  hr = session.Begin();
  if (FAILED(hr)) return hr;
  HANDLE file = session.file();
  ULONG duplicates = 0;
  hr = _FindAllMatchingRecords(Pipeline, in.Identity, in.SubFactor, false, &duplicates);
  if (SUCCEEDED(hr) && duplicates > 0) hr = WINBIO_E_DUPLICATE_ENROLLMENT;
  // Sizes that cannot fit below the 2 GiB limit are refused before anything is read or written.
  ULONGLONG recordSize = 0;
  if (SUCCEEDED(hr)) hr = StoredSize(in, &recordSize);
  if (SUCCEEDED(hr)) hr = _CheckAppendRoom(file, recordSize);
  SecureBuffer record;
  if (SUCCEEDED(hr)) hr = BuildRecord(context, in, &record);
  if (SUCCEEDED(hr)) hr = _AppendRecord(file, context->path, record.data());
  return hr;
}

HRESULT StorageAdapterDeleteRecord(PWINBIO_PIPELINE Pipeline, PWINBIO_IDENTITY Identity,
                                   WINBIO_BIOMETRIC_SUBTYPE SubFactor) {
  if (!Pipeline || !Identity) return NullPointer();
  KQ_LOG_I("deleterecord: type: %d, Subfactor: %d", static_cast<int>(Identity->Type), SubFactor);
  StorageContext* context = ContextOf(Pipeline);
  if (!context || !DatabaseOpen(Pipeline)) return InvalidState();
  const bool wildcard =
      Identity->Type == WINBIO_ID_TYPE_WILDCARD && Identity->Value.Wildcard == WINBIO_IDENTITY_WILDCARD;
  if ((!wildcard && !IdentityTypeStorable(Identity->Type)) || SubFactor == WINBIO_SUBTYPE_NO_INFORMATION)
    return InvalidArgs();
  KQ_LOG_EVENT("Enter delete record, Type: %d SubFactor: 0x%x", static_cast<int>(Identity->Type), SubFactor);
  Session session(Pipeline);
  HRESULT hr = session.Begin();
  if (FAILED(hr)) return hr;
  HANDLE file = session.file();
  DatabaseFileHeader header{};
  hr = _ReadFileHeader(file, &header);
  if (SUCCEEDED(hr) && header.recordCount == header.deletedCount) {
    KQ_LOG_E("no records or records had deleted");
    hr = WINBIO_E_DATABASE_NO_SUCH_RECORD;
  }
  if (FAILED(hr)) return hr;
  KQ_LOG_I("total records: %d, delete records: %d", static_cast<int>(header.recordCount),
           static_cast<int>(header.deletedCount));

  std::vector<SecureBuffer> markedHeaders;
  std::vector<MarkedRecord> marked;
  hr = WalkRecords(file, header, [&](ULONGLONG offset, SecureBuffer& buffer) -> HRESULT {
    auto* record = reinterpret_cast<DatabaseRecordHeader*>(buffer.data());
    if (record->flags & kRecordDeleted) return S_OK;
    BOOLEAN match = FALSE;
    HRESULT r = _MatchIdentity(Identity, SubFactor, &record->identity, record->subFactor, &match);
    if (FAILED(r)) return r;
    if (!match) return S_OK;
    BYTE name[32] = {};
    if (kSecureBuild) {
      std::memcpy(name, Identity->Value.SecureId, sizeof(name));
    } else {
      // The first 32 bytes of the stored template (zeros past a shorter one).
      r = LoadRecordView(file, context, record, offset + kRecordHeaderSize + 4 * record->indexElementCount);
      if (FAILED(r)) return r;
      std::memcpy(name, context->templateCopy.data(),
                  context->templateCopySize < sizeof(name) ? context->templateCopySize : sizeof(name));
    }
    const bool sent = SyncFingerData(Pipeline, name);
    SecureZero(name);
    // Host templates do not live on the controller: its answer does not keep the record.
    if (!sent && kSecureBuild) return S_FALSE;
    record->flags |= kRecordDeleted;
    try {
      marked.push_back({offset, buffer.data()});
      markedHeaders.push_back(std::move(buffer));
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    return S_OK;
  });
  // The records marked so far are committed whatever ended the walk.
  const HRESULT commit = _MarkRecordsDeleted(file, context->path, marked);
  if (!kSecureBuild) ClearRecordView(context);
  session.End();
  if (FAILED(hr)) return hr;
  // As the commit reports it: a write error when it failed and left the database sound, CORRUPTED only for a file
  // left torn for the next open to repair.
  if (FAILED(commit)) return commit;
  return marked.empty() ? WINBIO_E_DATABASE_NO_SUCH_RECORD : S_OK;
}

HRESULT StorageAdapterControlUnit(PWINBIO_PIPELINE Pipeline, ULONG /*ControlCode*/, PUCHAR SendBuffer,
                                  SIZE_T SendBufferSize, PUCHAR ReceiveBuffer, SIZE_T ReceiveBufferSize,
                                  PSIZE_T ReceiveDataSize, PULONG OperationStatus) {
  if (!Pipeline || !SendBuffer || !ReceiveBuffer || !ReceiveDataSize || !OperationStatus) return NullPointer();
  HRESULT hr = CheckPipeline(Pipeline, true);
  if (FAILED(hr)) return hr;
  if (SendBufferSize != 64 || ReceiveBufferSize != 4) return InvalidArgs();
  // Nothing to do and nothing received: the caller is told so.
  *ReceiveDataSize = 0;
  *OperationStatus = 0;
  return S_OK;
}

HRESULT StorageAdapterControlUnitPrivileged(PWINBIO_PIPELINE Pipeline, ULONG ControlCode, PUCHAR SendBuffer,
                                            SIZE_T SendBufferSize, PUCHAR ReceiveBuffer, SIZE_T ReceiveBufferSize,
                                            PSIZE_T ReceiveDataSize, PULONG /*OperationStatus*/) {
  if (ControlCode != KQ_STORAGE_CTRL_HOST_SETTING && ControlCode != KQ_STORAGE_CTRL_SSO_STATE &&
      ControlCode != KQ_STORAGE_CTRL_LIST_IDENTITIES)
    return WINBIO_E_INVALID_CONTROL_CODE;
  HRESULT hr = CheckPipeline(Pipeline, true);
  if (FAILED(hr)) return hr;
  if (ControlCode == KQ_STORAGE_CTRL_LIST_IDENTITIES)
    return ListIdentities(Pipeline, ReceiveBuffer, ReceiveBufferSize, ReceiveDataSize);
  return HostSso(Pipeline, ControlCode, SendBuffer, SendBufferSize, ReceiveBuffer, ReceiveBufferSize, ReceiveDataSize);
}

HRESULT StorageAdapterNotifyPowerChange(PWINBIO_PIPELINE Pipeline, ULONG PowerEventType) {
  HRESULT hr = CheckPipeline(Pipeline, false);
  if (FAILED(hr)) return hr;
  if (PowerEventType == WINBIO_POWER_EVENT_SUSPEND || PowerEventType == WINBIO_POWER_EVENT_STATUS_CHANGE ||
      PowerEventType == WINBIO_POWER_EVENT_RESUME_AUTOMATIC)
    return S_OK;
  return E_INVALIDARG;
}

// PipelineInit, PipelineCleanup, Activate and Deactivate change nothing.
HRESULT StorageAdapterPipelineStep(PWINBIO_PIPELINE Pipeline) {
  if (!Pipeline || !ContextOf(Pipeline)) return InvalidState();
  return S_OK;
}

HRESULT StorageAdapterQueryExtendedInfo(PWINBIO_PIPELINE Pipeline, PWINBIO_EXTENDED_STORAGE_INFO StorageInfo,
                                        SIZE_T StorageInfoSize) {
  if (!Pipeline || !StorageInfo) return NullPointer();
  if (StorageInfoSize < sizeof(WINBIO_EXTENDED_STORAGE_INFO)) return InvalidArgs();
  if (!ContextOf(Pipeline)) return InvalidState();
  StorageInfo->GenericStorageCapabilities = 4;
  StorageInfo->Factor = WINBIO_TYPE_FINGERPRINT;
  StorageInfo->FingerprintCapabilities = 4;
  return S_OK;
}

HRESULT StorageAdapterNotifyDatabaseChange(PWINBIO_PIPELINE Pipeline, BOOLEAN RecordsAdded) {
  HRESULT hr = CheckPipeline(Pipeline, false);
  if (FAILED(hr)) return hr;
  KQ_LOG_I("RecordsAdded value: %d", RecordsAdded);
  return S_OK;
}

HRESULT StorageAdapterReserved1(PWINBIO_PIPELINE Pipeline, PWINBIO_IDENTITY Identity, PULONGLONG Reserved1,
                                PULONGLONG Reserved2) {
  if (!Pipeline || !Identity || !Reserved1 || !Reserved2) return NullPointer();
  return S_OK;
}

HRESULT StorageAdapterReserved2(PWINBIO_PIPELINE Pipeline, PWINBIO_IDENTITY Identity) {
  if (!Pipeline || !Identity) return NullPointer();
  return S_OK;
}

HRESULT StorageAdapterUpdateRecordBegin(PWINBIO_PIPELINE Pipeline, PWINBIO_IDENTITY Identity,
                                        WINBIO_BIOMETRIC_SUBTYPE /*SubFactor*/, PWINBIO_STORAGE_RECORD RecordContents) {
  if (!Pipeline || !Identity || !RecordContents) return NullPointer();
  return S_OK;
}

HRESULT StorageAdapterUpdateRecordCommit(PWINBIO_PIPELINE Pipeline, PWINBIO_STORAGE_RECORD RecordContents) {
  // Nothing on the secure road replaces a record: a replacement there would skip the controller's own templates.
  if constexpr (kSecureBuild) {
    if (!Pipeline || !RecordContents) return NullPointer();
    return S_OK;
  }
  HRESULT hr = CheckStorableRecord(Pipeline, RecordContents);
  if (FAILED(hr)) return hr;
  StorageContext* context = ContextOf(Pipeline);
  const WINBIO_STORAGE_RECORD& in = *RecordContents;
  KQ_LOG_I("update record: type: %d, Subfactor: %d", static_cast<int>(in.Identity->Type), in.SubFactor);
  // The new record is built before anything is read (the caller's blobs may be this context's record view), in
  // the context's update buffer, kept from one update to the next and zeroed after each.
  ULONGLONG recordSize = 0;
  hr = StoredSize(in, &recordSize);
  if (SUCCEEDED(hr))
    hr = _ReuseRecord(in.IndexElementCount, in.TemplateBlobSize, in.PayloadBlobSize, &context->update, &recordSize);
  if (FAILED(hr)) return hr;
  FillRecord(context->update.data(), in, in.TemplateBlob);
  const BYTE* record = context->update.data();
  // What DeleteRecord tells the controller of each record it deletes, before the change, as the delete and add that
  // this replacement stands for did (AddRecord tells it nothing). For the record of the caller's view (hostmatcher
  // rewrites the record it matched) it is sent before the lock is taken: the notice passes through the driver, which
  // then waits for the device to go idle, and the database is not held meanwhile. Host templates do not live on
  // the controller: as in DeleteRecord, its answer does not keep the record.
  const ULONGLONG noticed = NotifyRemovedFromView(Pipeline, context, in);

  Session session(Pipeline);
  hr = session.Begin();
  if (FAILED(hr)) {
    SecureZero(context->update.data(), recordSize);
    return hr;
  }
  HANDLE file = session.file();
  DatabaseFileHeader header{};
  hr = _ReadFileHeader(file, &header);
  // The live records the identity and sub-factor select, as DeleteRecord would.
  std::vector<SecureBuffer> matchedHeaders;
  std::vector<MarkedRecord> matched;
  std::vector<ULONGLONG> starts;  // every record's offset, where the digest keeps its states
  if (SUCCEEDED(hr)) {
    hr = WalkRecords(file, header, [&](ULONGLONG offset, SecureBuffer& buffer) -> HRESULT {
      auto* stored = reinterpret_cast<DatabaseRecordHeader*>(buffer.data());
      try {
        starts.push_back(offset);
      } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
      }
      if (stored->flags & kRecordDeleted) return S_OK;
      BOOLEAN match = FALSE;
      HRESULT r = _MatchIdentity(in.Identity, in.SubFactor, &stored->identity, stored->subFactor, &match);
      if (FAILED(r)) {
        KQ_LOG_E("no match 0x%8x", static_cast<unsigned>(r));
        return r;
      }
      if (!match) return S_OK;
      try {
        matched.push_back({offset, buffer.data()});
        matchedHeaders.push_back(std::move(buffer));
      } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
      }
      return S_OK;
    });
  }
  if (SUCCEEDED(hr) && matched.empty()) {
    KQ_LOG_E("no record to update");
    hr = WINBIO_E_DATABASE_NO_SUCH_RECORD;
  }
  // The current record view still shows the file's bytes when nothing was committed since it was read.
  BYTE now[kBlockSize];
  const bool viewCurrent = SUCCEEDED(hr) && context->viewKnown && SUCCEEDED(ReadRawBlock(file, now)) &&
                           std::memcmp(now, context->viewBlock, kBlockSize) == 0;
  auto templateOffsetOf = [](const MarkedRecord& m) {
    return m.offset + kRecordHeaderSize +
           4 * reinterpret_cast<const DatabaseRecordHeader*>(m.header)->indexElementCount;
  };
  // The records that the notice before the lock did not cover (several selected, or the view not current) hear
  // theirs now, in file order, before the change.
  for (size_t i = 0; SUCCEEDED(hr) && i < matched.size(); ++i)
    if (!(viewCurrent && noticed != 0 && templateOffsetOf(matched[i]) == noticed))
      hr = NotifyRemoved(Pipeline, file, matched[i]);
  if (SUCCEEDED(hr)) {
    const auto* stored = reinterpret_cast<const DatabaseRecordHeader*>(matched.front().header);
    if (matched.size() == 1 && stored->recordSize == recordSize && recordSize <= kInPlaceLimit) {
      // The usual case (the same template and payload sizes): the file does not grow. The stored header comes
      // from the walk, the stored template from the current record view when it is this record's and nothing
      // was committed since it was read; the digest goes on from its state at this record.
      InPlaceHints hints;
      hints.storedHead = matched.front().header;
      hints.recordStarts = &starts;
      hints.cache = &context->digest;
      if (viewCurrent && context->viewTemplateOffset == templateOffsetOf(matched.front()) &&
          context->templateCopySize == stored->templateSize && context->recordDataSize >= stored->templateSize)
        hints.storedTemplate = context->recordData.data();
      hr = _RewriteRecordInPlace(file, context->path, matched.front().offset, record, hints);
    } else {
      // Another size: the new record is appended and the old ones are marked deleted in the same commit.
      for (SecureBuffer& h : matchedHeaders) reinterpret_cast<DatabaseRecordHeader*>(h.data())->flags |= kRecordDeleted;
      hr = _AppendRecord(file, context->path, record, matched);
    }
  }
  session.End();
  SecureZero(context->update.data(), recordSize);
  return hr;
}

namespace {
WINBIO_STORAGE_INTERFACE g_storageInterface = {
    {5, 0},
    WINBIO_ADAPTER_TYPE_STORAGE,
    sizeof(WINBIO_STORAGE_INTERFACE),
    kAdapterId,
    StorageAdapterAttach,
    StorageAdapterDetach,
    StorageAdapterClearContext,
    StorageAdapterCreateDatabase,
    StorageAdapterEraseDatabase,
    StorageAdapterOpenDatabase,
    StorageAdapterCloseDatabase,
    StorageAdapterGetDataFormat,
    StorageAdapterGetDatabaseSize,
    StorageAdapterAddRecord,
    StorageAdapterDeleteRecord,
    StorageAdapterQueryBySubject,
    StorageAdapterQueryByContent,
    StorageAdapterGetRecordCount,
    StorageAdapterFirstRecord,
    StorageAdapterNextRecord,
    StorageAdapterGetCurrentRecord,
    StorageAdapterControlUnit,
    StorageAdapterControlUnitPrivileged,
    StorageAdapterNotifyPowerChange,
    StorageAdapterPipelineStep,
    StorageAdapterPipelineStep,
    StorageAdapterPipelineStep,
    StorageAdapterPipelineStep,
    StorageAdapterQueryExtendedInfo,
    StorageAdapterNotifyDatabaseChange,
    StorageAdapterReserved1,
    StorageAdapterReserved2,
    StorageAdapterUpdateRecordBegin,
    StorageAdapterUpdateRecordCommit,
};
static_assert(sizeof(WINBIO_STORAGE_INTERFACE) == 0x110);
}  // namespace

KQ_STORAGE_EXPORT HRESULT WbioQueryStorageInterface(PWINBIO_STORAGE_INTERFACE* StorageInterface) {
  return kq_dll_query_interface<DllMain>(&g_storageInterface, StorageInterface, "");
}

BOOL DllMain(HINSTANCE /*Module*/, DWORD Reason, LPVOID /*Reserved*/) { return kq_dll_main(Reason); }
