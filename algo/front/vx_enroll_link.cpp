/*
 * Helpers that link a new sub-template into a finger's enrolled template: pose-array allocation,
 * overlap measurement, storing relation codes and packed poses, attaching to a root, coverage gain
 * and re-rooting. Each sub-template names a root slot in refIndex, and refPose carries it into
 * that root. VxLinkAttach hangs the newcomer off the best-matching slot's root. When that slot is
 * not itself a root, VxEnrollTempateRootRefresh moves strongly related groups under the newcomer's
 * root. Pose arrays from VxLinkAllocPoses must be freed with VxLinkFreePoses using the same n.
 */
#include "front/vx_enroll_link.h"

#include <algorithm>
#include <cstring>

#include "front/vx_config.h"
#include "match/vx_sub_template.h"
#include "image/vx_alloc.h"
#include "image/vx_log.h"
#include "match/vx_pose.h"
#include "state/vx_quality_cfg.h"

namespace {

uint64_t FramePixels() { return static_cast<uint64_t>(VxCfgImageCols()) * VxCfgImageRows(); }

// The pose of member j of group g into the newcomer, through the strongly matched slot i of that
// group (poseI carries the newcomer into i).
void MemberIntoNewcomer(const ST_VeltEnrollTemplate* finger, uint32_t i, uint32_t j, uint32_t g,
                        const ST_HMatrix& poseI, ST_HMatrix* out) {
  // Chains poses into the newcomer. The inverse of poseI gives i into the newcomer. If j is i,
  // that is the answer. If j is the root g, the inverse of i's refPose gives g into i. If i is the
  // root, j's refPose gives j into g. Otherwise j goes to g, then g to i, then i to the newcomer.
  ST_HMatrix iIntoNew{};
  VxInverseHMatrix(&iIntoNew, &poseI);
  if (j == i) {
    *out = iIntoNew;
    return;
  }
  ST_HMatrix gIntoI{};
  if (j == g) {
    VxInverseHMatrix(&gIntoI, &finger->subtemplates[i].refPose);
    VxComposeHMatrix(out, &gIntoI, &iIntoNew);
    return;
  }
  const ST_HMatrix& jIntoG = finger->subtemplates[j].refPose;
  if (i == g) {
    VxComposeHMatrix(out, &jIntoG, &iIntoNew);
    return;
  }
  VxInverseHMatrix(&gIntoI, &finger->subtemplates[i].refPose);
  ST_HMatrix jIntoI{};
  VxComposeHMatrix(&jIntoI, &jIntoG, &gIntoI);
  VxComposeHMatrix(out, &jIntoI, &iIntoNew);
}

}  // namespace

// Levels above 28 read entry 28. Level 14 reads 6, since entries 9 to 28 hold 1 to 20.
uint8_t VxUpdateStepScore(uint8_t level) { return gUpdateFarLevelTable[std::min<uint8_t>(level, VX_FAR_LEVEL_MAX)]; }

// The outer array has slots entries, but only the first n are allocated. If entry i fails, the i
// entries already made are freed and null is returned.
ST_HMatrix** VxLinkAllocPoses(const char* who, uint32_t slots, uint32_t n) {
  auto** poses = reinterpret_cast<ST_HMatrix**>(VxSafeAlloc(static_cast<int32_t>(slots * sizeof(ST_HMatrix*))));
  if (poses == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...pTempMatchHmatrix == NULL\n", who);
    return nullptr;
  }
  for (uint32_t i = 0; i < n; ++i) {
    poses[i] = reinterpret_cast<ST_HMatrix*>(VxSafeAlloc(static_cast<int32_t>(sizeof(ST_HMatrix))));
    if (poses[i] == nullptr) {
      VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...pTempMatchHmatrix[%d] == NULL\n", who, static_cast<int32_t>(i));
      VxLinkFreePoses(poses, i);
      return nullptr;
    }
  }
  return poses;
}

void VxLinkFreePoses(ST_HMatrix** poses, uint32_t n) {
  if (poses == nullptr) return;
  for (uint32_t i = 0; i < n; ++i) VxSafeFree(poses[i]);
  VxSafeFree(poses);
}

uint32_t VxLinkMarkOverlap(const ST_SubTemplate* newcomer, const ST_SubTemplate* target, const ST_HMatrix* pose,
                           uint8_t* map, uint32_t* covered) {
  uint32_t overlap = 0;
  VxAccumulateOverlap(target, newcomer, pose, map, covered, &overlap);
  return overlap;
}

// Strictly more than 80% of the frame. At 5120 pixels, 4097 qualifies and 4096 does not.
bool VxLinkOverlapsMostly(uint32_t overlap) { return static_cast<uint64_t>(overlap) * 100u > FramePixels() * 80u; }

