// Entry, context and lifecycle: Attach, Detach, ClearContext, QueryPreferredFormat, PipelineInit,
// PipelineCleanup, Activate, Deactivate, and the record list.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <optional>

#include "src/adapter_log.h"
#include "engine_adapter/algo_bridge.h"
#include "src/engine.h"
#include "common/kq_dll.h"
#include "common/kq_ioctl.h"
#include "common/kq_util.h"
#include "src/regression.h"

// Builds and tears down the per-pipeline engine context, keeps a process-wide list of stored
// subfactors with their last-match times, and hands the framework its table of entry points.
// WbioQueryEngineInterface returns the table. Attach allocates the context, reads the sensor size,
// starts the algorithm library and restores saved counters, and Detach saves the counters and
// frees everything again. g_host is shared by all callers, and Attach refuses while g_host.live is
// set, so only one pipeline is attached at a time. Activate and QueryPreferredFormat fill the
// record list from storage through ForEachStoredRecord, and Deactivate empties it.
HostState g_host;

namespace {

constexpr const char* kVersion = "V0.0.1-beta";
// The same layout ParseAlgoInfo reads and Detach writes; counters 5, 2, 0, 1 and 3 give
// "ALGO_5_2_0_1_3_E".
constexpr const char* kAlgoInfoFormat = "ALGO_%u_%u_%u_%u_%u_E";
constexpr GUID kVendorFormat = {0x7A23C065, 0x7884, 0x45A4, {0x9F, 0x01, 0xCB, 0xA7, 0xFB, 0xCB, 0x01, 0x79}};
// Sent to the driver in place of the record count when the storage query fails for any reason
// other than an empty result.
constexpr uint8_t kAppLockStorageError = 204;

// The counters text "ALGO_a_b_c_d_e_E": fields are read in order while they parse as u32; the
// rest stay 0.
void ParseAlgoInfo(const char* text, engine_context* c) {
  // The order of these pointers fixes which counter each number in the text fills; Detach writes
  // the counters in the same order.
  uint32_t* fields[] = {&c->match_count, &c->identify_samples, &c->flagged_matches, &c->flagged_failures,
                        &c->enroll_commits};
  // Text without the prefix leaves every counter untouched, and Attach's zeroed context has them
  // at 0.
  if (std::strncmp(text, "ALGO_", 5) != 0) return;
  const char* p = text + 5;
  for (std::size_t i = 0; i < std::size(fields); ++i) {
    // Parsing stops at the first field that does not start with a digit, and earlier fields keep
    // their values; "ALGO_7_x" sets only match_count to 7.
    if (*p < '0' || *p > '9') return;
    uint64_t value = 0;
    while (*p >= '0' && *p <= '9') {
      value = value * 10 + static_cast<uint64_t>(*p - '0');
      // Checking after each digit keeps the 64-bit accumulator from overflowing; a field above
      // 4294967295 stops parsing and is not stored.
      if (value > UINT32_MAX) return;
      ++p;
    }
    // Each field, the last one included, must end in '_', while the trailing 'E' is never checked;
    // "ALGO_1_2" stores 1 and stops at the missing underscore.
    if (*p != '_') return;
    *fields[i] = static_cast<uint32_t>(value);
    ++p;
  }
}

// The pixel buffer is freed before the image that owns it, then the config and the context; the
// algorithm object is not released here, so callers destroy it first.
void FreeContext(engine_context* c) {
  if (c == nullptr) return;
  if (c->image != nullptr) {
    heap_free(c->image->pixels);
    heap_free(c->image);
  }
  heap_free(c->config);
  heap_free(c);
}

// Sorted by last match time, largest first.
void SortRecords() {
  // stable_sort keeps records with equal times in the order they were pushed, which is ascending
  // subfactor order because the lists are built from ordered maps.
  std::stable_sort(g_host.vec_Record.begin(), g_host.vec_Record.end(),
                   [](const RecordEntry& a, const RecordEntry& b) { return a.value > b.value; });
}

}  // namespace

