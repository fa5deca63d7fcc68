/*
 * Smoothing of DEPTH_32F images level by level: a separable Gaussian blur with built-in or
 * generated kernels, cascades of box-blur passes, and a pixelwise difference of two images.
 * VxGaussianSmooth and VxGaussianSmoothSet pick a half-kernel, either from the built-in table or
 * from the global set that VxInitGaussKernelSet fills and VxFreeGaussKernelSet empties.
 * SmoothWithKernel then mirrors and normalises that half-kernel, blurs the rows into a scratch
 * plane and blurs the columns into dst. VxPyrBlur_32f and VxPyrBlurScratch_32f look up a list of
 * box widths by mode and level and run VxBoxBlurPass_32f back and forth between src and a scratch
 * image. Each box pass keeps running column sums down the rows and running sums along each row,
 * several rows at a time, with an AVX2 form that holds eight rows in vector lanes.
 */
#include "image/vx_scale_space.h"

#include <cmath>
#include <cstring>

#include "image/vx_alloc.h"
#include "image/vx_block.h"
#include "image/vx_isa.h"
#include "image/vx_log.h"
#include "image/vx_numeric.h"

#if VX_ISA_X86
#include <immintrin.h>
#endif

namespace {

// 1/n rounded to six decimals; entry 0 is 0. The box pass multiplies a window sum by the entry of
// its sample count.
constexpr int32_t kRecipCount = 90;
// Only entries up to (2r + 1)^2 are read, and VxBoxBlurPass_32f rejects any r whose full window
// would reach kRecipCount. For r = 1 the counts run from 4 (a corner with 2 x 2 samples) to 9.
constexpr float kRecip[kRecipCount] = {
    0.0f,      1.0f,      0.5f,      0.333333f, 0.25f,     0.2f,      0.166667f, 0.142857f, 0.125f,    0.111111f,
    0.1f,      0.090909f, 0.083333f, 0.076923f, 0.071429f, 0.066667f, 0.0625f,   0.058824f, 0.055556f, 0.052632f,
    0.05f,     0.047619f, 0.045455f, 0.043478f, 0.041667f, 0.04f,     0.038462f, 0.037037f, 0.035714f, 0.034483f,
    0.033333f, 0.032258f, 0.03125f,  0.030303f, 0.029412f, 0.028571f, 0.027778f, 0.027027f, 0.026316f, 0.025641f,
    0.025f,    0.02439f,  0.02381f,  0.023256f, 0.022727f, 0.022222f, 0.021739f, 0.021277f, 0.020833f, 0.020408f,
    0.02f,     0.019608f, 0.019231f, 0.018868f, 0.018519f, 0.018182f, 0.017857f, 0.017544f, 0.017241f, 0.016949f,
    0.016667f, 0.016393f, 0.016129f, 0.015873f, 0.015625f, 0.015385f, 0.015152f, 0.014925f, 0.014706f, 0.014493f,
    0.014286f, 0.014085f, 0.013889f, 0.013699f, 0.013514f, 0.013333f, 0.013158f, 0.012987f, 0.012821f, 0.012658f,
    0.0125f,   0.012346f, 0.012195f, 0.012048f, 0.011905f, 0.011765f, 0.011628f, 0.011494f, 0.011364f, 0.011236f,
};

// Box cascades per level 0..7 (levels 6 and 7: no passes).
struct Cascade {
  // How many of widths are applied, 0 to 4. A width k gives the radius k >> 1, so 3 averages 3 x 3
  // samples and 5 averages 5 x 5.
  int32_t passes;
  uint16_t widths[4];
};
// Used for mode 0; kCascadeMode16 serves mode 16 and kCascadeOther any other mode, all indexed by
// level. With no passes the image is copied unchanged.
constexpr Cascade kCascadeMode0[VX_PYR_MAX_LEVEL + 1] = {
    {4, {3, 3, 3, 3}}, {4, {3, 3, 3, 5}}, {3, {3, 3, 5}}, {3, {3, 3, 5}},
    {3, {3, 3, 5}},    {3, {3, 3, 5}},    {0, {}},        {0, {}},
};
constexpr Cascade kCascadeMode16[VX_PYR_MAX_LEVEL + 1] = {
    {0, {}}, {4, {3, 3, 3, 5}}, {3, {3, 3, 5}}, {3, {3, 3, 5}}, {3, {3, 3, 5}}, {0, {}}, {0, {}}, {0, {}},
};
constexpr Cascade kCascadeOther[VX_PYR_MAX_LEVEL + 1] = {
    {4, {3, 3, 3, 3}}, {3, {3, 3, 3}}, {3, {3, 3, 3}}, {3, {3, 3, 5}}, {3, {3, 3, 5}}, {3, {3, 3, 5}}, {0, {}}, {0, {}},
};

// Built-in Gaussian half-kernels of levels 0..5: exp(-d^2 / (2 sigma_l^2)) for d = 0..9, computed
// in double and stored as float, with sigma_0 = sqrt(1.6^2 - 1) and
// sigma_l = 1.6 * 2^((l-1)/3) * sqrt(2^(2/3) - 1).
constexpr int32_t kSmoothLevels = 6;
// Kernel size per level. Its half-width (size - 1) / 2 is at most 9, so the ten entries of each
// half-kernel cover every tap.
constexpr uint16_t kSmoothSizes[kSmoothLevels] = {9, 9, 11, 13, 15, 19};
constexpr float kSmoothHalfKernels[kSmoothLevels][10] = {
    {1.0f, 0.725776732f, 0.277467549f, 0.0558762774f, 0.00592718925f, 0.00033118928f, 9.74787235e-06f, 1.51129584e-07f,
     1.23422761e-09f, 5.30942044e-12f},
    {1.0f, 0.717126667f, 0.264474303f, 0.0501606055f, 0.00489253365f, 0.000245412462f, 6.33069112e-06f, 8.39841547e-08f,
     5.72974557e-10f, 2.01031921e-12f},
    {1.0f, 0.811019123f, 0.432637721f, 0.151802823f, 0.0350346304f, 0.00531835575f, 0.00053103047f, 3.48757567e-05f,
     1.50657263e-06f, 4.28073861e-08f},
    {1.0f, 0.876381457f, 0.589892268f, 0.304957002f, 0.121085152f, 0.0369257666f, 0.00864877366f, 0.0015558434f,
     0.000214962929f, 2.28111749e-05f},
    {1.0f, 0.920235455f, 0.717126667f, 0.473250091f, 0.264474303f, 0.125162482f, 0.0501606055f, 0.0170235187f,
     0.00489253365f, 0.00119073817f},
    {1.0f, 0.948981583f, 0.811019123f, 0.624194562f, 0.432637721f, 0.270050108f, 0.151802823f, 0.0768477097f,
     0.0350346304f, 0.0143839996f},
};

// The generated kernel set.
struct GaussKernelSet {
  uint32_t count = 0;
  uint16_t* sizes = nullptr;
  float** halfKernels = nullptr;
};
// Shared by VxInitGaussKernelSet (which frees any earlier set before filling it),
// VxGaussianSmoothSet (which reads it) and VxFreeGaussKernelSet (which empties it). A level at or
// beyond count is refused.
GaussKernelSet g_kernelSet;

// True only for two DEPTH_32F images with the same width, height and row stride whose rows VxRows
// yields. One byte count and one row layout then serve both.
bool SameFloatImages(const VxImage* a, const VxImage* b) {
  return a->depth == DEPTH_32F && b->depth == DEPTH_32F && a->width == b->width && a->height == b->height &&
         a->widthStep == b->widthStep && VxRows<const float>(a).ok() && VxRows<const float>(b).ok();
}

// Copies widthStep * height bytes, row padding included. Nothing is done when both images share a
// buffer, as when dst is src.
void CopyPixels(const VxImage* from, VxImage* to) {
  if (from->imageData != to->imageData)
    std::memcpy(to->imageData, from->imageData, static_cast<size_t>(from->widthStep) * from->height);
}

// The separable blur of VxGaussianSmooth with a kernel of size taps from its half-kernel.
int32_t SmoothWithKernel(const VxImage* src, VxImage* dst, int32_t size, const float* half) {
  if (src == nullptr || dst == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxGaussianSmooth...(src == NULL) || (dst == NULL)\n");
    return -1;
  }
  // An unknown level reaches this point with size 0 and a null half-kernel, and is refused here. A
  // generated size of 1 is refused here too.
  if (size < 3) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxGaussianSmooth...ksize < 3\n");
    return -1;
  }
  if (!SameFloatImages(src, dst)) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxGaussianSmooth...image size or depth error\n");
    return -1;
  }
  const int32_t width = src->width;
  const int32_t height = src->height;
  // Half-width of the kernel: size 9 gives h = 4, so output x uses taps x - 4 .. x + 4.
  const int32_t h = (size - 1) / 2;

  // Each failed take logs and returns -1 before any pixel of dst is written.
  VxBlocks blocks;
  auto* kernel = blocks.Take<float>(size);
  if (kernel == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxGaussianSmooth...pKernel == NULL\n");
    return -1;
  }
  auto* plane = blocks.Take<float>(VxPlaneCount(width, height));
  if (plane == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxGaussianSmooth...pImg == NULL\n");
    return -1;
  }
  auto* acc = blocks.Take<float>(width);
  if (acc == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxGaussianSmooth...pTemp == NULL\n");
    return -1;
  }

  float sum = 0.0f;
  for (int32_t i = 0; i < size; ++i) {
    // Mirrors the half-kernel around the centre: for size 9 the kernel is half[4], half[3], ...,
    // half[0], ..., half[4].
    kernel[i] = half[i < h ? h - i : i - h];
    sum += kernel[i];
  }
  // Normalising to a sum of 1 lets interior outputs use the plain weighted sum. A sum near zero
  // leaves the weights as they are.
  if (std::fabs(sum) > 1e-10f)
    for (int32_t i = 0; i < size; ++i) kernel[i] /= sum;

  // Horizontal pass: the whole kernel inside, only the taps inside the row near its ends.
  for (int32_t y = 0; y < height; ++y) {
    const float* in = VxRows<float>(src)[y];
    float* out = plane + int64_t{y} * width;
    for (int32_t x = 0; x < width; ++x) {
      float s = 0.0f;
      if (x >= h && x < width - h) {
        for (int32_t t = 0; t < size; ++t) s += kernel[t] * in[x - h + t];
        out[x] = s;
        continue;
      }
      // Near an end the missing taps are dropped and the sum is divided by the weight that
      // remains. At x = 0 with h = 4 only taps 4..8 count, so the output is a weighted mean of
      // columns 0..4.
      float used = 0.0f;
      for (int32_t t = 0; t < size; ++t) {
        const int32_t xx = x - h + t;
        if (xx < 0 || xx >= width) continue;
        s += kernel[t] * in[xx];
        used += kernel[t];
      }
      if (std::fabs(used) > 1e-10f) out[x] = s / used;
    }
  }
  // Vertical pass: the rows inside, the accumulated row times 1 / (weight used).
  for (int32_t y = 0; y < height; ++y) {
    // Whole rows of the plane are summed into acc, skipping rows outside the image, so the top and
    // bottom rows are renormalised like the row ends.
    for (int32_t x = 0; x < width; ++x) acc[x] = 0.0f;
    float used = 0.0f;
    for (int32_t t = 0; t < size; ++t) {
      const int32_t yy = y - h + t;
      if (yy < 0 || yy >= height) continue;
      const float* in = plane + int64_t{yy} * width;
      for (int32_t x = 0; x < width; ++x) acc[x] += kernel[t] * in[x];
      used += kernel[t];
    }
    // One reciprocal per output row; for interior rows used is 1 up to rounding.
    const float scale = 1.0f / used;
    float* out = VxRows<float>(dst)[y];
    for (int32_t x = 0; x < width; ++x) out[x] = acc[x] * scale;
  }

  return 0;
}

