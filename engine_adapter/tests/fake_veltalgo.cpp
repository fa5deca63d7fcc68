/*
 * Stands in for the algorithm library by defining its entry points as functions that append each
 * call to the global g_fake and answer from fields the tests set there. The configuration setters
 * only record their call. The template and matching entry points share one byte vector, the slot:
 * accepted enroll samples and successful updates append to it, import replaces it, delete clears
 * it, export copies it out, and default identification searches it. Tests call ResetFakeLibrary
 * between cases and then read the recorded calls through CallsOf or ConfigurationCalls.
 */
#include "tests/fake_veltalgo.h"

#include <algorithm>
#include <cstring>

#include "veltalgo.h"

// The single shared state that every entry point below reads and writes, so the library double is
// only valid within one test at a time.
FakeLibrary g_fake;

// Assigning a default-constructed value clears the call log, the scripted queues, the slot, the
// identify hook and the stored log callback in one step.
void ResetFakeLibrary() { g_fake = FakeLibrary{}; }

// Returns copies of the matching calls in their recorded order, or an empty vector when the entry
// point was never called.
std::vector<vxtest::AdapterCall> FakeLibrary::CallsOf(const std::string& name) const {
  std::vector<vxtest::AdapterCall> out;
  for (const auto& c : calls) {
    if (c.name == name) out.push_back(c);
  }
  return out;
}

// Opens at the first velt_SensorResourceCreate and closes at the first velt_ShowSensorConfig after
// it, so [GetAlgoApiVersion, Create, SetA, Show, Destroy] yields [Create, SetA, Show]. Show calls
// before any Create are skipped, and without a Show the result runs to the end of the log.
std::vector<vxtest::AdapterCall> FakeLibrary::ConfigurationCalls() const {
  std::vector<vxtest::AdapterCall> out;
  bool in = false;
  for (const auto& c : calls) {
    if (c.name == "velt_SensorResourceCreate") in = true;
    if (!in) continue;
    out.push_back(c);
    if (c.name == "velt_ShowSensorConfig") break;
  }
  return out;
}

namespace {
// Takes a call already built by DescribeAdapterCall, which is how the configuration setters record
// themselves.
void Record(vxtest::AdapterCall call) { g_fake.calls.push_back(std::move(call)); }
// Builds a call from a name and preformatted argument strings, which is how the bridge entry
// points record themselves.
void Record(const char* name, std::vector<std::string> args = {}) { g_fake.calls.push_back({name, std::move(args)}); }
// Widens to long long before formatting, so a uint8_t finger id of 3 is recorded as "3" and not as
// a character.
std::string Num(long long v) { return std::to_string(v); }
// Consumes one scripted result per call and answers 0 (success) once the queue is empty. For
// example, enroll_results {-1, 0} gives -1, then 0, then 0 for every later call.
int32_t Next(std::deque<int32_t>& queue) {
  if (queue.empty()) return 0;
  const int32_t r = queue.front();
  queue.pop_front();
  return r;
}
}  // namespace

