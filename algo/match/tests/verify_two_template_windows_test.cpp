// The two-template comparison on sub-templates extracted from windows of the bundled FVC2002 DB3_B
// prints, in the host's two sensor configurations: a window against itself, against the same
// impression shifted and turned, against other fingers, and against other impressions of the same
// finger.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "state/vx_front_state.h"
#include "match/vx_sub_template.h"
#include "match/tests/extraction_settings.h"
#include "state/vx_match_cfg.h"
#include "match/vx_match_records.h"
#include "match/vx_template_extract.h"
#include "match/vx_verify_two_template.h"
#include "state/vx_quality_cfg.h"
#include "test_support/vx_subtemplate_builder.h"
#include "test_support/vx_test.h"

namespace verify_two_template_windows_test {

namespace {

using vxtest::OwnedSubTemplate;
using vxtest::Plane;
using vxtest::ScopedImageSize;
using vxtest::ScopedSetting;

// One of the host's sensor configurations.
struct Sensor {
  const char* name;
  uint32_t cols, rows;
  uint16_t chip;
  uint8_t mode, farLevel;
  int32_t T;
  float contrThr;
  uint16_t maxFeatures;
  float turn;  // radians for the turned-window case
};
const Sensor kSensors[] = {
    {"96x96", 96, 96, 8, 2, 15, 8, 0.02f, 160, 15.0f * 3.14159265f / 180.0f},
    {"40x196", 40, 196, 9, 4, 14, 7, 0.04f, 200, 5.0f * 3.14159265f / 180.0f},
};

class WindowMatchTest : public vxtest::AlgoTest, public ::testing::WithParamInterface<Sensor> {
 protected:
  vxtest::ExtractionSettings settings_{GetParam().chip, GetParam().mode, GetParam().contrThr, GetParam().maxFeatures};
  ScopedSetting<uint8_t> far_{VxCfgFarLevel, VxCfgSetFarLevel, GetParam().farLevel};
  ScopedSetting<uint8_t> foreign_{VxCfgForeignBodyAttackEn, VxCfgSetForeignBodyAttackEn, 1};
  ScopedSetting<uint8_t> classifier_{VxCfgClassifierOn, VxCfgSetClassifierOn, 1};
  ScopedSetting<uint8_t> alt_{VxCfgAltMatcherEn, VxCfgSetAltMatcherEn, 0};
  ScopedSetting<int32_t> flow_{VxAlgFlow, VxSetAlgFlow, 2};
  ScopedImageSize size_{GetParam().cols, GetParam().rows};
  uint16_t savedIc_ = VxGetIcInfo();

  void SetUp() override {
    vxtest::AlgoTest::SetUp();
    VxSetIcInfo(GetParam().chip);
  }
  void TearDown() override {
    VxSetIcInfo(savedIc_);
    VxSetLastFeatureNum(0, 0);
    VxClearMatchDetail(&gMatchDetail);
    vxtest::AlgoTest::TearDown();
  }

