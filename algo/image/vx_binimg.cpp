#include "image/vx_binimg.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "image/vx_block.h"
#include "image/vx_border.h"
#include "image/vx_bmp.h"
#include "image/vx_isa.h"
#include "image/vx_local_stats.h"
#include "image/vx_log.h"
#include "image/vx_median.h"
#include "image/vx_numeric.h"

namespace {

constexpr int32_t kFail = 65535;
constexpr int32_t kFailPlanes = 65534;
constexpr int32_t kFailStats = 65533;

bool HasShape(const VxImage* image, int32_t rows, int32_t cols, uint32_t depth) {
  return image->height == rows && image->width == cols && image->depth == depth;
}

// Words of a binary image of n pixels.
uint16_t WordCount(int64_t n) { return static_cast<uint16_t>((n >> 6) + ((n & 63) != 0 ? 1 : 0)); }

// Mirror padding with the edge repeated of one image into another (both checked), samples of T.
template <class T>
void MirrorPadImage(const VxImage* src, int32_t py, int32_t px, VxImage* dst) {
  VxPadPlane(VxRows<const T>(src)[0], src->widthStep / static_cast<int32_t>(sizeof(T)), src->height, src->width,
             VxRows<T>(dst)[0], dst->widthStep / static_cast<int32_t>(sizeof(T)), {py, py, px, px},
             VxBorderRule::kMirror);
}

// A record whose rows hold whole samples of T where its header says.
template <class T>
bool SampleRows(const VxImage* image) {
  return VxRows<const T>(image).ok() && image->widthStep % static_cast<int32_t>(sizeof(T)) == 0;
}

// The two border fills; the messages name the 8-bit one or the float one.
template <class T>
int32_t BoundFill(const VxImage* src, uint16_t kh, uint16_t kw, VxImage** dst) {
  constexpr bool kByte = sizeof(T) == 1;
  constexpr uint32_t kDepth = kByte ? DEPTH_8U : DEPTH_32F;
  if (src == nullptr || dst == nullptr) return kFail;
  if (src->depth != kDepth) {
    if (kByte)
      VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxImgBoundFill_8u...DEPTH_8U != pSrc->depth\n");
    else
      VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxImgBoundFill_32f...DEPTH_32F != pSrc->depth\n");
    return kFail;
  }
  if (!SampleRows<T>(src)) return kFail;
  const int32_t py = kh >> 1;
  const int32_t px = kw >> 1;
  // The mirror takes its margin from the image itself: it cannot be wider than the image.
  if (py > src->height || px > src->width) {
    if (kByte)
      VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxImgBoundFill_8u...border larger than the image\n");
    else
      VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxImgBoundFill_32f...border larger than the image\n");
    return kFail;
  }
  const int32_t rows = src->height + 2 * py;
  const int32_t cols = src->width + 2 * px;
  VxImageHolder created;
  VxImage* out = *dst;
  if (out == nullptr) {
    const VxSize size{rows, cols};
    *created.out() = VxCreateImage(&size, kDepth);
    if (!created) {
      if (kByte)
        VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxImgBoundFill_8u...NULL == pRet\n");
      else
        VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxImgBoundFill_32f...pRet == NULL\n");
      return kFail;
    }
    out = created.get();
  } else if (!HasShape(out, rows, cols, kDepth) || !SampleRows<T>(out)) {
    if (kByte)
      VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxImgBoundFill_8u...input error\n");
    else
      VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxImgBoundFill_32f...input error\n");
    return kFail;
  }
  MirrorPadImage<T>(src, py, px, out);
  created.release();
  *dst = out;
  return 0;
}

// The extremes of len neighbouring entries, in place: entry x becomes the maximum (minimum) of
// entries x .. x + len - 1 for x = 0 .. n - len. Windows double (1, 2, 4, ...) and the last step
// joins two overlapping windows; each step reads entries ahead of the one it writes.
void RowWindowExtremes(float* mx, float* mn, int32_t n, int32_t len) {
  int32_t have = 1;
  while (have < len) {
    const int32_t step = 2 * have <= len ? have : len - have;
    const int32_t valid = n - have - step + 1;
    for (int32_t x = 0; x < valid; ++x) {
      mx[x] = mx[x + step] > mx[x] ? mx[x + step] : mx[x];
      mn[x] = mn[x + step] < mn[x] ? mn[x + step] : mn[x];
    }
    have += step;
  }
}

// Window extremes down the columns (van Herk / Gil-Werman): the padded rows fall into blocks of
// len rows; the window of rows y .. y + len - 1 is the suffix extreme of y's block from y on joined
// with the prefix extreme of the next block up to y + len - 1. work holds len + 2 rows of pw floats
// for each extreme: the suffixes of the current block, the running prefix, and the row handed to
// each(y, max, min) for the output rows y = 0 .. outRows - 1 in order.
template <class Each>
void ColumnWindowExtremes(const VxRows<const float>& src, int32_t pw, int32_t outRows, int32_t len, float* mxWork,
                          float* mnWork, Each each) {
  const auto row = [pw](float* plane, int64_t k) { return plane + static_cast<ptrdiff_t>(k * pw); };
  float* prefixMx = row(mxWork, len);
  float* prefixMn = row(mnWork, len);
  float* outMx = row(mxWork, len + 1);
  float* outMn = row(mnWork, len + 1);
  for (int32_t start = 0; start < outRows; start += len) {
    // Suffixes of rows start .. start + len - 1 (all inside the padded plane).
    std::memcpy(row(mxWork, len - 1), src[start + len - 1], sizeof(float) * static_cast<size_t>(pw));
    std::memcpy(row(mnWork, len - 1), src[start + len - 1], sizeof(float) * static_cast<size_t>(pw));
    for (int32_t k = len - 2; k >= 0; --k) {
      const float* in = src[start + k];
      const float* nextMx = row(mxWork, k + 1);
      const float* nextMn = row(mnWork, k + 1);
      float* mx = row(mxWork, k);
      float* mn = row(mnWork, k);
      for (int32_t x = 0; x < pw; ++x) {
        mx[x] = in[x] > nextMx[x] ? in[x] : nextMx[x];
        mn[x] = in[x] < nextMn[x] ? in[x] : nextMn[x];
      }
    }
    const int32_t end = start + len < outRows ? start + len : outRows;
    each(start, row(mxWork, 0), row(mnWork, 0));
    for (int32_t y = start + 1; y < end; ++y) {
      const float* in = src[y + len - 1];
      if (y == start + 1) {
        std::memcpy(prefixMx, in, sizeof(float) * static_cast<size_t>(pw));
        std::memcpy(prefixMn, in, sizeof(float) * static_cast<size_t>(pw));
      } else {
        for (int32_t x = 0; x < pw; ++x) {
          prefixMx[x] = in[x] > prefixMx[x] ? in[x] : prefixMx[x];
          prefixMn[x] = in[x] < prefixMn[x] ? in[x] : prefixMn[x];
        }
      }
      const float* sMx = row(mxWork, y - start);
      const float* sMn = row(mnWork, y - start);
      for (int32_t x = 0; x < pw; ++x) {
        outMx[x] = sMx[x] > prefixMx[x] ? sMx[x] : prefixMx[x];
        outMn[x] = sMn[x] < prefixMn[x] ? sMn[x] : prefixMn[x];
      }
      each(y, outMx, outMn);
    }
  }
}

// The local range normalisation of both forms. flatTest: keep v where the range is 1e-6 or
// less (VxQuantiImg, failures -1 with its messages); otherwise always divide (VxQuantiImg_v2,
// failures 65535 with the messages it shares with VxGaussImg).
//
// The window extremes are separable: the extremes down the padded columns over 2r + 1 rows, then
// along each row over 2r + 1 of those by doubling windows. For samples without NaN they are
// the values the rescanning running extremes of the earlier form found.
int32_t Quanti(const VxImage* src, int32_t r, VxImage** dst, bool flatTest) {
  const int32_t fail = flatTest ? -1 : kFail;
  if (src == nullptr || dst == nullptr || r < 0 || r > 32767) return fail;
  if (!VxRows<const float>(src).ok() || src->depth != DEPTH_32F) return fail;
  VxImageHolder created;
  VxImage* out = *dst;
  if (out == nullptr) {
    const VxSize size{src->height, src->width};
    *created.out() = VxCreateImage(&size, src->depth);
    if (!created) return fail;
    out = created.get();
  } else if (!HasShape(out, src->height, src->width, src->depth) || !VxRows<float>(out).ok()) {
    return fail;
  }
  VxImageHolder padded;
  if (VxImgBoundFill_32f(src, static_cast<uint16_t>(2 * r), static_cast<uint16_t>(2 * r), padded.out()) != 0) {
    if (flatTest)
      VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...VxImgBoundFill_32f != 0\n", "VxQuantiImg");
    else
      VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxGaussImg...VxImgBoundFill_32f != 0\n");
    return fail;
  }
  const VxRows<const float> p(padded.get());
  const int32_t pw = p.width();
  const int64_t cells = VxPlaneCount(pw, 2 * static_cast<int64_t>(r) + 3);
  VxBlocks blocks;
  float* colMax = blocks.Take<float>(cells);
  if (colMax == nullptr) {
    if (flatTest)
      VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...pBuffMax == NULL\n", "VxQuantiImg");
    else
      VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxGaussImg...pBuffMax == NULL\n");
    return fail;
  }
  float* colMin = blocks.Take<float>(cells);
  if (colMin == nullptr) {
    if (flatTest)
      VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...pBuffMin == NULL\n", "VxQuantiImg");
    else
      VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxGaussImg...pBuffMin == NULL\n");
    return fail;
  }
  const VxRows<float> o(out);
  const int32_t side = 2 * r;
  const int32_t width = src->width;
  vx_detail::RunOnBestIsa([&] {
    ColumnWindowExtremes(p, pw, src->height, side + 1, colMax, colMin, [&](int32_t y, float* mx, float* mn) {
      RowWindowExtremes(mx, mn, pw, side + 1);
      const float* in = p[y + r] + r;
      float* dstRow = o[y];
      if (flatTest) {
        // |range| > 1e-6 in double is |range| > 1e-6f in float: 1e-6f is the float just below 1e-6.
        for (int32_t x = 0; x < width; ++x) {
          const float v = in[x];
          const float range = mx[x] - mn[x];
          const float q = (v - mn[x]) / range;
          // A select by masks (the division is made for every sample, so the loop vectorises).
          const uint32_t wide = 0u - static_cast<uint32_t>(std::fabs(range) > 1e-6f);
          dstRow[x] = std::bit_cast<float>((std::bit_cast<uint32_t>(q) & wide) | (std::bit_cast<uint32_t>(v) & ~wide));
        }
      } else {
        for (int32_t x = 0; x < width; ++x) dstRow[x] = (in[x] - mn[x]) / (mx[x] - mn[x]);
      }
    });
  });
  created.release();
  *dst = out;
  return 0;
}

// Refuses an image with more pixels than a binary image of this form can index.
bool TooManyPixels(const VxImage* img, int64_t limit) {
  return img->width < 0 || img->height < 0 || static_cast<int64_t>(img->width) * img->height > limit;
}

// The word array a binarisation writes: the caller's, or a new one of n words held by own until
// it is handed out. Null when a new one is refused.
uint64_t* WordArray(uint64_t* given, uint16_t n, VxBlocks* own) {
  if (given != nullptr) return given;
  return own->Take<uint64_t>(n);
}

enum class Smoothing { kDone, kGaussFailed, kQuantiFailed };

// Gaussian smoothing (sigma 0.8), then range normalisation into *norm: VxQuantiImg over 11 x 11,
// or VxQuantiImg_v2 over 7 x 7. The smoothed image is released on every path.
Smoothing SmoothAndNormalise(const VxImage* img, bool v2, VxImageHolder* norm) {
  VxImageHolder smooth;
  if (VxGaussImg(img, 0.8f, smooth.out()) != 0) return Smoothing::kGaussFailed;
  const int32_t rc = v2 ? VxQuantiImg_v2(smooth.get(), 3, norm->out()) : VxQuantiImg(smooth.get(), 5, norm->out());
  return rc == 0 ? Smoothing::kDone : Smoothing::kQuantiFailed;
}

// Bit y * width + x (16-bit index) of every pixel: set where the normalised value exceeds 0.5,
// cleared elsewhere. 0; 65535 at a pixel past the array (bits written so far stay written).
int32_t ThresholdBits(const VxImage* norm, uint64_t* arr, uint16_t n) {
  const VxRows<const float> q(norm);
  const int64_t count = static_cast<int64_t>(norm->width) * norm->height;
  if (count == 0) return 0;
  if (((count - 1) >> 6) >= n) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxGenBinImg...VxSetBitValue != 0\n");
    return kFail;
  }
  // Each row in runs that share a word: the run's bits are gathered, then written over the run's
  // span of the word; bits outside the spans (past the last pixel) keep their values.
  const int32_t w = norm->width;
  vx_detail::RunOnBestIsa([&] {
    for (int32_t y = 0; y < norm->height; ++y) {
      const float* row = q[y];
      int64_t i = static_cast<int64_t>(y) * w;
      for (int32_t x = 0; x < w;) {
        const auto low = static_cast<int32_t>(i & 63);
        const int32_t take = std::min(64 - low, w - x);
        // The run's flags as bytes (a vector compare), packed eight at a time: with byte j of v
        // holding flag j (0 or 1), the top byte of v * 0x0102040810204080 holds flag j in bit j.
        uint8_t flags[64] = {};
        for (int32_t k = 0; k < take; ++k) flags[k] = row[x + k] > 0.5f ? 1 : 0;
        uint64_t packed = 0;
        for (int32_t g = 0; g < take; g += 8) {
          uint64_t v = 0;
          for (int32_t j = 0; j < 8; ++j) v |= uint64_t{flags[g + j]} << (8 * j);
          packed |= ((v * 0x0102040810204080ull) >> 56) << g;
        }
        const uint64_t set = packed << low;
        const uint64_t span = (take == 64 ? ~uint64_t{0} : (uint64_t{1} << take) - 1) << low;
        arr[i >> 6] = (arr[i >> 6] & ~span) | set;
        x += take;
        i += take;
      }
    }
  });
  return 0;
}