// ---- the configuration sequence ----
int32_t velt_SensorResourceCreate() {
  // Marks the resource as created, which velt_SensorResourceDestroy clears, and answers with
  // setter_result like the other int32_t setter.
  Record(vxtest::DescribeAdapterCall("velt_SensorResourceCreate", &velt_SensorResourceCreate));
  g_fake.created = true;
  return g_fake.setter_result;
}
// This and the remaining setters up to velt_ShowSensorConfig only record their arguments; nothing
// in them changes g_fake's scripted state.
void velt_SetFpSensorColsRows(uint8_t cols, uint8_t rows) {
  Record(vxtest::DescribeAdapterCall("velt_SetFpSensorColsRows", &velt_SetFpSensorColsRows, cols, rows));
}
void velt_set_icinfo(uint8_t id) { Record(vxtest::DescribeAdapterCall("velt_set_icinfo", &velt_set_icinfo, id)); }
void velt_SetImageBit(uint8_t bit) { Record(vxtest::DescribeAdapterCall("velt_SetImageBit", &velt_SetImageBit, bit)); }
void velt_SetModuleType(uint16_t type) {
  Record(vxtest::DescribeAdapterCall("velt_SetModuleType", &velt_SetModuleType, type));
}
void velt_SetAlgoMode(uint8_t mode) {
  Record(vxtest::DescribeAdapterCall("velt_SetAlgoMode", &velt_SetAlgoMode, mode));
}
void velt_SetNonFingerDetect(uint8_t ver, uint8_t second, uint8_t third) {
  Record(vxtest::DescribeAdapterCall("velt_SetNonFingerDetect", &velt_SetNonFingerDetect, ver, second, third));
}
void velt_SetFakeFingerDetect(uint8_t mode, uint8_t method, uint8_t sensitivity) {
  Record(vxtest::DescribeAdapterCall("velt_SetFakeFingerDetect", &velt_SetFakeFingerDetect, mode, method, sensitivity));
}
void velt_SetForeignBodyAttackSwitch(uint8_t on) {
  Record(vxtest::DescribeAdapterCall("velt_SetForeignBodyAttackSwitch", &velt_SetForeignBodyAttackSwitch, on));
}
void velt_SpaEn(uint8_t on) { Record(vxtest::DescribeAdapterCall("velt_SpaEn", &velt_SpaEn, on)); }
void velt_SetBadPixBitRef(uint8_t value) {
  Record(vxtest::DescribeAdapterCall("velt_SetBadPixBitRef", &velt_SetBadPixBitRef, value));
}
void velt_SetValidBitRef(uint8_t on) {
  Record(vxtest::DescribeAdapterCall("velt_SetValidBitRef", &velt_SetValidBitRef, on));
}
void velt_SetAdjustMatchEn(uint8_t on) {
  Record(vxtest::DescribeAdapterCall("velt_SetAdjustMatchEn", &velt_SetAdjustMatchEn, on));
}
void velt_SetSlideEnrollEn(uint8_t value) {
  Record(vxtest::DescribeAdapterCall("velt_SetSlideEnrollEn", &velt_SetSlideEnrollEn, value));
}
void velt_EnrollNonFingerDetect(uint8_t on) {
  Record(vxtest::DescribeAdapterCall("velt_EnrollNonFingerDetect", &velt_EnrollNonFingerDetect, on));
}
void velt_EnrollNonFingerDetectNet(uint8_t on) {
  Record(vxtest::DescribeAdapterCall("velt_EnrollNonFingerDetectNet", &velt_EnrollNonFingerDetectNet, on));
}
void velt_EnrollmentDuplicateCheckEn(uint8_t on) {
  Record(vxtest::DescribeAdapterCall("velt_EnrollmentDuplicateCheckEn", &velt_EnrollmentDuplicateCheckEn, on));
}
void velt_SetFpAlgMaxTpl(uint32_t count) {
  Record(vxtest::DescribeAdapterCall("velt_SetFpAlgMaxTpl", &velt_SetFpAlgMaxTpl, count));
}
void velt_SetEnrollMaxTpl(uint32_t count) {
  Record(vxtest::DescribeAdapterCall("velt_SetEnrollMaxTpl", &velt_SetEnrollMaxTpl, count));
}
void velt_SetReservedConfig(uint8_t value) {
  Record(vxtest::DescribeAdapterCall("velt_SetReservedConfig", &velt_SetReservedConfig, value));
}
void velt_SetImageValidAreaScale(float scale) {
  Record(vxtest::DescribeAdapterCall("velt_SetImageValidAreaScale", &velt_SetImageValidAreaScale, scale));
}
void velt_SetImageQualityScore(uint8_t score) {
  Record(vxtest::DescribeAdapterCall("velt_SetImageQualityScore", &velt_SetImageQualityScore, score));
}
void velt_SetImageValidCondScale(uint16_t cond) {
  Record(vxtest::DescribeAdapterCall("velt_SetImageValidCondScale", &velt_SetImageValidCondScale, cond));
}
void velt_SetEnrollmentTipsEn(uint32_t value) {
  Record(vxtest::DescribeAdapterCall("velt_SetEnrollmentTipsEn", &velt_SetEnrollmentTipsEn, value));
}
void velt_SetEnrollmentTipsParameter(uint32_t minArea, uint32_t maxArea, uint8_t delta, uint8_t angle) {
  Record(vxtest::DescribeAdapterCall("velt_SetEnrollmentTipsParameter", &velt_SetEnrollmentTipsParameter, minArea,
                                     maxArea, delta, angle));
}
void velt_IdentifyNonFingerDetect(uint8_t on) {
  Record(vxtest::DescribeAdapterCall("velt_IdentifyNonFingerDetect", &velt_IdentifyNonFingerDetect, on));
}
void velt_IdentifyNonFingerDetectNet(uint8_t on) {
  Record(vxtest::DescribeAdapterCall("velt_IdentifyNonFingerDetectNet", &velt_IdentifyNonFingerDetectNet, on));
}
void velt_SetAlgFarLevel(uint8_t level) {
  Record(vxtest::DescribeAdapterCall("velt_SetAlgFarLevel", &velt_SetAlgFarLevel, level));
}
void velt_SetImageVerifyValidAreaScale(float scale) {
  Record(vxtest::DescribeAdapterCall("velt_SetImageVerifyValidAreaScale", &velt_SetImageVerifyValidAreaScale, scale));
}
void velt_SetImageVerifyQualityScore(uint8_t score) {
  Record(vxtest::DescribeAdapterCall("velt_SetImageVerifyQualityScore", &velt_SetImageVerifyQualityScore, score));
}
void velt_SetImageVerifyValidCondScale(uint16_t cond) {
  Record(vxtest::DescribeAdapterCall("velt_SetImageVerifyValidCondScale", &velt_SetImageVerifyValidCondScale, cond));
}
void velt_SetImageRescanCnt(uint8_t count) {
  Record(vxtest::DescribeAdapterCall("velt_SetImageRescanCnt", &velt_SetImageRescanCnt, count));
}
void velt_SetNormalImageRescanCnt(uint8_t count) {
  Record(vxtest::DescribeAdapterCall("velt_SetNormalImageRescanCnt", &velt_SetNormalImageRescanCnt, count));
}
void velt_SetRescanOverlapAreaThreshold(uint8_t thr) {
  Record(vxtest::DescribeAdapterCall("velt_SetRescanOverlapAreaThreshold", &velt_SetRescanOverlapAreaThreshold, thr));
}
void velt_SetForceIdentifyEnable(uint8_t on) {
  Record(vxtest::DescribeAdapterCall("velt_SetForceIdentifyEnable", &velt_SetForceIdentifyEnable, on));
}
void velt_SetMultiAreaMatchEn(uint8_t on) {
  Record(vxtest::DescribeAdapterCall("velt_SetMultiAreaMatchEn", &velt_SetMultiAreaMatchEn, on));
}
void velt_SetMulTemplateCrossCheckEn(uint8_t on) {
  Record(vxtest::DescribeAdapterCall("velt_SetMulTemplateCrossCheckEn", &velt_SetMulTemplateCrossCheckEn, on));
}
void velt_SetTemplateBuffEn(uint8_t on) {
  Record(vxtest::DescribeAdapterCall("velt_SetTemplateBuffEn", &velt_SetTemplateBuffEn, on));
}
void velt_SetNegativeTemplateBuffEn(uint8_t on) {
  Record(vxtest::DescribeAdapterCall("velt_SetNegativeTemplateBuffEn", &velt_SetNegativeTemplateBuffEn, on));
}
void velt_SetClassifierOn(uint8_t on) {
  Record(vxtest::DescribeAdapterCall("velt_SetClassifierOn", &velt_SetClassifierOn, on));
}
void velt_SetAbnormalImgDetectMode(uint8_t mode) {
  Record(vxtest::DescribeAdapterCall("velt_SetAbnormalImgDetectMode", &velt_SetAbnormalImgDetectMode, mode));
}
void velt_SetUpdateTemplateFarLevel(uint8_t level) {
  Record(vxtest::DescribeAdapterCall("velt_SetUpdateTemplateFarLevel", &velt_SetUpdateTemplateFarLevel, level));
}
void velt_UpdateTemplateOutsideEn(uint8_t on) {
  Record(vxtest::DescribeAdapterCall("velt_UpdateTemplateOutsideEn", &velt_UpdateTemplateOutsideEn, on));
}
void velt_SetSmallAreaImageUpdateEn(uint8_t on) {
  Record(vxtest::DescribeAdapterCall("velt_SetSmallAreaImageUpdateEn", &velt_SetSmallAreaImageUpdateEn, on));
}
void velt_SetBinImageEnhance(uint8_t on) {
  Record(vxtest::DescribeAdapterCall("velt_SetBinImageEnhance", &velt_SetBinImageEnhance, on));
}
void velt_SetImageContrastEnhance(uint8_t on, uint8_t a, uint8_t b) {
  Record(vxtest::DescribeAdapterCall("velt_SetImageContrastEnhance", &velt_SetImageContrastEnhance, on, a, b));
}
void velt_SetImageStretchEn(uint8_t on) {
  Record(vxtest::DescribeAdapterCall("velt_SetImageStretchEn", &velt_SetImageStretchEn, on));
}
void velt_SetFilterEnhanceEn(uint8_t on) {
  Record(vxtest::DescribeAdapterCall("velt_SetFilterEnhanceEn", &velt_SetFilterEnhanceEn, on));
}
void velt_SetFilterEnhanceCond(uint8_t cond) {
  Record(vxtest::DescribeAdapterCall("velt_SetFilterEnhanceCond", &velt_SetFilterEnhanceCond, cond));
}
void velt_SetImproveFeatureEn(uint8_t on) {
  Record(vxtest::DescribeAdapterCall("velt_SetImproveFeatureEn", &velt_SetImproveFeatureEn, on));
}
void velt_PrintFuncTime(uint8_t flag) {
  Record(vxtest::DescribeAdapterCall("velt_PrintFuncTime", &velt_PrintFuncTime, flag));
}
void velt_SetImageSaveEn(uint8_t on) {
  Record(vxtest::DescribeAdapterCall("velt_SetImageSaveEn", &velt_SetImageSaveEn, on));
}
int32_t velt_SetMcuInterrupMode(uint8_t mode) {
  Record(vxtest::DescribeAdapterCall("velt_SetMcuInterrupMode", &velt_SetMcuInterrupMode, mode));
  // Shares setter_result with velt_SensorResourceCreate, so scripting a failure affects both
  // calls.
  return g_fake.setter_result;
}
void velt_SetMcuStateCheckMode(uint8_t mode) {
  Record(vxtest::DescribeAdapterCall("velt_SetMcuStateCheckMode", &velt_SetMcuStateCheckMode, mode));
}
void velt_SetTransferBytesMax(uint32_t bytes) {
  Record(vxtest::DescribeAdapterCall("velt_SetTransferBytesMax", &velt_SetTransferBytesMax, bytes));
}
void velt_SetSlideEnrollGetImageCnt(uint8_t count) {
  Record(vxtest::DescribeAdapterCall("velt_SetSlideEnrollGetImageCnt", &velt_SetSlideEnrollGetImageCnt, count));
}
void velt_InitStandardDeviationThr(uint32_t thr) {
  Record(vxtest::DescribeAdapterCall("velt_InitStandardDeviationThr", &velt_InitStandardDeviationThr, thr));
}
void velt_SetOneSlideEnrollMaxTpls(uint8_t count) {
  Record(vxtest::DescribeAdapterCall("velt_SetOneSlideEnrollMaxTpls", &velt_SetOneSlideEnrollMaxTpls, count));
}
void velt_SetSlideEnrollArealapThreshold(uint8_t thr) {
  Record(vxtest::DescribeAdapterCall("velt_SetSlideEnrollArealapThreshold", &velt_SetSlideEnrollArealapThreshold, thr));
}
void velt_SetSlideEnrollSpeedThreshold(uint8_t thr) {
  Record(vxtest::DescribeAdapterCall("velt_SetSlideEnrollSpeedThreshold", &velt_SetSlideEnrollSpeedThreshold, thr));
}
void velt_SetSlideVerifySpeedThreshold(uint8_t thr) {
  Record(vxtest::DescribeAdapterCall("velt_SetSlideVerifySpeedThreshold", &velt_SetSlideVerifySpeedThreshold, thr));
}
void velt_SetImageNoiseFilter(uint8_t value) {
  Record(vxtest::DescribeAdapterCall("velt_SetImageNoiseFilter", &velt_SetImageNoiseFilter, value));
}
void velt_SetMLOGOEnhance(uint8_t on) {
  Record(vxtest::DescribeAdapterCall("velt_SetMLOGOEnhance", &velt_SetMLOGOEnhance, on));
}
void velt_SetOptimizeIdentifyLevel(uint8_t level, uint8_t a, uint8_t b) {
  Record(vxtest::DescribeAdapterCall("velt_SetOptimizeIdentifyLevel", &velt_SetOptimizeIdentifyLevel, level, a, b));
}
void velt_SetDirtyParameter(uint8_t enable, uint8_t quality, uint8_t cond) {
  Record(vxtest::DescribeAdapterCall("velt_SetDirtyParameter", &velt_SetDirtyParameter, enable, quality, cond));
}
void velt_VerifyQuicklyEn(uint8_t on) {
  Record(vxtest::DescribeAdapterCall("velt_VerifyQuicklyEn", &velt_VerifyQuicklyEn, on));
}
void velt_SetImprovedLevel(uint8_t level) {
  Record(vxtest::DescribeAdapterCall("velt_SetImprovedLevel", &velt_SetImprovedLevel, level));
}
void velt_SetImprovedFrrEn(uint8_t on) {
  Record(vxtest::DescribeAdapterCall("velt_SetImprovedFrrEn", &velt_SetImprovedFrrEn, on));
}
void velt_SetUpdateTemplateAreaThreshold(uint16_t thr) {
  Record(vxtest::DescribeAdapterCall("velt_SetUpdateTemplateAreaThreshold", &velt_SetUpdateTemplateAreaThreshold, thr));
}
void velt_SetUpdateTemplateThreshold(uint16_t thr) {
  Record(vxtest::DescribeAdapterCall("velt_SetUpdateTemplateThreshold", &velt_SetUpdateTemplateThreshold, thr));
}
int32_t velt_InitFpAlg() {
  Record(vxtest::DescribeAdapterCall("velt_InitFpAlg", &velt_InitFpAlg));
  // Logs only when all three hold: a nonzero init_result, a nonempty refusal text, and a callback
  // set earlier through velt_SetLogCallback. The text goes through a "%s" format, so any percent
  // signs in it are printed as they are.
  if (g_fake.init_result != 0 && !g_fake.init_refusal.empty() && g_fake.log_callback != nullptr) {
    g_fake.log_callback("%s", g_fake.init_refusal.c_str());
  }
  return g_fake.init_result;
}
void velt_DebugInfoSwitch(uint8_t mode) {
  Record(vxtest::DescribeAdapterCall("velt_DebugInfoSwitch", &velt_DebugInfoSwitch, mode));
}
void velt_SetLogLevel(uint8_t level) {
  Record(vxtest::DescribeAdapterCall("velt_SetLogLevel", &velt_SetLogLevel, level));
}
void velt_SetLogCallback(VxLogCallback callback) {
  Record(vxtest::DescribeAdapterCall("velt_SetLogCallback", &velt_SetLogCallback, callback));
  // Keeps only the latest callback; velt_InitFpAlg uses it to report a refusal.
  g_fake.log_callback = callback;
}
void velt_ShowSensorConfig() { Record(vxtest::DescribeAdapterCall("velt_ShowSensorConfig", &velt_ShowSensorConfig)); }

