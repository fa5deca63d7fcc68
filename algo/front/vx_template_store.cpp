/*
 * Builds, clears and releases the identification state held in globals: the enrolled store
 * (through VxInitErollTemplate and VxFreeErollTemplate), the update sample, the match-priority
 * table, the weak-match pool and the two update buffers. VxInitAlgorithm frees any earlier state,
 * creates the records in a fixed order and stops at the first failure, releasing everything so
 * nothing is left half built. Every record comes from VxSafeAlloc and leaves through ScrubFree,
 * which zeroes it, frees it and nulls the global, so a second release does nothing. The per-finger
 * entries check the id against VX_MAX_FINGERS and the finger's existence before touching it.
 */
#include "front/vx_template_store.h"

#include <cstring>

#include "state/vx_alg_infor.h"
#include "front/vx_config.h"
#include "front/vx_enroll_results.h"
#include "state/vx_front_state.h"
#include "front/vx_identify_touch.h"
#include "match/vx_sub_template.h"
#include "image/vx_alloc.h"
#include "image/vx_log.h"
#include "match/vx_far_table.h"
#include "match/vx_match_records.h"
#include "net/vx_net_records.h"

namespace {

// Raw memory of T's size with no constructor run; null when VxSafeAlloc refuses, which every
// caller here checks.
template <class T>
T* AllocRecord() {
  return reinterpret_cast<T*>(VxSafeAlloc(static_cast<int32_t>(sizeof(T))));
}

// Zeroes and frees a record.
template <class T>
void ScrubFree(T*& record) {
  // Takes the pointer by reference so the global itself ends null, which is what lets every Free
  // function run twice or on absent state.
  if (record == nullptr) return;
  std::memset(static_cast<void*>(record), 0, sizeof(T));
  VxSafeFree(record);
  record = nullptr;
}

// Marks each slot empty: state 0, finger 255 for none, mark 0 and the index back to its own
// position (slot 3 gets index 3); the sub-templates themselves are left untouched.
void ResetTplBufSlots(ST_TempalteBuf* buf) {
  for (uint32_t i = 0; i < VX_TPL_BUF_SLOTS; ++i) {
    buf->slotState[i] = 0;
    buf->slotFinger[i] = 255;
    buf->slotIndex[i] = static_cast<uint8_t>(i);
    buf->slotMark[i] = 0;
  }
}

// The id is unsigned, so only the upper bound needs checking.
bool FingerOk(uint16_t fingerId) { return fingerId < VX_MAX_FINGERS; }

}  // namespace

int32_t VxInitTempalteBuf() {
  // Either buffer left from before is released first, so a repeated call does not leak.
  if (TempalteBuf != nullptr || gVeltTemplateExtraBufInfor != nullptr) VxFreeTempalteBuf();
  TempalteBuf = AllocRecord<ST_TempalteBuf>();
  if (TempalteBuf == nullptr) return -2;
  ResetTplBufSlots(TempalteBuf);
  TempalteBuf->verifyTemplateFinger = 255;
  int32_t ret = 0;
  // The loop stops at the first slot whose VxInitSubTemplate fails and that code becomes the
  // result.
  for (uint32_t i = 0; i < VX_TPL_BUF_SLOTS && ret == 0; ++i) ret = VxInitSubTemplate(&TempalteBuf->slots[i]);
  if (ret == 0) ret = VxInitSubTemplate(&TempalteBuf->bufUpdateVerifyTemplate);
  if (ret == 0) {
    gVeltTemplateExtraBufInfor = AllocRecord<ST_VeltTemplateExtraBufInfor>();
    if (gVeltTemplateExtraBufInfor == nullptr) ret = -2;
  }
  if (ret == 0) {
    // Finger 255 marks a free extra slot, the same value VxClearExtraTempalteBuf writes when it
    // empties one.
    std::memset(gVeltTemplateExtraBufInfor->fingerId, 255, VX_EXTRA_BUF_SLOTS);
    for (uint32_t i = 0; i < VX_EXTRA_BUF_SLOTS && ret == 0; ++i)
      ret = VxInitSubTemplate(&gVeltTemplateExtraBufInfor->veltTemplateExtraInfor[i]);
  }
  // Either outcome is whole: 0 with both buffers ready, or nonzero with neither allocated.
  if (ret != 0) VxFreeTempalteBuf();
  return ret;
}

void VxFreeTempalteBuf() {
  if (TempalteBuf != nullptr) {
    for (ST_SubTemplate& s : TempalteBuf->slots) VxFreeSubTemplate(&s);
    VxFreeSubTemplate(&TempalteBuf->bufUpdateVerifyTemplate);
    ScrubFree(TempalteBuf);
  }
  if (gVeltTemplateExtraBufInfor != nullptr) {
    for (ST_SubTemplate& s : gVeltTemplateExtraBufInfor->veltTemplateExtraInfor) VxFreeSubTemplate(&s);
    ScrubFree(gVeltTemplateExtraBufInfor);
  }
}

