// Small functions hostmatcher carries without calling them: a lookup of a present biometric device
// by a fragment of its instance id, and a few utilities.
#pragma once

#include <cstddef>
#include <cstdint>

// 1 when a present device of the setup class "Biometric" has an instance id containing `fragment`
// (logged with the id); 0 when none has, the class or its device list cannot be had, or the fragment
// is null.
int EnumAndControlDevice(const char* fragment);

// Always true.
bool always_true();

// A 64-bit value from two rand() results, the first in the high half.
uint64_t random_u64();

// Prints each byte as " %2x " and then a newline to standard output.
void hex_dump(const uint8_t* data, std::size_t length);

// GetTickCount() * 1000, in 64 bits.
uint64_t tick_count_times_1000();