// The box pass runs the horizontal sums of this many rows side by side: each row's running sum
// is a chain of dependent float additions, and independent chains overlap.
constexpr int32_t kRowsAtOnce = 4;
constexpr int32_t kMaxLines = 8;  // column-sum lines of either form

// Width, height and box radius r, shared by the column-sum and row-mean steps.
struct BoxPassShape {
  int32_t width;
  int32_t height;
  int32_t r;
};

// Column sums of row y from those of row y - 1 (next may be prev): the row y + r enters and the
// row y - r - 1 leaves, as c = c + (entering - leaving), or one of them alone near the ends.
void NextColumnSums(const VxImage* src, const BoxPassShape& shape, int32_t y, const float* prev, float* next) {
  // The column sums of row y cover source rows max(0, y - r) .. min(height - 1, y + r). Stepping
  // to y brings in row y + r unless it lies past the bottom, and drops row y - r - 1 unless it
  // lies above the top.
  const float* entering = y + shape.r < shape.height ? VxRows<float>(src)[y + shape.r] : nullptr;
  const float* leaving = y - shape.r - 1 >= 0 ? VxRows<float>(src)[y - shape.r - 1] : nullptr;
  if (entering != nullptr && leaving != nullptr) {
    for (int32_t x = 0; x < shape.width; ++x) next[x] = prev[x] + (entering[x] - leaving[x]);
  } else if (entering != nullptr) {
    for (int32_t x = 0; x < shape.width; ++x) next[x] = prev[x] + entering[x];
  } else if (leaving != nullptr) {
    for (int32_t x = 0; x < shape.width; ++x) next[x] = prev[x] - leaving[x];
  } else if (next != prev) {
    for (int32_t x = 0; x < shape.width; ++x) next[x] = prev[x];
  }
}

