/*
 * Identifies a sample sub-template among the enrolled fingers. VxVerifyByTemplate drives one
 * Identification through Start, Prepare, OrderCandidates, Search, MultiArea and End, in that
 * order. Search walks the fingers' sub-templates by rank, matching each forward, and also in
 * reverse when the score is weak, until one reaches the FAR-level threshold and passes the
 * optional cross check. Weak scores are pooled as point sets; when the search fails, MultiArea
 * merges them per finger and fits a pose with RANSAC. Results leave through the gVerify* globals,
 * gVeltMachInfo, gMatchDetailBest, the priority rings and the template-update buffers.
 */
#include "match/vx_verify_by_template.h"

#include <algorithm>
#include <cstring>

#include "state/vx_front_state.h"
#include "match/vx_sub_template.h"
#include "state/vx_template_records.h"
#include "image/vx_block.h"
#include "image/vx_log.h"
#include "image/vx_numeric.h"
#include "match/vx_alt_matcher.h"
#include "match/vx_cross_check.h"
#include "match/vx_far_table.h"
#include "state/vx_match_cfg.h"
#include "match/vx_match_records.h"
#include "match/vx_pose.h"
#include "match/vx_ransac.h"
#include "match/vx_verify_two_template.h"
#include "state/vx_quality_cfg.h"

// Results of the latest identification: the reported score, finger and sub-template (255 when
// none), and pose; Start clears them all.
uint32_t gVerifyScores = 0;
uint32_t gVerifyFingerId = 255;
uint32_t gVerifyTemplateId = 255;
ST_HMatrix gVerifyPose = {};
int32_t gLastMatchScore = 0;
// Twice gVerifyScores, set by End on every path that reaches it.
int32_t gVerifyScoreX2 = 0;
// Cross-check rejections of the current identification; End reads it to choose between -3, -4 and
// -5.
int32_t gCrossCheckRejectCnt = 0;

namespace {

constexpr const char* kName = "VxVerifyByTemplate";
constexpr uint32_t kNone = 255;

// Flows whose match record is reset at Start; only the IdentifyFlow subset (2, 4, 5) fills and
// restores it.
bool FlowRecordsMatch(int32_t flow) { return flow == 1 || flow == 2 || flow == 4 || flow == 5; }
bool IdentifyFlow(int32_t flow) { return flow == 2 || flow == 4 || flow == 5; }

// Null both for an index outside the table and for a slot whose validFlg is not 1, so callers need
// only one test.
const ST_VeltEnrollTemplate* ValidFinger(uint32_t f) {
  const ST_VeltEnrollTemplate* finger = f < VX_MAX_FINGERS ? gEnrolledTemplate[f] : nullptr;
  return finger != nullptr && finger->validFlg == 1 ? finger : nullptr;
}

// Usable sub-templates of a finger (slots 0 .. count - 1), in signed arithmetic and never above the
// 96 slots a finger has.
int32_t UsableCount(const ST_VeltEnrollTemplate* finger) {
  // The minimum is taken in signed arithmetic, so a negative count stays negative and Search then
  // skips every rank of that finger.
  return std::min<int32_t>(finger->currentSubtemplatesNum, static_cast<int32_t>(VX_MAX_SUBTEMPLATES));
}

// Levels past the table clamp to its last entry.
uint8_t FarThreshold(uint32_t level) { return gFarLevelScoreTable[std::min<uint32_t>(level, VX_FAR_LEVEL_COUNT - 1)]; }

// Without a clock hook, every logged duration reads 0 ms.
uint32_t ClockMs() {
  VxClockHook hook = VxGetClockHook();
  return hook != nullptr ? hook() : 0;
}

// One finger's visiting order: the sub-template indices by hit count in the finger's ring (most
// first, ties by lower index), with the indices at or above the finger's count moved behind the
// usable ones so that ranks 0 .. count - 1 visit every usable sub-template once.
struct FingerOrder {
  uint8_t index[VX_MAX_SUBTEMPLATES];
  uint32_t hits[VX_MAX_SUBTEMPLATES];
};

// Example: ring hits index 3 twice and index 1 once, usable 2. The sort gives 3, 1, 0, 2, 4, …
// (zero-hit indices stay ascending), and the partition gives 1, 0, 3, 2, 4, …. Ring entries at or
// past the slot count, such as the 0xFF fill, are not counted.
void BuildFingerOrder(const uint32_t ring[VX_PRIORITY_INDEXES], int32_t usable, FingerOrder* out) {
  struct Entry {
    uint8_t index;
    uint32_t hits;
  };
  Entry e[VX_MAX_SUBTEMPLATES];
  for (uint32_t i = 0; i < VX_MAX_SUBTEMPLATES; ++i) e[i] = Entry{static_cast<uint8_t>(i), 0};
  for (uint32_t k = 0; k < VX_PRIORITY_INDEXES; ++k)
    if (ring[k] < VX_MAX_SUBTEMPLATES) ++e[ring[k]].hits;
  std::stable_sort(e, e + VX_MAX_SUBTEMPLATES, [](const Entry& a, const Entry& b) { return a.hits > b.hits; });
  std::stable_partition(e, e + VX_MAX_SUBTEMPLATES,
                        [usable](const Entry& a) { return static_cast<int32_t>(a.index) < usable; });
  for (uint32_t i = 0; i < VX_MAX_SUBTEMPLATES; ++i) {
    out->index[i] = e[i].index;
    out->hits[i] = e[i].hits;
  }
}

// The keypoints of a sub-template as (x, y, orientation), maxima then minima, at most 170.
uint32_t CopyKeypoints(const ST_SubTemplate* t, VxPointOri* out) {
  if (t->pTemplateFeature == nullptr) return 0;
  // The count is capped by what the feature buffer really holds and by the detail record's
  // capacity.
  uint32_t n = static_cast<uint32_t>(t->N[0]) + t->N[1];
  n = std::min(n, t->featBufSize / static_cast<uint32_t>(sizeof(ST_Feature)));
  n = std::min(n, VX_MATCH_DETAIL_POINTS);
  for (uint32_t i = 0; i < n; ++i) {
    const ST_Feature& f = t->pTemplateFeature[i];
    out[i] = VxPointOri{f.x, f.y, f.orientation};
  }
  return n;
}

void CompleteTemplateSide(ST_MatchDetail* detail, const ST_SubTemplate* tmpl) {
  detail->tmplQuality = tmpl->quality;
  detail->tmplArea = tmpl->templateArea;
  detail->tmplCond = tmpl->condition;
  detail->tmplContrast = tmpl->contrast;
  detail->tmplKeypointNum = CopyKeypoints(tmpl, detail->tmplKeypoints);
}

// A value past the int16 range saturates rather than wraps: 40000.4 gives 32767.
int16_t ToI16(float v) {
  const int32_t r = vx_rha_i32(v);
  return static_cast<int16_t>(std::clamp<int32_t>(r, INT16_MIN, INT16_MAX));
}

// Everything one identification carries from step to step.
class Identification {
 public:
  Identification(const ST_SubTemplate* sample, uint8_t altArg) : sample_(sample), altArg_(altArg) {}

