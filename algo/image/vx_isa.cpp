#include "image/vx_isa.h"

#include <atomic>

#ifdef VX_TEST_HOOKS
#include "image/vx_test_hooks.h"
#endif

namespace {

#ifdef VX_TEST_HOOKS
std::atomic<bool> g_forceBaseline{false};
#endif

bool ProcessorHasAvx2() {
#if VX_ISA_X86 && defined(__GNUC__)
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
#else
  return false;
#endif
}

}  // namespace

namespace vx_detail {

bool UseAvx2() {
  static const bool has = ProcessorHasAvx2();
#ifdef VX_TEST_HOOKS
  if (g_forceBaseline.load(std::memory_order_relaxed)) return false;
#endif
  return has;
}

}  // namespace vx_detail

#ifdef VX_TEST_HOOKS
void VxTestForceBaselineIsa(bool on) { g_forceBaseline.store(on, std::memory_order_relaxed); }
#endif
