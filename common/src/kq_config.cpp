// The settings record and its loader.
#include "common/kq_config.h"

#include <cctype>
#include <cstring>

#include "common/kq_log.h"

namespace {

// The one settings record of the library, zero until kq_load_config fills it; other code reaches
// it through kq_config.
kq_config_t g_config = {};

// Section names of the file; kSettings refers to these pointers, and readSection matches them with
// strcmp.
constexpr const char* kFeature = "FEATURE";
constexpr const char* kAlgorithm = "ALGORITHM";
constexpr const char* kDiagnosis = "DIAGNOSIS";

// How a setting is stored, read and listed.
enum class Kind {
  // Switches take 0 or 1 only from the text "on"; the range columns are not used for them.
  Switch,  // u8 0/1, "on" in the file, listed "on"/"off"
  // The number is narrowed to the field's type before the range test, so 300 for a u8 becomes 44
  // and passes 0..100.
  U8,      // unsigned range test after narrowing
  U16,
  U32,
  Int,                // i32, signed range test
  // The number goes through uint32_t, so a negative value in the file turns huge and fails the
  // range.
  IntTestedUnsigned,  // i32 field, unsigned range test
  // Only whole numbers can be read: "0.75" in the file gives 0. The default 0.75 stays only when
  // the key is absent or holds no number.
  Scale,              // f32 from a whole number, listed as a whole number
  LogLevel,           // u32, listed by name
};

struct Setting {
  const char* section;
  const char* key;
  Kind kind;
  // Accessor returning the setting's address in any given record, so one table serves whatever
  // record is passed.
  void* (*field)(kq_config_t&);
  // Held as a double so that whole defaults and the 0.75 scale share one column.
  double defaultValue;
  // int64_t so that both signed and unsigned ranges fit; read() narrows them to the kind's type.
  int64_t low;
  int64_t high;
  const char* listing;  // format of the listing line: tag, then the value
};

// A captureless lambda converts to the plain function pointer that Setting::field expects.
#define KQ_FIELD(member) [](kq_config_t& c) -> void* { return &c.member; }

// Every setting, in record order.
const Setting kSettings[] = {
    {kFeature, "self_learning", Kind::Switch, KQ_FIELD(feature.self_learning), 1, 0, 1,
     "[[%s] I feature.self_learning\t\t\t: %s"},
    {kFeature, "unique_finger", Kind::Switch, KQ_FIELD(feature.unique_finger), 0, 0, 1,
     "[[%s] I feature.unique_finger\t\t\t: %s"},
    {kFeature, "fast_verify", Kind::Switch, KQ_FIELD(feature.fast_verify), 0, 0, 1,
     "[[%s] I feature.fast_verify\t\t\t: %s"},
    {kFeature, "bIsRescan", Kind::Switch, KQ_FIELD(feature.bIsRescan), 1, 0, 1,
     "[[%s] I feature.bIsRescan\t\t\t\t: %s"},
    {kFeature, "iRescanTimes", Kind::Int, KQ_FIELD(feature.iRescanTimes), 1, 1, 10,
     "[[%s] I feature.iRescanTimes\t\t\t: %d"},
    {kAlgorithm, "spa_enable", Kind::Switch, KQ_FIELD(algo.spa_enable), 1, 0, 1,
     "[[%s] I algo.spa_enable\t\t\t\t\t: %s"},
    {kAlgorithm, "algorithm_mode", Kind::U8, KQ_FIELD(algo.algorithm_mode), 1, 0, 100,
     "[[%s] I algo.algorithm_mode\t\t\t\t: %d"},
    {kAlgorithm, "enrollment_tips_enable", Kind::Switch, KQ_FIELD(algo.enrollment_tips_enable), 1, 0, 1,
     "[[%s] I algo.enrollment_tips_enable\t\t: %s"},
    {kAlgorithm, "non_finger_for_enroll", Kind::U8, KQ_FIELD(algo.non_finger_for_enroll), 1, 0, 100,
     "[[%s] I algo.non_finger_for_enroll\t\t\t: %d"},
    {kAlgorithm, "non_finger_for_verify", Kind::U8, KQ_FIELD(algo.non_finger_for_verify), 0, 0, 100,
     "[[%s] I algo.non_finger_for_verify\t\t\t: %d"},
    {kAlgorithm, "dirty_finger_enable", Kind::Switch, KQ_FIELD(algo.dirty_finger_enable), 1, 0, 1,
     "[[%s] I algo.dirty_finger_enable\t\t\t: %s"},
    {kAlgorithm, "dirty_finger_quality", Kind::U8, KQ_FIELD(algo.dirty_finger_quality), 20, 0, 100,
     "[[%s] I algo.dirty_finger_quality\t\t\t: %d"},
    {kAlgorithm, "dirty_finger_cond", Kind::U8, KQ_FIELD(algo.dirty_finger_cond), 20, 0, 100,
     "[[%s] I algo.dirty_finger_cond\t\t\t\t: %d"},
    {kAlgorithm, "enroll_duplicate_area_check_enable", Kind::Switch, KQ_FIELD(algo.enroll_duplicate_area_check_enable),
     1, 0, 1, "[[%s] I algo.enroll_duplicate_area_check_enable\t: %s"},
    {kAlgorithm, "algorithm_max_templates", Kind::U32, KQ_FIELD(algo.algorithm_max_templates), 32, 0, 100,
     "[[%s] I algo.algorithm_max_templates\t\t: %d"},
    {kAlgorithm, "enroll_max_templates", Kind::IntTestedUnsigned, KQ_FIELD(algo.enroll_max_templates), 8, 0, 100,
     "[[%s] I algo.enroll_max_templates\t\t\t: %d"},
    {kAlgorithm, "enroll_score_threshold", Kind::U32, KQ_FIELD(algo.enroll_score_threshold), 80, 0, 100,
     "[[%s] I algo.enroll_score_threshold\t\t: %d"},
    {kAlgorithm, "enroll_delta_threshold", Kind::U8, KQ_FIELD(algo.enroll_delta_threshold), 0, 0, 100,
     "[[%s] I algo.enroll_delta_threshold\t\t: %d"},
    {kAlgorithm, "enroll_angle_threshold", Kind::U8, KQ_FIELD(algo.enroll_angle_threshold), 0, 0, 100,
     "[[%s] I algo.enroll_angle_threshold\t\t: %d"},
    {kAlgorithm, "image_quality_score", Kind::U8, KQ_FIELD(algo.image_quality_score), 30, 0, 100,
     "[[%s] I algo.image_quality_score\t\t\t: %d"},
    {kAlgorithm, "valid_area_scale", Kind::Scale, KQ_FIELD(algo.valid_area_scale), 0.75, 0, 100,
     "[[%s] I algo.valid_area_scale\t\t\t\t: %d"},
    {kAlgorithm, "get_image_retry", Kind::U8, KQ_FIELD(algo.get_image_retry), 3, 0, 100,
     "[[%s] I algo.get_image_retry\t\t\t\t: %d"},
    {kAlgorithm, "verify_level", Kind::U32, KQ_FIELD(algo.verify_level), 14, 0, 100,
     "[[%s] I algo.verify_level\t\t\t\t\t: %d"},
    {kAlgorithm, "update_level", Kind::Int, KQ_FIELD(algo.update_level), 16, 0, 100,
     "[[%s] I algo.update_level\t\t\t\t\t: %d"},
    {kAlgorithm, "quickly_verify_enable", Kind::Switch, KQ_FIELD(algo.quickly_verify_enable), 0, 0, 1,
     "[[%s] I algo.quickly_verify_enable\t\t\t: %s"},
    {kAlgorithm, "verify_quality_score", Kind::U8, KQ_FIELD(algo.verify_quality_score), 30, 0, 100,
     "[[%s] I algo.verify_quality_score\t\t\t: %d"},
    {kAlgorithm, "improve_level", Kind::U8, KQ_FIELD(algo.improve_level), 3, 0, 100,
     "[[%s] I algo.improve_level\t\t\t\t\t: %d"},
    {kAlgorithm, "improve_enable", Kind::Switch, KQ_FIELD(algo.improve_enable), 0, 0, 1,
     "[[%s] I algo.improve_enable\t\t\t\t: %s"},
    {kAlgorithm, "update_template_area_threshold", Kind::U16, KQ_FIELD(algo.update_template_area_threshold), 16, 0, 100,
     "[[%s] I algo.update_template_area_threshold\t: %d"},
    {kAlgorithm, "update_template_threshold", Kind::U16, KQ_FIELD(algo.update_template_threshold), 0, 0, 100,
     "[[%s] I algo.update_template_threshold\t\t: %d"},
    {kAlgorithm, "update_template_outside_enable", Kind::Switch, KQ_FIELD(algo.update_template_outside_enable), 1, 0, 1,
     "[[%s] I algo.update_template_outside_enable\t: %s"},
    {kAlgorithm, "template_buffer_enable", Kind::Switch, KQ_FIELD(algo.template_buffer_enable), 0, 0, 1,
     "[[%s] I algo.template_buffer_enable\t\t: %s"},
    {kDiagnosis, "log_level", Kind::LogLevel, KQ_FIELD(diagnosis.log_level), 2, 0, 4,
     "[[%s] I diagnosis.log_level\t\t\t\t: %s"},
    {kDiagnosis, "log2file", Kind::Switch, KQ_FIELD(diagnosis.log2file), 0, 0, 1,
     "[[%s] I diagnosis.log2file\t\t\t\t\t: %s"},
    {kDiagnosis, "algorithm_log", Kind::Switch, KQ_FIELD(diagnosis.algorithm_log), 0, 0, 1,
     "[[%s] I diagnosis.algorithm_log\t\t\t: %s"},
    {kDiagnosis, "encrypt_log", Kind::Switch, KQ_FIELD(diagnosis.encrypt_log), 0, 0, 1,
     "[[%s] I diagnosis.encrypt_log\t\t\t\t: %s"},
    {kDiagnosis, "dump_fp_image", Kind::Switch, KQ_FIELD(diagnosis.dump_fp_image), 0, 0, 1,
     "[[%s] I diagnosis.dump_fp_image\t\t\t: %s"},
    {kDiagnosis, "en_statistics", Kind::Switch, KQ_FIELD(diagnosis.en_statistics), 0, 0, 1,
     "[[%s] I diagnosis.en_statistics\t\t\t: %s"},
};

#undef KQ_FIELD

// T must be the field's real type for the setting's kind (uint8_t for Switch and U8, uint32_t for
// U32 and LogLevel, int32_t for both Int kinds, float for Scale); a wrong T reads or writes the
// wrong bytes.
template <typename T>
T& at(const Setting& setting, kq_config_t& config) {
  return *static_cast<T*>(setting.field(config));
}

// Stores the double default converted to the field's type: 0.75 stays 0.75 in a float, 14 becomes
// 14 in a uint32_t.
void setDefault(const Setting& s, kq_config_t& c) {
  switch (s.kind) {
    case Kind::Switch:
    case Kind::U8: at<uint8_t>(s, c) = static_cast<uint8_t>(s.defaultValue); break;
    case Kind::U16: at<uint16_t>(s, c) = static_cast<uint16_t>(s.defaultValue); break;
    case Kind::U32:
    case Kind::LogLevel: at<uint32_t>(s, c) = static_cast<uint32_t>(s.defaultValue); break;
    case Kind::Int:
    case Kind::IntTestedUnsigned: at<int32_t>(s, c) = static_cast<int32_t>(s.defaultValue); break;
    case Kind::Scale: at<float>(s, c) = static_cast<float>(s.defaultValue); break;
  }
}

// The number behind a key, when the key exists and its value begins with a number (read as atoi
// reads it: "7abc" is 7, "0.5" is 0). A value that is no number at all leaves the field alone.
bool readNumber(inifile::IniFile& ini, const std::string& section, const std::string& key, int& number) {
  // Two lookups: the string shows whether the value starts with optional blanks and sign and then
  // a digit, and only then is getIntValue asked. " -3" gives -3; "abc" and "" give false.
  int result = -1;
  const std::string value = ini.getStringValue(section, key, &result);
  if (result != 0) return false;
  size_t i = 0;
  while (i < value.size() && std::isspace(static_cast<unsigned char>(value[i]))) ++i;
  if (i < value.size() && (value[i] == '+' || value[i] == '-')) ++i;
  if (i >= value.size() || !std::isdigit(static_cast<unsigned char>(value[i]))) return false;
  number = ini.getIntValue(section, key, &result);
  return result == 0;
}

// Narrowing first and widening to Compare for the test means a value out of Field's range wraps
// before the test: -1 for a u8 becomes 255 and fails 0..100, 300 becomes 44 and passes.
template <typename Field, typename Compare>
void readInRange(inifile::IniFile& ini, const std::string& section, const std::string& key, Compare low, Compare high,
                 Field* field) {
  int number = 0;
  if (!readNumber(ini, section, key, number)) return;
  const Field narrowed = static_cast<Field>(number);
  const Compare value = static_cast<Compare>(narrowed);
  if (low <= value && value <= high) *field = narrowed;
}

// Every reader leaves the field as it was when the key is missing, holds no number, or falls
// outside the range, so the defaults set before survive.
void read(const Setting& s, inifile::IniFile& ini, kq_config_t& c) {
  const auto low = static_cast<uint32_t>(s.low);
  const auto high = static_cast<uint32_t>(s.high);
  switch (s.kind) {
    // Any text but "on" gives 0, so "1" or "On" both switch the setting off.
    case Kind::Switch: kq_config_get_bool(ini, s.section, s.key, &at<uint8_t>(s, c)); break;
    case Kind::U8:
      kq_config_get_u8(ini, s.section, s.key, static_cast<uint8_t>(low), static_cast<uint8_t>(high),
                       &at<uint8_t>(s, c));
      break;
    case Kind::U16:
      kq_config_get_u16(ini, s.section, s.key, static_cast<uint16_t>(low), static_cast<uint16_t>(high),
                        &at<uint16_t>(s, c));
      break;
    case Kind::U32:
    case Kind::LogLevel: kq_config_get_u32(ini, s.section, s.key, low, high, &at<uint32_t>(s, c)); break;
    case Kind::Int:
      // Int kinds test the signed bounds, not the unsigned copies above.
      kq_config_get_int(ini, s.section, s.key, static_cast<int32_t>(s.low), static_cast<int32_t>(s.high),
                        &at<int32_t>(s, c));
      break;
    // The current value goes in as uint32_t and comes back, so an absent key or a rejected number
    // keeps it; e.g. -5 in the file reads as 4294967291 and fails 0..100.
    case Kind::IntTestedUnsigned: {
      auto value = static_cast<uint32_t>(at<int32_t>(s, c));
      kq_config_get_u32(ini, s.section, s.key, low, high, &value);
      at<int32_t>(s, c) = static_cast<int32_t>(value);
      break;
    }
    case Kind::Scale: {
      int number = 0;
      // The same number test as the integer kinds; the whole number is then widened to float and
      // tested against the float bounds.
      if (!readNumber(ini, s.section, s.key, number)) break;
      const auto scale = static_cast<float>(number);
      if (static_cast<float>(s.low) <= scale && scale <= static_cast<float>(s.high)) at<float>(s, c) = scale;
      break;
    }
  }
}

// Scans the whole table and applies the settings of this section, always to the global record,
// whatever record the caller has in mind.
void readSection(inifile::IniFile& ini, const char* section) {
  for (const Setting& setting : kSettings) {
    if (std::strcmp(setting.section, section) == 0) read(setting, ini, *kq_config);
  }
}

const char* onOff(uint8_t value) { return value != 0 ? "on" : "off"; }

// Every listing format takes the library tag first, then one value; integer kinds are printed as
// int through %d, switches as "on" or "off".
void list(const Setting& s, kq_config_t& c) {
  const uint16_t task = kq_module.task;
  const char* tag = kq_module.tag;
  switch (s.kind) {
    case Kind::Switch: AdapterLog(2, task, s.listing, tag, onOff(at<uint8_t>(s, c))); break;
    case Kind::U8: AdapterLog(2, task, s.listing, tag, static_cast<int>(at<uint8_t>(s, c))); break;
    case Kind::U16: AdapterLog(2, task, s.listing, tag, static_cast<int>(at<uint16_t>(s, c))); break;
    case Kind::U32: AdapterLog(2, task, s.listing, tag, static_cast<int>(at<uint32_t>(s, c))); break;
    case Kind::Int:
    case Kind::IntTestedUnsigned: AdapterLog(2, task, s.listing, tag, at<int32_t>(s, c)); break;
    // The float is cut to a whole number for %d, so the default 0.75 is listed as 0.
    case Kind::Scale: AdapterLog(2, task, s.listing, tag, static_cast<int>(at<float>(s, c))); break;
    case Kind::LogLevel: {
      const uint32_t level = at<uint32_t>(s, c);
      // The level indexes kq_log_level_names; a level of 5 or more is listed as an empty string,
      // though its range of 0..4 keeps loaded values below that.
      AdapterLog(2, task, s.listing, tag, level < 5 ? kq_log_level_names[level] : "");
      break;
    }
  }
}

}  // namespace

