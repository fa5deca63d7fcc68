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

// Runs body() with everything it calls inlined into a function built for AVX2 where UseAvx2(),
// else into one built for the baseline: the compiler vectorises the same source for each. For
// loops whose results do not depend on the vector width: integer arithmetic, and float
// arithmetic element by element (the library builds without contraction or reassociation, so
// every float operation rounds as written).
#if VX_ISA_X86
template <class Body>
[[gnu::target("avx2"), gnu::flatten]] void RunAvx2Form(const Body& body) {
  body();
}
#endif

template <class Body>
[[gnu::flatten]] void RunBaselineForm(const Body& body) {
  body();
}

template <class Body>
void RunOnBestIsa(const Body& body) {
#if VX_ISA_X86
  if (UseAvx2()) {
    RunAvx2Form(body);
    return;
  }
#endif
  RunBaselineForm(body);
}

}  // namespace vx_detail
