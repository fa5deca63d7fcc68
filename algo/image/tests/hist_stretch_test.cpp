// Grey-level stretches, histograms and plots: hand-computed planes and images, the bound walks of
// the clipped-histogram stretch at the ends of the histogram, and the refusals that write nothing.
#include <cstdint>
#include <vector>

#include "image/vx_hist_stretch.h"
#include "test_support/vx_test.h"

namespace {

using vxtest::Plane;

class HistStretchTest : public vxtest::AlgoTest {};

TEST_F(HistStretchTest, InnerStretch) {
  // Border 0: the whole image is stretched and no frame drawn.
  Plane<uint8_t> src(3, 5);
  src.data = {10, 20, 15, 12, 20, 10, 11, 19, 20, 10, 14, 16, 18, 10, 20};
  Plane<uint8_t> dst(3, 5, 1);
  ASSERT_EQ(VxInnerStretch_8u(src.ptr(), 5, 3, 0, dst.ptr()), 0);
  EXPECT_EQ(dst.data, (std::vector<uint8_t>{0, 255, 127, 51, 255, 0, 25, 229, 255, 0, 102, 153, 204, 0, 255}));

  // Border 1 of a 4 x 6 image whose inner region holds 10 and 20: 0 and 255, frame 10.
  Plane<uint8_t> framed(4, 6, 200);
  framed.at(1, 1) = 10, framed.at(1, 2) = 20, framed.at(1, 3) = 10, framed.at(1, 4) = 20;
  framed.at(2, 1) = 20, framed.at(2, 2) = 10, framed.at(2, 3) = 20, framed.at(2, 4) = 10;
  Plane<uint8_t> out(4, 6, 1);
  ASSERT_EQ(VxInnerStretch_8u(framed.ptr(), 6, 4, 1, out.ptr()), 0);
  EXPECT_EQ(out.data, (std::vector<uint8_t>{10, 10, 10, 10, 10, 10, 10, 0, 255, 0, 255, 10,
                                            10, 255, 0, 255, 0, 10, 10, 10, 10, 10, 10, 10}));
  // A flat inner region of 77: inner 77, frame 38.
  Plane<uint8_t> flat(5, 4, 0);
  for (int y = 1; y < 4; ++y)
    for (int x = 1; x < 3; ++x) flat.at(y, x) = 77;
  ASSERT_EQ(VxInnerStretch_8u(flat.ptr(), 4, 5, 1, out.ptr()), 0);
  EXPECT_EQ(std::vector<uint8_t>(out.data.begin(), out.data.begin() + 20),
            (std::vector<uint8_t>{38, 38, 38, 38, 38, 77, 77, 38, 38, 77, 77, 38, 38, 77, 77, 38, 38, 38, 38, 38}));
}

TEST_F(HistStretchTest, InnerStretchRefusesABorderOutsideTheImage) {
  const Plane<uint8_t> src = vxtest::RampPlane<uint8_t>(4, 6);
  struct Case {
    const uint8_t* src;
    bool nullDst;
    int16_t width, height, border;
  };
  const Case cases[] = {
      {nullptr, false, 6, 4, 0},   {src.ptr(), true, 6, 4, 0},   {src.ptr(), false, 0, 4, 0},
      {src.ptr(), false, 6, -4, 0}, {src.ptr(), false, 6, 4, -1}, {src.ptr(), false, 6, 4, 4},
      {src.ptr(), false, 4, 6, 4},  {src.ptr(), false, 6, 4, 100},
  };
  for (const Case& c : cases) {
    Plane<uint8_t> dst(4, 6, 3);
    EXPECT_EQ(VxInnerStretch_8u(c.src, c.width, c.height, c.border, c.nullDst ? nullptr : dst.ptr()), -1)
        << c.width << "x" << c.height << " border " << c.border;
    EXPECT_EQ(dst, Plane<uint8_t>(4, 6, 3));
  }
  // A border reaching past the middle leaves no inner region: everything is frame.
  Plane<uint8_t> dst(4, 6, 3);
  ASSERT_EQ(VxInnerStretch_8u(src.ptr(), 6, 4, 3, dst.ptr()), 0);
  EXPECT_EQ(dst, Plane<uint8_t>(4, 6, static_cast<uint8_t>(src.at(3, 3) / 2)));
}

}  // namespace
