// Adapter logging: one line to the debugger output and, for the mapped levels, one ETW event of
// the reader's provider with a local time stamp.
//
// Levels: 0 and 1 are dropped, 2 information, 3 information of a notable event, 4 warning, 5 error.
// Callers build their lines with the module tag as the first argument:
//   information "[[%s] I ...", warning "[[%s] W ...", error "[%s] E error at %s[%s:%d]: ...".
// The KQ_LOG_* macros below do that for the runtime's own lines.
#pragma once

#include <cstdint>

#include "common/kq_CriticalSection.h"
#include "platform/windows.h"

#define KQ_HIDDEN __attribute__((visibility("hidden")))

// Identity of the library that links the runtime: its module tag and ETW task. Every library
// defines exactly one, e.g. `const kq_module_t kq_module = KQ_MODULE_SECURESTORE;`.
struct kq_module_t {
  const char* tag;
  uint16_t task;
};
KQ_HIDDEN extern const kq_module_t kq_module;

inline constexpr kq_module_t KQ_MODULE_HOSTSTORE{"storage", 12};
inline constexpr kq_module_t KQ_MODULE_SECURESTORE{"securestorage", 4};
inline constexpr kq_module_t KQ_MODULE_SECUREMATCHER{"secureengine", 2};
inline constexpr kq_module_t KQ_MODULE_SECURECAPTURE{"securesensor", 8};

// The reader's ETW provider {771DC80D-CC87-462F-AB19-5DE0BFB14C38}.
extern const GUID KQ_PROVIDER_GUID;

// Event descriptors of the two entry points. Level and Task are rewritten before every write.
KQ_HIDDEN extern EVENT_DESCRIPTOR KQ_EVENT_LOG;     // 105, written by AdapterLog
KQ_HIDDEN extern EVENT_DESCRIPTOR KQ_EVENT_NOTICE;  // 106, written by AdapterLogEvent

// The log lock: guards the log buffers and the descriptors; shared by both entry points.
KQ_HIDDEN extern kq_CriticalSection g_kq_log_lock;

// General log line.
void AdapterLog(uint8_t level, uint16_t task, const char* format, ...) __attribute__((format(printf, 3, 4)));
// Log line of a notable event.
void AdapterLogEvent(uint8_t level, uint16_t task, const char* format, ...) __attribute__((format(printf, 3, 4)));

// Registers the library with the provider unless it is registered already.
void kq_event_register();
// Ends the registration, if any.
void kq_event_unregister();
// Writes one line as event 105 or 106 with the given ETW level and task.
void kq_event_write_log(uint8_t etwLevel, uint16_t task, const char* line);
void kq_event_write_notice(uint8_t etwLevel, uint16_t task, const char* line);
// Hook called on process attach; nothing to do.
void kq_log_init();

// Base name of a compile-time source path (after the last backslash or slash).
constexpr const char* kq_source_name(const char* path) {
  const char* base = path;
  for (const char* p = path; *p != '\0'; ++p) {
    if (*p == '\\' || *p == '/') base = p + 1;
  }
  return base;
}

// The runtime's own lines, under the library's tag and task.
#define KQ_LOG_I(fmt, ...) AdapterLog(2, kq_module.task, "[[%s] I " fmt, kq_module.tag __VA_OPT__(, ) __VA_ARGS__)
#define KQ_LOG_W(fmt, ...) AdapterLog(4, kq_module.task, "[[%s] W " fmt, kq_module.tag __VA_OPT__(, ) __VA_ARGS__)
// Error line naming the reporting function `func` and the source line `file`:`line` (a helper that reports for its
// caller passes the caller's).
#define KQ_LOG_E_AT(func, file, line, fmt, ...)                                                               \
  AdapterLog(5, kq_module.task, "[%s] E error at %s[%s:%d]: " fmt, kq_module.tag, func, kq_source_name(file), \
             line __VA_OPT__(, ) __VA_ARGS__)
// Error line naming the reporting function `func`.
#define KQ_LOG_E_IN(func, fmt, ...) KQ_LOG_E_AT(func, __FILE__, __LINE__, fmt __VA_OPT__(, ) __VA_ARGS__)
#define KQ_LOG_E(fmt, ...) KQ_LOG_E_IN(__func__, fmt __VA_OPT__(, ) __VA_ARGS__)
