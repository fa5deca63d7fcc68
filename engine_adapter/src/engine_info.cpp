// Information queries, control codes, power notices, the cache refresh and the operations the host
// engine does not support.
#include <cstring>

#include "src/adapter_log.h"
#include "src/engine.h"
#include "src/regression.h"

// Answers the framework's engine queries and settings with fixed or configured values, and refuses
// the operations this engine lacks. Most entry points check their pointers first and return
// E_POINTER before anything else, so a caller sees a pointer error ahead of E_NOTIMPL or
// E_INVALIDARG. Entry points that read state go through engine_context_of, which yields null
// unless the pipeline holds a context carrying kEngineMagic; they then report
// WINBIO_E_INVALID_DEVICE_STATE or E_INVALIDARG. The subfactor stored by SetEnrollmentParameters
// is the one QueryExtendedEnrollmentStatus reports back, and the configuration read here is the
// one Attach filled through algo_init.
HRESULT EngineAdapterQueryIndexVectorSize(PWINBIO_PIPELINE Pipeline, PSIZE_T IndexElementCount) {
  // Reports zero index elements; nothing is written when either pointer is null.
  if (Pipeline == nullptr || IndexElementCount == nullptr) return E_POINTER;
  *IndexElementCount = 0;
  return S_OK;
}

// Returns E_NOTIMPL without touching any argument, null ones included; SetHashAlgorithm below does
// the same.
HRESULT EngineAdapterQueryHashAlgorithms(PWINBIO_PIPELINE, PSIZE_T, PSIZE_T, PUCHAR*) { return E_NOTIMPL; }

HRESULT EngineAdapterSetHashAlgorithm(PWINBIO_PIPELINE, SIZE_T, PUCHAR) { return E_NOTIMPL; }

// The hint is the configured enrollment template count, so a configuration with EnrollMaxTemplates
// 8 reports 8 samples.
HRESULT EngineAdapterQuerySampleHint(PWINBIO_PIPELINE Pipeline, PSIZE_T SampleHint) {
  if (Pipeline == nullptr || SampleHint == nullptr) return E_POINTER;
  engine_context* c = engine_context_of(Pipeline);
  // A pipeline whose context is missing or lacks the magic value counts as a state error, not a
  // pointer error.
  if (c == nullptr) return WINBIO_E_INVALID_DEVICE_STATE;
  *SampleHint = c->config->EnrollMaxTemplates;
  return S_OK;
}

HRESULT EngineAdapterExportEngineData(PWINBIO_PIPELINE Pipeline, WINBIO_BIR_DATA_FLAGS, PWINBIO_BIR* SampleBuffer,
                                      PSIZE_T SampleSize) {
  if (Pipeline == nullptr || SampleBuffer == nullptr || SampleSize == nullptr) return E_POINTER;
  *SampleSize = 0;
  return E_NOTIMPL;
}

HRESULT EngineAdapterGetEnrollmentHash(PWINBIO_PIPELINE Pipeline, PUCHAR* HashValue, PSIZE_T HashSize) {
  if (Pipeline == nullptr || HashValue == nullptr) return E_POINTER;
  // HashSize is checked last, so a null HashSize still yields E_POINTER and only a full set of
  // pointers reaches E_NOTIMPL.
  return HashSize != nullptr ? E_NOTIMPL : E_POINTER;
}

namespace {
// True only when every pointer is non-null and the code and both sizes are non-zero; a
// ReceiveBufferSize of 0, for example, makes it false and the caller answers E_POINTER.
bool ControlArgumentsGiven(ULONG code, PUCHAR send, SIZE_T sendSize, PUCHAR receive, SIZE_T receiveSize,
                           PSIZE_T received, PULONG status) {
  return code != 0 && send != nullptr && sendSize != 0 && receive != nullptr && receiveSize != 0 &&
         received != nullptr && status != nullptr;
}
}  // namespace

HRESULT EngineAdapterControlUnit(PWINBIO_PIPELINE Pipeline, ULONG ControlCode, PUCHAR SendBuffer, SIZE_T SendBufferSize,
                                 PUCHAR ReceiveBuffer, SIZE_T ReceiveBufferSize, PSIZE_T ReceiveDataSize,
                                 PULONG OperationStatus) {
  if (Pipeline == nullptr || !ControlArgumentsGiven(ControlCode, SendBuffer, SendBufferSize, ReceiveBuffer,
                                                    ReceiveBufferSize, ReceiveDataSize, OperationStatus)) {
    HM_LOGE(kTagEngine, "Null pointer.");
    return E_POINTER;
  }
  // No control code is recognised, so even a complete argument set ends in E_INVALIDARG on the
  // unprivileged path.
  return E_INVALIDARG;
}