  void Start();
  void Prepare(uint16_t* fingerId, uint16_t* updateAllowed);
  void OrderCandidates();
  // Result 0 with the matched finger, or -1 when nothing was accepted.
  int32_t Search(uint16_t* fingerId, uint16_t* updateAllowed, ST_HMatrix* pose);
  // Result 0 on acceptance, -2 when memory is refused, else -1.
  int32_t MultiArea(uint16_t* fingerId, uint16_t* updateAllowed);
  int32_t End(int32_t result);

 private:
  bool CompareOne(uint32_t f, int32_t rank, ST_HMatrix* pose, int32_t* result, uint16_t* fingerId,
                  uint16_t* updateAllowed);
  void PoolWeakMatch(uint32_t f, int32_t score);
  void Report(uint32_t f, uint8_t idx, const ST_SubTemplate* sub, ST_HMatrix* pose);
  void ReportAsCandidate(uint32_t f, uint8_t idx, const ST_SubTemplate* sub, const ST_HMatrix& local, ST_HMatrix* pose);
  // The cross check of an accepted candidate: -1 rejects, 2 accepts without update, else accepts.
  int32_t CrossCheck(uint32_t f, const ST_CrossCheckInfo& candidate);
  void KeepSample(uint16_t* updateAllowed);
  void AppendMatchRings();

