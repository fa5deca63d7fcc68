// The host engine adapter's configuration of the library, for tests of the front end and of the
// adapter itself.
//
//   vxtest::AdapterSettings      the adapter's parameter record with its two default sets
//                                (ForSensor picks the 40 x 196 set for exactly 40 x 196, else
//                                the general one), before any registry value.
//   vxtest::RunAdapterSequence   the adapter's 75 library calls in their order, from
//                                velt_SensorResourceCreate through velt_InitFpAlg to
//                                velt_ShowSensorConfig; returns velt_InitFpAlg's result.
//   vxtest::ConfiguredLibraryTest  a FrontTest whose Configure(cols, rows) destroys the library
//                                (as a host's detach does) and runs the sequence with the test's
//                                log capture as the host callback; the library is destroyed at
//                                the end of the case (FrontTest).
//
// Usage:
//   class MyTest : public vxtest::ConfiguredLibraryTest {};
//   TEST_F(MyTest, Something) { ASSERT_EQ(Configure(96, 96), 0); ... }
// After Configure the log runs as the adapter leaves it: mode 2, level 3, the capture's callback.
#pragma once

#include <cstdint>

#include "image/vx_log.h"
#include "test_support/vx_front_fixture.h"

namespace vxtest {

struct AdapterSettings {
  uint32_t logLevel;
  uint8_t width, height;
  uint8_t chip_type, imageBit, moduleType, algorithm_mode;
  uint8_t fakeFingerDetectMode, fakeFingerDetectMethod, fakeFingerDetectSensitivity;
  uint8_t ForeignBodyAttackEn, spa_enable, BadPixBit;
  uint8_t non_finger_for_enroll, enroll_duplicate_area_check_enable;
  uint32_t algorithm_max_templates, enroll_max_templates;
  float valid_area_scale;
  uint8_t image_quality_score, image_valid_cond_scale, enrollment_tips_enable;
  uint32_t enroll_minArea_threshold, enroll_maxArea_threshold, enroll_score_threshold;
  uint8_t enroll_delta_threshold, enroll_angle_threshold, non_finger_for_verify;
  uint32_t verify_level;
  float verify_valid_area_scale;
  uint8_t verify_quality_score, verify_valid_cond_scale, mulTemplate_cross_check_en, template_buffer_enable;
  uint32_t update_level;
  uint8_t update_template_outside_enable, filter_enhance_en, improve_feature_en, debug_info_switch;
  uint8_t dirty_finger_enable, dirty_finger_quality, dirty_finger_cond, quickly_verify_enable;
  uint8_t improve_level, improve_enable;
  uint16_t update_template_area_threshold, update_template_threshold;

  static AdapterSettings ForSensor(uint8_t width, uint8_t height);
};

int32_t RunAdapterSequence(const AdapterSettings& d, VxLogCallback callback);

class ConfiguredLibraryTest : public FrontTest {
 protected:
  // Destroy, the default set for the size, then the sequence; velt_InitFpAlg's result.
  int32_t Configure(uint8_t cols, uint8_t rows);
  AdapterSettings settings_{};
};

}  // namespace vxtest
