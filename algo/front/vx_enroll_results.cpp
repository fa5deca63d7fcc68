/*
 * Holds the enroll result record, the last frame's quality bytes and the liveness rates as library
 * globals, formats the result record as text, and answers read-only queries on a finger's enrolled
 * sub-templates. The result record starts as all 0xFF bytes and is set back to that after each
 * text read, so a read reports only what was written since the last one. Reading the classifier
 * score clears the shared rate and both saved copies. Every finger query goes through Finger,
 * which bounds the id before it indexes gEnrolledTemplate.
 */
#include "front/vx_enroll_results.h"

#include <cstdio>
#include <cstring>

#include "state/vx_front_state.h"
#include "match/vx_sub_template.h"
#include "image/vx_log.h"
#include "net/vx_net.h"

namespace {

// Every byte 0xFF, so the int32 results read -1 and the byte fields read 255 until an enrollment
// writes them.
ST_EnrollResultInfo AllOnes() {
  ST_EnrollResultInfo r;
  std::memset(&r, 0xFF, sizeof r);
  return r;
}

// Backing store for the text that velt_GetEnrollDebugInfo returns; each call overwrites it.
char gEnrollDebugText[1024];

// Finger fingerId's record when the id is 0..4 and the record exists.
const ST_VeltEnrollTemplate* Finger(int64_t fingerId) {
  // Negative ids and ids at or above VX_MAX_FINGERS give null without indexing; otherwise the
  // stored pointer, which may itself be null for a finger not made.
  return fingerId < 0 || fingerId >= static_cast<int64_t>(VX_MAX_FINGERS) ? nullptr : gEnrolledTemplate[fingerId];
}

}  // namespace

ST_EnrollResultInfo gEnrollResultInfo = AllOnes();
uint16_t gVeltEnrollIndex = 0;
uint8_t gVeltLastArea = 0, gVeltLastQuality = 0, gVeltLastCond = 0;
float gVeltNoneFingerRate = 0.0f;
float gVeltFakeFingerRate = 0.0f;

void velt_ResetEnrollIndex() { gVeltEnrollIndex = 0; }

const char* velt_GetEnrollDebugInfo(uint32_t* len) {
  if (len == nullptr) return nullptr;
  const ST_EnrollResultInfo& r = gEnrollResultInfo;
  std::memset(gEnrollDebugText, 0, sizeof gEnrollDebugText);
  // "all" is maxNum plus minNum, summed as int32; text longer than the buffer is cut at 1023
  // characters.
  const int n =
      std::snprintf(gEnrollDebugText, sizeof gEnrollDebugText,
                    "enrollRet = %d\nforceEnrollRet = %d\n%sfingerId = %d\nenrollIndex = %d\nsubTplsNum = %d\n"
                    "area = %d, quality = %d, cond = %d\nmaxNum = %d, minNum = %d, all = %d\n",
                    r.enrollRet, r.forceEnrollRet,
                    r.enrollRet == 0 || r.forceEnrollRet == 0 ? "isEnroll = True\n" : "isEnroll = False\n", r.fingerId,
                    r.enrollIndex, r.subTplsNum, r.area, r.quality, r.cond, r.maxNum, static_cast<int32_t>(r.minNum),
                    static_cast<int32_t>(r.maxNum + r.minNum));
  *len = n < 0 ? 0u : static_cast<uint32_t>(std::strlen(gEnrollDebugText));
  // Reset after formatting, so a second read with no enrollment in between prints -1 and 255
  // values.
  gEnrollResultInfo = AllOnes();
  return gEnrollDebugText;
}

void velt_GetLastAreaQualityCond(uint8_t* area, uint8_t* quality, uint8_t* cond) {
  if (area != nullptr) *area = gVeltLastArea;
  if (quality != nullptr) *quality = gVeltLastQuality;
  if (cond != nullptr) *cond = gVeltLastCond;
}

void velt_ResetLastAreaQualityCond() { gVeltLastArea = gVeltLastQuality = gVeltLastCond = 0; }

