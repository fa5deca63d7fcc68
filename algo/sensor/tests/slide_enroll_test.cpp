// Slide enrollment: slides of real prints over the simulated 40 x 196 sensor on the virtual clock,
// through velt_Enroll's slide modes, and the shared steps on their own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "sensor/tests/flow_rig.h"
#include "front/vx_config.h"
#include "front/vx_enroll_image.h"
#include "state/vx_front_state.h"
#include "front/vx_enroll_results.h"
#include "front/vx_enroll_template.h"
#include "front/vx_image_list.h"
#include "front/vx_resources.h"
#include "front/vx_setters.h"
#include "front/vx_template_store.h"
#include "image/vx_alloc.h"
#include "image/vx_test_hooks.h"
#include "net/vx_nonfinger_mlp.h"
#include "quality/vx_frame_checks.h"
#include "front/vx_image_measures.h"
#include "quality/vx_quality_wrappers.h"
#include "platform/testing.h"
#include "quality/vx_preprocess.h"
#include "sensor/vx_enroll_flow.h"
#include "sensor/vx_frame_intake.h"
#include "sensor/vx_identify_flow.h"
#include "sensor/vx_identify_result.h"
#include "state/vx_sensor.h"
#include "sensor/vx_sensor_slide.h"
#include "sensor/vx_slide_enroll.h"
#include "sensor/vx_slide_steps.h"
#include "state/vx_sensor_cmd.h"
#include "sensor/vx_sensor_read.h"
#include "sim/finger_scene.h"
#include "sim/sensor_chip.h"
#include "sim/sensor_hooks.h"

namespace slide_enroll_test {

namespace {

using sensortest::Frame;

// A slide of a bundled print (sim::Slide), by default finger 101 at column 160 from row 20 to 80 at
// 0.5 pixel/ms, landing at 15 ms.
struct Slide : sim::Slide {
  std::string print = "101_1";
  Slide() {
    col = 160;
    startRow = 20;
    endRow = 80;
    speed = 0.5;
    landMs = 15;
  }
};

class SlideEnroll : public sensortest::FlowTest {
 protected:
  void SetUp() override {
    FlowTest::SetUp();
    binding_ = std::make_unique<sim::SensorBinding>(chip_);
    chip_.setTiming(false);
    nfFlag_ = gNonFingerFeatureFlag;
    nfThr_ = gNonFingerFeatureThreshold;
  }
  void TearDown() override {
    VxSetNonFingerFeatureThreshold(nfFlag_, nfThr_);
    for (auto* reg : {velt_register_image_read}) reg(nullptr);
    velt_register_spi_write_read(nullptr);
    velt_register_pre_read(nullptr);
    velt_register_read_start(nullptr);
    velt_register_read_end(nullptr);
    velt_register_read_base(nullptr);
    chip_.setScene(nullptr);
    velt_DestroyImage();
    velt_DestroyRescanImage();
    velt_DestroyEnrollImage();
    slide_.reset();
    binding_.reset();
    FlowTest::TearDown();
  }

  // The 40 x 196 sensor (chip type 9) in slide mode; a capture keeps up to 40 frames and stops
  // after 3 useless ones in a row.
  void Sensor(uint8_t mode) {
    ASSERT_EQ(Configure(40, 196), 0);
    velt_set_icinfo_spi(9);
    chip_.setChipType(9);
    chip_.setWindow(40, 196);
    velt_spi_set_sensor_cols(40);
    velt_spi_set_sensor_rows(196);
    velt_spi_set_image_cols(40);
    velt_spi_set_image_rows(196);
    RegisterHooks();
    SlideMode(mode);
  }
  // The 6128 (chip type 4) with the 56 x 56 image: it sends 64 x 80 raw frames of 10,240 bytes
  // through its FIFO in bursts of 7,752 bytes, and the library cuts the centre 56 x 56 out of each
  // difference. The SPI clock is set so that a frame takes 10 ms: a speed of v pixels/ms moves the
  // window 10 v rows from one frame to the next.
  void Sensor6128(uint8_t mode) {
    ASSERT_EQ(Configure(56, 56), 0);
    velt_set_icinfo_spi(4);
    chip_.setChipType(4);
    velt_set_image_size(56, 56);
    chip_.setWindow(64, 80);
    chip_.setBaseTrailer({0, 0, 0, 1, 0, 0, 0, 0});  // one frame per image, no jump test, no cap
    chip_.setFrameTiming(kScanMs, 10240u * 8u * 1000u / kScanMs);
    RegisterHooks();
    ASSERT_EQ(velt_get_spi_instance()->sensor_rows, 80);
    SlideMode(mode);
  }
  void RegisterHooks() {
    const sim::SensorHooks h = sim::SensorBinding::hooks();
    velt_register_image_read(h.imageRead);
    velt_register_spi_write_read(h.spiWriteRead);
    velt_register_pre_read(h.preRead);
    velt_register_read_start(h.readStart);
    velt_register_read_end(h.readEnd);
    velt_register_read_base(h.readBase);
  }
  void SlideMode(uint8_t mode) {
    // 40 frames per capture, and room for as many records in the frame info buffer.
    velt_SetSlideEnrollGetImageCnt(40);
    ASSERT_EQ(velt_InitFpAlg(), 0);
    velt_slide_set_useless_limit(3);
    velt_SetSlideEnrollEn(mode);
    cfg().enrollMaxTpl = 20;
    cfg().oneSlideEnrollMaxTpls = 4;
    log_.Clear();
  }
  static VeltConfigInfo& cfg() { return *gVeltConfigInfo; }

  void Show(const Slide& s) {
    const vxtest::Plane<uint8_t>& p = Print(s.print);
    slide_ = std::make_unique<sim::FingerScene>(sim::SlideScene(p.data, p.cols, p.rows, s));
    chip_.setScene(slide_.get());
  }

  // Finger 101 resting at column 160, row 20, from 5 ms to 65 ms: six identical frames.
  void ShowRestingFinger() {
    const vxtest::Plane<uint8_t>& p = Print("101_1");
    slide_ = std::make_unique<sim::FingerScene>(p.data, p.cols, p.rows);
    slide_->setOrigin(160, 20);
    slide_->setContact(5, 65);
    chip_.setScene(slide_.get());
  }
  // A slide of finger 101 at column 160 with the given speed and rows.
  void ShowSlide(double speed, double startRow, double endRow) {
    Slide s;
    s.speed = speed;
    s.startRow = startRow;
    s.endRow = endRow;
    Show(s);
  }