int32_t VxClearTempalteBuf() {
  if (TempalteBuf == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...TempalteBuf is NULL, ret = -1\n", "VxClearTempalteBuf");
    return -1;
  }
  for (ST_SubTemplate& s : TempalteBuf->slots) VxResetSubTemplate(&s);
  ResetTplBufSlots(TempalteBuf);
  // After the reset has given each slot its own index, this sets them all to 0, so a cleared
  // buffer ends with every slotIndex 0, unlike after VxResetTempalteBufIndex.
  std::memset(TempalteBuf->slotIndex, 0, VX_TPL_BUF_SLOTS);
  TempalteBuf->used = 0;
  return 0;
}

int32_t VxClearExtraTempalteBuf(int16_t fingerId) {
  if (gVeltTemplateExtraBufInfor == nullptr || TempalteBuf == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...ExtraBuf or TempalteBuf is NULL, ret = -1\n", "VxClearExtraTempalteBuf");
    return -1;
  }
  ST_VeltTemplateExtraBufInfor* extra = gVeltTemplateExtraBufInfor;
  for (uint32_t i = 0; i < VX_EXTRA_BUF_SLOTS; ++i) {
    // Only the slots of the given finger are reset; slots of other fingers keep their content.
    if (extra->fingerId[i] != fingerId) continue;
    VxResetSubTemplate(&extra->veltTemplateExtraInfor[i]);
    extra->fingerId[i] = 255;
  }
  // The count becomes 0 whatever slots of other fingers remain.
  extra->count = 0;
  return 0;
}

int32_t VxResetTempalteBufIndex() {
  // Returns 0 even when no buffer exists.
  if (TempalteBuf != nullptr) ResetTplBufSlots(TempalteBuf);
  return 0;
}

int32_t VxCreateUpdateSample() {
  VxFreeUpdateSample();
  gVeltTempupdateInfor = AllocRecord<ST_VeltTempupdateInfor>();
  if (gVeltTempupdateInfor == nullptr) return -2;
  // Finger 255 means no matched finger is waiting for an update.
  gVeltTempupdateInfor->fingerId = 255;
  if (VxInitSubTemplate(&gVeltTempupdateInfor->updateVerifyTemplate) == 0) return 0;
  // A failed sub-template init frees the record again, so -1 here is distinct from -2 for a
  // refused record and leaves nothing allocated.
  VxFreeUpdateSample();
  return -1;
}

void VxFreeUpdateSample() {
  if (gVeltTempupdateInfor == nullptr) return;
  VxFreeSubTemplate(&gVeltTempupdateInfor->updateVerifyTemplate);
  ScrubFree(gVeltTempupdateInfor);
}

int32_t VxCreateMatchPriority() {
  VxFreeMatchPriority();
  gVeltMatchPriority = AllocRecord<ST_VeltMatchPriority>();
  if (gVeltMatchPriority == nullptr) return -2;
  // Every byte of the ring and of the index becomes 0xFF.
  std::memset(gVeltMatchPriority->ring, 0xFF, sizeof(gVeltMatchPriority->ring));
  std::memset(gVeltMatchPriority->index, 0xFF, sizeof(gVeltMatchPriority->index));
  gVeltMatchPriorityFirstUse = 0;
  return 0;
}

void VxFreeMatchPriority() { ScrubFree(gVeltMatchPriority); }

int32_t VxCreateWeakMatchPool() {
  VxFreeWeakMatchPool();
  gWeakMatchPool = AllocRecord<ST_WeakMatchPool>();
  return gWeakMatchPool != nullptr ? 0 : -2;
}

void VxFreeWeakMatchPool() { ScrubFree(gWeakMatchPool); }

// VxInitAlgorithm calls this before building and after any failure, so it runs over absent or
// partly built state as well as a full one.
int32_t VxFreeAlgorithm() {
  VxDropTouch();
  VxReleaseKeptBlocks();
  net_deinit_model_v2();
  VxFreeUpdateSample();
  VxFreeErollTemplate();
  VxFreeTempalteBuf();
  VxFreeMatchPriority();
  VxFreeWeakMatchPool();
  VxReleaseMemoryPool();
  return 0;
}