engine_context* engine_context_of(PWINBIO_PIPELINE pipeline) {
  if (pipeline == nullptr) return nullptr;
  auto* c = reinterpret_cast<engine_context*>(pipeline->EngineContext);
  // Any EngineContext that does not carry kEngineMagic is rejected, and callers treat null as an
  // unattached pipeline.
  return c != nullptr && c->magic == kEngineMagic ? c : nullptr;
}

void release_pending_template() {
  // Wipes pending_size bytes and releases them, then resets the pointer and size so a second call
  // passes null and 0.
  heap_free_wiped(g_host.pending, g_host.pending_size);
  g_host.pending = nullptr;
  g_host.pending_size = 0;
}

void forget_kept_record() {
  // Bytes are zeroed before clear(), because clear() keeps the vector's capacity and the old
  // payload would otherwise stay in memory.
  std::fill(g_host.kept_payload.begin(), g_host.kept_payload.end(), 0);
  g_host.kept_payload.clear();
  g_host.kept_identity = WINBIO_IDENTITY{};
}

// Also clears g_host.live, so a later Attach is no longer refused; no context is freed here.
void hostmatcher_reset_state() {
  release_pending_template();
  forget_kept_record();
  g_host.vec_Record.clear();
  g_host.last = algo_result{};
  g_host.duplicate_check = false;
  g_host.sample_flag = 0;
  std::memset(g_host.algo_info, 0, sizeof g_host.algo_info);
  g_host.live = nullptr;
  g_host.regression_finger = 0;
  g_regression_capture_index = 0;
}

// Reads the first four payload bytes written by stamp_payload; a missing or shorter payload reads
// as 0 and so sorts last.
uint32_t payload_time(const WINBIO_STORAGE_RECORD& record) {
  uint32_t value = 0;
  if (record.PayloadBlob != nullptr && record.PayloadBlobSize >= sizeof value) {
    std::memcpy(&value, record.PayloadBlob, sizeof value);
  }
  return value;
}

void stamp_payload(WINBIO_STORAGE_RECORD& record) {
  if (record.PayloadBlob == nullptr || record.PayloadBlobSize < 4) return;
  // Seconds truncated to 32 bits and copied in host byte order, which is how payload_time reads
  // them back.
  const uint32_t now = static_cast<uint32_t>(std::time(nullptr));
  std::memcpy(record.PayloadBlob, &now, sizeof now);
}

