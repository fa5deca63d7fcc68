// Resize dispatch, nearest neighbour, 2:1 decimation, cubic doubling, 2 x 2 halving and the cubic
// weights.
#include "image/vx_resize.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "image/tests/filter_references.h"
#include "test_support/vx_test.h"
#include "test_support/vx_test_cv.h"

namespace resize_test {

namespace {

using vxtest::ImagePtr;
using vxtest::Plane;

// Tests read the library's messages through log_ and LogTexts() from the base fixture; each check
// compares the whole list, so an extra message fails as surely as a wrong one.
class ResizeTest : public vxtest::AlgoTest {};

// Expected texts match exactly, trailing newline included.
const std::string kNullMessage = "veltrix-lib:VxResize...(srcImg == NULL) || (dstImg == NULL)\n";
const std::string kDepthMessage = "veltrix-lib:VxResize...srcImage depth not support!\n";
const std::string kZeroMessage = "veltrix-lib:VxResize...(widthDst == 0) || (heightDst == 0)\n";

// The fill values chosen by callers (-1, -7, 9) are ones a resize would not write, so a refused
// call is shown to have left every pixel alone.
template <class T>
ImagePtr Filled(int32_t rows, int32_t cols, T value) {
  return vxtest::ImageFromPlane(Plane<T>(rows, cols, value));
}

// For float images VxResize takes the decimation branch: output (y, x) is src (2y, 2x), whether
// the destination is exactly half the source or smaller.
TEST_F(ResizeTest, DecimationTakesEverySecondSample) {
  const auto src = vxtest::RandomPlane<float>(80, 100, 1, -50.0f, 50.0f);
  const ImagePtr in = vxtest::ImageFromPlane(src);
  // 40 x 50 is exactly half of 80 x 100, 39 x 49 is one short on each side, and 1 x 1 reads only
  // src (0, 0).
  for (VxSize size : {VxSize{40, 50}, VxSize{39, 49}, VxSize{1, 1}}) {
    ImagePtr out = Filled(size.row, size.col, -1.0f);
    ASSERT_EQ(VxResize(in.get(), out.get()), 0);
    const auto got = vxtest::PlaneFromImage<float>(*out);
    for (int32_t y = 0; y < size.row; ++y)
      for (int32_t x = 0; x < size.col; ++x) ASSERT_EQ(got.at(y, x), src.at(2 * y, 2 * x)) << y << "," << x;
  }
  // An odd source: the half rounded up still reads inside.
  const auto odd = vxtest::RandomPlane<float>(7, 13, 2, -5.0f, 5.0f);
  const ImagePtr oddIn = vxtest::ImageFromPlane(odd);
  // 4 x 7 is 7 x 13 halved and rounded up; its last sample (3, 6) reads (6, 12), the source's last
  // row and column.
  ImagePtr oddOut = Filled(4, 7, 0.0f);
  ASSERT_EQ(VxResize_32f(oddIn.get(), oddOut.get()), 0);
  EXPECT_EQ(vxtest::PlaneFromImage<float>(*oddOut).at(3, 6), odd.at(6, 12));
  // Successful calls log nothing.
  EXPECT_TRUE(log_.entries().empty());
}

// Each size here is over half on at least one side: 40 x 51 by one column, 41 x 50 by one row, 80
// x 100 on both. Each gives -1, one message and an untouched destination.
TEST_F(ResizeTest, DecimationRefusesADestinationLargerThanHalf) {
  const ImagePtr in = Filled(80, 100, 3.0f);
  for (VxSize size : {VxSize{40, 51}, VxSize{41, 50}, VxSize{80, 100}}) {
    ImagePtr out = Filled(size.row, size.col, -1.0f);
    // Cleared per size, so each size's single message is checked on its own.
    log_.Clear();
    EXPECT_EQ(VxResize(in.get(), out.get()), -1) << size.row << "x" << size.col;
    EXPECT_EQ(vxtest::PlaneFromImage<float>(*out), Plane<float>(size.row, size.col, -1.0f));
    EXPECT_EQ(LogTexts(), std::vector<std::string>{"veltrix-lib:VxResize...dst larger than half of src\n"});
  }
}

TEST_F(ResizeTest, DispatchAndItsErrors) {
  const ImagePtr f32 = Filled(8, 6, 1.0f);
  const ImagePtr u16 = Filled<uint16_t>(8, 6, 1);
  const ImagePtr u8 = Filled<uint8_t>(8, 6, 1);
  ImagePtr f32Out = Filled(4, 3, 0.0f);
  ImagePtr u8Out = Filled<uint8_t>(4, 3, 0);

  // A 16-bit source is not one the dispatcher handles: it returns 2, not -1, and logs the depth
  // message.
  EXPECT_EQ(VxResize(u16.get(), f32Out.get()), 2);
  EXPECT_EQ(LogTexts(), std::vector<std::string>{kDepthMessage});
  log_.Clear();
  EXPECT_EQ(VxResize(f32.get(), nullptr), -1);
  EXPECT_EQ(VxResize(nullptr, f32Out.get()), -1);
  EXPECT_EQ(LogTexts(), (std::vector<std::string>{kNullMessage, kNullMessage}));
  log_.Clear();

  // The branches check their depths (both images: a float write into an 8-bit image would run
  // past its rows) before the sizes, without a message.
  EXPECT_EQ(VxResize_8u(f32.get(), u8Out.get()), -2);
  EXPECT_EQ(VxResize_32f(u8.get(), f32Out.get()), -2);
  EXPECT_EQ(VxResize_32f(f32.get(), u8Out.get()), -2);
  // The mirror of the line above: an 8-bit source into a float destination is refused just the
  // same.
  EXPECT_EQ(VxResize_8u(u8.get(), f32Out.get()), -2);
  EXPECT_TRUE(log_.entries().empty());

  // A zero destination side: -1 with its message, for both branches.
  for (VxSize size : {VxSize{0, 3}, VxSize{4, 0}}) {
    // Images with one zero side, built directly because Filled goes through a plane.
    ImagePtr zf = vxtest::MakeImage(size.row, size.col, DEPTH_32F);
    ImagePtr z8 = vxtest::MakeImage(size.row, size.col, DEPTH_8U);
    log_.Clear();
    EXPECT_EQ(VxResize(f32.get(), zf.get()), -1);
    EXPECT_EQ(VxResize(u8.get(), z8.get()), -1);
    EXPECT_EQ(LogTexts(), (std::vector<std::string>{kZeroMessage, kZeroMessage}));
  }
  // An empty source with a real destination would read nothing that exists.
  ImagePtr empty8 = vxtest::MakeImage(0, 5, DEPTH_8U);
  log_.Clear();
  // A source of height 0 is refused with its own message even though the destination is valid, and
  // the destination stays all zero.
  EXPECT_EQ(VxResize(empty8.get(), u8Out.get()), -1);
  EXPECT_EQ(LogTexts(), std::vector<std::string>{"veltrix-lib:VxResize...(widthSrc <= 0) || (heightSrc <= 0)\n"});
  EXPECT_EQ(vxtest::PlaneFromImage<uint8_t>(*u8Out), Plane<uint8_t>(4, 3, 0));

  // A negative destination height (a hand-made header) writes nothing and succeeds.
  VxImage negative = *u8Out;
  // Only the header copy's height changes; the call still returns 0, and the plane of u8Out is
  // then checked to be all zero.
  negative.height = -2;
  EXPECT_EQ(VxResize_8u(u8.get(), &negative), 0);
  VxImage negativeF = *f32Out;
  negativeF.height = -2;
  EXPECT_EQ(VxResize_32f(f32.get(), &negativeF), 0);
  EXPECT_EQ(vxtest::PlaneFromImage<uint8_t>(*u8Out), Plane<uint8_t>(4, 3, 0));
}

// Nearest neighbour from its definition: float scale from the double ratio, float products
// truncated.
Plane<uint8_t> BruteNearest(const Plane<uint8_t>& src, int32_t rows, int32_t cols) {
  // The ratio is taken in double, then narrowed to float; each product y * sy is formed in float
  // and truncated by the cast. For 10 rows to 4, sy is 2.5 and rows 0, 2, 5 and 7 are read.
  const auto sx = static_cast<float>(static_cast<double>(src.cols) / cols);
  const auto sy = static_cast<float>(static_cast<double>(src.rows) / rows);
  Plane<uint8_t> out(rows, cols);
  for (int32_t y = 0; y < rows; ++y)
    for (int32_t x = 0; x < cols; ++x)
      out.at(y, x) =
          src.at(static_cast<int32_t>(static_cast<float>(y) * sy), static_cast<int32_t>(static_cast<float>(x) * sx));
  return out;
}

TEST_F(ResizeTest, NearestNeighbour) {
  // Width 10 to 4: sx = 2.5, source columns 0, 2, 5, 7.
  Plane<uint8_t> ramp(3, 10);
  for (int32_t x = 0; x < 10; ++x)
    for (int32_t y = 0; y < 3; ++y) ramp.at(y, x) = static_cast<uint8_t>(10 * x + y);
  const ImagePtr in = vxtest::ImageFromPlane(ramp);
  ImagePtr out = Filled<uint8_t>(3, 4, 0);
  ASSERT_EQ(VxResize(in.get(), out.get()), 0);
  const auto got = vxtest::PlaneFromImage<uint8_t>(*out);
  EXPECT_EQ(got.at(0, 0), 0);
  EXPECT_EQ(got.at(0, 1), 20);
  EXPECT_EQ(got.at(0, 2), 50);
  EXPECT_EQ(got.at(0, 3), 70);
  // 72 is row 2, column 7.
  EXPECT_EQ(got.at(2, 3), 72);

  // Widths that are not multiples of 4: rows are taken at each image's own stride.
  uint32_t seed = 5;
  // In {9, 1} -> {2, 5} the one-column source is widened: sx is 0.2, and 4 * 0.2 truncates to 0,
  // so every output column reads column 0.
  const std::vector<std::pair<VxSize, VxSize>> pairs = {
      {{7, 13}, {13, 7}}, {{40, 196}, {60, 294}}, {{13, 7}, {5, 3}}, {{96, 96}, {48, 47}}, {{9, 1}, {2, 5}}};
  for (const auto& [from, to] : pairs) {
    const auto src = vxtest::RandomPlane<uint8_t>(from.row, from.col, seed++, 0, 255);
    const ImagePtr a = vxtest::ImageFromPlane(src);
    ImagePtr b = Filled<uint8_t>(to.row, to.col, 0);
    ASSERT_EQ(VxResize(a.get(), b.get()), 0);
    const auto mine = vxtest::PlaneFromImage<uint8_t>(*b);
    EXPECT_EQ(mine, BruteNearest(src, to.row, to.col)) << from.row << "x" << from.col;
    // OpenCV's nearest neighbour takes floor(x * scale) in double: the same samples here.
    cv::Mat cvOut;
    cv::resize(vxtest::ToMat(src), cvOut, cv::Size(to.col, to.row), 0, 0, cv::INTER_NEAREST);
    EXPECT_EQ(mine, vxtest::FromMat<uint8_t>(cvOut)) << from.row << "x" << from.col;
  }
}

// The destination is exactly twice the source on both sides and prefilled with -7. The return is
// VxUpsample2x_32f's status: 1 on success and 0 on refusal in the tests below.
uint8_t Upsample(const Plane<float>& src, Plane<float>* out) {
  const ImagePtr in = vxtest::ImageFromPlane(src);
  ImagePtr dst = Filled(2 * src.rows, 2 * src.cols, -7.0f);
  const uint8_t ok = VxUpsample2x_32f(in.get(), dst.get());
  *out = vxtest::PlaneFromImage<float>(*dst);
  return ok;
}

TEST_F(ResizeTest, DoublingMatchesTheCubicReferenceAndOpenCv) {
  uint32_t seed = 30;
  for (VxSize size : {VxSize{3, 3}, VxSize{3, 4}, VxSize{4, 3}, VxSize{7, 13}, VxSize{13, 7}, VxSize{40, 196}}) {
    SCOPED_TRACE(testing::Message() << size.row << "x" << size.col);
    const auto src = vxtest::RandomPlane<float>(size.row, size.col, seed++, 0.0f, 255.0f);
    Plane<float> got;
    // A status of 1 means the doubling was done.
    ASSERT_EQ(Upsample(src, &got), 1);
    // The border factors 1.2929, 0.9046 and 0.966 are within 4e-5 of the exact renormalisation.
    const Plane<double> want = vxtest::CubicDouble(src);
    // CubicDouble is the doubling reference computed in doubles; 0.03 covers float rounding and
    // the rounded border factors.
    for (size_t i = 0; i < got.data.size(); ++i) ASSERT_NEAR(got.data[i], want.data[i], 0.03) << i;
    // OpenCV's bicubic (a = -0.75) agrees away from the three outermost samples of each line.
    cv::Mat cvOut;
    cv::resize(vxtest::ToMat(src), cvOut, cv::Size(2 * size.col, 2 * size.row), 0, 0, cv::INTER_CUBIC);
    // For 3-row or 3-column sources the output is 6 long on that axis and this range, 3 up to 3,
    // is empty. So 3 x 3, 3 x 4 and 4 x 3 are checked only against the reference above.
    for (int32_t y = 3; y < 2 * size.row - 3; ++y)
      for (int32_t x = 3; x < 2 * size.col - 3; ++x)
        ASSERT_NEAR(got.at(y, x), cvOut.at<float>(y, x), 2e-4) << y << "," << x;
  }
}

TEST_F(ResizeTest, DoublingAConstant) {
  Plane<float> got;
  ASSERT_EQ(Upsample(Plane<float>(9, 12, 100.0f), &got), 1);
  for (int32_t y = 0; y < 18; ++y)
    for (int32_t x = 0; x < 24; ++x) {
      // Within three samples of any side of the 18 x 24 output, where the border factors apply.
      const bool edge = y < 3 || y >= 15 || x < 3 || x >= 21;
      if (edge)
        EXPECT_NEAR(got.at(y, x), 100.0f, 100.0f * 1e-4f) << y << "," << x;
      else
        EXPECT_EQ(got.at(y, x), 100.0f) << y << "," << x;  // B + C - A - D = 1
    }
}

TEST_F(ResizeTest, DoublingRefusesUnfitImages) {
  const ImagePtr src = Filled(5, 6, 1.0f);
  ImagePtr dst = Filled(10, 12, -7.0f);
  struct Case {
    const char* what;
    VxImage* src;
    VxImage* dst;
  };
  ImagePtr narrow = Filled(5, 2, 1.0f), narrowOut = Filled(10, 4, -7.0f);
  ImagePtr low = Filled(2, 6, 1.0f), lowOut = Filled(4, 12, -7.0f);
  ImagePtr wrongSize = Filled(10, 11, -7.0f);
  ImagePtr wrongDepth = Filled<uint8_t>(10, 12, 9);
  ImagePtr srcDepth = Filled<uint8_t>(5, 6, 9);
  for (const Case& c : std::vector<Case>{{"narrow", narrow.get(), narrowOut.get()},
                                         {"low", low.get(), lowOut.get()},
                                         {"destination not twice", src.get(), wrongSize.get()},
                                         {"8-bit destination", src.get(), wrongDepth.get()},
                                         {"8-bit source", srcDepth.get(), dst.get()},
                                         {"null source", nullptr, dst.get()},
                                         {"null destination", src.get(), nullptr}}) {
    EXPECT_EQ(VxUpsample2x_32f(c.src, c.dst), 0) << c.what;
  }
  // The refusals wrote nothing into the destinations they were given.
  EXPECT_EQ(vxtest::PlaneFromImage<float>(*dst), Plane<float>(10, 12, -7.0f));
  EXPECT_EQ(vxtest::PlaneFromImage<float>(*narrowOut), Plane<float>(10, 4, -7.0f));
  EXPECT_EQ(vxtest::PlaneFromImage<uint8_t>(*wrongDepth), Plane<uint8_t>(10, 12, 9));
  EXPECT_EQ(log_.entries().size(), 7u);

  // The working image cannot be created: 0, dst untouched.
  const int faults = vxtest::ForEachAllocFailure([&] {
    const uint8_t ok = VxUpsample2x_32f(src.get(), dst.get());
    if (VxTestAllocFaultFired()) {
      EXPECT_EQ(ok, 0);
      EXPECT_EQ(vxtest::PlaneFromImage<float>(*dst), Plane<float>(10, 12, -7.0f));
    } else {
      EXPECT_EQ(ok, 1);
    }
  });
  EXPECT_EQ(faults, 2);  // the working image's header and pixels
}

TEST_F(ResizeTest, HalveAverage) {
  // (((top-right + top-left) + bottom-left) + bottom-right) * 0.25: with 1e8 and -1e8 the order
  // shows (top-left is lost against top-right before bottom-left cancels it).
  Plane<float> src(4, 6, 0.0f);
  src.at(0, 0) = 1.0f;
  src.at(0, 1) = 1e8f;
  src.at(1, 0) = -1e8f;
  src.at(1, 1) = 1.0f;
  // Rows 2 and 3, columns 2 to 5, are random, so output row 1, columns 1 and 2, checks the same
  // addition order on ordinary values.
  const auto rnd = vxtest::RandomPlane<float>(4, 4, 3, -10.0f, 10.0f);
  for (int32_t y = 2; y < 4; ++y)
    for (int32_t x = 2; x < 6; ++x) src.at(y, x) = rnd.at(y, x - 2);
  const ImagePtr in = vxtest::ImageFromPlane(src);
  VxImage* half = VxHalveAverage_32f(in.get());
  ASSERT_NE(half, nullptr);
  // A 6 x 4 source gives a new 3 x 2 float image, which the test releases with VxReleaseImage.
  EXPECT_EQ(half->width, 3);
  EXPECT_EQ(half->height, 2);
  EXPECT_EQ(half->depth, DEPTH_32F);
  const auto got = vxtest::PlaneFromImage<float>(*half);
  // In float, 1e8 + 1 rounds to 1e8, adding -1e8 gives 0, adding the bottom-right 1 gives 1, and 1
  // * 0.25 gives 0.25; any other order would give a different value.
  EXPECT_EQ(got.at(0, 0), 0.25f);
  for (int32_t x = 1; x < 3; ++x)
    EXPECT_EQ(got.at(1, x),
              (((src.at(2, 2 * x + 1) + src.at(2, 2 * x)) + src.at(3, 2 * x)) + src.at(3, 2 * x + 1)) * 0.25f);
  VxReleaseImage(&half);

  // An empty source height gives the empty image.
  const ImagePtr flat = vxtest::MakeImage(0, 4, DEPTH_32F);
  // A 0 x 4 source yields a real image 0 high and 2 wide, not null.
  VxImage* empty = VxHalveAverage_32f(flat.get());
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->height, 0);
  EXPECT_EQ(empty->width, 2);
  VxReleaseImage(&empty);

