// Library log line: every library function reports through VX_LOG.
//
// Mode 1 prints the statement to stdout whatever the level. Mode 2 hands the format and its
// arguments, unformatted, to the host's callback when the log level is below the statement's
// level. Any other mode says nothing. The state is plain globals (the library runs on one thread)
// and is read afresh by every statement.
#pragma once

#include <cstdint>
#include <cstdio>

// Host log function: a printf-style format followed by its arguments. Its result is ignored.
typedef int (*VxLogCallback)(const char* format, ...);

extern uint8_t g_vxLogMode;            // 0 at load: silent
extern int32_t g_vxLogLevel;           // 3 at load: a callback sees levels 4..6
extern VxLogCallback g_vxLogCallback;  // null at load

// Internal setters; the public front-end setters wrap them.
void VxSetLogMode(uint8_t mode);
void VxSetLogLevel(int32_t level);
void VxSetLogCallback(VxLogCallback callback);

// Log levels used across the library.
enum : int32_t {
  VX_LOG_TRACE = 2,   // enter / leave traces, per-node dumps
  VX_LOG_DETAIL = 3,  // intermediate values
  VX_LOG_INFO = 4,    // results and counts
  VX_LOG_WARN = 5,    // timings, corrected values
  VX_LOG_ERROR = 6,   // bad arguments, failed allocations and steps
};

// True when the callback takes statements of this level.
inline bool VxLogCallbackTakes(int32_t level) {
  return g_vxLogMode == 2 && g_vxLogLevel < level && g_vxLogCallback != nullptr;
}
// True when a statement of this level is written anywhere: work done only for a log line can be
// skipped otherwise.
inline bool VxLogWrites(int32_t level) { return g_vxLogMode == 1 || VxLogCallbackTakes(level); }

// Levels are named, never numbered. A statement names its function once: a literal in the
// format ("veltrix-lib:VxName...what\n"), or, where a function reports from several places or
// through a shared helper, one constant passed as "%s":
//   static constexpr char kName[] = "VxName";
//   VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...input error, ret = %d\n", kName, -1);
// (__func__ where the C++ name is the reported name.)
//
// A macro, not a function: the callback must receive the caller's own arguments (a function
// taking `...` could only pass a va_list on), and a disabled statement costs two compares.
#define VX_LOG(level, format, ...)                        \
  do {                                                    \
    if (g_vxLogMode == 1) {                               \
      std::printf(format __VA_OPT__(, ) __VA_ARGS__);     \
    } else if (VxLogCallbackTakes(level)) {               \
      g_vxLogCallback(format __VA_OPT__(, ) __VA_ARGS__); \
    }                                                     \
  } while (0)
