// The host engine adapter's library configuration as one table: its parameter record with the two
// default sets, and its 75 library calls in their order with their arguments. The library's tests
// run the calls (vx_adapter_sequence.h); the adapter's tests compare the calls a recording double
// of the library saw with the same table, so the two cannot drift apart.
//
// Header only, declarations only: it links against whichever definitions of the entry points the
// test links (the library, or a double).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <type_traits>
#include <vector>

#include "veltalgo.h"

namespace vxtest {

// The adapter's parameter record, with field names as the adapter has them and values filled by
// ForSensor. VX_ADAPTER_SEQUENCE hands them to the library, narrowing logLevel, verify_level and
// update_level to uint8_t on the way.
struct AdapterSettings {
  // This is uint32_t here, but call 73 passes it as uint8_t, so only values up to 255 arrive
  // unchanged.
  uint32_t logLevel;
  uint8_t width, height;
  uint8_t chip_type, imageBit, moduleType, algorithm_mode;
  uint8_t fakeFingerDetectMode, fakeFingerDetectMethod, fakeFingerDetectSensitivity;
  uint8_t ForeignBodyAttackEn, spa_enable, BadPixBit;
  uint8_t non_finger_for_enroll, enroll_duplicate_area_check_enable;
  // Call 19 passes enroll_max_templates + 3, so the defaults 16 and 18 reach the library as 19 and
  // 21.
  uint32_t algorithm_max_templates, enroll_max_templates;
  float valid_area_scale;
  uint8_t image_quality_score, image_valid_cond_scale, enrollment_tips_enable;
  // The minimum and maximum area thresholds go to call 25 together with enroll_delta_threshold and
  // enroll_angle_threshold from the next line.
  uint32_t enroll_minArea_threshold, enroll_maxArea_threshold, enroll_score_threshold;
  uint8_t enroll_delta_threshold, enroll_angle_threshold, non_finger_for_verify;
  // Call 28 narrows this to uint8_t, and call 42 does the same to update_level.
  uint32_t verify_level;
  float verify_valid_area_scale;
  uint8_t verify_quality_score, verify_valid_cond_scale, mulTemplate_cross_check_en, template_buffer_enable;
  uint32_t update_level;
  uint8_t update_template_outside_enable, filter_enhance_en, improve_feature_en, debug_info_switch;
  uint8_t dirty_finger_enable, dirty_finger_quality, dirty_finger_cond, quickly_verify_enable;
  uint8_t improve_level, improve_enable;
  uint16_t update_template_area_threshold, update_template_threshold;

