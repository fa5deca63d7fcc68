// Kept overlaps of linked sub-templates, for the coverage refresh of template update.
//
// After a replacement the refresh (VxRefreshTemplateIncArea) recounts, for every later sub-template
// k, which of k's valid pixels land on valid pixels of the sub-templates k is linked to, each under
// the pose of its link. Such a pixel set depends on nothing but the two valid masks, the pose's six
// coefficients and the frame size, and a template in long use meets the same ones update after update
// (a replacement changes one slot). The memo keeps each set it computed, keyed by the SHA-256 of both
// masks, the coefficients bit for bit and the frame size, so that a set is computed once and then only
// OR-ed in. It survives the export and import that the host runs between touches, since it is keyed by
// content; it never changes a result: a kept set is the set VxOverlapBits computes for that key.
//
// A set is kept as runs of pixels per row (the rows from its first set one to its last; the bits
// themselves where that is not smaller). When the memo is full the pairs a replacement left (those the
// changed template named before and its refresh no longer uses, VxOverlapMemoChange) go first, then
// the least recently used ones.
//
// Cost: every block the memo takes (its entry chunks, its bucket table, each kept set, with the
// library allocator's 24 bytes a block) is counted against VX_OVERLAP_MEMO_BYTES. Made on first
// use, grown as pairs come, released by VxFreeAlgorithm.
#pragma once

#include <cstddef>
#include <cstdint>

#include "image/vx_sha256.h"
#include "state/vx_template.h"

inline constexpr size_t VX_OVERLAP_MEMO_BYTES = size_t{16} << 20;

// The SHA-256 of the bytes of a valid mask that the overlap reads (ceil(W x H / 8)); ok false for a
// record without a mask.
struct VxMaskDigest {
  uint8_t bytes[VX_SHA256_BYTES] = {};
  bool ok = false;
};
VxMaskDigest VxDigestMask(const ST_SubTemplate* t);

// ORs into bits (ceil(W x H / 64) words) the pixels of b that VxOverlapBits(a, b, pose) sets, kept
// from an earlier call for the same key or computed (in scratch, of the same size) and kept. aKey
// and bKey are the digests of a's and b's masks. False, with nothing set, where VxOverlapBits sets
// nothing for want of masks, rows or arguments. A memo that cannot take a block computes without
// keeping.
bool VxOverlapMemoOr(const ST_SubTemplate* a, const VxMaskDigest& aKey, const ST_SubTemplate* b,
                     const VxMaskDigest& bKey, const ST_HMatrix* pose, uint64_t* bits, uint64_t* scratch);

// A change of one template: Note each pair (the key VxOverlapMemoOr would use) that the template's
// links named before the change, make the change and its refresh, then Commit: the noted pairs that
// no VxOverlapMemoOr used since the change began are put first in line to be given back, before any
// pair still named. They stay usable until the room is needed: the same key may be named by another
// template (the same masks and the same pose bit for bit: valid masks without gaps and packed poses
// make that common), or by this template again when the host writes the previous version back; a
// use puts the pair back in the least-recently-used order as any use does. A change left without
// Commit changes no order. The pairs the change leaves as they are (those of the slots before the
// changed one) are marked used with Keep, so that a finger's pairs that no refresh needs for a while
// do not fall behind pairs nothing names. One change at a time; a new one replaces the last.
class VxOverlapMemoChange {
 public:
  VxOverlapMemoChange();
  VxOverlapMemoChange(const VxOverlapMemoChange&) = delete;
  VxOverlapMemoChange& operator=(const VxOverlapMemoChange&) = delete;
  void Note(const VxMaskDigest& aKey, const VxMaskDigest& bKey, const ST_HMatrix* pose);
  // A pair the template names and the change leaves as it is: kept as one just used.
  void Keep(const VxMaskDigest& aKey, const VxMaskDigest& bKey, const ST_HMatrix* pose);
  void Commit();
};

// Gives every kept set and the memo's tables back.
void VxOverlapMemoRelease();

// Keeps at most `pairs` pairs (0: as many as VX_OVERLAP_MEMO_BYTES holds), from the memo's next first
// use on; what is kept now is given back.
void VxOverlapMemoLimit(uint32_t pairs);

struct VxOverlapMemoStats {
  uint64_t hits = 0;
  uint64_t misses = 0;
  uint64_t evicted = 0;   // pairs given back for room (least recently used)
  uint64_t retired = 0;   // pairs a change put first in line (VxOverlapMemoChange)
  uint32_t entries = 0;   // pairs kept
  uint32_t capacity = 0;  // the pair limit, else the entries made so far
  size_t bytes = 0;       // every block it holds, with the allocator's 24 bytes each
  size_t setBytes = 0;    // of which the kept sets
};
VxOverlapMemoStats VxOverlapMemoGetStats();
