// Agreement of two binary images under a pose: both whole-image measures against a slow per-pixel
// reference, the edge cases, counter 5, the size refusal, refused scratch, and the window measure.
#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "match/vx_uniform_region.h"
#include "test_support/vx_test.h"

namespace uniform_region_test {

// Adds nothing to vxtest::AlgoTest; the cases read its log_ and LogTexts().
class UniformRegionTest : public vxtest::AlgoTest {};

// Row-major 3x3 matrix [c -s tx; s c ty; 0 0 1] with the angle stored beside it; m[2] and m[5] are
// the x and y shifts.
ST_HMatrix Rigid(float angle, float tx, float ty) {
  const float c = std::cos(angle), s = std::sin(angle);
  return ST_HMatrix{{c, -s, tx, s, c, ty, 0.0f, 0.0f, 1.0f}, angle};
}

// Packed bit image and mask of a rows x cols plane of 0/1 values.
struct Images {
  int rows = 0, cols = 0;
  std::vector<uint8_t> bits01, mask01;  // one byte per pixel
  // Bit i of the row-major pixel index r * cols + c lives in word i / 64 at position i % 64.
  // Filled only by Pack().
  std::vector<uint64_t> bits;
  // Eight pixels per byte, with pixel i at bit i % 8 of byte i / 8. Filled only by Pack().
  std::vector<uint8_t> mask;

