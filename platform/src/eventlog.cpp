// The event log's writer side and the process heap.
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/testing.h"

namespace plat {

// Records of one capture. The sink's mutex guards them, not a mutex of their own.
struct EventLogCapture::State {
  std::vector<EventLogRecord> records;
};

// Process-wide state of the event log; every field is read and written under the mutex.
struct EventLogSink {
  std::mutex mutex;
  std::vector<EventLogCapture::State*> captures;
  std::FILE* file = nullptr;
  std::map<std::uintptr_t, std::string> sources;
  // Handle values only grow, in steps of 8, so a deregistered handle value is not handed out
  // again.
  std::uintptr_t nextHandle = 0x2000;
  // Injected errors stay in force until they are set back to ERROR_SUCCESS.
  DWORD registerError = ERROR_SUCCESS;
  DWORD reportError = ERROR_SUCCESS;

  static EventLogSink& get() {
    static EventLogSink* s = new EventLogSink();
    return *s;
  }
};

// The state is registered by raw pointer. The destructor removes it under the same mutex, so
// ReportEventA never reaches a destroyed capture.
EventLogCapture::EventLogCapture() : state_(std::make_shared<State>()) {
  EventLogSink& s = EventLogSink::get();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.captures.push_back(state_.get());
}

EventLogCapture::~EventLogCapture() {
  EventLogSink& s = EventLogSink::get();
  std::lock_guard<std::mutex> lock(s.mutex);
  std::erase(s.captures, state_.get());
}

// Returns a copy, taken under the lock, so the caller can read it while reports continue.
std::vector<EventLogRecord> EventLogCapture::records() const {
  EventLogSink& s = EventLogSink::get();
  std::lock_guard<std::mutex> lock(s.mutex);
  return state_->records;
}

void EventLogCapture::clear() {
  EventLogSink& s = EventLogSink::get();
  std::lock_guard<std::mutex> lock(s.mutex);
  state_->records.clear();
}

// The stream is only borrowed: it is not closed here, and null turns printing off.
void SetEventLogOutputFile(std::FILE* stream) {
  EventLogSink& s = EventLogSink::get();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.file = stream;
}

void SetRegisterEventSourceError(DWORD error) {
  EventLogSink& s = EventLogSink::get();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.registerError = error;
}

void SetReportEventError(DWORD error) {
  EventLogSink& s = EventLogSink::get();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.reportError = error;
}

}  // namespace plat

using plat::EventLogSink;

HANDLE RegisterEventSourceA(LPCSTR serverName, LPCSTR sourceName) {
  EventLogSink& s = EventLogSink::get();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (s.registerError != ERROR_SUCCESS) {
    SetLastError(s.registerError);
    return nullptr;
  }
  // A server name of any kind is rejected, as is a missing or empty source name.
  if (serverName || !sourceName || !*sourceName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const std::uintptr_t handle = s.nextHandle;
  s.nextHandle += 8;
  s.sources[handle] = sourceName;
  return reinterpret_cast<HANDLE>(handle);
}

BOOL ReportEventA(HANDLE eventLog, WORD type, WORD category, DWORD eventId, PSID, WORD numStrings, DWORD dataSize,
                  LPCSTR* strings, LPVOID rawData) {
  EventLogSink& s = EventLogSink::get();
  std::lock_guard<std::mutex> lock(s.mutex);
  auto source = s.sources.find(reinterpret_cast<std::uintptr_t>(eventLog));
  if (source == s.sources.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Argument checks come before the injected report error, so bad arguments still give
  // ERROR_INVALID_PARAMETER.
  if ((numStrings && !strings) || (dataSize && !rawData)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (s.reportError != ERROR_SUCCESS) {
    SetLastError(s.reportError);
    return FALSE;
  }
  plat::EventLogRecord record{source->second, type, category, eventId, {}, {}};
  // Null entries in strings are recorded as empty strings.
  for (WORD i = 0; i < numStrings; ++i) record.strings.emplace_back(strings[i] ? strings[i] : "");
  const auto* bytes = static_cast<const std::uint8_t*>(rawData);
  if (dataSize) record.data.assign(bytes, bytes + dataSize);
  // Each capture gets its own copy. While any capture exists, nothing is printed to the file.
  if (!s.captures.empty()) {
    for (auto* capture : s.captures) capture->records.push_back(record);
  } else if (s.file) {
    // The printed line carries the source, the numbers and the strings, but not the raw data.
    std::fprintf(s.file, "[event] %s type=%u category=%u id=0x%X", record.source.c_str(), record.type, record.category,
                 record.eventId);
    for (const std::string& text : record.strings) std::fprintf(s.file, " | %s", text.c_str());
    std::fputc('\n', s.file);
    std::fflush(s.file);
  }
  return TRUE;
}

BOOL DeregisterEventSource(HANDLE eventLog) {
  EventLogSink& s = EventLogSink::get();
  std::lock_guard<std::mutex> lock(s.mutex);
  // erase returns the number of entries removed, so zero means the handle is unknown.
  if (!s.sources.erase(reinterpret_cast<std::uintptr_t>(eventLog))) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

namespace {
// Any distinct non-null value: the heap is the C allocator.
int gProcessHeap;
}  // namespace

// The address of a static variable: non-null and stable for the life of the process.
HANDLE GetProcessHeap() { return &gProcessHeap; }

LPVOID HeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes) {
  if (heap != &gProcessHeap) return nullptr;
  // A request for zero bytes is treated as one byte, so a successful call never returns null.
  const std::size_t size = bytes ? bytes : 1;
  // Only HEAP_ZERO_MEMORY is looked at; calloc gives the zeroed block.
  return (flags & HEAP_ZERO_MEMORY) ? std::calloc(1, size) : std::malloc(size);
}

BOOL HeapFree(HANDLE heap, DWORD, LPVOID memory) {
  if (heap != &gProcessHeap) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // free on a null pointer does nothing, so HeapFree of null succeeds.
  std::free(memory);
  return TRUE;
}
