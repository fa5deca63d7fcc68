/*
 * Gives the host the results of the last identification kept in front-end globals: getters and
 * resetters for ids, scores, pose and counters, a text report of the match record, and copies of
 * the matched point lists. It also wraps a few sensor and image helpers with fixed arguments. The
 * text report is built into one static buffer, so its pointer stays valid but each build
 * overwrites it. The resetters put back the sentinel values the getters report when nothing has
 * been recorded: 255 for indices, 0 for counts, -2 for the match result.
 */
#include "front/vx_match_results.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "front/vx_auto_level.h"
#include "front/vx_config.h"
#include "front/vx_enroll_results.h"
#include "state/vx_front_state.h"
#include "front/vx_setters.h"
#include "image/vx_log.h"
#include "match/vx_alt_matcher.h"
#include "match/vx_verify_by_template.h"
#include "quality/vx_filter_enhance.h"
#include "quality/vx_frame_checks.h"
#include "quality/vx_preprocess.h"
#include "state/vx_sensor.h"
#include "state/vx_sensor_cmd.h"

// Holds 255 until an update index is recorded; velt_ResetUpdateIndex restores that value.
uint32_t gVeltUpdateIndex = 255;

namespace {

char gIdentifyText[VX_IDENTIFY_TEXT_SIZE];

// Upper bound, in bytes, of the copy velt_GetImageBuffer makes from the SPI instance's auxiliary
// buffer.
constexpr uint32_t kSensorFrameBytes = 25600;

// Bounded appends into the identify text; the text stays NUL-terminated when it is full.
class TextWriter {
 public:
  explicit TextWriter(char* buf, size_t size) : buf_(buf), size_(size) {}
  [[gnu::format(printf, 2, 3)]] void Add(const char* format, ...) {
    // Once only the terminator slot is left, further appends do nothing.
    if (used_ + 1 >= size_) return;
    va_list args;
    va_start(args, format);
    // vsnprintf returns the length it would have written, so the clamp below keeps used_ at most
    // size_ - 1. For example, with size 10 and used 6, appending "abcdef" writes three characters,
    // used becomes 9, and the next Add returns at once.
    const int n = std::vsnprintf(buf_ + used_, size_ - used_, format, args);
    va_end(args);
    if (n > 0) used_ = std::min(size_ - 1, used_ + static_cast<size_t>(n));
  }

 private:
  char* buf_;
  size_t size_;
  size_t used_ = 0;
};

uint32_t PairCount(const ST_MatchDetail& d) {
  // The number of matched pairs, capped at VX_MATCH_DETAIL_POINTS. The callers below copy that
  // many points from each list.
  return std::min<uint32_t>(d.matchNum + d.recallGain, VX_MATCH_DETAIL_POINTS);
}

// n points of each list, the sample list first when the call tag is not 0.
void CopyLists(const ST_MatchDetail& d, const VxPointOri* tmpl, const VxPointOri* sample, uint32_t n, VxPointOri* out) {
  // out must hold 2n points. The callTag decides which list comes first.
  const VxPointOri* first = d.callTag != 0 ? sample : tmpl;
  const VxPointOri* second = d.callTag != 0 ? tmpl : sample;
  std::memcpy(out, first, n * sizeof(VxPointOri));
  std::memcpy(out + n, second, n * sizeof(VxPointOri));
}

}  // namespace

void velt_ResetMatchId() { gVerifyFingerId = 0; }
uint32_t velt_GetMatchId() { return gVerifyFingerId; }
int32_t velt_GetDoubleMatchId() { return gVerifyScoreX2; }
void velt_ResetDoubleMatchId() { gVerifyScoreX2 = 0; }
uint32_t velt_GetVerifyScore() { return gVerifyScores; }
void velt_ResetVerifyScore() { gVerifyScores = 0; }
uint32_t velt_GetVerifyTemplateId() { return gVerifyTemplateId; }
// Unlike the other counters, the template id resets to 255 rather than 0.
void velt_ResetVerifyTemplateId() { gVerifyTemplateId = 255; }
uint32_t velt_GetRejectCount2() { return static_cast<uint32_t>(gCrossCheckRejectCnt); }
void velt_ResetRejectCount2() { gCrossCheckRejectCnt = 0; }

