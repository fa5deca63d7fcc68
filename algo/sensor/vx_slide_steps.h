// Steps shared by the slide enrollment variants and the identify result information: the slide
// capture into slot 3, the even selection over a run, the per-frame measures, the duplicate and
// tips checks and the wet test. Internal to sensor/.
#pragma once

#include <cstdint>
#include <vector>

#include "quality/vx_quality.h"

struct ST_SubTemplate;

namespace vxslide {

// The capture into slot 3 by the chip type's slide enroll reader (the saved sensor-image list is
// filled; another chip type reads one frame into slot 3 and saves nothing). Logs the reader's
// result; 0, or -5 ("fail to get image") for a non-zero result or a capture that cannot start.
int32_t Capture(const char* func);

// enrollMaxTpl - enrollIndex, 0 when the index has reached the limit (never wraps).
uint8_t Remaining(uint8_t enrollMaxTpl, uint8_t enrollIndex);

// The 1-based frame numbers the even selection takes from n frames with budget b: min(n, b)
// numbers, step s = n / b in single precision when n > b (else 1), number k = trunc(p + 0.5)
// modulo 256 with p = 1 + (k - 1) steps accumulated in single precision. *step receives s.
std::vector<uint8_t> EvenSelection(uint32_t n, uint32_t budget, float* step = nullptr);

// A frame's measures over the configured size.
struct Measures {
  FpSensorImageInfo info{};  // quality record by the chip id (all 0 when the measure failed)
  int32_t measured = -1;     // the measure's result (negative: failed)
  uint8_t physical = 0;      // percent of pixels in 11..243
  uint32_t pixels = 0;       // pixel sum
  int32_t wet = 0;           // percent of wet (invalid) area; negative when the measure failed
};
Measures Measure(const uint8_t* frame, bool withWet);

// True when wet (a percentage) is above the threshold; both are compared signed, and a failed
// measure (negative) counts as not wet and is logged.
bool IsWet(const char* func, int32_t wet, uint32_t threshold);

// Duplicate check when duplicateCheckEn is 1: 0 go on; -7 the finger is already enrolled; -1 the
// check could not run (no memory), never passed as "new". dupText is the -7 line's format (func,
// -7); newText the format of the line for a new finger (func, the check's result -1).
int32_t DuplicateCheck(const char* func, const ST_SubTemplate* sample, const char* dupText,
                       const char* newText = "veltrix-lib:%s...The finger is new, not existence!\n");

// The tips verdict when enrollmentTipsEn is non-zero (0 when it is 0).
int32_t TipsCheck(const ST_SubTemplate* sample, uint16_t fingerId, uint8_t enrollIndex);

// Makes sub the kept sample (the one it replaces is destroyed); the caller gives up sub.
void KeepSample(ST_SubTemplate* sub);

// Slot pointers (null before the library is initialised).
uint8_t* Slot0();
uint8_t* Slot3();
uint8_t* Slot5();

// Frame i (1-based) of the saved sensor-image list into dst (the configured frame bytes); false
// when it cannot be read.
bool LoadSaved(uint8_t index, uint8_t* dst);
// Number of frames in the saved list.
uint8_t SavedCount();

// A frame list as the filters walk it: copy frame i (1-based) out, mark it invalid.
struct FrameList {
  int32_t (*load)(uint8_t* out, uint16_t len, uint8_t index);  // 0 when copied
  void (*mark)(uint8_t index);
};
extern const FrameList kSavedList;   // the saved sensor-image list
extern const FrameList kEnrollList;  // the enroll image list

// The repeated-frame scan: frame j into a, frame j + 1 into b for j = 1 .. n-1; VxCoverArea with
// slideScale answering 1 (the finger did not move) or -1 marks frame j + 1 invalid (logged with
// stage, e.g. "5.1"). Marked frames still take part in the comparisons.
void MarkRepeated(const char* func, const char* stage, const FrameList& list, uint32_t n, uint8_t* a, uint8_t* b);

// Extraction results: out of memory and bad input (-1, -2) are -1 for the caller.
inline int32_t ExtractionResult(int32_t ret) { return ret == -1 || ret == -2 ? -1 : ret; }

}  // namespace vxslide