  // The sub-template of a frame of the configured size (extraction works on a copy).
  OwnedSubTemplate Extract(const Plane<uint8_t>& frame) {
    OwnedSubTemplate t;
    EXPECT_EQ(VxInitSubTemplate(t.get()), 0);
    Plane<uint8_t> work = frame;
    const int32_t ret = VxGetTemplate(work.ptr(), t.get(), nullptr);
    EXPECT_EQ(ret, 0);
    return t;
  }
  int32_t Compare(const ST_SubTemplate* sample, const ST_SubTemplate* tmpl, ST_HMatrix* H) {
    return VxVerifyTwoTemplate(sample, tmpl, H, 1, 0);
  }
};

const Plane<uint8_t>& Print(int finger, int impression) {
  static std::vector<std::pair<std::string, Plane<uint8_t>>> cache;
  const std::string name =
      "fingerprints/fvc2002-db3b/" + std::to_string(finger) + "_" + std::to_string(impression) + ".bmp";
  for (const auto& [n, p] : cache)
    if (n == name) return p;
  cache.emplace_back(name, vxtest::LoadFingerprint(name));
  return cache.back().second;
}

// The window of rows x cols whose pixel (x, y) is the print at pose(x, y) + (left, top), bilinear
// (a pose of null is the plain cut).
Plane<uint8_t> Window(const Plane<uint8_t>& print, int32_t left, int32_t top, int32_t cols, int32_t rows,
                      const ST_HMatrix* pose = nullptr) {
  Plane<uint8_t> w(rows, cols);
  for (int32_t y = 0; y < rows; ++y)
    for (int32_t x = 0; x < cols; ++x) {
      double px = x, py = y;
      if (pose != nullptr) {
        px = pose->m[0] * x + pose->m[1] * y + pose->m[2];
        py = pose->m[3] * x + pose->m[4] * y + pose->m[5];
      }
      px += left;
      py += top;
      const int32_t x0 = std::clamp(static_cast<int32_t>(std::floor(px)), 0, print.cols - 2);
      const int32_t y0 = std::clamp(static_cast<int32_t>(std::floor(py)), 0, print.rows - 2);
      const double fx = std::clamp(px - x0, 0.0, 1.0), fy = std::clamp(py - y0, 0.0, 1.0);
      const double v = (1 - fy) * ((1 - fx) * print.at(y0, x0) + fx * print.at(y0, x0 + 1)) +
                       fy * ((1 - fx) * print.at(y0 + 1, x0) + fx * print.at(y0 + 1, x0 + 1));
      w.at(y, x) = static_cast<uint8_t>(std::lround(v));
    }
  return w;
}

// The pose turning a window by angle about its centre, then shifting it by (tx, ty).
ST_HMatrix TurnAboutCentre(float angle, float tx, float ty, uint32_t cols, uint32_t rows) {
  const float c = std::cos(angle), s = std::sin(angle);
  const float cx = (static_cast<float>(cols) - 1) / 2, cy = (static_cast<float>(rows) - 1) / 2;
  return ST_HMatrix{{c, -s, cx - c * cx + s * cy + tx, s, c, cy - s * cx - c * cy + ty, 0, 0, 1}, angle};
}

// Genuine pairs at or above T out of 8 (see the genuine-pairs test).
constexpr int kGenuineFloor96 = 4;
constexpr int kGenuineFloor40 = 1;

int32_t CentreLeft(const Sensor& s) { return 150 - static_cast<int32_t>(s.cols) / 2; }
int32_t CentreTop(const Sensor& s) { return 150 - static_cast<int32_t>(s.rows) / 2; }

TEST_P(WindowMatchTest, WindowAgainstItselfTakesTheNearPathWithAnIdentityPose) {
  const Sensor& s = GetParam();
  const Plane<uint8_t> w = Window(Print(101, 1), CentreLeft(s), CentreTop(s), s.cols, s.rows);
  OwnedSubTemplate a = Extract(w), b = Extract(w);
  ST_HMatrix H{};
  const int32_t score = Compare(a.get(), b.get(), &H);
  EXPECT_GE(score, s.T);
  EXPECT_EQ(score, static_cast<int32_t>(gMatchDetail.matchNum));  // m kept: no binary scoring, no recall
  EXPECT_EQ(gVeltMachInfo.recallEn, 0);
  EXPECT_NEAR(H.angle, 0.0f, 1e-3f);
  EXPECT_NEAR(H.m[2], 0.0f, 0.05f);
  EXPECT_NEAR(H.m[5], 0.0f, 0.05f);
}

TEST_P(WindowMatchTest, ShiftedAndTurnedWindowScoresAndThePoseRecoversTheTransform) {
  const Sensor& s = GetParam();
  const Plane<uint8_t>& print = Print(101, 1);
  const Plane<uint8_t> w = Window(print, CentreLeft(s), CentreTop(s), s.cols, s.rows);
  // The sample's pixel (x, y) shows the template window's point A(x, y).
  const ST_HMatrix A = TurnAboutCentre(s.turn, 7.0f, 4.0f, s.cols, s.rows);
  const Plane<uint8_t> moved = Window(print, CentreLeft(s), CentreTop(s), s.cols, s.rows, &A);
  OwnedSubTemplate tmpl = Extract(w), sample = Extract(moved);
  ST_HMatrix H{};
  const int32_t score = Compare(sample.get(), tmpl.get(), &H);
  EXPECT_GE(score, s.T);
  EXPECT_NEAR(H.angle, s.turn, 0.05f);
  // The pose carries sample points where A does, within 1.5 pixels over the window's corners.
  for (float x : {0.0f, static_cast<float>(s.cols - 1)})
    for (float y : {0.0f, static_cast<float>(s.rows - 1)}) {
      EXPECT_NEAR(H.m[0] * x + H.m[1] * y + H.m[2], A.m[0] * x + A.m[1] * y + A.m[2], 1.5f) << x << "," << y;
      EXPECT_NEAR(H.m[3] * x + H.m[4] * y + H.m[5], A.m[3] * x + A.m[4] * y + A.m[5], 1.5f) << x << "," << y;
    }
}

// Centre windows of every bundled impression of fingers 101-104 (three each) and 105-108 (one).
struct Impression {
  int finger, impression;
};
std::vector<Impression> AllImpressions() {
  std::vector<Impression> out;
  for (int f = 101; f <= 104; ++f)
    for (int i = 1; i <= 3; ++i) out.push_back({f, i});
  for (int f = 105; f <= 108; ++f) out.push_back({f, 1});
  return out;
}

TEST_P(WindowMatchTest, ImpostorPairsScoreBelowT) {
  const Sensor& s = GetParam();
  const std::vector<Impression> all = AllImpressions();
  std::vector<OwnedSubTemplate> subs;
  for (const Impression& im : all)
    subs.push_back(Extract(Window(Print(im.finger, im.impression), CentreLeft(s), CentreTop(s), s.cols, s.rows)));
  int pairs = 0;
  std::vector<std::string> above;
  for (size_t i = 0; i < all.size(); ++i)
    for (size_t j = 0; j < all.size(); ++j) {
      if (all[i].finger == all[j].finger || (all[i].impression != 1 && all[j].impression != 1)) continue;
      ST_HMatrix H{};
      const int32_t score = Compare(subs[i].get(), subs[j].get(), &H);
      ++pairs;
      if (score >= s.T)
        above.push_back(std::to_string(all[i].finger) + "_" + std::to_string(all[i].impression) + " vs " +
                        std::to_string(all[j].finger) + "_" + std::to_string(all[j].impression) + ": " +
                        std::to_string(score));
    }
  EXPECT_GE(pairs, 40);
  std::string list;
  for (const std::string& a : above) list += a + "\n";
  EXPECT_TRUE(above.empty()) << list;
}

// Displacement (dx, dy) of impressions 2 and 3 against impression 1 of the same finger: the point
// (x, y) of impression 1 lies at (x + dx, y + dy) of the other. Found once by correlating the
// whole images (4-pixel steps) and fixed here.
struct Genuine {
  int finger, impression, dx, dy;
};
const Genuine kGenuine[] = {{101, 2, 0, -4}, {101, 3, 0, 0}, {102, 2, 0, 0},  {102, 3, 0, -4},
                            {103, 2, 0, -4}, {103, 3, 0, 4}, {104, 2, 0, 44}, {104, 3, 0, 4}};

TEST_P(WindowMatchTest, GenuinePairsOfOtherImpressionsKeepTheirRecordedShare) {
  const Sensor& s = GetParam();
  int accepted = 0;
  std::string scores;
  for (const Genuine& g : kGenuine) {
    OwnedSubTemplate tmpl = Extract(Window(Print(g.finger, 1), CentreLeft(s), CentreTop(s), s.cols, s.rows));
    OwnedSubTemplate sample =
        Extract(Window(Print(g.finger, g.impression), CentreLeft(s) + g.dx, CentreTop(s) + g.dy, s.cols, s.rows));
    ST_HMatrix H{};
    const int32_t score = Compare(sample.get(), tmpl.get(), &H);
    accepted += score >= s.T;
    scores += std::to_string(g.finger) + "_" + std::to_string(g.impression) + ": " + std::to_string(score) + "  ";
  }
  // The share measured when the matcher was written; a lower share is a loss of accuracy.
  const int floor = s.cols == 96 ? kGenuineFloor96 : kGenuineFloor40;
  EXPECT_GE(accepted, floor) << scores;
  std::printf("genuine %s: %d of 8 at or above T = %d (%s)\n", s.name, accepted, s.T, scores.c_str());
}

INSTANTIATE_TEST_SUITE_P(HostSensors, WindowMatchTest, ::testing::ValuesIn(kSensors),
                         [](const ::testing::TestParamInfo<Sensor>& info) {
                           return std::string(info.param.cols == 96 ? "Square96" : "Strip40x196");
                         });

}  // namespace

}  // namespace verify_two_template_windows_test
