// Records that carry one fingerprint frame through feature extraction and matching.
//
//   ST_HMatrix      a pose: 3 x 3 matrix (row-major) and its rotation angle (vx_pose.h has the
//                   operations).
//   ST_Feature      a stored keypoint: position, orientation and 256-bit descriptor.
//   ST_SubTemplate  what one frame becomes: features, packed binary image, packed valid mask and a
//                   stored block of sizes, placement and quality bytes.
//   ST_MfsParam     the parameters template extraction hands to a keypoint extractor.
//
// The stored block of ST_SubTemplate (headerSize up to and including slotMark) is part of the
// template file format: a serialiser writes it field by field in declaration order, with the
// widths declared here and no gaps, 489 bytes in all. The static_asserts below pin every offset.
#pragma once

#include <cstddef>
#include <cstdint>

#include "image/vx_image.h"

// A pose carrying sample coordinates into the template's frame:
//   X = m[0]·x + m[1]·y + m[2],  Y = m[3]·x + m[4]·y + m[5]   (x column, y row).
// m[6..8] is 0, 0, 1 for every pose the library makes; angle is in radians, in (−π, π].
// A rigid pose has m[0] = m[4] = cos(angle), m[1] = −sin(angle), m[3] = sin(angle).
struct ST_HMatrix {
  float m[9];
  float angle;
};
static_assert(sizeof(ST_HMatrix) == 40, "a pose is ten floats");

inline constexpr ST_HMatrix kVxIdentityPose = {{1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f}, 0.0f};

// A stored keypoint. Descriptor bit b is bit b % 32 of descriptor[b / 32]. Inside a feature buffer
// the records are only 4-byte aligned and are stored exactly as they are in memory.
struct ST_Feature {
  float x;            // column in the pixels of the frame given to extraction
  float y;            // row
  float orientation;  // dominant orientation, radians
  uint32_t descriptor[8];
};
static_assert(sizeof(ST_Feature) == 44, "a stored keypoint is 44 bytes");

inline constexpr uint32_t VX_SUBTPL_HEADER_SIZE = 485;  // bytes of the stored block after headerSize
inline constexpr uint32_t VX_SUBTPL_BLOCK_SIZE = 489;   // the whole stored block
inline constexpr uint32_t VX_MAX_SUBTEMPLATES = 96;     // sub-template slots of one finger
inline constexpr uint32_t VX_SLOT_CODE_BYTES = 24;      // 96 two-bit slot codes
inline constexpr uint32_t VX_UPDATE_MARKS = 5;

// One frame's sub-template.
//
// The three buffers live only in memory and are owned by the record:
//   pTemplateFeature  N[0] maxima then N[1] minima, no gap; replaced by every extraction
//   templateBinDiscr  binary image, pixel i in bit i % 64 of 64-bit word i / 64 (binBufSize bytes)
//   templatePixValid  valid mask, pixel i in bit i % 8 of byte i / 8, 1 = usable (maskBufSize bytes)
// The image and mask buffers are made once for the configured frame size W x H and reused by every
// extraction. No record holds a non-zero featBufSize without a feature buffer behind it.
struct ST_SubTemplate {
  ST_Feature* pTemplateFeature;
  uint8_t* templateBinDiscr;
  uint8_t* templatePixValid;
  // ---- stored block -------------------------------------------------------------------------
  uint32_t headerSize;                     // 485, the bytes that follow it in the block
  uint32_t featBufSize;                    // (N[0] + N[1]) * 44
  uint32_t binBufSize;                     // ((W*H/8) & ~7) + 8
  uint32_t maskBufSize;                    // W*H/8 + 1
  uint32_t reserved;                       // stored and restored, used by nothing else
  uint32_t binWordCount;                   // 64-bit words binarisation wrote, ceil(W*H/64) (low 16 bits written)
  uint16_t coverageShare;                  // contribution to the finger's coverage total; 100 for a first touch
  uint16_t refIndex;                       // index of the sub-template that refPose refers to
  ST_HMatrix refPose;                      // pose of this sub-template in its reference's frame
  uint32_t relPoses[VX_MAX_SUBTEMPLATES];  // packed pose relative to each slot (VxPackPose), 0 = none
  uint8_t N[2];                            // maxima count, minima count
  uint8_t listCount;                       // always 2
  uint8_t templateArea;                    // frame area, percent
  uint8_t quality;
  uint8_t condition;
  uint8_t contrast;
  uint8_t updateMarks[VX_UPDATE_MARKS];   // kept by the template update; extraction leaves them
  uint8_t slotCodes[VX_SLOT_CODE_BYTES];  // slot i: bits 2(i%4), 2(i%4)+1 of byte i/4 (VxSet2BitFlag)
  uint8_t slotMark;
};

