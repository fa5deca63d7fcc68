// Verification and identification: each stored record's template is loaded into the library's
// finger slot 0 and compared with the accepted image.
#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "src/adapter_log.h"
#include "src/engine.h"
#include "common/kq_identity.h"
#include "common/kq_ioctl.h"
#include "src/regression.h"

namespace {

// Loads the record's template into finger slot 0 and compares the accepted image with it.
// result enters with the caller's preset; true for a match.
bool CompareRecord(engine_context* c, const WINBIO_STORAGE_RECORD& record, algo_result* result) {
  algo_interface* algo = c->algo;
  const DWORD start = GetTickCount();
  algo->template_remove(algo);
  const uint32_t stored =
      record.TemplateBlobSize > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(record.TemplateBlobSize);
  if (algo->template_import(algo, 1, record.TemplateBlob, stored) != 0) {
    // A template the library refuses cannot match; the walk goes on.
    HM_LOGE(kTagEngine, "template of subfactor %d refused", record.SubFactor);
    return false;
  }
  algo->identify_image(algo, c->image, 1, result);
  HM_LOGI(kTagEngine, "TIMER -- algo->identify_image used %d ms", static_cast<int>(GetTickCount() - start));
  return result->match_fid > 0;
}

// The rewrite for a storage without an update slot: deletes the record and adds it back with the new template;
// when the add fails the old template is put back.
HRESULT DeleteAndAdd(PWINBIO_PIPELINE pipeline, const WINBIO_STORAGE_RECORD& kept, const uint8_t* oldBlob,
                     size_t oldSize, uint8_t* blob, uint32_t size) {
  std::vector<uint8_t> oldTemplate;
  if (oldBlob != nullptr) oldTemplate.assign(oldBlob, oldBlob + oldSize);  // the delete ends the views
  HRESULT hr = WbioStorageDeleteRecord(pipeline, kept.Identity, kept.SubFactor);
  if (FAILED(hr)) {
    HM_LOGE(kTagEngine, "WbioStorageDeleteRecord error 0x%08x", static_cast<unsigned>(hr));
    std::fill(oldTemplate.begin(), oldTemplate.end(), 0);
    return hr;
  }
  WINBIO_STORAGE_RECORD added = kept;
  added.TemplateBlob = blob;
  added.TemplateBlobSize = size;
  hr = WbioStorageAddRecord(pipeline, &added);
  if (FAILED(hr)) {
    HM_LOGE(kTagEngine, "WbioStorageAddRecord error 0x%08x", static_cast<unsigned>(hr));
    WINBIO_STORAGE_RECORD previous = kept;
    previous.TemplateBlob = oldTemplate.empty() ? nullptr : oldTemplate.data();
    previous.TemplateBlobSize = oldTemplate.size();
    const HRESULT back = WbioStorageAddRecord(pipeline, &previous);
    if (FAILED(back)) {
      HM_LOGE(kTagEngine, "record of identity type %d subfactor %d lost: 0x%08x", static_cast<int>(kept.Identity->Type),
              kept.SubFactor, static_cast<unsigned>(back));
    }
  }
  std::fill(oldTemplate.begin(), oldTemplate.end(), 0);
  return hr;
}

// Replaces the matched record by one with the library's template (updated or as it was imported) and the stamped
// payload, in one step of the storage (its update slot), so that a crash leaves the old record or the new one. The
// identity and payload are copied first (the storage's record views may end); the payload output and last_record then
// point at the adapter's copies.
HRESULT RewriteRecord(PWINBIO_PIPELINE pipeline, engine_context* c, WINBIO_STORAGE_RECORD& record) {
  algo_interface* algo = c->algo;
  uint32_t size = 0;
  if (algo->template_max_size(algo, 1, &size) != 0 || size == 0) {
    HM_LOGE(kTagEngine, "failed to get length");
    return E_INVALIDARG;
  }
  auto* blob = static_cast<uint8_t*>(heap_zalloc(size));
  if (blob == nullptr) {
    HM_LOGE(kTagEngine, "failed to malloc template");
    return E_INVALIDARG;
  }
  if (algo->template_export(algo, 1, blob) != 0) {
    HM_LOGE(kTagEngine, "failed to template_export");
    heap_free_wiped(blob, size);
    return E_INVALIDARG;
  }
  forget_kept_record();
  g_host.kept_identity = *record.Identity;
  if (record.PayloadBlob != nullptr) {
    g_host.kept_payload.assign(record.PayloadBlob, record.PayloadBlob + record.PayloadBlobSize);
  }
  const uint8_t* oldBlob = record.TemplateBlob;
  const size_t oldSize = record.TemplateBlobSize;
  WINBIO_STORAGE_RECORD kept{};
  kept.Identity = &g_host.kept_identity;
  kept.SubFactor = record.SubFactor;
  kept.PayloadBlob = g_host.kept_payload.empty() ? nullptr : g_host.kept_payload.data();
  kept.PayloadBlobSize = g_host.kept_payload.size();
  record = kept;

  WINBIO_STORAGE_RECORD updated = kept;
  updated.TemplateBlob = blob;
  updated.TemplateBlobSize = size;
  HRESULT hr = WbioStorageUpdateRecordCommit(pipeline, &updated);
  if (hr == E_NOTIMPL) {
    hr = DeleteAndAdd(pipeline, kept, oldBlob, oldSize, blob, size);
  } else if (FAILED(hr)) {
    HM_LOGE(kTagEngine, "WbioStorageUpdateRecordCommit error 0x%08x", static_cast<unsigned>(hr));
  }
  heap_free_wiped(blob, size);
  return hr;
}

}  // namespace

