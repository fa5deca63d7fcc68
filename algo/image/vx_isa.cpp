/*
 * Detects, once per process, which processor features the library may use; this works only on x86
 * with a GNU-compatible compiler, and elsewhere both masks are 0. One mask groups features into
 * forms, where a form is set only when all of its features are present. The other holds one bit
 * per instruction-set extension; it is compared with kBuildIsa to list, by name, the extensions
 * the build needs but the processor lacks. Both masks are computed in function-local statics on
 * first use. With VX_TEST_HOOKS, tests can narrow the forms or mark extensions as missing through
 * atomics that are read on every query.
 */
#include "image/vx_isa.h"

#include <atomic>

#if VX_ISA_X86 && defined(__GNUC__)
#include <cpuid.h>
#endif

#ifdef VX_TEST_HOOKS
#include "image/vx_test_hooks.h"
#endif

namespace {

#ifdef VX_TEST_HOOKS
// All bits set, so no form is withheld until a test narrows it.
std::atomic<uint32_t> g_formLimit{~0u};
// Build extensions treated as absent; none by default.
std::atomic<uint32_t> g_forcedLacks{0};
#endif

#if VX_ISA_X86 && defined(__GNUC__)
// Not every compiler can ask __builtin_cpu_supports for the SHA extensions: leaf 7, EBX bit 29.
bool ProcessorHasShaExtensions() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  // A processor without leaf 7 reports no SHA extensions.
  if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) return false;
  return (ebx & (1u << 29)) != 0;
}
#endif

uint32_t AskProcessorForms() {
  uint32_t forms = 0;
#if VX_ISA_X86 && defined(__GNUC__)
  // __builtin_cpu_init makes __builtin_cpu_supports usable even when this runs before static
  // constructors.
  __builtin_cpu_init();
  const bool avx512f = __builtin_cpu_supports("avx512f") != 0;
  const bool pclmul = __builtin_cpu_supports("pclmul") != 0;
  // Every processor with AVX2 has BMI2 as well; the AVX2 loops may use both.
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2")) forms |= vx_detail::kIsaFormAvx2;
  if (pclmul) forms |= vx_detail::kIsaFormClmul;
  // The 512-bit carry-less form also needs PCLMUL and AVX512F.
  if (pclmul && avx512f && __builtin_cpu_supports("vpclmulqdq")) forms |= vx_detail::kIsaFormAvx512Clmul;
  if (avx512f && __builtin_cpu_supports("avx512vpopcntdq")) forms |= vx_detail::kIsaFormAvx512Popcount;
  if (ProcessorHasShaExtensions() && __builtin_cpu_supports("sse4.1")) forms |= vx_detail::kIsaFormSha;
#endif
  return forms;
}

uint32_t AskProcessorBuildIsa() {
  uint32_t has = 0;
#if VX_ISA_X86 && defined(__GNUC__)
  using namespace vx_detail;
  __builtin_cpu_init();
  // Sets bit only when the feature is present.
  const auto add = [&has](bool present, uint32_t bit) {
    if (present) has |= bit;
  };
  add(__builtin_cpu_supports("sse3"), kBuildSse3);
  add(__builtin_cpu_supports("ssse3"), kBuildSsse3);
  add(__builtin_cpu_supports("sse4.1"), kBuildSse41);
  add(__builtin_cpu_supports("sse4.2"), kBuildSse42);
  add(__builtin_cpu_supports("popcnt"), kBuildPopcnt);
  add(__builtin_cpu_supports("avx"), kBuildAvx);
  add(__builtin_cpu_supports("avx2"), kBuildAvx2);
  add(__builtin_cpu_supports("fma"), kBuildFma);
  add(__builtin_cpu_supports("bmi"), kBuildBmi);
  add(__builtin_cpu_supports("bmi2"), kBuildBmi2);
#if !defined(__clang__)
  // Clang cannot ask these; image/vx_isa_build.cpp refuses a clang build that assumes them.
  add(__builtin_cpu_supports("lzcnt"), kBuildLzcnt);
  add(__builtin_cpu_supports("movbe"), kBuildMovbe);
  add(__builtin_cpu_supports("f16c"), kBuildF16c);
  add(__builtin_cpu_supports("xsave"), kBuildXsave);
  add(__builtin_cpu_supports("cmpxchg16b"), kBuildCx16);
  add(__builtin_cpu_supports("lahf_lm"), kBuildLahfSahf);
#endif
  add(__builtin_cpu_supports("aes"), kBuildAes);
  add(__builtin_cpu_supports("pclmul"), kBuildPclmul);
  add(__builtin_cpu_supports("gfni"), kBuildGfni);
  add(__builtin_cpu_supports("avx512f"), kBuildAvx512f);
  add(__builtin_cpu_supports("avx512vl"), kBuildAvx512vl);
  add(__builtin_cpu_supports("avx512bw"), kBuildAvx512bw);
  add(__builtin_cpu_supports("avx512dq"), kBuildAvx512dq);
  add(__builtin_cpu_supports("avx512cd"), kBuildAvx512cd);
  add(__builtin_cpu_supports("avx512vpopcntdq"), kBuildAvx512Vpopcntdq);
  add(__builtin_cpu_supports("vpclmulqdq"), kBuildVpclmulqdq);
#endif
  return has;
}

}  // namespace

