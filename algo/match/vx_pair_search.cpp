#include "match/vx_pair_search.h"

#include <cstring>

#include "image/vx_isa.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define VX_PAIR_SEARCH_WIDE 1
#endif

#ifdef VX_PAIR_SEARCH_WIDE
namespace {

constexpr uint32_t kBlock = 256;  // sample features per pass (their words on the stack)

uint64_t Word(const ST_Feature& f, int k) {
  uint64_t w;
  std::memcpy(&w, reinterpret_cast<const uint8_t*>(f.descriptor) + 8 * k, sizeof w);
  return w;
}

// The equal bits of eight sample features (their words in sw) with one template feature.
[[gnu::target("avx512f,avx512vpopcntdq"), gnu::always_inline]] inline __m512i Similarity(const __m512i sw[4],
                                                                                         const ST_Feature& t) {
  __m512i d = _mm512_setzero_si512();
  for (int k = 0; k < 4; ++k)
    d = _mm512_add_epi64(
        d, _mm512_popcnt_epi64(_mm512_xor_si512(sw[k], _mm512_set1_epi64(static_cast<long long>(Word(t, k))))));
  return _mm512_sub_epi64(_mm512_set1_epi64(256), d);
}

// The lane-wise maximum (written with an all-lanes mask: GCC 12 warns on the unmasked form's
// undefined source).
[[gnu::target("avx512f"), gnu::always_inline]] inline __m512i Max(__m512i a, __m512i b) {
  return _mm512_mask_max_epu64(a, static_cast<__mmask8>(0xFF), a, b);
}

// Eight sample features a lane, every template feature in order: lane by lane the same steps as the
// search of one feature (best = max, second = the old best on a new best, else the larger of second
// and this similarity; the partner moves only on a new best).
[[gnu::target("avx512f,avx512vpopcntdq")]] void SearchBlock(const ST_Feature* samples, uint32_t ns,
                                                            const ST_Feature* tmpl, uint32_t nt, uint32_t* best,
                                                            uint32_t* second, uint32_t* partner) {
  alignas(64) uint64_t words[4][kBlock];
  const uint32_t padded = (ns + 7u) & ~7u;
  for (uint32_t i = 0; i < padded; ++i)
    for (int k = 0; k < 4; ++k) words[k][i] = i < ns ? Word(samples[i], k) : 0;
  for (uint32_t i0 = 0; i0 < padded; i0 += 8) {
    const __m512i sw[4] = {_mm512_load_si512(&words[0][i0]), _mm512_load_si512(&words[1][i0]),
                           _mm512_load_si512(&words[2][i0]), _mm512_load_si512(&words[3][i0])};
    __m512i b = Similarity(sw, tmpl[0]);
    __m512i s = _mm512_setzero_si512();
    __m512i p = _mm512_setzero_si512();
    for (uint32_t j = 1; j < nt; ++j) {
      const __m512i v = Similarity(sw, tmpl[j]);
      const __mmask8 up = _mm512_cmpgt_epu64_mask(v, b);
      s = _mm512_mask_blend_epi64(up, Max(s, v), b);
      b = Max(b, v);
      p = _mm512_mask_blend_epi64(up, p, _mm512_set1_epi64(j));
    }
    alignas(64) uint64_t bb[8], ss[8], pp[8];
    _mm512_store_si512(bb, b);
    _mm512_store_si512(ss, s);
    _mm512_store_si512(pp, p);
    for (uint32_t l = 0; l < 8 && i0 + l < ns; ++l) {
      best[i0 + l] = static_cast<uint32_t>(bb[l]);
      second[i0 + l] = static_cast<uint32_t>(ss[l]);
      partner[i0 + l] = static_cast<uint32_t>(pp[l]);
    }
  }
}

}  // namespace
#endif

bool VxPairSearchWide(const ST_Feature* samples, uint32_t ns, const ST_Feature* tmpl, uint32_t nt, uint32_t* best,
                      uint32_t* second, uint32_t* partner) {
#ifdef VX_PAIR_SEARCH_WIDE
  if (nt == 0 || !vx_detail::UseAvx512Popcount()) return false;
  for (uint32_t i = 0; i < ns; i += kBlock) {
    const uint32_t n = ns - i < kBlock ? ns - i : kBlock;
    SearchBlock(samples + i, n, tmpl, nt, best + i, second + i, partner + i);
  }
  return true;
#else
  (void)samples, (void)ns, (void)tmpl, (void)nt, (void)best, (void)second, (void)partner;
  return false;
#endif
}
