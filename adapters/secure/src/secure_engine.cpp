// securematcher: the interface table, the lifecycle, sample acceptance and the informational operations.
#include "src/secure_engine.h"
#include "common/kq_dll.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "common/kq_sc_codes.h"
#include "platform/winbio_sample.h"

const kq_module_t kq_module = KQ_MODULE_SECUREMATCHER;

namespace secengine {

// Process-wide state, zero-initialised at load and shared by every pipeline the process opens;
// Activate resets its identifyFailures, so one pipeline's activation also clears the count another
// pipeline built up.
ProcessState g_state{};
// The default is calloc, which is why a fresh engine context starts zero-filled: enrollmentOpen,
// the key pointer and the imageState bytes all read 0 until set. Attach calls it as (1,
// sizeof(WINBIO_ENGINE_CONTEXT)).
void* (*g_contextAlloc)(std::size_t, std::size_t) = &std::calloc;
void (*g_keyRelease)(void*) = &std::free;

namespace {

// {7A23C065-7884-45A4-9F01-CBA7FBCB0179}: the vendor format of the samples.
constexpr GUID kVendorFormat{0x7A23C065, 0x7884, 0x45A4, {0x9F, 0x01, 0xCB, 0xA7, 0xFB, 0xCB, 0x01, 0x79}};

// Offsets of the imageState bytes in the sample's vendor block (after its 16-byte image record).
constexpr std::size_t kStateOffset = sizeof(WINBIO_BDB_ANSI_381_RECORD);
// With the 16-byte image record first, the state byte sits at offset 16 and the moreData byte at
// 17, so a vendor block needs at least 18 bytes; AcceptSampleData refuses one of 17 or fewer.
constexpr std::size_t kMoreDataOffset = kStateOffset + 1;

// A reference into the runtime configuration rather than a copy: PipelineInit writes through it,
// and QuerySampleHint and QueryExtendedInfo read the same process-wide value.
int32_t& SampleCount() { return kq_config->algo.enroll_max_templates; }

// The log line and the reject detail that AcceptSampleData reports for one state byte.
struct StateVerdict {
  const char* line;
  WINBIO_REJECT_DETAIL detail;
};

// The verdict on one imageState state byte; states 3 and 6..255 take their detail from the tick count.
StateVerdict Judge(UCHAR state) {
  // Read once, so the case taken uses a single tick value. Example: ticks = 10 gives
  // LOW_QUALITY_DETAILS[10 % 3 = 1], WINBIO_FP_TOO_FAST, for state 3, and REPEAT_AREA_DETAILS[10 &
  // 3 = 2], WINBIO_FP_TOO_HIGH, for the default case.
  const ULONGLONG ticks = GetTickCount64();
  switch (state) {
    // Only state 0 carries detail 0, and it is the only state AcceptSampleData treats as success.
    case 0: return {"Image state is ok.", 0};
    case 1: return {"rejecting image duo to poor quality.", WINBIO_FP_POOR_QUALITY};
    case 2: return {"rejecting image duo too small erea.", WINBIO_FP_TOO_SHORT};
    // ticks % 3 stays in 0..2, the three entries of LOW_QUALITY_DETAILS.
    case 3: return {"rejecting image duo too low quality.", LOW_QUALITY_DETAILS[ticks % 3]};
    case 4: return {"rejecting image duo too right .", WINBIO_FP_TOO_RIGHT};
    case 5: return {"rejecting image duo to not finger.", WINBIO_FP_POOR_QUALITY};
    // ticks & 3 stays in 0..3, the four entries of REPEAT_AREA_DETAILS; this case covers every
    // state from 6 to 255.
    default: return {"rejecting image duo to repeat area.", REPEAT_AREA_DETAILS[ticks & 3]};
  }
}

// Reads a u16 at `offset` of a block, or false when the block is too short for it.
bool ReadU16(std::span<const std::uint8_t> block, std::size_t offset, USHORT* value) {
  // The test is size < offset + 2. A block too short for the value, including an empty one,
  // returns false and leaves *value untouched.
  if (block.size() < offset + sizeof(USHORT)) return false;
  // memcpy reads the value whatever the alignment of the sample buffer.
  std::memcpy(value, block.data() + offset, sizeof(USHORT));
  return true;
}

// One controller query with a 1-byte reply. False (with the error line) when the exchange fails.
bool AskByte(PWINBIO_PIPELINE pipeline, uint8_t command, const char* commandName, uint8_t* value) {
  // The command carries no payload and expects exactly one reply byte, with the one-second
  // COMMAND_TIMEOUT.
  const int rc = kq_io_ctrl_WriteReadData(pipeline->SensorHandle, COMMAND_TIMEOUT, command, nullptr, 0, value, 1);
  if (rc != KQ_OK) {
    KQ_LOG_E("kq_io_ctrl_WriteReadData(..%s..) = '%x' failed", commandName, static_cast<unsigned>(rc));
    return false;
  }
  return true;
}

// Deletes every stored record (the controller holds no template for them any more).
void DeleteAllRecords(PWINBIO_PIPELINE pipeline) {
  // The subtype WINBIO_SUBTYPE_ANY with no index vector selects every stored record into the
  // storage's result set.
  HRESULT hr = WbioStorageQueryByContent(pipeline, WINBIO_SUBTYPE_ANY, nullptr, 0);
  SIZE_T count = 0;
  if (FAILED(hr)) {
    KQ_LOG_E("QueryByContent...0x%08x", static_cast<unsigned>(hr));
  } else if (hr = WbioStorageGetRecordCount(pipeline, &count); FAILED(hr) || count == 0) {
    KQ_LOG_W("GetRecordCount(..) = '%x' no records", static_cast<unsigned>(hr));
  } else if (KQ_LOG_I("Found %zu records in the result set", static_cast<size_t>(count)),
             hr = WbioStorageFirstRecord(pipeline);
             FAILED(hr)) {
    KQ_LOG_E("FirstRecord(..) = '%x' failed", static_cast<unsigned>(hr));
  } else {
    // The loop is bounded by the count taken before any deletion, not by NextRecord running out.
    // Any failing step ends it early and leaves the remaining records in place.
    for (SIZE_T visited = 0; visited < count; ++visited) {
      WINBIO_STORAGE_RECORD record{};
      if (hr = WbioStorageGetCurrentRecord(pipeline, &record); FAILED(hr)) {
        KQ_LOG_E("GetCurrentRecord(..) = '%x' failed", static_cast<unsigned>(hr));
        break;
      }
      // Each record is deleted by the identity and sub-factor of the current record, and then the
      // cursor moves on.
      if (hr = WbioStorageDeleteRecord(pipeline, record.Identity, record.SubFactor); FAILED(hr)) {
        KQ_LOG_E("DeleteRecord(..) = '%x' failed", static_cast<unsigned>(hr));
        break;
      }
      if (FAILED(WbioStorageNextRecord(pipeline))) break;
    }
  }
  // Runs on every path, failed query included, so no result set is left open in the storage
  // context.
  WbioStorageClearContext(pipeline);
}

// The number of stored records, saturated at 255, or UNKNOWN_RECORD_COUNT when the storage cannot count them.
uint8_t CountRecordsByte(PWINBIO_PIPELINE pipeline) {
  SIZE_T count = 0;
  uint8_t result = 0;
  HRESULT hr = WbioStorageQueryByContent(pipeline, WINBIO_SUBTYPE_ANY, nullptr, 0);
  // When the query finds no results, the database is known to be empty and the count is 0. Other
  // failures give UNKNOWN_RECORD_COUNT (204) instead.
  if (hr == WINBIO_E_DATABASE_NO_RESULTS) {
    result = 0;
  } else if (FAILED(hr)) {
    result = UNKNOWN_RECORD_COUNT;
  } else if (hr = WbioStorageGetRecordCount(pipeline, &count); hr == WINBIO_E_DATABASE_NO_RESULTS) {
    result = 0;
  } else if (FAILED(hr)) {
    result = UNKNOWN_RECORD_COUNT;
  } else {
    // One byte reaches the driver, which takes 0 for an empty database: a larger count must not wrap to 0.
    result = static_cast<uint8_t>(std::min<SIZE_T>(count, 255));
  }
  // As in DeleteAllRecords, the result set is cleared whichever branch was taken.
  WbioStorageClearContext(pipeline);
  return result;
}

}  // namespace

// Refuses a pipeline that already holds a context or whose EngineHandle is not
// INVALID_HANDLE_VALUE, so a second Attach cannot replace a live context.
HRESULT EngineAdapterAttach(PWINBIO_PIPELINE Pipeline) {
  if (Pipeline == nullptr) return SE_NULL_POINTER();
  if (Pipeline->EngineContext != nullptr || Pipeline->EngineHandle != INVALID_HANDLE_VALUE) return SE_INVALID_STATE();
  auto* context = static_cast<WINBIO_ENGINE_CONTEXT*>(g_contextAlloc(1, sizeof(WINBIO_ENGINE_CONTEXT)));
  if (context == nullptr) {
    KQ_LOG_E("Out of memory");
    return E_OUTOFMEMORY;
  }
  // The pointer is stored only after the allocation succeeded. A failed Attach leaves
  // EngineContext null.
  Pipeline->EngineContext = context;
  return S_OK;
}

HRESULT EngineAdapterDetach(PWINBIO_PIPELINE Pipeline) {
  if (Pipeline == nullptr) return SE_NULL_POINTER();
  // A missing context returns E_POINTER without a log line, unlike the SE_ refusals.
  WINBIO_ENGINE_CONTEXT* context = Pipeline->EngineContext;
  if (context == nullptr) return E_POINTER;
  // The pipeline lets go of the context before it is freed, so it never points at freed memory.
  // The key goes through DropKey before the context's own memory is released.
  Pipeline->EngineContext = nullptr;
  DropKey(context);
  std::free(context);
  kq_event_unregister();
  return S_OK;
}

HRESULT EngineAdapterClearContext(PWINBIO_PIPELINE Pipeline) {
  if (Pipeline == nullptr) return SE_NULL_POINTER();
  if (Pipeline->EngineContext == nullptr) return SE_INVALID_STATE();
  // Only the enrollment flag is reset. The kept key, the identifier and the last imageState bytes
  // stay.
  Pipeline->EngineContext->enrollmentOpen = 0;
  return S_OK;
}

HRESULT EngineAdapterQueryPreferredFormat(PWINBIO_PIPELINE Pipeline, PWINBIO_REGISTERED_FORMAT StandardFormat,
                                          PWINBIO_UUID VendorFormat) {
  if (Pipeline == nullptr || StandardFormat == nullptr || VendorFormat == nullptr) return SE_NULL_POINTER();
  // Always ANSI 381 with kVendorFormat, the one format AcceptSampleData accepts.
  StandardFormat->Owner = WINBIO_ANSI_381_FORMAT_OWNER;
  StandardFormat->Type = WINBIO_ANSI_381_FORMAT_TYPE;
  *VendorFormat = kVendorFormat;
  return S_OK;
}

HRESULT EngineAdapterQueryIndexVectorSize(PWINBIO_PIPELINE Pipeline, PSIZE_T IndexElementCount) {
  if (Pipeline == nullptr || IndexElementCount == nullptr) return SE_NULL_POINTER();
  *IndexElementCount = 0;
  return S_OK;
}

HRESULT EngineAdapterQueryHashAlgorithms(PWINBIO_PIPELINE Pipeline, PSIZE_T AlgorithmCount, PSIZE_T AlgorithmBufferSize,
                                         PUCHAR* AlgorithmBuffer) {
  if (Pipeline == nullptr || AlgorithmCount == nullptr || AlgorithmBufferSize == nullptr || AlgorithmBuffer == nullptr)
    return SE_NULL_POINTER();
  return E_NOTIMPL;
}

HRESULT EngineAdapterSetHashAlgorithm(PWINBIO_PIPELINE Pipeline, SIZE_T AlgorithmBufferSize,
                                      PUCHAR /*AlgorithmBuffer*/) {
  if (Pipeline == nullptr) return SE_NULL_POINTER();
  // A zero-length buffer is an argument error. Any other call is not implemented.
  if (AlgorithmBufferSize == 0) return SE_INVALID_ARGS();
  return E_NOTIMPL;
}

HRESULT EngineAdapterQuerySampleHint(PWINBIO_PIPELINE Pipeline, PSIZE_T SampleHint) {
  if (Pipeline == nullptr || SampleHint == nullptr) return SE_NULL_POINTER();
  if (Pipeline->EngineContext == nullptr) return SE_INVALID_STATE();
  *SampleHint = static_cast<SIZE_T>(SampleCount());
  return S_OK;
}

HRESULT EngineAdapterAcceptSampleData(PWINBIO_PIPELINE Pipeline, PWINBIO_BIR SampleBuffer, SIZE_T SampleSize,
                                      WINBIO_BIR_PURPOSE Purpose, PWINBIO_REJECT_DETAIL RejectDetail) {
  // The checks run in a fixed order: null pointers, then a zero size or purpose, then a missing
  // context (WINBIO_E_INVALID_DEVICE_STATE, with no log line).
  if (Pipeline == nullptr || SampleBuffer == nullptr || RejectDetail == nullptr) return SE_NULL_POINTER();
  if (SampleSize == 0 || Purpose == 0) return SE_INVALID_ARGS();
  WINBIO_ENGINE_CONTEXT* context = Pipeline->EngineContext;
  if (context == nullptr) return WINBIO_E_INVALID_DEVICE_STATE;
  AdapterLog(3, kq_module.task, "[[%s] I Get image data from driver", kq_module.tag);

  // Every read stays inside the sample: the BIR, its header block and its vendor block must hold what is read.
  WINBIO_BIR bir{};
  // A sample shorter than a BIR leaves bir zero-filled, so the block lookups below work from zero
  // offsets and sizes.
  if (SampleSize >= sizeof bir) std::memcpy(&bir, SampleBuffer, sizeof bir);
  const auto header = plat::winbio::SampleBlock(SampleBuffer, SampleSize, bir.HeaderBlock);
  USHORT owner = 0;
  USHORT type = 0;
  // Owner and Type are read separately through offsetof within the header block. A header too
  // short for either is a bad capture.
  if (!ReadU16(header, offsetof(WINBIO_BIR_HEADER, BiometricDataFormat.Owner), &owner) ||
      !ReadU16(header, offsetof(WINBIO_BIR_HEADER, BiometricDataFormat.Type), &type)) {
    KQ_LOG_E("Malformed sample of %zu bytes", static_cast<size_t>(SampleSize));
    return WINBIO_E_BAD_CAPTURE;
  }
  // A well-formed sample of another format is E_INVALIDARG rather than a bad capture.
  if (owner != WINBIO_ANSI_381_FORMAT_OWNER || type != WINBIO_ANSI_381_FORMAT_TYPE) {
    KQ_LOG_E("Unsupported biometric data format %d %d", owner, type);
    return E_INVALIDARG;
  }
  const auto vendor = plat::winbio::SampleBlock(SampleBuffer, SampleSize, bir.VendorDataBlock);
  if (vendor.size() <= kMoreDataOffset) {
    KQ_LOG_E("Malformed sample of %zu bytes", static_cast<size_t>(SampleSize));
    return WINBIO_E_BAD_CAPTURE;
  }
  // Both bytes are stored before the verdict, so the context keeps them even when the sample is
  // rejected.
  context->imageState = vendor[kStateOffset];
  context->moreData = vendor[kMoreDataOffset];
  KQ_LOG_I("AcceptSampleData purpose is %s...", kq_purpose_name(Purpose));

  const StateVerdict verdict = Judge(context->imageState);
  *RejectDetail = verdict.detail;
  // Only the state byte decides the result. moreData is stored but plays no part here.
  if (context->imageState == 0) {
    KQ_LOG_I("%s", verdict.line);
    return S_OK;
  }
  KQ_LOG_W("%s", verdict.line);
  return WINBIO_E_BAD_CAPTURE;
}

HRESULT EngineAdapterExportEngineData(PWINBIO_PIPELINE /*Pipeline*/, WINBIO_BIR_DATA_FLAGS /*Flags*/,
                                      PWINBIO_BIR* /*SampleBuffer*/, PSIZE_T SampleSize) {
  // Zeroes the size when one is given, then reports not implemented.
  if (SampleSize != nullptr) *SampleSize = 0;
  return E_NOTIMPL;
}

// The engine serves no control code; its two control operations only tell a complete call from one with an
// argument missing.
namespace {
// A fold over &&: true only when every argument compares unequal to 0. A ControlCode of 0 or a
// buffer size of 0 therefore counts as missing, just like a null pointer.
template <class... Args>
bool AllGiven(const Args&... args) {
  return ((args != 0) && ...);
}
}  // namespace

HRESULT EngineAdapterControlUnit(PWINBIO_PIPELINE Pipeline, ULONG ControlCode, PUCHAR SendBuffer, SIZE_T SendBufferSize,
                                 PUCHAR ReceiveBuffer, SIZE_T ReceiveBufferSize, PSIZE_T ReceiveDataSize,
                                 PULONG OperationStatus) {
  // With every argument given the answer is E_INVALIDARG; with any missing it is E_POINTER with
  // the null-pointer line.
  if (AllGiven(Pipeline, ControlCode, SendBuffer, SendBufferSize, ReceiveBuffer, ReceiveBufferSize, ReceiveDataSize,
               OperationStatus))
    return E_INVALIDARG;
  return SE_NULL_POINTER();
}

HRESULT EngineAdapterControlUnitPrivileged(PWINBIO_PIPELINE Pipeline, ULONG ControlCode, PUCHAR SendBuffer,
                                           SIZE_T SendBufferSize, PUCHAR ReceiveBuffer, SIZE_T ReceiveBufferSize,
                                           PSIZE_T ReceiveDataSize, PULONG OperationStatus) {
  // With every argument given the answer is E_NOTIMPL; with any missing it is E_POINTER without a
  // log line.
  if (AllGiven(Pipeline, ControlCode, SendBuffer, SendBufferSize, ReceiveBuffer, ReceiveBufferSize, ReceiveDataSize,
               OperationStatus))
    return E_NOTIMPL;
  return E_POINTER;
}

HRESULT EngineAdapterNotifyPowerChange(PWINBIO_PIPELINE Pipeline, ULONG PowerEventType) {
  if (Pipeline == nullptr) return SE_NULL_POINTER();
  if (Pipeline->EngineContext == nullptr) return WINBIO_E_INVALID_DEVICE_STATE;
  switch (PowerEventType) {
    case WINBIO_POWER_EVENT_SUSPEND:
      // A suspend closes an open enrollment and ignores the discard's result. The power event
      // itself still succeeds.
      if (Pipeline->EngineContext->enrollmentOpen) (void)EngineAdapterDiscardEnrollment(Pipeline);
      return S_OK;
    case WINBIO_POWER_EVENT_STATUS_CHANGE:
    case WINBIO_POWER_EVENT_RESUME_AUTOMATIC: return S_OK;
    // Any event other than the three handled ones is an argument error.
    default: return E_INVALIDARG;
  }
}

HRESULT EngineAdapterReserved_1(PWINBIO_PIPELINE Pipeline, PWINBIO_IDENTITY Identity) {
  if (Pipeline == nullptr || Identity == nullptr) return SE_NULL_POINTER();
  return E_NOTIMPL;
}

HRESULT EngineAdapterPipelineInit(PWINBIO_PIPELINE Pipeline) {
  if (Pipeline == nullptr) return SE_NULL_POINTER();

  uint8_t limit = 0;
  // Only a delivered limit from 2 to 99 is taken, stored as limit + 1 (9 becomes 10). Outside that
  // range, or after a failed exchange, the configured count stays.
  if (AskByte(Pipeline, KQ_SC_CMD_ENROLL_MAX_TEMPLATES, "KQ_SC_CMD_ENROLL_MAX_TEMPLATES", &limit) && limit >= 2 &&
      limit <= 99) {
    SampleCount() = limit + 1;
    KQ_LOG_I("Get enroll max templates from device: %d.", SampleCount());
  }

  // Only a reply that the exchange delivered may say the controller is empty: a failed exchange leaves the
  // count at a non-zero value and the records alone.
  uint8_t templates = 0xFF;
  // A failed count query ends initialisation with S_OK, before anything is deleted.
  if (!AskByte(Pipeline, KQ_SC_CMD_MCU_ENROLL_COUNT, "KQ_SC_CMD_MCU_ENROLL_COUNT", &templates)) return S_OK;
  KQ_LOG_I("mcu templates number: %d", templates);
  if (templates != 0) return S_OK;

  SE_LOG_EVENT("MCU enroll templates empty, sync database!");
  // The controller reports no templates, so every storage record is deleted to match it.
  // Initialisation reports S_OK whatever the deletion did.
  DeleteAllRecords(Pipeline);
  return S_OK;
}

HRESULT EngineAdapterPipelineCleanup(PWINBIO_PIPELINE Pipeline) {
  if (Pipeline == nullptr) return SE_NULL_POINTER();
  return S_OK;
}

HRESULT EngineAdapterActivate(PWINBIO_PIPELINE Pipeline) {
  // Reset before the null check, so even a refused call clears the process-wide failure count.
  g_state.identifyFailures = 0;
  if (Pipeline == nullptr) return SE_NULL_POINTER();
  uint8_t count = CountRecordsByte(Pipeline);
  SE_LOG_EVENT("GetRecordsCount: %d", count);
  // The single count byte (0..255, or 204 when the records cannot be counted) goes to the
  // controller with the activation notice. A failure is logged with GetLastError, and Activate
  // still succeeds.
  if (kq_io_ctrl_AdapterActive(Pipeline->SensorHandle, &count, 1) != KQ_OK)
    KQ_LOG_E("Active Protocol error: 0x%x", static_cast<unsigned>(GetLastError()));
  return S_OK;
}

HRESULT EngineAdapterDeactivate(PWINBIO_PIPELINE Pipeline) {
  if (Pipeline == nullptr) return SE_NULL_POINTER();
  // As with Activate, a failed deactivation notice is only logged.
  if (kq_io_ctrl_AdapterDeactive(Pipeline->SensorHandle) != KQ_OK)
    KQ_LOG_E("Active Protocol error: 0x%x", static_cast<unsigned>(GetLastError()));
  return S_OK;
}

HRESULT EngineAdapterQueryExtendedInfo(PWINBIO_PIPELINE Pipeline, PWINBIO_EXTENDED_ENGINE_INFO EngineInfo,
                                       SIZE_T EngineInfoSize) {
  if (Pipeline == nullptr || EngineInfo == nullptr) return SE_NULL_POINTER();
  if (EngineInfoSize < sizeof(WINBIO_EXTENDED_ENGINE_INFO)) return SE_INVALID_ARGS();
  if (Pipeline->EngineContext == nullptr) return WINBIO_E_INVALID_DEVICE_STATE;
  // A negative configured count is clamped to 0 before the cast to ULONG.
  const ULONG samples = static_cast<ULONG>(std::max<int32_t>(SampleCount(), 0));
  EngineInfo->GenericEngineCapabilities = 0;
  EngineInfo->Factor = WINBIO_TYPE_FINGERPRINT;
  EngineInfo->FingerprintCapabilities = 0;
  EngineInfo->EnrollmentRequirements.GeneralSamples = samples;
  // The centre touches are the samples beyond the six edge touches; never below 0.
  EngineInfo->EnrollmentRequirements.Center = samples > 6 ? samples - 6 : 0;
  EngineInfo->EnrollmentRequirements.TopEdge = 1;
  EngineInfo->EnrollmentRequirements.BottomEdge = 1;
  EngineInfo->EnrollmentRequirements.LeftEdge = 2;
  EngineInfo->EnrollmentRequirements.RightEdge = 2;
  return S_OK;
}

HRESULT EngineAdapterIdentifyAll(PWINBIO_PIPELINE Pipeline, PSIZE_T PresenceCount, PWINBIO_PRESENCE* PresenceArray) {
  if (Pipeline == nullptr || PresenceCount == nullptr || PresenceArray == nullptr) return SE_NULL_POINTER();
  *PresenceCount = 0;
  *PresenceArray = nullptr;
  return S_OK;
}

HRESULT EngineAdapterSetEnrollmentSelector(PWINBIO_PIPELINE Pipeline, ULONGLONG SelectorValue) {
  if (Pipeline == nullptr) return SE_NULL_POINTER();
  // A selector of 0 is refused. Any other value is accepted and not kept.
  if (SelectorValue == 0) return SE_INVALID_ARGS();
  return S_OK;
}

HRESULT EngineAdapterRefreshCache(PWINBIO_PIPELINE Pipeline) {
  if (Pipeline == nullptr) return SE_NULL_POINTER();
  return S_OK;
}

// The one stub behind slots 34, 35, 36 and 39.
HRESULT EngineAdapterNotImplemented(PWINBIO_PIPELINE /*Pipeline*/) { return E_NOTIMPL; }

namespace {

// Positional aggregate initialisation: the version, adapter type, size and identifier come first,
// then the operations in the member order of WINBIO_ENGINE_INTERFACE. Moving an entry hands the
// pipeline the wrong function for that slot.
WINBIO_ENGINE_INTERFACE g_engineInterface = {
    {6, 0},
    WINBIO_ADAPTER_TYPE_ENGINE,
    sizeof(WINBIO_ENGINE_INTERFACE),
    {0xBE076D74, 0x0D8E, 0x4C39, {0xAB, 0x47, 0x8C, 0x97, 0x74, 0x3B, 0xE9, 0x0C}},
    EngineAdapterAttach,                           // 1
    EngineAdapterDetach,                           // 2
    EngineAdapterClearContext,                     // 3
    EngineAdapterQueryPreferredFormat,             // 4
    EngineAdapterQueryIndexVectorSize,             // 5
    EngineAdapterQueryHashAlgorithms,              // 6
    EngineAdapterSetHashAlgorithm,                 // 7
    EngineAdapterQuerySampleHint,                  // 8
    EngineAdapterAcceptSampleData,                 // 9
    EngineAdapterExportEngineData,                 // 10
    EngineAdapterVerifyFeatureSet,                 // 11
    EngineAdapterIdentifyFeatureSet,               // 12
    EngineAdapterCreateEnrollment,                 // 13
    EngineAdapterUpdateEnrollment,                 // 14
    EngineAdapterGetEnrollmentStatus,              // 15
    EngineAdapterGetEnrollmentHash,                // 16
    EngineAdapterCheckForDuplicate,                // 17
    EngineAdapterCommitEnrollment,                 // 18
    EngineAdapterDiscardEnrollment,                // 19
    EngineAdapterControlUnit,                      // 20
    EngineAdapterControlUnitPrivileged,            // 21
    EngineAdapterNotifyPowerChange,                // 22
    EngineAdapterReserved_1,                       // 23
    EngineAdapterPipelineInit,                     // 24
    EngineAdapterPipelineCleanup,                  // 25
    EngineAdapterActivate,                         // 26
    EngineAdapterDeactivate,                       // 27
    EngineAdapterQueryExtendedInfo,                // 28
    EngineAdapterIdentifyAll,                      // 29
    EngineAdapterSetEnrollmentSelector,            // 30
    EngineAdapterSetEnrollmentParameters,          // 31
    EngineAdapterQueryExtendedEnrollmentStatus,    // 32
    EngineAdapterRefreshCache,                     // 33
    EngineAdapterNotImplemented,                   // 34 SelectCalibrationFormat
    EngineAdapterNotImplemented,                   // 35 QueryCalibrationData
    EngineAdapterNotImplemented,                   // 36 SetAccountPolicy
    EngineAdapterCreateKey,                        // 37
    EngineAdapterIdentifyFeatureSetSecure,         // 38
    EngineAdapterNotImplemented,                   // 39 AcceptPrivateSensorTypeInfo
    EngineAdapterCreateEnrollmentAuthenticated,    // 40
    EngineAdapterIdentifyFeatureSetAuthenticated,  // 41
};

}  // namespace
}  // namespace secengine

// Hands the table to kq_dll_query_interface, with DllMain as its template argument and
// "EngineAdapter " as its log prefix.
HRESULT WbioQueryEngineInterface(PWINBIO_ENGINE_INTERFACE* EngineInterface) {
  return kq_dll_query_interface<DllMain>(&secengine::g_engineInterface, EngineInterface, "EngineAdapter ");
}

// Process attach and detach: the command channel is set up on attach and torn down on detach. The library keeps no
// test mode: nothing in its surroundings switches it to different requests.
BOOL DllMain(HINSTANCE /*Module*/, DWORD Reason, LPVOID /*Reserved*/) {
  return kq_dll_main(
      Reason, [] { kq_io_ctrl_Init(); }, kq_io_ctrl_Deinit);
}
