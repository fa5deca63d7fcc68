// The post-match classifier: a learned rule classifier over six match statistics that marks
// borderline accepted matches as likely false accepts (the matcher then cuts the score).
//
// VxClassifierCutFar(sample, template, pose, icInfo, rows, cols, &result) measures the two
// sub-templates under the pose (configured frame of rows x cols), writes overlapRows,
// diffRegionSize, pointHitNum, pointHitPct, matchPerArea and regionPerRow into gMatchDetail, and
// sets *result:
//   0    the chip's gate did not hold (or the chip has no classifier)
//   10   the gate held and no row of the chip's table hit (also chip 8 in modes other than 1, 2)
//   -11  a row hit: cut the score
//   11   a row hit but the keep rule of chips 9, 10 and 13 holds (large agreeing overlap)
// Nothing is written to *result when a work plane is refused or the mismatch measure fails.
// The tables use the rows present (vx_rule_tables.h): with incomplete tables it cuts less often.
#pragma once

#include <cstdint>

#include "state/vx_template.h"

void VxClassifierCutFar(const ST_SubTemplate* sample, const ST_SubTemplate* tmpl, const ST_HMatrix* pose,
                        uint16_t icInfo, int32_t height, int32_t width, int32_t* result);

// Sample keypoints (both lists) mapped by the pose that land inside the frame (0 <= x' <= width − 1,
// 0 <= y' <= height − 1) and, of those, the ones with a template keypoint (either list) within 1.0
// on both axes. Returns the hit count and *hitPct = hits · 100 / (1 + inside); both counted in 32
// bits. A null binary image, sub-template or pose logs "input error" and gives 0 with *hitPct 0.
uint32_t VxKeypointHitRatio(const uint8_t* templateBits, const uint8_t* sampleBits, const ST_SubTemplate* sample,
                            const ST_SubTemplate* tmpl, const ST_HMatrix* pose, uint8_t* hitPct, uint16_t height,
                            uint16_t width);