// The outputs of rows y .. y+G-1 from their column sums: along each row s starts with column
// sums 0..r and then takes s = s + (entering - leaving); the output is s times the reciprocal of
// the sample count (the row's count times the columns inside).
template <int32_t G>
void RowMeans(VxImage* dst, const BoxPassShape& shape, int32_t y, float* const* colSum) {
  const int32_t width = shape.width;
  const int32_t r = shape.r;
  float s[G];
  int32_t rowCount[G];
  int32_t count[G];
  float* out[G];
  for (int32_t j = 0; j < G; ++j) {
    const int32_t row = y + j;
    // lo and hi clamp the vertical window, so rowCount is the number of source rows in this row's
    // column sums. With r = 1 that is 2 for the first and last rows and 3 elsewhere.
    const int32_t lo = row - r < 0 ? 0 : row - r;
    const int32_t hi = row + r >= shape.height ? shape.height - 1 : row + r;
    rowCount[j] = hi - lo + 1;
    // Column 0's window spans columns 0..r, which is r + 1 columns. With r = 1 on row 0 that makes
    // 2 x 2 = 4 samples, and kRecip[4] = 0.25.
    count[j] = rowCount[j] * (r + 1);
    out[j] = VxRows<float>(dst)[row];
    s[j] = colSum[j][0];
    for (int32_t x = 1; x <= r; ++x) s[j] += colSum[j][x];
    out[j][0] = s[j] * kRecip[count[j]];
  }
  // Left edge: each step adds column x + r, so the count grows by rowCount until the window holds
  // 2r + 1 columns.
  for (int32_t x = 1; x <= r; ++x) {
    for (int32_t j = 0; j < G; ++j) {
      s[j] += colSum[j][x + r];
      count[j] += rowCount[j];
      out[j][x] = s[j] * kRecip[count[j]];
    }
  }
  // Interior: the full window slides and count stays fixed, which lets the AVX2 form use one
  // reciprocal here.
  for (int32_t x = r + 1; x < width - r; ++x) {
    for (int32_t j = 0; j < G; ++j) {
      s[j] = s[j] + (colSum[j][x + r] - colSum[j][x - r - 1]);
      out[j][x] = s[j] * kRecip[count[j]];
    }
  }
  // Right edge: each step removes the leaving column and shrinks the count by rowCount, back to
  // rowCount * (r + 1) at the last column.
  for (int32_t x = width - r; x < width; ++x) {
    for (int32_t j = 0; j < G; ++j) {
      s[j] -= colSum[j][x - r - 1];
      count[j] -= rowCount[j];
      out[j][x] = s[j] * kRecip[count[j]];
    }
  }
}

