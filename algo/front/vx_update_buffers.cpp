/*
 * Keeps two sample stores beside the finger templates, plus the text attached to samples. The
 * extra buffer holds sub-templates with a finger id, where 255 marks a free slot. VerifyExtra
 * scores a sample against each filled slot and, with records on, leaves the global match records
 * as those of the match or of the best miss. The template buffer holds identification samples in a
 * ring at cursor `used`, grouped by mutual score under head slots; VxTemplateBuffRefresh either
 * stores a sample there or marks the slots a matched sample resembles. VxTemplateUpdateEnhance
 * buffers the last identification's sample, feeds marked slots through VxTemplateUpdate, frees the
 * slots it took and regroups the rest, while info texts follow a sample from the current text to
 * its buffer slot to the sub-template it filled.
 */
#include "front/vx_update_buffers.h"

#include <cstring>

#include "state/vx_alg_infor.h"
#include "front/vx_config.h"
#include "state/vx_front_state.h"
#include "front/vx_match_results.h"
#include "match/vx_sub_template.h"
#include "front/vx_template_store.h"
#include "front/vx_template_update.h"
#include "image/vx_alloc.h"
#include "image/vx_log.h"
#include "match/vx_far_table.h"
#include "match/vx_match_records.h"
#include "match/vx_pose.h"
#include "match/vx_verify_two_template.h"

