// The memo of kept overlaps: a kept set is the set computed afresh for the same masks, pose and
// frame, in whatever form it is kept; anything else the overlap reads not being part of its key; the
// least recently used pair going first; every block it holds within its bound; refused blocks
// changing nothing but what is kept.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define OVERLAP_MEMO_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define OVERLAP_MEMO_TEST_ASAN 1
#endif
#if defined(OVERLAP_MEMO_TEST_ASAN)
// The address sanitizer's count of the bytes the heap has handed out and not had back.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

#include "front/vx_overlap_memo.h"
#include "image/vx_alloc.h"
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
  // A sub-template whose valid pixels are those where valid(col, row) holds.
  template <class Valid>
  vxtest::OwnedSubTemplate Shaped(uint32_t cols, uint32_t rows, Valid valid) {
    vxtest::SubTemplateRecipe r = vxtest::RandomSubTemplateRecipe(9, 3, 3);
    r.mask = vxtest::Plane<uint8_t>(static_cast<int32_t>(rows), static_cast<int32_t>(cols), 0);
    for (uint32_t y = 0; y < rows; ++y)
      for (uint32_t x = 0; x < cols; ++x) r.mask.data[y * cols + x] = valid(x, y) ? 1 : 0;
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

// Finger-shaped masks (a print's rounded edge, rows of several runs, runs that end on the row's
// last column, empty rows) on frames of the host's shapes and of the widest rows the memo writes as
// runs: the kept set is the set computed afresh, and a set of a finger's shape is kept in fewer bytes
// than its bits.
TEST_F(OverlapMemoTest, ShapedSetsAreKeptExactlyAndSmallerThanTheirBits) {
  struct Shape {
    const char* name;
    bool (*valid)(uint32_t x, uint32_t y, uint32_t cols, uint32_t rows);
    bool compact;  // kept in fewer bytes than the bits on 80 x 128
  };
  const Shape shapes[] = {
      {"all", [](uint32_t, uint32_t, uint32_t, uint32_t) { return true; }, true},
      {"disc",
       [](uint32_t x, uint32_t y, uint32_t c, uint32_t r) {
         const float dx = (x + 0.5f - c / 2.0f) / (c / 2.0f), dy = (y + 0.5f - r / 2.0f) / (r / 2.0f);
         return dx * dx + dy * dy < 1.1f;
       },
       true},
      {"stripes and empty rows", [](uint32_t x, uint32_t y, uint32_t, uint32_t) { return y % 9 != 4 && x % 7 < 4; },
       false},
      {"last column and last row",
       [](uint32_t x, uint32_t y, uint32_t c, uint32_t r) { return x == c - 1 || y == r - 1 || (x + y) % 5 == 0; },
       false},
  };
  for (const VxSize size : {VxSize{128, 80}, VxSize{196, 40}, VxSize{9, 254}, VxSize{9, 255}, VxSize{13, 7}}) {
    const auto cols = static_cast<uint32_t>(size.col), rows = static_cast<uint32_t>(size.row);
    VxOverlapMemoLimit(0);
    ScopedImageSize frame(cols, rows);
    const size_t words = (static_cast<size_t>(cols) * rows + 63) / 64;
    {
      // The memo's tables made by a pair of its own, so that what a shaped pair adds is its set.
      vxtest::OwnedSubTemplate a = Random(13, cols, rows), b = Random(14, cols, rows);
      ViaMemo(a.get(), b.get(), Pose(0.0f, 0.0f, 0.0f), words);
    }
    for (const Shape& shape : shapes) {
      SCOPED_TRACE(testing::Message() << cols << " x " << rows << ", " << shape.name);
      const auto valid = [&](uint32_t x, uint32_t y) { return shape.valid(x, y, cols, rows); };
      vxtest::OwnedSubTemplate a = Shaped(cols, rows, valid), b = Shaped(cols, rows, valid);
      for (const ST_HMatrix& pose : {Pose(0.0f, 0.0f, 0.0f), Pose(0.0f, 5.0f, -3.0f), Pose(0.3f, -9.0f, 14.0f)}) {
        const Answer fresh = Afresh(a.get(), b.get(), pose, words);
        const size_t bytes = VxOverlapMemoGetStats().bytes;
        EXPECT_EQ(ViaMemo(a.get(), b.get(), pose, words).bits, fresh.bits);
        const size_t kept = VxOverlapMemoGetStats().bytes - bytes;
        EXPECT_EQ(ViaMemo(a.get(), b.get(), pose, words).bits, fresh.bits) << "kept";
        if (shape.compact && cols == 80) {
          EXPECT_LT(kept, words * 8);
        }
      }
    }
  }
}

// Distinct pairs until the memo has given some back for room: every block it then holds (its
// tables included) is within VX_OVERLAP_MEMO_BYTES, and the heap holds for it what it counts.
TEST_F(OverlapMemoTest, EveryBlockItHoldsStaysWithinTheBound) {
  ScopedImageSize frame(13, 7);
  vxtest::OwnedSubTemplate a = Random(11, 13, 7), b = Random(12, 13, 7);
  const auto heap = [] {
#if defined(OVERLAP_MEMO_TEST_ASAN)
    return __sanitizer_get_current_allocated_bytes();
#else
    return size_t{0};
#endif
  };
  const size_t heapBefore = heap();
  const uint32_t blocksBefore = VxGetSafeAllocCount();
  uint32_t most = 0;
  for (uint32_t n = 0; n < 140000; ++n) {
    const ST_HMatrix pose = Pose(0.0f, 1.0f + static_cast<float>(n) * 1e-4f, 0.0f);
    ASSERT_TRUE(ViaMemo(a.get(), b.get(), pose, 2).ok);
    const VxOverlapMemoStats s = VxOverlapMemoGetStats();
    ASSERT_LE(s.bytes, VX_OVERLAP_MEMO_BYTES) << "after " << n + 1 << " pairs";
    if (s.entries < most) break;  // one given back: full
    most = s.entries;
  }
  const VxOverlapMemoStats s = VxOverlapMemoGetStats();
  EXPECT_GT(s.entries, 50000u);
  EXPECT_GT(s.bytes, VX_OVERLAP_MEMO_BYTES - 64 * 1024) << "the bound is used, not left idle";
  if (heapBefore != 0) {
    EXPECT_EQ(heap() - heapBefore, s.bytes);
  }
  EXPECT_GT(VxGetSafeAllocCount() - blocksBefore, s.entries) << "a block a set, and the tables";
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

#undef OVERLAP_MEMO_TEST_ASAN
