// The identification floor that the host benchmarks print beside their walks: the touch extracted
// once, then matched against each finger's template already loaded (no import), in the walk's
// order, stopping at the first finger that accepts.
//
//   std::vector<std::unique_ptr<vxbench::LoadedFinger>> loaded;
//   ... import a record into slot 0, then loaded.push_back(std::make_unique<vxbench::LoadedFinger>(
//           gEnrolledTemplate[0]));                         // a copy held apart from the slot
//   const size_t matched = vxbench::FloorIdentify(pixels, loaded);   // SIZE_MAX: none accepted
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "state/vx_front_state.h"
#include "match/vx_sub_template.h"
#include "front/vx_template_store.h"
#include "match/vx_template_extract.h"
#include "match/vx_verify_by_template.h"

namespace vxbench {

// A finger's template copied out of the library's slot.
struct LoadedFinger {
  std::unique_ptr<ST_VeltEnrollTemplate> rec = std::make_unique<ST_VeltEnrollTemplate>();
  bool ok = false;
  explicit LoadedFinger(const ST_VeltEnrollTemplate* src) {
    for (ST_SubTemplate& t : rec->subtemplates)
      if (VxInitSubTemplate(&t) != 0) return;
    for (uint16_t i = 0; i < src->currentSubtemplatesNum; ++i)
      if (VxSubTemplateCopy(&rec->subtemplates[i], &src->subtemplates[i]) != 0) return;
    rec->headerSize = src->headerSize;
    std::memcpy(rec->orderTable, src->orderTable, sizeof rec->orderTable);
    rec->currentSubtemplatesNum = src->currentSubtemplatesNum;
    rec->validFlg = src->validFlg;
    rec->carried = src->carried;
    rec->recordSize = src->recordSize;
    rec->coverage = src->coverage;
    ok = true;
  }
  ~LoadedFinger() {
    for (ST_SubTemplate& t : rec->subtemplates) VxFreeSubTemplate(&t);
  }
  LoadedFinger(const LoadedFinger&) = delete;
  LoadedFinger& operator=(const LoadedFinger&) = delete;
};

inline constexpr size_t kFloorNone = SIZE_MAX;
inline constexpr size_t kFloorNotExtracted = SIZE_MAX - 1;

// The floor of one touch: pixels extracted once (as identification's first attempt, flow 2), then
// each loaded finger put into slot 0 in turn with fresh match priorities and matched; the index of
// the first finger that accepts, kFloorNone when none does, kFloorNotExtracted when the extraction
// fails. Slot 0 is put back before returning.
inline size_t FloorIdentify(const std::vector<uint8_t>& pixels,
                            const std::vector<std::unique_ptr<LoadedFinger>>& loaded) {
  ST_VeltEnrollTemplate* slot0 = gEnrolledTemplate[0];
  ST_SubTemplate* sample = VxCreateSubTemplate();
  std::vector<uint8_t> frame = pixels;
  VxSetAlgFlow(2);
  size_t matched = kFloorNotExtracted;
  if (sample != nullptr && VxGetTemplate(frame.data(), sample, nullptr) == 0) {
    matched = kFloorNone;
    for (size_t g = 0; g < loaded.size() && matched == kFloorNone; ++g) {
      gEnrolledTemplate[0] = loaded[g]->rec.get();
      std::memset(gVeltMatchPriority, 0xFF, sizeof(*gVeltMatchPriority));
      std::memset(gVeltMatchPriority->count, 0, sizeof(gVeltMatchPriority->count));
      gVeltMatchPriority->total = 0;
      uint16_t fid = 0, update = 0;
      ST_HMatrix pose{};
      if (VxVerifyByTemplate(sample, &fid, &update, &pose, 1) == 0) matched = g;
    }
  }
  gEnrolledTemplate[0] = slot0;
  VxSetAlgFlow(0);
  VxDestroySubTemplate(sample);
  return matched;
}

}  // namespace vxbench
