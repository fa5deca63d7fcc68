/*
 * Judges whether a weak identify match is accepted, by one of seven rules chosen through
 * g_vxOptimizeIdentify.level. Rules 0 to 5 read a score history in g_vxIdentifyStat, either the
 * finger's own or the global one. They decide first and then record the call's score in that same
 * history. So a verdict rests only on earlier calls, while every call changes what the next one
 * reads. Rule 6 compares the score with the FAR-level table instead.
 */
#include "sensor/vx_identify_opt.h"

#include <cstring>

#include "image/vx_log.h"
#include "match/vx_far_table.h"
#include "state/vx_match_cfg.h"

namespace {

constexpr uint32_t kWeakScoreMin = 4;
constexpr int32_t kCountNeeded = 3;
// Rules 4 and 5 use this in place of b once the gate has reached b; as the test is *gate < limit,
// a gate of 100 or more is still refused.
constexpr uint8_t kRaisedGate = 100;

bool ValidFinger(uint32_t finger) { return finger < static_cast<uint32_t>(VX_OPT_FINGERS); }

// Entry i moves to i + 1, the oldest falls off and the newest is left at 0 for the caller to fill;
// the ranges overlap, hence memmove.
void Shift(int32_t* history) {
  std::memmove(history + 1, history, sizeof(int32_t) * (VX_OPT_HISTORY - 1));
  history[0] = 0;
}

// A score of 0 zeroes the newest entry of every finger without shifting the others, so after a
// failure no finger's latest entry counts as positive. An out-of-range finger other than
// VX_OPT_NO_FINGER changes nothing unless the score is 0.
void RecordFinger(uint32_t score, uint32_t finger) {
  VxIdentifyStat& s = g_vxIdentifyStat;
  if (finger == VX_OPT_NO_FINGER) {
    for (auto& h : s.fingerScore) Shift(h);
  } else if (ValidFinger(finger)) {
    Shift(s.fingerScore[finger]);
  }
  if (score == 0) {
    for (auto& h : s.fingerScore) h[0] = 0;
  } else if (ValidFinger(finger)) {
    s.fingerScore[finger][0] = static_cast<int32_t>(score);
  }
}

void RecordGlobal(uint32_t score) {
  Shift(g_vxIdentifyStat.globalScore);
  g_vxIdentifyStat.globalScore[0] = static_cast<int32_t>(score);
}

// The history a rule reads: the finger's or the global one; null for a finger outside 0..4.
const int32_t* FingerHistory(uint32_t finger) {
  return ValidFinger(finger) ? g_vxIdentifyStat.fingerScore[finger] : nullptr;
}

// With kCountNeeded 3, {6, 0, 9, 0, 5} passes and {6, 0, 0, 0, 5} does not; a null history never
// passes.
bool CountRule(const int32_t* h) {
  if (h == nullptr) return false;
  int32_t above = 0;
  for (int32_t i = 0; i < VX_OPT_HISTORY; ++i) above += h[i] > 0 ? 1 : 0;
  return above >= kCountNeeded;
}

// The mean truncates and covers the whole history, zeros included: {10, 8, 0, 0, 3} sums to 21 and
// gives a mean of 4, which passes only when a is at most 4.
bool MeanRule(const int32_t* h) {
  if (h == nullptr) return false;
  int64_t sum = 0;
  for (int32_t i = 0; i < VX_OPT_HISTORY; ++i) sum += h[i];
  return sum / VX_OPT_HISTORY >= g_vxOptimizeIdentify.a;
}

enum class Rule { Count, Mean };
enum class Scope { Finger, Global };

// Rules 0-3: the decision, then the record of the rule's scope.
int32_t WeakMatchRule(const char* name, Rule rule, Scope scope, uint8_t b, uint32_t score, uint32_t finger,
                      const uint8_t* gate, uint8_t* outFinger) {
  VX_LOG(VX_LOG_TRACE, "veltrix-lib:%s...enter\n", name);
  // The history is read before this call's score is recorded, so the current score never supports
  // itself.
  const int32_t* h = scope == Scope::Finger ? FingerHistory(finger) : g_vxIdentifyStat.globalScore;
  const bool historyOk = rule == Rule::Count ? CountRule(h) : MeanRule(h);
  int32_t ret = -1;
  // Acceptance needs the gate strictly below b, a score of at least 4 and the history rule; the
  // record below follows either way, in the scope the rule read.
  if (*gate < b && score >= kWeakScoreMin && historyOk) {
    *outFinger = static_cast<uint8_t>(finger);
    ret = 0;
  }
  if (scope == Scope::Finger) {
    RecordFinger(score, finger);
  } else {
    RecordGlobal(score);
  }
  VX_LOG(VX_LOG_TRACE, "veltrix-lib:%s...leave, ret = %d\n", name, ret);
  return ret;
}

constexpr char kRule0[] = "velt_OptimizeIdentifyLevel0";
constexpr char kRule1[] = "velt_OptimizeIdentifyLevel1";
constexpr char kRule2[] = "velt_OptimizeIdentifyLevel2";
constexpr char kRule3[] = "velt_OptimizeIdentifyLevel3";

}  // namespace

int32_t velt_OptimizeIdentifyLevel0(uint32_t score, uint32_t finger, uint8_t* gate, uint8_t* outFinger) {
  // Checked before WeakMatchRule, so null arguments leave every history untouched.
  if (gate == nullptr || outFinger == nullptr) return -1;
  return WeakMatchRule(kRule0, Rule::Count, Scope::Finger, g_vxOptimizeIdentify.b, score, finger, gate, outFinger);
}

