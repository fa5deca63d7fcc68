// The biometric service host: what the Windows Biometric Service does for one biometric unit, on Linux.
//
// It loads the unit's three adapter libraries (sensor, engine, storage), checks each interface table, builds the
// unit's pipeline record and drives the adapters in the framework's order. The order, as BiometricUnit uses it:
//
//   Open:      load the sensor, engine and storage libraries and check their tables (version, type, size, id);
//              pipeline: SensorHandle = the reader, EngineHandle = StorageHandle = INVALID_HANDLE_VALUE,
//              the three interfaces, no contexts;
//              Attach sensor, engine, storage;
//              engine QueryIndexVectorSize; storage OpenDatabase, and CreateDatabase when it is not found
//              (a creation that another process's creation beat, WINBIO_E_DATABASE_ALREADY_EXISTS, opens the
//              database that one made; an open that finds it gone again creates it; after a few rounds the
//              database is busy, WINBIO_E_DATABASE_LOCKED) (the database is open before any PipelineInit: an
//              engine may resynchronise storage there);
//              PipelineInit sensor, engine, storage; Activate sensor, engine, storage.
//   Each top-level operation (enroll, identify, verify, delete, list) first calls ClearContext on all three;
//              never between the captures of one enrollment (the engine's ClearContext ends an enrollment).
//   Capture:   sensor StartCapture(purpose) -> wait on the OVERLAPPED event with a time-out (then sensor Cancel)
//              -> sensor FinishCapture -> on success sensor PushDataToEngine (the engine's AcceptSampleData).
//   Enroll:    engine SetEnrollmentParameters (sub-factor), CreateEnrollment; capture(enroll) and
//              UpdateEnrollment until it answers S_OK (WINBIO_I_MORE_DATA: more touches; a bad capture: a
//              reject hint and the touch again); CheckForDuplicate (a duplicate is discarded); CommitEnrollment
//              with a 4-byte payload; either step that answers WINBIO_E_DATABASE_LOCKED is tried again for a while
//              (UnitConfig::lockedRetryMs); any failure discards the enrollment.
//   Identify:  capture(identify), engine IdentifyFeatureSet.
//   Verify:    capture(verify), engine VerifyFeatureSet.
//   Delete:    storage DeleteRecord.   List: storage QueryByContent(any finger), then First/GetCurrent/Next.
//   Power:     NotifyPowerChange to sensor, engine, storage.
//   Close:     Deactivate sensor, engine, storage; PipelineCleanup sensor, engine, storage; storage
//              CloseDatabase; Detach storage, engine, sensor; close the reader; unload the libraries.
//
// The event-log records the adapters write during Open are held until Open returns and then written on as they
// came; a start that failed names the errors among them (Failure::reason: an adapter says there why it refused).
//
// Two units are built here, driven in the same order: the secure unit (securecapture, securematcher, securestore:
// the reader's controller enrolls and matches) and the host unit (hostcapture, hostmatcher, hoststore: the
// algorithm library enrolls and matches the images the sensor adapter scans). Their storage adapters share one id.
//
// The adapter libraries bind to this program's platform layer: a program using the host exports the platform
// (readerdriver_host in driver/CMakeLists.txt).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/winbio.h"