HRESULT EngineAdapterVerifyFeatureSet(PWINBIO_PIPELINE Pipeline, PWINBIO_IDENTITY Identity,
                                      WINBIO_BIOMETRIC_SUBTYPE SubFactor, PBOOLEAN Match, PUCHAR* PayloadBlob,
                                      PSIZE_T PayloadBlobSize, PUCHAR* HashValue, PSIZE_T HashSize,
                                      PWINBIO_REJECT_DETAIL RejectDetail) {
  if (Pipeline == nullptr || Identity == nullptr || Match == nullptr || PayloadBlob == nullptr ||
      PayloadBlobSize == nullptr || HashValue == nullptr || HashSize == nullptr || RejectDetail == nullptr) {
    return E_POINTER;
  }
  engine_context* c = engine_context_of(Pipeline);
  if (c == nullptr) return WINBIO_E_INVALID_DEVICE_STATE;
  *HashSize = 0;
  *HashValue = nullptr;
  *PayloadBlob = nullptr;
  *PayloadBlobSize = 0;
  *RejectDetail = 0;
  *Match = FALSE;
  if (SubFactor == 0) return E_INVALIDARG;
  forget_kept_record();
  HM_LOGI(kTagEngine, "Verify type: %d subfactor: %d", static_cast<int>(Identity->Type), SubFactor);

  HRESULT hr = WbioStorageQueryBySubject(Pipeline, Identity, SubFactor);
  if (FAILED(hr)) {
    HM_LOGE(kTagEngine, "QueryBySubject ... 0x%8x", static_cast<unsigned>(hr));
    return hr == WINBIO_E_DATABASE_NO_RESULTS ? WINBIO_E_NO_MATCH : hr;
  }
  // Every record of the subject is compared (a subfactor of 0xFF reaches all of an identity's fingers).
  for (;;) {
    WINBIO_STORAGE_RECORD record{};
    hr = WbioStorageGetCurrentRecord(Pipeline, &record);
    if (FAILED(hr)) {
      HM_LOGE(kTagEngine, "WbioStorageGetCurrentRecord error 0x%08x", static_cast<unsigned>(hr));
      return hr;
    }
    BOOLEAN same = FALSE;
    if (kq_match_identity(Identity, SubFactor, record.Identity, record.SubFactor, &same) == S_OK && same) {
      *PayloadBlob = record.PayloadBlob;
      *PayloadBlobSize = record.PayloadBlobSize;
      algo_result result{};
      if (CompareRecord(c, record, &result)) {
        stamp_payload(record);
        *Match = TRUE;
        return S_OK;
      }
      HM_LOGI(kTagEngine, "NO MATCH! NO MATCH! NO MATCH1!");
    }
    hr = WbioStorageNextRecord(Pipeline);
    if (hr == WINBIO_E_DATABASE_NO_MORE_RECORDS) {
      HM_LOGE(kTagEngine, "No more records!");
      return WINBIO_E_NO_MATCH;
    }
    if (hr != S_OK) {
      HM_LOGE(kTagEngine, "NextRecord failed %d!", static_cast<int>(hr));
      return hr;
    }
  }
}

