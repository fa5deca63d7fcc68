// The library configuration: parameter defaults, registry values, the initialisation sequence.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "src/adapter_log.h"
#include "engine_adapter/algo_bridge.h"
#include "platform/win_registry.h"
#include "veltalgo.h"

namespace {

char g_debug_line[1024];
// While set, the library's log lines are also kept here (the refusal's reason is heard this way).
std::string* g_heard = nullptr;

// What the library says when it refuses its initialisation, for the people who see the unit not start. Its log
// is connected by the configuration only after the initialisation, so the refused initialisation is asked once more
// with the log connected; the reason is its last line, without its "veltrix-lib:<function>..." or "veltrix-lib:"
// head. Empty when the library says nothing.
std::string RefusalReason() {
  std::string heard;
  g_heard = &heard;
  velt_InitFpAlg();
  g_heard = nullptr;
  while (!heard.empty() && (heard.back() == '\n' || heard.back() == ' ')) heard.pop_back();
  std::string reason = heard.substr(heard.rfind('\n') == std::string::npos ? 0 : heard.rfind('\n') + 1);
  constexpr std::string_view kLibrary = "veltrix-lib:";
  if (const std::size_t head = reason.find("..."); head != std::string::npos) {
    reason.erase(0, head + 3);
  } else if (reason.starts_with(kLibrary)) {
    reason.erase(0, kLibrary.size());
  }
  return reason;
}

// A registry value that replaces a field when present.
template <typename Field>
void ReadInto(const char* name, Field* field) {
  uint32_t value = 0;
  if (ReadRegKeyValue(kRegistryKey, name, &value) == 0) *field = static_cast<Field>(value);
}
void ReadLowByte(const char* name, uint32_t* field) {
  uint32_t value = 0;
  if (ReadRegKeyValue(kRegistryKey, name, &value) == 0) *field = value & 0xFFu;
}

// The settings that only work within a range (the rest take any value). A value outside it is refused where it is
// read: the default stays, and the refusal is logged as an error and reported to the event log, naming the value
// and its range.
struct SettingRange {
  const char* name;
  uint32_t low, high;
  bool lowByte;  // the range applies to the value's low byte, which is what the field takes
};
// EnrollMaxTemplates: samples an enrollment needs, and the library's template limit with 3 more; the finger's
// template has 96 sub-template slots. AlgMaxTemplates: sub-templates a finger keeps (96 slots). VerifyLevel and
// UpdateLevel: the library's FAR levels 0-28 (it refuses a larger one). QualityScore: the enrollment's quality
// threshold, and ValidEreaScore: its area threshold in percent; above 100 no image passes them.
constexpr SettingRange kRanges[] = {
    {"EnrollMaxTemplates", 1, 93, false}, {"AlgMaxTemplates", 1, 96, false}, {"VerifyLevel", 0, 28, false},
    {"UpdateLevel", 0, 28, false},        {"QualityScore", 0, 100, true},    {"ValidEreaScore", 0, 100, false},
};

// The value of a setting read from the registry when present and within its range. tell: log and report a refusal
// (a setting read twice is told of once).
bool ReadSetting(const char* name, uint32_t* value, bool tell = true) {
  if (ReadRegKeyValue(kRegistryKey, name, value) != 0) return false;
  for (const SettingRange& r : kRanges) {
    if (std::strcmp(r.name, name) != 0) continue;
    const uint32_t v = r.lowByte ? *value & 0xFFu : *value;
    if (v >= r.low && v <= r.high) return true;
    if (!tell) return false;
    char text[160];
    std::snprintf(text, sizeof text, "%s = %u is out of range (%u to %u%s): the default stays", name, v, r.low, r.high,
                  r.lowByte ? ", low byte" : "");
    HM_LOGE(kTagRegistry, "%s", text);
    report_event(EVENTLOG_WARNING_TYPE, kEventIdInformation, text);
    return false;
  }
  return true;
}
template <typename Field>
void ReadSettingInto(const char* name, Field* field, bool tell = true) {
  uint32_t value = 0;
  if (ReadSetting(name, &value, tell)) *field = static_cast<Field>(value);
}

// One query of a value of the expected type, at most `size` bytes. 0, or 1 after the error line.
int QueryValue(const char* path, const char* name, DWORD wantType, void* data, DWORD size, DWORD* got) {
  HKEY key = nullptr;
  LONG rc = RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key);
  if (rc != ERROR_SUCCESS) {
    HM_LOGE(kTagRegistry, "RegOpenKeyEx failed(%d)", static_cast<int>(rc));
    return 1;
  }
  DWORD type = 0;
  *got = size;
  rc = RegQueryValueExA(key, name, nullptr, &type, static_cast<LPBYTE>(data), got);
  RegCloseKey(key);
  // A value of another type (or a DWORD of another size) is not the value asked for.
  if (rc == ERROR_SUCCESS && (type != wantType || (wantType == REG_DWORD && *got != sizeof(DWORD)))) {
    rc = ERROR_INVALID_DATA;
  }
  if (rc != ERROR_SUCCESS) {
    HM_LOGE(kTagRegistry, "RegQueryValueEx failed(%d)", static_cast<int>(rc));
    return 1;
  }
  return 0;
}

