// Hooks for the library's tests. They are compiled into the library only in builds with the tests
// (VX_TEST_HOOKS, set by the build when FP_TESTS is on), where they cost one compare on the
// allocation path while disarmed; production code never calls them.
#pragma once

#include <cstdint>

// Makes the k-th heap request from now fail (k = 1 is the next one), once; 0 disarms. Heap
// requests are those of VxSafeAlloc and VxInitMemoryPool.
void VxTestFailNthAlloc(uint32_t k);
// True once the armed failure has been delivered (until the next VxTestFailNthAlloc).
bool VxTestAllocFaultFired();

// Heap requests of 4 KiB or more made inside a keeping scope (VxKeepBlocks) that no kept block
// served: how many since the last reset, and the sizes of the first 64 of them.
void VxTestResetKeptMisses();
uint32_t VxTestKeptMissCount();
int32_t VxTestKeptMissSize(uint32_t i);

struct VxMemPoolView {
  uint8_t* base;
  uint8_t* cursor;
  uint32_t size;
  int32_t freeSpace;
  uint8_t flag;
};
VxMemPoolView VxTestMemoryPoolView();

// Makes the k-th net buffer pool request from now (VxNetSafeAlloc, algo/net) fail as a full pool
// would, once; 0 disarms. VxTestNetPoolRequests counts the requests made since the last arming.
void VxTestFailNthNetAlloc(uint32_t k);
bool VxTestNetAllocFaultFired();
uint32_t VxTestNetPoolRequests();

// Lets the loops pick only the run-time forms in forms (bits vx_detail::kIsaForm*, image/vx_isa.h),
// as on a processor that has no others: 0 runs every loop's SSE2 baseline form, ~0u lets them pick
// by the processor again.
void VxTestLimitIsaForms(uint32_t forms);

// Makes the start-up check (vx_detail::MissingBuildIsa) answer as on a processor that lacks the
// instruction sets buildIsa (bits vx_detail::kBuild*) besides what it really lacks; 0 asks the
// processor alone again.
void VxTestForceProcessorLacks(uint32_t buildIsa);
