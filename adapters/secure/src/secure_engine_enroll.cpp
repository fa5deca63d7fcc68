// securematcher: enrollment. The controller judges each touch and builds the template; at the end the adapter
// has it committed under the identity's 32 value bytes and stores one record for the identity and finger, whose
// template blob is the one-byte commit counter.
#include <cstring>

#include "common/kq_sc_codes.h"
#include "src/secure_engine.h"
#include "secure/secure_protocol.h"

namespace secengine {

namespace {

// The buffer size QueryExtendedEnrollmentStatus requires of its caller, and also the number of
// bytes it zeroes there; a smaller buffer is refused before anything is written.
constexpr std::size_t kExtendedEnrollmentStatusSize = 368;

// The controller's template count, or false (with the error line) when it cannot be read.
bool ControllerTemplateCount(PWINBIO_PIPELINE pipeline, uint8_t* count) {
  // One byte is read back into count. On failure count keeps whatever the caller stored, so
  // callers test the return value before reading it.
  const int rc = kq_io_ctrl_WriteReadData(pipeline->SensorHandle, COMMAND_TIMEOUT, KQ_SC_CMD_MCU_ENROLL_COUNT, nullptr,
                                          0, count, 1);
  if (rc != KQ_OK) {
    KQ_LOG_E("kq_io_ctrl_WriteReadData(..KQ_SC_CMD_MCU_ENROLL_COUNT..) = '%x' failed", static_cast<unsigned>(rc));
    return false;
  }
  return true;
}

// Removes the controller template named by the identity's value (a commit that got no record).
void RemoveControllerTemplate(PWINBIO_PIPELINE pipeline, const WINBIO_IDENTITY* identity) {
  const int rc = kq_io_ctrl_WriteReadData(pipeline->SensorHandle, COMMAND_TIMEOUT, KQ_SC_CMD_ENROLL_REMOVE,
                                          IdentityValue(identity), IDENTITY_VALUE_SIZE, nullptr, 0);
  if (rc != KQ_OK)
    KQ_LOG_E("kq_io_ctrl_WriteReadData(..,KQ_SC_CMD_ENROLL_REMOVE, ..) = '%x' failed", static_cast<unsigned>(rc));
}

}  // namespace

// Opens an enrollment once the controller reports room. If one is already open, it is discarded
// first, which also sends the cancel to the controller. Creation is then asked again through the
// pipeline's engine interface, which now finds the flag cleared.
HRESULT EngineAdapterCreateEnrollment(PWINBIO_PIPELINE Pipeline) {
  if (Pipeline == nullptr) return SE_NULL_POINTER();
  WINBIO_ENGINE_CONTEXT* context = Pipeline->EngineContext;
  if (context == nullptr) return SE_INVALID_STATE();
  if (context->enrollmentOpen) {
    (void)WbioEngineDiscardEnrollment(Pipeline);
    return WbioEngineCreateEnrollment(Pipeline);
  }
  uint8_t count = 0;
  // When the count cannot be read nothing changes: the flag stays clear and enrollSubFactor keeps
  // its earlier value.
  if (!ControllerTemplateCount(Pipeline, &count)) return WINBIO_E_INVALID_DEVICE_STATE;
  // Reset before the limit test, so even a refused open drops the sub-factor left by an earlier
  // SetEnrollmentParameters.
  context->enrollSubFactor = 0;
  // A full controller takes no enrollment: none is opened.
  if (count == CONTROLLER_TEMPLATE_LIMIT) return WINBIO_E_DATABASE_FULL;
  context->enrollmentOpen = 1;
  return S_OK;
}

// Nothing is read from the sensor here. The result depends only on moreData: nonzero gives
// more-data, zero gives S_OK, and the reject detail is always zero.
HRESULT EngineAdapterUpdateEnrollment(PWINBIO_PIPELINE Pipeline, PWINBIO_REJECT_DETAIL RejectDetail) {
  if (Pipeline == nullptr || RejectDetail == nullptr) return SE_NULL_POINTER();
  const WINBIO_ENGINE_CONTEXT* context = Pipeline->EngineContext;
  if (context == nullptr) return SE_INVALID_STATE();
  if (!context->enrollmentOpen) {
    return SE_NOT_ENROLLING();
  }
  *RejectDetail = 0;
  return context->moreData != 0 ? WINBIO_I_MORE_DATA : S_OK;
}

// While an enrollment is open the answer is always more-data with no reject detail; the enrollment
// only closes through CommitEnrollment or DiscardEnrollment.
HRESULT EngineAdapterGetEnrollmentStatus(PWINBIO_PIPELINE Pipeline, PWINBIO_REJECT_DETAIL RejectDetail) {
  if (Pipeline == nullptr || RejectDetail == nullptr || Pipeline->EngineContext == nullptr) return SE_NULL_POINTER();
  if (!Pipeline->EngineContext->enrollmentOpen) {
    return SE_NOT_ENROLLING();
  }
  *RejectDetail = 0;
  return WINBIO_I_MORE_DATA;
}

HRESULT EngineAdapterGetEnrollmentHash(PWINBIO_PIPELINE Pipeline, PUCHAR* HashValue, PSIZE_T HashSize) {
  // The pointers are checked first, so a null argument gets the null-pointer error rather than
  // E_NOTIMPL.
  if (Pipeline == nullptr || HashValue == nullptr || HashSize == nullptr) return SE_NULL_POINTER();
  return E_NOTIMPL;
}

// Every output is cleared before anything else, so every path leaves Duplicate false unless the
// controller's identify state says otherwise.
HRESULT EngineAdapterCheckForDuplicate(PWINBIO_PIPELINE Pipeline, PWINBIO_IDENTITY Identity,
                                       PWINBIO_BIOMETRIC_SUBTYPE SubFactor, PBOOLEAN Duplicate) {
  if (Pipeline == nullptr || Identity == nullptr || SubFactor == nullptr || Duplicate == nullptr)
    return SE_NULL_POINTER();
  *Duplicate = FALSE;
  *SubFactor = 0;
  std::memset(Identity, 0, sizeof *Identity);
  if (Pipeline->EngineContext == nullptr) return SE_INVALID_STATE();

  // Only the first record of any sub-factor is taken as the candidate. It is the controller's
  // identify state, not a comparison of templates here, that decides whether it is a duplicate.
  HRESULT hr = WbioStorageQueryByContent(Pipeline, WINBIO_SUBTYPE_ANY, nullptr, 0);
  SIZE_T count = 0;
  // An empty database ends at S_OK with no duplicate. So does any other failed query, which is
  // only logged.
  if (hr == WINBIO_E_DATABASE_NO_RESULTS) {
    KQ_LOG_W("No records ini the database matched the query");
    KQ_LOG_I("No duplicate");
  } else if (FAILED(hr)) {
    KQ_LOG_E("QueryByContent(..) = '%x' failed", static_cast<unsigned>(hr));
    if (hr == WINBIO_E_UNKNOWN_ID || hr == WINBIO_E_BAD_CAPTURE) KQ_LOG_I("No duplicate");
  } else if (hr = WbioStorageGetRecordCount(Pipeline, &count); FAILED(hr) || count == 0) {
    KQ_LOG_W("GetRecordCount(..) = '%x' no records", static_cast<unsigned>(hr));
    KQ_LOG_I("No duplicate");
  } else {
    KQ_LOG_I("Found %zu records in the result set", static_cast<size_t>(count));
    if (hr = WbioStorageFirstRecord(Pipeline); FAILED(hr)) {
      KQ_LOG_E("FirstRecord(..) = '%x' failed", static_cast<unsigned>(hr));
      return hr;
    }
    WINBIO_STORAGE_RECORD record{};
    // A record without an identity counts as no duplicate, and Identity stays zeroed.
    if (hr = WbioStorageGetCurrentRecord(Pipeline, &record); FAILED(hr) || record.Identity == nullptr) {
      KQ_LOG_E("GetCurrentRecord(..) = '%x' failed", static_cast<unsigned>(hr));
      KQ_LOG_I("No duplicate");
    } else {
      *Identity = *record.Identity;
      *SubFactor = record.SubFactor;
      // Preset to nonzero; only a zero first byte written by the controller marks a duplicate.
      UCHAR state[2] = {0xFF, 0xFF};
      const int rc = kq_io_ctrl_WriteReadData(Pipeline->SensorHandle, COMMAND_TIMEOUT, KQ_SC_CMD_GET_IDENTIFY_STATE,
                                              nullptr, 0, state, sizeof state);
      if (rc != KQ_OK) {
        KQ_LOG_E("kq_io_ctrl_WriteReadData(..,KQ_SC_CMD_GET_IDENTIFY_STATE, ..) = '%x' failed",
                 static_cast<unsigned>(rc));
        // The result set is cleared here as well, because this return skips the clear at the end.
        WbioStorageClearContext(Pipeline);
        return WINBIO_E_INVALID_DEVICE_STATE;
      }
      // Identity and SubFactor were already filled from the first record. When state[0] is nonzero
      // they stay filled even though Duplicate is false.
      if (state[0] == 0) {
        KQ_LOG_I("Found duplicate");
        *Duplicate = TRUE;
      }
    }
  }
  WbioStorageClearContext(Pipeline);
  return S_OK;
}

// Order: two storage checks, then the controller commit under the identity value, then the record.
// The enrollment is closed after AddRecord whether it succeeds or fails. It stays open when a
// check or the controller commit fails, so the caller can still retry or discard.
HRESULT EngineAdapterCommitEnrollment(PWINBIO_PIPELINE Pipeline, PWINBIO_IDENTITY Identity,
                                      WINBIO_BIOMETRIC_SUBTYPE SubFactor, PUCHAR PayloadBlob, SIZE_T PayloadBlobSize) {
  if (Pipeline == nullptr || Identity == nullptr) return SE_NULL_POINTER();
  if (Identity->Type == WINBIO_ID_TYPE_NULL || SubFactor == WINBIO_SUBTYPE_NO_INFORMATION) {
    return SE_INVALID_ARGS();
  }
  WINBIO_ENGINE_CONTEXT* context = Pipeline->EngineContext;
  if (context == nullptr) return SE_INVALID_STATE();
  if (!context->enrollmentOpen) {
    return SE_NOT_ENROLLING();
  }

  // The storage is asked before the controller commits, so that a refused enrollment leaves no controller
  // template behind.
  HRESULT hr = WbioStorageQueryBySubject(Pipeline, Identity, SubFactor);
  // Cleared right after each query, so the next query starts from an empty result set and no
  // result set is left behind by the early returns.
  WbioStorageClearContext(Pipeline);
  if (SUCCEEDED(hr)) {
    KQ_LOG_W("Duplicate enrollment");
    return WINBIO_E_DUPLICATE_ENROLLMENT;
  }
  // Only "no results" lets the commit go on; any other query error is returned unchanged.
  if (hr != WINBIO_E_DATABASE_NO_RESULTS) {
    KQ_LOG_W("nothing in database");
    return hr;
  }
  // The controller binds a template to the identity alone: a second finger of a stored identity would share its
  // templates, and deleting either finger would drop both. It is refused before anything is committed.
  hr = WbioStorageQueryBySubject(Pipeline, Identity, WINBIO_SUBTYPE_ANY);
  WbioStorageClearContext(Pipeline);
  if (SUCCEEDED(hr)) {
    KQ_LOG_W("identity already holds a finger");
    return WINBIO_E_INVALID_OPERATION;
  }
  if (hr != WINBIO_E_DATABASE_NO_RESULTS) return hr;

  const int rc = kq_io_ctrl_WriteReadData(Pipeline->SensorHandle, LONG_COMMAND_TIMEOUT, KQ_SC_CMD_COMMIT_ENROLLMENT,
                                          IdentityValue(Identity), IDENTITY_VALUE_SIZE, nullptr, 0);
  // On a controller failure the enrollment stays open and no record is written.
  if (rc != KQ_OK) {
    KQ_LOG_E("kq_io_ctrl_WriteReadData(.., KQ_SC_CMD_COMMIT_ENROLLMENT, ...) = '%x' failed ",
             static_cast<unsigned>(rc));
    return WINBIO_E_INVALID_DEVICE_STATE;
  }

  // The record's template blob points at this shared one-byte counter. AddRecord is handed its
  // value after this increment.
  ++g_state.commitCounter;
  WINBIO_STORAGE_RECORD record{};
  record.Identity = Identity;
  record.SubFactor = SubFactor;
  // The index vector is a non-null placeholder pointer with zero elements.
  record.IndexVector = &g_state.indexPlaceholder;
  record.IndexElementCount = 0;
  record.TemplateBlob = &g_state.commitCounter;
  record.TemplateBlobSize = 1;
  record.PayloadBlob = PayloadBlob;
  record.PayloadBlobSize = PayloadBlobSize;
  hr = WbioStorageAddRecord(Pipeline, &record);
  if (FAILED(hr)) {
    KQ_LOG_E("AddRecord(..) = '%x', failed", static_cast<unsigned>(hr));
    // No controller template may stay without its record.
    RemoveControllerTemplate(Pipeline, Identity);
  } else {
    SE_LOG_EVENT("commit record, type: %d SubFactor: 0x%x", static_cast<int>(Identity->Type), SubFactor);
  }
  // Reached both on success and after a failed AddRecord.
  context->enrollmentOpen = 0;
  return hr;
}

// Returns S_OK whenever the context exists. A failed cancel on the controller is only logged, and
// the flag is cleared either way.
HRESULT EngineAdapterDiscardEnrollment(PWINBIO_PIPELINE Pipeline) {
  if (Pipeline == nullptr) return SE_NULL_POINTER();
  WINBIO_ENGINE_CONTEXT* context = Pipeline->EngineContext;
  if (context == nullptr) return SE_INVALID_STATE();
  const int rc = kq_io_ctrl_WriteReadData(Pipeline->SensorHandle, COMMAND_TIMEOUT, KQ_SC_CMD_ENROLL_CANCEL, nullptr, 0,
                                          nullptr, 0);
  if (rc != KQ_OK)
    KQ_LOG_E("kq_io_ctrl_WriteReadData(..,KQ_SC_CMD_ENROLL_CANCEL, ..) = '%x' failed", static_cast<unsigned>(rc));
  context->enrollmentOpen = 0;
  SE_LOG_EVENT("enroll discard");
  return S_OK;
}

// Stores only the sub-factor, which the extended status reports while enrolling. CreateEnrollment
// resets it to zero, so the parameters must be set after creation to be reported.
HRESULT EngineAdapterSetEnrollmentParameters(PWINBIO_PIPELINE Pipeline,
                                             PWINBIO_EXTENDED_ENROLLMENT_PARAMETERS Parameters) {
  if (Pipeline == nullptr || Parameters == nullptr) return SE_NULL_POINTER();
  // Size is the caller's declared structure size; anything smaller than this build's structure is
  // refused.
  if (Parameters->Size < sizeof(WINBIO_EXTENDED_ENROLLMENT_PARAMETERS)) {
    return SE_INVALID_ARGS();
  }
  if (Pipeline->EngineContext == nullptr) return WINBIO_E_INVALID_DEVICE_STATE;
  Pipeline->EngineContext->enrollSubFactor = Parameters->SubFactor;
  return S_OK;
}

HRESULT EngineAdapterQueryExtendedEnrollmentStatus(PWINBIO_PIPELINE Pipeline,
                                                   PWINBIO_EXTENDED_ENROLLMENT_STATUS EnrollmentStatus,
                                                   SIZE_T EnrollmentStatusSize) {
  if (Pipeline == nullptr || EnrollmentStatus == nullptr) return SE_NULL_POINTER();
  // Checked against the fixed size, so the memset below stays inside the caller's buffer.
  if (EnrollmentStatusSize < kExtendedEnrollmentStatusSize) {
    return SE_INVALID_ARGS();
  }
  const WINBIO_ENGINE_CONTEXT* context = Pipeline->EngineContext;
  if (context == nullptr) return WINBIO_E_INVALID_DEVICE_STATE;
  std::memset(EnrollmentStatus, 0, kExtendedEnrollmentStatusSize);
  EnrollmentStatus->Factor = WINBIO_TYPE_FINGERPRINT;
  // When no enrollment is open, SubFactor stays zero from the memset and TemplateStatus reports an
  // invalid operation.
  if (context->enrollmentOpen) {
    EnrollmentStatus->SubFactor = context->enrollSubFactor;
    EnrollmentStatus->TemplateStatus = WINBIO_I_MORE_DATA;
  } else {
    EnrollmentStatus->TemplateStatus = WINBIO_E_INVALID_OPERATION;
  }
  return S_OK;
}

// Makes the same room check as CreateEnrollment but does not set the enrollment flag. The caller
// receives a pointer into g_state, not a copy, and the next call to this method zeroes that
// buffer.
HRESULT EngineAdapterCreateEnrollmentAuthenticated(PWINBIO_PIPELINE Pipeline, PUCHAR* Nonce, PSIZE_T NonceSize) {
  if (Pipeline == nullptr || Nonce == nullptr || NonceSize == nullptr) return SE_NULL_POINTER();
  *Nonce = nullptr;
  *NonceSize = 0;
  if (Pipeline->EngineContext == nullptr) return SE_INVALID_STATE();
  uint8_t count = 0;
  if (!ControllerTemplateCount(Pipeline, &count)) return WINBIO_E_INVALID_DEVICE_STATE;
  if (count == CONTROLLER_TEMPLATE_LIMIT) {
    KQ_LOG_I("MCU templates more than 10");
    return WINBIO_E_DATABASE_FULL;
  }
  // Zeroed first, so a failed request leaves no nonce from an earlier call in the buffer.
  std::memset(g_state.enrollmentNonce, 0, sizeof g_state.enrollmentNonce);
  const int rc = kq_io_ctrl_WriteReadData(Pipeline->SensorHandle, COMMAND_TIMEOUT, KQ_SC_CMD_CREAT_ENROLLMENT_AUTH,
                                          nullptr, 0, g_state.enrollmentNonce, sizeof g_state.enrollmentNonce);
  if (rc != KQ_OK) {
    KQ_LOG_E("kq_io_ctrl_WriteReadData(..,KQ_SC_CMD_CREAT_ENROLLMENT_AUTH, ..) = '%x' failed",
             static_cast<unsigned>(rc));
    return WINBIO_E_INVALID_DEVICE_STATE;
  }
  *Nonce = g_state.enrollmentNonce;
  *NonceSize = sizeof g_state.enrollmentNonce;
  return S_OK;
}

// Sends the removal command with no identity value, unlike RemoveControllerTemplate, which names
// one template by its value.
HRESULT SyncFingerData(PWINBIO_PIPELINE Pipeline) {
  if (Pipeline == nullptr) {
    KQ_LOG_E("SyncFingerData param is valid");
    return E_POINTER;
  }
  const int rc = kq_io_ctrl_WriteReadData(Pipeline->SensorHandle, COMMAND_TIMEOUT, KQ_SC_CMD_ENROLL_REMOVE, nullptr, 0,
                                          nullptr, 0);
  if (rc != KQ_OK) {
    KQ_LOG_E("kq_io_ctrl_WriteReadData(..,KQ_SC_CMD_ENROLL_REMOVE, ..) = '%x' failed", static_cast<unsigned>(rc));
    return rc;
  }
  return S_OK;
}

// Answers 1 when the storage holds at least two records of any sub-factor, and 0 otherwise. A
// failed query or record count also gives 0.
int isEnrollmentFull(PWINBIO_PIPELINE Pipeline) {
  if (Pipeline == nullptr) return SE_NULL_POINTER();
  if (FAILED(WbioStorageQueryByContent(Pipeline, WINBIO_SUBTYPE_ANY, nullptr, 0))) return 0;
  SIZE_T count = 0;
  const HRESULT hr = WbioStorageGetRecordCount(Pipeline, &count);
  KQ_LOG_I("Found %zu records in the result set", static_cast<size_t>(count));
  return SUCCEEDED(hr) && count >= 2 ? 1 : 0;
}

}  // namespace secengine
