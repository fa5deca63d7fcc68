#include "image/vx_box_filter.h"

#include <algorithm>
#include <cstring>

#include "image/vx_filter_cores.h"
#include "image/vx_gaussian_blur.h"

namespace {

// Reflect-border window sums with radius r, each finished by finish(sum) into dst.
//
// Row pass: the row with its reflected margins goes into a line; s = line[0] + ... + line[2r]
// left to right, then s = s + (line[x+2r] - line[x-1]) along the row. Column pass: the column
// sums start at zero and take the row-sum rows 0..2r-1 (reflected indices); for each output row
// out = finish(bottom + colsum), then colsum = (bottom - top) + colsum. With a float Acc this
// order fixes the low bits of the result; with an unsigned Acc the sums wrap. The whole source is
// read into the row-sum plane before dst is written, so dst may be src.
template <class T, class Acc, class Finish>
int32_t ReflectBoxSums(const T* src, int32_t rows, int32_t cols, int32_t r, T* dst, Finish finish,
                       VxBlocks::Source source) {
  VxBlocks buffers(source);
  const int64_t lineLen = int64_t{cols} + 2 * r;
  auto* colIdx = buffers.Take<int32_t>(lineLen);
  auto* rowIdx = colIdx != nullptr ? buffers.Take<int32_t>(int64_t{rows} + 2 * r) : nullptr;
  auto* line = rowIdx != nullptr ? buffers.Take<T>(lineLen) : nullptr;
  auto* colSum = line != nullptr ? buffers.Take<Acc>(cols) : nullptr;
  auto* rowSums = colSum != nullptr ? buffers.Take<Acc>(int64_t{rows} * cols) : nullptr;
  if (rowSums == nullptr) return -2;

  for (int32_t i = 0; i < cols + 2 * r; ++i) colIdx[i] = VxBorderReflect101(i - r, static_cast<uint32_t>(cols));
  for (int32_t i = 0; i < rows + 2 * r; ++i) rowIdx[i] = VxBorderReflect101(i - r, static_cast<uint32_t>(rows));

  for (int32_t y = 0; y < rows; ++y) {
    const T* row = src + int64_t{y} * cols;
    for (int32_t i = 0; i < cols + 2 * r; ++i) line[i] = row[colIdx[i]];
    Acc* out = rowSums + int64_t{y} * cols;
    Acc s = static_cast<Acc>(line[0]);
    for (int32_t i = 1; i <= 2 * r; ++i) s = s + static_cast<Acc>(line[i]);
    out[0] = s;
    for (int32_t x = 1; x < cols; ++x) {
      s = s + (static_cast<Acc>(line[x + 2 * r]) - static_cast<Acc>(line[x - 1]));
      out[x] = s;
    }
  }

  for (int32_t x = 0; x < cols; ++x) colSum[x] = Acc{0};
  for (int32_t i = 0; i < 2 * r; ++i) {
    const Acc* add = rowSums + int64_t{rowIdx[i]} * cols;
    for (int32_t x = 0; x < cols; ++x) colSum[x] = colSum[x] + add[x];
  }
  for (int32_t y = 0; y < rows; ++y) {
    const Acc* bottom = rowSums + int64_t{rowIdx[y + 2 * r]} * cols;
    const Acc* top = rowSums + int64_t{rowIdx[y]} * cols;
    T* out = dst + int64_t{y} * cols;
    for (int32_t x = 0; x < cols; ++x) {
      out[x] = finish(bottom[x] + colSum[x]);
      colSum[x] = (bottom[x] - top[x]) + colSum[x];
    }
  }
  return 0;
}

// The checks shared by the reflect-border filters that take a kernel size.
bool ReflectArgsOk(const void* src, int32_t rows, int32_t cols, int32_t ksize, const void* dst) {
  return src != nullptr && dst != nullptr && rows >= 1 && cols >= 1 && ksize >= 1 && ksize < rows && ksize < cols;
}

}  // namespace

namespace vx_detail {

int32_t ReflectBoxMean32f(const float* src, int32_t rows, int32_t cols, int32_t ksize, float* dst,
                          VxBlocks::Source source) {
  const int32_t r = ksize >> 1;
  const auto area = static_cast<float>((2 * r + 1) * (2 * r + 1));
  return ReflectBoxSums<float, float>(
      src, rows, cols, r, dst, [area](float sum) { return sum / area; }, source);
}

}  // namespace vx_detail