// A fixed pointer to g_config; callers may change the record but not retarget the pointer.
kq_config_t* const kq_config = &g_config;
const char* const KQ_CONFIG_FILE = "C:\\ProgramData\\veltrix\\kq_config.ini";
// Indexed by the log_level value: 0 "Verbose" up to 4 "error".
const char* const kq_log_level_names[5] = {"Verbose", "debug", "info", "warning", "error"};

// A present key sets the field to 1 only for the exact text "on" and to 0 otherwise; an absent key
// leaves it alone.
void kq_config_get_bool(inifile::IniFile& ini, const std::string& section, const std::string& key, uint8_t* field) {
  int result = -1;
  const std::string value = ini.getStringValue(section, key, &result);
  if (result == 0) *field = value == "on" ? 1 : 0;
}

// The u8 and u16 readers compare in uint32_t after narrowing, so an out-of-range file value wraps
// to the field's width before the test.
void kq_config_get_u8(inifile::IniFile& ini, const std::string& section, const std::string& key, uint8_t low,
                      uint8_t high, uint8_t* field) {
  readInRange<uint8_t, uint32_t>(ini, section, key, low, high, field);
}

void kq_config_get_u16(inifile::IniFile& ini, const std::string& section, const std::string& key, uint16_t low,
                       uint16_t high, uint16_t* field) {
  readInRange<uint16_t, uint32_t>(ini, section, key, low, high, field);
}