HRESULT EngineAdapterControlUnitPrivileged(PWINBIO_PIPELINE Pipeline, ULONG ControlCode, PUCHAR SendBuffer,
                                           SIZE_T SendBufferSize, PUCHAR ReceiveBuffer, SIZE_T ReceiveBufferSize,
                                           PSIZE_T ReceiveDataSize, PULONG OperationStatus) {
  if (Pipeline == nullptr || !ControlArgumentsGiven(ControlCode, SendBuffer, SendBufferSize, ReceiveBuffer,
                                                    ReceiveBufferSize, ReceiveDataSize, OperationStatus)) {
    HM_LOGE(kTagEngine, "Null pointer.");
    return E_POINTER;
  }
  // The privileged path differs only here: a complete argument set gets E_NOTIMPL instead of
  // E_INVALIDARG.
  return E_NOTIMPL;
}

HRESULT EngineAdapterNotifyPowerChange(PWINBIO_PIPELINE Pipeline, ULONG PowerEventType) {
  if (Pipeline == nullptr) {
    HM_LOGE(kTagEngine, "Pipeline is NULL");
    return E_POINTER;
  }
  // Suspend, status change and automatic resume are accepted without any action; every other event
  // value, 0 included, returns E_INVALIDARG.
  switch (PowerEventType) {
    case WINBIO_POWER_EVENT_SUSPEND:
    case WINBIO_POWER_EVENT_STATUS_CHANGE:
    case WINBIO_POWER_EVENT_RESUME_AUTOMATIC: return S_OK;
    default: return E_INVALIDARG;
  }
}

HRESULT EngineAdapterReserved_1(PWINBIO_PIPELINE Pipeline, PWINBIO_IDENTITY) {
  return Pipeline == nullptr ? E_POINTER : E_NOTIMPL;
}

HRESULT EngineAdapterQueryExtendedInfo(PWINBIO_PIPELINE Pipeline, PWINBIO_EXTENDED_ENGINE_INFO EngineInfo,
                                       SIZE_T EngineInfoSize) {
  if (Pipeline == nullptr || EngineInfo == nullptr) return E_POINTER;
  engine_context* c = engine_context_of(Pipeline);
  // Only records smaller than the framework's are refused; any field not assigned below keeps the
  // caller's contents.
  if (EngineInfoSize < sizeof(WINBIO_EXTENDED_ENGINE_INFO) || c == nullptr) return E_INVALIDARG;
  const engine_config& config = *c->config;
  // No generic or fingerprint capability bits are claimed.
  EngineInfo->GenericEngineCapabilities = 0;
  EngineInfo->Factor = WINBIO_TYPE_FINGERPRINT;
  EngineInfo->FingerprintCapabilities = 0;
  // By field name: the configuration keeps its edges in another order than the framework's record.
  EngineInfo->EnrollmentRequirements.GeneralSamples = config.EnrollMaxTemplates;
  EngineInfo->EnrollmentRequirements.Center = config.Center;
  EngineInfo->EnrollmentRequirements.TopEdge = config.TopEdge;
  EngineInfo->EnrollmentRequirements.BottomEdge = config.BottomEdge;
  EngineInfo->EnrollmentRequirements.LeftEdge = config.LeftEdge;
  EngineInfo->EnrollmentRequirements.RightEdge = config.RightEdge;
  HM_LOGI(kTagEngine, "GeneralSamples = %d", static_cast<int>(config.EnrollMaxTemplates));
  HM_LOGI(kTagEngine, "Center = %d", static_cast<int>(config.Center));
  HM_LOGI(kTagEngine, "BottomEdge = %d", static_cast<int>(config.BottomEdge));
  HM_LOGI(kTagEngine, "LeftEdge = %d", static_cast<int>(config.LeftEdge));
  HM_LOGI(kTagEngine, "RightEdge = %d", static_cast<int>(config.RightEdge));
  HM_LOGI(kTagEngine, "TopEdge = %d", static_cast<int>(config.TopEdge));
  return S_OK;
}

HRESULT EngineAdapterIdentifyAll(PWINBIO_PIPELINE Pipeline, PSIZE_T PresenceCount, PWINBIO_PRESENCE* PresenceArray) {
  if (Pipeline == nullptr || PresenceCount == nullptr || PresenceArray == nullptr) return E_POINTER;
  *PresenceCount = 0;
  *PresenceArray = nullptr;
  return S_OK;
}

HRESULT EngineAdapterSetEnrollmentSelector(PWINBIO_PIPELINE Pipeline, ULONGLONG SelectorValue) {
  if (Pipeline == nullptr) return E_POINTER;
  // A non-zero selector is accepted but not stored; 0 is rejected.
  return SelectorValue == 0 ? E_INVALIDARG : S_OK;
}

