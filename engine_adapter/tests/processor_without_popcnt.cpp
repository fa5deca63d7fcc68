// Part of hostmatcher_without_popcnt: hostmatcher as the service host loads it, on a processor without POPCNT.
// The library's start-up check is made to answer so (its test hook) when the library is loaded.
#include "image/vx_isa.h"
#include "image/vx_test_hooks.h"

namespace {

[[gnu::constructor]] void LackPopcnt() { VxTestForceProcessorLacks(vx_detail::kBuildPopcnt); }

}  // namespace
