// The template store's records: the update sample of the last identification, the 16-slot
// template buffer and the 64-slot extra buffer of template update, and the table of recent match
// results. Matching reads them; the front end's template store (front/vx_template_store.h) builds
// and releases them (VxInitAlgorithm, VxFreeAlgorithm) and owns every operation on them. Each
// pointer is null until built.
#pragma once

#include <cstdint>

#include "state/vx_template.h"

inline constexpr uint32_t VX_TPL_BUF_SLOTS = 16;
inline constexpr uint32_t VX_EXTRA_BUF_SLOTS = 64;
inline constexpr uint32_t VX_PRIORITY_RING = 50;
inline constexpr uint32_t VX_PRIORITY_INDEXES = 20;
inline constexpr uint32_t VX_NO_ENTRY = 0xFFFFFFFFu;

// The sample of the last identification, kept for a template update.
struct ST_VeltTempupdateInfor {
  ST_SubTemplate updateVerifyTemplate;
  uint16_t fingerId;   // 255: none
  uint16_t index;      // matched sub-template
  uint32_t state;      // non-zero while it holds the last identification's sample
  uint16_t imageArea;  // percent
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
