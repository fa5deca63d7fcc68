/*
 * Builds the integer 9-tap second-difference and binomial kernels and applies 9-tap kernels
 * separably to float planes. Each row is first widened into a line with four reflected samples per
 * side and convolved across into a whole intermediate plane. A row-pointer table with four
 * reflected entries at each end then lets the column pass read nine rows per output row. src is
 * read only in the row pass and dst written only in the column pass, so dst may alias src.
 */
#include "image/vx_lap_gauss9.h"

#include <cstring>
#include <initializer_list>

#include "image/vx_gaussian_blur.h"
#include "image/vx_block.h"

namespace {

constexpr int32_t kTaps = 9;
constexpr int32_t kHalf = 4;

// Left and right border columns: reflect(i - 4) and reflect(cols + i) for i = 0..3.
void FillColumnBorder(int32_t* border, int32_t cols) {
  // These are indices, not samples: with cols = 10 the left entries are 4, 3, 2, 1 and the right
  // ones 8, 7, 6, 5, so the edge sample is never repeated.
  for (int32_t i = 0; i < kHalf; ++i) {
    border[i] = VxBorderReflect101(i - kHalf, static_cast<uint32_t>(cols));
    border[kHalf + i] = VxBorderReflect101(cols + i, static_cast<uint32_t>(cols));
  }
}

// line = 4 left border samples, the row, 4 right border samples.
void BuildLine(const float* row, int32_t cols, const int32_t* border, float* line) {
  for (int32_t i = 0; i < kHalf; ++i) line[i] = row[border[i]];
  std::memcpy(line + kHalf, row, sizeof(float) * cols);
  for (int32_t i = 0; i < kHalf; ++i) line[kHalf + cols + i] = row[border[kHalf + i]];
}

float* Row(float* plane, int32_t y, int32_t cols) { return plane + static_cast<int64_t>(y) * cols; }

}  // namespace

int32_t VxGetLaplacianKernels9(int32_t d[9], int32_t s[9]) {
  VxBlocks blocks(VxBlocks::kPool);
  int32_t* previous = blocks.Take<int32_t>(kTaps);
  if (previous == nullptr) return -2;
  // Binomial passes from {1, 0, ..., 0}; a zero stands left of the first entry.
  auto pass = [previous](int32_t* k, bool difference) {
    std::memcpy(previous, k, sizeof(int32_t) * kTaps);
    for (int32_t j = 0; j < kTaps; ++j) {
      const int32_t left = j > 0 ? previous[j - 1] : 0;
      k[j] = difference ? left - previous[j] : previous[j] + left;
    }
  };
  for (int32_t* k : {d, s}) {
    std::memset(k, 0, sizeof(int32_t) * kTaps);
    k[0] = 1;
  }
  // Eight sums give s = {1, 8, 28, 56, 70, 56, 28, 8, 1}. Six sums give d = {1, 6, 15, 20, 15, 6,
  // 1, 0, 0}; the first difference makes {-1, -5, -9, -5, 5, 9, 5, 1, 0} and the second {1, 4, 4,
  // -4, -10, -4, 4, 4, 1}, whose taps sum to zero.
  for (int32_t i = 0; i < 8; ++i) pass(s, false);
  for (int32_t i = 0; i < 6; ++i) pass(d, false);
  for (int32_t i = 0; i < 2; ++i) pass(d, true);
  return 0;
}

void VxConvRow9_32f(const float* line, int32_t cols, const float* k, int32_t, float* out) {
  for (int32_t x = 0; x < cols; ++x) {
    float sum = 0.0f;
    for (int32_t i = 0; i < kTaps; ++i) sum += line[x + i] * k[i];
    out[x] = sum;
  }
}

// rowPtrs arrives advanced to the output row, so rowPtrs[0..8] are the nine rows centred on it,
// border rows included.
void VxConvCol9_32f(const float* const* rowPtrs, int32_t cols, const float* k, int32_t, float* out) {
  for (int32_t x = 0; x < cols; ++x) {
    float sum = 0.0f;
    for (int32_t i = 0; i < kTaps; ++i) sum += rowPtrs[i][x] * k[i];
    out[x] = sum;
  }
}