#if VX_ISA_X86
// The AVX2 form of the box pass runs this many rows side by side, one row a vector lane: the
// column sums are turned so that a row's sums lie in one lane, and each lane takes the same
// additions in the same order as RowMeans.
constexpr int32_t kWideRows = 8;
static_assert(kWideRows <= kMaxLines);

// Transposes an 8 x 8 block of floats held one row per vector. Afterwards v[k] holds element k of
// every former v[j], in order j = 0..7.
[[gnu::target("avx2")]] inline void Transpose8x8(__m256 v[8]) {
  const __m256 t0 = _mm256_unpacklo_ps(v[0], v[1]), t1 = _mm256_unpackhi_ps(v[0], v[1]);
  const __m256 t2 = _mm256_unpacklo_ps(v[2], v[3]), t3 = _mm256_unpackhi_ps(v[2], v[3]);
  const __m256 t4 = _mm256_unpacklo_ps(v[4], v[5]), t5 = _mm256_unpackhi_ps(v[4], v[5]);
  const __m256 t6 = _mm256_unpacklo_ps(v[6], v[7]), t7 = _mm256_unpackhi_ps(v[6], v[7]);
  const __m256 s0 = _mm256_shuffle_ps(t0, t2, 0x44), s1 = _mm256_shuffle_ps(t0, t2, 0xEE);
  const __m256 s2 = _mm256_shuffle_ps(t1, t3, 0x44), s3 = _mm256_shuffle_ps(t1, t3, 0xEE);
  const __m256 s4 = _mm256_shuffle_ps(t4, t6, 0x44), s5 = _mm256_shuffle_ps(t4, t6, 0xEE);
  const __m256 s6 = _mm256_shuffle_ps(t5, t7, 0x44), s7 = _mm256_shuffle_ps(t5, t7, 0xEE);
  v[0] = _mm256_permute2f128_ps(s0, s4, 0x20);
  v[1] = _mm256_permute2f128_ps(s1, s5, 0x20);
  v[2] = _mm256_permute2f128_ps(s2, s6, 0x20);
  v[3] = _mm256_permute2f128_ps(s3, s7, 0x20);
  v[4] = _mm256_permute2f128_ps(s0, s4, 0x31);
  v[5] = _mm256_permute2f128_ps(s1, s5, 0x31);
  v[6] = _mm256_permute2f128_ps(s2, s6, 0x31);
  v[7] = _mm256_permute2f128_ps(s3, s7, 0x31);
}

