// securematcher: the engine adapter of the secure pipeline. The reader's controller keeps the templates and does
// the matching; the adapter follows its verdicts on each touch, drives enrollment and identification with
// controller commands, and keeps one storage record per enrolled finger through the pipeline's storage adapter.
// The storage record is tied to the controller's template by the 32 value bytes of its identity (identity bytes
// 4..35).
//
// secure_engine.cpp: the table, lifecycle and sample acceptance; secure_engine_enroll.cpp: enrollment;
// secure_engine_identify.cpp: identify, verify, the authenticated and the secure identification.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/kq_DeviceIoControl.h"
#include "platform/windows.h"
#include "platform/winbio.h"

#define KQ_ENGINE_EXPORT extern "C" __attribute__((visibility("default")))

KQ_ENGINE_EXPORT HRESULT WbioQueryEngineInterface(PWINBIO_ENGINE_INTERFACE* EngineInterface);

BOOL DllMain(HINSTANCE Module, DWORD Reason, LPVOID Reserved);

// The engine context of one pipeline (zero-filled at Attach).
struct WINBIO_ENGINE_CONTEXT {
  PUCHAR key;  // heap copy of the key handed to CreateKey, zeroed before it is freed
  ULONGLONG keySize;
  ULONG keyIdentifier;  // handed out by CreateKey
  UCHAR enrollmentOpen;
  UCHAR identifying;      // set around the authenticated identification made by Verify and Identify
  UCHAR enrollSubFactor;  // from SetEnrollmentParameters
  UCHAR imageState;       // the two imageState bytes of the last accepted sample
  UCHAR moreData;
};
static_assert(sizeof(WINBIO_ENGINE_CONTEXT) == 32);