int WriteValue(const char* path, const char* name, DWORD type, const void* data, DWORD size) {
  HKEY key = nullptr;
  LONG rc = RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_WRITE, &key);
  if (rc != ERROR_SUCCESS) {
    HM_LOGE(kTagRegistry, "RegOpenKeyEx failed(%d)", static_cast<int>(rc));
    return 1;
  }
  rc = RegSetKeyValueA(key, nullptr, name, type, data, size);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS) {
    HM_LOGE(kTagRegistry, "RegSetKeyValueA failed(%d)", static_cast<int>(rc));
    return 1;
  }
  return 0;
}

void LogFields(const algo_data& d) {
#define HM_FIELD(name) HM_LOGI(kTagAlgo, #name " = %d", static_cast<int>(d.name))
#define HM_FLOAT(name) HM_LOGI(kTagAlgo, #name " = %f", static_cast<double>(d.name))
  HM_FIELD(width);
  HM_FIELD(height);
  HM_FIELD(chip_type);
  HM_FIELD(imageBit);
  HM_FIELD(moduleType);
  HM_FIELD(algorithm_mode);
  HM_FIELD(fakeFingerDetectMode);
  HM_FIELD(fakeFingerDetectMethod);
  HM_FIELD(fakeFingerDetectSensitivity);
  HM_FIELD(ForeignBodyAttackEn);
  HM_FIELD(spa_enable);
  HM_FIELD(BadPixBit);
  HM_FIELD(non_finger_for_enroll);
  HM_FIELD(enroll_duplicate_area_check_enable);
  HM_FIELD(algorithm_max_templates);
  HM_FIELD(enroll_max_templates);
  HM_FLOAT(valid_area_scale);
  HM_FIELD(image_quality_score);
  HM_FIELD(image_valid_cond_scale);
  HM_FIELD(enrollment_tips_enable);
  HM_FIELD(enroll_minArea_threshold);
  HM_FIELD(enroll_maxArea_threshold);
  HM_FIELD(enroll_score_threshold);
  HM_FIELD(enroll_delta_threshold);
  HM_FIELD(enroll_angle_threshold);
  HM_FIELD(non_finger_for_verify);
  HM_FIELD(verify_level);
  HM_FLOAT(verify_valid_area_scale);
  HM_FIELD(verify_quality_score);
  HM_FIELD(verify_valid_cond_scale);
  HM_FIELD(mulTemplate_cross_check_en);
  HM_FIELD(template_buffer_enable);
  HM_FIELD(update_level);
  HM_FIELD(update_template_outside_enable);
  HM_FIELD(filter_enhance_en);
  HM_FIELD(improve_feature_en);
  HM_FIELD(debug_info_switch);
  HM_FIELD(dirty_finger_enable);
  HM_FIELD(dirty_finger_quality);
  HM_FIELD(dirty_finger_cond);
  HM_FIELD(quickly_verify_enable);
  HM_FIELD(improve_level);
  HM_FIELD(improve_enable);
  HM_FIELD(update_template_area_threshold);
  HM_FIELD(update_template_threshold);
  HM_FIELD(Area1);
  HM_FIELD(Area2);
  HM_FIELD(Area3);
  HM_FIELD(maxArea1);
  HM_FIELD(maxArea2);
  HM_FIELD(maxArea3);
#undef HM_FIELD
#undef HM_FLOAT
}

}  // namespace