// Offset of a stored field from the start of the stored block.
#define VX_SUBTPL_STORED_AT(field) (offsetof(ST_SubTemplate, field) - offsetof(ST_SubTemplate, headerSize))

static_assert(offsetof(ST_SubTemplate, headerSize) % 8 == 0, "the stored block starts on an 8-byte boundary");
static_assert(VX_SUBTPL_STORED_AT(headerSize) == 0);
static_assert(VX_SUBTPL_STORED_AT(featBufSize) == 4);
static_assert(VX_SUBTPL_STORED_AT(binBufSize) == 8);
static_assert(VX_SUBTPL_STORED_AT(maskBufSize) == 12);
static_assert(VX_SUBTPL_STORED_AT(reserved) == 16);
static_assert(VX_SUBTPL_STORED_AT(binWordCount) == 20);
static_assert(VX_SUBTPL_STORED_AT(coverageShare) == 24);
static_assert(VX_SUBTPL_STORED_AT(refIndex) == 26);
static_assert(VX_SUBTPL_STORED_AT(refPose) == 28);
static_assert(VX_SUBTPL_STORED_AT(relPoses) == 68);
static_assert(VX_SUBTPL_STORED_AT(N) == 452);
static_assert(VX_SUBTPL_STORED_AT(listCount) == 454);
static_assert(VX_SUBTPL_STORED_AT(templateArea) == 455);
static_assert(VX_SUBTPL_STORED_AT(quality) == 456);
static_assert(VX_SUBTPL_STORED_AT(condition) == 457);
static_assert(VX_SUBTPL_STORED_AT(contrast) == 458);
static_assert(VX_SUBTPL_STORED_AT(updateMarks) == 459);
static_assert(VX_SUBTPL_STORED_AT(slotCodes) == 464);
static_assert(VX_SUBTPL_STORED_AT(slotMark) == 488);
static_assert(VX_SUBTPL_STORED_AT(slotMark) + sizeof(uint8_t) == VX_SUBTPL_BLOCK_SIZE);
static_assert(VX_SUBTPL_BLOCK_SIZE == VX_SUBTPL_HEADER_SIZE + sizeof(uint32_t));

// The stored block's first byte (headerSize); VX_SUBTPL_BLOCK_SIZE bytes follow without gaps.
inline uint8_t* VxSubTemplateBlock(ST_SubTemplate* t) { return reinterpret_cast<uint8_t*>(&t->headerSize); }
inline const uint8_t* VxSubTemplateBlock(const ST_SubTemplate* t) {
  return reinterpret_cast<const uint8_t*>(&t->headerSize);
}

// Buffer sizes for a frame of cols x rows pixels.
inline constexpr uint32_t VxBinBufSizeFor(uint32_t cols, uint32_t rows) { return (((cols * rows) >> 3) & ~7u) + 8u; }
inline constexpr uint32_t VxMaskBufSizeFor(uint32_t cols, uint32_t rows) { return ((cols * rows) >> 3) + 1u; }

// The parameters of one keypoint extraction (memory only).
struct ST_MfsParam {
  int32_t intvls;  // scale intervals per octave
  float sigma;
  float contrThr;
  int32_t curvThr;
  int32_t imgDbl;                // 1: the extractor doubles the frame first; 0 in algorithm mode 4
  int32_t descrWidth;            // 4
  int32_t descrHistBins;         // 8
  VxImage* img;                  // the 8-bit frame to work on
  uint8_t octvs;                 // 2; 1 in algorithm mode 4
  uint8_t area;                  // the frame's area, percent
  uint8_t* validFlg;             // packed valid bits (valid-mask order); one byte per pixel in mode 5
  uint8_t* badPixValidBitRefEn;  // packed usable-pixel bits of the bad-pixel map
  // The record's code, not the coder's: 1 (algorithm modes 2 and 4) selects descriptor coding 0,
  // 2 (mode 3) selects coding 1, 0 leaves the descriptor coding setting as it is.
  uint8_t codeMode;
  uint8_t algoMode;
  uint8_t imgWidth;   // image width, low 8 bits
  uint8_t resizeFlg;  // 1 when img is the enlarged frame (mode 4)
  float resizeScale;  // enlarged to frame coordinates: 1.0, or 0.667 in mode 4
};