// The three working planes of N bytes of the local-threshold binarisation: A (packed copy of
// the image), B (its 3 x 3 median) and C (the flags).
struct ThresholdPlanes {
  VxBlocks blocks;
  uint8_t* a = nullptr;
  uint8_t* b = nullptr;
  uint8_t* c = nullptr;
  bool Allocate(int64_t n) {
    return (a = blocks.Take<uint8_t>(n)) != nullptr && (b = blocks.Take<uint8_t>(n)) != nullptr &&
           (c = blocks.Take<uint8_t>(n)) != nullptr;
  }
};

// Steps shared by VxGenBinImg_v2, its dump and the enhanced binarisation.
int32_t ThresholdFlags(const VxImage* img, ThresholdPlanes* planes) {
  return VxLocalThresholdFlags(img, planes->a, planes->b, planes->c);
}

VxImPrepareFn g_imPrepare = nullptr;

// VxGenBinImg (kPrep false) and VxGenBinImgPrep (kPrep true): the same steps, the latter on the
// enhanced image, normalised over 7 x 7 without the flatness test, into a cleared array. Each
// keeps its own messages.
template <bool kPrep>
int32_t Binarise(const VxImage* img, uint64_t** words, uint16_t* wordCount) {
  if (img == nullptr || words == nullptr || wordCount == nullptr || !VxRows<const uint8_t>(img).ok()) return kFail;
  if (TooManyPixels(img, 65535)) {
    *wordCount = 0;
    if (kPrep)
      VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxGenBinImg.........width * height > 65535\n");
    else
      VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxGenBinImg...width * height > 65535\n");
    return kFail;
  }
  const uint16_t n = WordCount(static_cast<int64_t>(img->width) * img->height);
  *wordCount = n;
  VxBlocks own;
  uint64_t* arr = WordArray(*words, n, &own);
  if (arr == nullptr) {
    if (kPrep)
      VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxGenBinImg.........pRet == NULL\n");
    else
      VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxGenBinImg...pRet == NULL\n");
    return kFail;
  }
  VxImageHolder enhanced;
  const VxImage* source = img;
  if (kPrep) {
    std::memset(arr, 0, sizeof(uint64_t) * n);
    const VxSize size{img->height, img->width};
    *enhanced.out() = VxCreateImage(&size, DEPTH_8U);
    if (!enhanced) {
      VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxCreateImage...tmp_u8 == NULL\n");
      return kFailPlanes;
    }
    if (g_imPrepare != nullptr) {
      g_imPrepare(img, enhanced.get());
    } else if (img->imageData != nullptr) {
      const int32_t bytes = std::min(img->imageSize, enhanced->imageSize);
      std::memcpy(enhanced->imageData, img->imageData, static_cast<size_t>(std::max(bytes, 0)));
    }
    source = enhanced.get();
  }
  VxImageHolder norm;
  switch (SmoothAndNormalise(source, kPrep, &norm)) {
    case Smoothing::kGaussFailed:
      if (kPrep)
        VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxGenBinImg.........VxGaussImg != 0\n");
      else
        VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxGenBinImg...VxGaussImg != 0\n");
      return kFail;
    case Smoothing::kQuantiFailed:
      if (kPrep)
        VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxGenBinImg.........VxQuantiImg != 0\n");
      else
        VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxGenBinImg...VxQuantiImg != 0\n");
      return kFail;
    case Smoothing::kDone: break;
  }
  if (ThresholdBits(norm.get(), arr, n) != 0) return kFail;
  own.Keep(arr);
  *words = arr;
  return 0;
}