  // fn on the virtual clock from 0 with the chip's frame timing on (10 ms per frame).
  void Run(const std::function<void()>& fn) {
    plat::clock::useVirtual(0);
    chip_.setTiming(true);
    Clocked(fn);
    chip_.setTiming(false);
  }
  int32_t Enroll(uint16_t finger, uint8_t index) {
    int32_t ret = 0;
    uint8_t out = 0;
    Run([&] { ret = velt_Enroll(finger, index, &out); });
    return ret;
  }
  // The frames of the slide that the capture and pruning leave (the library's own pruning).
  std::vector<Frame> Survivors() {
    std::vector<Frame> out;
    Run([&] {
      std::vector<uint8_t> slot(40 * 196);
      VxSlideEnrollCaptureToSlot(slot.data(), 40, 196);
      velt_GetSlideEnrollImageCnt();
    });
    for (const VxImageNode* n = g_imageSave; n != nullptr; n = n->pNext)
      out.emplace_back(n->imageRescanBuf, n->imageRescanBuf + 40 * 196);
    velt_DestroyImage();
    return out;
  }
  // Each node's first bytes (the configured frame).
  static std::vector<Frame> List(const VxImageNode* head, size_t bytes = 40 * 196) {
    std::vector<Frame> out;
    for (const VxImageNode* n = head; n != nullptr; n = n->pNext)
      out.emplace_back(n->imageRescanBuf, n->imageRescanBuf + bytes);
    return out;
  }
  static int Templates(uint8_t finger) { return velt_GetSubTemplateNum(finger); }

  // Finger 0 enrolled with V6 from one slide of 50 rows at 0.5 pixel/ms per (column, start row),
  // each call 0 and the sub-template count rising; then closed.
  void EnrollFromSlides(const std::vector<std::pair<double, double>>& starts) {
    cfg().enrollmentTipsEn = 0;
    int index = 0;
    for (const auto& [col, row] : starts) {
      SCOPED_TRACE(testing::Message() << "slide at " << col << ", " << row);
      Slide s;
      s.col = col;
      s.startRow = row;
      s.endRow = row + 50;
      Show(s);
      EXPECT_EQ(Enroll(0, static_cast<uint8_t>(index)), 0);
      EXPECT_EQ(Templates(0), ++index);
    }
    ASSERT_EQ(VxSetTplValidFlag(0), 0);
  }
  // A press identify of the frame in slot 0: its result, and the finger when it matched.
  int32_t IdentifyPlaced(uint8_t* finger) {
    int32_t ret = 1;
    uint8_t updated = 9;
    *finger = 9;
    Clocked([&] { ret = velt_Identify(finger, &updated); });
    return ret;
  }

  // Every frame of a slide as the capture saves it, before any pruning.
  std::vector<Frame> Captured() {
    Run([&] {
      std::vector<uint8_t> slot(40 * 196);
      VxSlideEnrollCaptureToSlot(slot.data(), 40, 196);
    });
    std::vector<Frame> out = List(g_imageSave);
    velt_DestroyImage();
    return out;
  }
  // A slide whose frames all show the finger: it lands before the first frame, and the capture
  // stops at its budget before the lift.
  void ShowWithoutBlanks(Slide s) {
    s.landMs = 5;
    Show(s);
    velt_slide_set_get_image_cnt(40);
    const size_t frames = Captured().size() - 3;  // the lift's three useless frames
    velt_slide_set_get_image_cnt(static_cast<uint8_t>(frames));
  }