// RowMeans<kWideRows> with the rows in vector lanes. turned holds 2 * kWideRows * width floats:
// the column sums by column (column x at turned[8 x]), then the outputs the same way.
[[gnu::target("avx2")]] void RowMeansAvx2(VxImage* dst, const BoxPassShape& shape, int32_t y, float* const* colSum,
                                          float* turned) {
  const int32_t width = shape.width;
  const int32_t r = shape.r;
  float* sums = turned;
  // sums and outs each take kWideRows * width floats of the area that VxBoxBlurPass_32f reserves
  // after the eight column-sum lines.
  float* outs = turned + int64_t{kWideRows} * width;
  int32_t x = 0;
  // Full tiles of eight columns are turned with one transpose each, and the leftover columns are
  // copied one float at a time below. Either way sums[8x + j] = colSum[j][x] for every x.
  for (; x + kWideRows <= width; x += kWideRows) {
    __m256 v[kWideRows];
    for (int32_t j = 0; j < kWideRows; ++j) v[j] = _mm256_loadu_ps(colSum[j] + x);
    Transpose8x8(v);
    for (int32_t k = 0; k < kWideRows; ++k) _mm256_storeu_ps(sums + int64_t{x + k} * kWideRows, v[k]);
  }
  for (; x < width; ++x)
    for (int32_t j = 0; j < kWideRows; ++j) sums[int64_t{x} * kWideRows + j] = colSum[j][x];
  alignas(32) int32_t rowCounts[kWideRows];
  for (int32_t j = 0; j < kWideRows; ++j) {
    const int32_t row = y + j;
    const int32_t lo = row - r < 0 ? 0 : row - r;
    const int32_t hi = row + r >= shape.height ? shape.height - 1 : row + r;
    rowCounts[j] = hi - lo + 1;
  }
  // The count is kept per lane because rows near the top and bottom of the image have shorter
  // vertical windows than the rows between.
  const __m256i rowCount = _mm256_load_si256(reinterpret_cast<const __m256i*>(rowCounts));
  __m256i count = _mm256_mullo_epi32(rowCount, _mm256_set1_epi32(r + 1));
  auto at = [sums](int32_t col) { return sums + int64_t{col} * kWideRows; };
  auto out = [outs](int32_t col) { return outs + int64_t{col} * kWideRows; };
  __m256 s = _mm256_loadu_ps(at(0));
  for (x = 1; x <= r; ++x) s = _mm256_add_ps(s, _mm256_loadu_ps(at(x)));
  // The gather reads kRecip[count] for each lane. The counts stay below kRecipCount because of the
  // size check in VxBoxBlurPass_32f.
  _mm256_storeu_ps(out(0), _mm256_mul_ps(s, _mm256_i32gather_ps(kRecip, count, 4)));
  for (x = 1; x <= r; ++x) {
    s = _mm256_add_ps(s, _mm256_loadu_ps(at(x + r)));
    count = _mm256_add_epi32(count, rowCount);
    _mm256_storeu_ps(out(x), _mm256_mul_ps(s, _mm256_i32gather_ps(kRecip, count, 4)));
  }
  // In the interior the counts no longer change, so one gather serves all interior columns.
  const __m256 inner = _mm256_i32gather_ps(kRecip, count, 4);
  for (x = r + 1; x < width - r; ++x) {
    s = _mm256_add_ps(s, _mm256_sub_ps(_mm256_loadu_ps(at(x + r)), _mm256_loadu_ps(at(x - r - 1))));
    _mm256_storeu_ps(out(x), _mm256_mul_ps(s, inner));
  }
  for (x = width - r; x < width; ++x) {
    s = _mm256_sub_ps(s, _mm256_loadu_ps(at(x - r - 1)));
    count = _mm256_sub_epi32(count, rowCount);
    _mm256_storeu_ps(out(x), _mm256_mul_ps(s, _mm256_i32gather_ps(kRecip, count, 4)));
  }
  float* rows[kWideRows];
  for (int32_t j = 0; j < kWideRows; ++j) rows[j] = VxRows<float>(dst)[y + j];
  // The outputs are turned back tile by tile and stored into the eight destination rows. Columns
  // past the last full tile are written one by one.
  for (x = 0; x + kWideRows <= width; x += kWideRows) {
    __m256 v[kWideRows];
    for (int32_t k = 0; k < kWideRows; ++k) v[k] = _mm256_loadu_ps(out(x + k));
    Transpose8x8(v);
    for (int32_t j = 0; j < kWideRows; ++j) _mm256_storeu_ps(rows[j] + x, v[j]);
  }
  for (; x < width; ++x)
    for (int32_t j = 0; j < kWideRows; ++j) rows[j][x] = out(x)[j];
}
#endif
}  // namespace

