// Touches from prints: foreground mask, window 0, seeded shifted windows, and a window read back from the
// controller's image memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <utility>

#include "sim/controller.h"
#include "sim/print_window.h"

namespace print_window_test {

namespace {

using Bytes = std::vector<std::uint8_t>;

// A print with a textured square (a checkerboard of 2-pixel cells, deviation 50) on a flat grey field.
sim::Print Synthetic(int width, int height, int left, int top, int side, const std::string& name = "synthetic") {
  sim::Print p;
  p.name = name;
  p.width = width;
  p.height = height;
  p.pixels.assign(static_cast<std::size_t>(width) * height, 128);
  for (int y = top; y < top + side; ++y)
    for (int x = left; x < left + side; ++x)
      p.pixels[static_cast<std::size_t>(y) * width + x] = ((x / 2 + y / 2) % 2) ? 178 : 78;
  return p;
}

sim::Print Load(const std::string& name) {
  sim::Print p;
  std::string error;
  const std::string path = sim::BundledPrintPath(name);
  EXPECT_FALSE(path.empty()) << name;
  EXPECT_TRUE(sim::LoadPrint(path, p, error)) << error;
  return p;
}

TEST(PrintForeground, TexturedBlocksWithHolesFilledAndPartialBlocksOut) {
  // Square of 8 x 8 blocks at block (2, 2) with a flat hole of 4 x 4 blocks in its middle; the print is 125 x 131
  // so the last 5 columns and 11 rows are partial blocks.
  sim::Print p = Synthetic(125, 131, 24, 24, 96);
  for (int y = 48; y < 96; ++y)
    for (int x = 48; x < 96; ++x) p.pixels[static_cast<std::size_t>(y) * p.width + x] = 128;
  const sim::Foreground fg = sim::FindForeground(p);
  ASSERT_EQ(fg.blocksX, 10);
  ASSERT_EQ(fg.blocksY, 10);
  for (int by = 0; by < 10; ++by)
    for (int bx = 0; bx < 10; ++bx) {
      // The majority pass rounds the square's outer corners off (4 of 9 votes there); the hole is enclosed, so it
      // is filled although the majority pass keeps most of it.
      const bool corner = (bx == 2 || bx == 9) && (by == 2 || by == 9);
      const bool inside = bx >= 2 && bx <= 9 && by >= 2 && by <= 9 && !corner;
      EXPECT_EQ(fg.at(bx * 12 + 5, by * 12 + 5), inside) << bx << "," << by;
    }
  EXPECT_FALSE(fg.at(124, 50));  // a partial block
  EXPECT_FALSE(fg.at(-1, 50));

  // A flat print has no foreground (the threshold never falls below 8).
  sim::Print flat = Synthetic(48, 48, 0, 0, 0);
  const sim::Foreground none = sim::FindForeground(flat);
  EXPECT_EQ(std::count(none.blocks.begin(), none.blocks.end(), 1), 0);
  EXPECT_TRUE(sim::CutWindows(flat, none, 24, 24, 4, 1).empty());
}

TEST(PrintWindows, WindowZeroSitsOnTheCentroidClampedInside) {
  struct Row {
    const char* name;
    int left, top, side;  // the textured square
    int width, height;    // the window
    sim::WindowPos expected;
  } rows[] = {
      // Square of blocks 2..9 x 2..9 (majority pass rounds its corners symmetrically): centroid (71.5, 71.5) -> 72.
      {"centred", 24, 24, 96, 40, 60, {52, 42}},
      // Square at the top-left corner: the window is clamped at 0.
      {"clamped low", 0, 0, 48, 80, 128, {0, 0}},
      // Square at the bottom-right: clamped to the last position.
      {"clamped high", 96, 96, 48, 80, 128, {64, 16}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const sim::Print p = Synthetic(144, 144, row.left, row.top, row.side);
    const auto windows = sim::CutWindows(p, sim::FindForeground(p), row.width, row.height, 0, 1);
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(windows[0], row.expected);
  }
  const sim::Print p = Synthetic(144, 144, 24, 24, 96);
  EXPECT_TRUE(sim::CutWindows(p, sim::FindForeground(p), 145, 10, 0, 1).empty());  // wider than the print
}

TEST(PrintWindows, ShiftedWindowsAreSeededDistinctNearAndMostlyForeground) {
  const sim::Print p = Load("101_1");
  const sim::Foreground fg = sim::FindForeground(p);
  const auto a = sim::CutWindows(p, fg, 80, 128, 4, 1);
  ASSERT_EQ(a.size(), 5u);
  EXPECT_EQ(sim::CutWindows(p, fg, 80, 128, 4, 1), a);  // two runs, the same windows
  EXPECT_NE(sim::CutWindows(p, fg, 80, 128, 4, 2), a);  // another seed, others
  std::set<std::pair<int, int>> seen;
  for (std::size_t i = 0; i < a.size(); ++i) {
    EXPECT_TRUE(seen.insert({a[i].x, a[i].y}).second) << i;
    EXPECT_LE(a[i].x + 80, p.width);
    EXPECT_LE(a[i].y + 128, p.height);
    if (i == 0) continue;
    EXPECT_LE(std::abs(a[i].x - a[0].x), sim::kMaxShift);
    EXPECT_LE(std::abs(a[i].y - a[0].y), sim::kMaxShift);
    EXPECT_GE(sim::ForegroundShare(fg, a[i], 80, 128), sim::kLeastForeground);
  }
  // The draws depend on the print's name and the window size, not on what was cut before.
  sim::Print renamed = p;
  renamed.name = "other.bmp";
  EXPECT_NE(sim::CutWindows(renamed, fg, 80, 128, 4, 1), a);
  EXPECT_EQ(sim::CutWindows(p, fg, 96, 96, 4, 1).front(), (sim::CutWindows(p, fg, 96, 96, 0, 1).front()));
}

TEST(PrintWindows, ShiftsThatNeverReachEnoughForegroundGiveFewerWindows) {
  // A foreground square smaller than the window: no shifted window holds 75% foreground.
  const sim::Print p = Synthetic(144, 144, 48, 48, 48);
  const auto windows = sim::CutWindows(p, sim::FindForeground(p), 80, 80, 4, 1);
  EXPECT_EQ(windows.size(), 1u);
}

TEST(PrintWindows, ShiftAndForegroundShareAreSettings) {
  const sim::Print p = Load("101_1");
  const sim::Foreground fg = sim::FindForeground(p);
  // No shift: every draw lands on window 0, which is taken.
  EXPECT_EQ(sim::CutWindows(p, fg, 96, 96, 4, 1, 0).size(), 1u);
  // A larger shift reaches further, and every kept window still lies inside the print.
  const auto wide = sim::CutWindows(p, fg, 96, 96, 4, 1, 60, 0.0);
  ASSERT_EQ(wide.size(), 5u);
  int reach = 0;
  for (const sim::WindowPos& w : wide) {
    reach = std::max({reach, std::abs(w.x - wide[0].x), std::abs(w.y - wide[0].y)});
    EXPECT_TRUE(w.x >= 0 && w.y >= 0 && w.x + 96 <= p.width && w.y + 96 <= p.height);
  }
  EXPECT_GT(reach, sim::kMaxShift);
  // A window is kept only with the asked share of foreground.
  for (const double share : {0.5, 0.9}) {
    const auto kept = sim::CutWindows(p, fg, 96, 96, 4, 1, sim::kMaxShift, share);
    for (std::size_t i = 1; i < kept.size(); ++i) EXPECT_GE(sim::ForegroundShare(fg, kept[i], 96, 96), share);
  }
}

TEST(PrintFiles, BundledNamesAndBadFiles) {
  for (const char* name : {"101_1", "101_5", "102_3", "108_1", "109_5", "110_1"})
    EXPECT_FALSE(sim::BundledPrintPath(name).empty()) << name;
  for (const char* name : {"109_1", "111_1", "101_6", "101", "_1", "101_", "../101_1", "101_1.bmp", ""})
    EXPECT_TRUE(sim::BundledPrintPath(name).empty()) << name;
  // Both sets have a finger 101; the name means the capacitive DB3_B print, fingers DB3_B lacks come from DB4_B.
  EXPECT_NE(sim::BundledPrintPath("101_1").find("fvc2002-db3b"), std::string::npos);
  EXPECT_NE(sim::BundledPrintPath("109_5").find("fvc2000-db4b"), std::string::npos);
  EXPECT_EQ(Load("110_1").width, 240);

  // A truncated print is refused and the previous contents stay.
  const std::string good = sim::BundledPrintPath("101_2");
  std::ifstream in(good, std::ios::binary);
  Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(bytes.size(), 1000u);
  const std::string cut = ::testing::TempDir() + "print_window_cut.bmp";
  {
    std::ofstream out(cut, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size() - 500));
  }
  sim::Print kept = Synthetic(24, 24, 0, 0, 24, "kept");
  std::string error;
  EXPECT_FALSE(sim::LoadPrint(cut, kept, error));
  EXPECT_NE(error.find("print_window_cut.bmp"), std::string::npos) << error;
  EXPECT_EQ(kept.name, "kept");
  EXPECT_EQ(kept.width, 24);
  EXPECT_FALSE(sim::LoadPrint(::testing::TempDir() + "no_such_print.bmp", kept, error));
  std::remove(cut.c_str());

  // Empty images (the headers of an 8-bit BMP, no rows) are refused and the previous contents stay.
  for (const auto& [width, height] : {std::pair{0, 5}, std::pair{5, 0}, std::pair{0, 0}}) {
    SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
    Bytes empty(1078, 0);
    const auto put32 = [&](std::size_t at, std::uint32_t v) {
      for (int i = 0; i < 4; ++i) empty[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    empty[0] = 'B';
    empty[1] = 'M';
    put32(2, 1078);
    put32(10, 1078);
    put32(14, 40);
    put32(18, static_cast<std::uint32_t>(width));
    put32(22, static_cast<std::uint32_t>(height));
    empty[26] = 1;
    empty[28] = 8;
    const std::string path = ::testing::TempDir() + "print_window_empty.bmp";
    {
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(empty.data()), static_cast<std::streamsize>(empty.size()));
    }
    error.clear();
    EXPECT_FALSE(sim::LoadPrint(path, kept, error));
    EXPECT_NE(error.find("print_window_empty.bmp"), std::string::npos) << error;
    EXPECT_EQ(kept.name, "kept");
    EXPECT_EQ(kept.width, 24);
    std::remove(path.c_str());
  }

  const sim::Print p = Load("102_4");
  EXPECT_EQ(p.name, "102_4.bmp");
  EXPECT_EQ(p.width, 300);
  EXPECT_EQ(p.height, 300);
}

std::uint8_t Status(sim::Controller& c, std::uint8_t command, const Bytes& payload) {
  const sim::Outcome o = c.exchange(sim::BuildRequest(command, payload));
  return o.reply && o.reply->size() >= 4 ? (*o.reply)[3] : 0xFF;
}

TEST(PrintTouch, AWindowIsTheImageTheScanReadsBack) {
  const sim::Print p = Load("101_1");
  const auto windows = sim::CutWindows(p, sim::FindForeground(p), 80, 128, 0, 1);
  ASSERT_EQ(windows.size(), 1u);
  const Bytes window = vxprint::CutWindow(p.view(), vxprint::WindowSpec::At(windows[0].x, windows[0].y, 80, 128));
  ASSERT_EQ(window.size(), 80u * 128u);
  // Row 7 of the window is row y + 7 of the print from column x.
  EXPECT_TRUE(std::equal(window.begin() + 7 * 80, window.begin() + 8 * 80,
                         p.pixels.begin() + (windows[0].y + 7) * p.width + windows[0].x));

  sim::Controller c;
  c.setSensorSize(80, 128);
  ASSERT_TRUE(c.touch({window, {}}));
  // The scan mode fills the image memory from the touch; the driver then reads 80 x 128 bytes at 0x3400.
  EXPECT_EQ(Status(c, 0x87, {0, 1, sim::kModeScanImage}), sim::status::kOk);
  const sim::Outcome read = c.exchange(sim::BuildRequest(0x8B, Bytes{0x34, 0x00, 0x28, 0x00}));
  ASSERT_TRUE(read.reply);
  ASSERT_EQ(read.reply->size(), window.size() + 5);
  EXPECT_EQ((*read.reply)[3], sim::status::kOk);
  EXPECT_TRUE(std::equal(window.begin(), window.end(), read.reply->begin() + 4));
}

}  // namespace

}  // namespace print_window_test
