/*
 * Serializes the per-finger enrolled templates held in gEnrolledTemplate into one byte stream and
 * loads such a stream back, protecting it with a CRC-16 that has a bitwise form, a table form and
 * two carry-less-multiply folding forms. Export runs VxGetTplData → VxGetEnrollTplData, which
 * writes a fixed header and then every sub-template slot through WriteEntry, after which the flag
 * word is placed in front and the CRC is appended. Import runs VxIniAlgTplData, which dispatches
 * on the flag word to VxIniAlgTplData_v1 → VxInitEnrollTplData → VxInitSubTplData (CheckEntry,
 * then LoadEntry) for each slot, or to the other layout importers in turn. The expected image
 * buffer sizes on both sides come from the configured image size. A sub-template must already own
 * its image buffers, and hold no feature buffer, before an entry is loaded into it.
 */
#include "front/vx_template_data.h"

#include <bit>
#include <cstddef>
#include <cstring>

#include "image/vx_isa.h"

#if VX_ISA_X86
#include <immintrin.h>
#endif

#include "front/vx_identify_touch.h"
#include "front/vx_le_bytes.h"
#include "match/vx_sub_template.h"
#include "image/vx_alloc.h"
#include "image/vx_log.h"
#include "state/vx_quality_cfg.h"

// WriteEntry and LoadEntry copy each sub-template's block with memcpy, while the header fields go
// through explicit little-endian Rd/Wr. Both layouts agree only on a little-endian host.
static_assert(std::endian::native == std::endian::little,
              "the stored block of a sub-template moves as bytes: the host must be little-endian");

using vxle::Fits;
using vxle::Rd16;
using vxle::Rd32;
using vxle::Wr16;
using vxle::Wr32;

namespace {

constexpr uint32_t kMaxFingerId = VX_MAX_FINGERS;  // logged as MAX
// Stored refIndex value meaning no group. ValidGroupReference accepts it alongside the slot
// indexes below VX_MAX_SUBTEMPLATES.
constexpr uint32_t kNoGroupReference = 255;
// Every feature-count check multiplies N[0] + N[1] by this size.
constexpr uint32_t kFeatureBytes = sizeof(ST_Feature);

// The byte table of the reflected polynomial 0xA001 and its seven shifted copies: t[k][b] is the
// CRC of byte b followed by k zero bytes, so eight bytes fold into the CRC with eight lookups.
struct CrcTable {
  uint16_t t[8][256];
  // The constructor is constexpr, so kCrcTable is built at compile time. Each t[k] comes from
  // t[k-1] by pushing one more zero byte through: the low byte is shifted out and folded back in
  // through t[0].
  constexpr CrcTable() : t() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      // Eight bitwise steps on byte i, starting from zero, give that single byte's CRC. This is
      // the same step VxCalCrc16Bitwise takes.
      for (int b = 0; b < 8; ++b) c = (c & 1u) ? (c >> 1) ^ 0xA001u : c >> 1;
      t[0][i] = static_cast<uint16_t>(c);
    }
    for (int k = 1; k < 8; ++k)
      for (uint32_t i = 0; i < 256; ++i)
        t[k][i] = static_cast<uint16_t>((t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFFu]);
  }
};
constexpr CrcTable kCrcTable;

// The table form, continuing from crc over len bytes.
uint32_t Crc16Table(uint32_t crc, const uint8_t* data, size_t len) {
  const auto& t = kCrcTable.t;
  size_t i = 0;
  // The 16-bit crc overlaps only the first two bytes, so it is XORed into them as lo. Each byte is
  // then looked up by how many bytes follow it: d[0] has seven after it and uses t[7], while d[7]
  // has none and uses t[0].
  for (; i + 8 <= len; i += 8) {
    const uint8_t* d = data + i;
    const uint32_t lo = crc ^ (static_cast<uint32_t>(d[0]) | static_cast<uint32_t>(d[1]) << 8);
    crc =
        t[7][lo & 0xFFu] ^ t[6][lo >> 8] ^ t[5][d[2]] ^ t[4][d[3]] ^ t[3][d[4]] ^ t[2][d[5]] ^ t[1][d[6]] ^ t[0][d[7]];
  }
  // Handles the tail of 0 to 7 bytes one at a time. Example: len 13 takes one 8-byte round, then 5
  // single steps.
  for (; i < len; ++i) crc = (crc >> 8) ^ t[0][(crc ^ data[i]) & 0xFFu];
  return crc;
}

// ---- the folding form --------------------------------------------------------------------------
//
// The CRC of a message M is M(x) * x^16 mod P, P = x^16 + x^15 + x^2 + 1, with the first bit of
// the stream (bit 0 of the first byte) the highest power. Any block of the stream may be replaced
// by a shorter one congruent to it modulo P once the bits after it are accounted for, so 16-byte
// blocks are folded forward: a block X lying D bits before the block B becomes X * x^D + B (mod P)
// in B's place. What is left after the last whole block, one 16-byte block and the tail, goes
// through the table form; it gives the same remainder as the whole stream.
//
// A 16-byte block loaded little-endian holds bit k of the stream's block in bit k of the
// register, the coefficient of x^(127 - k): the low 64 bits are the high half X_hi of the block,
// the high 64 bits the low half X_lo, each bit-reversed. X * x^D = X_hi * x^(D + 64) + X_lo * x^D,
// and each product is taken with a 16-bit constant congruent to the power, so no product reaches
// past 80 bits. A carry-less multiply of two bit-reversed 64-bit operands gives the bit-reversed
// 128-bit product shifted down by one bit (the product has degree 126 at most), so the constant
// for x^n is x^(n - 1) mod P and the shift comes out right.

