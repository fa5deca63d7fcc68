// Non-linear stretch: the chain of band-pass, scaling, equalisation and blur, the marked pixels,
// in-place use, the 16-bit form, and every failure code.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "image/vx_local_equalize.h"
#include "image/vx_logged_filters.h"
#include "quality/vx_stretch.h"
#include "test_support/vx_synth.h"
#include "test_support/vx_test.h"

namespace stretch_test {

namespace {

using vxtest::Plane;
using Frame = Plane<uint8_t>;

class StretchTest : public vxtest::AlgoTest {};

// The chain from its parts: 3 x 3 mean minus 5 x 5 mean, scaled to 0..250 and truncated,
// equalised, blurred with the built-in kernel; then the marks.
template <class T>
Frame ChainFromParts(const Plane<T>& src, Frame* marks) {
  const size_t n = src.data.size();
  std::vector<float> a(n), b(n);
  for (size_t i = 0; i < n; ++i) a[i] = b[i] = static_cast<float>(src.data[i]);
  EXPECT_EQ(VxImgBoxFilter(a.data(), src.rows, src.cols, 3, a.data()), 0);
  EXPECT_EQ(VxImgBoxFilter(b.data(), src.rows, src.cols, 5, b.data()), 0);
  for (size_t i = 0; i < n; ++i) a[i] -= b[i];
  const auto [lo, hi] = std::minmax_element(a.begin(), a.end());
  const float low = *lo, span = *hi - *lo;
  Frame scaled(src.rows, src.cols);
  for (size_t i = 0; i < n; ++i)
    scaled.data[i] = static_cast<uint8_t>(span >= 0.000001f ? (a[i] - low) * (250.0f / span) : 0.0f);
  Frame out(src.rows, src.cols);
  EXPECT_EQ(curved_surface_img_localequalizehist_v2(scaled.ptr(), marks->ptr(), src.rows, src.cols, out.ptr()), 0);
  EXPECT_EQ(VxImgGaussianblur(out.ptr(), src.rows, src.cols, 0, -1.0f, 0, out.ptr()), 0);
  return out;
}

TEST_F(StretchTest, FlatFrameIsTheBlurredEqualisationOfZeros) {
  for (const VxSize size : {VxSize{96, 96}, VxSize{196, 40}, VxSize{7, 13}}) {
    SCOPED_TRACE(testing::Message() << size.row << " x " << size.col);
    const Frame f(size.row, size.col, 120);
    Frame out(size.row, size.col);
    ASSERT_EQ(VxNonLinearStretch_U8(f.ptr(), size.row, size.col, out.ptr()), 9);
    // The zero plane equalises to 255 everywhere, then the blur.
    Frame want(size.row, size.col, 255);
    ASSERT_EQ(VxImgGaussianblur(want.ptr(), size.row, size.col, 0, -1.0f, 0, want.ptr()), 0);
    EXPECT_EQ(out, want);
  }
}

TEST_F(StretchTest, ChainOfItsPartsWithSaturatedPixelsAt254) {
  vxtest::SynthFrameOptions o;
  o.noise = 6.0;
  o.saturated = {{20, 30, 2, 3}};
  Frame f = vxtest::SynthFingerFrame(o);
  for (uint8_t v = 251; v < 255; ++v) f.at(50, 40 + v - 251) = v;  // 251..254 as well as 255
  Frame marks(96, 96);
  for (size_t i = 0; i < f.data.size(); ++i) marks.data[i] = f.data[i] > 250;
  Frame want = ChainFromParts(f, &marks);
  for (size_t i = 0; i < f.data.size(); ++i)
    if (marks.data[i]) want.data[i] = 254;

  Frame out(96, 96);
  ASSERT_EQ(VxNonLinearStretch_U8(f.ptr(), 96, 96, out.ptr()), 9);
  EXPECT_EQ(out, want);
  EXPECT_EQ(out.at(50, 40), 254);
  EXPECT_EQ(out.at(0, 0), 254);  // background 255
  // In place: the same.
  Frame same = f;
  ASSERT_EQ(VxNonLinearStretch_U8(same.ptr(), 96, 96, same.ptr()), 9);
  EXPECT_EQ(same, out);
}

TEST_F(StretchTest, SixteenBitFormMarksDarkPixelsAndInverts) {
  // A flat 1500 frame with a few features: minimum 1000, maximum 1880. Far from them the band-pass
  // plane is flat, equalises to 255 and inverts to 0.
  Plane<uint16_t> f(40, 60, 1500);
  f.at(10, 10) = 1000;  // scaled 0: dark
  f.at(11, 11) = 1003;  // scaled (3 x 255) / 880 = 0: dark
  f.at(12, 12) = 1008;  // scaled 2: not dark
  f.at(20, 30) = 1880;
  f.at(21, 30) = 1200;
  Frame marks(40, 60);
  for (size_t i = 0; i < f.data.size(); ++i)
    marks.data[i] = static_cast<int32_t>(static_cast<float>(f.data[i] - 1000) * 255.0f / 880.0f) < 2;
  const Frame chain = ChainFromParts(f, &marks);
  Frame want(40, 60);
  for (size_t i = 0; i < f.data.size(); ++i)
    want.data[i] = marks.data[i] ? 254 : static_cast<uint8_t>(std::max(250 - chain.data[i], 0));
  Frame out(40, 60);
  ASSERT_EQ(VxNonLinearStretch(f.ptr(), 40, 60, out.ptr()), 9);
  EXPECT_EQ(out, want);
  EXPECT_EQ(out.at(10, 10), 254);
  EXPECT_EQ(out.at(11, 11), 254);
  EXPECT_NE(out.at(12, 12), 254);
  // Blurred equalised values above 250 invert to 0, not around the byte.
  EXPECT_GT(chain.at(35, 55), 250);
  EXPECT_EQ(out.at(35, 55), 0);

  // A flat 16-bit frame: every pixel is dark.
  const Plane<uint16_t> flat(20, 20, 4000);
  Frame flatOut(20, 20);
  ASSERT_EQ(VxNonLinearStretch(flat.ptr(), 20, 20, flatOut.ptr()), 9);
  EXPECT_EQ(flatOut, Frame(20, 20, 254));
}

TEST_F(StretchTest, SixteenBitFormScalesByTheWholeFrame) {
  // 256 x 256 samples: the only dark pixel is the very last one.
  Plane<uint16_t> f(256, 256, 1000);
  for (int32_t c = 0; c < 256; c += 2) f.at(100, c) = 900;
  f.at(255, 255) = 0;
  Frame out(256, 256);
  ASSERT_EQ(VxNonLinearStretch(f.ptr(), 256, 256, out.ptr()), 9);
  EXPECT_EQ(out.at(255, 255), 254);
  EXPECT_NE(out.at(100, 0), 254);
}

TEST_F(StretchTest, FailureCodesAndMessages) {
  const Frame f = vxtest::RandomPlane<uint8_t>(20, 30, 4, 0, 255);
  Frame out(20, 30, 7);
  EXPECT_EQ(VxNonLinearStretch_U8(nullptr, 20, 30, out.ptr()), -1);
  EXPECT_EQ(LogTexts().back(), "veltrix-lib:'VxNonLinearStretch_U8' input error, ret = -1\n");
  EXPECT_EQ(VxNonLinearStretch(nullptr, 20, 30, out.ptr()), -1);
  EXPECT_EQ(LogTexts().back(), "veltrix-lib:'VxNonLinearStretch' input error, ret = -1\n");
  // Too few rows for the box filters: 3 fails below 4 rows, 5 below 6.
  EXPECT_EQ(VxNonLinearStretch_U8(f.ptr(), 3, 30, out.ptr()), -3);
  EXPECT_EQ(LogTexts().back(), "veltrix-lib:'VxNonLinearStretch_U8' VxImgBoxFilter() error, ret = -3\n");
  EXPECT_EQ(VxNonLinearStretch_U8(f.ptr(), 5, 30, out.ptr()), -4);
  EXPECT_EQ(LogTexts().back(), "veltrix-lib:'VxNonLinearStretch_U8' VxImgBoxFilter() error, ret = -4\n");
  EXPECT_EQ(out, Frame(20, 30, 7));

  Frame want(20, 30);
  ASSERT_EQ(VxNonLinearStretch_U8(f.ptr(), 20, 30, want.ptr()), 9);
  std::vector<int32_t> codes;
  const int faults = vxtest::ForEachAllocFailure([&] {
    log_.Clear();
    Frame o(20, 30, 7);
    const int32_t ret = VxNonLinearStretch_U8(f.ptr(), 20, 30, o.ptr());
    if (!VxTestAllocFaultFired()) {
      EXPECT_EQ(ret, 9);
      EXPECT_EQ(o, want);
      return;
    }
    codes.push_back(ret);
    if (ret == -5) {
      EXPECT_EQ(LogTexts().back(), "veltrix-lib:'VxNonLinearStretch_U8' VxImgGaussianblur() error, ret = -5\n");
      EXPECT_NE(o, Frame(20, 30, 7));  // the equalised plane
    } else {
      EXPECT_EQ(o, Frame(20, 30, 7));
    }
  });
  // Three planes (-2), each box filter's buffer (-3, -4), the equalisation's padded copy (-2),
  // the blur's buffers (-5).
  ASSERT_GE(faults, 7);
  EXPECT_EQ(std::vector<int32_t>(codes.begin(), codes.begin() + 3), (std::vector<int32_t>{-2, -2, -2}));
  codes.erase(std::unique(codes.begin(), codes.end()), codes.end());
  EXPECT_EQ(codes, (std::vector<int32_t>{-2, -3, -4, -2, -5}));
}

}  // namespace

}  // namespace stretch_test