  // Not owned; it must outlive the identification.
  const ST_SubTemplate* sample_;
  uint8_t altArg_;
  int32_t flow_ = 0;
  // Score threshold of the configured FAR level, set in OrderCandidates.
  int32_t T_ = 0;
  // Snapshot of gVeltMachInfo taken before a reverse comparison, restored when the reverse score
  // does not win.
  ST_VeltMachInfo copyA_{};
  // The match record End publishes in identify flows: the reset state, or the one Report or
  // ReportAsCandidate last produced.
  ST_VeltMachInfo copyB_{};
  // Detail of the latest comparison, taken from gMatchDetail after the winning direction.
  ST_MatchDetail candDetail_{};
  ST_MatchDetail bestDetail_{};
  // Finger visiting order; ties after the frequency sort keep this ascending order.
  uint32_t order_[VX_MAX_FINGERS] = {0, 1, 2, 3, 4};
  FingerOrder prio_[VX_MAX_FINGERS]{};
  // Set for each sub-template compared without acceptance; End flags those of the matched finger.
  uint8_t tried_[VX_MAX_FINGERS][VX_MAX_SUBTEMPLATES]{};
  // Set once a cross check rejects; it blocks MultiArea and makes End mark the update buffer with
  // 255.
  bool anyRejected_ = false;
  int32_t best_ = 0;
  uint32_t bestFinger_ = kNone;
  uint8_t bestIndex_ = kNone;
  ST_HMatrix bestPose_{};
  // Largest maxMatchNum already reported as a candidate; only a strictly larger one is reported
  // again.
  uint32_t reportedMaxNum_ = 0;
  uint32_t matchedFinger_ = kNone;
  int32_t update_ = 0;
  uint32_t machCnts_ = 0;
  uint32_t reverseMachCnts_ = 0;
  uint16_t crossCode_ = 0;
  uint16_t crossCount_ = 0;
};

// Runs before the argument checks, so the globals are reset even when the call fails on input.
void Identification::Start() {
  gVerifyScores = 0;
  gVerifyFingerId = kNone;
  gVerifyTemplateId = kNone;
  maxMatchNum = 0;
  gLastMatchScore = 0;
  gVerifyScoreX2 = 0;
  gClassifierCutCnt = 0;
  gForeignBodyCnt = 0;
  gCrossCheckRejectCnt = 0;
  gVerifyPose = ST_HMatrix{};
  flow_ = VxAlgFlow();
  if (FlowRecordsMatch(flow_)) {
    gVeltMachInfo = ST_VeltMachInfo{};
    gVeltMachInfo.fingerId = kNone;
    gVeltMachInfo.matchIndex = kNone;
    gVeltMachInfo.extraFingerId = kNone;
    gVeltMachInfo.extraIndex = kNone;
    gVeltMachInfo.updateIndex = kNone;
    // Both copies start from the reset record, so End restores a clean record when nothing was
    // reported.
    copyA_ = gVeltMachInfo;
    copyB_ = gVeltMachInfo;
    VxClearMatchDetail(&gMatchDetailBest);
  }
}

// Outputs default to no finger and no update, and any earlier pending update is cleared.
void Identification::Prepare(uint16_t* fingerId, uint16_t* updateAllowed) {
  *fingerId = kNone;
  *updateAllowed = 0;
  TempalteBuf->verifyTemplateFlag = 0;
  TempalteBuf->updateFlag = 0;
  TempalteBuf->verifyTemplateFinger = kNone;
  ST_VeltTempupdateInfor* upd = gVeltTempupdateInfor;
  upd->state = 0;
  upd->fingerId = kNone;
  std::memset(upd->updateVerifyTemplate.slotCodes, 0, sizeof(upd->updateVerifyTemplate.slotCodes));
  upd->updateVerifyTemplate.slotMark = 0;
}

void Identification::OrderCandidates() {
  ST_VeltMatchPriority* table = gVeltMatchPriority;
  // On first use the whole table is filled with 0xFF so no ring entry names a finger; the counters
  // and the write position then start at 0.
  if (gVeltMatchPriorityFirstUse == 0) {
    std::memset(static_cast<void*>(table), 0xFF, sizeof(*table));
    std::memset(table->count, 0, sizeof(table->count));
    table->total = 0;
    gVeltMatchPriorityFirstUse = 1;
  }
  uint32_t freq[VX_MAX_FINGERS] = {};
  for (uint32_t& entry : table->ring) {
    if (entry >= VX_MAX_FINGERS) continue;
    if (ValidFinger(entry) != nullptr)
      ++freq[entry];
    else
      entry = kNone;
  }
  std::stable_sort(order_, order_ + VX_MAX_FINGERS, [&freq](uint32_t a, uint32_t b) { return freq[a] > freq[b]; });
  for (uint32_t f = 0; f < VX_MAX_FINGERS; ++f) {
    const ST_VeltEnrollTemplate* finger = ValidFinger(f);
    // An invalid finger gets usable 0, so its order is just the hit order; Search never visits it.
    BuildFingerOrder(table->index[f], finger != nullptr ? UsableCount(finger) : 0, &prio_[f]);
  }
  T_ = FarThreshold(VxCfgFarLevel());
  VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s...verify far level = %d\n", kName, T_);
  // The weak-match pool is per identification; stale records would otherwise merge into MultiArea.
  if (gWeakMatchPool != nullptr) std::memset(static_cast<void*>(gWeakMatchPool), 0, sizeof(*gWeakMatchPool));
}

void Identification::PoolWeakMatch(uint32_t f, int32_t score) {
  ST_WeakMatchPool* pool = gWeakMatchPool;
  // Only scores from 2 up to but below the threshold are pooled, and only while scratch points
  // exist and a record is free.
  if (pool == nullptr || score < 2 || score >= T_ || pool->scratchCount == 0 ||
      pool->recordCount >= VX_WEAK_MATCH_RECORDS)
    return;
  const uint32_t n = std::min(pool->scratchCount, VX_WEAK_MATCH_POINTS);
  ST_WeakMatchRecord& rec = pool->records[pool->recordCount++];
  rec = ST_WeakMatchRecord{};
  rec.fingerId = f;
  rec.pointNum = n;
  // The scratch was cleared just before this comparison, so the record holds this comparison's
  // points only.
  std::memcpy(rec.tmplPoints, pool->scratchTmplPoints, n * sizeof(VxPoint2f));
  std::memcpy(rec.samplePoints, pool->scratchSamplePoints, n * sizeof(VxPoint2f));
  rec.ratio = pool->scratchRatio;
  pool->totalPoints += n;
}

// Reached only right after best_ rose in this comparison (after every comparison gVerifyScores is
// at least best_), so f and idx name the best finger and sub-template.
void Identification::Report(uint32_t f, uint8_t idx, const ST_SubTemplate* sub, ST_HMatrix* pose) {
  gVerifyFingerId = bestFinger_;
  gVerifyTemplateId = bestIndex_;
  gVerifyScores = static_cast<uint32_t>(best_);
  *pose = bestPose_;
  gVerifyPose = bestPose_;
  // Entries the correspondence leaves unwritten read as 0xFF.
  std::memset(gVeltMachInfo.keypointCorrespondence, 0xFF, sizeof(gVeltMachInfo.keypointCorrespondence));
  VxKeypointCorrespondence(sample_, sub, VxCfgImageCols(), VxCfgImageRows(), pose,
                           gVeltMachInfo.keypointCorrespondence);
  if (!IdentifyFlow(flow_)) return;
  const ST_VeltEnrollTemplate* finger = gEnrolledTemplate[f];
  gVeltMachInfo.fingerId = bestFinger_;
  gVeltMachInfo.recallScore = static_cast<uint32_t>(best_);
  gVeltMachInfo.matchScoreThr = static_cast<uint8_t>(T_);
  std::memcpy(gVeltMachInfo.H_matrix, &bestPose_, sizeof(gVeltMachInfo.H_matrix));
  std::memcpy(gVeltMachInfo.subTempIndex, prio_[f].index, sizeof(gVeltMachInfo.subTempIndex));
  std::memcpy(gVeltMachInfo.subTempIndexCounts, prio_[f].hits, sizeof(gVeltMachInfo.subTempIndexCounts));
  gVeltMachInfo.subTempNum = static_cast<uint8_t>(UsableCount(finger));
  gVeltMachInfo.matchIndex = idx;
  // This becomes the record End publishes.
  copyB_ = gVeltMachInfo;
  bestDetail_ = candDetail_;
  CompleteTemplateSide(&bestDetail_, sub);
}

// Used in identify flows while no score has been reported, so the front end still sees the
// comparison with the most matches.
void Identification::ReportAsCandidate(uint32_t f, uint8_t idx, const ST_SubTemplate* sub, const ST_HMatrix& local,
                                       ST_HMatrix* pose) {
  const ST_VeltEnrollTemplate* finger = gEnrolledTemplate[f];
  gVeltMachInfo.matchScoreThr = static_cast<uint8_t>(T_);
  gVeltMachInfo.subTempNum = static_cast<uint8_t>(UsableCount(finger));
  // The threshold and sub-template count are refreshed even when nothing else is reported.
  if (maxMatchNum <= reportedMaxNum_) return;
  reportedMaxNum_ = maxMatchNum;
  *pose = local;
  gVerifyPose = local;
  std::memcpy(gVeltMachInfo.H_matrix, &local, sizeof(gVeltMachInfo.H_matrix));
  gVerifyFingerId = f;
  // Recall score 0 marks this as a candidate report, not a scored match.
  gVeltMachInfo.recallScore = 0;
  gVerifyTemplateId = idx;
  std::memcpy(gVeltMachInfo.subTempIndex, prio_[f].index, sizeof(gVeltMachInfo.subTempIndex));
  std::memcpy(gVeltMachInfo.subTempIndexCounts, prio_[f].hits, sizeof(gVeltMachInfo.subTempIndexCounts));
  gVeltMachInfo.fingerId = f;
  gVeltMachInfo.matchIndex = idx;
  copyB_ = gVeltMachInfo;
  bestDetail_ = candDetail_;
  CompleteTemplateSide(&bestDetail_, sub);
}

int32_t Identification::CrossCheck(uint32_t f, const ST_CrossCheckInfo& candidate) {
  int16_t code = VX_CROSS_CODE_NONE;
  // The check's own comparisons overwrite the match records; the accepted match's figures are the
  // ones the front end must read afterwards.
  const ST_VeltMachInfo savedInfo = gVeltMachInfo;
  const ST_MatchDetail savedDetail = gMatchDetail;
  const uint32_t savedMaxMatchNum = maxMatchNum;
  // The clock is read only when timing is on; otherwise t0 stays 0 and is unused.
  const uint32_t t0 = VxTimingOn() ? ClockMs() : 0;
  const int32_t ret =
      VxTemplate2TemplateMatch(sample_, gEnrolledTemplate[f], prio_[f].index, static_cast<int32_t>(VxCfgImageRows()),
                               static_cast<int32_t>(VxCfgImageCols()), &candidate, &code);
  if (VxTimingOn())
    VX_LOG(VX_LOG_WARN, "%s...VxTemplate2TemplateMatch cost time = %d ms", kName, static_cast<int32_t>(ClockMs() - t0));
  VX_LOG(VX_LOG_INFO, "veltrix-lib:%s...mulCheckRet = %d\n", kName, ret);
  gVeltMachInfo = savedInfo;
  gMatchDetail = savedDetail;
  maxMatchNum = savedMaxMatchNum;
  // Only calls that set a code count; the last code wins.
  if (code != VX_CROSS_CODE_NONE) {
    ++crossCount_;
    crossCode_ = static_cast<uint16_t>(code);
  }
  return ret;
}

// The sample is copied before anything marks it as waiting, so a refused copy can never leave an
// earlier identification's sample marked for the template update.
void Identification::KeepSample(uint16_t* updateAllowed) {
  ST_VeltTempupdateInfor* upd = gVeltTempupdateInfor;
  // The updateVerifyTemplate copy is always made; the buffer copy only when the match allows an
  // update, and only if the first copy succeeded.
  int32_t ret = VxSubTemplateCopy(&upd->updateVerifyTemplate, sample_);
  if (ret == 0 && update_ == 1) ret = VxSubTemplateCopy(&TempalteBuf->bufUpdateVerifyTemplate, sample_);
  if (ret != 0) {
    VX_LOG(VX_LOG_ERROR,
           "veltrix-lib:%s...gVeltTempupdateInfor->updateVerifyTemplate.pTemplateFeature == NULL, ret = %d\n", kName,
           ret);
    update_ = 0;
    *updateAllowed = 0;
    upd->state = 0;
    upd->fingerId = kNone;
    TempalteBuf->verifyTemplateFlag = 0;
    TempalteBuf->verifyTemplateFinger = kNone;
    return;
  }
  // state carries update_ (0 or 1), so a match accepted without update still records finger and
  // index.
  upd->state = static_cast<uint32_t>(update_);
  upd->fingerId = static_cast<uint16_t>(bestFinger_);
  upd->index = bestIndex_;
  if (update_ == 1) {
    TempalteBuf->verifyTemplateFlag = 1;
    TempalteBuf->verifyTemplateFinger = static_cast<uint8_t>(bestFinger_);
  }
}

void Identification::AppendMatchRings() {
  ST_VeltMatchPriority* table = gVeltMatchPriority;
  // total holds the next write position, not a running count: writing at p leaves (p + 1) modulo
  // the ring size, wrapping to 0 at the end. The finger's index ring works the same way through
  // count.
  const uint32_t fpos = table->total % VX_PRIORITY_RING;
  table->ring[fpos] = bestFinger_;
  table->total = (fpos + 1) % VX_PRIORITY_RING;
  const uint32_t ipos = table->count[bestFinger_] % VX_PRIORITY_INDEXES;
  table->index[bestFinger_][ipos] = bestIndex_;
  table->count[bestFinger_] = (ipos + 1) % VX_PRIORITY_INDEXES;
}

// One comparison of the search. True when the search ends here (a candidate was accepted).
bool Identification::CompareOne(uint32_t f, int32_t rank, ST_HMatrix* pose, int32_t* result, uint16_t* fingerId,
                                uint16_t* updateAllowed) {
  const ST_VeltEnrollTemplate* finger = gEnrolledTemplate[f];
  const int32_t count = UsableCount(finger);
  // The rank-th entry of the finger's priority order; Search keeps rank below the usable count, so
  // idx is a usable slot.
  const uint8_t idx = prio_[f].index[rank];
  const ST_SubTemplate* sub = &finger->subtemplates[idx];
  VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s...verify index = %d,finger_id[%d]->subtemplates[%d],total_subtemp = %d\n",
         kName, rank, f, idx, count);
  // Clears the pool's scratch so PoolWeakMatch sees only this comparison's points.
  if (gWeakMatchPool != nullptr) gWeakMatchPool->scratchCount = 0;
  VxSetMatchCallTag(0);
  VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s...matchSubTempIndexByPriority inx = %d\n", kName, idx);
  // With match adjustment off the recall argument is always 1.
  const uint8_t recall = VxCfgAdjustMatch() == 1 ? VxRecallSwitch() : 1;

