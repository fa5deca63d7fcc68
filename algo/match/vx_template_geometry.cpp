/*
 * Measures two sub-templates against each other under a pose and provides the helpers those
 * measures use: packed-bit conversion, convex-hull area, a least-squares affine fit and its
 * inverse, thinning, branch-point counting and whole-frame pattern checks. OverlapWalk maps plane
 * A onto plane B and is shared by both overlap measures. VxCalcMaskOverlapEx passes its marked
 * plane to VxCountBranchPoints, which inverts it, thins it through ThinPass and keeps branch
 * points that are far enough apart. VxCalcMismatchArea marks the pixels where the planes disagree
 * and sizes them with VxKeptRegionsTotal, a union-find over row runs. VxCompareFramePatterns runs
 * a coverage test, then VxMaskShapeFeatures, then VxBestRotationOverlap, stopping at the first
 * that fails; scratch comes from a VxBlocks pool on each call.
 */
#include "match/vx_template_geometry.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "image/vx_gaussian_blur.h"
#include "image/vx_numeric.h"
#include "image/vx_region.h"
#include "image/vx_block.h"
#include "quality/vx_quality.h"

namespace {

// A non-positive dimension gives 0, so the memset and memcpy calls sized by this value do nothing
// (rows 0 gives 0 bytes).
size_t PlaneSize(int64_t rows, int64_t cols) { return rows > 0 && cols > 0 ? static_cast<size_t>(rows * cols) : 0; }

// x is the column and y is the row.
bool InsidePlane(int32_t x, int32_t y, int32_t rows, int32_t cols) { return x >= 0 && x < cols && y >= 0 && y < rows; }

// The walk shared by the two overlap measures. With markOutside set, a pixel of A landing outside
// B is set to 1 in markOutside (binA).
float OverlapWalk(const uint8_t* maskB, const uint8_t* binB, const uint8_t* maskA, const uint8_t* binA, int32_t rows,
                  int32_t cols, const float T[6], uint16_t counts[2], uint8_t* markOutside) {
  // The bin index is binB + 2·binA: bins 0 and 3 are agreement, bins 1 and 2 disagreement, so the
  // values must be 0 or 1 to stay inside the four bins.
  uint32_t hist[4] = {0, 0, 0, 0};
  counts[0] = 0;
  counts[1] = 0;
  for (int32_t r = 0; r < rows; ++r) {
    // Gives the position of column 0 of row r; each later column adds T0 and T3 in float, so
    // rounding can differ slightly from VxCalcMismatchArea, which computes every pixel afresh.
    float x = static_cast<float>(r) * T[1] + T[2];
    float y = static_cast<float>(r) * T[4] + T[5];
    const size_t rowA = static_cast<size_t>(r) * static_cast<size_t>(cols);
    for (int32_t c = 0; c < cols; ++c, x += T[0], y += T[3]) {
      const int32_t xi = vx_rha_i32(x);
      const int32_t yi = vx_rha_i32(y);
      if (!InsidePlane(xi, yi, rows, cols)) {
        // The mark is made before any mask test, so an outside pixel is marked whatever A's mask
        // says there.
        if (markOutside != nullptr) markOutside[rowA + c] = 1;
        continue;
      }
      ++counts[1];
      const size_t b = static_cast<size_t>(yi) * static_cast<size_t>(cols) + static_cast<size_t>(xi);
      // A pixel counts as inside for counts[1] even when either mask excludes it.
      if (maskA[rowA + c] == 0 || maskB[b] == 0) continue;
      ++counts[0];
      // Example: binA 1 and binB 0 add to bin 2, a disagreement.
      ++hist[binB[b] + 2 * binA[rowA + c]];
    }
  }
  // Prevents a division by zero when no pixel is valid in both masks.
  if (counts[0] == 0) return 0.0f;
  // Example: counts[0] 200, bin 0 holding 90 and bin 3 holding 60, gives 150/200 = 0.75.
  return static_cast<float>(hist[0] + hist[3]) / static_cast<float>(counts[0]);
}

// Neighbours in the order N, NE, E, SE, S, SW, W, NW, each 1 when the pixel equals 1.
void Neighbours(const uint8_t* p, size_t at, size_t stride, uint8_t n[8]) {
  // The pixel must lie off the plane border, because all eight neighbours are read; both callers
  // scan only interior pixels.
  n[0] = p[at - stride] == 1;
  n[1] = p[at - stride + 1] == 1;
  n[2] = p[at + 1] == 1;
  n[3] = p[at + stride + 1] == 1;
  n[4] = p[at + stride] == 1;
  n[5] = p[at + stride - 1] == 1;
  n[6] = p[at - 1] == 1;
  n[7] = p[at - stride - 1] == 1;
}

int32_t SetCount(const uint8_t n[8]) {
  int32_t b = 0;
  for (int k = 0; k < 8; ++k) b += n[k];
  return b;
}

// 0-to-1 changes in the cyclic sequence N, NE, .., NW, N.
int32_t Transitions(const uint8_t n[8]) {
  int32_t a = 0;
  // Example: neighbours 1,0,1,0,0,0,0,0 give two changes, index 1 to 2 and index 7 back to 0.
  for (int k = 0; k < 8; ++k) a += (n[k] == 0 && n[(k + 1) & 7] == 1) ? 1 : 0;
  return a;
}

// The argument is a neighbour code as ThinPass builds it, with bit k for direction k; the listed
// codes are removable even when their transition count is not 1.
bool IsExtraCode(int32_t code) {
  switch (code) {
    case 5:
    case 13:
    case 20:
    case 22:
    case 52:
    case 54:
    case 65:
    case 80:
    case 133:
    case 141: return true;
    default: return false;
  }
}

// Indices in the order Neighbours fills its array.
enum { N, NE, E, SE, S, SW, W, NW };

// One sub-iteration of the thinning; returns the number of pixels removed.
uint32_t ThinPass(uint8_t* out, uint32_t rows, uint32_t cols, bool first, uint16_t* list) {
  uint32_t listed = 0;
  for (uint32_t r = 1; r + 1 < rows; ++r) {
    for (uint32_t c = 1; c + 1 < cols; ++c) {
      const size_t at = static_cast<size_t>(r) * cols + c;
      if (out[at] != 1) continue;
      uint8_t n[8];
      Neighbours(out, at, cols, n);
      const int32_t b = SetCount(n);
      // Outside 2..6 set neighbours a is forced to 0, so such a pixel survives unless its code is
      // listed.
      const int32_t a = (b >= 2 && b <= 6) ? Transitions(n) : 0;
      int32_t code = 0;
      for (int k = 0; k < 8; ++k) code |= n[k] << k;
      if (a != 1 && !IsExtraCode(code)) continue;
      const bool keep = first ? (n[N] * n[S] * n[W] != 0 || n[E] * n[S] * n[W] != 0)
                              : (n[N] * n[E] * n[S] != 0 || n[N] * n[E] * n[W] != 0);
      if (keep) continue;
      list[2 * listed] = static_cast<uint16_t>(c);
      list[2 * listed + 1] = static_cast<uint16_t>(r);
      ++listed;
    }
  }
  // Clears the listed pixels only after the whole scan.
  for (uint32_t k = 0; k < listed; ++k) out[static_cast<size_t>(list[2 * k + 1]) * cols + list[2 * k]] = 0;
  return listed;
}

// Thins (unless the plane is already a skeleton), finds the branch points and keeps those more
// than 5 pixels away (in column or row) from every point kept before.
int32_t CountSeparatedBranches(uint8_t* plane, uint32_t rows, uint32_t cols, uint32_t* count) {
  // Thins in place; thinning an existing skeleton changes little.
  if (VxThinImage(plane, rows, cols, plane) != 0) return -2;
  // Sized for the cap at which VxFindBranchPoints stops.
  uint16_t found[2 * VX_MAX_BRANCH_POINTS];
  int32_t n = 0;
  VxFindBranchPoints(plane, rows, cols, found, &n);
  uint16_t kept[2 * VX_MAX_BRANCH_POINTS];
  uint32_t k = 0;
  for (int32_t i = 0; i < n; ++i) {
    bool near = false;
    for (uint32_t j = 0; j < k && !near; ++j) {
      // The first point kept wins, in scan order. Example: found (20,30) against kept (24,35)
      // gives differences 4 and 5, so it is near and dropped.
      near = std::abs(found[2 * i] - kept[2 * j]) <= 5 && std::abs(found[2 * i + 1] - kept[2 * j + 1]) <= 5;
    }
    if (near) continue;
    kept[2 * k] = found[2 * i];
    kept[2 * k + 1] = found[2 * i + 1];
    ++k;
  }
  *count = k;
  return 0;
}

// round(0.1·n), halves away from zero.
int32_t Margin(int32_t n) { return vx_rha_i32(0.1f * static_cast<float>(n)); }

// Sets the margins of round(0.1·rows) rows and round(0.1·cols) columns on every side to value.
void SetMargins(uint8_t* plane, int32_t rows, int32_t cols, uint8_t value) {
  // With rows 64, mr is 6: rows 0..5 and 58..63 are filled whole, and the rows between get only
  // their edge columns.
  const int32_t mr = Margin(rows), mc = Margin(cols);
  for (int32_t r = 0; r < rows; ++r) {
    uint8_t* row = plane + static_cast<size_t>(r) * cols;
    if (r < mr || r >= rows - mr) {
      std::memset(row, value, static_cast<size_t>(cols));
      continue;
    }
    for (int32_t c = 0; c < cols; ++c)
      if (c < mc || c >= cols - mc) row[c] = value;
  }
}

}  // namespace