// Walks every stored record. onEmpty decides the answer for an empty store, and visit sees each
// record and can stop the walk by returning a success code other than S_OK. nullopt means the walk
// ended normally, while any HRESULT returned is the caller's final answer.
std::optional<HRESULT> ForEachStoredRecord(PWINBIO_PIPELINE pipeline, const EmptyStoreResult& onEmpty,
                                           const StoredRecordVisit& visit, NextFailure nextFailure) {
  HRESULT hr = WbioStorageQueryByContent(pipeline, WINBIO_SUBTYPE_ANY, nullptr, static_cast<SIZE_T>(0));
  if (hr != S_OK) {
    // A failed query goes to onEmpty first; if onEmpty returns nothing, the record count below
    // decides.
    if (std::optional<HRESULT> result = onEmpty(EmptyStore::kNoResultSet, hr)) return result;
  }
  SIZE_T count = 0;
  hr = WbioStorageGetRecordCount(pipeline, &count);
  // A zero count is treated like a failed count, so an onEmpty that returns WINBIO_E_UNKNOWN_ID
  // ends Activate with that code.
  if (FAILED(hr) || count == 0) {
    HM_LOGE(kTagEngine, "WbioStorageGetRecordCount error 0x%08x, count = %d", static_cast<unsigned>(hr),
            static_cast<int>(count));
    return onEmpty(EmptyStore::kNoRecords, hr);
  }
  HM_LOGI(kTagEngine, "Storage records count = %d", static_cast<int>(count));
  hr = WbioStorageFirstRecord(pipeline);
  if (FAILED(hr)) {
    HM_LOGE(kTagEngine, "WbioStorageFirstRecord error 0x%08x", static_cast<unsigned>(hr));
    return hr;
  }
  for (;;) {
    WINBIO_STORAGE_RECORD record{};
    hr = WbioStorageGetCurrentRecord(pipeline, &record);
    if (hr == WINBIO_E_DATABASE_NO_SUCH_RECORD) {
      // Another process deleted the record since the query: it is stored no more, and the walk goes on without it.
      HM_LOGW(kTagEngine, "a record of the result set was deleted meanwhile, passed over");
    } else if (FAILED(hr)) {
      HM_LOGE(kTagEngine, "WbioStorageGetCurrentRecord error 0x%08x", static_cast<unsigned>(hr));
      return hr;
    } else {
      hr = visit(record);
      if (FAILED(hr)) return hr;
      if (hr != S_OK) return std::nullopt;  // the visit stops
    }
    // The walk also advances after a skipped record, so a deleted record never ends it.
    hr = WbioStorageNextRecord(pipeline);
    if (hr == S_OK) continue;
    // Only failures other than end-of-set are logged, and only when the caller asked for it;
    // either way the walk ends without an error.
    if (hr != WINBIO_E_DATABASE_NO_MORE_RECORDS && nextFailure == NextFailure::kLogged) {
      HM_LOGE(kTagEngine, "WbioStorageNextRecord failed");
    }
    return std::nullopt;
  }
}

