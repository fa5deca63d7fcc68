#include "image/vx_dft.h"

#include <algorithm>
#include <cstring>
#include <new>

#include <opencv2/core.hpp>

#include "image/vx_alloc.h"
#include "image/vx_numeric.h"

static_assert(sizeof(VxComplex) == 8 && alignof(VxComplex) == 4, "a complex sample is two packed floats");

namespace {

// Bytes of n complex samples as the allocator's size; -1 (which it refuses) when they do not fit.
int32_t ComplexBytes(int64_t n) {
  return n < 0 || n > INT32_MAX / static_cast<int64_t>(sizeof(VxComplex))
             ? -1
             : static_cast<int32_t>(n * static_cast<int64_t>(sizeof(VxComplex)));
}

// A zero-filled complex plane of n samples from the library allocator; null when refused.
VxComplex* NewComplexPlane(int64_t n) { return reinterpret_cast<VxComplex*>(VxSafeAlloc(ComplexBytes(n))); }

// A packed complex plane as an OpenCV matrix over the same memory.
cv::Mat ComplexMat(int rows, int cols, const VxComplex* data) {
  return cv::Mat(rows, cols, CV_32FC2, const_cast<VxComplex*>(data));
}

// The transform of a whole plane, separately for each line (one row of `lines` is one line).
void DftLines(cv::Mat& lines, uint32_t direction) {
  cv::dft(lines, lines, cv::DFT_ROWS | (direction == VX_DFT_INVERSE ? cv::DFT_INVERSE : 0));
}

// Both passes; any OpenCV failure (its own memory) comes back as an exception.
void TransformPlanes(const VxComplex* src, int rows, int cols, uint32_t direction, VxComplex* dst, VxComplex* work) {
  cv::Mat out = ComplexMat(rows, cols, dst);
  if (rows >= 2) {
    // Column pass: the columns become the rows of the transposed plane in the work area.
    cv::Mat columns = ComplexMat(cols, rows, work);
    cv::transpose(ComplexMat(rows, cols, src), columns);
    DftLines(columns, direction);
    cv::transpose(columns, out);
    CV_Assert(columns.data == reinterpret_cast<uchar*>(work) && out.data == reinterpret_cast<uchar*>(dst));
  } else if (src != dst) {
    std::memmove(dst, src, sizeof(VxComplex) * static_cast<size_t>(cols));
  }
  if (cols >= 2) DftLines(out, direction);
  if (direction == VX_DFT_INVERSE) {
    const int64_t n = static_cast<int64_t>(rows) * cols;
    const auto scale = static_cast<float>(1.0 / static_cast<double>(n));
    for (int64_t i = 0; i < n; ++i) {
      dst[i].re *= scale;
      dst[i].im *= scale;
    }
  }
}

// out[(x + dx) mod cols] = in[x] for one row; in and out are different rows.
void CopyRowRotated(const VxComplex* in, VxComplex* out, int cols, int dx) {
  dx %= cols;
  std::memcpy(out + dx, in, sizeof(VxComplex) * static_cast<size_t>(cols - dx));
  std::memcpy(out, in + (cols - dx), sizeof(VxComplex) * static_cast<size_t>(dx));
}

// Circular shift of the plane by (hr, hc) (forward) or by (-hr, -hc). The rows - hr rows that
// would be overwritten before they are read go to a temporary block first.
void ShiftQuadrants(VxComplex* plane, int rows, int cols, bool forward) {
  if (plane == nullptr || rows < 1 || cols < 1) return;
  const int hr = rows >> 1;
  const int hc = cols >> 1;
  const int kept = rows - hr;
  const size_t rowBytes = sizeof(VxComplex) * static_cast<size_t>(cols);
  VxComplex* temp = NewComplexPlane(static_cast<int64_t>(kept) * cols);
  if (temp == nullptr) return;
  auto row = [&](VxComplex* base, int y) { return base + static_cast<size_t>(y) * cols; };
  if (forward) {
    // Rows 0..kept-1 move down by hr; the last hr rows wrap to the top.
    std::memcpy(temp, plane, rowBytes * kept);
    for (int k = 0; k < hr; ++k) CopyRowRotated(row(plane, kept + k), row(plane, k), cols, hc);
    for (int k = 0; k < kept; ++k) CopyRowRotated(row(temp, k), row(plane, hr + k), cols, hc);
  } else {
    // Rows hr..rows-1 move up by hr; the first hr rows wrap to the bottom.
    std::memcpy(temp, row(plane, hr), rowBytes * kept);
    for (int k = 0; k < hr; ++k) CopyRowRotated(row(plane, k), row(plane, kept + k), cols, cols - hc);
    for (int k = 0; k < kept; ++k) CopyRowRotated(row(temp, k), row(plane, k), cols, cols - hc);
  }
  VxSafeFree(temp);
}

// The frame of the conversions: -1 for a null pointer, a complex plane of rows x cols (-2 when
// refused) handed to the step, then given back.
template <class Step>
int32_t OnComplexPlane(const void* in, const void* out, uint16_t rows, uint16_t cols, Step step) {
  if (in == nullptr || out == nullptr) return -1;
  const int64_t n = static_cast<int64_t>(rows) * cols;
  VxComplex* plane = NewComplexPlane(n);
  if (plane == nullptr) return -2;
  const int32_t result = step(plane, n);
  VxSafeFree(plane);
  return result;
}

template <class T>
int32_t ForwardFromReal(const T* src, uint16_t rows, uint16_t cols, VxComplex* dst) {
  return OnComplexPlane(src, dst, rows, cols, [&](VxComplex* plane, int64_t n) {
    for (int64_t i = 0; i < n; ++i) plane[i].re = static_cast<float>(src[i]);
    return VxDFT2D(plane, rows, cols, VX_DFT_FORWARD, dst) == 0 ? 0 : -3;
  });
}

float RealSample(float v, float*) { return v; }

uint8_t RealSample(float v, uint8_t*) {
  if (v > 255.0f) return 255;
  if (v < 0.0f) return 0;
  return static_cast<uint8_t>(vx_cvtt_i32(v));
}

template <class T>
int32_t InverseToReal(const VxComplex* spectrum, uint16_t rows, uint16_t cols, T* dst) {
  return OnComplexPlane(spectrum, dst, rows, cols, [&](VxComplex* plane, int64_t n) {
    // A failed transform is reported; dst keeps what it held.
    if (VxDFT2D(spectrum, rows, cols, VX_DFT_INVERSE, plane) != 0) return -3;
    for (int64_t i = 0; i < n; ++i) dst[i] = RealSample(plane[i].re, dst);
    return 0;
  });
}

}  // namespace