int32_t velt_GetLastMatchPose(ST_HMatrix* out) {
  if (out == nullptr) return -1;
  *out = gVerifyPose;
  return 0;
}
void velt_ResetLastMatchPose() { gVerifyPose = ST_HMatrix{}; }

uint32_t velt_GetUpdateIndex() { return gVeltUpdateIndex; }
void velt_ResetUpdateIndex() { gVeltUpdateIndex = 255; }

// The match result lives in slot 1 of gVeltLastIdentifyResult; VxMatchRet reads it back as a
// signed value.
void velt_SetMatchRet(int32_t ret) { gVeltLastIdentifyResult[1] = static_cast<uint32_t>(ret); }
int32_t VxMatchRet() { return static_cast<int32_t>(gVeltLastIdentifyResult[1]); }

void velt_GetMatchScores(uint8_t* ransac, uint8_t* bin, uint8_t* recall) {
  // Nothing is written unless all three outputs are given. Each score is cut to its low byte.
  if (ransac == nullptr || bin == nullptr || recall == nullptr) return;
  *ransac = static_cast<uint8_t>(gVeltMachInfo.ransacScore);
  *bin = static_cast<uint8_t>(gVeltMachInfo.binScore);
  *recall = static_cast<uint8_t>(gVeltMachInfo.recallScore);
}

void velt_SetMaxMatchNum(uint32_t value) { maxMatchNum = value; }
uint32_t velt_GetMaxMatchNum() { return maxMatchNum; }
void velt_ResetMaxMatchNum() { maxMatchNum = 0; }
uint32_t velt_GetRejectCount1() { return gClassifierCutCnt; }
void velt_ResetRejectCount1() { gClassifierCutCnt = 0; }

int32_t velt_GetMachInfo(ST_VeltMachInfo* out) {
  if (out == nullptr) return -1;
  std::memcpy(out, &gVeltMachInfo, sizeof(ST_VeltMachInfo));
  return 0;
}

