/*
 * Stores one extracted sub-template in a finger's slot and links it to the earlier slots: the call
 * is checked, the sample is copied, the slot's link fields are reset, then the newcomer is
 * compared with each earlier slot to build relation codes, scores and poses, attached to a group,
 * and given its coverage gain. The coverage map and count grow over three passes (matched slots,
 * their roots, the rest of its own group), and visited keeps any earlier slot from being marked
 * twice. Work owns the pose table and map and frees them on every return.
 */
#include "front/vx_enroll_template.h"

#include <cstring>

#include "state/vx_alg_infor.h"
#include "front/vx_enroll_link.h"
#include "match/vx_sub_template.h"
#include "image/vx_alloc.h"
#include "image/vx_log.h"
#include "match/vx_pose.h"
#include "match/vx_verify_two_template.h"
#include "state/vx_quality_cfg.h"

namespace {

constexpr const char* kName = "VxEnrollByTemplate";
// 95, the last slot index of a finger.
constexpr int32_t kMaxIndex = static_cast<int32_t>(VX_MAX_SUBTEMPLATES) - 1;

// The checks of a call, before anything changes: 0, or the refusal (logged).
int32_t CheckCall(const ST_SubTemplate* sample, int16_t fingerId, int16_t index) {
  if (sample == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxEnrollByTemplate...velt_template = NULL, ret = %d\n", -1);
    return -1;
  }
  if (fingerId < 0 || fingerId >= static_cast<int16_t>(VX_MAX_FINGERS) || gEnrolledTemplate[fingerId] == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxEnrollByTemplate...finger_id > %d, ret = %d\n",
           static_cast<int32_t>(VX_MAX_FINGERS) - 1, -1);
    return -1;
  }
  if (index < 0 || index > kMaxIndex) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxEnrollByTemplate...enroll_index > %d, ret = %d\n", kMaxIndex, -3);
    return -3;
  }
  // The index must also fit the configured per-finger maximum; enrollMax 20 allows indexes 0..19.
  const int32_t enrollMax = gAlgInfor.enrollMaxTplCount;
  if (index > enrollMax - 1) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxEnrollByTemplate...enroll_index > %d, ret = %d\n", enrollMax - 1, -4);
    return -4;
  }
  const int32_t count = gEnrolledTemplate[fingerId]->currentSubtemplatesNum;
  // With count 5 only indexes 0, 4 and 5 pass.
  if (index != 0 && index != count && index != count - 1) {
    VX_LOG(VX_LOG_ERROR,
           "veltrix-lib:VxEnrollByTemplate...enroll_index(=%d) is neither 0 nor the last or next slot of "
           "currentSubtemplatesNum(=%d), ret = %d\n",
           static_cast<int32_t>(index), count, -3);
    return -3;
  }
  return 0;
}

// Working storage of one linking pass.
struct Work {
  ST_HMatrix** poses = nullptr;  // poses[i]: the newcomer into slot i
  uint32_t n = 0;
  uint8_t* map = nullptr;  // one byte per newcomer pixel: 1 once covered
  // Runs on every return, including the early ones after a failed allocation; n stays 0 until the
  // pose table exists.
  ~Work() {
    VxLinkFreePoses(poses, n);
    VxSafeFree(map);
  }
};

}  // namespace

