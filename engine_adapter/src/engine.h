// hostmatcher's engine slots: the per-pipeline context, the process-wide state and the interface
// table.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "engine_adapter/engine_types.h"
#include "platform/windows.h"
#include "platform/winbio.h"

inline constexpr uint32_t kEngineMagic = 0x28069900;

// One per pipeline, from the process heap (zeroed).
struct engine_context {
  algo_interface* algo;
  engine_config* config;
  engine_image* image;
  uint32_t magic;
  uint8_t width, height;
  uint8_t enroll_count;               // samples accepted into the open enrollment
  uint32_t match_count;               // identifications that matched
  uint32_t identify_samples;          // samples accepted for identification
  uint32_t flagged_matches;           // matches of flagged samples
  uint32_t flagged_failures;          // failures of flagged samples
  uint8_t enroll_samples;             // enroll-purpose samples since CreateEnrollment
  uint32_t enroll_commits;            // committed enrollments
  uint8_t enrolling;                  // an enrollment is open
  uint8_t enroll_subfactor;           // from SetEnrollmentParameters
  uint8_t rewrite;                    // the last identification rewrote its record
  WINBIO_STORAGE_RECORD last_record;  // descriptor of the last identification match
};

// One entry of the record list: subfactor and last match time (seconds since 1970).
struct RecordEntry {
  uint8_t key;
  uint32_t value;
};

// Process-wide state, shared by all pipelines (the framework serialises the calls).
struct HostState {
  std::vector<RecordEntry> vec_Record;
  algo_result last{};            // last quality and result values (first five fields)
  bool duplicate_check = false;  // set while CheckForDuplicate runs its identification
  uint8_t sample_flag = 0;       // the driver's sample flag of the last identify sample
  uint8_t* pending = nullptr;    // template exported by CheckForDuplicate
  uint32_t pending_size = 0;
  char algo_info[256] = {};
  engine_context* live = nullptr;  // the context that holds the (process-wide) library
  // The adapter's copies of a rewritten record: the payload output and last_record point here,
  // valid until the next identify, verify or Detach.
  WINBIO_IDENTITY kept_identity{};
  std::vector<uint8_t> kept_payload;
  uint32_t regression_finger = 0;  // finger number of the next regression dump names
};
extern HostState g_host;

// Frees what the process-wide state holds and empties it (tests; the library's unload).
void hostmatcher_reset_state();

// The interface table and the library's export.
extern WINBIO_ENGINE_INTERFACE g_hostEngineInterface;
extern "C" __attribute__((visibility("default"))) HRESULT WbioQueryEngineInterface(
    PWINBIO_ENGINE_INTERFACE* EngineInterface);

// Helpers shared by the slot files.
engine_context* engine_context_of(PWINBIO_PIPELINE pipeline);  // null unless present with the magic
void release_pending_template();
void forget_kept_record();
uint32_t payload_time(const WINBIO_STORAGE_RECORD& record);  // first four bytes, 0 when shorter
void stamp_payload(WINBIO_STORAGE_RECORD& record);           // time() into the first four bytes

// The walk over every stored record of the slots that read the whole store: QueryByContent for any subfactor, the
// record count (logged), the first record, then GetCurrentRecord, the visit and NextRecord until the visit stops or
// the records end. What the slots do differently is in the arguments:
// - onEmpty(why, hr) when there is nothing to walk: the query answered hr, not S_OK (kNoResultSet), or the count
//   failed or was 0 (kNoRecords, logged; hr is the count's result). It gives the slot's result, or std::nullopt to
//   go on all the same (past the query: the walk goes on; past the count: the walk ends with nothing walked).
// - visit(record): S_OK walks on, S_FALSE stops, a failure ends the walk with that result.
// - nextFailure: whether a NextRecord failure other than the end of the records is logged; it ends the walk either
//   way.
// std::nullopt when the walk ended (the records' end, a failed NextRecord or the visit's stop); otherwise the slot's
// result at once: onEmpty's, a failed FirstRecord's or GetCurrentRecord's (logged), or the visit's failure.
enum class EmptyStore { kNoResultSet, kNoRecords };
enum class NextFailure { kQuiet, kLogged };
using EmptyStoreResult = std::function<std::optional<HRESULT>(EmptyStore why, HRESULT hr)>;
using StoredRecordVisit = std::function<HRESULT(WINBIO_STORAGE_RECORD& record)>;
std::optional<HRESULT> ForEachStoredRecord(PWINBIO_PIPELINE pipeline, const EmptyStoreResult& onEmpty,
                                           const StoredRecordVisit& visit,
                                           NextFailure nextFailure = NextFailure::kQuiet);