namespace secengine {

// Reply time-outs of the controller commands, in seconds.
inline constexpr uint16_t COMMAND_TIMEOUT = 1;
inline constexpr uint16_t LONG_COMMAND_TIMEOUT = 2;  // commit and identification
// Controller template count at which no further enrollment fits.
inline constexpr uint8_t CONTROLLER_TEMPLATE_LIMIT = 10;
// Record count sent with the activation notice when the records cannot be counted.
inline constexpr uint8_t UNKNOWN_RECORD_COUNT = 204;
// Reject details of states 3 and 6..255, picked by the tick count (the controller gives no hint for them).
inline constexpr WINBIO_REJECT_DETAIL LOW_QUALITY_DETAILS[3] = {WINBIO_FP_POOR_QUALITY, WINBIO_FP_TOO_FAST,
                                                                WINBIO_FP_TOO_SHORT};
inline constexpr WINBIO_REJECT_DETAIL REPEAT_AREA_DETAILS[4] = {WINBIO_FP_TOO_LEFT, WINBIO_FP_TOO_RIGHT,
                                                                WINBIO_FP_TOO_HIGH, WINBIO_FP_TOO_LOW};

// Process-wide state, shared by every pipeline of the process. The enrollment sample count lives in
// kq_config->algo.enroll_max_templates.
struct ProcessState {
  uint8_t identifyFailures;  // failed identifications since activation or the last three-failures notice
  uint8_t commitCounter;     // the template blob of the next record, minus one
  ULONG indexPlaceholder;    // index vector of the records (element count 0)
  UCHAR enrollmentNonce[32];
  UCHAR identifyReply[64];
};
extern ProcessState g_state;

// Allocator of the engine context (tests replace it to refuse the allocation) and the release of a kept key's
// memory (tests replace it to see what the memory holds when it is given back).
extern void* (*g_contextAlloc)(std::size_t count, std::size_t size);
extern void (*g_keyRelease)(void* memory);

// The 32 identity value bytes that name a controller template (identity bytes 4..35).
inline const UCHAR* IdentityValue(const WINBIO_IDENTITY* identity) {
  return reinterpret_cast<const UCHAR*>(identity) + offsetof(WINBIO_IDENTITY, Value);
}

// The storage's identity rule: whether a stored record (identity, sub-factor) answers a query. E_POINTER for a
// missing argument or a sub-factor of 0, E_INVALIDARG for an identity type other than 1..4.
HRESULT MatchIdentity(const WINBIO_IDENTITY* query, UCHAR querySubFactor, const WINBIO_IDENTITY* record,
                      UCHAR recordSubFactor, bool* match);

// Operations of the table, by file.
// secure_engine.cpp
HRESULT EngineAdapterAttach(PWINBIO_PIPELINE Pipeline);
HRESULT EngineAdapterDetach(PWINBIO_PIPELINE Pipeline);
HRESULT EngineAdapterClearContext(PWINBIO_PIPELINE Pipeline);
HRESULT EngineAdapterQueryPreferredFormat(PWINBIO_PIPELINE Pipeline, PWINBIO_REGISTERED_FORMAT StandardFormat,
                                          PWINBIO_UUID VendorFormat);
HRESULT EngineAdapterQueryIndexVectorSize(PWINBIO_PIPELINE Pipeline, PSIZE_T IndexElementCount);
HRESULT EngineAdapterQueryHashAlgorithms(PWINBIO_PIPELINE Pipeline, PSIZE_T AlgorithmCount, PSIZE_T AlgorithmBufferSize,
                                         PUCHAR* AlgorithmBuffer);
HRESULT EngineAdapterSetHashAlgorithm(PWINBIO_PIPELINE Pipeline, SIZE_T AlgorithmBufferSize, PUCHAR AlgorithmBuffer);
HRESULT EngineAdapterQuerySampleHint(PWINBIO_PIPELINE Pipeline, PSIZE_T SampleHint);
HRESULT EngineAdapterAcceptSampleData(PWINBIO_PIPELINE Pipeline, PWINBIO_BIR SampleBuffer, SIZE_T SampleSize,
                                      WINBIO_BIR_PURPOSE Purpose, PWINBIO_REJECT_DETAIL RejectDetail);
HRESULT EngineAdapterExportEngineData(PWINBIO_PIPELINE Pipeline, WINBIO_BIR_DATA_FLAGS Flags, PWINBIO_BIR* SampleBuffer,
                                      PSIZE_T SampleSize);
HRESULT EngineAdapterControlUnit(PWINBIO_PIPELINE Pipeline, ULONG ControlCode, PUCHAR SendBuffer, SIZE_T SendBufferSize,
                                 PUCHAR ReceiveBuffer, SIZE_T ReceiveBufferSize, PSIZE_T ReceiveDataSize,
                                 PULONG OperationStatus);
HRESULT EngineAdapterControlUnitPrivileged(PWINBIO_PIPELINE Pipeline, ULONG ControlCode, PUCHAR SendBuffer,
                                           SIZE_T SendBufferSize, PUCHAR ReceiveBuffer, SIZE_T ReceiveBufferSize,
                                           PSIZE_T ReceiveDataSize, PULONG OperationStatus);
HRESULT EngineAdapterNotifyPowerChange(PWINBIO_PIPELINE Pipeline, ULONG PowerEventType);
HRESULT EngineAdapterReserved_1(PWINBIO_PIPELINE Pipeline, PWINBIO_IDENTITY Identity);
HRESULT EngineAdapterPipelineInit(PWINBIO_PIPELINE Pipeline);
HRESULT EngineAdapterPipelineCleanup(PWINBIO_PIPELINE Pipeline);
HRESULT EngineAdapterActivate(PWINBIO_PIPELINE Pipeline);
HRESULT EngineAdapterDeactivate(PWINBIO_PIPELINE Pipeline);
HRESULT EngineAdapterQueryExtendedInfo(PWINBIO_PIPELINE Pipeline, PWINBIO_EXTENDED_ENGINE_INFO EngineInfo,
                                       SIZE_T EngineInfoSize);
HRESULT EngineAdapterIdentifyAll(PWINBIO_PIPELINE Pipeline, PSIZE_T PresenceCount, PWINBIO_PRESENCE* PresenceArray);
HRESULT EngineAdapterSetEnrollmentSelector(PWINBIO_PIPELINE Pipeline, ULONGLONG SelectorValue);
HRESULT EngineAdapterRefreshCache(PWINBIO_PIPELINE Pipeline);
HRESULT EngineAdapterNotImplemented(PWINBIO_PIPELINE Pipeline);

// secure_engine_enroll.cpp
HRESULT EngineAdapterCreateEnrollment(PWINBIO_PIPELINE Pipeline);
HRESULT EngineAdapterUpdateEnrollment(PWINBIO_PIPELINE Pipeline, PWINBIO_REJECT_DETAIL RejectDetail);
HRESULT EngineAdapterGetEnrollmentStatus(PWINBIO_PIPELINE Pipeline, PWINBIO_REJECT_DETAIL RejectDetail);
HRESULT EngineAdapterGetEnrollmentHash(PWINBIO_PIPELINE Pipeline, PUCHAR* HashValue, PSIZE_T HashSize);
HRESULT EngineAdapterCheckForDuplicate(PWINBIO_PIPELINE Pipeline, PWINBIO_IDENTITY Identity,
                                       PWINBIO_BIOMETRIC_SUBTYPE SubFactor, PBOOLEAN Duplicate);
HRESULT EngineAdapterCommitEnrollment(PWINBIO_PIPELINE Pipeline, PWINBIO_IDENTITY Identity,
                                      WINBIO_BIOMETRIC_SUBTYPE SubFactor, PUCHAR PayloadBlob, SIZE_T PayloadBlobSize);
HRESULT EngineAdapterDiscardEnrollment(PWINBIO_PIPELINE Pipeline);
HRESULT EngineAdapterSetEnrollmentParameters(PWINBIO_PIPELINE Pipeline,
                                             PWINBIO_EXTENDED_ENROLLMENT_PARAMETERS Parameters);
HRESULT EngineAdapterQueryExtendedEnrollmentStatus(PWINBIO_PIPELINE Pipeline,
                                                   PWINBIO_EXTENDED_ENROLLMENT_STATUS EnrollmentStatus,
                                                   SIZE_T EnrollmentStatusSize);
HRESULT EngineAdapterCreateEnrollmentAuthenticated(PWINBIO_PIPELINE Pipeline, PUCHAR* Nonce, PSIZE_T NonceSize);
// No caller in the system: ENROLL_REMOVE without data, and whether at least two records are stored.
HRESULT SyncFingerData(PWINBIO_PIPELINE Pipeline);
int isEnrollmentFull(PWINBIO_PIPELINE Pipeline);

// secure_engine_identify.cpp
HRESULT EngineAdapterVerifyFeatureSet(PWINBIO_PIPELINE Pipeline, PWINBIO_IDENTITY Identity,
                                      WINBIO_BIOMETRIC_SUBTYPE SubFactor, PBOOLEAN Match, PUCHAR* PayloadBlob,
                                      PSIZE_T PayloadBlobSize, PUCHAR* HashValue, PSIZE_T HashSize,
                                      PWINBIO_REJECT_DETAIL RejectDetail);
HRESULT EngineAdapterIdentifyFeatureSet(PWINBIO_PIPELINE Pipeline, PWINBIO_IDENTITY Identity,
                                        PWINBIO_BIOMETRIC_SUBTYPE SubFactor, PUCHAR* PayloadBlob,
                                        PSIZE_T PayloadBlobSize, PUCHAR* HashValue, PSIZE_T HashSize,
                                        PWINBIO_REJECT_DETAIL RejectDetail);
HRESULT EngineAdapterCreateKey(PWINBIO_PIPELINE Pipeline, PUCHAR Key, SIZE_T KeySize, PUCHAR KeyIdentifier,
                               SIZE_T KeyIdentifierSize, PSIZE_T ResultSize);
HRESULT EngineAdapterIdentifyFeatureSetSecure(PWINBIO_PIPELINE Pipeline, PUCHAR Nonce, SIZE_T NonceSize,
                                              PUCHAR KeyIdentifier, SIZE_T KeyIdentifierSize, PWINBIO_IDENTITY Identity,
                                              PWINBIO_BIOMETRIC_SUBTYPE SubFactor, PWINBIO_REJECT_DETAIL RejectDetail,
                                              PUCHAR Authorization, PSIZE_T AuthorizationSize);
HRESULT EngineAdapterIdentifyFeatureSetAuthenticated(PWINBIO_PIPELINE Pipeline, PUCHAR Nonce, SIZE_T NonceSize,
                                                     PWINBIO_IDENTITY Identity, PWINBIO_BIOMETRIC_SUBTYPE SubFactor,
                                                     PWINBIO_REJECT_DETAIL RejectDetail, PUCHAR* Authentication,
                                                     PSIZE_T AuthenticationSize);
// Zeroes and frees the kept key of a context.
void DropKey(WINBIO_ENGINE_CONTEXT* context);

}  // namespace secengine

// The common refusals, with their error line naming the operation.
#define SE_NULL_POINTER() (KQ_LOG_E("Null pointer."), E_POINTER)
#define SE_INVALID_STATE() (KQ_LOG_E("Invalid device state."), WINBIO_E_INVALID_DEVICE_STATE)
#define SE_INVALID_ARGS() (KQ_LOG_E("Invalid args."), E_INVALIDARG)
// Enrollment state refusal (its line has no full stop).
#define SE_NOT_ENROLLING() (KQ_LOG_E("Invalid device state"), WINBIO_E_INVALID_DEVICE_STATE)
// Line of a notable event (the other lines use the runtime's KQ_LOG_I, KQ_LOG_W and KQ_LOG_E).
#define SE_LOG_EVENT(fmt, ...) \
  AdapterLogEvent(3, kq_module.task, "[[%s] I " fmt, kq_module.tag __VA_OPT__(, ) __VA_ARGS__)
