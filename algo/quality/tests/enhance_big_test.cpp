// The large-frame pipeline and its pieces against brute-force references.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "image/vx_test_hooks.h"
#include "quality/vx_enhance_big.h"
#include "quality/vx_ridge_enhance.h"
#include "test_support/vx_test.h"

namespace enhance_big_test {

namespace {

using vxtest::Plane;

// Fixture with no members of its own; every test below runs under vxtest::AlgoTest.
class EnhanceBigTest : public vxtest::AlgoTest {};

// The 12-bit bilinear formula, written out.
Plane<uint16_t> RefQ12(const Plane<uint16_t>& s, int nr, int nc) {
  // Maps output index i to a source position in Q12 (4096 per pixel) with pixel centres aligned:
  // for 40 rows to 20, i = 0 gives (2048 x 40) / 20 - 2048 = 2048, so idx 0 and frac 2048, halfway
  // between source rows 0 and 1.
  auto map = [](int i, int size, int newSize, int* idx, int* frac) {
    const int64_t c = ((int64_t(i) * 4096 + 2048) * size) / newSize - 2048;
    *idx = int(c >> 12), *frac = int(c & 4095);
    // A centre before the first source centre clamps to pixel 0 with no fraction.
    if (c < 0) *idx = 0, *frac = 0;
    // Past the last pair the position becomes idx size - 2 with frac 4096, putting the whole
    // weight on the last pixel; a one-pixel side gets idx 0, frac 0.
    if (*idx > size - 2) *idx = std::max(size - 2, 0), *frac = size >= 2 ? 4096 : 0;
  };
  Plane<uint16_t> o(nr, nc);
  for (int y = 0; y < nr; ++y)
    for (int x = 0; x < nc; ++x) {
      int iy, fy, ix, fx;
      map(y, s.rows, nr, &iy, &fy);
      map(x, s.cols, nc, &ix, &fx);
      // The second neighbour is clamped, so a one-pixel side reads the same pixel twice.
      const int y1 = std::min(iy + 1, s.rows - 1), x1 = std::min(ix + 1, s.cols - 1);
      const uint64_t top = s.at(iy, ix), bottom = s.at(y1, ix), tr = s.at(iy, x1), br = s.at(y1, x1);
      // The two Q12 weights multiply to 2^24, so adding 0x800000 (half of that) before the shift
      // by 24 rounds to nearest.
      o.at(y, x) = uint16_t(
          ((4096 - fx) * (top * (4096 - fy) + bottom * fy) + fx * (tr * (4096 - fy) + br * fy) + 0x800000) >> 24);
    }
  return o;
}

TEST_F(EnhanceBigTest, Q12ResizeIsTheCoreResize) {
  for (auto [r, c, nr, nc] : {std::tuple{40, 196, 20, 98}, {13, 7, 7, 4}, {9, 23, 5, 12}, {96, 96, 48, 48}}) {
    const auto src = vxtest::RandomPlane<uint16_t>(r, c, uint32_t(r * c), 0, 255);
    Plane<uint16_t> out(nr, nc);
    ASSERT_EQ(VxResizeBilinearQ12_16u(src.ptr(), r, c, nr, nc, out.ptr()), 0);
    EXPECT_EQ(out, RefQ12(src, nr, nc)) << r << "x" << c << " to " << nr << "x" << nc;
  }
  Plane<uint16_t> out(2, 2);
  // A null source or a zero target side is refused with -1.
  EXPECT_EQ(VxResizeBilinearQ12_16u(nullptr, 4, 4, 2, 2, out.ptr()), -1);
  EXPECT_EQ(VxResizeBilinearQ12_16u(out.ptr(), 2, 2, 0, 2, out.ptr()), -1);
}

// Every pair of pixels at an allowed shift, every 15 x 15 patch summed directly.
Plane<uint16_t> RefPatchRepair(const Plane<uint16_t>& a, const Plane<uint16_t>& b) {
  const int R = a.rows, C = a.cols;
  // Reflects an index with the edge repeated (-1 to 0, n to n - 1), looping because a 15 x 15
  // patch can cross a 4-row plane more than once: for n = 4, -8 becomes 7 and then 0.
  auto mir = [](int p, int n) {
    while (p < 0 || p >= n) p = p < 0 ? -p - 1 : 2 * n - 1 - p;
    return p;
  };
  // Patch distances are measured on b; the averaged values come from a.
  auto bp = [&](int y, int x) { return int64_t(b.at(mir(y, R), mir(x, C))); };
  // Each pixel starts with itself at weight 3.
  std::vector<int64_t> ws(a.data.size(), 3), sum(a.data.size());
  for (size_t i = 0; i < sum.size(); ++i) sum[i] = 3 * int64_t(a.data[i]);
  // Only shifts with dy >= 1 are walked, so each pair is met once and credited to both ends;
  // shifts with dy <= 10 and |dx| <= 10 are skipped.
  for (int dy = 1; dy <= 20; ++dy)
    for (int dx = -20; dx <= 20; ++dx) {
      if (dy <= 10 && std::abs(dx) <= 10) continue;
      // Only the shifted pixel must lie inside; the patches around both may run off the plane and
      // are mirrored.
      for (int y = 0; y + dy < R; ++y)
        for (int x = 0; x < C; ++x) {
          if (x + dx < 0 || x + dx >= C) continue;
          int64_t s = 0;
          for (int i = -7; i <= 7; ++i)
            for (int j = -7; j <= 7; ++j) {
              const int64_t e = bp(y + i, x + j) - bp(y + dy + i, x + dx + j);
              s += e * e;
            }
          // d is the rounded mean squared difference over the 225 patch pixels.
          const int64_t d = (s + 112) / 225;
          if (d >= 3200) continue;
          // The index rounds d x 256 / 1600, so d = 3199 gives (818944 + 800) / 1600 = 512, the
          // largest index reached.
          const int64_t w = VxExpWeightTable[(d * 256 + 800) / 1600];
          const size_t p = size_t(y * C + x), q = size_t((y + dy) * C + x + dx);
          ws[p] += w, sum[p] += w * a.data[q], ws[q] += w, sum[q] += w * a.data[p];
        }
    }
  Plane<uint16_t> out(R, C);
  // The weighted mean of a in 8.8 fixed point, rounded: a plane of 255 gives 256 x 255 = 65280.
  for (size_t i = 0; i < out.data.size(); ++i) out.data[i] = uint16_t((256 * sum[i] + ws[i] / 2) / ws[i]);
  return out;
}

TEST_F(EnhanceBigTest, PatchRepairEqualsTheDirectSums) {
  for (auto [r, c] : {std::pair{9, 23}, {23, 9}, {4, 30}}) {
    auto a = vxtest::RandomPlane<uint16_t>(r, c, 1, 0, 255);
    // Values within 90..120 differ by at most 30, so every d is at most 900 and every pair passes
    // the 3200 cut-off.
    auto b = vxtest::RandomPlane<uint16_t>(r, c, 2, 90, 120);  // near patches: many weights
    Plane<uint16_t> out(r, c);
    ASSERT_EQ(VxPatchTextureRepair(a.ptr(), b.ptr(), r, c, out.ptr()), 0);
    EXPECT_EQ(out, RefPatchRepair(a, b)) << r << "x" << c;
  }
  // Sums beyond 32 bits: 255 everywhere with identical patches gives exactly 256 x 255.
  const Plane<uint16_t> bright(24, 45, 255);
  Plane<uint16_t> out(24, 45);
  // With a and b the same flat plane every d is 0, so the output is the input times 256 whatever
  // the weights.
  ASSERT_EQ(VxPatchTextureRepair(bright.ptr(), bright.ptr(), 24, 45, out.ptr()), 0);
  EXPECT_EQ(out, Plane<uint16_t>(24, 45, 65280));
}

TEST_F(EnhanceBigTest, SmallPieces) {
  // Doubling: even, odd columns, odd rows, both odd, and past the half plane.
  Plane<uint16_t> half(2, 3);
  half.data = {10, 20, 40, 100, 200, 400};
  Plane<uint16_t> up(5, 7);
  // Targeting 5 x 7 from 2 x 3: even positions copy the half plane, odd ones average their
  // neighbours, and row 1 column 1 is (10 + 20 + 100 + 200) >> 2 = 82, the half dropped.
  VxUpsample2x_16u(half.ptr(), 2, 3, 5, 7, up.ptr());
  const std::vector<uint16_t> want = {10,  15,  20,  30,  40,  40,  40,   // row 0
                                      55,  82,  110, 165, 220, 220, 220,  // (a + b + c + d) >> 2
                                      100, 150, 200, 300, 400, 400, 400,  //
                                      100, 150, 200, 300, 400, 400, 400,  // past: last row
                                      100, 150, 200, 300, 400, 400, 400};
  EXPECT_EQ(up.data, want);
  // Min-max stretch; a flat plane divides by 255.
  Plane<uint16_t> p(1, 3), o(1, 3);
  p.data = {10, 60, 110};
  // Output is (v - min) x 255 / (max - min) truncated: 60 gives 50 x 255 / 100 = 127.
  ASSERT_EQ(VxMinMaxStretch_16u(p.ptr(), 1, 3, 0, o.ptr()), 0);
  EXPECT_EQ(o.data, (std::vector<uint16_t>{0, 127, 255}));
  const Plane<uint16_t> flat(1, 3, 300);
  ASSERT_EQ(VxMinMaxStretch_16u(flat.ptr(), 1, 3, 0, o.ptr()), 0);
  EXPECT_EQ(o.data, (std::vector<uint16_t>{0, 0, 0}));
  // The pipeline's blend is 65 a + 35 b (the chain's is 35 : 65).
  Plane<uint16_t> a(1, 2), b(1, 2);
  a.data = {200, 0};
  b.data = {100, 255};
  ASSERT_EQ(VxBlendPlanes_16u(a.ptr(), b.ptr(), 1, 2, 0, 0, o.ptr()), 0);
  EXPECT_EQ(o.data[0], 165);  // (13000 + 3500 + 50) / 100
  EXPECT_EQ(o.data[1], 89);   // (8925 + 50) / 100
  EXPECT_EQ(VxBlendPlanes_16u(nullptr, b.ptr(), 1, 2, 0, 0, o.ptr()), -1);
  int token = 0;
  // With a non-null last argument the copy succeeds and o[1] takes a's 0 in place of 89; a null
  // one is refused with -1.
  EXPECT_EQ(VxCopyPlane_16u(a.ptr(), o.ptr(), 1, 2, 0, &token), 0);
  EXPECT_EQ(o.data[1], 0);
  EXPECT_EQ(VxCopyPlane_16u(a.ptr(), o.ptr(), 1, 2, 0, nullptr), -1);
  // The mirrored pad repeats the edge.
  Plane<uint16_t> row(1, 2);
  row.data = {5, 9};
  // 15 rows by 16 columns: the 1 x 2 plane with a 7-pixel border on each side.
  std::vector<uint16_t> padded(15 * 16);
  VxMirrorPad7_16u(row.ptr(), 1, 2, padded.data());
  // Row 7 column 6 lies just left of the first pixel and mirrors to 5; row 0 column 7 lies above
  // it, and every mirrored row of a one-row plane is that row.
  EXPECT_EQ(padded[7 * 16 + 6], 5);
  EXPECT_EQ(padded[7 * 16 + 9], 9);
  EXPECT_EQ(padded[0 * 16 + 7], 5);
}

TEST_F(EnhanceBigTest, PipelineCasesAndFailures) {
  const Plane<uint16_t> flat(40, 50, 120);
  Plane<uint16_t> out(40, 50, 7);
  // A flat frame fails with -3 and, like the -1 refusals, leaves the output as filled.
  EXPECT_EQ(VxImageEnhanceBig(flat.ptr(), 40, 50, out.ptr()), -3);
  EXPECT_EQ(VxImageEnhanceBig(nullptr, 40, 50, out.ptr()), -1);
  EXPECT_EQ(VxImageEnhanceBig(flat.ptr(), 40, 0, out.ptr()), -1);
  EXPECT_EQ(out, Plane<uint16_t>(40, 50, 7));
  const auto frame = vxtest::FingerprintWindows(40, 50).at(1);
  Plane<uint16_t> src(40, 50);
  for (size_t i = 0; i < src.data.size(); ++i) src.data[i] = frame.data[i];
  ASSERT_EQ(VxImageEnhanceBig(src.ptr(), 40, 50, out.ptr()), 0);
  EXPECT_EQ(*std::max_element(out.data.begin(), out.data.end()), 255);
  EXPECT_EQ(*std::min_element(out.data.begin(), out.data.end()), 0);
  const auto good = out;
  // For each injected allocation failure: if it fired, a nonzero code and an untouched output;
  // otherwise the same result as the clean run.
  vxtest::ForEachAllocFailure([&] {
    Plane<uint16_t> o(40, 50, 7);
    const int32_t ret = VxImageEnhanceBig(src.ptr(), 40, 50, o.ptr());
    if (!VxTestAllocFaultFired()) {
      EXPECT_EQ(ret, 0);
      EXPECT_EQ(o, good);
      return;
    }
    EXPECT_NE(ret, 0);
    EXPECT_EQ(o, Plane<uint16_t>(40, 50, 7));
  });
}

}  // namespace

}  // namespace enhance_big_test