HRESULT EngineAdapterAttach(PWINBIO_PIPELINE Pipeline) {
  if (Pipeline == nullptr) {
    HM_LOGE(kTagEngine, "Null pointer.");
    return E_POINTER;
  }
  // No context may be set and EngineHandle must still be INVALID_HANDLE_VALUE, so a second Attach
  // on the same pipeline is refused.
  if (Pipeline->EngineContext != nullptr || Pipeline->EngineHandle != INVALID_HANDLE_VALUE) {
    HM_LOGE(kTagEngine, "Invalid device state.");
    return WINBIO_E_INVALID_DEVICE_STATE;
  }
  // The library keeps its state in process globals: one pipeline at a time may hold it.
  if (g_host.live != nullptr) {
    HM_LOGE(kTagEngine, "Invalid device state.");
    return WINBIO_E_INVALID_DEVICE_STATE;
  }
  HM_LOGI(kTagEngine, "Engine Adapter Version: %s \n", kVersion);
  auto* c = static_cast<engine_context*>(heap_zalloc(sizeof(engine_context)));
  if (c == nullptr) {
    HM_LOGE(kTagEngine, "Context is null. \n");
    return E_OUTOFMEMORY;
  }
  c->magic = kEngineMagic;
  // Two bytes, width then height, each from 0 to 255; the sensor request fills them and algo_init
  // receives them.
  auto* size = static_cast<uint8_t*>(heap_zalloc(2));
  if (size == nullptr) {
    FreeContext(c);
    return E_OUTOFMEMORY;
  }
  HM_LOGI(kTagEngine, "send IOCTL_BIOMETRIC_SENSOR_SIZE");
  DWORD got = 0;
  // A failed request leaves 0 x 0; every sample is then refused by the size check.
  sendIOControl(Pipeline->SensorHandle, IOCTL_BIOMETRIC_SENSOR_SIZE, nullptr, 0, size, 2, &got);
  HM_LOGI(kTagEngine, "Sensor Size: Width = %d, Height = %d", size[0], size[1]);
  c->width = size[0];
  c->height = size[1];

  c->algo = new_algo(1, 0);
  if (c->algo == nullptr) {
    HM_LOGE(kTagEngine, "algo fail");
    heap_free(size);
    FreeContext(c);
    return E_POINTER;
  }
  c->config = static_cast<engine_config*>(heap_zalloc(sizeof(engine_config)));
  // algo_init is skipped when the config allocation failed, and -1 then takes the out-of-memory
  // path.
  const int init = c->config == nullptr ? -1 : c->algo->algo_init(c->algo, c->config, size);
  if (init != 0) {
    HM_LOGE(kTagEngine, "%s", init == kAlgoInitRefused ? "the algorithm library did not start" : "out for memory");
    if (init == kAlgoInitRefused) c->algo->algo_deinit(c->algo);  // its resources were made before the refusal
    c->algo->algo_destroy(c->algo);
    heap_free(size);
    FreeContext(c);
    return init == kAlgoInitRefused ? E_FAIL : E_OUTOFMEMORY;
  }
  HM_LOGI(kTagEngine, "Alorithm module version is %s", c->algo->get_version(c->algo));
  c->image = static_cast<engine_image*>(heap_zalloc(sizeof(engine_image)));
  if (c->image != nullptr) {
    c->image->width = c->width;
    c->image->height = c->height;
    // The product is computed in size_t, so a 255 x 255 sensor asks for 65025 bytes without
    // narrowing.
    c->image->pixels = static_cast<uint8_t*>(heap_zalloc(static_cast<std::size_t>(c->width) * c->height));
  }
  if (c->image == nullptr || c->image->pixels == nullptr) {
    HM_LOGE(kTagEngine, "context->image malloc failed.");
    c->algo->algo_deinit(c->algo);
    c->algo->algo_destroy(c->algo);
    heap_free(size);
    FreeContext(c);
    return E_OUTOFMEMORY;
  }
  // The context is published only after every allocation has succeeded, so engine_context_of sees
  // either nothing or a complete context.
  Pipeline->EngineContext = reinterpret_cast<PWINBIO_ENGINE_CONTEXT>(c);
  g_host.live = c;
  std::memset(g_host.algo_info, 0, sizeof g_host.algo_info);
  // The buffer is zeroed first, so if nothing is written the parser finds no prefix and every
  // counter stays 0.
  get_algo_info(g_host.algo_info);
  ParseAlgoInfo(g_host.algo_info, c);
  HM_LOGI(kTagEngine, "%s", g_host.algo_info);
  vx_common_rwbmp_init();
  vx_common_rwbmp_GetSubDirection();
  heap_free(size);
  return S_OK;
}

HRESULT EngineAdapterDetach(PWINBIO_PIPELINE Pipeline) {
  if (Pipeline == nullptr || Pipeline->EngineContext == nullptr) return E_POINTER;
  engine_context* c = engine_context_of(Pipeline);
  if (c == nullptr) return WINBIO_E_INVALID_DEVICE_STATE;
  // The counters are saved while the context is still valid, in the format ParseAlgoInfo reads at
  // the next Attach.
  kq_snprintf(g_host.algo_info, sizeof g_host.algo_info, kAlgoInfoFormat, c->match_count, c->identify_samples,
              c->flagged_matches, c->flagged_failures, c->enroll_commits);
  set_algo_info(g_host.algo_info);
  c->algo->algo_deinit(c->algo);
  c->algo->algo_destroy(c->algo);
  c->algo = nullptr;
  g_host.vec_Record.clear();
  release_pending_template();
  forget_kept_record();
  c->magic = 0;
  FreeContext(c);
  Pipeline->EngineContext = nullptr;
  // g_host.live is cleared only if it names this context, and clearing it lets the next Attach
  // proceed.
  if (g_host.live == c) g_host.live = nullptr;
  vx_common_rwbmp_saveRegressioncaptureIndex();
  return S_OK;
}

HRESULT EngineAdapterClearContext(PWINBIO_PIPELINE Pipeline) {
  if (Pipeline == nullptr) return E_POINTER;
  engine_context* c = engine_context_of(Pipeline);
  if (c == nullptr) return WINBIO_E_INVALID_DEVICE_STATE;
  // Only the enrolling flag is reset; templates pending in g_host are not released here.
  c->enrolling = 0;
  return S_OK;
}