#if VX_ISA_X86
// x^n mod P, reflected: bit k is the coefficient of x^(15 - k) (x^0 is 0x8000; multiplying by x
// is one step of the bitwise CRC).
constexpr uint64_t XPowModP(uint32_t n) {
  // Example: n = 16 walks sixteen bitwise steps from 0x8000 and ends at 0xA001, which the
  // static_assert below checks.
  uint32_t c = 0x8000u;
  for (uint32_t i = 0; i < n; ++i) c = (c & 1u) ? (c >> 1) ^ 0xA001u : c >> 1;
  return c;
}
// The constant that multiplies by x^n: x^(n - 1) mod P, reflected and placed at the top of a 64-bit
// operand (the bit-reversed 64-bit form of a polynomial of degree below 16).
constexpr uint64_t FoldConstant(uint32_t n) { return XPowModP(n - 1) << 48; }
// Folding 128 bits forward by D: x^(D + 64) for X_hi (low lane), x^D for X_lo (high lane).
constexpr uint64_t kFold2048Hi = FoldConstant(2048 + 64), kFold2048Lo = FoldConstant(2048);  // 16 blocks apart
constexpr uint64_t kFold512Hi = FoldConstant(512 + 64), kFold512Lo = FoldConstant(512);      // four blocks apart
constexpr uint64_t kFold128Hi = FoldConstant(128 + 64), kFold128Lo = FoldConstant(128);      // neighbours
static_assert(XPowModP(16) == 0xA001u, "x^16 = x^15 + x^2 + 1 mod P");
static_assert(XPowModP(0) == 0x8000u && FoldConstant(1) == 0x8000ull << 48, "x^0 sits in the top bit");

// Four lanes in flight, for the multiplier's latency: four 16-byte blocks a round (512 bits), or
// in the wide form four 64-byte vectors of four blocks each (2048 bits). A round's size is also
// the least the form takes.
constexpr size_t kFoldLanes = 4;
// 64 bytes, the least input Crc16Fold accepts. VxCalCrc16In uses the table form below it.
constexpr size_t kFoldStride = 16 * kFoldLanes;
// 256 bytes, the least input Crc16FoldWide accepts.
constexpr size_t kWideFoldStride = 64 * kFoldLanes;

// The target attributes let these functions compile without global instruction-set flags. They run
// only after VxCalCrc16In has checked the CPU through vx_detail::UseClmul or UseAvx512Clmul.
#define VX_CRC_WIDE_TARGET "pclmul,avx512f,vpclmulqdq"

// One block per vector.
struct Blocks1 {
  using Vec = __m128i;
  static constexpr size_t kBytes = 16;
  [[gnu::target("pclmul")]] static void Load(Vec* x, const uint8_t* p) {
    *x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  }
  // _mm_set_epi64x takes the high lane first, so the hi constant lands in the low 64 bits, next to
  // X_hi in the loaded block.
  [[gnu::target("pclmul")]] static void Constants(Vec* k, uint64_t hi, uint64_t lo) {
    *k = _mm_set_epi64x(static_cast<long long>(lo), static_cast<long long>(hi));
  }
  // *x = *x folded forward by k's distance, plus next.
  [[gnu::target("pclmul")]] static void FoldInto(Vec* x, const Vec& k, const Vec& next) {
    // Selector 0x00 multiplies the low halves (X_hi by the x^(D+64) constant) and 0x11 the high
    // halves (X_lo by the x^D constant). Each product stays within 80 bits, so XORing in the next
    // block keeps the result within 128 bits.
    const __m128i hi = _mm_clmulepi64_si128(*x, k, 0x00);
    const __m128i lo = _mm_clmulepi64_si128(*x, k, 0x11);
    *x = _mm_xor_si128(_mm_xor_si128(hi, lo), next);
  }
};

// Four blocks per vector, one in each 128-bit lane.
struct Blocks4 {
  using Vec = __m512i;
  static constexpr size_t kBytes = 64;
  [[gnu::target(VX_CRC_WIDE_TARGET)]] static void Load(Vec* x, const uint8_t* p) { *x = _mm512_loadu_si512(p); }
  // The same pair is repeated in each of the four 128-bit lanes, because every block in the vector
  // folds across the same distance.
  [[gnu::target(VX_CRC_WIDE_TARGET)]] static void Constants(Vec* k, uint64_t hi, uint64_t lo) {
    const auto h = static_cast<long long>(hi), l = static_cast<long long>(lo);
    *k = _mm512_set_epi64(l, h, l, h, l, h, l, h);
  }
  [[gnu::target(VX_CRC_WIDE_TARGET)]] static void FoldInto(Vec* x, const Vec& k, const Vec& next) {
    const __m512i hi = _mm512_clmulepi64_epi128(*x, k, 0x00);
    const __m512i lo = _mm512_clmulepi64_epi128(*x, k, 0x11);
    *x = _mm512_ternarylogic_epi64(hi, lo, next, 0x96);  // hi ^ lo ^ next
  }
};

// Folds data[0, len), len >= four vectors, into one vector *out: rounds of four vectors over the
// four lanes (kRound folds a lane across a round, kNext to the next vector), the lanes into one,
// then every whole vector left. Returns the length folded; inlined into a caller built for the
// vectors' instructions.
template <class Blocks>
[[gnu::always_inline]] inline size_t FoldVectors(const uint8_t* data, size_t len, const typename Blocks::Vec& kRound,
                                                 const typename Blocks::Vec& kNext, typename Blocks::Vec* out) {
  // w is the vector width in bytes: 16 for Blocks1, 64 for Blocks4.
  constexpr size_t w = Blocks::kBytes;
  typename Blocks::Vec x[kFoldLanes], next;
#pragma GCC unroll 4
  // The first four vectors seed the lanes. The caller's len >= 4 * w keeps these loads in bounds.
  for (size_t j = 0; j < kFoldLanes; ++j) Blocks::Load(&x[j], data + w * j);
  size_t i = w * kFoldLanes;
  // Lane j accumulates vectors j, j+4, j+8 and so on. Folding by kRound carries it past the
  // vectors held by the other three lanes.
  for (; i + w * kFoldLanes <= len; i += w * kFoldLanes) {
#pragma GCC unroll 4
    for (size_t j = 0; j < kFoldLanes; ++j) {
      Blocks::Load(&next, data + i + w * j);
      Blocks::FoldInto(&x[j], kRound, next);
    }
  }
#pragma GCC unroll 4
  // Collapses the lanes in stream order: lane j-1 lies one vector before lane j, so it is folded
  // by kNext and added. The running sum moves into x[j] until x[3] holds everything.
  for (size_t j = 1; j < kFoldLanes; ++j) {
    Blocks::FoldInto(&x[j - 1], kNext, x[j]);
    x[j] = x[j - 1];
  }
  // Whole vectors left after the last full round are folded in one at a time, again one vector
  // apart.
  for (; i + w <= len; i += w) {
    Blocks::Load(&next, data + i);
    Blocks::FoldInto(&x[kFoldLanes - 1], kNext, next);
  }
  *out = x[kFoldLanes - 1];
  // Example with Blocks1 and len 100: the seed takes 64 bytes, no round fits, and the tail loop
  // takes 64–80 and 80–96. The function returns 96, leaving 4 bytes.
  return i;
}