// ---- packed planes ------------------------------------------------------------------------------

void VxUnpackBitMask(const uint8_t* packed, uint32_t rows, uint32_t cols, uint8_t* out) {
  // The pixel count is computed in 32 bits.
  const uint32_t n = rows * cols;
  const uint32_t whole = n >> 3;
  for (uint32_t i = 0; i < whole; ++i) {
    const uint8_t byte = packed[i];
    for (uint32_t bit = 0; bit < 8; ++bit) out[i * 8 + bit] = (byte >> bit) & 1u;
  }
  // Covers the last n mod 8 pixels; packed[whole] is read only when that remainder is non-zero.
  for (uint32_t bit = 0; bit < (n & 7u); ++bit) out[whole * 8 + bit] = (packed[whole] >> bit) & 1u;
}

uint32_t VxPackBitMask(const uint8_t* bytes, uint32_t rows, uint32_t cols, uint8_t* packed) {
  const uint32_t n = rows * cols;
  // Clears n/8 + 1 bytes even when n is a multiple of 8, so packed must hold that extra byte (n 64
  // clears 9 bytes).
  std::memset(packed, 0, n / 8 + 1);
  for (uint32_t i = 0; i < n; ++i)
    if (bytes[i] != 0) packed[i >> 3] = static_cast<uint8_t>(packed[i >> 3] | (1u << (i & 7u)));
  return n;
}

