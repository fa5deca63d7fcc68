// The core of a log line: lock, format, debugger output, time stamp, UTF-16 conversion and ETW events.
// The adapters' front ends (AdapterLog, AdapterLogEvent) and the driver's (DriverLog, DriverLogAll) are built on
// it; they differ only in the style record, the buffers and the events they pass.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "platform/windows.h"

inline constexpr std::size_t KQ_LOG_LINE_SIZE = 1024;

// Static buffers of one front end; the log lock guards them.
struct kq_log_buffers {
  char message[KQ_LOG_LINE_SIZE];
  char line[KQ_LOG_LINE_SIZE];
  WCHAR wide[KQ_LOG_LINE_SIZE];
};

// What differs between front ends.
struct kq_log_style {
  std::size_t messageChars;  // the formatted message keeps at most this many characters (< KQ_LOG_LINE_SIZE)
  bool monthDay;             // stamp "MM.DD hh:mm:ss.mmm " rather than "hh:mm:ss.mmm "
};

// One ETW event due for a line: the descriptor (its Level and Task are rewritten) and the ETW level.
struct kq_log_event {
  EVENT_DESCRIPTOR* descriptor;
  UCHAR level;
};

// Under the lock: formats the message (cut to style.messageChars) and writes it to the debugger output; then, when
// events are due, stamps the line with the local time, ends it with a line feed (cutting the message so that the
// feed and the terminator fit the line buffer), converts it from the ANSI code page to UTF-16 and writes it as each
// event in turn, with the task, on the registration handle. Writes that fail are ignored.
void kq_log_emit(CRITICAL_SECTION* lock, kq_log_buffers& buffers, REGHANDLE registration, const kq_log_style& style,
                 const kq_log_event* events, std::size_t eventCount, USHORT task, const char* format, va_list args);

// Converts one finished line from the ANSI code page to UTF-16 in buffers.wide and writes it as the event, with
// the task, on the registration handle. The caller holds the log lock. Failures are ignored.
void kq_log_write_event(kq_log_buffers& buffers, REGHANDLE registration, const kq_log_event& event, USHORT task,
                        const char* line);