  // All pixels start at 0 and valid. After any edit to bits01 or mask01, Pack() must run again, or
  // the packed arrays keep the old values.
  Images(int r, int c) : rows(r), cols(c), bits01(size_t(r) * c), mask01(size_t(r) * c, 1) {}
  void Pack() {
    const size_t n = bits01.size();
    // One word and one byte beyond the whole ones, so a 23x23 image of 529 pixels gets 9 words and
    // 67 bytes. Both are reset to zero before the bits are ORed in.
    bits.assign(n / 64 + 1, 0);
    mask.assign(n / 8 + 1, 0);
    for (size_t i = 0; i < n; ++i) {
      if (bits01[i]) bits[i / 64] |= uint64_t{1} << (i % 64);
      if (mask01[i]) mask[i / 8] |= uint8_t(1u << (i % 8));
    }
  }
};

// Each pixel's bit is a fair coin, and its mask bit is valid with probability validShare. Both are
// drawn from one seeded stream, so the same arguments always rebuild the same images.
Images RandomImages(int rows, int cols, uint32_t seed, double validShare) {
  Images im(rows, cols);
  std::mt19937 gen(seed);
  std::bernoulli_distribution bit(0.5), valid(validShare);
  for (size_t i = 0; i < im.bits01.size(); ++i) {
    im.bits01[i] = bit(gen);
    im.mask01[i] = valid(gen);
  }
  im.Pack();
  return im;
}

// Holds the library's return code, its six counters and the agreeing total. The defaulted ==
// compares every field, so one EXPECT_EQ covers them all.
struct Result {
  int32_t ret;
  uint16_t counters[6];
  uint16_t uniform;
  bool operator==(const Result&) const = default;
};

// The measure worked out independently, one pixel at a time, no shared code with it.
Result Reference(bool neighbourhood, const Images& tgt, const Images& src, const ST_HMatrix& pose, int margin,
                 bool ignoreMasks, uint16_t counter5) {
  // t0 and t1 are indexed by both row and column, hence the larger of the two sizes.
  const int rows = src.rows, cols = src.cols, n = std::max(rows, cols);
  std::vector<float> t0(n, 0.0f), t1(n, 0.0f);
  // t0[i] and t1[i] are i * m[0] and i * m[1], built by repeated addition, so the float rounding
  // comes from the running sums.
  for (int i = 1; i < n; ++i) {
    t0[i] = t0[i - 1] + pose.m[0];
    t1[i] = t1[i - 1] + pose.m[1];
  }
  // Rounds halves away from zero: 2.5 gives 3 and -2.5 gives -3.
  auto round = [](float v) -> long { return v >= 0 ? long(std::trunc(v + 0.5f)) : long(std::trunc(v - 0.5f)); };
  auto mapX = [&](int r, int c) { return round(t0[c] + t1[r] + pose.m[2]); };
  // y is r * m[0] - c * m[1] + m[5]. It uses only m[0] and m[1], so it is right only for rigid
  // poses where m[3] = -m[1] and m[4] = m[0]; the random case feeds it only Rigid poses.
  auto mapY = [&](int r, int c) { return round((t0[r] - t1[c]) + pose.m[5]); };
  std::vector<int> seq;
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      const size_t s = size_t(r) * cols + c;
      // In the neighbourhood measure an invalid source pixel is dropped before it is mapped,
      // unless masks are ignored.
      if (neighbourhood && !ignoreMasks && !src.mask01[s]) continue;
      const long x = mapX(r, c), y = mapY(r, c);
      // Target positions within margin pixels of any border are left out; margin 2 on 13 rows
      // keeps rows 2..10.
      if (x < margin || x >= cols - margin || y < margin || y >= rows - margin) continue;
      const size_t d = size_t(y) * cols + size_t(x);
      // Counter 5 counts each pixel that lands inside the margins, before the mask test, and only
      // in the whole-image measure.
      if (!neighbourhood) ++counter5;
      // Where either mask is invalid, the pixel adds nothing: no comparison and no agreement.
      if (!ignoreMasks && !(src.mask01[s] && tgt.mask01[d])) continue;
      if (!neighbourhood) {
        seq.push_back(src.bits01[s] == tgt.bits01[d]);
        continue;
      }
      // Compares the 3x3 neighbourhood of the source pixel under the same pose. Here masks are
      // always honoured, and the mapped neighbour is bounded only by the image borders, not by the
      // margin.
      int compared = 0, agree = 0;
      for (int rr = r - 1; rr <= r + 1; ++rr) {
        for (int cc = c - 1; cc <= c + 1; ++cc) {
          if (rr < 0 || rr >= rows || cc < 0 || cc >= cols) continue;
          const size_t s2 = size_t(rr) * cols + cc;
          if (!src.mask01[s2]) continue;
          const long x2 = mapX(rr, cc), y2 = mapY(rr, cc);
          if (x2 < 0 || x2 >= cols || y2 < 0 || y2 >= rows) continue;
          const size_t d2 = size_t(y2) * cols + size_t(x2);
          if (!tgt.mask01[d2]) continue;
          ++compared;
          agree += src.bits01[s2] == tgt.bits01[d2];
        }
      }
      // A position agrees when at least three quarters of its compared neighbours agree: with 9
      // compared, 7 are needed (6 * 4 = 24 < 27). With none compared, the position counts as a
      // comparison that does not agree.
      seq.push_back(compared > 0 && agree * 4 >= compared * 3);
    }
  }
  Result out{0, {}, 0};
  const size_t total = seq.size();
  // Counter 0 is the number of compared positions, truncated to 16 bits like the library's
  // counter.
  out.counters[0] = uint16_t(total);
  // The quarters split the compared positions in scan order, with the remainder going to the last.
  // For 11 positions, q = 2 and h = 5, giving ranges [0,2) [2,5) [5,7) [7,11).
  const size_t q = total / 4, h = total / 2;
  const size_t bounds[5] = {0, q, h, h + q, total};
  for (int k = 0; k < 4; ++k) {
    int sum = 0;
    for (size_t i = bounds[k]; i < bounds[k + 1]; ++i) sum += seq[i];
    out.counters[k + 1] = uint16_t(sum);
    // The agreeing total is the sum of the four quarter counts.
    out.uniform = uint16_t(out.uniform + sum);
  }
  out.counters[5] = counter5;
  return out;
}

Result Measure(bool neighbourhood, const Images& tgt, const Images& src, const ST_HMatrix& pose, int margin,
               bool ignoreMasks, uint16_t counter5) {
  // Counters 0..4 start at zero and counter 5 at the given value, matching how Reference
  // accumulates it.
  Result r{0, {0, 0, 0, 0, 0, counter5}, 0};
  // The neighbourhood measure is the _v2 entry point; both share one signature.
  auto* fn = neighbourhood ? VxGetUniformRegSizeAll_v2 : VxGetUniformRegSizeAll;
  r.ret = fn(tgt.bits.data(), src.bits.data(), tgt.mask.data(), src.mask.data(), &pose, uint16_t(src.rows),
             uint16_t(src.cols), r.counters, uint8_t(margin), ignoreMasks ? 1 : 0, &r.uniform);
  return r;
}

