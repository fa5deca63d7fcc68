// Adapter logging and ETW events.
#include "common/kq_log.h"

#include <atomic>
#include <cstdarg>

#include "common/kq_log_core.h"

// Provider identity passed to EventRegister.
const GUID KQ_PROVIDER_GUID = {0x771DC80D, 0xCC87, 0x462F, {0xAB, 0x19, 0x5D, 0xE0, 0xBF, 0xB1, 0x4C, 0x38}};

// Shared descriptors. kq_log_write_event overwrites Level and Task before each event, so every
// write holds g_kq_log_lock.
EVENT_DESCRIPTOR KQ_EVENT_LOG = {105, 0, 16, 4, 0, 0, 0x8000000000000000ULL};
EVENT_DESCRIPTOR KQ_EVENT_NOTICE = {106, 0, 9, 4, 0, 0, 0x4000000000000000ULL};

// One lock serialises both entry points, the shared buffers and registration.
kq_CriticalSection g_kq_log_lock;

namespace {

// Buffers of the two entry points; the log lock guards them.
kq_log_buffers g_logBuffers;
kq_log_buffers g_noticeBuffers;
// Read by every line (before the log lock is taken), written under the lock at registration.
std::atomic<REGHANDLE> g_registration{0};

// At most 1022 characters of message; "hh:mm:ss.mmm " stamp.
constexpr kq_log_style kAdapterStyle{1022, false};
constexpr UCHAR kNoEvent = 0;

// ETW level of each log level, indexed 0..5; kNoEvent for none.
constexpr UCHAR kLogLevelMap[6] = {kNoEvent, kNoEvent, 4, kNoEvent, 3, 2};
constexpr UCHAR kNoticeLevelMap[6] = {kNoEvent, kNoEvent, kNoEvent, 4, 3, 2};

// Levels of 6 or more map to no event.
UCHAR mapLevel(const UCHAR (&map)[6], uint8_t level) { return level < 6 ? map[level] : kNoEvent; }

// A level that maps to kNoEvent gives an event count of 0. The message is still formatted and sent
// to debugger output, but no ETW event is written.
void emit(kq_log_buffers& buffers, EVENT_DESCRIPTOR& descriptor, const UCHAR (&map)[6], uint8_t level, uint16_t task,
          const char* format, va_list args) {
  const kq_log_event event{&descriptor, mapLevel(map, level)};
  kq_log_emit(g_kq_log_lock.get(), buffers, g_registration, kAdapterStyle, &event, event.level != kNoEvent ? 1 : 0,
              task, format, args);
}

// Writes a ready line with no time stamp and no debugger output, using the given ETW level
// directly.
void writeLine(kq_log_buffers& buffers, EVENT_DESCRIPTOR& descriptor, uint8_t etwLevel, uint16_t task,
               const char* line) {
  kq_CriticalSectionLock lock(g_kq_log_lock);
  kq_log_write_event(buffers, g_registration, kq_log_event{&descriptor, etwLevel}, task, line);
}

}  // namespace

// Levels 0 and 1 are dropped before formatting. Levels 2, 4 and 5 become ETW informational,
// warning and error events; level 3 reaches debugger output only.
void AdapterLog(uint8_t level, uint16_t task, const char* format, ...) {
  if (level < 2) return;
  va_list args;
  va_start(args, format);
  emit(g_logBuffers, KQ_EVENT_LOG, kLogLevelMap, level, task, format, args);
  va_end(args);
}

// Unlike AdapterLog, level 3 becomes an informational event and level 2 reaches debugger output
// only.
void AdapterLogEvent(uint8_t level, uint16_t task, const char* format, ...) {
  if (level < 2) return;
  va_list args;
  va_start(args, format);
  emit(g_noticeBuffers, KQ_EVENT_NOTICE, kNoticeLevelMap, level, task, format, args);
  va_end(args);
}

void kq_event_write_log(uint8_t etwLevel, uint16_t task, const char* line) {
  writeLine(g_logBuffers, KQ_EVENT_LOG, etwLevel, task, line);
}

void kq_event_write_notice(uint8_t etwLevel, uint16_t task, const char* line) {
  writeLine(g_noticeBuffers, KQ_EVENT_NOTICE, etwLevel, task, line);
}

// Repeat calls return early while registered. A failure leaves the handle at zero, so a later call
// tries again.
void kq_event_register() {
  kq_CriticalSectionLock lock(g_kq_log_lock);
  if (g_registration != 0) return;
  REGHANDLE handle = 0;
  ULONG status = EventRegister(&KQ_PROVIDER_GUID, nullptr, nullptr, &handle);
  if (status != ERROR_SUCCESS) {
    g_registration = 0;
    KQ_LOG_E("EventRegister error 0x%x", static_cast<unsigned>(status));
    return;
  }
  g_registration = handle;
}

// Resetting to zero lets kq_event_register run again later.
void kq_event_unregister() {
  kq_CriticalSectionLock lock(g_kq_log_lock);
  if (g_registration == 0) return;
  EventUnregister(g_registration);
  g_registration = 0;
}

void kq_log_init() {}