  // Odd sides, a null image, an 8-bit image (read as floats it would run past the rows).
  EXPECT_EQ(VxHalveAverage_32f(Filled(3, 4, 1.0f).get()), nullptr);
  EXPECT_EQ(VxHalveAverage_32f(Filled(4, 3, 1.0f).get()), nullptr);
  EXPECT_EQ(VxHalveAverage_32f(nullptr), nullptr);
  EXPECT_EQ(VxHalveAverage_32f(Filled<uint8_t>(4, 4, 1).get()), nullptr);
  // Null comes back exactly in the runs where an allocation failed; two allocations are exercised,
  // as in the doubling test.
  const int faults = vxtest::ForEachAllocFailure([&] {
    VxImage* made = VxHalveAverage_32f(in.get());
    EXPECT_EQ(made == nullptr, VxTestAllocFaultFired());
    VxReleaseImage(&made);
  });
  EXPECT_EQ(faults, 2);
}

TEST_F(ResizeTest, CubicWeights) {
  struct Case {
    float x;
    float want[4];
  };
  // These match Keys' cubic with a = -0.75; for x = 0.25 the first weight is ((a * 1.25 - 5a) *
  // 1.25 + 8a) * 1.25 - 4a = -0.10546875. The weights for 0.75 are those for 0.25 reversed, and x
  // = 0 gives exactly the sample itself.
  for (const Case& c : std::vector<Case>{{0.0f, {0.0f, 1.0f, 0.0f, 0.0f}},
                                         {0.25f, {-0.10546875f, 0.87890625f, 0.26171875f, -0.03515625f}},
                                         {0.75f, {-0.03515625f, 0.26171875f, 0.87890625f, -0.10546875f}},
                                         {0.5f, {-0.09375f, 0.59375f, 0.59375f, -0.09375f}}}) {
    float k[4];
    VxInterpolateCubic(c.x, k);
    for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(k[i], c.want[i]) << "x " << c.x << " weight " << i;
    EXPECT_FLOAT_EQ(k[0] + k[1] + k[2] + k[3], 1.0f);
  }
  // A null output array only logs its message; nothing is written.
  VxInterpolateCubic(0.3f, nullptr);
  EXPECT_EQ(LogTexts(), std::vector<std::string>{"veltrix-lib:VxInterpolateCubic...coeffs == NULL\n"});
}

}  // namespace

}  // namespace resize_test
