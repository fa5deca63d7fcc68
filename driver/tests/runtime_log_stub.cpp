// The adapter log front end and module identity for the runtime sources compiled into the driver's tests: each
// line goes to the debugger output, where the tests read it.
#include <cstdarg>
#include <cstdio>

#include "common/kq_log.h"

const kq_module_t kq_module = KQ_MODULE_SECUREMATCHER;

void AdapterLog(uint8_t level, uint16_t, const char* format, ...) {
  if (level < 2) return;
  char line[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  OutputDebugStringA(line);
}
