// Test and tool hooks of the platform: capture sinks, the fake device, clock control, code page and path root.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/windows.h"

namespace plat {

// ---- Debugger output ----
// While a capture exists, every OutputDebugStringA call in the process is appended to it unmodified (to every
// capture, when several exist). Without a capture, the text goes to the stream of SetDebugOutputFile.
class DebugCapture {
 public:
  DebugCapture();
  ~DebugCapture();
  DebugCapture(const DebugCapture&) = delete;
  DebugCapture& operator=(const DebugCapture&) = delete;

  std::vector<std::string> lines() const;
  void clear();

 private:
  friend struct SinkInternal;
  struct State;
  std::shared_ptr<State> state_;
};

// Stream for debugger output while no capture exists (null, the default: discarded). The tools set stderr.
void SetDebugOutputFile(std::FILE* stream);

// ---- ETW ----
struct EtwEvent {
  GUID provider;
  REGHANDLE handle;
  EVENT_DESCRIPTOR descriptor;
  std::vector<std::vector<std::uint8_t>> data;  // one byte vector per data item
};

// While a capture exists, every event written on a registered handle is appended to it.
class EtwCapture {
 public:
  EtwCapture();
  ~EtwCapture();
  EtwCapture(const EtwCapture&) = delete;
  EtwCapture& operator=(const EtwCapture&) = delete;

  std::vector<EtwEvent> events() const;
  void clear();

 private:
  friend struct SinkInternal;
  struct State;
  std::shared_ptr<State> state_;
};

// The next EventRegister calls fail with this code (ERROR_SUCCESS restores normal registration).
void SetEventRegisterResult(ULONG result);
// Stream that receives one text line per event while no capture exists (null, the default: discarded).
// The line shows the event id, level, task and the data; a data item of UTF-16 text is shown as text.
void SetEtwOutputFile(std::FILE* stream);
// Text of one data item read as UTF-16 up to its first zero unit, converted to UTF-8 (test helper).
std::string EtwItemText(const std::vector<std::uint8_t>& item);

// ---- Event log ----
struct EventLogRecord {
  std::string source;  // the name given to RegisterEventSourceA
  WORD type;
  WORD category;
  DWORD eventId;
  std::vector<std::string> strings;
  std::vector<std::uint8_t> data;
};

// While a capture exists, every record written by ReportEventA is appended to it.
class EventLogCapture {
 public:
  EventLogCapture();
  ~EventLogCapture();
  EventLogCapture(const EventLogCapture&) = delete;
  EventLogCapture& operator=(const EventLogCapture&) = delete;

  std::vector<EventLogRecord> records() const;
  void clear();

 private:
  friend struct EventLogSink;
  struct State;
  std::shared_ptr<State> state_;
};

// Stream that receives one text line per record while no capture exists (null, the default: discarded):
// source, type, category, id, then the strings.
void SetEventLogOutputFile(std::FILE* stream);
// The next RegisterEventSourceA / ReportEventA calls fail with this Win32 error (ERROR_SUCCESS: succeed again).
void SetRegisterEventSourceError(DWORD error);
void SetReportEventError(DWORD error);

// ---- Registry ----
namespace registry {
struct Value {
  DWORD type = REG_NONE;
  std::vector<std::uint8_t> data;
  bool operator==(const Value&) const = default;
};
// Empties the registry and stops keeping it in a file.
void reset();
// Writes a value of a key under HKEY_LOCAL_MACHINE (path like "SYSTEM\\Foo"), making the key; any type and size,
// so tests can store malformed values. Saved to the bound file as RegSetKeyValueA is.
void set(std::string_view key, std::string_view name, DWORD type, std::vector<std::uint8_t> data);
void setDword(std::string_view key, std::string_view name, DWORD value);
void setString(std::string_view key, std::string_view name, std::string_view text);  // stored with its zero
std::optional<Value> get(std::string_view key, std::string_view name);
// Programs: loads the registry from this file (Windows path under the platform root; a missing file gives an empty
// registry) and saves every later change to it. A file that does not parse is refused: false with the reason in
// *error, and the registry, the binding and the file stay as they were. Processes may share the file: a change is
// made to the file as it is at that moment, under a lock file beside it ("<file>.lock"), so that values other
// processes set or removed meanwhile stay as they left them; the registry is then what the file holds. A change
// the file cannot take (it cannot be read or written: ERROR_WRITE_FAULT; it no longer parses: ERROR_INVALID_DATA)
// changes neither.
bool useFile(std::string_view winPath, std::string* error = nullptr);
}  // namespace registry

// ---- Fake device: a scriptable device endpoint for unit tests ----
class FakeDevice {
 public:
  struct Request {
    DWORD code;
    std::vector<std::uint8_t> input;  // the inLen bytes the endpoint found in its input buffer
    DWORD inLen;
    DWORD outLen;
    bool overlapped;
  };
  struct Reply {
    bool ok = true;
    DWORD error = 0;                   // Win32 error when !ok
    std::vector<std::uint8_t> output;  // written into the output buffer from offset 0 (cut to its size)
    DWORD bytesReturned = ~0u;         // ~0u: output.size(); always limited to the output length
    bool pending = false;              // keep the request pending; finish it with completePending