// len >= kFoldStride.
[[gnu::target("pclmul")]] uint32_t Crc16Fold(const uint8_t* data, size_t len) {
  __m128i k512, k128, last;
  Blocks1::Constants(&k512, kFold512Hi, kFold512Lo);
  Blocks1::Constants(&k128, kFold128Hi, kFold128Lo);
  const size_t i = FoldVectors<Blocks1>(data, len, k512, k128, &last);
  // The folded 16 bytes are congruent to everything before i. Their CRC from zero, continued over
  // the tail of under 16 bytes, equals the whole stream's CRC. This holds because every CRC here
  // starts from zero.
  alignas(16) uint8_t bytes[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(bytes), last);
  return Crc16Table(Crc16Table(0, bytes, sizeof bytes), data + i, len - i);
}

// len >= kWideFoldStride. The folded 64 bytes and the tail after them, shorter than 64 bytes, make
// a stream of the same CRC, which the folding form finishes.
[[gnu::target(VX_CRC_WIDE_TARGET)]] uint32_t Crc16FoldWide(const uint8_t* data, size_t len) {
  __m512i k2048, k512, last;
  Blocks4::Constants(&k2048, kFold2048Hi, kFold2048Lo);
  Blocks4::Constants(&k512, kFold512Hi, kFold512Lo);
  const size_t i = FoldVectors<Blocks4>(data, len, k2048, k512, &last);
  // Holds the 64 folded bytes plus a tail under 64 bytes, so at most 127 bytes. The length is at
  // least 64, which meets Crc16Fold's minimum. Example: len 300 seeds 256 bytes, no more rounds or
  // vectors fit, and rest gets 64 + 44 = 108 bytes.
  alignas(64) uint8_t rest[128];
  _mm512_store_si512(rest, last);
  std::memcpy(rest + 64, data + i, len - i);
  return Crc16Fold(rest, 64 + (len - i));
}

#endif

// Accepts a slot index or the no-group marker. Both CheckEntry and VxCheckSubTplForExport use it.
bool ValidGroupReference(uint32_t ref) { return ref < VX_MAX_SUBTEMPLATES || ref == kNoGroupReference; }

}  // namespace

// Reports only whether the CPU supports a form. VxCalCrc16In may still use a smaller form when the
// input is too short for it.
bool VxCrc16FormAvailable(VxCrc16Form form) {
  switch (form) {
    case VxCrc16Form::kTable: return true;
    case VxCrc16Form::kFold: return vx_detail::UseClmul();
    case VxCrc16Form::kFoldWide: return vx_detail::UseAvx512Clmul();
  }
  return false;
}

uint16_t VxCalCrc16In(VxCrc16Form form, const uint8_t* data, int32_t len) {
  // A null pointer or a non-positive length yields 0 without reading anything.
  if (data == nullptr || len <= 0) return 0;
  const auto n = static_cast<size_t>(len);
#if VX_ISA_X86
  // The wide form needs a kFoldWide request, at least 256 bytes and AVX-512 carry-less multiply.
  // Otherwise kFold and kFoldWide drop to 16-byte folding at 64 bytes or more with PCLMUL.
  // Everything else uses the table, which gives the same remainder.
  if (form == VxCrc16Form::kFoldWide && n >= kWideFoldStride && vx_detail::UseAvx512Clmul())
    return static_cast<uint16_t>(Crc16FoldWide(data, n));
  if (form != VxCrc16Form::kTable && n >= kFoldStride && vx_detail::UseClmul())
    return static_cast<uint16_t>(Crc16Fold(data, n));
#else
  (void)form;
#endif
  return static_cast<uint16_t>(Crc16Table(0, data, n));
}

// Asks for the widest form and lets VxCalCrc16In pick what the CPU and length allow. Export and
// import both call it over the same byte range.
uint16_t VxCalCrc16(const uint8_t* data, int32_t len) { return VxCalCrc16In(VxCrc16Form::kFoldWide, data, len); }

// Byte-at-a-time reference with no tables, using the same zero start and polynomial as the table
// form.
uint16_t VxCalCrc16Bitwise(const uint8_t* data, int32_t len) {
  if (data == nullptr || len <= 0) return 0;
  uint32_t crc = 0;
  for (int32_t i = 0; i < len; ++i) {
    crc ^= data[i];
    for (int b = 0; b < 8; ++b) crc = (crc & 1u) ? (crc >> 1) ^ 0xA001u : crc >> 1;
  }
  return static_cast<uint16_t>(crc);
}

uint32_t VxGetTplFlag() { return VX_TPL_FLAG_V2; }

int32_t VxGetTplSize(const ST_SubTemplate* sub) {
  if (sub == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...tpl == NULL\n", "VxGetTplSize");
    return -1;
  }
  // Returns -1 only for null; otherwise the entry size reinterpreted as signed.
  return static_cast<int32_t>(VxGetSubTplDataSize(sub));
}

uint32_t VxGetSubTplDataSize(const ST_SubTemplate* sub) {
  if (sub == nullptr) return 0;
  // Zero for null. Otherwise 4 plus the stored header size and the three buffer sizes.
  return 4u + sub->headerSize + sub->featBufSize + sub->binBufSize + sub->maskBufSize;
}

uint32_t VxGetEnrollTplDataSize(uint16_t fingerId) {
  // Zero means an out-of-range or empty finger. VxGetTplDataSize keeps that zero instead of adding
  // the framing.
  if (fingerId >= VX_MAX_FINGERS || gEnrolledTemplate[fingerId] == nullptr) return 0;
  uint64_t total = VX_ENROLL_HEADER_BYTES;
  // Sums every slot, not just currentSubtemplatesNum of them, because VxGetEnrollTplData writes
  // every slot. The 64-bit total cannot wrap.
  for (const ST_SubTemplate& sub : gEnrolledTemplate[fingerId]->subtemplates) total += VxGetSubTplDataSize(&sub);
  // The clamp leaves room for the + 6 in VxGetTplDataSize without wrapping.
  return total > UINT32_MAX - 6u ? UINT32_MAX - 6u : static_cast<uint32_t>(total);
}

