// Fuzz target of the public filters of the image core and the quality steps, called as a hostile
// caller would: the first byte picks the function, the next bytes the sizes (0..48 each way),
// windows, kernels and pads (0, negative, small, the plane's sides, beyond them, huge), and the
// rest fills the planes. Every plane is allocated at exactly its size, so a read or write past it
// is a sanitizer finding; outputs are sized as each function documents for the arguments given.
// After every call the library's live-allocation counter is back where it was.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <type_traits>

#include "image/vx_binimg.h"
#include "image/vx_box_filter.h"
#include "image/vx_col_stats.h"
#include "image/vx_contrast_enhance.h"
#include "image/vx_core.h"
#include "image/vx_filter2d.h"
#include "image/vx_gaussian_blur.h"
#include "image/vx_grey_stretch.h"
#include "image/vx_lap_gauss9.h"
#include "image/vx_local_equalize.h"
#include "image/vx_local_stats.h"
#include "image/vx_log_filter.h"
#include "image/vx_mean_std.h"
#include "image/vx_median.h"
#include "image/vx_morph.h"
#include "image/vx_pad.h"
#include "image/vx_region.h"
#include "image/vx_resize.h"
#include "image/vx_resize_bilinear.h"
#include "image/vx_scale_space.h"
#include "image/vx_scale_space_build.h"
#include "image/vx_segment_variance.h"
#include "quality/vx_bad_pix.h"
#include "quality/vx_hist_masks.h"
#include "quality/vx_quality.h"
#include "quality/vx_ridge_enhance.h"
#include "quality/vx_spa_smooth.h"

