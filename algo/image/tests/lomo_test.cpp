// Lomo tone curves: hand-computed curves and ramps on small images (widths that do not fill a
// 4-byte row included), the measured ranges of the three variants, and the failures that write
// nothing and leave no image behind.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "image/vx_local_threshold.h"
#include "image/vx_lomo.h"
#include "test_support/vx_test.h"

namespace lomo_test {

namespace {

using vxtest::Plane;

class LomoTest : public vxtest::AlgoTest {};

// The curve written out: quotients in float, the power and the rest in double.
int Curve(int v, int mu, int w, float k) {
  const float t = -(static_cast<float>(v - mu) / static_cast<float>(w)) / k;
  const double y = 256.0 / (1.0 + std::pow(2.7182817, static_cast<double>(t)));
  return std::min(255, static_cast<int>(y + 0.5));
}

// Runs a variant into a created destination and returns its pixels.
template <class Run>
Plane<uint8_t> Apply(const Plane<uint8_t>& src, Run run) {
  vxtest::ImagePtr in = vxtest::ImageFromPlane(src);
  VxImage* out = nullptr;
  EXPECT_EQ(run(in.get(), &out), 0);
  if (out == nullptr) return {};
  vxtest::ImagePtr owned(out);
  return vxtest::PlaneFromImage<uint8_t>(*out);
}

TEST_F(LomoTest, ConstantImageMapsToTheCurveCentre) {
  // lo = hi = mu = g: 256 / 2 = 128 everywhere, the blur changing nothing. Width 7: rows padded.
  for (uint8_t g : {0, 17, 200, 255}) {
    const Plane<uint8_t> flat(5, 7, g);
    const Plane<uint8_t> out =
        Apply(flat, [](const VxImage* s, VxImage** d) { return VxLomoU8Image(s, d, 0.2f, 1, 0); });
    EXPECT_EQ(out, Plane<uint8_t>(5, 7, 128)) << int(g);
    EXPECT_EQ(VxLomoLastCurve()[g], 128);
  }
}

TEST_F(LomoTest, FirstVariantMeasuresThePresentRange) {
  // r = 0 tabulates from the source itself. Levels 60 and 100, 3 : 1: lo 60, hi 100, w 41,
  // mu = (3 x 60 + 100 + 2) / 4 = 70 (integer division).
  Plane<uint8_t> src(4, 6, 60);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x)
      if ((y * 6 + x) % 4 == 0) src.at(y, x) = 100;
  const Plane<uint8_t> out = Apply(src, [](const VxImage* s, VxImage** d) { return VxLomoU8Image(s, d, 0.1f, 0, 0); });
  for (size_t i = 0; i < src.data.size(); ++i) EXPECT_EQ(out.data[i], Curve(src.data[i], 70, 41, 0.1f)) << i;
  const int32_t* table = VxLomoLastCurve();
  EXPECT_EQ(table[59], 0);                          // below lo
  EXPECT_EQ(table[101], Curve(100, 70, 41, 0.1f));  // above hi: the entry of hi
  EXPECT_EQ(table[255], table[100]);

