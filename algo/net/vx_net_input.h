// Preparation of a classifier's float input (one channel, samples 0..1, row by row) from an 8-bit
// image: bilinear resize (12-bit fixed point, pixel-centre mapping), centre cut, conversion b/255.
// Also a float-to-float preparation (cut the white margin, standardise, pad, cut to size) that the
// predictors do not use. Temporary blocks come from VxSafeAlloc.
#pragma once

#include <cstdint>

struct ST_CropInfo {
  uint32_t width;   // columns
  uint32_t height;  // rows
  uint32_t count;   // width x height
  float sum;        // sum of the samples
};

// Every byte b as b / 255.0f, in order.
void VxNetBytesToFloat(const uint8_t* src, int64_t count, float* dst);

// Resizes src to dstRows x dstCols through a temporary 8-bit image and converts it. 0; -1 when the
// temporary image cannot be had, or the sizes differ and src has fewer than 2 rows or columns
// (nothing written then). The fourth argument is not read.
int32_t input_process_tool_no_finger_resize(const uint8_t* src, int32_t srcRows, int32_t srcCols, int32_t reserved,
                                            int32_t dstRows, int32_t dstCols, float* dst);
// Equal sizes: a copy; otherwise VxResizeBilinear_8u (which refuses fewer than 2 source rows or
// columns and writes nothing for an empty destination).
void VxImageResizeBilinear(const uint8_t* src, int32_t srcRows, int32_t srcCols, uint8_t* dst, int32_t dstRows,
                           int32_t dstCols);
// The centre cropRows x cropCols of src (offsets rounded down). 0; -1 null image; -2 crop larger
// than the source (nothing written).
int32_t VxImageCenterCrop(const uint8_t* src, uint16_t srcRows, uint16_t srcCols, uint16_t cropRows, uint16_t cropCols,
                          uint8_t* dst);

// The box of rows holding more than 8 and columns holding more than 5 samples below 128.0, as a
// new block (VxSafeFree), with info filled; null when there is none or the block cannot be had.
float* cut_white_margin(const float* img, int32_t rows, int32_t cols, ST_CropInfo* info);
// First and last rows and columns whose sums are not 0 (NaN counts as not 0); all bits set when
// none. 0, or -1 when a work block cannot be had.
int32_t find_content_margin(const float* img, int32_t rows, int32_t cols, uint32_t* top, uint32_t* bottom,
                            uint32_t* left, uint32_t* right);
// Copies the box {first column, last column, first row, last row} (inclusive) of 32-bit samples,
// bit for bit, to dst at (dstRow, dstCol). Returns 0.
int32_t copy_content_box(const void* src, int32_t srcStride, void* dst, int32_t dstStride, int32_t dstRow,
                         int32_t dstCol, const int32_t box[4]);
// Subtracts the mean and divides by sqrt(unbiased variance) + 0.1. Returns 0.
int32_t standardize_crop(float* data, const ST_CropInfo* info);
// The image at the top-left of a zero block of at least targetRows x targetCols (info updated);
// null when it already covers the target or the block cannot be had.
float* fill_margin(const float* img, ST_CropInfo* info, int32_t targetRows, int32_t targetCols);
// Cut, standardise, pad and cut the centre dstRows x dstCols into dst. 0; -1 when there is no crop
// or the padding cannot be had (nothing written).
int32_t input_process_tool_cut_margin(const float* img, uint32_t rows, uint32_t cols, int32_t reserved,
                                      uint32_t dstRows, int32_t dstCols, float* dst);