  ST_HMatrix local{};
  const uint32_t t0 = VxTimingOn() ? ClockMs() : 0;
  int32_t score = VxVerifyTwoTemplate(sample_, sub, &local, recall, altArg_);
  candDetail_ = gMatchDetail;
  if (VxTimingOn())
    VX_LOG(VX_LOG_WARN, "%s...VxVerifySubTemplate cost time = %d ms", kName, static_cast<int32_t>(ClockMs() - t0));
  ++machCnts_;
  VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s...VxVerifySubTemplate() score = %d, matchCnts = %d\n", kName, score, machCnts_);

  PoolWeakMatch(f, score);

  // Only a weak positive score earns a reverse comparison (enrolled against sample); a zero score
  // or one already at the threshold does not.
  if (score > 0 && score < T_) {
    if (IdentifyFlow(flow_)) copyA_ = gVeltMachInfo;
    VxSetMatchCallTag(1);
    ST_HMatrix reverse{};
    const int32_t rscore = VxVerifyTwoTemplate(sub, sample_, &reverse, recall, altArg_);
    ++reverseMachCnts_;
    VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s...reverse mach VxVerifyTwoTemplate() score = %d, reverseMachCnts = %d\n",
           kName, rscore, reverseMachCnts_);
    if (rscore > score) {
      // The reverse pose maps the other way, so its inverse becomes the sample-to-template pose,
      // and its detail replaces the forward one.
      VxInverseHMatrix(&local, &reverse);
      candDetail_ = gMatchDetail;
      score = rscore;
    } else if (IdentifyFlow(flow_)) {
      // The forward score stands, so the record saved before the reverse comparison is put back.
      gVeltMachInfo = copyA_;
    }
  }

  ST_CrossCheckInfo candidate{};
  if (score > 0) {
    candidate.refIndex = static_cast<uint8_t>(sub->refIndex & 0xFFu);
    candidate.matchIndex = idx;
    candidate.score = score;
    candidate.matchScore = gVeltMachInfo.matchScore;
    candidate.overlapsize = static_cast<int32_t>(gVeltMachInfo.overlapsize);
    candidate.ration = gVeltMachInfo.ration;
    // When the matched sub-template is the finger's reference, the pose is already relative to it;
    // otherwise it is composed with the stored reference pose.
    if (sub->refIndex == idx)
      candidate.refPose = local;
    else
      VxComposeHMatrix(&candidate.refPose, &local, &sub->refPose);
    candidate.matchPose = local;
  }

  // Strictly greater, so an equal later score keeps the earlier best.
  if (score > best_) {
    best_ = score;
    bestFinger_ = f;
    bestIndex_ = idx;
    bestPose_ = local;
    VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s...MaxMatchSccores = %d, MatchIndex = %d, MatchIndexSubTemplate = %d\n", kName,
           best_, bestFinger_, bestIndex_);
  }

  // Compared in 64-bit signed arithmetic so the unsigned global cannot make the test unsigned.
  if (static_cast<int64_t>(gVerifyScores) < best_)
    Report(f, idx, sub, pose);
  else if (IdentifyFlow(flow_) && gVerifyScores == 0)
    ReportAsCandidate(f, idx, sub, local, pose);

  // Refreshed after every comparison, accepted or not.
  gLastMatchScore = gVeltMachInfo.matchScore;

  // A score of 0 is no match, whatever the level's threshold.
  if (best_ >= T_ && best_ > 0) {
    VX_LOG(VX_LOG_DETAIL,
           "veltrix-lib:%s...value = %d, H_matrix[1] = %f, gVeltMachInfo.matchScore = %d, gVeltMachInfo.overlapsize = "
           "%d, imgArea = %d, veltTemplate->templateArea = %d\n",
           kName, 0, static_cast<double>(pose->m[1]), gVeltMachInfo.matchScore, gVeltMachInfo.overlapsize,
           VxCfgImageCols() * VxCfgImageRows(), sample_->templateArea);
    int32_t update = 1;
    // The cross check runs only when enabled and the record's matchScore is at most 8; otherwise
    // acceptance always allows an update.
    if (VxCfgMulTemplateCrossCheckEn() != 0 && gVeltMachInfo.matchScore <= 8) {
      const int32_t check = CrossCheck(f, candidate);
      if (check == -1) {
        ++gCrossCheckRejectCnt;
        // Dropping best_ to 0 lets the search go on and lets a later, weaker score become best.
        // This sub-template is not marked tried.
        best_ = 0;
        *updateAllowed = 0;
        anyRejected_ = true;
        return false;
      }
      update = check == 2 ? 0 : 1;
    }
    *result = 0;
    update_ = update;
    matchedFinger_ = bestFinger_;
    *fingerId = static_cast<uint16_t>(bestFinger_);
    *updateAllowed = static_cast<uint16_t>(update);
    // In identify flows the sample is kept for the template update; KeepSample may clear
    // updateAllowed when its copy is refused.
    if (IdentifyFlow(flow_)) KeepSample(updateAllowed);
    // The rings are appended only on acceptance, so later identifications try this finger and
    // sub-template first.
    AppendMatchRings();
    VX_LOG(VX_LOG_INFO, "veltrix-lib:%s...Verify Success! finger_id = %d, MaxMatchSccores = %d, MatchIndex = %d\n",
           kName, bestFinger_, best_, bestIndex_);
    return true;
  }
  // Reached only when the search continues.
  tried_[f][idx] = 1;
  return false;
}

