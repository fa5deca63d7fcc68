// Two-dimensional DFT of complex single-precision planes, the quadrant shifts of a spectrum and
// the conversions between real planes and spectra. None of these functions logs.
//
// A complex plane is rows x cols VxComplex elements, row-major and packed (8 * cols bytes a row).
#pragma once

#include <cstdint>

struct VxComplex {
  float re;
  float im;
};

inline constexpr uint32_t VX_DFT_FORWARD = 0;
inline constexpr uint32_t VX_DFT_INVERSE = 1;

// dst = the 2-D DFT of src: X(u, v) = sum of x(y, x) e^(-2 pi i (u y / rows + v x / cols)); the
// inverse uses e^(+...) and is scaled by (float)(1.0 / (rows * cols)). A 1-D transform runs down
// every column first, then along every row. src may equal dst. 0; -1 when a pointer is null, a
// size is 0 or the direction is above 1; -2 when the work area cannot be had (dst untouched).
int32_t VxDFT2D(const VxComplex* src, uint16_t rows, uint16_t cols, uint32_t direction, VxComplex* dst);

// In place: the circular shift that moves element (0, 0) to (rows / 2, cols / 2), and its
// inverse. The plane is left as it was when the temporary rows cannot be had.
void VxFFTShift(VxComplex* plane, uint16_t rows, uint16_t cols);
void VxIFFTShift(VxComplex* plane, uint16_t rows, uint16_t cols);

// dst = the forward DFT of the real plane src. 0; -1 for a null pointer; -2 when the complex
// plane cannot be had; -3 when the transform fails.
int32_t VxForwardDFT_8u(const uint8_t* src, uint16_t rows, uint16_t cols, VxComplex* dst);
int32_t VxForwardDFT_32f(const float* src, uint16_t rows, uint16_t cols, VxComplex* dst);

// dst = the real parts of the inverse DFT of spectrum; as bytes, values above 255 give 255, below 0
// give 0, others truncate. 0; -1 for a null pointer; -2 when the complex plane cannot be had; -3
// when the transform fails. dst is written only on success.
int32_t VxInverseDFT_8u(const VxComplex* spectrum, uint16_t rows, uint16_t cols, uint8_t* dst);
int32_t VxInverseDFT_32f(const VxComplex* spectrum, uint16_t rows, uint16_t cols, float* dst);

// Copies n 8-byte elements read every strideBytes bytes from src into the packed line dst, or n
// packed elements from src out to every strideBytes bytes of dst. Nothing for n below 1. Return
// the element just past the last one written. The fourth argument is not read.
uint64_t* VxGatherStride64(const uint64_t* src, uint32_t strideBytes, int32_t n, int32_t unused, uint64_t* dst);
uint64_t* VxScatterStride64(const uint64_t* src, uint32_t strideBytes, int32_t n, int32_t unused, uint64_t* dst);