uint32_t VxGetTplDataSize(uint16_t fingerId) {
  static constexpr char kName[] = "VxGetTplDataSize";
  if (fingerId >= VX_MAX_FINGERS) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...fingerId (= %d) > MAX (= %d)\n", kName, static_cast<int>(fingerId),
           static_cast<int>(kMaxFingerId));
    return 0;
  }
  VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s...sizeof(ST_VeltEnrollTemplate) = %d, sizeof(ST_Feature) = %d\n", kName,
         static_cast<int>(VX_ENROLL_RECORD_SIZE), static_cast<int>(kFeatureBytes));
  const uint32_t enroll = VxGetEnrollTplDataSize(fingerId);
  // The 6 bytes are the 4-byte flag word VxGetTplData writes at the front and the 2-byte CRC it
  // appends.
  const uint32_t size = enroll == 0 ? 0 : enroll + 6u;
  VX_LOG(VX_LOG_INFO, "veltrix-lib:%s...tpl size = %d\n", kName, static_cast<int>(size));
  return size;
}

uint32_t VxGetTplDataSize_v0(uint16_t fingerId) {
  if (fingerId >= VX_MAX_FINGERS) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...fingerId (= %d) > MAX (= %d)\n", "VxGetTplDataSize_v0",
           static_cast<int>(fingerId), static_cast<int>(kMaxFingerId));
    return 0;
  }
  // The base is flag, record and CRC. Features are counted only for slots that own a buffer. An
  // empty finger still gets the base size, unlike VxGetTplDataSize.
  uint32_t size = 4u + VX_ENROLL_RECORD_SIZE + 2u;
  if (gEnrolledTemplate[fingerId] == nullptr) return size;
  for (const ST_SubTemplate& sub : gEnrolledTemplate[fingerId]->subtemplates)
    if (sub.pTemplateFeature != nullptr) size += (static_cast<uint32_t>(sub.N[0]) + sub.N[1]) * kFeatureBytes;
  return size;
}

// ---- one entry ---------------------------------------------------------------------------------

int32_t VxCheckSubTplForExport(const ST_SubTemplate* sub, int32_t fingerId, int32_t slot) {
  // Checks in a fixed order and names only the first failure in the log. fingerId and slot appear
  // only in that log line.
  static constexpr char kName[] = "VxGetSubTplData";
  if (sub == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...fid_%d, idx_%d: tpl == NULL, ret = -1\n", kName, fingerId, slot);
    return -1;
  }
  // Example: N = 3 + 2 requires featBufSize = 5 * sizeof(ST_Feature). Both N values being zero
  // requires zero.
  const uint32_t counted = (static_cast<uint32_t>(sub->N[0]) + sub->N[1]) * kFeatureBytes;
  const char* why = nullptr;
  if (sub->headerSize != VX_SUBTPL_HEADER_SIZE) {
    why = "headerSize != HEADER_SIZE";
  } else if (sub->featBufSize != 0 && sub->pTemplateFeature == nullptr) {
    why = "featBufSize without pTemplateFeature";
  } else if (sub->featBufSize != counted) {
    why = "featBufSize != (N[0] + N[1]) * 44";
  } else if (sub->templateBinDiscr == nullptr || sub->templatePixValid == nullptr) {
    why = "templateBinDiscr or templatePixValid == NULL";
  } else if (sub->binBufSize != VxBinBufSizeFor(VxCfgImageCols(), VxCfgImageRows()) ||
             sub->maskBufSize != VxMaskBufSizeFor(VxCfgImageCols(), VxCfgImageRows())) {
    why = "binBufSize or maskBufSize differs from the image size";
  } else if (sub->quality > 100 || sub->condition > 100) {
    why = "Q > 100 || H > 100";
  } else if (!ValidGroupReference(sub->refIndex)) {
    why = "group reference out of range";
  }
  if (why == nullptr) return 0;
  VX_LOG(VX_LOG_ERROR,
         "veltrix-lib:%s...fid_%d, idx_%d: %s (headerSize = %d, featBufSize = %d, N = %d + %d, binBufSize = %d, "
         "maskBufSize = %d, Q = %d, H = %d, ref = %d), ret = -1\n",
         kName, fingerId, slot, why, static_cast<int>(sub->headerSize), static_cast<int>(sub->featBufSize),
         static_cast<int>(sub->N[0]), static_cast<int>(sub->N[1]), static_cast<int>(sub->binBufSize),
         static_cast<int>(sub->maskBufSize), static_cast<int>(sub->quality), static_cast<int>(sub->condition),
         static_cast<int>(sub->refIndex));
  return -1;
}