#ifndef NDEBUG
// A file name joined to a folder must stay in it: no separators.
bool PlainName(const char* name) { return name[0] != '\0' && std::strpbrk(name, "/\\") == nullptr; }

// Formats a path into a 200-byte buffer; false when it does not fit.
template <class... A>
bool ComposePath(char (&path)[200], const char* format, A... args) {
  const int n = std::snprintf(path, sizeof path, format, args...);
  return n >= 0 && static_cast<size_t>(n) < sizeof path;
}
#endif

}  // namespace

int32_t VxGetBitValue(const uint64_t* arr, uint16_t index, uint16_t arrLen, uint8_t* value) {
  if (arr == nullptr || (index >> 6) >= arrLen) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxGetBitValue...!pArr || index >= arrLen\n");
    return kFail;
  }
  if (value == nullptr) return kFail;
  *value = static_cast<uint8_t>((arr[index >> 6] >> (index & 63)) & 1u);
  return 0;
}

int32_t VxSetBitValue(uint64_t* arr, uint16_t index, uint16_t arrLen, uint8_t value) {
  if (arr == nullptr || (index >> 6) >= arrLen) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxSetBitValue...!pArr || index >= arrLen\n");
    return kFail;
  }
  const uint64_t bit = uint64_t{1} << (index & 63);
  if (value != 0)
    arr[index >> 6] |= bit;
  else
    arr[index >> 6] &= ~bit;
  return 0;
}