int32_t VxBoxFilter_32f(const float* src, int32_t rows, int32_t cols, int32_t ksize, float* dst) {
  if (!ReflectArgsOk(src, rows, cols, ksize, dst)) return -1;
  if (ksize == 1) {
    std::memmove(dst, src, sizeof(float) * static_cast<size_t>(rows) * static_cast<size_t>(cols));
    return 0;
  }
  return vx_detail::ReflectBoxMean32f(src, rows, cols, ksize, dst, VxBlocks::kPool);
}

int32_t VxBoxFilter_32s(const int32_t* src, int32_t rows, int32_t cols, int32_t ksize, int32_t* dst,
                        uint8_t normalise) {
  if (!ReflectArgsOk(src, rows, cols, ksize, dst)) return -1;
  if (ksize == 1) {
    std::memmove(dst, src, sizeof(int32_t) * static_cast<size_t>(rows) * static_cast<size_t>(cols));
    return 0;
  }
  const int32_t r = ksize >> 1;
  const int32_t area = (2 * r + 1) * (2 * r + 1);
  // The sums wrap in 32 bits: they are kept unsigned and read back as signed.
  auto finish = [area, normalise](uint32_t sum) {
    const auto s = static_cast<int32_t>(sum);
    return normalise != 0 ? s / area : s;
  };
  return ReflectBoxSums<int32_t, uint32_t>(src, rows, cols, r, dst, finish, VxBlocks::kPool);
}

int32_t VxBoxSumZeroPad_32s(const int32_t* src, int32_t rows, int32_t cols, int32_t ksize, int32_t* dst) {
  if (src == nullptr || dst == nullptr) return -1;
  // Sizes the sums cannot use would make the padded planes too small for the copy.
  if (rows < 1 || cols < 1 || ksize < 0) return -1;
  // A radius beyond the plane's longer side only adds zeros: every window already holds the whole
  // plane. Clamped there, the padded planes stay the plane's size however large the kernel.
  const int32_t r = std::min(ksize >> 1, std::max(rows, cols));
  const int64_t padCols = int64_t{cols} + 2 * r;
  const int64_t padRows = int64_t{rows} + 2 * r;
  VxBlocks buffers(VxBlocks::kPool);
  auto* padded = buffers.Take<uint32_t>(padRows * padCols);
  auto* rowSums = padded != nullptr ? buffers.Take<uint32_t>(padRows * padCols) : nullptr;
  if (rowSums == nullptr) return -2;

  VxCopyToPadded_32f(src, rows, cols, r, r, padded);
  for (int32_t y = 0; y < rows; ++y) {
    const uint32_t* in = padded + (r + int64_t{y}) * padCols;
    uint32_t* out = rowSums + (r + int64_t{y}) * padCols + r;
    uint32_t s = 0;
    for (int32_t i = 0; i <= 2 * r; ++i) s += in[i];
    out[0] = s;
    for (int32_t x = 1; x < cols; ++x) {
      s += in[x + 2 * r] - in[x - 1];
      out[x] = s;
    }
  }
  auto sumRow = [&](int64_t y) { return rowSums + y * padCols + r; };
  for (int32_t x = 0; x < cols; ++x) {
    uint32_t s = 0;
    for (int32_t i = 0; i <= 2 * r; ++i) s += sumRow(i)[x];
    dst[x] = static_cast<int32_t>(s);
  }
  for (int32_t y = 1; y < rows; ++y) {
    const int32_t* prev = dst + int64_t{y - 1} * cols;
    int32_t* out = dst + int64_t{y} * cols;
    const uint32_t* add = sumRow(y + 2 * r);
    const uint32_t* sub = sumRow(y - 1);
    for (int32_t x = 0; x < cols; ++x) out[x] = static_cast<int32_t>(static_cast<uint32_t>(prev[x]) + add[x] - sub[x]);
  }
  return 0;
}

int32_t VxBoxFilter_16u(const uint16_t* src, int32_t rows, int32_t cols, int32_t, uint16_t* dst) {
  if (src == nullptr || dst == nullptr || rows < 10 || cols < 10) return -1;
  auto finish = [](uint32_t sum) { return static_cast<uint16_t>((sum + 40) / 81); };
  return ReflectBoxSums<uint16_t, uint32_t>(src, rows, cols, 4, dst, finish, VxBlocks::kPool);
}

