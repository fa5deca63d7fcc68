// The template store and the algorithm state built at initialisation: the five fingers
// (gEnrolledTemplate, front/vx_sub_template.h), the update sample of the last identification, the
// 16-slot template buffer and the 64-slot extra buffer of template update, the table of recent
// match results and the weak-match pool.
//
// VxInitAlgorithm builds everything after the library is configured; VxFreeAlgorithm releases it.
// Every record comes from VxSafeAlloc.
#pragma once

#include <cstdint>

#include "match/vx_template.h"

inline constexpr uint32_t VX_TPL_BUF_SLOTS = 16;
inline constexpr uint32_t VX_EXTRA_BUF_SLOTS = 64;
inline constexpr uint32_t VX_PRIORITY_RING = 50;
inline constexpr uint32_t VX_PRIORITY_INDEXES = 20;
inline constexpr uint32_t VX_NO_ENTRY = 0xFFFFFFFFu;

// The sample of the last identification, kept for a template update.
struct ST_VeltTempupdateInfor {
  ST_SubTemplate updateVerifyTemplate;
  uint16_t fingerId;  // 255: none
  uint16_t index;     // matched sub-template
  uint32_t state;     // non-zero while it holds the last identification's sample
  uint16_t imageArea; // percent
};

struct ST_TempalteBuf {
  ST_SubTemplate slots[VX_TPL_BUF_SLOTS];
  uint8_t slotState[VX_TPL_BUF_SLOTS];   // 0 empty
  uint8_t slotFinger[VX_TPL_BUF_SLOTS];  // 255 none
  uint8_t slotIndex[VX_TPL_BUF_SLOTS];   // i for slot i
  uint8_t slotMark[VX_TPL_BUF_SLOTS];
  uint8_t used;
  uint8_t verifyTemplateFlag;  // 1 while bufUpdateVerifyTemplate holds the last matched sample
  uint8_t updateFlag;
  uint8_t verifyTemplateFinger;  // 255 none
  ST_SubTemplate bufUpdateVerifyTemplate;
};

struct ST_VeltTemplateExtraBufInfor {
  ST_SubTemplate veltTemplateExtraInfor[VX_EXTRA_BUF_SLOTS];
  uint8_t fingerId[VX_EXTRA_BUF_SLOTS];  // 255 free
  uint8_t count;
};

// Recent match results: the ring of the latest matched finger ids, each finger's latest matched
// sub-template indices, the count per finger and the total (156 words).
struct ST_VeltMatchPriority {
  uint32_t ring[VX_PRIORITY_RING];
  uint32_t index[5][VX_PRIORITY_INDEXES];
  uint32_t count[5];
  uint32_t total;
};
static_assert(sizeof(ST_VeltMatchPriority) == 156 * 4);

extern ST_VeltTempupdateInfor* gVeltTempupdateInfor;
extern ST_TempalteBuf* TempalteBuf;
extern ST_VeltTemplateExtraBufInfor* gVeltTemplateExtraBufInfor;
extern ST_VeltMatchPriority* gVeltMatchPriority;
extern int32_t gVeltMatchPriorityFirstUse;  // 0 after VxInitAlgorithm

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
