/*
 * Normalises the local contrast of an 8-bit plane on a working copy padded by five replicated
 * samples, the radius of the 11 x 11 box mean, so every image pixel has a full window. The padded
 * copy is smoothed, stretched to 0..255 and turned into local mean and mean-of-squares planes.
 * Each pixel is then pushed away from its mean by a gain that falls as the local deviation grows,
 * capped at 5. Only the centre is copied back into the plane, which is then smoothed once more.
 */
#include "image/vx_local_contrast_norm.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "image/vx_block.h"
#include "image/vx_border.h"
#include "image/vx_numeric.h"

void VxPadCenterReplicate_8u(const uint8_t* src, int32_t width, int32_t height, uint8_t* dst, int32_t dstWidth,
                             int32_t dstHeight) {
  if (src == nullptr || dst == nullptr || width < 1 || height < 1) return;
  // Both tests are needed: division truncates toward zero, so a difference of -1 gives ox = 0 and
  // only dstWidth < width catches it.
  const int32_t ox = (dstWidth - width) / 2;
  const int32_t oy = (dstHeight - height) / 2;
  if (ox < 0 || oy < 0 || dstWidth < width || dstHeight < height) return;
  VxPadPlane(src, width, height, width, dst, dstWidth,
             VxMargins{oy, dstHeight - height - oy, ox, dstWidth - width - ox}, VxBorderRule::kReplicate);
}

void VxSmooth3x3_8u(const uint8_t* src, uint8_t* dst, int32_t width, int32_t height) {
  if (src == nullptr || dst == nullptr || src == dst || width < 0 || height < 0) return;
  const int32_t w = width;
  std::memcpy(dst, src, static_cast<size_t>(w) * static_cast<size_t>(height));
  if (height < 3 || width < 3) return;
  for (int32_t y = 1; y + 1 < height; ++y) {
    const uint8_t* up = src + static_cast<ptrdiff_t>(y - 1) * w;
    const uint8_t* mid = up + w;
    const uint8_t* down = mid + w;
    uint8_t* out = dst + static_cast<ptrdiff_t>(y) * w;
    for (int32_t x = 1; x + 1 < w; ++x) {
      // The weights 4 + 2 x 4 + 4 x 1 sum to 16, so the shift by 4 gives the weighted mean; the
      // sum is at most 255 x 16 = 4080.
      const uint32_t v = 4u * mid[x] + 2u * (up[x] + down[x] + mid[x - 1] + mid[x + 1]) + up[x - 1] + up[x + 1] +
                         down[x - 1] + down[x + 1];
      out[x] = static_cast<uint8_t>(v >> 4);
    }
  }
}

int32_t VxSmooth3x3InPlace_8u(uint8_t* plane, int32_t width, int32_t height) {
  if (plane == nullptr || width < 0 || height < 0) return -1;
  const int64_t n = static_cast<int64_t>(width) * height;
  VxBlocks blocks;
  uint8_t* copy = blocks.Take<uint8_t>(n);
  if (!blocks.ok()) return -1;
  std::memcpy(copy, plane, static_cast<size_t>(n));
  VxSmooth3x3_8u(copy, plane, width, height);
  return 1;
}

int32_t VxBoxMean11_32u(uint32_t* plane, int32_t width, int32_t height, int32_t) {
  if (plane == nullptr || width < 11 || height < 11) return -1;
  const int32_t w = width, h = height;
  VxBlocks blocks;
  uint32_t* t = blocks.Take<uint32_t>(static_cast<int64_t>(w) * h);
  if (!blocks.ok()) return -1;
  auto at = [w](int32_t y, int32_t x) { return static_cast<ptrdiff_t>(y) * w + x; };
  // Row 5 of t gathers the column sums of rows 0..10, the first row whose window lies wholly
  // inside the plane.
  for (int32_t k = 0; k <= 10; ++k)
    for (int32_t x = 0; x < w; ++x) t[at(5, x)] += plane[at(k, x)];
  // Each further row slides the vertical window down by one. Unsigned arithmetic wraps modulo
  // 2^32, so subtracting before adding still gives the exact sum.
  for (int32_t y = 6; y <= h - 6; ++y)
    for (int32_t x = 0; x < w; ++x) t[at(y, x)] = t[at(y - 1, x)] - plane[at(y - 6, x)] + plane[at(y + 5, x)];
  // Clearing the plane is what leaves the 5-sample border at 0; from here t is the only source.
  std::memset(plane, 0, sizeof(uint32_t) * static_cast<size_t>(w) * static_cast<size_t>(h));
  for (int32_t y = 5; y <= h - 6; ++y) {
    uint32_t s = 0;
    for (int32_t k = 0; k <= 10; ++k) s += t[at(y, k)];
    plane[at(y, 5)] = s;
    for (int32_t x = 6; x <= w - 6; ++x) plane[at(y, x)] = plane[at(y, x - 1)] - t[at(y, x - 6)] + t[at(y, x + 5)];
  }
  // A window of 255s sums to 121 x 255 = 30855, and (30855 x 17) >> 11 = 256. Windows of squares
  // sum to at most 121 x 65025, whose product with 17 still fits in 32 bits.
  for (int64_t i = 0; i < static_cast<int64_t>(w) * h; ++i) plane[i] = (plane[i] * 17u) >> 11;
  return 0;
}

