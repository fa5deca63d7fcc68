// Real touches for tests of the library on fingerprint images, and the host adapter's enrollment
// road over them.
//
//   vxtest::PrintWindow        a rows x cols window of a print, centred at (cx, cy) and turned by
//                              degrees (bilinear, edges clamped), as a touch on a small sensor.
//   vxtest::AdapterEnrollment  the host adapter's enrollment of one finger into slot 0: its sample
//                              gate, its tips window by sample index and its position and force
//                              rules (velt_EnrollByImage, then velt_ForceEnrollByImage).
#pragma once

#include <cstdint>
#include <set>
#include <utility>

#include "test_support/vx_adapter_sequence.h"
#include "test_support/vx_test.h"

namespace vxtest {

Plane<uint8_t> PrintWindow(const Plane<uint8_t>& print, int32_t rows, int32_t cols, float cx, float cy, float degrees);

class AdapterEnrollment {
 public:
  explicit AdapterEnrollment(const AdapterSettings& s) : s_(s) {}

  // The adapter's quality gate while enrolling: true when the sample may be offered. With a label
  // of 0 or more the sample's figures are printed.
  static bool Gate(uint8_t* pixels, int label = -1);

  // One accepted sample (the adapter's enroll_image): the results of the normal and the forced call
  // (1 when the forced one was not made).
  std::pair<int32_t, int32_t> Offer(uint8_t* pixels, uint32_t sampleIndex);

  size_t PositionsWritten() const { return written_.size(); }
  uint32_t Accepted() const { return accepted_; }

 private:
  AdapterSettings s_;
  uint32_t accepted_ = 0, forcedOffset_ = 0, forcedAttempts_ = 0;
  std::set<uint16_t> written_;
};

}  // namespace vxtest