  uint8_t nfFlag_ = 0;
  float nfThr_ = 0;
  sim::SensorChip chip_;
  std::unique_ptr<sim::SensorBinding> binding_;
  std::unique_ptr<sim::FingerScene> slide_;
};

// ---- shared steps --------------------------------------------------------------------------------

TEST(SlideSteps, EvenSelectionSpreadsTheBudgetOverTheRun) {
  struct Case {
    uint32_t n, budget;
    std::vector<uint8_t> expect;
  };
  const Case cases[] = {
      {10, 4, {1, 4, 6, 9}},    // s = 2.5: p = 1, 3.5, 6, 8.5
      {10, 3, {1, 4, 8}},       // s = 3.333..: p = 1, 4.33, 7.67
      {4, 4, {1, 2, 3, 4}},     // n = b: every frame
      {3, 12, {1, 2, 3}},       // fewer frames than the budget
      {7, 0, {}},               // nothing remaining
      {600, 3, {1, 201, 145}},  // s = 200: 401 taken modulo 256
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.n << " frames, budget " << c.budget);
    EXPECT_EQ(vxslide::EvenSelection(c.n, c.budget), c.expect);
  }
  float s = 0;
  vxslide::EvenSelection(10, 4, &s);
  EXPECT_EQ(s, 2.5f);
  vxslide::EvenSelection(3, 4, &s);
  EXPECT_EQ(s, 1.0f);
}

TEST(SlideSteps, RemainingNeverWraps) {
  struct Case {
    uint8_t max, index, expect;
  };
  for (const Case& c :
       {Case{15, 3, 12}, Case{13, 12, 1}, Case{13, 13, 0}, Case{13, 14, 0}, Case{0, 255, 0}, Case{255, 0, 255}}) {
    EXPECT_EQ(vxslide::Remaining(c.max, c.index), c.expect) << int(c.max) << " - " << int(c.index);
  }
}

class SlideWet : public vxtest::AlgoTest {};

TEST_F(SlideWet, WetPercentIsComparedSigned) {
  struct Case {
    int32_t wet;
    uint32_t thr;
    bool expect;
  };
  const Case cases[] = {
      {3, 2, true},    {2, 2, false},          {0, 2, false}, {-3, 2, false},  // a failed measure is not wet
      {-1, 0, false},  {0, 0xFFFFFFFFu, true},                                 // the stored threshold read as -1
      {100, 99, true},
  };
  for (const Case& c : cases) EXPECT_EQ(vxslide::IsWet("test", c.wet, c.thr), c.expect) << c.wet << " vs " << c.thr;
  int logged = 0;
  for (const auto& line : LogTexts()) logged += line.find("taken as not wet") != std::string::npos ? 1 : 0;
  EXPECT_EQ(logged, 2);
}

// ---- V1 and V2 -----------------------------------------------------------------------------------

TEST_F(SlideEnroll, V1StoresEvenlyChosenSurvivorsUpToWhatRemains) {
  Sensor(1);
  cfg().imageSaveEn = 1;
  Slide s;
  s.endRow = 70;  // 0.5 pixel/ms: 5 rows per frame, 10 usable frames
  Show(s);
  const std::vector<Frame> survivors = Survivors();
  ASSERT_EQ(survivors.size(), 10u);

  // 4 per slide, 20 remaining: survivors 1, 4, 6 and 9.
  EXPECT_EQ(Enroll(0, 0), 4);
  EXPECT_EQ(Templates(0), 4);
  EXPECT_EQ(List(g_imageRescan), (std::vector<Frame>{survivors[0], survivors[3], survivors[5], survivors[8]}));
  EXPECT_EQ(g_imageSave, nullptr);  // the saved list is emptied on return

  // Two remaining: the budget is 2 (survivors 1 and 6), and the call stops there.
  velt_DestroyRescanImage();
  cfg().enrollMaxTpl = 2;
  EXPECT_EQ(Enroll(1, 0), 2);
  EXPECT_EQ(Templates(1), 2);
  EXPECT_EQ(List(g_imageRescan), (std::vector<Frame>{survivors[0], survivors[5]}));

  // At or past the limit nothing remains: no frame is taken (an index past the limit used to
  // wrap to 255 remaining and store another slide's worth).
  velt_DestroyRescanImage();
  for (uint8_t index : {2, 3, 14}) {
    SCOPED_TRACE(int(index));
    EXPECT_EQ(Enroll(2, index), 0);
    EXPECT_EQ(Templates(2), 0);
    EXPECT_EQ(g_imageRescan, nullptr);
  }
}

TEST_F(SlideEnroll, V1ChecksForADuplicateOnceOnTheFirstExtraction) {
  Sensor(1);
  cfg().duplicateCheckEn = 1;
  Slide s;
  s.endRow = 70;
  Show(s);
  EXPECT_EQ(Enroll(0, 0), 4);
  ASSERT_EQ(VxSetTplValidFlag(0), 0);  // the host closes the enrollment
  int checks = 0;
  for (const auto& line : LogTexts()) checks += line.find("The finger is new, not existence!") != std::string::npos;
  EXPECT_EQ(checks, 1);
  // The same slide for another finger: the first frame matches finger 0, nothing is stored.
  log_.Clear();
  EXPECT_EQ(Enroll(1, 0), -7);
  EXPECT_EQ(Templates(1), 0);
  EXPECT_EQ(Templates(0), 4);
}

TEST_F(SlideEnroll, V2DropsFramesThatCorrelateWithSlot3) {
  // The finger rests at the end of its slide until the capture's budget runs out: slot 3 holds
  // the resting frame, and the first frame of the rest (kept by the pruning) correlates with it.
  Slide s;
  s.endRow = 50;
  s.stops = {{61, 1000}};
  for (uint8_t mode : {1, 2}) {
    SCOPED_TRACE(int(mode));
    Sensor(mode);
    velt_slide_set_get_image_cnt(12);
    cfg().oneSlideEnrollMaxTpls = 40;
    cfg().imageSaveEn = 1;
    Show(s);
    const std::vector<Frame> survivors = Survivors();
    ASSERT_GE(survivors.size(), 4u);
    velt_DestroyRescanImage();
    const int32_t ret = Enroll(0, 0);
    const std::vector<Frame> stored = List(g_imageRescan);
    if (mode == 1) {
      EXPECT_EQ(ret, static_cast<int32_t>(survivors.size()));
      EXPECT_EQ(stored, survivors);
    } else {
      // Slot 3 holds the resting frame the capture read last: V2 keeps the survivors whose
      // comparison with it is not 1, the first frame of the rest among the dropped.
      std::vector<Frame> kept;
      for (Frame f : survivors)
        if (VxCoverArea(survivors.back().data(), f.data(), 196, 40, 0, cfg().slideScale) != 1) kept.push_back(f);
      ASSERT_LT(kept.size(), survivors.size());
      ASSERT_NE(kept.back(), survivors.back());
      EXPECT_EQ(ret, static_cast<int32_t>(kept.size()));
      EXPECT_EQ(stored, kept);
      EXPECT_EQ(Slot(3), Slot(0));  // each stored frame goes to slot 3
    }
    velt_DestroyRescanImage();
  }
}

TEST_F(SlideEnroll, ChipWithoutSlideReaderSavesNothingAndEndsWithMinusOne) {
  Sensor(1);
  Slide s;
  Show(s);
  velt_set_icinfo_spi(12);  // no slide reader: one frame into slot 3, nothing saved
  chip_.setChipType(12);
  EXPECT_EQ(Enroll(0, 0), -1);
  EXPECT_EQ(Templates(0), 0);
  velt_SetSlideEnrollEn(5);
  EXPECT_EQ(Enroll(0, 0), -1);
  EXPECT_EQ(velt_GetEnrollImageNum(), 0);
}

// ---- V3 and V4 -----------------------------------------------------------------------------------

TEST_F(SlideEnroll, V3RunsTheTipsCheckBeforeTheDuplicateCheck) {
  Sensor(3);
  PutFrame(Window("101_1", 160, 20, 40, 196));
  EXPECT_EQ(Enroll(0, 0), 0);
  EXPECT_EQ(Templates(0), 1);
  EXPECT_EQ(gKeptSampleTemplate, nullptr);  // V3 never keeps its sample
  // The same frame again, duplicate check and tips on: the tips check refuses first.
  cfg().duplicateCheckEn = 1;
  cfg().enrollmentTipsEn = 1;
  const Frame frame = Window("101_1", 160, 20, 40, 196);
  PutFrame(frame);
  log_.Clear();
  EXPECT_EQ(Enroll(0, 1), -6);
  EXPECT_EQ(Slot(5), frame);
  for (const auto& line : LogTexts()) EXPECT_EQ(line.find("The finger is new"), std::string::npos) << line;
  // Without tips, the duplicate check answers.
  ASSERT_EQ(VxSetTplValidFlag(0), 0);
  cfg().enrollmentTipsEn = 0;
  PutFrame(frame);
  EXPECT_EQ(Enroll(1, 0), -7);
  EXPECT_EQ(Templates(1), 0);
}

TEST_F(SlideEnroll, V4SkipsTheMovementTestOnTheFirstTouchAndWithoutTips) {
  Sensor(4);
  cfg().enrollmentTipsEn = 1;
  const Frame frame = Window("101_1", 160, 20, 40, 196);
  PutFrame(frame);
  EXPECT_EQ(Enroll(0, 0), 0);  // no kept sample yet
  EXPECT_NE(gKeptSampleTemplate, nullptr);
  EXPECT_EQ(velt_GetEnrollImageNum(), 1);
  EXPECT_EQ(Templates(0), 0);  // only collected
  PutFrame(frame);             // not moved: refused, the frame in slot 5
  EXPECT_EQ(Enroll(0, 1), -6);
  EXPECT_EQ(Slot(5), frame);
  EXPECT_EQ(velt_GetEnrollImageNum(), 1);
  cfg().enrollmentTipsEn = 0;  // tips mode 0: never tested
  PutFrame(frame);
  EXPECT_EQ(Enroll(0, 1), 0);
  EXPECT_EQ(velt_GetEnrollImageNum(), 2);
  EXPECT_GT(velt_SlideEnrollAllImage(0), 0);
  EXPECT_EQ(Templates(0), 2);
}

// ---- V5 ------------------------------------------------------------------------------------------

TEST_F(SlideEnroll, V5CollectsBySlideSpeed) {
  Sensor(5);
  cfg().imageSaveEn = 1;
  // The short extraction matches frames only a few rows apart. Slow: 2 rows per frame, the first
  // and last survivors 4 rows apart: the last is collected.
  Slide slow;
  slow.speed = 0.2;
  slow.endRow = slow.startRow + 6;
  Show(slow);
  std::vector<Frame> survivors = Survivors();
  ASSERT_GE(survivors.size(), 3u);
  EXPECT_EQ(Enroll(0, 0), 1);
  EXPECT_EQ(List(g_enrollImage), std::vector<Frame>{survivors.back()});
  EXPECT_EQ(List(g_imageRescan), std::vector<Frame>{survivors.back()});
  EXPECT_NE(g_imageSave, nullptr);  // the saved list stays
  velt_DestroyEnrollImage();
  velt_DestroyRescanImage();
  VxReleaseKeptSample();

  // Fast: 30 rows per frame, 130 rows from the first to the last survivor.
  Slide fast;
  fast.speed = 3.0;
  fast.endRow = 150;
  Show(fast);
  survivors = Survivors();
  ASSERT_GE(survivors.size(), 3u);
  EXPECT_EQ(Enroll(0, 0), -8);
  EXPECT_EQ(velt_GetEnrollImageNum(), 0);
  EXPECT_EQ(List(g_imageRescan), survivors);  // a refused slide keeps its frames for the host
  velt_DestroyRescanImage();
  // Accepted: up to remaining frames chosen evenly.
  cfg().fastSlideAccept = 1;
  cfg().enrollMaxTpl = 2;
  EXPECT_EQ(Enroll(0, 0), 2);
  const std::vector<uint8_t> chosen = vxslide::EvenSelection(static_cast<uint32_t>(survivors.size()), 2);
  EXPECT_EQ(List(g_enrollImage), (std::vector<Frame>{survivors[chosen[0] - 1], survivors[chosen[1] - 1]}));
  // The host then stores what was collected, from index 0.
  EXPECT_EQ(velt_SlideEnrollAllImage(0), 2);
  EXPECT_EQ(Templates(0), 2);
  EXPECT_EQ(g_enrollImage, nullptr);
  velt_DestroyRescanImage();
  // Nothing remaining: nothing collected (an index past the limit used to collect every frame).
  for (uint8_t index : {2, 3}) {
    EXPECT_EQ(Enroll(0, index), 0);
    EXPECT_EQ(velt_GetEnrollImageNum(), 0);
  }
}

TEST_F(SlideEnroll, V5ReportsTwoForOneUsableFrameWhileTwoRemain) {
  Sensor(5);
  Slide tap;
  tap.speed = 0.5;
  tap.landMs = 15;
  tap.endRow = tap.startRow + 5;  // in contact for one frame
  Show(tap);
  ASSERT_EQ(Survivors().size(), 1u);
  struct Case {
    uint8_t index;
    int32_t expect;
  };
  for (const Case& c : {Case{0, 2}, Case{18, 2}, Case{19, 1}}) {
    SCOPED_TRACE(int(c.index));
    EXPECT_EQ(Enroll(0, c.index), c.expect);
    EXPECT_EQ(velt_GetEnrollImageNum(), 1);
    velt_DestroyEnrollImage();
    VxReleaseKeptSample();
  }
}

// ---- V6 and V7 -----------------------------------------------------------------------------------

TEST_F(SlideEnroll, LargeConfiguredFramesAreRefusedAtEntry) {
  for (uint8_t mode : {6, 7}) {
    Sensor(mode);
    Slide s;
    Show(s);
    cfg().cols = 1;
    cfg().rows = 25601;
    EXPECT_EQ(Enroll(0, 0), -1);
    cfg().rows = 25600;  // fits the call's frames: refused later, by the capture
    EXPECT_EQ(Enroll(0, 0), -5);
    EXPECT_EQ(Templates(0), 0);
  }
}

uint32_t Le32(const uint8_t* b) {
  return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) | (static_cast<uint32_t>(b[2]) << 16) |
         (static_cast<uint32_t>(b[3]) << 24);
}

