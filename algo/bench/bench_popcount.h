// The population-count limit of descriptor pairing: XOR and popcount of every 256-bit pair of two
// descriptor lists held contiguous as four 64-bit words each. Reads no library record, so a
// program outside the library times it over descriptors the diagnostics face gives
// (veltalgo_diag.h).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vxbench {

// The summed differing bits of every pair of the two lists.
inline uint64_t PopcountAllPairs(const std::vector<uint64_t>& sw, const std::vector<uint64_t>& tw) {
  uint64_t acc = 0;
  for (size_t i = 0; i < sw.size(); i += 4)
    for (size_t j = 0; j < tw.size(); j += 4)
      acc += static_cast<uint64_t>(std::popcount(sw[i] ^ tw[j]) + std::popcount(sw[i + 1] ^ tw[j + 1]) +
                                   std::popcount(sw[i + 2] ^ tw[j + 2]) + std::popcount(sw[i + 3] ^ tw[j + 3]));
  return acc;
}

}  // namespace vxbench