// ---- agreement under a pose ---------------------------------------------------------------------

float VxCalcMaskOverlap(const uint8_t* maskB, const uint8_t* binB, const uint8_t* maskA, const uint8_t* binA,
                        int32_t rows, int32_t cols, const float T[6], uint16_t counts[2]) {
  // Passing null turns off outside marking.
  return OverlapWalk(maskB, binB, maskA, binA, rows, cols, T, counts, nullptr);
}

int32_t VxCalcMaskOverlapEx(const uint8_t* maskB, const uint8_t* binB, const uint8_t* maskA, uint8_t* binA,
                            int32_t rows, int32_t cols, const float T[6], float* ratio, uint32_t* percent,
                            uint32_t* branches) {
  if (maskB == nullptr || binB == nullptr || maskA == nullptr || binA == nullptr || T == nullptr || ratio == nullptr ||
      percent == nullptr || branches == nullptr) {
    return -1;
  }
  uint16_t counts[2];
  // binA is both a source and the mark plane. Only pixels that skip the histogram get marked, and
  // each pixel is visited once, so the marks cannot change the ratio.
  const float share = OverlapWalk(maskB, binB, maskA, binA, rows, cols, T, counts, binA);
  uint32_t found = 0;
  // VxCountBranchPoints inverts and thins binA in place, so the caller's binA is overwritten.
  // Marked outside pixels become 0 after the inversion.
  const int32_t ret = VxCountBranchPoints(binA, static_cast<uint32_t>(rows), static_cast<uint32_t>(cols), &found);
  if (ret != 0) return ret;
  *branches = found;
  *percent = counts[1] != 0 ? (counts[0] * 100u + counts[1] / 2u) / counts[1] : 0;
  *ratio = share;
  return 0;
}