int ReadRegKeyValue(const char* path, const char* name, uint32_t* value) {
  DWORD data = 0;
  DWORD got = 0;
  if (QueryValue(path, name, REG_DWORD, &data, sizeof data, &got) != 0) return 1;
  *value = data;
  return 0;
}

int ReadRegKeyStr(const char* path, const char* name, char* text) {
  char data[256] = {};
  DWORD got = 0;
  if (QueryValue(path, name, REG_SZ, data, sizeof data, &got) != 0) return 1;
  data[got < sizeof data ? got : sizeof data - 1] = '\0';
  data[sizeof data - 1] = '\0';
  std::memcpy(text, data, sizeof data);
  return 0;
}

int WriteRegKeyStr(const char* path, const char* name, const char* text) {
  return WriteValue(path, name, REG_SZ, text, static_cast<DWORD>(std::strlen(text) + 1));
}

int WriteRegKeyValue(const char* path, const char* name, uint32_t value) {
  DWORD data = value;
  return WriteValue(path, name, REG_DWORD, &data, sizeof data);
}

void get_algo_info(char* buffer) {
  if (buffer != nullptr) ReadRegKeyStr(kRegistryKey, "algoInfo", buffer);
}

void set_algo_info(const char* text) {
  if (text != nullptr) WriteRegKeyStr(kRegistryKey, "algoInfo", text);
}

int algo_debug_print(const char* format, ...) {
  std::memset(g_debug_line, 0, sizeof g_debug_line);
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(g_debug_line, sizeof g_debug_line, format, args);
  va_end(args);
  OutputDebugStringA(g_debug_line);
  if (g_heard != nullptr) *g_heard += g_debug_line;
  return n;
}

void algo_data_set_default(algo_data* d) {
  const bool narrow = d->width == 40 && d->height == 196;
  d->chip_type = narrow ? 9 : 8;
  d->imageBit = 2;
  d->moduleType = 0;
  d->algorithm_mode = narrow ? 4 : 2;
  d->fakeFingerDetectMode = narrow ? 2 : 0;
  d->fakeFingerDetectMethod = narrow ? 1 : 0;
  d->fakeFingerDetectSensitivity = 1;
  d->ForeignBodyAttackEn = 1;
  d->spa_enable = 1;
  d->BadPixBit = narrow ? 2 : 0;
  d->non_finger_for_enroll = 1;
  d->enroll_duplicate_area_check_enable = 1;
  d->algorithm_max_templates = 96;
  d->enroll_max_templates = narrow ? 18 : 16;
  d->valid_area_scale = narrow ? 0.7f : 0.75f;
  d->image_quality_score = 50;
  d->image_valid_cond_scale = 30;
  d->enrollment_tips_enable = 1;
  d->enroll_minArea_threshold = 40;
  d->enroll_maxArea_threshold = 70;
  d->enroll_score_threshold = 100;
  d->enroll_delta_threshold = 0;
  d->enroll_angle_threshold = 10;
  d->non_finger_for_verify = 1;
  d->verify_level = narrow ? 14 : 15;
  d->verify_valid_area_scale = 0.7f;
  d->verify_quality_score = 50;
  d->verify_valid_cond_scale = 30;
  d->mulTemplate_cross_check_en = narrow ? 1 : 0;
  d->template_buffer_enable = 1;
  d->update_level = narrow ? 14 : 16;
  d->update_template_outside_enable = 1;
  d->filter_enhance_en = narrow ? 0 : 1;
  d->improve_feature_en = 0;
  d->debug_info_switch = 2;
  d->dirty_finger_enable = 1;
  d->dirty_finger_quality = 20;
  d->dirty_finger_cond = 20;
  d->quickly_verify_enable = 1;
  d->improve_level = 15;
  d->improve_enable = 1;
  d->update_template_area_threshold = 15;
  d->update_template_threshold = 60;
  d->Area1 = d->Area2 = d->Area3 = 100;
  d->maxArea1 = d->maxArea2 = d->maxArea3 = 70;
}

