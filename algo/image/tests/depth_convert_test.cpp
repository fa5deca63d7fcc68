// Depth conversions and the range mask: hand-computed samples of every depth, the kept wrap and
// NaN conversions, rows walked at their stride, and the checks that write nothing.
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "image/vx_depth_convert.h"
#include "test_support/vx_test.h"

namespace depth_convert_test {

namespace {

using vxtest::Plane;

class DepthConvertTest : public vxtest::AlgoTest {};

// Wraps a plane as an image, converts it, and checks that the result is 8U before reading it back.
// If the conversion returns null, the plane comes back empty.
template <class T>
Plane<uint8_t> Convert(const Plane<T>& src) {
  vxtest::ImagePtr in = vxtest::ImageFromPlane(src);
  vxtest::ImagePtr out(VxConvertTo8u(in.get()));
  EXPECT_NE(out, nullptr);
  if (!out) return {};
  EXPECT_EQ(out->depth, DEPTH_8U);
  return vxtest::PlaneFromImage<uint8_t>(*out);
}

TEST_F(DepthConvertTest, ConvertTo8uNormalisesByTheExtremes) {
  // 16U 1000 / 2000 / 3000: 0, trunc(127.5), 255. Width 3: rows padded.
  Plane<uint16_t> u16(2, 3);
  u16.data = {1000, 2000, 3000, 3000, 2000, 1000};
  EXPECT_EQ(Convert(u16).data, (std::vector<uint8_t>{0, 127, 255, 255, 127, 0}));
  // 32S all negative: hi is 0, so the largest sample maps below 255.
  Plane<int32_t> neg(1, 3);
  neg.data = {-100, -50, -10};
  // lo is -100 and the range is 100. So -50 gives 50 * 255 / 100 = 127.5, truncated to 127, and
  // -10 gives 229.5, truncated to 229.
  EXPECT_EQ(Convert(neg).data, (std::vector<uint8_t>{0, 127, 229}));
  // 16S across 0, and 32F.
  Plane<int16_t> s16(1, 3);
  s16.data = {-255, 0, 255};
  // The range is 510, so 0 maps to 255 * 255 / 510 = 127.5, truncated to 127.
  EXPECT_EQ(Convert(s16).data, (std::vector<uint8_t>{0, 127, 255}));
  Plane<float> f(3, 1);
  f.data = {0.0f, 0.5f, 2.0f};
  // The range is 2, so 0.5 maps to 0.5 * 255 / 2 = 63.75, truncated to 63.
  EXPECT_EQ(Convert(f).data, (std::vector<uint8_t>{0, 63, 255}));
  // A constant image goes through NaN: 0, whatever the level.
  EXPECT_EQ(Convert(Plane<uint16_t>(2, 5, 700)), Plane<uint8_t>(2, 5, 0));
  EXPECT_EQ(Convert(Plane<float>(2, 5, 0.0f)), Plane<uint8_t>(2, 5, 0));
  // 8U is copied; 64F gives an all-0 image.
  const Plane<uint8_t> bytes = vxtest::RampPlane<uint8_t>(3, 5);
  EXPECT_EQ(Convert(bytes), bytes);
  EXPECT_EQ(Convert(Plane<double>(2, 3, 5.0)), Plane<uint8_t>(2, 3, 0));
  EXPECT_EQ(VxConvertTo8u(nullptr), nullptr);
  const vxtest::ImagePtr in = vxtest::ImageFromPlane(u16);
  vxtest::ForEachAllocFailure([&] {
    VxImage* out = VxConvertTo8u(in.get());
    // The result is null exactly when an injected allocation failure fired.
    EXPECT_EQ(out == nullptr, VxTestAllocFaultFired());
    VxReleaseImage(&out);
  });
}

TEST_F(DepthConvertTest, ConvertScale) {
  Plane<uint8_t> src(3, 5);
  src.data = {0, 1, 2, 3, 255, 10, 20, 30, 40, 50, 7, 7, 7, 7, 7};
  const vxtest::ImagePtr in = vxtest::ImageFromPlane(src);
  vxtest::ImagePtr out = vxtest::MakeImage(3, 5, DEPTH_32F);
  VxConvertScale(in.get(), out.get(), 0.1f, -3.0f);
  const Plane<float> got = vxtest::PlaneFromImage<float>(*out);
  for (size_t i = 0; i < src.data.size(); ++i) {
    const float product = static_cast<float>(src.data[i]) * 0.1f;
    // Exact equality holds because the product is rounded to float before the shift is added. For
    // example, 20 gives 2 - 3 = -1.
    ASSERT_EQ(got.data[i], product - 3.0f) << i;
  }
  // A successful conversion logs nothing.
  EXPECT_TRUE(LogTexts().empty());

  struct Case {
    const VxImage* src;
    VxImage* dst;
    float scale;
    std::string message;
  };
  vxtest::ImagePtr narrow = vxtest::MakeImage(3, 4, DEPTH_32F);
  vxtest::ImagePtr low = vxtest::MakeImage(2, 5, DEPTH_32F);
  vxtest::ImagePtr fresh = vxtest::MakeImage(3, 5, DEPTH_32F);
  const Plane<float> freshBefore = vxtest::PlaneFromImage<float>(*fresh);
  // Null images and a zero scale share one message. Width is checked before height, and each case
  // logs a single line.
  const Case cases[] = {
      {nullptr, fresh.get(), 1.0f,
       "veltrix-lib:VxConvertScale...(srcImg == NULL) || (dstImg == NULL) || (scale == 0)\n"},
      {in.get(), nullptr, 1.0f, "veltrix-lib:VxConvertScale...(srcImg == NULL) || (dstImg == NULL) || (scale == 0)\n"},
      {in.get(), fresh.get(), 0.0f,
       "veltrix-lib:VxConvertScale...(srcImg == NULL) || (dstImg == NULL) || (scale == 0)\n"},
      {in.get(), narrow.get(), 1.0f, "veltrix-lib:VxConvertScale...dstImg->width != srcImg->width\n"},
      {in.get(), low.get(), 1.0f, "veltrix-lib:VxConvertScale...dstImg->height != srcImg->height\n"},
  };
  for (const Case& c : cases) {
    log_.Clear();
    VxConvertScale(c.src, c.dst, c.scale, 1.0f);
    EXPECT_EQ(LogTexts(), std::vector<std::string>{c.message});
  }
  // The copy keeps fresh's sizes but has no pixel buffer, so only the data-pointer check can fail.
  VxImage noPixels = *fresh;
  noPixels.imageData = nullptr;
  log_.Clear();
  VxConvertScale(in.get(), &noPixels, 1.0f, 1.0f);
  EXPECT_EQ(LogTexts(),
            std::vector<std::string>{
                "veltrix-lib:VxConvertScale...(srcImg->imageData == NULL) || (dstImg->imageData == NULL)\n"});
  // An 8-bit destination has no room for floats: nothing is written.
  vxtest::ImagePtr bytes = vxtest::MakeImage(3, 5, DEPTH_8U);
  VxConvertScale(in.get(), bytes.get(), 1.0f, 1.0f);
  // The refused byte image stays all 0.
  EXPECT_EQ(vxtest::PlaneFromImage<uint8_t>(*bytes), Plane<uint8_t>(3, 5, 0));
  // fresh is still as it was, so none of the refused cases wrote into it.
  EXPECT_EQ(vxtest::PlaneFromImage<float>(*fresh), freshBefore);
}

TEST_F(DepthConvertTest, FloatImageWrapsOutsideZeroToOne) {
  Plane<float> src(1, 6);
  src.data = {0.5f, -0.1f, 1.5f, 1.0f, 0.0f, std::numeric_limits<float>::quiet_NaN()};
  const vxtest::ImagePtr in = vxtest::ImageFromPlane(src);
  VxImage* out = nullptr;
  VxFloatImage2U8(in.get(), &out);
  ASSERT_NE(out, nullptr);
  vxtest::ImagePtr owned(out);
  // Each value is multiplied by 255, truncated, and its low byte kept. So -0.1 gives -25, which
  // wraps to 231, and 1.5 gives 382, which wraps to 126. NaN gives 0.
  EXPECT_EQ(vxtest::PlaneFromImage<uint8_t>(*out).data, (std::vector<uint8_t>{127, 231, 126, 255, 0, 0}));
  // Into a given image; size checks log and write nothing.
  vxtest::ImagePtr given = vxtest::MakeImage(1, 6, DEPTH_8U);
  VxImage* g = given.get();
  // Because the destination pointer is already set, the conversion fills that image instead of
  // creating one.
  VxFloatImage2U8(in.get(), &g);
  EXPECT_EQ(vxtest::PlaneFromImage<uint8_t>(*given).data, (std::vector<uint8_t>{127, 231, 126, 255, 0, 0}));
  vxtest::ImagePtr wide = vxtest::MakeImage(1, 7, DEPTH_8U), tall = vxtest::MakeImage(2, 6, DEPTH_8U);
  VxImage* w = wide.get();
  VxImage* t = tall.get();
  VxFloatImage2U8(in.get(), &w);
  VxFloatImage2U8(in.get(), &t);
  // Each size mismatch logs one line and leaves its image all 0.
  EXPECT_EQ(LogTexts(),
            (std::vector<std::string>{"veltrix-lib:VxFloatImage2U8......dstImg->width != srcImg->width\n",
                                      "veltrix-lib:VxFloatImage2U8......dstImg->height != srcImg->height\n"}));
  EXPECT_EQ(vxtest::PlaneFromImage<uint8_t>(*wide), Plane<uint8_t>(1, 7, 0));
  EXPECT_EQ(vxtest::PlaneFromImage<uint8_t>(*tall), Plane<uint8_t>(2, 6, 0));
  // Not a float source, or null pointers: nothing at all.
  const vxtest::ImagePtr bytes = vxtest::ImageFromPlane(Plane<uint8_t>(1, 6, 9));
  VxImage* none = nullptr;
  VxFloatImage2U8(bytes.get(), &none);
  VxFloatImage2U8(nullptr, &none);
  VxFloatImage2U8(in.get(), nullptr);
  // An 8U source, a null source and a null destination pointer all create nothing, so none stays
  // null.
  EXPECT_EQ(none, nullptr);
  vxtest::ForEachAllocFailure([&] {
    VxImage* created = nullptr;
    VxFloatImage2U8(in.get(), &created);
    EXPECT_EQ(created == nullptr, VxTestAllocFaultFired());
    VxReleaseImage(&created);
  });
}

TEST_F(DepthConvertTest, ThresholdRange) {
  Plane<uint8_t> src(2, 3);
  src.data = {99, 100, 150, 200, 201, 0};
  const vxtest::ImagePtr in = vxtest::ImageFromPlane(src);
  VxImage* out = nullptr;
  ASSERT_EQ(VxThresholdRange_8u(in.get(), &out, 100, 200, 0), 0);
  vxtest::ImagePtr owned(out);
  // Samples from 100 to 200 inclusive become 255. So 99 and 201 fall outside the range, as does 0.
  EXPECT_EQ(vxtest::PlaneFromImage<uint8_t>(*out).data, (std::vector<uint8_t>{0, 255, 255, 255, 0, 0}));
  ASSERT_EQ(VxThresholdRange_8u(in.get(), &out, 100, 200, 1), 0);  // a flag gives all 0
  EXPECT_EQ(vxtest::PlaneFromImage<uint8_t>(*out), Plane<uint8_t>(2, 3, 0));

  vxtest::ImagePtr other = vxtest::MakeImage(3, 2, DEPTH_8U);
  VxImage* o = other.get();
  // A given mask of 3 x 2 does not match the 2 x 3 source, so the call returns -2 and writes
  // nothing.
  EXPECT_EQ(VxThresholdRange_8u(in.get(), &o, 0, 255, 0), -2);
  EXPECT_EQ(vxtest::PlaneFromImage<uint8_t>(*other), Plane<uint8_t>(3, 2, 0));
  VxImage* none = nullptr;
  EXPECT_EQ(VxThresholdRange_8u(nullptr, &none, 0, 255, 0), -1);
  EXPECT_EQ(VxThresholdRange_8u(in.get(), nullptr, 0, 255, 0), -1);
  vxtest::ForEachAllocFailure([&] {
    VxImage* created = nullptr;
    const int32_t rc = VxThresholdRange_8u(in.get(), &created, 0, 255, 0);
    // An allocation fault returns -3 and creates no image.
    EXPECT_EQ(rc, VxTestAllocFaultFired() ? -3 : 0);
    EXPECT_EQ(created == nullptr, VxTestAllocFaultFired());
    VxReleaseImage(&created);
  });
}

TEST_F(DepthConvertTest, RecordsThatDoNotDescribeTheirPlaneAreRefused) {
  // A row step shorter than a row: reading at it would run rows into each other and past the end.
  const vxtest::ImagePtr bytes = vxtest::ImageFromPlane(Plane<uint8_t>(3, 5, 9));
  const vxtest::ImagePtr floats = vxtest::ImageFromPlane(Plane<float>(3, 5, 0.5f));
  VxImage badBytes = *bytes, badFloats = *floats;
  // A step of 1 byte against 5-byte rows is too short, and so is a step of 4 bytes against 5
  // floats, which need 20.
  badBytes.widthStep = 1;
  badFloats.widthStep = 4;
  EXPECT_EQ(VxConvertTo8u(&badBytes), nullptr);
  EXPECT_EQ(VxConvertTo8u(&badFloats), nullptr);

  vxtest::ImagePtr target = vxtest::MakeImage(3, 5, DEPTH_32F);
  VxConvertScale(&badBytes, target.get(), 2.0f, 1.0f);
  // The target stays all 0, so the conversion wrote nothing.
  EXPECT_EQ(vxtest::PlaneFromImage<float>(*target), Plane<float>(3, 5, 0.0f));
  VxImage* none = nullptr;
  VxFloatImage2U8(&badFloats, &none);
  vxtest::ImagePtr ownedNone(none);
  if (none != nullptr) {
    EXPECT_EQ(vxtest::PlaneFromImage<uint8_t>(*none), Plane<uint8_t>(3, 5, 0));  // created, not written
  }

  VxImage* mask = nullptr;
  EXPECT_EQ(VxThresholdRange_8u(&badBytes, &mask, 0, 255, 0), -1);
  EXPECT_EQ(mask, nullptr);
  vxtest::ImagePtr given = vxtest::MakeImage(3, 5, DEPTH_8U);
  VxImage badGiven = *given;
  // badGiven shares given's buffer, so checking given shows that the refused call left it
  // unwritten.
  badGiven.widthStep = 2;
  VxImage* g = &badGiven;
  EXPECT_EQ(VxThresholdRange_8u(bytes.get(), &g, 0, 255, 0), -2);
  EXPECT_EQ(vxtest::PlaneFromImage<uint8_t>(*given), Plane<uint8_t>(3, 5, 0));
}

}  // namespace

}  // namespace depth_convert_test
