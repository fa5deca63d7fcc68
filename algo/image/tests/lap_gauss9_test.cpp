// 9 x 9 Laplacian and Gaussian blur of float planes: kernels, pass functions, operators.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "image/vx_lap_gauss9.h"
#include "image/tests/test_helpers.h"
#include "test_support/vx_test.h"
#include "test_support/vx_test_cv.h"

namespace lap_gauss9_test {

namespace {

using vxtest::Plane;

// Largest difference relative to the largest magnitude of the reference.
double RelativeError(const Plane<float>& got, const Plane<float>& want) {
  // scale starts at 1e-30 so an all-zero reference gives err / 1e-30 instead of a division by
  // zero, and any nonzero difference then reads as a huge error; the loop runs over want's size,
  // so got must be at least as large.
  double err = 0, scale = 1e-30;
  for (size_t i = 0; i < want.data.size(); ++i) {
    err = std::max(err, std::abs(double(got.data[i]) - want.data[i]));
    scale = std::max(scale, std::abs(double(want.data[i])));
  }
  return err / scale;
}

// The sizes are checked first so memcmp never reads past the shorter plane; comparing bytes tells
// 0.0 from -0.0, which == would not.
bool SameBits(const Plane<float>& a, const Plane<float>& b) {
  return a.data.size() == b.data.size() && std::memcmp(a.ptr(), b.ptr(), a.data.size() * sizeof(float)) == 0;
}

class Kernels9Test : public vxtest::AlgoTest {};

// getDerivKernels with dx = 2, dy = 0 and normalize false gives the second-derivative taps in kx
// and the plain binomial taps in ky, so d must equal kx and s must equal ky tap for tap.
TEST_F(Kernels9Test, EqualOpenCvSecondDerivativeKernels) {
  int32_t d[9], s[9];
  ASSERT_EQ(VxGetLaplacianKernels9(d, s), 0);
  EXPECT_EQ(std::vector<int32_t>(d, d + 9), (std::vector<int32_t>{1, 4, 4, -4, -10, -4, 4, 4, 1}));
  EXPECT_EQ(std::vector<int32_t>(s, s + 9), (std::vector<int32_t>{1, 8, 28, 56, 70, 56, 28, 8, 1}));
  cv::Mat kx, ky;
  cv::getDerivKernels(kx, ky, 2, 0, 9, false, CV_32F);
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(static_cast<float>(d[i]), kx.at<float>(i)) << i;
    EXPECT_EQ(static_cast<float>(s[i]), ky.at<float>(i)) << i;
  }
  // The allocation count back at the fixture's baseline shows the kernel builder frees the work
  // buffer it takes.
  EXPECT_EQ(VxGetSafeAllocCount(), baseline_);
}

TEST_F(Kernels9Test, RefusedWorkBufferGivesMinusTwo) {
  int32_t d[9], s[9];
  // Failing the first allocation is enough to make the kernel builder return -2.
  VxTestFailNthAlloc(1);
  EXPECT_EQ(VxGetLaplacianKernels9(d, s), -2);
}

// The nine products are added to 0 in tap order: 1e8 + 1 loses the 1 before -1e8 comes.
TEST_F(Kernels9Test, PassesAddTheProductsInTapOrder) {
  const float k[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
  const float line[10] = {1e8f, 1.0f, -1e8f, 0, 0, 0, 0, 0, 0, 3.0f};
  float out[2];
  // Each out[i] adds line[i..i+8] times the taps; for out[0], 1e8 + 1 rounds back to 1e8 because
  // floats near 1e8 are 8 apart, then -1e8 brings it to exactly 0.
  VxConvRow9_32f(line, 2, k, 0, out);
  EXPECT_EQ(out[0], 0.0f);
  EXPECT_EQ(out[1], -1e8f);  // 1, then -1e8 swallows it and the 3 at the end
  const float rows[9][2] = {{1e8f, 2}, {1, 2}, {-1e8f, 2}, {0, 2}, {0, 2}, {0, 2}, {0, 2}, {0, 2}, {0, 2}};
  const float* ptrs[9];
  for (int i = 0; i < 9; ++i) ptrs[i] = rows[i];
  const float taps[9] = {1, 1, 1, 1, 1, 1, 1, 1, 0.5f};
  // The column pass adds row i's sample times taps[i]: column 0 cancels as the row pass did,
  // column 1 is 2 x 8 + 2 x 0.5 = 17.
  VxConvCol9_32f(ptrs, 2, taps, 0, out);
  EXPECT_EQ(out[0], 0.0f);
  EXPECT_EQ(out[1], 17.0f);
}

class Laplacian9Test : public vxtest::AlgoTest {};

TEST_F(Laplacian9Test, ConstantAndSquarePlanes) {
  // 5 rows is the fewest the Laplacian accepts, and 9 columns leaves only x = 4 with all taps
  // inside.
  for (const VxSize size : {VxSize{7, 13}, VxSize{13, 20}, VxSize{5, 9}}) {
    SCOPED_TRACE(testing::Message() << size.row << "x" << size.col);
    Plane<float> flat(size.row, size.col, 37.0f), out(size.row, size.col, -1.0f);
    // D's taps sum to 0 (9 - 18 + 9), so both terms vanish on a constant plane and the result is
    // exactly 0.
    ASSERT_EQ(VxLaplacian9x9_32f(flat.ptr(), size.row, size.col, 0, 1.0f, out.ptr()), 0);
    EXPECT_EQ(out.data, std::vector<float>(out.data.size(), 0.0f));

    // x^2 along the row: D gives 128, S sums to 256, the column term is 0.
    Plane<float> square(size.row, size.col);
    for (int32_t y = 0; y < size.row; ++y)
      for (int32_t x = 0; x < size.col; ++x) square.at(y, x) = float(x * x);
    for (float scale : {1.0f, 0.5f}) {
      ASSERT_EQ(VxLaplacian9x9_32f(square.ptr(), size.row, size.col, 0, scale, out.ptr()), 0);
      for (int32_t y = 0; y < size.row; ++y)
        for (int32_t x = 4; x < size.col - 4; ++x) ASSERT_EQ(out.at(y, x), 32768.0f * scale) << y << "," << x;
    }
  }
}

TEST_F(Laplacian9Test, MatchesOpenCvLaplacian) {
  struct Case {
    int32_t rows, cols;
    float scale;
  };
  const Case cases[] = {{5, 9, 1.0f}, {7, 13, 1.0f}, {13, 7, 0.25f}, {196, 40, 1.0f}, {40, 196, 2.0f}, {9, 1, 1.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rows << "x" << c.cols);
    const Plane<float> src = vxtest::RandomPlane<float>(c.rows, c.cols, c.rows + c.cols, 0.0f, 255.0f);
    Plane<float> got(c.rows, c.cols);
    ASSERT_EQ(VxLaplacian9x9_32f(src.ptr(), c.rows, c.cols, 0, c.scale, got.ptr()), 0);
    cv::Mat want;
    // BORDER_REFLECT_101 reflects without repeating the edge, so row -1 reads row 1 and row -4
    // reads row 4, the border the Laplacian uses.
    cv::Laplacian(vxtest::ToMat(src), want, CV_32F, 9, c.scale, 0, cv::BORDER_REFLECT_101);
    // Compared by relative error rather than bits, so a different order of adding the products
    // still passes.
    EXPECT_LT(RelativeError(got, vxtest::FromMat<float>(want)), 1e-5);
  }
}

TEST_F(Laplacian9Test, InPlaceGivesTheSameBits) {
  const Plane<float> src = vxtest::RandomPlane<float>(11, 17, 2, 0.0f, 255.0f);
  Plane<float> apart(11, 17), inPlace = src;
  ASSERT_EQ(VxLaplacian9x9_32f(src.ptr(), 11, 17, 0, 1.0f, apart.ptr()), 0);
  // The same pointer as source and destination must give bit-for-bit the separate result, so no
  // output may overwrite input still to be read.
  ASSERT_EQ(VxLaplacian9x9_32f(inPlace.ptr(), 11, 17, 0, 1.0f, inPlace.ptr()), 0);
  EXPECT_TRUE(SameBits(apart, inPlace));
}

// Its border rows are rows 4..1 and rows-2..rows-5: fewer than five rows would be read past the
// plane, so they are refused like the other bad arguments, before anything is allocated.
TEST_F(Laplacian9Test, BadArgumentsGiveMinusOne) {
  // dst is filled with 9 so any write by a refused call would show.
  Plane<float> src(6, 6, 1.0f), dst(6, 6, 9.0f);
  struct Case {
    const char* name;
    const float* src;
    int32_t rows, cols;
    float* dst;
  };
  const Case cases[] = {{"null src", nullptr, 6, 6, dst.ptr()},    {"null dst", src.ptr(), 6, 6, nullptr},
                        {"four rows", src.ptr(), 4, 6, dst.ptr()}, {"one row", src.ptr(), 1, 6, dst.ptr()},
                        {"cols 0", src.ptr(), 6, 0, dst.ptr()},    {"rows 0", src.ptr(), 0, 6, dst.ptr()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(VxLaplacian9x9_32f(c.src, c.rows, c.cols, 0, 1.0f, c.dst), -1);
    // The count staying at baseline shows each refusal happens before any buffer is taken.
    EXPECT_EQ(VxGetSafeAllocCount(), baseline_);
  }
  EXPECT_EQ(dst.data, std::vector<float>(36, 9.0f));
  EXPECT_TRUE(log_.entries().empty());
}

TEST_F(Laplacian9Test, RefusedBuffersGiveMinusTwoAndLeaveDst) {
  const Plane<float> src = vxtest::RandomPlane<float>(8, 12, 6, 0.0f, 255.0f);
  const int faults = vxtest::ForEachAllocFailure([&] {
    // dst is rebuilt at 9 on every run so a partial write before a refused buffer would show.
    Plane<float> dst(8, 12, 9.0f);
    const int32_t ret = VxLaplacian9x9_32f(src.ptr(), 8, 12, 0, 1.0f, dst.ptr());
    if (VxTestAllocFaultFired()) {
      EXPECT_EQ(ret, -2);
      EXPECT_EQ(dst.data, std::vector<float>(96, 9.0f));
    } else {
      EXPECT_EQ(ret, 0);
    }
  });
  EXPECT_EQ(faults, 13);  // its twelve buffers and the kernel builder's
}

class Gaussian9Test : public vxtest::AlgoTest {};

TEST_F(Gaussian9Test, MatchesOpenCvGaussianBlur) {
  struct Case {
    int32_t rows, cols;
    float sigma;
  };
  // 4 x 9, 1 x 9 and 3 x 3 are accepted here, unlike the Laplacian's five-row minimum.
  const Case cases[] = {{7, 13, 1.0f}, {13, 7, 2.5f}, {4, 9, 1.0f}, {196, 40, 1.0f},
                        {1, 9, 1.0f},  {9, 1, 0.8f},  {3, 3, 1.7f}, {40, 196, 1.7f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rows << "x" << c.cols << " sigma " << c.sigma);
    const Plane<float> src = vxtest::RandomPlane<float>(c.rows, c.cols, c.rows * 3 + c.cols, 0.0f, 255.0f);
    Plane<float> got(c.rows, c.cols);
    ASSERT_EQ(VxGaussianBlur9x9_32f(src.ptr(), c.rows, c.cols, 0, c.sigma, got.ptr()), 0);
    cv::Mat want;
    cv::GaussianBlur(vxtest::ToMat(src), want, cv::Size(9, 9), c.sigma, c.sigma, cv::BORDER_REFLECT_101);
    EXPECT_LT(RelativeError(got, vxtest::FromMat<float>(want)), 1e-5);
  }
}

TEST_F(Gaussian9Test, ConstantStaysAndSigmaZeroMeans1Point7) {
  Plane<float> flat(6, 11, 123.0f), out(6, 11);
  ASSERT_EQ(VxGaussianBlur9x9_32f(flat.ptr(), 6, 11, 0, 1.0f, out.ptr()), 0);
  // The blur weights sum to about 1 in float, so a constant stays within 1e-4 rather than exactly.
  for (float v : out.data) EXPECT_NEAR(v, 123.0f, 1e-4);

  const Plane<float> src = vxtest::RandomPlane<float>(10, 14, 8, 0.0f, 255.0f);
  Plane<float> zero(10, 14), negative(10, 14), explicitSigma(10, 14);
  ASSERT_EQ(VxGaussianBlur9x9_32f(src.ptr(), 10, 14, 0, 0.0f, zero.ptr()), 0);
  ASSERT_EQ(VxGaussianBlur9x9_32f(src.ptr(), 10, 14, 0, -1.0f, negative.ptr()), 0);
  ASSERT_EQ(VxGaussianBlur9x9_32f(src.ptr(), 10, 14, 0, 1.7f, explicitSigma.ptr()), 0);
  // Zero and negative sigma give the same bits; 1.7 is what OpenCV's rule 0.3 x ((9 - 1) x 0.5 -
  // 1) + 0.8 gives for a 9-tap kernel, matched to 1e-6, not to the bit.
  EXPECT_TRUE(SameBits(zero, negative));
  EXPECT_LT(RelativeError(zero, explicitSigma), 1e-6);

  Plane<float> inPlace = src, apart(10, 14);
  ASSERT_EQ(VxGaussianBlur9x9_32f(src.ptr(), 10, 14, 0, 1.0f, apart.ptr()), 0);
  ASSERT_EQ(VxGaussianBlur9x9_32f(inPlace.ptr(), 10, 14, 0, 1.0f, inPlace.ptr()), 0);
  EXPECT_TRUE(SameBits(apart, inPlace));
}

TEST_F(Gaussian9Test, BadArgumentsAndRefusedBuffers) {
  Plane<float> src(6, 6, 1.0f), dst(6, 6, 9.0f);
  EXPECT_EQ(VxGaussianBlur9x9_32f(nullptr, 6, 6, 0, 1.0f, dst.ptr()), -1);
  EXPECT_EQ(VxGaussianBlur9x9_32f(src.ptr(), 6, 6, 0, 1.0f, nullptr), -1);
  EXPECT_EQ(VxGaussianBlur9x9_32f(src.ptr(), 0, 6, 0, 1.0f, dst.ptr()), -1);
  EXPECT_EQ(VxGaussianBlur9x9_32f(src.ptr(), 6, 0, 0, 1.0f, dst.ptr()), -1);
  EXPECT_EQ(dst.data, std::vector<float>(36, 9.0f));

  const int faults = vxtest::ForEachAllocFailure([&] {
    Plane<float> out(6, 6, 9.0f);
    const int32_t ret = VxGaussianBlur9x9_32f(src.ptr(), 6, 6, 0, 1.0f, out.ptr());
    if (VxTestAllocFaultFired()) {
      EXPECT_EQ(ret, -2);
      EXPECT_EQ(out.data, std::vector<float>(36, 9.0f));
    }
  });
  // Failing each of the blur's five allocations in turn gives -2 and leaves the output at 9.
  EXPECT_EQ(faults, 5);
}

TEST_F(Gaussian9Test, WorksFromTheMemoryPool) {
  const Plane<float> src = vxtest::RandomPlane<float>(30, 20, 1, 0.0f, 255.0f);
  Plane<float> a(30, 20), b(30, 20);
  vxtest::RunFromMemoryPool([&] {
    // An ASSERT inside the lambda returns only from the lambda, so a failure here skips the
    // Laplacian call.
    ASSERT_EQ(VxGaussianBlur9x9_32f(src.ptr(), 30, 20, 0, 1.0f, a.ptr()), 0);
    ASSERT_EQ(VxLaplacian9x9_32f(src.ptr(), 30, 20, 0, 1.0f, b.ptr()), 0);
  });
}

}  // namespace

}  // namespace lap_gauss9_test
