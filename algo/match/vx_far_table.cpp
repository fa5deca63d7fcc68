/*
 * Per-FAR-level required scores: 0 for levels 0 to 3, rising to 20 at level 28.
 */
#include "match/vx_far_table.h"

const uint8_t gFarLevelScoreTable[VX_FAR_LEVEL_COUNT] = {0, 0, 0, 0,  1,  2,  3,  4,  4,  4,  4,  5,  5,  6, 7,
                                                         8, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
