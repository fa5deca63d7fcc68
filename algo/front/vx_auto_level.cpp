/*
 * Shifts the match and update FAR levels in gAlgInfor after each identification, with run counters
 * in gAutoMatchLevel. Failure runs climb to the upper levels and clear recallEn, while success
 * runs restore the base levels and then drop farLevel to the lower level. Nothing happens unless
 * adjustMatch is 1.
 */
#include "front/vx_auto_level.h"

#include "state/vx_alg_infor.h"
#include "state/vx_front_state.h"
#include "image/vx_log.h"

namespace {

constexpr uint8_t kMode4FailCap = 20;

void ReturnToBase() {
  gAlgInfor.farLevel = gAutoMatchLevel.baseMatchLevel;
  gAlgInfor.updateFarLevel = gAutoMatchLevel.baseUpdateLevel;
  gAutoMatchLevel.recallEn = 1;
}

void LogLevels() {
  VX_LOG(VX_LOG_INFO, "veltrix-lib:%s...continueSucessMatchNum= %d, continueFailMatchNum = %d, recallEn = %d\n",
         "VxUpdateAutoMatchLevel", gAutoMatchLevel.continueSucessMatchNum, gAutoMatchLevel.continueFailMatchNum,
         gAutoMatchLevel.recallEn);
  VX_LOG(VX_LOG_INFO, "veltrix-lib:%s...algVerifyFarLevel = %d, updateFarLevel = %d\n", "VxUpdateAutoMatchLevel",
         gAlgInfor.farLevel, gAlgInfor.updateFarLevel);
}

void TakeFailure(uint16_t value) {
  ST_AutoMatchLevel& s = gAutoMatchLevel;
  s.continueSucessUpdateNum = 0;
  // Strong-failure threshold is 10 in algorithm mode 4 on chip 10, otherwise 6.
  const uint16_t strong = (gAlgInfor.algoMode == 4 && gAlgInfor.icInfo == 10) ? 10 : 6;
  if (value > strong) {
    s.continueFailMatchNum = 0;
    ReturnToBase();
    return;
  }
  // A run's first failure only restores the base match level; updateFarLevel and recallEn keep
  // their values.
  if (s.continueFailMatchNum == 0) {
    gAlgInfor.farLevel = s.baseMatchLevel;
    s.continueFailMatchNum = 1;
    s.continueSucessMatchNum = 0;
    return;
  }
  if (gAlgInfor.algoMode != 4) {
    // With failLimit 3, entering at count 3 raises both levels and clears recall, leaving the
    // count at 4; later failures return here unchanged and unlogged.
    if (s.continueFailMatchNum > s.failLimit) return;
    const bool reached = s.continueFailMatchNum == s.failLimit;
    ++s.continueFailMatchNum;
    if (reached) {
      gAlgInfor.farLevel = s.upperMatchLevel;
      gAlgInfor.updateFarLevel = s.upperUpdateLevel;
      s.recallEn = 0;
    }
    LogLevels();
    return;
  }
  // Mode 4 escalates in steps: update level at 5, recall off at 10, match level at the cap of 20.
  if (s.continueFailMatchNum < kMode4FailCap) ++s.continueFailMatchNum;
  if (s.continueFailMatchNum >= 5) gAlgInfor.updateFarLevel = s.upperUpdateLevel;
  if (s.continueFailMatchNum >= 10) s.recallEn = 0;
  if (s.continueFailMatchNum >= kMode4FailCap) gAlgInfor.farLevel = s.upperMatchLevel;
  LogLevels();
}

void TakeSuccess() {
  ST_AutoMatchLevel& s = gAutoMatchLevel;
  if (s.continueSucessMatchNum == 0) {
    s.continueFailMatchNum = 0;
    s.continueSucessMatchNum = 1;
    ReturnToBase();
    return;
  }
  // Entering at successLimit lowers farLevel once; later successes stop here until a run's first
  // failure zeroes the count.
  if (s.continueSucessMatchNum > s.successLimit) return;
  const bool reached = s.continueSucessMatchNum == s.successLimit;
  ++s.continueSucessMatchNum;
  if (reached) gAlgInfor.farLevel = s.lowerMatchLevel;
  LogLevels();
}

}  // namespace

bool VxAutoLevelsOn() { return gAlgInfor.adjustMatch == 1; }

void VxUpdateAutoMatchLevel(int16_t result, uint16_t value) {
  if (!VxAutoLevelsOn()) return;
  if (result != 0) {
    TakeFailure(value);
  } else {
    TakeSuccess();
  }
}

void VxSetHighMatchLevel() {
  if (!VxAutoLevelsOn()) return;
  gAlgInfor.farLevel = gAutoMatchLevel.upperMatchLevel;
  gAutoMatchLevel.recallEn = 0;
}
