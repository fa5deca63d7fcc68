// The template store and the algorithm state built at initialisation: the five fingers
// (gEnrolledTemplate, match/vx_sub_template.h), the update sample of the last identification, the
// 16-slot template buffer and the 64-slot extra buffer of template update, the table of recent
// match results (their records: state/vx_template_records.h) and the weak-match pool.
//
// VxInitAlgorithm builds everything after the library is configured; VxFreeAlgorithm releases it.
// Every record comes from VxSafeAlloc.
#pragma once

#include <cstdint>

#include "state/vx_template_records.h"

// The identification state, each record made afresh (an earlier one is freed first) and released
// by its pair; the release of a missing record does nothing.
//   update sample   fingerId 255, updateVerifyTemplate initialised: 0, -2 when the record is
//                   refused, -1 when its buffers are (nothing left allocated on failure)
//   match priority  ring and index entries VX_NO_ENTRY, counts 0, first-use flag 0: 0 or -2
//   weak-match pool zero-filled: 0 or -2
int32_t VxCreateUpdateSample();
void VxFreeUpdateSample();
int32_t VxCreateMatchPriority();
void VxFreeMatchPriority();
int32_t VxCreateWeakMatchPool();
void VxFreeWeakMatchPool();

// Builds the state (frees an earlier one first). 0, or -1 with nothing left allocated.
int32_t VxInitAlgorithm();
// Releases everything, resets the classifier records; always 0.
int32_t VxFreeAlgorithm();

// Both update buffers with every slot initialised: 0, -2 when a record is refused, or a slot's
// VxInitSubTemplate code (nothing left allocated on failure).
int32_t VxInitTempalteBuf();
void VxFreeTempalteBuf();
// Every template-buffer slot reset and emptied; bufUpdateVerifyTemplate stays. -1 without one.
int32_t VxClearTempalteBuf();
// Every extra-buffer slot of fingerId reset and freed; the count becomes 0. -1 without buffers.
int32_t VxClearExtraTempalteBuf(int16_t fingerId);
int32_t VxResetTempalteBufIndex();

// Makes finger fingerId valid unless it is: validFlg 1, identity order table, record size 50136.
// -1 (logged) for an id above 4 or a finger that does not exist.
int32_t VxSetTplValidFlag(uint16_t fingerId);
// The public form, called by a host after a test enrollment: the test enrollment's index
// (gVeltEnrollIndex) back to 0, then VxSetTplValidFlag's result.
int32_t velt_SetTplValidFlag(uint16_t fingerId);
// The same for ids 0..4 with three non-null pointers (nothing is written to them); else -1.
int32_t VxSaveTplData(int16_t fingerId, uint8_t* tplType, uint32_t* tplSize, uint8_t* tplData);
// Empties finger fingerId when it exists; 0.
int32_t VxClearTpl(uint16_t fingerId);
// Empties the finger, marks its entries of the match table 255, clears its extra-buffer slots.
// -1 (logged) above 4; 0 for a finger that does not exist.
int32_t VxDelTpl(uint16_t fingerId);

// The public template-update gate: with updateEn set and the last identification's sample waiting,
// links it into the matched finger (the template update). *fid receives the updated finger id or
// 255.
int32_t velt_UpdateTemplate(uint8_t updateEn, uint8_t* fid);
// With enable non-zero runs the update-buffer step and returns its result, else 0.
int32_t velt_UpdateTemplateBuffer(uint8_t enable);
