// The match step table: for each FAR level 0..28, the matched-point score a match needs. The
// match FAR level that selects the entry is VxCfgFarLevel (state/vx_match_cfg.h).
#pragma once

#include <cstdint>

inline constexpr int32_t VX_FAR_LEVEL_COUNT = 29;
extern const uint8_t gFarLevelScoreTable[VX_FAR_LEVEL_COUNT];