void velt_GetFeatureNum(uint32_t* maxCount, uint32_t* minCount) {
  if (maxCount != nullptr) *maxCount = static_cast<uint32_t>(VxLastMaxFeatureNum());
  if (minCount != nullptr) *minCount = static_cast<uint32_t>(VxLastMinFeatureNum());
}

void velt_ResetFeatureNum() { VxSetLastFeatureNum(0, 0); }

float velt_GetClassifierScore() {
  const float score = gLastNetRate;
  // Each score is handed out once; the two saved rates are cleared with it.
  gLastNetRate = gVeltNoneFingerRate = gVeltFakeFingerRate = 0.0f;
  return score;
}

// Takes whatever gLastNetRate holds now, so it must run after the prediction sets it and before
// velt_GetClassifierScore clears it.
void velt_SaveNoneFingerRate() { gVeltNoneFingerRate = gLastNetRate; }
void velt_SaveFakeFingerRate() { gVeltFakeFingerRate = gLastNetRate; }

uint16_t velt_GetSubTemplateNum(uint8_t fingerId) {
  const ST_VeltEnrollTemplate* f = Finger(fingerId);
  return f == nullptr ? 0 : f->currentSubtemplatesNum;
}

int32_t VxGetTemplateCoverageArea(uint8_t fingerId) {
  // Checked here as well as in Finger so that an out-of-range id is logged.
  if (fingerId >= VX_MAX_FINGERS) {
    VX_LOG(VX_LOG_WARN, "veltrix-lib:%s...fingerId(= %d) error\n", __func__, fingerId);
    return 0;
  }
  const ST_VeltEnrollTemplate* f = Finger(fingerId);
  return f == nullptr ? 0 : static_cast<int32_t>(f->coverage);
}

void VxGetGroupIndexTable(uint32_t* out) {
  if (out == nullptr) return;
  // Preset first, so entries past the sub-template count, or every entry when finger 0 is missing
  // or invalid, read 0xFFFFFFFF.
  for (uint32_t i = 0; i < VX_MAX_SUBTEMPLATES; ++i) out[i] = 0xFFFFFFFFu;
  const ST_VeltEnrollTemplate* f = Finger(0);
  if (f == nullptr || f->validFlg == 0) return;
  for (uint32_t i = 0; i < f->currentSubtemplatesNum && i < VX_MAX_SUBTEMPLATES; ++i)
    out[i] = f->subtemplates[i].refIndex;
}

int32_t VxGetSubTemplatePose(int32_t fingerId, int32_t index, float* out, uint32_t* group) {
  // Written before any check, so a caller that passed group sees 0xFFFFFFFF on every failure.
  if (group != nullptr) *group = 0xFFFFFFFFu;
  if (fingerId < 0 || fingerId >= static_cast<int32_t>(VX_MAX_FINGERS) || out == nullptr || group == nullptr) return -1;
  const ST_VeltEnrollTemplate* f = Finger(fingerId);
  if (f == nullptr) return -2;
  if (index < 0 || index >= f->currentSubtemplatesNum) return -3;
  const ST_SubTemplate& s = f->subtemplates[index];
  *group = s.refIndex;
  std::memcpy(out, s.refPose.m, 6 * sizeof(float));
  return 0;
}

int32_t VxGetSubTemplateFeatures(uint32_t fingerId, int32_t index, uint8_t* out, uint32_t* counts) {
  if (fingerId >= VX_MAX_FINGERS || out == nullptr || counts == nullptr) return -1;
  const ST_VeltEnrollTemplate* f = Finger(fingerId);
  if (f == nullptr || index < 0 || index >= f->currentSubtemplatesNum) return -2;
  const ST_SubTemplate& s = f->subtemplates[index];
  const uint32_t n = static_cast<uint32_t>(s.N[0]) + s.N[1];
  // The copy is refused when the counted features would need more bytes than the buffer holds;
  // e.g. N = {30, 20} needs 50 x sizeof(ST_Feature) bytes.
  if (s.pTemplateFeature == nullptr || n * sizeof(ST_Feature) > s.featBufSize) return -1;
  counts[0] = s.N[0];
  counts[1] = s.N[1];
  std::memcpy(out, s.pTemplateFeature, n * sizeof(ST_Feature));
  return 0;
}
