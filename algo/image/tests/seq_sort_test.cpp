// The sequence sort: its messages, the median-of-three and swap helpers, and the order it leaves
// equal elements in. That order is checked three ways: hand-worked fixtures (short sequences keep
// their input order, an all-equal sequence only has its ends exchanged, a sorted one stays),
// OpenCV's legacy sequence sort as a differential oracle (the same quicksort shape, checked here
// on tie-heavy data), and the same elements spread over many blocks versus one block.
#include <opencv2/core/core_c.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "image/vx_mem_storage.h"
#include "image/vx_seq_sort.h"
#include "image/tests/seq_test_util.h"
#include "test_support/vx_test.h"

namespace seq_sort_test {

namespace {

using Texts = std::vector<std::string>;

// The working feature record of the keypoint extractors is 40 bytes with its float scale at byte
// offset 16. The id at offset 0 tells the elements apart.
struct Feature {
  uint32_t id;
  float x, y, angle;
  float scale;
  uint8_t rest[20];
};
static_assert(sizeof(Feature) == 40 && offsetof(Feature, scale) == 16);

int g_compares = 0;

// The feature comparator's rule: descending by scale, 0 when equal or unordered.
int32_t FeatureCmp(const void* a, const void* b, void* /*userdata*/) {
  ++g_compares;
  float sa, sb;
  std::memcpy(&sa, static_cast<const uint8_t*>(a) + 16, sizeof sa);
  std::memcpy(&sb, static_cast<const uint8_t*>(b) + 16, sizeof sb);
  if (sb > sa) return 1;
  if (sa > sb) return -1;
  return 0;
}

int CvFeatureCmp(const void* a, const void* b, void* userdata) { return FeatureCmp(a, b, userdata); }

Feature MakeFeature(uint32_t id, float scale) {
  Feature f{};
  f.id = id;
  f.x = static_cast<float>(id) * 0.5f;
  f.y = -static_cast<float>(id);
  f.angle = 1.0f;
  f.scale = scale;
  for (int k = 0; k < 20; ++k) f.rest[k] = static_cast<uint8_t>(id * 7 + k);
  return f;
}

using seqtest::StoragePtr;

enum class Layout {
  kOneBlock,     // every element in one block
  kDefault,      // a default storage, a new block each time one fills (25, 25, 25, 25, 50, ...)
  kSmallBlocks,  // blocks of at most 8 elements, the first third of them filled from the front
};

const char* LayoutName(Layout layout) {
  switch (layout) {
    case Layout::kOneBlock: return "one block";
    case Layout::kDefault: return "default storage";
    case Layout::kSmallBlocks: return "small blocks";
  }
  return "?";
}

// A sequence of the features with scales keys[i] (ids 0, 1, ...), laid out as asked.
struct FeatureSeq {
  StoragePtr storage;
  VxSeq* seq = nullptr;

  FeatureSeq(const std::vector<float>& keys, Layout layout) {
    const auto n = static_cast<int32_t>(keys.size());
    auto push = [&](int32_t i, bool front) {
      const Feature f = MakeFeature(static_cast<uint32_t>(i), keys[i]);
      ASSERT_NE(front ? VxSeqPushFront(seq, &f) : VxSeqPush(seq, &f), nullptr);
    };
    switch (layout) {
      case Layout::kOneBlock:
        // Room for the header and exactly one block: every growth extends it in place.
        storage.reset(VxCreateMemStorage(16 + 96 + 32 + 40 * (n + 1)));
        seq = VxCreateSeq(sizeof(VxSeq), sizeof(Feature), storage.get());
        for (int32_t i = 0; i < n; ++i) push(i, false);
        break;
      case Layout::kDefault:
        storage.reset(VxCreateMemStorage(0));
        seq = VxCreateSeq(sizeof(VxSeq), sizeof(Feature), storage.get());
        for (int32_t i = 0; i < n; ++i) {
          push(i, false);
          VxMemStorageAlloc(storage.get(), 4);  // no block grows in place
        }
        break;
      case Layout::kSmallBlocks: {
        storage.reset(VxCreateMemStorage(400));  // a growth step of 8 elements
        seq = VxCreateSeq(sizeof(VxSeq), sizeof(Feature), storage.get());
        const int32_t front = n / 3;
        for (int32_t i = front; i < n; ++i) push(i, false);
        for (int32_t i = front; i-- > 0;) push(i, true);
        break;
      }
    }
  }

