// The records the engine slots and the algorithm bridge share: the enrollment requirements, the
// image buffer, the result record, the parameter record and the operation table.
#pragma once

#include <cstdint>

#include "image/vx_log.h"

// Enrollment requirements: EnrollMaxTemplates is the number of samples an enrollment needs.
struct engine_config {
  uint32_t EnrollMaxTemplates;
  uint32_t Center;
  uint32_t BottomEdge;
  uint32_t LeftEdge;
  uint32_t RightEdge;
  uint32_t TopEdge;
  uint8_t reserved;
  uint8_t AppLockEnable;
};

// The 8-bit pixels of the last accepted sample.
struct engine_image {
  uint8_t width;
  uint8_t height;
  uint8_t reserved;
  uint8_t* pixels;  // width * height bytes
};

// acquired_info: 0 accepted, -1 refused by the quality gate, 1001 sample not used, 2001 system
// error, 2002 refused with a placement hint wanted, 2003-2006 placement codes.
struct algo_result {
  uint32_t quality;
  uint32_t coverage;
  uint32_t over_exposure_coverage;
  uint32_t humdity;
  int32_t acquired_info;
  uint32_t match_fid;  // finger id + 1 of a match, 0 for none
  uint32_t unused;
  uint8_t b_template_updated;
};

inline constexpr int32_t kAcquiredRefused = -1;
inline constexpr int32_t kAcquiredNotUsed = 1001;
inline constexpr int32_t kAcquiredSystemError = 2001;
inline constexpr int32_t kAcquiredPlacementHint = 2002;

// The library configuration: defaults by sensor size, some fields replaced by registry values.
struct algo_data {
  VxLogCallback log_callback;
  uint32_t log_level;
  uint8_t width;
  uint8_t height;
  uint8_t chip_type;
  uint8_t imageBit;
  uint8_t moduleType;
  uint8_t algorithm_mode;
  uint8_t fakeFingerDetectMode;
  uint8_t fakeFingerDetectMethod;
  uint8_t fakeFingerDetectSensitivity;
  uint8_t ForeignBodyAttackEn;
  uint8_t spa_enable;
  uint8_t BadPixBit;
  uint8_t non_finger_for_enroll;
  uint8_t enroll_duplicate_area_check_enable;
  uint32_t algorithm_max_templates;
  uint32_t enroll_max_templates;
  float valid_area_scale;
  uint8_t image_quality_score;
  uint8_t image_valid_cond_scale;
  uint8_t enrollment_tips_enable;
  uint32_t enroll_minArea_threshold;
  uint32_t enroll_maxArea_threshold;
  uint32_t enroll_score_threshold;
  uint8_t enroll_delta_threshold;
  uint8_t enroll_angle_threshold;
  uint8_t non_finger_for_verify;
  uint32_t verify_level;
  float verify_valid_area_scale;
  uint8_t verify_quality_score;
  uint8_t verify_valid_cond_scale;
  uint8_t mulTemplate_cross_check_en;
  uint8_t template_buffer_enable;
  uint32_t update_level;
  uint8_t update_template_outside_enable;
  uint8_t filter_enhance_en;
  uint8_t improve_feature_en;
  uint8_t debug_info_switch;
  uint8_t dirty_finger_enable;
  uint8_t dirty_finger_quality;
  uint8_t dirty_finger_cond;
  uint8_t quickly_verify_enable;
  uint8_t improve_level;
  uint8_t improve_enable;
  uint16_t update_template_area_threshold;
  uint16_t update_template_threshold;
  uint32_t Area1, Area2, Area3;
  uint32_t maxArea1, maxArea2, maxArea3;
};

// algo_init's answer when the library refused its initialisation (any other non-zero: no size record or no memory).
inline constexpr int kAlgoInitRefused = -2;

// The operation table through which the engine slots reach the library. Every operation takes the
// object first; "kind" arguments are passed as 1 and ignored.
struct algo_interface {
  const char* (*get_version)(algo_interface* self);
  int (*algo_init)(algo_interface* self, engine_config* config, const uint8_t* size);
  int (*algo_deinit)(algo_interface* self);
  // blobSize: the stored size of the blob (at least 8 and room for the size it states).
  int (*template_import)(algo_interface* self, int kind, const uint8_t* blob, uint32_t blobSize);
  int (*template_max_size)(algo_interface* self, int kind, uint32_t* size);
  int (*template_export)(algo_interface* self, int kind, uint8_t* blob);
  int (*template_remove)(algo_interface* self);
  int (*enroll_image)(algo_interface* self, engine_image* image, int kind, uint32_t index, algo_result* result);
  int (*identify_image)(algo_interface* self, engine_image* image, int kind, algo_result* result);
  int (*update_template)(algo_interface* self);
  int (*getImageQuality)(algo_interface* self, engine_image* image, algo_result* result);
  void (*enroll_begin)(algo_interface* self);
  int (*enroll_discard)(algo_interface* self);
  void (*enroll_end)(algo_interface* self);
  void (*unused14)(algo_interface* self);  // never set
  void (*algo_destroy)(algo_interface* self);
  algo_data* data;
  uint8_t lib_enrolling;    // an enrollment is open in the library
  uint8_t accepted;         // samples accepted by the normal enroll entry
  uint8_t forced_offset;    // positions taken by kept forced enrolls
  uint8_t forced_attempts;  // forced enroll attempts since enroll_begin
};

// The template container: tplType, three zero bytes, u32 tplSize, then the serialised template;
// the whole buffer is stored.
inline constexpr uint32_t kTemplateBlobSize = 0x100000;
inline constexpr uint32_t kTemplateBlobHeader = 8;