// ---- the bridge's entry points ----
void velt_GetAlgoApiVersion(uint8_t* buffer) {
  Record("velt_GetAlgoApiVersion");
  // Writes a fixed 8-byte string including its terminator, so the caller's buffer must hold at
  // least 8 bytes.
  std::memcpy(buffer, "v1.5.7d", 8);
}

int32_t velt_SensorResourceDestroy() {
  Record("velt_SensorResourceDestroy");
  // Counts destroy calls rather than flagging them, so tests can check for exactly one teardown;
  // this call always answers 0.
  ++g_fake.destroyed;
  g_fake.created = false;
  return 0;
}

int32_t velt_DelFinger(uint8_t fingerId) {
  Record("velt_DelFinger", {Num(fingerId)});
  // The finger id is only recorded, because only slot 0 is modelled; the slot is emptied only when
  // the scripted result is success.
  if (g_fake.delete_result == 0) g_fake.slot.clear();
  return g_fake.delete_result;
}

int32_t velt_IniAlgTplData(uint16_t fingerId, uint8_t tplType, uint32_t tplSize, const uint8_t* tplData) {
  Record("velt_IniAlgTplData", {Num(fingerId), Num(tplType), Num(tplSize)});
  // A scripted failure leaves the slot untouched. On success the slot's bytes are replaced by the
  // tplSize bytes at tplData, and tplType is recorded but slot_type is not changed.
  if (g_fake.import_result != 0) return g_fake.import_result;
  g_fake.slot.assign(tplData, tplData + tplSize);
  return 0;
}