namespace {

// Writes an entry already checked by VxCheckSubTplForExport.
void WriteEntry(uint8_t* data, uint32_t* offset, const ST_SubTemplate* sub) {
  // Does no bounds check. The caller must have room from *offset for the block and all three
  // buffers.
  uint8_t* p = data + *offset;
  std::memcpy(p, VxSubTemplateBlock(sub), VX_SUBTPL_BLOCK_SIZE);
  p += VX_SUBTPL_BLOCK_SIZE;
  // Skipped at zero size, where pTemplateFeature may be null.
  if (sub->featBufSize != 0) std::memcpy(p, sub->pTemplateFeature, sub->featBufSize);
  p += sub->featBufSize;
  std::memcpy(p, sub->templateBinDiscr, sub->binBufSize);
  p += sub->binBufSize;
  std::memcpy(p, sub->templatePixValid, sub->maskBufSize);
  *offset += VX_SUBTPL_BLOCK_SIZE + sub->featBufSize + sub->binBufSize + sub->maskBufSize;
}

// The checks of one entry at data + offset against the expected image buffer sizes; nothing is
// written. On 0, *featBufSize is the entry's and *end the offset after it.
int32_t CheckEntry(uint32_t tplSize, const uint8_t* data, uint32_t offset, uint32_t binBufSize, uint32_t maskBufSize,
                   uint32_t* featBufSize, uint32_t* end) {
  static constexpr char kName[] = "VxInitSubTplData";
  // The fixed-size block must fit before any stored field is read from it.
  if (!Fits(offset, VX_SUBTPL_BLOCK_SIZE, tplSize)) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...ofs(= %u) + entry header(= %d) > tplSize(= %u), ret = -7\n", kName, offset,
           static_cast<int>(VX_SUBTPL_BLOCK_SIZE), tplSize);
    return -7;
  }
  const uint8_t* e = data + offset;
  // Sizes are 32-bit little-endian and refIndex is 16-bit; N, quality and condition are single
  // bytes.
  const uint32_t headerSize = Rd32(e + VX_SUBTPL_STORED_AT(headerSize));
  const uint32_t feat = Rd32(e + VX_SUBTPL_STORED_AT(featBufSize));
  const uint32_t bin = Rd32(e + VX_SUBTPL_STORED_AT(binBufSize));
  const uint32_t mask = Rd32(e + VX_SUBTPL_STORED_AT(maskBufSize));
  const uint32_t ref = Rd16(e + VX_SUBTPL_STORED_AT(refIndex));
  const uint32_t n0 = e[VX_SUBTPL_STORED_AT(N)], n1 = e[VX_SUBTPL_STORED_AT(N) + 1];
  const uint32_t quality = e[VX_SUBTPL_STORED_AT(quality)], condition = e[VX_SUBTPL_STORED_AT(condition)];
  // binBufSize and maskBufSize come from the caller. VxInitSubTplData passes the target's own
  // buffer sizes, so LoadEntry can never copy more than those buffers hold.
  if (bin != binBufSize || mask != maskBufSize) {
    VX_LOG(VX_LOG_ERROR,
           "veltrix-lib:%s...binBufSize(= %d) != pSubTemplate->binBufSize(= %d), maskBufSize(= %d) != "
           "pSubTemplate->maskBufSize(= %d), ret = -1\n",
           kName, static_cast<int>(bin), static_cast<int>(binBufSize), static_cast<int>(mask),
           static_cast<int>(maskBufSize));
    return -1;
  }
  VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s...headerSize = %d, featBufSize = %d, N = %d, %d\n", kName,
         static_cast<int>(headerSize), static_cast<int>(feat), static_cast<int>(n0), static_cast<int>(n1));
  if (headerSize != VX_SUBTPL_HEADER_SIZE) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...headerSize(= %d) != HEADER_SIZE(= %d), ret = -1\n", kName,
           static_cast<int>(headerSize), static_cast<int>(VX_SUBTPL_HEADER_SIZE));
    return -2;
  }
  if (quality > 100 || condition > 100) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...Q(= %d) > 100 || H(= %d) > 100, err = -2\n", kName,
           static_cast<int>(quality), static_cast<int>(condition));
    return -3;
  }
  // Computed in 64 bits so that a large stored size cannot wrap past the comparison with tplSize.
  const uint64_t after = static_cast<uint64_t>(offset) + VX_SUBTPL_BLOCK_SIZE;
  if (!Fits(after, static_cast<uint64_t>(feat) + bin + mask, tplSize)) {
    VX_LOG(VX_LOG_ERROR,
           "veltrix-lib:%s...ofs(= %d) + pSubTemplate->featBufSize(= %d) + pSubTemplate->binBufSize(= %d) + "
           "pSubTemplate->maskBufSize(= %d)) > tplSize(= %d), ret = -3\n",
           kName, static_cast<int>(after), static_cast<int>(feat), static_cast<int>(bin), static_cast<int>(mask),
           static_cast<int>(tplSize));
    return -4;
  }
  // n0 and n1 are bytes, so the product cannot overflow 32 bits.
  if (feat != (n0 + n1) * kFeatureBytes) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...featBufSize(= %u) != (N[0](= %u) + N[1](= %u)) * %u, ret = -8\n", kName,
           feat, n0, n1, kFeatureBytes);
    return -8;
  }
  if (!ValidGroupReference(ref)) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...group reference(= %u) >= %u, ret = -9\n", kName, ref, VX_MAX_SUBTEMPLATES);
    return -9;
  }
  *featBufSize = feat;
  *end = static_cast<uint32_t>(after + feat + bin + mask);
  // Both outputs are written only on success.
  return 0;
}

// Loads an entry CheckEntry passed into sub, whose feature buffer (or null for none) is given.
void LoadEntry(const uint8_t* data, uint32_t offset, uint32_t featBufSize, ST_Feature* features, ST_SubTemplate* sub) {
  // sub's image buffers must already hold binBufSize and maskBufSize bytes. After the block copy,
  // sub's sizes are the stored ones, which CheckEntry has matched to the previous values.
  const uint8_t* p = data + offset;
  std::memcpy(VxSubTemplateBlock(sub), p, VX_SUBTPL_BLOCK_SIZE);
  p += VX_SUBTPL_BLOCK_SIZE;
  sub->pTemplateFeature = features;
  if (featBufSize != 0) std::memcpy(features, p, featBufSize);
  p += featBufSize;
  std::memcpy(sub->templateBinDiscr, p, sub->binBufSize);
  p += sub->binBufSize;
  std::memcpy(sub->templatePixValid, p, sub->maskBufSize);
}

bool RecordReady(const ST_SubTemplate* sub) {
  // No feature buffer yet, since the new one is simply assigned, and both image buffers allocated,
  // since LoadEntry copies into them.
  return sub->pTemplateFeature == nullptr && sub->templateBinDiscr != nullptr && sub->templatePixValid != nullptr;
}

void LogRecordNotReady(const ST_SubTemplate* sub) {
  VX_LOG(VX_LOG_ERROR,
         "veltrix-lib:%s...pSubTemplate->pTemplateFeature = 0x%x, pSubTemplate->templateBinDiscr = 0x%x, "
         "pSubTemplate->templatePixValid = 0x%x, ret = -5\n",
         "VxInitSubTplData", static_cast<unsigned>(reinterpret_cast<uintptr_t>(sub->pTemplateFeature)),
         static_cast<unsigned>(reinterpret_cast<uintptr_t>(sub->templateBinDiscr)),
         static_cast<unsigned>(reinterpret_cast<uintptr_t>(sub->templatePixValid)));
}

ST_Feature* AllocFeatures(uint32_t featBufSize) {
  // Null stands for both no features and a failed allocation. VxInitSubTplData tells them apart by
  // featBufSize.
  if (featBufSize == 0) return nullptr;
  auto* f = reinterpret_cast<ST_Feature*>(VxSafeAlloc(static_cast<int32_t>(featBufSize)));
  if (f == nullptr)
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...NULL == pSubTemplate->pTemplateFeature, ret = -5\n", "VxInitSubTplData");
  return f;
}

}  // namespace

int32_t VxGetSubTplData(uint8_t* data, uint32_t* offset, const ST_SubTemplate* sub) {
  if (data == nullptr || offset == nullptr) return -1;
  // Passes -1 as finger and slot because a standalone entry has neither.
  if (VxCheckSubTplForExport(sub, -1, -1) != 0) return -1;
  WriteEntry(data, offset, sub);
  return 0;
}

