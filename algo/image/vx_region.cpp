/*
 * Flood-fills 8- and 16-bit planes from a seed with an explicit coordinate stack, and builds mask
 * clean-ups on those fills. One template, SeededFill, serves every fill: compile-time flags pick 4
 * or 8 neighbours and decide whether shape totals are gathered as pixels are popped. FilterRegions
 * copies the mask, labels its regions with fills, counts each label's pixels and rewrites the mask
 * from the surviving counts. VxFillHoles fills the background from the border and inverts what was
 * reached. Working buffers come from a VxBlocks in pool mode.
 */
#include "image/vx_region.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <iterator>

#include "image/vx_block.h"

namespace {

struct Step {
  int32_t dx;
  int32_t dy;
};
// Neighbour orders: right, down, left, up; and right, down-right, down, down-left, left, up-left,
// up, up-right.
constexpr Step k4[] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
constexpr Step k8[] = {{1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}, {-1, -1}, {0, -1}, {1, -1}};

// Totals of the shape measurement, turned into a VxRegionShape at the end.
struct ShapeTotals {
  int32_t minX, maxX, minY, maxY;
  int64_t area = 0, boundary = 0, openSides = 0, bridges = 0, thin = 0;
};

// kEight picks k8 over k4, kStats gathers ShapeTotals, and kBridges also counts bridges; bridges
// are only counted when kStats is set.
template <class T, bool kEight, bool kStats, bool kBridges>
void SeededFill(T* plane, int32_t rows, int32_t cols, T target, int32_t x, int32_t y, T newValue, uint16_t* stack,
                uint32_t* count, VxRegionShape* shape) {
  if (plane == nullptr || stack == nullptr || count == nullptr || (kStats && shape == nullptr)) return;
  // Sides are capped at 65536 so that every coordinate, at most 65535, fits a 16-bit stack entry.
  if (rows < 1 || cols < 1 || rows > 65536 || cols > 65536 || x < 0 || y < 0 || x >= cols || y >= rows) return;
  if (newValue == target) return;  // every filled pixel would match again: the fill would never end
  const auto at = [cols](int64_t px, int64_t py) { return static_cast<ptrdiff_t>(py * cols + px); };
  const auto push = [&](int32_t px, int32_t py) {
    stack[2 * static_cast<size_t>(*count)] = static_cast<uint16_t>(px);
    stack[2 * static_cast<size_t>(*count) + 1] = static_cast<uint16_t>(py);
    ++*count;
  };
  const auto outsideOrZero = [&](int32_t px, int32_t py) {
    return px < 0 || py < 0 || px >= cols || py >= rows || plane[at(px, py)] == 0;
  };

  ShapeTotals totals{x, x, y, y};
  // Each pixel takes newValue when it is pushed, not when it is popped. It then no longer matches
  // target and is pushed at most once, which bounds the stack at rows x cols pairs beyond the
  // starting count.
  plane[at(x, y)] = newValue;
  push(x, y);
  while (*count > 0) {
    // The latest pair is popped first, so the fill runs depth first. The order changes the stack
    // depth, not which pixels are filled.
    --*count;
    const int32_t px = stack[2 * static_cast<size_t>(*count)];
    const int32_t py = stack[2 * static_cast<size_t>(*count) + 1];
    const Step* first = kEight ? std::begin(k8) : std::begin(k4);
    const Step* last = kEight ? std::end(k8) : std::end(k4);
    for (const Step* s = first; s != last; ++s) {
      const int32_t nx = px + s->dx;
      const int32_t ny = py + s->dy;
      if (nx < 0 || ny < 0 || nx >= cols || ny >= rows || plane[at(nx, ny)] != target) continue;
      plane[at(nx, ny)] = newValue;
      push(nx, ny);
    }
    if constexpr (kStats) {
      totals.minX = std::min(totals.minX, px);
      totals.maxX = std::max(totals.maxX, px);
      totals.minY = std::min(totals.minY, py);
      totals.maxY = std::max(totals.maxY, py);
      ++totals.area;
      // Open sides are tested against 0, not against target, so a neighbour holding any other
      // non-zero value closes that side.
      const bool right = outsideOrZero(px + 1, py);
      const bool down = outsideOrZero(px, py + 1);
      const bool left = outsideOrZero(px - 1, py);
      const bool up = outsideOrZero(px, py - 1);
      const int32_t open = right + down + left + up;
      // Worked example: a lone 1 x 3 row in a zero plane. Its two ends are open on three sides
      // (thin), and its middle is open up and down (a bridge). That gives area 3, boundary 3,
      // openSides 8, thin 2 and bridges 1.
      if (open > 0) {
        ++totals.boundary;
        totals.openSides += open;
        if (open >= 3) ++totals.thin;
        if (kBridges && open == 2 && ((left && right) || (up && down))) ++totals.bridges;
      }
    }
  }
  if constexpr (kStats) {
    VxRegionShape& r = *shape;
    // Continuing the example: height 1, width 3, elongation 3, boundaryPercent 100, fillPercent
    // 100, openSidesPercent 266 and boundaryPerThin 1.
    r.height = totals.maxY - totals.minY + 1;
    r.width = totals.maxX - totals.minX + 1;
    r.area = static_cast<int32_t>(totals.area);
    r.boundary = static_cast<int32_t>(totals.boundary);
    const int32_t lo = std::min(r.height, r.width);
    r.elongation = static_cast<uint8_t>(lo < 1 ? 0 : std::max(r.height, r.width) / lo);
    r.boundaryPercent = static_cast<uint8_t>(totals.area < 1 ? 0 : totals.boundary * 100 / totals.area);
    r.fillPercent = static_cast<uint8_t>(totals.area * 100 / (static_cast<int64_t>(r.height) * r.width));
    r.openSidesPercent = static_cast<int32_t>(totals.boundary < 1 ? 0 : totals.openSides * 100 / totals.boundary);
    if (kBridges) r.bridges = static_cast<int32_t>(totals.bridges);
    r.thin = static_cast<int32_t>(totals.thin);
    if (kBridges) r.bridgesPlusThin = static_cast<int32_t>(totals.bridges + totals.thin);
    r.boundaryPerThin = static_cast<int32_t>(totals.thin < 1 ? 0 : totals.boundary / totals.thin);
  }
}

// Checks the plane of a region function: -1 when it cannot be worked on, else 0 and its pixel
// count in *n.
int32_t CheckMask(const uint8_t* mask, int32_t rows, int32_t cols, int64_t stackBytesPerPixel, int64_t* n) {
  if (mask == nullptr || rows < 0 || cols < 0 || rows > 65536 || cols > 65536) return -1;
  *n = static_cast<int64_t>(rows) * cols;
  // The pixel count times the working bytes each pixel needs must pass VxFitsAlloc.
  return VxFitsAlloc(*n * stackBytesPerPixel) ? 0 : -1;
}

// Labels the regions of 1-pixels 2, 3, .. up to 255 in row-major order of their first pixel;
// returns the last label used, 1 when there is no region.
int32_t LabelRegions(uint8_t* work, int32_t rows, int32_t cols, bool eight, uint16_t* stack) {
  int32_t label = 1;
  uint32_t count = 0;
  // Scanning stops once label 255 is used. Only pixels equal to 1 start a region, so values above
  // 1 already in the plane are never labelled.
  for (int32_t y = 0; y < rows && label < 255; ++y) {
    for (int32_t x = 0; x < cols && label < 255; ++x) {
      if (work[static_cast<ptrdiff_t>(static_cast<int64_t>(y) * cols + x)] != 1) continue;
      // The label is raised before the fill, so the first region gets 2.
      ++label;
      if (eight)
        VxFloodFill8(work, rows, cols, 1, x, y, static_cast<uint8_t>(label), stack, &count);
      else
        VxFloodFill4(work, rows, cols, 1, x, y, static_cast<uint8_t>(label), stack, &count);
    }
  }
  return label;
}

// The region filter shared by VxFilterRegions and VxRemoveSmallRegions (total non-null).
int32_t FilterRegions(uint8_t* mask, int32_t rows, int32_t cols, bool eight, uint32_t minSize, bool largestOnly,
                      uint16_t* total) {
  int64_t n = 0;
  if (CheckMask(mask, rows, cols, 8, &n) != 0) return -1;
  if (n == 0) return 0;
  VxBlocks blocks(VxBlocks::kPool);
  uint8_t* work = blocks.Take<uint8_t>(n);
  // 4n 16-bit entries hold 2n pairs, more than the rows x cols pairs one fill can push. The stack
  // is only taken when the work copy was.
  uint16_t* stack = work != nullptr ? blocks.Take<uint16_t>(4 * n) : nullptr;
  if (stack == nullptr) return -2;
  std::memcpy(work, mask, static_cast<size_t>(n));
  // Labelling runs on the copy; the mask keeps its values until the final rewrite.
  const int32_t last = LabelRegions(work, rows, cols, eight, stack);
  if (last == 1) {
    std::memset(mask, 0, static_cast<size_t>(n));
    return 0;
  }
  // One count per byte value: values the mask held beyond the labels are counted harmlessly.
  uint32_t* counts = blocks.Take<uint32_t>(256);
  if (counts == nullptr) return -2;
  // Index 0 counts background and index 1 counts unlabelled pixels; only labels 2..last are judged
  // below.
  for (int64_t i = 0; i < n; ++i) ++counts[work[i]];

  // After this, every count of 2..last is either 0 or at least minSize. Example: label 2 with 5
  // pixels and label 3 with 12, minSize 8: label 2 drops to 0 and best becomes 3.
  for (int32_t l = 2; l <= last; ++l)
    if (counts[l] < minSize) counts[l] = 0;
  int32_t best = 2;
  // A strict comparison keeps the first label met when counts tie.
  for (int32_t l = 3; l <= last; ++l)
    if (counts[l] > counts[best]) best = l;
  if (total != nullptr) {
    // Each addition is truncated to 16 bits, so a large total wraps.
    for (int32_t l = 2; l <= last; ++l) *total = static_cast<uint16_t>(*total + counts[l]);
  }
  // Only best survives. counts[1] is cleared too, so unlabelled pixels are removed as well.
  if (largestOnly && counts[best] >= minSize) {
    std::fill(counts, counts + 256, 0u);
    counts[best] = 1;
  }
  // Every labelled region fell below minSize, so the whole mask is cleared, unlabelled pixels
  // included.
  if (counts[best] == 0) {
    std::memset(mask, 0, static_cast<size_t>(n));
    return 0;
  }
  // A pixel stays when the count for its label has not been cleared; an unlabelled pixel is judged
  // by the count for its own value. Kept pixels become 1.
  for (int64_t i = 0; i < n; ++i) mask[i] = (mask[i] != 0 && counts[work[i]] != 0) ? 1 : 0;
  return 0;
}

}  // namespace

