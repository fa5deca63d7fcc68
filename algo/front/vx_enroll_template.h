// Adding one extracted sub-template to a finger's enrolled template, linked to the sub-templates
// already stored (front/vx_enroll_link.h has the linking rules).
#pragma once

#include <cstdint>

#include "state/vx_template.h"

// Stores sample in slot enrollIndex of finger fingerId and links it to slots 0..enrollIndex-1.
// An enrollment writes only its own slots:
//   enrollIndex 0            empties the finger first (every slot reset), then stores slot 0;
//   enrollIndex = count      appends (the count grows by one);
//   enrollIndex = count - 1  stores the last slot again: the count stays and that slot's coverage
//                            gain is taken off the finger's coverage before the new one is added.
// Any other index is refused. *out (when not null) receives the low byte of the finger's carried
// header word. Results: 0 stored; -1 sample null, finger id above 4 or the finger not made; -3
// index above 95 or not one of the three above; -4 index above enroll max templates - 1; -5 an
// append to a full finger (count at 96 or at enroll max templates; the index checks before it
// leave no way there today); -2 no memory for the copy (nothing
// changed) or for the working storage (the slot stays stored and counted, an unlinked root of its
// own with coverage gain 0); -6 the copy failed otherwise. A refused call changes nothing.
int32_t VxEnrollByTemplate(const ST_SubTemplate* sample, int16_t fingerId, int16_t enrollIndex, uint8_t* out);