int32_t VxReleaseBitImage(uint64_t** words) {
  if (words != nullptr && *words != nullptr) {
    VxSafeFree(*words);
    *words = nullptr;
  }
  return 0;
}

int32_t VxGenConvMask(const float* sigma, uint16_t* size, float** mask) {
  if (sigma == nullptr || size == nullptr || mask == nullptr) return kFail;
  const float s = *sigma;
  const float c = -1.0f / ((s + s) * s);
  const float six = 6.0f * s;
  const int32_t rounded = six >= 0.0f ? vx_cvtt_i32(six + 0.5f) : vx_cvtt_i32(six - 0.5f);
  const auto n = static_cast<uint16_t>(static_cast<uint16_t>(rounded) | 1u);
  *size = n;
  const int32_t r = n >> 1;
  VxSafeFree(*mask);
  *mask = nullptr;
  auto* m = reinterpret_cast<float*>(VxSafeAlloc(static_cast<int32_t>(n) * 4));
  if (m == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxGenConvMask...pTemp == NULL\n");
    return kFail;
  }
  m[r] = 1.0f;
  float sum = 1.0f;
  for (int32_t i = r + 1; i < n; ++i) {
    const auto d = static_cast<float>(i - r);
    const float w = std::exp(d * c * d);
    m[i] = w;
    sum = sum + (w + w);
  }
  const float inv = 1.0f / sum;
  m[r] = m[r] * inv;
  for (int32_t i = r + 1; i < n; ++i) {
    m[i] = inv * m[i];
    m[2 * r - i] = m[i];
  }
  *mask = m;
  return 0;
}