HRESULT EngineAdapterQueryPreferredFormat(PWINBIO_PIPELINE Pipeline, PWINBIO_REGISTERED_FORMAT StandardFormat,
                                          PWINBIO_UUID VendorFormat) {
  if (Pipeline == nullptr || StandardFormat == nullptr || VendorFormat == nullptr) return E_POINTER;
  StandardFormat->Owner = WINBIO_ANSI_381_FORMAT_OWNER;
  StandardFormat->Type = WINBIO_ANSI_381_FORMAT_TYPE;
  *VendorFormat = kVendorFormat;
  // A non-empty list is returned as it is; storage is read only to build an empty one.
  if (!g_host.vec_Record.empty()) return S_OK;

  // emplace keeps the first record seen for each subfactor, so records (2, time 100) and (2, time
  // 300) keep 100.
  std::map<uint8_t, uint32_t> bySubfactor;  // the first record of each subfactor
  // Any empty or unreadable store ends the call with S_OK and leaves the list empty.
  const std::optional<HRESULT> early = ForEachStoredRecord(
      Pipeline, [](EmptyStore, HRESULT) -> std::optional<HRESULT> { return S_OK; },
      [&](WINBIO_STORAGE_RECORD& record) {
        bySubfactor.emplace(record.SubFactor, payload_time(record));
        return S_OK;
      });
  // early also carries failures from the walk, and these are returned before the list is touched.
  if (early) return *early;
  for (const auto& [key, value] : bySubfactor) g_host.vec_Record.push_back({key, value});
  SortRecords();
  return S_OK;
}

HRESULT EngineAdapterPipelineInit(PWINBIO_PIPELINE Pipeline) {
  if (Pipeline == nullptr) return E_POINTER;
  // Succeeds only for a pipeline that Attach has set up.
  return engine_context_of(Pipeline) != nullptr ? S_OK : E_INVALIDARG;
}

HRESULT EngineAdapterPipelineCleanup(PWINBIO_PIPELINE Pipeline) { return Pipeline == nullptr ? E_POINTER : S_OK; }

