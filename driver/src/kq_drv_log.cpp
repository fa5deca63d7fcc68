// Driver logging: the DriverLog and DriverLogAll front ends, the provider registration and the stopwatch.
#include "src/kq_drv_log.h"

#include <atomic>

#include "common/kq_log_core.h"
#include "src/kq_drv_state.h"

const GUID KQ_DRV_PROVIDER_GUID = {0x771DC80D, 0xCC87, 0x462F, {0xAB, 0x19, 0x5D, 0xE0, 0xBF, 0xB1, 0x4C, 0x38}};
const GUID KQ_DRV_TRACE_CONTROL_GUID = {0x89D3976D, 0x3ED3, 0x439A, {0x8A, 0x84, 0x1D, 0xA1, 0x4C, 0x58, 0xFC, 0x3E}};
const GUID KQ_DRV_TRACE_MESSAGE_GUID = {0xF5A2779F, 0xFEA8, 0x30F7, {0xB3, 0xD1, 0xA8, 0xFD, 0x84, 0x94, 0x28, 0x24}};

// Fields in order are id, version, channel, level, opcode, task and keyword; level and task are
// rewritten before each event.
EVENT_DESCRIPTOR KQ_DRV_EVENT_LOG = {105, 0, 16, 0, 0, 0, 0x8000000000000000ULL};
EVENT_DESCRIPTOR KQ_DRV_EVENT_NOTICE = {106, 0, 9, 0, 0, 0, 0x4000000000000000ULL};

namespace {

// The log lock, built before the driver entry and kept until unload.
struct LogLock {
  CRITICAL_SECTION cs;
  LogLock() { InitializeCriticalSection(&cs); }
  ~LogLock() { DeleteCriticalSection(&cs); }
};
LogLock g_logLock;
kq_log_buffers g_logBuffers;
std::atomic<REGHANDLE> g_registration{0};  // read by every line, written at registration

constexpr kq_log_style kDriverStyle{1023, true};
constexpr UCHAR kNoEvent = 0;

// ETW level of each log level (0 = no event).
constexpr UCHAR kLogLevels[6] = {kNoEvent, kNoEvent, 4, kNoEvent, 3, 2};
constexpr UCHAR kLogAllLevels[6] = {kNoEvent, kNoEvent, kNoEvent, 4, 3, 2};

// Any level of 6 or more maps to no event, so level 7 gives 0 instead of reading past the table.
UCHAR etwLevel(const UCHAR (&map)[6], uint8_t level) { return level < 6 ? map[level] : kNoEvent; }

}  // namespace

void DriverLog(uint8_t level, uint16_t task, const char* format, ...) {
  // Levels 0 and 1 return before any formatting, so they write no debugger line either.
  if (level < 2) return;
  const kq_log_event event{&KQ_DRV_EVENT_LOG, etwLevel(kLogLevels, level)};
  va_list args;
  va_start(args, format);
  // The event count is 1 only when the level has an ETW level: level 3 maps to 0 and writes only
  // the debugger line, while level 4 sends event 105 at ETW level 3.
  kq_log_emit(&g_logLock.cs, g_logBuffers, g_registration, kDriverStyle, &event, event.level != kNoEvent ? 1 : 0, task,
              format, args);
  va_end(args);
}

void DriverLogAll(uint8_t level, uint16_t task, const char* format, ...) {
  if (level < 2) return;
  const UCHAR etw = etwLevel(kLogAllLevels, level);
  // Both events carry the same ETW level, 106 first; level 2 maps to no event, so the count is 0
  // and only the debugger line is written.
  const kq_log_event events[2] = {{&KQ_DRV_EVENT_NOTICE, etw}, {&KQ_DRV_EVENT_LOG, etw}};
  va_list args;
  va_start(args, format);
  kq_log_emit(&g_logLock.cs, g_logBuffers, g_registration, kDriverStyle, events, etw != kNoEvent ? 2 : 0, task, format,
              args);
  va_end(args);
}

void kq_event_register() {
  REGHANDLE handle = 0;
  const ULONG result = EventRegister(&KQ_DRV_PROVIDER_GUID, nullptr, nullptr, &handle);
  if (result != ERROR_SUCCESS) {
    handle = 0;
    KQ_DRV_ERR("kq_event_register", "EventRegister error 0x%x", static_cast<unsigned>(result));
  }
  g_registration = handle;
  (void)EventProviderEnabled(handle, 0, 0);
}

void kq_event_unregister() {
  // exchange reads and clears the handle in one step, so a second call finds 0 and does nothing.
  const REGHANDLE handle = g_registration.exchange(0);
  if (handle != 0) EventUnregister(handle);
}

uint32_t kq_stopwatch(uint32_t op) {
  const uint32_t now = GetTickCount();
  if (op == 0) {
    g_driverState.stopwatchStart = now;
    return now;
  }
  // Unsigned subtraction wraps, so the result stays right across a tick-counter wrap: start
  // 0xFFFFFF00 and now 0x100 give 0x200, that is 512 ms.
  return now - g_driverState.stopwatchStart;
}