int32_t VxImgBoundFill_8u(const VxImage* src, uint16_t kh, uint16_t kw, VxImage** dst) {
  return BoundFill<uint8_t>(src, kh, kw, dst);
}

int32_t VxImgBoundFill_32f(const VxImage* src, uint16_t kh, uint16_t kw, VxImage** dst) {
  return BoundFill<float>(src, kh, kw, dst);
}

int32_t VxGenConvImg(const VxImage* padded, const uint16_t* size, const float* mask, VxImage** dst) {
  if (padded == nullptr || size == nullptr || mask == nullptr || dst == nullptr || !VxRows<const uint8_t>(padded).ok())
    return kFail;
  const int32_t r = *size >> 1;
  const int32_t rows = padded->height - 2 * r;
  const int32_t cols = padded->width - 2 * r;
  VxImageHolder created;
  VxImage* out = *dst;
  if (out == nullptr) {
    const VxSize outSize{rows, cols};
    *created.out() = VxCreateImage(&outSize, DEPTH_32F);
    if (!created) {
      VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxGenConvImg...pDstTemp == NULL\n");
      return kFail;
    }
    out = created.get();
  } else if (!HasShape(out, rows, cols, DEPTH_32F) || !VxRows<float>(out).ok()) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxGenConvImg...input error\n");
    return kFail;
  }
  const VxSize tempSize{padded->height, cols};
  VxImageHolder temp(VxCreateImage(&tempSize, DEPTH_32F));
  if (!temp) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxGenConvImg...pSrcTemp == NULL\n");
    return kFail;
  }
  const VxRows<const uint8_t> in8(padded);
  const VxRows<float> tmp(temp.get());
  const VxRows<float> o(out);
  // Each output is centre * mask[r], then + (pair sum) * mask[k] for k = 0 .. r-1, in that order;
  // the taps run outside the samples so that a row is one vector loop per tap.
  const float centre = mask[r];
  vx_detail::RunOnBestIsa([&] {
    for (int32_t y = 0; y < padded->height; ++y) {
      const uint8_t* in = in8[y];
      float* t = tmp[y];
      for (int32_t x = 0; x < cols; ++x) t[x] = static_cast<float>(in[x + r]) * centre;
      for (int32_t k = 0; k < r; ++k) {
        const float m = mask[k];
        const uint8_t* a = in + k;
        const uint8_t* b = in + 2 * r - k;
        for (int32_t x = 0; x < cols; ++x) t[x] = t[x] + static_cast<float>(a[x] + b[x]) * m;
      }
    }
    for (int32_t y = 0; y < rows; ++y) {
      float* d = o[y];
      const float* c = tmp[y + r];
      for (int32_t x = 0; x < cols; ++x) d[x] = c[x] * centre;
      for (int32_t k = 0; k < r; ++k) {
        const float m = mask[k];
        const float* a = tmp[y + 2 * r - k];
        const float* b = tmp[y + k];
        for (int32_t x = 0; x < cols; ++x) d[x] = d[x] + (a[x] + b[x]) * m;
      }
    }
  });
  created.release();
  *dst = out;
  return 0;
}

