// The frame info buffer imageInfoBuf (front/vx_resources.h): what the sensor-driven flows tell a
// host about the frames of the last enrollment or identification.
//
// Layout, with k the record count and n the slide get-image count (gVeltSlideFrameCnt):
//   byte 0            k (the index of the last record written plus one)
//   byte 1 + 8i       record i: u8 area, u8 quality, u8 cond, u8 physical area (percent of pixels
//                     in 11..243), u32 pixel sum little-endian
//   byte t = 1 + 8k   trailer: u8 valid-frame number, u8 score, u8 second-to-last and u8 last valid
//                     frame (1-based frame numbers, 0 when there is none)
// The buffer is allocated by velt_InitFpAlg with 16n + 5 bytes; a buffer holding n records is
// exactly 8n + 5 bytes long, the length clear and copy act on.
//
// Writers never pass the allocation: a record (or trailer) that would not fit together with the
// trailer after it is refused with -1 and nothing is written. Clear and copy act on 8n + 5 bytes of
// the current count, but never on more than was allocated (the count can be raised after
// velt_InitFpAlg). Every entry returns -1 while the buffer does not exist.
#pragma once

#include <cstdint>

#include "quality/vx_quality.h"

// Byte 0 = index + 1, then record index from info's area, quality and cond.
int32_t velt_SetImageInfoBuf(uint8_t index, const FpSensorImageInfo* info, uint8_t physicalArea, uint32_t pixelValue);
int32_t velt_SetImageInfoBuf_v2(uint8_t index, uint8_t area, uint8_t quality, uint8_t cond, uint8_t physicalArea,
                                uint32_t pixelValue);
// Trailer bytes 0 and 1 (after the k records of byte 0): the valid-frame number and the score.
int32_t velt_SetValidImageInfoBuf(uint8_t n, uint8_t score);
// Trailer bytes 2 and 3: the frame numbers of the last two records whose area and quality are both
// strictly above the thresholds (one valid frame: it and 0; none: 0 and 0). Every valid frame is
// counted and logged; only the last two are kept.
int32_t velt_SetValidImageIndexInfoBuf(uint8_t areaThr, uint8_t qualityThr);
// Zeroes / copies to dst the first 8n + 5 bytes (at most the allocation). dst must hold them.
int32_t velt_ClearImageInfoBuf();
int32_t velt_CopyImageInfoBuf(uint8_t* dst);
// The bytes clear and copy act on: min(8n + 5, allocation); 0 without a buffer.
uint32_t VxImageInfoBufUsedBytes();