int32_t velt_GetTplDataWithin(int16_t fingerId, uint8_t* tplType, uint32_t* tplSize, uint8_t* tplData,
                              uint32_t capacity) {
  Record("velt_GetTplDataWithin", {Num(fingerId), Num(capacity)});
  // Stored before any check, so a test can see the capacity the adapter offered even when the
  // export is refused.
  g_fake.last_capacity = capacity;
  // Refuses with -1 both when scripted to and when the slot would not fit, e.g. a 5-byte slot with
  // capacity 4. The output parameters are left unwritten in either case.
  if (g_fake.export_result != 0 || g_fake.slot.size() > capacity) return -1;
  *tplType = g_fake.slot_type;
  *tplSize = static_cast<uint32_t>(g_fake.slot.size());
  std::copy(g_fake.slot.begin(), g_fake.slot.end(), tplData);
  return 0;
}

void velt_ResetEnrollIndex() { Record("velt_ResetEnrollIndex"); }
void velt_ResetMatchId() { Record("velt_ResetMatchId"); }

int32_t velt_EnrollByImage(uint16_t fingerId, uint16_t enrollIndex, uint8_t* image) {
  Record("velt_EnrollByImage", {Num(fingerId), Num(enrollIndex)});
  // An accepted sample appends the image's first pixel, so three accepted samples of value 7 leave
  // the slot {7, 7, 7}; a rejected one leaves the slot as it was.
  const int32_t r = Next(g_fake.enroll_results);
  if (r == 0) g_fake.slot.push_back(image[0]);
  return r;
}