int32_t VxCheckSubTplData(uint32_t tplSize, const uint8_t* data, uint32_t* offset) {
  if (data == nullptr || offset == nullptr) return -1;
  uint32_t feat = 0, end = 0;
  // Only validates and steps over an entry against the configured image size; nothing is stored.
  const int32_t ret = CheckEntry(tplSize, data, *offset, VxBinBufSizeFor(VxCfgImageCols(), VxCfgImageRows()),
                                 VxMaskBufSizeFor(VxCfgImageCols(), VxCfgImageRows()), &feat, &end);
  // On failure *offset stays at the entry's start.
  if (ret == 0) *offset = end;
  return ret;
}

int32_t VxInitSubTplData(uint32_t tplSize, const uint8_t* data, uint32_t* offset, ST_SubTemplate* sub) {
  if (data == nullptr || offset == nullptr || sub == nullptr) return -1;
  uint32_t feat = 0, end = 0;
  // Checked against the target's own buffer sizes rather than the configured image size.
  const int32_t ret = CheckEntry(tplSize, data, *offset, sub->binBufSize, sub->maskBufSize, &feat, &end);
  if (ret != 0) return ret;
  // Readiness is checked after the stream checks and before allocation, so a refused entry
  // allocates nothing.
  if (!RecordReady(sub)) {
    LogRecordNotReady(sub);
    return -5;
  }
  ST_Feature* features = AllocFeatures(feat);
  if (feat != 0 && features == nullptr) return -6;
  // *offset advances only once the entry is fully loaded.
  LoadEntry(data, *offset, feat, features, sub);
  *offset = end;
  VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s...leave, offset = %d, ret = %d\n", "VxInitSubTplData", static_cast<int>(end),
         0);
  return 0;
}

int32_t VxSubTemplateToData(const ST_SubTemplate* sub, uint32_t* offset, uint8_t* data) {
  return VxGetSubTplData(data, offset, sub);
}

int32_t VxSubTemplateFromData(const uint8_t* data, uint16_t size, ST_SubTemplate* sub) {
  uint32_t offset = 0;
  // The uint16_t size limits a standalone entry to 65535 bytes.
  return VxInitSubTplData(size, data, &offset, sub);
}

// ---- the enrolled template -----------------------------------------------------------------

int32_t VxGetEnrollTplData(int16_t fingerId, uint8_t* data, uint32_t* offset) {
  static constexpr char kName[] = "VxGetEnrollTplData";
  if (fingerId < 0 || static_cast<uint32_t>(fingerId) >= VX_MAX_FINGERS || gEnrolledTemplate[fingerId] == nullptr ||
      data == nullptr || offset == nullptr)
    return -1;
  const ST_VeltEnrollTemplate* finger = gEnrolledTemplate[fingerId];
  if (finger->currentSubtemplatesNum == 0) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...cur tpls num = 0, ret = -1\n", kName);
    return -1;
  }
  if (finger->validFlg == 0) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...cur tpls is invalid, ret = -2\n", kName);
    return -2;
  }
  // Everything the reader checks is checked before a byte is written.
  bool ok = finger->headerSize == VX_ENROLL_HEADER_SIZE && finger->currentSubtemplatesNum <= VX_MAX_SUBTEMPLATES;
  if (!ok)
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...fid_%d: headerSize = %d, cur tpls num = %d, ret = -3\n", kName,
           static_cast<int>(fingerId), static_cast<int>(finger->headerSize),
           static_cast<int>(finger->currentSubtemplatesNum));
  // Every order-table entry must name a slot. VxInitEnrollTplData refuses the stream otherwise.
  for (uint32_t i = 0; ok && i < VX_MAX_SUBTEMPLATES; ++i) {
    if (finger->orderTable[i] >= VX_MAX_SUBTEMPLATES) {
      VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...fid_%d: order[%d] = %d, ret = -3\n", kName, static_cast<int>(fingerId),
             static_cast<int>(i), static_cast<int>(finger->orderTable[i]));
      ok = false;
    }
  }
  // Every slot is checked, not just currentSubtemplatesNum, because every slot is written.
  for (uint32_t s = 0; ok && s < VX_MAX_SUBTEMPLATES; ++s)
    ok = VxCheckSubTplForExport(&finger->subtemplates[s], fingerId, static_cast<int32_t>(s)) == 0;
  if (!ok) return -3;

  // Header layout: the size word at 0, two bytes per order-table slot from 4, then count,
  // validFlg, carried, recordSize and coverage at the fixed offsets that VxInitEnrollTplData
  // reads.
  uint8_t* h = data + *offset;
  Wr32(h, finger->headerSize);
  for (uint32_t i = 0; i < VX_MAX_SUBTEMPLATES; ++i) Wr16(h + 4 + 2 * i, finger->orderTable[i]);
  Wr16(h + 196, finger->currentSubtemplatesNum);
  Wr16(h + 198, finger->validFlg);
  Wr32(h + 200, finger->carried);
  Wr32(h + 204, finger->recordSize);
  Wr32(h + 208, finger->coverage);
  *offset += VX_ENROLL_HEADER_BYTES;
  // Writes every slot in array order. The order table is stored, not applied.
  for (const ST_SubTemplate& sub : finger->subtemplates) WriteEntry(data, offset, &sub);
  return 0;
}

