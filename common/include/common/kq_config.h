// The runtime's settings record and its loader from C:\ProgramData\veltrix\kq_config.ini.
//
// The record starts all zero; kq_load_config writes the built-in defaults and then the values of
// the file that pass their range tests. No adapter operation loads it.
#pragma once

#include <cstdint>
#include <string>

#include "common/kq_inifile.h"

struct kq_config_t {
  struct {
    uint8_t self_learning;
    uint8_t unique_finger;
    uint8_t fast_verify;
    uint8_t bIsRescan;
    int32_t iRescanTimes;
  } feature;
  struct {
    uint8_t spa_enable;
    uint8_t algorithm_mode;
    uint8_t enrollment_tips_enable;
    uint8_t non_finger_for_enroll;
    uint8_t non_finger_for_verify;
    uint8_t dirty_finger_enable;
    uint8_t dirty_finger_quality;
    uint8_t dirty_finger_cond;
    uint8_t enroll_duplicate_area_check_enable;
    uint32_t algorithm_max_templates;
    int32_t enroll_max_templates;  // tested unsigned by the loader
    uint32_t enroll_score_threshold;
    uint8_t enroll_delta_threshold;
    uint8_t enroll_angle_threshold;
    uint8_t image_quality_score;
    float valid_area_scale;
    uint8_t get_image_retry;
    uint32_t verify_level;
    int32_t update_level;
    uint8_t quickly_verify_enable;
    uint8_t verify_quality_score;
    uint8_t improve_level;
    uint8_t improve_enable;
    uint16_t update_template_area_threshold;
    uint16_t update_template_threshold;
    uint8_t update_template_outside_enable;
    uint8_t template_buffer_enable;
  } algo;
  struct {
    uint32_t log_level;
    uint8_t log2file;
    uint8_t algorithm_log;
    uint8_t encrypt_log;
    uint8_t dump_fp_image;
    uint8_t en_statistics;
  } diagnosis;
};

// The library's settings record, reached through this pointer.
extern kq_config_t* const kq_config;

// Path of the settings file.
extern const char* const KQ_CONFIG_FILE;

// Names of the log_level values 0..4.
extern const char* const kq_log_level_names[5];

// Fills the record from the defaults and the settings file, and lists the result. Always 0.
int kq_load_config();

void kq_config_read_feature(inifile::IniFile& ini);
void kq_config_read_algorithm(inifile::IniFile& ini);
void kq_config_read_diagnosis(inifile::IniFile& ini);

// When the key exists: 1 when its value is exactly "on", else 0. A missing key leaves the field.
void kq_config_get_bool(inifile::IniFile& ini, const std::string& section, const std::string& key, uint8_t* field);
// When the key holds a number: narrowed to the field's width (low-order bits kept), then stored
// when low <= number <= high (unsigned comparison for u8, u16 and u32, signed for int).
void kq_config_get_u8(inifile::IniFile& ini, const std::string& section, const std::string& key, uint8_t low,
                      uint8_t high, uint8_t* field);
void kq_config_get_u16(inifile::IniFile& ini, const std::string& section, const std::string& key, uint16_t low,
                       uint16_t high, uint16_t* field);
void kq_config_get_u32(inifile::IniFile& ini, const std::string& section, const std::string& key, uint32_t low,
                       uint32_t high, uint32_t* field);
void kq_config_get_int(inifile::IniFile& ini, const std::string& section, const std::string& key, int32_t low,
                       int32_t high, int32_t* field);
