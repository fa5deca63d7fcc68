#include "test_support/vx_adapter_sequence.h"

#include "front/vx_config.h"
#include "front/vx_resources.h"
#include "front/vx_setters.h"
#include "sensor/vx_identify_opt.h"

namespace vxtest {

AdapterSettings AdapterSettings::ForSensor(uint8_t width, uint8_t height) {
  const bool narrow = width == 40 && height == 196;
  AdapterSettings d{};
  d.logLevel = 3;
  d.width = width;
  d.height = height;
  d.chip_type = narrow ? 9 : 8;
  d.imageBit = 2;
  d.moduleType = 0;
  d.algorithm_mode = narrow ? 4 : 2;
  d.fakeFingerDetectMode = narrow ? 2 : 0;
  d.fakeFingerDetectMethod = narrow ? 1 : 0;
  d.fakeFingerDetectSensitivity = 1;
  d.ForeignBodyAttackEn = 1;
  d.spa_enable = 1;
  d.BadPixBit = narrow ? 2 : 0;
  d.non_finger_for_enroll = 1;
  d.enroll_duplicate_area_check_enable = 1;
  d.algorithm_max_templates = 96;
  d.enroll_max_templates = narrow ? 18 : 16;
  d.valid_area_scale = narrow ? 0.7f : 0.75f;
  d.image_quality_score = 50;
  d.image_valid_cond_scale = 30;
  d.enrollment_tips_enable = 1;
  d.enroll_minArea_threshold = 40;
  d.enroll_maxArea_threshold = 70;
  d.enroll_score_threshold = 100;
  d.enroll_delta_threshold = 0;
  d.enroll_angle_threshold = 10;
  d.non_finger_for_verify = 1;
  d.verify_level = narrow ? 14 : 15;
  d.verify_valid_area_scale = 0.7f;
  d.verify_quality_score = 50;
  d.verify_valid_cond_scale = 30;
  d.mulTemplate_cross_check_en = narrow ? 1 : 0;
  d.template_buffer_enable = 1;
  d.update_level = narrow ? 14 : 16;
  d.update_template_outside_enable = 1;
  d.filter_enhance_en = narrow ? 0 : 1;
  d.improve_feature_en = 0;
  d.debug_info_switch = 2;
  d.dirty_finger_enable = 1;
  d.dirty_finger_quality = 20;
  d.dirty_finger_cond = 20;
  d.quickly_verify_enable = 1;
  d.improve_level = 15;
  d.improve_enable = 1;
  d.update_template_area_threshold = 15;
  d.update_template_threshold = 60;
  return d;
}

int32_t RunAdapterSequence(const AdapterSettings& d, VxLogCallback callback) {
  velt_SensorResourceCreate();                                   // 1
  velt_SetFpSensorColsRows(d.width, d.height);                   // 2
  velt_set_icinfo(d.chip_type);                                  // 3
  velt_SetImageBit(d.imageBit);                                  // 4
  velt_SetModuleType(d.moduleType);                              // 5
  velt_SetAlgoMode(d.algorithm_mode);                            // 6
  velt_SetNonFingerDetect(1, 0, 2);                              // 7
  velt_SetFakeFingerDetect(d.fakeFingerDetectMode, d.fakeFingerDetectMethod,
                           d.fakeFingerDetectSensitivity);       // 8
  velt_SetForeignBodyAttackSwitch(d.ForeignBodyAttackEn);        // 9
  velt_SpaEn(d.spa_enable);                                      // 10
  velt_SetBadPixBitRef(d.BadPixBit);                             // 11
  velt_SetValidBitRef(0);                                        // 12
  velt_SetAdjustMatchEn(1);                                      // 13
  velt_SetSlideEnrollEn(0);                                      // 14
  velt_EnrollNonFingerDetect(d.non_finger_for_enroll);           // 15
  velt_EnrollNonFingerDetectNet(0);                              // 16
  velt_EnrollmentDuplicateCheckEn(d.enroll_duplicate_area_check_enable);  // 17
  velt_SetFpAlgMaxTpl(d.algorithm_max_templates);                // 18
  velt_SetEnrollMaxTpl(d.enroll_max_templates + 3);              // 19
  velt_SetReservedConfig(3);                                     // 20
  velt_SetImageValidAreaScale(d.valid_area_scale);               // 21
  velt_SetImageQualityScore(d.image_quality_score);              // 22
  velt_SetImageValidCondScale(d.image_valid_cond_scale);         // 23
  velt_SetEnrollmentTipsEn(d.enrollment_tips_enable);            // 24
  velt_SetEnrollmentTipsParameter(d.enroll_minArea_threshold, d.enroll_maxArea_threshold,
                                  d.enroll_delta_threshold, d.enroll_angle_threshold);  // 25
  velt_IdentifyNonFingerDetect(d.non_finger_for_verify);         // 26
  velt_IdentifyNonFingerDetectNet(0);                            // 27
  velt_SetAlgFarLevel(static_cast<uint8_t>(d.verify_level));     // 28
  velt_SetImageVerifyValidAreaScale(d.verify_valid_area_scale);  // 29
  velt_SetImageVerifyQualityScore(d.verify_quality_score);       // 30
  velt_SetImageVerifyValidCondScale(d.verify_valid_cond_scale);  // 31
  velt_SetImageRescanCnt(3);                                     // 32
  velt_SetNormalImageRescanCnt(5);                               // 33
  velt_SetRescanOverlapAreaThreshold(100);                       // 34
  velt_SetForceIdentifyEnable(1);                                // 35
  velt_SetMultiAreaMatchEn(0);                                   // 36
  velt_SetMulTemplateCrossCheckEn(d.mulTemplate_cross_check_en); // 37
  velt_SetTemplateBuffEn(d.template_buffer_enable);              // 38
  velt_SetNegativeTemplateBuffEn(0);                             // 39
  velt_SetClassifierOn(1);                                       // 40
  velt_SetAbnormalImgDetectMode(0);                              // 41
  velt_SetUpdateTemplateFarLevel(static_cast<uint8_t>(d.update_level));  // 42
  velt_UpdateTemplateOutsideEn(d.update_template_outside_enable);  // 43
  velt_SetSmallAreaImageUpdateEn(1);                             // 44
  velt_SetBinImageEnhance(0);                                    // 45
  velt_SetImageContrastEnhance(0, 0, 0);                         // 46
  velt_SetImageStretchEn(0);                                     // 47
  velt_SetFilterEnhanceEn(d.filter_enhance_en);                  // 48
  velt_SetFilterEnhanceCond(80);                                 // 49
  velt_SetImproveFeatureEn(d.improve_feature_en);                // 50
  velt_PrintFuncTime(0);                                         // 51
  velt_SetImageSaveEn(0);                                        // 52
  velt_SetMcuInterrupMode(1);                                    // 53
  velt_SetMcuStateCheckMode(1);                                  // 54
  velt_SetTransferBytesMax(7752);                                // 55
  velt_SetSlideEnrollGetImageCnt(2);                             // 56
  velt_InitStandardDeviationThr(225);                            // 57
  velt_SetOneSlideEnrollMaxTpls(12);                             // 58
  velt_SetSlideEnrollArealapThreshold(60);                       // 59
  velt_SetSlideEnrollSpeedThreshold(60);                         // 60
  velt_SetSlideVerifySpeedThreshold(60);                         // 61
  velt_SetImageNoiseFilter(0);                                   // 62
  velt_SetMLOGOEnhance(0);                                       // 63
  velt_SetOptimizeIdentifyLevel(0, 5, 70);                       // 64
  velt_SetDirtyParameter(d.dirty_finger_enable, d.dirty_finger_quality, d.dirty_finger_cond);  // 65
  velt_VerifyQuicklyEn(d.quickly_verify_enable);                 // 66
  velt_SetImprovedLevel(d.improve_level);                        // 67
  velt_SetImprovedFrrEn(d.improve_enable);                       // 68
  velt_SetUpdateTemplateAreaThreshold(d.update_template_area_threshold);  // 69
  velt_SetUpdateTemplateThreshold(d.update_template_threshold);  // 70
  const int32_t init = velt_InitFpAlg();                         // 71
  velt_DebugInfoSwitch(d.debug_info_switch);                     // 72
  velt_SetLogLevel(static_cast<uint8_t>(d.logLevel));            // 73
  velt_SetLogCallback(callback);                                 // 74
  velt_ShowSensorConfig();                                       // 75
  return init;
}

int32_t ConfiguredLibraryTest::Configure(uint8_t cols, uint8_t rows) {
  settings_ = AdapterSettings::ForSensor(cols, rows);
  // As the host does between two attaches: the size of an initialised library is fixed.
  velt_SensorResourceDestroy();
  return RunAdapterSequence(settings_, &LogCapture::Callback);
}

}  // namespace vxtest
