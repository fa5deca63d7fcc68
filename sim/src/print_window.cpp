// Sensor-sized windows of whole prints: the foreground mask, window 0 and the seeded shifted windows.
#include "sim/print_window.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "image/vx_bmp.h"
#include "sim/sensor_response.h"

namespace sim {
namespace {

// SplitMix64: a small generator whose sequence is the same on every platform and library.
struct SplitMix64 {
  std::uint64_t state;
  std::uint64_t next() {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in [lo, hi], without modulo bias.
  int between(int lo, int hi) {
    // limit is a multiple of span, and draws at or above it are retried, so each of the span
    // values is equally likely; between(-3, 3) has span 7.
    const std::uint64_t span = static_cast<std::uint64_t>(hi - lo) + 1;
    const std::uint64_t limit = UINT64_MAX - UINT64_MAX % span;
    std::uint64_t v;
    do v = next();
    while (v >= limit);
    return lo + static_cast<int>(v % span);
  }
};

// The windows drawn depend only on the seed, the print's name and the window size, so each print
// and sensor size gets its own repeatable sequence.
std::uint64_t DrawSeed(std::uint64_t seed, const std::string& name, int width, int height) {
  std::uint64_t h = 0xCBF29CE484222325ull;  // FNV-1a over the seed, the name and the size
  auto mix = [&h](std::uint8_t byte) {
    h ^= byte;
    h *= 0x100000001B3ull;
  };
  // Numbers enter low byte first, so the hash does not depend on the host's byte order.
  for (int i = 0; i < 8; ++i) mix(static_cast<std::uint8_t>(seed >> (8 * i)));
  for (char c : name) mix(static_cast<std::uint8_t>(c));
  // The zero byte ends the name, so the name's bytes and the size bytes cannot run into each
  // other.
  mix(0);
  for (int i = 0; i < 4; ++i) mix(static_cast<std::uint8_t>(static_cast<std::uint32_t>(width) >> (8 * i)));
  for (int i = 0; i < 4; ++i) mix(static_cast<std::uint8_t>(static_cast<std::uint32_t>(height) >> (8 * i)));
  return h;
}

// Background blocks reachable from the grid's border through background (4-neighbours) stay background; every
// other background block is an enclosed hole and becomes foreground.
void FillHoles(Foreground& fg) {
  const int bx = fg.blocksX, by = fg.blocksY;
  std::vector<std::uint8_t> outside(fg.blocks.size(), 0);
  std::vector<int> stack;
  auto push = [&](int x, int y) {
    const int i = y * bx + x;
    if (!fg.blocks[i] && !outside[i]) {
      outside[i] = 1;
      stack.push_back(i);
    }
  };
  // The flood starts only from border blocks; if no border block is background, every background
  // block counts as a hole.
  for (int x = 0; x < bx; ++x) {
    push(x, 0);
    push(x, by - 1);
  }
  for (int y = 0; y < by; ++y) {
    push(0, y);
    push(bx - 1, y);
  }
  while (!stack.empty()) {
    const int i = stack.back();
    stack.pop_back();
    const int x = i % bx, y = i / bx;
    if (x > 0) push(x - 1, y);
    if (x + 1 < bx) push(x + 1, y);
    if (y > 0) push(x, y - 1);
    if (y + 1 < by) push(x, y + 1);
  }
  for (std::size_t i = 0; i < fg.blocks.size(); ++i)
    if (!fg.blocks[i] && !outside[i]) fg.blocks[i] = 1;
}

}  // namespace

bool LoadPrint(const std::string& path, Print& print, std::string& error) {
  VxImage* image = VxLoadBmp8u(path.c_str());
  if (!image) {
    error = path + ": not a readable 8-bit BMP print";
    return false;
  }
  // The image is released on every path once loaded.
  if (image->width < 1 || image->height < 1) {
    error = path + ": an empty print (" + std::to_string(image->width) + "x" + std::to_string(image->height) + ")";
    VxReleaseImage(&image);
    return false;
  }
  Print loaded;
  const std::size_t slash = path.find_last_of("/\\");
  // The bare file name is what DrawSeed hashes.
  loaded.name = slash == std::string::npos ? path : path.substr(slash + 1);
  loaded.width = image->width;
  loaded.height = image->height;
  loaded.pixels.resize(static_cast<std::size_t>(image->width) * static_cast<std::size_t>(image->height));
  // Source rows are widthStep bytes apart and may carry padding; the stored pixels are packed at
  // exactly width per row.
  for (int y = 0; y < image->height; ++y)
    std::memcpy(loaded.pixels.data() + static_cast<std::size_t>(y) * image->width,
                image->imageData + static_cast<std::size_t>(y) * image->widthStep,
                static_cast<std::size_t>(image->width));
  VxReleaseImage(&image);
  RenderOnSensor(loaded);  // as this sensor sees the finger (sim/sensor_response.h)
  // Assigned only on success, so a failed load leaves the caller's print untouched.
  print = std::move(loaded);
  return true;
}

bool Foreground::at(int x, int y) const {
  // Points above or left of the print, or in partial blocks past the last whole block, count as
  // background.
  if (x < 0 || y < 0) return false;
  const int bx = x / kForegroundBlock, by = y / kForegroundBlock;
  if (bx >= blocksX || by >= blocksY) return false;
  return blocks[static_cast<std::size_t>(by) * blocksX + bx] != 0;
}

Foreground FindForeground(const Print& print) {
  Foreground fg;
  // Only whole blocks are measured, so trailing pixels are ignored; a print smaller than one block
  // gets an empty mask.
  fg.blocksX = print.width / kForegroundBlock;
  fg.blocksY = print.height / kForegroundBlock;
  const std::size_t count = static_cast<std::size_t>(fg.blocksX) * static_cast<std::size_t>(fg.blocksY);
  fg.blocks.assign(count, 0);
  if (count == 0) return fg;

  std::vector<double> deviation(count);
  for (int by = 0; by < fg.blocksY; ++by) {
    for (int bx = 0; bx < fg.blocksX; ++bx) {
      double sum = 0, squares = 0;
      for (int y = by * kForegroundBlock; y < (by + 1) * kForegroundBlock; ++y) {
        for (int x = bx * kForegroundBlock; x < (bx + 1) * kForegroundBlock; ++x) {
          const double v = print.pixels[static_cast<std::size_t>(y) * print.width + x];
          sum += v;
          squares += v * v;
        }
      }
      const double n = kForegroundBlock * kForegroundBlock;
      const double mean = sum / n;
      // Standard deviation from running sums; max with 0 guards against a slightly negative
      // variance from rounding.
      deviation[static_cast<std::size_t>(by) * fg.blocksX + bx] = std::sqrt(std::max(0.0, squares / n - mean * mean));
    }
  }
  // The 95th percentile by nearest rank.
  std::vector<double> sorted = deviation;
  std::sort(sorted.begin(), sorted.end());
  // Example: 100 blocks give rank 95. The threshold is 40% of the 95th smallest deviation but
  // never below 8, so a flat print has no foreground.
  const std::size_t rank = static_cast<std::size_t>(std::ceil(0.95 * static_cast<double>(count)));
  const double threshold = std::max(8.0, 0.4 * sorted[std::max<std::size_t>(rank, 1) - 1]);

  std::vector<std::uint8_t> raw(count);
  for (std::size_t i = 0; i < count; ++i) raw[i] = deviation[i] >= threshold ? 1 : 0;
  for (int by = 0; by < fg.blocksY; ++by) {
    for (int bx = 0; bx < fg.blocksX; ++bx) {
      // Majority vote over the 3x3 neighbourhood: at least 5 of the up to 9 blocks must be set.
      // Blocks past the edge count as unset, so isolated specks vanish and small gaps close.
      int votes = 0;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          const int x = bx + dx, y = by + dy;
          if (x >= 0 && y >= 0 && x < fg.blocksX && y < fg.blocksY)
            votes += raw[static_cast<std::size_t>(y) * fg.blocksX + x];
        }
      fg.blocks[static_cast<std::size_t>(by) * fg.blocksX + bx] = votes >= 5 ? 1 : 0;
    }
  }
  FillHoles(fg);
  return fg;
}

// Fraction of the window's pixels whose block is foreground. Counted pixel by pixel, so windows
// not aligned to blocks are measured exactly.
double ForegroundShare(const Foreground& foreground, WindowPos pos, int width, int height) {
  if (width <= 0 || height <= 0) return 0;
  std::size_t inside = 0;
  for (int y = pos.y; y < pos.y + height; ++y)
    for (int x = pos.x; x < pos.x + width; ++x) inside += foreground.at(x, y) ? 1 : 0;
  return static_cast<double>(inside) / (static_cast<double>(width) * height);
}

std::vector<WindowPos> CutWindows(const Print& print, const Foreground& foreground, int width, int height, int shifted,
                                  std::uint64_t seed, int maxShift, double leastForeground) {
  std::vector<WindowPos> windows;
  // A window larger than the print, or of no size, gives no windows.
  if (width <= 0 || height <= 0 || width > print.width || height > print.height) return windows;
  // The centroid of the foreground pixels: every block has the same weight, centred at 12 b + 5.5.
  double sumX = 0, sumY = 0;
  std::size_t blocks = 0;
  for (int by = 0; by < foreground.blocksY; ++by)
    for (int bx = 0; bx < foreground.blocksX; ++bx)
      if (foreground.blocks[static_cast<std::size_t>(by) * foreground.blocksX + bx]) {
        sumX += bx * kForegroundBlock + (kForegroundBlock - 1) / 2.0;
        sumY += by * kForegroundBlock + (kForegroundBlock - 1) / 2.0;
        ++blocks;
      }
  // Without foreground there is no centre to cut around.
  if (blocks == 0) return windows;
  const long cx = std::lround(sumX / static_cast<double>(blocks));
  const long cy = std::lround(sumY / static_cast<double>(blocks));
  auto clampPos = [&](long x, long y) {
    return WindowPos{static_cast<int>(std::clamp<long>(x, 0, print.width - width)),
                     static_cast<int>(std::clamp<long>(y, 0, print.height - height))};
  };
  // Window 0 is centred on the centroid and clamped inside the print; e.g. centroid (150, 200)
  // with a 96x96 window gives (102, 152).
  const WindowPos centre = clampPos(cx - width / 2, cy - height / 2);
  windows.push_back(centre);

  SplitMix64 rng{DrawSeed(seed, print.name, width, height)};
  // Each shifted window gets up to kDrawsPerWindow tries. If every try fails, that window is left
  // out, so fewer than shifted+1 windows can come back. Its used draws still advance the
  // generator.
  for (int wanted = 0; wanted < shifted; ++wanted) {
    for (int draw = 0; draw < kDrawsPerWindow; ++draw) {
      const int dx = rng.between(-maxShift, maxShift);
      const int dy = rng.between(-maxShift, maxShift);
      // Shifts are clamped after being added, so near an edge several shifts collapse onto one
      // position, which the duplicate test rejects.
      const WindowPos pos = clampPos(static_cast<long>(centre.x) + dx, static_cast<long>(centre.y) + dy);
      if (std::find(windows.begin(), windows.end(), pos) != windows.end()) continue;
      if (ForegroundShare(foreground, pos, width, height) < leastForeground) continue;
      windows.push_back(pos);
      break;
    }
  }
  return windows;
}

std::string BundledPrintPath(const std::string& fingerImpression) {
  // Names only: digits and one underscore, so the name cannot reach outside the folders.
  const std::size_t bar = fingerImpression.find('_');
  // A digit is needed on both sides of the first underscore, and every other character must be a
  // digit, so a second underscore also fails.
  if (bar == 0 || bar == std::string::npos || bar + 1 == fingerImpression.size()) return {};
  for (std::size_t i = 0; i < fingerImpression.size(); ++i)
    if (i != bar && (fingerImpression[i] < '0' || fingerImpression[i] > '9')) return {};
  // FVC2002 DB3_B first: its fingers 101-108 take their names; FVC2000 DB4_B gives the fingers DB3_B lacks.
  for (const char* set : {"fvc2002-db3b", "fvc2000-db4b"})
    for (const char* folder : {SIM_PRINTS_DIR, SIM_LIBRARY_PRINTS_DIR}) {
      const std::filesystem::path path = std::filesystem::path(folder) / set / (fingerImpression + ".bmp");
      std::error_code ec;
      // The error_code form keeps filesystem errors from throwing; an error counts as not found.
      if (std::filesystem::is_regular_file(path, ec)) return path.string();
    }
  return {};
}

}  // namespace sim
