// hostmatcher's logger, event-log copy, driver requests and zeroed allocations.
//
// Lines go to the debugger output; the level-3 summaries are also copied to the Windows event log
// under the source "veltFp". Levels: 0 verbose (dropped), 2 information, 3 information copied to
// the event log, 4 warning, 5 error. The first "%s" of every line is a module tag.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/windows.h"

inline constexpr const char* kTagEngine = "Engine";
inline constexpr const char* kTagAlgo = " Engine::Algo ";
inline constexpr const char* kTagIoctl = "Engine::IOCTRL";
inline constexpr const char* kTagRegistry = "Engine::REGKEY";

inline constexpr DWORD kEventIdInformation = 0x50000;

// Formats one line (at most 1023 characters) into the shared line buffer and sends it to the
// debugger output; level 3 also reports the text from its twelfth character on to the event log.
// Levels below 2 are dropped.
void adapter_log(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// One event-log record (category 2) under the source "veltFp"; failures go to the debugger output.
void report_event(WORD type, DWORD eventId, const char* text);

// One synchronous DeviceIoControl. 0 on success; -1 (logged with the Win32 error) on failure.
int sendIOControl(HANDLE device, DWORD code, void* in, DWORD inSize, void* out, DWORD outSize, DWORD* bytesReturned);

// Zeroed blocks on the process heap (images, templates); null on failure. The free takes null.
void* heap_zalloc(std::size_t bytes);
void heap_free(void* block);
// Zeroes a block that held a template, then frees it.
void heap_free_wiped(void* block, std::size_t bytes);

// The source file name after its last path separator (for the error lines).
const char* log_file_name(const char* path);

// Line forms: "[tag] V ...", "[tag] I func[line]: ...", "[tag] I: ..." (level 3, summaries),
// "[tag] W func[line]: ...", "[tag] E error at func[file:line]: ...".
#define HM_LOGV(tag, fmt, ...) adapter_log(0, "[%s] V " fmt, tag __VA_OPT__(, ) __VA_ARGS__)
#define HM_LOGI(tag, fmt, ...) adapter_log(2, "[%s] I %s[%d]: " fmt, tag, __func__, __LINE__ __VA_OPT__(, ) __VA_ARGS__)
#define HM_LOGS(tag, fmt, ...) adapter_log(3, "[%s] I: " fmt, tag __VA_OPT__(, ) __VA_ARGS__)
#define HM_LOGW(tag, fmt, ...) adapter_log(4, "[%s] W %s[%d]: " fmt, tag, __func__, __LINE__ __VA_OPT__(, ) __VA_ARGS__)
#define HM_LOGE(tag, fmt, ...)                                                              \
  adapter_log(5, "[%s] E error at %s[%s:%d]: " fmt, tag, __func__, log_file_name(__FILE__), \
              __LINE__ __VA_OPT__(, ) __VA_ARGS__)
