// A finger's record copied out of the finger slots and held apart from them, and the
// identification floor over such copies: a touch extracted once, then matched against each copy in
// turn (no import). The benchmarks and the diagnostics face (veltalgo_diag.h) share these.
#pragma once

#include <cstddef>
#include <cstdint>

#include "match/vx_sub_template.h"

// Copies src into dst, a value-initialised record: every sub-template of dst is initialised, src's
// sub-templates in use and its header fields copied. False when a buffer is refused; dst is then
// still released by VxFreeRecordCopy.
bool VxCopyRecord(ST_VeltEnrollTemplate* dst, const ST_VeltEnrollTemplate* src);
// Frees every sub-template buffer of a copy (null is ignored).
void VxFreeRecordCopy(ST_VeltEnrollTemplate* rec);

inline constexpr std::size_t VX_FLOOR_NONE = SIZE_MAX;
inline constexpr std::size_t VX_FLOOR_NOT_EXTRACTED = SIZE_MAX - 1;
// The frame (a copy of it) extracted as identification's first attempt (flow 2), then each record
// put into finger slot 0 in turn with fresh match priorities and matched by VxVerifyByTemplate;
// the index of the first that accepts, VX_FLOOR_NONE when none does, VX_FLOOR_NOT_EXTRACTED when
// the frame is not of the configured size (or null) or the extraction fails. Slot 0 is put back
// and the flow set to 0 before returning.
std::size_t VxFloorIdentify(const uint8_t* frame, std::size_t bytes, ST_VeltEnrollTemplate* const* records,
                            std::size_t count);
