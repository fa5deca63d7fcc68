// Small adapter libraries for the host's tests, built three times: FAKE_ROLE 1 = sensor, 2 = engine,
// 3 = storage. They behave like a tiny secure pipeline: a touch carries a finger label, the engine enrolls in
// three touches and keeps one record per finger whose template is the label, the storage keeps records in memory
// per database path (for the life of the process).
//
// Every call is written to the debugger output as "fake <role>.<operation>" so that a test reads the order in
// which the host called the adapters. FakeControl(what, value) steers them:
//   sensor:  "touch" (label) puts a finger on; "reject" (detail) a refused touch; "busy" (0/1) StartCapture busy
//   engine, storage: "fail:<Operation>" (HRESULT) makes that operation fail with that result;
//   "report:<Operation>:<text>" (event type) makes it write that event-log record first (source "fakeAdapter"); "reset"
//   storage: "raced" (count) the next creations find the database made by another process a moment before
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/windows.h"
#include "platform/winbio.h"
#include "platform/winbio_sample.h"

#ifndef FAKE_ROLE
#error FAKE_ROLE must be 1, 2 or 3
#endif

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The role is picked at compile time. This ternary and the #if chain below both treat any
// FAKE_ROLE other than 1 or 2 as storage.
const char* const kRole = FAKE_ROLE == 1 ? "sensor" : FAKE_ROLE == 2 ? "engine" : "storage";

// For example, the engine build calling Note("Attach") writes "fake engine.Attach" followed by a
// newline.
void Note(const char* operation) {
  std::string line = std::string("fake ") + kRole + "." + operation + "\n";
  OutputDebugStringA(line.c_str());
}

// Keyed by the operation name exactly as ENTER stringifies it. The stored result is returned on
// every call until "reset" or a new "fail:" for that operation.
std::map<std::string, HRESULT> g_failures;
std::map<std::string, long> g_locked;  // calls still to answer WINBIO_E_DATABASE_LOCKED
// Event-log records an operation writes (type and text), as an adapter tells why it refuses.
std::multimap<std::string, std::pair<WORD, std::string> > g_reports;

// The result an operation is steered to (S_OK when none); its event-log records are written first.
HRESULT Steered(const char* operation) {
  // Every queued record for the operation is written on each call and before the locked or failure
  // decision, so the record appears even when the call then succeeds. Each record opens and closes
  // its own event source.
  for (auto [it, end] = g_reports.equal_range(operation); it != end; ++it) {
    HANDLE source = RegisterEventSourceA(nullptr, "fakeAdapter");
    LPCSTR text = it->second.second.c_str();
    ReportEventA(source, it->second.first, 0, 1, nullptr, 1, 0, &text, nullptr);
    DeregisterEventSource(source);
  }
  // A lock count wins over a failure. For example, "locked:OpenDatabase" with value 2 makes two
  // calls return WINBIO_E_DATABASE_LOCKED, after which any "fail:OpenDatabase" result or S_OK
  // applies.
  if (auto locked = g_locked.find(operation); locked != g_locked.end() && locked->second > 0) {
    --locked->second;
    return WINBIO_E_DATABASE_LOCKED;
  }
  auto it = g_failures.find(operation);
  return it == g_failures.end() ? S_OK : it->second;
}

