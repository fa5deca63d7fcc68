// The processor's instruction sets, in one place. Internal to the library.
//
// Forms chosen at run time: a loop written with intrinsics or built for a wider instruction set has
// an SSE2 form (the x86-64 baseline) and forms for wider sets beside it that give the same bytes;
// the Use* functions below say which may run. Every run-time choice of the library goes through
// them (no loop asks the processor itself and no function is built with target_clones or ifunc), so
// the tests' limit (VxTestLimitIsaForms) reaches every form and vxtest::ForEachIsa runs each.
//
// Instruction sets the build assumes: some sources are compiled for more than the baseline without
// asking (match/ uses POPCNT on x86-64). MissingBuildIsa names what of that the processor lacks;
// the library's configuration (velt_InitFpAlg) refuses to run on such a processor.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__SSE2__) && (defined(__x86_64__) || defined(__i386__))
#define VX_ISA_X86 1
#else
#define VX_ISA_X86 0
#endif

namespace vx_detail {

// ---- forms chosen at run time ------------------------------------------------------------------

// The forms beside the baseline, as bits.
enum VxIsaForm : uint32_t {
  kIsaFormAvx2 = 1u << 0,            // AVX2 loops (AVX2 and BMI2)
  kIsaFormClmul = 1u << 1,           // 128-bit carry-less multiplies (PCLMUL)
  kIsaFormAvx512Clmul = 1u << 2,     // 512-bit carry-less multiplies (AVX512F, VPCLMULQDQ, PCLMUL)
  kIsaFormAvx512Popcount = 1u << 3,  // 512-bit population counts (AVX512F, AVX512VPOPCNTDQ)
  kIsaFormSha = 1u << 4              // SHA-256 rounds (SHA, SSE4.1)
};

// The forms the processor has (asked once), within the tests' limit.
uint32_t IsaForms();
// The forms the processor has, whatever the limit.
uint32_t ProcessorIsaForms();

inline bool UseAvx2() { return (IsaForms() & kIsaFormAvx2) != 0; }
inline bool UseClmul() { return (IsaForms() & kIsaFormClmul) != 0; }
inline bool UseAvx512Clmul() { return (IsaForms() & kIsaFormAvx512Clmul) != 0; }
inline bool UseAvx512Popcount() { return (IsaForms() & kIsaFormAvx512Popcount) != 0; }
inline bool UseSha() { return (IsaForms() & kIsaFormSha) != 0; }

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

// ---- instruction sets the build assumes ----------------------------------------------------------

// What a compiler option (-m..., -march=...) can make the compiler assume beyond the baseline, as
// bits; kBuildIsaNames gives each one's name in the same order.
enum VxBuildIsa : uint32_t {
  kBuildSse3 = 1u << 0,
  kBuildSsse3 = 1u << 1,
  kBuildSse41 = 1u << 2,
  kBuildSse42 = 1u << 3,
  kBuildPopcnt = 1u << 4,
  kBuildAvx = 1u << 5,
  kBuildAvx2 = 1u << 6,
  kBuildFma = 1u << 7,
  kBuildBmi = 1u << 8,
  kBuildBmi2 = 1u << 9,
  kBuildLzcnt = 1u << 10,
  kBuildMovbe = 1u << 11,
  kBuildF16c = 1u << 12,
  kBuildXsave = 1u << 13,
  kBuildAes = 1u << 14,
  kBuildPclmul = 1u << 15,
  kBuildGfni = 1u << 16,
  kBuildAvx512f = 1u << 17,
  kBuildAvx512vl = 1u << 18,
  kBuildAvx512bw = 1u << 19,
  kBuildAvx512dq = 1u << 20,
  kBuildAvx512cd = 1u << 21,
  kBuildAvx512Vpopcntdq = 1u << 22,
  kBuildVpclmulqdq = 1u << 23,
  kBuildCx16 = 1u << 24,
  kBuildLahfSahf = 1u << 25,
  kBuildIsaCount = 26
};
extern const char* const kBuildIsaNames[kBuildIsaCount];

// What the library's sources were compiled to assume (image/vx_isa_build.cpp, built with every
// instruction-set option any source of the library has).
extern const uint32_t kBuildIsa;

// The build's instruction sets that the processor has (asked once).
uint32_t ProcessorBuildIsa();

// Writes the names of the bits of needed missing from has into names ("POPCNT, AVX2"; truncated
// to size - 1 characters, always terminated when size > 0) and returns how many are missing.
uint32_t MissingIsaNames(uint32_t needed, uint32_t has, char* names, size_t size);

// The instruction sets this build assumes and this processor lacks (MissingIsaNames of kBuildIsa
// and ProcessorBuildIsa, or of what the tests make the processor lack: VxTestForceProcessorLacks).
uint32_t MissingBuildIsa(char* names, size_t size);

}  // namespace vx_detail