TEST_F(UniformRegionTest, BothMeasuresEqualThePerPixelReferenceOnRandomImagesAndPoses) {
  // A fixed seed, so the poses and any failure repeat from run to run.
  std::mt19937 gen(2201);
  std::uniform_real_distribution<float> angle(-0.6f, 0.6f), shift(-12.0f, 12.0f);
  const int sizes[][2] = {{40, 57}, {57, 40}, {23, 23}};
  int cases = 0, nonTrivial = 0;
  for (const auto& size : sizes) {
    for (int trial = 0; trial < 6; ++trial) {
      // Seeds differ per trial and between target and sample, so the two images of a trial are not
      // the same.
      const Images tgt = RandomImages(size[0], size[1], 100 + trial, 0.8);
      // The sample agrees with the target on about 70 % of its pixels, so the counts are not halves.
      Images src = RandomImages(size[0], size[1], 200 + trial, 0.85);
      // Copies the target's bit on 7 of every 10 pixel indices.
      for (size_t i = 0; i < src.bits01.size(); ++i)
        if (i % 10 < 7) src.bits01[i] = tgt.bits01[i];
      // Packed again, since bits01 changed after RandomImages packed it.
      src.Pack();
      // Trial 0 is the identity; the others rotate by up to 0.6 rad and shift by up to 12 pixels.
      const ST_HMatrix pose = trial == 0 ? Rigid(0, 0, 0) : Rigid(angle(gen), shift(gen), shift(gen));
      for (bool neighbourhood : {false, true})
        for (int margin : {0, 2})
          for (bool ignore : {false, true}) {
            SCOPED_TRACE(::testing::Message() << size[0] << "x" << size[1] << " trial " << trial << " nb "
                                              << neighbourhood << " margin " << margin << " ignore " << ignore);
            // Counter 5 starts at 17, so the check covers both its growth and the case where it is
            // left alone.
            const Result got = Measure(neighbourhood, tgt, src, pose, margin, ignore, 17);
            EXPECT_EQ(got, Reference(neighbourhood, tgt, src, pose, margin, ignore, 17));
            ++cases;
            // Counts cases with over 100 comparisons that do not all agree. The final check needs
            // more than half of the cases to be like this, so poses that map everything outside
            // cannot make the test pass trivially.
            nonTrivial += got.counters[0] > 100 && got.uniform < got.counters[0];
          }
    }
  }
  EXPECT_GT(nonTrivial, cases / 2);
}

