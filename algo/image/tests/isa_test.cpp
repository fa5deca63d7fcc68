// The processor's instruction sets: the names of what a build assumes and a processor lacks, what
// the build counts as assumed, and the tests' limit on the run-time forms.
#include <cstdint>
#include <cstring>
#include <string>

#include "image/vx_isa.h"
#include "image/vx_test_hooks.h"
#include "test_support/vx_test.h"

namespace isa_test {

using namespace vx_detail;

class IsaTest : public vxtest::AlgoTest {};

TEST_F(IsaTest, MissingNamesListWhatTheProcessorLacksInTableOrder) {
  constexpr uint32_t kAll = (1u << kBuildIsaCount) - 1;
  const struct {
    uint32_t needed, has;
    size_t size;
    uint32_t count;
    const char* names;
  } cases[] = {
      {0, 0, 64, 0, ""},
      {kBuildPopcnt, kBuildPopcnt | kBuildAvx2, 64, 0, ""},
      {kBuildPopcnt, 0, 64, 1, "POPCNT"},
      {kBuildAvx2 | kBuildPopcnt | kBuildSse41, kBuildAvx2, 64, 2, "SSE4.1, POPCNT"},
      {kBuildLahfSahf | kBuildSse3, kBuildSse3, 64, 1, "LAHF-SAHF"},
      // Cut to the buffer, still terminated, still counted.
      {kBuildAvx2 | kBuildPopcnt | kBuildSse41, 0, 8, 3, "SSE4.1,"},
      {kBuildPopcnt, 0, 1, 1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "needed " << c.needed << " has " << c.has << " size " << c.size);
    char names[64];
    std::memset(names, 'x', sizeof names);
    EXPECT_EQ(MissingIsaNames(c.needed, c.has, names, c.size), c.count);
    EXPECT_STREQ(names, c.names);
  }
  // Every bit has its own name; no buffer still counts.
  char all[512];
  EXPECT_EQ(MissingIsaNames(kAll, 0, all, sizeof all), kBuildIsaCount);
  EXPECT_EQ(std::string(all).rfind("SSE3, SSSE3, SSE4.1, SSE4.2, POPCNT, AVX, AVX2,", 0), 0u) << all;
  EXPECT_NE(std::string(all).find("AVX512VPOPCNTDQ, VPCLMULQDQ, CMPXCHG16B, LAHF-SAHF"), std::string::npos) << all;
  EXPECT_EQ(MissingIsaNames(kAll, 0, nullptr, 0), kBuildIsaCount);
}

// The build's assumption comes from the options of every source of the library (match/ is built
// with POPCNT on x86-64), not from this test's own options.
TEST_F(IsaTest, BuildCountsTheOptionsOfEverySource) {
#if VX_ISA_X86 && defined(__x86_64__)
  EXPECT_NE(kBuildIsa & kBuildPopcnt, 0u);
#ifndef __POPCNT__
  EXPECT_NE(kBuildIsa, 0u) << "this file is built without POPCNT: the count is the library's";
#endif
#else
  GTEST_SKIP() << "the library assumes nothing beyond the baseline here";
#endif
  // The machine running the tests has what the build assumes, unless the tests say otherwise.
  char names[160];
  EXPECT_EQ(MissingBuildIsa(names, sizeof names), 0u) << names;
  VxTestForceProcessorLacks(kBuildPopcnt | kBuildAvx512Vpopcntdq);
  EXPECT_EQ(MissingBuildIsa(names, sizeof names), 1u);
  EXPECT_STREQ(names, "POPCNT");
  VxTestForceProcessorLacks(0);
  EXPECT_EQ(MissingBuildIsa(names, sizeof names), 0u) << names;
}

TEST_F(IsaTest, LimitNarrowsTheFormsWithoutChangingTheProcessorsAnswer) {
  const uint32_t have = ProcessorIsaForms();
  EXPECT_EQ(IsaForms(), have);
  const struct {
    uint32_t limit;
    bool avx2, clmul, wideClmul, widePopcount;
  } cases[] = {
      {0, false, false, false, false},
      {kIsaFormAvx2, true, false, false, false},
      {kIsaFormAvx2 | kIsaFormClmul, true, true, false, false},
      {kIsaFormAvx512Clmul | kIsaFormAvx512Popcount, false, false, true, true},
      {~0u, true, true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "limit " << c.limit);
    VxTestLimitIsaForms(c.limit);
    EXPECT_EQ(IsaForms(), have & c.limit);
    EXPECT_EQ(UseAvx2(), c.avx2 && (have & kIsaFormAvx2) != 0);
    EXPECT_EQ(UseClmul(), c.clmul && (have & kIsaFormClmul) != 0);
    EXPECT_EQ(UseAvx512Clmul(), c.wideClmul && (have & kIsaFormAvx512Clmul) != 0);
    EXPECT_EQ(UseAvx512Popcount(), c.widePopcount && (have & kIsaFormAvx512Popcount) != 0);
    EXPECT_EQ(ProcessorIsaForms(), have);
  }
}

}  // namespace isa_test