HRESULT EngineAdapterSetEnrollmentParameters(PWINBIO_PIPELINE Pipeline,
                                             PWINBIO_EXTENDED_ENROLLMENT_PARAMETERS Parameters) {
  if (Pipeline == nullptr || Parameters == nullptr) return E_POINTER;
  // Size is the caller's own declared record size; shorter records are refused before any other
  // field is read.
  if (Parameters->Size < sizeof(WINBIO_EXTENDED_ENROLLMENT_PARAMETERS)) return E_INVALIDARG;
  engine_context* c = engine_context_of(Pipeline);
  if (c == nullptr) return WINBIO_E_INVALID_DEVICE_STATE;
  // Only the subfactor is taken; QueryExtendedEnrollmentStatus reports it back while enrolling is
  // set.
  c->enroll_subfactor = Parameters->SubFactor;
  return S_OK;
}

HRESULT EngineAdapterQueryExtendedEnrollmentStatus(PWINBIO_PIPELINE Pipeline,
                                                   PWINBIO_EXTENDED_ENROLLMENT_STATUS EnrollmentStatus,
                                                   SIZE_T EnrollmentStatusSize) {
  if (Pipeline == nullptr || EnrollmentStatus == nullptr) return E_POINTER;
  if (EnrollmentStatusSize < sizeof(WINBIO_EXTENDED_ENROLLMENT_STATUS)) return E_INVALIDARG;
  engine_context* c = engine_context_of(Pipeline);
  if (c == nullptr) return WINBIO_E_INVALID_DEVICE_STATE;
  // Zeroing first leaves every field not assigned below at 0, including SubFactor when no
  // enrollment runs.
  std::memset(EnrollmentStatus, 0, sizeof(WINBIO_EXTENDED_ENROLLMENT_STATUS));
  EnrollmentStatus->Factor = WINBIO_TYPE_FINGERPRINT;
  // ClearContext resets enrolling; while it is non-zero a subfactor of 3 set earlier, for example,
  // is reported with WINBIO_I_MORE_DATA.
  if (c->enrolling != 0) {
    EnrollmentStatus->SubFactor = c->enroll_subfactor;
    EnrollmentStatus->TemplateStatus = WINBIO_I_MORE_DATA;
  } else {
    // Without an enrollment the status field carries the error code while the call itself still
    // returns S_OK.
    EnrollmentStatus->TemplateStatus = WINBIO_E_INVALID_OPERATION;
  }
  return S_OK;
}

HRESULT EngineAdapterRefreshCache(PWINBIO_PIPELINE Pipeline) {
  if (Pipeline == nullptr) return E_POINTER;
  // A content query that does not return S_OK, whether from an empty database or a storage error,
  // passes kRegressionMarkerDelete to the regression helper; the refresh still reports S_OK.
  if (WbioStorageQueryByContent(Pipeline, WINBIO_SUBTYPE_ANY, nullptr, static_cast<SIZE_T>(0)) != S_OK) {
    vx_common_rwbmp_DeleteorEnrollFailCmd(kRegressionMarkerDelete);
  }
  return S_OK;
}

HRESULT EngineAdapterCreateKey(PWINBIO_PIPELINE Pipeline, PUCHAR Key, SIZE_T KeySize, PUCHAR KeyIdentifier, SIZE_T,
                               PSIZE_T ResultSize) {
  if (Pipeline == nullptr || Key == nullptr || KeyIdentifier == nullptr || ResultSize == nullptr) return E_POINTER;
  // Only a non-empty key is accepted; its bytes are never read and the identifier buffer is not
  // written.
  if (KeySize == 0) return E_INVALIDARG;
  *ResultSize = 0;  // nothing is kept
  return S_OK;
}

HRESULT EngineAdapterIdentifyFeatureSetSecure(PWINBIO_PIPELINE Pipeline, PUCHAR Nonce, SIZE_T, PUCHAR KeyIdentifier,
                                              SIZE_T, PWINBIO_IDENTITY Identity, PWINBIO_BIOMETRIC_SUBTYPE SubFactor,
                                              PWINBIO_REJECT_DETAIL RejectDetail, PUCHAR Authorization,
                                              PSIZE_T AuthorizationSize) {
  // Every pointer is checked although none is used, so an incomplete call gets E_POINTER and a
  // complete one E_NOTIMPL.
  if (Pipeline == nullptr || Nonce == nullptr || KeyIdentifier == nullptr || Identity == nullptr ||
      SubFactor == nullptr || RejectDetail == nullptr || Authorization == nullptr || AuthorizationSize == nullptr) {
    return E_POINTER;
  }
  return E_NOTIMPL;
}