int32_t VxBoxMean11x11_8u(const uint8_t* src, int32_t rows, int32_t cols, int32_t, uint8_t* dst) {
  if (src == nullptr || dst == nullptr || rows < 12 || cols < 12) return -1;
  auto finish = [](uint32_t sum) { return static_cast<uint8_t>((sum + 60) / 121); };
  return ReflectBoxSums<uint8_t, uint32_t>(src, rows, cols, 5, dst, finish, VxBlocks::kPool);
}

int32_t VxBoxMean7x7_8u32f(const uint8_t* src, uint16_t rows, uint16_t cols, int32_t, int32_t, float* dst) {
  if (src == nullptr || dst == nullptr || rows < 4 || cols < 4) return -1;
  const int64_t count = int64_t{rows} * cols;
  VxBlocks buffers(VxBlocks::kPool);
  auto* copy = buffers.Take<uint8_t>(count);
  if (copy == nullptr) return -2;
  std::memcpy(copy, src, static_cast<size_t>(count));
  std::memset(dst, 0, sizeof(float) * static_cast<size_t>(count));
  auto* colSum = buffers.Take<float>(cols);
  auto* recip = colSum != nullptr ? buffers.Take<float>(50) : nullptr;
  if (recip == nullptr) return -2;
  // A clipped window holds at least 16 samples; the entries below 15 are never read.
  for (int32_t n = 15; n <= 49; ++n) recip[n] = 1.0f / static_cast<float>(n);

  auto row = [&](int32_t y) { return copy + int64_t{y} * cols; };
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < cols; ++x) colSum[x] += static_cast<float>(row(y)[x]);
  int32_t rowsIn = 4;
  for (int32_t y = 0; y < rows; ++y) {
    if (y >= 1 && y <= 3) {
      if (y + 3 < rows) {
        for (int32_t x = 0; x < cols; ++x) colSum[x] += static_cast<float>(row(y + 3)[x]);
        ++rowsIn;
      }
    } else if (y >= 4) {
      const uint8_t* leaving = row(y - 4);
      if (y + 3 < rows) {
        const uint8_t* entering = row(y + 3);
        for (int32_t x = 0; x < cols; ++x) colSum[x] += static_cast<float>(int32_t{entering[x]} - leaving[x]);
      } else {
        for (int32_t x = 0; x < cols; ++x) colSum[x] -= static_cast<float>(leaving[x]);
        --rowsIn;
      }
    }

    float* out = dst + int64_t{y} * cols;
    float s = ((colSum[0] + colSum[1]) + colSum[2]) + colSum[3];
    int32_t colsIn = 4;
    for (int32_t x = 0; x < cols; ++x) {
      if (x >= 1 && x <= 3) {
        if (x + 3 < cols) {
          s += colSum[x + 3];
          ++colsIn;
        }
      } else if (x >= 4) {
        if (x + 3 < cols) {
          s += colSum[x + 3];
        } else {
          --colsIn;
        }
        s -= colSum[x - 4];
      }
      out[x] = s * recip[rowsIn * colsIn];
    }
  }
  return 0;
}

int32_t VxSubLocalMean7x7_8u32f(const uint8_t* src, int16_t rows, int16_t cols, int32_t, float* dst) {
  if (src == nullptr || dst == nullptr || rows < 1 || cols < 1) return -1;
  const int64_t count = int64_t{rows} * cols;
  VxBlocks buffers(VxBlocks::kPool);
  auto* mean = buffers.Take<float>(count);
  if (mean == nullptr) return -2;
  if (VxBoxMean7x7_8u32f(src, static_cast<uint16_t>(rows), static_cast<uint16_t>(cols), 0, 0, mean) != 0) return -3;
  for (int64_t i = 0; i < count; ++i) dst[i] = static_cast<float>(src[i]) - mean[i];
  return 0;
}

void VxCopyToPadded_32f(const void* src, int32_t rows, int32_t cols, int32_t padRows, int32_t padCols, void* dst) {
  if (src == nullptr || dst == nullptr || cols < 1) return;
  const int64_t stride = int64_t{cols} + 2 * int64_t{padCols};
  const auto* in = static_cast<const uint32_t*>(src);
  auto* out = static_cast<uint32_t*>(dst);
  for (int32_t y = 0; y < rows; ++y)
    std::memcpy(out + (int64_t{y} + padRows) * stride + padCols, in + int64_t{y} * cols,
                sizeof(uint32_t) * static_cast<size_t>(cols));
}