const char* velt_GetIdentifyDebugInfo(uint32_t* len) {
  if (len == nullptr) return nullptr;
  // The text is cleared and rebuilt in full on each call from the current globals.
  std::memset(gIdentifyText, 0, sizeof gIdentifyText);
  const ST_VeltMachInfo& m = gVeltMachInfo;
  TextWriter w(gIdentifyText, sizeof gIdentifyText);
  w.Add("matchRet = %d\n", VxMatchRet());
  w.Add("noneFingerRate = %f, fakeFingerRate = %f\n", static_cast<double>(gVeltNoneFingerRate),
        static_cast<double>(gVeltFakeFingerRate));
  w.Add("area = %d, quality = %d, cond = %d\n", m.area, m.quality, m.cond);
  w.Add("maxNum = %d, minNum = %d, all = %d\n", static_cast<int>(maxNum), static_cast<int>(minNum),
        static_cast<int>(maxNum + minNum));
  // When the main finger or match index holds the 255 sentinel and the extra pair is in range
  // (finger below 5, index below 64), the report shows the extra pair with matchExtra = 1.
  const bool extra = (m.fingerId == 255 || m.matchIndex == 255) && m.extraFingerId < 5 && m.extraIndex < 64;
  w.Add("fingerId = %d, matchIndex = %d, matchExtra = %d, sampleExtendArea = %d, updataMode = %d, updateIndex = %d\n",
        static_cast<int>(extra ? m.extraFingerId : m.fingerId), static_cast<int>(extra ? m.extraIndex : m.matchIndex),
        extra ? 1 : 0, static_cast<int>(m.sampleExtendArea), static_cast<int>(m.updataMode),
        static_cast<int>(m.updateIndex));
  w.Add("buffEnTotalCnt = %d, buffEnMatchCnt = %d, buffEnUpdateCnt = %d, updateIndex = ", m.buffEnTotalCnt,
        m.buffEnMatchCnt, m.buffEnUpdateCnt);
  // The listed update indices are capped by the size of updateIndices. None are listed when the
  // count is 0, and "255" is printed instead.
  const uint32_t updates = std::min<uint32_t>(m.buffEnUpdateCnt, sizeof m.updateIndices);
  if (updates == 0) {
    w.Add("255\n");
  } else {
    for (uint32_t i = 0; i < updates; ++i) w.Add("%d, ", m.updateIndices[i]);
    w.Add("\n");
  }
  w.Add("subTempNum = %d\n", m.subTempNum);
  w.Add("subTempIndex = ");
  // Sub-template entries are capped at VX_MAX_SUBTEMPLATES, whatever subTempNum says.
  const uint32_t listed = std::min<uint32_t>(m.subTempNum, VX_MAX_SUBTEMPLATES);
  for (uint32_t i = 0; i < listed; ++i) {
    w.Add("%d-%d, ", m.subTempIndex[i], static_cast<int>(m.subTempIndexCounts[i]));
  }
  w.Add("\n");
  // The automatic-level counters appear only while automatic levels are on.
  if (VxAutoLevelsOn()) {
    w.Add("continueSucessUpdateNum = %d, continueSucessMatchNum = %d\n", gAutoMatchLevel.continueSucessUpdateNum,
          gAutoMatchLevel.continueSucessMatchNum);
  }
  w.Add("ransacScore = %d, binScore = %d, recallScore = %d, recallEn = %d, matchScoreThr = %d\n",
        static_cast<int>(m.ransacScore), static_cast<int>(m.binScore), static_cast<int>(m.recallScore), m.recallEn,
        m.matchScoreThr);
  w.Add("uniformSizeMaxValue = %d, uniformSizeMinValue = %d, minMaxRatio = %.6f\n",
        static_cast<int>(m.uniformSizeMaxValue), static_cast<int>(m.uniformSizeMinValue),
        static_cast<double>(m.minMaxRatio));
  w.Add("uniformSize = %d, overlapSize = %d, ration = %.6f\n", static_cast<int>(m.uniformSize),
        static_cast<int>(m.overlapsize), static_cast<double>(m.ration));
  w.Add("H_matrix = ");
  for (float v : m.H_matrix) w.Add("%.6f, ", static_cast<double>(v));
  w.Add("\n");
  *len = static_cast<uint32_t>(std::strlen(gIdentifyText));
  return gIdentifyText;
}

// Returns the length of the last report built, or 0 after a reset.
uint32_t velt_GetIdentifyDebugInfoLen() { return static_cast<uint32_t>(strnlen(gIdentifyText, sizeof gIdentifyText)); }

int32_t velt_ResetIdentifyDebugInfo() {
  std::memset(gIdentifyText, 0, sizeof gIdentifyText);
  std::memset(&gVeltMachInfo, 0, sizeof gVeltMachInfo);
  // Sets the 255 sentinels the report's extra-pair test and the getters rely on.
  gVeltMachInfo.fingerId = gVeltMachInfo.matchIndex = 255;
  gVeltMachInfo.extraFingerId = gVeltMachInfo.extraIndex = 255;
  gVeltMachInfo.updateIndex = 255;
  maxNum = minNum = 0;
  velt_SetMatchRet(-2);
  return 0;
}

void VxRecordMatchDetailPoints(const ST_SubTemplate* sub, ST_MatchDetail* detail, int32_t side) {
  // side 0 fills the sample half of the record and side 1 the template half; any other side leaves
  // the record unchanged.
  if (sub == nullptr || detail == nullptr || (side != 0 && side != 1)) return;
  // The count is the sum of both feature groups, or 0 when the sub-template has no feature array.
  const uint32_t features = sub->pTemplateFeature == nullptr ? 0u : static_cast<uint32_t>(sub->N[0]) + sub->N[1];
  const uint32_t n = std::min(features, VX_MATCH_DETAIL_POINTS);
  VxPointOri* points = side == 0 ? detail->sampleKeypoints : detail->tmplKeypoints;
  for (uint32_t i = 0; i < n; ++i) {
    const ST_Feature& f = sub->pTemplateFeature[i];
    points[i] = VxPointOri{f.x, f.y, f.orientation};
  }
  if (side == 0) {
    detail->sampleQuality = sub->quality, detail->sampleArea = sub->templateArea;
    detail->sampleCond = sub->condition, detail->sampleContrast = sub->contrast;
    detail->sampleKeypointNum = n;
  } else {
    detail->tmplQuality = sub->quality, detail->tmplArea = sub->templateArea;
    detail->tmplCond = sub->condition, detail->tmplContrast = sub->contrast;
    detail->tmplKeypointNum = n;
  }
}