// Slots.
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
HRESULT EngineAdapterVerifyFeatureSet(PWINBIO_PIPELINE Pipeline, PWINBIO_IDENTITY Identity,
                                      WINBIO_BIOMETRIC_SUBTYPE SubFactor, PBOOLEAN Match, PUCHAR* PayloadBlob,
                                      PSIZE_T PayloadBlobSize, PUCHAR* HashValue, PSIZE_T HashSize,
                                      PWINBIO_REJECT_DETAIL RejectDetail);
HRESULT EngineAdapterIdentifyFeatureSet(PWINBIO_PIPELINE Pipeline, PWINBIO_IDENTITY Identity,
                                        PWINBIO_BIOMETRIC_SUBTYPE SubFactor, PUCHAR* PayloadBlob,
                                        PSIZE_T PayloadBlobSize, PUCHAR* HashValue, PSIZE_T HashSize,
                                        PWINBIO_REJECT_DETAIL RejectDetail);
HRESULT EngineAdapterCreateEnrollment(PWINBIO_PIPELINE Pipeline);
HRESULT EngineAdapterUpdateEnrollment(PWINBIO_PIPELINE Pipeline, PWINBIO_REJECT_DETAIL RejectDetail);
HRESULT EngineAdapterGetEnrollmentStatus(PWINBIO_PIPELINE Pipeline, PWINBIO_REJECT_DETAIL RejectDetail);
HRESULT EngineAdapterGetEnrollmentHash(PWINBIO_PIPELINE Pipeline, PUCHAR* HashValue, PSIZE_T HashSize);
HRESULT EngineAdapterCheckForDuplicate(PWINBIO_PIPELINE Pipeline, PWINBIO_IDENTITY Identity,
                                       PWINBIO_BIOMETRIC_SUBTYPE SubFactor, PBOOLEAN Duplicate);
HRESULT EngineAdapterCommitEnrollment(PWINBIO_PIPELINE Pipeline, PWINBIO_IDENTITY Identity,
                                      WINBIO_BIOMETRIC_SUBTYPE SubFactor, PUCHAR PayloadBlob, SIZE_T PayloadBlobSize);
HRESULT EngineAdapterDiscardEnrollment(PWINBIO_PIPELINE Pipeline);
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
HRESULT EngineAdapterSetEnrollmentParameters(PWINBIO_PIPELINE Pipeline,
                                             PWINBIO_EXTENDED_ENROLLMENT_PARAMETERS Parameters);
HRESULT EngineAdapterQueryExtendedEnrollmentStatus(PWINBIO_PIPELINE Pipeline,
                                                   PWINBIO_EXTENDED_ENROLLMENT_STATUS EnrollmentStatus,
                                                   SIZE_T EnrollmentStatusSize);
HRESULT EngineAdapterRefreshCache(PWINBIO_PIPELINE Pipeline);
HRESULT EngineAdapterCreateKey(PWINBIO_PIPELINE Pipeline, PUCHAR Key, SIZE_T KeySize, PUCHAR KeyIdentifier,
                               SIZE_T KeyIdentifierSize, PSIZE_T ResultSize);
HRESULT EngineAdapterIdentifyFeatureSetSecure(PWINBIO_PIPELINE Pipeline, PUCHAR Nonce, SIZE_T NonceSize,
                                              PUCHAR KeyIdentifier, SIZE_T KeyIdentifierSize, PWINBIO_IDENTITY Identity,
                                              PWINBIO_BIOMETRIC_SUBTYPE SubFactor, PWINBIO_REJECT_DETAIL RejectDetail,
                                              PUCHAR Authorization, PSIZE_T AuthorizationSize);