void algo_read_registry(algo_data* d) {
  ReadSettingInto("AlgMaxTemplates", &d->algorithm_max_templates);
  ReadSettingInto("EnrollMaxTemplates", &d->enroll_max_templates);
  ReadInto("EnrollScore", &d->enroll_score_threshold);
  ReadSettingInto("VerifyLevel", &d->verify_level);
  ReadSettingInto("UpdateLevel", &d->update_level);
  ReadSettingInto("QualityScore", &d->image_quality_score);
  ReadInto("NonFingerDetect", &d->non_finger_for_enroll);
  ReadLowByte("Area1", &d->Area1);
  ReadLowByte("Area2", &d->Area2);
  ReadLowByte("Area3", &d->Area3);
  ReadLowByte("maxArea1", &d->maxArea1);
  ReadLowByte("maxArea2", &d->maxArea2);
  ReadLowByte("maxArea3", &d->maxArea3);
  uint32_t score = 0;
  if (ReadSetting("ValidEreaScore", &score)) {
    d->valid_area_scale = static_cast<float>(score) / 100.0f;
  }
}

algo_data* new_algo_data(const uint8_t* size) {
  auto* d = static_cast<algo_data*>(std::calloc(1, sizeof(algo_data)));
  if (d == nullptr) return nullptr;
  d->log_callback = &algo_debug_print;
  d->log_level = 3;
  d->width = size[0];
  d->height = size[1];
  algo_data_set_default(d);
  algo_read_registry(d);
  return d;
}

void engine_config_read(engine_config* c) {
  *c = engine_config{12, 8, 2, 2, 2, 2, 0, 0};
  // Refused, if it is, with the library's parameters (new_algo_data reads it first).
  ReadSettingInto("EnrollMaxTemplates", &c->EnrollMaxTemplates, false);
  ReadInto("Center", &c->Center);
  ReadInto("BottomEdge", &c->BottomEdge);
  ReadInto("LeftEdge", &c->LeftEdge);
  ReadInto("RightEdge", &c->RightEdge);
  ReadInto("TopEdge", &c->TopEdge);
  ReadInto("AppLockEnable", &c->AppLockEnable);
}

