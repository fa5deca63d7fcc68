/*
 * Holds the identify-optimisation settings and score histories, with a setter that stores all
 * three settings unchecked and two resets.
 */
#include "state/vx_identify_stat.h"

#include <cstring>

VxOptimizeIdentifySettings g_vxOptimizeIdentify = {0, 5, 70};
VxIdentifyStat g_vxIdentifyStat = {};

void velt_SetOptimizeIdentifyLevel(uint8_t level, uint8_t a, uint8_t b) {
  g_vxOptimizeIdentify.level = level;
  g_vxOptimizeIdentify.a = a;
  g_vxOptimizeIdentify.b = b;
}

void velt_ResetFingerIdentifyStat(uint32_t finger) {
  // Finger indexes 5 and up, VX_OPT_NO_FINGER (255) among them, return without touching anything.
  if (finger >= static_cast<uint32_t>(VX_OPT_FINGERS)) return;
  VxIdentifyStat& s = g_vxIdentifyStat;
  std::memset(s.fingerScore[finger], 0, sizeof(s.fingerScore[finger]));
  s.successCount[finger] = 0;
  s.globalScore[finger] = 0;
}

void VxResetIdentifyOptimize() {
  g_vxIdentifyStat = {};
  g_vxOptimizeIdentify = {0, 5, 70};
}
