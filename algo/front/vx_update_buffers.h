// The template update's side stores (records in front/vx_template_store.h):
//   the extra buffer (gVeltTemplateExtraBufInfor): up to 64 sub-templates that left a template or
//     came from strong matches; an identification that fails against the enrolled fingers may
//     still match one of them;
//   the template buffer (TempalteBuf): samples of failed identifications, grouped by mutual
//     matches, applied to the template once a later successful identification matches a group;
//   the information texts: one current text, one per template-buffer slot and one per sub-template
//     (1000 bytes each, at most 999 characters).
#pragma once

#include <cstdint>

#include "state/vx_template.h"

inline constexpr uint32_t VX_INFO_TEXT_SIZE = 1000;

// Stores a copy of sub in the extra buffer with fingerId: the first free slot, else the slot the
// count byte names (the count then advances; above 63 it starts again at 0). 0; -1 (logged) for a
// sub-template without features, a failed copy (the buffer unchanged) or no extra buffer.
int32_t VxRefreshTemplateExtraInfor(const ST_SubTemplate* sub, uint8_t fingerId);

// Matches sample against every occupied extra slot (comparisons tagged 10 forward, 11 swapped; the
// swapped one only for a forward score between 1 and the match threshold). The first slot at the
// threshold is the match: *fingerId its finger, *second 0, gVeltMachInfo describing that
// comparison with its score (recallScore), threshold, extra finger and extra index and 1000 added
// to its matchScore; a strong match is stored in the extra buffer again. 0 on a match; -2 without
// one (gVeltMachInfo then describes the best candidate, matchScore -101), or for null arguments.
int32_t VxVerifyByTemplateExtra_Debug(const ST_SubTemplate* sample, int16_t* fingerId, uint16_t* second,
                                      ST_HMatrix* pose);
// The same without the records.
int32_t VxVerifyByTemplateExtra_Release(const ST_SubTemplate* sample, int16_t* fingerId, uint16_t* second,
                                        ST_HMatrix* pose);

// With the template buffer on and a sample with features: failed = 1 (or the last update refused
// with -2) buffers the sample at the write cursor and groups it with the slots it matches;
// failed = 0 marks the buffered slots that match the sample (state 2) and the other members of
// their groups (state 3) with finger.
void VxTemplateBuffRefresh(const ST_SubTemplate* sample, uint8_t failed, uint8_t finger);

// With the template buffer on: takes the last identification's sample into the buffer, then
// updates the template with every matched slot (state 2, then 3) and regroups the rest. 0.
int32_t VxTemplateUpdateEnhance();

// Information texts. The stores return 0, also for an index out of range (nothing copied); a
// null text or one longer than 999 characters is refused with -1.
int32_t VxSaveInfoSlot(uint8_t slot);                 // current text -> buffer text
int32_t VxClearInfoSlots();                           // every buffer and sub-template text
int32_t VxCopyInfoSlot(uint8_t slot, uint8_t index);  // buffer text -> sub-template text
int32_t VxSetSubInfoText(const char* text, uint8_t index);
int32_t VxSetInfoText(const char* text);
int32_t VxGetSubInfoText(char* out, uint8_t index);  // out holds 1000 bytes