  // Builds the default set for a sensor of width x height. Width and height are copied as given
  // whichever set is picked.
  static AdapterSettings ForSensor(uint8_t width, uint8_t height) {
    // Only width 40 with height 196 picks the narrow set; 196 x 40 or 40 x 200 get the general
    // one. The sets differ in chip type, algorithm mode, fake-finger mode and method, bad-pixel
    // bit, enroll template count, valid area scale, verify and update levels, cross check and
    // filter enhance.
    const bool narrow = width == 40 && height == 196;
    // Value-initialised, so a field without a line below would stay 0; as it stands every field
    // gets one.
    AdapterSettings d{};
    d.logLevel = 3;
    d.width = width;
    d.height = height;
    // 9 for the narrow set and 8 for the general one, sent by call 3.
    d.chip_type = narrow ? 9 : 8;
    d.imageBit = 2;
    d.moduleType = 0;
    // 4 for the narrow sensor and 2 otherwise (call 6). Mode 4 is the one in which ST_MfsParam
    // runs one octave without doubling, on an enlarged frame.
    d.algorithm_mode = narrow ? 4 : 2;
    // Call 8 passes mode, method and sensitivity: 2, 1, 1 for the narrow set and 0, 0, 1
    // otherwise.
    d.fakeFingerDetectMode = narrow ? 2 : 0;
    d.fakeFingerDetectMethod = narrow ? 1 : 0;
    d.fakeFingerDetectSensitivity = 1;
    d.ForeignBodyAttackEn = 1;
    d.spa_enable = 1;
    // 2 for the narrow set and 0 otherwise, sent by call 11; call 12 sends 0 to
    // velt_SetValidBitRef in both sets.
    d.BadPixBit = narrow ? 2 : 0;
    d.non_finger_for_enroll = 1;
    d.enroll_duplicate_area_check_enable = 1;
    d.algorithm_max_templates = 96;
    d.enroll_max_templates = narrow ? 18 : 16;
    // Floats 0.7 and 0.75. AdapterArgText prints them with %.6g, so 0.7f reads "0.7" rather than
    // its exact double value.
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
    // 14 for the narrow set and 15 for the general one; update_level below is 14 and 16.
    d.verify_level = narrow ? 14 : 15;
    d.verify_valid_area_scale = 0.7f;
    d.verify_quality_score = 50;
    d.verify_valid_cond_scale = 30;
    // Cross check is on only for the narrow set, and filter enhance, a few lines below, is off
    // only for it.
    d.mulTemplate_cross_check_en = narrow ? 1 : 0;
    d.template_buffer_enable = 1;
    d.update_level = narrow ? 14 : 16;
    d.update_template_outside_enable = 1;
    d.filter_enhance_en = narrow ? 0 : 1;
    d.improve_feature_en = 0;
    // Sent by call 72, after velt_InitFpAlg, like the log level, the callback and the
    // configuration display that follow it.
    d.debug_info_switch = 2;
    d.dirty_finger_enable = 1;
    d.dirty_finger_quality = 20;
    d.dirty_finger_cond = 20;
    d.quickly_verify_enable = 1;
    d.improve_level = 15;
    d.improve_enable = 1;
    // These uint16_t thresholds go to calls 69 and 70, the last two calls before velt_InitFpAlg.
    d.update_template_area_threshold = 15;
    d.update_template_threshold = 60;
    return d;
  }
};

// VX_ADAPTER_SEQUENCE(X, d, callback): X(entry, arguments...) for each call, in order; d is an
// AdapterSettings, callback the host's log callback.
#define VX_ADAPTER_SEQUENCE(X, d, callback)                                                                    \
  X(velt_SensorResourceCreate)                       /* 1 */                                                   \
  X(velt_SetFpSensorColsRows, (d).width, (d).height) /* 2 */                                                   \
  X(velt_set_icinfo, (d).chip_type)                  /* 3 */                                                   \
  X(velt_SetImageBit, (d).imageBit)                  /* 4 */                                                   \
  X(velt_SetModuleType, (d).moduleType)              /* 5 */                                                   \
  X(velt_SetAlgoMode, (d).algorithm_mode)            /* 6 */                                                   \
  X(velt_SetNonFingerDetect, 1, 0, 2)                /* 7 */                                                   \
  X(velt_SetFakeFingerDetect, (d).fakeFingerDetectMode, (d).fakeFingerDetectMethod,                            \
    (d).fakeFingerDetectSensitivity)                                         /* 8 */                           \
  X(velt_SetForeignBodyAttackSwitch, (d).ForeignBodyAttackEn)                /* 9 */                           \
  X(velt_SpaEn, (d).spa_enable)                                              /* 10 */                          \
  X(velt_SetBadPixBitRef, (d).BadPixBit)                                     /* 11 */                          \
  X(velt_SetValidBitRef, 0)                                                  /* 12 */                          \
  X(velt_SetAdjustMatchEn, 1)                                                /* 13 */                          \
  X(velt_SetSlideEnrollEn, 0)                                                /* 14 */                          \
  X(velt_EnrollNonFingerDetect, (d).non_finger_for_enroll)                   /* 15 */                          \
  X(velt_EnrollNonFingerDetectNet, 0)                                        /* 16 */                          \
  X(velt_EnrollmentDuplicateCheckEn, (d).enroll_duplicate_area_check_enable) /* 17 */                          \
  X(velt_SetFpAlgMaxTpl, (d).algorithm_max_templates)                        /* 18 */                          \
  X(velt_SetEnrollMaxTpl, (d).enroll_max_templates + 3)                      /* 19 */                          \
  X(velt_SetReservedConfig, 3)                                               /* 20 */                          \
  X(velt_SetImageValidAreaScale, (d).valid_area_scale)                       /* 21 */                          \
  X(velt_SetImageQualityScore, (d).image_quality_score)                      /* 22 */                          \
  X(velt_SetImageValidCondScale, (d).image_valid_cond_scale)                 /* 23 */                          \
  X(velt_SetEnrollmentTipsEn, (d).enrollment_tips_enable)                    /* 24 */                          \
  X(velt_SetEnrollmentTipsParameter, (d).enroll_minArea_threshold, (d).enroll_maxArea_threshold,               \
    (d).enroll_delta_threshold, (d).enroll_angle_threshold)                                           /* 25 */ \
  X(velt_IdentifyNonFingerDetect, (d).non_finger_for_verify)                                          /* 26 */ \
  X(velt_IdentifyNonFingerDetectNet, 0)                                                               /* 27 */ \
  X(velt_SetAlgFarLevel, static_cast<uint8_t>((d).verify_level))                                      /* 28 */ \
  X(velt_SetImageVerifyValidAreaScale, (d).verify_valid_area_scale)                                   /* 29 */ \
  X(velt_SetImageVerifyQualityScore, (d).verify_quality_score)                                        /* 30 */ \
  X(velt_SetImageVerifyValidCondScale, (d).verify_valid_cond_scale)                                   /* 31 */ \
  X(velt_SetImageRescanCnt, 3)                                                                        /* 32 */ \
  X(velt_SetNormalImageRescanCnt, 5)                                                                  /* 33 */ \
  X(velt_SetRescanOverlapAreaThreshold, 100)                                                          /* 34 */ \
  X(velt_SetForceIdentifyEnable, 1)                                                                   /* 35 */ \
  X(velt_SetMultiAreaMatchEn, 0)                                                                      /* 36 */ \
  X(velt_SetMulTemplateCrossCheckEn, (d).mulTemplate_cross_check_en)                                  /* 37 */ \
  X(velt_SetTemplateBuffEn, (d).template_buffer_enable)                                               /* 38 */ \
  X(velt_SetNegativeTemplateBuffEn, 0)                                                                /* 39 */ \
  X(velt_SetClassifierOn, 1)                                                                          /* 40 */ \
  X(velt_SetAbnormalImgDetectMode, 0)                                                                 /* 41 */ \
  X(velt_SetUpdateTemplateFarLevel, static_cast<uint8_t>((d).update_level))                           /* 42 */ \
  X(velt_UpdateTemplateOutsideEn, (d).update_template_outside_enable)                                 /* 43 */ \
  X(velt_SetSmallAreaImageUpdateEn, 1)                                                                /* 44 */ \
  X(velt_SetBinImageEnhance, 0)                                                                       /* 45 */ \
  X(velt_SetImageContrastEnhance, 0, 0, 0)                                                            /* 46 */ \
  X(velt_SetImageStretchEn, 0)                                                                        /* 47 */ \
  X(velt_SetFilterEnhanceEn, (d).filter_enhance_en)                                                   /* 48 */ \
  X(velt_SetFilterEnhanceCond, 80)                                                                    /* 49 */ \
  X(velt_SetImproveFeatureEn, (d).improve_feature_en)                                                 /* 50 */ \
  X(velt_PrintFuncTime, 0)                                                                            /* 51 */ \
  X(velt_SetImageSaveEn, 0)                                                                           /* 52 */ \
  X(velt_SetMcuInterrupMode, 1)                                                                       /* 53 */ \
  X(velt_SetMcuStateCheckMode, 1)                                                                     /* 54 */ \
  X(velt_SetTransferBytesMax, 7752)                                                                   /* 55 */ \
  X(velt_SetSlideEnrollGetImageCnt, 2)                                                                /* 56 */ \
  X(velt_InitStandardDeviationThr, 225)                                                               /* 57 */ \
  X(velt_SetOneSlideEnrollMaxTpls, 12)                                                                /* 58 */ \
  X(velt_SetSlideEnrollArealapThreshold, 60)                                                          /* 59 */ \
  X(velt_SetSlideEnrollSpeedThreshold, 60)                                                            /* 60 */ \
  X(velt_SetSlideVerifySpeedThreshold, 60)                                                            /* 61 */ \
  X(velt_SetImageNoiseFilter, 0)                                                                      /* 62 */ \
  X(velt_SetMLOGOEnhance, 0)                                                                          /* 63 */ \
  X(velt_SetOptimizeIdentifyLevel, 0, 5, 70)                                                          /* 64 */ \
  X(velt_SetDirtyParameter, (d).dirty_finger_enable, (d).dirty_finger_quality, (d).dirty_finger_cond) /* 65 */ \
  X(velt_VerifyQuicklyEn, (d).quickly_verify_enable)                                                  /* 66 */ \
  X(velt_SetImprovedLevel, (d).improve_level)                                                         /* 67 */ \
  X(velt_SetImprovedFrrEn, (d).improve_enable)                                                        /* 68 */ \
  X(velt_SetUpdateTemplateAreaThreshold, (d).update_template_area_threshold)                          /* 69 */ \
  X(velt_SetUpdateTemplateThreshold, (d).update_template_threshold)                                   /* 70 */ \
  X(velt_InitFpAlg)                                                                                   /* 71 */ \
  X(velt_DebugInfoSwitch, (d).debug_info_switch)                                                      /* 72 */ \
  X(velt_SetLogLevel, static_cast<uint8_t>((d).logLevel))                                             /* 73 */ \
  X(velt_SetLogCallback, (callback))                                                                  /* 74 */ \
  X(velt_ShowSensorConfig)                                                                            /* 75 */

// One library call as text: the entry's name and each argument converted to its parameter type.
struct AdapterCall {
  std::string name;
  std::vector<std::string> args;
  // Defaulted equality needs the same name and the same argument texts in the same order, so a
  // call with one argument more or fewer never matches.
  bool operator==(const AdapterCall&) const = default;
};

// Formats by type: pointers with %p, floating types with %.6g and signed integers with %lld. Any
// other type, such as an unsigned integer or bool, goes through %llu, so true prints "1" and a
// uint8_t 255 prints "255".
template <typename T>
std::string AdapterArgText(T value) {
  // 40 bytes hold any of these texts; a 64-bit integer needs at most 20 digits plus a sign.
  char text[40];
  if constexpr (std::is_pointer_v<T>) {
    std::snprintf(text, sizeof text, "%p", reinterpret_cast<const void*>(value));
  } else if constexpr (std::is_floating_point_v<T>) {
    std::snprintf(text, sizeof text, "%.6g", static_cast<double>(value));
  } else if constexpr (std::is_signed_v<T>) {
    std::snprintf(text, sizeof text, "%lld", static_cast<long long>(value));
  } else {
    std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(value));
  }
  return text;
}

