// Enrollment: samples into the library's finger slot 0, the duplicate check, the commit.
#include <cstring>

#include "src/adapter_log.h"
#include "src/engine.h"
#include "src/regression.h"

namespace {

// The reject detail for a refused enrollment sample. 2002 gives a placement hint chosen by the
// tick count (the library computes none).
WINBIO_REJECT_DETAIL RejectDetailFor(int32_t acquiredInfo) {
  switch (acquiredInfo) {
    case kAcquiredPlacementHint: {
      static constexpr WINBIO_REJECT_DETAIL kByTick[4] = {WINBIO_FP_TOO_LOW, WINBIO_FP_TOO_HIGH, WINBIO_FP_TOO_RIGHT,
                                                          WINBIO_FP_TOO_LEFT};
      return kByTick[GetTickCount() & 3u];
    }
    case 2003: return WINBIO_FP_TOO_LOW;
    case 2004: return WINBIO_FP_TOO_HIGH;
    case 2005: return WINBIO_FP_TOO_RIGHT;
    case 2006: return WINBIO_FP_TOO_LEFT;
    default: return WINBIO_FP_POOR_QUALITY;
  }
}

}  // namespace

HRESULT EngineAdapterCreateEnrollment(PWINBIO_PIPELINE Pipeline) {
  if (Pipeline == nullptr) return E_POINTER;
  engine_context* c = engine_context_of(Pipeline);
  if (c == nullptr) return WINBIO_E_INVALID_DEVICE_STATE;
  if (c->enrolling != 0) {
    WbioEngineDiscardEnrollment(Pipeline);
    return WbioEngineCreateEnrollment(Pipeline);
  }
  c->algo->enroll_begin(c->algo);
  release_pending_template();  // a template of an enrollment that ClearContext closed
  if (g_host.vec_Record.empty()) {
    g_host.regression_finger = 0;
    g_regression_capture_index = 0;
  } else {
    g_host.regression_finger = g_host.vec_Record.back().key % 245 + 1;
  }
  c->enroll_samples = 0;
  c->enrolling = 1;
  c->enroll_subfactor = 0;
  return S_OK;
}

HRESULT EngineAdapterUpdateEnrollment(PWINBIO_PIPELINE Pipeline, PWINBIO_REJECT_DETAIL RejectDetail) {
  if (Pipeline == nullptr || RejectDetail == nullptr) return E_POINTER;
  engine_context* c = engine_context_of(Pipeline);
  if (c == nullptr || c->enrolling == 0) return WINBIO_E_INVALID_DEVICE_STATE;
  *RejectDetail = 0;
  algo_result result = g_host.last;
  const DWORD start = GetTickCount();
  const int rc = c->algo->enroll_image(c->algo, c->image, 1, c->enroll_count, &result);
  HM_LOGI(kTagEngine, "TIMER -- algo->enroll_image used %d ms", static_cast<int>(GetTickCount() - start));
  g_host.last.quality = result.quality;
  g_host.last.coverage = result.coverage;
  g_host.last.over_exposure_coverage = result.over_exposure_coverage;
  g_host.last.humdity = result.humdity;
  g_host.last.acquired_info = result.acquired_info;
  if (rc == 0 && result.acquired_info == 0) {
    ++c->enroll_count;
    release_pending_template();  // the template has grown: the next check exports it again
    capture_done_hook(Pipeline->SensorHandle, c->width, c->height, c->image->pixels, kRegressionEnrollAccepted);
    return static_cast<int32_t>(c->enroll_count) < static_cast<int32_t>(c->config->EnrollMaxTemplates)
               ? WINBIO_I_MORE_DATA
               : S_OK;
  }
  HM_LOGI(kTagEngine, "acquired_info = %04d", static_cast<int>(result.acquired_info));
  HM_LOGI(kTagEngine, "coverage = %04d", static_cast<int>(result.coverage));
  HM_LOGI(kTagEngine, "quality = %04d", static_cast<int>(result.quality));
  HM_LOGI(kTagEngine, "over_exposure_coverage = %04d", static_cast<int>(result.over_exposure_coverage));
  *RejectDetail = RejectDetailFor(rc == 0 ? result.acquired_info : kAcquiredSystemError);
  capture_done_hook(Pipeline->SensorHandle, c->width, c->height, c->image->pixels, kRegressionEnrollFailed);
  HM_LOGS(kTagEngine, "acquired info: %04d", static_cast<int>(result.acquired_info));
  return WINBIO_E_BAD_CAPTURE;
}

HRESULT EngineAdapterGetEnrollmentStatus(PWINBIO_PIPELINE Pipeline, PWINBIO_REJECT_DETAIL RejectDetail) {
  if (Pipeline == nullptr || RejectDetail == nullptr || Pipeline->EngineContext == nullptr) return E_POINTER;
  engine_context* c = engine_context_of(Pipeline);
  return c != nullptr && c->enrolling != 0 ? WINBIO_I_MORE_DATA : WINBIO_E_INVALID_DEVICE_STATE;
}