TEST_F(UniformRegionTest, EdgeCases) {
  const int rows = 13, cols = 21;
  // The image is compared against itself, so every compared position agrees and only the counts
  // differ between cases.
  Images same = RandomImages(rows, cols, 7, 0.7);
  int usable = 0;
  for (uint8_t v : same.mask01) usable += v;
  struct Case {
    const char* name;
    bool neighbourhood;
    ST_HMatrix pose;
    int margin;
    bool ignore;
    uint16_t expectCompared;
    int expectUniform;  // -1: equal to compared
  };
  const Case cases[] = {
      {"identity, margin 0: every usable pixel", false, Rigid(0, 0, 0), 0, false, uint16_t(usable), -1},
      {"identity, masks ignored: every pixel", false, Rigid(0, 0, 0), 0, true, uint16_t(rows * cols), -1},
      {"entirely outside", false, Rigid(0, 100, 0), 0, false, 0, 0},
      {"entirely outside, neighbourhood", true, Rigid(0, 0, -50), 0, true, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Counter 5 starts at zero; only counter 0 and the total are checked here.
    const Result r = Measure(c.neighbourhood, same, same, c.pose, c.margin, c.ignore, 0);
    EXPECT_EQ(r.ret, 0);
    EXPECT_EQ(r.counters[0], c.expectCompared);
    EXPECT_EQ(r.uniform, c.expectUniform < 0 ? c.expectCompared : uint16_t(c.expectUniform));
  }

  // A margin of 2 leaves out the two outermost rows and columns of the target.
  Images all(rows, cols);
  // Bits all 0 and every pixel valid.
  all.Pack();
  for (bool neighbourhood : {false, true}) {
    const Result r = Measure(neighbourhood, all, all, Rigid(0, 0, 0), 2, false, 0);
    // Margin 2 on 13x21 keeps 9 x 17 = 153 target positions.
    EXPECT_EQ(r.counters[0], (rows - 4) * (cols - 4));
    // Shifted right by one: target columns 2..cols-3 are reached from source columns 1..cols-4.
    const Result s = Measure(neighbourhood, all, all, Rigid(0, 1, 0), 2, false, 0);
    EXPECT_EQ(s.counters[0], (rows - 4) * (cols - 4));
  }

  // Masks ignored: the whole-image measure compares every position, the neighbourhood variant
  // never lets a position whose neighbourhood is all invalid agree.
  Images noneValid(rows, cols);
  // Every pixel invalid.
  std::fill(noneValid.mask01.begin(), noneValid.mask01.end(), 0);
  noneValid.Pack();
  const Result plain = Measure(false, noneValid, noneValid, Rigid(0, 0, 0), 0, true, 0);
  // 13 x 21 = 273 positions, all agreeing because the images are the same.
  EXPECT_EQ(plain.counters[0], rows * cols);
  EXPECT_EQ(plain.uniform, rows * cols);
  const Result nb = Measure(true, noneValid, noneValid, Rigid(0, 0, 0), 0, true, 0);
  EXPECT_EQ(nb.counters[0], rows * cols);
  // Every neighbour is invalid, so each position has nothing compared and counts as disagreeing.
  EXPECT_EQ(nb.uniform, 0);
}

TEST_F(UniformRegionTest, QuartersSplitAnOverlapNotDivisibleByFourWithTheRemainderLast) {
  // One row of 11 valid pixels against a target that agrees on pixels 0, 3, 5, 6, 8, 9, 10:
  // quarters [0,2) [2,5) [5,7) [7,11).
  Images tgt(1, 11), src(1, 11);
  const int agree[11] = {1, 0, 0, 1, 0, 1, 1, 0, 1, 1, 1};
  // The sample stays all 0, so a target bit of 0 is an agreement at that pixel.
  for (int i = 0; i < 11; ++i) tgt.bits01[i] = agree[i] ? 0 : 1;
  tgt.Pack();
  src.Pack();
  // Both masks are all valid and the pose is the identity, so the eleven pixels are compared in
  // order.
  const Result r = Measure(false, tgt, src, Rigid(0, 0, 0), 0, false, 0);
  ASSERT_EQ(r.ret, 0);
  EXPECT_EQ(r.counters[0], 11);
  // The quarter sums are 1 for [0,2), 1 for [2,5), 2 for [5,7) and 3 for [7,11), for a total of 7.
  EXPECT_EQ(r.counters[1], 1);
  EXPECT_EQ(r.counters[2], 1);
  EXPECT_EQ(r.counters[3], 2);
  EXPECT_EQ(r.counters[4], 3);
  EXPECT_EQ(r.uniform, 7);
}

TEST_F(UniformRegionTest, CounterFiveGrowsOverCallsAndTheVariantLeavesItAlone) {
  Images im = RandomImages(9, 14, 3, 0.5);
  // Counters 0..4 are preset to 99 and not checked; counter 5 starts at 5.
  uint16_t counters[6] = {99, 99, 99, 99, 99, 5};
  uint16_t uniform = 0;
  const ST_HMatrix pose = Rigid(0, 0, 0);
  for (int call = 1; call <= 2; ++call) {
    ASSERT_EQ(VxGetUniformRegSizeAll(im.bits.data(), im.bits.data(), im.mask.data(), im.mask.data(), &pose, 9, 14,
                                     counters, 0, 0, &uniform),
              0);
    // The identity pose and margin 0 put all 9 x 14 = 126 pixels inside, whatever their masks, so
    // two calls give 5 + 252 = 257.
    EXPECT_EQ(counters[5], 5 + call * 9 * 14);
  }
  // The neighbourhood measure must leave counter 5 at 257.
  ASSERT_EQ(VxGetUniformRegSizeAll_v2(im.bits.data(), im.bits.data(), im.mask.data(), im.mask.data(), &pose, 9, 14,
                                      counters, 0, 0, &uniform),
            0);
  EXPECT_EQ(counters[5], 5 + 2 * 9 * 14);
}

TEST_F(UniformRegionTest, RefusesNullArgumentsAndImagesPastSixteenBitIndices) {
  Images im = RandomImages(4, 4, 1, 1.0);
  // Room for 65536 pixels: 1025 words and 8193 mask bytes, with every mask bit valid.
  std::vector<uint64_t> big(65536 / 64 + 1);
  std::vector<uint8_t> bigMask(65536 / 8 + 1, 0xFF);
  const ST_HMatrix pose = Rigid(0, 0, 0);
  // The same refusals apply to both measures.
  for (auto* fn : {VxGetUniformRegSizeAll, VxGetUniformRegSizeAll_v2}) {
    uint16_t counters[6] = {1, 2, 3, 4, 5, 6};
    uint16_t uniform = 77;
    const uint64_t* b = im.bits.data();
    const uint8_t* m = im.mask.data();
    EXPECT_EQ(fn(nullptr, b, m, m, &pose, 4, 4, counters, 0, 0, &uniform), -1);
    EXPECT_EQ(fn(b, nullptr, m, m, &pose, 4, 4, counters, 0, 0, &uniform), -1);
    EXPECT_EQ(fn(b, b, m, m, nullptr, 4, 4, counters, 0, 0, &uniform), -1);
    EXPECT_EQ(fn(b, b, m, m, &pose, 4, 4, counters, 0, 0, nullptr), -1);
    EXPECT_EQ(fn(b, b, m, m, &pose, 4, 4, nullptr, 0, 0, &uniform), -1);
    // A null target mask is refused while masks are honoured (the ignoreMasks argument is 0).
    EXPECT_EQ(fn(b, b, nullptr, m, &pose, 4, 4, counters, 0, 0, &uniform), -1);
    // 256 x 256 would wrap the 16-bit pixel index; 255 x 257 = 65535 is still taken.
    EXPECT_EQ(fn(big.data(), big.data(), bigMask.data(), bigMask.data(), &pose, 256, 256, counters, 0, 0, &uniform),
              -1);
    // A refused call writes neither the counters nor the total.
    const uint16_t untouched[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_TRUE(std::equal(counters, counters + 6, untouched));
    EXPECT_EQ(uniform, 77);
  }
  // Seven refused calls per measure, one line each.
  EXPECT_EQ(LogTexts().size(), 14u);
  EXPECT_EQ(LogTexts().front(), "veltrix-lib:VxGetUniformRegSizeAll...input error\n");
  // The variant reads the masks of the neighbourhood even with ignoreMasks.
  uint16_t counters[6] = {};
  uint16_t uniform = 0;
  // With masks ignored, the whole-image measure takes null masks; the 4x4 image against itself
  // agrees at all 16 pixels.
  EXPECT_EQ(
      VxGetUniformRegSizeAll(im.bits.data(), im.bits.data(), nullptr, nullptr, &pose, 4, 4, counters, 0, 1, &uniform),
      0);
  EXPECT_EQ(uniform, 16);
  EXPECT_EQ(VxGetUniformRegSizeAll_v2(im.bits.data(), im.bits.data(), nullptr, nullptr, &pose, 4, 4, counters, 0, 1,
                                      &uniform),
            -1);
  // 255 x 257 = 65535 pixels, the largest count that still fits counter 0.
  EXPECT_EQ(VxGetUniformRegSizeAll(big.data(), big.data(), bigMask.data(), bigMask.data(), &pose, 255, 257, counters, 0,
                                   0, &uniform),
            0);
  EXPECT_EQ(counters[0], 65535);
}

TEST_F(UniformRegionTest, RefusedScratchGivesMinusTwoAndReleasesEverything) {
  // A rotated and shifted pose, with the same images as target and sample.
  const Images im = RandomImages(11, 17, 5, 0.9);
  const ST_HMatrix pose = Rigid(0.1f, 1.0f, -2.0f);
  for (auto* fn : {VxGetUniformRegSizeAll, VxGetUniformRegSizeAll_v2}) {
    int faultedRuns = 0;
    // runs counts the runs ForEachAllocFailure made. VxTestAllocFaultFired tells a run where an
    // allocation was refused from one where none was, and a run without a refusal must succeed.
    const int runs = vxtest::ForEachAllocFailure([&] {
      uint16_t counters[6] = {9, 9, 9, 9, 9, 9};
      uint16_t uniform = 5;
      log_.Clear();
      const int32_t ret =
          fn(im.bits.data(), im.bits.data(), im.mask.data(), im.mask.data(), &pose, 11, 17, counters, 0, 0, &uniform);
      if (!VxTestAllocFaultFired()) {
        EXPECT_EQ(ret, 0);
        return;
      }
      ++faultedRuns;
      EXPECT_EQ(ret, -2);
      // A refused scratch zeroes the total but leaves counter 0 at its preset 9.
      EXPECT_EQ(uniform, 0);
      EXPECT_EQ(counters[0], 9);
      int ownLines = 0;
      for (const std::string& t : LogTexts()) ownLines += t == "veltrix-lib:VxGetUniformRegSizeAll...input error\n";
      // Only the first run with a refusal logs this exact line.
      EXPECT_EQ(ownLines, faultedRuns == 1 ? 1 : 0) << "only the flag array's refusal is logged";
    });
    EXPECT_EQ(runs, 4);
  }
}

TEST_F(UniformRegionTest, WindowMeasure) {
  const int rows = 10, cols = 12;
  Images a = RandomImages(rows, cols, 11, 1.0);
  // The length of the bit arrays in 64-bit words: 120 pixels need 2.
  const uint16_t words = uint16_t(a.bits.size());
  const ST_HMatrix identity = Rigid(0, 0, 0);
  uint16_t count = 99;
  // Radius 0 compares nothing.
  EXPECT_EQ(VxGetUniformRegSize(a.bits.data(), a.bits.data(), &identity, words, 5, 5, 0, rows, cols, &count), 0);
  EXPECT_EQ(count, 0);
  // A window of side 6 about (2, 3): rows -1..4, columns 0..5; row -1 wraps and is skipped.
  EXPECT_EQ(VxGetUniformRegSize(a.bits.data(), a.bits.data(), &identity, words, 2, 3, 3, rows, cols, &count), 30);
  // The return value counts agreements and count receives the number compared. The image against
  // itself makes them equal: 5 rows x 6 columns = 30.
  EXPECT_EQ(count, 30);
  // Against the inverted image nothing agrees.
  Images inv = a;
  for (auto& v : inv.bits01) v ^= 1;
  inv.Pack();
  // Rows 3..6 and columns 4..7 around (5, 6) with radius 2 give 16 compared pixels, none of them
  // agreeing with the inverted image.
  EXPECT_EQ(VxGetUniformRegSize(inv.bits.data(), a.bits.data(), &identity, words, 5, 6, 2, rows, cols, &count), 0);
  EXPECT_EQ(count, 16);
  // A shift by one column under the full affine pose: compared against a's own bits.
  const ST_HMatrix shift = Rigid(0, 1, 0);
  int expect = 0;
  // The shift moves source column x to target column x + 1, so each pixel of the 4x4 window is
  // compared with its right-hand neighbour in the same image.
  for (int y = 3; y < 7; ++y)
    for (int x = 4; x < 8; ++x) expect += a.bits01[size_t(y) * cols + x] == a.bits01[size_t(y) * cols + x + 1];
  EXPECT_EQ(VxGetUniformRegSize(a.bits.data(), a.bits.data(), &shift, words, 5, 6, 2, rows, cols, &count), expect);

  log_.Clear();
  EXPECT_EQ(VxGetUniformRegSize(nullptr, a.bits.data(), &identity, words, 5, 5, 1, rows, cols, &count), -1);
  // The centre (11, 11) lies outside the 10 x 12 image.
  EXPECT_EQ(VxGetUniformRegSize(a.bits.data(), a.bits.data(), &identity, words, 11, 11, 1, rows, cols, &count), -1);
  // One line per refused call.
  ASSERT_EQ(LogTexts().size(), 2u);
  EXPECT_EQ(LogTexts()[0], "veltrix-lib:VxGetUniformRegSize...input error\n");
  // Bit arrays shorter than the image: an index past them is refused with both messages.
  log_.Clear();
  // One word holds 64 bits, and the window about (8, 8) starts at pixel 6 * 12 + 6 = 78, already
  // past them.
  EXPECT_EQ(VxGetUniformRegSize(a.bits.data(), a.bits.data(), &identity, 1, 8, 8, 2, rows, cols, &count), -1);
  EXPECT_EQ(LogTexts(), (std::vector<std::string>{"veltrix-lib:VxGetBitValue...!pArr || index >= arrLen\n",
                                                  "veltrix-lib:VxGetUniformRegSize...VxGetBitValue != 0\n"}));
}

// The lane form of the whole-image measure against the portable one on the sensors' sizes and
// sizes that leave lane and run remainders, under poses that map far out of the image, past the
// 32-bit range, to NaN and onto exact halves.
TEST_F(UniformRegionTest, LaneMeasureEqualsThePortableMeasure) {
  // A NaN shift maps every pixel to NaN.
  const float nan = std::nanf("");
  // The last pose is not rigid: it scales by 1.5 and shifts far. This works here because the lane
  // and portable forms are compared with each other, not with Reference.
  const ST_HMatrix poses[] = {Rigid(0.0f, 0.0f, 0.0f),
                              Rigid(0.31f, -7.5f, 3.5f),
                              Rigid(-0.8f, 30.0f, -20.0f),
                              Rigid(0.05f, 0.5f, -0.5f),
                              Rigid(0.0f, 3e9f, -3e9f),
                              Rigid(0.2f, nan, 1.0f),
                              ST_HMatrix{{1.5f, -0.25f, -60.0f, 0.25f, 1.5f, 10.0f, 0, 0, 1}, 0.0f}};
  // Includes a single pixel and a three-row, 130-column strip.
  const int sizes[][2] = {{96, 96}, {196, 40}, {128, 80}, {7, 13}, {3, 130}, {1, 1}};
  int compared = 0;
  for (const auto& size : sizes) {
    const Images tgt = RandomImages(size[0], size[1], 31, 0.8), src = RandomImages(size[0], size[1], 32, 0.9);
    for (const ST_HMatrix& pose : poses) {
      for (int margin : {0, 2}) {
        for (uint8_t ignore : {0, 1}) {
          // Counter 5 starts at 7 in both calls, so its growth must also match.
          uint16_t lane[6] = {0, 0, 0, 0, 0, 7}, portable[6] = {0, 0, 0, 0, 0, 7};
          // Different starting totals, so equal totals show that both calls wrote theirs.
          uint16_t laneU = 1, portableU = 2;
          const auto rows = uint16_t(size[0]), cols = uint16_t(size[1]);
          ASSERT_EQ(VxGetUniformRegSizeAll(tgt.bits.data(), src.bits.data(), tgt.mask.data(), src.mask.data(), &pose,
                                           rows, cols, lane, uint8_t(margin), ignore, &laneU),
                    0);
          ASSERT_EQ(VxGetUniformRegSizeAllPortable(tgt.bits.data(), src.bits.data(), tgt.mask.data(), src.mask.data(),
                                                   &pose, rows, cols, portable, uint8_t(margin), ignore, &portableU),
                    0);
          EXPECT_EQ(laneU, portableU) << size[0] << "x" << size[1] << " margin " << margin;
          EXPECT_TRUE(std::equal(lane, lane + 6, portable)) << size[0] << "x" << size[1] << " margin " << margin;
          compared += lane[0] > 0;
        }
      }
    }
  }
  // More than 40 cases must compare at least one pixel, so the equality is not mostly between
  // empty results.
  EXPECT_GT(compared, 40);
}

}  // namespace uniform_region_test
