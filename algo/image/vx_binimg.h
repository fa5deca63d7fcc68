// Binary images and the binarisations that make them from 8-bit template images.
//
// A binary image (VxBitImage) is an array of 64-bit words with its word count arrLen (16-bit,
// kept by the caller): pixel (x, y) of a W x H image has index i = y * W + x, and is bit (i & 63)
// of word (i >> 6). Images therefore have at most 65,535 pixels (32,767 for VxGenBinImg_v2).
// Failures of this family are reported as 65535 (and 65534, 65533 where stated) in a 32-bit
// result, with a VX_LOG_ERROR line of the library log.
#pragma once

#include <cstdint>

#include "image/vx_image.h"

// 0 and *value = the bit; 65535 for a null array or index >> 6 >= arrLen (*value untouched).
int32_t VxGetBitValue(const uint64_t* arr, uint16_t index, uint16_t arrLen, uint8_t* value);
// 0 after setting (value non-zero) or clearing the bit; 65535 for a null array or index >> 6 >= arrLen.
int32_t VxSetBitValue(uint64_t* arr, uint16_t index, uint16_t arrLen, uint8_t value);
// Frees *words (when not null) and sets it to null. Always 0.
int32_t VxReleaseBitImage(uint64_t** words);

// Normalised Gaussian weights: *size = round(6 sigma) | 1, written first; *mask (freed first when
// not null) = a new array of *size floats. 0; 65535 when the array is refused (*mask null then).
int32_t VxGenConvMask(const float* sigma, uint16_t* size, float** mask);

// Pads an image by kh >> 1 rows and kw >> 1 columns on each side, mirror with the edge repeated,
// into *dst (created when null; one passed in must have the padded size and the same depth).
// 0; 65535 for a wrong depth, a border larger than the image or a padded image not created.
int32_t VxImgBoundFill_8u(const VxImage* src, uint16_t kh, uint16_t kw, VxImage** dst);
int32_t VxImgBoundFill_32f(const VxImage* src, uint16_t kh, uint16_t kw, VxImage** dst);

// Separable convolution of a padded DEPTH_8U image with a mask of *size weights into a DEPTH_32F
// image 2 (*size >> 1) smaller each way (*dst created when null, else of exactly that size).
// 0; 65535.
int32_t VxGenConvImg(const VxImage* padded, const uint16_t* size, const float* mask, VxImage** dst);

// Gaussian smoothing of a DEPTH_8U image into a new DEPTH_32F image of its size. 0; 65535.
int32_t VxGaussImg(const VxImage* src, float sigma, VxImage** dst);

// Local range normalisation of a DEPTH_32F image over the (2r+1)^2 window (mirror border with the
// edge repeated): (v - min) / (max - min), or v itself where the range is 1e-6 or less. *dst is
// created when null (one passed in must have the source's size and depth). 0; -1.
int32_t VxQuantiImg(const VxImage* src, int32_t r, VxImage** dst);
// The same without the flatness test (a flat window gives 0/0, NaN); callers pass r = 3. 0; 65535.
int32_t VxQuantiImg_v2(const VxImage* src, int32_t r, VxImage** dst);

// The binary image of a DEPTH_8U image: Gaussian smoothing (sigma 0.8), range normalisation over
// 11 x 11, bit = (normalised > 0.5). *wordCount = ceil(W * H / 64) first (0 for a refused size);
// *words is allocated when null (the caller frees it with VxReleaseBitImage), else written in
// place leaving the bits past W * H as they were. 0; 65535 (also for more than 65,535 pixels).
int32_t VxGenBinImg(const VxImage* img, uint64_t** words, uint16_t* wordCount);
// 3 x 3 median, inversion, local threshold from the 11 x 11 mean M and standard deviation s:
// bit = (s * (M * 0.00078125) + M * 0.9 > inverted pixel). The bits past W * H are cleared.
// 0; 65534 (working planes, word array or median), 65533 (inverted plane, mean and variance);
// 65535 for more than 32,767 pixels.
int32_t VxGenBinImg_v2(const VxImage* img, uint64_t** words, uint16_t* wordCount);
// The local-threshold steps of VxGenBinImg_v2 on a readable 8-bit record of at most 32,767 pixels
// (the caller checks): packed = the pixels without row gaps, median = their 3 x 3 median (the
// median filter's border), flags = 255 where s * (M * 0.00078125) + M * 0.9 exceeds the inverted
// median (M, s the 11 x 11 mean and deviation), else 0; each plane holds width x height bytes.
// 0; 65534 when the median's scratch is refused; 65533 for the inverted plane or the statistics.
int32_t VxLocalThresholdFlags(const VxImage* img, uint8_t* packed, uint8_t* median, uint8_t* flags);
// VxGenBinImg on the enhanced image (VxImPrepare) with VxQuantiImg_v2 over 7 x 7. 0; 65534
// (enhanced image not created); 65535.
int32_t VxGenBinImgPrep(const VxImage* img, uint64_t** words, uint16_t* wordCount);

// Diagnostics: write what VxGenBinImg thresholds as BMP files, folder + "binary2/" + name + ".bmp"
// (the binary picture) and folder + name + "_01c.bmp" (the image where the bit is set); the _v2
// form writes the flags of VxGenBinImg_v2 to folder + "binary_init/" + name + ".bmp". folder is
// used as given (end it with a separator); name must be a plain file name (no separator). 0;
// 65535 for a bad name, a path longer than 199 characters or a file not written, before anything
// is computed or after; otherwise the failures of VxGenBinImg (65535) or VxGenBinImg_v2 (65534,
// 65533). Built only into debug builds: a release build returns 65535 and writes nothing.
int32_t VxGenBinImgDump(const VxImage* img, const char* folder, const char* name);
int32_t VxGenBinImgDump_v2(const VxImage* img, const char* folder, const char* name);

// The enhancement front end of image quality that VxGenBinImgPrep runs first, VxImPrepare
// (src, dst): it copies src's imageSize bytes into dst, a DEPTH_8U image of the same size, then
// enhances dst in place; VxGenBinImgPrep does not look at its result. The image quality code
// installs it here, which keeps this core free of a dependency on it. Until one is installed
// (null), VxGenBinImgPrep only copies.
typedef int32_t (*VxImPrepareFn)(const VxImage* src, VxImage* dst);
void VxSetImPrepare(VxImPrepareFn prepare);