HRESULT EngineAdapterIdentifyFeatureSet(PWINBIO_PIPELINE Pipeline, PWINBIO_IDENTITY Identity,
                                        PWINBIO_BIOMETRIC_SUBTYPE SubFactor, PUCHAR* PayloadBlob,
                                        PSIZE_T PayloadBlobSize, PUCHAR* HashValue, PSIZE_T HashSize,
                                        PWINBIO_REJECT_DETAIL RejectDetail) {
  if (Pipeline == nullptr || Identity == nullptr || SubFactor == nullptr || PayloadBlob == nullptr ||
      PayloadBlobSize == nullptr || HashValue == nullptr || HashSize == nullptr || RejectDetail == nullptr) {
    return E_POINTER;
  }
  engine_context* c = engine_context_of(Pipeline);
  if (c == nullptr) return WINBIO_E_INVALID_DEVICE_STATE;
  *HashSize = 0;
  *HashValue = nullptr;
  *PayloadBlob = nullptr;
  *PayloadBlobSize = 0;
  *SubFactor = 1;
  *RejectDetail = 0;
  *Identity = WINBIO_IDENTITY{};
  forget_kept_record();
  const bool duplicateCheck = g_host.duplicate_check;

  // Every record of the result set is compared until the first match. A failed query or an empty result set is an
  // unknown identity (a failed query's own failure passed on); a query's success code is walked like S_OK.
  HRESULT result = WINBIO_E_UNKNOWN_ID;
  const std::optional<HRESULT> early = ForEachStoredRecord(
      Pipeline,
      [](EmptyStore why, HRESULT hr) -> std::optional<HRESULT> {
        if (why == EmptyStore::kNoResultSet && SUCCEEDED(hr)) return std::nullopt;
        if (why == EmptyStore::kNoResultSet && hr != WINBIO_E_DATABASE_NO_RESULTS) return hr;
        return WINBIO_E_UNKNOWN_ID;
      },
      [&](WINBIO_STORAGE_RECORD& record) -> HRESULT {
        HM_LOGI(kTagEngine, "Storage CurrentsubFactor = %08x", record.SubFactor);
        *SubFactor = record.SubFactor;
        *PayloadBlob = record.PayloadBlob;
        *PayloadBlobSize = record.PayloadBlobSize;
        if (record.Identity != nullptr) *Identity = *record.Identity;

        // A record that does not match: counted (outside a duplicate check), and the walk goes on.
        auto noMatch = [&]() -> HRESULT {
          if (!duplicateCheck) {
            if (g_host.sample_flag != 0) {
              ++c->flagged_failures;
              g_host.sample_flag = 0;
            }
            HM_LOGS(kTagEngine, "NO MATCH: %d_%d_%d_%d_%d_%d", static_cast<int>(c->identify_samples - c->match_count),
                    static_cast<int>(c->identify_samples), static_cast<int>(c->flagged_failures),
                    static_cast<int>(g_host.last.quality), static_cast<int>(g_host.last.coverage),
                    static_cast<int>(g_host.last.humdity));
          }
          g_host.regression_finger = 0;
          return S_OK;
        };

        algo_result compared = g_host.last;
        compared.match_fid = 0;
        compared.b_template_updated = 0;
        const bool matched = CompareRecord(c, record, &compared);
        g_host.last = compared;
        if (!matched) return noMatch();

        // A match. A duplicate check only looks: nothing is stamped, updated, rewritten or counted. Any other match
        // rewrites its record, so that the stamped time reaches the file, unless the library asked for a template
        // update and the update failed (the stored template then stays as it is, and the time only in memory).
        uint8_t rewrite = 0;
        const uint8_t sampleFlag = g_host.sample_flag;
        if (!duplicateCheck) {
          stamp_payload(record);
          rewrite = 1;
          if (compared.b_template_updated == 1) rewrite = c->algo->update_template(c->algo) == 0 ? 1 : 0;
          ++c->match_count;
          if (g_host.sample_flag != 0) {
            ++c->flagged_matches;
            g_host.sample_flag = 0;
          }
          HM_LOGS(kTagEngine, "Identify Match: %d_%x_%d_%d_%d", static_cast<int>(Identity->Type), record.SubFactor,
                  static_cast<int>(c->match_count), static_cast<int>(c->identify_samples),
                  static_cast<int>(c->flagged_matches));
        }
        g_host.regression_finger = record.SubFactor % 245;
        HM_LOGI(kTagEngine, "send IOCTL_BIOMETRIC_APP_MATCH_OK");
        DWORD got = 0;
        sendIOControl(Pipeline->SensorHandle, IOCTL_BIOMETRIC_ADAPTER_MATCH_SUCCESS, nullptr, 0, nullptr, 0, &got);
        c->rewrite = rewrite;
        c->last_record = record;
        result = S_OK;
        if (rewrite != 0) {
          result = RewriteRecord(Pipeline, c, record);
          c->last_record = record;
          *PayloadBlob = record.PayloadBlob;
          *PayloadBlobSize = record.PayloadBlobSize;
          if (result == WINBIO_E_DATABASE_NO_SUCH_RECORD) {
            // Another process deleted the record since the query: that enrollment is gone, and the finger matched
            // none that is stored. The match is taken back (not counted) and the walk goes on, since another record
            // may still match; the driver has heard of the match already.
            HM_LOGW(kTagEngine, "the matched record of subfactor %d was deleted meanwhile: no match", record.SubFactor);
            --c->match_count;
            if (sampleFlag != 0) {
              --c->flagged_matches;
              g_host.sample_flag = sampleFlag;
            }
            c->rewrite = 0;
            c->last_record = WINBIO_STORAGE_RECORD{};
            result = WINBIO_E_UNKNOWN_ID;
            return noMatch();
          }
          if (FAILED(result)) return result;
        }
        return S_FALSE;
      },
      NextFailure::kLogged);
  if (early) return *early;
  if (!duplicateCheck) {
    capture_done_hook(Pipeline->SensorHandle, c->width, c->height, c->image->pixels,
                      result == S_OK ? kRegressionIdentifyMatched : kRegressionIdentifyFailed);
  }
  return result;
}