namespace {

// Reads the input front to back; past its end every read gives 0.
class Input {
 public:
  // The input is borrowed, not copied; it must outlive the Input.
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  // Past the end each read yields 0, so short inputs still reach every call with defined
  // arguments.
  uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  // Sides run from 0 to 48, so a plane holds at most 48 * 48 samples.
  int32_t Side() { return Byte() % 49; }
  // A window, kernel, radius or pad: small values, the plane's sides and just beyond, negative
  // ones and huge ones.
  int32_t Extent(int32_t rows, int32_t cols) {
    const uint8_t kind = Byte();
    // Both bytes are consumed whatever the kind, so every later read sits at the same position for
    // any value of kind.
    const int32_t v = Byte();
    switch (kind % 8) {
      case 0:
      case 1: return v % 8;
      // One of rows - 1, rows and rows + 1; case 3 does the same with cols.
      case 2: return rows + v % 3 - 1;
      case 3: return cols + v % 3 - 1;
      case 4: return -1 - v % 4;
      case 5: return v;
      // Cases 5 and 6 give 0..255 and 1000..256000.
      case 6: return 1000 + v * 1000;
      // For kind 7 bit 3 is clear and the value is INT32_MIN + v; for kind 15 it is INT32_MAX - v.
      default: return (kind & 8) != 0 ? INT32_MAX - v : INT32_MIN + v;
    }
  }
  float Real() {
    // Two bytes read low first make a signed 16-bit value. Dividing by 64 gives about -512..512 in
    // steps of 1/64.
    int16_t v = static_cast<int16_t>(Byte() | (Byte() << 8));
    return static_cast<float>(v) / 64.0f;
  }
  // The rest of the input, cycled, as samples (floats: whole grey levels 0..250).
  template <class T>
  void Fill(T* p, size_t n) {
    // Fill reads the rest of the input without moving at_, so later Byte calls read the same bytes
    // that filled the plane.
    const size_t left = size_ - at_;
    const uint8_t* rest = data_ + at_;
    for (size_t i = 0; i < n; ++i) {
      if constexpr (std::is_floating_point_v<T>) {
        // Floats become whole values 0..250 through % 251; with no bytes left every sample is 0.
        p[i] = static_cast<T>(left == 0 ? 0 : rest[i % left] % 251);
      } else {
        uint8_t bytes[sizeof(T)] = {};
        // Other types are built byte by byte from the cycled rest, in memory order; with nothing
        // left they stay all zero.
        for (size_t k = 0; k < sizeof(T) && left > 0; ++k) bytes[k] = rest[(i * sizeof(T) + k) % left];
        std::memcpy(&p[i], bytes, sizeof(T));
      }
    }
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// A plane of exactly count samples (a zero-sized block for none), filled from the input.
template <class T>
std::unique_ptr<T[]> Plane(Input& in, int64_t count) {
  // Counts below 0 or above 2^22 become 0; new T[0] still returns a distinct zero-sized block.
  if (count < 0 || count > (int64_t{1} << 22)) count = 0;
  std::unique_ptr<T[]> p(new T[static_cast<size_t>(count)]);
  in.Fill(p.get(), static_cast<size_t>(count));
  return p;
}

// An output of count samples; counts the function refuses to fill still get a block of the
// documented size when it is sane, else a zero-sized one (any write is then a finding).
template <class T>
std::unique_ptr<T[]> Out(int64_t count) {
  if (count < 0 || count > (int64_t{1} << 22)) count = 0;
  // Unlike Plane, the block is value-initialised with (), so every sample starts at zero.
  return std::unique_ptr<T[]>(new T[static_cast<size_t>(count)]());
}

// rows x cols, or -1 (no sane size) for a negative or huge side.
int64_t Area(int64_t rows, int64_t cols) {
  // -1 is never a count that Plane or Out accepts, so an insane area becomes a zero-sized block.
  return rows < 0 || cols < 0 || rows > (int64_t{1} << 22) || cols > (int64_t{1} << 22) ? -1 : rows * cols;
}

VxImage* ImageOf(Input& in, int32_t rows, int32_t cols, uint32_t depth) {
  const VxSize size{rows, cols};
  // The image may come back null; callers pass it on to the library as it is.
  VxImage* image = VxCreateImage(&size, depth);
  if (image == nullptr) return nullptr;
  // imageSize is in bytes, so a float image gets imageSize / 4 samples.
  if (depth == DEPTH_32F)
    in.Fill(reinterpret_cast<float*>(image->imageData), static_cast<size_t>(image->imageSize / 4));
  else
    in.Fill(image->imageData, static_cast<size_t>(image->imageSize));
  return image;
}

// Aborting makes the fuzzer record the input as a crash, together with the printed reason.
void Fail(const char* what) {
  std::fprintf(stderr, "filters_fuzz: %s\n", what);
  std::abort();
}

// Fourteen calls on bare arrays, chosen by which (0..13); each case reads its own arguments before
// filling its planes.
void RawPlanes(Input& in, uint8_t which, int32_t rows, int32_t cols) {
  const int64_t n = Area(rows, cols);
  switch (which) {
    case 0:
    case 1: {
      const int32_t kw = in.Extent(rows, cols), kh = in.Extent(rows, cols);
      auto src = Plane<uint8_t>(in, n);
      auto dst = Out<uint8_t>(n);
      (which == 0 ? VxDilate : VxErode)(src.get(), rows, cols, 0, kw, kh, dst.get());
      break;
    }
    case 2: {
      // The cast to uint16_t wraps: an extent of -1 becomes 65535 and INT32_MAX becomes 65535 too.
      const auto r = static_cast<uint16_t>(in.Extent(rows, cols));
      auto src = Plane<uint8_t>(in, n);
      auto dst = Out<uint8_t>(n);
      // These take width before height, so cols comes first.
      VxMedianFilter_u8(src.get(), static_cast<uint16_t>(cols), static_cast<uint16_t>(rows), r, dst.get());
      VxCrossMedian_u8(src.get(), static_cast<uint16_t>(cols), static_cast<uint16_t>(rows), dst.get());
      break;
    }
    case 3: {
      const float sigma = in.Real();
      const int32_t ksize = in.Extent(rows, cols);
      auto src = Plane<uint8_t>(in, n);
      auto dst = Out<uint8_t>(n);
      VxGaussianBlur_8u(src.get(), rows, cols, 0, sigma, 0, dst.get());
      auto src16 = Plane<uint16_t>(in, n);
      auto dst16 = Out<uint16_t>(n);
      VxGaussianBlur_32f(src16.get(), rows, cols, ksize, sigma, nullptr, dst16.get());
      break;
    }
    case 4: {
      const int32_t ksize = in.Extent(rows, cols);
      auto f = Plane<float>(in, n);
      auto fo = Out<float>(n);
      VxBoxFilter_32f(f.get(), rows, cols, ksize, fo.get());
      auto s = Plane<int32_t>(in, n);
      auto so = Out<int32_t>(n);
      // The last argument is one bit of the input.
      VxBoxFilter_32s(s.get(), rows, cols, ksize, so.get(), in.Byte() & 1);
      VxBoxSumZeroPad_32s(s.get(), rows, cols, ksize, so.get());
      auto u = Plane<uint16_t>(in, n);
      auto uo = Out<uint16_t>(n);
      VxBoxFilter_16u(u.get(), rows, cols, 0, uo.get());
      auto b = Plane<uint8_t>(in, n);
      auto bo = Out<uint8_t>(n);
      VxBoxMean11x11_8u(b.get(), rows, cols, 0, bo.get());
      // fo is reused as the float output, of n samples.
      VxBoxMean7x7_8u32f(b.get(), static_cast<uint16_t>(rows), static_cast<uint16_t>(cols), 0, 0, fo.get());
      break;
    }
    case 5: {
      // % 64 keeps each target size within -63..63; negative ones give Area -1 and a zero-sized
      // output.
      const int32_t dstRows = in.Extent(rows, cols) % 64, dstCols = in.Extent(rows, cols) % 64;
      auto src = Plane<uint8_t>(in, n);
      auto dst = Out<uint8_t>(Area(dstRows, dstCols));
      VxResizeBilinear_8u(src.get(), static_cast<uint32_t>(rows), static_cast<uint32_t>(cols), dst.get(), dstRows,
                          dstCols);
      break;
    }
    case 6: {
      const int32_t pr = in.Extent(rows, cols), pc = in.Extent(rows, cols);
      auto src = Plane<uint8_t>(in, n);
      // The caller sizes the padded plane: a pad whose plane could not be had is not passed.
      const int64_t padded = Area(int64_t{rows} + 2 * int64_t{pr}, int64_t{cols} + 2 * int64_t{pc});
      if (padded < 0 || padded > (int64_t{1} << 22)) break;
      auto dst = Out<uint8_t>(padded);
      VxMirrorFill_u8(src.get(), rows, cols, pr, pc, dst.get());
      VxReplicateFill_u8(src.get(), rows, cols, pr, pc, dst.get());
      const auto pad = static_cast<uint16_t>(pr);
      // dst2 is sized with the same uint16_t pad passed to VxReflectFill_u8, so the two agree even
      // when pr wraps.
      auto dst2 = Out<uint8_t>(Area(int64_t{rows} + 2 * pad, int64_t{cols} + 2 * pad));
      VxReflectFill_u8(src.get(), static_cast<uint16_t>(rows), static_cast<uint16_t>(cols), pad, dst2.get());
      auto src16 = Plane<uint16_t>(in, n);
      auto dst16 = Out<uint16_t>(padded);
      VxBorderExtention(src16.get(), rows, cols, pr, pc, dst16.get());
      // 54 extra rows, 27 above and 27 below.
      auto rows27 = Out<uint8_t>(Area(int64_t{rows} + 54, cols));
      VxMirrorPadRows27_8u(src.get(), rows, cols, 0, 0, rows27.get());
      break;
    }
    case 7: {
      const int32_t rx = in.Extent(rows, cols), ry = in.Extent(rows, cols);
      auto src = Plane<uint8_t>(in, n);
      auto a = Out<uint8_t>(n);
      auto b = Out<uint8_t>(n);
      VxLocalMean_8u(src.get(), cols, rows, rx, ry, a.get());
      VxLocalMaxMin_u8(src.get(), cols, rows, rx, ry, a.get(), b.get());
      auto src16 = Plane<uint16_t>(in, n);
      auto lo = Out<uint16_t>(n);
      auto hi = Out<uint16_t>(n);
      VxLocalMinMax_8u(src16.get(), rows, cols, rx, lo.get(), hi.get());
      auto mean = Out<float>(n);
      auto var = Out<float>(n);
      VxLocalMeanVar_8u(src.get(), static_cast<uint16_t>(cols), static_cast<uint16_t>(rows), 0, mean.get(), var.get());
      break;
    }
    case 8: {
      const int32_t win = in.Extent(rows, cols);
      auto src = Plane<uint16_t>(in, n);
      auto mask = Plane<uint8_t>(in, n);
      // The mask is cut to 0 and 1 before the call.
      for (int64_t i = 0; i < n; ++i) mask[i] &= 1;
      auto mean = Out<int32_t>(n);
      auto sd = Out<int32_t>(n);
      VxCalcMeanAndStd(src.get(), mask.get(), rows, cols, win, mean.get(), sd.get());
      auto dst = Out<uint16_t>(n);
      VxLocalNormalize(src.get(), rows, cols, win, dst.get());
      break;
    }
    case 9: {
      const int32_t win = in.Extent(rows, cols);
      const float noise = in.Real();
      auto img = Plane<uint8_t>(in, n);
      VxNormalizeAndEnhance(img.get(), rows, cols);
      VxLocalContrastEnhance(img.get(), rows, cols);
      VxLeeFilter(img.get(), rows, cols, win, noise);
      VxGrayMeanSub(img.get(), rows, cols);
      break;
    }
    case 10: {
      auto f = Plane<float>(in, n);
      // Source and destination are the same pointer, so these calls run in place.
      VxLaplacian9x9_32f(f.get(), rows, cols, 0, in.Real(), f.get());
      VxGaussianBlur9x9_32f(f.get(), rows, cols, 0, in.Real(), f.get());
      auto u = Plane<uint16_t>(in, n);
      auto uo = Out<uint16_t>(n);
      VxLogFilter(u.get(), rows, cols, 0, uo.get());
      break;
    }
    case 11: {
      auto src = Plane<uint8_t>(in, n);
      auto dst = Out<uint8_t>(n);
      curved_surface_img_localequalizehist_v2(src.get(), nullptr, rows, cols, dst.get());
      VxSegmentByLocalVariance(src.get(), rows, cols, 0, in.Real(), dst.get());
      break;
    }
    case 12: {
      const int32_t minSize = in.Extent(rows, cols);
      auto mask = Plane<uint8_t>(in, n);
      for (int64_t i = 0; i < n; ++i) mask[i] &= 1;
      uint16_t total = 0;
      VxRemoveSmallRegions(mask.get(), rows, cols, 0, 0, &total);
      VxFilterRegions(mask.get(), rows, cols, static_cast<uint32_t>(minSize), in.Byte() & 1);
      VxFillHoles(mask.get(), rows, cols);
      break;
    }
    case 13: {
      const int32_t kw = in.Extent(rows, cols) % 16, kh = in.Extent(rows, cols) % 16;
      // Kernel sides run from -15 to 15; a negative side gives a zero-sized kernel.
      auto kernel = Plane<float>(in, Area(kw, kh));
      auto src = Plane<uint8_t>(in, n);
      auto dst = Out<uint8_t>(n);
      VxFilter2D_8u(src.get(), cols, rows, kernel.get(), kw, kh, dst.get());
      break;
    }
    default: break;
  }
}

void Records(Input& in, uint8_t which, int32_t rows, int32_t cols) {
  // r is read before the switch, so every case consumes those two bytes even when it does not use
  // r.
  const int32_t r = in.Extent(rows, cols);
  switch (which) {
    case 0: {
      VxImage* img = ImageOf(in, rows, cols, DEPTH_8U);
      uint64_t* words = nullptr;
      uint16_t count = 0;
      VxGenBinImg(img, &words, &count);
      // Each bit image and each image is released before the next call, so the allocation count
      // can come back to where it was.
      VxReleaseBitImage(&words);
      VxGenBinImg_v2(img, &words, &count);
      VxReleaseBitImage(&words);
      VxImage* smooth = nullptr;
      VxGaussImg(img, in.Real(), &smooth);
      VxReleaseImage(&smooth);
      VxReleaseImage(&img);
      break;
    }
    case 1: {
      VxImage* img = ImageOf(in, rows, cols, DEPTH_32F);
      VxImage* out = nullptr;
      VxQuantiImg(img, r, &out);
      VxReleaseImage(&out);
      VxQuantiImg_v2(img, r, &out);
      VxReleaseImage(&out);
      VxImage* pad = nullptr;
      VxImgBoundFill_32f(img, static_cast<uint16_t>(r), static_cast<uint16_t>(in.Extent(rows, cols)), &pad);
      VxReleaseImage(&pad);
      VxReleaseImage(&img);
      break;
    }
    case 2: {
      VxImage* img = ImageOf(in, rows, cols, DEPTH_32F);
      const int32_t dr = in.Side(), dc = in.Side();
      // One bit of the input picks whether the target is float or 8-bit.
      VxImage* dst = ImageOf(in, dr, dc, (in.Byte() & 1) != 0 ? DEPTH_32F : DEPTH_8U);
      VxResize(img, dst);
      // The target has twice the sides, up to 96 x 96.
      VxImage* doubled = ImageOf(in, 2 * rows, 2 * cols, DEPTH_32F);
      VxUpsample2x_32f(img, doubled);
      VxImage* half = VxHalveAverage_32f(img);
      VxReleaseImage(&half);
      VxReleaseImage(&doubled);
      VxReleaseImage(&dst);
      VxReleaseImage(&img);
      break;
    }
    case 3: {
      VxImage* img = ImageOf(in, rows, cols, DEPTH_32F);
      VxImage* dst = ImageOf(in, rows, cols, DEPTH_32F);
      VxBoxBlurPass_32f(img, dst, static_cast<uint16_t>(r));
      VxPyrBlur_32f(img, dst, static_cast<uint16_t>(in.Extent(rows, cols)), in.Byte());
      VxGaussianSmooth(img, dst, r);
      VxReleaseImage(&dst);
      VxReleaseImage(&img);
      break;
    }
    case 4: {
      // A braced list evaluates its elements left to right, so the four fields take the input
      // bytes in their written order.
      const VxScaleSpaceParams params{(in.Byte() & 1) != 0, in.Byte(), in.Extent(rows, cols) % 4,
                                      in.Extent(rows, cols) % 4};
      auto frame = Plane<uint8_t>(in, Area(rows, cols));
      VxScaleSpace space{};
      VxBuildScaleSpace(frame.get(), rows, cols, &params, &space);
      // A second build into the already filled record, then one release; the count check in
      // LLVMFuzzerTestOneInput must still balance.
      VxBuildScaleSpace(frame.get(), rows, cols, &params, &space);
      VxReleaseScaleSpace(&space);
      break;
    }
    default: break;
  }
}

void Quality(Input& in, uint8_t which, int32_t rows, int32_t cols) {
  const int64_t n = Area(rows, cols);
  switch (which) {
    case 0: {
      auto frame = Plane<uint8_t>(in, n);
      auto map = Out<uint8_t>(n);
      // This call takes rows before cols; the next two take cols first, each as it is called here.
      VxBadPixselDetect(frame.get(), static_cast<uint16_t>(rows), static_cast<uint16_t>(cols), map.get());
      VxErosion(map.get(), static_cast<uint16_t>(cols), static_cast<uint16_t>(rows),
                static_cast<uint16_t>(in.Extent(rows, cols)));
      VxBadPixRepair(frame.get(), static_cast<uint16_t>(cols), static_cast<uint16_t>(rows));
      break;
    }
    case 1: {
      auto image = Plane<uint8_t>(in, n);
      auto upper = Out<uint8_t>(n);
      auto lower = Out<uint8_t>(n);
      VxGetHistThresholdMasks(image.get(), rows, cols, upper.get(), lower.get());
      VxBoxMean_8u(image.get(), rows, cols, in.Extent(rows, cols), upper.get());
      VxLocalMinMaxStretch_8u(image.get(), rows, cols, lower.get());
      VxLargeRegionPercent(upper.get(), rows, cols);
      break;
    }
    case 2: {
      // width x height frames: cols is the width.
      auto image = Plane<uint8_t>(in, n);
      uint8_t area = 0, quality = 0, contrast = 0, cond = 0;
      VxImgQuality_FW(image.get(), static_cast<uint16_t>(cols), static_cast<uint16_t>(rows), &area, &quality, &contrast,
                      &cond, nullptr);
      // One bit per pixel, rounded up to whole bytes.
      auto bits = Out<uint8_t>(n / 8 + 1);
      VxImgQuality_Other(image.get(), static_cast<uint16_t>(cols), static_cast<uint16_t>(rows), &area, &quality, &cond,
                         bits.get());
      auto offsetMask = Out<uint8_t>(n);
      VxLocalMeanOffsetMask(image.get(), rows, cols, in.Extent(rows, cols), offsetMask.get());
      break;
    }
    case 3: {
      auto a = Plane<uint16_t>(in, n);
      auto b = Plane<uint16_t>(in, n);
      auto out = Out<uint16_t>(n);
      VxTextureRepair_v2(a.get(), b.get(), rows, cols, 0, out.get());
      VxImageEnhance_16u_v2(a.get(), rows, cols, out.get());
      break;
    }
    case 4: {
      auto frame = Plane<uint8_t>(in, n);
      uint8_t* padded = nullptr;
      // padded is freed only when the call returns nonzero.
      if (VxReflectPad_u8(frame.get(), &padded, static_cast<uint16_t>(rows), static_cast<uint16_t>(cols),
                          static_cast<uint16_t>(in.Extent(rows, cols))))
        VxSafeFree(padded);
      // The histogram lives on the stack with 256 bins; n is at most 48 * 48 here, never -1.
      float hist[256];
      VxHistNorm256(frame.get(), static_cast<int32_t>(n), hist);
      VxHistSmooth5(hist, 256);
      break;
    }
    default: break;
  }
}

}  // namespace

// Reads the group byte and two sides, then takes the allocation count before any library call.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  const uint8_t pick = in.Byte();
  const int32_t rows = in.Side();
  const int32_t cols = in.Side();
  const uint32_t before = VxGetSafeAllocCount();
  // pick % 3 picks the group and pick / 3 the call within it: pick 7 gives Records, case 2.
  switch (pick % 3) {
    case 0: RawPlanes(in, static_cast<uint8_t>((pick / 3) % 14), rows, cols); break;
    case 1: Records(in, static_cast<uint8_t>((pick / 3) % 5), rows, cols); break;
    default: Quality(in, static_cast<uint8_t>((pick / 3) % 5), rows, cols); break;
  }
  // Any block the library allocated during the call and did not free leaves the count higher, and
  // the run aborts.
  if (VxGetSafeAllocCount() != before) Fail("a library block outlived its call");
  return 0;
}