TEST_F(SlideEnroll, V6RecordsTheRunAndEnrollsTheLastSurvivor) {
  Sensor(6);
  cfg().enrollmentTipsEn = 0;  // the same slide every time
  Slide s;
  s.endRow = 70;
  Show(s);
  const std::vector<Frame> captured = Captured();
  ASSERT_GE(captured.size(), 10u);
  for (uint8_t index : {0, 1}) {
    SCOPED_TRACE(int(index));
    EXPECT_EQ(Enroll(0, index), 0);
    EXPECT_EQ(Templates(0), index + 1);
  }
  // One record per captured frame: the raw frame's measures, the stretched frame's pixel sum.
  const uint8_t* b = imageInfoBuf;
  ASSERT_EQ(b[0], captured.size());
  std::vector<uint8_t> valid;
  for (size_t i = 0; i < captured.size(); ++i) {
    SCOPED_TRACE(i);
    Frame f = captured[i];
    FpSensorImageInfo info{};
    VxGetImageQuality(f.data(), &info);
    const uint32_t physical = VxGetValidPixelRate(f.data());
    VxRoiContrastStretch(f.data(), 40, 196, 0, 0, f.data(), 0.001f, 0.001f);
    uint32_t sum = 0;
    for (uint8_t v : f) sum += v;
    const uint8_t* r = b + 1 + 8 * i;
    EXPECT_EQ(r[0], info.area);
    EXPECT_EQ(r[1], info.quality);
    EXPECT_EQ(r[2], info.cond);
    EXPECT_EQ(r[3], physical);
    EXPECT_EQ(Le32(r + 4), sum);
    if (info.area > (cfg().enrollAreaThr & 0xFF) && info.quality > cfg().imageQualityScore)
      valid.push_back(static_cast<uint8_t>(i + 1));
  }
  // The trailer: the pair (2, 0) of two or more survivors, the last two valid frame numbers.
  ASSERT_GE(valid.size(), 2u);
  const uint8_t* t = b + 1 + 8 * captured.size();
  EXPECT_EQ(t[0], 2);
  EXPECT_EQ(t[1], 0);
  EXPECT_EQ(t[2], valid[valid.size() - 2]);
  EXPECT_EQ(t[3], valid.back());
  // The sample is the last frame with the finger on; the enroll list collects it, the rescan
  // list is emptied after the enrollment step (image save off).
  Frame last;
  for (const Frame& f : captured)
    if (VxGetValidPixelRate(f.data()) > 0) last = f;
  EXPECT_EQ(List(g_enrollImage).back(), last);
  EXPECT_EQ(g_imageRescan, nullptr);
  cfg().imageSaveEn = 1;
  EXPECT_EQ(Enroll(0, 2), 0);
  EXPECT_EQ(List(g_imageRescan), std::vector<Frame>{last});
}