HRESULT EngineAdapterActivate(PWINBIO_PIPELINE Pipeline) {
  if (Pipeline == nullptr) return E_POINTER;
  engine_context* c = engine_context_of(Pipeline);
  if (c == nullptr) return E_INVALIDARG;
  c->enroll_count = 0;

  // The driver is told the stored record count only when the configuration enables the app lock.
  if (c->config->AppLockEnable != 0) {
    uint32_t count = 0;
    const HRESULT query = WbioStorageQueryByContent(Pipeline, WINBIO_SUBTYPE_ANY, nullptr, static_cast<SIZE_T>(0));
    if (query == S_OK) {
      SIZE_T records = 0;
      if (SUCCEEDED(WbioStorageGetRecordCount(Pipeline, &records))) {
        // Counts beyond 32 bits are clamped here, before the one-byte clamp below.
        count = records > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(records);
      }
    } else if (query != WINBIO_E_DATABASE_NO_RESULTS) {
      count = kAppLockStorageError;
    }
    HM_LOGI(kTagEngine, "Records count = %d", static_cast<int>(count));
    HM_LOGI(kTagEngine, "send IOCTL_BIOMETRIC_APP_LOCK");
    // One byte: a count above 255 is sent as 255 (a count of 0 would tell the driver the database is empty).
    uint8_t byte = count > 255 ? 255 : static_cast<uint8_t>(count);
    DWORD got = 0;
    sendIOControl(Pipeline->SensorHandle, IOCTL_BIOMETRIC_ADAPTER_ACTIVE, &byte, 1, nullptr, 0, &got);
  }

  // Without a result set the record list stays as it is; past the query it is built again.
  bool queried = true;
  // A multimap keeps one entry per record, so two records with subfactor 2 give two entries, each
  // with time 0; QueryPreferredFormat keeps only one.
  std::multimap<uint8_t, uint32_t> bySubfactor;
  const std::optional<HRESULT> early = ForEachStoredRecord(
      Pipeline,
      [&](EmptyStore why, HRESULT) -> std::optional<HRESULT> {
        if (why == EmptyStore::kNoResultSet) {
          queried = false;
          return S_OK;
        }
        // A query that succeeded but gives no records ends Activate with WINBIO_E_UNKNOWN_ID,
        // after the list has been cleared below.
        return WINBIO_E_UNKNOWN_ID;
      },
      [&](WINBIO_STORAGE_RECORD& record) {
        bySubfactor.emplace(record.SubFactor, 0u);
        return S_OK;
      });
  // The list is cleared before the early return, so a walk that fails partway still leaves it
  // empty.
  if (queried) g_host.vec_Record.clear();
  if (early) return *early;
  for (const auto& [key, value] : bySubfactor) {
    HM_LOGI(kTagEngine, "push_back start!!!");
    g_host.vec_Record.push_back({key, value});
  }
  SortRecords();
  HM_LOGI(kTagEngine, "vec_Record.size=%d ", static_cast<int>(g_host.vec_Record.size()));
  for (std::size_t i = 0; i < g_host.vec_Record.size(); ++i) {
    HM_LOGI(kTagEngine, "context->vec_Record[%d].key = %010x ", static_cast<int>(i), g_host.vec_Record[i].key);
    HM_LOGI(kTagEngine, "context->vec_Record[%d].value = %010d ", static_cast<int>(i),
            static_cast<int>(g_host.vec_Record[i].value));
  }
  return S_OK;
}

HRESULT EngineAdapterDeactivate(PWINBIO_PIPELINE Pipeline) {
  if (Pipeline == nullptr) return E_POINTER;
  if (engine_context_of(Pipeline) == nullptr) return E_INVALIDARG;
  // The list is dropped so that the next Activate or QueryPreferredFormat builds it again from
  // storage.
  g_host.vec_Record.clear();
  HM_LOGI(kTagEngine, "send IOCTL_BIOMETRIC_APP_UNLOCK");
  uint8_t zero = 0;
  DWORD got = 0;
  // Sends a zero byte where Activate sends a count, and ignores the results of both the driver and
  // the query; an attached pipeline always gets S_OK.
  sendIOControl(Pipeline->SensorHandle, IOCTL_BIOMETRIC_ADAPTER_DEACTIVE, &zero, 1, nullptr, 0, &got);
  WbioStorageQueryByContent(Pipeline, WINBIO_SUBTYPE_ANY, nullptr, static_cast<SIZE_T>(0));
  return S_OK;
}

// ---- Library entry and interface table ----

namespace {

// These fill table slots the engine does not support; each returns E_NOTIMPL whatever its
// arguments.
HRESULT NotImplemented(PWINBIO_PIPELINE) { return E_NOTIMPL; }
HRESULT CreateEnrollmentAuthenticated(PWINBIO_PIPELINE, PUCHAR*, PSIZE_T) { return E_NOTIMPL; }
HRESULT IdentifyFeatureSetAuthenticated(PWINBIO_PIPELINE, PUCHAR, SIZE_T, PWINBIO_IDENTITY, PWINBIO_BIOMETRIC_SUBTYPE,
                                        PWINBIO_REJECT_DETAIL, PUCHAR*, PSIZE_T) {
  return E_NOTIMPL;
}

void InitialisationHook() {}

// Only logs the loader reason and returns TRUE, so loading never fails here.
BOOL HostDllMain(HINSTANCE, DWORD reason, LPVOID) {
  switch (reason) {
    case DLL_PROCESS_ATTACH:
      InitialisationHook();
      HM_LOGV(kTagEngine, "Process attach. \n");
      break;
    case DLL_PROCESS_DETACH: HM_LOGV(kTagEngine, "Process detach. \n"); break;
    case DLL_THREAD_ATTACH: HM_LOGV(kTagEngine, "Thread attach. \n"); break;
    case DLL_THREAD_DETACH: HM_LOGV(kTagEngine, "Thread detach. \n"); break;
    default: break;
  }
  return TRUE;
}

}  // namespace

