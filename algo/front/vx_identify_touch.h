// The work identification does on one touch, kept while the host walks its records.
//
// The host engine adapter holds one finger slot, so it identifies a touch record by record:
// template_remove, template_import, identify_image for each stored record, with the same frame.
// What the frame alone decides (the bad-pixel repair, the quality record, the abnormal-frame
// test, the first sub-template, the improve-feature and the enhanced-retry sub-templates with the
// frames they leave in the image buffers) is made the first time a record needs it and reused for
// the later records of the same touch, so a record costs an import and the matcher.
//
// What ties the kept work to its touch:
//   - the frame: its pixels, compared whole;
//   - the settings it was made under: the configuration record, the settings record (less the two
//     FAR levels, which the matcher's automatic levels move between records and which extraction
//     does not read), the quality hook and the front end's call table;
//   - the walk: an identification is the next record of a touch only when a template was imported
//     since the previous identification. The same pixels identified twice against the same
//     templates are two touches.
// Dropped by: a setter, the host's sample gate of a new touch, an enrollment, the library's
// initialisation and release (the kept blocks go back then: the live-allocation counter returns
// to its baseline).
//
// Only successful steps are kept; a step that failed runs again for the next record, as it would
// have. A block the allocator refuses is not kept either: the work is then simply redone. A frame
// handed over in one of the library's own frame buffers is never kept.
#pragma once

#include <cstdint>

#include "state/vx_template.h"
#include "quality/vx_quality.h"

// Drops the kept touch and gives its blocks back.
void VxDropTouch();
// A template import: the next identification may be the next record of the kept touch.
void VxTouchNextRecord();

// The steps identification keeps, in the order it makes them.
enum class VxTouchStep : uint8_t { Repair, First, Improve, Enhanced, kCount };

// One kept extraction (or repair): the frames it leaves in slot 0 and slot 3, its sub-template
// (null for the repair) and the figures extraction leaves behind.
struct VxTouchWork {
  uint8_t* slot0 = nullptr;
  uint8_t* slot3 = nullptr;
  ST_SubTemplate* sub = nullptr;
  int32_t maxNum = 0, minNum = 0;
  uint16_t area = 0;
};

// The identification's view of the kept touch for one call. Begin decides whether the call
// continues the kept touch (true) or starts a new one (false; the old one is dropped).
class VxTouch {
 public:
  static bool Begin(const uint8_t* image, uint32_t bytes);
  // Marks the end of a call: the next one needs an import first.
  static void End();

  // The quality step's result, when kept.
  static bool Quality(int32_t* r, FpSensorImageInfo* q);
  static void KeepQuality(int32_t r, const FpSensorImageInfo& q);
  // The abnormal-frame test's answer, when kept; Counted tells whether this touch was counted.
  static bool Abnormal(int32_t* a);
  static void KeepAbnormal(int32_t a);
  static bool Counted();
  static void SetCounted();

  // A kept step, or null.
  static const VxTouchWork* Work(VxTouchStep step);
  // Keeps a step: the two frames (slot 0 and 3 after it), a copy of sub (may be null) and the
  // extraction's figures as they stand now. Nothing is kept when a block is refused.
  static void Keep(VxTouchStep step, const uint8_t* slot0, const uint8_t* slot3, const ST_SubTemplate* sub);
  // Puts a kept step back: both frames into slot 0 and 3, the figures into their globals and, for
  // an extraction, the sub-template into sub and the last-extraction feature store. false when the
  // copy of the sub-template is refused (the caller then extracts).
  static bool Replay(const VxTouchWork& work, uint8_t* slot0, uint8_t* slot3, ST_SubTemplate* sub);
};