int32_t velt_ForceEnrollByImage(uint16_t fingerId, uint16_t enrollIndex, uint8_t* image) {
  Record("velt_ForceEnrollByImage", {Num(fingerId), Num(enrollIndex)});
  // Uses its own queue, force_results, separate from enroll_results, but grows the slot in the
  // same way.
  const int32_t r = Next(g_fake.force_results);
  if (r == 0) g_fake.slot.push_back(image[0]);
  return r;
}

int32_t velt_IdentifyByImage(uint8_t* image, uint8_t mode, uint8_t* fingerId, uint8_t* updated) {
  Record("velt_IdentifyByImage", {Num(mode)});
  // A set hook decides the whole answer and fills the output parameters itself; the mode is still
  // recorded.
  if (g_fake.identify) return g_fake.identify(image, fingerId, updated);
  // The default rule matches when any slot byte equals the image's first pixel, and otherwise
  // answers -2 without writing fingerId or updated.
  if (std::find(g_fake.slot.begin(), g_fake.slot.end(), image[0]) == g_fake.slot.end()) return -2;
  *fingerId = 0;
  *updated = g_fake.identify_updated;
  return 0;
}

int32_t velt_UpdateTemplate(uint8_t updateEn, uint8_t* fid) {
  Record("velt_UpdateTemplate", {Num(updateEn)});
  // A failure reports fid 255 and leaves the slot unchanged.
  if (g_fake.update_result != 0) {
    *fid = 255;
    return g_fake.update_result;
  }
  *fid = 0;
  // The appended 0xEE marks the slot as updated, so a later export shows whether the updated
  // template was saved.
  g_fake.slot.push_back(0xEE);
  return 0;
}

int32_t velt_SendImageAndGetQualityAreaCond(uint8_t* image, uint8_t* quality, uint8_t* area, uint8_t* cond) {
  (void)image;
  Record("velt_SendImageAndGetQualityAreaCond");
  *quality = g_fake.quality;
  *area = g_fake.area;
  *cond = g_fake.cond;
  // The three outputs are written even when quality_result scripts a failure.
  return g_fake.quality_result;
}