TEST_F(SlideEnroll, V6FrameInfoBufferBoundsItsRecords) {
  Sensor(6);
  velt_SetSlideEnrollGetImageCnt(3);
  ASSERT_EQ(velt_InitFpAlg(), 0);  // 53 bytes: room for 6 records and the trailer
  velt_slide_set_get_image_cnt(40);
  Slide s;
  s.endRow = 70;
  Show(s);
  EXPECT_EQ(Enroll(0, 0), 0);
  EXPECT_EQ(imageInfoBuf[0], 6);
  EXPECT_EQ(imageInfoBuf[49], 2);  // the pair after the last record that fitted
}

TEST_F(SlideEnroll, V6OneFramePath) {
  struct Case {
    const char* name;
    uint16_t physicalThr, areaThr;
    uint8_t qualityThr;
    uint16_t condThr;
    uint32_t wetThr;
    int32_t expect;
  };
  const Case cases[] = {
      {"passes", 0, 90, 30, 20, 2, 0},
      {"physical area at the threshold", 100, 0, 0, 0, 100, -4},
      {"quality", 0, 0, 101, 0, 100, -3},
      {"cond", 0, 0, 0, 255, 100, -3},
      {"small area, dry", 0, 101, 0, 0, 100, -4},
      {"small area, wet (threshold stored as -1)", 0, 101, 0, 0, 0xFFFFFFFFu, -3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sensor(6);
    Slide tap;
    tap.endRow = tap.startRow + 5;  // one frame with the finger
    Show(tap);
    cfg().slideEnrollAreaThr = c.physicalThr;
    cfg().enrollAreaThr = c.areaThr;
    cfg().imageQualityScore = c.qualityThr;
    cfg().validCondScale = c.condThr;
    cfg().slideCountThr = c.wetThr;
    EXPECT_EQ(Enroll(0, 0), c.expect);
    EXPECT_EQ(Templates(0), c.expect == 0 ? 1 : 0);
  }
}

TEST_F(SlideEnroll, V6RunOfRepeatedFramesCollapsesToItsFirst) {
  Sensor(6);
  cfg().imageSaveEn = 1;
  ShowRestingFinger();
  EXPECT_EQ(Enroll(0, 0), 0);
  EXPECT_EQ(imageInfoBuf[1 + 8 * imageInfoBuf[0]], 1);  // the one-frame pair (1, 0)
  EXPECT_EQ(List(g_enrollImage), std::vector<Frame>{Window("101_1", 160, 20, 40, 196)});
}

TEST_F(SlideEnroll, V6WithoutSurvivorJudgesTheFirstAndLastFrames) {
  Sensor(6);
  Slide s;
  s.endRow = 70;
  Show(s);
  cfg().enrollAreaThr = 101;  // no frame passes
  cfg().slideEnrollAreaThr = 0;
  cfg().slideCountThr = 100;
  EXPECT_EQ(Enroll(0, 0), -4);  // overlapping, the best frame passes quality, cond and wet
  cfg().slideCountThr = 0xFFFFFFFFu;
  EXPECT_EQ(Enroll(0, 0), -3);  // now wet
  EXPECT_EQ(Templates(0), 0);
}

TEST_F(SlideEnroll, SpeedOfTheSlideDecides) {
  // V5 compares the first and last survivors (short extraction: a few rows apart match), V6 the
  // last two (full extraction: below 60 % overlap from about 75 rows apart).
  struct Case {
    uint8_t mode;
    double speed, startRow, endRow;  // rows per frame: speed x 10
    int32_t expect;
  };
  for (const Case& c :
       {Case{5, 0.2, 20, 26, 1}, Case{5, 3.0, 20, 150, -8}, Case{6, 0.5, 20, 70, 0}, Case{6, 10.0, 0, 280, -8}}) {
    SCOPED_TRACE(testing::Message() << "V" << int(c.mode) << " at " << c.speed * 10 << " rows per frame");
    Sensor(c.mode);
    ShowSlide(c.speed, c.startRow, c.endRow);
    EXPECT_EQ(Enroll(0, 0), c.expect);
  }
}

TEST_F(SlideEnroll, V7WithoutSurvivorUsesTheRunsBest) {
  Sensor(7);
  VxSetNonFingerFeatureThreshold(gNonFingerFeatureFlag, -1.0f);  // every frame a finger
  Slide s;
  s.endRow = 70;
  ShowWithoutBlanks(s);
  cfg().validCondScale = 255;  // no frame passes
  EXPECT_EQ(Enroll(0, 0), -2);
  cfg().imageQualityScore = 100;
  EXPECT_EQ(Enroll(0, 0), -3);
  cfg().imageQualityScore = 30;
  cfg().enrollAreaThr = 100;
  EXPECT_EQ(Enroll(0, 0), -4);
  EXPECT_EQ(Templates(0), 0);
}

TEST_F(SlideEnroll, V7FinalSpeedPassOverAJump) {
  Sensor(7);
  VxSetNonFingerFeatureThreshold(gNonFingerFeatureFlag, -1.0f);
  Slide smooth;
  smooth.endRow = 70;
  Slide jump = smooth;
  jump.endRow = 130;
  jump.jumpAfterMs = 42;
  jump.jumpRows = 60;
  ShowWithoutBlanks(smooth);
  ASSERT_EQ(Enroll(0, 0), 0);
  ASSERT_EQ(VxSetTplValidFlag(0), 0);
  cfg().duplicateCheckEn = 1;
  struct Case {
    const char* name;
    const Slide* slide;
    uint32_t tips;
    uint8_t finger, index;
    int32_t expect;
  };
  const Case cases[] = {
      {"duplicate", &smooth, 0, 1, 0, -7},
      {"duplicate over a jump", &jump, 0, 1, 0, -8},
      {"tips", &smooth, 1, 0, 1, -6},
      {"tips over a jump", &jump, 1, 0, 1, -8},
      {"store refused over a jump", &jump, 0, 2, 100, -2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cfg().enrollmentTipsEn = c.tips;
    cfg().duplicateCheckEn = c.finger == 2 ? 0 : 1;
    ShowWithoutBlanks(*c.slide);
    EXPECT_EQ(Enroll(c.finger, c.index), c.expect);
    EXPECT_EQ(Templates(c.finger), c.finger == 0 ? 1 : 0);
  }
  // Success is never changed: a jump early in the run, the last two frames close.
  Slide early = smooth;
  early.endRow = 140;
  early.jumpAfterMs = 12;
  early.jumpRows = 60;
  cfg().enrollmentTipsEn = 0;
  cfg().duplicateCheckEn = 0;
  ShowWithoutBlanks(early);
  EXPECT_EQ(Enroll(3, 0), 0);
}

// ---- the flows' stage lines -----------------------------------------------------------------------

// The %d values of a line that the library made from format ("%s" fields run to the format's next
// character).
std::vector<int> Values(const std::string& format, const std::string& text) {
  std::vector<int> out;
  size_t j = 0;
  for (size_t i = 0; i < format.size() && j <= text.size(); ++i) {
    if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == 'd') {
      char* end = nullptr;
      out.push_back(static_cast<int>(std::strtol(text.c_str() + j, &end, 10)));
      j = static_cast<size_t>(end - text.c_str());
      ++i;
    } else if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == 's') {
      const char next = i + 2 < format.size() ? format[i + 2] : '\0';
      while (j < text.size() && text[j] != next) ++j;
      ++i;
    } else {
      if (j >= text.size() || text[j] != format[i]) return {};
      ++j;
    }
  }
  return out;
}

