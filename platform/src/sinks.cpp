// Debugger output and ETW: registrations, the capture sinks of the tests and the output streams of the tools.
#include <cinttypes>
#include <cstring>
#include <map>
#include <mutex>

#include "src/platform_internal.h"
#include "platform/testing.h"

namespace plat {

// Each capture registers a raw pointer to its State with SinkInternal and removes it in its
// destructor; the contents are guarded by SinkInternal::mutex.
struct DebugCapture::State {
  std::vector<std::string> lines;
};
struct EtwCapture::State {
  std::vector<EtwEvent> events;
};

// One mutex guards every field here, plus the lines and events inside every registered capture.
struct SinkInternal {
  std::mutex mutex;
  std::vector<DebugCapture::State*> debugCaptures;
  std::vector<EtwCapture::State*> etwCaptures;
  std::FILE* debugFile = nullptr;
  std::FILE* etwFile = nullptr;
  std::map<REGHANDLE, GUID> registrations;
  // Handles are handed out by incrementing from 0x10, so 0 is never issued; a failed EventRegister
  // reports 0.
  REGHANDLE nextHandle = 0x10;
  // When not ERROR_SUCCESS, EventRegister fails with this value and registers nothing.
  ULONG registerResult = ERROR_SUCCESS;

  static SinkInternal& get() {
    // Never destroyed, so output and captures keep working during static destruction.
    static SinkInternal* s = new SinkInternal();
    return *s;
  }
};

namespace {

// Removes only the first match; each state pointer is registered exactly once.
template <class T>
void Unlink(std::vector<T*>& v, T* item) {
  for (auto it = v.begin(); it != v.end(); ++it) {
    if (*it == item) {
      v.erase(it);
      return;
    }
  }
}

// Formats as braces around uppercase hex groups 8-4-4-4-12; 38 characters plus the terminator fit
// the 40-byte buffer.
std::string GuidText(const GUID& g) {
  char text[40];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3,
                g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return text;
}

// An item of even length, two bytes or more, is read as UTF-16LE text with trailing line breaks
// removed, so the stream entry stays on one line. Any other item is printed as hex; for example,
// the 3 bytes 01 02 03 become "010203".
std::string ItemForStream(const std::vector<std::uint8_t>& item) {
  if (item.size() >= 2 && item.size() % 2 == 0) {
    std::string text = EtwItemText(item);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
  }
  return detail::HexText(item);
}

}  // namespace

// Two lowercase hex digits per byte; the 4-byte buffer holds both digits and the terminator.
std::string detail::HexText(const std::vector<std::uint8_t>& bytes) {
  std::string hex;
  char byte[4];
  for (std::uint8_t b : bytes) {
    std::snprintf(byte, sizeof byte, "%02x", b);
    hex += byte;
  }
  return hex;
}

DebugCapture::DebugCapture() : state_(std::make_shared<State>()) {
  SinkInternal& s = SinkInternal::get();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.debugCaptures.push_back(state_.get());
}

DebugCapture::~DebugCapture() {
  SinkInternal& s = SinkInternal::get();
  std::lock_guard<std::mutex> lock(s.mutex);
  Unlink(s.debugCaptures, state_.get());
}

// Returns a copy taken under the lock, so the caller does not race concurrent writers.
std::vector<std::string> DebugCapture::lines() const {
  SinkInternal& s = SinkInternal::get();
  std::lock_guard<std::mutex> lock(s.mutex);
  return state_->lines;
}

void DebugCapture::clear() {
  SinkInternal& s = SinkInternal::get();
  std::lock_guard<std::mutex> lock(s.mutex);
  state_->lines.clear();
}

void SetDebugOutputFile(std::FILE* stream) {
  SinkInternal& s = SinkInternal::get();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.debugFile = stream;
}

EtwCapture::EtwCapture() : state_(std::make_shared<State>()) {
  SinkInternal& s = SinkInternal::get();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.etwCaptures.push_back(state_.get());
}

EtwCapture::~EtwCapture() {
  SinkInternal& s = SinkInternal::get();
  std::lock_guard<std::mutex> lock(s.mutex);
  Unlink(s.etwCaptures, state_.get());
}

std::vector<EtwEvent> EtwCapture::events() const {
  SinkInternal& s = SinkInternal::get();
  std::lock_guard<std::mutex> lock(s.mutex);
  return state_->events;
}

void EtwCapture::clear() {
  SinkInternal& s = SinkInternal::get();
  std::lock_guard<std::mutex> lock(s.mutex);
  state_->events.clear();
}

void SetEventRegisterResult(ULONG result) {
  SinkInternal& s = SinkInternal::get();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.registerResult = result;
}

void SetEtwOutputFile(std::FILE* stream) {
  SinkInternal& s = SinkInternal::get();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.etwFile = stream;
}

// Reads little-endian byte pairs and stops at the first zero unit; an odd trailing byte is
// ignored. For example, 41 00 42 00 00 00 gives "AB".
std::string EtwItemText(const std::vector<std::uint8_t>& item) {
  std::u16string units;
  for (std::size_t i = 0; i + 1 < item.size(); i += 2) {
    char16_t u = static_cast<char16_t>(item[i] | (item[i + 1] << 8));
    if (u == 0) break;
    units.push_back(u);
  }
  return ToUtf8(units);
}

}  // namespace plat