namespace {

// Current info text set by VxSetInfoText; copied into a buffer slot's text when a sample is
// buffered.
char gInfoText[VX_INFO_TEXT_SIZE];
// Per buffer slot text, copied into a sub-template's text when that slot's sample updates the
// template.
char gBufInfoText[VX_TPL_BUF_SLOTS][VX_INFO_TEXT_SIZE];
// Per sub-template index text, read back by VxGetSubInfoText.
char gSubInfoText[VX_MAX_SUBTEMPLATES][VX_INFO_TEXT_SIZE];

// Tags passed to VxSetMatchCallTag around the forward and swapped extra-buffer comparisons.
constexpr uint8_t kExtraMatchTag = 10;
constexpr uint8_t kExtraSwappedTag = 11;
// Added to gVeltMachInfo.matchScore after an extra-buffer match; the no-match value overwrites
// matchScore instead.
constexpr int32_t kExtraMatchStage = 1000;
constexpr int32_t kNoExtraMatchStage = -101;

// Clamps a FAR level to VX_FAR_LEVEL_MAX so table lookups stay in range; for example farLevel + 2
// above the maximum reads the last entry.
uint8_t Level(uint32_t level) { return static_cast<uint8_t>(level > VX_FAR_LEVEL_MAX ? VX_FAR_LEVEL_MAX : level); }
int32_t MatchThreshold() { return gFarLevelScoreTable[Level(gAlgInfor.farLevel)]; }

// score(a, b): a as the sample, b as the template, zero-filled pose.
int32_t Score(const ST_SubTemplate* a, const ST_SubTemplate* b, ST_HMatrix* pose, uint8_t mode, uint8_t tag) {
  *pose = ST_HMatrix{};
  // The tag is set only for this comparison and cleared to 0 afterwards, so later comparisons run
  // untagged.
  VxSetMatchCallTag(tag);
  const int32_t s = VxVerifyTwoTemplate(a, b, pose, mode, 1);
  VxSetMatchCallTag(0);
  return s;
}

// The match records a comparison rewrites.
struct MatchRecords {
  ST_VeltMachInfo info;
  ST_MatchDetail detail;
  // Snapshots the globals; Restore writes the snapshot back, undoing whatever comparisons ran in
  // between.
  void Save() {
    std::memcpy(&info, &gVeltMachInfo, sizeof info);
    std::memcpy(&detail, &gMatchDetail, sizeof detail);
  }
  void Restore() const {
    std::memcpy(&gVeltMachInfo, &info, sizeof info);
    std::memcpy(&gMatchDetail, &detail, sizeof detail);
  }
};

// Library storage like the records themselves (one thread at a time).
MatchRecords gExtraSaved;
// Best-miss snapshot for VerifyExtra; after a match it holds the records of the matching
// comparison instead.
MatchRecords gExtraBest;

// Forward score of slot k, and the swapped one for 0 < forward < threshold; the pose of the better.
int32_t ExtraScore(const ST_SubTemplate* sample, const ST_SubTemplate* slot, ST_HMatrix* pose) {
  const int32_t forward = Score(sample, slot, pose, 1, kExtraMatchTag);
  // Only a positive score below the threshold gets the swapped comparison; a non-positive score or
  // a match returns at once.
  if (forward <= 0 || forward >= MatchThreshold()) return forward;
  ST_HMatrix swapped{};
  const int32_t reverse = Score(slot, sample, &swapped, 1, kExtraSwappedTag);
  if (reverse <= forward) return forward;
  // The swapped comparison ran from slot to sample, so pose is derived from its pose through
  // VxInverseHMatrix rather than copied.
  VxInverseHMatrix(pose, &swapped);
  return reverse;
}

// A strong extra match goes back into the extra buffer with its finger.
void KeepStrongExtraMatch(const ST_SubTemplate* sample, const ST_SubTemplate* slot, uint8_t finger) {
  // A stricter bar than the match: the update table two FAR levels higher, clamped. The swapped
  // comparison runs only when the forward one falls short.
  const int32_t strong = gUpdateFarLevelTable[Level(gAlgInfor.farLevel + 2u)];
  ST_HMatrix pose{};
  if (Score(sample, slot, &pose, 0, kExtraMatchTag) >= strong ||
      Score(slot, sample, &pose, 0, kExtraSwappedTag) >= strong) {
    // Copies the sample into the extra buffer under the same finger, into a free slot or over the
    // ring cursor.
    VxRefreshTemplateExtraInfor(sample, finger);
  }
}

int32_t VerifyExtra(const ST_SubTemplate* sample, int16_t* fingerId, uint16_t* second, ST_HMatrix* pose, bool records) {
  if (sample == nullptr || fingerId == nullptr || second == nullptr || pose == nullptr ||
      gVeltTemplateExtraBufInfor == nullptr) {
    // -2 for any missing argument or buffer, the same value as finding no match.
    return -2;
  }
  ST_VeltTemplateExtraBufInfor& buf = *gVeltTemplateExtraBufInfor;
  const int32_t threshold = MatchThreshold();
  // Records before any comparison, and those of the best comparison below the threshold.
  MatchRecords* saved = &gExtraSaved;
  MatchRecords* best = &gExtraBest;
  // Both snapshots start as the records before any comparison, so a buffer with no filled slot
  // restores them unchanged apart from matchScore.
  if (records) {
    saved->Save();
    best->Save();
  }
  int32_t bestScore = -1;
  int32_t result = -2;
  for (uint32_t k = 0; k < VX_EXTRA_BUF_SLOTS; ++k) {
    if (buf.fingerId[k] == 255) continue;
    ST_HMatrix slotPose{};
    const int32_t score = ExtraScore(sample, &buf.veltTemplateExtraInfor[k], &slotPose);
    if (score >= threshold) {
      *fingerId = buf.fingerId[k];
      *second = 0;
      *pose = slotPose;
      VX_LOG(VX_LOG_INFO, "veltrix-lib:%s...matchScore = %d, matchFid = %d\n", "VxVerifyByTemplateExtra_Debug", score,
             buf.fingerId[k]);
      if (records) {
        gVeltMachInfo.recallScore = static_cast<uint32_t>(score);
        gVeltMachInfo.matchScoreThr = static_cast<uint8_t>(threshold);
        gVeltMachInfo.extraFingerId = buf.fingerId[k];
        gVeltMachInfo.extraIndex = k;
        // best is saved here, before KeepStrongExtraMatch runs more comparisons, so the final
        // restore keeps this match's records.
        gVeltMachInfo.matchScore += kExtraMatchStage;
        best->Save();
      }
      KeepStrongExtraMatch(sample, &buf.veltTemplateExtraInfor[k], buf.fingerId[k]);
      result = 0;
      break;
    }
    if (records) {
      // A miss replaces the best only with a higher score; bestScore starts at -1, so a score of
      // -1 or lower never replaces the snapshot, and negative recall scores are stored as 0.
      if (score > bestScore) {
        bestScore = score;
        best->Save();
        MatchRecords& b = *best;
        b.info.recallScore = static_cast<uint32_t>(score < 0 ? 0 : score);
        b.info.matchScoreThr = static_cast<uint8_t>(threshold);
        b.info.extraFingerId = buf.fingerId[k];
        b.info.extraIndex = k;
      }
      // Undoes this comparison's changes so every slot is scored from the same starting records.
      saved->Restore();
    }
  }
  if (records) {
    best->Restore();
    // After a miss the restored records are the best miss's, with matchScore overwritten.
    if (result != 0) gVeltMachInfo.matchScore = kNoExtraMatchStage;
  }
  return result;
}

// Both public buffer entry points return without effect unless the buffer is enabled and
// allocated.
bool BufferOn() { return gAlgInfor.templateBuffEn != 0 && TempalteBuf != nullptr; }

// Grouping and marking need two points more than an identification match.
int32_t BufferThreshold() { return MatchThreshold() + 2; }

// slotState: 0 free, 1 stored, 2 matched directly, 3 matched through its group (set in
// MarkMatchedSlots).
bool Used(const ST_TempalteBuf& b, uint32_t s) { return b.slotState[s] != 0; }

// Makes s a head of its own with no finger and no joined member; its state and sample stay as they
// were.
void ResetSlotGroup(ST_TempalteBuf& b, uint32_t s) {
  b.slotIndex[s] = static_cast<uint8_t>(s);
  b.slotFinger[s] = 255;
  b.slotMark[s] = 0;
}

// Makes room before the cursor slot is written: the lowest free slot, else (ring order from the
// cursor, examined from the position equal to the cursor) the first used head that has not
// joined, or failing that the first used non-head, is reset.
void PrepareRoom(ST_TempalteBuf& b, uint32_t cursor) {
  // A free slot ends the search at once even when it is not the cursor slot; the cursor slot is
  // still the one written.
  for (uint32_t s = 0; s < VX_TPL_BUF_SLOTS; ++s) {
    if (!Used(b, s)) {
      ResetSlotGroup(b, s);
      return;
    }
  }
  int32_t head = -1, member = -1;
  // With every slot used: if VX_TPL_BUF_SLOTS were 8 and cursor 2, pos runs 2..7, visiting slots
  // 4, 5, 6, 7, 0, 1.
  for (uint32_t pos = cursor; pos < VX_TPL_BUF_SLOTS; ++pos) {
    const uint32_t s = (cursor + pos) % VX_TPL_BUF_SLOTS;
    if (!Used(b, s)) continue;
    // A head's slotMark is set once another slot joins it, so an unmarked head is alone.
    if (b.slotIndex[s] == s && b.slotMark[s] == 0 && head < 0) head = static_cast<int32_t>(s);
    if (b.slotIndex[s] != s && member < 0) member = static_cast<int32_t>(s);
  }
  // A lone head is preferred; a used non-head is reset only when every head has members, and with
  // neither nothing is reset.
  const int32_t chosen = head >= 0 ? head : member;
  if (chosen >= 0) ResetSlotGroup(b, static_cast<uint32_t>(chosen));
}

void BufferFailedSample(ST_TempalteBuf& b, const ST_SubTemplate* sample) {
  VX_LOG(VX_LOG_INFO, "veltrix-lib:%s...match fail or update fail, add tpl to buf\n", "VxTemplateBuffRefresh");
  const uint32_t c = b.used % VX_TPL_BUF_SLOTS;
  PrepareRoom(b, c);
  for (uint32_t u = 0; u < VX_TPL_BUF_SLOTS; ++u) {
    // Slots that named c as their head become heads of their own before c is overwritten.
    if (u != c && Used(b, u) && b.slotIndex[u] == c) b.slotIndex[u] = static_cast<uint8_t>(u);
  }
  if (VxSubTemplateCopy(&b.slots[c], sample) != 0) {
    VX_LOG(VX_LOG_ERROR,
           "veltrix-lib:VxTemplateBuffRefresh...gVeltTempupdateInfor->updateVerifyTemplate.pTemplateFeature == NULL\n");
    // On a failed copy the cursor stays, so the next sample retries the same slot.
    return;
  }
  b.slotState[c] = 1;
  b.slotIndex[c] = static_cast<uint8_t>(c);
  b.slotMark[c] = 0;
  const int32_t thr = BufferThreshold();
  for (uint32_t u = 0; u < VX_TPL_BUF_SLOTS; ++u) {
    if (u == c || !Used(b, u)) continue;
    ST_HMatrix pose{};
    // Each other used slot is scored as the sample against the new one; below BufferThreshold its
    // grouping is untouched.
    const int32_t score = Score(&b.slots[u], sample, &pose, 0, 0);
    VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s...match score = %d, thr = %d\n", "VxTemplateBuffRefresh", score, thr);
    if (score < thr) continue;
    // A lone head joins c's group and marks c's head; otherwise a still-lone c joins u's group.
    if (b.slotIndex[u] == u && b.slotMark[u] == 0) {
      b.slotIndex[u] = b.slotIndex[c];
      b.slotMark[b.slotIndex[c]] = 1;
    } else if (b.slotIndex[c] == c && b.slotMark[c] == 0) {
      b.slotIndex[c] = b.slotIndex[u];
    }
    // When both already had groups, every member of u's group moves into c's with marks cleared;
    // e.g. u under head 3 and c under head 5, all slots naming 3 then name 5.
    if (b.slotIndex[u] != b.slotIndex[c]) {
      const uint8_t from = b.slotIndex[u];
      for (uint32_t s = 0; s < VX_TPL_BUF_SLOTS; ++s) {
        if (Used(b, s) && b.slotIndex[s] == from) {
          b.slotIndex[s] = b.slotIndex[c];
          b.slotMark[s] = 0;
        }
      }
    }
  }
  // The cursor moves to the next slot, wrapping to 0 after the last.
  b.used = static_cast<uint8_t>((c + 1) % VX_TPL_BUF_SLOTS);
}

void MarkMatchedSlots(ST_TempalteBuf& b, const ST_SubTemplate* sample, uint8_t finger) {
  VX_LOG(VX_LOG_INFO, "veltrix-lib:%s...match ok\n", "VxTemplateBuffRefresh");
  // Fingers from an earlier marking are cleared first, so only slots resembling this sample carry
  // one.
  std::memset(b.slotFinger, 255, sizeof b.slotFinger);
  const int32_t thr = BufferThreshold();
  for (uint32_t i = 0; i < VX_TPL_BUF_SLOTS; ++i) {
    if (!Used(b, i)) continue;
    ST_HMatrix pose{};
    if (Score(&b.slots[i], sample, &pose, 0, 0) < thr) continue;
    // Direct matches get state 2; other members of the group still at 1 become 3, and all take the
    // finger.
    b.slotState[i] = 2;
    b.slotFinger[i] = finger;
    for (uint32_t j = 0; j < VX_TPL_BUF_SLOTS; ++j) {
      if (!Used(b, j) || b.slotIndex[j] != b.slotIndex[i]) continue;
      b.slotFinger[j] = finger;
      if (b.slotState[j] == 1) b.slotState[j] = 3;
    }
  }
}

int32_t StoreText(char* dst, const char* text) {
  // Rejects null and any text of VX_INFO_TEXT_SIZE or more characters, so the copy always fits
  // with its terminator; the memset leaves the tail zeroed.
  if (text == nullptr || strnlen(text, VX_INFO_TEXT_SIZE) >= VX_INFO_TEXT_SIZE) return -1;
  std::memset(dst, 0, VX_INFO_TEXT_SIZE);
  std::strcpy(dst, text);
  return 0;
}

}  // namespace