// The regions are found as runs of a row joined to the runs of the row above that touch them
// (diagonals included); a region's root is its first run, so the roots in run order are the regions
// in the order of the flood fill's labels (254 of them: labels 2 to 255).
int32_t VxKeptRegionsTotal(const uint8_t* plane, int32_t rows, int32_t cols, uint16_t* total) {
  // kLabels matches the 254 labels, 2 to 255, of the flood fill. kMinSize is the smallest size
  // whose region is added.
  constexpr uint32_t kLabels = 254, kMinSize = 8;
  uint32_t runs = 0;
  for (int32_t r = 0; r < rows; ++r) {
    const uint8_t* row = plane + static_cast<size_t>(r) * cols;
    // Counts each run once, at its left end, to size the per-run arrays.
    for (int32_t c = 0; c < cols; ++c) runs += row[c] == 1 && (c == 0 || row[c - 1] != 1) ? 1u : 0u;
  }
  // With no runs, *total is left as it was.
  if (runs == 0) return 0;
  VxBlocks work(VxBlocks::kPool);
  int32_t* from = work.Take<int32_t>(runs);
  int32_t* to = work.Take<int32_t>(runs);
  uint32_t* parent = work.Take<uint32_t>(runs);
  uint32_t* size = work.Take<uint32_t>(runs);
  uint32_t* rowStart = work.Take<uint32_t>(static_cast<int64_t>(rows) + 1);
  if (!work.ok()) return -2;
  // Path halving: each step points a node at its grandparent, which keeps the trees shallow.
  const auto find = [parent](uint32_t i) {
    while (parent[i] != i) {
      parent[i] = parent[parent[i]];
      i = parent[i];
    }
    return i;
  };
  uint32_t n = 0;
  for (int32_t r = 0; r < rows; ++r) {
    // Recorded before row r's runs are appended, so rowStart[r-1] up to rowStart[r] spans exactly
    // the previous row's runs.
    rowStart[r] = n;
    const uint8_t* row = plane + static_cast<size_t>(r) * cols;
    for (int32_t c = 0; c < cols; ++c) {
      if (row[c] != 1 || (c > 0 && row[c - 1] == 1)) continue;
      int32_t e = c;
      while (e + 1 < cols && row[e + 1] == 1) ++e;
      from[n] = c;
      to[n] = e;
      parent[n] = n;
      size[n] = static_cast<uint32_t>(e - c + 1);
      // Runs of the row above that touch this one; the root of the earlier run stays the root, so a
      // region's root is its first run.
      if (r > 0) {
        for (uint32_t q = rowStart[r - 1]; q < rowStart[r]; ++q) {
          // Widening the run to c-1 .. e+1 counts diagonal contact. Example: run 10..14 touches a
          // run 15..20 above it, but not 16..20.
          if (to[q] < c - 1 || from[q] > e + 1) continue;
          const uint32_t a = find(q), b = find(n);
          if (a == b) continue;
          // The lower index becomes the root, so each root is its region's earliest run and roots
          // in index order follow the label order; the size gathers at the root.
          const uint32_t root = a < b ? a : b, other = a < b ? b : a;
          parent[other] = root;
          size[root] += size[other];
        }
      }
      ++n;
    }
  }
  rowStart[rows] = n;
  uint32_t labelled = 0;
  // Only the first 254 roots are considered; later regions are ignored however large they are.
  for (uint32_t i = 0; i < n && labelled < kLabels; ++i) {
    if (find(i) != i) continue;
    ++labelled;
    // Adds to *total without clearing it first, with 16-bit wrap.
    if (size[i] >= kMinSize) *total = static_cast<uint16_t>(*total + size[i]);
  }
  return 0;
}

int32_t VxCalcMismatchArea(const uint8_t* binB, const uint8_t* binA, const uint8_t* maskB, const uint8_t* maskA,
                           const float T[6], int32_t rows, int32_t cols, uint16_t* diffRegionSize,
                           uint16_t* overlapRows) {
  const size_t n = PlaneSize(rows, cols);
  VxBlocks work(VxBlocks::kPool);
  uint8_t* onlyA = work.Take<uint8_t>(static_cast<int64_t>(n));
  uint8_t* onlyB = work.Take<uint8_t>(static_cast<int64_t>(n));
  if (!work.ok()) return -2;
  // Both planes start clear, so only disagreements are marked.
  std::memset(onlyA, 0, n);
  std::memset(onlyB, 0, n);
  int32_t lowRow = rows, highRow = 0;
  bool landed = false;
  for (int32_t r = 0; r < rows; ++r) {
    for (int32_t c = 0; c < cols; ++c) {
      const size_t at = static_cast<size_t>(r) * cols + c;
      if (maskA[at] == 0) continue;
      const float fr = static_cast<float>(r), fc = static_cast<float>(c);
      // Mapped per pixel, with x the column in B and y the row in B.
      const int32_t x = vx_rha_i32(fr * T[1] + fc * T[0] + T[2]);
      const int32_t y = vx_rha_i32(fc * T[3] + fr * T[4] + T[5]);
      if (!InsidePlane(x, y, rows, cols)) continue;
      const size_t b = static_cast<size_t>(y) * cols + x;
      if (maskB[b] == 0) continue;
      landed = true;
      if (r < lowRow) lowRow = r;
      if (r > highRow) highRow = r;
      const bool aSet = binA[at] == 1, bSet = binB[b] == 1;
      // Several A pixels can map to one B position, so the marks form a set: a position is counted
      // once however many pixels land there.
      if (aSet && !bSet) onlyA[b] = 1;
      if (!aSet && bSet) onlyB[b] = 1;
    }
  }
  // No pixel in the common area: no row extent (not the wrapped difference of the start values).
  *overlapRows = landed ? static_cast<uint16_t>(highRow - lowRow) : 0;
  uint16_t totalA = 0, totalB = 0;
  // Both totals are computed even if the first fails; *diffRegionSize is written either way.
  const int32_t retA = VxKeptRegionsTotal(onlyA, rows, cols, &totalA);
  const int32_t retB = VxKeptRegionsTotal(onlyB, rows, cols, &totalB);
  *diffRegionSize = totalA > totalB ? totalA : totalB;
  return (retA != 0 || retB != 0) ? -3 : 0;
}

// ---- hull and areas -----------------------------------------------------------------------------