// The call is noted before steering, so the debugger log shows it even when it is made to fail. A
// failing steered result returns from the enclosing adapter function, while success codes fall
// through to its body.
#define ENTER(op) \
  Note(#op);      \
  if (HRESULT steered = Steered(#op); FAILED(steered)) return steered;

// A null pipeline gives E_POINTER. Otherwise the lifecycle slots do nothing.
HRESULT Pipeline(PWINBIO_PIPELINE p) { return p ? S_OK : E_POINTER; }

// The lifecycle slots every fake answers alike (the engine has a PipelineInit of its own).
HRESULT Power(PWINBIO_PIPELINE p, ULONG) {
  ENTER(NotifyPowerChange);
  return Pipeline(p);
}
HRESULT PipelineInitAny(PWINBIO_PIPELINE p) {
  ENTER(PipelineInit);
  return Pipeline(p);
}
HRESULT PipelineCleanup(PWINBIO_PIPELINE p) {
  ENTER(PipelineCleanup);
  return Pipeline(p);
}
HRESULT Activate(PWINBIO_PIPELINE p) {
  ENTER(Activate);
  return Pipeline(p);
}
HRESULT Deactivate(PWINBIO_PIPELINE p) {
  ENTER(Deactivate);
  return Pipeline(p);
}

// "fail:<Operation>" (value: the result), "locked:<Operation>" (value: how many calls find the database held by
// another process), "report:<Operation>:<text>" (value: the event type) and the failure part of "reset", for every
// role.
void ControlFailures(const std::string& what, long value) {
  // "reset" matches none of the prefixes below, so it only clears the three maps.
  if (what == "reset") {
    g_failures.clear();
    g_locked.clear();
    g_reports.clear();
  }
  // The operation runs from index 7 up to the next colon, and the text is the rest. For example,
  // "report:AddRecord:disk full" with value 1 queues type 1 and text "disk full" under
  // "AddRecord".
  if (what.rfind("report:", 0) == 0) {
    const std::size_t colon = what.find(':', 7);
    g_reports.emplace(what.substr(7, colon - 7), std::make_pair(static_cast<WORD>(value), what.substr(colon + 1)));
  }
  // The value is cast to HRESULT. A success code stored here does not stop ENTER, so the operation
  // body still runs.
  if (what.rfind("fail:", 0) == 0) g_failures[what.substr(5)] = static_cast<HRESULT>(value);
  if (what.rfind("locked:", 0) == 0) g_locked[what.substr(7)] = value;
}

// The library's interface query, handing out its table g_table.
#define FAKE_QUERY(Export, Table)         \
  FAKE_EXPORT HRESULT Export(Table** t) { \
    *t = &g_table;                        \
    return S_OK;                          \
  }

// The head of a table and its lifecycle slots.
template <class Table>
void FillCommon(Table& t, USHORT major, ULONG type, const GUID& id) {
  // The minor version is 0. Size is sizeof the concrete table type, so the host's size check sees
  // this build's own table size.
  t.Version = {major, 0};
  t.Type = type;
  t.Size = sizeof(t);
  t.AdapterId = id;
  // All three roles get these lifecycle slots. The engine table replaces PipelineInit afterwards.
  t.NotifyPowerChange = Power;
  t.PipelineInit = PipelineInitAny;
  t.PipelineCleanup = PipelineCleanup;
  t.Activate = Activate;
  t.Deactivate = Deactivate;
}

}  // namespace

#if FAKE_ROLE == 1
// ---------------------------------------------------------------- sensor
struct WINBIO_SENSOR_CONTEXT {
  // Its event is manual-reset. It is signalled when a touch is delivered or the capture is
  // cancelled, which wakes the host waiting on the overlapped capture.
  OVERLAPPED overlapped;
  // This is true from StartCapture until Deliver or Cancel ends the wait.
  bool pending;
  bool cancelled;
  bool haveTouch;
  int label;
  WINBIO_REJECT_DETAIL reject;
  // This receives the label's bytes in PushDataToEngine and is handed to the engine as the sample.
  UCHAR sample[4];
};

namespace {
struct Touch {
  int label;
  WINBIO_REJECT_DETAIL reject;  // non-zero: refused
};
// A first-in, first-out queue shared by every sensor context in the process. Each delivery
// consumes one touch.
std::deque<Touch> g_touches;
bool g_busy = false;
// The one context waiting for a touch. Deliver and Cancel clear it when the wait ends.
WINBIO_SENSOR_CONTEXT* g_pending = nullptr;

// This does nothing unless a capture is waiting and a touch is queued. A touch queued before
// StartCapture is therefore consumed at start, and one queued during the wait is handed over by
// FakeControl.
void Deliver(WINBIO_SENSOR_CONTEXT* c) {
  if (!c || !c->pending || g_touches.empty()) return;
  Touch t = g_touches.front();
  g_touches.pop_front();
  c->haveTouch = true;
  c->label = t.label;
  c->reject = t.reject;
  c->pending = false;
  g_pending = nullptr;
  SetEvent(c->overlapped.hEvent);
}

HRESULT Attach(PWINBIO_PIPELINE p) {
  ENTER(Attach);
  // Value-initialisation zeroes every flag. The event starts unsignalled.
  auto* c = new WINBIO_SENSOR_CONTEXT{};
  c->overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  p->SensorContext = c;
  return S_OK;
}
HRESULT Detach(PWINBIO_PIPELINE p) {
  ENTER(Detach);
  // This is cleared first so a later FakeControl does not deliver to the context being deleted.
  if (g_pending == p->SensorContext) g_pending = nullptr;
  CloseHandle(p->SensorContext->overlapped.hEvent);
  delete p->SensorContext;
  p->SensorContext = nullptr;
  return S_OK;
}
HRESULT ClearContext(PWINBIO_PIPELINE p) {
  ENTER(ClearContext);
  p->SensorContext->haveTouch = false;
  return S_OK;
}
// The busy check comes before any state change, so a refused start leaves the previous context
// untouched.
HRESULT StartCapture(PWINBIO_PIPELINE p, WINBIO_BIR_PURPOSE, LPOVERLAPPED* ov) {
  ENTER(StartCapture);
  if (g_busy) return WINBIO_E_DEVICE_BUSY;
  auto* c = p->SensorContext;
  // A manual-reset event stays signalled from the previous capture unless it is reset here.
  ResetEvent(c->overlapped.hEvent);
  c->pending = true;
  c->cancelled = false;
  c->haveTouch = false;
  // Only one capture waits at a time. A start on another context replaces this pointer.
  g_pending = c;
  *ov = &c->overlapped;
  // If a touch is already queued, the capture completes before StartCapture returns and the event
  // is already set.
  Deliver(c);
  return S_OK;
}
HRESULT FinishCapture(PWINBIO_PIPELINE p, PWINBIO_REJECT_DETAIL reject) {
  ENTER(FinishCapture);
  auto* c = p->SensorContext;
  *reject = 0;
  // Checks run in this order: a cancelled capture, no touch yet (invalid state), then a refused
  // touch, which gives WINBIO_E_BAD_CAPTURE along with its detail.
  if (c->cancelled) return WINBIO_E_CANCELED;
  if (!c->haveTouch) return WINBIO_E_INVALID_DEVICE_STATE;
  *reject = c->reject;
  return c->reject ? WINBIO_E_BAD_CAPTURE : S_OK;
}
HRESULT Cancel(PWINBIO_PIPELINE p) {
  ENTER(Cancel);
  auto* c = p->SensorContext;
  if (c->pending) {
    c->pending = false;
    c->cancelled = true;
    g_pending = nullptr;
    SetEvent(c->overlapped.hEvent);
  }
  return S_OK;
}
HRESULT PushDataToEngine(PWINBIO_PIPELINE p, WINBIO_BIR_PURPOSE purpose, WINBIO_BIR_DATA_FLAGS,
                         PWINBIO_REJECT_DETAIL reject) {
  ENTER(PushDataToEngine);
  auto* c = p->SensorContext;
  // Only an accepted touch gives data. A refused or missing one gives WINBIO_E_NO_CAPTURE_DATA.
  if (!c->haveTouch || c->reject) return WINBIO_E_NO_CAPTURE_DATA;
  // Copies the first 4 bytes of the int label. The fake engine's Accept recognises a 4-byte sample
  // and reads it back as the label.
  std::memcpy(c->sample, &c->label, sizeof(c->sample));
  return WbioEngineAcceptSampleData(p, reinterpret_cast<PWINBIO_BIR>(c->sample), sizeof(c->sample), purpose, reject);
}

WINBIO_SENSOR_INTERFACE MakeTable() {
  WINBIO_SENSOR_INTERFACE t{};
  FillCommon(t, 6, WINBIO_ADAPTER_TYPE_SENSOR,
             GUID{0xA545298C, 0xEC34, 0x4306, {0x84, 0x12, 0x83, 0x12, 0x5D, 0xCA, 0xFA, 0xE1}});
  t.Attach = Attach;
  t.Detach = Detach;
  t.ClearContext = ClearContext;
  t.StartCapture = StartCapture;
  t.FinishCapture = FinishCapture;
  t.Cancel = Cancel;
  t.PushDataToEngine = PushDataToEngine;
  return t;
}
// Built once at library load. FAKE_QUERY hands out its address.
WINBIO_SENSOR_INTERFACE g_table = MakeTable();
}  // namespace

FAKE_QUERY(WbioQuerySensorInterface, WINBIO_SENSOR_INTERFACE)

FAKE_EXPORT void FakeControl(const char* what, long value) {
  const std::string w = what;
  if (w == "touch") {
    // "touch" queues an accepted touch with detail 0. "reject" queues label 0 with the given
    // non-zero detail.
    g_touches.push_back({static_cast<int>(value), 0});
  } else if (w == "reject") {
    g_touches.push_back({0, static_cast<WINBIO_REJECT_DETAIL>(value)});
  } else if (w == "busy") {
    g_busy = value != 0;
  } else if (w == "reset") {
    g_touches.clear();
    g_busy = false;
  }
  // Every command also reaches ControlFailures, so "fail:" and "report:" work for the sensor too,
  // and "reset" clears both kinds of state.
  ControlFailures(w, value);
  // After any command, a waiting capture gets the front touch if there is one. This lets a test
  // put a finger on while the host waits.
  Deliver(g_pending);
}

#elif FAKE_ROLE == 2
// ---------------------------------------------------------------- engine
struct WINBIO_ENGINE_CONTEXT {
  // This is set by CreateEnrollment and cleared by a successful commit, a discard or ClearContext.
  bool enrolling;
  // The number of accepted UpdateEnrollment calls since CreateEnrollment.
  unsigned touches;
  int label;
  // Set by AcceptSampleData and consumed by UpdateEnrollment, so each sample counts for at most
  // one touch.
  bool haveSample;
};

namespace {
// Also reported to the host as the sample hint.
constexpr unsigned kTouchesPerEnrollment = 3;

HRESULT Attach(PWINBIO_PIPELINE p) {
  ENTER(Attach);
  // Refuses a pipeline that already holds an engine context or an engine handle, so the host must
  // attach with EngineHandle still INVALID_HANDLE_VALUE.
  if (p->EngineContext || p->EngineHandle != INVALID_HANDLE_VALUE) return WINBIO_E_INVALID_DEVICE_STATE;
  p->EngineContext = new WINBIO_ENGINE_CONTEXT{};
  return S_OK;
}
HRESULT Detach(PWINBIO_PIPELINE p) {
  ENTER(Detach);
  delete p->EngineContext;
  p->EngineContext = nullptr;
  return S_OK;
}
HRESULT ClearContext(PWINBIO_PIPELINE p) {
  ENTER(ClearContext);
  p->EngineContext->enrolling = false;
  p->EngineContext->haveSample = false;
  return S_OK;
}
HRESULT IndexSize(PWINBIO_PIPELINE, PSIZE_T size) {
  ENTER(QueryIndexVectorSize);
  *size = 0;
  return S_OK;
}
HRESULT PreferredFormat(PWINBIO_PIPELINE, PWINBIO_REGISTERED_FORMAT format, PWINBIO_UUID vendor) {
  // Reports the ANSI 381 format with an all-zero vendor id.
  ENTER(QueryPreferredFormat);
  *format = {WINBIO_ANSI_381_FORMAT_OWNER, WINBIO_ANSI_381_FORMAT_TYPE};
  *vendor = GUID{};
  return S_OK;
}
HRESULT SampleHint(PWINBIO_PIPELINE, PSIZE_T hint) {
  ENTER(QuerySampleHint);
  *hint = kTouchesPerEnrollment;
  return S_OK;
}
// The fake sensor's sample is the label itself (4 bytes); a real sensor's sample carries the label as the first
// of its vendor bytes (after the 16-byte image record of the vendor block).
HRESULT Accept(PWINBIO_PIPELINE p, PWINBIO_BIR sample, SIZE_T size, WINBIO_BIR_PURPOSE, PWINBIO_REJECT_DETAIL r) {
  ENTER(AcceptSampleData);
  // A size of exactly 4 marks the fake sensor's sample. Any other size is parsed as a full sample.
  if (size == 4) {
    std::memcpy(&p->EngineContext->label, sample, 4);
  } else {
    if (size < sizeof(WINBIO_BIR)) return E_INVALIDARG;
    auto vendor = plat::winbio::SampleBlock(sample, size, sample->VendorDataBlock);
    // At least 17 bytes are needed so index 16 exists. A real sample's label is therefore one
    // byte, 0 to 255.
    if (vendor.size() < 17) return E_INVALIDARG;
    p->EngineContext->label = vendor[16];
  }
  p->EngineContext->haveSample = true;
  *r = 0;
  return S_OK;
}
HRESULT Create(PWINBIO_PIPELINE p) {
  ENTER(CreateEnrollment);
  p->EngineContext->enrolling = true;
  p->EngineContext->touches = 0;
  return S_OK;
}
HRESULT Update(PWINBIO_PIPELINE p, PWINBIO_REJECT_DETAIL r) {
  ENTER(UpdateEnrollment);
  auto* c = p->EngineContext;
  *r = 0;
  // Each update needs a fresh sample. With three accepted samples the updates return
  // WINBIO_I_MORE_DATA, WINBIO_I_MORE_DATA, then S_OK.
  if (!c->enrolling || !c->haveSample) return WINBIO_E_INVALID_DEVICE_STATE;
  c->haveSample = false;
  return ++c->touches < kTouchesPerEnrollment ? WINBIO_I_MORE_DATA : S_OK;
}
HRESULT SetParameters(PWINBIO_PIPELINE, PWINBIO_EXTENDED_ENROLLMENT_PARAMETERS) {
  ENTER(SetEnrollmentParameters);
  return S_OK;
}
HRESULT Discard(PWINBIO_PIPELINE p) {
  ENTER(DiscardEnrollment);
  p->EngineContext->enrolling = false;
  return S_OK;
}

// The stored record whose template is the label of the last sample.
HRESULT FindLabel(PWINBIO_PIPELINE p, WINBIO_IDENTITY* id, WINBIO_BIOMETRIC_SUBTYPE* sf) {
  // A query for any subtype loads the storage's result set. An empty database is reported as an
  // unknown identity rather than a storage error.
  HRESULT hr = WbioStorageQueryByContent(p, WINBIO_SUBTYPE_ANY, nullptr, 0);
  if (hr == WINBIO_E_DATABASE_NO_RESULTS) return WINBIO_E_UNKNOWN_ID;
  if (FAILED(hr)) return hr;
  SIZE_T count = 0;
  WbioStorageGetRecordCount(p, &count);
  if (FAILED(hr = WbioStorageFirstRecord(p))) return hr;
  for (SIZE_T i = 0; i < count; ++i) {
    WINBIO_STORAGE_RECORD r{};
    if (FAILED(hr = WbioStorageGetCurrentRecord(p, &r))) return hr;
    int label = 0;
    if (r.TemplateBlobSize == 4) std::memcpy(&label, r.TemplateBlob, 4);
    // The identity is copied out of the storage's record before the cursor moves on.
    if (label == p->EngineContext->label) {
      *id = *r.Identity;
      *sf = r.SubFactor;
      return S_OK;
    }
    WbioStorageNextRecord(p);
  }
  return WINBIO_E_UNKNOWN_ID;
}

HRESULT Duplicate(PWINBIO_PIPELINE p, PWINBIO_IDENTITY id, PWINBIO_BIOMETRIC_SUBTYPE sf, PBOOLEAN dup) {
  ENTER(CheckForDuplicate);
  HRESULT hr = FindLabel(p, id, sf);
  *dup = SUCCEEDED(hr);
  // Finding the label means a duplicate, and not finding it is not an error. Both give S_OK with
  // *dup telling which case occurred.
  return hr == WINBIO_E_UNKNOWN_ID || SUCCEEDED(hr) ? S_OK : hr;
}
HRESULT Commit(PWINBIO_PIPELINE p, PWINBIO_IDENTITY id, WINBIO_BIOMETRIC_SUBTYPE sf, PUCHAR payload, SIZE_T size) {
  ENTER(CommitEnrollment);
  auto* c = p->EngineContext;
  // A commit needs an enrollment in progress that has reached three accepted touches.
  if (!c->enrolling || c->touches < kTouchesPerEnrollment) return WINBIO_E_INVALID_DEVICE_STATE;
  WINBIO_STORAGE_RECORD r{};
  r.Identity = id;
  r.SubFactor = sf;
  // The template is the 4 bytes of the context's label. The fake storage's Add copies them into
  // its own vector.
  r.TemplateBlob = reinterpret_cast<PUCHAR>(&c->label);
  r.TemplateBlobSize = 4;
  r.PayloadBlob = payload;
  r.PayloadBlobSize = size;
  HRESULT hr = WbioStorageAddRecord(p, &r);
  // On failure the enrollment stays open, so the host can retry the commit or discard it.
  if (SUCCEEDED(hr)) c->enrolling = false;
  return hr;
}
HRESULT Identify(PWINBIO_PIPELINE p, PWINBIO_IDENTITY id, PWINBIO_BIOMETRIC_SUBTYPE sf, PUCHAR*, PSIZE_T, PUCHAR*,
                 PSIZE_T, PWINBIO_REJECT_DETAIL r) {
  ENTER(IdentifyFeatureSet);
  *r = 0;
  // Identification is refused while an enrollment is open.
  if (p->EngineContext->enrolling) return WINBIO_E_ENROLLMENT_IN_PROGRESS;
  return FindLabel(p, id, sf);
}
HRESULT Verify(PWINBIO_PIPELINE p, PWINBIO_IDENTITY id, WINBIO_BIOMETRIC_SUBTYPE sf, PBOOLEAN match, PUCHAR*, PSIZE_T,
               PUCHAR*, PSIZE_T, PWINBIO_REJECT_DETAIL r) {
  ENTER(VerifyFeatureSet);
  *r = 0;
  *match = FALSE;
  WINBIO_IDENTITY found{};
  WINBIO_BIOMETRIC_SUBTYPE foundSf = 0;
  HRESULT hr = FindLabel(p, &found, &foundSf);
  // A label found under no record becomes a no-match. A found record matches only when its
  // identity bytes and sub-factor both equal the given ones.
  if (hr == WINBIO_E_UNKNOWN_ID) return WINBIO_E_NO_MATCH;
  if (FAILED(hr)) return hr;
  *match = std::memcmp(&found, id, sizeof(found)) == 0 && foundSf == sf;
  return S_OK;
}
HRESULT PipelineInit(PWINBIO_PIPELINE p) {
  ENTER(PipelineInit);
  // Like the secure engine, which resynchronises storage here: the database must be open.
  return p->StorageHandle == INVALID_HANDLE_VALUE ? WINBIO_E_INVALID_DEVICE_STATE : S_OK;
}

WINBIO_ENGINE_INTERFACE MakeTable() {
  WINBIO_ENGINE_INTERFACE t{};
  FillCommon(t, 6, WINBIO_ADAPTER_TYPE_ENGINE,
             GUID{0xBE076D74, 0x0D8E, 0x4C39, {0xAB, 0x47, 0x8C, 0x97, 0x74, 0x3B, 0xE9, 0x0C}});
  // Overrides the common PipelineInit that FillCommon set, so the engine's init can insist that
  // the database is already open.
  t.PipelineInit = PipelineInit;
  t.Attach = Attach;
  t.Detach = Detach;
  t.ClearContext = ClearContext;
  t.QueryIndexVectorSize = IndexSize;
  t.QuerySampleHint = SampleHint;
  t.QueryPreferredFormat = PreferredFormat;
  t.AcceptSampleData = Accept;
  t.CreateEnrollment = Create;
  t.UpdateEnrollment = Update;
  t.SetEnrollmentParameters = SetParameters;
  t.CheckForDuplicate = Duplicate;
  t.CommitEnrollment = Commit;
  t.DiscardEnrollment = Discard;
  t.IdentifyFeatureSet = Identify;
  t.VerifyFeatureSet = Verify;
  return t;
}
WINBIO_ENGINE_INTERFACE g_table = MakeTable();
}  // namespace

FAKE_QUERY(WbioQueryEngineInterface, WINBIO_ENGINE_INTERFACE)

FAKE_EXPORT void FakeControl(const char* what, long value) { ControlFailures(what, value); }

#else
// ---------------------------------------------------------------- storage
namespace {
struct Record {
  WINBIO_IDENTITY identity;
  WINBIO_BIOMETRIC_SUBTYPE subFactor;
  std::vector<UCHAR> templ;
};
// Keyed by the exact path. It survives Close and Detach and is shared by every pipeline using this
// library in the process.
std::map<std::u16string, std::vector<Record> > g_databases;
// The handle value this storage writes on open. Db compares the pipeline's handle against it.
HANDLE const kOpen = reinterpret_cast<HANDLE>(0x5107);
long g_raced = 0;  // creations still to find the database made by another process a moment before
}  // namespace

struct WINBIO_STORAGE_CONTEXT {
  std::u16string path;
  std::vector<Record> results;
  std::size_t cursor = 0;
  bool haveResults = false;
  // The buffer whose address GetCurrentRecord hands out. It holds the last identity read until the
  // next read or Detach.
  WINBIO_IDENTITY currentIdentity{};
};

namespace {
// Gives no database unless the pipeline's handle is kOpen. Otherwise it returns the vector for the
// context's path.
std::vector<Record>* Db(PWINBIO_PIPELINE p) {
  if (p->StorageHandle != kOpen) return nullptr;
  return &g_databases[p->StorageContext->path];
}
bool Same(const WINBIO_IDENTITY& a, const WINBIO_IDENTITY& b) { return std::memcmp(&a, &b, sizeof(a)) == 0; }

HRESULT Attach(PWINBIO_PIPELINE p) {
  ENTER(Attach);
  p->StorageContext = new WINBIO_STORAGE_CONTEXT{};
  return S_OK;
}
HRESULT Detach(PWINBIO_PIPELINE p) {
  ENTER(Detach);
  delete p->StorageContext;
  p->StorageContext = nullptr;
  return S_OK;
}
HRESULT ClearContext(PWINBIO_PIPELINE p) {
  ENTER(ClearContext);
  p->StorageContext->results.clear();
  p->StorageContext->haveResults = false;
  return S_OK;
}
HRESULT Create(PWINBIO_PIPELINE p, PWINBIO_UUID, WINBIO_BIOMETRIC_TYPE, PWINBIO_UUID, LPCWSTR path, LPCWSTR, SIZE_T,
               SIZE_T) {
  ENTER(CreateDatabase);
  // The path becomes the map key as given, so two spellings of one path are two databases.
  std::u16string name(reinterpret_cast<const char16_t*>(path));
  // A raced creation first makes the entry, then the existence check below returns
  // WINBIO_E_DATABASE_ALREADY_EXISTS. For example, with "raced" 1 the first Create fails that way,
  // while a following Open of the same path succeeds.
  if (g_raced > 0) {
    --g_raced;
    g_databases[name];
  }
  if (g_databases.count(name)) return WINBIO_E_DATABASE_ALREADY_EXISTS;
  g_databases[name];
  p->StorageContext->path = name;
  p->StorageHandle = kOpen;
  return S_OK;
}
HRESULT Open(PWINBIO_PIPELINE p, PWINBIO_UUID, LPCWSTR path, LPCWSTR connect) {
  ENTER(OpenDatabase);
  // The connect string must be present, though its contents are not used.
  if (!connect) return E_POINTER;
  std::u16string name(reinterpret_cast<const char16_t*>(path));
  if (!g_databases.count(name)) return WINBIO_E_DATABASE_CANT_FIND;
  p->StorageContext->path = name;
  p->StorageHandle = kOpen;
  return S_OK;
}
HRESULT Close(PWINBIO_PIPELINE p) {
  ENTER(CloseDatabase);
  // Closing only drops the handle. The records stay in g_databases and the context keeps its path.
  p->StorageHandle = INVALID_HANDLE_VALUE;
  return S_OK;
}
HRESULT Add(PWINBIO_PIPELINE p, PWINBIO_STORAGE_RECORD r) {
  ENTER(AddRecord);
  auto* db = Db(p);
  if (!db) return WINBIO_E_INVALID_DEVICE_STATE;
  // A duplicate needs both the same identity bytes and the same sub-factor. The same identity with
  // another sub-factor is added.
  for (auto& e : *db) {
    if (Same(e.identity, *r->Identity) && e.subFactor == r->SubFactor) return WINBIO_E_DUPLICATE_ENROLLMENT;
  }
  db->push_back(
      {*r->Identity, r->SubFactor, std::vector<UCHAR>(r->TemplateBlob, r->TemplateBlob + r->TemplateBlobSize)});
  return S_OK;
}
HRESULT Delete(PWINBIO_PIPELINE p, PWINBIO_IDENTITY id, WINBIO_BIOMETRIC_SUBTYPE sf) {
  ENTER(DeleteRecord);
  auto* db = Db(p);
  if (!db) return WINBIO_E_INVALID_DEVICE_STATE;
  const auto before = db->size();
  std::erase_if(
      *db, [&](const Record& e) { return Same(e.identity, *id) && (sf == WINBIO_SUBTYPE_ANY || e.subFactor == sf); });
  return db->size() == before ? WINBIO_E_DATABASE_NO_SUCH_RECORD : S_OK;
}
HRESULT ByContent(PWINBIO_PIPELINE p, WINBIO_BIOMETRIC_SUBTYPE, PULONG, SIZE_T) {
  ENTER(QueryByContent);
  auto* db = Db(p);
  if (!db) return WINBIO_E_INVALID_DEVICE_STATE;
  // The whole database is copied regardless of subtype or index. Records added later are not seen
  // until the next query.
  p->StorageContext->results = *db;
  p->StorageContext->cursor = 0;
  p->StorageContext->haveResults = !db->empty();
  return db->empty() ? WINBIO_E_DATABASE_NO_RESULTS : S_OK;
}
HRESULT Count(PWINBIO_PIPELINE p, PSIZE_T n) {
  ENTER(GetRecordCount);
  if (!p->StorageContext->haveResults) return WINBIO_E_DATABASE_NO_RESULTS;
  *n = p->StorageContext->results.size();
  return S_OK;
}
HRESULT First(PWINBIO_PIPELINE p) {
  ENTER(FirstRecord);
  if (!p->StorageContext->haveResults) return WINBIO_E_DATABASE_NO_RESULTS;
  p->StorageContext->cursor = 0;
  return S_OK;
}
HRESULT Next(PWINBIO_PIPELINE p) {
  ENTER(NextRecord);
  auto* c = p->StorageContext;
  if (!c->haveResults) return WINBIO_E_DATABASE_NO_RESULTS;
  // At the last record the cursor stays put and WINBIO_E_DATABASE_NO_MORE_RECORDS is returned.
  if (c->cursor + 1 >= c->results.size()) return WINBIO_E_DATABASE_NO_MORE_RECORDS;
  ++c->cursor;
  return S_OK;
}
HRESULT Current(PWINBIO_PIPELINE p, PWINBIO_STORAGE_RECORD r) {
  ENTER(GetCurrentRecord);
  auto* c = p->StorageContext;
  if (!c->haveResults) return WINBIO_E_DATABASE_NO_RESULTS;
  auto& e = c->results[c->cursor];
  c->currentIdentity = e.identity;
  *r = WINBIO_STORAGE_RECORD{};
  // Identity points into the context and the template into the result copy. Both stay valid until
  // the next read, ClearContext or query.
  r->Identity = &c->currentIdentity;
  r->SubFactor = e.subFactor;
  r->TemplateBlob = e.templ.data();
  r->TemplateBlobSize = e.templ.size();
  return S_OK;
}

WINBIO_STORAGE_INTERFACE MakeTable() {
  WINBIO_STORAGE_INTERFACE t{};
  // The storage table reports major version 5, while the sensor and engine tables report 6.
  FillCommon(t, 5, WINBIO_ADAPTER_TYPE_STORAGE,
             GUID{0x10266C7F, 0xBAFD, 0xA341, {0xAE, 0x1C, 0x8F, 0xD5, 0x84, 0x59, 0x8D, 0x13}});
  t.Attach = Attach;
  t.Detach = Detach;
  t.ClearContext = ClearContext;
  t.CreateDatabase = Create;
  t.OpenDatabase = Open;
  t.CloseDatabase = Close;
  t.AddRecord = Add;
  t.DeleteRecord = Delete;
  t.QueryByContent = ByContent;
  t.GetRecordCount = Count;
  t.FirstRecord = First;
  t.NextRecord = Next;
  t.GetCurrentRecord = Current;
  return t;
}
WINBIO_STORAGE_INTERFACE g_table = MakeTable();
}  // namespace

FAKE_QUERY(WbioQueryStorageInterface, WINBIO_STORAGE_INTERFACE)

FAKE_EXPORT void FakeControl(const char* what, long value) {
  // "reset" empties every database and the raced count. ControlFailures then clears the steering
  // maps.
  if (std::string(what) == "reset") {
    g_databases.clear();
    g_raced = 0;
  }
  if (std::string(what) == "raced") g_raced = value;
  ControlFailures(what, value);
}
#endif