using plat::SinkInternal;

void OutputDebugStringA(LPCSTR text) {
  if (!text) return;
  SinkInternal& s = SinkInternal::get();
  std::lock_guard<std::mutex> lock(s.mutex);
  // Captures take precedence: while any capture exists, the file gets nothing, and every capture
  // receives every line.
  if (!s.debugCaptures.empty()) {
    for (auto* c : s.debugCaptures) c->lines.emplace_back(text);
  } else if (s.debugFile) {
    std::size_t n = std::strlen(text);
    std::fwrite(text, 1, n, s.debugFile);
    // Adds a line break only when the text does not end with one; an empty string writes a bare
    // line break.
    if (n == 0 || text[n - 1] != '\n') std::fputc('\n', s.debugFile);
    std::fflush(s.debugFile);
  }
}

void OutputDebugStringW(LPCWSTR text) {
  if (!text) return;
  std::u16string_view view(text);
  OutputDebugStringA(plat::ToUtf8(view).c_str());
}

ULONG EventRegister(LPCGUID providerId, PENABLECALLBACK, PVOID, PREGHANDLE regHandle) {
  if (!providerId || !regHandle) return ERROR_INVALID_PARAMETER;
  SinkInternal& s = SinkInternal::get();
  std::lock_guard<std::mutex> lock(s.mutex);
  // On an injected failure, the caller's handle is set to 0 and no registration is recorded.
  if (s.registerResult != ERROR_SUCCESS) {
    *regHandle = 0;
    return s.registerResult;
  }
  REGHANDLE h = s.nextHandle++;
  s.registrations.emplace(h, *providerId);
  *regHandle = h;
  return ERROR_SUCCESS;
}

ULONG EventUnregister(REGHANDLE regHandle) {
  SinkInternal& s = SinkInternal::get();
  std::lock_guard<std::mutex> lock(s.mutex);
  // Returns ERROR_INVALID_HANDLE for a handle that is unknown or already unregistered.
  return s.registrations.erase(regHandle) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

ULONG EventWrite(REGHANDLE regHandle, PCEVENT_DESCRIPTOR descriptor, ULONG userDataCount,
                 PEVENT_DATA_DESCRIPTOR userData) {
  // The arguments are checked and the payload copied before the sink lock is taken.
  if (!descriptor || (userDataCount > 0 && !userData)) return ERROR_INVALID_PARAMETER;
  plat::EtwEvent event{};
  event.handle = regHandle;
  event.descriptor = *descriptor;
  for (ULONG i = 0; i < userDataCount; ++i) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(static_cast<std::uintptr_t>(userData[i].Ptr));
    if (!p && userData[i].Size > 0) return ERROR_INVALID_PARAMETER;
    // The bytes are copied into the event, so callers may reuse their buffers; a null pointer with
    // size 0 gives an empty item.
    event.data.emplace_back(p, p + userData[i].Size);
  }
  SinkInternal& s = SinkInternal::get();
  std::lock_guard<std::mutex> lock(s.mutex);
  auto it = s.registrations.find(regHandle);
  // Events on an unregistered handle are dropped with ERROR_INVALID_HANDLE and reach no sink.
  if (it == s.registrations.end()) return ERROR_INVALID_HANDLE;
  event.provider = it->second;
  if (!s.etwCaptures.empty()) {
    for (auto* c : s.etwCaptures) c->events.push_back(event);
  } else if (s.etwFile) {
    // A stream line looks like "[etw {GUID} id=5 level=4 task=0]" followed by one space-separated
    // text per item.
    std::string line = "[etw " + plat::GuidText(event.provider) + " id=" + std::to_string(descriptor->Id) +
                       " level=" + std::to_string(descriptor->Level) + " task=" + std::to_string(descriptor->Task) +
                       "]";
    for (const auto& item : event.data) {
      line += ' ';
      line += plat::ItemForStream(item);
    }
    line += "\n";
    std::fwrite(line.data(), 1, line.size(), s.etwFile);
    std::fflush(s.etwFile);
  }
  return ERROR_SUCCESS;
}

BOOLEAN EventProviderEnabled(REGHANDLE regHandle, UCHAR, ULONGLONG) {
  SinkInternal& s = SinkInternal::get();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (!s.registrations.count(regHandle)) return FALSE;
  // Level and keyword are ignored: a registered provider is enabled exactly when some capture or
  // the output file would receive its events.
  return (!s.etwCaptures.empty() || s.etwFile) ? TRUE : FALSE;
}

BOOLEAN EventEnabled(REGHANDLE regHandle, PCEVENT_DESCRIPTOR descriptor) {
  if (!descriptor) return FALSE;
  return EventProviderEnabled(regHandle, descriptor->Level, descriptor->Keyword);
}
