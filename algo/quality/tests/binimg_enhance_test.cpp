// Enhanced binarisation: word counts, the composition of the chain, the local-threshold flags and
// the trimmed-mean mask, the trimmed mean against a sorted-array reference, the refusals and
// failure codes, and the agreement with the plain binarisation on real windows.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <numeric>
#include <vector>

#include "image/vx_alloc.h"
#include "image/vx_binimg.h"
#include "image/vx_test_hooks.h"
#include "quality/vx_binimg_enhance.h"
#include "quality/vx_enhance_chain.h"
#include "test_support/vx_test.h"

namespace binimg_enhance_test {

namespace {

using vxtest::Plane;

class BinImgEnhanceTest : public vxtest::AlgoTest {};

std::vector<uint64_t> Enhanced(const VxImage* img, uint16_t* ret = nullptr) {
  uint64_t* w = nullptr;
  uint16_t count = 0;
  const uint16_t r = VxGenBinImgEnhance(img, &w, &count);
  if (ret) *ret = r;
  std::vector<uint64_t> v;
  if (r == 0) v.assign(w, w + count);
  VxSafeFree(w);
  return v;
}

// The threshold from a sorted copy: drop the lowest and highest k = (N + 10) / 20 values by
// level walks, mean of the rest rounded; the upper bound when they overlap.
int RefThreshold(const std::vector<uint8_t>& px) {
  const int64_t n = int64_t(px.size()), k = (n + 10) / 20;
  std::vector<uint8_t> s = px;
  std::sort(s.begin(), s.end());
  int lo = 0, hi = 255;
  int thr = 255;
  if (k >= 1) {
    lo = s[size_t(k - 1)] + 1;  // one past the level where the lower tail reaches k
    hi = s[size_t(n - k)] - 1;  // one below the level where the upper tail reaches k
    thr = uint8_t(hi);
  }
  if (lo <= hi) {
    int64_t sum = 0, c = 0;
    for (uint8_t v : s) {
      if (v >= lo && v <= hi) {
        sum += v;
        ++c;
      }
    }
    if (c > 0) thr = int(((sum * 256) / c + 128) >> 8);
  }
  return thr;
}

TEST_F(BinImgEnhanceTest, TrimmedMeanAgainstSortedReference) {
  struct Case {
    const char* what;
    std::vector<uint8_t> px;
  };
  std::vector<Case> cases = {
      {"fewer than 10: mean of all", {10, 20, 31, 200, 7}},
      {"tails overlap: the upper bound", std::vector<uint8_t>(40, 100)},
      {"two levels", {}},
  };
  for (int i = 0; i < 60; ++i) cases[2].px.push_back(i < 30 ? 50 : 150);
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    auto p = vxtest::RandomPlane<uint8_t>(7 + int(seed), 13, seed, 0, 255);
    cases.push_back({"random", p.data});
  }
  for (const Case& c : cases) {
    std::vector<uint8_t> out(c.px.size());
    ASSERT_EQ(VxTrimmedMeanMask_8u(c.px.data(), int32_t(c.px.size()), 1, out.data()), 0);
    const int thr = RefThreshold(c.px);
    for (size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i], c.px[i] < thr ? 0 : 255) << c.what << " thr " << thr;
  }
  // Hand checks: 5 pixels (k = 0): (268 x 256 / 5 + 128) >> 8 = 54 rounded mean; 40 equal pixels:
  // lo = 101 > hi = 99, threshold 99, so all 255.
  std::vector<uint8_t> out(5);
  const std::vector<uint8_t> five = {10, 20, 31, 200, 7};
  VxTrimmedMeanMask_8u(five.data(), 5, 1, out.data());
  EXPECT_EQ(out, (std::vector<uint8_t>{0, 0, 0, 255, 0}));
  EXPECT_EQ(RefThreshold(five), 54);
  EXPECT_EQ(RefThreshold(std::vector<uint8_t>(40, 100)), 99);
}

TEST_F(BinImgEnhanceTest, WordCountsAndTheComposition) {
  struct Case {
    int32_t rows, cols;
    uint16_t words;
  };
  const Case cases[] = {{96, 96, 144}, {196, 40, 123}, {50, 50, 40}, {61, 41, 40}};
  for (const Case& c : cases) {
    const auto frame = vxtest::FingerprintWindows(c.rows, c.cols).at(1);
    const auto img = vxtest::ImageFromPlane(frame);
    uint16_t ret = 1;
    const auto words = Enhanced(img.get(), &ret);
    ASSERT_EQ(ret, 0);
    ASSERT_EQ(words.size(), c.words);
    const int64_t n = int64_t(c.rows) * c.cols;
    if (n % 64) {
      EXPECT_EQ(words.back() >> (n % 64), 0u) << "bits past N";
    }
    // The composition: the chain, the image core's local-threshold flags of its output, and the
    // trimmed-mean mask of the enhanced frame.
    auto t = vxtest::MakeImage(c.rows, c.cols, DEPTH_8U);
    ASSERT_EQ(VxImPrepare(img.get(), t.get()), 0);
    std::vector<uint8_t> e(static_cast<size_t>(n)), m(e), d(e), mask(e);
    ASSERT_EQ(VxLocalThresholdFlags(t.get(), e.data(), m.data(), d.data()), 0);
    EXPECT_EQ(e, vxtest::PlaneFromImage<uint8_t>(*t).data);  // packed at the record's stride
    VxTrimmedMeanMask_8u(e.data(), c.cols, c.rows, mask.data());
    for (int64_t i = 0; i < n; ++i) {
      const bool bit = (words[size_t(i >> 6)] >> (i & 63)) & 1;
      ASSERT_EQ(bit, d[size_t(i)] != 0 && mask[size_t(i)] != 0) << c.rows << "x" << c.cols << " pixel " << i;
    }
  }
}

