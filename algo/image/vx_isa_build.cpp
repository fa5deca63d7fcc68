// What the compiler was told it may assume of the processor when it built the library. This file
// is compiled with every instruction-set option that any source of the library is compiled with
// (algo/CMakeLists.txt gathers them), on top of the flags every source has, so its predefined
// macros tell what the build as a whole assumes. It holds data only: nothing here runs, so nothing
// here can use an instruction the processor lacks.
#include "image/vx_isa.h"

// An assumption the start-up check could not ask the processor about would let the library run
// where it cannot: such builds are refused here.
#if defined(__clang__) && (defined(__LZCNT__) || defined(__MOVBE__) || defined(__F16C__) || defined(__XSAVE__) || \
                           defined(__GCC_HAVE_SYNC_COMPARE_AND_SWAP_16) || defined(__LAHF_SAHF__))
#error \
    "the library is built for LZCNT, MOVBE, F16C, XSAVE, CMPXCHG16B or LAHF-SAHF, which a clang build cannot ask the processor about"
#endif
#if defined(__ADX__) || defined(__SHA__) || defined(__RDRND__) || defined(__RDSEED__) || defined(__VAES__) ||      \
    defined(__AVX512VBMI__) || defined(__AVX512VBMI2__) || defined(__AVX512BITALG__) || defined(__AVX512VNNI__) || \
    defined(__AVX512IFMA__) || defined(__AVX512BF16__) || defined(__AVX512FP16__) || defined(__AVXVNNI__) ||       \
    defined(__SSE4A__) || defined(__FMA4__) || defined(__XOP__) || defined(__TBM__) || defined(__FSGSBASE__) ||    \
    defined(__XSAVEOPT__) || defined(__XSAVEC__) || defined(__XSAVES__) || defined(__CLFLUSHOPT__) ||              \
    defined(__CLWB__) || defined(__PKU__) || defined(__PRFCHW__) || defined(__SGX__) || defined(__RDPID__) ||      \
    defined(__MOVDIRI__) || defined(__MOVDIR64B__) || defined(__SERIALIZE__) || defined(__AVX512VP2INTERSECT__) || \
    defined(__AMX_TILE__)
#error "the library is built for an instruction set that its start-up check (image/vx_isa.cpp) does not ask about"
#endif

namespace vx_detail {

extern const uint32_t kBuildIsa = 0u
#ifdef __SSE3__
                                  | kBuildSse3
#endif
#ifdef __SSSE3__
                                  | kBuildSsse3
#endif
#ifdef __SSE4_1__
                                  | kBuildSse41
#endif
#ifdef __SSE4_2__
                                  | kBuildSse42
#endif
#ifdef __POPCNT__
                                  | kBuildPopcnt
#endif
#ifdef __AVX__
                                  | kBuildAvx
#endif
#ifdef __AVX2__
                                  | kBuildAvx2
#endif
#ifdef __FMA__
                                  | kBuildFma
#endif
#ifdef __BMI__
                                  | kBuildBmi
#endif
#ifdef __BMI2__
                                  | kBuildBmi2
#endif
#ifdef __LZCNT__
                                  | kBuildLzcnt
#endif
#ifdef __MOVBE__
                                  | kBuildMovbe
#endif
#ifdef __F16C__
                                  | kBuildF16c
#endif
#ifdef __XSAVE__
                                  | kBuildXsave
#endif
#ifdef __AES__
                                  | kBuildAes
#endif
#ifdef __PCLMUL__
                                  | kBuildPclmul
#endif
#ifdef __GFNI__
                                  | kBuildGfni
#endif
#ifdef __AVX512F__
                                  | kBuildAvx512f
#endif
#ifdef __AVX512VL__
                                  | kBuildAvx512vl
#endif
#ifdef __AVX512BW__
                                  | kBuildAvx512bw
#endif
#ifdef __AVX512DQ__
                                  | kBuildAvx512dq
#endif
#ifdef __AVX512CD__
                                  | kBuildAvx512cd
#endif
#ifdef __AVX512VPOPCNTDQ__
                                  | kBuildAvx512Vpopcntdq
#endif
#ifdef __VPCLMULQDQ__
                                  | kBuildVpclmulqdq
#endif
#ifdef __GCC_HAVE_SYNC_COMPARE_AND_SWAP_16
                                  | kBuildCx16
#endif
#ifdef __LAHF_SAHF__
                                  | kBuildLahfSahf
#endif
    ;

}  // namespace vx_detail