int32_t Identification::Search(uint16_t* fingerId, uint16_t* updateAllowed, ST_HMatrix* pose) {
  int32_t result = -1;
  // Rank-major: every finger's first choice is tried, in finger order, before any finger's second
  // choice.
  for (int32_t rank = 0; rank < static_cast<int32_t>(VX_MAX_SUBTEMPLATES); ++rank) {
    for (int32_t i = 0; i < static_cast<int32_t>(VX_MAX_FINGERS); ++i) {
      const uint32_t f = order_[i];
      const ST_VeltEnrollTemplate* finger = ValidFinger(f);
      // A finger drops out once rank passes its last usable sub-template.
      if (finger == nullptr || rank > UsableCount(finger) - 1) continue;
      if (CompareOne(f, rank, pose, &result, fingerId, updateAllowed)) return result;
    }
  }
  return result;
}

int32_t Identification::MultiArea(uint16_t* fingerId, uint16_t* updateAllowed) {
  ST_WeakMatchPool* pool = gWeakMatchPool;
  // Merging needs at least two pooled weak matches, no cross-check rejection and the multi-area
  // option set to 1.
  if (anyRejected_ || pool == nullptr || pool->recordCount <= 1 || VxCfgMultiAreaMatch() != 1) return -1;
  const uint32_t records = std::min<uint32_t>(pool->recordCount, VX_WEAK_MATCH_RECORDS);
  uint32_t total = 0;
  for (uint32_t k = 0; k < records; ++k) total += std::min(pool->records[k].pointNum, VX_WEAK_MATCH_POINTS);
  VxBlocks blocks;
  // Sized for every pooled point at once, since one finger's group can take them all.
  auto* tmplPts = blocks.Take<VxPoint16>(total + 1);
  auto* testPts = blocks.Take<VxPoint16>(total + 1);
  auto* index = blocks.Take<uint16_t>(total + 1);
  if (!blocks.ok()) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...tempPointPos == NULL\n", kName);
    return -2;
  }
  for (uint32_t k = 0; k < records; ++k) {
    ST_WeakMatchRecord& first = pool->records[k];
    // Records already merged into an earlier group are skipped, so each finger is fitted once.
    if (first.used != 0) continue;
    uint32_t n = 0;
    float ratio = first.ratio;
    // Gathers this finger's records from k onward; the group's ratio is the largest of its
    // records.
    for (uint32_t j = k; j < records; ++j) {
      ST_WeakMatchRecord& rec = pool->records[j];
      if (rec.used != 0 || rec.fingerId != first.fingerId) continue;
      rec.used = 1;
      ratio = std::max(ratio, rec.ratio);
      const uint32_t pn = std::min(rec.pointNum, VX_WEAK_MATCH_POINTS);
      for (uint32_t p = 0; p < pn; ++p, ++n) {
        tmplPts[n] = VxPoint16{ToI16(rec.tmplPoints[p].x), ToI16(rec.tmplPoints[p].y)};
        testPts[n] = VxPoint16{ToI16(rec.samplePoints[p].x), ToI16(rec.samplePoints[p].y)};
      }
    }
    // A group with fewer points than the threshold can never reach it and is skipped before the
    // fit.
    if (static_cast<int32_t>(n) < T_) continue;
    // Points of different weak matches that land within 3 pixels of each other count once.
    uint32_t kept = 0;
    for (uint32_t p = 0; p < n; ++p) {
      bool dup = false;
      for (uint32_t q = 0; q < kept && !dup; ++q)
        dup = std::abs(testPts[p].x - testPts[q].x) <= 3 && std::abs(testPts[p].y - testPts[q].y) <= 3;
      // Dedup compares sample-side points with those already kept; points at (0, 0) are dropped
      // too. Compaction in place is possible because kept never passes p.
      if (dup || (testPts[p].x == 0 && testPts[p].y == 0)) continue;
      tmplPts[kept] = tmplPts[p];
      testPts[kept] = testPts[p];
      ++kept;
    }
    for (uint32_t p = 0; p < kept; ++p) index[p] = static_cast<uint16_t>(p);
    ST_HMatrix H{};
    const int32_t s = VxRansacNew(tmplPts, testPts, static_cast<uint16_t>(kept), &H, index);
    // The best fitted score is reported even when not accepted, but gVerifyTemplateId stays as it
    // was.
    if (static_cast<int64_t>(s) > static_cast<int64_t>(gVerifyScores)) {
      gVerifyFingerId = first.fingerId;
      gVerifyScores = static_cast<uint32_t>(s);
    }
    // With adjustment, the threshold suffices when the successive-match count is nonzero or the
    // ratio reaches 0.85; otherwise 3 more are needed (threshold 20 needs 23).
    const bool accept =
        VxCfgAdjustMatch() == 1 ? s >= T_ && (VxContinueSucessMatchNum() != 0 || ratio >= 0.85f) : s >= T_ + 3;
    if (accept && s > 0) {
      matchedFinger_ = first.fingerId;
      *fingerId = static_cast<uint16_t>(first.fingerId);
      *updateAllowed = 0;
      gVeltTempupdateInfor->state = 0;
      return 0;
    }
  }
  return -1;
}