namespace vx_detail {

// Entry i names bit 1 << i, as MissingIsaNames reads it, so the order must follow the bit values.
const char* const kBuildIsaNames[kBuildIsaCount] = {"SSE3",
                                                    "SSSE3",
                                                    "SSE4.1",
                                                    "SSE4.2",
                                                    "POPCNT",
                                                    "AVX",
                                                    "AVX2",
                                                    "FMA",
                                                    "BMI",
                                                    "BMI2",
                                                    "LZCNT",
                                                    "MOVBE",
                                                    "F16C",
                                                    "XSAVE",
                                                    "AES",
                                                    "PCLMUL",
                                                    "GFNI",
                                                    "AVX512F",
                                                    "AVX512VL",
                                                    "AVX512BW",
                                                    "AVX512DQ",
                                                    "AVX512CD",
                                                    "AVX512VPOPCNTDQ",
                                                    "VPCLMULQDQ",
                                                    "CMPXCHG16B",
                                                    "LAHF-SAHF"};

uint32_t ProcessorIsaForms() {
  // C++ initialises this static once, even with concurrent first callers.
  static const uint32_t forms = AskProcessorForms();
  return forms;
}

uint32_t IsaForms() {
#ifdef VX_TEST_HOOKS
  // The test limit is ANDed in, so it can only remove forms, never add them.
  return ProcessorIsaForms() & g_formLimit.load(std::memory_order_relaxed);
#else
  return ProcessorIsaForms();
#endif
}

uint32_t ProcessorBuildIsa() {
  static const uint32_t has = AskProcessorBuildIsa();
  return has;
}

uint32_t MissingIsaNames(uint32_t needed, uint32_t has, char* names, size_t size) {
  uint32_t count = 0;
  size_t used = 0;
  if (names != nullptr && size > 0) names[0] = '\0';
  for (uint32_t i = 0; i < kBuildIsaCount; ++i) {
    // Lists only bits that are needed and absent.
    if ((needed & (1u << i)) == 0 || (has & (1u << i)) != 0) continue;
    const char* parts[2] = {count > 0 ? ", " : "", kBuildIsaNames[i]};
    for (const char* part : parts) {
      // Copies while a byte remains for the terminator; a short buffer truncates the text, yet
      // count still counts every missing extension, and a null names only counts. Needed {SSE3,
      // SSE4.1} with SSE3 present gives "SSE4.1" and 1.
      for (; *part != '\0' && names != nullptr && used + 1 < size; ++part) names[used++] = *part;
    }
    // Terminated after each name, so even a truncated list is a valid string.
    if (names != nullptr && size > 0) names[used] = '\0';
    ++count;
  }
  return count;
}

uint32_t MissingBuildIsa(char* names, size_t size) {
  uint32_t has = ProcessorBuildIsa();
#ifdef VX_TEST_HOOKS
  // Forced lacks clear bits from the real answer, making those extensions appear missing.
  has &= ~g_forcedLacks.load(std::memory_order_relaxed);
#endif
  return MissingIsaNames(kBuildIsa, has, names, size);
}

}  // namespace vx_detail

#ifdef VX_TEST_HOOKS
// IsaForms reads the limit on each call, so it applies to every later query.
void VxTestLimitIsaForms(uint32_t forms) { g_formLimit.store(forms, std::memory_order_relaxed); }
// MissingBuildIsa reads this on each call, so it applies to every later check.
void VxTestForceProcessorLacks(uint32_t buildIsa) { g_forcedLacks.store(buildIsa, std::memory_order_relaxed); }
#endif