int32_t velt_OptimizeIdentifyLevel1(uint32_t score, uint32_t finger, uint8_t* gate, uint8_t* outFinger) {
  if (gate == nullptr || outFinger == nullptr) return -1;
  return WeakMatchRule(kRule1, Rule::Count, Scope::Global, g_vxOptimizeIdentify.b, score, finger, gate, outFinger);
}

int32_t velt_OptimizeIdentifyLevel2(uint32_t score, uint32_t finger, uint8_t* gate, uint8_t* outFinger) {
  if (gate == nullptr || outFinger == nullptr) return -1;
  return WeakMatchRule(kRule2, Rule::Mean, Scope::Global, g_vxOptimizeIdentify.b, score, finger, gate, outFinger);
}

int32_t velt_OptimizeIdentifyLevel3(uint32_t score, uint32_t finger, uint8_t* gate, uint8_t* outFinger) {
  if (gate == nullptr || outFinger == nullptr) return -1;
  return WeakMatchRule(kRule3, Rule::Mean, Scope::Finger, g_vxOptimizeIdentify.b, score, finger, gate, outFinger);
}

namespace {

using RuleFn = int32_t (*)(uint32_t, uint32_t, uint8_t*, uint8_t*);

// Rules 4 and 5: a frame whose gate reaches b is judged by the mean rule with the gate limit
// raised to 100; any other frame by the low rule.
int32_t GatedRule(const char* name, const char* meanName, Scope meanScope, RuleFn low, uint32_t score, uint32_t finger,
                  uint8_t* gate, uint8_t* outFinger) {
  if (gate == nullptr || outFinger == nullptr) return -1;
  VX_LOG(VX_LOG_TRACE, "veltrix-lib:%s...enter\n", name);
  // With b = 60, a gate of 80 takes the mean rule and passes the raised limit; a gate of 40 takes
  // the low rule, whose own public entry logs and checks its arguments again.
  const int32_t ret = *gate >= g_vxOptimizeIdentify.b
                          ? WeakMatchRule(meanName, Rule::Mean, meanScope, kRaisedGate, score, finger, gate, outFinger)
                          : low(score, finger, gate, outFinger);
  VX_LOG(VX_LOG_TRACE, "veltrix-lib:%s...leave, ret = %d\n", name, ret);
  return ret;
}

}  // namespace

int32_t velt_OptimizeIdentifyLevel4(uint32_t score, uint32_t finger, uint8_t* gate, uint8_t* outFinger) {
  return GatedRule("velt_OptimizeIdentifyLevel4", kRule2, Scope::Global, velt_OptimizeIdentifyLevel0, score, finger,
                   gate, outFinger);
}

int32_t velt_OptimizeIdentifyLevel5(uint32_t score, uint32_t finger, uint8_t* gate, uint8_t* outFinger) {
  return GatedRule("velt_OptimizeIdentifyLevel5", kRule3, Scope::Finger, velt_OptimizeIdentifyLevel1, score, finger,
                   gate, outFinger);
}

int32_t velt_OptimizeIdentifyLevel6(uint32_t score, uint32_t finger, uint8_t* gate, uint8_t* outFinger) {
  static const char kName[] = "velt_OptimizeIdentifyLevel6";
  if (gate == nullptr || outFinger == nullptr) return -1;
  uint8_t farLevel = VxCfgFarLevel();
  // Clamping keeps the index inside gFarLevelScoreTable.
  if (farLevel >= VX_FAR_LEVEL_COUNT) farLevel = VX_FAR_LEVEL_COUNT - 1;  // the table's last entry
  const int32_t thr = gFarLevelScoreTable[farLevel];
  VX_LOG(VX_LOG_TRACE, "veltrix-lib:%s...enter, farLevel = %d, machScoreThr = %d\n", kName, farLevel, thr);
  if (score != 0 && ValidFinger(finger)) {
    int32_t& count = g_vxIdentifyStat.successCount[finger];
    if (count < VX_OPT_SUCCESS_CAP) ++count;
    VX_LOG(VX_LOG_TRACE, "veltrix-lib:%s...successMachTimes[%d] = %d\n", kName, static_cast<int32_t>(finger), count);
  }
  int32_t ret = -1;
  // Widening to 64 bits keeps the comparison signed: with T = 20 a score of 19 passes, and with T
  // = 0 the limit -1 accepts every score.
  if (static_cast<int64_t>(score) >= thr - 1) {
    *outFinger = static_cast<uint8_t>(finger);
    ret = 0;
  }
  VX_LOG(VX_LOG_TRACE, "veltrix-lib:%s...leave, ret = %d\n", kName, ret);
  return ret;
}

int32_t velt_OptimizeIdentify(uint32_t score, uint32_t finger, uint8_t* gate, uint8_t* outFinger) {
  if (gate == nullptr || outFinger == nullptr) return -1;
  // Any other level, 0 included, refuses at once and records nothing.
  switch (g_vxOptimizeIdentify.level) {
    case 1: return velt_OptimizeIdentifyLevel0(score, finger, gate, outFinger);
    case 2: return velt_OptimizeIdentifyLevel1(score, finger, gate, outFinger);
    case 3: return velt_OptimizeIdentifyLevel2(score, finger, gate, outFinger);
    case 4: return velt_OptimizeIdentifyLevel3(score, finger, gate, outFinger);
    case 5: return velt_OptimizeIdentifyLevel4(score, finger, gate, outFinger);
    case 6: return velt_OptimizeIdentifyLevel5(score, finger, gate, outFinger);
    case 7: return velt_OptimizeIdentifyLevel6(score, finger, gate, outFinger);
    default: return -1;
  }
}
