// The settings record and its loader.
#include "kq_config.h"

#include <cctype>

#include "kq_log.h"

namespace {

kq_config_t g_config = {};

constexpr const char* kFeature = "FEATURE";
constexpr const char* kAlgorithm = "ALGORITHM";
constexpr const char* kDiagnosis = "DIAGNOSIS";

void setDefaults(kq_config_t& c) {
    c = {};
    c.feature.self_learning = 1;
    c.feature.unique_finger = 0;
    c.feature.fast_verify = 0;
    c.feature.bIsRescan = 1;
    c.feature.iRescanTimes = 1;

    c.algo.spa_enable = 1;
    c.algo.algorithm_mode = 1;
    c.algo.enrollment_tips_enable = 1;
    c.algo.non_finger_for_enroll = 1;
    c.algo.non_finger_for_verify = 0;
    c.algo.dirty_finger_enable = 1;
    c.algo.dirty_finger_quality = 20;
    c.algo.dirty_finger_cond = 20;
    c.algo.enroll_duplicate_area_check_enable = 1;
    c.algo.algorithm_max_templates = 32;
    c.algo.enroll_max_templates = 8;
    c.algo.enroll_score_threshold = 80;
    c.algo.enroll_delta_threshold = 0;
    c.algo.enroll_angle_threshold = 0;
    c.algo.image_quality_score = 30;
    c.algo.valid_area_scale = 0.75f;
    c.algo.get_image_retry = 3;
    c.algo.verify_level = 14;
    c.algo.update_level = 16;
    c.algo.quickly_verify_enable = 0;
    c.algo.verify_quality_score = 30;
    c.algo.improve_level = 3;
    c.algo.improve_enable = 0;
    c.algo.update_template_area_threshold = 16;
    c.algo.update_template_threshold = 0;
    c.algo.update_template_outside_enable = 1;
    c.algo.template_buffer_enable = 0;

    c.diagnosis.log_level = 2;
    c.diagnosis.log2file = 0;
    c.diagnosis.algorithm_log = 0;
    c.diagnosis.encrypt_log = 0;
    c.diagnosis.dump_fp_image = 0;
    c.diagnosis.en_statistics = 0;
}

// The number behind a key, when the key exists and its value begins with a number (read as atoi
// reads it: "7abc" is 7, "0.5" is 0). A value that is no number at all leaves the field alone.
bool readNumber(inifile::IniFile& ini, const std::string& section, const std::string& key, int& number) {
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

template <typename Field, typename Compare>
void readInRange(inifile::IniFile& ini, const std::string& section, const std::string& key, Compare low,
                 Compare high, Field* field) {
    int number = 0;
    if (!readNumber(ini, section, key, number)) return;
    const Field narrowed = static_cast<Field>(number);
    const Compare value = static_cast<Compare>(narrowed);
    if (low <= value && value <= high) *field = narrowed;
}

const char* onOff(uint8_t value) { return value != 0 ? "on" : "off"; }

void list(const kq_config_t& c) {
    KQ_LOG_I("feature.self_learning\t\t\t: %s", onOff(c.feature.self_learning));
    KQ_LOG_I("feature.unique_finger\t\t\t: %s", onOff(c.feature.unique_finger));
    KQ_LOG_I("feature.fast_verify\t\t\t: %s", onOff(c.feature.fast_verify));
    KQ_LOG_I("feature.bIsRescan\t\t\t\t: %s", onOff(c.feature.bIsRescan));
    KQ_LOG_I("feature.iRescanTimes\t\t\t: %d", c.feature.iRescanTimes);
    KQ_LOG_I("algo.spa_enable\t\t\t\t\t: %s", onOff(c.algo.spa_enable));
    KQ_LOG_I("algo.algorithm_mode\t\t\t\t: %d", c.algo.algorithm_mode);
    KQ_LOG_I("algo.enrollment_tips_enable\t\t: %s", onOff(c.algo.enrollment_tips_enable));
    KQ_LOG_I("algo.non_finger_for_enroll\t\t\t: %d", c.algo.non_finger_for_enroll);
    KQ_LOG_I("algo.non_finger_for_verify\t\t\t: %d", c.algo.non_finger_for_verify);
    KQ_LOG_I("algo.dirty_finger_enable\t\t\t: %s", onOff(c.algo.dirty_finger_enable));
    KQ_LOG_I("algo.dirty_finger_quality\t\t\t: %d", c.algo.dirty_finger_quality);
    KQ_LOG_I("algo.dirty_finger_cond\t\t\t\t: %d", c.algo.dirty_finger_cond);
    KQ_LOG_I("algo.enroll_duplicate_area_check_enable\t: %s", onOff(c.algo.enroll_duplicate_area_check_enable));
    KQ_LOG_I("algo.algorithm_max_templates\t\t: %d", static_cast<int>(c.algo.algorithm_max_templates));
    KQ_LOG_I("algo.enroll_max_templates\t\t\t: %d", c.algo.enroll_max_templates);
    KQ_LOG_I("algo.enroll_score_threshold\t\t: %d", static_cast<int>(c.algo.enroll_score_threshold));
    KQ_LOG_I("algo.enroll_delta_threshold\t\t: %d", c.algo.enroll_delta_threshold);
    KQ_LOG_I("algo.enroll_angle_threshold\t\t: %d", c.algo.enroll_angle_threshold);
    KQ_LOG_I("algo.image_quality_score\t\t\t: %d", c.algo.image_quality_score);
    KQ_LOG_I("algo.valid_area_scale\t\t\t\t: %d", static_cast<int>(c.algo.valid_area_scale));
    KQ_LOG_I("algo.get_image_retry\t\t\t\t: %d", c.algo.get_image_retry);
    KQ_LOG_I("algo.verify_level\t\t\t\t\t: %d", static_cast<int>(c.algo.verify_level));
    KQ_LOG_I("algo.update_level\t\t\t\t\t: %d", c.algo.update_level);
    KQ_LOG_I("algo.quickly_verify_enable\t\t\t: %s", onOff(c.algo.quickly_verify_enable));
    KQ_LOG_I("algo.verify_quality_score\t\t\t: %d", c.algo.verify_quality_score);
    KQ_LOG_I("algo.improve_level\t\t\t\t\t: %d", c.algo.improve_level);
    KQ_LOG_I("algo.improve_enable\t\t\t\t: %s", onOff(c.algo.improve_enable));
    KQ_LOG_I("algo.update_template_area_threshold\t: %d", c.algo.update_template_area_threshold);
    KQ_LOG_I("algo.update_template_threshold\t\t: %d", c.algo.update_template_threshold);
    KQ_LOG_I("algo.update_template_outside_enable\t: %s", onOff(c.algo.update_template_outside_enable));
    KQ_LOG_I("algo.template_buffer_enable\t\t: %s", onOff(c.algo.template_buffer_enable));
    KQ_LOG_I("diagnosis.log_level\t\t\t\t: %s", kq_log_level_names[c.diagnosis.log_level]);
    KQ_LOG_I("diagnosis.log2file\t\t\t\t\t: %s", onOff(c.diagnosis.log2file));
    KQ_LOG_I("diagnosis.algorithm_log\t\t\t: %s", onOff(c.diagnosis.algorithm_log));
    KQ_LOG_I("diagnosis.encrypt_log\t\t\t\t: %s", onOff(c.diagnosis.encrypt_log));
    KQ_LOG_I("diagnosis.dump_fp_image\t\t\t: %s", onOff(c.diagnosis.dump_fp_image));
    KQ_LOG_I("diagnosis.en_statistics\t\t\t: %s", onOff(c.diagnosis.en_statistics));
}

}  // namespace

kq_config_t* const kq_config = &g_config;
const char* const KQ_CONFIG_FILE = "C:\\ProgramData\\veltrix\\kq_config.ini";
const char* const kq_log_level_names[5] = {"Verbose", "debug", "info", "warning", "error"};

void kq_config_get_bool(inifile::IniFile& ini, const std::string& section, const std::string& key, uint8_t* field) {
    int result = -1;
    const std::string value = ini.getStringValue(section, key, &result);
    if (result == 0) *field = value == "on" ? 1 : 0;
}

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

void kq_config_get_int(inifile::IniFile& ini, const std::string& section, const std::string& key, int32_t low,
                       int32_t high, int32_t* field) {
    readInRange<int32_t, int32_t>(ini, section, key, low, high, field);
}

void kq_config_read_feature(inifile::IniFile& ini) {
    auto& f = kq_config->feature;
    kq_config_get_bool(ini, kFeature, "self_learning", &f.self_learning);
    kq_config_get_bool(ini, kFeature, "unique_finger", &f.unique_finger);
    kq_config_get_bool(ini, kFeature, "fast_verify", &f.fast_verify);
    kq_config_get_bool(ini, kFeature, "bIsRescan", &f.bIsRescan);
    kq_config_get_int(ini, kFeature, "iRescanTimes", 1, 10, &f.iRescanTimes);
}

void kq_config_read_algorithm(inifile::IniFile& ini) {
    auto& a = kq_config->algo;
    kq_config_get_bool(ini, kAlgorithm, "spa_enable", &a.spa_enable);
    kq_config_get_u8(ini, kAlgorithm, "algorithm_mode", 0, 100, &a.algorithm_mode);
    kq_config_get_bool(ini, kAlgorithm, "enrollment_tips_enable", &a.enrollment_tips_enable);
    kq_config_get_u8(ini, kAlgorithm, "non_finger_for_enroll", 0, 100, &a.non_finger_for_enroll);
    kq_config_get_u8(ini, kAlgorithm, "non_finger_for_verify", 0, 100, &a.non_finger_for_verify);
    kq_config_get_bool(ini, kAlgorithm, "dirty_finger_enable", &a.dirty_finger_enable);
    kq_config_get_u8(ini, kAlgorithm, "dirty_finger_quality", 0, 100, &a.dirty_finger_quality);
    kq_config_get_u8(ini, kAlgorithm, "dirty_finger_cond", 0, 100, &a.dirty_finger_cond);
    kq_config_get_bool(ini, kAlgorithm, "enroll_duplicate_area_check_enable", &a.enroll_duplicate_area_check_enable);
    kq_config_get_u32(ini, kAlgorithm, "algorithm_max_templates", 0, 100, &a.algorithm_max_templates);
    uint32_t enrollMax = static_cast<uint32_t>(a.enroll_max_templates);
    kq_config_get_u32(ini, kAlgorithm, "enroll_max_templates", 0, 100, &enrollMax);
    a.enroll_max_templates = static_cast<int32_t>(enrollMax);
    kq_config_get_u32(ini, kAlgorithm, "enroll_score_threshold", 0, 100, &a.enroll_score_threshold);
    kq_config_get_u8(ini, kAlgorithm, "enroll_delta_threshold", 0, 100, &a.enroll_delta_threshold);
    kq_config_get_u8(ini, kAlgorithm, "enroll_angle_threshold", 0, 100, &a.enroll_angle_threshold);
    kq_config_get_u8(ini, kAlgorithm, "image_quality_score", 0, 100, &a.image_quality_score);
    int area = 0;
    if (readNumber(ini, kAlgorithm, "valid_area_scale", area)) {
        const float scale = static_cast<float>(area);
        if (0.0f <= scale && scale <= 100.0f) a.valid_area_scale = scale;
    }
    kq_config_get_u8(ini, kAlgorithm, "get_image_retry", 0, 100, &a.get_image_retry);
    kq_config_get_u32(ini, kAlgorithm, "verify_level", 0, 100, &a.verify_level);
    kq_config_get_int(ini, kAlgorithm, "update_level", 0, 100, &a.update_level);
    kq_config_get_bool(ini, kAlgorithm, "quickly_verify_enable", &a.quickly_verify_enable);
    kq_config_get_u8(ini, kAlgorithm, "verify_quality_score", 0, 100, &a.verify_quality_score);
    kq_config_get_u8(ini, kAlgorithm, "improve_level", 0, 100, &a.improve_level);
    kq_config_get_bool(ini, kAlgorithm, "improve_enable", &a.improve_enable);
    kq_config_get_u16(ini, kAlgorithm, "update_template_area_threshold", 0, 100, &a.update_template_area_threshold);
    kq_config_get_u16(ini, kAlgorithm, "update_template_threshold", 0, 100, &a.update_template_threshold);
    kq_config_get_bool(ini, kAlgorithm, "update_template_outside_enable", &a.update_template_outside_enable);
    kq_config_get_bool(ini, kAlgorithm, "template_buffer_enable", &a.template_buffer_enable);
}

void kq_config_read_diagnosis(inifile::IniFile& ini) {
    auto& d = kq_config->diagnosis;
    kq_config_get_u32(ini, kDiagnosis, "log_level", 0, 4, &d.log_level);
    kq_config_get_bool(ini, kDiagnosis, "log2file", &d.log2file);
    kq_config_get_bool(ini, kDiagnosis, "algorithm_log", &d.algorithm_log);
    kq_config_get_bool(ini, kDiagnosis, "encrypt_log", &d.encrypt_log);
    kq_config_get_bool(ini, kDiagnosis, "dump_fp_image", &d.dump_fp_image);
    kq_config_get_bool(ini, kDiagnosis, "en_statistics", &d.en_statistics);
}

int kq_load_config() {
    KQ_LOG_I("Loading configurations...");
    inifile::IniFile ini;
    bool loaded = ini.load(KQ_CONFIG_FILE) == 0;
    if (!loaded) {
        KQ_LOG_W("ini.load('%s') failed", KQ_CONFIG_FILE);
        loaded = ini.load(KQ_CONFIG_FILE) == 0;
        if (!loaded) KQ_LOG_W("ini.load('%s') failed", KQ_CONFIG_FILE);
    }

    setDefaults(*kq_config);
    if (!loaded) {
        KQ_LOG_W("failed to load from inifile, using defaults");
    } else {
        if (ini.hasSection(kFeature)) kq_config_read_feature(ini);
        if (ini.hasSection(kAlgorithm)) kq_config_read_algorithm(ini);
        if (ini.hasSection(kDiagnosis)) kq_config_read_diagnosis(ini);
    }
    list(*kq_config);
    return 0;
}