int32_t VxRefreshTemplateExtraInfor(const ST_SubTemplate* sub, uint8_t fingerId) {
  if (gVeltTemplateExtraBufInfor == nullptr) return -1;
  ST_VeltTemplateExtraBufInfor& buf = *gVeltTemplateExtraBufInfor;
  // The count wraps to 0 past the last slot, even before the sample is checked, so a full buffer
  // is overwritten in ring order.
  if (buf.count > VX_EXTRA_BUF_SLOTS - 1) buf.count = 0;
  if (sub == nullptr || sub->pTemplateFeature == nullptr) {
    VX_LOG(VX_LOG_ERROR,
           "veltrix-lib:VxRefreshTemplateExtraInfor...pScrTemplate->pTemplateFeature == NULL, ret = -1, leave\n");
    return -1;
  }
  // The lowest free slot wins; only a full buffer writes at the cursor.
  uint32_t target = buf.count;
  for (uint32_t k = 0; k < VX_EXTRA_BUF_SLOTS; ++k) {
    if (buf.fingerId[k] == 255) {
      target = k;
      break;
    }
  }
  if (VxSubTemplateCopy(&buf.veltTemplateExtraInfor[target], sub) != 0) {
    VX_LOG(VX_LOG_ERROR,
           "veltrix-lib:VxRefreshTemplateExtraInfor...gVeltTemplateExtraBufInfor->veltTemplateExtraInfor[%d]."
           "pTemplateFeature == NULL\n",
           target);
    return -1;
  }
  buf.fingerId[target] = fingerId;
  // The cursor advances only when it was the slot written; filling a free slot elsewhere leaves
  // it.
  if (target == buf.count) ++buf.count;
  return 0;
}

