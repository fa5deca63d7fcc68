/*
 * Implements the FlowTest rig. SetUp puts the platform clock on virtual time and stores the
 * running fixture in current_, so the static callbacks the library calls can reach that fixture's
 * scene, scripts and records. TearDown unregisters those callbacks before clearing current_ and
 * restoring the real clock. Configure must run before frames are placed, because PlaceTouch,
 * PutFrame and Slot size their frames from the cols_ and rows_ it stores. Frames enter the library
 * through velt_CopyFrameToImageBuf, either placed by a test or delivered by FingerStatus from the
 * scene at the current virtual time.
 */
#include "sensor/tests/flow_rig.h"

#include <gtest/gtest.h>

#include <map>

#include "front/vx_resources.h"
#include "front/vx_setters.h"
#include "platform/testing.h"
#include "platform/windows.h"

namespace sensortest {

// The one fixture the static hooks reach; null outside a test.
FlowTest* FlowTest::current_ = nullptr;

void FlowTest::SetUp() {
  vxtest::ConfiguredLibraryTest::SetUp();
  plat::clock::useVirtual(0);
  current_ = this;
}

void FlowTest::TearDown() {
  // The hooks are unregistered before current_ is cleared, since each hook dereferences current_
  // without a check.
  velt_SetFingerStatusCallback(nullptr);
  velt_SetImageQualityCallback(nullptr);
  velt_SetIdentifyExtraHook(nullptr);
  velt_SetGetTimeCallback(nullptr);
  current_ = nullptr;
  plat::clock::useReal();
  vxtest::ConfiguredLibraryTest::TearDown();
}

int32_t FlowTest::Configure(uint8_t cols, uint8_t rows) {
  // The base sequence's result is returned as is, and the rig's settings are applied even when it
  // is not 0.
  const int32_t init = vxtest::ConfiguredLibraryTest::Configure(cols, rows);
  cols_ = cols;
  rows_ = rows;
  velt_EnrollNonFingerDetect(0);
  velt_IdentifyNonFingerDetect(0);
  velt_SetFakeFingerDetect(0, 0, settings_.fakeFingerDetectSensitivity);
  velt_SetGetTimeCallback(&ClockMs);
  velt_SetFingerStatusCallback(&FingerStatus);
  log_.Clear();
  return init;
}

const vxtest::Plane<uint8_t>& FlowTest::Print(const std::string& name) {
  // The cache is shared by every test in the process, and each bitmap is loaded once per name.
  // std::map nodes never move on insert, so returned references stay valid.
  static std::map<std::string, vxtest::Plane<uint8_t>> cache;
  auto it = cache.find(name);
  if (it == cache.end())
    it = cache.emplace(name, vxtest::LoadFingerprint("fingerprints/fvc2002-db3b/" + name + ".bmp")).first;
  return it->second;
}

Frame FlowTest::Window(const std::string& print, int ox, int oy, int cols, int rows) {
  const vxtest::Plane<uint8_t>& p = Print(print);
  // A fresh scene with no touches, sampled at time 0.
  sim::FingerScene scene(p.data, p.cols, p.rows);
  scene.setOrigin(ox, oy);
  return scene.window(cols, rows, 0);
}

void FlowTest::UsePrint(const std::string& print) {
  const vxtest::Plane<uint8_t>& p = Print(print);
  // Replaces the scene along with any touches scheduled on the previous one.
  scene_ = std::make_unique<sim::FingerScene>(p.data, p.cols, p.rows);
}

void FlowTest::Touch(double ox, double oy, uint64_t downMs, uint64_t liftMs, double driftX, double driftY) {
  // ASSERT in a void function returns from it, so the touch is not added and the test is marked
  // failed.
  ASSERT_NE(scene_, nullptr) << "UsePrint first";
  scene_->addTouch({ox, oy, downMs, liftMs, driftX, driftY});
}

void FlowTest::PlaceTouch() {
  ASSERT_NE(scene_, nullptr) << "UsePrint first";
  PutFrame(scene_->window(cols_, rows_, plat::clock::nowMs()));
}

void FlowTest::PutFrame(const Frame& frame) {
  // The size check also protects the 16-bit length cast: 96 x 96 = 9216 fits.
  ASSERT_EQ(frame.size(), static_cast<size_t>(cols_) * rows_);
  ASSERT_EQ(velt_CopyFrameToImageBuf(frame.data(), static_cast<uint16_t>(frame.size())), 0);
}

Frame FlowTest::Slot(uint8_t which) const {
  // Index order: 0 is the frame slot that PutFrame fills, and 3 is the algorithm slot.
  uint8_t* const slots[] = {g_fp_image_buf->g_fpImageBuf,         g_fp_image_buf->g_fpImageBufBeforeSpa,
                            g_fp_image_buf->g_fpImageBufAfterSpa, g_fp_image_buf->g_fpImageBufAlg,
                            g_fp_image_buf->g_lastImageBuf,       g_fp_image_buf->g_forceEnrollBuf,
                            g_fp_image_buf->g_fpImageBufReserve1, g_fp_image_buf->g_fpImageBufReserve2};
  const uint8_t* s = slots[which];
  return Frame(s, s + static_cast<size_t>(cols_) * rows_);
}

uint64_t FlowTest::Clocked(const std::function<void()>& fn) { return plat::clock::runClocked(fn, 600000); }

bool FlowTest::Logged(const std::string& text) const {
  for (const auto& line : LogTexts())
    if (line.find(text) != std::string::npos) return true;
  return false;
}

void FlowTest::ScriptQuality(std::vector<QualityAnswer> answers) {
  qualityScript_ = std::move(answers);
  // Resetting the counter makes a new script start at its first answer.
  qualityCalls_ = 0;
}

void FlowTest::UseQualityHook() { velt_SetImageQualityCallback(&QualityHook); }

void FlowTest::UseExtraHook() { velt_SetIdentifyExtraHook(&ExtraHook); }

uint8_t FlowTest::FingerStatus() {
  FlowTest* t = current_;
  // Counts every call, including those that answer 0.
  ++t->statusCalls_;
  Sleep(kScanMs);
  // Time is read after the scan wait, so the touch test and the window both use the later time.
  const uint64_t now = plat::clock::nowMs();
  if (t->scene_ == nullptr || !t->scene_->touching(now)) return 0;
  const Frame w = t->scene_->window(t->cols_, t->rows_, now);
  if (velt_CopyFrameToImageBuf(w.data(), static_cast<uint16_t>(w.size())) != 0) return 0;
  t->frameTimes_.push_back(now);
  return 1;
}

int FlowTest::QualityHook(uint8_t* /*frame*/, uint8_t* quality, uint8_t* area, uint8_t* cond, uint8_t* contrast) {
  FlowTest* t = current_;
  const size_t n = t->qualityScript_.size();
  // The call is counted even when the script is empty and -1 is returned.
  const int call = t->qualityCalls_++;
  if (n == 0) return -1;
  // Calls past the script repeat its last answer: with two answers, calls 0, 1, 2, 3 use answers
  // 0, 1, 1, 1.
  const QualityAnswer& a = t->qualityScript_[static_cast<size_t>(call) < n ? static_cast<size_t>(call) : n - 1];
  *quality = a.quality;
  *area = a.area;
  *cond = a.cond;
  *contrast = a.contrast;
  return a.ret;
}

void FlowTest::ExtraHook(int32_t result, int32_t invalidPercent, uint8_t area, uint8_t quality, uint8_t cond,
                         uint8_t zero) {
  // Arguments are recorded in call order.
  current_->extraCalls_.push_back({result, invalidPercent, area, quality, cond, zero});
}

// Truncates to 32 bits, so the value wraps after 2^32 ms.
uint32_t FlowTest::ClockMs() { return static_cast<uint32_t>(plat::clock::nowMs()); }

}  // namespace sensortest