void kq_config_get_u32(inifile::IniFile& ini, const std::string& section, const std::string& key, uint32_t low,
                       uint32_t high, uint32_t* field) {
  readInRange<uint32_t, uint32_t>(ini, section, key, low, high, field);
}

// The only reader that compares signed, so negative bounds and values work here.
void kq_config_get_int(inifile::IniFile& ini, const std::string& section, const std::string& key, int32_t low,
                       int32_t high, int32_t* field) {
  readInRange<int32_t, int32_t>(ini, section, key, low, high, field);
}

// Each of these applies one section's settings to the global record; callers test hasSection
// first.
void kq_config_read_feature(inifile::IniFile& ini) { readSection(ini, kFeature); }

void kq_config_read_algorithm(inifile::IniFile& ini) { readSection(ini, kAlgorithm); }

void kq_config_read_diagnosis(inifile::IniFile& ini) { readSection(ini, kDiagnosis); }

// Attempts the load twice and warns on each failure, resets every setting to its default, reads
// the sections found, lists every setting, and always returns 0.
int kq_load_config() {
  KQ_LOG_I("Loading configurations...");
  inifile::IniFile ini;
  bool loaded = ini.load(KQ_CONFIG_FILE) == 0;
  if (!loaded) {
    KQ_LOG_W("ini.load('%s') failed", KQ_CONFIG_FILE);
    loaded = ini.load(KQ_CONFIG_FILE) == 0;
    if (!loaded) KQ_LOG_W("ini.load('%s') failed", KQ_CONFIG_FILE);
  }

  // Defaults come after the load attempt and before reading, so a key missing from the file keeps
  // its default, and a repeated call drops values from an earlier load.
  for (const Setting& setting : kSettings) setDefault(setting, *kq_config);
  if (!loaded) {
    KQ_LOG_W("failed to load from inifile, using defaults");
  } else {
    // A section missing from the file leaves all of its settings at their defaults.
    if (ini.hasSection(kFeature)) kq_config_read_feature(ini);
    if (ini.hasSection(kAlgorithm)) kq_config_read_algorithm(ini);
    if (ini.hasSection(kDiagnosis)) kq_config_read_diagnosis(ini);
  }
  // Lists every setting, read or default, as one information line each.
  for (const Setting& setting : kSettings) list(setting, *kq_config);
  // The result does not show whether the file was read; only the warnings above do.
  return 0;
}
