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
// Cost: at most VX_OVERLAP_MEMO_BYTES of library blocks (a set of W x H bits and a 128-byte entry per
// pair; 96 x 96 holds about 12,800 pairs, a full finger's refresh reaches at most 4,560), the least
// recently used pair going first when it is full. Made on first use, released by VxFreeAlgorithm.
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

// Gives every kept set and the memo's tables back.
void VxOverlapMemoRelease();

// Keeps at most `pairs` pairs (0: as many as VX_OVERLAP_MEMO_BYTES holds), from the memo's next first
// use on; what is kept now is given back.
void VxOverlapMemoLimit(uint32_t pairs);

struct VxOverlapMemoStats {
  uint64_t hits = 0;
  uint64_t misses = 0;
  uint32_t entries = 0;   // pairs kept
  uint32_t capacity = 0;  // pairs it may keep at the frame size (0 before first use)
  size_t bytes = 0;       // library blocks it holds
};
VxOverlapMemoStats VxOverlapMemoGetStats();
