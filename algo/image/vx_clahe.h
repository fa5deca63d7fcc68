// Contrast-limited adaptive histogram equalisation (CLAHE) of 8-bit planes, with the padded forms
// that fit a region grid to any image size.
//
// The image is split into nrX x nrY regions; each region's histogram is smoothed over three bins,
// clipped at a limit set by a fraction between the flat histogram (clip 0) and no limit (clip 1),
// and mapped to a rounded cumulative table; pixels blend the tables of the four nearest region
// centres bilinearly, with half regions along the borders. rha below is rounding half away from
// zero (vx_rha).
#pragma once

#include <cstdint>

// Equalises img (xres x yres bytes, row stride xres) in place over the grey range min..max.
// nrBins 0 means 256. The clip limit is c0 + rha((float)(nrPixels - c0) x clip) with
// c0 = ceil((float)nrPixels / (float)nrBins) and nrPixels the pixels of one region. Levels outside
// min..max count in the nearest bound's bin. 0; -1 when img is null, nrX or nrY is below 2 or does
// not divide the size, a region side is odd or 0, nrBins is not 256, min > max or clip is not
// below 1.0; -2 when the mapping block is refused. img is written only on success.
int32_t VxCLAHE(uint8_t* img, uint32_t xres, uint32_t yres, uint8_t min, uint8_t max, uint32_t nrX, uint32_t nrY,
                uint32_t nrBins, float clip);

// VxCLAHE over a 12 x 12 grid on a copy padded by pad = 12 - ((height mod 24) >> 1) on every side
// (mirror, edge repeated), grey range 0..255, 256 bins; the centre is copied back. The pad comes
// from the height only, so the padded width must also suit the grid. The five unnamed arguments
// are not read. 0; -1 when img is null or clip is not below 1.0; -2 when the padded copy is
// refused; -4 when the image cannot be padded or VxCLAHE fails. img is written only on success.
int32_t VxCLAHEPadded(uint8_t* img, uint32_t width, uint32_t height, uint8_t, int16_t, int32_t, uint64_t, uint32_t,
                      float clip);

// VxCLAHE over a grid of nrX x nrY regions (each raised to at least 8) on a copy padded per axis
// (mirror, edge repeated) so that the grid fits: with rem = size mod n, pad = rem / 2, grown by
// n / 2 when (size + 2 pad) / n is odd; no pad on either axis works in place. 0; -1 when img is
// null or a pad exceeds the image; -2 when the padded copy is refused; -4 when VxCLAHE fails
// (img unchanged).
int32_t VxCLAHEPaddedGrid(uint8_t* img, uint32_t width, uint32_t height, uint8_t min, uint8_t max, uint32_t nrX,
                          uint32_t nrY, uint32_t nrBins, float clip);

// dst ((width + 2 pad) x (height + 2 pad) bytes) = src padded by pad on every side, mirror with
// the edge repeated; pad 0 copies. 0; -1 for a null pointer or a pad wider than the image.
int32_t VxMirrorPad_8u(const uint8_t* src, uint16_t width, uint16_t height, uint16_t pad, uint8_t* dst);

// The steps of VxCLAHE, offered on their own.
//
// lut[g] = ((g - min) x (nrBins / (max - min + 1))) mod 256 for min <= g <= max; levels outside
// take the nearest bound's entry; all 0 when min > max. Nothing for a null lut.
void VxClaheMakeLut(uint8_t* lut, uint8_t min, uint8_t max, uint32_t nrBins);
// hist[0..nrBins-1] = the counts of lut[g] over the sizeX x sizeY block at region (row stride
// xres); entries at or beyond nrBins are not counted. Nothing for a null pointer.
void VxClaheMakeHistogram(const uint8_t* region, uint32_t xres, uint32_t sizeX, uint32_t sizeY, uint32_t nrBins,
                          const uint8_t* lut, uint32_t* hist);
// Bins 1..254 of a 256-bin histogram become rha(S x 0.33333334f), S the running single-precision
// sum of the three neighbouring bins of a copy. 0; -1 for null; -2 when the copy is refused
// (hist untouched).
int32_t VxSmoothHistogram3(uint32_t* hist);
// Cuts every bin at clipLimit and hands the excess out: evenly first, then one by one in passes
// of stepped bins. Stops when a full pass places nothing (the excess then exceeds what the bins
// below the limit can take, which smoothing can cause at low clip fractions). Nothing for null or
// nrBins 0.
void VxClaheClipHistogram(uint32_t* hist, uint32_t nrBins, uint32_t clipLimit);
// hist[b] = min(max, rha((float)cumulative(b) x ((float)(max - min) / (float)nrPixels) + min)).
void VxClaheMapHistogram(uint32_t* hist, uint8_t min, uint8_t max, uint32_t nrBins, uint32_t nrPixels);
// The subX x subY block at region (row stride xres): every pixel blends the four tables (upper
// left, upper right, lower left, lower right) of its bin lut[pixel] bilinearly, the u32 weighted
// sum times 1.0f / (subX x subY), rha. Nothing for an empty block or a null pointer.
void VxClaheInterpolate(uint8_t* region, uint32_t xres, const uint32_t* mapLU, const uint32_t* mapRU,
                        const uint32_t* mapLB, const uint32_t* mapRB, uint32_t subX, uint32_t subY, const uint8_t* lut);