// The log entries whose format is one of formats, in order.
std::vector<vxtest::LogEntry> Lines(const vxtest::LogCapture& log, const std::vector<std::string>& formats) {
  std::vector<vxtest::LogEntry> out;
  for (const auto& e : log.entries())
    if (std::find(formats.begin(), formats.end(), e.format) != formats.end()) out.push_back(e);
  return out;
}

// V1, V2 and V5 log the three scans of the pruning under their own name: every frame dropped, each
// scan's outcome and the count left; then V1 and V2 the frames to take (their own stage numbers),
// V5 its own count line. The lines agree with each other and with what the flow went on with.
TEST_F(SlideEnroll, PruningLinesOfTheSlideVariants) {
  const std::string lead = "veltrix-lib:%s...2.1 image %d is invalid\n";
  const std::string leadDone = "veltrix-lib:%s...2.1...first_valid_image = %d, get_img_num = %d\n";
  const std::string still = "veltrix-lib:%s...2.2 image %d is invalid\n";
  const std::string stillDone = "veltrix-lib:%s...2.2...first_valid_image = %d, get_img_num = %d\n";
  const std::string trail = "veltrix-lib:%s...3 image %d is invalid\n";
  const std::string trailDone = "veltrix-lib:%s...3...last_valid_image = %d\n";
  struct Case {
    uint8_t mode;
    std::string count, values, take;  // the count after the pruning, the frames left, the frames taken
  };
  const Case cases[] = {
      {1, "veltrix-lib:%s...4...get_img_num = %d, get_img_index = %d\n", "veltrix-lib:%s...4...value_num = %d\n",
       "veltrix-lib:%s...5...enroll_start_index = %d, enroll_image_num = %d\n"},
      {2, "veltrix-lib:%s...4...get_img_num = %d, get_img_index = %d\n", "veltrix-lib:%s...6...value_num = %d\n",
       "veltrix-lib:%s...7...enroll_start_index = %d, enroll_image_num = %d\n"},
      {5, "veltrix-lib:%s..4..get_img_num = %d, get_img_index = %d\n", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.mode));
    Sensor(c.mode);
    Slide s;
    s.endRow = 70;
    s.stops = {{41, 40}};  // resting for a while mid-slide: still frames
    Show(s);
    const size_t captured = Captured().size();
    velt_SetLogLevel(0);  // the stage lines are debug lines
    log_.Clear();
    const int32_t ret = Enroll(0, 0);
    if (c.mode != 5) {
      EXPECT_GT(ret, 0);
    }
    const std::string name = "veltrix-lib:velt_SlideEnroll_V" + std::to_string(c.mode) + "..";
    const auto lines = Lines(log_, {lead, leadDone, still, stillDone, trail, trailDone, c.count, c.values, c.take});
    const int n = static_cast<int>(captured);
    std::vector<std::string> shape;  // the formats in order, repeats folded
    std::map<std::string, std::vector<std::vector<int>>> values;
    for (const auto& e : lines) {
      EXPECT_EQ(e.text.rfind(name, 0), 0u) << e.text;
      values[e.format].push_back(Values(e.format, e.text));
      if (shape.empty() || shape.back() != e.format) shape.push_back(e.format);
    }
    std::vector<std::string> expect = {lead, leadDone, still, stillDone, trail, trailDone, c.count};
    if (!c.values.empty()) expect.insert(expect.end(), {c.values, c.take});
    ASSERT_EQ(shape, expect);
    // Leading frames 1 .. first-1; the scans report the first frame with a finger and the run.
    const int first = values[leadDone][0].at(0);
    std::vector<int> dropped;
    for (const auto& v : values[lead]) dropped.push_back(v.at(0));
    std::vector<int> ordinal(static_cast<size_t>(first - 1));
    std::iota(ordinal.begin(), ordinal.end(), 1);
    EXPECT_EQ(dropped, ordinal);
    EXPECT_EQ(values[leadDone][0], (std::vector<int>{first, n}));
    EXPECT_EQ(values[stillDone][0], (std::vector<int>{first, n}));
    // Trailing frames from n down to last+1.
    const int last = values[trailDone][0].at(0);
    std::vector<int> trailing;
    for (const auto& v : values[trail]) trailing.push_back(v.at(0));
    std::vector<int> down(static_cast<size_t>(n - last));
    std::iota(down.rbegin(), down.rend(), last + 1);
    EXPECT_EQ(trailing, down);
    for (const auto& v : values[still]) dropped.push_back(v.at(0));
    dropped.insert(dropped.end(), trailing.begin(), trailing.end());
    // A frame may be dropped by two scans (a still frame after the lift is also a trailing one).
    std::sort(dropped.begin(), dropped.end());
    dropped.erase(std::unique(dropped.begin(), dropped.end()), dropped.end());
    // The count left, and what V1 and V2 go on with.
    const int left = values[c.count][0].at(0);
    EXPECT_EQ(left, n - static_cast<int>(dropped.size()));
    if (!c.values.empty()) {
      EXPECT_EQ(values[c.values][0], std::vector<int>{left});
      EXPECT_EQ(values[c.take][0], (std::vector<int>{1, ret}));
    }
    velt_DestroyEnrollImage();
    VxReleaseKeptSample();
  }
}

