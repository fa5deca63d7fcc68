// The biometric service host (see wbiohost.h for the order it drives the adapters in).
#include "wbiohost/wbiohost.h"

#include <dlfcn.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <vector>

#include "platform/testing.h"
#include "wbiohost/private_files.h"
#include "platform/windows.h"

namespace wbiohost {

// Owns one dlopen handle and unloads it when destroyed. Close pops these from libraries_ last,
// after every call into the adapters is over and the table pointers are cleared.
struct BiometricUnit::Library {
  void* handle = nullptr;
  ~Library() {
    if (handle) dlclose(handle);
  }
};

namespace {

// The common head of the three tables.
struct TableHead {
  WINBIO_ADAPTER_INTERFACE_VERSION Version;
  WINBIO_ADAPTER_TYPE Type;
  SIZE_T Size;
  // The static_asserts below check only the offset of AdapterId. LoadTable reads all four fields
  // of any role's table through this one struct.
  GUID AdapterId;
};
// Compile-time checks that AdapterId sits at the same offset in each adapter table as in
// TableHead. If a header changed that layout, the build fails instead of reading the wrong bytes.
static_assert(offsetof(WINBIO_SENSOR_INTERFACE, AdapterId) == offsetof(TableHead, AdapterId));
static_assert(offsetof(WINBIO_ENGINE_INTERFACE, AdapterId) == offsetof(TableHead, AdapterId));
static_assert(offsetof(WINBIO_STORAGE_INTERFACE, AdapterId) == offsetof(TableHead, AdapterId));

// One row per role: the name of the exported query function, and the version, type and size a
// table must report to be accepted.
struct TableRule {
  const char* query;
  USHORT major;
  USHORT minor;
  ULONG type;
  SIZE_T size;
};
// The rows must stay in the order of kRoleNames and of the AdapterRole values, because LoadTable
// and Open index both arrays by the role cast to int. Storage expects version 5.0; sensor and
// engine expect 6.0.
constexpr TableRule kRules[] = {
    {"WbioQuerySensorInterface", 6, 0, WINBIO_ADAPTER_TYPE_SENSOR, sizeof(WINBIO_SENSOR_INTERFACE)},
    {"WbioQueryEngineInterface", 6, 0, WINBIO_ADAPTER_TYPE_ENGINE, sizeof(WINBIO_ENGINE_INTERFACE)},
    {"WbioQueryStorageInterface", 5, 0, WINBIO_ADAPTER_TYPE_STORAGE, sizeof(WINBIO_STORAGE_INTERFACE)},
};

const char* const kRoleNames[] = {"sensor", "engine", "storage"};

// How often a start opens and creates the database while other processes make and remove it (see
// OpenOrCreateDatabase).
constexpr int kCreationRounds = 4;

// The pause between two tries of an enrollment step that found the database held by another process.
constexpr DWORD kLockedRetryPauseMs = 100;

// Loads one library and reads its table; checks version, type and size for the role.
HRESULT LoadTable(AdapterRole role, const std::string& path, void** handle, void** table, TableInfo* info,
                  std::string* why) {
  // The role's integer value indexes kRules and kRoleNames, so it must be 0, 1 or 2.
  const int i = static_cast<int>(role);
  *table = nullptr;
  *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  // On a failed dlopen the handle stays null and dlerror() supplies the loader's message, so the
  // caller has nothing to close.
  if (!*handle) {
    *why = std::string("load ") + kRoleNames[i] + " library: " + dlerror();
    return WINBIO_E_CONFIGURATION_FAILURE;
  }
  using Query = HRESULT (*)(void**);
  // The query function fills a void** with a pointer to the adapter's table.
  auto query = reinterpret_cast<Query>(dlsym(*handle, kRules[i].query));
  // From here on the handle is left open on every path. The caller owns it and must dlclose it:
  // InspectAdapter does so directly, Open through Library.
  if (!query) {
    *why = std::string(kRoleNames[i]) + " library has no " + kRules[i].query;
    return WINBIO_E_CONFIGURATION_FAILURE;
  }
  HRESULT hr = query(table);
  // A query that succeeds but hands back no table becomes E_POINTER, so no caller dereferences a
  // null table.
  if (FAILED(hr) || !*table) {
    *why = std::string(kRules[i].query) + " = " + ResultName(hr);
    return FAILED(hr) ? hr : E_POINTER;
  }
  const auto* head = static_cast<const TableHead*>(*table);
  // The reported fields are copied into info before the comparison, so a caller sees what the
  // library actually reported even when the table is refused.
  info->major = head->Version.MajorVersion;
  info->minor = head->Version.MinorVersion;
  info->type = head->Type;
  info->size = head->Size;
  info->id = head->AdapterId;
  // All four must match exactly. For example, a sensor table reporting 6.1, or 6.0 with a
  // different size, fails with WINBIO_E_CONFIGURATION_FAILURE.
  if (info->major != kRules[i].major || info->minor != kRules[i].minor || info->type != kRules[i].type ||
      info->size != kRules[i].size) {
    // snprintf truncates the message to fit if it runs past 159 characters.
    char text[160];
    std::snprintf(text, sizeof(text), "%s table: version %u.%u type %u size 0x%zx, wanted %u.%u type %u size 0x%zx",
                  kRoleNames[i], info->major, info->minor, static_cast<unsigned>(info->type),
                  static_cast<std::size_t>(info->size), kRules[i].major, kRules[i].minor,
                  static_cast<unsigned>(kRules[i].type), static_cast<std::size_t>(kRules[i].size));
    *why = text;
    return WINBIO_E_CONFIGURATION_FAILURE;
  }
  return S_OK;
}

// The event-log records the adapters write while a unit starts (and undoes a failed start), held back until the
// start is over and then written on as they came, so that a start that fails can tell what its adapters reported:
// an adapter says why it refused in the event log. (A capture of the event log that the caller holds meanwhile
// sees them twice.)
class StartRecords {
 public:
  StartRecords() = default;
  // Not copyable, so the held records are written on exactly once, by the one destructor.
  StartRecords(const StartRecords&) = delete;
  StartRecords& operator=(const StartRecords&) = delete;
  // Runs when Open returns, after done has read errors() and, on failure, after Close has undone
  // the start. Records written during that cleanup are therefore held and replayed as well.
  ~StartRecords() {
    // The copy is taken before reset, because resetting destroys the capture together with its
    // records.
    const std::vector<plat::EventLogRecord> held = capture_->records();
    capture_.reset();  // before they are written on, so that they do not come back here
    for (const plat::EventLogRecord& r : held) {
      // Each record is reported again under its own source name. A record whose source cannot be
      // registered is skipped without notice.
      HANDLE source = RegisterEventSourceA(nullptr, r.source.c_str());
      if (!source) continue;
      std::vector<LPCSTR> strings;
      // These pointers point into r.strings, which held keeps alive for the whole ReportEventA
      // call.
      for (const std::string& text : r.strings) strings.push_back(text.c_str());
      // Empty string or data vectors are passed as null with a count of zero. The data pointer is
      // cast to non-const only because ReportEventA takes it that way.
      ReportEventA(source, r.type, r.category, r.eventId, nullptr, static_cast<WORD>(strings.size()),
                   static_cast<DWORD>(r.data.size()), strings.empty() ? nullptr : strings.data(),
                   r.data.empty() ? nullptr : const_cast<std::uint8_t*>(r.data.data()));
      DeregisterEventSource(source);
    }
  }
  // The texts of the error records so far, "; " between them.
  std::string errors() const {
    std::string text;
    for (const plat::EventLogRecord& r : capture_->records()) {
      if (r.type != EVENTLOG_ERROR_TYPE) continue;
      for (const std::string& s : r.strings) text += (text.empty() ? "" : "; ") + s;
    }
    return text;
  }