namespace wbiohost {

// The adapter ids of the secure pipeline's libraries.
inline constexpr GUID kSecureSensorId{0xA545298C, 0xEC34, 0x4306, {0x84, 0x12, 0x83, 0x12, 0x5D, 0xCA, 0xFA, 0xE1}};
inline constexpr GUID kSecureEngineId{0xBE076D74, 0x0D8E, 0x4C39, {0xAB, 0x47, 0x8C, 0x97, 0x74, 0x3B, 0xE9, 0x0C}};
inline constexpr GUID kStorageId{0x10266C7F, 0xBAFD, 0xA341, {0xAE, 0x1C, 0x8F, 0xD5, 0x84, 0x59, 0x8D, 0x13}};
// The adapter ids of the host pipeline's libraries: the sensor adapter stand-in (adapters/hostcapture) and
// hostmatcher; the storage adapter (hoststore) carries kStorageId.
inline constexpr GUID kHostSensorId{0x6E1F4B2A, 0x93C5, 0x4D71, {0xA8, 0xE2, 0x5B, 0x07, 0xC3, 0xD9, 0xF1, 0x64}};
inline constexpr GUID kHostEngineId{0xB876FDC8, 0x34E7, 0x471A, {0x82, 0xC8, 0x9C, 0xBA, 0x6A, 0x35, 0x38, 0xEC}};
// The engines' vendor format (both engines name the same one), the database's data format.
inline constexpr GUID kSecureDataFormat{0x7A23C065, 0x7884, 0x45A4, {0x9F, 0x01, 0xCB, 0xA7, 0xFB, 0xCB, 0x01, 0x79}};

// One adapter library and the table it must hand out.
struct AdapterSpec {
  std::string library;  // file to load
  GUID id{};            // the adapter id its table must carry
};

struct UnitConfig {
  AdapterSpec sensor;
  AdapterSpec engine;
  AdapterSpec storage;
  // The reader: a handle the unit takes over (closed at Close), or a device path opened with CreateFile.
  HANDLE device = INVALID_HANDLE_VALUE;
  std::string devicePath;
  // The database: its id, data format and Windows path (under the platform's file system root).
  GUID databaseId{0x5D5E1F3A, 0x2C41, 0x4B7E, {0x9A, 0x10, 0x6B, 0x3E, 0x21, 0x7C, 0x44, 0x01}};
  GUID dataFormat = kSecureDataFormat;
  std::u16string databasePath = u"C:\\ProgramData\\veltrix\\db\\templates.dat";
  std::u16string connectString;  // handed over as given (empty)
  // Time a capture may wait for a touch before it is cancelled (platform clock).
  DWORD captureTimeoutMs = 10000;
  // Enrollment gives up after this many captures (accepted and rejected), or five per sample the engine asks for
  // when that is more.
  unsigned maxEnrollCaptures = 60;
  // An enrollment whose touches are all taken and whose duplicate check or commit finds the database held by
  // another process (WINBIO_E_DATABASE_LOCKED, after the storage's own bounded wait) tries that step again, the
  // touches kept, until this much time has passed since the first refusal; then it is discarded and the code
  // returned.
  DWORD lockedRetryMs = 10000;
  // Called once a capture is pending, before the wait (the place where a test or a demo puts the finger on).
  std::function<void(WINBIO_BIR_PURPOSE)> onCapturePending;
};

// One step of an enrollment, reported as it happens.
struct EnrollProgress {
  unsigned accepted = 0;  // touches accepted so far
  unsigned needed = 0;    // the engine's sample hint (0 when it gives none)
  bool rejected = false;  // this touch was refused
  WINBIO_REJECT_DETAIL rejectDetail = 0;
  HRESULT result = S_OK;  // of this touch
};

struct EnrollOutcome {
  unsigned accepted = 0;
  unsigned rejected = 0;
  // On WINBIO_E_DUPLICATE_ENROLLMENT: the identity and finger already enrolled.
  WINBIO_IDENTITY duplicate{};
  WINBIO_BIOMETRIC_SUBTYPE duplicateSubFactor = 0;
};

struct CaptureOutcome {
  HRESULT result = S_OK;
  WINBIO_REJECT_DETAIL rejectDetail = 0;
  bool timedOut = false;
};

struct RecordInfo {
  WINBIO_IDENTITY identity{};
  WINBIO_BIOMETRIC_SUBTYPE subFactor = 0;
};

enum class AdapterRole { Sensor, Engine, Storage };
const char* RoleName(AdapterRole role);

// What an adapter library's table says of itself.
struct TableInfo {
  USHORT major = 0;
  USHORT minor = 0;
  ULONG type = 0;
  SIZE_T size = 0;
  GUID id{};
};
// Loads the library, reads its table and checks version, type and size for the role (the id is the unit's
// business); the library is unloaded again. *why says what did not fit.
HRESULT InspectAdapter(AdapterRole role, const std::string& library, TableInfo* info, std::string* why);

// Where a step of Open or an operation failed: the adapter call and its result.
struct Failure {
  std::string step;
  HRESULT result = S_OK;
  // A start that failed: what its adapters reported to the event log as errors meanwhile (why an adapter refused),
  // "; " between them; empty when they reported none.
  std::string reason;
};

class BiometricUnit {
 public:
  // Loads, checks, attaches, opens the database, initialises and activates. On failure *unit stays empty, what
  // was done is undone in reverse, and *failure names the step.
  static HRESULT Open(const UnitConfig& config, std::unique_ptr<BiometricUnit>* unit, Failure* failure);
  ~BiometricUnit();
  BiometricUnit(const BiometricUnit&) = delete;
  BiometricUnit& operator=(const BiometricUnit&) = delete;