int32_t VxCrossProduct2D(const int32_t p0[2], const int32_t p1[2], const int32_t p2[2]) {
  // Example: p0 (0,0), p1 (4,0), p2 (0,3) give 4·3 − 0·0 = 12; a positive value means p2 is to the
  // left of p0→p1 with y increasing upward.
  return vx_wrap_sub_i32(vx_wrap_mul_i32(vx_wrap_sub_i32(p1[0], p0[0]), vx_wrap_sub_i32(p2[1], p0[1])),
                         vx_wrap_mul_i32(vx_wrap_sub_i32(p1[1], p0[1]), vx_wrap_sub_i32(p2[0], p0[0])));
}

uint32_t VxTriangleArea(const int32_t p0[2], const int32_t p1[2], const int32_t p2[2]) {
  const int32_t cross = VxCrossProduct2D(p0, p1, p2);
  // Negating as unsigned keeps INT32_MIN in range. Example: −12 gives 12, then 6.
  const uint32_t magnitude = cross < 0 ? 0u - static_cast<uint32_t>(cross) : static_cast<uint32_t>(cross);
  return magnitude / 2u;
}

uint32_t VxPolygonArea(const int32_t* points, int32_t n) {
  if (n < 3) return 0;
  uint32_t area = 0;
  // A fan from the first point, exact for a convex polygon given in order. Each triangle is halved
  // on its own, so a square (0,0),(3,0),(3,3),(0,3) gives 4 + 4 = 8, not 9.
  for (int32_t i = 1; i + 1 < n; ++i) area += VxTriangleArea(points, points + 2 * i, points + 2 * (i + 1));
  return area;
}

int32_t VxConvexHull(int32_t* pts, int32_t n, int32_t* hull, uint32_t* hullCount, uint32_t* area) {
  if (n < 2) {
    const int32_t count = n > 0 ? n : 0;
    for (int32_t k = 0; k < 2 * count; ++k) hull[k] = pts[k];
    *hullCount = static_cast<uint32_t>(count);
    *area = 0;
    return 0;
  }
  VxBlocks work(VxBlocks::kPool);
  float* key = work.Take<float>(n);
  if (!work.ok()) return -2;
  // 1. Pivot: smallest y, the first among equals.
  int32_t pivot = 0;
  // A strict comparison keeps the first of several points with the same smallest y.
  for (int32_t k = 1; k < n; ++k)
    if (pts[2 * k + 1] < pts[2 * pivot + 1]) pivot = k;
  // 2. Keys: the cosine of the direction from the pivot.
  const int32_t px = pts[2 * pivot], py = pts[2 * pivot + 1];
  for (int32_t k = 0; k < n; ++k) {
    if (k == pivot) {
      // 2 is above any cosine, so the pivot sorts to the front.
      key[k] = 2.0f;
      continue;
    }
    const int32_t dx = vx_wrap_sub_i32(pts[2 * k], px);
    const int32_t dy = vx_wrap_sub_i32(pts[2 * k + 1], py);
    const float d = std::sqrt(static_cast<float>(vx_wrap_add_i32(vx_wrap_mul_i32(dx, dx), vx_wrap_mul_i32(dy, dy))));
    // Example: dx 3 and dy 4 give d 5 and key 0.6. A point on top of the pivot gets key 0.
    key[k] = d < 1e-6f ? 0.0f : static_cast<float>(dx) / d;
  }
  // 3. Stable bubble sort by falling key.
  for (int32_t end = n - 1; end > 0; --end) {
    bool swapped = false;
    for (int32_t j = 0; j < end; ++j) {
      if (!(key[j + 1] > key[j])) continue;
      std::swap(key[j], key[j + 1]);
      std::swap(pts[2 * j], pts[2 * j + 2]);
      std::swap(pts[2 * j + 1], pts[2 * j + 3]);
      swapped = true;
    }
    if (!swapped) break;
  }
  // 4. The scan; collinear points (cross 0) are kept.
  hull[0] = pts[0];
  hull[1] = pts[1];
  hull[2] = pts[2];
  hull[3] = pts[3];
  int32_t count = 2;
  // Pushes a point on a left turn or a straight line, otherwise pops the top and tests the same
  // point again; the loop also ends if the stack falls below two points.
  for (int32_t i = 2; i < n && count >= 2;) {
    if (VxCrossProduct2D(hull + 2 * (count - 2), hull + 2 * (count - 1), pts + 2 * i) >= 0) {
      hull[2 * count] = pts[2 * i];
      hull[2 * count + 1] = pts[2 * i + 1];
      ++count;
      ++i;
    } else {
      --count;
    }
  }
  // 5. Triangle-fan area.
  *hullCount = static_cast<uint32_t>(count);
  *area = VxPolygonArea(hull, count);
  return 0;
}

