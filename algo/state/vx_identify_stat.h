// The records of identify optimisation: its settings and the score histories its rules read and
// write (the rules: sensor/vx_identify_opt.h), with the setter and the resets that library
// resource creation and the template store's finger deletion call.
#pragma once

#include <cstdint>

inline constexpr int32_t VX_OPT_FINGERS = 5;
inline constexpr int32_t VX_OPT_HISTORY = 5;
inline constexpr uint32_t VX_OPT_NO_FINGER = 255;  // the finger of a call without a match
inline constexpr int32_t VX_OPT_SUCCESS_CAP = 30;

// Settings: level 0..7 (0 and above 7 mean off), a (minimum mean score), b (gate limit: rules
// 0-3 apply only to frames whose gate is below b).
struct VxOptimizeIdentifySettings {
  uint8_t level;
  uint8_t a;
  uint8_t b;
};

// Score histories, newest first.
struct VxIdentifyStat {
  int32_t fingerScore[VX_OPT_FINGERS][VX_OPT_HISTORY];
  int32_t globalScore[VX_OPT_HISTORY];
  // Per finger, counted by rule 6 up to 30 and only logged.
  int32_t successCount[VX_OPT_FINGERS];
};

extern VxOptimizeIdentifySettings g_vxOptimizeIdentify;  // level 0, a 5, b 70 at load
extern VxIdentifyStat g_vxIdentifyStat;                  // zero at load

void velt_SetOptimizeIdentifyLevel(uint8_t level, uint8_t a, uint8_t b);

// Finger 0..4: clears its five scores, its success count and entry f of the global history;
// other values do nothing. The finger deletion of the template store calls it.
void velt_ResetFingerIdentifyStat(uint32_t finger);

// Clears every history and sets level 0, a 5, b 70: what library resource creation does.
void VxResetIdentifyOptimize();