int32_t Identification::End(int32_t result) {
  VX_LOG(VX_LOG_INFO,
         "veltrix-lib:%s...leave, gVerifyScores = %d, gVerifyFingerId = %d, gVerifyTemplateId = %d, ret = %d, machCnts "
         "= %d, reverseMachCnts = %d\n",
         kName, gVerifyScores, gVerifyFingerId, gVerifyTemplateId, result, machCnts_, reverseMachCnts_);
  if (IdentifyFlow(flow_)) {
    // The published record is copyB_, stamped with the sample's own figures and the cross-check
    // tally.
    gVeltMachInfo = copyB_;
    gVeltMachInfo.quality = sample_->quality;
    gVeltMachInfo.area = sample_->templateArea;
    gVeltMachInfo.cond = sample_->condition;
    gVeltMachInfo.contrast = sample_->contrast;
    gVeltMachInfo.crossCheckCode = crossCode_;
    gVeltMachInfo.crossCheckCount = crossCount_;
    gMatchDetailBest = bestDetail_;
    gMatchDetailBest.sampleQuality = sample_->quality;
    gMatchDetailBest.sampleArea = sample_->templateArea;
    gMatchDetailBest.sampleCond = sample_->condition;
    gMatchDetailBest.sampleContrast = sample_->contrast;
    gMatchDetailBest.sampleKeypointNum = CopyKeypoints(sample_, gMatchDetailBest.sampleKeypoints);
  }
  gLastMatchScore = gVeltMachInfo.matchScore;
  if (result == 0) {
    uint8_t* flags = gVeltTempupdateInfor->updateVerifyTemplate.slotCodes;
    // On acceptance, each sub-template of the matched finger that was compared and failed gets
    // 2-bit flag 1 in the update slot codes.
    if (matchedFinger_ < VX_MAX_FINGERS)
      for (uint32_t i = 0; i < VX_MAX_SUBTEMPLATES; ++i)
        if (tried_[matchedFinger_][i] != 0) VxSet2BitFlag(flags, static_cast<uint8_t>(i), 1);
    gVerifyScoreX2 = static_cast<int32_t>(2u * gVerifyScores);
    return 0;
  }
  if (IdentifyFlow(flow_)) {
    if (!anyRejected_) {
      // Without a rejection the failed sample is kept in the update buffer; after one the buffer
      // is marked 255 instead.
      const int32_t ret = VxSubTemplateCopy(&TempalteBuf->bufUpdateVerifyTemplate, sample_);
      if (ret != 0)
        VX_LOG(VX_LOG_ERROR,
               "veltrix-lib:%s...gVeltTempupdateInfor->updateVerifyTemplate.pTemplateFeature == NULL, ret = %d\n",
               kName, ret);
    } else {
      TempalteBuf->verifyTemplateFlag = 255;
    }
  }
  gVerifyScoreX2 = static_cast<int32_t>(2u * gVerifyScores);
  // -2 from MultiArea is passed through unchanged; only a plain -1 is refined.
  if (result != -1) return result;
  // Why nothing was accepted.
  if (gClassifierCutCnt >= 1 && gCrossCheckRejectCnt >= 1)
    result = -5;
  else if (gClassifierCutCnt == 0 && gCrossCheckRejectCnt >= 1)
    result = -4;
  else if (gClassifierCutCnt >= 1)
    result = -3;
  else
    result = gForeignBodyCnt > 0 ? -6 : -1;
  // A reported score that reached the base FAR level's threshold overrides every other reason with
  // -7; otherwise, e.g. no classifier cut and two cross rejections give -4.
  if (gVerifyScores >= FarThreshold(VxBaseFarLevel())) result = -7;
  VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...ret = %d\n", kName, result);
  return result;
}

}  // namespace

int32_t VxVerifyByTemplate(const ST_SubTemplate* sample, uint16_t* fingerId, uint16_t* updateAllowed, ST_HMatrix* pose,
                           uint8_t altArg) {
  // The identification's state lives on the stack for this call only.
  Identification run(sample, altArg);
  run.Start();
  if (sample == nullptr || fingerId == nullptr || updateAllowed == nullptr || pose == nullptr ||
      gVeltMatchPriority == nullptr || gVeltTempupdateInfor == nullptr || TempalteBuf == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxVerifyByTemplate...input error\n");
    return -1;
  }
  run.Prepare(fingerId, updateAllowed);
  run.OrderCandidates();
  int32_t result = run.Search(fingerId, updateAllowed, pose);
  // MultiArea runs only when the search accepted nothing, and its result replaces the search's -1.
  if (result != 0) result = run.MultiArea(fingerId, updateAllowed);
  return run.End(result);
}