int32_t VxGaussianBlur9x9_32f(const float* src, int32_t rows, int32_t cols, int32_t, float sigma, float* dst) {
  if (src == nullptr || dst == nullptr || rows < 1 || cols < 1) return -1;
  const int64_t n = static_cast<int64_t>(rows) * cols;
  VxBlocks blocks(VxBlocks::kPool);
  int32_t* border = blocks.Take<int32_t>(2 * kHalf);
  float* line = blocks.Take<float>(static_cast<int64_t>(cols) + 2 * kHalf);
  float** rowPtrs = blocks.Take<float*>(static_cast<int64_t>(rows) + 2 * kHalf);
  float* mid = blocks.Take<float>(n);
  float* kernel = blocks.Take<float>(kTaps);
  if (!blocks.ok()) return -2;

  VxGetGaussianKernel(kernel, kTaps, sigma);
  FillColumnBorder(border, cols);
  // Entries 0..3 and rows + 4 .. rows + 7 point at reflected rows of mid, so the column pass needs
  // no bounds test.
  for (int32_t i = 0; i < kHalf; ++i) {
    rowPtrs[i] = Row(mid, VxBorderReflect101(i - kHalf, static_cast<uint32_t>(rows)), cols);
    rowPtrs[static_cast<int64_t>(rows) + kHalf + i] =
        Row(mid, VxBorderReflect101(rows + i, static_cast<uint32_t>(rows)), cols);
  }
  for (int32_t y = 0; y < rows; ++y) rowPtrs[kHalf + y] = Row(mid, y, cols);

  for (int32_t y = 0; y < rows; ++y) {
    BuildLine(src + static_cast<int64_t>(y) * cols, cols, border, line);
    VxConvRow9_32f(line, cols, kernel, 0, Row(mid, y, cols));
  }
  // Reads only mid, which the row pass has finished, so writing dst here works even when dst is
  // src.
  for (int32_t y = 0; y < rows; ++y) VxConvCol9_32f(rowPtrs + y, cols, kernel, 0, Row(dst, y, cols));
  return 0;
}

int32_t VxLaplacian9x9_32f(const float* src, int32_t rows, int32_t cols, int32_t, float scale, float* dst) {
  // The border rows are rows 4..1 above and rows-2..rows-5 below: five rows at least.
  if (src == nullptr || dst == nullptr || rows < 5 || cols < 1) return -1;
  const int64_t n = static_cast<int64_t>(rows) * cols;
  const int64_t ptrCount = static_cast<int64_t>(rows) + 2 * kHalf;
  VxBlocks blocks(VxBlocks::kPool);
  int32_t* border = blocks.Take<int32_t>(2 * kHalf);
  int32_t* dInt = blocks.Take<int32_t>(kTaps);
  int32_t* sInt = blocks.Take<int32_t>(kTaps);
  float* d = blocks.Take<float>(kTaps);
  float* s = blocks.Take<float>(kTaps);
  float* line = blocks.Take<float>(static_cast<int64_t>(cols) + 2 * kHalf);
  float** ptrsA = blocks.Take<float*>(ptrCount);
  float** ptrsB = blocks.Take<float*>(ptrCount);
  float* a = blocks.Take<float>(n);
  float* b = blocks.Take<float>(n);
  float* c = blocks.Take<float>(n);
  float* e = blocks.Take<float>(n);
  if (!blocks.ok() || VxGetLaplacianKernels9(dInt, sInt) != 0) return -2;
  // The integer taps are at most 70 in magnitude, so their float copies are exact.
  for (int32_t i = 0; i < kTaps; ++i) {
    d[i] = static_cast<float>(dInt[i]);
    s[i] = static_cast<float>(sInt[i]);
  }

  FillColumnBorder(border, cols);
  // Rows -4..-1 read rows 4..1 and rows rows .. rows + 3 read rows - 2 .. rows - 5; with rows = 5
  // these are 4, 3, 2, 1 and 3, 2, 1, 0, the smallest plane that stays inside.
  for (int32_t i = 0; i < kHalf; ++i) {
    ptrsA[i] = Row(a, kHalf - i, cols);
    ptrsB[i] = Row(b, kHalf - i, cols);
    ptrsA[rows + kHalf + i] = Row(a, rows - 2 - i, cols);
    ptrsB[rows + kHalf + i] = Row(b, rows - 2 - i, cols);
  }
  for (int32_t y = 0; y < rows; ++y) {
    ptrsA[kHalf + y] = Row(a, y, cols);
    ptrsB[kHalf + y] = Row(b, y, cols);
  }

  for (int32_t y = 0; y < rows; ++y) {
    BuildLine(src + static_cast<int64_t>(y) * cols, cols, border, line);
    VxConvRow9_32f(line, cols, d, 0, Row(a, y, cols));
    VxConvRow9_32f(line, cols, s, 0, Row(b, y, cols));
  }
  for (int32_t y = 0; y < rows; ++y) {
    VxConvCol9_32f(ptrsA + y, cols, s, 0, Row(c, y, cols));  // along the row
    VxConvCol9_32f(ptrsB + y, cols, d, 0, Row(e, y, cols));  // along the column
  }
  // c is d2/dx2 smoothed down the columns and e is d2/dy2 smoothed across the rows; scale is
  // applied only to their sum.
  for (int64_t i = 0; i < n; ++i) dst[i] = (c[i] + e[i]) * scale;
  return 0;
}
