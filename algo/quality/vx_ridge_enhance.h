// Ridge enhancement of 16-bit planes: the non-local-means texture repair at half resolution and
// the enhancement chains built on it, with the orientation-field steps of the first variant.
//
// Planes are raw: u16 cells, row-major, rows packed (stride = cols), sizes passed rows first. Every
// input cell is expected in 0..255 (255 marks a saturated pixel); for larger cells the 32-bit sums
// of the texture repair wrap (defined, but meaningless).
#pragma once

#include <cstdint>

// round(256 * e^(-i / 256)): 256, 255, 254, 253, ... 35 at 512, ... 5 at 1022.
extern const uint32_t VxExpWeightTable[1023];

// Integer steps along a direction: for angle a (whole degrees 0..179) and step k (1..25),
// VxDirRowStep[a][k - 1] = k sin a and VxDirColStep[a][k - 1] = k cos a, rounded to the nearest
// integer with exact halves away from zero, except that at 60 degrees the column step of an odd k
// is (k - 1) / 2. The row step is added to the row index, the column step to the column index.
extern const int8_t VxDirRowStep[180][25];
extern const int8_t VxDirColStep[180][25];

// out = 256 x the weighted mean of a over the pixels 4 to 7 steps away (Chebyshev distance) whose
// 11 x 11 neighbourhoods in b look alike, the pixel itself with weight 3 (0..65280 for 8-bit
// input). The radius argument is not read: the search always spans 7 steps. Both planes are read
// with a 5-cell mirrored border, so each side must be at least 5. out may not overlap a or b.
// 0; -1 for a null plane or a side below 5; -2 when a work plane cannot be had (out untouched).
int32_t VxTextureRepair_v2(const uint16_t* a, const uint16_t* b, int32_t rows, int32_t cols, int32_t radius,
                           uint16_t* out);

// The same repair with a search of radius steps, the inner block of Chebyshev distance up to
// radius / 2 skipped, 15 x 15 neighbourhoods and a 7-cell border (each side at least 7).
int32_t VxTextureRepair(const uint16_t* a, const uint16_t* b, int32_t rows, int32_t cols, int32_t radius,
                        uint16_t* out);

// dst = the local normalisation (window 9) of src, texture-repaired at half size, stretched,
// brought back to full size and stretched to 0..255 (a flat plane gives all 0). dst may be src.
// 0; -1 for a null plane or a side below 10 (the half-size plane takes a 5-cell mirrored border);
// -2 when a work plane cannot be had; -4 when the local normalisation fails; -5 when the texture
// repair fails. dst is written only on success.
int32_t VxImageEnhance_16u_v2(const uint16_t* src, int32_t rows, int32_t cols, uint16_t* dst);

// frame = trunc(0.35 x enhanced + 0.65 x frame) with the enhancement above, in place.
// 0; -1 for a null frame; -2 when the 16-bit plane cannot be had; -3 when the enhancement fails
// (frame untouched).
int32_t f6155_image_enhance(uint8_t* frame, uint32_t rows, uint32_t cols);

// ---- first variant (no flow of the system calls these) ---------------------------------------

// Ridge orientation per pixel in whole degrees 0..179 from the smoothed gradient tensor (19-tap
// fixed Gaussian). The two int32 arguments are not read. 0; -1 for a null plane or a side below
// 1; -2 when a work plane cannot be had; -3 when a blur fails (orientation untouched).
int32_t VxGetOriGraph(const uint16_t* img, int32_t rows, int32_t cols, int32_t, int32_t, uint16_t* orientation);

// out(p) = the largest of img(p) and img(p +- step k) for k = 1..3 along orientation(p) (taken
// modulo 180), points outside the plane skipped. The Vet form looks across the ridge (the angle
// turned by 90 degrees). The int32 argument is not read. out may not overlap img.
// 0; -1 for a null plane or a side below 1.
int32_t VxTextureOriRepair(const uint16_t* img, const uint16_t* orientation, int32_t rows, int32_t cols, int32_t,
                           uint16_t* out);
int32_t VxTextureVetOriRepair(const uint16_t* img, const uint16_t* orientation, int32_t rows, int32_t cols, int32_t,
                              uint16_t* out);

// The line pass under both forms, with the step tables as parameters (the row step added to the
// row index, the column step to the column index; steps 1..3 read).
int32_t VxDirectionalMax_16u(const uint16_t* img, const uint16_t* orientation, int32_t rows, int32_t cols, bool across,
                             const int8_t (*rowStep)[25], const int8_t (*colStep)[25], uint16_t* out);

// Gradient tensor of a plane of 8-bit values: gx, gy central differences (0 on the border rows
// and columns), gxx = gx^2, gyy = gy^2, gxy = (gx gy + 65026) >> 1. Values above 255 overflow the
// 16-bit planes (not widened: the callers hold 8-bit values).
void VxGradientTensor_16u(const uint16_t* img, int32_t rows, int32_t cols, uint16_t* gxx, uint16_t* gyy, uint16_t* gxy);

// out = ((d >> 1) + min(max(img - lower, 0), d) x 255) / d with d = upper - lower, 0 where
// upper <= lower, for n pixels.
void VxEnvelopeStretch_16u(const uint16_t* img, const uint16_t* upper, const uint16_t* lower, int64_t n, uint16_t* out);

// out = img stretched to 0..255 between its lower and upper ridge envelopes (5 x 5 smoothed),
// 0 where the envelopes meet. out may be img. The two int32 arguments are not read.
// 0; -1 for a null plane or a side below 1; -2 when a work plane cannot be had; -3 when the
// orientation fails; -4 when an envelope blur fails. out is written only on success.
int32_t VxOriRepair(const uint16_t* img, int32_t rows, int32_t cols, int32_t, int32_t, uint16_t* out);

// First enhancement chain: Laplacian of Gaussian, then two passes of local normalisation (window
// 13) and half-size texture repair, the first pass followed by the envelope stretch and a 0.35 /
// 0.65 blend into the second pass's input. dst may be src. 0; -1 for a null plane or a side below
// 10; -2 when a work plane cannot be had; -3 when the Laplacian of Gaussian fails; -4 when a local
// normalisation fails; -5 when a texture repair fails. dst is written only on success.
int32_t VxImageEnhance_16u(const uint16_t* src, int32_t rows, int32_t cols, uint16_t* dst);