  std::vector<uint32_t> Ids() const {
    std::vector<uint32_t> ids;
    for (int32_t i = 0; i < seq->total; ++i) {
      Feature f;
      std::memcpy(&f, VxGetSeqElem(seq, i), sizeof f);
      const Feature whole = MakeFeature(f.id, f.scale);
      EXPECT_EQ(0, std::memcmp(&f, &whole, sizeof f)) << "element " << i << " torn";
      ids.push_back(f.id);
    }
    return ids;
  }

  int32_t Blocks() const { return seqtest::BlockCount(seq); }
};

// The ids in the order OpenCV's legacy sequence sort leaves them.
std::vector<uint32_t> OpenCvOrder(const std::vector<float>& keys) {
  CvMemStorage* storage = cvCreateMemStorage(0);
  CvSeq* seq = cvCreateSeq(0, sizeof(CvSeq), sizeof(Feature), storage);
  for (size_t i = 0; i < keys.size(); ++i) {
    const Feature f = MakeFeature(static_cast<uint32_t>(i), keys[i]);
    cvSeqPush(seq, &f);
  }
  cvSeqSort(seq, CvFeatureCmp, nullptr);
  std::vector<uint32_t> ids;
  for (int i = 0; i < seq->total; ++i) {
    Feature f;
    std::memcpy(&f, cvGetSeqElem(seq, i), sizeof f);
    ids.push_back(f.id);
  }
  cvReleaseMemStorage(&storage);
  return ids;
}

std::vector<uint32_t> StableDescendingOrder(const std::vector<float>& keys) {
  std::vector<uint32_t> ids(keys.size());
  std::iota(ids.begin(), ids.end(), 0u);
  std::stable_sort(ids.begin(), ids.end(), [&](uint32_t a, uint32_t b) { return keys[a] > keys[b]; });
  return ids;
}

std::vector<uint32_t> SortedIds(const std::vector<float>& keys, Layout layout, int* compares = nullptr) {
  FeatureSeq s(keys, layout);
  g_compares = 0;
  VxSeqSort(s.seq, FeatureCmp, nullptr);
  if (compares != nullptr) *compares = g_compares;
  return s.Ids();
}

class SeqSortTest : public vxtest::AlgoTest {};

TEST_F(SeqSortTest, TooShortOrMissingSequencesAreReportedAndLeftAlone) {
  VxSeqSort(nullptr, FeatureCmp, nullptr);
  EXPECT_EQ(LogTexts(), Texts{"veltrix-lib:VxSeqSort...seq == NULL\n"});
  for (int n : {0, 1}) {
    log_.Clear();
    FeatureSeq s(std::vector<float>(static_cast<size_t>(n), 3.0f), Layout::kOneBlock);
    g_compares = 0;
    VxSeqSort(s.seq, FeatureCmp, nullptr);
    EXPECT_EQ(LogTexts(), Texts{"veltrix-lib:VxSeqSort...seq->total <= 1\n"}) << n;
    EXPECT_EQ(g_compares, 0);
    EXPECT_EQ(s.seq->total, n);
  }
  // A missing comparator is refused instead of being called.
  log_.Clear();
  FeatureSeq s({1.0f, 2.0f, 3.0f}, Layout::kOneBlock);
  VxSeqSort(s.seq, nullptr, nullptr);
  EXPECT_EQ(LogTexts(), Texts{"veltrix-lib:VxSeqSort...cmp == NULL\n"});
  EXPECT_EQ(s.Ids(), (std::vector<uint32_t>{0, 1, 2}));
}

TEST_F(SeqSortTest, UserDataIsNotPassedToTheComparator) {
  FeatureSeq s({1.0f, 5.0f, 3.0f, 2.0f, 4.0f, 0.0f, 9.0f, 7.0f, 8.0f, 6.0f}, Layout::kOneBlock);
  static bool sawUserData = false;
  sawUserData = false;
  VxSeqSort(
      s.seq,
      [](const void* a, const void* b, void* userdata) {
        if (userdata != nullptr) sawUserData = true;
        return FeatureCmp(a, b, nullptr);
      },
      &s);
  EXPECT_FALSE(sawUserData);
  EXPECT_EQ(s.Ids(), (std::vector<uint32_t>{6, 8, 7, 9, 1, 4, 2, 3, 0, 5}));
}

int32_t IntCmp(const void* a, const void* b, void*) {
  const int x = *static_cast<const int*>(a);
  const int y = *static_cast<const int*>(b);
  return x < y ? -1 : (x > y ? 1 : 0);
}

TEST_F(SeqSortTest, MediumOfThreePicksTheAddressTheRuleNames) {
  struct Case {
    int a, b, c;
    char pick;  // which argument's address comes back
  };
  const Case cases[] = {
      {1, 2, 3, 'b'},
      {3, 2, 1, 'b'},
      {2, 1, 3, 'a'},
      {1, 3, 2, 'c'},
      {2, 3, 1, 'a'},
      {3, 1, 2, 'c'},
      // Ties: the rule's order of comparisons decides which of the equal values is named.
      {1, 1, 1, 'c'},
      {1, 1, 2, 'a'},
      {2, 2, 1, 'b'},
      {1, 2, 2, 'c'},
      {2, 1, 1, 'c'},
      {1, 2, 1, 'a'},
      {2, 1, 2, 'c'},
  };
  for (const Case& c : cases) {
    int v[3] = {c.a, c.b, c.c};
    void* got = VxMedium3(&v[0], &v[1], &v[2], IntCmp);
    EXPECT_EQ(got, &v[c.pick - 'a']) << c.a << " " << c.b << " " << c.c;
  }
  int v = 0;
  EXPECT_EQ(VxMedium3(nullptr, &v, &v, IntCmp), nullptr);
  EXPECT_EQ(VxMedium3(&v, nullptr, &v, IntCmp), nullptr);
  EXPECT_EQ(VxMedium3(&v, &v, nullptr, IntCmp), nullptr);
  EXPECT_EQ(LogTexts(), Texts(3, "veltrix-lib:VxMedium3...(a == NULL) || (b == NULL) || (c == NULL)\n"));
}

TEST_F(SeqSortTest, SwapElemsExchangesBytes) {
  Feature a = MakeFeature(1, 1.0f);
  Feature b = MakeFeature(2, 2.0f);
  const Feature a0 = a;
  const Feature b0 = b;
  VxSwapElems(&a, &b, sizeof(Feature));
  EXPECT_EQ(0, std::memcmp(&a, &b0, sizeof a));
  EXPECT_EQ(0, std::memcmp(&b, &a0, sizeof b));
  VxSwapElems(&a, &b, 4);  // only the ids
  EXPECT_EQ(a.id, 1u);
  EXPECT_EQ(a.scale, 2.0f);
  EXPECT_TRUE(log_.entries().empty());
  VxSwapElems(nullptr, &b, 40);
  VxSwapElems(&a, nullptr, 40);
  VxSwapElems(&a, &b, 0);
  EXPECT_EQ(LogTexts(), Texts(3, "veltrix-lib:VxSwapElems...(a == NULL) || (b == NULL) || (elemSize == 0)\n"));
  EXPECT_EQ(a.id, 1u);
  EXPECT_EQ(b.id, 2u);
}

// Up to 7 elements the sort is an insertion sort: equal features keep their input order. Every
// assignment of three keys to 2..7 elements.
TEST_F(SeqSortTest, ShortSequencesKeepTheInputOrderOfEqualElements) {
  for (int n = 2; n <= 7; ++n) {
    int combos = 1;
    for (int k = 0; k < n; ++k) combos *= 3;
    for (int code = 0; code < combos; ++code) {
      std::vector<float> keys;
      for (int k = 0, c = code; k < n; ++k, c /= 3) keys.push_back(static_cast<float>(c % 3));
      ASSERT_EQ(SortedIds(keys, Layout::kOneBlock), StableDescendingOrder(keys)) << "n " << n << " code " << code;
    }
  }
}

// All equal: the pivot (the median rule names the last of three equals, so E[hi]) is exchanged
// with the first element, the one partition pass finds everything equal and no exchange is made,
// and nothing is left to sort: the first and last elements change places, the rest stays. The
// comparator runs for the pivot (3 calls, 12 above 40 elements) and once per other element.
TEST_F(SeqSortTest, AllEqualSequencesOnlyExchangeTheirEnds) {
  for (int32_t n : {8, 9, 25, 26, 40, 41, 64, 200}) {
    for (Layout layout : {Layout::kOneBlock, Layout::kDefault, Layout::kSmallBlocks}) {
      SCOPED_TRACE(testing::Message() << n << " " << LayoutName(layout));
      int compares = 0;
      const std::vector<uint32_t> ids = SortedIds(std::vector<float>(static_cast<size_t>(n), 2.5f), layout, &compares);
      std::vector<uint32_t> want(static_cast<size_t>(n));
      std::iota(want.begin(), want.end(), 0u);
      std::swap(want.front(), want.back());
      EXPECT_EQ(ids, want);
      EXPECT_EQ(compares, (n > 40 ? 12 : 3) + n - 1);
    }
  }
}

// Sorted, distinct: the first partition exchanges nothing (only the pivot moved to the front),
// so insertion sort finishes the whole sequence and it ends as it began.
TEST_F(SeqSortTest, SortedSequencesStaySorted) {
  for (int32_t n : {8, 13, 40, 41, 100, 333}) {
    std::vector<float> keys(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) keys[i] = static_cast<float>(n - i);
    std::vector<uint32_t> want(static_cast<size_t>(n));
    std::iota(want.begin(), want.end(), 0u);
    for (Layout layout : {Layout::kOneBlock, Layout::kDefault, Layout::kSmallBlocks})
      EXPECT_EQ(SortedIds(keys, layout), want) << n << " " << LayoutName(layout);
  }
}

// Key patterns that stress the partition: few distinct keys, runs, sawtooth, organ pipe,
// reversed, and random with many ties. Checked against OpenCV's legacy sequence sort (its tie
// order is the one this sort must give), against the one-block layout, and for descending order.
std::vector<std::vector<float>> TieHeavyInputs() {
  std::vector<std::vector<float>> inputs;
  std::mt19937 rng(20240611u);
  for (int32_t n = 8; n <= 200; ++n) {
    std::vector<float> keys(static_cast<size_t>(n));
    for (float& k : keys) k = static_cast<float>(rng() % 3);
    inputs.push_back(keys);
  }
  for (int32_t n : {500, 1000, 2600}) {
    for (uint32_t distinct : {2u, 5u, 40u, 100000u}) {
      std::vector<float> keys(static_cast<size_t>(n));
      for (float& k : keys) k = static_cast<float>(rng() % distinct) * 0.25f;
      inputs.push_back(keys);
    }
    std::vector<float> pipe(static_cast<size_t>(n)), saw(static_cast<size_t>(n)), runs(static_cast<size_t>(n)),
        reversed(static_cast<size_t>(n)), twoRuns(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) {
      pipe[i] = static_cast<float>(std::min(i, n - 1 - i));
      saw[i] = static_cast<float>(i % 17);
      runs[i] = static_cast<float>(i / 37);
      reversed[i] = static_cast<float>(i);
      twoRuns[i] = static_cast<float>(i < n / 2 ? i : i - n / 2);
    }
    for (auto* v : {&pipe, &saw, &runs, &reversed, &twoRuns}) inputs.push_back(*v);
  }
  return inputs;
}

TEST_F(SeqSortTest, OpenCvLegacySortIsAValidOracle) {
  // Before relying on it: OpenCV's sort must agree with this sort's hand-worked fixtures.
  for (int32_t n : {8, 40, 41, 200}) {
    std::vector<uint32_t> ends(static_cast<size_t>(n));
    std::iota(ends.begin(), ends.end(), 0u);
    std::swap(ends.front(), ends.back());
    EXPECT_EQ(OpenCvOrder(std::vector<float>(static_cast<size_t>(n), 1.0f)), ends) << n;
  }
  for (int code = 0; code < 3 * 3 * 3 * 3 * 3 * 3 * 3; ++code) {
    std::vector<float> keys;
    for (int k = 0, c = code; k < 7; ++k, c /= 3) keys.push_back(static_cast<float>(c % 3));
    ASSERT_EQ(OpenCvOrder(keys), StableDescendingOrder(keys)) << code;
  }
}

TEST_F(SeqSortTest, TieOrderMatchesOpenCvAndDoesNotDependOnBlocks) {
  int checked = 0;
  for (const std::vector<float>& keys : TieHeavyInputs()) {
    SCOPED_TRACE(testing::Message() << "input " << checked << ", " << keys.size() << " elements");
    const auto n = static_cast<int32_t>(keys.size());
    FeatureSeq small(keys, Layout::kSmallBlocks);
    ASSERT_GE(small.Blocks(), n / 8);
    VxSeqSort(small.seq, FeatureCmp, nullptr);
    const std::vector<uint32_t> ids = small.Ids();
    ASSERT_EQ(ids, OpenCvOrder(keys));

    for (Layout layout : {Layout::kOneBlock, Layout::kDefault}) {
      SCOPED_TRACE(LayoutName(layout));
      FeatureSeq other(keys, layout);
      ASSERT_EQ(other.Blocks() == 1, layout == Layout::kOneBlock || n <= 25);
      VxSeqSort(other.seq, FeatureCmp, nullptr);
      ASSERT_EQ(other.Ids(), ids);
    }

    for (size_t i = 1; i < ids.size(); ++i) ASSERT_GE(keys[ids[i - 1]], keys[ids[i]]) << i;
    std::vector<uint32_t> sorted = ids;
    std::sort(sorted.begin(), sorted.end());
    for (size_t i = 0; i < sorted.size(); ++i) ASSERT_EQ(sorted[i], i) << "not a permutation";
    ++checked;
  }
  EXPECT_GT(checked, 200);
  EXPECT_TRUE(log_.entries().empty());
}

// The comparator treats unordered (NaN) scales as equal to everything; the sort must still end
// and keep every element.
TEST_F(SeqSortTest, NaNScalesDoNotLoseElements) {
  std::vector<float> keys(300);
  std::mt19937 rng(7u);
  for (float& k : keys) k = rng() % 5 == 0 ? std::nanf("") : static_cast<float>(rng() % 4);
  FeatureSeq s(keys, Layout::kSmallBlocks);
  VxSeqSort(s.seq, FeatureCmp, nullptr);
  std::vector<uint32_t> ids = s.Ids();
  EXPECT_EQ(ids, OpenCvOrder(keys));
  std::sort(ids.begin(), ids.end());
  for (size_t i = 0; i < ids.size(); ++i) ASSERT_EQ(ids[i], i);
}

}  // namespace

}  // namespace seq_sort_test
