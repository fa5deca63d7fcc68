// The mirrored border extension of 16-bit planes and the Laplacian-of-Gaussian filter.
#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "image/vx_log_filter.h"
#include "test_support/vx_test.h"
#include "test_support/vx_test_cv.h"

namespace {

using vxtest::Plane;
using Texts = std::vector<std::string>;

std::string Enter(const std::string& f) { return "veltrix-lib:" + f + "...enter\n"; }
std::string Leave(const std::string& f) { return "veltrix-lib:" + f + "...leave\n"; }

class BorderExtentionTest : public vxtest::AlgoTest {};

TEST_F(BorderExtentionTest, TwoByThreeFixture) {
  const uint16_t src[] = {1, 2, 3, 4, 5, 6};
  std::vector<uint16_t> dst(28, 0);
  VxBorderExtention(src, 2, 3, 1, 2, dst.data());
  EXPECT_EQ(dst, (std::vector<uint16_t>{2, 1, 1, 2, 3, 3, 2,  //
                                        2, 1, 1, 2, 3, 3, 2,  //
                                        5, 4, 4, 5, 6, 6, 5,  //
                                        5, 4, 4, 5, 6, 6, 5}));
  EXPECT_EQ(LogTexts(), (Texts{Enter("VxBorderExtention"), Leave("VxBorderExtention")}));
}

TEST_F(BorderExtentionTest, MatchesOpenCvReflectUpToMarginsAsWideAsThePlane) {
  struct Case {
    int32_t rows, cols, padRows, padCols;
  };
  const Case cases[] = {{7, 13, 5, 5},  {13, 7, 5, 5},   {98, 20, 5, 5}, {9, 1, 3, 1},
                        {1, 9, 1, 4},   {7, 13, 0, 0},   {7, 13, 7, 13}, {4, 6, 0, 6},
                        {5, 5, 5, 0},   {196, 40, 7, 7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rows << "x" << c.cols << " pad " << c.padRows << "," << c.padCols);
    const Plane<uint16_t> src = vxtest::RandomPlane<uint16_t>(c.rows, c.cols, c.rows * 7 + c.cols, 0, 65535);
    Plane<uint16_t> dst(c.rows + 2 * c.padRows, c.cols + 2 * c.padCols, 0xABCD);
    VxBorderExtention(src.ptr(), c.rows, c.cols, c.padRows, c.padCols, dst.ptr());
    cv::Mat want;
    cv::copyMakeBorder(vxtest::ToMat(src), want, c.padRows, c.padRows, c.padCols, c.padCols, cv::BORDER_REFLECT);
    EXPECT_EQ(dst, vxtest::FromMat<uint16_t>(want));
  }
}

// The mirror reads margin cells it has not filled yet once a margin is wider than the plane, and
// writes past a plane sized for negative margins: such requests are refused untouched.
TEST_F(BorderExtentionTest, OversizedOrBadRequestsAreRefused) {
  const Plane<uint16_t> src = vxtest::RampPlane<uint16_t>(3, 4);
  struct Case {
    const char* name;
    const uint16_t* src;
    int32_t rows, cols, padRows, padCols;
    bool nullDst;
  };
  const Case cases[] = {{"rows margin above rows", src.ptr(), 3, 4, 4, 1, false},
                        {"cols margin above cols", src.ptr(), 3, 4, 1, 5, false},
                        {"negative margin", src.ptr(), 3, 4, -1, 1, false},
                        {"negative cols margin", src.ptr(), 3, 4, 1, -2, false},
                        {"no rows", src.ptr(), 0, 4, 0, 0, false},
                        {"no cols", src.ptr(), 3, 0, 0, 0, false},
                        {"null src", nullptr, 3, 4, 1, 1, false},
                        {"null dst", src.ptr(), 3, 4, 1, 1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_.Clear();
    std::vector<uint16_t> dst(200, 0xABCD);
    VxBorderExtention(c.src, c.rows, c.cols, c.padRows, c.padCols, c.nullDst ? nullptr : dst.data());
    EXPECT_EQ(dst, std::vector<uint16_t>(200, 0xABCD));
    EXPECT_EQ(LogTexts(), (Texts{Enter("VxBorderExtention"), "veltrix-lib:[VxBorderExtention]...input error\n"}));
  }
}

}  // namespace
