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

// G groups of eight sample features (a lane each), every template feature in order: lane by lane the
// same steps as the search of one feature (best = max, second = the old best on a new best, else
// the larger of second and this similarity; the partner moves only on a new best). The groups share
// each template feature's words and run side by side.
template <int G>
[[gnu::target("avx512f,avx512vpopcntdq"), gnu::always_inline]] inline void SearchGroups(
    const uint64_t (&words)[4][kBlock], uint32_t i0, uint32_t ns, const ST_Feature* tmpl, uint32_t nt, uint32_t* best,
    uint32_t* second, uint32_t* partner) {
  __m512i sw[G][4], b[G], s[G], p[G];
  for (int g = 0; g < G; ++g) {
    for (int k = 0; k < 4; ++k) sw[g][k] = _mm512_load_si512(&words[k][i0 + 8 * g]);
    b[g] = Similarity(sw[g], tmpl[0]);
    s[g] = _mm512_setzero_si512();
    p[g] = _mm512_setzero_si512();
  }
  for (uint32_t j = 1; j < nt; ++j) {
    const ST_Feature& t = tmpl[j];
    const __m512i tw[4] = {
        _mm512_set1_epi64(static_cast<long long>(Word(t, 0))), _mm512_set1_epi64(static_cast<long long>(Word(t, 1))),
        _mm512_set1_epi64(static_cast<long long>(Word(t, 2))), _mm512_set1_epi64(static_cast<long long>(Word(t, 3)))};
    const __m512i jj = _mm512_set1_epi64(j);
    for (int g = 0; g < G; ++g) {
      __m512i d = _mm512_popcnt_epi64(_mm512_xor_si512(sw[g][0], tw[0]));
      for (int k = 1; k < 4; ++k) d = _mm512_add_epi64(d, _mm512_popcnt_epi64(_mm512_xor_si512(sw[g][k], tw[k])));
      const __m512i v = _mm512_sub_epi64(_mm512_set1_epi64(256), d);
      const __mmask8 up = _mm512_cmpgt_epu64_mask(v, b[g]);
      s[g] = _mm512_mask_blend_epi64(up, Max(s[g], v), b[g]);
      b[g] = Max(b[g], v);
      p[g] = _mm512_mask_blend_epi64(up, p[g], jj);
    }
  }
  for (int g = 0; g < G; ++g) {
    alignas(64) uint64_t bb[8], ss[8], pp[8];
    _mm512_store_si512(bb, b[g]);
    _mm512_store_si512(ss, s[g]);
    _mm512_store_si512(pp, p[g]);
    const uint32_t at = i0 + 8 * static_cast<uint32_t>(g);
    for (uint32_t l = 0; l < 8 && at + l < ns; ++l) {
      best[at + l] = static_cast<uint32_t>(bb[l]);
      second[at + l] = static_cast<uint32_t>(ss[l]);
      partner[at + l] = static_cast<uint32_t>(pp[l]);
    }
  }
}

// Up to kBlock sample features: four groups of eight at a time, then what is left.
[[gnu::target("avx512f,avx512vpopcntdq")]] void SearchBlock(const ST_Feature* samples, uint32_t ns,
                                                            const ST_Feature* tmpl, uint32_t nt, uint32_t* best,
                                                            uint32_t* second, uint32_t* partner) {
  alignas(64) uint64_t words[4][kBlock];
  const uint32_t padded = (ns + 7u) & ~7u;
  for (uint32_t i = 0; i < padded; ++i)
    for (int k = 0; k < 4; ++k) words[k][i] = i < ns ? Word(samples[i], k) : 0;
  uint32_t i0 = 0;
  for (; i0 + 32 <= padded; i0 += 32) SearchGroups<4>(words, i0, ns, tmpl, nt, best, second, partner);
  switch ((padded - i0) / 8) {
    case 3: SearchGroups<3>(words, i0, ns, tmpl, nt, best, second, partner); break;
    case 2: SearchGroups<2>(words, i0, ns, tmpl, nt, best, second, partner); break;
    case 1: SearchGroups<1>(words, i0, ns, tmpl, nt, best, second, partner); break;
    default: break;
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
