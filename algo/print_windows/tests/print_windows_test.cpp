// The print-window cutter on hand-made prints: a straight window is the print's pixels (rows read
// with the print's stride), a turned one samples bilinearly with the edges clamped, the grid lists
// the windows inside the print row by row.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "print_windows/vx_print_windows.h"

namespace print_windows_test {

namespace {

using vxprint::CutWindow;
using vxprint::WindowAt;
using vxprint::WindowSpec;

// A width x height print whose rows lie `stride` bytes apart, pixel (x, y) = f(x, y); the padding holds 255.
struct Print {
  int32_t width, height, stride;
  std::vector<uint8_t> bytes;
  template <class F>
  Print(int32_t w, int32_t h, int32_t s, F f) : width(w), height(h), stride(s), bytes(static_cast<size_t>(s) * h, 255) {
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) bytes[static_cast<size_t>(y) * s + x] = static_cast<uint8_t>(f(x, y));
  }
  vxprint::PrintView view() const { return {bytes.data(), width, height, stride}; }
};

TEST(PrintWindowCutter, AStraightWindowIsThePrintsPixels) {
  const Print p(30, 20, 37, [](int x, int y) { return x * 7 + y * 11; });
  const std::vector<uint8_t> w = CutWindow(p.view(), WindowSpec::At(4, 3, 9, 5));
  ASSERT_EQ(w.size(), 45u);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 9; ++x)
      EXPECT_EQ(w[y * 9 + x], static_cast<uint8_t>((4 + x) * 7 + (3 + y) * 11)) << x << "," << y;
  // The whole print, odd sizes: the centre form of the same window.
  EXPECT_EQ(CutWindow(p.view(), WindowSpec::Centred(15.0f, 10.0f, 30, 20)),
            CutWindow(p.view(), WindowSpec::At(0, 0, 30, 20)));
  EXPECT_EQ(CutWindow(p.view(), WindowSpec::Centred(4 + 4.5f, 3 + 2.5f, 9, 5)), w);
}

TEST(PrintWindowCutter, BetweenPixelsAndTurnedTheSamplesAreBilinear) {
  const Print ramp(40, 40, 40, [](int x, int) { return 2 * x; });
  // Half a pixel to the right: each sample midway between two columns.
  const std::vector<uint8_t> half = CutWindow(ramp.view(), WindowSpec::Centred(10.5f + 4, 20, 8, 6));
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 8; ++x) EXPECT_EQ(half[y * 8 + x], 2 * (10 + x) + 1) << x << "," << y;
  // A quarter turn: the columns of the print become the rows of the window (x = cx - dy).
  const std::vector<uint8_t> turned = CutWindow(ramp.view(), WindowSpec::Centred(20, 20, 8, 6, 90));
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 8; ++x) EXPECT_EQ(turned[y * 8 + x], 2 * (20 - (y - 3))) << x << "," << y;
}

TEST(PrintWindowCutter, PastTheEdgesTheBorderPixelsRepeat) {
  const Print p(10, 8, 10, [](int x, int y) { return 10 * x + y; });
  const std::vector<uint8_t> w = CutWindow(p.view(), WindowSpec::At(-3, 6, 5, 4));  // 3 left of, 2 below the print
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 5; ++x) {
      const int px = x - 3 < 0 ? 0 : x - 3, py = 6 + y > 7 ? 7 : 6 + y;
      EXPECT_EQ(w[y * 5 + x], 10 * px + py) << x << "," << y;
    }
}

TEST(PrintWindowCutter, NothingToCutGivesNothing) {
  const Print p(10, 8, 10, [](int, int) { return 1; });
  EXPECT_TRUE(CutWindow(p.view(), WindowSpec::At(0, 0, 0, 4)).empty());
  EXPECT_TRUE(CutWindow(p.view(), WindowSpec::At(0, 0, 4, -1)).empty());
  EXPECT_TRUE(CutWindow({nullptr, 10, 8, 10}, WindowSpec::At(0, 0, 4, 4)).empty());
  EXPECT_TRUE(CutWindow({p.bytes.data(), 0, 8, 10}, WindowSpec::At(0, 0, 4, 4)).empty());
}

TEST(PrintWindowCutter, TheGridListsTheWindowsInsideRowByRow) {
  const std::vector<WindowAt> grid = vxprint::GridWindows(40, 30, 16, 12, 10);
  const std::vector<WindowAt> want = {{0, 0}, {10, 0}, {20, 0}, {0, 10}, {10, 10}, {20, 10}};
  EXPECT_EQ(grid, want);
  EXPECT_EQ(vxprint::GridWindows(40, 30, 40, 30, 16), (std::vector<WindowAt>{{0, 0}}));
  EXPECT_TRUE(vxprint::GridWindows(40, 30, 41, 30, 16).empty());
  EXPECT_TRUE(vxprint::GridWindows(40, 30, 16, 12, 0).empty());
}

}  // namespace

}  // namespace print_windows_test