int32_t VxGaussImg(const VxImage* src, float sigma, VxImage** dst) {
  if (dst == nullptr) return kFail;
  float* mask = nullptr;
  uint16_t size = 0;
  if (VxGenConvMask(&sigma, &size, &mask) != 0) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxGaussImg...VxGenConvMask != 0\n");
    return kFail;
  }
  VxImageHolder padded;
  const auto border = static_cast<uint16_t>(size & 0xFFFEu);
  int32_t rc = VxImgBoundFill_8u(src, border, border, padded.out());
  if (rc != 0) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxGaussImg...VxImgBoundFill_8u != 0\n");
  } else {
    VxImage* out = nullptr;
    rc = VxGenConvImg(padded.get(), &size, mask, &out);
    if (rc != 0)
      VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxGaussImg...VxGenConvImg != 0\n");
    else
      *dst = out;
  }
  VxSafeFree(mask);
  return rc == 0 ? 0 : kFail;
}

int32_t VxQuantiImg(const VxImage* src, int32_t r, VxImage** dst) { return Quanti(src, r, dst, true); }

int32_t VxQuantiImg_v2(const VxImage* src, int32_t r, VxImage** dst) { return Quanti(src, r, dst, false); }

int32_t VxGenBinImg(const VxImage* img, uint64_t** words, uint16_t* wordCount) {
  return Binarise<false>(img, words, wordCount);
}

