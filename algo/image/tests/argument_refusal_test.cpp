// Arguments the image core refuses with its error code, writing nothing: image records whose
// header does not describe a readable plane, windows and kernels out of range, null pointers.
// Each case would read or write out of bounds, hang, or report success without the checks.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "image/vx_binimg.h"
#include "image/vx_local_equalize.h"
#include "image/vx_mean_std.h"
#include "image/vx_grey_stretch.h"
#include "image/vx_morph.h"
#include "image/vx_resize.h"
#include "image/vx_scale_space.h"
#include "test_support/vx_test.h"

namespace argument_refusal_test {

namespace {

using vxtest::Plane;

class ArgumentRefusalTest : public vxtest::AlgoTest {};

// Runs fn in a child process killed after `seconds`; true when it returned want in time.
bool ReturnsWithin(int seconds, const std::function<int64_t()>& fn, int64_t want) {
  const pid_t pid = fork();
  if (pid == 0) {
    alarm(static_cast<unsigned>(seconds));
    _exit(fn() == want ? 0 : 1);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Headers that do not describe the plane they point at, made from a good image of rows x cols.
struct BadRecord {
  const char* what;
  void (*spoil)(VxImage*);
};
const BadRecord kBadRecords[] = {
    {"no pixels", [](VxImage* i) { i->imageData = nullptr; }},
    {"negative stride", [](VxImage* i) { i->widthStep = -i->widthStep; }},
    {"stride shorter than a row", [](VxImage* i) { i->widthStep = 4; }},
    {"rows past the block", [](VxImage* i) { i->imageSize = i->widthStep * (i->height - 1); }},
};

// Every function that reads through an image record refuses each spoiled header with its code.
TEST_F(ArgumentRefusalTest, ImageRecordsThatDoNotDescribeTheirPlane) {
  const auto grey = vxtest::ImageFromPlane(vxtest::RandomPlane<uint8_t>(20, 30, 3, 0, 255));
  const auto real = vxtest::ImageFromPlane(vxtest::RandomPlane<float>(20, 30, 4, 0.0f, 255.0f));
  auto greyOut = vxtest::MakeImage(20, 30, DEPTH_8U);
  auto realOut = vxtest::MakeImage(20, 30, DEPTH_32F);
  auto doubled = vxtest::MakeImage(40, 60, DEPTH_32F);
  for (const BadRecord& bad : kBadRecords) {
    SCOPED_TRACE(bad.what);
    VxImage g = *grey;
    VxImage f = *real;
    bad.spoil(&g);
    bad.spoil(&f);
    uint64_t* words = nullptr;
    uint16_t count = 0;
    VxImage* made = nullptr;
    EXPECT_EQ(VxGenBinImg(&g, &words, &count), 65535);
    EXPECT_EQ(VxGenBinImg_v2(&g, &words, &count), 65535);
    EXPECT_EQ(VxGenBinImgPrep(&g, &words, &count), 65535);
    EXPECT_EQ(words, nullptr);
    EXPECT_EQ(VxGaussImg(&g, 0.8f, &made), 65535);
    EXPECT_EQ(VxImgBoundFill_8u(&g, 4, 4, &made), 65535);
    EXPECT_EQ(VxImgBoundFill_32f(&f, 4, 4, &made), 65535);
    EXPECT_EQ(VxQuantiImg(&f, 2, &made), -1);
    EXPECT_EQ(VxQuantiImg_v2(&f, 2, &made), 65535);
    EXPECT_EQ(made, nullptr);
    VxImage* fOut = realOut.get();
    VxImage spoiledOut = *realOut;
    bad.spoil(&spoiledOut);
    VxImage* spoiledOutPtr = &spoiledOut;
    EXPECT_EQ(VxQuantiImg(real.get(), 2, &spoiledOutPtr), -1);
    const uint16_t size = 5;
    const float mask[5] = {0.1f, 0.2f, 0.4f, 0.2f, 0.1f};
    EXPECT_EQ(VxGenConvImg(&g, &size, mask, &fOut), 65535);
    EXPECT_EQ(VxResize(&g, greyOut.get()), -1);
    EXPECT_EQ(VxResize(&f, realOut.get()), -1);
    EXPECT_EQ(VxResize(real.get(), &spoiledOut), -1);
    EXPECT_EQ(VxUpsample2x_32f(&f, doubled.get()), 0);
    EXPECT_EQ(VxHalveAverage_32f(&f), nullptr);
    EXPECT_EQ(VxPyrBlur_32f(&f, realOut.get(), 1, 0), 0);
    EXPECT_EQ(VxGaussianSmooth(&f, realOut.get(), 1), -1);
  }
}

// A window below 1 is refused; a negative one used to index the integral images before their
// start.
TEST_F(ArgumentRefusalTest, LocalStatisticsWindowsBelowOne) {
  const Plane<uint16_t> src = vxtest::RandomPlane<uint16_t>(9, 14, 6, 0, 254);
  const Plane<uint8_t> mask(9, 14, 1);
  for (const int32_t win : {0, -1, -4, INT32_MIN}) {
    SCOPED_TRACE(win);
    Plane<int32_t> mean(9, 14, 7);
    Plane<int32_t> deviation(9, 14, 7);
    EXPECT_EQ(VxCalcMeanAndStd(src.ptr(), mask.ptr(), 9, 14, win, mean.ptr(), deviation.ptr()), -1);
    EXPECT_EQ(mean, Plane<int32_t>(9, 14, 7));
    EXPECT_EQ(deviation, Plane<int32_t>(9, 14, 7));
    Plane<uint16_t> dst(9, 14, 3);
    EXPECT_EQ(VxLocalNormalize(src.ptr(), 9, 14, win, dst.ptr()), -1);
    EXPECT_EQ(dst, Plane<uint16_t>(9, 14, 3));
  }
}

// A kernel far wider than a tiny plane: the margins used to reflect step by step (seconds per
// call); a side above the documented maximum is refused at once, one at the maximum is quick.
TEST_F(ArgumentRefusalTest, MorphologyKernelsWiderThanThePlane) {
  const Plane<uint8_t> src(1, 2, 9);
  EXPECT_TRUE(ReturnsWithin(
      20,
      [&] {
        Plane<uint8_t> dst(1, 2);
        return static_cast<int64_t>(VxDilate(src.ptr(), 1, 2, 0, 200000, 200000, dst.ptr()));
      },
      -1));
  for (const auto& [kw, kh] : {std::pair{VX_MORPH_MAX_KSIZE + 1, 1}, std::pair{1, VX_MORPH_MAX_KSIZE + 1}}) {
    Plane<uint8_t> dst(1, 2, 3);
    EXPECT_EQ(VxErode(src.ptr(), 1, 2, 0, kw, kh, dst.ptr()), -1);
    EXPECT_EQ(dst, Plane<uint8_t>(1, 2, 3));
  }
  Plane<uint8_t> dst(1, 2);
  EXPECT_EQ(VxDilate(src.ptr(), 1, 2, 0, VX_MORPH_MAX_KSIZE, VX_MORPH_MAX_KSIZE, dst.ptr()), 0);
  EXPECT_EQ(dst, src);
}

TEST_F(ArgumentRefusalTest, RowPaddingWithNullPointers) {
  const Plane<uint8_t> src(3, 4, 5);
  Plane<uint8_t> dst(3 + 54, 4, 1);
  VxMirrorPadRows27_8u(nullptr, 3, 4, 0, 0, dst.ptr());
  VxMirrorPadRows27_8u(src.ptr(), 3, 4, 0, 0, nullptr);
  EXPECT_EQ(dst, Plane<uint8_t>(3 + 54, 4, 1));
}

// An absurd kernel count used to allocate gigabytes of pointers and then loop for each; it is
// refused at once and the set in place stays.
TEST_F(ArgumentRefusalTest, GaussianKernelSetCounts) {
  ASSERT_EQ(VxInitGaussKernelSet(1, 6, 1.6f, 0.5f), 0);
  const auto plane = vxtest::ImageFromPlane(vxtest::RandomPlane<float>(12, 17, 8, 0.0f, 255.0f));
  auto before = vxtest::MakeImage(12, 17, DEPTH_32F);
  ASSERT_EQ(VxGaussianSmoothSet(plane.get(), before.get(), 3), 0);
  EXPECT_TRUE(ReturnsWithin(
      20, [] { return static_cast<int64_t>(VxInitGaussKernelSet(1, 200000000, 1.6f, 0.5f)); }, -1));
  EXPECT_EQ(VxInitGaussKernelSet(1, VX_GAUSS_KERNEL_SET_MAX + 1, 1.6f, 0.5f), -1);
  auto after = vxtest::MakeImage(12, 17, DEPTH_32F);
  ASSERT_EQ(VxGaussianSmoothSet(plane.get(), after.get(), 3), 0);
  EXPECT_EQ(vxtest::PlaneFromImage<float>(*after), vxtest::PlaneFromImage<float>(*before));
  ASSERT_EQ(VxInitGaussKernelSet(1, VX_GAUSS_KERNEL_SET_MAX, 1.6f, 0.5f), 0);
  VxFreeGaussKernelSet();
}

}  // namespace

}  // namespace argument_refusal_test