void velt_GetMatchDetailPoints(VxPointOri* out, uint32_t* n) {
  if (out == nullptr || n == nullptr) return;
  const ST_MatchDetail& d = gMatchDetail;
  *n = PairCount(d);
  CopyLists(d, d.tmplPoints, d.samplePoints, *n, out);
}

void velt_GetMatchDetailKeyPoints(VxPointOri* out, uint32_t* n) {
  if (out == nullptr || n == nullptr) return;
  const ST_MatchDetail& d = gMatchDetailBest;
  *n = std::min(std::max(d.tmplKeypointNum, d.sampleKeypointNum), VX_MATCH_DETAIL_POINTS);
  CopyLists(d, d.tmplKeypoints, d.sampleKeypoints, *n, out);
}

void velt_GetMatchPairPoints(VxPointOri* out, uint32_t* first, uint32_t* second) {
  if (out == nullptr || first == nullptr || second == nullptr) return;
  const ST_MatchDetail& d = gMatchDetail;
  *first = *second = PairCount(d);
  // Unlike velt_GetMatchDetailPoints, the template points always come first here, whatever the
  // callTag.
  std::memcpy(out, d.tmplPoints, *first * sizeof(VxPointOri));
  std::memcpy(out + *first, d.samplePoints, *second * sizeof(VxPointOri));
}

int32_t velt_GetFingerStutasFlag() {
  // Returns 2 when the alive check fails, 1 when the finger status call is non-zero, and 0
  // otherwise.
  if (velt_sensor_alive_check() != 0) {
    VX_LOG(VX_LOG_DETAIL, "veltrix-lib:velt_GetFingerStutasFlag : MCU BUSY\n");
    return 2;
  }
  if (velt_get_finger_status() != 0) {
    VX_LOG(VX_LOG_DETAIL, "veltrix-lib:velt_GetFingerStutasFlag : finger off\n");
    return 1;
  }
  VX_LOG(VX_LOG_DETAIL, "veltrix-lib:velt_GetFingerStutasFlag : finger on\n");
  return 0;
}

int32_t velt_GetImageBuffer(uint8_t* out, uint32_t n) {
  if (out == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:input buf = NULL\n");
    return -1;
  }
  if (g_vxSpiObj == nullptr || g_vxSpiObj->auxBuf == nullptr) return -1;
  // Only the low 16 bits of n count, capped at the frame bound. For example, n = 0x10064 copies
  // 100 bytes and n = 30000 copies 25600.
  const uint32_t bytes = std::min<uint32_t>(n & 0xFFFFu, kSensorFrameBytes);
  std::memcpy(out, g_vxSpiObj->auxBuf, bytes);
  return 0;
}

int32_t velt_CoverArea(const uint8_t* first, const uint8_t* second, uint16_t rows, uint16_t cols) {
  // Uses slideScale from the configuration when one is loaded, otherwise 0.7.
  const float threshold = gVeltConfigInfo != nullptr ? gVeltConfigInfo->slideScale : 0.7f;
  return VxCoverArea(first, second, rows, cols, 0, threshold);
}

int32_t velt_GetWhiteAbnormal(const uint8_t* image, uint16_t cols, uint16_t rows, uint8_t* whitePercent) {
  // The two further arguments are passed as 0.
  return VxGetWhiteAbnormal(image, cols, rows, 0, 0, whitePercent);
}

int32_t velt_FilterEnhanceImage(const uint8_t* src, uint32_t cols, uint32_t rows, uint32_t unused, uint8_t* dst) {
  // unused is passed through, and the further argument is fixed at 0.
  return VxFilterEnhanceImage(src, cols, rows, unused, 0, dst);
}