int32_t VxConvexHullArea(const int16_t* points, int32_t n, uint32_t* area) {
  // The limit matches the fixed local arrays of 200 points.
  if (n > 200 || points == nullptr || area == nullptr) return -1;
  int32_t pts[2 * 200];
  int32_t hull[2 * 200];
  const int32_t count = n > 0 ? n : 0;
  for (int32_t k = 0; k < 2 * count; ++k) pts[k] = points[k];
  uint32_t hullCount = 0;
  // A negative n reaches VxConvexHull, which treats it as zero points.
  return VxConvexHull(pts, n, hull, &hullCount, area);
}

// ---- affine fit ---------------------------------------------------------------------------------

void VxSolveAffine(const float sums[kAffineSums], const float rhs[6], float T[6]) {
  T[0] = 1.0f, T[1] = 0.0f, T[2] = 0.0f, T[3] = 0.0f, T[4] = 1.0f, T[5] = 0.0f;
  const float sxx = sums[kSxx], sxy = sums[kSxy], syy = sums[kSyy];
  const float sx = sums[kSx], sy = sums[kSy], n = sums[kSn];
  // With u = a·x + b·y + c, n·eq1 − Sx·eq3 (scaled by Sy) gives p·a + q·b = k1. Sy·eq1 − Sx·eq2
  // (scaled by n) gives r·a + s·b = k2. Both eliminate c, so d is the determinant of this 2×2
  // system.
  const float p = sy * (sxx * n - sx * sx);
  const float q = sy * (sxy * n - sx * sy);
  const float r = n * (sy * sxx - sx * sxy);
  const float s = n * (sy * sxy - sx * syy);
  const float d = p * s - q * r;
  if (std::fabs(static_cast<double>(d)) < 1e-6 || std::fabs(static_cast<double>(n)) < 1e-6) return;
  for (int row = 0; row < 2; ++row) {
    // Row 0 fits u, giving T0..T2; row 1 fits v, giving T3..T5.
    const float sxu = rhs[3 * row], syu = rhs[3 * row + 1], su = rhs[3 * row + 2];
    const float k1 = sy * (n * sxu - sx * su);
    const float k2 = n * (sy * sxu - sx * syu);
    // Cramer's rule for a and b.
    const float t0 = (k1 * s - q * k2) / d;
    const float t1 = (p * k2 - k1 * r) / d;
    T[3 * row] = t0;
    T[3 * row + 1] = t1;
    // c is taken from the third normal equation, a·Sx + b·Sy + c·n = Su.
    T[3 * row + 2] = (su - t0 * sx - t1 * sy) / n;
  }
}

void VxFitAffine(const float* src, const float* dst, int32_t n, float T[6]) {
  float sums[kAffineSums] = {0, 0, 0, 0, 0, 0};
  float rhs[6] = {0, 0, 0, 0, 0, 0};
  for (int32_t k = 0; k < n; ++k) {
    const float x = src[2 * k], y = src[2 * k + 1];
    const float u = dst[2 * k], v = dst[2 * k + 1];
    sums[kSxx] += x * x;
    sums[kSxy] += x * y;
    sums[kSyy] += y * y;
    sums[kSx] += x;
    sums[kSy] += y;
    rhs[0] += x * u;
    rhs[1] += y * u;
    rhs[2] += u;
    rhs[3] += x * v;
    rhs[4] += y * v;
    rhs[5] += v;
  }
  // A negative n counts as 0, which makes the solver keep the identity.
  sums[kSn] = static_cast<float>(n > 0 ? n : 0);
  VxSolveAffine(sums, rhs, T);
}

void VxInvertAffine(const float T[6], float out[6]) {
  const float d = T[0] * T[4] - T[1] * T[3];
  if (std::fabs(d) < 1e-6f) {
    for (int i = 0; i < 6; ++i) out[i] = T[i];
    return;
  }
  // The inverse of the linear part, and translation −A⁻¹·t. Example: T = (2,0,4, 0,2,6) gives o0
  // 0.5 and o2 (0·6 − 2·4)/4 = −2, so c = 0.5·X − 2.
  const float o0 = T[4] / d, o1 = -T[1] / d, o2 = (T[1] * T[5] - T[4] * T[2]) / d;
  const float o3 = -T[3] / d, o4 = T[0] / d, o5 = (T[2] * T[3] - T[5] * T[0]) / d;
  out[0] = o0, out[1] = o1, out[2] = o2, out[3] = o3, out[4] = o4, out[5] = o5;
}

// ---- thinning and branch points -----------------------------------------------------------------