// V6 and V7 log each record they extract under their own stage numbers, and the one-frame path
// says so before its gates.
TEST_F(SlideEnroll, V6AndV7NameEachRecordTheyExtract) {
  const std::string oneFrame = "veltrix-lib:%s...5.5..only one image\n";
  const std::string validV6 = "veltrix-lib:%s...5.13..get valid image, next get tpl\n";
  const std::string validV7 = "veltrix-lib:%s...5.12..get valid image, next get tpl\n";
  const std::string firstV6 = "veltrix-lib:%s...5.18..get first tpl\n";
  const std::string firstV7 = "veltrix-lib:%s...5.15..get first tpl\n";
  const std::string endV6 = "veltrix-lib:%s...11.5..get end tpl\n";
  const std::string endV7 = "veltrix-lib:%s...11.4..get end tpl\n";
  const std::string lastV6 = "veltrix-lib:%s...12.5..get first tpl\n";
  const std::string lastV7 = "veltrix-lib:%s...12.4..get first tpl\n";
  const std::string speedOk = "veltrix-lib:%s...12.6..speed < thr, image is ok\n";
  struct Case {
    uint8_t mode;
    bool resting;  // a finger at rest: one frame left after the repeated-frame scan
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {6, false, {endV6, lastV6, speedOk}},
      {7, false, {endV7, lastV7, speedOk}},
      {6, true, {oneFrame, validV6, firstV6}},
      {7, true, {oneFrame, validV7, firstV7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "V" << int(c.mode) << (c.resting ? " resting" : " sliding"));
    Sensor(c.mode);
    VxSetNonFingerFeatureThreshold(gNonFingerFeatureFlag, -1.0f);  // every frame a finger
    cfg().enrollmentTipsEn = 0;
    if (c.resting) {
      ShowRestingFinger();
    } else {
      Slide s;
      s.endRow = 70;
      Show(s);
    }
    velt_SetLogLevel(0);
    log_.Clear();
    EXPECT_EQ(Enroll(0, 0), 0);
    std::vector<std::string> formats;
    for (const auto& e :
         Lines(log_, {oneFrame, validV6, validV7, firstV6, firstV7, endV6, endV7, lastV6, lastV7, speedOk}))
      formats.push_back(e.format);
    EXPECT_EQ(formats, c.lines);
    velt_DestroyEnrollImage();
    VxReleaseKeptSample();
  }
}

// Stage 7 counts the frames it refuses for quality or cond (one count) and for area (another), and
// logs the count with each refusal.
TEST_F(SlideEnroll, V6AndV7CountTheFramesStageSevenRefuses) {
  const std::string quality = "veltrix-lib:%s...7.2..image %d is invalid, small_quality_cnt = %d\n";
  const std::string cond = "veltrix-lib:%s...7.4..image %d is invalid, small_quality_cnt = %d\n";
  const std::string area = "veltrix-lib:%s...7.6..image %d is invalid, small_area_cnt = %d\n";
  struct Case {
    uint8_t mode;
    uint8_t qualityThr;
    uint16_t condThr, areaThr;
    std::string line;
  };
  const Case cases[] = {
      {6, 30, 20, 101, area},
      {7, 30, 255, 90, cond},
      {6, 101, 20, 90, quality},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Sensor(c.mode);
    VxSetNonFingerFeatureThreshold(gNonFingerFeatureFlag, -1.0f);
    Slide s;
    s.endRow = 70;
    Show(s);
    cfg().imageQualityScore = c.qualityThr;
    cfg().validCondScale = c.condThr;
    cfg().enrollAreaThr = c.areaThr;
    velt_SetLogLevel(0);
    log_.Clear();
    EXPECT_LT(Enroll(0, 0), 0);  // no frame passes
    const auto lines = Lines(log_, {quality, cond, area});
    ASSERT_GE(lines.size(), 2u);
    int count = 0, frame = 0;
    for (const auto& e : lines) {
      EXPECT_EQ(e.format, c.line);
      const std::vector<int> v = Values(e.format, e.text);
      ASSERT_EQ(v.size(), 2u) << e.text;
      EXPECT_GT(v[0], frame);  // the frames in order
      EXPECT_EQ(v[1], ++count) << e.text;
      frame = v[0];
    }
  }
}

// A log callback that keeps the formats and, at the n-th line whose format contains the trigger,
// arms a heap fault on the next request.
struct Arming {
  std::string trigger;
  int nth = 0;
  std::vector<std::string> formats;
};
Arming gArming;
int ArmingLog(const char* format, ...) {
  gArming.formats.emplace_back(format);
  if (gArming.nth > 0 && std::strstr(format, gArming.trigger.c_str()) != nullptr && --gArming.nth == 0)
    VxTestFailNthAlloc(1);
  return 0;
}

// An extraction of the last two survivors that fails (here: out of memory inside the extraction)
// is logged with the variant's own text: V6 names the enroll extraction, V7 the plain one.
TEST_F(SlideEnroll, V6AndV7NameAFailedExtractionOfTheLastTwo) {
  struct Case {
    uint8_t mode;
    int nth;  // the extraction that fails: 1 the survivor before the last, 2 the last
    const char* line;
  };
  const Case cases[] = {
      {6, 1, "veltrix-lib:%s...11.3...VxGetTemplateForEnroll() = %d, error, ret = %d\n"},
      {6, 2, "veltrix-lib:%s...12.3..VxGetTemplateForEnroll() = %d, error, ret = %d\n"},
      {7, 1, "veltrix-lib:%s...11.3...VxGetTemplate() = %d, error, ret = %d\n"},
      {7, 2, "veltrix-lib:%s...12.3..VxGetTemplate() = %d, error, ret = %d\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Sensor(c.mode);
    VxSetNonFingerFeatureThreshold(gNonFingerFeatureFlag, -1.0f);
    cfg().enrollmentTipsEn = 0;
    Slide s;
    s.endRow = 70;
    ShowWithoutBlanks(s);  // V7's final speed pass finds no jump: the -1 stays
    gArming = Arming{"templatePixValid sucess!", c.nth, {}};
    velt_SetLogLevel(0);
    velt_SetLogCallback(&ArmingLog);
    const int32_t ret = Enroll(0, 0);
    const bool fired = VxTestAllocFaultFired();
    VxTestFailNthAlloc(0);
    velt_SetLogCallback(&vxtest::LogCapture::Callback);
    ASSERT_TRUE(fired);
    EXPECT_EQ(ret, -1);
    EXPECT_EQ(Templates(0), 0);
    EXPECT_EQ(std::count(gArming.formats.begin(), gArming.formats.end(), c.line), 1);
  }
}

// ---- the 6128 (chip type 4) ----------------------------------------------------------------------

// The capture keeps, for every frame read while the finger is on, the 56 x 56 centre of the
// difference between the chip's base and the frame it sent at that frame's start: the same frame
// as a press read of the window at that instant. The frames before the landing and the lift's
// three are useless and not kept.
TEST_F(SlideEnroll, Chip6128CaptureKeepsTheCentreOfEachFrameWithTheFinger) {
  Sensor6128(6);
  Slide s;
  s.endRow = 60;  // 0.5 pixel/ms: 5 rows per frame, the finger on from 15 ms to 95 ms
  Show(s);
  const std::vector<Frame> saved = [&] {
    Run([&] {
      std::vector<uint8_t> slot(56 * 56);
      EXPECT_EQ(VxSlideEnrollCaptureToSlot(slot.data(), 56, 56), 0);
    });
    std::vector<Frame> out = List(g_imageSave, 56 * 56);
    velt_DestroyImage();
    return out;
  }();
  std::vector<Frame> expect;
  for (uint64_t t = 0; t < 200; t += kScanMs) {
    if (!slide_->touching(t)) continue;
    plat::clock::useVirtual(t);
    Frame f(2 * 64 * 80);
    ASSERT_EQ(velt_fp_sensor_read_image(f.data(), 0), 0);
    expect.emplace_back(f.begin(), f.begin() + 56 * 56);
  }
  ASSERT_EQ(expect.size(), 8u);
  EXPECT_EQ(saved, expect);
}

// The flows over slides on the 6128, at the speeds the 40 x 196 tests use: the rows per frame
// are speed x 10. (Two short extractions never match on a 56 x 56 frame, not even a frame with
// itself: their records carry no valid mask and the small sensor's foreign-body comparison needs
// one (algo/README.md). So a V5 run of two or more frames is always judged too fast here.)
TEST_F(SlideEnroll, Chip6128SlidesThroughEachVariant) {
  struct Case {
    uint8_t mode;
    double speed, startRow, endRow;
    int32_t expect;
    int templates, collected;
  };
  const Case cases[] = {
      {1, 0.5, 20, 70, 4, 4, 0},                               // 4 per slide
      {2, 0.5, 20, 70, 4, 4, 0},   {5, 0.5, 20, 25, 2, 0, 1},  // one usable frame while two or more remain
      {5, 3.0, 20, 150, -8, 0, 0}, {6, 0.5, 20, 70, 0, 1, 1},
      {6, 10.0, 0, 280, -8, 0, 0},  // 100 rows per frame: the last two do not overlap
      {7, 0.5, 20, 70, 0, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "V" << int(c.mode) << " at " << c.speed * 10 << " rows per frame");
    Sensor6128(c.mode);
    ShowSlide(c.speed, c.startRow, c.endRow);
    EXPECT_EQ(Enroll(0, 0), c.expect);
    EXPECT_EQ(Templates(0), c.templates);
    EXPECT_EQ(velt_GetEnrollImageNum(), c.collected);
    velt_DestroyEnrollImage();
    velt_DestroyRescanImage();
    VxReleaseKeptSample();
  }
}

// A finger enrolled from slides over the 6128 with V6, then identified by a touch of a window of
// another impression; another finger does not match.
TEST_F(SlideEnroll, Chip6128EnrolledFromSlidesThenIdentifiedByTouch) {
  Sensor6128(6);
  EnrollFromSlides(
      {{130, 20}, {130, 90}, {130, 160}, {160, 20}, {160, 90}, {160, 160}, {190, 20}, {190, 90}, {190, 160}});
  struct Case {
    const char* print;
    int32_t expect;
  };
  for (const Case& c : {Case{"101_2", 0}, Case{"102_1", -2}}) {
    SCOPED_TRACE(c.print);
    PutFrame(Window(c.print, 170, 110, 56, 56));
    uint8_t finger = 0;
    EXPECT_EQ(IdentifyPlaced(&finger), c.expect);
    if (c.expect == 0) {
      EXPECT_EQ(finger, 0);
    }
  }
}

// The matcher's answers in the duplicate check, scripted: this executable is linked with the
// matcher wrapped (see CMakeLists.txt); calls go on to the library's matcher unless scripted.
int32_t gScriptedMatch = 1;  // 1: the real matcher
int gMatchCalls = 0;

}  // namespace

extern "C" int32_t __real__Z18VxVerifyByTemplatePK14ST_SubTemplatePtS2_P10ST_HMatrixh(const ST_SubTemplate*, uint16_t*,
                                                                                      uint16_t*, ST_HMatrix*, uint8_t);
extern "C" int32_t __wrap__Z18VxVerifyByTemplatePK14ST_SubTemplatePtS2_P10ST_HMatrixh(const ST_SubTemplate* sample,
                                                                                      uint16_t* finger,
                                                                                      uint16_t* update,
                                                                                      ST_HMatrix* pose, uint8_t quick) {
  ++gMatchCalls;
  if (gScriptedMatch == 1)
    return __real__Z18VxVerifyByTemplatePK14ST_SubTemplatePtS2_P10ST_HMatrixh(sample, finger, update, pose, quick);
  *finger = 255;
  *update = 0;
  return gScriptedMatch;
}

namespace {

// A duplicate check that ran out of memory never lets a finger through unchecked: -1, nothing
// stored or collected, in every variant that checks.
TEST_F(SlideEnroll, DuplicateCheckWithoutMemoryStoresNothing) {
  for (uint8_t mode : {1, 2, 3, 4, 5, 6, 7}) {
    SCOPED_TRACE(int(mode));
    Sensor(mode);
    cfg().duplicateCheckEn = 1;
    cfg().enrollmentTipsEn = 0;
    Slide s;
    s.endRow = 70;
    Show(s);
    PutFrame(Window("101_1", 160, 20, 40, 196));
    gScriptedMatch = -2;
    gMatchCalls = 0;
    EXPECT_EQ(Enroll(0, 0), -1);
    gScriptedMatch = 1;
    EXPECT_EQ(gMatchCalls, 1);
    EXPECT_EQ(Templates(0), 0);
    EXPECT_EQ(velt_GetEnrollImageNum(), 0);
    velt_DestroyEnrollImage();
    VxReleaseKeptSample();
  }
}

// A finger enrolled from slides with V6, then identified by touch: another impression of it
// matches, another finger does not, and the failed identification leaves its frames for the
// result information.
TEST_F(SlideEnroll, EnrolledFromSlidesThenIdentifiedByTouch) {
  Sensor(6);
  EnrollFromSlides({{140, 20}, {160, 20}, {200, 20}});

  struct Case {
    const char* print;
    int32_t expect;
    uint8_t finger;
  };
  for (const Case& c : {Case{"101_2", 0, 0}, Case{"102_1", -2, 255}}) {
    SCOPED_TRACE(c.print);
    UsePrint(c.print);
    Touch(140, 40, 0, sim::FingerScene::kNever, 0.3, 0);
    PlaceTouch();
    uint8_t finger = 9;
    const int32_t ret = IdentifyPlaced(&finger);
    EXPECT_EQ(ret, c.expect);
    if (ret == 0) {
      EXPECT_EQ(finger, c.finger);
    }
  }
  // The failed identification's frames: a verdict other than success, and the list examined.
  ASSERT_GT(velt_GetEnrollImageNum(), 0);
  EXPECT_LT(velt_GetIdentifyResultInfo(-2), 0);
  EXPECT_GT(imageInfoBuf[0], 0);
}

}  // namespace

}  // namespace slide_enroll_test
