// Sub-template and enrolled-template records: create, size, free, reset and copy sub-templates,
// pack and unpack relative poses, keep the 2-bit slot codes, and make the five enrolled fingers.
//
// Buffer sizes follow the configured frame size W x H (state/vx_quality_cfg.h) in force when a
// record is initialised; the size must not change while sub-templates exist. Every buffer comes
// from VxSafeAlloc and goes back through VxSafeFree. Buffers that held template data are zeroed
// before they are freed or reused, so no print survives a delete in memory. A record never holds a
// non-zero featBufSize without a feature buffer behind it.
//
// Results: 0 success, -1 bad input, -2 no memory, unless a function says otherwise.
#pragma once

#include <cstdint>

#include "state/vx_template.h"

inline constexpr uint32_t VX_MAX_FINGERS = 5;
inline constexpr uint32_t VX_ENROLL_HEADER_SIZE = 208;
inline constexpr uint32_t VX_ENROLL_RECORD_SIZE = 50136;

// One finger: up to 96 sub-templates.
struct ST_VeltEnrollTemplate {
  ST_SubTemplate subtemplates[VX_MAX_SUBTEMPLATES];
  uint32_t headerSize;                       // always 208
  uint16_t orderTable[VX_MAX_SUBTEMPLATES];  // slot order kept by enrollment and update
  uint16_t currentSubtemplatesNum;           // slots in use; slots 0..count-1 hold touches
  uint16_t validFlg;                         // 1 once the finger is enrolled
  uint32_t carried;                          // carried with the header
  uint32_t recordSize;                       // 50136 once valid, 0 after clearing
  uint32_t coverage;                         // sum of the sub-templates' coverage shares
};
static_assert(sizeof(ST_VeltEnrollTemplate) == VX_ENROLL_RECORD_SIZE, "the stored record size is the record's");

// The enrolled fingers 0..4; null until VxInitErollTemplate makes them.
extern ST_VeltEnrollTemplate* gEnrolledTemplate[VX_MAX_FINGERS];

// Prepares an empty record (all three buffer pointers null): headerSize 485, featBufSize 0, the
// buffer sizes from the frame size, zero-filled image and mask buffers. -1 (logged) when a buffer
// pointer is set, the record untouched; -2 (logged) when a buffer is refused, both image buffers
// then released and null.
int32_t VxInitSubTemplate(ST_SubTemplate* sub);
// Zeroes and frees each buffer present and nulls its pointer; featBufSize becomes 0. The other
// fields stay. Null is ignored.
void VxFreeSubTemplate(ST_SubTemplate* sub);
// Back to the initialised state keeping the image buffers: the feature buffer is zeroed and freed,
// the image and mask buffers zeroed, the record zeroed except those two pointers, then headerSize
// and the buffer sizes set. Null is ignored.
void VxResetSubTemplate(ST_SubTemplate* sub);
// Deep copy into a record that owns image buffers of the source's sizes; dst keeps its own image
// buffer pointers. -1 (logged) for missing buffers on either side or different sizes; -2 (logged)
// when the new feature buffer is refused, dst then exactly as it was. Copying a record onto
// itself does nothing and gives 0.
int32_t VxSubTemplateCopy(ST_SubTemplate* dst, const ST_SubTemplate* src);
// A zeroed, initialised record; null (nothing left allocated) on failure.
ST_SubTemplate* VxCreateSubTemplate();
// VxFreeSubTemplate, then the record itself is zeroed and freed. Null is ignored.
void VxDestroySubTemplate(ST_SubTemplate* sub);

// Packed relative pose: byte 0 int8 dx, byte 1 int8 dy (translation truncated), bytes 2-3 int16
// angle x 8192 (truncated); 0 when |dx| or |dy| exceeds 127. -1 for a null pointer.
int32_t VxPackPose(const ST_HMatrix* pose, uint32_t* packed);
// [cos a, −sin a, dx; sin a, cos a, dy; 0, 0, 1] with a = angle / 8192, angle a. -1 for null.
int32_t VxUnpackPose(ST_HMatrix* pose, uint32_t packed);

// Two-bit flag i (0..95) of a 24-byte flag array: bits 2(i%4), 2(i%4)+1 of byte i/4. The setter
// stores value & 3 and returns 0; a flag beyond 95 or a null array is neither read nor written
// (-1 from the setter, 0 from the getter).
inline constexpr uint32_t VX_TWO_BIT_FLAGS = 96;
int32_t VxSet2BitFlag(uint8_t* flags, uint8_t i, uint8_t value);
uint8_t VxGet2BitFlag(const uint8_t* flags, uint8_t i);

// Makes the five fingers: zero-filled records, header size 208, all 96 sub-templates initialised.
// -1 (logged) when a record is refused, or when a finger already exists (nothing made then);
// a sub-template's failure code otherwise. Whatever was made stays in gEnrolledTemplate for
// VxFreeErollTemplate; no half-made buffer is left.
int32_t VxInitErollTemplate();
// Frees every finger's sub-template buffers and records; the pointers become null.
void VxFreeErollTemplate();
// Empties finger fingerId (0..4, allocated) in place: every sub-template reset, order table, count,
// validity, carried word, record size and coverage zeroed; header size and image buffers stay.
void VxClearEnrollTemplate(uint16_t fingerId);
