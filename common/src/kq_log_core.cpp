// The core of a log line, shared by the log front ends.
#include "common/kq_log_core.h"

#include <cstdio>
#include <cstring>

namespace {

// Stamps the message into the line buffer and ends it with a line feed; the message part is cut so that the feed
// and the terminator fit.
void stampLine(kq_log_buffers& buffers, const kq_log_style& style) {
  SYSTEMTIME now;
  GetLocalTime(&now);
  std::memset(buffers.line, 0, sizeof buffers.line);
  int length;
  if (style.monthDay) {
    length = std::snprintf(buffers.line, sizeof buffers.line - 1, "%02d.%02d %02d:%02d:%02d.%03d %s", now.wMonth,
                           now.wDay, now.wHour, now.wMinute, now.wSecond, now.wMilliseconds, buffers.message);
  } else {
    length = std::snprintf(buffers.line, sizeof buffers.line - 1, "%02d:%02d:%02d.%03d %s", now.wHour, now.wMinute,
                           now.wSecond, now.wMilliseconds, buffers.message);
  }
  if (length < 0) length = 0;
  const int room = static_cast<int>(sizeof buffers.line) - 2;  // the line feed and the terminator
  if (length > room) length = room;
  buffers.line[length] = '\n';
  buffers.line[length + 1] = '\0';
}

}  // namespace

void kq_log_write_event(kq_log_buffers& buffers, REGHANDLE registration, const kq_log_event& event, USHORT task,
                        const char* line) {
  const int units = MultiByteToWideChar(CP_ACP, 0, line, -1, buffers.wide, static_cast<int>(KQ_LOG_LINE_SIZE));
  if (units <= 0) return;
  buffers.wide[KQ_LOG_LINE_SIZE - 1] = 0;
  ULONG length = 0;
  while (buffers.wide[length] != 0) ++length;

  event.descriptor->Level = event.level;
  event.descriptor->Task = task;
  EVENT_DATA_DESCRIPTOR data;
  EventDataDescCreate(&data, buffers.wide, (length + 1) * sizeof(WCHAR));
  EventWrite(registration, event.descriptor, 1, &data);
}

void kq_log_emit(CRITICAL_SECTION* lock, kq_log_buffers& buffers, REGHANDLE registration, const kq_log_style& style,
                 const kq_log_event* events, std::size_t eventCount, USHORT task, const char* format, va_list args) {
  EnterCriticalSection(lock);
  if (std::vsnprintf(buffers.message, style.messageChars + 1, format, args) < 0) buffers.message[0] = '\0';
  OutputDebugStringA(buffers.message);
  if (eventCount != 0) {
    stampLine(buffers, style);
    for (std::size_t i = 0; i < eventCount; ++i)
      kq_log_write_event(buffers, registration, events[i], task, buffers.line);
  }
  LeaveCriticalSection(lock);
}
