// Compiled with the matcher's instruction flags (population count on x86-64).
#include "bench/bench_popcount.h"
#include "src/host_road.h"

namespace fpeval {

std::uint64_t PopcountListPairs(const std::vector<std::vector<std::uint64_t>>& lists,
                                const std::vector<std::pair<std::size_t, std::size_t>>& pairs) {
  std::uint64_t acc = 0;
  for (const auto& [a, b] : pairs) acc += vxbench::PopcountAllPairs(lists[a], lists[b]);
  return acc;
}

}  // namespace fpeval