TEST_F(BinImgEnhanceTest, FlatFrameAndCallersArray) {
  const auto flat = vxtest::ImageFromPlane(Plane<uint8_t>(30, 40, 120));
  uint16_t ret = 1;
  const auto words = Enhanced(flat.get(), &ret);
  ASSERT_EQ(ret, 0);
  EXPECT_EQ(words, std::vector<uint64_t>(19, 0));
  // A caller's array is cleared first and kept.
  std::vector<uint64_t> mine(19, ~uint64_t{0});
  uint64_t* p = mine.data();
  uint16_t count = 0;
  ASSERT_EQ(VxGenBinImgEnhance(flat.get(), &p, &count), 0);
  EXPECT_EQ(p, mine.data());
  EXPECT_EQ(count, 19);
  EXPECT_EQ(mine, std::vector<uint64_t>(19, 0));
}

TEST_F(BinImgEnhanceTest, RefusalsAndFailureCodes) {
  // 32,768 pixels: refused with 0xFFFE before anything is written.
  const auto big = vxtest::MakeImage(128, 256, DEPTH_8U);
  uint64_t sentinel = 5;
  uint64_t* p = &sentinel;
  uint16_t count = 77;
  VxTestFailNthAlloc(1);
  EXPECT_EQ(VxGenBinImgEnhance(big.get(), &p, &count), 0xFFFE);
  EXPECT_FALSE(VxTestAllocFaultFired());
  VxTestFailNthAlloc(0);
  EXPECT_EQ(count, 77);
  EXPECT_EQ(p, &sentinel);
  EXPECT_EQ(sentinel, 5u);
  EXPECT_EQ(VxGenBinImgEnhance(nullptr, &p, &count), 0xFFFF);
  EXPECT_EQ(VxGenBinImgEnhance(big.get(), nullptr, &count), 0xFFFF);
  // Every refused allocation: 0xFFFE or 0xFFFD, a self-allocated array released, *words as passed.
  const auto frame = vxtest::ImageFromPlane(vxtest::FingerprintWindows(24, 30).at(1));
  std::vector<uint16_t> codes;
  for (const bool callers : {false, true}) {
    vxtest::ForEachAllocFailure([&] {
      std::vector<uint64_t> mine(12, 9);
      uint64_t* w = callers ? mine.data() : nullptr;
      uint16_t cnt = 0;
      const uint16_t ret = VxGenBinImgEnhance(frame.get(), &w, &cnt);
      if (ret == 0) {
        if (!callers) VxSafeFree(w);
        return;
      }
      codes.push_back(ret);
      EXPECT_TRUE(ret == 0xFFFE || ret == 0xFFFD) << ret;
      EXPECT_EQ(w, callers ? mine.data() : nullptr);
      if (ret == 0xFFFD || callers) {
        EXPECT_EQ(mine, std::vector<uint64_t>(12, 9));  // not cleared or written
      }
    });
  }
  EXPECT_NE(std::find(codes.begin(), codes.end(), 0xFFFE), codes.end());
  EXPECT_NE(std::find(codes.begin(), codes.end(), 0xFFFD), codes.end());
}

// On windows of a real print the enhanced bits agree with the plain binarisation on most finger
// pixels (a polarity or orientation mistake gives about half or less).
TEST_F(BinImgEnhanceTest, AgreesWithThePlainBinarisationOnAPrint) {
  const auto print = vxtest::LoadFingerprint("fingerprints/fvc2002-db3b/101_1.bmp");
  ASSERT_GT(print.rows, 0);
  for (auto [r, c] : {std::pair{96, 96}, {40, 196}}) {
    Plane<uint8_t> win(r, c);
    const int y0 = (print.rows - r) / 2, x0 = (print.cols - c) / 2;
    for (int y = 0; y < r; ++y)
      for (int x = 0; x < c; ++x) win.at(y, x) = print.at(y0 + y, x0 + x);
    const auto img = vxtest::ImageFromPlane(win);
    const auto enhanced = Enhanced(img.get());
    uint64_t* w = nullptr;
    uint16_t count = 0;
    ASSERT_EQ(VxGenBinImg(img.get(), &w, &count), 0);
    const std::vector<uint64_t> plain(w, w + count);
    VxSafeFree(w);
    ASSERT_EQ(enhanced.size(), plain.size());
    int64_t finger = 0, agree = 0, set = 0;
    for (int64_t i = 0; i < int64_t(r) * c; ++i) {
      if (win.data[size_t(i)] >= 250) continue;  // background
      ++finger;
      const bool a = (enhanced[size_t(i >> 6)] >> (i & 63)) & 1, b = (plain[size_t(i >> 6)] >> (i & 63)) & 1;
      agree += a == b;
      set += a;
    }
    const double share = double(agree) / double(finger), setShare = double(set) / double(finger);
    std::printf("%dx%d: agreement %.3f, set %.3f of %lld finger pixels\n", r, c, share, setShare,
                static_cast<long long>(finger));
    EXPECT_GT(share, 0.6);
    EXPECT_GT(setShare, 0.2);
    EXPECT_LT(setShare, 0.8);
  }
}

}  // namespace

}  // namespace binimg_enhance_test