 private:
  // Engaged from construction, so capturing starts the moment a StartRecords exists.
  std::optional<plat::EventLogCapture> capture_{std::in_place};
};

}  // namespace

// No range check: role must be one of the three values.
const char* RoleName(AdapterRole role) { return kRoleNames[static_cast<int>(role)]; }

// Loads the library only to read and check its table, then unloads it. No adapter function other
// than the query is called. The handle is closed even on failure, since LoadTable may have opened
// it before a later check failed.
HRESULT InspectAdapter(AdapterRole role, const std::string& library, TableInfo* info, std::string* why) {
  void* handle = nullptr;
  void* table = nullptr;
  HRESULT hr = LoadTable(role, library, &handle, &table, info, why);
  if (handle) dlclose(handle);
  return hr;
}

// Stores the step and result in failure_ and returns hr unchanged, so callers can write return
// Fail(...). A later call overwrites an earlier one.
HRESULT BiometricUnit::Fail(const char* step, HRESULT hr) {
  failure_.step = step;
  failure_.result = hr;
  return hr;
}

HRESULT BiometricUnit::Open(const UnitConfig& config, std::unique_ptr<BiometricUnit>* unit, Failure* failure) {
  // When unit is null, nothing is written to failure either.
  if (!unit) return E_POINTER;
  // Cleared first, so *unit is empty on every failure path.
  unit->reset();
  std::unique_ptr<BiometricUnit> u(new BiometricUnit());
  u->config_ = config;
  u->pipeline_.SensorHandle = config.device;  // taken over at once: closed by Close whatever happens
  // Only SensorHandle is ever closed by Close; the engine and storage handles stay invalid.
  u->pipeline_.EngineHandle = INVALID_HANDLE_VALUE;
  u->pipeline_.StorageHandle = INVALID_HANDLE_VALUE;
  // Declared before done and destroyed when Open returns, so done can still read the error records
  // the adapters wrote during the start.
  StartRecords records;
  // The single exit of Open. On failure it fills failure_.reason from the captured error records.
  // It copies failure_ out, then either hands the unit to the caller or runs Close, which undoes
  // only the steps whose counters were raised.
  auto done = [&](HRESULT hr) {
    if (FAILED(hr)) u->failure_.reason = records.errors();
    if (failure) *failure = u->failure_;
    if (SUCCEEDED(hr)) {
      *unit = std::move(u);
    } else {
      u->Close();
    }
    return hr;
  };

  // 1. The three tables.
  const AdapterSpec* specs[] = {&config.sensor, &config.engine, &config.storage};
  // Filled in role order, 0 sensor, 1 engine, 2 storage; the pipeline receives them only after all
  // three pass.
  void* tables[3] = {};
  for (int i = 0; i < 3; ++i) {
    // Each library is pushed into libraries_ even when its load failed. A handle dlopen returned
    // is then still closed, in reverse order of loading, when Close pops the vector.
    auto library = std::make_unique<Library>();
    TableInfo info;
    std::string why;
    HRESULT hr = LoadTable(static_cast<AdapterRole>(i), specs[i]->library, &library->handle, &tables[i], &info, &why);
    u->libraries_.push_back(std::move(library));
    // LoadTable does not check the id, so InspectAdapter reports any id; Open compares it with the
    // configured spec.
    if (SUCCEEDED(hr) && info.id != specs[i]->id) {
      why = std::string(kRoleNames[i]) + " adapter id " + GuidText(info.id) + " is not " + GuidText(specs[i]->id);
      hr = WINBIO_E_CONFIGURATION_FAILURE;
    }
    if (FAILED(hr)) {
      // Here the step holds the full explanatory text, not a short step name as Fail is given
      // elsewhere.
      u->failure_.step = why;
      u->failure_.result = hr;
      return done(hr);
    }
  }

  // 2. The pipeline.
  if (u->pipeline_.SensorHandle == INVALID_HANDLE_VALUE) {
    // A handle passed in config.device is used as is; devicePath is opened only when none was
    // given. The handle is opened overlapped because Capture waits on the event of the OVERLAPPED
    // the sensor returns.
    u->pipeline_.SensorHandle =
        CreateFileA(config.devicePath.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    // GetLastError is read at once, before any other call can overwrite it.
    if (u->pipeline_.SensorHandle == INVALID_HANDLE_VALUE) {
      return done(u->Fail("open the reader", HRESULT_FROM_WIN32(GetLastError())));
    }
  }
  u->pipeline_.SensorInterface = static_cast<PWINBIO_SENSOR_INTERFACE>(tables[0]);
  u->pipeline_.EngineInterface = static_cast<PWINBIO_ENGINE_INTERFACE>(tables[1]);
  u->pipeline_.StorageInterface = static_cast<PWINBIO_STORAGE_INTERFACE>(tables[2]);
  PWINBIO_PIPELINE p = &u->pipeline_;

  // 3. Attach sensor, engine, storage.
  HRESULT hr = WbioSensorAttach(p);
  // attached_ counts the adapters attached so far, in order. For example, a storage Attach failure
  // leaves 2, and Close then detaches the engine and the sensor.
  if (FAILED(hr)) return done(u->Fail("sensor Attach", hr));
  u->attached_ = 1;
  hr = WbioEngineAttach(p);
  if (FAILED(hr)) return done(u->Fail("engine Attach", hr));
  u->attached_ = 2;
  hr = WbioStorageAttach(p);
  if (FAILED(hr)) return done(u->Fail("storage Attach", hr));
  u->attached_ = 3;

  // 4. The database, before any PipelineInit.
  SIZE_T indexSize = 0;
  // The engine's index vector size is queried first because CreateDatabase needs it if the
  // database has to be made.
  hr = WbioEngineQueryIndexVectorSize(p, &indexSize);
  if (FAILED(hr)) return done(u->Fail("engine QueryIndexVectorSize", hr));
  // The database's folder exists before the storage adapter is asked (the service's installation makes it), for
  // the service's account alone.
  MakePrivateFolders(std::filesystem::path(plat::MapPath(plat::ToUtf8(config.databasePath))).parent_path().string(),
                     nullptr);
  // OpenOrCreateDatabase records its own failing step, so done is given its result unchanged.
  hr = u->OpenOrCreateDatabase(indexSize);
  if (FAILED(hr)) return done(hr);
  // Set only after success, so Close calls CloseDatabase only for a database that is open.
  u->databaseOpen_ = true;

  // 5. PipelineInit, then Activate: sensor, engine, storage.
  HRESULT(*const inits[])
  (PWINBIO_PIPELINE) = {[](PWINBIO_PIPELINE q) { return WbioSensorPipelineInit(q); },
                        [](PWINBIO_PIPELINE q) { return WbioEnginePipelineInit(q); },
                        [](PWINBIO_PIPELINE q) { return WbioStoragePipelineInit(q); }};
  // Captureless lambdas convert to plain function pointers, so the three roles can be driven in
  // one loop each.
  HRESULT(*const activates[])
  (PWINBIO_PIPELINE) = {[](PWINBIO_PIPELINE q) { return WbioSensorActivate(q); },
                        [](PWINBIO_PIPELINE q) { return WbioEngineActivate(q); },
                        [](PWINBIO_PIPELINE q) { return WbioStorageActivate(q); }};
  // Indexed alike with inits and activates, giving each failure its step name.
  static const char* const initNames[] = {"sensor PipelineInit", "engine PipelineInit", "storage PipelineInit"};
  static const char* const activateNames[] = {"sensor Activate", "engine Activate", "storage Activate"};
  // All three adapters run PipelineInit before any is activated. initialised_ and activated_ rise
  // by one per success, so Close undoes exactly the adapters that got that far.
  for (int i = 0; i < 3; ++i) {
    hr = inits[i](p);
    if (FAILED(hr)) return done(u->Fail(initNames[i], hr));
    u->initialised_ = i + 1;
  }
  for (int i = 0; i < 3; ++i) {
    hr = activates[i](p);
    if (FAILED(hr)) return done(u->Fail(activateNames[i], hr));
    u->activated_ = i + 1;
  }
  return done(S_OK);
}

HRESULT BiometricUnit::OpenOrCreateDatabase(SIZE_T indexSize) {
  PWINBIO_PIPELINE p = &pipeline_;
  GUID databaseId = config_.databaseId;
  GUID format = config_.dataFormat;
  const auto path = reinterpret_cast<LPCWSTR>(config_.databasePath.c_str());
  const auto connect = reinterpret_cast<LPCWSTR>(config_.connectString.c_str());
  // Other processes may start on the same new folder at the same moment. A creation that another process's
  // creation beat (ALREADY_EXISTS) opens what that one made; an open that then finds nothing (that creation failed
  // and took its file away) creates again. A database that keeps appearing and vanishing is busy.
  for (int round = 0; round < kCreationRounds; ++round) {
    // Open is tried first. Any result other than CANT_FIND, success or failure, ends the loop.
    // Trace: round 0, open finds nothing and create returns ALREADY_EXISTS because another process
    // won; round 1, open succeeds and S_OK is returned.
    HRESULT hr = WbioStorageOpenDatabase(p, &databaseId, path, connect);
    if (hr != WINBIO_E_DATABASE_CANT_FIND) return FAILED(hr) ? Fail("storage OpenDatabase", hr) : hr;
    hr = WbioStorageCreateDatabase(p, &databaseId, WINBIO_TYPE_FINGERPRINT, &format, path, connect, indexSize, 0);
    // Only ALREADY_EXISTS leads to another round; a successful create is returned as it is.
    if (hr != WINBIO_E_DATABASE_ALREADY_EXISTS) return FAILED(hr) ? Fail("storage CreateDatabase", hr) : hr;
  }
  // Reached after four rounds of open-not-found followed by create-already-exists.
  return Fail("storage CreateDatabase", WINBIO_E_DATABASE_LOCKED);
}

BiometricUnit::~BiometricUnit() { Close(); }

void BiometricUnit::Close() {
  // Makes Close idempotent: the destructor calls it again. After it, every operation refuses with
  // WINBIO_E_INVALID_DEVICE_STATE.
  if (closed_) return;
  closed_ = true;
  PWINBIO_PIPELINE p = &pipeline_;
  // Deactivate and PipelineCleanup in the order of start-up, for what was started.
  if (activated_ >= 1) WbioSensorDeactivate(p);
  if (activated_ >= 2) WbioEngineDeactivate(p);
  if (activated_ >= 3) WbioStorageDeactivate(p);
  if (initialised_ >= 1) WbioSensorPipelineCleanup(p);
  if (initialised_ >= 2) WbioEnginePipelineCleanup(p);
  if (initialised_ >= 3) WbioStoragePipelineCleanup(p);
  // The database is closed after every PipelineCleanup and before storage is detached.
  if (databaseOpen_) WbioStorageCloseDatabase(p);
  // Detach in reverse.
  if (attached_ >= 3) WbioStorageDetach(p);
  if (attached_ >= 2) WbioEngineDetach(p);
  if (attached_ >= 1) WbioSensorDetach(p);
  activated_ = initialised_ = attached_ = 0;
  databaseOpen_ = false;
  // Closes the reader handle whether it came from config.device or from CreateFileA, including
  // after a failed Open.
  if (p->SensorHandle != INVALID_HANDLE_VALUE) CloseHandle(p->SensorHandle);
  p->SensorHandle = INVALID_HANDLE_VALUE;
  // Interface pointers are cleared before the libraries holding the tables are unloaded.
  p->SensorInterface = nullptr;
  p->EngineInterface = nullptr;
  p->StorageInterface = nullptr;
  // Unload in reverse order of loading.
  while (!libraries_.empty()) libraries_.pop_back();
}

// Every operation starts here, so no state left by an earlier capture, enrollment or query carries
// over. The three results are ignored.
void BiometricUnit::ClearContexts() {
  WbioSensorClearContext(&pipeline_);
  WbioEngineClearContext(&pipeline_);
  WbioStorageClearContext(&pipeline_);
}

CaptureOutcome BiometricUnit::Capture(WINBIO_BIR_PURPOSE purpose) {
  CaptureOutcome out;
  if (closed_) {
    out.result = Fail("capture", WINBIO_E_INVALID_DEVICE_STATE);
    return out;
  }
  PWINBIO_PIPELINE p = &pipeline_;
  // Filled in by the sensor adapter; Capture waits on its hEvent.
  LPOVERLAPPED overlapped = nullptr;
  HRESULT hr = WbioSensorStartCapture(p, purpose, &overlapped);
  // A success that leaves no OVERLAPPED becomes E_POINTER, as there would be nothing to wait on.
  if (FAILED(hr) || !overlapped) {
    out.result = Fail("sensor StartCapture", FAILED(hr) ? hr : E_POINTER);
    return out;
  }
  // The callback runs once the capture has started and before the wait, which is when the user
  // should touch the sensor.
  if (config_.onCapturePending) config_.onCapturePending(purpose);
  // Any wait result other than signalled, whether a timeout or a failed wait, counts as a timeout
  // and cancels the capture.
  if (WaitForSingleObject(overlapped->hEvent, config_.captureTimeoutMs) != WAIT_OBJECT_0) {
    out.timedOut = true;
    WbioSensorCancel(p);
  }
  // Called even after a cancel, so the sensor finishes its pending request before anything else
  // uses it.
  hr = WbioSensorFinishCapture(p, &out.rejectDetail);
  if (out.timedOut && SUCCEEDED(hr)) hr = WINBIO_E_CANCELED;  // nothing was captured
  if (FAILED(hr)) {
    out.result = Fail("sensor FinishCapture", hr);
    return out;
  }
  // The raw sample goes to the engine. A failure here, such as a bad capture, is returned in
  // out.result together with the reject detail.
  hr = WbioSensorPushDataToEngine(p, purpose, WINBIO_DATA_FLAG_RAW, &out.rejectDetail);
  if (FAILED(hr)) Fail("sensor PushDataToEngine", hr);
  out.result = hr;
  return out;
}

unsigned BiometricUnit::SampleHint() {
  SIZE_T hint = 0;
  // A failed query gives 0, which Enroll then treats as no hint.
  if (FAILED(WbioEngineQuerySampleHint(&pipeline_, &hint))) return 0;
  return static_cast<unsigned>(hint);
}

HRESULT BiometricUnit::Enroll(const WINBIO_IDENTITY& identity, WINBIO_BIOMETRIC_SUBTYPE subFactor,
                              const std::function<void(const EnrollProgress&)>& progress, EnrollOutcome* outcome) {
  EnrollOutcome local;
  // out refers to the caller's outcome or a local one, so every later write has one target.
  EnrollOutcome& out = outcome ? *outcome : local;
  out = EnrollOutcome{};
  if (closed_) return Fail("enroll", WINBIO_E_INVALID_DEVICE_STATE);
  PWINBIO_PIPELINE p = &pipeline_;
  ClearContexts();

  WINBIO_EXTENDED_ENROLLMENT_PARAMETERS parameters{};
  parameters.Size = sizeof(parameters);
  parameters.SubFactor = subFactor;
  HRESULT hr = WbioEngineSetEnrollmentParameters(p, &parameters);
  // E_NOTIMPL is tolerated, so an engine without extended parameters still enrolls.
  if (FAILED(hr) && hr != E_NOTIMPL) return Fail("engine SetEnrollmentParameters", hr);
  hr = WbioEngineCreateEnrollment(p);
  if (FAILED(hr)) {
    // An engine may have opened the enrollment before it refused: close it either way.
    WbioEngineDiscardEnrollment(p);
    return Fail("engine CreateEnrollment", hr);
  }
  const unsigned needed = SampleHint();
  auto discard = [&](const char* step, HRESULT result) {
    WbioEngineDiscardEnrollment(p);
    return Fail(step, result);
  };

  // At least five captures per sample the engine asks for.
  const unsigned maxCaptures = std::max(config_.maxEnrollCaptures, 5 * needed);
  bool complete = false;
  // Ends only when UpdateEnrollment returns exactly S_OK. Other success codes, such as
  // WINBIO_I_MORE_DATA, count as accepted and continue.
  for (unsigned captures = 0; !complete; ++captures) {
    if (captures >= maxCaptures) return discard("enrollment captures", WINBIO_E_BAD_CAPTURE);
    EnrollProgress step;
    step.needed = needed;
    CaptureOutcome touch = Capture(WINBIO_PURPOSE_ENROLL);
    hr = touch.result;
    // Copied so UpdateEnrollment can overwrite it with its own reject detail.
    WINBIO_REJECT_DETAIL reject = touch.rejectDetail;
    if (SUCCEEDED(hr)) {
      hr = WbioEngineUpdateEnrollment(p, &reject);
      if (FAILED(hr)) Fail("engine UpdateEnrollment", hr);
    }
    step.result = hr;
    // WINBIO_E_BAD_CAPTURE, from the capture or from the engine, counts as a rejected touch and
    // the loop goes on. Any other failure ends the enrollment.
    if (hr == WINBIO_E_BAD_CAPTURE) {
      ++out.rejected;
      step.rejected = true;
      step.rejectDetail = reject;
    } else if (FAILED(hr)) {
      WbioEngineDiscardEnrollment(p);  // the failing step is recorded already
      return hr;
    } else {
      ++out.accepted;
      complete = hr == S_OK;
    }
    // progress is called after every capture, rejected or accepted.
    step.accepted = out.accepted;
    if (progress) progress(step);
  }

  // The touches are taken: a database that another process holds is waited for (the engine keeps its template
  // between tries), for lockedRetryMs from the first refusal.
  std::optional<DWORD> lockedSince;
  // Retries a step while it returns WINBIO_E_DATABASE_LOCKED. lockedSince is shared by both calls,
  // so the limit covers CheckForDuplicate and CommitEnrollment together. For example, with
  // lockedRetryMs 1000 and a first refusal at tick 5000, it retries every 100 ms and gives up on
  // the first refusal at or after tick 6000.
  auto whileLocked = [&](const std::function<HRESULT()>& step) {
    for (;;) {
      const HRESULT result = step();
      if (result != WINBIO_E_DATABASE_LOCKED) return result;
      const DWORD now = GetTickCount();
      if (!lockedSince) lockedSince = now;
      // Unsigned DWORD subtraction keeps the elapsed time right across a wrap of GetTickCount.
      if (now - *lockedSince >= config_.lockedRetryMs) return result;
      Sleep(kLockedRetryPauseMs);
    }
  };
  BOOLEAN duplicate = FALSE;
  hr = whileLocked([&] { return WbioEngineCheckForDuplicate(p, &out.duplicate, &out.duplicateSubFactor, &duplicate); });
  // E_NOTIMPL means the engine does not check, and the commit goes ahead.
  if (FAILED(hr) && hr != E_NOTIMPL) return discard("engine CheckForDuplicate", hr);
  // On a duplicate, out.duplicate and out.duplicateSubFactor keep the matching record for the
  // caller.
  if (SUCCEEDED(hr) && duplicate) return discard("engine CheckForDuplicate", WINBIO_E_DUPLICATE_ENROLLMENT);
  // Cleared when no duplicate was found, since the engine may have written into them anyway.
  out.duplicate = WINBIO_IDENTITY{};
  out.duplicateSubFactor = 0;

  // Room for the time of the record's last match, which an engine may keep in the payload.
  UCHAR payload[4] = {};
  // Copied because the commit takes a non-const identity.
  WINBIO_IDENTITY id = identity;
  hr = whileLocked([&] { return WbioEngineCommitEnrollment(p, &id, subFactor, payload, sizeof(payload)); });
  if (FAILED(hr)) return discard("engine CommitEnrollment", hr);
  // After a successful commit the enrollment is closed, so it is not discarded.
  return S_OK;
}

HRESULT BiometricUnit::Identify(WINBIO_IDENTITY* identity, WINBIO_BIOMETRIC_SUBTYPE* subFactor,
                                WINBIO_REJECT_DETAIL* reject) {
  if (!identity || !subFactor || !reject) return E_POINTER;
  *identity = WINBIO_IDENTITY{};
  *subFactor = 0;
  *reject = 0;
  if (closed_) return Fail("identify", WINBIO_E_INVALID_DEVICE_STATE);
  ClearContexts();
  CaptureOutcome touch = Capture(WINBIO_PURPOSE_IDENTIFY);
  *reject = touch.rejectDetail;
  // A capture failure is returned as it is; Capture has already recorded its step.
  if (FAILED(touch.result)) return touch.result;
  // Filled in by the engine and not used further here.
  PUCHAR payload = nullptr;
  SIZE_T payloadSize = 0;
  PUCHAR hash = nullptr;
  SIZE_T hashSize = 0;
  HRESULT hr =
      WbioEngineIdentifyFeatureSet(&pipeline_, identity, subFactor, &payload, &payloadSize, &hash, &hashSize, reject);
  if (FAILED(hr)) Fail("engine IdentifyFeatureSet", hr);
  return hr;
}

HRESULT BiometricUnit::Verify(const WINBIO_IDENTITY& identity, WINBIO_BIOMETRIC_SUBTYPE subFactor, bool* match,
                              WINBIO_REJECT_DETAIL* reject) {
  if (!match || !reject) return E_POINTER;
  *match = false;
  *reject = 0;
  if (closed_) return Fail("verify", WINBIO_E_INVALID_DEVICE_STATE);
  ClearContexts();
  CaptureOutcome touch = Capture(WINBIO_PURPOSE_VERIFY);
  *reject = touch.rejectDetail;
  if (FAILED(touch.result)) return touch.result;
  WINBIO_IDENTITY id = identity;
  BOOLEAN matched = FALSE;
  PUCHAR payload = nullptr;
  SIZE_T payloadSize = 0;
  PUCHAR hash = nullptr;
  SIZE_T hashSize = 0;
  HRESULT hr = WbioEngineVerifyFeatureSet(&pipeline_, &id, subFactor, &matched, &payload, &payloadSize, &hash,
                                          &hashSize, reject);
  // On failure *match stays false, while *reject carries what the engine reported.
  if (FAILED(hr)) return Fail("engine VerifyFeatureSet", hr);
  *match = matched != FALSE;
  return hr;
}

HRESULT BiometricUnit::Delete(const WINBIO_IDENTITY& identity, WINBIO_BIOMETRIC_SUBTYPE subFactor) {
  if (closed_) return Fail("delete", WINBIO_E_INVALID_DEVICE_STATE);
  ClearContexts();
  WINBIO_IDENTITY id = identity;
  // Copied because the storage call takes a non-const identity.
  HRESULT hr = WbioStorageDeleteRecord(&pipeline_, &id, subFactor);
  if (FAILED(hr)) Fail("storage DeleteRecord", hr);
  return hr;
}

HRESULT BiometricUnit::List(std::vector<RecordInfo>* records) {
  if (!records) return E_POINTER;
  records->clear();
  if (closed_) return Fail("list", WINBIO_E_INVALID_DEVICE_STATE);
  ClearContexts();
  PWINBIO_PIPELINE p = &pipeline_;
  // WINBIO_SUBTYPE_ANY with no content selects every record in the database.
  HRESULT hr = WbioStorageQueryByContent(p, WINBIO_SUBTYPE_ANY, nullptr, 0);
  // An empty database is a success with an empty list.
  if (hr == WINBIO_E_DATABASE_NO_RESULTS) return S_OK;
  if (FAILED(hr)) return Fail("storage QueryByContent", hr);
  SIZE_T count = 0;
  hr = WbioStorageGetRecordCount(p, &count);
  if (hr == WINBIO_E_DATABASE_NO_RESULTS || (SUCCEEDED(hr) && count == 0)) return S_OK;
  if (FAILED(hr)) return Fail("storage GetRecordCount", hr);
  hr = WbioStorageFirstRecord(p);
  if (FAILED(hr)) return Fail("storage FirstRecord", hr);
  // Reads at most count records; WINBIO_E_DATABASE_NO_MORE_RECORDS ends the walk early.
  for (SIZE_T i = 0; i < count; ++i) {
    WINBIO_STORAGE_RECORD record{};
    hr = WbioStorageGetCurrentRecord(p, &record);
    if (FAILED(hr)) return Fail("storage GetCurrentRecord", hr);
    RecordInfo info;
    // A record without an identity is listed with a default identity.
    if (record.Identity) info.identity = *record.Identity;
    info.subFactor = record.SubFactor;
    records->push_back(info);
    hr = WbioStorageNextRecord(p);
    if (hr == WINBIO_E_DATABASE_NO_MORE_RECORDS) break;
    if (FAILED(hr)) return Fail("storage NextRecord", hr);
  }
  // Cleared only on success; early returns leave the query context for the next ClearContexts.
  WbioStorageClearContext(p);
  return S_OK;
}

// All three adapters are told even after one fails; the first failure is recorded and returned.
// For example, if engine and storage both fail, failure_ names the engine step and the engine's
// result is returned.
HRESULT BiometricUnit::NotifyPower(ULONG powerEvent) {
  if (closed_) return Fail("power", WINBIO_E_INVALID_DEVICE_STATE);
  PWINBIO_PIPELINE p = &pipeline_;
  HRESULT first = S_OK;
  auto note = [&](const char* step, HRESULT hr) {
    if (FAILED(hr) && SUCCEEDED(first)) first = Fail(step, hr);
  };
  note("sensor NotifyPowerChange", WbioSensorNotifyPowerChange(p, powerEvent));
  note("engine NotifyPowerChange", WbioEngineNotifyPowerChange(p, powerEvent));
  note("storage NotifyPowerChange", WbioStorageNotifyPowerChange(p, powerEvent));
  return first;
}

// ---- Text helpers ----

bool ParseGuid(const std::string& text, GUID* guid) {
  std::string t = text;
  // Braces are optional: a 38-character form in braces is reduced to the bare 36 characters.
  if (t.size() == 38 && t.front() == '{' && t.back() == '}') t = t.substr(1, 36);
  // Dashes are checked by position before parsing.
  if (t.size() != 36 || t[8] != '-' || t[13] != '-' || t[18] != '-' || t[23] != '-') return false;
  unsigned long parts[11];
  char tail = 0;
  // If anything followed the last hex pair, the trailing %c would raise the count to 12.
  if (std::sscanf(t.c_str(), "%8lx-%4lx-%4lx-%2lx%2lx-%2lx%2lx%2lx%2lx%2lx%2lx%c", &parts[0], &parts[1], &parts[2],
                  &parts[3], &parts[4], &parts[5], &parts[6], &parts[7], &parts[8], &parts[9], &parts[10],
                  &tail) != 11) {
    return false;
  }
  // %lx would also accept a sign or a space inside a field, so each character must be a hex digit
  // or a dash.
  for (char c : t) {
    if (c != '-' && !std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  // *guid is written only after all checks pass, so a failed parse leaves it unchanged.
  guid->Data1 = static_cast<ULONG>(parts[0]);
  guid->Data2 = static_cast<USHORT>(parts[1]);
  guid->Data3 = static_cast<USHORT>(parts[2]);
  for (int i = 0; i < 8; ++i) guid->Data4[i] = static_cast<UCHAR>(parts[3 + i]);
  return true;
}

std::string GuidText(const GUID& g) {
  // 38 characters with braces plus the terminator fit in 40.
  char text[40];
  std::snprintf(text, sizeof(text), "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                static_cast<unsigned>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3],
                g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return text;
}

std::string IdentityText(const WINBIO_IDENTITY& identity) {
  switch (identity.Type) {
    case WINBIO_ID_TYPE_NULL: return "(none)";
    case WINBIO_ID_TYPE_WILDCARD: return "(any)";
    case WINBIO_ID_TYPE_GUID: return GuidText(identity.Value.TemplateGuid);
    default: {
      // Every type other than null, wildcard and GUID is printed as lowercase hex. A SID gets
      // "sid:"; any other type is read as a secure id and gets "id:".
      std::string text = identity.Type == WINBIO_ID_TYPE_SID ? "sid:" : "id:";
      // The SID's own Size is capped at the buffer's size, so the loop never reads past Data.
      const ULONG size = identity.Type == WINBIO_ID_TYPE_SID
                             ? std::min<ULONG>(identity.Value.AccountSid.Size, WINBIO_ACCOUNT_SID_MAX_SIZE)
                             : WINBIO_SECURE_ID_SIZE;
      const UCHAR* bytes =
          identity.Type == WINBIO_ID_TYPE_SID ? identity.Value.AccountSid.Data : identity.Value.SecureId;
      char hex[3];
      for (ULONG i = 0; i < size; ++i) {
        std::snprintf(hex, sizeof(hex), "%02x", bytes[i]);
        text += hex;
      }
      return text;
    }
  }
}

std::string ResultName(HRESULT hr) {
  struct Name {
    DWORD code;
    const char* text;
  };
// Makes each entry's text the constant's own name.
#define NAMED(code) \
  Name { static_cast<DWORD>(code), #code }
  // Every result code of the framework and the platform, whole.
  static const Name kResults[] = {
      NAMED(S_OK),
      NAMED(S_FALSE),
      NAMED(WINBIO_I_MORE_DATA),
      NAMED(E_NOTIMPL),
      NAMED(E_NOINTERFACE),
      NAMED(E_POINTER),
      NAMED(E_ABORT),
      NAMED(E_FAIL),
      NAMED(E_UNEXPECTED),
      NAMED(E_ACCESSDENIED),
      NAMED(E_HANDLE),
      NAMED(E_OUTOFMEMORY),
      NAMED(E_INVALIDARG),
      NAMED(WINBIO_E_UNKNOWN_ID),
      NAMED(WINBIO_E_CANCELED),
      NAMED(WINBIO_E_NO_MATCH),
      NAMED(WINBIO_E_ENROLLMENT_IN_PROGRESS),
      NAMED(WINBIO_E_BAD_CAPTURE),
      NAMED(WINBIO_E_INVALID_CONTROL_CODE),
      NAMED(WINBIO_E_DATA_COLLECTION_IN_PROGRESS),
      NAMED(WINBIO_E_UNSUPPORTED_DATA_FORMAT),
      NAMED(WINBIO_E_UNSUPPORTED_DATA_TYPE),
      NAMED(WINBIO_E_UNSUPPORTED_PURPOSE),
      NAMED(WINBIO_E_INVALID_DEVICE_STATE),
      NAMED(WINBIO_E_DEVICE_BUSY),
      NAMED(WINBIO_E_DATABASE_CANT_CREATE),
      NAMED(WINBIO_E_DATABASE_CANT_OPEN),
      NAMED(WINBIO_E_DATABASE_CANT_CLOSE),
      NAMED(WINBIO_E_DATABASE_CANT_ERASE),
      NAMED(WINBIO_E_DATABASE_CANT_FIND),
      NAMED(WINBIO_E_DATABASE_ALREADY_EXISTS),
      NAMED(WINBIO_E_DATABASE_FULL),
      NAMED(WINBIO_E_DATABASE_LOCKED),
      NAMED(WINBIO_E_DATABASE_CORRUPTED),
      NAMED(WINBIO_E_DATABASE_NO_SUCH_RECORD),
      NAMED(WINBIO_E_DUPLICATE_ENROLLMENT),
      NAMED(WINBIO_E_DATABASE_READ_ERROR),
      NAMED(WINBIO_E_DATABASE_WRITE_ERROR),
      NAMED(WINBIO_E_DATABASE_NO_RESULTS),
      NAMED(WINBIO_E_DATABASE_NO_MORE_RECORDS),
      NAMED(WINBIO_E_DATABASE_BAD_INDEX_VECTOR),
      NAMED(WINBIO_E_NO_CAPTURE_DATA),
      NAMED(WINBIO_E_INVALID_OPERATION),
      NAMED(WINBIO_E_CONFIGURATION_FAILURE),
      NAMED(WINBIO_E_DEVICE_FAILURE),
      NAMED(WINBIO_E_INVALID_KEY_IDENTIFIER),
      NAMED(WINBIO_E_KEY_CREATION_FAILED),
      NAMED(WINBIO_E_KEY_IDENTIFIER_BUFFER_TOO_SMALL),
  };
  // Win32 errors and NTSTATUS values that reach a result as HRESULT_FROM_WIN32 (a driver request or a file that
  // failed) or HRESULT_FROM_NT (a cryptography call that failed).
  static const Name kWin32[] = {
      NAMED(ERROR_INVALID_FUNCTION),
      NAMED(ERROR_FILE_NOT_FOUND),
      NAMED(ERROR_PATH_NOT_FOUND),
      NAMED(ERROR_TOO_MANY_OPEN_FILES),
      NAMED(ERROR_ACCESS_DENIED),
      NAMED(ERROR_INVALID_HANDLE),
      NAMED(ERROR_NOT_ENOUGH_MEMORY),
      NAMED(ERROR_INVALID_DATA),
      NAMED(ERROR_OUTOFMEMORY),
      NAMED(ERROR_WRITE_PROTECT),
      NAMED(ERROR_NOT_READY),
      NAMED(ERROR_WRITE_FAULT),
      NAMED(ERROR_READ_FAULT),
      NAMED(ERROR_GEN_FAILURE),
      NAMED(ERROR_SHARING_VIOLATION),
      NAMED(ERROR_LOCK_VIOLATION),
      NAMED(ERROR_HANDLE_EOF),
      NAMED(ERROR_NOT_SUPPORTED),
      NAMED(ERROR_FILE_EXISTS),
      NAMED(ERROR_INVALID_PARAMETER),
      NAMED(ERROR_DISK_FULL),
      NAMED(ERROR_INSUFFICIENT_BUFFER),
      NAMED(ERROR_NEGATIVE_SEEK),
      NAMED(ERROR_DIR_NOT_EMPTY),
      NAMED(ERROR_NOT_LOCKED),
      NAMED(ERROR_BAD_PATHNAME),
      NAMED(ERROR_ALREADY_EXISTS),
      NAMED(ERROR_FILENAME_EXCED_RANGE),
      NAMED(ERROR_FILE_TOO_LARGE),
      NAMED(ERROR_MORE_DATA),
      NAMED(ERROR_NO_MORE_ITEMS),
      NAMED(ERROR_NOT_OWNER),
      NAMED(ERROR_STOPPED_ON_SYMLINK),
      NAMED(ERROR_OPERATION_ABORTED),
      NAMED(ERROR_IO_INCOMPLETE),
      NAMED(ERROR_IO_PENDING),
      NAMED(ERROR_NOACCESS),
      NAMED(ERROR_INVALID_FLAGS),
      NAMED(ERROR_NO_UNICODE_TRANSLATION),
      NAMED(ERROR_DEVICE_NOT_CONNECTED),
      NAMED(ERROR_NOT_FOUND),
      NAMED(ERROR_UNABLE_TO_REMOVE_REPLACED),
      NAMED(ERROR_UNABLE_TO_MOVE_REPLACEMENT),
      NAMED(ERROR_CANCELLED),
      NAMED(ERROR_TIMEOUT),
  };
  static const Name kStatus[] = {
      NAMED(STATUS_TIMEOUT),
      NAMED(STATUS_PENDING),
      NAMED(STATUS_BUFFER_OVERFLOW),
      NAMED(STATUS_UNSUCCESSFUL),
      NAMED(STATUS_NOT_IMPLEMENTED),
      NAMED(STATUS_INVALID_HANDLE),
      NAMED(STATUS_INVALID_PARAMETER),
      NAMED(STATUS_NO_SUCH_DEVICE),
      NAMED(STATUS_NO_MEMORY),
      NAMED(STATUS_BUFFER_TOO_SMALL),
      NAMED(STATUS_DATA_ERROR),
      NAMED(STATUS_INSUFFICIENT_RESOURCES),
      NAMED(STATUS_IO_TIMEOUT),
      NAMED(STATUS_NOT_SUPPORTED),
      NAMED(STATUS_INTERNAL_ERROR),
      NAMED(STATUS_CANCELLED),
      NAMED(STATUS_INVALID_DEVICE_STATE),
      NAMED(STATUS_DEVICE_PROTOCOL_ERROR),
      NAMED(STATUS_INVALID_BUFFER_SIZE),
      NAMED(STATUS_NOT_FOUND),
      NAMED(STATUS_FAIL_CHECK),
  };
#undef NAMED
  const auto code = static_cast<DWORD>(hr);
  auto find = [](const auto& names, DWORD wanted) -> const char* {
    for (const Name& n : names) {
      if (n.code == wanted) return n.text;
    }
    return nullptr;
  };
  // Exact codes are tried first. E_ACCESSDENIED equals HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED), so
  // that value is named E_ACCESSDENIED, not wrapped.
  if (const char* name = find(kResults, code)) return name;
  // For a failed Win32-facility result, the low 16 bits are looked up, giving text such as
  // "HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION)".
  if (FAILED(hr) && HRESULT_FACILITY(hr) == FACILITY_WIN32) {
    if (const char* name = find(kWin32, HRESULT_CODE(hr))) return std::string("HRESULT_FROM_WIN32(") + name + ")";
  }
  // With the NT bit set, the value without that bit is looked up as an NTSTATUS.
  if (code & FACILITY_NT_BIT) {
    if (const char* name = find(kStatus, code & ~FACILITY_NT_BIT)) return std::string("HRESULT_FROM_NT(") + name + ")";
  }
  // Anything unnamed is printed as 0x followed by eight hex digits, which fits the 16 bytes.
  char text[16];
  std::snprintf(text, sizeof(text), "0x%08X", static_cast<unsigned>(hr));
  return text;
}

const char* RejectHint(WINBIO_REJECT_DETAIL detail) {
  // Each hint names the correction, the opposite of the fault: a finger too high is told to move
  // down. Details not listed get the general hint.
  switch (detail) {
    case WINBIO_FP_TOO_HIGH: return "move the finger down a little";
    case WINBIO_FP_TOO_LOW: return "move the finger up a little";
    case WINBIO_FP_TOO_LEFT: return "move the finger to the right a little";
    case WINBIO_FP_TOO_RIGHT: return "move the finger to the left a little";
    case WINBIO_FP_TOO_FAST: return "hold the finger still a little longer";
    case WINBIO_FP_POOR_QUALITY: return "press the finger flat on the sensor";
    case WINBIO_FP_TOO_SHORT: return "cover more of the sensor";
    default: return "touch the sensor again";
  }
}

}  // namespace wbiohost