// Returns 1 on success and 0 on failure. dst needs pixels of its own, because the pass keeps
// reading src rows while it writes dst rows.
uint8_t VxBoxBlurPass_32f(const VxImage* src, VxImage* dst, uint16_t k) {
  if (src == nullptr || dst == nullptr || !SameFloatImages(src, dst) || src->imageData == dst->imageData) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxBoxBlurPass_32f...image error\n");
    return 0;
  }
  // A k of 0 or 1 means radius 0, an identity, so the pixels are only copied.
  if (k < 2) {
    CopyPixels(src, dst);
    return 1;
  }
  const int32_t width = src->width;
  const int32_t height = src->height;
  // An even k acts as the next odd width: 4 and 5 both give r = 2, a 5 x 5 window.
  const int32_t r = k >> 1;
  // The column-sum byte count is 16 bits; the windows must fit inside the image; every count must
  // have its reciprocal.
  if (width >= 16384 || height > 65535 || width <= 2 * r || height <= 2 * r ||
      (2 * r + 1) * (2 * r + 1) >= kRecipCount) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxBoxBlurPass_32f...image size error\n");
    return 0;
  }
  // The column sums of kRowsAtOnce (or, in the AVX2 form, kWideRows) consecutive rows, one line
  // each, and the AVX2 form's turned sums and outputs.
#if VX_ISA_X86
  const bool wide = vx_detail::UseAvx2() && height >= kWideRows;
  // The AVX2 form needs at least kWideRows rows and handles whole blocks of eight. The rows after
  // the last block go through the scalar loops below.
  const int32_t lines = wide ? kWideRows : kRowsAtOnce;
  const int32_t extra = wide ? 2 * kWideRows : 0;
#else
  const int32_t lines = kRowsAtOnce;
  const int32_t extra = 0;
#endif
  VxBlocks blocks;
  // One allocation holds the column-sum lines and, in the AVX2 form, 2 * kWideRows more lines for
  // the turned sums and outputs. A failed allocation returns 0 with no log line.
  auto* colSums = blocks.Take<float>(int64_t{lines + extra} * width);
  if (colSums == nullptr) return 0;

  const BoxPassShape shape{width, height, r};
  float* line[kMaxLines];
  for (int32_t j = 0; j < lines; ++j) line[j] = colSums + int64_t{j} * width;
  // Row 0's column sums: rows 0..r.
  const float* first = VxRows<float>(src)[0];
  // Row 0's window has no rows above it, so its column sums are rows 0..r. The size check
  // guarantees height > r.
  for (int32_t x = 0; x < width; ++x) line[0][x] = first[x];
  for (int32_t y = 1; y <= r; ++y) {
    const float* in = VxRows<float>(src)[y];
    for (int32_t x = 0; x < width; ++x) line[0][x] += in[x];
  }
  // Each block's column sums follow from those of the row above it (latest).
  int32_t y = 0;
  // Each block's line[0] is stepped from latest, the last line of the previous block. The first
  // block starts from the sums just built.
  float* latest = line[0];
#if VX_ISA_X86
  if (wide) {
    for (; y + kWideRows <= height; y += kWideRows) {
      vx_detail::RunAvx2Form([&] {
        if (y > 0) NextColumnSums(src, shape, y, latest, line[0]);
        for (int32_t j = 1; j < kWideRows; ++j) NextColumnSums(src, shape, y + j, line[j - 1], line[j]);
      });
      RowMeansAvx2(dst, shape, y, line, colSums + int64_t{kWideRows} * width);
      latest = line[kWideRows - 1];
    }
  }