// The entries are positional and must follow the framework's engine interface layout: inserting or
// moving one shifts every later slot. The version 6.0 and the size field describe this layout to
// the framework.
WINBIO_ENGINE_INTERFACE g_hostEngineInterface = {
    {6, 0},
    WINBIO_ADAPTER_TYPE_ENGINE,
    sizeof(WINBIO_ENGINE_INTERFACE),
    {0xB876FDC8, 0x34E7, 0x471A, {0x82, 0xC8, 0x9C, 0xBA, 0x6A, 0x35, 0x38, 0xEC}},
    EngineAdapterAttach,                         // 1
    EngineAdapterDetach,                         // 2
    EngineAdapterClearContext,                   // 3
    EngineAdapterQueryPreferredFormat,           // 4
    EngineAdapterQueryIndexVectorSize,           // 5
    EngineAdapterQueryHashAlgorithms,            // 6
    EngineAdapterSetHashAlgorithm,               // 7
    EngineAdapterQuerySampleHint,                // 8
    EngineAdapterAcceptSampleData,               // 9
    EngineAdapterExportEngineData,               // 10
    EngineAdapterVerifyFeatureSet,               // 11
    EngineAdapterIdentifyFeatureSet,             // 12
    EngineAdapterCreateEnrollment,               // 13
    EngineAdapterUpdateEnrollment,               // 14
    EngineAdapterGetEnrollmentStatus,            // 15
    EngineAdapterGetEnrollmentHash,              // 16
    EngineAdapterCheckForDuplicate,              // 17
    EngineAdapterCommitEnrollment,               // 18
    EngineAdapterDiscardEnrollment,              // 19
    EngineAdapterControlUnit,                    // 20
    EngineAdapterControlUnitPrivileged,          // 21
    EngineAdapterNotifyPowerChange,              // 22
    EngineAdapterReserved_1,                     // 23
    EngineAdapterPipelineInit,                   // 24
    EngineAdapterPipelineCleanup,                // 25
    EngineAdapterActivate,                       // 26
    EngineAdapterDeactivate,                     // 27
    EngineAdapterQueryExtendedInfo,              // 28
    EngineAdapterIdentifyAll,                    // 29
    EngineAdapterSetEnrollmentSelector,          // 30
    EngineAdapterSetEnrollmentParameters,        // 31
    EngineAdapterQueryExtendedEnrollmentStatus,  // 32
    EngineAdapterRefreshCache,                   // 33
    NotImplemented,                              // 34 SelectCalibrationFormat
    NotImplemented,                              // 35 QueryCalibrationData
    NotImplemented,                              // 36 SetAccountPolicy
    EngineAdapterCreateKey,                      // 37
    EngineAdapterIdentifyFeatureSetSecure,       // 38
    NotImplemented,                              // 39 AcceptPrivateSensorTypeInfo
    CreateEnrollmentAuthenticated,               // 40
    IdentifyFeatureSetAuthenticated,             // 41
};

HRESULT WbioQueryEngineInterface(PWINBIO_ENGINE_INTERFACE* EngineInterface) {
  // The loader hook runs once before anything else, even when the argument is null.
  kq_dll_attach_once<HostDllMain>();
  HM_LOGV(kTagEngine, "Implementing interface version %d.%d", 6, 0);
  if (EngineInterface == nullptr) {
    HM_LOGE(kTagEngine, "NULL pointer");
    return E_POINTER;
  }
  *EngineInterface = &g_hostEngineInterface;
  return S_OK;
}
