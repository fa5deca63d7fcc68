// The memo of kept overlaps: a kept set is the set computed afresh for the same masks, pose and
// frame; anything else the overlap reads not being part of its key; the least recently used pair
// going first; refused blocks changing nothing but what is kept.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "front/vx_overlap_memo.h"
#include "match/vx_pose.h"
#include "test_support/vx_subtemplate_builder.h"
#include "test_support/vx_test.h"

namespace overlap_memo_test {

using vxtest::ScopedImageSize;

class OverlapMemoTest : public vxtest::AlgoTest {
 protected:
  void TearDown() override {
    VxOverlapMemoLimit(0);  // gives the kept sets back
    AlgoTest::TearDown();
  }
  static ST_HMatrix Pose(float angle, float tx, float ty) {
    const float c = std::cos(angle), s = std::sin(angle);
    return ST_HMatrix{{c, -s, tx, s, c, ty, 0.0f, 0.0f, 1.0f}, angle};
  }
  vxtest::OwnedSubTemplate Random(uint32_t seed, uint32_t cols, uint32_t rows) {
    vxtest::SubTemplateRecipe r = vxtest::RandomSubTemplateRecipe(seed, 3, 3);
    std::mt19937 gen(seed);
    std::bernoulli_distribution valid(0.75);
    r.mask = vxtest::Plane<uint8_t>(static_cast<int32_t>(rows), static_cast<int32_t>(cols), 0);
    for (auto& v : r.mask.data) v = valid(gen) ? 1 : 0;
    return vxtest::BuildSubTemplate(r);
  }
  // The memo's answer for (a, b, pose) and the set computed afresh, as words.
  struct Answer {
    bool ok;
    std::vector<uint64_t> bits;
  };
  static Answer ViaMemo(const ST_SubTemplate* a, const ST_SubTemplate* b, const ST_HMatrix& pose, size_t words) {
    Answer r{false, std::vector<uint64_t>(words, 0)};
    std::vector<uint64_t> scratch(words, ~uint64_t{0});  // what scratch held does not matter
    r.ok = VxOverlapMemoOr(a, VxDigestMask(a), b, VxDigestMask(b), &pose, r.bits.data(), scratch.data());
    return r;
  }
  static Answer Afresh(const ST_SubTemplate* a, const ST_SubTemplate* b, const ST_HMatrix& pose, size_t words) {
    Answer r{false, std::vector<uint64_t>(words, 0)};
    r.ok = VxOverlapBits(a, b, &pose, r.bits.data());
    return r;
  }
};

TEST_F(OverlapMemoTest, KeptSetsAreTheSetsComputedAfresh) {
  for (const VxSize size : {VxSize{96, 96}, VxSize{196, 40}, VxSize{7, 13}}) {
    SCOPED_TRACE(testing::Message() << size.col << " x " << size.row);
    VxOverlapMemoLimit(0);
    ScopedImageSize frame(static_cast<uint32_t>(size.col), static_cast<uint32_t>(size.row));
    const size_t words = (static_cast<size_t>(size.col) * size.row + 63) / 64;
    vxtest::OwnedSubTemplate a = Random(1, size.col, size.row), b = Random(2, size.col, size.row);
    const ST_HMatrix poses[] = {Pose(0.0f, 0.0f, 0.0f), Pose(0.2f, 5.0f, -3.0f), Pose(-1.0f, 30.0f, 12.5f)};
    for (const ST_HMatrix& pose : poses) {
      const Answer fresh = Afresh(a.get(), b.get(), pose, words);
      const VxOverlapMemoStats before = VxOverlapMemoGetStats();
      const Answer first = ViaMemo(a.get(), b.get(), pose, words);
      const Answer second = ViaMemo(a.get(), b.get(), pose, words);
      EXPECT_TRUE(first.ok && second.ok);
      EXPECT_EQ(first.bits, fresh.bits);
      EXPECT_EQ(second.bits, fresh.bits);
      const VxOverlapMemoStats after = VxOverlapMemoGetStats();
      EXPECT_EQ(after.misses - before.misses, 1u);
      EXPECT_EQ(after.hits - before.hits, 1u);
    }
    // The set is OR-ed into what the caller holds.
    std::vector<uint64_t> held(words, 0);
    held[0] = 1;
    std::vector<uint64_t> scratch(words);
    ASSERT_TRUE(VxOverlapMemoOr(a.get(), VxDigestMask(a.get()), b.get(), VxDigestMask(b.get()), &poses[1], held.data(),
                                scratch.data()));
    Answer fresh = Afresh(a.get(), b.get(), poses[1], words);
    fresh.bits[0] |= 1;
    EXPECT_EQ(held, fresh.bits);
  }
}

TEST_F(OverlapMemoTest, TheKeyHoldsWhatTheOverlapReadsAndNothingElse) {
  ScopedImageSize frame(40, 196);
  const size_t words = (40 * 196 + 63) / 64;
  vxtest::OwnedSubTemplate a = Random(3, 40, 196), b = Random(4, 40, 196);
  ST_HMatrix pose = Pose(0.1f, 2.0f, 7.0f);
  ViaMemo(a.get(), b.get(), pose, words);
  const auto misses = [] { return VxOverlapMemoGetStats().misses; };
  uint64_t m = misses();
  // Not read by the overlap: the pose's third row and angle, the features, the binary image, the
  // fields of the stored block: still the kept set.
  ST_HMatrix other = pose;
  other.m[6] = 5.0f;
  other.angle = 3.0f;
  a->pTemplateFeature[0].x += 1.0f;
  b->templateBinDiscr[0] ^= 0xFF;
  b->coverageShare = 77;
  b->refIndex = 3;
  b->relPoses[1] = 0x1234;
  EXPECT_EQ(ViaMemo(a.get(), b.get(), other, words).bits, Afresh(a.get(), b.get(), other, words).bits);
  EXPECT_EQ(misses(), m);
  // Read by it: each of the six coefficients, either mask, the frame: computed afresh.
  for (int i : {0, 1, 2, 3, 4, 5}) {
    ST_HMatrix moved = pose;
    moved.m[i] = std::nextafter(moved.m[i], 100.0f);
    EXPECT_EQ(ViaMemo(a.get(), b.get(), moved, words).bits, Afresh(a.get(), b.get(), moved, words).bits) << i;
    EXPECT_EQ(misses(), ++m) << "coefficient " << i;
  }
  for (ST_SubTemplate* t : {a.get(), b.get()}) {
    t->templatePixValid[100] ^= 0x10;
    EXPECT_EQ(ViaMemo(a.get(), b.get(), pose, words).bits, Afresh(a.get(), b.get(), pose, words).bits);
    EXPECT_EQ(misses(), ++m);
  }
  // The roles of the two sub-templates are part of the key.
  EXPECT_EQ(ViaMemo(b.get(), a.get(), pose, words).bits, Afresh(b.get(), a.get(), pose, words).bits);
  EXPECT_EQ(misses(), ++m);
}

TEST_F(OverlapMemoTest, TheLeastRecentlyUsedPairGoesFirst) {
  VxOverlapMemoLimit(2);
  ScopedImageSize frame(13, 7);
  const size_t words = 2;
  vxtest::OwnedSubTemplate a = Random(5, 13, 7), b = Random(6, 13, 7);
  const ST_HMatrix p1 = Pose(0.0f, 1.0f, 0.0f), p2 = Pose(0.0f, 2.0f, 0.0f), p3 = Pose(0.0f, 3.0f, 1.0f);
  const auto missed = [&](const ST_HMatrix& p) {
    const uint64_t before = VxOverlapMemoGetStats().misses;
    EXPECT_EQ(ViaMemo(a.get(), b.get(), p, words).bits, Afresh(a.get(), b.get(), p, words).bits);
    return VxOverlapMemoGetStats().misses != before;
  };
  EXPECT_TRUE(missed(p1));
  EXPECT_TRUE(missed(p2));
  EXPECT_FALSE(missed(p1));  // p1 used last: p2 is the oldest
  EXPECT_TRUE(missed(p3));   // takes p2's place
  EXPECT_FALSE(missed(p1));
  EXPECT_FALSE(missed(p3));
  EXPECT_TRUE(missed(p2));
  EXPECT_EQ(VxOverlapMemoGetStats().entries, 2u);
  EXPECT_EQ(VxOverlapMemoGetStats().capacity, 2u);
}

TEST_F(OverlapMemoTest, RefusedBlocksChangeNoAnswerAndAMissingMaskIsNotKept) {
  ScopedImageSize frame(40, 196);
  const size_t words = (40 * 196 + 63) / 64;
  vxtest::OwnedSubTemplate a = Random(7, 40, 196), b = Random(8, 40, 196);
  const ST_HMatrix pose = Pose(0.05f, -4.0f, 9.0f);
  const Answer fresh = Afresh(a.get(), b.get(), pose, words);
  const int requests = vxtest::ForEachAllocFailure([&] {
    EXPECT_EQ(ViaMemo(a.get(), b.get(), pose, words).bits, fresh.bits);
    EXPECT_EQ(ViaMemo(a.get(), b.get(), pose, words).bits, fresh.bits);
    VxOverlapMemoRelease();
  });
  EXPECT_EQ(requests, 3) << "the entry table, the bucket table, one kept set";
  // A sub-template without a mask: nothing set, nothing kept.
  VxOverlapMemoRelease();
  uint8_t* mask = b->templatePixValid;
  b->templatePixValid = nullptr;
  const Answer none = ViaMemo(a.get(), b.get(), pose, words);
  EXPECT_FALSE(none.ok);
  EXPECT_EQ(none.bits, std::vector<uint64_t>(words, 0));
  EXPECT_EQ(VxOverlapMemoGetStats().entries, 0u);
  b->templatePixValid = mask;
  VxOverlapMemoRelease();
  EXPECT_EQ(VxOverlapMemoGetStats().bytes, 0u);
}

}  // namespace overlap_memo_test