void VxFloodFill4(uint8_t* plane, int32_t rows, int32_t cols, uint8_t target, int32_t x, int32_t y, uint8_t newValue,
                  uint16_t* stack, uint32_t* count) {
  SeededFill<uint8_t, false, false, false>(plane, rows, cols, target, x, y, newValue, stack, count, nullptr);
}

void VxFloodFill8(uint8_t* plane, int32_t rows, int32_t cols, uint8_t /*unused*/, int32_t x, int32_t y,
                  uint8_t newValue, uint16_t* stack, uint32_t* count) {
  SeededFill<uint8_t, true, false, false>(plane, rows, cols, 1, x, y, newValue, stack, count, nullptr);
}

void VxFloodFillStats(uint8_t* plane, int32_t rows, int32_t cols, uint8_t /*unused*/, int32_t x, int32_t y,
                      uint8_t newValue, uint16_t* stack, uint32_t* count, VxRegionShape* shape) {
  SeededFill<uint8_t, false, true, false>(plane, rows, cols, 1, x, y, newValue, stack, count, shape);
}

void VxFloodFillStats_16u(uint16_t* plane, int32_t rows, int32_t cols, uint8_t /*unused*/, int32_t x, int32_t y,
                          uint16_t newValue, uint16_t* stack, uint32_t* count, VxRegionShape* shape) {
  SeededFill<uint16_t, false, true, true>(plane, rows, cols, 1, x, y, newValue, stack, count, shape);
}

