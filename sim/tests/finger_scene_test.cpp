// The finger scene: where the print lies under the window over time, contact, and the frame
// timing of the simulated chip on the platform clock.
#include "sim/finger_scene.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/testing.h"
#include "sim/sensor_chip.h"

namespace finger_scene_test {

namespace {

using Bytes = std::vector<std::uint8_t>;

// 20 x 30 print whose pixel (x, y) is x + 8y (so a window shows where it lies).
sim::FingerScene Ramp() {
  Bytes p(20 * 30);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 20; ++x) p[y * 20 + x] = static_cast<std::uint8_t>(x + 8 * y);
  return sim::FingerScene(p, 20, 30);
}

TEST(FingerSceneTest, SegmentsStopsAndJumpsMoveTheWindow) {
  sim::FingerScene scene = Ramp();
  scene.setOrigin(2, 1);
  scene.moveFrom(10, 0, 0.5);  // 0.5 row per ms from 10 ms
  scene.moveFrom(20, 0, 0);    // stop at 20 ms
  scene.jumpAt(30, 3, -2);
  struct Row {
    std::uint64_t t;
    int x, y;
  };
  for (const Row& row : {Row{0, 2, 1}, Row{10, 2, 1}, Row{14, 2, 3}, Row{20, 2, 6}, Row{29, 2, 6}, Row{30, 5, 4}}) {
    int x = 0, y = 0;
    scene.offsetAt(row.t, &x, &y);
    EXPECT_EQ(x, row.x) << row.t;
    EXPECT_EQ(y, row.y) << row.t;
    const Bytes w = scene.window(3, 2, row.t);
    EXPECT_EQ(w[0], row.x + 8 * row.y);
    EXPECT_EQ(w[5], row.x + 2 + 8 * (row.y + 1));
  }
}

// Slides down the ramp from row 1 to row 9 at 0.5 row per ms, landing at 10 ms: where the window
// lies and when the finger is on, plain, with a stop and with a jump.
TEST(FingerSceneTest, SlidesLandMoveStopJumpAndLift) {
  struct Probe {
    std::uint64_t t;
    int y;  // -1: not touching
  };
  struct Case {
    const char* name;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> stops;
    std::uint64_t jumpAfterMs;
    double jumpRows;
    std::vector<Probe> probes;
  };
  const Case cases[] = {
      {"plain", {}, 0, 0, {{9, -1}, {10, 1}, {14, 3}, {25, 8}, {26, -1}}},
      {"a stop of 6 ms from 4 ms", {{4, 6}}, 0, 0, {{14, 3}, {19, 3}, {22, 4}, {31, 8}, {32, -1}}},
      {"a jump of 4 rows at 4 ms", {}, 4, 4, {{13, 2}, {14, 7}, {17, 8}, {18, -1}}},
  };
  const Bytes ramp = Ramp().window(20, 30, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::Slide slide;
    slide.col = 2;
    slide.startRow = 1;
    slide.endRow = 9;
    slide.speed = 0.5;
    slide.landMs = 10;
    slide.stops = c.stops;
    slide.jumpAfterMs = c.jumpAfterMs;
    slide.jumpRows = c.jumpRows;
    const sim::FingerScene scene = sim::SlideScene(ramp, 20, 30, slide);
    for (const Probe& p : c.probes) {
      EXPECT_EQ(scene.touching(p.t), p.y >= 0) << p.t;
      if (p.y < 0) continue;
      EXPECT_EQ(scene.window(1, 1, p.t)[0], 2 + 8 * p.y) << p.t;
    }
  }
}

TEST(FingerSceneTest, SlidesThatCannotHappenAreRefused) {
  struct Case {
    const char* name;
    double speed, endRow, jumpRows;
  };
  for (const Case& c :
       {Case{"no speed", 0, 9, 0}, Case{"backwards", -0.5, 9, 0}, Case{"ends before it starts", 0.5, 0, 0},
        Case{"jump past the end", 0.5, 9, 9}, Case{"jump upwards", 0.5, 9, -2}}) {
    SCOPED_TRACE(c.name);
    sim::Slide slide;
    slide.startRow = 1;
    slide.endRow = c.endRow;
    slide.speed = c.speed;
    slide.jumpRows = c.jumpRows;
    EXPECT_THROW(sim::SlideScene(Bytes(20 * 30), 20, 30, slide), std::invalid_argument);
  }
}

TEST(FingerSceneTest, NoContactAndOutsideThePrintRead255) {
  sim::FingerScene scene = Ramp();
  scene.setContact(5, 8);
  EXPECT_EQ(scene.window(4, 4, 4), Bytes(16, 255));
  EXPECT_EQ(scene.window(4, 4, 8), Bytes(16, 255));
  EXPECT_EQ(scene.window(2, 1, 5), (Bytes{0, 1}));
  scene.setOrigin(19, -1);  // one column and no row above the top stay in the print
  const Bytes w = scene.window(2, 2, 6);
  EXPECT_EQ(w, (Bytes{255, 255, 19, 255}));
  EXPECT_THROW(sim::FingerScene(Bytes(10), 4, 4), std::invalid_argument);
}

// Each scheduled touch places the print at its own origin and drifts from there; between touches,
// before and after them the sensor is blank, whatever the contact setting says.
TEST(FingerSceneTest, TouchScheduleDecidesContactAndPlacement) {
  sim::FingerScene scene = Ramp();
  scene.setOrigin(9, 9);
  scene.moveFrom(0, 1, 1);
  scene.addTouch({4, 2, 100, 150, 0.1, 0});  // drifts one column per 10 ms
  scene.addTouch({1, 5, 20, 60});            // added later, earlier in time
  struct Row {
    std::uint64_t t;
    int touch;
    int x, y;
  };
  for (const Row& row : {Row{0, -1, 1, 5}, Row{20, 0, 1, 5}, Row{59, 0, 1, 5}, Row{60, -1, 1, 5}, Row{99, -1, 1, 5},
                         Row{100, 1, 4, 2}, Row{125, 1, 6, 2}, Row{149, 1, 8, 2}, Row{150, -1, 1, 5}}) {
    EXPECT_EQ(scene.touchAt(row.t), row.touch) << row.t;
    EXPECT_EQ(scene.touching(row.t), row.touch >= 0) << row.t;
    int x = 0, y = 0;
    scene.offsetAt(row.t, &x, &y);
    EXPECT_EQ(x, row.x) << row.t;
    EXPECT_EQ(y, row.y) << row.t;
    const Bytes w = scene.window(2, 1, row.t);
    if (row.touch < 0) {
      EXPECT_EQ(w, Bytes(2, 255)) << row.t;
    } else {
      EXPECT_EQ(w, (Bytes{static_cast<std::uint8_t>(x + 8 * y), static_cast<std::uint8_t>(x + 1 + 8 * y)})) << row.t;
    }
  }
}

TEST(FingerSceneTest, OverlappingOrEmptyTouchesAreRefused) {
  sim::FingerScene scene = Ramp();
  scene.addTouch({0, 0, 10, 20});
  EXPECT_THROW(scene.addTouch({0, 0, 15, 30}), std::invalid_argument);
  EXPECT_THROW(scene.addTouch({0, 0, 0, 11}), std::invalid_argument);
  EXPECT_THROW(scene.addTouch({0, 0, 30, 30}), std::invalid_argument);
  scene.addTouch({0, 0, 20, 25});  // lifted at 20, so down again at 20 is fine
  EXPECT_EQ(scene.touchAt(19), 0);
  EXPECT_EQ(scene.touchAt(20), 1);
  EXPECT_EQ(scene.touchAt(30), -1);
}

// With timing on, imageRead takes the scan time and shows the window at its end; bursts take
// their bytes at the SPI clock.
TEST(FingerSceneTest, ChipFramesFollowThePlatformClock) {
  plat::clock::useVirtual(0);
  sim::SensorChip chip(9);
  sim::FingerScene scene = Ramp();
  scene.moveFrom(0, 0, 0.5);
  chip.setScene(&scene);
  chip.setWindow(4, 4);
  Bytes frame(16);
  std::vector<Bytes> frames;
  const std::uint64_t taken = plat::clock::runClocked(
      [&] {
        for (std::uint32_t i = 0; i < 3; ++i) {
          chip.imageRead(frame.data(), i);
          frames.push_back(frame);
        }
      },
      1000);
  EXPECT_EQ(taken, 30u);
  for (std::size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(frames[i][0], 8 * 5 * (i + 1)) << i;
  // 2,500 bytes at 1 MHz: 20 ms.
  chip.setChipType(5);
  chip.setFrameTiming(10, 1000000);
  Bytes burst(2506, 0);
  burst[0] = 0x06, burst[1] = 0xF9, burst[2] = 0x9A, burst[3] = 0x05, burst[4] = 0x04, burst[5] = 0xE1;
  const std::uint64_t burstMs =
      plat::clock::runClocked([&] { EXPECT_EQ(chip.spiWriteRead(burst.data(), burst.data(), 2506), 0); }, 1000);
  EXPECT_EQ(burstMs, 20u);
  chip.setTiming(false);
  const std::uint64_t untimed = plat::clock::runClocked([&] { chip.imageRead(frame.data(), 0); }, 1000);
  EXPECT_EQ(untimed, 0u);
  plat::clock::useReal();
}

}  // namespace

}  // namespace finger_scene_test