int32_t VxInitEnrollTplData(int16_t fingerId, uint32_t tplSize, const uint8_t* data, uint32_t* offset) {
  static constexpr char kName[] = "VxInitEnrollTplData";
  if (fingerId < 0 || static_cast<uint32_t>(fingerId) >= VX_MAX_FINGERS || gEnrolledTemplate[fingerId] == nullptr ||
      data == nullptr || offset == nullptr)
    return -1;
  ST_VeltEnrollTemplate* finger = gEnrolledTemplate[fingerId];
  // The whole header must fit before any field is read.
  if (!Fits(*offset, VX_ENROLL_HEADER_BYTES, tplSize)) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...ofs(= %u) + header(= %d) > tplSize(= %u), ret = -2\n", kName, *offset,
           static_cast<int>(VX_ENROLL_HEADER_BYTES), tplSize);
    return -2;
  }
  const uint8_t* h = data + *offset;
  const uint32_t headerSize = Rd32(h);
  const uint16_t count = Rd16(h + 196);
  VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s...fid_%d cur tpls num = %d\n", kName, static_cast<int>(fingerId),
         static_cast<int>(count));
  if (headerSize != VX_ENROLL_HEADER_SIZE) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...fid_%d->headerSize( = %d) != HEADER_SIZE( = %d), ret = -1\n", kName,
           static_cast<int>(fingerId), static_cast<int>(headerSize), static_cast<int>(VX_ENROLL_HEADER_SIZE));
    return -1;
  }
  if (count > VX_MAX_SUBTEMPLATES) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...fid_%d cur tpls num(= %d) > %d, ret = -3\n", kName,
           static_cast<int>(fingerId), static_cast<int>(count), static_cast<int>(VX_MAX_SUBTEMPLATES));
    return -3;
  }
  for (uint32_t i = 0; i < VX_MAX_SUBTEMPLATES; ++i) {
    const uint16_t entry = Rd16(h + 4 + 2 * i);
    if (entry >= VX_MAX_SUBTEMPLATES) {
      VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...fid_%d order[%d](= %d) >= %d, ret = -4\n", kName,
             static_cast<int>(fingerId), static_cast<int>(i), static_cast<int>(entry),
             static_cast<int>(VX_MAX_SUBTEMPLATES));
      return -4;
    }
  }
  // Fields are assigned only after every header check, so a refused header leaves the finger
  // unchanged.
  finger->headerSize = headerSize;
  for (uint32_t i = 0; i < VX_MAX_SUBTEMPLATES; ++i) finger->orderTable[i] = Rd16(h + 4 + 2 * i);
  finger->currentSubtemplatesNum = count;
  finger->validFlg = Rd16(h + 198);
  finger->carried = Rd32(h + 200);
  finger->recordSize = Rd32(h + 204);
  finger->coverage = Rd32(h + 208);
  *offset += VX_ENROLL_HEADER_BYTES;
  VX_LOG(VX_LOG_INFO, "veltrix-lib:%s, offset = %d, tplSize = %d\n", kName, static_cast<int>(*offset),
         static_cast<int>(tplSize));
  // Slots load in turn. A failure leaves the earlier slots loaded, and VxIniAlgTplData_v1 clears
  // the finger on any nonzero return.
  for (uint32_t s = 0; s < VX_MAX_SUBTEMPLATES; ++s) {
    const int32_t ret = VxInitSubTplData(tplSize, data, offset, &finger->subtemplates[s]);
    if (ret < 0) {
      VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...VxInitSubTplData(, , , fid_%d, idx_%d) err\n", kName,
             static_cast<int>(fingerId), static_cast<int>(s));
      return ret;
    }
  }
  return 0;
}

int32_t VxGetTplData(int16_t fingerId, uint8_t* tplType, uint32_t* tplSize, uint8_t* tplData) {
  static constexpr char kName[] = "VxGetTplData";
  if (fingerId < 0 || static_cast<uint32_t>(fingerId) >= VX_MAX_FINGERS || tplType == nullptr || tplSize == nullptr ||
      tplData == nullptr || gEnrolledTemplate[fingerId] == nullptr) {
    VX_LOG(VX_LOG_ERROR,
           "veltrix-lib:VxGetTplData...(fingerId (= %d) > MAX (= %d) || (tplType == NULL) || (tplSize == NULL) || "
           "(tplData == NULL)\n",
           static_cast<int>(fingerId), static_cast<int>(kMaxFingerId));
    return -1;
  }
  ST_VeltEnrollTemplate* finger = gEnrolledTemplate[fingerId];
  // A finger with validFlg 0 is given validFlg 1, an identity order table and the record size
  // before the export checks run.
  if (finger->validFlg == 0) {
    finger->validFlg = 1;
    for (uint32_t i = 0; i < VX_MAX_SUBTEMPLATES; ++i) finger->orderTable[i] = static_cast<uint16_t>(i);
    finger->recordSize = VX_ENROLL_RECORD_SIZE;
  }
  *tplType = VX_TPL_TYPE;
  VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s...sizeof(ST_VeltEnrollTemplate) = %d, sizeof(ST_Feature) = %d\n", kName,
         static_cast<int>(VX_ENROLL_RECORD_SIZE), static_cast<int>(kFeatureBytes));
  // The word goes in once the header and entries are written: a refused export writes nothing.
  uint32_t offset = 4;
  VX_LOG(VX_LOG_INFO, "veltrix-lib:%s...tpl_flag = 0x%x, flag_v1 = 0x%x, flag_v2 = 0x%x\n", kName,
         static_cast<unsigned>(VX_TPL_FLAG_V2), static_cast<unsigned>(VELT_FLG), static_cast<unsigned>(VX_TPL_FLAG_V2));
  // VxGetEnrollTplData validates everything before writing, so a refusal leaves tplData untouched.
  if (VxGetEnrollTplData(fingerId, tplData, &offset) != 0) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...cur tpls is invalid, ret = -1\n", kName);
    return -1;
  }
  Wr32(tplData, VX_TPL_FLAG_V2);
  // The CRC covers the flag word, header and entries, bytes [0, offset).
  const uint16_t crc = VxCalCrc16(tplData, static_cast<int32_t>(offset));
  VX_LOG(VX_LOG_INFO, "veltrix-lib:%s...crcCode = 0x%x\n", kName, static_cast<unsigned>(crc));
  Wr16(tplData + offset, crc);
  *tplSize = offset + 2;
  VX_LOG(VX_LOG_INFO, "veltrix-lib:%s...validFlg = %d, tplSize = %d, tplType = %c\n", kName,
         static_cast<int>(finger->validFlg), static_cast<int>(*tplSize), static_cast<char>(*tplType));
  return 0;
}

int32_t velt_GetTplData(int16_t fingerId, uint8_t* tplType, uint32_t* tplSize, uint8_t* tplData) {
  return VxGetTplData(fingerId, tplType, tplSize, tplData);
}

int16_t velt_GetTplData16(int16_t fingerId, uint8_t* tplType, uint32_t* tplSize, uint8_t* tplData) {
  // The narrowing loses nothing, since VxGetTplData returns only 0 or -1.
  return static_cast<int16_t>(VxGetTplData(fingerId, tplType, tplSize, tplData));
}

