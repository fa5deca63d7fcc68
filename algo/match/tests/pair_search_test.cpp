// The wide descriptor search of the pairing against the one-feature-at-a-time search it replaces:
// every best, second and partner the same, on lists full of ties and across the block boundary.
#include <cstring>
#include <random>
#include <vector>

#include "match/vx_match_records.h"
#include "match/vx_pair_search.h"
#include "test_support/vx_test.h"

namespace pair_search_test {

namespace {

struct Found {
  uint32_t best, second, partner;
  bool operator==(const Found&) const = default;
};

// The search of one sample feature as the pairing has always made it.
Found SearchOne(const ST_Feature& s, const ST_Feature* tmpl, uint32_t nt) {
  uint64_t sw[4];
  std::memcpy(sw, s.descriptor, sizeof sw);
  Found f{0, 0, 0};
  bool any = false;
  for (uint32_t j = 0; j < nt; ++j) {
    uint64_t tw[4];
    std::memcpy(tw, tmpl[j].descriptor, sizeof tw);
    const uint32_t sim = VxEqualBitsWords(sw, tw);
    if (!any || sim > f.best) {
      f.second = f.best;
      f.best = sim;
      f.partner = j;
      any = true;
    } else if (sim > f.second) {
      f.second = sim;
    }
  }
  return f;
}

// Descriptors from a few bit patterns, so that equal similarities (ties for best and second) abound.
std::vector<ST_Feature> Features(std::mt19937& rng, uint32_t n, uint32_t patterns) {
  std::vector<ST_Feature> out(n);
  std::uniform_int_distribution<uint32_t> pick(0, patterns - 1);
  for (ST_Feature& f : out) {
    const uint32_t p = pick(rng);
    for (uint32_t w = 0; w < 8; ++w)
      f.descriptor[w] = (p * 0x9E3779B9u) ^ (w * 0x85EBCA6Bu) ^ (p & w ? 0xFFFF0000u : 0u);
    if (pick(rng) == 0) f.descriptor[rng() % 8] ^= 1u << (rng() % 32);
  }
  return out;
}

TEST(PairSearchTest, WideSearchFindsWhatTheOneFeatureSearchFinds) {
  std::mt19937 rng(46);
  std::vector<uint32_t> best(600), second(600), partner(600);
  const uint32_t sizes[][2] = {{1, 1},    {1, 2},   {7, 1},    {8, 3},     {9, 17}, {100, 100},
                               {255, 40}, {256, 9}, {257, 64}, {300, 120}, {513, 5}};
  for (const auto& size : sizes) {
    for (uint32_t patterns : {2u, 5u, 1000u}) {
      const uint32_t ns = size[0], nt = size[1];
      const std::vector<ST_Feature> samples = Features(rng, ns, patterns);
      const std::vector<ST_Feature> tmpl = Features(rng, nt, patterns);
      if (!VxPairSearchWide(samples.data(), ns, tmpl.data(), nt, best.data(), second.data(), partner.data()))
        GTEST_SKIP() << "no 512-bit population count on this processor";
      for (uint32_t i = 0; i < ns; ++i)
        ASSERT_EQ((Found{best[i], second[i], partner[i]}), SearchOne(samples[i], tmpl.data(), nt))
            << ns << " x " << nt << ", " << patterns << " patterns, feature " << i;
    }
  }
}

TEST(PairSearchTest, AnEmptyTemplateListIsLeftToTheCaller) {
  ST_Feature s{};
  uint32_t best = 7, second = 7, partner = 7;
  EXPECT_FALSE(VxPairSearchWide(&s, 1, nullptr, 0, &best, &second, &partner));
  EXPECT_EQ(best, 7u);
}

}  // namespace

}  // namespace pair_search_test
