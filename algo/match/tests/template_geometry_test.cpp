// Template geometry: packed planes, agreement under a pose, mismatch regions, hull, affine fit,
// thinning and branch points, and the frame-pattern measures.
#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "image/vx_gaussian_blur.h"
#include "image/vx_region.h"
#include "match/vx_template_geometry.h"
#include "quality/vx_quality.h"
#include "test_support/vx_synth.h"
#include "test_support/vx_test.h"

namespace template_geometry_test {

namespace {

using vxtest::Plane;
using Bytes = Plane<uint8_t>;

class TemplateGeometryTest : public vxtest::AlgoTest {};

// Half away from zero, written independently of the library's helper.
int32_t RoundAway(float v) { return static_cast<int32_t>(v >= 0.0f ? std::floor(v + 0.5f) : std::ceil(v - 0.5f)); }

// Results of ReferenceOverlap, compared field by field with what VxCalcMaskOverlap returns: ratio
// against its return value, both against counts[0] and inside against counts[1].
struct Overlap {
  // Agreeing pixels divided by both, or 0 when both is zero.
  float ratio;
  // both counts mapped-inside pixels valid in both masks; inside counts every A pixel whose mapped
  // position falls in the frame, whatever the masks hold.
  uint32_t both, inside;
};

// The overlap walk. accumulate = true follows the running sums along each row; false recomputes
// each position from the pixel (the form the routine must not take).
Overlap ReferenceOverlap(const Bytes& maskB, const Bytes& binB, const Bytes& maskA, const Bytes& binA, const float T[6],
                         bool accumulate) {
  // The size comes from maskA alone, so all four planes must share it.
  const int32_t rows = maskA.rows, cols = maskA.cols;
  uint32_t agree = 0, both = 0, inside = 0;
  for (int32_t r = 0; r < rows; ++r) {
    // The pose maps column c and row r to x = T[0]*c + T[1]*r + T[2] and y = T[3]*c + T[4]*r +
    // T[5]. These two lines give the mapping of column 0 of row r.
    float x = static_cast<float>(r) * T[1] + T[2];
    float y = static_cast<float>(r) * T[4] + T[5];
    for (int32_t c = 0; c < cols; ++c) {
      // With accumulate the position is the running sum. Without it, the position is rebuilt from
      // c and r for every pixel.
      float px = x, py = y;
      if (!accumulate) {
        px = static_cast<float>(c) * T[0] + (static_cast<float>(r) * T[1] + T[2]);
        py = static_cast<float>(c) * T[3] + (static_cast<float>(r) * T[4] + T[5]);
      }
      // The sums advance after px and py are taken, so column c has had T[0] added c times. Float
      // rounding then builds up along the row, which is what separates the two forms.
      x += T[0];
      y += T[3];
      // X is the column and Y the row in plane B, each rounded half away from zero.
      const int32_t X = RoundAway(px), Y = RoundAway(py);
      // A position outside B counts toward neither total.
      if (X < 0 || X >= cols || Y < 0 || Y >= rows) continue;
      ++inside;
      // Any nonzero mask value is valid. The random tests use mask values 0..3.
      if (maskA.at(r, c) == 0 || maskB.at(Y, X) == 0) continue;
      ++both;
      // Agreement compares the binary values exactly, so 0 against 2 would be a disagreement.
      agree += binA.at(r, c) == binB.at(Y, X) ? 1 : 0;
    }
  }
  // When no pixel is valid in both masks the ratio is 0 instead of a division by zero.
  return {both != 0 ? static_cast<float>(agree) / static_cast<float>(both) : 0.0f, both, inside};
}

// Builds a rotation by an angle of up to 0.6 rad, scaled by 0.9..1.1, with a shift of up to 30% of
// the frame size along each axis. The layout is the one ReferenceOverlap reads. For example, angle
// 0 and scale 1 leave only the shift.
void RandomPose(std::mt19937& gen, int32_t rows, int32_t cols, float T[6]) {
  std::uniform_real_distribution<float> angle(-0.6f, 0.6f), scale(0.9f, 1.1f), shift(-0.3f, 0.3f);
  const float a = angle(gen), s = scale(gen);
  T[0] = s * std::cos(a);
  T[1] = -s * std::sin(a);
  T[2] = shift(gen) * static_cast<float>(cols);
  T[3] = s * std::sin(a);
  T[4] = s * std::cos(a);
  T[5] = shift(gen) * static_cast<float>(rows);
}

// A plane of 1 with 0-pixel lines drawn in it (VxCountBranchPoints counts the branches of the
// 0 pixels).
Bytes LinesPlane(int32_t rows, int32_t cols, const std::vector<std::pair<int32_t, int32_t>>& zeros) {
  // Background 1, with the listed (row, column) pixels set to 0.
  Bytes p(rows, cols, 1);
  for (auto [r, c] : zeros) p.at(r, c) = 0;
  return p;
}

// Pixels of row r from column c0 to c1 inclusive, as (row, column) pairs.
std::vector<std::pair<int32_t, int32_t>> HLine(int32_t r, int32_t c0, int32_t c1) {
  std::vector<std::pair<int32_t, int32_t>> v;
  for (int32_t c = c0; c <= c1; ++c) v.emplace_back(r, c);
  return v;
}
// Pixels of column c from row r0 to r1 inclusive, as (row, column) pairs.
std::vector<std::pair<int32_t, int32_t>> VLine(int32_t c, int32_t r0, int32_t r1) {
  std::vector<std::pair<int32_t, int32_t>> v;
  for (int32_t r = r0; r <= r1; ++r) v.emplace_back(r, c);
  return v;
}
template <class... V>
std::vector<std::pair<int32_t, int32_t>> Join(V... parts) {
  std::vector<std::pair<int32_t, int32_t>> all;
  (all.insert(all.end(), parts.begin(), parts.end()), ...);
  return all;
}

// A horizontal line with stubs going down at the given columns: one branch point per stub.
Bytes StubsPlane(const std::vector<int32_t>& stubColumns) {
  // The line runs along row 20, columns 5..54, so it is 50 pixels long.
  auto zeros = HLine(20, 5, 54);
  for (int32_t c : stubColumns) {
    // Each stub covers rows 21..30 directly under the line, so it meets the line at (20, c).
    auto stub = VLine(c, 21, 30);
    zeros.insert(zeros.end(), stub.begin(), stub.end());
  }
  return LinesPlane(40, 60, zeros);
}

// Takes the plane by value because the routine receives a writable pointer. Whatever it does to
// the plane stays out of the caller's copy.
uint32_t CountBranches(Bytes plane) {
  // The value 999 is a sentinel. If the routine returns 0 without writing count, no expected
  // branch count matches 999.
  uint32_t count = 999;
  EXPECT_EQ(
      VxCountBranchPoints(plane.ptr(), static_cast<uint32_t>(plane.rows), static_cast<uint32_t>(plane.cols), &count),
      0);
  return count;
}

// Returns true when any 2 x 2 block is entirely nonzero. A one-pixel-wide skeleton has no such
// block.
bool HasFullSquare(const Bytes& p) {
  for (int32_t r = 0; r + 1 < p.rows; ++r)
    for (int32_t c = 0; c + 1 < p.cols; ++c)
      if (p.at(r, c) && p.at(r + 1, c) && p.at(r, c + 1) && p.at(r + 1, c + 1)) return true;
  return false;
}

// Each case is a named lambda run under SCOPED_TRACE, so a failure reports which case it came
// from.
TEST_F(TemplateGeometryTest, EdgeCases) {
  const float identity[6] = {1, 0, 0, 0, 1, 0};
  struct Case {
    const char* name;
    std::function<void()> run;
  };
  const std::vector<Case> cases = {
      {"overlap of identical planes under the identity",
       [&] {
         // The two seeded random planes are independent: one holds the binary values and the other
         // the mask.
         const Bytes bin = vxtest::RandomPlane<uint8_t>(9, 14, 1, 0, 1);
         Bytes mask = vxtest::RandomPlane<uint8_t>(9, 14, 2, 0, 1);
         uint32_t valid = 0;
         // Mask values are 0 or 1, so this sum is the number of valid pixels. Under the identity
         // each one is valid in both masks, so it must equal counts[0].
         for (uint8_t v : mask.data) valid += v;
         // The preset 7s show that the routine overwrites both counts.
         uint16_t counts[2] = {7, 7};
         // Identical planes agree at every common pixel, so the ratio is exactly 1.
         EXPECT_EQ(VxCalcMaskOverlap(mask.ptr(), bin.ptr(), mask.ptr(), bin.ptr(), 9, 14, identity, counts), 1.0f);
         EXPECT_EQ(counts[0], valid);
         EXPECT_EQ(counts[1], 9u * 14u);  // every pixel lands inside
       }},
      {"overlap without a valid pixel in common",
       [&] {
         const Bytes bin(9, 14, 1);
         Bytes maskA(9, 14, 0), maskB(9, 14, 0);
         // Odd columns of row 3 are valid in A and even columns in B, so no pixel is valid in
         // both. The ratio must then be 0, not a division by zero.
         for (int32_t c = 0; c < 14; ++c) (c % 2 ? maskA : maskB).at(3, c) = 1;
         uint16_t counts[2];
         EXPECT_EQ(VxCalcMaskOverlap(maskB.ptr(), bin.ptr(), maskA.ptr(), bin.ptr(), 9, 14, identity, counts), 0.0f);
         EXPECT_EQ(counts[0], 0u);
       }},
      {"a pose that moves every pixel outside",
       [&] {
         const Bytes bin(9, 14, 1), mask(9, 14, 1);
         // A shift of 14 = cols sends column 0 to x = 14, one past the last column, so every pixel
         // lands outside and both counts stay 0.
         const float away[6] = {1, 0, 14, 0, 1, 0};
         uint16_t counts[2] = {5, 5};
         EXPECT_EQ(VxCalcMaskOverlap(mask.ptr(), bin.ptr(), mask.ptr(), bin.ptr(), 9, 14, away, counts), 0.0f);
         EXPECT_EQ(counts[0], 0u);
         EXPECT_EQ(counts[1], 0u);
       }},
      {"mismatch of identical planes",
       [&] {
         // Full masks and identical planes give no mismatch. The row span of 19 is last minus
         // first of the 20 rows.
         const Bytes bin = vxtest::RandomPlane<uint8_t>(20, 31, 3, 0, 1), mask(20, 31, 1);
         // The preset 99 shows that diff is overwritten with 0.
         uint16_t diff = 99, rowsSpan = 0;
         EXPECT_EQ(VxCalcMismatchArea(bin.ptr(), bin.ptr(), mask.ptr(), mask.ptr(), identity, 20, 31, &diff, &rowsSpan),
                   0);
         EXPECT_EQ(diff, 0u);
         EXPECT_EQ(rowsSpan, 19u);
       }},
      {"a disagreeing blob of 7 pixels is dropped, one of 8 counted",
       [&] {
         // The blob is filled row by row, four pixels wide. Size 7 covers row 5 columns 10..13 and
         // row 6 columns 10..12; size 8 fills both rows. The case checks that 8 is the smallest
         // region that counts.
         for (int32_t size : {7, 8}) {
           const Bytes binB(20, 31, 0), mask(20, 31, 1);
           Bytes binA = binB;
           for (int32_t k = 0; k < size; ++k) binA.at(5 + k / 4, 10 + k % 4) = 1;
           uint16_t diff = 99, rowsSpan = 0;
           EXPECT_EQ(
               VxCalcMismatchArea(binB.ptr(), binA.ptr(), mask.ptr(), mask.ptr(), identity, 20, 31, &diff, &rowsSpan),
               0);
           // A kept region counts in full: all 8 pixels, not 8 minus a threshold.
           EXPECT_EQ(diff, size == 8 ? 8u : 0u) << size;
           // The same blob on the B side counts the same.
           EXPECT_EQ(
               VxCalcMismatchArea(binA.ptr(), binB.ptr(), mask.ptr(), mask.ptr(), identity, 20, 31, &diff, &rowsSpan),
               0);
           EXPECT_EQ(diff, size == 8 ? 8u : 0u) << size;
         }
       }},
      {"hull of a square with an inner point, and of collinear points",
       [] {
         // The four corners of a 4 x 4 square plus the inner point (2, 2). The hull keeps the 4
         // corners, and its area is 4 * 4 = 16.
         std::vector<int32_t> pts = {0, 0, 4, 0, 4, 4, 0, 4, 2, 2};
         std::vector<int32_t> hull(pts.size());
         uint32_t count = 0, area = 0;
         // Points are packed as x, y pairs. The hull goes into a buffer as large as the input, and
         // the vertex count and area come back through pointers.
         EXPECT_EQ(VxConvexHull(pts.data(), 5, hull.data(), &count, &area), 0);
         EXPECT_EQ(count, 4u);
         EXPECT_EQ(area, 16u);
         // Three points on the diagonal are all kept as hull vertices, and the area is 0.
         std::vector<int32_t> line = {0, 0, 3, 3, 6, 6};
         std::vector<int32_t> lineHull(line.size());
         EXPECT_EQ(VxConvexHull(line.data(), 3, lineHull.data(), &count, &area), 0);
         EXPECT_EQ(count, 3u);
         EXPECT_EQ(area, 0u);
       }},
      {"hull of two points",
       [] {
         // The points are (5, 9) and (2, 1). The routine puts the pivot first, the point with the
         // smallest y, so (2, 1) leads the output.
         std::vector<int32_t> pts = {5, 9, 2, 1};
         std::vector<int32_t> hull(4);
         // area starts at 7 so the test sees it reset to 0.
         uint32_t count = 0, area = 7;
         EXPECT_EQ(VxConvexHull(pts.data(), 2, hull.data(), &count, &area), 0);
         EXPECT_EQ(count, 2u);
         EXPECT_EQ(area, 0u);
         EXPECT_EQ(hull, (std::vector<int32_t>{2, 1, 5, 9}));  // pivot (smallest y) first
       }},
      {"affine fit of a translation, a rotation, and a set whose x sum to 0",
       [] {
         // The points are (1, 2), (5, 3), (4, 8) and (9, 6). Each destination is the source
         // shifted by (+3, -2).
         const std::vector<float> src = {1, 2, 5, 3, 4, 8, 9, 6};
         std::vector<float> dst;
         for (size_t k = 0; k < src.size(); k += 2) dst.insert(dst.end(), {src[k] + 3, src[k + 1] - 2});
         float T[6];
         // The fit uses the same pose layout as the overlap: x' = T[0]x + T[1]y + T[2], y' = T[3]x
         // + T[4]y + T[5].
         VxFitAffine(src.data(), dst.data(), 4, T);
         const float wantShift[6] = {1, 0, 3, 0, 1, -2};
         for (int i = 0; i < 6; ++i) EXPECT_NEAR(T[i], wantShift[i], 1e-3) << i;
         // A rotation by 0.3 rad followed by a shift of (4, 1).
         const float c = std::cos(0.3f), s = std::sin(0.3f);
         dst.clear();
         for (size_t k = 0; k < src.size(); k += 2)
           dst.insert(dst.end(), {c * src[k] - s * src[k + 1] + 4, s * src[k] + c * src[k + 1] + 1});
         VxFitAffine(src.data(), dst.data(), 4, T);
         const float wantRot[6] = {c, -s, 4, s, c, 1};
         for (int i = 0; i < 6; ++i) EXPECT_NEAR(T[i], wantRot[i], 1e-3) << i;
         // moved is centred shifted by (6, 4), but the x values -1, 1 and 0 sum to 0. The fit is
         // expected to give exactly the identity, so a zero x sum is handled as a degenerate set.
         const std::vector<float> centred = {-1, 1, 1, 2, 0, 3};
         const std::vector<float> moved = {5, 5, 7, 6, 6, 7};
         VxFitAffine(centred.data(), moved.data(), 3, T);
         const float ident[6] = {1, 0, 0, 0, 1, 0};
         for (int i = 0; i < 6; ++i) EXPECT_EQ(T[i], ident[i]) << i;
       }},
      {"thinning a 5 x 20 bar, an isolated pixel and a line",
       [] {
         // A 5 x 20 bar at rows 5..9, columns 5..24, a free pixel, a 9-pixel line on row 12, and
         // ones along frame row 0 and column 29.
         Bytes in(15, 30, 0);
         for (int32_t r = 5; r < 10; ++r)
           for (int32_t c = 5; c < 25; ++c) in.at(r, c) = 1;
         in.at(12, 27) = 1;                                   // isolated
         for (int32_t c = 2; c <= 10; ++c) in.at(12, c) = 1;  // a line
         for (int32_t c = 0; c < 30; ++c) in.at(0, c) = 1;    // on the frame
         for (int32_t r = 0; r < 15; ++r) in.at(r, 29) = 1;
         // out starts at 7 everywhere, so every pixel must be written with 0 or 1.
         Bytes out(15, 30, 7);
         ASSERT_EQ(VxThinImage(in.ptr(), 15, 30, out.ptr()), 0);
         EXPECT_FALSE(HasFullSquare(out));
         int32_t barPixels = 0;
         // Sums rows 1..10 and columns 1..28. That covers the bar but not the frame or row 12, so
         // the bar keeps at least 10 skeleton pixels.
         for (int32_t r = 1; r < 11; ++r)
           for (int32_t c = 1; c < 29; ++c) barPixels += out.at(r, c);
         EXPECT_GE(barPixels, 10);
         // One pixel per column along the middle of the bar (its ends shorten).
         for (int32_t c = 5; c < 25; ++c) {
           int32_t inColumn = 0;
           for (int32_t r = 5; r < 10; ++r) inColumn += out.at(r, c);
           EXPECT_LE(inColumn, 1) << "column " << c;
           if (c >= 9 && c <= 20) {
             EXPECT_EQ(inColumn, 1) << "column " << c;
           }
         }
         // The isolated pixel and both ends of the row-12 line survive thinning.
         EXPECT_EQ(out.at(12, 27), 1);
         EXPECT_EQ(out.at(12, 2), 1);
         EXPECT_EQ(out.at(12, 10), 1);
         // The frame rows 0 and 14, and the columns 0 and 29 checked next, come out 0 even where
         // the input was 1.
         for (int32_t c = 0; c < 30; ++c) EXPECT_EQ(out.at(0, c) + out.at(14, c), 0);
         for (int32_t r = 0; r < 15; ++r) EXPECT_EQ(out.at(r, 0) + out.at(r, 29), 0);
         // In place gives the same.
         Bytes same = in;
         // The call is made on a copy, so in keeps its original pixels.
         ASSERT_EQ(VxThinImage(same.ptr(), 15, 30, same.ptr()), 0);
         EXPECT_EQ(same, out);
       }},
      {"branch points of a Y and of junctions 5 and 6 pixels apart",
       [] {
         // A stem down column 30 over rows 20..35, with two diagonal arms rising from (19, 29) and
         // (19, 31) to row 10. The arms and the stem meet in one junction.
         std::vector<std::pair<int32_t, int32_t>> y = VLine(30, 20, 35);
         for (int32_t k = 1; k <= 10; ++k) y.insert(y.end(), {{20 - k, 30 - k}, {20 - k, 30 + k}});
         EXPECT_EQ(CountBranches(LinesPlane(40, 60, y)), 1u);
         // Stubs 5 columns apart merge into one branch point. Stubs 6 columns apart count as two.
         EXPECT_EQ(CountBranches(StubsPlane({15, 20})), 1u);
         EXPECT_EQ(CountBranches(StubsPlane({15, 21})), 2u);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.run();
  }
}

// Compares the routine exactly with the accumulated reference over 60 random poses, cycling
// through the non-square sizes.
TEST_F(TemplateGeometryTest, MaskOverlapAccumulatesTheMappingAlongEachRow) {
  std::mt19937 gen(17);
  // Counts the poses on which the accumulated and recomputed reference results differ.
  int roundingDiffers = 0;
  for (int k = 0; k < 60; ++k) {
    const VxSize size = vxtest::kNonSquareSizes[k % vxtest::kNonSquareSizes.size()];
    const int32_t rows = size.row, cols = size.col;
    const Bytes binA = vxtest::RandomPlane<uint8_t>(rows, cols, k, 0, 1);
    const Bytes binB = vxtest::RandomPlane<uint8_t>(rows, cols, k + 100, 0, 1);
    // Mask values run 0..3, so the routine must treat any nonzero value as valid.
    const Bytes maskA = vxtest::RandomPlane<uint8_t>(rows, cols, k + 200, 0, 3);
    const Bytes maskB = vxtest::RandomPlane<uint8_t>(rows, cols, k + 300, 0, 3);
    float T[6];
    RandomPose(gen, rows, cols, T);
    uint16_t counts[2];
    // B planes come before A planes, the same order ReferenceOverlap takes.
    const float ratio = VxCalcMaskOverlap(maskB.ptr(), binB.ptr(), maskA.ptr(), binA.ptr(), rows, cols, T, counts);
    const Overlap want = ReferenceOverlap(maskB, binB, maskA, binA, T, true);
    // Exact float equality holds because the reference uses the same arithmetic in the same order.
    EXPECT_EQ(ratio, want.ratio) << k;
    EXPECT_EQ(counts[0], want.both) << k;
    EXPECT_EQ(counts[1], want.inside) << k;
    // The recomputed form is never compared with the routine. It only shows that the poses tell
    // the two forms apart.
    const Overlap direct = ReferenceOverlap(maskB, binB, maskA, binA, T, false);
    if (direct.ratio != want.ratio || direct.both != want.both || direct.inside != want.inside) ++roundingDiffers;
  }
  // The accumulated and the recomputed mapping round differently on some of these poses, so a
  // version that recomputed the position per pixel would fail above.
  EXPECT_GT(roundingDiffers, 0);
}

TEST_F(TemplateGeometryTest, MismatchAreaRowExtentWithoutCommonPixels) {
  const Bytes bin(12, 17, 1);
  Bytes mask(12, 17, 1), none(12, 17, 0);
  const float identity[6] = {1, 0, 0, 0, 1, 0};
  // A row shift of 40 exceeds the 12 rows, so every pixel lands outside.
  const float away[6] = {1, 0, 0, 0, 1, 40};
  struct Case {
    const char* name;
    const Bytes* maskA;
    const float* T;
  };
  for (const Case& c : {Case{"no valid pixel in A", &none, identity}, Case{"every pixel lands outside", &mask, away}}) {
    SCOPED_TRACE(c.name);
    // Nonzero presets show that both outputs are reset to 0 when no pixel is in common.
    uint16_t diff = 5, rowsSpan = 12345;
    EXPECT_EQ(VxCalcMismatchArea(bin.ptr(), bin.ptr(), mask.ptr(), c.maskA->ptr(), c.T, 12, 17, &diff, &rowsSpan), 0);
    EXPECT_EQ(rowsSpan, 0u);  // not 65536 − 12
    EXPECT_EQ(diff, 0u);
  }
  // A band of rows 3..8 in common gives 5.
  Bytes band(12, 17, 0);
  for (int32_t r = 3; r <= 8; ++r)
    for (int32_t c = 0; c < 17; ++c) band.at(r, c) = 1;
  uint16_t diff = 0, rowsSpan = 0;
  // Only maskA is narrowed to the band. The span is last minus first common row: 8 - 3 = 5.
  EXPECT_EQ(VxCalcMismatchArea(bin.ptr(), bin.ptr(), mask.ptr(), band.ptr(), identity, 12, 17, &diff, &rowsSpan), 0);
  EXPECT_EQ(rowsSpan, 5u);
}

TEST_F(TemplateGeometryTest, MismatchAreaMarksDisagreementsAtTheirTargetPosition) {
  // A pose shifting by 3 columns: an A-only blob of 9 at A columns 2..4 lands on B columns 5..7,
  // where B also disagrees the other way with a blob of 12 (B = 1, A = 0); the larger one wins.
  Bytes binA(14, 23, 0), binB(14, 23, 0);
  // Full masks on both sides, so only the blobs decide the mismatch.
  const Bytes mask(14, 23, 1);
  for (int32_t r = 2; r < 5; ++r)
    for (int32_t c = 2; c < 5; ++c) binA.at(r, c) = 1;
  // B's blob covers rows 8..10 and columns 10..13, 3 x 4 = 12 pixels. A's blob is 3 x 3 = 9.
  for (int32_t r = 8; r < 11; ++r)
    for (int32_t c = 10; c < 14; ++c) binB.at(r, c) = 1;
  // The shift moves columns only, so every row keeps pixels inside.
  const float shift[6] = {1, 0, 3, 0, 1, 0};
  uint16_t diff = 0, rowsSpan = 0;
  EXPECT_EQ(VxCalcMismatchArea(binB.ptr(), binA.ptr(), mask.ptr(), mask.ptr(), shift, 14, 23, &diff, &rowsSpan), 0);
  EXPECT_EQ(diff, 12u);
  // Because every row has common pixels, the span covers all 14 rows: 13 - 0.
  EXPECT_EQ(rowsSpan, 13u);
}

// The mismatch area's region total against the region filter it stands for (VxRemoveSmallRegions's
// total): planes of scattered pixels and blobs, regions joined only through a corner or only through a
// later row (a U whose arms meet below), more regions than the filter has labels for, empty and full
// planes; the plane itself is left as it was.
TEST_F(TemplateGeometryTest, KeptRegionsTotalIsTheTotalOfTheRegionFilter) {
  struct Case {
    const char* name;
    Bytes plane;
  };
  std::vector<Case> cases;
  std::mt19937 rng(5);
  // Four sizes, including a 7 x 300 strip, each filled at five densities from 3% to 90%.
  for (const auto& [rows, cols] : {std::pair{128, 80}, std::pair{96, 96}, std::pair{196, 40}, std::pair{7, 300}}) {
    for (const int percent : {3, 20, 45, 60, 90}) {
      Bytes p(rows, cols, 0);
      std::bernoulli_distribution on(percent / 100.0);
      for (auto& v : p.data) v = on(rng) ? 1 : 0;
      cases.push_back({"random", p});
    }
  }
  Bytes u(12, 12, 0);  // a U of 11 pixels: its arms are joined only by the row below them
  // Arms run down columns 2 and 6 over rows 2..5, and row 6 joins them across columns 2..6. The
  // scan only finds the join after both arms have started.
  for (int32_t r = 2; r < 6; ++r) u.at(r, 2) = u.at(r, 6) = 1;
  for (int32_t c = 2; c <= 6; ++c) u.at(6, c) = 1;
  u.at(9, 9) = u.at(10, 10) = u.at(11, 11) = 1;  // three pixels joined through corners only
  cases.push_back({"u and diagonal", u});
  Bytes zigzag(10, 20, 0);  // one region of 10 pixels made only of corner contacts
  // The zigzag puts one pixel in each of columns 0..19, all on rows 0 and 1, so neighbouring
  // columns always touch and form one chain.
  for (int32_t k = 0; k < 10; ++k) zigzag.at(k % 2, 2 * k) = 1;
  for (int32_t k = 0; k < 10; ++k) zigzag.at(k % 2 == 0 ? 1 : 0, 2 * k + 1) = 1;
  cases.push_back({"zigzag", zigzag});
  Bytes many(60, 80, 0);  // 300 blobs of 9 pixels: only the first 254 have labels in the filter
  // 300 blobs of 3 x 3 on a 4-pixel pitch, 20 per band over 15 bands. The last blob ends at row 58
  // and column 78, inside the 60 x 80 plane.
  for (int32_t b = 0; b < 300; ++b)
    for (int32_t r = 0; r < 3; ++r)
      for (int32_t c = 0; c < 3; ++c) many.at((b / 20) * 4 + r, (b % 20) * 4 + c) = 1;
  cases.push_back({"more regions than labels", many});
  cases.push_back({"empty", Bytes(9, 11, 0)});
  cases.push_back({"full", Bytes(9, 11, 1)});
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.name << " " << c.plane.rows << " x " << c.plane.cols);
    // Each routine gets its own copy of the plane, so the filter's changes cannot affect the total
    // under test.
    Bytes filtered = c.plane;
    uint16_t want = 3, got = 3;  // both add to what is there
    ASSERT_EQ(VxRemoveSmallRegions(filtered.ptr(), c.plane.rows, c.plane.cols, 0, 0, &want), 0);
    Bytes kept = c.plane;
    ASSERT_EQ(VxKeptRegionsTotal(kept.ptr(), c.plane.rows, c.plane.cols, &got), 0);
    EXPECT_EQ(got, want);
    // VxKeptRegionsTotal must leave its plane exactly as it received it.
    EXPECT_EQ(kept, c.plane);
  }
}

// Hull vertices by brute force: pairs with every other point strictly on one side (the sets have
// no three collinear points), ordered by angle around the pivot; fan area halved per triangle.
struct BruteHull {
  // Hull vertices ordered by angle around the pivot, with the pivot first.
  std::vector<std::pair<int32_t, int32_t>> points;
  // The sum of the fan triangles, each halved separately with integer division.
  uint32_t area;
};
BruteHull BruteForceHull(const std::vector<std::pair<int32_t, int32_t>>& p) {
  const size_t n = p.size();
  std::set<size_t> onHull;
  // An ordered pair (i, j) is a hull edge when every other point lies strictly to its left. Each
  // true edge passes in one direction, which adds both of its ends.
  for (size_t i = 0; i < n; ++i)
    for (size_t j = 0; j < n; ++j) {
      if (i == j) continue;
      bool allLeft = true;
      for (size_t k = 0; k < n && allLeft; ++k) {
        if (k == i || k == j) continue;
        // The cross product (p[j] - p[i]) x (p[k] - p[i]) is positive when p[k] is left of the
        // directed line from i to j. int64_t keeps the product from overflowing.
        const int64_t cross = int64_t{p[j].first - p[i].first} * (p[k].second - p[i].second) -
                              int64_t{p[j].second - p[i].second} * (p[k].first - p[i].first);
        allLeft = cross > 0;
      }
      if (allLeft) onHull.insert(i), onHull.insert(j);
    }
  // The pivot is the point with the smallest y; on a tie the earlier index wins.
  size_t pivot = 0;
  for (size_t k = 1; k < n; ++k)
    if (p[k].second < p[pivot].second) pivot = k;
  std::vector<std::pair<int32_t, int32_t>> hull;
  for (size_t k : onHull) hull.push_back(p[k]);
  const auto origin = p[pivot];
  // The pivot has the smallest y, so every other vertex lies at an angle in [0, pi]. Sorting by
  // atan2 then orders them counterclockwise, and the pivot is forced to the front.
  std::sort(hull.begin(), hull.end(), [&](auto a, auto b) {
    if (a == origin) return b != origin;
    if (b == origin) return false;
    return std::atan2(double(a.second - origin.second), double(a.first - origin.first)) <
           std::atan2(double(b.second - origin.second), double(b.first - origin.first));
  });
  uint32_t area = 0;
  // Triangles fan out as (pivot, t, t + 1). Each is halved on its own, so for example two
  // triangles of cross 15 sum to 7 + 7 = 14.
  for (size_t t = 1; t + 1 < hull.size(); ++t) {
    const int64_t cross = int64_t{hull[t].first - origin.first} * (hull[t + 1].second - origin.second) -
                          int64_t{hull[t].second - origin.second} * (hull[t + 1].first - origin.first);
    area += static_cast<uint32_t>((cross < 0 ? -cross : cross) / 2);
  }
  return {hull, area};
}

// Returns true when some three points have a zero cross product. Such sets are skipped because the
// brute force's strict test would drop points lying on an edge.
bool AnyThreeCollinear(const std::vector<std::pair<int32_t, int32_t>>& p) {
  for (size_t i = 0; i < p.size(); ++i)
    for (size_t j = i + 1; j < p.size(); ++j)
      for (size_t k = j + 1; k < p.size(); ++k)
        if (int64_t{p[j].first - p[i].first} * (p[k].second - p[i].second) ==
            int64_t{p[j].second - p[i].second} * (p[k].first - p[i].first))
          return true;
  return false;
}

TEST_F(TemplateGeometryTest, ConvexHullMatchesBruteForce) {
  std::mt19937 gen(23);
  int tested = 0;
  while (tested < 40) {
    // Each set has 3 to 42 points with coordinates in -300..300.
    const int32_t n = 3 + static_cast<int32_t>(gen() % 40);
    std::uniform_int_distribution<int32_t> coord(-300, 300);
    std::vector<std::pair<int32_t, int32_t>> p(static_cast<size_t>(n));
    for (auto& q : p) q = {coord(gen), coord(gen)};
    // Rejected sets do not count toward the 40 tested.
    if (AnyThreeCollinear(p)) continue;
    ++tested;
    std::vector<int32_t> flat;
    for (auto [x, y] : p) flat.insert(flat.end(), {x, y});
    std::vector<int32_t> hull(flat.size());
    uint32_t count = 0, area = 0;
    ASSERT_EQ(VxConvexHull(flat.data(), n, hull.data(), &count, &area), 0);
    const BruteHull want = BruteForceHull(p);
    std::vector<std::pair<int32_t, int32_t>> got;
    // Only the first count pairs of the buffer are hull vertices.
    for (uint32_t k = 0; k < count; ++k) got.emplace_back(hull[2 * k], hull[2 * k + 1]);
    EXPECT_EQ(got, want.points) << "n = " << n;
    EXPECT_EQ(area, want.area) << "n = " << n;
    // The points were reordered in place, none lost.
    std::vector<std::pair<int32_t, int32_t>> after;
    for (int32_t k = 0; k < n; ++k) after.emplace_back(flat[2 * k], flat[2 * k + 1]);
    // Sorting both lists compares them as multisets, since the routine reorders the input.
    std::sort(after.begin(), after.end());
    std::sort(p.begin(), p.end());
    EXPECT_EQ(after, p);
  }
}

// A hull that keeps collinear points, then inputs of one point and of no points.
TEST_F(TemplateGeometryTest, ConvexHullKeepsCollinearPointsAndHandlesTinySets) {
  // Points on the right and top edges of the square stay on the hull.
  std::vector<int32_t> pts = {0, 0, 4, 0, 4, 4, 0, 4, 4, 2, 2, 4, 2, 2};
  std::vector<int32_t> hull(pts.size());
  uint32_t count = 0, area = 0;
  ASSERT_EQ(VxConvexHull(pts.data(), 7, hull.data(), &count, &area), 0);
  EXPECT_EQ(count, 6u);
  EXPECT_EQ(area, 16u);
  hull.resize(2 * count);
  // Counterclockwise from the pivot (0, 0), with each edge point between the corners it lies
  // between.
  EXPECT_EQ(hull, (std::vector<int32_t>{0, 0, 4, 0, 4, 2, 4, 4, 2, 4, 0, 4}));
  // Fewer than 2 points: the hull is the points, nothing beyond them is read (exact-size blocks).
  auto one = std::make_unique<int32_t[]>(2);
  one[0] = 3;
  one[1] = -8;
  auto oneHull = std::make_unique<int32_t[]>(2);
  count = 9, area = 9;
  EXPECT_EQ(VxConvexHull(one.get(), 1, oneHull.get(), &count, &area), 0);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(area, 0u);
  EXPECT_EQ(oneHull[0], 3);
  EXPECT_EQ(oneHull[1], -8);
  // A zero-length block is used as both input and output. Only the count and area may be written.
  auto none = std::make_unique<int32_t[]>(0);
  count = 9, area = 9;
  EXPECT_EQ(VxConvexHull(none.get(), 0, none.get(), &count, &area), 0);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(area, 0u);
}

// Checks the fit on 30 random invertible poses, each observed through 12 exact point pairs.
TEST_F(TemplateGeometryTest, AffineFitRecoversRandomPosesFromExactPairs) {
  std::mt19937 gen(29);
  std::uniform_real_distribution<float> lin(-1.3f, 1.3f), shift(-20.0f, 20.0f), coord(1.0f, 60.0f);
  int tested = 0;
  while (tested < 30) {
    float T[6] = {lin(gen), lin(gen), shift(gen), lin(gen), lin(gen), shift(gen)};
    // Skips poses whose linear part has a determinant below 0.3 in size, keeping the fit well
    // conditioned.
    if (std::fabs(T[0] * T[4] - T[1] * T[3]) < 0.3f) continue;
    ++tested;
    std::vector<float> src, dst;
    for (int k = 0; k < 12; ++k) {
      // Destinations are computed in double from the float pose and then cast to float, so each
      // pair is exact to float precision.
      const double x = coord(gen), y = coord(gen);
      src.insert(src.end(), {static_cast<float>(x), static_cast<float>(y)});
      dst.insert(dst.end(),
                 {static_cast<float>(T[0] * x + T[1] * y + T[2]), static_cast<float>(T[3] * x + T[4] * y + T[5])});
    }
    float fit[6];
    VxFitAffine(src.data(), dst.data(), 12, fit);
    // The linear entries must match within 0.02 and the shifts within 0.5.
    for (int i : {0, 1, 3, 4}) EXPECT_NEAR(fit[i], T[i], 2e-2) << "pose " << tested << " m" << i;
    for (int i : {2, 5}) EXPECT_NEAR(fit[i], T[i], 0.5) << "pose " << tested << " m" << i;
  }
  // Degenerate sets give the identity.
  const float ident[6] = {1, 0, 0, 0, 1, 0};
  float fit[6] = {9, 9, 9, 9, 9, 9};
  // With zero points and null arrays, the preset 9s must be replaced by the identity.
  VxFitAffine(nullptr, nullptr, 0, fit);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(fit[i], ident[i]);
  const float onePoint[2] = {4, 5}, moved[2] = {7, 1};
  // A single pair also gives the identity rather than the shift (3, -4).
  VxFitAffine(onePoint, moved, 1, fit);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(fit[i], ident[i]);
}

TEST_F(TemplateGeometryTest, BranchPointsOfAHandDrawnPlane) {
  // Three junctions on one line; the first two are 4 columns apart, so one of them is dropped.
  EXPECT_EQ(CountBranches(StubsPlane({15, 19, 40})), 2u);
  // Found before de-duplication: all three.
  Bytes skeleton = StubsPlane({15, 19, 40});
  // Inverts the plane so the lines are 1 on a 0 background, the form VxFindBranchPoints reads.
  for (auto& v : skeleton.data) v = v == 0 ? 1 : 0;
  // Room for VX_MAX_BRANCH_POINTS (column, row) pairs.
  std::vector<uint16_t> points(2 * VX_MAX_BRANCH_POINTS);
  int32_t found = 0;
  VxFindBranchPoints(skeleton.ptr(), 40, 60, points.data(), &found);
  ASSERT_EQ(found, 3);
  // Each junction comes back as (column, row): columns 15, 19 and 40, all on line row 20, in
  // column order.
  EXPECT_EQ(std::vector<uint16_t>(points.begin(), points.begin() + 6), (std::vector<uint16_t>{15, 20, 19, 20, 40, 20}));
  // VxCountSkeletonBranches takes the skeleton as it is.
  uint32_t count = 0;
  // Given the already inverted plane, it applies the same merging and gives 2.
  EXPECT_EQ(VxCountSkeletonBranches(skeleton.ptr(), 40, 60, &count), 0);
  EXPECT_EQ(count, 2u);
  // Planes of 8 rows or columns have no branch points; the scan keeps 4 pixels from each side.
  Bytes small(8, 60, 0);
  // The preset 7 shows that found is reset to 0.
  found = 7;
  VxFindBranchPoints(small.ptr(), 8, 60, points.data(), &found);
  EXPECT_EQ(found, 0);
}

TEST_F(TemplateGeometryTest, BranchPointListStopsAtOneHundred) {
  // A comb of 60 teeth on each of two lines gives more than 100 junctions.
  Bytes skeleton(40, 130, 0);
  // Lines run along rows 8 and 24, columns 4..125.
  for (int32_t line : {8, 24}) {
    for (int32_t c = 4; c < 126; ++c) skeleton.at(line, c) = 1;
    // Teeth drop 5 rows from every second column, 6 to 124: 60 teeth per line, 120 junctions in
    // all.
    for (int32_t c = 6; c < 126; c += 2)
      for (int32_t r = line + 1; r < line + 6; ++r) skeleton.at(r, c) = 1;
  }
  // Two guard entries sit past the VX_MAX_BRANCH_POINTS pairs, both set to 0xABCD.
  std::vector<uint16_t> points(2 * VX_MAX_BRANCH_POINTS + 2, 0xABCD);
  int32_t found = 0;
  VxFindBranchPoints(skeleton.ptr(), 40, 130, points.data(), &found);
  EXPECT_EQ(found, VX_MAX_BRANCH_POINTS);
  // The first guard entry is still 0xABCD, so nothing was written past the full list.
  EXPECT_EQ(points[2 * VX_MAX_BRANCH_POINTS], 0xABCD);
}

TEST_F(TemplateGeometryTest, ThinningRemovesTheExtraNeighbourCodes) {
  // An L of three pixels: the corner (neighbour code N + E = 5) has two 0-to-1 changes, so only
  // the extra codes make it removable; all three pixels go in the first sub-iteration.
  Bytes in(10, 10, 0);
  // The corner is (5, 5), with (4, 5) north of it and (5, 6) east of it.
  in.at(5, 5) = in.at(4, 5) = in.at(5, 6) = 1;
  Bytes out(10, 10);
  ASSERT_EQ(VxThinImage(in.ptr(), 10, 10, out.ptr()), 0);
  EXPECT_EQ(out, Bytes(10, 10, 0));
  // A diagonal line (codes 34 and 136) is left alone.
  Bytes diag(10, 10, 0);
  // Six pixels from (2, 2) to (7, 7), each touching the next only at a corner.
  for (int32_t k = 2; k < 8; ++k) diag.at(k, k) = 1;
  ASSERT_EQ(VxThinImage(diag.ptr(), 10, 10, out.ptr()), 0);
  EXPECT_EQ(out, diag);
}

TEST_F(TemplateGeometryTest, PackedPlanesRoundTrip) {
  for (const VxSize& size : vxtest::kNonSquareSizes) {
    const uint32_t rows = static_cast<uint32_t>(size.row), cols = static_cast<uint32_t>(size.col);
    SCOPED_TRACE(std::to_string(rows) + " x " + std::to_string(cols));
    // Values 0..2, so a 2 must pack as a set bit just as a 1 does.
    const Bytes bytes = vxtest::RandomPlane<uint8_t>(size.row, size.col, rows * 7 + cols, 0, 2);
    const uint32_t n = rows * cols;
    // The buffer has n/8 + 2 bytes, all 0xFF. The last byte is a guard the routine must not touch.
    std::vector<uint8_t> packed(n / 8 + 2, 0xFF);
    // The routine returns the number of bits packed, rows * cols.
    EXPECT_EQ(VxPackBitMask(bytes.ptr(), rows, cols, packed.data()), n);
    EXPECT_EQ(packed.back(), 0xFF);  // only n/8 + 1 bytes are touched
    // Bits are packed least significant first: pixel i sits in byte i >> 3 at bit i & 7. For
    // example, pixel 10 is bit 2 of byte 1.
    for (uint32_t i = 0; i < n; ++i) EXPECT_EQ((packed[i >> 3] >> (i & 7)) & 1, bytes.data[i] != 0 ? 1 : 0) << i;
    // Unpacking reads the whole bytes, then the remaining bits of the next one only.
    std::vector<uint8_t> exact(packed.begin(), packed.begin() + (n + 7) / 8);
    // Preset 9 shows that unpacking writes every pixel as 0 or 1.
    Bytes out(size.row, size.col, 9);
    VxUnpackBitMask(exact.data(), rows, cols, out.ptr());
    for (uint32_t i = 0; i < n; ++i) EXPECT_EQ(out.data[i], bytes.data[i] != 0 ? 1 : 0) << i;
  }
}

TEST_F(TemplateGeometryTest, SmallHelpers) {
  const int32_t a[2] = {1, 1}, b[2] = {5, 2}, c[2] = {2, 6};
  // Computes (b - a) x (c - a) = (4, 1) x (1, 5) = 4 * 5 - 1 * 1 = 19.
  EXPECT_EQ(VxCrossProduct2D(a, b, c), 4 * 5 - 1 * 1);
  // Swapping b and c negates the cross product.
  EXPECT_EQ(VxCrossProduct2D(a, c, b), -19);
  EXPECT_EQ(VxTriangleArea(a, c, b), 9u);  // 19 / 2, integer division
  const std::vector<int32_t> square = {0, 0, 5, 0, 5, 3, 0, 3};
  // The 5 x 3 rectangle has twice-area 15 per fan triangle, halved to 7 each.
  EXPECT_EQ(VxPolygonArea(square.data(), 4), 14u);  // 15 / 2 twice
  // Two vertices enclose nothing, so the area is 0.
  EXPECT_EQ(VxPolygonArea(square.data(), 2), 0u);
  std::vector<int16_t> shorts = {0, 0, 4, 0, 4, 4, 0, 4, 2, 2};
  uint32_t area = 0;
  EXPECT_EQ(VxConvexHullArea(shorts.data(), 5, &area), 0);
  EXPECT_EQ(area, 16u);
  // 201 copies of (1, 1) exceed the limit. The call returns -1 and leaves the preset 77 in place.
  // 200 points are accepted.
  std::vector<int16_t> many(2 * 201, 1);
  area = 77;
  EXPECT_EQ(VxConvexHullArea(many.data(), 201, &area), -1);
  EXPECT_EQ(area, 77u);
  many.resize(2 * 200);
  EXPECT_EQ(VxConvexHullArea(many.data(), 200, &area), 0);
  // Affine inverse: hand-worked, then a singular pose returned as it is.
  const float T[6] = {2, 0, 4, 0, 4, 8};
  float inv[6];
  VxInvertAffine(T, inv);
  const float want[6] = {0.5f, 0, -2, 0, 0.25f, -2};
  for (int i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(inv[i], want[i]) << i;
  // The determinant is 1 * 4 - 2 * 2 = 0, so the routine copies the pose out unchanged.
  const float singular[6] = {1, 2, 3, 2, 4, 5};
  VxInvertAffine(singular, inv);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(inv[i], singular[i]);
  // Margin mask: round(0.1 * 20) = 2 rows, round(0.1 * 31) = 3 columns.
  Bytes margin(20, 31, 9);
  // The preset 9 shows that every pixel is written, 1 inside the margins and 0 in them.
  VxMarginMask(margin.ptr(), 20, 31);
  for (int32_t r = 0; r < 20; ++r)
    for (int32_t col = 0; col < 31; ++col)
      EXPECT_EQ(margin.at(r, col), (r >= 2 && r < 18 && col >= 3 && col < 28) ? 1 : 0) << r << "," << col;
}

TEST_F(TemplateGeometryTest, MaskOverlapExMarksOutsidePixelsAndCountsBranches) {
  const int32_t rows = 20, cols = 30;
  Bytes maskA(rows, cols, 1), maskB(rows, cols, 1);
  // Row 0 of maskA is invalid, which takes one row out of the common pixels.
  for (int32_t c = 0; c < cols; ++c) maskA.at(0, c) = 0;
  const Bytes binB(rows, cols, 0);
  Bytes binA(rows, cols, 0);
  const float shift[6] = {1, 0, 3, 0, 1, 0};  // the last 3 columns land outside
  float ratio = -1;
  uint32_t percent = 0, branches = 99;
  ASSERT_EQ(VxCalcMaskOverlapEx(maskB.ptr(), binB.ptr(), maskA.ptr(), binA.ptr(), rows, cols, shift, &ratio, &percent,
                                &branches),
            0);
  // inside = 20 * 27 = 540 and both = 19 * 27 = 513. Then (51300 + 270) / 540 = 95, a percentage
  // rounded to nearest.
  const uint32_t inside = rows * (cols - 3), both = (rows - 1) * (cols - 3);
  EXPECT_EQ(percent, (both * 100 + inside / 2) / inside);
  EXPECT_EQ(ratio, 1.0f);  // all zeros agree
  // binA was marked with 1 outside, then inverted and thinned: a plane of 0/1 without branches.
  EXPECT_EQ(branches, 0u);
  // binA is written in place, and some pixels must remain 1.
  uint32_t ones = 0;
  for (uint8_t v : binA.data) ones += v;
  EXPECT_GT(ones, 0u);
  // A null maskB returns -1.
  EXPECT_EQ(
      VxCalcMaskOverlapEx(nullptr, binB.ptr(), maskA.ptr(), binA.ptr(), rows, cols, shift, &ratio, &percent, &branches),
      -1);
}

// The local-mean binarisation, written out: 1 where the pixel exceeds (sum + 60) / 121 of its
// 11 x 11 window, the border reflected without repeating the edge pixel.
Bytes ReferenceLocalFilter(const Bytes& src) {
  Bytes out(src.rows, src.cols, 0);
  // Mirrors about the edge pixel without repeating it. With n = 21, -3 maps to 3 and 22 maps to 2
  // * 21 - 2 - 22 = 18. The loop repeats for offsets that overshoot twice.
  auto reflect = [](int32_t p, int32_t n) {
    while (p < 0 || p >= n) p = p < 0 ? -p : 2 * n - 2 - p;
    return p;
  };
  for (int32_t r = 0; r < src.rows; ++r)
    for (int32_t c = 0; c < src.cols; ++c) {
      int32_t sum = 0;
      for (int32_t dr = -5; dr <= 5; ++dr)
        for (int32_t dc = -5; dc <= 5; ++dc) sum += src.at(reflect(r + dr, src.rows), reflect(c + dc, src.cols));
      // Adding 60 before dividing by 121 rounds the window mean to nearest. The pixel must be
      // strictly above it.
      out.at(r, c) = src.at(r, c) > (sum + 60) / 121 ? 1 : 0;
    }
  return out;
}

TEST_F(TemplateGeometryTest, MaskLocalFilterIsTheLocalMeanMaskWithOffsetOne) {
  // Random values in 60..200.
  const Bytes src = vxtest::RandomPlane<uint8_t>(21, 34, 5, 60, 200);
  Bytes out(21, 34, 9), offsetMask(21, 34, 9);
  // VxMaskLocalFilter with argument 0 must equal VxLocalMeanOffsetMask with offset 1, and both
  // must equal the written-out filter.
  ASSERT_EQ(VxMaskLocalFilter(src.ptr(), 21, 34, 0, out.ptr()), 0);
  ASSERT_EQ(VxLocalMeanOffsetMask(src.ptr(), 21, 34, 1, offsetMask.ptr()), 0);
  EXPECT_EQ(out, offsetMask);
  EXPECT_EQ(out, ReferenceLocalFilter(src));
  EXPECT_EQ(VxMaskLocalFilter(nullptr, 21, 34, 0, out.ptr()), -1);
  // A null source returns -1; 11 rows returns -3.
  EXPECT_EQ(VxMaskLocalFilter(src.ptr(), 11, 34, 0, out.ptr()), -3);
}

TEST_F(TemplateGeometryTest, BrightColumns) {
  const int32_t rows = 20, cols = 30;
  Bytes img(rows, cols);
  for (int32_t r = 0; r < rows; ++r)
    for (int32_t c = 0; c < cols; ++c) img.at(r, c) = static_cast<uint8_t>(c * 8);
  uint32_t count = 0;
  // Columns 3..26 lie inside the margins; counted: 3 .. 25 with c * 8 >= 100, that is 13 .. 25.
  ASSERT_EQ(VxCountBrightColumns(img.ptr(), rows, cols, 100, &count), 0);
  EXPECT_EQ(count, 13u);
  // A column of 255s has no valid pixel and so no mean, which removes column 20 from the count.
  for (int32_t r = 0; r < rows; ++r) img.at(r, 20) = 255;  // no valid pixel: no mean
  ASSERT_EQ(VxCountBrightColumns(img.ptr(), rows, cols, 100, &count), 0);
  EXPECT_EQ(count, 12u);
  for (int32_t r = 0; r < rows; ++r) img.at(r, 26) = 255;  // the last column with a mean is now 25
  ASSERT_EQ(VxCountBrightColumns(img.ptr(), rows, cols, 100, &count), 0);
  EXPECT_EQ(count, 11u);
  EXPECT_EQ(VxCountBrightColumns(nullptr, rows, cols, 100, &count), -1);
  EXPECT_EQ(VxCountBrightColumns(img.ptr(), rows, cols, 100, nullptr), -1);
  // Only the first 100 columns count.
  Bytes wide(10, 140, 150);
  ASSERT_EQ(VxCountBrightColumns(wide.ptr(), 10, 140, 100, &count), 0);
  EXPECT_EQ(count, 100u - 14u - 1u);  // columns 14 .. 99 have means; 14 .. 98 are counted
}

TEST_F(TemplateGeometryTest, FramePatterns) {
  vxtest::SynthFrameOptions options;
  options.rows = 24;
  options.cols = 30;
  options.halfRows = 2.0;
  options.halfCols = 2.0;
  options.period = 5.0;
  const Bytes frame = vxtest::SynthFingerFrame(options);
  float best = 0.0f;
  // A frame compared with itself gives a best overlap of exactly 1.
  ASSERT_EQ(VxBestRotationOverlap(frame.ptr(), frame.ptr(), 24, 30, 0, &best), 0);
  EXPECT_EQ(best, 1.0f);
  EXPECT_EQ(VxBestRotationOverlap(nullptr, frame.ptr(), 24, 30, 0, &best), -1);
  // A null frame returns -1; 11 rows returns -4.
  EXPECT_EQ(VxBestRotationOverlap(frame.ptr(), frame.ptr(), 11, 30, 0, &best), -4);

  uint32_t shape = 0;
  // The shape measure of the synthetic frame feeds the limit cases below; 11 rows returns -3.
  ASSERT_EQ(VxMaskShapeFeatures(frame.ptr(), 24, 30, &shape), 0);
  EXPECT_EQ(VxMaskShapeFeatures(frame.ptr(), 11, 30, &shape), -3);
  const Bytes saturated(24, 30, 255);
  struct Case {
    const char* name;
    const uint8_t* a;
    const uint8_t* b;
    uint32_t shapeLimit;
    float threshold;
    int32_t want;
  };
  // Each case gives the code expected for null frames, a saturated B frame, and thresholds that
  // can and cannot be reached.
  const Case cases[] = {
      {"no frame B", frame.ptr(), nullptr, 1000, 0.5f, -1},
      {"frame B mostly saturated", frame.ptr(), saturated.ptr(), 1000, 0.5f, 1},
      {"no frame A", nullptr, frame.ptr(), 1000, 0.5f, 0},
      {"same frames above the threshold", frame.ptr(), frame.ptr(), 1000, 0.5f, 0},
      {"same frames below an unreachable threshold", frame.ptr(), frame.ptr(), 1000, 1.5f, 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VxCompareFramePatterns(c.a, c.b, 24, 30, 0, c.shapeLimit, c.threshold), c.want) << c.name;
  }
  // A limit one below the measured shape gives 2. A limit equal to it passes with 0.
  if (shape > 0) {
    EXPECT_EQ(VxCompareFramePatterns(frame.ptr(), frame.ptr(), 24, 30, 0, shape - 1, 0.5f), 2);
  }
  EXPECT_EQ(VxCompareFramePatterns(frame.ptr(), frame.ptr(), 24, 30, 0, shape, 0.5f), 0);
}

TEST_F(TemplateGeometryTest, RefusedScratchGivesTheRoutinesCodesAndLeaksNothing) {
  const int32_t rows = 24, cols = 30;
  vxtest::SynthFrameOptions options;
  options.rows = rows;
  options.cols = cols;
  const Bytes frame = vxtest::SynthFingerFrame(options);
  const Bytes bin = vxtest::RandomPlane<uint8_t>(rows, cols, 8, 0, 1), mask(rows, cols, 1);
  // A pose that shifts by one column and back by one row.
  const float T[6] = {1, 0, 1, 0, 1, -1};
  struct Case {
    const char* name;
    std::function<int32_t()> run;
    // The return codes allowed when an injected allocation failure fired during the run.
    std::vector<int32_t> onFault;
  };
  const std::vector<Case> cases = {
      {"mismatch area",
       [&] {
         uint16_t diff = 0xABCD, span = 0xABCD;
         const int32_t ret =
             VxCalcMismatchArea(bin.ptr(), mask.ptr(), mask.ptr(), mask.ptr(), T, rows, cols, &diff, &span);
         // On -2 the routine must not have written either output.
         if (ret == -2) {
           EXPECT_TRUE(diff == 0xABCD && span == 0xABCD);  // nothing written
         }
         return ret;
       },
       {-2, -3}},
      {"convex hull",
       [] {
         std::vector<int32_t> pts = {0, 0, 4, 0, 4, 4, 0, 4, 2, 2};
         const std::vector<int32_t> before = pts;
         std::vector<int32_t> hull(pts.size());
         uint32_t count = 77, area = 77;
         const int32_t ret = VxConvexHull(pts.data(), 5, hull.data(), &count, &area);
         // On -2 the input points must not have been reordered, and count and area keep their
         // presets.
         if (ret == -2) {
           EXPECT_TRUE(pts == before && count == 77 && area == 77);
         }
         return ret;
       },
       {-2}},
      {"thinning",
       [&] {
         Bytes out(rows, cols, 5);
         const int32_t ret = VxThinImage(bin.ptr(), rows, cols, out.ptr());
         // On -2 the output plane keeps its preset 5s.
         if (ret == -2) {
           EXPECT_EQ(out, Bytes(rows, cols, 5));
         }
         return ret;
       },
       {-2}},
      {"branch count",
       [&] {
         Bytes plane = bin;
         uint32_t count = 77;
         const int32_t ret = VxCountBranchPoints(plane.ptr(), rows, cols, &count);
         if (ret == -2) {
           EXPECT_EQ(count, 77u);
         }
         return ret;
       },
       {-2}},
      {"overlap with branch count",
       [&] {
         Bytes a = bin;
         float ratio = 0;
         uint32_t percent = 0, branches = 0;
         return VxCalcMaskOverlapEx(mask.ptr(), bin.ptr(), mask.ptr(), a.ptr(), rows, cols, T, &ratio, &percent,
                                    &branches);
       },
       {-2}},
      {"shape features",
       [&] {
         uint32_t c = 0;
         return VxMaskShapeFeatures(frame.ptr(), rows, cols, &c);
       },
       {-2, -3}},
      {"bright columns",
       [&] {
         uint32_t c = 0;
         return VxCountBrightColumns(frame.ptr(), rows, cols, 100, &c);
       },
       {-2}},
      {"best rotation overlap",
       [&] {
         float best = 0;
         return VxBestRotationOverlap(frame.ptr(), frame.ptr(), rows, cols, 0, &best);
       },
       {-2, -3, -4}},
      {"frame patterns",
       [&] { return VxCompareFramePatterns(frame.ptr(), frame.ptr(), rows, cols, 0, 1000, 0.5f); },
       {-2, -3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The helper runs the body with allocation failures injected. Its returned count must be
    // positive, so each routine is seen to allocate.
    const int faults = vxtest::ForEachAllocFailure([&] {
      const int32_t ret = c.run();
      // When a fault fired, the code must be one of the listed ones. Otherwise the run must
      // succeed with a nonnegative code.
      if (VxTestAllocFaultFired()) {
        EXPECT_NE(std::find(c.onFault.begin(), c.onFault.end(), ret), c.onFault.end()) << ret;
        return;
      } else {
        EXPECT_GE(ret, 0);
      }
    });
    EXPECT_GT(faults, 0);
  }
}

}  // namespace

}  // namespace template_geometry_test