int32_t VxInitAlgorithm() {
  VxFreeAlgorithm();
  if (VxInitMemoryPool() != 0) return -1;
  // The alternative matcher is on for algoMode 5, or for algoMode 4 with icInfo 10; otherwise it
  // is off.
  gAlgInfor.altMatcherEn = (gAlgInfor.algoMode == 5 || (gAlgInfor.algoMode == 4 && gAlgInfor.icInfo == 10)) ? 1 : 0;

  const uint8_t matchLevel = gAlgInfor.farLevel;
  const uint8_t updateLevel = gAlgInfor.updateFarLevel;
  // Positional initialisation: the match level appears at positions six and eight and the update
  // level at nine, each level followed by its upper level from VxFarUpperLevel over its own table;
  // a change to the field order would shift these values.
  gAutoMatchLevel = ST_AutoMatchLevel{6,
                                      6,
                                      0,
                                      0,
                                      0,
                                      matchLevel,
                                      VxFarUpperLevel(gFarLevelScoreTable, matchLevel),
                                      matchLevel,
                                      updateLevel,
                                      VxFarUpperLevel(gUpdateFarLevelTable, updateLevel),
                                      1};

  // Each later step runs only while ret is still 0, so the first failure skips the rest.
  int32_t ret = VxCreateUpdateSample();
  if (ret == -2) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxInitAlgorithm...create gVeltTempupdateInfor FAIL! ret = %d\n", -2);
  } else if (ret != 0) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...VxInitSubTemplate() err.\n", "VxInitAlgorithm");
    ret = -1;
  }
  if (ret == 0 && VxInitErollTemplate() != 0) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...VxInitErollTemplate() err.\n", "VxInitAlgorithm");
    ret = -1;
  }
  if (ret == 0 && VxCreateMatchPriority() != 0) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxInitAlgorithm...create gVeltMatchPriority FAIL!\n");
    ret = -1;
  }
  if (ret == 0 && VxCreateWeakMatchPool() != 0) ret = -1;
  if (ret == 0 && VxInitTempalteBuf() != 0) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...VxInitTempalteBuf() err.\n", "VxInitAlgorithm");
    ret = -1;
  }
  // Every failure code, including -2 from the update sample, becomes -1 after everything built so
  // far is released.
  if (ret != 0) {
    VxFreeAlgorithm();
    return -1;
  }
  VX_LOG(VX_LOG_INFO, "veltrix-lib:%s...leave, ret = 0\n", "VxInitAlgorithm");
  return 0;
}

int32_t VxSetTplValidFlag(uint16_t fingerId) {
  if (!FingerOk(fingerId) || gEnrolledTemplate[fingerId] == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxSetTplValidFlag...fingerId > MAX\n");
    return -1;
  }
  ST_VeltEnrollTemplate* finger = gEnrolledTemplate[fingerId];
  // An already valid finger is left as it is, so an order table changed since the first call
  // survives a second one.
  if (finger->validFlg == 1) return 0;
  finger->validFlg = 1;
  // Identity order: entry i holds i.
  for (uint16_t i = 0; i < VX_MAX_SUBTEMPLATES; ++i) finger->orderTable[i] = i;
  finger->recordSize = VX_ENROLL_RECORD_SIZE;
  return 0;
}

int32_t velt_SetTplValidFlag(uint16_t fingerId) {
  // The enroll index is reset even when the id is then refused.
  velt_ResetEnrollIndex();
  return VxSetTplValidFlag(fingerId);
}

int32_t VxSaveTplData(int16_t fingerId, uint8_t* tplType, uint32_t* tplSize, uint8_t* tplData) {
  if (fingerId < 0 || fingerId >= static_cast<int16_t>(VX_MAX_FINGERS) || tplType == nullptr || tplSize == nullptr ||
      tplData == nullptr || gEnrolledTemplate[fingerId] == nullptr) {
    VX_LOG(VX_LOG_ERROR,
           "veltrix-lib:VxSaveTplData...(fingerId (= %d) > MAX (= %d) || (tplType == NULL) || (tplSize == NULL) || "
           "(tplData == NULL)\n",
           fingerId, VX_MAX_FINGERS);
    return -1;
  }
  // The three pointers are only checked for null; the result is that of marking the finger valid.
  return VxSetTplValidFlag(static_cast<uint16_t>(fingerId));
}

int32_t VxClearTpl(uint16_t fingerId) {
  // Returns 0 even for an out-of-range id.
  if (FingerOk(fingerId) && gEnrolledTemplate[fingerId] != nullptr) VxClearEnrollTemplate(fingerId);
  return 0;
}

int32_t VxDelTpl(uint16_t fingerId) {
  if (!FingerOk(fingerId)) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...fid(= %d) >= MAX_FINGERS_SUPPORTED(= %d), ret = -1\n", "VxDelTpl", fingerId,
           VX_MAX_FINGERS);
    return -1;
  }
  // A missing finger is not an error and leaves the priority table and extra buffer untouched.
  if (gEnrolledTemplate[fingerId] == nullptr) return 0;
  VxClearEnrollTemplate(fingerId);
  if (gVeltMatchPriority != nullptr) {
    // Ring entries naming this finger, and the finger's whole index row, become 255.
    for (uint32_t& e : gVeltMatchPriority->ring)
      if (e == fingerId) e = 255;
    for (uint32_t& e : gVeltMatchPriority->index[fingerId]) e = 255;
  }
  // Both buffers must exist, the same precondition VxClearExtraTempalteBuf checks before it does
  // anything.
  if (gVeltTemplateExtraBufInfor != nullptr && TempalteBuf != nullptr)
    VxClearExtraTempalteBuf(static_cast<int16_t>(fingerId));
  return 0;
}
