// Test host of the sensor-driven flows: the library configured as the host engine adapter does it,
// a finger (sim::FingerScene with a touch schedule) whose window the host copies into slot 0, and
// the host call-backs the flows use, all on the virtual platform clock.
//
//   Configure(cols, rows)  the adapter's library sequence (96 x 96: chip 8, algo mode 2; 40 x 196:
//                          chip 9, algo mode 4), then every liveness check off, the get-time hook
//                          (the platform clock) and the finger-status callback registered.
//   Touch(...)             schedules a placement of a bundled print; PlaceTouch copies the
//                          scene's current window into slot 0 as a host does before a call.
//   Clocked(fn)            runs fn on a platform thread, driving the virtual clock; the virtual
//                          milliseconds taken.
// The finger-status callback waits one frame scan (kScanMs) on the platform clock, then answers 0
// when the finger is lifted, else copies the current window into slot 0 and answers 1; the times
// it delivered frames are kept in frameTimes_.
// The firmware-quality and identify-extra hooks are recording versions; a test scripts the
// quality answers with ScriptQuality and installs them with UseQualityHook().
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sim/finger_scene.h"
#include "test_support/vx_adapter_sequence.h"

namespace sensortest {

using Frame = std::vector<uint8_t>;

class FlowTest : public vxtest::ConfiguredLibraryTest {
 protected:
  static constexpr uint32_t kScanMs = 10;

  void SetUp() override;
  void TearDown() override;

  // The adapter's sequence for the size, then the rig's settings above; velt_InitFpAlg's result.
  int32_t Configure(uint8_t cols, uint8_t rows);

  // A bundled FVC2002 DB3_B impression, e.g. "101_2".
  static const vxtest::Plane<uint8_t>& Print(const std::string& name);
  // A cols x rows window of a print with its pixel (ox, oy) at the top-left (255 outside).
  static Frame Window(const std::string& print, int ox, int oy, int cols, int rows);

  // The scene shows print; its touches are added with Touch.
  void UsePrint(const std::string& print);
  void Touch(double ox, double oy, uint64_t downMs, uint64_t liftMs = sim::FingerScene::kNever, double driftX = 0,
             double driftY = 0);
  // The scene's window at the current platform time into slot 0 (velt_CopyFrameToImageBuf).
  void PlaceTouch();
  // A frame of the configured size into slot 0.
  void PutFrame(const Frame& frame);
  Frame Slot(uint8_t which) const;

  uint64_t Clocked(const std::function<void()>& fn);
  // Whether a captured library log line contains text.
  bool Logged(const std::string& text) const;

  // Quality hook answers, used in order (the last one repeats).
  struct QualityAnswer {
    int ret;
    uint8_t quality, area, cond, contrast;
  };
  void ScriptQuality(std::vector<QualityAnswer> answers);
  void UseQualityHook();
  // The recording identify extra hook.
  void UseExtraHook();

  uint8_t cols_ = 0, rows_ = 0;
  std::unique_ptr<sim::FingerScene> scene_;
  std::vector<uint64_t> frameTimes_;  // when the status callback delivered a frame
  int statusCalls_ = 0;
  std::vector<QualityAnswer> qualityScript_;
  int qualityCalls_ = 0;
  // The identify extra hook's calls: result, invalid percent, area, quality, cond, last argument.
  struct ExtraCall {
    int32_t result, invalidPercent;
    uint8_t area, quality, cond, zero;
  };
  std::vector<ExtraCall> extraCalls_;

 private:
  static uint8_t FingerStatus();
  static int QualityHook(uint8_t* frame, uint8_t* quality, uint8_t* area, uint8_t* cond, uint8_t* contrast);
  static void ExtraHook(int32_t result, int32_t invalidPercent, uint8_t area, uint8_t quality, uint8_t cond,
                        uint8_t zero);
  static uint32_t ClockMs();
  static FlowTest* current_;
};

}  // namespace sensortest
