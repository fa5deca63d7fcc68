/*
 * Formats log lines into one shared buffer for the debugger output and copies level-3 lines to the
 * Windows event log. It also wraps one DeviceIoControl call and process-heap allocation.
 * report_event registers and deregisters its event source on every call, so no handle is kept
 * between records.
 */
#include "src/adapter_log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "common/kq_util.h"
#include "platform/win_eventlog.h"

namespace {
// Every adapter_log call formats into this buffer, and it is zeroed before each line.
char g_line[1024];
// With the tag "Engine", 11 skips exactly "[Engine] I:". A longer tag leaves part of its prefix in
// the event text.
constexpr std::size_t kEventTextOffset = 11;  // the text after "[tag] I:" of a summary line
}  // namespace

void adapter_log(int level, const char* format, ...) {
  // Levels 0 and 1 return before the buffer is touched.
  if (level < 2) return;
  std::memset(g_line, 0, sizeof g_line);
  va_list args;
  va_start(args, format);
  std::vsnprintf(g_line, sizeof g_line, format, args);
  va_end(args);
  OutputDebugStringA(g_line);
  if (level == 3) {
    // A line of 11 characters or fewer sends an empty string to the event log.
    const std::size_t length = std::strlen(g_line);
    report_event(EVENTLOG_INFORMATION_TYPE, kEventIdInformation,
                 length > kEventTextOffset ? g_line + kEventTextOffset : "");
  }
}

void report_event(WORD type, DWORD eventId, const char* text) {
  char failure[64];
  HANDLE source = RegisterEventSourceA(nullptr, "veltFp");
  if (source == nullptr) {
    kq_snprintf(failure, sizeof failure, "RegisterEventSource failed(%d).", static_cast<int>(GetLastError()));
    OutputDebugStringA(failure);
    return;
  }
  LPCSTR strings[1] = {text};
  // Category 2 with one insertion string and no raw data.
  if (!ReportEventA(source, type, 2, eventId, nullptr, 1, 0, strings, nullptr)) {
    kq_snprintf(failure, sizeof failure, "ReportEventA failed(%d).", static_cast<int>(GetLastError()));
    OutputDebugStringA(failure);
  }
  // The source is deregistered even when ReportEventA failed.
  DeregisterEventSource(source);
}

int sendIOControl(HANDLE device, DWORD code, void* in, DWORD inSize, void* out, DWORD outSize, DWORD* bytesReturned) {
  // The null OVERLAPPED makes the request synchronous.
  if (DeviceIoControl(device, code, in, inSize, out, outSize, bytesReturned, nullptr)) return 0;
  HM_LOGE(kTagIoctl, "DeviceIoControl failed with error 0x%x\n", static_cast<unsigned>(GetLastError()));
  return -1;
}

void* heap_zalloc(std::size_t bytes) { return HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, bytes); }

void heap_free(void* block) {
  if (block != nullptr) HeapFree(GetProcessHeap(), 0, block);
}

void heap_free_wiped(void* block, std::size_t bytes) {
  if (block == nullptr) return;
  // The volatile writes keep the zeroing from being dropped as dead stores before the free.
  volatile unsigned char* p = static_cast<volatile unsigned char*>(block);
  for (std::size_t i = 0; i < bytes; ++i) p[i] = 0;
  heap_free(block);
}

const char* log_file_name(const char* path) {
  const char* name = path;
  // Keeps the text after the last '/' or '\\'. A path with no separator comes back whole, and a
  // trailing separator gives an empty name.
  for (const char* p = path; *p != '\0'; ++p) {
    if (*p == '/' || *p == '\\') name = p + 1;
  }
  return name;
}