    // Shorthands (designated initialisers that skip members warn under -Wextra with g++ 12).
    static Reply Output(std::vector<std::uint8_t> bytes, DWORD bytesReturned = ~0u) {
      Reply r;
      r.output = std::move(bytes);
      r.bytesReturned = bytesReturned;
      return r;
    }
    static Reply Error(DWORD error, std::vector<std::uint8_t> bytes = {}) {
      Reply r;
      r.ok = false;
      r.error = error;
      r.output = std::move(bytes);
      return r;
    }
    static Reply Pending() {
      Reply r;
      r.pending = true;
      return r;
    }
  };

  FakeDevice();
  // Closes every handle bound to the device; requests still pending complete with ERROR_OPERATION_ABORTED.
  ~FakeDevice();
  FakeDevice(const FakeDevice&) = delete;
  FakeDevice& operator=(const FakeDevice&) = delete;

  // A handle bound to this device (overlapped-capable; closed by CloseHandle or when the device is destroyed).
  HANDLE open();
  // Makes the device reachable by CreateFile under this path (until the device is destroyed).
  void setPath(const std::string& path);

  // Queued replies are answered in order; with none queued the handler answers, else ok with no output.
  void push(Reply reply);
  void setHandler(std::function<Reply(const Request&)> handler);

  std::vector<Request> requests() const;
  void clear();  // forgets the recorded requests

  // Pending requests (kept by a Reply with pending set).
  std::size_t pendingCount() const;
  // Completes the oldest pending request with this reply; false when none is pending.
  bool completePending(const Reply& reply);
  // Waits up to realTimeoutMs of real time until at least count requests are pending.
  bool waitForPending(std::size_t count, std::uint32_t realTimeoutMs = 5000) const;

 private:
  struct Endpoint;
  std::shared_ptr<Endpoint> endpoint_;
};

// ---- Clock ----
namespace clock {
// Real time (the default).
void useReal();
// Virtual time starting at startMs: it moves only when a test advances it. Local time starts at
// 2024-01-01 00:00:00.000 unless setLocalTime says otherwise. A wait with a time-out that is pending when the
// mode changes starts its time-out again on the new clock.
void useVirtual(std::uint64_t startMs = 0);
bool isVirtual();
// Platform time in milliseconds (GetTickCount64).
std::uint64_t nowMs();
// The local wall time at the current instant; it then moves with the clock.
void setLocalTime(const SYSTEMTIME& localTime);

// Waits (in real time, up to the settle time-out) until every thread made by CreateThread, other than the caller,
// is blocked in a platform wait or has ended, and every waiter woken by the clock has resumed. True when that
// state was reached. The virtual clock settles before and after each step, so that threads always reach their
// next wait before time moves on.
bool settle();
void setSettleTimeout(std::uint32_t realMs);  // default 10000

// On the virtual clock, time moves only through the calls below: a thread that sleeps or waits with a time-out
// needs another thread (usually the test) to advance it, and a busy loop on the tick count or the performance
// counter never ends by itself.
// Virtual clock only. Moves time forward by ms, stopping at each pending deadline on the way: the waiters due
// there are woken (in deadline order) and allowed to settle before time moves on.
void advance(std::uint64_t ms);
// Jumps to the earliest pending deadline and wakes its waiters; false when no thread waits with a time-out.
bool advanceToNextDeadline();
// Drives the virtual clock until done() holds: settles, tests done(), then advances to the next deadline, for at
// most limitMs of virtual time. Returns done() at the end.
bool advanceUntil(const std::function<bool()>& done, std::uint64_t limitMs);
// Number of waits with a pending virtual deadline (diagnostics).
std::size_t pendingDeadlines();
// Virtual clock only. Runs fn on a platform thread (made by CreateThread, so the clock waits for it to block) and
// drives the clock with advanceUntil until fn has returned, for at most limitMs of virtual time; then joins the
// thread. Returns the virtual milliseconds that passed.
std::uint64_t runClocked(const std::function<void()>& fn, std::uint64_t limitMs = 600000);
}  // namespace clock

// ---- Code page and file system ----
// The ANSI code page behind CP_ACP (default 936).
void SetAnsiCodePage(UINT codePage);
UINT GetAnsiCodePage();

// Root folder under which Windows paths live. Without a root: $FP_ROOT, else "<$TMPDIR or /tmp>/fp-root".
void SetFilesystemRoot(std::string root);
std::string FilesystemRoot();
// "C:\ProgramData\veltrix\x\y" -> "<root>/C/ProgramData/veltrix/x/y". Separators "\" and "/" are both accepted,
// "." and ".." are resolved (never above the drive), the drive letter is upper-cased. A path without a drive is
// placed on drive C. The drive folder is created when missing.
std::string MapPath(std::string_view winPath);

// UTF-16 to UTF-8 (invalid units become U+FFFD).
std::string ToUtf8(std::u16string_view text);

}  // namespace plat