  // clipWhite with 255 present and nothing in 251..254: hi is the highest level at or below 250.
  Plane<uint8_t> white(4, 6, 100);
  white.at(0, 0) = 255, white.at(3, 5) = 255, white.at(2, 2) = 150;
  Apply(white, [](const VxImage* s, VxImage** d) { return VxLomoU8Image(s, d, 0.3f, 0, 1); });
  // lo 100, hi 150, w 51; mu over 100..150 = (21 x 100 + 150 + 11) / 22 = 102.
  for (int v = 151; v < 256; ++v) ASSERT_EQ(VxLomoLastCurve()[v], VxLomoLastCurve()[150]) << v;
  EXPECT_EQ(VxLomoLastCurve()[150], Curve(150, 102, 51, 0.3f));
  EXPECT_EQ(VxLomoLastCurve()[100], Curve(100, 102, 51, 0.3f));
  // Without clipWhite hi is 255.
  Apply(white, [](const VxImage* s, VxImage** d) { return VxLomoU8Image(s, d, 0.3f, 0, 0); });
  EXPECT_EQ(VxLomoLastCurve()[255], Curve(255, 115, 156, 0.3f));  // mu = (2100 + 150 + 510 + 12) / 24
}

TEST_F(LomoTest, BlurFeedsTheMeasurement) {
  // The histogram is taken of the blurred image, the table applied to the source.
  const Plane<uint8_t> src = vxtest::RandomPlane<uint8_t>(9, 14, 3, 40, 220);
  Plane<uint8_t> blurred(9, 14);
  ASSERT_EQ(VxBoxMean_u8(src.ptr(), 14, 9, 2, blurred.ptr()), 0);
  const Plane<uint8_t> viaBlur =
      Apply(src, [](const VxImage* s, VxImage** d) { return VxLomoU8Image(s, d, 0.2f, 2, 0); });
  Apply(blurred, [](const VxImage* s, VxImage** d) { return VxLomoU8Image(s, d, 0.2f, 0, 0); });
  for (size_t i = 0; i < src.data.size(); ++i) ASSERT_EQ(viaBlur.data[i], VxLomoLastCurve()[src.data[i]]) << i;
}

TEST_F(LomoTest, SecondVariantRampAndPercentiles) {
  // lo > 60: k becomes 0 and the linear ramp applies: table[lo] = 0, table[hi] = trunc(256 x 20 / 21).
  Plane<uint8_t> src(3, 7, 70);
  src.at(1, 3) = 90, src.at(2, 6) = 80;
  const Plane<uint8_t> out =
      Apply(src, [](const VxImage* s, VxImage** d) { return VxLomoU8Image_v2(s, d, 0.5f, 0, 0); });
  EXPECT_EQ(out.at(0, 0), 0);
  EXPECT_EQ(out.at(1, 3), 243);
  EXPECT_EQ(out.at(2, 6), 121);  // trunc(256 x 10 / 21)
  EXPECT_EQ(VxLomoLastCurve()[255], 243);

  // Percentiles over 100 pixels: c = 10. Levels 10 (5 px), 20 (10), 30 (70), 40 (10), 50 (5):
  // lo = 20 and hi = 40; lo <= 60 so the curve stays, w = 21, mu = 30.
  Plane<uint8_t> spread(10, 10, 30);
  const int counts[][2] = {{10, 5}, {20, 10}, {40, 10}, {50, 5}};
  int at = 0;
  for (const auto& [level, count] : counts)
    for (int i = 0; i < count; ++i, ++at) spread.data[at] = static_cast<uint8_t>(level);
  Apply(spread, [](const VxImage* s, VxImage** d) { return VxLomoU8Image_v2(s, d, 0.25f, 0, 1); });
  EXPECT_EQ(VxLomoLastCurve()[19], 0);
  EXPECT_EQ(VxLomoLastCurve()[20], Curve(20, 30, 21, 0.25f));
  EXPECT_EQ(VxLomoLastCurve()[40], Curve(40, 30, 21, 0.25f));
  EXPECT_EQ(VxLomoLastCurve()[50], VxLomoLastCurve()[40]);
}

TEST_F(LomoTest, ThirdVariantKeepsARangeOfAtLeast50) {
  // Levels 100 and 110 in halves of 48 pixels: the smoothed histogram spreads each by
  // (1 4 6 4 1) / 16, so with c = 9 hi = 111 and lo = 99 (w 13), raised to 50; mu = 105.
  Plane<uint8_t> src(8, 12, 100);
  for (int y = 0; y < 8; ++y)
    for (int x = 6; x < 12; ++x) src.at(y, x) = 110;
  const Plane<uint8_t> out = Apply(src, [](const VxImage* s, VxImage** d) { return VxLomoU8Image_v3(s, d, 0.1f, 0); });
  EXPECT_EQ(out.at(0, 0), Curve(100, 105, 50, 0.1f));
  EXPECT_EQ(out.at(0, 11), Curve(110, 105, 50, 0.1f));
  EXPECT_NE(out.at(0, 0), Curve(100, 105, 13, 0.1f));
  for (int v = 0; v < 256; ++v) ASSERT_EQ(VxLomoLastCurve()[v], Curve(v, 105, 50, 0.1f)) << v;

  // A bright peak above a fifth of the pixels limits the range below it: 60 pixels at 250, 36 at
  // 120. Smoothed, 250 holds 22 (> 19.2) with 15 at 249 and 251; L stops at 249 (15 is below both
  // 19.2 and 0.85 x 22), so the 250s no longer count. Below L: 2, 9, 13, 9, 2 around 120 and 3, 15
  // at 248, 249: 53 in all, c = 5, hi = 249, lo = 119, w = 131, mu = (8443 + 25) / 51 = 166.
  Plane<uint8_t> bright(8, 12, 250);
  for (int i = 0; i < 36; ++i) bright.data[i] = 120;
  const Plane<uint8_t> b = Apply(bright, [](const VxImage* s, VxImage** d) { return VxLomoU8Image_v3(s, d, 0.1f, 0); });
  EXPECT_EQ(b.at(0, 0), Curve(120, 166, 131, 0.1f));
  EXPECT_EQ(b.at(7, 11), Curve(250, 166, 131, 0.1f));
}

TEST_F(LomoTest, FailuresWriteNothing) {
  using Run = int32_t (*)(const VxImage*, VxImage**);
  const Run runs[] = {
      [](const VxImage* s, VxImage** d) { return VxLomoU8Image(s, d, 0.2f, 1, 1); },
      [](const VxImage* s, VxImage** d) { return VxLomoU8Image_v2(s, d, 0.2f, 1, 1); },
      [](const VxImage* s, VxImage** d) { return VxLomoU8Image_v3(s, d, 0.2f, 1); },
  };
  const Plane<uint8_t> src = vxtest::RandomPlane<uint8_t>(6, 9, 5, 0, 255);
  const vxtest::ImagePtr in = vxtest::ImageFromPlane(src);
  for (Run run : runs) {
    // Another size: -2 and both images unchanged.
    vxtest::ImagePtr other = vxtest::ImageFromPlane(Plane<uint8_t>(9, 6, 44));
    VxImage* o = other.get();
    log_.Clear();
    EXPECT_EQ(run(in.get(), &o), -2);
    EXPECT_EQ(o, other.get());
    EXPECT_EQ(vxtest::PlaneFromImage<uint8_t>(*other), Plane<uint8_t>(9, 6, 44));
    EXPECT_EQ(vxtest::PlaneFromImage<uint8_t>(*in), src);
    EXPECT_EQ(LogTexts(), (std::vector<std::string>{"veltrix-lib:VxLomoU8Image.........size not reliable\n"}));
    // No source, no destination pointer, a window larger than the image.
    log_.Clear();
    VxImage* none = nullptr;
    EXPECT_EQ(run(nullptr, &none), -1);
    EXPECT_EQ(run(in.get(), nullptr), -1);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(LogTexts(),
              (std::vector<std::string>(2, "veltrix-lib:VxLomoU8Image.........input image is not reliable\n")));
    vxtest::ImagePtr thin = vxtest::ImageFromPlane(Plane<uint8_t>(1, 9, 3));
    EXPECT_EQ(run(thin.get(), &none), -1);
    EXPECT_EQ(none, nullptr);

    // Refused creation or blur buffers: -2, nothing written, no image left in *dst.
    vxtest::ImagePtr given = vxtest::ImageFromPlane(Plane<uint8_t>(6, 9, 44));
    vxtest::ForEachAllocFailure([&] {
      VxImage* created = nullptr;
      const int32_t rc = run(in.get(), &created);
      vxtest::ImagePtr owned(created);
      if (VxTestAllocFaultFired()) {
        EXPECT_EQ(rc, -2);
        EXPECT_EQ(created, nullptr);
      } else {
        EXPECT_EQ(rc, 0);
        EXPECT_NE(created, nullptr);
      }
    });
    vxtest::ForEachAllocFailure([&] {
      VxImage* g = given.get();
      const int32_t rc = run(in.get(), &g);
      EXPECT_EQ(g, given.get());
      if (VxTestAllocFaultFired()) {
        EXPECT_EQ(rc, -2);
        EXPECT_EQ(vxtest::PlaneFromImage<uint8_t>(*given), Plane<uint8_t>(6, 9, 44));
      }
    });
  }
}

TEST_F(LomoTest, RecordsThatDoNotDescribeTheirPlaneAreRefused) {
  const vxtest::ImagePtr good = vxtest::ImageFromPlane(Plane<uint8_t>(4, 6, 9));
  VxImage bad = *good;
  bad.widthStep = 2;  // shorter than a row
  VxImage* out = nullptr;
  EXPECT_EQ(VxLomoU8Image(&bad, &out, 0.2f, 1, 0), -1);
  EXPECT_EQ(out, nullptr);
  vxtest::ImagePtr given = vxtest::MakeImage(4, 6, DEPTH_8U);
  VxImage badGiven = *given;
  badGiven.imageSize = 8;
  VxImage* g = &badGiven;
  EXPECT_EQ(VxLomoU8Image_v3(good.get(), &g, 0.2f, 1), -2);
  EXPECT_EQ(vxtest::PlaneFromImage<uint8_t>(*given), Plane<uint8_t>(4, 6, 0));
}

}  // namespace

}  // namespace lomo_test