int32_t VxThinImage(const uint8_t* in, uint32_t rows, uint32_t cols, uint8_t* out) {
  const size_t n = PlaneSize(rows, cols);
  VxBlocks work(VxBlocks::kPool);
  // Worst case: every pixel is removed in one pass, at two entries each.
  auto* list = work.Take<uint16_t>(static_cast<int64_t>(n) * 2);
  if (!work.ok()) return -2;
  if (out != in) std::memcpy(out, in, n);
  // Stops as soon as either pass removes nothing; the second pass is skipped when the first
  // removes nothing.
  while (ThinPass(out, rows, cols, true, list) != 0 && ThinPass(out, rows, cols, false, list) != 0) {
  }
  // Guards rows − 1 below, which would wrap for an empty plane.
  if (n == 0) return 0;
  // ThinPass never visits the border, so it is cleared here.
  std::memset(out, 0, cols);
  std::memset(out + (static_cast<size_t>(rows) - 1) * cols, 0, cols);
  for (uint32_t r = 0; r < rows; ++r) {
    out[static_cast<size_t>(r) * cols] = 0;
    out[static_cast<size_t>(r) * cols + cols - 1] = 0;
  }
  return 0;
}

void VxFindBranchPoints(const uint8_t* skeleton, uint32_t rows, uint32_t cols, uint16_t* points, int32_t* count) {
  *count = 0;
  // The size check keeps rows − 5 and cols − 5 from wrapping and leaves a 4-pixel band unscanned.
  if (rows <= 8 || cols <= 8) return;
  for (uint32_t r = 4; r <= rows - 5; ++r) {
    for (uint32_t c = 4; c <= cols - 5; ++c) {
      const size_t at = static_cast<size_t>(r) * cols + c;
      if (skeleton[at] != 1) continue;
      uint8_t n[8];
      Neighbours(skeleton, at, cols, n);
      const int32_t b = SetCount(n);
      // A point with at least three 0→1 changes is where three or more branches meet.
      if (b < 2 || b > 6 || Transitions(n) < 3) continue;
      points[2 * *count] = static_cast<uint16_t>(c);
      points[2 * *count + 1] = static_cast<uint16_t>(r);
      // Stops at the cap; later candidates are not reported.
      if (++*count == VX_MAX_BRANCH_POINTS) return;
    }
  }
}

int32_t VxCountBranchPoints(uint8_t* plane, uint32_t rows, uint32_t cols, uint32_t* count) {
  const size_t n = PlaneSize(rows, cols);
  // The background becomes the structure that is then thinned.
  for (size_t i = 0; i < n; ++i) plane[i] = plane[i] == 0 ? 1 : 0;
  return CountSeparatedBranches(plane, rows, cols, count);
}

int32_t VxCountSkeletonBranches(uint8_t* plane, uint32_t rows, uint32_t cols, uint32_t* count) {
  return CountSeparatedBranches(plane, rows, cols, count);
}

// ---- frame patterns -----------------------------------------------------------------------------

int32_t VxMaskLocalFilter(const uint8_t* src, int32_t rows, int32_t cols, int32_t, uint8_t* out) {
  // "Exceeds the mean" is "at least the mean plus 1" for integer samples.
  return VxLocalMeanOffsetMask(src, rows, cols, 1, out);
}

void VxMarginMask(uint8_t* mask, int32_t rows, int32_t cols) {
  std::memset(mask, 1, PlaneSize(rows, cols));
  SetMargins(mask, rows, cols, 0);
}

int32_t VxMaskShapeFeatures(const uint8_t* img, int32_t rows, int32_t cols, uint32_t* count) {
  const size_t n = PlaneSize(rows, cols);
  VxBlocks work(VxBlocks::kPool);
  uint8_t* bin = work.Take<uint8_t>(static_cast<int64_t>(n));
  uint8_t* inner = work.Take<uint8_t>(static_cast<int64_t>(n));
  if (!work.ok()) return -2;
  if (VxMaskLocalFilter(img, rows, cols, 0, bin) != 0) return -3;
  std::memcpy(inner, bin, n);
  // The bright-above-mean pattern is skeletonised with its margins cleared.
  SetMargins(inner, rows, cols, 0);
  uint32_t ridges = 0, valleys = 0;
  if (VxCountSkeletonBranches(inner, static_cast<uint32_t>(rows), static_cast<uint32_t>(cols), &ridges) != 0) return -2;
  // Margins are set to 1 so that VxCountBranchPoints' inversion turns them into 0, excluding them
  // from the valley skeleton as well.
  SetMargins(bin, rows, cols, 1);
  if (VxCountBranchPoints(bin, static_cast<uint32_t>(rows), static_cast<uint32_t>(cols), &valleys) != 0) return -2;
  *count = ridges + valleys;
  return 0;
}

