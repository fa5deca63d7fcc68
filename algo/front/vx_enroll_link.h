// Linking a new sub-template into a finger's enrolled template: the pieces that enrollment and
// template update share.
//
// A newcomer is compared with the finger's stored sub-templates; each comparison gives a score and
// a pose carrying the newcomer's pixels into that sub-template's frame. From them the newcomer gets
//   - a 2-bit relation code per earlier slot (0 none, 1 matched at the verify level, 2 at the update
//     level, 3 matched and overlapping most of the frame), 24 code bytes plus one relation byte;
//   - a packed relative pose per earlier slot (VxPackPose);
//   - a group: the index of a root sub-template and the pose into that root's frame (a root refers
//     to itself). A newcomer that joins a member of a group joins that member's root and pulls
//     every group it strongly matches into it (VxEnrollTempateRootRefresh);
//   - a coverage gain: the share of the frame its valid pixels add to what the linked
//     sub-templates already cover, found by marking covered pixels in a byte map (one byte per
//     pixel of the newcomer).
// Poses compose "A then B" = B x A (VxComposeHMatrix). The frame size is the configured one.
#pragma once

#include <cstdint>

#include "state/vx_template.h"

// The 24 code bytes and the relation byte after them.
inline constexpr uint32_t VX_RELATION_BYTES = VX_SLOT_CODE_BYTES + 1;

// The update step table's score at a FAR level (levels above 28 read level 28).
uint8_t VxUpdateStepScore(uint8_t level);

// A table of `slots` pose pointers whose first n point at zero-filled poses of their own, all
// from VxSafeAlloc. When a block is refused it logs "veltrix-lib:<who>...pTempMatchHmatrix ==
// NULL\n" or "veltrix-lib:<who>...pTempMatchHmatrix[<i>] == NULL\n", frees what it made and
// returns null. n must not exceed slots.
ST_HMatrix** VxLinkAllocPoses(const char* who, uint32_t slots, uint32_t n);
// Frees such a table (its first n poses, then the table). Null is ignored.
void VxLinkFreePoses(ST_HMatrix** poses, uint32_t n);

// Marks in map every valid pixel of the newcomer that lands on a valid pixel of target under pose
// (the newcomer into target), adds the pixels marked for the first time to *covered and returns
// how many overlap in all. 0 when a pointer or a mask is missing.
uint32_t VxLinkMarkOverlap(const ST_SubTemplate* newcomer, const ST_SubTemplate* target, const ST_HMatrix* pose,
                           uint8_t* map, uint32_t* covered);

// True when an overlap of that many pixels exceeds 80 % of the frame (overlap x 100 > W x H x 80).
bool VxLinkOverlapsMostly(uint32_t overlap);

// Stores the relation bytes in slot (24 code bytes and the relation byte).
void VxLinkStoreRelations(ST_SubTemplate* slot, const uint8_t* relation);
// Packs poses 0..n-1 into the slot's relative-pose words 0..n-1 (n at most 96).
void VxLinkStorePoses(ST_SubTemplate* slot, ST_HMatrix* const* poses, uint32_t n);

// Joins the newcomer to a group. best < 0 (no comparison at the update level): the newcomer heads
// group ownRoot with an all-zero pose. Best sub-template b a root: group b, pose = bestPose.
// Otherwise: group of b's root, pose = bestPose then b's pose to its root, and the groups the
// newcomer strongly matches among the first n slots are merged into it (VxEnrollTempateRootRefresh
// with relation, scores and poses). b is an index of finger fingerId's slots.
void VxLinkAttach(uint16_t fingerId, ST_SubTemplate* newcomer, int32_t best, const ST_HMatrix* bestPose,
                  uint16_t ownRoot, const uint8_t* relation, const uint8_t* scores, ST_HMatrix* const* poses,
                  uint32_t n);

// Share of the frame (integer percent) a sub-template of `area` valid pixels adds when `covered`
// of them were already covered; 0 when area <= covered.
uint16_t VxLinkCoverageGain(int32_t area, uint32_t covered);

// Group merge after a newcomer joined root newRoot with pose newRootPose. For every earlier slot
// i < n whose relation code is 2 or 3, whose score byte is at least 8 and whose root g is not
// newRoot, every member j < n of g not yet moved is given root newRoot and the pose j -> i ->
// newcomer -> newRoot (poses[i] carries the newcomer into i). The first such i of a group (lowest
// index) decides for all its members. Always 0; without memory it logs and changes nothing.
int32_t VxEnrollTempateRootRefresh(uint16_t fingerId, const uint8_t* relation, const uint8_t* scores,
                                   ST_HMatrix* const* poses, uint32_t n, uint16_t newRoot,
                                   const ST_HMatrix* newRootPose);