#endif
  for (; y + kRowsAtOnce <= height; y += kRowsAtOnce) {
    if (y > 0) NextColumnSums(src, shape, y, latest, line[0]);
    for (int32_t j = 1; j < kRowsAtOnce; ++j) NextColumnSums(src, shape, y + j, line[j - 1], line[j]);
    RowMeans<kRowsAtOnce>(dst, shape, y, line);
    latest = line[kRowsAtOnce - 1];
  }
  // The rows left over, one by one, from the latest column sums.
  for (; y < height; ++y) {
    // The leftover rows update latest in place, which NextColumnSums allows, and RowMeans<1> reads
    // that single line.
    if (y > 0) NextColumnSums(src, shape, y, latest, latest);
    RowMeans<1>(dst, shape, y, &latest);
  }
  return 1;
}

// Creates a scratch image with src's size and depth for VxPyrBlurScratch_32f, and returns 0 when
// that image cannot be made.
uint8_t VxPyrBlur_32f(VxImage* src, VxImage* dst, uint16_t level, uint8_t mode) {
  if (src == nullptr || dst == nullptr || !SameFloatImages(src, dst) || level > VX_PYR_MAX_LEVEL) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxPyrBlur_32f...image or level error\n");
    return 0;
  }
  const VxSize size{src->height, src->width};
  VxImageHolder scratch(VxCreateImage(&size, src->depth));
  if (!scratch) return 0;
  return VxPyrBlurScratch_32f(src, dst, level, mode, scratch.get());
}

// Runs the level's box passes alternately from src into scratch and back, so src ends up blurred
// as well, then copies the final image to dst. scratch must have src's layout and pixels separate
// from both src and dst.
uint8_t VxPyrBlurScratch_32f(VxImage* src, VxImage* dst, uint16_t level, uint8_t mode, VxImage* scratch) {
  if (src == nullptr || dst == nullptr || scratch == nullptr || !SameFloatImages(src, dst) ||
      !SameFloatImages(src, scratch) || scratch->imageData == src->imageData || scratch->imageData == dst->imageData ||
      level > VX_PYR_MAX_LEVEL) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxPyrBlur_32f...image or level error\n");
    return 0;
  }
  const Cascade& cascade = mode == 0 ? kCascadeMode0[level] : mode == 16 ? kCascadeMode16[level] : kCascadeOther[level];
  bool ok = true;
  int32_t j = 0;
  // Each pair of passes returns the result to src. Mode 0 at level 0 runs widths 3 and 3 into src,
  // then 3 and 3 again.
  for (; ok && j + 1 < cascade.passes; j += 2) {
    ok = VxBoxBlurPass_32f(src, scratch, cascade.widths[j]) != 0 &&
         VxBoxBlurPass_32f(scratch, src, cascade.widths[j + 1]) != 0;
  }
  // An odd pass count ends with one more pass into scratch. Mode 0 at level 2 runs 3 and 3 back
  // into src, then 5 into scratch, and scratch is copied to dst.
  const bool odd = cascade.passes % 2 != 0;
  if (ok && odd) ok = VxBoxBlurPass_32f(src, scratch, cascade.widths[cascade.passes - 1]) != 0;
  // With no passes, src is copied as it is; when dst is src the copy is skipped. A failed pass
  // returns 0 with dst unwritten but src possibly already changed.
  if (ok) CopyPixels(odd ? scratch : src, dst);
  return ok ? 1 : 0;
}

// Computes dst = b - a over a's buffer as one flat array of imageSize / 4 floats, row padding
// included. b and dst must be at least as large as a.
void VxSubImage_32f(const VxImage* a, const VxImage* b, VxImage* dst) {
  if (a == nullptr || b == nullptr || dst == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxSubImage_32f...(a == NULL) || (b == NULL) || (dst == NULL)\n");
    return;
  }
  if (a->imageData == nullptr || b->imageData == nullptr || dst->imageData == nullptr || b->imageSize < a->imageSize ||
      dst->imageSize < a->imageSize) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxSubImage_32f...image size error\n");
    return;
  }
  const auto* pa = reinterpret_cast<const float*>(a->imageData);
  const auto* pb = reinterpret_cast<const float*>(b->imageData);
  auto* out = reinterpret_cast<float*>(dst->imageData);
  // imageSize is taken as a byte count at four bytes per float, so any remainder below four bytes
  // is left alone.
  const int32_t count = a->imageSize / 4;
  for (int32_t i = 0; i < count; ++i) out[i] = pb[i] - pa[i];
}

int32_t VxGaussianSmooth(const VxImage* src, VxImage* dst, int32_t level) {
  // Levels 0..5 use the built-in kernels. Any other level gives size 0, which SmoothWithKernel
  // refuses with -1.
  const bool known = level >= 0 && level < kSmoothLevels;
  return SmoothWithKernel(src, dst, known ? kSmoothSizes[level] : 0, known ? kSmoothHalfKernels[level] : nullptr);
}

