// Small utilities of the runtime.
#include "common/kq_util.h"

#include <cstdarg>
#include <cstdio>

#include "platform/windows.h"

// Returns the characters actually stored, not those vsnprintf wanted: size 4 with 5 needed gives
// 3. Size 0 gives 0. A null buffer with a size, or a formatting error, gives -1, and the error
// leaves an empty string.
int kq_snprintf(char* buffer, std::size_t size, const char* format, ...) {
  if (buffer == nullptr && size != 0) return -1;
  va_list args;
  va_start(args, format);
  const int needed = std::vsnprintf(buffer, size, format, args);
  va_end(args);
  if (needed < 0) {
    if (size != 0) buffer[0] = '\0';
    return -1;
  }
  if (size == 0) return 0;
  return static_cast<std::size_t>(needed) < size ? needed : static_cast<int>(size - 1);
}

// Spins on the performance counter, and the integer division rounds elapsed time down, so at least
// ms whole milliseconds pass.
void kq_delay_ms(uint32_t ms) {
  LARGE_INTEGER frequency;
  LARGE_INTEGER start;
  LARGE_INTEGER now;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&start);
  do {
    QueryPerformanceCounter(&now);
  } while ((now.QuadPart - start.QuadPart) * 1000 / frequency.QuadPart < static_cast<LONGLONG>(ms));
}

namespace {
uint32_t g_storedTick = 0;
}

// Mode 0 stores the current tick; any other mode returns ticks since then, and unsigned
// subtraction survives a counter wrap.
uint32_t kq_tick_elapsed(uint8_t mode) {
  const uint32_t now = GetTickCount();
  if (mode == 0) {
    g_storedTick = now;
    return now;
  }
  return now - g_storedTick;
}

void kq_dump_hex(const void*, std::size_t) {}
