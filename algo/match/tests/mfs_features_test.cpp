// Scale-space keypoint extraction: the pyramids against the library's scale-space build,
// the detection edge cases on hand-made difference images, the failure table and ownership under
// refused allocations, and the shift property on a real print.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "image/vx_resize_bilinear.h"
#include "image/vx_scale_space_build.h"
#include "match/vx_keypoint_descriptor.h"
#include "state/vx_match_cfg.h"
#include "match/vx_mfs_features.h"
#include "test_support/vx_subtemplate_builder.h"
#include "match/tests/keypoint_output.h"
#include "match/tests/vx_match_prints.h"
#include "test_support/vx_test.h"

namespace mfs_features_test {

using vxtest::ScopedSetting;

using MfsFeaturesTest = vxtest::KeypointExtractTest;
using Output = vxtest::KeypointOutput;

vxtest::Plane<uint8_t> Window(int32_t top, int32_t left, int32_t rows, int32_t cols) {
  return vxtest::PrintWindow(top, left, rows, cols);
}

// Mode-2 parameters (doubled frame, two octaves, coding 0).
ST_MfsParam Mode2Param(VxImage* img) {
  ST_MfsParam p = vxtest::DoubledFrameParam(img);
  p.codeMode = 1;
  return p;
}

// Mode-4 parameters on the 3/2 enlargement.
ST_MfsParam Mode4Param(VxImage* img) {
  ST_MfsParam p = Mode2Param(img);
  p.imgDbl = 0;
  p.octvs = 1;
  p.resizeFlg = 1;
  p.resizeScale = 0.667f;
  p.contrThr = 0.04f;
  return p;
}

Output Extract(const ST_MfsParam& p, bool detailed = false) {
  return vxtest::ExtractWith(detailed ? VxGetMfsFeaturesDetailed : VxGetMfsFeatures, p);
}

// A hand-made difference pyramid: octvs octaves of intvls + 3 levels, octave o of (rows, cols) >> o,
// the top level of the first octave's size; value(o, i, r, c).
struct DogPyramid {
  VxPyramid pyr = nullptr;
  int32_t octvs, levels;
  DogPyramid(int32_t octaves, int32_t intvls, int32_t rows, int32_t cols,
             const std::function<float(int32_t, int32_t, int32_t, int32_t)>& value)
      : octvs(octaves), levels(intvls + 3) {
    pyr = reinterpret_cast<VxPyramid>(VxSafeAlloc(octvs * static_cast<int32_t>(sizeof(VxImage**))));
    for (int32_t o = 0; o < octvs; ++o) {
      pyr[o] = reinterpret_cast<VxImage**>(VxSafeAlloc(levels * static_cast<int32_t>(sizeof(VxImage*))));
      for (int32_t i = 0; i < levels; ++i) {
        const bool top = i == levels - 1;
        const VxSize size = top ? VxSize{rows, cols} : VxSize{rows >> o, cols >> o};
        VxImage* img = VxCreateImage(&size, DEPTH_32F);
        for (int32_t r = 0; !top && r < size.row; ++r)
          for (int32_t c = 0; c < size.col; ++c)
            reinterpret_cast<float*>(img->imageData + r * img->widthStep)[c] = value(o, i, r, c);
        pyr[o][i] = img;
      }
    }
  }
  ~DogPyramid() { VxReleasePyr(&pyr, octvs, levels); }
};

// A round bump of height v0 at (row0, col0) of interval 2 in octave octv (zero elsewhere).
std::function<float(int32_t, int32_t, int32_t, int32_t)> Bump(float v0, float row0, float col0, int32_t octv = 0) {
  return [=](int32_t o, int32_t i, int32_t r, int32_t c) {
    if (o != octv) return 0.0f;
    const float d2 = (float(r) - row0) * (float(r) - row0) + (float(c) - col0) * (float(c) - col0);
    return v0 * std::exp(-d2 / 8.0f - float((i - 2) * (i - 2)) / 2.0f);
  };
}

// A paraboloid peaking at (row0, col0, interval 2): refinement sees exact quadratic offsets.
std::function<float(int32_t, int32_t, int32_t, int32_t)> Paraboloid(float row0, float col0) {
  return [=](int32_t, int32_t i, int32_t r, int32_t c) {
    return 10.0f - (float(c) - col0) * (float(c) - col0) - (float(r) - row0) * (float(r) - row0) -
           float((i - 2) * (i - 2));
  };
}

TEST_F(MfsFeaturesTest, PyramidsEqualTheLibraryScaleSpaceBuildBitForBit) {
  const vxtest::Plane<uint8_t> frame = Window(80, 70, 60, 48);
  auto img = vxtest::ImageFromPlane(frame);
  for (uint8_t mode : {0, 4, 16}) {
    for (bool doubled : {false, true}) {
      SCOPED_TRACE("pyrMode " + std::to_string(mode) + (doubled ? " doubled" : ""));
      VxCfgSetPyrMode(mode);
      VxScaleSpace ref{};
      const VxScaleSpaceParams params{doubled, mode, 2, 3};
      ASSERT_EQ(VxBuildScaleSpace(frame.ptr(), frame.rows, frame.cols, &params, &ref), 0);
      VxImage* base = VxCreateInitImg(img.get(), doubled ? 1 : 0);
      ASSERT_NE(base, nullptr);
      VxPyramid gauss = VxBuildGaussPyr(base, 2, 3);
      VxReleaseImage(&base);
      ASSERT_NE(gauss, nullptr);
      VxPyramid dog = VxBuildDogPyr(gauss, 2, 3);
      ASSERT_NE(dog, nullptr);
      for (int o = 0; o < 2; ++o) {
        for (int i = 0; i < 6; ++i) {
          const VxImage* want = ref.gauss[o][i];
          ASSERT_EQ(gauss[o][i]->width, want->width);
          ASSERT_EQ(gauss[o][i]->height, want->height);
          EXPECT_EQ(std::memcmp(gauss[o][i]->imageData, want->imageData, want->imageSize), 0) << o << " " << i;
        }
        for (int i = 0; i < 5; ++i)
          EXPECT_EQ(std::memcmp(dog[o][i]->imageData, ref.dog[o][i]->imageData, ref.dog[o][i]->imageSize), 0)
              << o << " " << i;
        // The top level: zeros of the first octave's level-5 size, in every octave.
        EXPECT_EQ(dog[o][5]->width, ref.gauss[0][5]->width);
        EXPECT_EQ(dog[o][5]->height, ref.gauss[0][5]->height);
        const auto top = vxtest::PlaneFromImage<float>(*dog[o][5]);
        for (float v : top.data) ASSERT_EQ(v, 0.0f);
      }
      VxClearDogPyr(dog, 2, 3);
      for (int o = 0; o < 2; ++o)
        for (int i = 0; i < 6; ++i)
          for (float v : vxtest::PlaneFromImage<float>(*dog[o][i]).data) ASSERT_EQ(v, 0.0f);
      VxReleasePyr(&dog, 2, 6);
      VxReleasePyr(&gauss, 2, 6);
      VxReleaseScaleSpace(&ref);
    }
  }
}

TEST_F(MfsFeaturesTest, SettingsWrittenByACall) {
  auto flat56 = vxtest::ImageFromPlane(vxtest::Plane<uint8_t>(56, 56, 90));
  auto flat57 = vxtest::ImageFromPlane(vxtest::Plane<uint8_t>(56, 57, 90));
  struct Case {
    VxImage* img;
    uint8_t resize;
    uint8_t codeMode;
    uint8_t codingBefore;
    uint8_t pyrMode;
    uint8_t coding;
  };
  const Case cases[] = {
      {flat56.get(), 0, 1, 1, 0, 0},
      {flat57.get(), 0, 2, 0, 4, 1},
      {flat56.get(), 1, 0, 1, 16, 1},
      {flat57.get(), 1, 0, 0, 16, 0},
  };
  for (const Case& c : cases) {
    VxCfgSetDescrCodeMode(c.codingBefore);
    ST_MfsParam p = Mode2Param(c.img);
    p.resizeFlg = c.resize;
    p.codeMode = c.codeMode;
    const Output out = Extract(p);
    // A uniform frame has no candidate: -2 with both counts 0 (-3 from the detailed form).
    EXPECT_EQ(out.ret, -2);
    EXPECT_EQ(out.counts[0], 0);
    EXPECT_EQ(out.counts[1], 0);
    EXPECT_EQ(VxCfgPyrMode(), c.pyrMode);
    EXPECT_EQ(VxCfgDescrCodeMode(), c.coding);
  }
  EXPECT_EQ(Extract(Mode2Param(flat57.get()), true).ret, VX_MFS_NO_KEYPOINTS);
}

TEST_F(MfsFeaturesTest, BadArgumentsAreRefusedBeforeAnythingIsAllocated) {
  auto img = vxtest::ImageFromPlane(Window(100, 100, 48, 40));
  ST_Feature* f1 = nullptr;
  ST_Feature* f2 = nullptr;
  int32_t counts[2] = {7, 7};
  const ST_MfsParam good = Mode2Param(img.get());
  struct Case {
    const char* message;
    std::function<int32_t()> call;
  };
  ST_MfsParam noImg = good;
  noImg.img = nullptr;
  ST_MfsParam intv0 = good, intv4 = good;
  intv0.intvls = 0;
  intv4.intvls = 4;
  const Case cases[] = {
      {"veltrix-lib:VxGetMfsFeatures...pextremumNum == NULL\n",
       [&] { return VxGetMfsFeatures(&good, &f1, &f2, nullptr); }},
      {"veltrix-lib:VxGetMfsFeatures...img == NULL\n", [&] { return VxGetMfsFeatures(&noImg, &f1, &f2, counts); }},
      {"veltrix-lib:VxGetMfsFeatures...feat1 == NULL\n", [&] { return VxGetMfsFeatures(&good, nullptr, &f2, counts); }},
      {"veltrix-lib:VxGetMfsFeatures...feat2 == NULL\n", [&] { return VxGetMfsFeatures(&good, &f1, nullptr, counts); }},
      // The orientation radii and weight tables exist for intervals 1 to 3 only.
      {"veltrix-lib:VxGetMfsFeatures...intvls = 0, input error\n",
       [&] { return VxGetMfsFeatures(&intv0, &f1, &f2, counts); }},
      {"veltrix-lib:VxGetMfsFeatures...intvls = 4, input error\n",
       [&] { return VxGetMfsFeatures(&intv4, &f1, &f2, counts); }},
      {"veltrix-lib:VxGetMfsFeatures...validFlg == NULL\n",
       [&] {
         ScopedSetting<uint8_t> on(VxCfgValidPixFilterEn, VxCfgSetValidPixFilterEn, 1);
         return VxGetMfsFeatures(&good, &f1, &f2, counts);
       }},
      {"veltrix-lib:VxGetMfsFeatures...badPixValidBitRefEn == NULL\n",
       [&] {
         ScopedSetting<uint8_t> on(VxCfgBadPixRefEn, VxCfgSetBadPixRefEn, 1);
         return VxGetMfsFeatures(&good, &f1, &f2, counts);
       }},
  };
  for (const Case& c : cases) {
    log_.Clear();
    counts[0] = counts[1] = 7;
    const uint32_t before = VxGetSafeAllocCount();
    EXPECT_EQ(c.call(), -1) << c.message;
    EXPECT_EQ(VxGetSafeAllocCount(), before);
    EXPECT_EQ(LogTexts().back(), c.message);
    EXPECT_EQ(f1, nullptr);
    EXPECT_EQ(f2, nullptr);
  }
  EXPECT_EQ(counts[0], 0);  // zeroed before the later checks
  // validFlg is needed only when the filter setting is exactly 1; 2 runs with a mask or nothing.
  ScopedSetting<uint8_t> two(VxCfgValidPixFilterEn, VxCfgSetValidPixFilterEn, 2);
  EXPECT_EQ(Extract(good).ret, 0);
}

TEST_F(MfsFeaturesTest, ExtremumSearchThresholdAndEqualNeighbours) {
  const float t = 0.02f * 127.5f / 3.0f;
  struct Case {
    float v0;
    int32_t found;
  };
  const Case cases[] = {{t, 0}, {std::nextafter(t, 1.0f), 1}, {-t, 0}, {-std::nextafter(t, 1.0f), 1}};
  for (const Case& c : cases) {
    DogPyramid dog(1, 3, 40, 36, Bump(c.v0, 20.0f, 17.0f));
    VxMemStorage* storage = VxCreateMemStorage(0);
    VxSeq* seq = nullptr;
    ASSERT_EQ(VxScaleSpaceExtrema(dog.pyr, 1, 3, 0.02f, 15, &seq, storage), 0);
    EXPECT_EQ(seq->total, c.found) << c.v0;
    if (seq->total == 1) {
      const ST_WorkFeature* f = VxFeatureAt(seq, 0);
      EXPECT_EQ(f->type, c.v0 > 0 ? 1 : 0);
      EXPECT_EQ(f->response, std::fabs(c.v0));
      EXPECT_EQ(f->ddata->r, 20);
      EXPECT_EQ(f->ddata->c, 17);
      EXPECT_EQ(f->ddata->intv, 2);
    }
    VxFreeSeqDetectData(seq);
    VxReleaseMemStorage(&storage);
  }
  // An equal neighbour does not disqualify a maximum or a minimum.
  DogPyramid plateau(1, 3, 20, 20, [](int32_t, int32_t i, int32_t r, int32_t c) {
    const bool top = i == 2 && r == 10 && (c == 10 || c == 11);
    return top ? 5.0f : 1.0f;
  });
  EXPECT_EQ(VxIsExtremum(plateau.pyr, 0, 2, 10, 10), 1);
  EXPECT_EQ(VxIsExtremum(plateau.pyr, 0, 2, 10, 11), 1);
  EXPECT_EQ(VxIsExtremum(plateau.pyr, 0, 2, 10, 12), 0);
  DogPyramid pit(1, 3, 20, 20,
                 [](int32_t, int32_t i, int32_t r, int32_t c) { return i == 2 && r == 10 && c == 10 ? -5.0f : -1.0f; });
  EXPECT_EQ(VxIsExtremum(pit.pyr, 0, 2, 10, 10), -1);
  EXPECT_EQ(VxIsExtremum(pit.pyr, 0, 2, 9, 9), 0);   // its neighbour -5 is lower
  EXPECT_EQ(VxIsExtremum(pit.pyr, 0, 2, 5, 5), -1);  // every neighbour equal
  EXPECT_EQ(VxIsExtremum(nullptr, 0, 2, 10, 10), 0);
  EXPECT_EQ(LogTexts().back(), "veltrix-lib:VxIsExtremum...dog_pyr == NULL\n");
}

TEST_F(MfsFeaturesTest, RefinementConvergesBelowHalfAPixelAndKeepsTheFinalContrast) {
  // An offset of exactly 0.5 is not converged: the position moves by one, meets -0.5 there, moves
  // back (halves away from zero) and the candidate fails after five steps.
  {
    DogPyramid dog(1, 3, 40, 40, Paraboloid(20.0f, 20.5f));
    EXPECT_EQ(VxInterpExtremum(dog.pyr, 0, 2, 20, 20, 3, 0.02f), nullptr);
    float xi, xr, xc;
    VxInterpStep(dog.pyr, 0, 2, 20, 20, &xi, &xr, &xc);
    EXPECT_EQ(xc, 0.5f);
    VxInterpStep(dog.pyr, 0, 2, 20, 21, &xi, &xr, &xc);
    EXPECT_EQ(xc, -0.5f);
  }
  {
    DogPyramid dog(1, 3, 40, 40, Paraboloid(19.25f, 20.4f));
    ST_WorkFeature* f = VxInterpExtremum(dog.pyr, 0, 2, 20, 21, 3, 0.02f);
    ASSERT_NE(f, nullptr);
    EXPECT_NEAR(f->x, 20.4f, 1e-5);
    EXPECT_NEAR(f->y, 19.25f, 1e-5);
    EXPECT_EQ(f->ddata->c, 20);
    EXPECT_EQ(f->ddata->r, 19);
    EXPECT_EQ(f->ddata->intv, 2);
    VxFreeWorkFeature(f);
  }
  // Final contrast: intvls x |D| >= contrThr, without the 127.5 of the preliminary test.
  for (auto [v0, kept] : {std::pair{0.0066f, false}, std::pair{0.0067f, true}}) {
    DogPyramid dog(1, 3, 40, 40, Bump(v0, 20.0f, 20.0f));
    ST_WorkFeature* f = VxInterpExtremum(dog.pyr, 0, 2, 20, 20, 3, 0.02f);
    EXPECT_EQ(f != nullptr, kept) << v0;
    VxFreeWorkFeature(f);
  }
  // A doubled frame: column 20.0 of octave 0 gives x 10, of octave 1 x 20.
  VxMemStorage* storage = VxCreateMemStorage(0);
  VxSeq* seq = VxCreateFeatureSeq(storage);
  for (int32_t octv : {0, 1}) {
    DogPyramid dog(2, 3, 80, 80, Bump(3.0f, 20.0f, 20.0f, octv));
    ST_WorkFeature* f = VxInterpExtremum(dog.pyr, octv, 2, 20, 20, 3, 0.02f);
    ASSERT_NE(f, nullptr);
    VxSeqPush(seq, f);
    VxSafeFree(f);
  }
  VxAdjustForImgDbl(seq);
  EXPECT_EQ(VxFeatureAt(seq, 0)->x, 10.0f);
  EXPECT_EQ(VxFeatureAt(seq, 1)->x, 20.0f);
  VxFreeSeqDetectData(seq);
  VxReleaseMemStorage(&storage);
}

TEST_F(MfsFeaturesTest, LimitsAndTheOrderOfDetectionsAndCopies) {
  auto img = vxtest::ImageFromPlane(Window(60, 60, 96, 96));
  // maxFeatureNum 0: success with two zero-length arrays.
  {
    VxCfgSetMaxFeatureNum(0);
    ST_MfsParam p = Mode2Param(img.get());
    ST_Feature* f1 = nullptr;
    ST_Feature* f2 = nullptr;
    int32_t counts[2] = {5, 5};
    EXPECT_EQ(VxGetMfsFeatures(&p, &f1, &f2, counts), 0);
    EXPECT_NE(f1, nullptr);
    EXPECT_NE(f2, nullptr);
    EXPECT_EQ(counts[0], 0);
    EXPECT_EQ(counts[1], 0);
    VxSafeFree(f1);
    VxSafeFree(f2);
  }
  // Copies come after every detection: a short limit keeps detections only (distinct positions),
  // a long one reaches the copies (same position, other orientation).
  auto samePositions = [](const std::vector<ST_Feature>& v) {
    int n = 0;
    for (size_t i = 0; i < v.size(); ++i)
      for (size_t j = i + 1; j < v.size(); ++j) n += v[i].x == v[j].x && v[i].y == v[j].y;
    return n;
  };
  VxCfgSetMaxFeatureNum(300);
  const Output all = Extract(Mode2Param(img.get()));
  ASSERT_EQ(all.ret, 0);
  ASSERT_GT(samePositions(all.all()), 0);
  VxCfgSetMaxFeatureNum(12);
  const Output few = Extract(Mode2Param(img.get()));
  ASSERT_EQ(few.ret, 0);
  EXPECT_EQ(few.counts[0] + few.counts[1], 12);
  EXPECT_EQ(samePositions(few.all()), 0);
  // The kept ones are the first of each list of the long run.
  for (int32_t i = 0; i < few.counts[0]; ++i)
    EXPECT_EQ(std::memcmp(&few.maxima[i], &all.maxima[i], sizeof(ST_Feature)), 0);

  // An enlarged frame: 170 features at most from then on, coordinates times resizeScale.
  VxCfgSetMaxFeatureNum(160);
  ST_MfsParam p = Mode4Param(img.get());
  p.resizeScale = 1.0f;
  const Output unit = Extract(p);
  EXPECT_EQ(VxCfgMaxFeatureNum(), 170);
  p.resizeScale = 0.667f;
  const Output scaled = Extract(p);
  ASSERT_EQ(unit.ret, 0);
  ASSERT_EQ(scaled.counts[0], unit.counts[0]);
  for (int32_t i = 0; i < unit.counts[0]; ++i) {
    EXPECT_EQ(scaled.maxima[i].x, unit.maxima[i].x * 0.667f);
    EXPECT_EQ(scaled.maxima[i].y, unit.maxima[i].y * 0.667f);
    EXPECT_EQ(std::memcmp(scaled.maxima[i].descriptor, unit.maxima[i].descriptor, 32), 0);
  }
}

TEST_F(MfsFeaturesTest, DetectionsAreCutTo262Or160BeforeOrientations) {
  // Copies share their keypoint's position, detections never do: the distinct positions of a full
  // output are the detections kept by the first limit.

  VxCfgSetMaxFeatureNum(300);
  auto frame = vxtest::ImageFromPlane(Window(60, 60, 160, 160));
  const Output wide = Extract(Mode2Param(frame.get()));
  ASSERT_EQ(wide.ret, 0);
  ASSERT_EQ(wide.counts[0] + wide.counts[1], 300);
  EXPECT_EQ(vxtest::DistinctPositions(wide.all()), static_cast<size_t>(VX_MFS_MAX_DETECTIONS));

  vxtest::Plane<uint8_t> big(294, 150);
  const vxtest::Plane<uint8_t> window = Window(50, 80, 196, 100);
  VxResizeBilinear_8u(window.ptr(), 196, 100, big.ptr(), 294, 150);
  auto enlarged = vxtest::ImageFromPlane(big);
  const Output narrow = Extract(Mode4Param(enlarged.get()));
  ASSERT_EQ(narrow.ret, 0);
  ASSERT_EQ(narrow.counts[0] + narrow.counts[1], 170);
  EXPECT_EQ(vxtest::DistinctPositions(narrow.all()), static_cast<size_t>(VX_MFS_MAX_DETECTIONS_RESIZED));
}

TEST_F(MfsFeaturesTest, RefusedAllocationsKeepCountsAndOwnershipConsistent) {
  auto img = vxtest::ImageFromPlane(Window(120, 110, 44, 40));
  const ST_MfsParam p = Mode2Param(img.get());
  int failures = 0;
  const int runs = vxtest::ForEachAllocFailure([&] {
    ST_Feature* f1 = nullptr;
    ST_Feature* f2 = nullptr;
    int32_t counts[2] = {-1, -1};
    const int32_t r = VxGetMfsFeatures(&p, &f1, &f2, counts);
    // Every refused block fails the call, also one a step would absorb by dropping a keypoint.
    EXPECT_EQ(r, VxTestAllocFaultFired() ? -2 : 0);
    if (r == 0) {
      EXPECT_NE(f1, nullptr);
      EXPECT_NE(f2, nullptr);
      EXPECT_GE(counts[0] + counts[1], 1);
    } else {
      ++failures;
      EXPECT_EQ(r, -2);
      EXPECT_EQ(counts[1], 0);
      EXPECT_EQ(f2, nullptr);
      // Only a refused array leaves the maxima count; only a refused minima array leaves feat1.
      if (f1 != nullptr) {
        EXPECT_GE(counts[0], 0);
      }
      if (counts[0] == 0) {
        EXPECT_EQ(f1, nullptr);
      }
    }
    VxSafeFree(f1);
    VxSafeFree(f2);
  });
  EXPECT_GT(runs, 50);
  EXPECT_GT(failures, 20);
}

TEST_F(MfsFeaturesTest, AFailedBlurOrDoublingFailsTheBuildInsteadOfLeavingAHalfBlurredLevel) {
  auto img = vxtest::ImageFromPlane(Window(100, 100, 40, 36));
  // Every refused block (the doubling's working image, a blur's scratch image, a level) gives no
  // base or no pyramid; a fault-free run gives both.
  vxtest::ForEachAllocFailure([&] {
    VxImage* base = VxCreateInitImg(img.get(), 1);
    EXPECT_EQ(base == nullptr, VxTestAllocFaultFired());
    VxReleaseImage(&base);
  });
  VxImage* base = VxCreateInitImg(img.get(), 1);
  ASSERT_NE(base, nullptr);
  vxtest::ForEachAllocFailure([&] {
    VxPyramid gauss = VxBuildGaussPyr(base, 2, 3);
    EXPECT_EQ(gauss == nullptr, VxTestAllocFaultFired());
    if (gauss != nullptr) VxReleasePyr(&gauss, 2, 6);
  });
  VxReleaseImage(&base);
}

TEST_F(MfsFeaturesTest, EachListHoldsAtMost255Features) {
  // A staggered grid of bright dots: the dark ground between them gives far more than 255 minima.
  vxtest::Plane<uint8_t> dots(160, 160, 20);
  for (int r = 4; r < 156; r += 10)
    for (int c = 4 + (r / 10 % 2) * 5; c < 156; c += 10)
      for (int dr = -1; dr <= 1; ++dr)
        for (int dc = -1; dc <= 1; ++dc)
          if (dr * dr + dc * dc <= 1) dots.at(r + dr, c + dc) = 230;
  auto img = vxtest::ImageFromPlane(dots);
  VxCfgSetMaxFeatureNum(300);
  const Output out = Extract(Mode2Param(img.get()));
  ASSERT_EQ(out.ret, 0);
  EXPECT_EQ(out.counts[1], 255);
  EXPECT_EQ(out.minima.size(), 255u);
}

// Features of a that lie margin pixels or more inside both windows, in list order.
struct Matched {
  int total = 0;
  int found = 0;
};

Matched MatchShifted(const std::vector<ST_Feature>& a, const std::vector<ST_Feature>& b, float dx, float dy,
                     float width, float height, float margin, int want, float posTol) {
  Matched m;
  for (const ST_Feature& f : a) {
    if (m.total == want) break;
    const float x2 = f.x - dx, y2 = f.y - dy;
    if (f.x < margin || f.y < margin || f.x > width - 1 - margin || f.y > height - 1 - margin) continue;
    if (x2 < margin || y2 < margin || x2 > width - 1 - margin || y2 > height - 1 - margin) continue;
    ++m.total;
    for (const ST_Feature& g : b) {
      if (std::fabs(g.x - x2) <= posTol && std::fabs(g.y - y2) <= posTol &&
          std::fabs(g.orientation - f.orientation) <= 1e-3f &&
          std::memcmp(g.descriptor, f.descriptor, sizeof(f.descriptor)) == 0) {
        ++m.found;
        break;
      }
    }
  }
  return m;
}

TEST_F(MfsFeaturesTest, ShiftedWindowsGiveTheSameKeypointsAwayFromTheBorders) {
  // Mode 2: 160 x 160 windows (a doubled first octave of 102,400 pixels), shifted 7 right, 4 down.
  {
    VxCfgSetMaxFeatureNum(300);
    auto a = vxtest::ImageFromPlane(Window(60, 60, 160, 160));
    auto b = vxtest::ImageFromPlane(Window(64, 67, 160, 160));
    const Output oa = Extract(Mode2Param(a.get()));
    const Output ob = Extract(Mode2Param(b.get()));
    ASSERT_EQ(oa.ret, 0);
    ASSERT_EQ(ob.ret, 0);
    const Matched m = MatchShifted(oa.all(), ob.all(), 7.0f, 4.0f, 160, 160, 40, 50, 1e-3f);
    // Up to the 50 strongest that lie inside; a dense print leaves some 40 there.
    EXPECT_GE(m.total, 30);
    EXPECT_GE(m.found * 10, m.total * 8) << m.found << " of " << m.total;
  }
  // Mode 4: 100 x 196 windows enlarged by 3/2, shifted by (4, 6): whole pixels after enlarging.
  {
    auto enlarge = [](const vxtest::Plane<uint8_t>& w) {
      vxtest::Plane<uint8_t> big(w.rows * 3 / 2, w.cols * 3 / 2);
      VxResizeBilinear_8u(w.ptr(), w.rows, w.cols, big.ptr(), big.rows, big.cols);
      return vxtest::ImageFromPlane(big);
    };
    auto a = enlarge(Window(50, 80, 196, 100));
    auto b = enlarge(Window(56, 84, 196, 100));
    const Output oa = Extract(Mode4Param(a.get()));
    const Output ob = Extract(Mode4Param(b.get()));
    ASSERT_EQ(oa.ret, 0);
    ASSERT_EQ(ob.ret, 0);
    const Matched m = MatchShifted(oa.all(), ob.all(), 6.0f * 0.667f, 9.0f * 0.667f, 100, 196, 24, 30, 0.01f);
    EXPECT_EQ(m.total, 30);
    EXPECT_GE(m.found * 10, m.total * 8) << m.found << " of " << m.total;
  }
}

TEST_F(MfsFeaturesTest, TheSameFrameTwiceGivesTheSameBytes) {
  auto img = vxtest::ImageFromPlane(Window(70, 90, 96, 96));
  const Output a = Extract(Mode2Param(img.get()));
  const Output b = Extract(Mode2Param(img.get()));
  ASSERT_EQ(a.ret, 0);
  ASSERT_EQ(a.counts[0], b.counts[0]);
  ASSERT_EQ(a.counts[1], b.counts[1]);
  EXPECT_EQ(std::memcmp(a.maxima.data(), b.maxima.data(), a.maxima.size() * sizeof(ST_Feature)), 0);
  EXPECT_EQ(std::memcmp(a.minima.data(), b.minima.data(), a.minima.size() * sizeof(ST_Feature)), 0);
  for (const ST_Feature& f : a.all()) {
    EXPECT_GE(f.x, 0.0f);
    EXPECT_LT(f.x, 96.0f);
    EXPECT_GE(f.orientation, -3.1415927f);
    EXPECT_LE(f.orientation, 3.1415927f);
  }
}

TEST_F(MfsFeaturesTest, TheProcessorsFormsGiveTheBaselineBytes) {
  // Detection, orientation histograms and descriptors run eight pixels at a time where the
  // processor allows: every keypoint and descriptor bit must equal the baseline's, in each coding
  // and pyramid mode, on windows whose keypoints reach the borders and the second octave.
  auto enlarged = [](const vxtest::Plane<uint8_t>& w) {
    vxtest::Plane<uint8_t> big(w.rows * 3 / 2, w.cols * 3 / 2);
    VxResizeBilinear_8u(w.ptr(), w.rows, w.cols, big.ptr(), big.rows, big.cols);
    return big;
  };
  struct Case {
    const char* name;
    vxtest::Plane<uint8_t> window;
    bool resized;
    uint8_t codeMode;     // the parameter
    uint8_t descrCoding;  // the setting, kept where codeMode is 0
  };
  const Case cases[] = {
      {"96 x 96, coding 0", Window(70, 90, 96, 96), false, 1, 0},
      {"80 x 128, coding 1", Window(40, 20, 128, 80), false, 2, 0},
      {"96 x 96, coding 2 (Laplacian measure)", Window(20, 30, 96, 96), false, 0, 2},
      {"40 x 196 enlarged, mode 4", enlarged(Window(50, 80, 196, 40)), true, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedSetting<uint8_t> coding(VxCfgDescrCodeMode, VxCfgSetDescrCodeMode, c.descrCoding);
    auto img = vxtest::ImageFromPlane(c.window);
    ST_MfsParam p = c.resized ? Mode4Param(img.get()) : Mode2Param(img.get());
    p.codeMode = c.codeMode;
    std::vector<Output> outs;
    vxtest::ForEachIsa([&] {
      VxCfgSetDescrCodeMode(c.descrCoding);
      outs.push_back(Extract(p));
    });
    ASSERT_FALSE(outs.empty());
    const Output& base = outs.back();  // the baseline runs last
    ASSERT_EQ(base.ret, 0);
    EXPECT_GT(base.counts[0] + base.counts[1], 40);
    for (const Output& wide : outs) {
      ASSERT_EQ(wide.ret, base.ret);
      ASSERT_EQ(wide.counts[0], base.counts[0]);
      ASSERT_EQ(wide.counts[1], base.counts[1]);
      EXPECT_EQ(std::memcmp(wide.maxima.data(), base.maxima.data(), base.maxima.size() * sizeof(ST_Feature)), 0);
      EXPECT_EQ(std::memcmp(wide.minima.data(), base.minima.data(), base.minima.size() * sizeof(ST_Feature)), 0);
    }
  }
}

}  // namespace mfs_features_test