// The static_assert rejects, at compile time, a table row whose argument count differs from the
// entry's parameter count. Each argument is converted to its parameter type before formatting, so
// the text shows what the entry would receive, for example an int literal such as 7752 printed
// through an unsigned parameter. The braced pack expansion formats arguments left to right.
template <typename R, typename... P, typename... A>
AdapterCall DescribeAdapterCall(const char* name, R (*)(P...), A... args) {
  static_assert(sizeof...(P) == sizeof...(A), "argument count of a library call");
  return AdapterCall{name, {AdapterArgText(static_cast<P>(args))...}};
}

// Runs one call; the result of a call that returns one goes to *result.
template <typename R, typename... P, typename... A>
void RunAdapterCall(R (*entry)(P...), int32_t* result, A... args) {
  if constexpr (std::is_void_v<R>) {
    entry(static_cast<P>(args)...);
  } else {
    *result = static_cast<int32_t>(entry(static_cast<P>(args)...));
  }
}

// The sequence as text, for comparison with what a recording double saw.
inline std::vector<AdapterCall> AdapterSequenceCalls(const AdapterSettings& d, VxLogCallback callback) {
  std::vector<AdapterCall> calls;
// #entry gives the name and &entry the pointer whose parameter types drive the conversions.
// __VA_OPT__ inserts the comma only when the row has arguments, so rows such as velt_InitFpAlg
// expand to a two-argument call.
#define VX_DESCRIBE_CALL(entry, ...) calls.push_back(DescribeAdapterCall(#entry, &entry __VA_OPT__(, ) __VA_ARGS__));
  VX_ADAPTER_SEQUENCE(VX_DESCRIBE_CALL, d, callback)
#undef VX_DESCRIBE_CALL
  return calls;
}

}  // namespace vxtest
