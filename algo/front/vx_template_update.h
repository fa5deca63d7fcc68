// Template update: after a successful identification the matched finger learns the sample the
// identification kept (gVeltTempupdateInfor, front/vx_template_store.h).
//
// VxTemplateUpdate links the sample to the finger's sub-templates as enrollment links a new one
// (front/vx_enroll_link.h), then adds it while the finger has room (fewer than the algorithm's
// maximum of sub-templates) or replaces one sub-template chosen by coverage rules:
//   the static region (the first trunc(max x 0.6666667) slots) is replaced only by a sample that
//   adds more area than the victim or shows a larger area value; the dynamic region after it is
//   replaced in turn by smallest gain, each slot marked once per cycle.
// Every call empties the update sample, whatever its result, so a second call without a new
// identification is refused.
#pragma once

#include <cstdint>

#include "state/vx_template.h"

// Set by the template-pair entries once they saved a frame template: the public update gate then
// runs the update without measuring the last frame.
extern uint8_t gVeltTemplateInputFlag;

// The condition (1 added, 2..6 the replacement rule) of the last successful update.
extern uint8_t gVeltUpdateCondition;

// update 0 refuses. *out (when not null) receives the finger id when the sample matched enough of
// it. 0 added or replaced; -1 refused, nothing to replace, or the copy failed (the finger as it was,
// apart from a group merge); -2 not related enough or not needed.
int32_t VxTemplateUpdate(int32_t update, uint32_t* out);

// Replaces sub-template c of finger f by the update sample with the new relation bytes (25) and
// the sample's poses into each slot. 0; -1 (logged) for a missing sample or flags, a sample
// without features or a failed copy, the slot then as it was and nothing re-rooted.
int32_t VxTemplateReplace(uint16_t f, uint16_t c, const uint8_t* flags, ST_HMatrix* const* poses);

// Recomputes the coverage gain of every sub-template from `first` on that does not head its group.
void VxRefreshTemplateIncArea(uint16_t f, uint16_t first);

// currentSubtemplatesNum of finger 0..4 (0 otherwise).
uint16_t VxGetSubtemplatesNum(uint8_t fingerId);

// Setting twins of the public setters.
void VxSetUpdateTemplateThreshold(uint16_t value);
void VxSetUpdateTemplateAreaThreshold(uint16_t value);
void VxSetImprovedFrrEn(uint8_t on);
void VxSetImprovedLevel(uint8_t level);
void VxSetTemplateBuffEn(uint8_t on);
void VxSetTemplateExtraBuffEn(uint8_t on);