int32_t VxVerifyByTemplateExtra_Debug(const ST_SubTemplate* sample, int16_t* fingerId, uint16_t* second,
                                      ST_HMatrix* pose) {
  // The Debug variant saves, adjusts and restores the global match records; Release leaves them as
  // the comparisons rewrote them.
  return VerifyExtra(sample, fingerId, second, pose, true);
}

int32_t VxVerifyByTemplateExtra_Release(const ST_SubTemplate* sample, int16_t* fingerId, uint16_t* second,
                                        ST_HMatrix* pose) {
  return VerifyExtra(sample, fingerId, second, pose, false);
}

void VxTemplateBuffRefresh(const ST_SubTemplate* sample, uint8_t failed, uint8_t finger) {
  if (!BufferOn() || sample == nullptr || sample->pTemplateFeature == nullptr) return;
  ST_TempalteBuf& b = *TempalteBuf;
  // With updateFlag 1 even a matched sample is stored like a failed one; any failed value other
  // than 0 or 1 then does nothing.
  if (failed == 1 || b.updateFlag == 1) {
    BufferFailedSample(b, sample);
  } else if (failed == 0) {
    MarkMatchedSlots(b, sample, finger);
  }
}

namespace {

void FreeFeatures(ST_SubTemplate& sub) {
  if (sub.pTemplateFeature != nullptr) {
    // Features are zeroed before freeing; pointer and size are reset so the sample reads as empty.
    std::memset(sub.pTemplateFeature, 0, sub.featBufSize);
    VxSafeFree(sub.pTemplateFeature);
  }
  sub.pTemplateFeature = nullptr;
  sub.featBufSize = 0;
}

// Takes the last identification's sample into the buffer.
void TakeLastSample(ST_TempalteBuf& b) {
  if (b.verifyTemplateFlag == 1) {
    VX_LOG(VX_LOG_INFO, "veltrix-lib:%s...match ok, fresh buf\n", "VxTemplateUpdateEnhance");
    b.verifyTemplateFlag = 0;
    // Read before the refresh, which with updateFlag 1 stores this sample and advances the cursor;
    // the text then goes to the slot one behind the cursor.
    const bool buffered = b.updateFlag == 1;
    VxTemplateBuffRefresh(&b.bufUpdateVerifyTemplate, 0, b.verifyTemplateFinger);
    if (buffered) VxSaveInfoSlot(static_cast<uint8_t>((b.used + VX_TPL_BUF_SLOTS - 1) % VX_TPL_BUF_SLOTS));
  } else if (b.verifyTemplateFlag == 0) {
    VX_LOG(VX_LOG_INFO, "veltrix-lib:%s...match fail, fresh buf\n", "VxTemplateUpdateEnhance");
    VxTemplateBuffRefresh(&b.bufUpdateVerifyTemplate, 1, 255);
    VxSaveInfoSlot(static_cast<uint8_t>((b.used + VX_TPL_BUF_SLOTS - 1) % VX_TPL_BUF_SLOTS));
  } else {
    // Any other flag means no pending sample: nothing is buffered or freed.
    return;
  }
  // The sample is freed after buffering, so each one is taken once.
  FreeFeatures(b.bufUpdateVerifyTemplate);
}

// Updates the template with one matched slot; true when the update took it.
bool ApplySlot(ST_TempalteBuf& b, uint32_t s) {
  ST_VeltTempupdateInfor& info = *gVeltTempupdateInfor;
  // The slot's sample takes the place of the identification's kept sample, with the slot's finger;
  // VxTemplateUpdate empties it again whatever the result.
  if (VxSubTemplateCopy(&info.updateVerifyTemplate, &b.slots[s]) != 0) return false;
  info.state = 1;
  info.fingerId = b.slotFinger[s];
  info.index = 0;
  uint32_t out = 255;
  if (VxTemplateUpdate(1, &out) != 0) return false;
  VX_LOG(VX_LOG_INFO, "veltrix-lib:%s...update ok, buf idx = %d, fingerId = %d\n", "VxTemplateUpdateEnhance", s,
         b.slotFinger[s]);
  ST_VeltMachInfo& m = gVeltMachInfo;
  // Indices are recorded while the array has room; the count stops at 255.
  if (m.buffEnUpdateCnt < sizeof m.updateIndices)
    m.updateIndices[m.buffEnUpdateCnt] = static_cast<uint8_t>(gVeltUpdateIndex);
  if (m.buffEnUpdateCnt < 255) ++m.buffEnUpdateCnt;
  // Moves the slot's info text to the sub-template the update filled, when gVeltUpdateIndex is in
  // range.
  if (gVeltUpdateIndex < VX_MAX_SUBTEMPLATES)
    VxCopyInfoSlot(static_cast<uint8_t>(s), static_cast<uint8_t>(gVeltUpdateIndex));
  return true;
}

}  // namespace