// Configures and initialises the library. No setter result is examined; a failed initialisation is
// kAlgoInitRefused.
int algo_velt_init(algo_interface* self, engine_config* config, const uint8_t* size) {
  if (size == nullptr) {
    HM_LOGE(kTagAlgo, "algo_data failed.");
    return -1;
  }
  algo_data* d = new_algo_data(size);
  if (d == nullptr) {
    HM_LOGE(kTagAlgo, "algo_data failed.");
    return -1;
  }
  engine_config_read(config);

  velt_SensorResourceCreate();
  velt_SetFpSensorColsRows(d->width, d->height);
  velt_set_icinfo(d->chip_type);
  velt_SetImageBit(d->imageBit);
  velt_SetModuleType(d->moduleType);
  velt_SetAlgoMode(d->algorithm_mode);
  velt_SetNonFingerDetect(1, 0, 2);
  velt_SetFakeFingerDetect(d->fakeFingerDetectMode, d->fakeFingerDetectMethod, d->fakeFingerDetectSensitivity);
  velt_SetForeignBodyAttackSwitch(d->ForeignBodyAttackEn);
  velt_SpaEn(d->spa_enable);
  velt_SetBadPixBitRef(d->BadPixBit);
  velt_SetValidBitRef(0);
  velt_SetAdjustMatchEn(1);
  velt_SetSlideEnrollEn(0);
  velt_EnrollNonFingerDetect(d->non_finger_for_enroll);
  velt_EnrollNonFingerDetectNet(0);
  velt_EnrollmentDuplicateCheckEn(d->enroll_duplicate_area_check_enable);
  velt_SetFpAlgMaxTpl(d->algorithm_max_templates);
  velt_SetEnrollMaxTpl(d->enroll_max_templates + 3);
  velt_SetReservedConfig(3);
  velt_SetImageValidAreaScale(d->valid_area_scale);
  velt_SetImageQualityScore(d->image_quality_score);
  velt_SetImageValidCondScale(d->image_valid_cond_scale);
  velt_SetEnrollmentTipsEn(d->enrollment_tips_enable);
  velt_SetEnrollmentTipsParameter(d->enroll_minArea_threshold, d->enroll_maxArea_threshold, d->enroll_delta_threshold,
                                  d->enroll_angle_threshold);
  velt_IdentifyNonFingerDetect(d->non_finger_for_verify);
  velt_IdentifyNonFingerDetectNet(0);
  velt_SetAlgFarLevel(static_cast<uint8_t>(d->verify_level));
  velt_SetImageVerifyValidAreaScale(d->verify_valid_area_scale);
  velt_SetImageVerifyQualityScore(d->verify_quality_score);
  velt_SetImageVerifyValidCondScale(d->verify_valid_cond_scale);
  velt_SetImageRescanCnt(3);
  velt_SetNormalImageRescanCnt(5);
  velt_SetRescanOverlapAreaThreshold(100);
  velt_SetForceIdentifyEnable(1);
  velt_SetMultiAreaMatchEn(0);
  velt_SetMulTemplateCrossCheckEn(d->mulTemplate_cross_check_en);
  velt_SetTemplateBuffEn(d->template_buffer_enable);
  velt_SetNegativeTemplateBuffEn(0);
  velt_SetClassifierOn(1);
  velt_SetAbnormalImgDetectMode(0);
  velt_SetUpdateTemplateFarLevel(static_cast<uint8_t>(d->update_level));
  velt_UpdateTemplateOutsideEn(d->update_template_outside_enable);
  velt_SetSmallAreaImageUpdateEn(1);
  velt_SetBinImageEnhance(0);
  velt_SetImageContrastEnhance(0, 0, 0);
  velt_SetImageStretchEn(0);
  velt_SetFilterEnhanceEn(d->filter_enhance_en);
  velt_SetFilterEnhanceCond(80);
  velt_SetImproveFeatureEn(d->improve_feature_en);
  velt_PrintFuncTime(0);
  velt_SetImageSaveEn(0);
  velt_SetMcuInterrupMode(1);
  velt_SetMcuStateCheckMode(1);
  velt_SetTransferBytesMax(7752);
  velt_SetSlideEnrollGetImageCnt(2);
  velt_InitStandardDeviationThr(225);
  velt_SetOneSlideEnrollMaxTpls(12);
  velt_SetSlideEnrollArealapThreshold(60);
  velt_SetSlideEnrollSpeedThreshold(60);
  velt_SetSlideVerifySpeedThreshold(60);
  velt_SetImageNoiseFilter(0);
  velt_SetMLOGOEnhance(0);
  velt_SetOptimizeIdentifyLevel(0, 5, 70);
  velt_SetDirtyParameter(d->dirty_finger_enable, d->dirty_finger_quality, d->dirty_finger_cond);
  velt_VerifyQuicklyEn(d->quickly_verify_enable);
  velt_SetImprovedLevel(d->improve_level);
  velt_SetImprovedFrrEn(d->improve_enable);
  velt_SetUpdateTemplateAreaThreshold(d->update_template_area_threshold);
  velt_SetUpdateTemplateThreshold(d->update_template_threshold);
  const int32_t ready = velt_InitFpAlg();
  velt_DebugInfoSwitch(d->debug_info_switch);
  velt_SetLogLevel(static_cast<uint8_t>(d->log_level));
  velt_SetLogCallback(d->log_callback);
  velt_ShowSensorConfig();

  LogFields(*d);
  std::free(self->data);
  self->data = d;
  self->lib_enrolling = self->accepted = self->forced_offset = self->forced_attempts = 0;
  if (ready != 0) {
    // The library cannot run (a block refused, or a processor without what this build needs): every touch would be
    // refused and nothing would ever match, so the engine does not start.
    HM_LOGE(kTagAlgo, "velt_InitFpAlg failed (%d): the algorithm library is not usable", static_cast<int>(ready));
    // Its reason goes to the event log, as a refused setting's does.
    const std::string reason = RefusalReason();
    const std::string text = "the algorithm library did not start: " +
                             (reason.empty() ? "velt_InitFpAlg failed (" + std::to_string(ready) + ")" : reason);
    HM_LOGE(kTagAlgo, "%s", text.c_str());
    report_event(EVENTLOG_ERROR_TYPE, kEventIdInformation, text.c_str());
    return kAlgoInitRefused;
  }
  return 0;
}
