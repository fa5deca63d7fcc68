// The vector instruction sets of the processor, for the integer loops written with intrinsics: an
// SSE2 form (the x86-64 baseline) and an AVX2 form beside it that gives the same bytes. Internal to
// the library.
#pragma once

#if defined(__SSE2__) && (defined(__x86_64__) || defined(__i386__))
#define VX_ISA_X86 1
#else
#define VX_ISA_X86 0
#endif

namespace vx_detail {

// True when the AVX2 forms may run: the processor has AVX2 (asked once) and the tests have not
// asked for the baseline (VxTestForceBaselineIsa).
bool UseAvx2();

}  // namespace vx_detail