int32_t VxGenBinImg_v2(const VxImage* img, uint64_t** words, uint16_t* wordCount) {
  if (img == nullptr || words == nullptr || wordCount == nullptr || !VxRows<const uint8_t>(img).ok()) return kFail;
  if (TooManyPixels(img, 32767)) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxGenBinImg_v2...width * height > 32767\n");
    return kFail;
  }
  const int64_t n = static_cast<int64_t>(img->width) * img->height;
  ThresholdPlanes planes;
  if (!planes.Allocate(n)) return kFailPlanes;
  const uint16_t count = WordCount(n);
  *wordCount = count;
  VxBlocks own;
  uint64_t* arr = WordArray(*words, count, &own);
  if (arr == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxGenBinImg...pRet == NULL\n");
    return kFailPlanes;
  }
  const int32_t rc = ThresholdFlags(img, &planes);
  if (rc != 0) return rc;
  std::memset(arr, 0, sizeof(uint64_t) * count);
  for (int64_t i = 0; i < n; ++i) {
    if (planes.c[i] != 0 && VxSetBitValue(arr, static_cast<uint16_t>(i), count, 1) != 0) {
      VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxGenBinImg...VxSetBitValue != 0\n");
      return kFail;
    }
  }
  own.Keep(arr);
  *words = arr;
  return 0;
}

void VxSetImPrepare(VxImPrepareFn prepare) { g_imPrepare = prepare; }

int32_t VxGenBinImgPrep(const VxImage* img, uint64_t** words, uint16_t* wordCount) {
  return Binarise<true>(img, words, wordCount);
}

#ifdef NDEBUG

int32_t VxGenBinImgDump(const VxImage* /*img*/, const char* /*folder*/, const char* /*name*/) {
  VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxGenBinImgDump...not in this build\n");
  return kFail;
}

int32_t VxGenBinImgDump_v2(const VxImage* /*img*/, const char* /*folder*/, const char* /*name*/) {
  VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxGenBinImgDump_v2...not in this build\n");
  return kFail;
}

#else

int32_t VxGenBinImgDump(const VxImage* img, const char* folder, const char* name) {
  if (img == nullptr || folder == nullptr || name == nullptr || !PlainName(name)) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxGenBinImgDump...bad folder or name\n");
    return kFail;
  }
  char binaryPath[200];
  char maskedPath[200];
  if (!ComposePath(binaryPath, "%sbinary2/%s.bmp", folder, name) ||
      !ComposePath(maskedPath, "%s%s_01c.bmp", folder, name)) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxGenBinImgDump...path too long\n");
    return kFail;
  }
  VxImageHolder norm;
  switch (SmoothAndNormalise(img, false, &norm)) {
    case Smoothing::kGaussFailed: VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxGenBinImg...VxGaussImg != 0\n"); return kFail;
    case Smoothing::kQuantiFailed: VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxGenBinImg...VxQuantiImg != 0\n"); return kFail;
    case Smoothing::kDone: break;
  }
  const VxSize size{img->height, img->width};
  VxImageHolder binary(VxCreateImage(&size, DEPTH_8U));
  VxImageHolder masked(VxCreateImage(&size, DEPTH_8U));
  if (!binary || !masked) return kFail;
  for (int32_t y = 0; y < img->height; ++y) {
    const float* q = VxRows<const float>(norm.get())[y];
    const uint8_t* in = VxRows<const uint8_t>(img)[y];
    uint8_t* bn = VxRows<uint8_t>(binary.get())[y];
    uint8_t* mk = VxRows<uint8_t>(masked.get())[y];
    for (int32_t x = 0; x < img->width; ++x) {
      bn[x] = q[x] > 0.5f ? 255 : 0;
      mk[x] = bn[x] != 0 ? in[x] : 0;
    }
  }
  if (VxSaveBmp(binaryPath, binary.get()) != 0 || VxSaveBmp(maskedPath, masked.get()) != 0) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxGenBinImgDump...VxSaveBmp != 0\n");
    return kFail;
  }
  return 0;
}

