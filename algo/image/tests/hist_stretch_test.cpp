// Grey-level stretches, histograms and plots: hand-computed planes and images, the bound walks of
// the clipped-histogram stretch at the ends of the histogram, and the refusals that write nothing.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "image/vx_hist_stretch.h"
#include "test_support/vx_test.h"

namespace hist_stretch_test {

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
  EXPECT_EQ(out.data, (std::vector<uint8_t>{10, 10,  10, 10,  10, 10, 10, 0,  255, 0,  255, 10,
                                            10, 255, 0,  255, 0,  10, 10, 10, 10,  10, 10,  10}));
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
      {nullptr, false, 6, 4, 0},    {src.ptr(), true, 6, 4, 0},    {src.ptr(), false, 0, 4, 0},
      {src.ptr(), false, 6, -4, 0}, {src.ptr(), false, 6, 4, -1},  {src.ptr(), false, 6, 4, 4},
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

// The stretch rule for bounds lo and hi, written out.
uint8_t Rule(int v, int lo, int hi) {
  if (lo == hi) return 255;
  const int d = hi - lo;
  return static_cast<uint8_t>(std::min(255, std::max(0, ((v - lo) * 255 + (d >> 1)) / d)));
}

TEST_F(HistStretchTest, ClipStretchBounds) {
  // 100 x 100 with 535 pixels at 5 and the rest at 200. Smoothed, levels 3 and 4 hold 33 and 133.
  // T = trunc(10000 x 0.01f) is 100 in single precision (99 in double): 2T = 200 > 33 + 166, so
  // lo = 4. The walk from the top passes the bright peak and adds every other level down to 6
  // (133 > T): hi = 6. 5 then maps to (255 + 1) / 2 = 128; with T = 99, lo = 3 and 5 gives 170.
  Plane<uint8_t> src(100, 100, 200);
  for (int i = 0; i < 535; ++i) src.data[i] = 5;
  Plane<uint8_t> dst(100, 100);
  ASSERT_EQ(VxHistClipStretch_8u(src.ptr(), 100, 100, 0.01f, dst.ptr()), 0);
  EXPECT_EQ(dst.data[0], 128);
  EXPECT_EQ(dst.data[9999], 255);
  ASSERT_EQ(VxHistClipStretch_8u(src.ptr(), 100, 100, 0.0099f, dst.ptr()), 0);
  EXPECT_EQ(dst.data[0], 170);
  // In place.
  Plane<uint8_t> inPlace = src;
  ASSERT_EQ(VxHistClipStretch_8u(inPlace.ptr(), 100, 100, 0.01f, inPlace.ptr()), 0);
  EXPECT_EQ(inPlace.data[0], 128);

  // Constant images of the lowest levels: both bounds end at 0 and every output is 255.
  for (uint8_t g : {0, 1, 2, 3}) {
    const Plane<uint8_t> flat(12, 20, g);
    Plane<uint8_t> out(12, 20, 9);
    ASSERT_EQ(VxHistClipStretch_8u(flat.ptr(), 20, 12, 0.01f, out.ptr()), 0);
    EXPECT_EQ(out, Plane<uint8_t>(12, 20, 255)) << int(g);
  }
  EXPECT_EQ(VxHistClipStretch_8u(nullptr, 20, 12, 0.01f, dst.ptr()), -1);
  EXPECT_EQ(VxHistClipStretch_8u(src.ptr(), 20, 12, 0.01f, nullptr), -1);
}

TEST_F(HistStretchTest, ClipStretchWalksStopAtTheEndsOfTheHistogram) {
  // Fraction 1: the smoothed counts never pass T, so the upward walk ends at 255 and the downward
  // one at 0 (a walk that went on would read outside the histogram): lo 255, hi 0, and the rule
  // with d = -255 inverts the image.
  const Plane<uint8_t> src = vxtest::RandomPlane<uint8_t>(30, 50, 7, 0, 255);
  Plane<uint8_t> dst(30, 50);
  ASSERT_EQ(VxHistClipStretch_8u(src.ptr(), 50, 30, 1.0f, dst.ptr()), 0);
  for (size_t i = 0; i < src.data.size(); ++i) ASSERT_EQ(dst.data[i], Rule(src.data[i], 255, 0)) << i;
  // A constant image of a middle level: the walk from the top finds nothing to add below the
  // spread peak and stops at 0; lo is the level before the one where the count passes T.
  const Plane<uint8_t> flat(12, 20, 100);
  ASSERT_EQ(VxHistClipStretch_8u(flat.ptr(), 20, 12, 0.01f, dst.ptr()), 0);
  EXPECT_EQ(dst.data[0], Rule(100, 97, 0));
}

TEST_F(HistStretchTest, MinMaxAndHistogramRangeStretches) {
  // 10..20: 10 -> 0, 15 -> (5 x 255 + 5) / 10 = 128, 20 -> 255. Width 5: rows padded.
  Plane<uint8_t> src(2, 5);
  src.data = {10, 15, 20, 12, 18, 20, 10, 11, 19, 15};
  const vxtest::ImagePtr in = vxtest::ImageFromPlane(src);
  VxImage* out = nullptr;
  ASSERT_EQ(VxStretchMinMax_8u(in.get(), &out), 0);
  vxtest::ImagePtr owned(out);
  std::vector<uint8_t> want;
  for (uint8_t v : src.data) want.push_back(Rule(v, 10, 20));
  EXPECT_EQ(vxtest::PlaneFromImage<uint8_t>(*out).data, want);
  EXPECT_EQ(want[1], 128);
  const vxtest::ImagePtr flat = vxtest::ImageFromPlane(Plane<uint8_t>(2, 5, 33));
  ASSERT_EQ(VxStretchMinMax_8u(flat.get(), &out), 0);
  EXPECT_EQ(vxtest::PlaneFromImage<uint8_t>(*out), Plane<uint8_t>(2, 5, 255));
  // Refusals write nothing: null pointers, a destination of another size, a refused creation.
  vxtest::ImagePtr other = vxtest::MakeImage(5, 2, DEPTH_8U);
  VxImage* o = other.get();
  EXPECT_EQ(VxStretchMinMax_8u(in.get(), &o), -1);
  EXPECT_EQ(vxtest::PlaneFromImage<uint8_t>(*other), Plane<uint8_t>(5, 2, 0));
  EXPECT_EQ(VxStretchMinMax_8u(nullptr, &o), -1);
  EXPECT_EQ(VxStretchMinMax_8u(in.get(), nullptr), -1);
  vxtest::ForEachAllocFailure([&] {
    VxImage* created = nullptr;
    const int32_t rc = VxStretchMinMax_8u(in.get(), &created);
    EXPECT_EQ(rc, VxTestAllocFaultFired() ? -2 : 0);
    EXPECT_EQ(created == nullptr, VxTestAllocFaultFired());
    VxReleaseImage(&created);
  });

  // Only 50 and 100 occur: 0 and 255.
  Plane<uint8_t> two(3, 7, 50);
  two.at(1, 4) = 100, two.at(2, 6) = 100;
  Plane<uint8_t> res(3, 7, 1);
  ASSERT_EQ(VxStretchHistRange_8u(two.ptr(), 7, 3, res.ptr()), 0);
  for (size_t i = 0; i < two.data.size(); ++i) EXPECT_EQ(res.data[i], two.data[i] == 50 ? 0 : 255);
  Plane<uint8_t> untouched(3, 7, 1);
  EXPECT_EQ(VxStretchHistRange_8u(two.ptr(), 0, 3, untouched.ptr()), 0);
  EXPECT_EQ(VxStretchHistRange_8u(nullptr, 7, 3, untouched.ptr()), -1);
  EXPECT_EQ(untouched, Plane<uint8_t>(3, 7, 1));
}

TEST_F(HistStretchTest, Histogram) {
  const vxtest::ImagePtr sevens = vxtest::ImageFromPlane(Plane<uint8_t>(2, 4, 7));
  std::vector<uint32_t> hist(256, 9);
  ASSERT_EQ(VxCalcHist_8u(sevens.get(), hist.data(), 0, 255), 0);
  std::vector<uint32_t> want(256, 0);
  want[7] = 8;
  EXPECT_EQ(hist, want);
  // lo above 0: value v counts in entry v - lo, so only entries 0 .. hi - lo are used.
  Plane<uint8_t> mixed(3, 5);
  mixed.data = {4, 5, 6, 7, 8, 9, 10, 11, 5, 5, 6, 200, 0, 10, 7};
  const vxtest::ImagePtr img = vxtest::ImageFromPlane(mixed);
  std::vector<uint32_t> part(10, 77);
  ASSERT_EQ(VxCalcHist_8u(img.get(), part.data(), 5, 10), 0);
  EXPECT_EQ(part, (std::vector<uint32_t>{3, 2, 2, 1, 1, 2, 77, 77, 77, 77}));
  // The entries are cleared before the checks.
  struct Case {
    const VxImage* img;
    int32_t rc;
  };
  const vxtest::ImagePtr wide = vxtest::MakeImage(2, 4, DEPTH_16U);
  VxImage empty = *sevens;
  empty.width = 0;
  const Case cases[] = {{nullptr, -1}, {wide.get(), -2}, {&empty, -3}};
  for (const Case& c : cases) {
    std::vector<uint32_t> h(8, 77);
    EXPECT_EQ(VxCalcHist_8u(c.img, h.data(), 2, 5), c.rc);
    EXPECT_EQ(h, (std::vector<uint32_t>{0, 0, 0, 0, 77, 77, 77, 77}));
  }
  EXPECT_EQ(VxCalcHist_8u(sevens.get(), nullptr, 0, 255), -1);
}

TEST_F(HistStretchTest, HistogramPlot) {
  // 4 bins on 16 x 8: m = 4, ys = 512, xs = 1024 (8.8). Bars: columns 0-3 from row 6, 4-7 from
  // row 4, 8-11 from row 0, 12-15 none.
  const int32_t hist[4] = {1, 2, 4, 0};
  VxImage* out = nullptr;
  ASSERT_EQ(VxDrawHistogram(hist, 16, 8, 4, &out), 0);
  vxtest::ImagePtr owned(out);
  Plane<uint8_t> want(8, 16, 0);
  const int tops[4] = {6, 4, 0, 8};
  for (int c = 0; c < 16; ++c)
    for (int y = tops[c / 4]; y < 8; ++y) want.at(y, c) = 255;
  EXPECT_EQ(vxtest::PlaneFromImage<uint8_t>(*out), want);
  // Bars are drawn over black only.
  Plane<uint8_t> background(8, 16, 0);
  background.at(7, 1) = 50;
  vxtest::ImagePtr given = vxtest::ImageFromPlane(background);
  VxImage* g = given.get();
  ASSERT_EQ(VxDrawHistogram(hist, 16, 8, 4, &g), 0);
  want.at(7, 1) = 50;
  EXPECT_EQ(vxtest::PlaneFromImage<uint8_t>(*given), want);
  // Width 10 (rows padded to 12 bytes): xs = 640, so the bins take columns 0-2, 3-4, 5-7 and 8-9.
  VxImage* narrow = nullptr;
  ASSERT_EQ(VxDrawHistogram(hist, 10, 8, 4, &narrow), 0);
  vxtest::ImagePtr ownedNarrow(narrow);
  Plane<uint8_t> wantNarrow(8, 10, 0);
  const int binOf[10] = {0, 0, 0, 1, 1, 2, 2, 2, 3, 3};
  for (int c = 0; c < 10; ++c)
    for (int y = tops[binOf[c]]; y < 8; ++y) wantNarrow.at(y, c) = 255;
  EXPECT_EQ(vxtest::PlaneFromImage<uint8_t>(*narrow), wantNarrow);
  // All counts 0: bars of height 0. Width 6: rows padded.
  const int32_t zeros[3] = {0, 0, 0};
  VxImage* blank = nullptr;
  ASSERT_EQ(VxDrawHistogram(zeros, 6, 5, 3, &blank), 0);
  vxtest::ImagePtr ownedBlank(blank);
  EXPECT_EQ(vxtest::PlaneFromImage<uint8_t>(*blank), Plane<uint8_t>(5, 6, 0));
  // Refusals.
  EXPECT_EQ(VxDrawHistogram(nullptr, 16, 8, 4, &g), -1);
  EXPECT_EQ(VxDrawHistogram(hist, 16, 8, 0, &g), -1);
  EXPECT_EQ(VxDrawHistogram(hist, 15, 8, 4, &g), -1);  // another size
  EXPECT_EQ(VxDrawHistogram(hist, 16, 8, 4, nullptr), -1);
  vxtest::ForEachAllocFailure([&] {
    VxImage* created = nullptr;
    const int32_t rc = VxDrawHistogram(hist, 16, 8, 4, &created);
    EXPECT_EQ(rc, VxTestAllocFaultFired() ? -2 : 0);
    EXPECT_EQ(created == nullptr, VxTestAllocFaultFired());
    VxReleaseImage(&created);
  });
}

TEST_F(HistStretchTest, CurvePlot) {
  // 256 x 4: level v draws column v. Identity: column 0 has the curve at rows 2-3 and the line at
  // row 3; column 128 the curve at rows 0-3 and the line at rows 0-1; column 255 line row 0,
  // curve row 1. A falling table puts the curve of column 0 at the top.
  std::vector<int32_t> identity(256), falling(256);
  for (int v = 0; v < 256; ++v) identity[v] = v, falling[v] = 255 - v;
  VxImage* out = nullptr;
  ASSERT_EQ(VxDrawCurve256(identity.data(), 256, 4, &out), 0);
  vxtest::ImagePtr owned(out);
  const Plane<uint8_t> plot = vxtest::PlaneFromImage<uint8_t>(*out);
  auto column = [](const Plane<uint8_t>& p, int c) {
    std::vector<uint8_t> col;
    for (int y = 0; y < p.rows; ++y) col.push_back(p.at(y, c));
    return col;
  };
  EXPECT_EQ(column(plot, 0), (std::vector<uint8_t>{0, 0, 100, 128}));
  EXPECT_EQ(column(plot, 128), (std::vector<uint8_t>{128, 128, 100, 100}));
  EXPECT_EQ(column(plot, 255), (std::vector<uint8_t>{128, 100, 0, 0}));
  VxImage* down = nullptr;
  ASSERT_EQ(VxDrawCurve256(falling.data(), 256, 4, &down), 0);
  vxtest::ImagePtr ownedDown(down);
  EXPECT_EQ(column(vxtest::PlaneFromImage<uint8_t>(*down), 0), (std::vector<uint8_t>{100, 100, 0, 128}));

  EXPECT_EQ(VxDrawCurve256(nullptr, 256, 4, &out), -1);
  EXPECT_EQ(VxDrawCurve256(identity.data(), 256, 4, nullptr), -1);
  EXPECT_EQ(VxDrawCurve256(identity.data(), 255, 4, &out), -1);  // another size
  EXPECT_EQ(vxtest::PlaneFromImage<uint8_t>(*out), plot);
  vxtest::ForEachAllocFailure([&] {
    VxImage* created = nullptr;
    const int32_t rc = VxDrawCurve256(identity.data(), 10, 3, &created);
    EXPECT_EQ(rc, VxTestAllocFaultFired() ? -2 : 0);
    EXPECT_EQ(created == nullptr, VxTestAllocFaultFired());
    VxReleaseImage(&created);
  });
}

TEST_F(HistStretchTest, RecordsThatDoNotDescribeTheirPlaneAreRefused) {
  const vxtest::ImagePtr good = vxtest::ImageFromPlane(Plane<uint8_t>(3, 5, 9));
  VxImage bad = *good;
  bad.widthStep = 1;  // shorter than a row
  VxImage* out = nullptr;
  EXPECT_EQ(VxStretchMinMax_8u(&bad, &out), -1);
  EXPECT_EQ(out, nullptr);
  std::vector<uint32_t> hist(256, 5);
  EXPECT_EQ(VxCalcHist_8u(&bad, hist.data(), 0, 255), -1);

  vxtest::ImagePtr plot = vxtest::MakeImage(8, 16, DEPTH_8U);
  VxImage badPlot = *plot;
  badPlot.imageSize = 16;  // rows beyond the pixel block
  VxImage* p = &badPlot;
  const int32_t bars[4] = {1, 2, 4, 0};
  std::vector<int32_t> identity(256);
  for (int v = 0; v < 256; ++v) identity[v] = v;
  EXPECT_EQ(VxStretchMinMax_8u(good.get(), &p), -1);
  EXPECT_EQ(VxDrawHistogram(bars, 16, 8, 4, &p), -1);
  EXPECT_EQ(VxDrawCurve256(identity.data(), 16, 8, &p), -1);
  EXPECT_EQ(vxtest::PlaneFromImage<uint8_t>(*plot), Plane<uint8_t>(8, 16, 0));
}

}  // namespace

}  // namespace hist_stretch_test
