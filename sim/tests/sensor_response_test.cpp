// The simulated sensor's response: prints in its range come through untouched, brighter prints are brought into it,
// and the fixed pattern marks the same pixels of every frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "image/vx_bmp.h"
#include "sim/print_window.h"
#include "sim/sensor_response.h"

namespace sensor_response_test {

namespace {

using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

// The file's own pixels, read with the library's reader and nothing else.
Bytes FilePixels(const std::string& path, int& width, int& height) {
  VxImage* image = VxLoadBmp8u(path.c_str());
  if (image == nullptr) return {};
  width = image->width;
  height = image->height;
  Bytes out(static_cast<std::size_t>(width) * height);
  for (int y = 0; y < height; ++y)
    std::copy_n(image->imageData + static_cast<std::size_t>(y) * image->widthStep, width,
                out.begin() + static_cast<std::ptrdiff_t>(y) * width);
  VxReleaseImage(&image);
  return out;
}

std::vector<std::string> BundledPrints(const char* set) {
  std::vector<std::string> out;
  for (const char* folder : {SIM_PRINTS_DIR, SIM_LIBRARY_PRINTS_DIR}) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(fs::path(folder) / set, ec))
      if (e.path().extension() == ".bmp") out.push_back(e.path().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(SensorTone, EveryBundledCapacitivePrintComesOutByteForByte) {
  const auto paths = BundledPrints("fvc2002-db3b");
  ASSERT_GE(paths.size(), 28u);  // 8 here, 20 in the library's test data
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    int w = 0, h = 0;
    const Bytes raw = FilePixels(path, w, h);
    ASSERT_FALSE(raw.empty());
    sim::Print p;
    std::string error;
    ASSERT_TRUE(sim::LoadPrint(path, p, error)) << error;
    EXPECT_EQ(p.width, w);
    EXPECT_EQ(p.height, h);
    EXPECT_TRUE(p.pixels == raw);
  }
}

TEST(SensorTone, BrighterPrintsAreBroughtIntoTheWorkingRange) {
  const auto paths = BundledPrints("fvc2000-db4b");
  ASSERT_GE(paths.size(), 3u);
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    int w = 0, h = 0;
    const Bytes raw = FilePixels(path, w, h);
    sim::Print p;
    std::string error;
    ASSERT_TRUE(sim::LoadPrint(path, p, error)) << error;
    ASSERT_EQ(p.pixels.size(), raw.size());
    // The file's valleys are saturated white; the rendering keeps the finger in 0..250 and the rest at 255.
    sim::Print file = p;
    file.pixels = raw;
    const sim::Foreground fg = sim::FindForeground(file);
    EXPECT_FALSE(sim::InSensorRange(file, fg));
    std::size_t finger = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const std::size_t i = static_cast<std::size_t>(y) * w + x;
        if (!fg.at(x, y)) {
          EXPECT_EQ(p.pixels[i], sim::kEmptySensorLevel);
          continue;
        }
        ++finger;
        EXPECT_LE(p.pixels[i], sim::kFingerLevelMax);
        EXPECT_LE(p.pixels[i], raw[i]);  // darker or equal, never brighter
      }
    EXPECT_GT(finger, p.pixels.size() / 4);
    EXPECT_TRUE(sim::InSensorRange(p, sim::FindForeground(p)));
  }
}

TEST(SensorTone, HandWorkedLevels) {
  // A textured square (2-pixel checkerboard of 60 and the given bright level) on a flat field of 255: 12 x 12
  // blocks, the square covering blocks 2..7 x 2..7.
  struct Case {
    const char* name;
    std::uint8_t bright;
    bool changed;
    std::uint8_t dark, light, field;  // after rendering
  } cases[] = {
      // 60 x 250 / 255 = 58.8 -> 59; 255 -> 250; the field is background: the empty sensor.
      {"saturated valleys", 255, true, 59, 250, 255},
      // Brightest 251: 60 x 250 / 251 = 59.76 -> 60; 251 -> 250.
      {"one level over", 251, true, 60, 250, 255},
      // Brightest 250 lies in range: nothing changes, the field keeps its 255.
      {"in range", 250, false, 60, 250, 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::Print p;
    p.name = "square";
    p.width = p.height = 120;
    p.pixels.assign(120u * 120u, 255);
    for (int y = 24; y < 96; ++y)
      for (int x = 24; x < 96; ++x)
        p.pixels[static_cast<std::size_t>(y) * 120 + x] = ((x / 2 + y / 2) % 2) ? c.bright : 60;
    EXPECT_EQ(sim::RenderOnSensor(p), c.changed);
    EXPECT_EQ(p.pixels[48 * 120 + 48], c.dark);   // (48 / 2 + 48 / 2) even: the dark cell
    EXPECT_EQ(p.pixels[48 * 120 + 50], c.light);  // odd: the bright cell
    EXPECT_EQ(p.pixels[5 * 120 + 5], c.field);
  }
  // No foreground at all: nothing to map, nothing changed.
  sim::Print flat;
  flat.width = flat.height = 48;
  flat.pixels.assign(48u * 48u, 255);
  EXPECT_FALSE(sim::RenderOnSensor(flat));
  EXPECT_EQ(flat.pixels.front(), 255);
}

TEST(SensorPattern, TheSameMarksOnEveryFrameAndStrengthAsked) {
  const struct { int width, height; } sizes[] = {{96, 96}, {80, 128}, {40, 196}};
  for (const auto& s : sizes) {
    SCOPED_TRACE(std::to_string(s.width) + "x" + std::to_string(s.height));
    const std::vector<float> marks = sim::FixedPatternMarks(s.width, s.height);
    ASSERT_EQ(marks.size(), static_cast<std::size_t>(s.width) * s.height);
    const auto marked = std::count_if(marks.begin(), marks.end(), [](float m) { return m > 0.5f; });
    // Specks and a scratch: a few percent of the frame, never most of it.
    EXPECT_GT(marked, static_cast<long>(marks.size() / 100));
    EXPECT_LT(marked, static_cast<long>(marks.size() / 10));

    // Two different frames are darkened at the same pixels, by the asked strength.
    Bytes a(marks.size(), 200), b(marks.size());
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(100 + i % 101);
    const Bytes b0 = b;
    ASSERT_TRUE(sim::ApplyFixedPattern(a, s.width, s.height, 1.0));
    ASSERT_TRUE(sim::ApplyFixedPattern(b, s.width, s.height, 0.5));
    for (std::size_t i = 0; i < marks.size(); ++i) {
      if (marks[i] == 1.0f) {
        EXPECT_EQ(a[i], 0) << i;
        EXPECT_EQ(b[i], (b0[i] + 1) / 2) << i;  // half of the level, rounded
      } else if (marks[i] == 0.0f) {
        EXPECT_EQ(a[i], 200) << i;
        EXPECT_EQ(b[i], b0[i]) << i;
      }
    }
    Bytes clean = b0;
    ASSERT_TRUE(sim::ApplyFixedPattern(clean, s.width, s.height, 0.0));
    EXPECT_EQ(clean, b0);
  }
  // A frame of the wrong size is refused and left as it was.
  Bytes wrong(100, 200);
  EXPECT_FALSE(sim::ApplyFixedPattern(wrong, 96, 96, 1.0));
  EXPECT_EQ(wrong, Bytes(100, 200));
  EXPECT_TRUE(sim::FixedPatternMarks(0, 10).empty());
}

}  // namespace

}  // namespace sensor_response_test