int32_t VxGaussianSmoothSet(const VxImage* src, VxImage* dst, int32_t level) {
  // Before VxInitGaussKernelSet succeeds, count is 0 and every level is refused.
  const bool known = level >= 0 && static_cast<uint32_t>(level) < g_kernelSet.count;
  return SmoothWithKernel(src, dst, known ? g_kernelSet.sizes[level] : 0,
                          known ? g_kernelSet.halfKernels[level] : nullptr);
}

// Builds n half-kernels into g_kernelSet. Returns 0 on success; -1 for n outside
// 4..VX_GAUSS_KERNEL_SET_MAX or a sigma not above zero (NaN fails !(x > 0)); and -2 when memory
// runs out.
int32_t VxInitGaussKernelSet(uint8_t doubled, uint32_t n, float sigma, float sigma0) {
  if (n < 4 || n > VX_GAUSS_KERNEL_SET_MAX || !(sigma > 0) || !(sigma0 > 0)) return -1;
  VxFreeGaussKernelSet();
  // k is the sigma ratio between neighbouring levels, 2^(1/(n - 3)). For example, n = 6 gives
  // 2^(1/3), about 1.26, so every three steps double sigma.
  const float k = std::pow(2.0f, 1.0f / static_cast<float>(n - 3));
  const int64_t pointerBytes = int64_t{n} * static_cast<int64_t>(sizeof(float*));
  if (pointerBytes > INT32_MAX) return -2;
  g_kernelSet.sizes = reinterpret_cast<uint16_t*>(VxSafeAlloc(static_cast<int32_t>(n * sizeof(uint16_t))));
  g_kernelSet.halfKernels = reinterpret_cast<float**>(VxSafeAlloc(static_cast<int32_t>(pointerBytes)));
  g_kernelSet.count = n;
  if (g_kernelSet.sizes == nullptr || g_kernelSet.halfKernels == nullptr) {
    VxFreeGaussKernelSet();
    return -2;
  }
  // Level 0 takes the blur still needed on top of sigma0 (or 2 * sigma0 when doubled, since (2
  // sigma0)^2 = 4 sigma0^2) to reach sigma. For example, sigma = 1.6 and sigma0 = 0.5 give
  // sqrt(2.56 - 0.25), about 1.52.
  float s = std::sqrt(sigma * sigma - (doubled != 0 ? 4.0f * sigma0 * sigma0 : sigma0 * sigma0));
  for (uint32_t i = 0; i < n; ++i) {
    // From level 1 on, s is the blur that takes sigma * k^(i-1) to sigma * k^i. That is sigma *
    // sqrt(k^2 - 1) at i = 1, multiplied by k at each further level.
    if (i == 1) s = sigma * std::sqrt(k * k - 1.0f);
    if (i >= 2) s = s * k;
    // A sigma not above sigma0 makes s NaN (or 0): the truncation gives INT32_MIN (or 1), size 1.
    const auto size = static_cast<uint16_t>(vx_cvtt_i32(6.0f * s + 1.0f) | 1);
    // Taps 0..size/2 from the centre are stored, so 11 taps need 6 values.
    const int32_t len = size / 2 + 1;
    auto* half = reinterpret_cast<float*>(VxSafeAlloc(len * static_cast<int32_t>(sizeof(float))));
    if (half == nullptr) {
      VxFreeGaussKernelSet();
      return -2;
    }
    half[0] = 1.0f;
    // Left unnormalised like the built-in table, as exp(-d^2 / (2 s^2)) computed in double;
    // SmoothWithKernel normalises after mirroring.
    for (int32_t d = 1; d < len; ++d) half[d] = static_cast<float>(std::exp(-0.5 * d * d / (double{s} * s)));
    g_kernelSet.sizes[i] = size;
    g_kernelSet.halfKernels[i] = half;
  }
  return 0;
}

// Frees each half-kernel, then the two tables, and resets the set to empty so that later
// VxGaussianSmoothSet calls refuse every level.
void VxFreeGaussKernelSet() {
  if (g_kernelSet.halfKernels != nullptr)
    for (uint32_t i = 0; i < g_kernelSet.count; ++i) VxSafeFree(g_kernelSet.halfKernels[i]);
  VxSafeFree(g_kernelSet.halfKernels);
  VxSafeFree(g_kernelSet.sizes);
  g_kernelSet = GaussKernelSet{};
}
