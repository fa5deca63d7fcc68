// The single-scale extractor: gradient codes and extremum search on hand-made planes, the
// orientation peaks and the three binarisers on hand-built histograms, the extractor's sizes,
// limits, lists and refusals, and golden dumps of two real windows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "match/tests/keypoint_output.h"
#include "match/tests/vx_match_prints.h"
#include "match/vx_keypoint_descriptor.h"
#include "match/vx_keypoints_v2.h"
#include "test_support/vx_test.h"

namespace keypoints_v2_test {

namespace {

using KeypointsV2Test = vxtest::KeypointExtractTest;

void ClearStores() {
  std::memset(gExtremaCandidates, 0, sizeof(gExtremaCandidates));
  std::memset(gExtremaKeypoints, 0, sizeof(gExtremaKeypoints));
}

std::set<int32_t> SetBits(const ST_Feature& f) {
  std::set<int32_t> bits;
  for (int32_t b = 0; b < 256; ++b)
    if ((f.descriptor[b / 32] >> (b % 32)) & 1u) bits.insert(b);
  return bits;
}

// ---- gradient planes and extrema ----------------------------------------------------------------

TEST(KeypointsV2Planes, GradientCodesOnRampsEqualHandValues) {
  struct Case {
    int32_t perCol, perRow;  // P = perCol * c + perRow * r + 5000
    uint16_t mag, ori;
  };
  // dx = 2 perCol, dy = -2 perRow (the row above minus the row below).
  const Case cases[] = {
      {100, 0, 200, 12867},   // angle 0: (0 + 3.1415927) x 4096 truncated
      {-100, 0, 200, 25735},  // angle pi
      {0, 100, 200, 6433},    // dy < 0: -pi/2
      {0, -100, 200, 19301},  // dy > 0: +pi/2
      {100, 7, 200, 12581},   // sqrt(40196) = 200.49, atan2(-14, 200)
  };
  for (const Case& c : cases) {
    const int32_t rows = 5, cols = 6;
    std::vector<uint16_t> p(rows * cols), mag(rows * cols, 0), ori(rows * cols, 0);
    for (int32_t r = 0; r < rows; ++r)
      for (int32_t k = 0; k < cols; ++k) p[r * cols + k] = static_cast<uint16_t>(5000 + c.perCol * k + c.perRow * r);
    VxCalcGradMagOri(p.data(), rows, cols, mag.data(), ori.data());
    for (int32_t r = 0; r < rows; ++r)
      for (int32_t k = 0; k < cols; ++k) {
        const bool inside = r > 0 && r < rows - 1 && k > 0 && k < cols - 1;
        EXPECT_EQ(mag[r * cols + k], inside ? c.mag : 0) << c.perCol << "," << c.perRow << " at " << r << "," << k;
        EXPECT_EQ(ori[r * cols + k], inside ? c.ori : 0) << c.perCol << "," << c.perRow << " at " << r << "," << k;
      }
  }
}

struct DogPlane {
  int32_t rows, cols;
  std::vector<int16_t> v;
  DogPlane(int32_t r, int32_t c, int16_t fill = 0) : rows(r), cols(c), v(static_cast<size_t>(r * c), fill) {}
  int16_t& at(int32_t r, int32_t c) { return v[static_cast<size_t>(r * cols + c)]; }
  uint16_t Find(int32_t border) {
    ClearStores();
    uint16_t count = 999;
    VxFindExtrema(v.data(), rows, cols, border, &count);
    return count;
  }
};

TEST(KeypointsV2Planes, ExtremumTestAndSearchEdgeCases) {
  EXPECT_EQ(DogPlane(20, 20).Find(1), 0);      // zeros
  EXPECT_EQ(DogPlane(20, 20, 40).Find(1), 0);  // every sample equals its neighbours
  DogPlane d(20, 20);
  d.at(5, 6) = 100;   // positive: a min feature
  d.at(12, 9) = -50;  // negative: a max feature
  d.at(1, 1) = 300;   // inside the border of 2 only
  int32_t value = 0;
  EXPECT_EQ(VxIsDogExtremum(d.v.data(), 5 * 20 + 6, 20, &value), 1);
  EXPECT_EQ(value, 100);
  EXPECT_EQ(VxIsDogExtremum(d.v.data(), 12 * 20 + 9, 20, &value), 2);
  EXPECT_EQ(value, -50);
  EXPECT_EQ(VxIsDogExtremum(d.v.data(), 7 * 20 + 7, 20, &value), 0);
  ASSERT_EQ(d.Find(2), 2);
  EXPECT_EQ(gExtremaKeypoints[0].x, 6.0f);
  EXPECT_EQ(gExtremaKeypoints[0].y, 5.0f);
  EXPECT_EQ(gExtremaKeypoints[0].response, 100.0f);
  EXPECT_EQ(gExtremaKeypoints[0].type, 0);
  EXPECT_EQ(gExtremaKeypoints[1].response, 50.0f);
  EXPECT_EQ(gExtremaKeypoints[1].type, 1);
  EXPECT_EQ(d.Find(1), 3);
  // An equal neighbour disqualifies.
  d.at(5, 7) = 100;
  EXPECT_EQ(VxIsDogExtremum(d.v.data(), 5 * 20 + 6, 20, &value), 0);
  // The masked search with the caller's arrays.
  DogPlane m(20, 20);
  m.at(5, 5) = 30;
  m.at(10, 10) = 30;
  std::vector<uint8_t> mask(400, 1);
  mask[5 * 20 + 5] = 0;
  std::vector<ST_Extremum> kp(VX_V2_STORE), cand(VX_V2_STORE);
  uint16_t count = 0;
  VxFindExtremaMasked(m.v.data(), mask.data(), 20, 20, 1, kp.data(), cand.data(), &count);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(kp[0].x, 10.0f);
}

TEST(KeypointsV2Planes, OnlyTheFirst300ExtremaOfTheScanAreCandidates) {
  // 21 x 21 equal peaks two apart, and a far stronger one at the end of the scan.
  DogPlane d(44, 44);
  for (int32_t r = 2; r <= 42; r += 2)
    for (int32_t c = 2; c <= 42; c += 2) d.at(r, c) = 10;
  d.at(42, 42) = 1000;
  ASSERT_EQ(d.Find(1), 300);  // equal responses suppress nothing
  for (int32_t i = 0; i < 300; ++i) ASSERT_EQ(gExtremaKeypoints[i].response, 10.0f);
  EXPECT_EQ(gExtremaCandidates[299].y, 30.0f);  // 14 rows of 21, then
  EXPECT_EQ(gExtremaCandidates[299].x, 12.0f);  // the sixth of row 30
}

TEST(KeypointsV2Planes, SuppressionDistances) {
  struct Case {
    int32_t dr, dc;
    int16_t second;
    int kept;
  };
  const Case cases[] = {
      {3, 3, 80, 1},    // both axes closer than 3.5: the weaker goes
      {3, 4, 80, 2},    // 4 columns apart
      {4, 3, 80, 2},    // 4 rows apart
      {3, 3, 100, 2},   // equal responses
      {-3, 0, 80, 1},   // above
      {3, 3, -80, 1},   // types are not compared
      {2, 2, -120, 1},  // a stronger minimum suppresses the maximum
  };
  for (const Case& c : cases) {
    DogPlane d(30, 30);
    d.at(12, 12) = 100;
    d.at(12 + c.dr, 12 + c.dc) = c.second;
    EXPECT_EQ(d.Find(2), c.kept) << c.dr << "," << c.dc << " " << c.second;
  }
  // A suppressed candidate still suppresses: 100, 80 and 60 three columns apart leave 100 only.
  DogPlane chain(30, 30);
  chain.at(10, 5) = 100;
  chain.at(10, 8) = 80;
  chain.at(10, 11) = 60;
  ASSERT_EQ(chain.Find(2), 1);
  EXPECT_EQ(gExtremaKeypoints[0].x, 5.0f);
}

TEST(KeypointsV2Planes, SortIsStableLargestFirst) {
  ClearStores();
  const float responses[] = {5, 7, 5, 7, 1, 9};
  for (int32_t i = 0; i < 6; ++i) gExtremaKeypoints[i] = ST_Extremum{float(i), 0, 0, responses[i], 0};
  gExtremaKeypoints[6] = ST_Extremum{6, 0, 0, 50, 0};  // beyond the count: stays
  VxSortExtrema(6);
  const float order[] = {5, 1, 3, 0, 2, 4, 6};
  for (int32_t i = 0; i < 7; ++i) EXPECT_EQ(gExtremaKeypoints[i].x, order[i]) << i;
}

// ---- orientations and descriptors -----------------------------------------------------------------

struct GradPlanes {
  int32_t rows, cols;
  std::vector<uint16_t> mag, ori;
  GradPlanes(int32_t r, int32_t c, uint16_t m, uint16_t o)
      : rows(r), cols(c), mag(static_cast<size_t>(r * c), m), ori(static_cast<size_t>(r * c), o) {}
  void Set(int32_t r, int32_t c, uint16_t m, uint16_t o) {
    mag[static_cast<size_t>(r * cols + c)] = m;
    ori[static_cast<size_t>(r * cols + c)] = o;
  }
};

TEST(KeypointsV2Orientation, HistogramBinsWindowAndSmoothing) {
  struct Case {
    uint16_t ori;
    int32_t bin;
  };
  // (ori x 36 + 12868) / 25736; 36 wraps to 0.
  for (const Case& c :
       {Case{0, 0}, Case{357, 0}, Case{358, 1}, Case{714, 1}, Case{25378, 35}, Case{25379, 0}, Case{25735, 0}}) {
    GradPlanes g(30, 30, 1, c.ori);
    uint32_t hist[36] = {};
    VxCalcOriHist(g.mag.data(), g.ori.data(), 30, 30, 15.4f, 14.5f, hist);  // window fully inside
    EXPECT_EQ(hist[c.bin], 225u) << c.ori;
    uint32_t edge[36] = {};
    // Near the corner only rows and columns 1..8 count (the plane's edge rows are skipped).
    VxCalcOriHist(g.mag.data(), g.ori.data(), 30, 30, 1.0f, 1.0f, edge);
    EXPECT_EQ(edge[c.bin], 64u) << c.ori;
  }
  uint32_t h[36] = {};
  h[0] = 100;
  h[5] = 3;
  VxSmoothOriHist(h);
  EXPECT_EQ(h[35], 25u);
  EXPECT_EQ(h[0], 50u);
  EXPECT_EQ(h[1], 25u);
  EXPECT_EQ(h[4], 0u);  // 0.75 truncated
  EXPECT_EQ(h[5], 1u);  // 1.5 truncated
  uint32_t two[36] = {};
  two[7] = 9;
  two[20] = 9;
  int32_t index = -1;
  EXPECT_EQ(VxOriHistMax(two, &index), 9u);
  EXPECT_EQ(index, 7);
}

TEST(KeypointsV2Orientation, PeakSearchEdgeCases) {
  const float theta20 = 0.34906578f;   // 20 x 6.283185 / 36 - 3.1415925
  const float theta15 = -0.52359891f;  // 15 ...
  struct Case {
    const char* what;
    std::vector<std::pair<int32_t, uint32_t>> bins;
    float orientation;
    std::vector<float> copies;
  };
  const Case cases[] = {
      {"no gradient", {}, 0.0f, {}},
      {"the first highest bin has an equal neighbour", {{10, 100}, {11, 100}, {20, 90}}, 0.0f, {theta20}},
      {"two equal highest peaks", {{20, 100}, {15, 100}}, theta15, {theta20}},
      {"two further peaks", {{15, 100}, {20, 90}, {30, 81}}, theta15, {theta20, 30 * 6.283185f / 36 - 3.1415925f}},
      {"below 80 %", {{15, 100}, {20, 79}}, theta15, {}},
      {"wrapping interpolation", {{0, 100}, {35, 60}, {1, 20}}, 3.1125035f, {}},
  };
  for (const Case& c : cases) {
    uint32_t hist[36] = {};
    for (auto [b, v] : c.bins) hist[b] = v;
    int32_t mainIndex = 0;
    const uint32_t highest = VxOriHistMax(hist, &mainIndex);
    ST_Extremum kp{4, 5, 0, 33, 1};
    ST_Extremum slots[4] = {};
    uint16_t added = 0;
    VxAddFeatureOris(&kp, slots, &added, hist, highest * 8 / 10, mainIndex);
    EXPECT_FLOAT_EQ(kp.orientation, c.orientation) << c.what;
    ASSERT_EQ(added, c.copies.size()) << c.what;
    for (size_t i = 0; i < c.copies.size(); ++i) {
      EXPECT_FLOAT_EQ(slots[i].orientation, c.copies[i]) << c.what;
      EXPECT_EQ(slots[i].x, 4.0f);
      EXPECT_EQ(slots[i].response, 33.0f);
      EXPECT_EQ(slots[i].type, 1);
    }
  }
}

TEST(KeypointsV2Orientation, CopiesStopWhenTheStoreIsFull) {
  // Columns 3..7, 8..12 and 13..17 of the window point to bins 5, 15 and 25: three equal peaks.
  GradPlanes g(21, 21, 0, 0);
  for (int32_t r = 3; r <= 17; ++r)
    for (int32_t c = 3; c <= 17; ++c) g.Set(r, c, 1, static_cast<uint16_t>(((c - 3) / 5 * 10 + 5) * 25736 / 36));
  for (uint16_t count : {1, 298, 299, 300}) {
    ClearStores();
    for (int32_t i = 0; i < count; ++i) gExtremaKeypoints[i] = ST_Extremum{10, 10, 0, 1, 0};
    uint16_t added = 99;
    VxCalcFeatureOris(g.mag.data(), g.ori.data(), 21, 21, count < 300 ? &gExtremaKeypoints[count] : nullptr, count,
                      &added);
    const int want = std::min(2, 300 - count);
    EXPECT_EQ(added, want) << count;
    EXPECT_NEAR(gExtremaKeypoints[0].orientation, 5 * 6.283185f / 36 - 3.1415925f, 1e-5f);
    if (count == 1) {
      EXPECT_NEAR(gExtremaKeypoints[1].orientation, 15 * 6.283185f / 36 - 3.1415925f, 1e-5f);
      EXPECT_NEAR(gExtremaKeypoints[2].orientation, 25 * 6.283185f / 36 - 3.1415925f, 1e-5f);
    }
  }
  uint16_t added = 5;
  VxCalcFeatureOris(g.mag.data(), g.ori.data(), 21, 21, nullptr, 0, &added);
  EXPECT_EQ(added, 0);
}

TEST(KeypointsV2Descriptor, BinarisersSetTheExpectedBits) {
  // One value above its means (half 1, cell 3, bin 5 = H[93]).
  float one[128] = {};
  one[64 + 8 * 3 + 5] = 8;
  // Half 0: cell 2 bin 6 = 8, and cell 6 bin 0 = 80, whose cell mean (10) exceeds the 8: the second
  // half of the descriptor compares H[8k + o] with the mean of cell o, not of cell k.
  float two[128] = {};
  two[8 * 2 + 6] = 8;
  two[8 * 6 + 0] = 80;
  struct Case {
    void (*binarise)(const float*, ST_Feature*);
    const float* hist;
    std::set<int32_t> bits;
  };
  const Case cases[] = {
      {VxBinarizeDescriptor, one, {59, 187}},           {VxBinarizeDescriptor, two, {44, 96, 224}},
      {VxBinarizeDescriptorParity, one, {93, 221}},     {VxBinarizeDescriptorParity, two, {22, 48, 176}},
      {VxBinarizeDescriptorParityHalf, one, {93, 221}}, {VxBinarizeDescriptorParityHalf, two, {22, 48, 150, 176}},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    ST_Feature f{};
    cases[i].binarise(cases[i].hist, &f);
    EXPECT_EQ(SetBits(f), cases[i].bits) << i;
  }
  // An all-zero histogram: every comparison is strict, no bit; the scale-space coding 0 sets all.
  const float zero[128] = {};
  for (auto binarise : {VxBinarizeDescriptor, VxBinarizeDescriptorParity, VxBinarizeDescriptorParityHalf}) {
    ST_Feature f{};
    binarise(zero, &f);
    EXPECT_TRUE(SetBits(f).empty());
  }
  ST_Feature coded{};
  VxHistToDescrCoding(zero, 0, &coded);
  EXPECT_EQ(SetBits(coded).size(), 256u);
}

TEST(KeypointsV2Descriptor, HistogramReadsThePlaneInteriorOnly) {
  // The same keypoint near the corner with the plane's edge rows and columns empty or huge.
  GradPlanes quiet(30, 30, 10, 3000);
  GradPlanes loud = quiet;
  for (int32_t k = 0; k < 30; ++k) {
    loud.Set(0, k, 5000, 100);
    loud.Set(k, 0, 5000, 100);
    loud.Set(29, k, 5000, 100);
    loud.Set(k, 29, 5000, 100);
  }
  const ST_Extremum kp{2, 3, 0.4f, 1, 0};
  float a[128] = {}, b[128] = {};
  VxCalcDescriptorHist(quiet.mag.data(), quiet.ori.data(), 30, 30, &kp, a);
  VxCalcDescriptorHist(loud.mag.data(), loud.ori.data(), 30, 30, &kp, b);
  EXPECT_EQ(std::memcmp(a, b, sizeof(a)), 0);
  float mass = 0;
  for (float v : a) mass += v;
  EXPECT_GT(mass, 0.0f);
  // Far inside, with theta 0: offsets -11..11 on both axes lie in the cells; the four corner cells
  // of the outermost offsets lose part of their weight to cells outside the grid.
  const ST_Extremum mid{15, 15, 0.0f, 1, 0};
  float c[128] = {};
  VxCalcDescriptorHist(quiet.mag.data(), quiet.ori.data(), 30, 30, &mid, c);
  float inner = 0;
  for (float v : c) inner += v;
  EXPECT_GT(inner, mass);
  EXPECT_LE(inner, 23.0f * 23.0f * 10.0f + 1.0f);
}

// ---- the extractor --------------------------------------------------------------------------------

ST_MfsParam ImageParam(VxImage* img) {
  ST_MfsParam p{};
  p.img = img;
  return p;
}

// The extractor reads the frame as one packed plane: the image's rows are laid out with a pitch
// equal to the width, as template extraction gives them.
vxtest::ImagePtr Packed(const vxtest::Plane<uint8_t>& plane) {
  vxtest::ImagePtr img = vxtest::ImageFromPlane(plane);
  std::memcpy(img->imageData, plane.ptr(), plane.data.size());
  img->widthStep = img->width;
  return img;
}

vxtest::KeypointOutput RunV2(VxImage* img) { return vxtest::ExtractWith(VxGetMfsFeatures_v2, ImageParam(img)); }

vxtest::Plane<uint8_t> Spot(int32_t rows, int32_t cols, int32_t r, int32_t c, uint8_t ground, uint8_t spot) {
  vxtest::Plane<uint8_t> p(rows, cols, ground);
  for (int32_t dr = -1; dr <= 1; ++dr)
    for (int32_t dc = -1; dc <= 1; ++dc) p.at(r + dr, c + dc) = spot;
  return p;
}

TEST_F(KeypointsV2Test, ArgumentsAreCheckedInOrder) {
  auto img = vxtest::ImageFromPlane(vxtest::Plane<uint8_t>(48, 48, 100));
  const ST_MfsParam p = ImageParam(img.get());
  ST_Feature* f1 = nullptr;
  ST_Feature* f2 = nullptr;
  int32_t counts[2] = {7, 7};
  EXPECT_EQ(VxGetMfsFeatures_v2(&p, &f1, &f2, nullptr), -1);
  EXPECT_EQ(LogTexts().back(), "veltrix-lib:VxGetMfsFeatures_v2...pextremumNum == NULL\n");
  const ST_MfsParam none = ImageParam(nullptr);
  EXPECT_EQ(VxGetMfsFeatures_v2(&none, &f1, &f2, counts), -1);
  EXPECT_EQ(LogTexts().back(), "veltrix-lib:VxGetMfsFeatures_v2...img == NULL\n");
  EXPECT_EQ(counts[0], 0);
  EXPECT_EQ(counts[1], 0);
  EXPECT_EQ(VxGetMfsFeatures_v2(&p, nullptr, &f2, counts), -1);
  EXPECT_EQ(LogTexts().back(), "veltrix-lib:VxGetMfsFeatures_v2...feat1 == NULL\n");
  EXPECT_EQ(VxGetMfsFeatures_v2(&p, &f1, nullptr, counts), -1);
  EXPECT_EQ(LogTexts().back(), "veltrix-lib:VxGetMfsFeatures_v2...feat2 == NULL\n");
  EXPECT_EQ(f1, nullptr);
}

TEST_F(KeypointsV2Test, SpotsListsSizesAndBorders) {
  // A bright spot is a max feature, a dark one a min feature; no extrema: two empty lists.
  {
    auto bright = vxtest::ImageFromPlane(Spot(64, 64, 30, 33, 100, 220));
    const auto out = RunV2(bright.get());
    ASSERT_EQ(out.ret, 0);
    // The keypoint and its orientation copies sit on the spot (a round spot has gradients all
    // round); the ring around the spot gives extrema of the other kind elsewhere.
    auto onSpot = [](const std::vector<ST_Feature>& v, float x, float y) {
      return std::count_if(v.begin(), v.end(), [&](const ST_Feature& f) { return f.x == x && f.y == y; });
    };
    EXPECT_GE(onSpot(out.maxima, 33, 30), 1);
    EXPECT_EQ(onSpot(out.minima, 33, 30), 0);
    auto dark = vxtest::ImageFromPlane(Spot(64, 64, 30, 33, 200, 20));
    const auto dk = RunV2(dark.get());
    ASSERT_EQ(dk.ret, 0);
    EXPECT_GE(onSpot(dk.minima, 33, 30), 1);
    EXPECT_EQ(onSpot(dk.maxima, 33, 30), 0);
    // A plane of more than 65,535 samples: the spot near its end is found.
    auto big = vxtest::ImageFromPlane(Spot(240, 300, 228, 290, 100, 220));
    const auto bg = RunV2(big.get());
    ASSERT_EQ(bg.ret, 0);
    EXPECT_GE(onSpot(bg.maxima, 290, 228), 1);
    auto flat = vxtest::ImageFromPlane(vxtest::Plane<uint8_t>(64, 64, 90));
    const auto fl = RunV2(flat.get());
    EXPECT_EQ(fl.ret, 0);
    EXPECT_EQ(fl.counts[0] + fl.counts[1], 0);
    EXPECT_TRUE(fl.arrays);
  }
  // Border 11 for 80 x 128 only: a spot 9 rows down is found elsewhere, not there.
  struct Case {
    int32_t rows, cols;
    int found;
  };
  for (const Case& c : {Case{128, 80, 0}, Case{127, 80, 1}, Case{128, 81, 1}}) {
    auto img = Packed(Spot(c.rows, c.cols, 9, 40, 100, 220));
    const auto out = RunV2(img.get());
    ASSERT_EQ(out.ret, 0);
    EXPECT_EQ(out.counts[0] > 0 && out.maxima[0].y == 9.0f, c.found == 1) << c.rows << " x " << c.cols;
  }
  // 40 wide is enlarged by 1.5 and scaled back (multiples of 2/3); 41 wide is not.
  for (int32_t cols : {40, 41}) {
    auto img = Packed(vxtest::PrintWindow(60, 100, 196, cols));
    const auto out = RunV2(img.get());
    ASSERT_EQ(out.ret, 0);
    ASSERT_GT(out.counts[0] + out.counts[1], 20) << cols;
    for (const ST_Feature& f : out.all()) {
      const float k = cols == 40 ? 1.5f : 1.0f;
      EXPECT_NEAR(f.x * k, std::round(f.x * k), 1e-3f) << cols;
      EXPECT_NEAR(f.y * k, std::round(f.y * k), 1e-3f) << cols;
      EXPECT_LT(f.x, static_cast<float>(cols));
    }
    if (cols == 40) {
      int fractional = 0;
      for (const ST_Feature& f : out.all()) fractional += f.x != std::round(f.x);
      EXPECT_GT(fractional, 0);
    }
  }
}

TEST_F(KeypointsV2Test, AtMost170FeaturesAndCopiesOnlyBelowTheCap) {
  auto dense = vxtest::ImageFromPlane(vxtest::PrintWindow(40, 40, 160, 160));
  const auto out = RunV2(dense.get());
  ASSERT_EQ(out.ret, 0);
  EXPECT_EQ(out.counts[0] + out.counts[1], 170);
  // 170 keypoints or more: no copies, every position distinct.
  EXPECT_EQ(vxtest::DistinctPositions(out.all()), 170u);
  // A few keypoints: copies share a position with their keypoint.
  auto two = vxtest::ImageFromPlane(vxtest::PrintWindow(100, 90, 48, 48));
  const auto few = RunV2(two.get());
  ASSERT_EQ(few.ret, 0);
  EXPECT_LT(few.counts[0] + few.counts[1], 170);
}

TEST_F(KeypointsV2Test, TheSameFrameTwiceGivesTheSameLists) {
  auto img = vxtest::ImageFromPlane(vxtest::PrintWindow(100, 90, 96, 96));
  const auto a = RunV2(img.get());
  const auto b = RunV2(img.get());
  ASSERT_EQ(a.ret, 0);
  ASSERT_EQ(a.all().size(), b.all().size());
  EXPECT_EQ(std::memcmp(a.all().data(), b.all().data(), a.all().size() * sizeof(ST_Feature)), 0);
}

TEST_F(KeypointsV2Test, RefusedAllocationsGiveMinusTwo) {
  auto img = vxtest::ImageFromPlane(vxtest::PrintWindow(100, 90, 48, 40));
  const ST_MfsParam p = ImageParam(img.get());
  int refused = 0;
  vxtest::ForEachAllocFailure([&] {
    ST_Feature* f1 = nullptr;
    ST_Feature* f2 = nullptr;
    int32_t counts[2] = {-1, -1};
    const int32_t r = VxGetMfsFeatures_v2(&p, &f1, &f2, counts);
    // Also a blur's refused work buffer: an allocation failure, not an image without features.
    EXPECT_EQ(r, VxTestAllocFaultFired() ? -2 : 0);
    if (r != 0) {
      ++refused;
      // A refused plane or blur leaves counts 0 and no lists; a refused list leaves the counts
      // reached and the other list, obtained, in its pointer.
      if (counts[0] + counts[1] == 0) {
        EXPECT_EQ(f1, nullptr);
        EXPECT_EQ(f2, nullptr);
      } else {
        EXPECT_NE(f1 == nullptr, f2 == nullptr);
      }
    }
    VxSafeFree(f1);
    VxSafeFree(f2);
  });
  EXPECT_GE(refused, 6);  // four planes, the blurs' work buffers, the two lists
}

// ---- golden dumps ---------------------------------------------------------------------------------

std::string Dump(const vxtest::KeypointOutput& out) {
  std::ostringstream s;
  s << out.counts[0] << " " << out.counts[1] << "\n";
  char line[160];
  for (const ST_Feature& f : out.all()) {
    std::snprintf(line, sizeof(line), "%.6f %.6f %.6f", static_cast<double>(f.x), static_cast<double>(f.y),
                  static_cast<double>(f.orientation));
    s << line;
    for (uint32_t w : f.descriptor) {
      std::snprintf(line, sizeof(line), " %08x", w);
      s << line;
    }
    s << "\n";
  }
  return s.str();
}

TEST_F(KeypointsV2Test, GoldenDumpsOfTwoWindows) {
  struct Case {
    const char* file;
    int32_t top, left, rows, cols;
  };
  for (const Case& c :
       {Case{"keypoints_v2_96x96.txt", 100, 90, 96, 96}, Case{"keypoints_v2_40x196.txt", 60, 120, 196, 40}}) {
    auto img = vxtest::ImageFromPlane(vxtest::PrintWindow(c.top, c.left, c.rows, c.cols));
    const auto out = RunV2(img.get());
    ASSERT_EQ(out.ret, 0);
    const std::string path = vxtest::TestDataPath(std::string("match/") + c.file);
    const std::string got = Dump(out);
    if (std::getenv("VX_WRITE_GOLDEN") != nullptr) {
      std::ofstream(path) << got;
      continue;
    }
    std::ifstream in(path);
    ASSERT_TRUE(in.good()) << path;
    std::stringstream want;
    want << in.rdbuf();
    EXPECT_EQ(got, want.str()) << c.file;
  }
}

}  // namespace

}  // namespace keypoints_v2_test
