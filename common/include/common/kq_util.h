// Small utilities of the runtime.
#pragma once

#include <cstddef>
#include <cstdint>

// Formats into `buffer` of `size` bytes, always terminated when size > 0, cutting what does not
// fit. Returns the number of characters stored (without the terminator), or -1 when formatting
// fails or a non-zero size comes with a null buffer.
int kq_snprintf(char* buffer, std::size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));

// Busy-waits `ms` milliseconds on the performance counter: no sleep, no yield.
void kq_delay_ms(uint32_t ms);

// Tick stopwatch: mode 0 stores the current tick count and returns it; any other mode returns the
// milliseconds since the stored count (32-bit wrap-around).
uint32_t kq_tick_elapsed(uint8_t mode);

// Hook for dumping data; does nothing. Its callers pass hashes, identities and record data, which
// are never logged.
void kq_dump_hex(const void* buffer, std::size_t length);