int32_t VxLocalContrastNorm_8u(uint8_t* plane, uint32_t width, uint32_t height, int32_t, float gain) {
  constexpr int32_t kPad = 5;
  if (plane == nullptr || width < 1 || height < 1 || width > INT32_MAX - 2 * kPad || height > INT32_MAX - 2 * kPad)
    return -1;
  const int32_t w = static_cast<int32_t>(width), h = static_cast<int32_t>(height);
  const int32_t pw = w + 2 * kPad, ph = h + 2 * kPad;
  const int64_t pn = static_cast<int64_t>(pw) * ph;
  VxBlocks blocks;
  uint8_t* p = blocks.Take<uint8_t>(pn);
  uint8_t* q = blocks.Take<uint8_t>(pn);
  uint32_t* f = blocks.Take<uint32_t>(pn);
  if (!blocks.ok()) return -1;

  VxPadCenterReplicate_8u(plane, w, h, p, pw, ph);
  std::memcpy(q, p, static_cast<size_t>(pn));
  VxSmooth3x3_8u(q, p, pw, ph);
  // lo starts above any 8-bit value. With lo = 20 and hi = 220 the stretch maps 120 to 100 x 255 /
  // 200 = 127; a flat plane is left as it is.
  int32_t lo = 10000, hi = 0;
  for (int64_t i = 0; i < pn; ++i) {
    lo = std::min<int32_t>(lo, p[i]);
    hi = std::max<int32_t>(hi, p[i]);
  }
  if (lo != hi)
    for (int64_t i = 0; i < pn; ++i) p[i] = static_cast<uint8_t>((p[i] - lo) * 255 / (hi - lo));

  // The local mean, saturated: a window of 255s averages to 256, which 8 bits would read as 0.
  for (int64_t i = 0; i < pn; ++i) f[i] = p[i];
  if (VxBoxMean11_32u(f, pw, ph, 0) != 0) return -1;
  for (int64_t i = 0; i < pn; ++i) q[i] = static_cast<uint8_t>(std::min<uint32_t>(f[i], 255));
  for (int64_t i = 0; i < pn; ++i) f[i] = static_cast<uint32_t>(p[i]) * p[i];
  if (VxBoxMean11_32u(f, pw, ph, 0) != 0) return -1;

  // g is taken from the unpadded plane as given, before any stretch, since plane is not written
  // until the end.
  float sum = 0.0f;
  for (int64_t i = 0; i < static_cast<int64_t>(w) * h; ++i) sum += static_cast<float>(plane[i]);
  const float g = sum * gain / static_cast<float>(static_cast<int64_t>(w) * h);
  // Only the image area is visited; it lies kPad = 5 samples in from the padded border, so none of
  // it falls in the box means' zeroed border.
  for (int32_t y = kPad; y < h + kPad; ++y)
    for (int32_t x = kPad; x < w + kPad; ++x) {
      const ptrdiff_t i = static_cast<ptrdiff_t>(y) * pw + x;
      const uint32_t m = q[i];
      // The approximate mean of squares can fall below the squared mean: no variance then.
      const uint32_t variance = f[i] > m * m ? f[i] - m * m : 0;
      const auto s = static_cast<float>(std::sqrt(static_cast<double>(variance)));
      // The floor on s keeps a flat window from dividing by zero; such windows get the cap of 5.
      const float k = std::min(g / std::max(s, 0.0001f), 5.0f);
      const float out =
          k * static_cast<float>(static_cast<int32_t>(p[i]) - static_cast<int32_t>(m)) + static_cast<float>(m);
      const int32_t v = vx_cvtt_i32(out);
      p[i] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
    }
  for (int32_t y = 0; y < h; ++y)
    std::memcpy(plane + static_cast<ptrdiff_t>(y) * w, p + static_cast<ptrdiff_t>(y + kPad) * pw + kPad,
                static_cast<size_t>(w));
  // The final smoothing reads from q, which holds at least w x h bytes, because its source and
  // destination must differ.
  std::memcpy(q, plane, static_cast<size_t>(static_cast<int64_t>(w) * h));
  VxSmooth3x3_8u(q, plane, w, h);
  return 0;
}

int32_t VxLocalContrastNormDefault(uint8_t* plane, uint32_t width, uint32_t height, int32_t unused) {
  return VxLocalContrastNorm_8u(plane, width, height, unused, 0.8f);
}