  HRESULT Enroll(const WINBIO_IDENTITY& identity, WINBIO_BIOMETRIC_SUBTYPE subFactor,
                 const std::function<void(const EnrollProgress&)>& progress, EnrollOutcome* outcome);
  HRESULT Identify(WINBIO_IDENTITY* identity, WINBIO_BIOMETRIC_SUBTYPE* subFactor, WINBIO_REJECT_DETAIL* reject);
  HRESULT Verify(const WINBIO_IDENTITY& identity, WINBIO_BIOMETRIC_SUBTYPE subFactor, bool* match,
                 WINBIO_REJECT_DETAIL* reject);
  HRESULT Delete(const WINBIO_IDENTITY& identity, WINBIO_BIOMETRIC_SUBTYPE subFactor);
  HRESULT List(std::vector<RecordInfo>* records);
  // The event to the sensor, engine and storage; the first failure is returned, every adapter is told.
  HRESULT NotifyPower(ULONG powerEvent);
  // Shuts down (also done by the destructor); the unit can do nothing more afterwards.
  void Close();

  // One capture through the sensor and into the engine (no ClearContext: part of a larger operation).
  CaptureOutcome Capture(WINBIO_BIR_PURPOSE purpose);
  // How long the next captures wait for a touch (as UnitConfig::captureTimeoutMs).
  void SetCaptureTimeoutMs(DWORD ms) { config_.captureTimeoutMs = ms; }
  // The enrollment's sample count (the engine's hint), 0 when it gives none.
  unsigned SampleHint();
  PWINBIO_PIPELINE pipeline() { return &pipeline_; }
  // The last step that failed.
  const Failure& lastFailure() const { return failure_; }

 private:
  BiometricUnit() = default;
  void ClearContexts();
  HRESULT Fail(const char* step, HRESULT hr);
  // Opens the unit's database, or creates it when there is none (see the order above); a failure is recorded.
  HRESULT OpenOrCreateDatabase(SIZE_T indexSize);

  struct Library;
  std::vector<std::unique_ptr<Library>> libraries_;
  UnitConfig config_;
  WINBIO_PIPELINE pipeline_{};
  // How far Open got, so that Close undoes exactly that.
  int attached_ = 0;  // 0..3 of sensor, engine, storage
  bool databaseOpen_ = false;
  int initialised_ = 0;
  int activated_ = 0;
  bool closed_ = false;
  Failure failure_;
};

// Identity helpers for tools: a GUID identity from text ("{xxxxxxxx-xxxx-...}" or bare), and its text.
bool ParseGuid(const std::string& text, GUID* guid);
std::string GuidText(const GUID& guid);
std::string IdentityText(const WINBIO_IDENTITY& identity);
// Text of a result code: the name of every framework and platform result ("WINBIO_E_UNKNOWN_ID", "E_FAIL"), of a
// platform Win32 error or NTSTATUS carried in one ("HRESULT_FROM_WIN32(ERROR_GEN_FAILURE)"), else hexadecimal.
std::string ResultName(HRESULT hr);
// Text of a reject detail as a hint to the user ("move the finger up", ...).
const char* RejectHint(WINBIO_REJECT_DETAIL detail);

}  // namespace wbiohost