HRESULT EngineAdapterCheckForDuplicate(PWINBIO_PIPELINE Pipeline, PWINBIO_IDENTITY Identity,
                                       PWINBIO_BIOMETRIC_SUBTYPE SubFactor, PBOOLEAN Duplicate) {
  if (Pipeline == nullptr || Identity == nullptr || SubFactor == nullptr || Duplicate == nullptr) return E_POINTER;
  *Duplicate = FALSE;
  *SubFactor = 0;
  engine_context* c = engine_context_of(Pipeline);
  if (c == nullptr) return WINBIO_E_INVALID_DEVICE_STATE;
  // The template is exported once per set of samples: a check repeated without a new sample (after a check the
  // storage refused, say) keeps the template exported before, since the first check's comparisons replaced the
  // library's slot with stored templates.
  if (g_host.pending == nullptr) {
    uint32_t size = 0;
    if (c->algo->template_max_size(c->algo, 1, &size) != 0 || size == 0) {
      HM_LOGE(kTagEngine, "failed to get length");
      return E_INVALIDARG;
    }
    g_host.pending = static_cast<uint8_t*>(heap_zalloc(size));
    if (g_host.pending == nullptr) {
      HM_LOGE(kTagEngine, "failed to malloc template");
      return E_INVALIDARG;
    }
    g_host.pending_size = size;
    if (c->algo->template_export(c->algo, 1, g_host.pending) != 0) {
      HM_LOGE(kTagEngine, "failed to template_export");
      release_pending_template();
      return E_INVALIDARG;
    }
    HM_LOGI(kTagEngine, "template_export success");
  }

  PUCHAR payload = nullptr;
  SIZE_T payloadSize = 0;
  PUCHAR hash = nullptr;
  SIZE_T hashSize = 0;
  WINBIO_REJECT_DETAIL reject = 0;
  g_host.duplicate_check = true;
  const HRESULT hr =
      WbioEngineIdentifyFeatureSet(Pipeline, Identity, SubFactor, &payload, &payloadSize, &hash, &hashSize, &reject);
  g_host.duplicate_check = false;
  if (hr == S_OK) {
    *Duplicate = TRUE;
    return S_OK;
  }
  if (hr == WINBIO_E_UNKNOWN_ID) return S_OK;
  return hr;
}

HRESULT EngineAdapterCommitEnrollment(PWINBIO_PIPELINE Pipeline, PWINBIO_IDENTITY Identity,
                                      WINBIO_BIOMETRIC_SUBTYPE SubFactor, PUCHAR PayloadBlob, SIZE_T PayloadBlobSize) {
  if (Pipeline == nullptr || Identity == nullptr) return E_POINTER;
  if (SubFactor == 0) return E_INVALIDARG;
  engine_context* c = engine_context_of(Pipeline);
  if (c == nullptr || c->enrolling == 0) return WINBIO_E_INVALID_DEVICE_STATE;
  if (Pipeline->StorageInterface == nullptr) return E_POINTER;
  if (Pipeline->StorageInterface->QueryBySubject == nullptr) return E_NOTIMPL;
  // Without an exported template there is nothing to store: the enrollment stays open.
  if (g_host.pending == nullptr) {
    HM_LOGE(kTagEngine, "no template to commit");
    return WINBIO_E_INVALID_DEVICE_STATE;
  }
  HRESULT hr = WbioStorageQueryBySubject(Pipeline, Identity, SubFactor);
  if (hr == S_OK) return WINBIO_E_DUPLICATE_ENROLLMENT;
  if (hr != WINBIO_E_DATABASE_NO_RESULTS) return hr;
  c->algo->enroll_end(c->algo);

  WINBIO_STORAGE_RECORD record{};
  record.Identity = Identity;
  record.SubFactor = SubFactor;
  record.TemplateBlob = g_host.pending;
  record.TemplateBlobSize = g_host.pending_size;
  record.PayloadBlob = PayloadBlob;
  record.PayloadBlobSize = PayloadBlob != nullptr ? PayloadBlobSize : 0;
  hr = WbioStorageAddRecord(Pipeline, &record);
  if (hr == WINBIO_E_DATABASE_LOCKED) {
    // Another handle holds the database: nothing was stored. The enrollment stays open with its template, so
    // that the commit can be made again.
    HM_LOGE(kTagEngine, "AddRecord::0x%08x", static_cast<unsigned>(hr));
    return hr;
  }
  // Listed whatever the add gave: the list reaches no record (identification walks the storage's own result set),
  // it only names the regression dump's finger and folder until the next activation rebuilds it from the storage.
  g_host.vec_Record.push_back({SubFactor, 0});
  if (FAILED(hr)) HM_LOGE(kTagEngine, "AddRecord::0x%08x", static_cast<unsigned>(hr));
  c->enroll_count = 0;
  c->enrolling = 0;
  ++c->enroll_commits;
  HM_LOGS(kTagEngine, "enroll %d_%x_%d", c->enroll_samples, SubFactor, static_cast<int>(Identity->Type));
  release_pending_template();
  c->algo->template_remove(c->algo);
  return hr;
}

HRESULT EngineAdapterDiscardEnrollment(PWINBIO_PIPELINE Pipeline) {
  if (Pipeline == nullptr) return E_POINTER;
  engine_context* c = engine_context_of(Pipeline);
  if (c == nullptr) return WINBIO_E_INVALID_DEVICE_STATE;
  c->algo->enroll_discard(c->algo);
  c->enrolling = 0;
  c->enroll_count = 0;
  release_pending_template();
  HM_LOGS(kTagEngine, "discard enrollment.");
  vx_common_rwbmp_DeleteorEnrollFailCmd(kRegressionMarkerCancel);
  return S_OK;
}