int32_t VxEnrollByTemplate(const ST_SubTemplate* sample, int16_t fingerId, int16_t enrollIndex, uint8_t* out) {
  VX_LOG(VX_LOG_INFO, "veltrix-lib:VxEnrollByTemplate...finger_id = %d, enroll_index = %d\n",
         static_cast<int32_t>(fingerId), static_cast<int32_t>(enrollIndex));
  if (const int32_t refused = CheckCall(sample, fingerId, enrollIndex); refused != 0) return refused;
  ST_VeltEnrollTemplate* finger = gEnrolledTemplate[fingerId];
  const uint32_t index = static_cast<uint32_t>(enrollIndex);
  // A new enrollment keeps nothing of what the finger held before.
  if (index == 0) VxClearEnrollTemplate(static_cast<uint16_t>(fingerId));
  // Read after the clear, so index 0 goes through the append path.
  const uint32_t count = finger->currentSubtemplatesNum;
  const bool append = index == count;
  const int32_t enrollMax = gAlgInfor.enrollMaxTplCount;
  if (append && (count >= VX_MAX_SUBTEMPLATES || static_cast<int32_t>(count) >= enrollMax)) {
    VX_LOG(VX_LOG_ERROR,
           "veltrix-lib:VxEnrollByTemplate...gEnrolledTemplate[%d]->currentSubtemplatesNum(=%d) >= "
           "MAX_SUBTEMPLATES_PER_FINGER(=%d) or gSensorInfor.enrollMaxTplCount(=%d)\n",
           static_cast<int32_t>(fingerId), static_cast<int32_t>(count), static_cast<int32_t>(VX_MAX_SUBTEMPLATES),
           enrollMax);
    return -5;
  }

  ST_SubTemplate* slot = &finger->subtemplates[index];
  // Taken before the copy overwrites the slot; for a rewrite of the last slot this is the old gain
  // taken off the coverage below.
  const uint16_t replacedGain = slot->coverageShare;
  if (const int32_t copied = VxSubTemplateCopy(slot, sample); copied < 0) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...VxSubTemplateCopy() err, ret = -1\n", kName);
    // An out-of-memory copy result stays -2; any other failure becomes -6.
    return copied == -2 ? -2 : -6;
  }
  // Until it is linked the newcomer heads a group of its own and adds nothing to the coverage.
  slot->refIndex = static_cast<uint16_t>(index & 0xFFu);
  slot->refPose = ST_HMatrix{};
  std::memset(slot->relPoses, 0, sizeof(slot->relPoses));
  std::memset(slot->slotCodes, 0, sizeof(slot->slotCodes));
  slot->slotMark = 0;
  slot->coverageShare = 0;
  if (append) {
    ++finger->currentSubtemplatesNum;
  } else {
    // Clamped at 0 so the unsigned coverage cannot wrap.
    finger->coverage = finger->coverage > replacedGain ? finger->coverage - replacedGain : 0;
  }
  VX_LOG(VX_LOG_INFO, "veltrix-lib:VxEnrollByTemplate...currentSubtemplatesNum = %d, max = %d, algMaxTplCount = %d\n",
         static_cast<int32_t>(finger->currentSubtemplatesNum), static_cast<int32_t>(VX_MAX_SUBTEMPLATES),
         gAlgInfor.algMaxTplCount);

  // The slots linked are 0..index-1; the newcomer's own pose entry stays zero.
  const uint32_t n = index + 1;
  Work work;
  // poses[i] for i < index receives the newcomer's pose into slot i during comparison.
  work.poses = VxLinkAllocPoses(kName, n, n);
  if (work.poses == nullptr) return -2;
  work.n = n;
  const uint32_t cols = VxCfgImageCols(), rows = VxCfgImageRows();
  // One byte per pixel of the configured frame.
  work.map = VxSafeAlloc(static_cast<int32_t>(cols * rows));
  if (work.map == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxEnrollByTemplate...pMatchPointFlg == NULL\n");
    return -2;
  }

  uint8_t relation[VX_RELATION_BYTES] = {};
  uint8_t scores[VX_MAX_SUBTEMPLATES] = {};
  uint8_t visited[VX_MAX_SUBTEMPLATES] = {};
  uint32_t covered = 0;
  if (index != 0) {
    const uint8_t matchLevel = gAlgInfor.farLevel;
    // The verify threshold is the step score one level below farLevel; farLevel 0 turns code 1 off
    // (e.g. farLevel 5 reads level 4).
    const uint8_t verifyScore = matchLevel != 0 ? VxUpdateStepScore(static_cast<uint8_t>(matchLevel - 1)) : 0;
    const uint8_t updateScore = VxUpdateStepScore(gAlgInfor.updateFarLevel);
    int32_t best = -1, bestScore = -1;
    ST_HMatrix bestPose{};
    for (uint32_t i = 0; i < index; ++i) {
      const ST_SubTemplate* earlier = &finger->subtemplates[i];
      const int32_t score = VxVerifyTwoTemplate(sample, earlier, work.poses[i], 0, 1);
      uint8_t code = 0;
      if (matchLevel != 0 && score >= verifyScore) code = 1;
      if (score >= updateScore) {
        code = 2;
        // Strictly greater, so among equal update-level scores the lowest index stays best.
        if (score > bestScore) {
          bestScore = score;
          best = static_cast<int32_t>(i);
          bestPose = *work.poses[i];
        }
      }
      if (code != 0) {
        // Only matched slots mark the map; code 3 needs a match and an overlap above 80 % of the
        // frame.
        const uint32_t overlap = VxLinkMarkOverlap(slot, earlier, work.poses[i], work.map, &covered);
        visited[i] = 1;
        if (VxLinkOverlapsMostly(overlap)) code = 3;
      }
      VxSet2BitFlag(relation, static_cast<uint8_t>(i), code);
      // The score is kept as its low byte for the group merge.
      scores[i] = static_cast<uint8_t>(score);
    }
    // The roots of the matched sub-templates cover part of the newcomer too.
    for (uint32_t i = 0; i < index; ++i) {
      if (VxGet2BitFlag(relation, static_cast<uint8_t>(i)) == 0) continue;
      const uint32_t r = finger->subtemplates[i].refIndex;
      // Skipped when the slot is its own root, the root is out of range, or the root was matched
      // or marked itself, so each root adds coverage once.
      if (r == i || r >= kMaxIndex || r >= index || VxGet2BitFlag(relation, static_cast<uint8_t>(r)) != 0 ||
          visited[r] != 0)
        continue;
      ST_HMatrix intoRoot{};
      // Newcomer into slot i, then slot i into its root.
      VxComposeHMatrix(&intoRoot, work.poses[i], &finger->subtemplates[i].refPose);
      VxLinkMarkOverlap(slot, &finger->subtemplates[r], &intoRoot, work.map, &covered);
      visited[r] = 1;
    }
    // Relations and poses are stored before the attach, which then sets refIndex and refPose and
    // may merge other groups.
    VxLinkStoreRelations(slot, relation);
    VxLinkStorePoses(slot, work.poses, n);
    VxLinkAttach(static_cast<uint16_t>(fingerId), slot, best, &bestPose, static_cast<uint16_t>(index), relation, scores,
                 work.poses, index);
    // The rest of the newcomer's own group.
    const uint32_t root = slot->refIndex;
    for (uint32_t i = 0; i < index; ++i) {
      const ST_SubTemplate* member = &finger->subtemplates[i];
      if (member->refIndex != root || visited[i] != 0) continue;
      ST_HMatrix intoMember = slot->refPose;
      if (i != root) {
        ST_HMatrix rootIntoMember{};
        VxInverseHMatrix(&rootIntoMember, &member->refPose);
        // Root pose followed by the inverse of the member's pose into that root gives the
        // newcomer's pose into the member; the root itself uses refPose directly.
        VxComposeHMatrix(&intoMember, &slot->refPose, &rootIntoMember);
      }
      VxLinkMarkOverlap(slot, member, &intoMember, work.map, &covered);
      visited[i] = 1;
    }
  }

  // For index 0 nothing was marked, so the gain is the newcomer's whole area share.
  const uint16_t gain = VxLinkCoverageGain(VxCountTemplateArea(slot), covered);
  slot->coverageShare = gain;
  finger->coverage += gain;
  if (out != nullptr) *out = static_cast<uint8_t>(finger->carried & 0xFFu);
  return 0;
}
