// The match step table and the match FAR level.
//
// gFarLevelScoreTable gives, for each FAR level 0..28, the matched-point score a match needs. The
// match FAR level selects the entry; the matcher's settings and the front end's configuration
// take the level over through the two functions below (default 15), so its storage can move
// without a change to its readers.
#pragma once

#include <cstdint>

inline constexpr int32_t VX_FAR_LEVEL_COUNT = 29;
extern const uint8_t gFarLevelScoreTable[VX_FAR_LEVEL_COUNT];

uint8_t VxCfgFarLevel();
void VxCfgSetFarLevel(uint8_t level);