int32_t VxCountBrightColumns(const uint8_t* img, int32_t rows, int32_t cols, int32_t threshold, uint32_t* count) {
  if (img == nullptr || count == nullptr) return -1;
  const size_t n = PlaneSize(rows, cols);
  VxBlocks work(VxBlocks::kPool);
  uint8_t* valid = work.Take<uint8_t>(static_cast<int64_t>(n));
  if (!work.ok()) return -2;
  // Pixels of 251 or more are treated as invalid.
  for (size_t i = 0; i < n; ++i) valid[i] = img[i] < 251 ? 1 : 0;
  SetMargins(valid, rows, cols, 0);
  constexpr int32_t kMaxColumns = 100;
  // Limited to the size of the fixed mean array.
  const int32_t used = cols < kMaxColumns ? cols : kMaxColumns;
  int32_t mean[kMaxColumns];
  int32_t first = -1, last = -1;
  for (int32_t c = 0; c < used; ++c) {
    int64_t sum = 0;
    int32_t pixels = 0;
    for (int32_t r = 0; r < rows; ++r) {
      const size_t at = static_cast<size_t>(r) * cols + c;
      if (valid[at] == 0) continue;
      sum += img[at];
      ++pixels;
    }
    // Integer mean, or −1 for a column with no valid pixel.
    mean[c] = pixels != 0 ? static_cast<int32_t>(sum / pixels) : -1;
    if (mean[c] < 0) continue;
    if (first < 0) first = c;
    last = c;
  }
  uint32_t bright = 0;
  // The last valid column is not counted. Example: valid columns 7..56 count 7..55; with none,
  // first and last stay −1 and the count is 0.
  for (int32_t c = first < 0 ? 0 : first; c < last; ++c) bright += mean[c] >= threshold ? 1u : 0u;
  *count = bright;
  return 0;
}

int32_t VxBestRotationOverlap(const uint8_t* imgA, const uint8_t* imgB, int32_t rows, int32_t cols, int32_t range,
                              float* best) {
  if (imgA == nullptr || imgB == nullptr || best == nullptr) return -1;
  const size_t n = PlaneSize(rows, cols);
  VxBlocks work(VxBlocks::kPool);
  uint8_t* blurA = work.Take<uint8_t>(static_cast<int64_t>(n));
  uint8_t* blurB = work.Take<uint8_t>(static_cast<int64_t>(n));
  uint8_t* binA = work.Take<uint8_t>(static_cast<int64_t>(n));
  uint8_t* binB = work.Take<uint8_t>(static_cast<int64_t>(n));
  uint8_t* margin = work.Take<uint8_t>(static_cast<int64_t>(n));
  if (!work.ok()) return -2;
  if (VxGaussianBlur_8u(imgA, rows, cols, 3, 1.6f, 0, blurA) != 0) return -3;
  if (VxGaussianBlur_8u(imgB, rows, cols, 3, 1.6f, 0, blurB) != 0) return -3;
  if (VxMaskLocalFilter(blurA, rows, cols, 0, binA) != 0) return -4;
  if (VxMaskLocalFilter(blurB, rows, cols, 0, binB) != 0) return -4;
  VxMarginMask(margin, rows, cols);
  // The centre is found by integer halving: 63 columns gives 31.
  const float cx = static_cast<float>(cols / 2), cy = static_cast<float>(rows / 2);
  float top = 0.0f;
  // 361 angles times (range+1)² shifts; range 2 gives 3249 overlap walks.
  for (int32_t deg = -180; deg <= 180; ++deg) {
    const float a = static_cast<float>(deg) * 3.14159265f / 180.0f;
    const float cs = std::cos(a), sn = std::sin(a);
    for (int32_t dy = 0; dy <= range; ++dy) {
      for (int32_t dx = 0; dx <= range; ++dx) {
        // A rotation about (cx, cy) then a shift: X = cs·(c−cx) − sn·(r−cy) + cx + dx, and Y
        // likewise.
        const float T[6] = {cs, -sn, cx - cs * cx + sn * cy + static_cast<float>(dx),
                            sn, cs,  cy - sn * cx - cs * cy + static_cast<float>(dy)};
        uint16_t counts[2];
        const float ratio = VxCalcMaskOverlap(margin, binB, margin, binA, rows, cols, T, counts);
        // top starts at 0, so the result is never negative.
        if (ratio > top) top = ratio;
      }
    }
  }
  *best = top;
  return 0;
}

int32_t VxCompareFramePatterns(const uint8_t* imgA, const uint8_t* imgB, int32_t rows, int32_t cols, int32_t range,
                               uint32_t shapeLimit, float threshold) {
  if (imgB == nullptr) return -1;
  const size_t n = PlaneSize(rows, cols);
  size_t below = 0;
  for (size_t i = 0; i < n; ++i) below += imgB[i] < 251 ? 1 : 0;
  // Compares below/n with 0.6 without dividing. Example: n 1000 and below 590 give 5900 < 6000, so
  // 1; an empty plane passes this test.
  if (below * 10 < n * 6) return 1;
  uint32_t shape = 0;
  if (VxMaskShapeFeatures(imgB, rows, cols, &shape) != 0) return -2;
  // The cheaper tests run first; imgA is needed only for the rotation search.
  if (shape > shapeLimit) return 2;
  if (imgA == nullptr) return 0;
  float best = 0.0f;
  if (VxBestRotationOverlap(imgA, imgB, rows, cols, range, &best) != 0) return -3;
  return best < threshold ? 3 : 0;
}
