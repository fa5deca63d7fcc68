/*
 * Defines the storage declared in the records header: a compile-time table of the zero bits in
 * each byte value, the descriptor similarity wrapper, the working and best match-detail records,
 * the last identification's match information, the weak-match pool pointer (null until allocated
 * elsewhere) and the capped consensus count.
 */
#include "match/vx_match_records.h"

#include <array>
#include <cstring>

namespace {

// Counts the set bits of each byte by shifting right until the value is zero; each entry is 8
// minus that count, for example 0x0F gives 4 and 0xFF gives 0.
constexpr std::array<uint8_t, 256> MakeZeroBitCountTable() {
  std::array<uint8_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t ones = 0;
    for (uint32_t v = i; v != 0; v >>= 1) ones += v & 1u;
    table[i] = static_cast<uint8_t>(8 - ones);
  }
  return table;
}

constexpr std::array<uint8_t, 256> kZeroBits = MakeZeroBitCountTable();

}  // namespace

// Spelled out eight entries per row from the constexpr array, so the exported table is a plain
// const array whose values are fixed at compile time.
const uint8_t gZeroBitCountTable[256] = {
#define VX_ROW(i)                                                                                         \
  kZeroBits[i], kZeroBits[i + 1], kZeroBits[i + 2], kZeroBits[i + 3], kZeroBits[i + 4], kZeroBits[i + 5], \
      kZeroBits[i + 6], kZeroBits[i + 7]
    VX_ROW(0),   VX_ROW(8),   VX_ROW(16),  VX_ROW(24),  VX_ROW(32),  VX_ROW(40),  VX_ROW(48),  VX_ROW(56),
    VX_ROW(64),  VX_ROW(72),  VX_ROW(80),  VX_ROW(88),  VX_ROW(96),  VX_ROW(104), VX_ROW(112), VX_ROW(120),
    VX_ROW(128), VX_ROW(136), VX_ROW(144), VX_ROW(152), VX_ROW(160), VX_ROW(168), VX_ROW(176), VX_ROW(184),
    VX_ROW(192), VX_ROW(200), VX_ROW(208), VX_ROW(216), VX_ROW(224), VX_ROW(232), VX_ROW(240), VX_ROW(248),
#undef VX_ROW
};

uint32_t VxDescriptorSimilarity(const uint32_t* a, const uint32_t* b) { return VxEqualBits256(a, b); }

ST_MatchDetail gMatchDetail;
ST_MatchDetail gMatchDetailBest;

// A null record is ignored.
void VxClearMatchDetail(ST_MatchDetail* detail) {
  if (detail != nullptr) std::memset(detail, 0, sizeof(*detail));
}

ST_VeltMachInfo gVeltMachInfo;
ST_WeakMatchPool* gWeakMatchPool = nullptr;
uint32_t maxMatchNum = 0;