int32_t VxRemoveSmallRegions(uint8_t* mask, int32_t rows, int32_t cols, int32_t /*unused1*/, int32_t /*unused2*/,
                             uint16_t* total) {
  uint16_t ignored = 0;
  // Fixed 8-connectivity, minimum size 8 and no largest-only mode. A null total is redirected to a
  // local, so the sum is simply dropped.
  return FilterRegions(mask, rows, cols, true, 8, false, total != nullptr ? total : &ignored);
}

int32_t VxFilterRegions(uint8_t* mask, int32_t rows, int32_t cols, uint32_t minSize, uint8_t largestOnly) {
  // 4-connected, with no total.
  return FilterRegions(mask, rows, cols, false, minSize, largestOnly != 0, nullptr);
}

int32_t VxFillHoles(uint8_t* mask, int32_t rows, int32_t cols) {
  int64_t n = 0;
  if (CheckMask(mask, rows, cols, 4, &n) != 0) return -1;
  if (n == 0) return 0;
  VxBlocks blocks(VxBlocks::kPool);
  // 2n entries hold n pairs, the rows x cols that a single fill can push.
  uint16_t* stack = blocks.Take<uint16_t>(2 * n);
  if (stack == nullptr) return -2;
  int32_t label = 2;
  uint32_t count = 0;
  // Only a border pixel that is still 0 starts a fill. A background region touching the border in
  // many places therefore takes a single label, and each new fill uses the next label.
  const auto seed = [&](int32_t x, int32_t y) {
    if (label > 255 || mask[static_cast<ptrdiff_t>(static_cast<int64_t>(y) * cols + x)] != 0) return;
    VxFloodFill4(mask, rows, cols, 0, x, y, static_cast<uint8_t>(label), stack, &count);
    ++label;
  };
  // All four edges are seeded. For a single row or column the same pixels are seeded twice, and
  // the second visit finds them non-zero.
  for (int32_t x = 0; x < cols; ++x) seed(x, 0);
  for (int32_t x = 0; x < cols; ++x) seed(x, rows - 1);
  for (int32_t y = 0; y < rows; ++y) seed(0, y);
  for (int32_t y = 0; y < rows; ++y) seed(cols - 1, y);
  // Any 0 left now is an enclosed hole and 1 is foreground, so both become 1. Labels 2 and up mark
  // border-connected background and become 0.
  for (int64_t i = 0; i < n; ++i) mask[i] = mask[i] < 2 ? 1 : 0;
  return 0;
}