int32_t VxGenBinImgDump_v2(const VxImage* img, const char* folder, const char* name) {
  if (img == nullptr || folder == nullptr || name == nullptr || !PlainName(name) || !VxRows<const uint8_t>(img).ok()) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxGenBinImgDump_v2...bad folder or name\n");
    return kFail;
  }
  char path[200];
  if (!ComposePath(path, "%sbinary_init/%s.bmp", folder, name)) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxGenBinImgDump_v2...path too long\n");
    return kFail;
  }
  if (TooManyPixels(img, 65535)) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxGenBinImgDump_v2...width * height > 65535\n");
    return kFail;
  }
  const int64_t n = static_cast<int64_t>(img->width) * img->height;
  ThresholdPlanes planes;
  if (!planes.Allocate(n)) return kFailPlanes;
  const int32_t rc = ThresholdFlags(img, &planes);
  if (rc != 0) return rc;
  const VxSize size{img->height, img->width};
  VxImageHolder flags(VxCreateImage(&size, DEPTH_8U));
  if (!flags) return kFail;
  for (int32_t y = 0; y < img->height; ++y)
    std::memcpy(VxRows<uint8_t>(flags.get())[y], planes.c + static_cast<ptrdiff_t>(y) * img->width,
                static_cast<size_t>(img->width));
  if (VxSaveBmp(path, flags.get()) != 0) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxGenBinImgDump_v2...VxSaveBmp != 0\n");
    return kFail;
  }
  return 0;
}

#endif

int32_t VxLocalThresholdFlags(const VxImage* img, uint8_t* a, uint8_t* b, uint8_t* c) {
  const int32_t w = img->width;
  const int32_t h = img->height;
  const int64_t n = static_cast<int64_t>(w) * h;
  const VxRows<const uint8_t> in(img);
  for (int32_t y = 0; y < h; ++y) std::memcpy(a + static_cast<ptrdiff_t>(y) * w, in[y], static_cast<size_t>(w));
  if (w == 0 || h == 0) {
    std::memcpy(b, a, static_cast<size_t>(n));
  } else if (VxMedianFilter_u8(a, static_cast<uint16_t>(w), static_cast<uint16_t>(h), 1, b) != 0) {
    return kFailPlanes;
  }
  VxBlocks blocks;
  uint8_t* inverted = blocks.Take<uint8_t>(n);
  float* mean = inverted != nullptr ? blocks.Take<float>(n) : nullptr;
  float* variance = mean != nullptr ? blocks.Take<float>(n) : nullptr;
  if (variance == nullptr) return kFailStats;
  for (int64_t i = 0; i < n; ++i) inverted[i] = static_cast<uint8_t>(255 - b[i]);
  if (VxLocalMeanVar_8u(inverted, static_cast<uint16_t>(w), static_cast<uint16_t>(h), 0, mean, variance) != 0)
    return kFailStats;
  for (int64_t i = 0; i < n; ++i) {
    const float s = std::sqrt(variance[i]);
    const float m = mean[i];
    const float t = s * (m * 0.00078125f) + m * 0.9f;
    c[i] = t > static_cast<float>(inverted[i]) ? 255 : 0;
  }
  return 0;
}
