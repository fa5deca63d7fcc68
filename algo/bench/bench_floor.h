// The identification floor that the host benchmarks print beside their walks: the touch extracted
// once, then matched against each finger's template already loaded (no import), in the walk's
// order, stopping at the first finger that accepts (front/vx_record_copy.h).
//
//   std::vector<std::unique_ptr<vxbench::LoadedFinger>> loaded;
//   ... import a record into slot 0, then loaded.push_back(std::make_unique<vxbench::LoadedFinger>(
//           gEnrolledTemplate[0]));                         // a copy held apart from the slot
//   const size_t matched = vxbench::FloorIdentify(pixels, loaded);   // SIZE_MAX: none accepted
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "front/vx_record_copy.h"
#include "match/vx_sub_template.h"

namespace vxbench {

// A finger's template copied out of the library's slot.
struct LoadedFinger {
  std::unique_ptr<ST_VeltEnrollTemplate> rec = std::make_unique<ST_VeltEnrollTemplate>();
  bool ok = false;
  explicit LoadedFinger(const ST_VeltEnrollTemplate* src) : ok(VxCopyRecord(rec.get(), src)) {}
  ~LoadedFinger() { VxFreeRecordCopy(rec.get()); }
  LoadedFinger(const LoadedFinger&) = delete;
  LoadedFinger& operator=(const LoadedFinger&) = delete;
};

inline constexpr size_t kFloorNone = VX_FLOOR_NONE;
inline constexpr size_t kFloorNotExtracted = VX_FLOOR_NOT_EXTRACTED;

// The floor of one touch: pixels extracted once (as identification's first attempt, flow 2), then
// each loaded finger put into slot 0 in turn with fresh match priorities and matched; the index of
// the first finger that accepts, kFloorNone when none does, kFloorNotExtracted when the extraction
// fails. Slot 0 is put back before returning.
inline size_t FloorIdentify(const std::vector<uint8_t>& pixels,
                            const std::vector<std::unique_ptr<LoadedFinger>>& loaded) {
  std::vector<ST_VeltEnrollTemplate*> records;
  records.reserve(loaded.size());
  for (const auto& l : loaded) records.push_back(l->rec.get());
  return VxFloorIdentify(pixels.data(), pixels.size(), records.data(), records.size());
}

}  // namespace vxbench