int32_t VxTemplateUpdateEnhance() {
  if (!BufferOn() || gVeltTempupdateInfor == nullptr) return 0;
  ST_TempalteBuf& b = *TempalteBuf;
  // Runs before counting so this sample's marks are included.
  TakeLastSample(b);

  uint32_t matched = 0;
  for (uint32_t s = 0; s < VX_TPL_BUF_SLOTS; ++s) matched += (b.slotState[s] == 2 || b.slotState[s] == 3) ? 1u : 0u;
  VX_LOG(VX_LOG_INFO, "veltrix-lib:%s...buff cnts = %d\n", "VxTemplateUpdateEnhance", matched);
  // Per-call update log: count reset and every index set to 0xFF.
  gVeltMachInfo.buffEnUpdateCnt = 0;
  std::memset(gVeltMachInfo.updateIndices, 0xFF, sizeof gVeltMachInfo.updateIndices);
  uint8_t freed[VX_TPL_BUF_SLOTS] = {};
  for (uint32_t pass = 0; pass < matched; ++pass) {
    // Passes alternate direct and group matches; e.g. 3 matched slots run passes for states 2, 3,
    // 2, and a slot whose update failed is tried again in a later pass for its state.
    const uint8_t want = pass % 2 == 0 ? 2 : 3;
    for (uint32_t s = 0; s < VX_TPL_BUF_SLOTS; ++s) {
      if (b.slotState[s] != want || b.slotFinger[s] >= VX_MAX_FINGERS) continue;
      if (!ApplySlot(b, s)) continue;
      // An applied slot is freed and made its own head; freed remembers it for regrouping.
      b.slotState[s] = 0;
      freed[s] = 1;
      b.slotIndex[s] = static_cast<uint8_t>(s);
      b.slotMark[s] = 0;
    }
  }

  // Regroup what is left: a group whose head was used gets its first remaining member as head.
  for (uint32_t s = 0; s < VX_TPL_BUF_SLOTS; ++s) {
    if (b.slotState[s] != 2 && b.slotState[s] != 3) continue;
    b.slotState[s] = 1;
    const uint8_t head = b.slotIndex[s];
    // Every remaining matched slot returns to state 1. E.g. freed head 0 with members 2 and 5: at
    // slot 2, slot 5 is pointed to 2 and set to 1, slot 2 heads itself with mark 1, and slot 5 is
    // then skipped.
    if (head == s || freed[head] == 0) continue;
    bool others = false;
    for (uint32_t x = 0; x < VX_TPL_BUF_SLOTS; ++x) {
      if (x == s || !Used(b, x) || b.slotIndex[x] != head) continue;
      b.slotIndex[x] = static_cast<uint8_t>(s);
      if (b.slotState[x] >= 2) b.slotState[x] = 1;
      others = true;
    }
    b.slotIndex[s] = static_cast<uint8_t>(s);
    b.slotMark[s] = others ? 1 : 0;
  }
  std::memset(b.slotFinger, 255, sizeof b.slotFinger);
  uint32_t used = 0;
  for (uint32_t s = 0; s < VX_TPL_BUF_SLOTS; ++s) used += Used(b, s) ? 1u : 0u;
  // Adds the number of used slots to a running total; the uint8_t sum wraps.
  gVeltMachInfo.buffEnTotalCnt = static_cast<uint8_t>(gVeltMachInfo.buffEnTotalCnt + used);
  return 0;
}