int32_t velt_GetTplDataWithin(int16_t fingerId, uint8_t* tplType, uint32_t* tplSize, uint8_t* tplData,
                              uint32_t capacity) {
  // An out-of-range fingerId skips the capacity check and is refused by VxGetTplData. An empty
  // finger needs 0, passes, and is also refused there.
  if (fingerId >= 0 && static_cast<uint32_t>(fingerId) < VX_MAX_FINGERS) {
    const uint32_t need = VxGetTplDataSize(static_cast<uint16_t>(fingerId));
    if (need > capacity) {
      VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...tpl size(= %u) > capacity(= %u), ret = -1\n", "velt_GetTplDataWithin",
             need, capacity);
      return -1;
    }
  }
  return velt_GetTplData(fingerId, tplType, tplSize, tplData);
}

int32_t VxIniAlgTplData_v1(int16_t fingerId, uint8_t tplType, uint32_t tplSize, const uint8_t* tplData) {
  static constexpr char kName[] = "VxIniAlgTplData_v1";
  (void)tplType;
  if (tplData == nullptr || fingerId < 0 || static_cast<uint32_t>(fingerId) >= VX_MAX_FINGERS ||
      gEnrolledTemplate[fingerId] == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...tplData == NULL, ret = -1\n", kName);
    return -1;
  }
  const auto fid = static_cast<uint16_t>(fingerId);
  uint32_t offset = 0;
  // The flag word is optional. Without it the stream is read from byte 0 and no CRC is expected.
  const bool withFlag = tplSize >= 4 && Rd32(tplData) == VX_TPL_FLAG_V2;
  if (withFlag) {
    offset = 4;
    VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s...dataFlg = VELT_FLG, offset = %d \n", kName, static_cast<int>(offset));
  }
  if (VxInitEnrollTplData(fingerId, tplSize, tplData, &offset) != 0) {
    VxClearEnrollTemplate(fid);
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...VxInitEnrollTplData() err, ret = -2\n", kName);
    return -2;
  }
  if (withFlag) {
    // The two CRC bytes after the last entry must fit inside tplSize.
    if (!Fits(offset, 2, tplSize)) {
      VxClearEnrollTemplate(fid);
      VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...ofs(= %u) + crc(= 2) > tplSize(= %u), ret = -2\n", kName, offset, tplSize);
      return -2;
    }
    // Recomputed over the same range the export covered, the flag through the last entry.
    const uint16_t crc = VxCalCrc16(tplData, static_cast<int32_t>(offset));
    const uint16_t stored = Rd16(tplData + offset);
    VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s...crcCode = 0x%x\n", kName, static_cast<unsigned>(crc));
    VX_LOG(VX_LOG_INFO, "veltrix-lib:%s...tpl crcCode = 0x%x\n", kName, static_cast<unsigned>(stored));
    if (crc != stored) {
      VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...code crc error! ret = -3\n", kName);
      VxClearEnrollTemplate(fid);
      return -3;
    }
    offset += 2;
  }
  VX_LOG(VX_LOG_INFO, "veltrix-lib:%s...tpl size = %d, ret = 0\n", kName, static_cast<int>(offset));
  return 0;
}

int32_t VxIniAlgTplData(int16_t fingerId, uint8_t tplType, uint32_t tplSize, const uint8_t* tplData) {
  static constexpr char kName[] = "VxIniAlgTplData";
  VX_LOG(VX_LOG_INFO, "veltrix-lib:%s...fingerId = %d, tplType = %d, tplSize = %d\n", kName, static_cast<int>(fingerId),
         static_cast<int>(tplType), static_cast<int>(tplSize));
  if (tplData == nullptr || fingerId < 0 || static_cast<uint32_t>(fingerId) >= VX_MAX_FINGERS ||
      gEnrolledTemplate[fingerId] == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxIniAlgTplData...tplData == NULL\n");
    return -1;
  }
  // The flag word must be present before it is read.
  if (tplSize < 4) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...tplSize(= %d) < 4, ret = -1\n", kName, static_cast<int>(tplSize));
    return -1;
  }
  const uint32_t flag = Rd32(tplData);
  VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s...dataFlg = 0x%x, VELT_FLG = 0x%x\n", kName, static_cast<unsigned>(flag),
         static_cast<unsigned>(VELT_FLG));
  if (flag == VX_TPL_FLAG_V2) {
    const int32_t ret = VxIniAlgTplData_v1(fingerId, tplType, tplSize, tplData);
    VX_LOG(VX_LOG_INFO, "veltrix-lib:%s...is new 96tpls, ret = %d\n", kName, static_cast<int>(ret));
    VX_LOG(VX_LOG_INFO, "veltrix-lib:%s...leave, is new 96tpls\n", kName);
    return ret;
  }
  if (flag == VELT_FLG) {
    // Tried in this order; the first that loads ends the search. Every failed attempt leaves the
    // finger empty, so the next one starts from an empty finger.
    using Importer = int32_t (*)(int16_t, uint8_t, uint32_t, const uint8_t*);
    static constexpr struct {
      Importer run;
      const char* line;
      int level;
    } kLayouts[] = {
        {VxIniAlgTplData_x86, "veltrix-lib:%s...is old 48tpls, x86\n", VX_LOG_INFO},
        {VxIniAlgTplData_x64, "veltrix-lib:%s...is old 48tpls, x64\n", VX_LOG_INFO},
        {VxIniAlgTplData_x86_96, "veltrix-lib:%s...is old 96tpls, x86\n", VX_LOG_INFO},
        {VxIniAlgTplData_x64_96, "veltrix-lib:%s...is old 96tpls, x64\n", VX_LOG_ERROR},
    };
    // If no layout loads, the last importer's failure code is returned.
    int32_t ret = -1;
    for (const auto& layout : kLayouts) {
      ret = layout.run(fingerId, tplType, tplSize, tplData);
      if (ret == 0) {
        VX_LOG(layout.level, layout.line, kName);
        return 0;
      }
      VxClearEnrollTemplate(static_cast<uint16_t>(fingerId));
    }
    return ret;
  }
  VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...unknown dataFlg = 0x%x, ret = -1\n", kName, static_cast<unsigned>(flag));
  return -1;
}

int32_t velt_IniAlgTplData(uint16_t fingerId, uint8_t tplType, uint32_t tplSize, const uint8_t* tplData) {
  // VxTouchNextRecord runs before the import. A fingerId of 32768 or more turns negative in the
  // int16_t cast and fails the range check.
  VxTouchNextRecord();
  return VxIniAlgTplData(static_cast<int16_t>(fingerId), tplType, tplSize, tplData);
}
