// Driver logging: every driver line goes to the debugger output and, for the levels that carry an event, to the
// reader's ETW provider {771DC80D-CC87-462F-AB19-5DE0BFB14C38} with month, day and time before it.
//
// Levels: 0 (V) and 1 are dropped; 2 (I) information, 3 (I) important information, 4 (W) warning, 5 (E) error.
// Every format starts with "[Driver] " and the level letter; error lines with
// "[Driver] E error at %s[%s:%d]: " (function, source file name, line): see KQ_DRV_ERR.
//
//   level | debugger | DriverLog event       | DriverLogAll events
//   0, 1  | no       | -                     | -
//   2     | yes      | 105 at ETW level 4    | -
//   3     | yes      | -                     | 106 then 105 at ETW level 4
//   4     | yes      | 105 at ETW level 3    | 106 then 105 at ETW level 3
//   5     | yes      | 105 at ETW level 2    | 106 then 105 at ETW level 2
#pragma once

#include <cstdint>

#include "platform/windows.h"

// The task number every driver line carries.
inline constexpr uint16_t KQ_DRV_TASK = 1;

// The reader's ETW provider.
extern const GUID KQ_DRV_PROVIDER_GUID;
// Software trace control GUID {89D3976D-3ED3-439A-8A84-1DA14C58FC3E} and message GUID
// {F5A2779F-FEA8-30F7-B3D1-A8FD84942824}. No trace session exists on this platform: trace messages compile to nothing.
extern const GUID KQ_DRV_TRACE_CONTROL_GUID;
extern const GUID KQ_DRV_TRACE_MESSAGE_GUID;
#define KQ_DRV_TRACE(flag, level, ...) ((void)0)

// The two event descriptors (Level and Task are rewritten before each event).
extern EVENT_DESCRIPTOR KQ_DRV_EVENT_LOG;     // 105, channel 16, keyword 0x8000000000000000
extern EVENT_DESCRIPTOR KQ_DRV_EVENT_NOTICE;  // 106, channel 9, keyword 0x4000000000000000

// Debugger line, and event 105 for levels 2, 4 and 5.
void DriverLog(uint8_t level, uint16_t task, const char* format, ...) __attribute__((format(printf, 3, 4)));
// Debugger line, and events 106 then 105 for levels 3, 4 and 5.
void DriverLogAll(uint8_t level, uint16_t task, const char* format, ...) __attribute__((format(printf, 3, 4)));

// Registers the provider (first step of the driver entry); a failure is logged and logging goes on without events.
void kq_event_register();
// Ends the registration when one was obtained (driver clean-up).
void kq_event_unregister();

// Stopwatch: 0 starts it and returns the current tick count; any other value returns the milliseconds since the
// last start (since tick 0 when it was never started).
uint32_t kq_stopwatch(uint32_t op);

// Error line naming `func` (the qualified function name) with the source file name and line.
#define KQ_DRV_ERR(func, fmt, ...)                                                      \
  DriverLog(5, KQ_DRV_TASK, "[Driver] E error at %s[%s:%d]: " fmt, func, __FILE_NAME__, \
            __LINE__ __VA_OPT__(, ) __VA_ARGS__)
// The common error line "'<text>'.".
#define KQ_DRV_ERR_TEXT(func, text) KQ_DRV_ERR(func, "'%s'.", text)
