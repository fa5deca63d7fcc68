// Descriptor similarity and the match records.
#include <bit>
#include <cstring>
#include <random>
#include <vector>

#include "match/vx_match_records.h"
#include "test_support/vx_test.h"

namespace match_records_test {

namespace {

class MatchRecordsTest : public vxtest::AlgoTest {};

TEST_F(MatchRecordsTest, ZeroBitTableCountsTheZeroBitsOfEachByte) {
  for (uint32_t i = 0; i < 256; ++i) EXPECT_EQ(gZeroBitCountTable[i], 8 - std::popcount(i)) << i;
}

TEST_F(MatchRecordsTest, SimilarityIsTheNumberOfEqualDescriptorBits) {
  std::mt19937 gen(11);
  // Features packed in a buffer as a sub-template holds them: descriptors only 4-byte aligned.
  std::vector<ST_Feature> features(2 * 200);
  for (auto& f : features)
    for (auto& w : f.descriptor) w = static_cast<uint32_t>(gen());
  // Near pairs as well as random ones: flip a few bits of the first.
  for (size_t k = 0; k < 100; ++k) {
    features[2 * k + 1] = features[2 * k];
    for (int flips = 0; flips < static_cast<int>(k % 40); ++flips)
      features[2 * k + 1].descriptor[gen() % 8] ^= 1u << (gen() % 32);
  }
  for (size_t k = 0; k < 200; ++k) {
    const uint32_t* a = features[2 * k].descriptor;
    const uint32_t* b = features[2 * k + 1].descriptor;
    uint32_t differing = 0;
    for (int w = 0; w < 8; ++w) differing += static_cast<uint32_t>(std::popcount(a[w] ^ b[w]));
    EXPECT_EQ(VxDescriptorSimilarity(a, b), 256u - differing) << k;
    EXPECT_EQ(VxDescriptorSimilarity(b, a), VxDescriptorSimilarity(a, b));
  }
  uint32_t ones[8], zeros[8] = {};
  std::memset(ones, 0xFF, sizeof(ones));
  EXPECT_EQ(VxDescriptorSimilarity(ones, ones), 256u);
  EXPECT_EQ(VxDescriptorSimilarity(ones, zeros), 0u);
}

TEST_F(MatchRecordsTest, ClearedDetailHoldsNoMatch) {
  ST_MatchDetail detail;
  std::memset(&detail, 0xA5, sizeof(detail));
  VxClearMatchDetail(&detail);
  EXPECT_EQ(detail.matchNum, 0u);
  EXPECT_EQ(detail.regionSize, 0u);
  EXPECT_EQ(detail.rescueCode, 0u);
  EXPECT_EQ(detail.recallGain, 0u);
  EXPECT_EQ(detail.tmplKeypointNum, 0u);
  for (uint32_t i = 0; i < VX_MATCH_DETAIL_POINTS; ++i) {
    EXPECT_EQ(detail.tmplPoints[i].x, 0.0f);
    EXPECT_EQ(detail.samplePoints[i].ori, 0.0f);
  }
  const std::vector<uint8_t> zeros(sizeof(detail), 0);
  EXPECT_EQ(std::memcmp(&detail, zeros.data(), sizeof(detail)), 0);
  VxClearMatchDetail(nullptr);  // ignored
}

TEST_F(MatchRecordsTest, WeakPoolWaitsForTheFrontEnd) {
  // No pool until the front end's initialisation makes one; the records themselves start cleared.
  EXPECT_EQ(gWeakMatchPool, nullptr);
  EXPECT_EQ(maxMatchNum, 0u);
  EXPECT_EQ(gMatchDetail.matchNum, 0u);
  EXPECT_EQ(gVeltMachInfo.fingerId, 0u);
  // A pool made by the caller is reachable through the global pointer.
  auto* pool = reinterpret_cast<ST_WeakMatchPool*>(VxSafeAlloc(static_cast<int32_t>(sizeof(ST_WeakMatchPool))));
  ASSERT_NE(pool, nullptr);
  gWeakMatchPool = pool;
  gWeakMatchPool->records[VX_WEAK_MATCH_RECORDS - 1].ratio = 0.5f;
  EXPECT_EQ(pool->records[19].ratio, 0.5f);
  gWeakMatchPool = nullptr;
  VxSafeFree(pool);
}

}  // namespace

}  // namespace match_records_test
