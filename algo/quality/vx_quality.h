// Frame quality measures: quality (0..100), area (share of the frame the finger covers, percent),
// condition and, for the firmware-variant measure, a contrast share.
//
// VxImgQuality_FW (chip ids 8..14 and 16) works from a valid-area mask, two local-mean offset
// masks and the region labelling of the weak one, then corrects the quality by chip;
// VxImgQuality_FW_Ruber differs only in its region step. VxImgQuality_Other (every other chip id)
// works from local-variance coverage, a coefficient of variation and a block-variance histogram.
// The callers choose the measure by chip id; the measures read the chip id for their region step
// and corrections (state/vx_quality_cfg.h).
//
// Frames are 8-bit, row-major, width columns by height rows with no row gap.
#pragma once

#include <cstdint>

// The per-frame quality record.
struct FpSensorImageInfo {
  uint8_t quality;  // 0..100
  uint8_t area;     // percent of the frame
  uint8_t cond;
  uint8_t contrast;  // percent; written by the firmware-variant measures only
  uint8_t spare;     // not written by the measures
};
static_assert(sizeof(FpSensorImageInfo) == 5, "the quality record is 5 bytes");

// 1 where the pixel is at least the mean of its 11 x 11 window (border reflected without repeating
// the edge; mean = (sum + 60) / 121) plus offset, else 0. Returns 0; -1 (null image or out); -2 (the
// mean plane is not available); -3 (rows or cols below 12, or a working buffer not available). out
// is written only on success.
int32_t VxLocalMeanOffsetMask(const uint8_t* image, int32_t rows, int32_t cols, int32_t offset, uint8_t* out);

// Writes area, quality, contrast and cond, all four only on success. reserved is not read.
// Returns 0; -1 (a pointer other than reserved is null); -2 (a working plane is not available);
// -3 (a step failed, fewer than 12 rows or columns among them).
int32_t VxImgQuality_FW(const uint8_t* image, uint16_t width, uint16_t height, uint8_t* area, uint8_t* quality,
                        uint8_t* contrast, uint8_t* cond, const void* reserved);
int32_t VxImgQuality_FW_Ruber(const uint8_t* image, uint16_t width, uint16_t height, uint8_t* area, uint8_t* quality,
                              uint8_t* contrast, uint8_t* cond, const void* reserved);

// Writes area, quality and cond (contrast is not part of this measure). validBits, when not null,
// receives a set bit (pixel i in bit i % 8 of byte i / 8) for every pixel whose 9 x 9 window
// variance counts; its other bits are kept. Returns 0; -1 (null image or output, zero size, or no
// room for the internal bit mask); -2 (a working buffer is not available); or the failure code of
// the mirror padding. Nothing is written on failure.
int32_t VxImgQuality_Other(const uint8_t* image, uint16_t width, uint16_t height, uint8_t* area, uint8_t* quality,
                           uint8_t* cond, uint8_t* validBits);

// The first steps of VxImgQuality_FW, shared with its earlier forms. valid: pixels of 250 or
// less, cleared in the first and last 6 rows and (unless VX_FW_KEEP_SIDE_COLUMNS) the first and
// last 2 columns, then dilated 2 x 2 and eroded 5 x 5; *n250 counts the pixels of 250 or less in
// the whole frame. weak / strong: VxLocalMeanOffsetMask with offsets 5 / 25 (with
// VX_FW_DYN_THRESHOLD: VxDynThreshold over 3 x 3 with 5 / 25), cleared outside the valid area
// before the dilation; *contrast = strong x 100 / weak counted inside that area (with
// VX_FW_DYN_THRESHOLD: over the whole frame), 0 without weak pixels. All planes rows x cols.
// Returns 0; -1 (null pointer, empty size); -3 (a step failed, fewer than 12 rows or columns for
// the local means among them).
inline constexpr uint32_t VX_FW_KEEP_SIDE_COLUMNS = 1;
inline constexpr uint32_t VX_FW_DYN_THRESHOLD = 2;
int32_t VxFwBasePlanes(const uint8_t* image, int32_t rows, int32_t cols, uint32_t flags, uint8_t* valid, uint8_t* weak,
                       uint8_t* strong, uint32_t* n250, uint32_t* contrast);

// The quality corrections of VxImgQuality_FW's last step. Chip id 8, by the boundary-per-tip
// ratio of its labeller; every other chip id, by the contrast and the condition.
uint8_t VxQualityCorrectChip8(uint8_t quality, uint16_t ratio);
uint8_t VxQualityCorrectByContrast(uint8_t quality, uint8_t contrast, uint8_t cond);
// Weight of an 8 x 8 block of VxImgQuality_Other by its variance class (0 below 30).
uint32_t VxQualityBlockWeight(float blockVar);