// Out-of-range slots are ignored; like the other text copies it returns 0 either way.
int32_t VxSaveInfoSlot(uint8_t slot) {
  if (slot < VX_TPL_BUF_SLOTS) std::memcpy(gBufInfoText[slot], gInfoText, VX_INFO_TEXT_SIZE);
  return 0;
}

int32_t VxClearInfoSlots() {
  std::memset(gBufInfoText, 0, sizeof gBufInfoText);
  std::memset(gSubInfoText, 0, sizeof gSubInfoText);
  return 0;
}

int32_t VxCopyInfoSlot(uint8_t slot, uint8_t index) {
  if (slot < VX_TPL_BUF_SLOTS && index < VX_MAX_SUBTEMPLATES) {
    std::memcpy(gSubInfoText[index], gBufInfoText[slot], VX_INFO_TEXT_SIZE);
  }
  return 0;
}

int32_t VxSetSubInfoText(const char* text, uint8_t index) {
  // An out-of-range index returns 0 without storing; only StoreText's checks return -1.
  if (index >= VX_MAX_SUBTEMPLATES) return 0;
  return StoreText(gSubInfoText[index], text);
}

int32_t VxSetInfoText(const char* text) { return StoreText(gInfoText, text); }

int32_t VxGetSubInfoText(char* out, uint8_t index) {
  if (out != nullptr && index < VX_MAX_SUBTEMPLATES) std::memcpy(out, gSubInfoText[index], VX_INFO_TEXT_SIZE);
  return 0;
}
