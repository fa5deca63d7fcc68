// What a keypoint extractor returned, copied out of its arrays (which are freed), and the
// settings both extractors read, put back after each test.
#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "image/vx_core.h"
#include "state/vx_match_cfg.h"
#include "state/vx_template.h"
#include "test_support/vx_subtemplate_builder.h"
#include "test_support/vx_test.h"

namespace vxtest {

class KeypointExtractTest : public AlgoTest {
 protected:
  ScopedSetting<uint16_t> maxNum_{VxCfgMaxFeatureNum, VxCfgSetMaxFeatureNum, 160};
  ScopedSetting<uint8_t> pyrMode_{VxCfgPyrMode, VxCfgSetPyrMode, 4};
  ScopedSetting<uint8_t> coding_{VxCfgDescrCodeMode, VxCfgSetDescrCodeMode, 0};
  ScopedSetting<uint8_t> validFilter_{VxCfgValidPixFilterEn, VxCfgSetValidPixFilterEn, 0};
  ScopedSetting<uint8_t> badFilter_{VxCfgBadPixRefEn, VxCfgSetBadPixRefEn, 0};
};

// Extraction parameters on a doubled frame with two octaves of three intervals, as template
// extraction passes them in algorithm modes 0 to 3 (no codeMode).
inline ST_MfsParam DoubledFrameParam(VxImage* img) {
  ST_MfsParam p{};
  p.intvls = 3;
  p.sigma = 1.6f;
  p.contrThr = 0.02f;
  p.curvThr = 15;
  p.imgDbl = 1;
  p.descrWidth = 4;
  p.descrHistBins = 8;
  p.img = img;
  p.octvs = 2;
  p.area = 100;
  p.resizeScale = 1.0f;
  return p;
}

struct KeypointOutput {
  int32_t ret = 0;
  int32_t counts[2] = {-9, -9};
  bool arrays = false;  // both arrays were returned
  std::vector<ST_Feature> maxima, minima;
  std::vector<ST_Feature> all() const {
    std::vector<ST_Feature> v = maxima;
    v.insert(v.end(), minima.begin(), minima.end());
    return v;
  }
};

using KeypointExtractor = int32_t (*)(const ST_MfsParam*, ST_Feature**, ST_Feature**, int32_t*);

inline KeypointOutput ExtractWith(KeypointExtractor extract, const ST_MfsParam& p) {
  KeypointOutput out;
  ST_Feature* f1 = nullptr;
  ST_Feature* f2 = nullptr;
  out.ret = extract(&p, &f1, &f2, out.counts);
  out.arrays = f1 != nullptr && f2 != nullptr;
  if (out.ret == 0) {
    out.maxima.assign(f1, f1 + out.counts[0]);
    out.minima.assign(f2, f2 + out.counts[1]);
  }
  VxSafeFree(f1);
  VxSafeFree(f2);
  return out;
}

// Orientation copies share their keypoint's position, detections never do.
inline size_t DistinctPositions(const std::vector<ST_Feature>& v) {
  std::vector<std::pair<float, float>> pos;
  for (const ST_Feature& f : v) pos.emplace_back(f.x, f.y);
  std::sort(pos.begin(), pos.end());
  return static_cast<size_t>(std::unique(pos.begin(), pos.end()) - pos.begin());
}

}  // namespace vxtest