// The relation array must hold VX_SLOT_CODE_BYTES code bytes followed by one mark byte.
void VxLinkStoreRelations(ST_SubTemplate* slot, const uint8_t* relation) {
  std::memcpy(slot->slotCodes, relation, VX_SLOT_CODE_BYTES);
  slot->slotMark = relation[VX_SLOT_CODE_BYTES];
}

void VxLinkStorePoses(ST_SubTemplate* slot, ST_HMatrix* const* poses, uint32_t n) {
  for (uint32_t j = 0; j < n && j < VX_MAX_SUBTEMPLATES; ++j) VxPackPose(poses[j], &slot->relPoses[j]);
}

void VxLinkAttach(uint16_t fingerId, ST_SubTemplate* newcomer, int32_t best, const ST_HMatrix* bestPose,
                  uint16_t ownRoot, const uint8_t* relation, const uint8_t* scores, ST_HMatrix* const* poses,
                  uint32_t n) {
  // With no match, the newcomer becomes its own root with a zeroed pose.
  if (best < 0) {
    newcomer->refIndex = ownRoot;
    newcomer->refPose = ST_HMatrix{};
    return;
  }
  const ST_SubTemplate& anchor = gEnrolledTemplate[fingerId]->subtemplates[best];
  // A best slot that is itself a root takes the newcomer directly. Otherwise the newcomer's pose
  // is chained through the anchor into the anchor's root, and groups are re-rooted.
  if (anchor.refIndex == best) {
    newcomer->refIndex = static_cast<uint16_t>(best);
    newcomer->refPose = *bestPose;
    return;
  }
  newcomer->refIndex = anchor.refIndex;
  VxComposeHMatrix(&newcomer->refPose, bestPose, &anchor.refPose);
  VxEnrollTempateRootRefresh(fingerId, relation, scores, poses, n, newcomer->refIndex, &newcomer->refPose);
}

// Percent of the frame newly covered, truncated. Area 3000 with 1976 covered on 5120 pixels gives
// 1024 * 100 / 5120 = 20. It returns 0 when area is not above covered.
uint16_t VxLinkCoverageGain(int32_t area, uint32_t covered) {
  const uint64_t pixels = FramePixels();
  if (area <= 0 || static_cast<uint32_t>(area) <= covered || pixels == 0) return 0;
  return static_cast<uint16_t>((static_cast<uint64_t>(static_cast<uint32_t>(area) - covered) * 100u) / pixels);
}

// Each slot i with a relation code of at least 2 and a score of at least 8, whose root differs
// from newRoot, pulls every unclaimed member of its group under newRoot. The first qualifying slot
// claims a group. It always returns 0, even on bad input or a failed allocation.
int32_t VxEnrollTempateRootRefresh(uint16_t fingerId, const uint8_t* relation, const uint8_t* scores,
                                   ST_HMatrix* const* poses, uint32_t n, uint16_t newRoot,
                                   const ST_HMatrix* newRootPose) {
  static constexpr const char* kName = "VxEnrollTempateRootRefresh";
  if (fingerId >= VX_MAX_FINGERS || gEnrolledTemplate[fingerId] == nullptr || relation == nullptr ||
      scores == nullptr || poses == nullptr || newRootPose == nullptr)
    return 0;
  ST_VeltEnrollTemplate* finger = gEnrolledTemplate[fingerId];
  n = std::min<uint32_t>(n, VX_MAX_SUBTEMPLATES);
  const uint32_t slots = std::max<uint32_t>(finger->currentSubtemplatesNum, n);
  // At least one entry is asked for, so the allocation is never of zero size.
  ST_HMatrix** kept = VxLinkAllocPoses(kName, slots == 0 ? 1 : slots, n);
  if (kept == nullptr) return 0;
  uint8_t* claimed = VxSafeAlloc(static_cast<int32_t>(n == 0 ? 1 : n));
  if (claimed == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...pTempFlg == NULL\n", kName);
    VxLinkFreePoses(kept, n);
    return 0;
  }
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t code = VxGet2BitFlag(relation, static_cast<uint8_t>(i));
    const uint32_t g = finger->subtemplates[i].refIndex;
    if (code < 2 || scores[i] < 8 || g == newRoot) continue;
    for (uint32_t j = 0; j < n; ++j) {
      if (claimed[j] != 0 || finger->subtemplates[j].refIndex != g) continue;
      ST_HMatrix intoNew{};
      MemberIntoNewcomer(finger, i, j, g, *poses[i], &intoNew);
      VxComposeHMatrix(kept[j], &intoNew, newRootPose);
      claimed[j] = 1;
    }
  }
  // Roots are rewritten only after the scan, so the group test above still sees every slot's
  // original refIndex.
  for (uint32_t j = 0; j < n; ++j) {
    if (claimed[j] == 0) continue;
    finger->subtemplates[j].refIndex = newRoot;
    finger->subtemplates[j].refPose = *kept[j];
  }
  VxSafeFree(claimed);
  VxLinkFreePoses(kept, n);
  return 0;
}
