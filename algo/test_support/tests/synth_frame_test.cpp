// Synthetic sensor frames: the same options give the same frame; the finger area, ridges,
// noise and saturated blocks land where the options put them.
#include <algorithm>
#include <cstdint>

#include "test_support/vx_synth.h"
#include "test_support/vx_test.h"

namespace synth_frame_test {

namespace {

using vxtest::SynthFingerFrame;
using vxtest::SynthFrameOptions;

TEST(SynthFrameTest, RidgesInsideTheFingerAreaOverWhiteBackground) {
  SynthFrameOptions o;
  o.rows = 40;
  o.cols = 196;
  o.halfRows = 0.45;
  o.halfCols = 0.3;
  const auto f = SynthFingerFrame(o);
  ASSERT_EQ(f.rows, 40);
  ASSERT_EQ(f.cols, 196);
  EXPECT_EQ(f.at(0, 0), 255);
  EXPECT_EQ(f.at(20, 10), 255);  // left of the ellipse
  int32_t dark = 0, light = 0;
  for (int32_t c = 70; c < 126; ++c) {
    EXPECT_LE(f.at(20, c), 250);
    dark += f.at(20, c) < 80;
    light += f.at(20, c) > 160;
  }
  EXPECT_GT(dark, 5);
  EXPECT_GT(light, 5);
  EXPECT_EQ(SynthFingerFrame(o), f);
}

TEST(SynthFrameTest, NoiseAndSaturatedBlocks) {
  SynthFrameOptions o;
  o.noise = 12.0;
  o.seed = 7;
  o.saturated = {{10, 20, 3, 4}, {94, 94, 5, 5}};
  const auto f = SynthFingerFrame(o);
  EXPECT_EQ(SynthFingerFrame(o), f);
  for (int32_t r = 10; r < 13; ++r)
    for (int32_t c = 20; c < 24; ++c) EXPECT_EQ(f.at(r, c), 255);
  EXPECT_EQ(f.at(95, 95), 255);
  SynthFrameOptions clean = o;
  clean.noise = 0.0;
  clean.saturated.clear();
  const auto g = SynthFingerFrame(clean);
  int32_t differ = 0;
  for (size_t i = 0; i < f.data.size(); ++i) differ += f.data[i] != g.data[i];
  EXPECT_GT(differ, 4000);
  o.seed = 8;
  EXPECT_NE(SynthFingerFrame(o), f);
}

}  // namespace

}  // namespace synth_frame_test