int32_t VxDFT2D(const VxComplex* src, uint16_t rows, uint16_t cols, uint32_t direction, VxComplex* dst) {
  if (src == nullptr || dst == nullptr || rows == 0 || cols == 0 || direction > VX_DFT_INVERSE) return -1;
  // One work block, taken before anything is written: the transposed plane of the column pass,
  // and never less than the 60 bytes per sample of the longer side that the transform has always
  // reserved. OpenCV keeps its own tables for every length.
  const int32_t planeBytes = ComplexBytes(static_cast<int64_t>(rows) * cols);
  const int32_t workBytes = planeBytes < 0 ? -1 : std::max(60 * std::max<int32_t>(rows, cols), planeBytes);
  auto* work = reinterpret_cast<VxComplex*>(VxSafeAlloc(workBytes));
  if (work == nullptr) return -2;
  int32_t result = 0;
  try {
    TransformPlanes(src, rows, cols, direction, dst, work);
  } catch (const cv::Exception&) {
    result = -2;
  } catch (const std::bad_alloc&) {
    result = -2;
  }
  VxSafeFree(work);
  return result;
}

void VxFFTShift(VxComplex* plane, uint16_t rows, uint16_t cols) { ShiftQuadrants(plane, rows, cols, true); }

void VxIFFTShift(VxComplex* plane, uint16_t rows, uint16_t cols) { ShiftQuadrants(plane, rows, cols, false); }

int32_t VxForwardDFT_8u(const uint8_t* src, uint16_t rows, uint16_t cols, VxComplex* dst) {
  return ForwardFromReal(src, rows, cols, dst);
}

int32_t VxForwardDFT_32f(const float* src, uint16_t rows, uint16_t cols, VxComplex* dst) {
  return ForwardFromReal(src, rows, cols, dst);
}

int32_t VxInverseDFT_8u(const VxComplex* spectrum, uint16_t rows, uint16_t cols, uint8_t* dst) {
  return InverseToReal(spectrum, rows, cols, dst);
}

int32_t VxInverseDFT_32f(const VxComplex* spectrum, uint16_t rows, uint16_t cols, float* dst) {
  return InverseToReal(spectrum, rows, cols, dst);
}

uint64_t* VxGatherStride64(const uint64_t* src, uint32_t strideBytes, int32_t n, int32_t, uint64_t* dst) {
  const auto* in = reinterpret_cast<const uint8_t*>(src);
  for (int32_t i = 0; i < n; ++i) std::memcpy(dst++, in + static_cast<size_t>(i) * strideBytes, sizeof(uint64_t));
  return dst;
}

uint64_t* VxScatterStride64(const uint64_t* src, uint32_t strideBytes, int32_t n, int32_t, uint64_t* dst) {
  if (n < 1) return dst;
  auto* out = reinterpret_cast<uint8_t*>(dst);
  for (int32_t i = 0; i < n; ++i) std::memcpy(out + static_cast<size_t>(i) * strideBytes, src + i, sizeof(uint64_t));
  return reinterpret_cast<uint64_t*>(out + static_cast<size_t>(n - 1) * strideBytes + sizeof(uint64_t));
}
