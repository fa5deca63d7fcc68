#include "front/vx_template_pair_entries.h"

#include <cstring>

#include "front/vx_enroll_results.h"
#include "front/vx_front_state.h"
#include "front/vx_image_list.h"
#include "front/vx_resources.h"
#include "front/vx_sub_template.h"
#include "front/vx_template_data.h"
#include "front/vx_enroll_tips.h"
#include "front/vx_template_update.h"
#include "image/vx_log.h"
#include "match/vx_pose.h"
#include "match/vx_template_extract.h"
#include "match/vx_verify_by_template.h"
#include "match/vx_verify_two_template.h"
#include "net/vx_net.h"
#include "quality/vx_quality_cfg.h"

namespace {

constexpr uint8_t kReverseTag = 1;

void ResetRates() { gLastNetRate = gVeltNoneFingerRate = gVeltFakeFingerRate = 0.0f; }

// A record loaded from size bytes of serialised data; null when it does not load.
struct LoadedSubTemplate {
  ST_SubTemplate* sub = VxCreateSubTemplate();
  ~LoadedSubTemplate() { VxDestroySubTemplate(sub); }
  bool Load(uint16_t size, const uint8_t* data) {
    uint32_t offset = 0;
    return sub != nullptr && data != nullptr && VxInitSubTplData(size, data, &offset, sub) == 0;
  }
};

// Writes sub's serialised form into data and its length into *size.
int32_t Serialise(const char* name, const ST_SubTemplate* sub, uint32_t* size, uint8_t* data) {
  uint32_t offset = 0;
  if (VxGetSubTplData(data, &offset, sub) != 0) return -3;
  *size = offset;
  VX_LOG(VX_LOG_INFO, "veltrix-lib:%s...tpl size = %d\n", name, offset);
  return 0;
}

int32_t VerifyTwo(const char* name, uint16_t sampleSize, uint8_t* sample, uint16_t templateSize, uint8_t* tmpl,
                  int64_t threshold, float* pose, uint32_t* overlapArea, uint32_t* score) {
  if (sample == nullptr || tmpl == nullptr || pose == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...input error, ret = %d\n", name, -1);
    return -1;
  }
  if (!VxLibraryReady(name)) return -1;
  gAlgFlow = 2;
  gVeltTemplateInputFlag = 1;
  if (overlapArea != nullptr) *overlapArea = 0;
  if (score != nullptr) *score = 0;
  int32_t ret = 0;
  LoadedSubTemplate a, b;
  int32_t s = 0;
  if (a.sub == nullptr || b.sub == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...fail to enroll! template_cur = NULL, ret = %d\n", name, -1);
    ret = -1;
  } else if (!a.Load(sampleSize, sample)) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...fail to get sample template! VxDataToVeltTemplate() != 0, ret = %d\n", name,
           -3);
    ret = -3;
  } else if (!b.Load(templateSize, tmpl)) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...fail to get template! VxDataToVeltTemplate() != 0, ret = %d\n", name, -4);
    ret = -4;
  } else {
    ST_HMatrix h{};
    gMatchCallTag = 0;
    s = VxVerifyTwoTemplate(a.sub, b.sub, &h, 1, 1);
    if (s > 0 && s < threshold) {
      ST_HMatrix swapped{};
      gMatchCallTag = kReverseTag;
      const int32_t s2 = VxVerifyTwoTemplate(b.sub, a.sub, &swapped, 1, 1);
      gMatchCallTag = 0;
      if (s2 > s) {
        VxInverseHMatrix(&h, &swapped);
        s = s2;
      }
    }
    std::memcpy(pose, &h, sizeof h);
    uint32_t overlap = 0;
    const uint32_t pixels = VxCfgImageCols() * VxCfgImageRows();
    if (s > 0 && pixels != 0) overlap = VxRoundedOverlapCount(&h) * 100u / pixels;
    if (overlapArea != nullptr) *overlapArea = overlap;
    if (score != nullptr) *score = static_cast<uint32_t>(s);
    ret = (s < 0 || s < threshold) ? -2 : 0;
    if (score == nullptr) {
      if (ret != 0) {
        VX_LOG(VX_LOG_INFO, "veltrix-lib:%s...identify fail! VxVerifyTwoTemplate() = %d, error, ret = %d, overlapArea = %d\n",
               name, s, ret, overlap);
      } else {
        VX_LOG(VX_LOG_INFO, "veltrix-lib:%s...identify success!, ret = %d, overlapArea = %d\n", name, ret, overlap);
      }
    } else if (ret != 0) {
      VX_LOG(VX_LOG_INFO,
             "veltrix-lib:%s...identify fail! VxVerifyTwoTemplate() = %d, error, ret = %d, score = %d, overlapArea = %d\n",
             name, s, ret, s, overlap);
    } else {
      VX_LOG(VX_LOG_INFO, "veltrix-lib:%s...identify success!, ret = %d, score = %d, overlapArea = %d\n", name, ret, s,
             overlap);
    }
  }
  gAlgFlow = 0;
  return ret;
}

}  // namespace

int32_t velt_IdentifyFrrFarByTpl(uint8_t* fingerId, uint8_t* updated, uint16_t tplSize, uint8_t* tplData) {
  static constexpr const char* kEntry = "velt_IdentifyFrrFarByTpl";
  velt_DestroyRescanImage();
  ResetRates();
  if (fingerId == nullptr || updated == nullptr || tplData == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...input error, ret = %d\n", kEntry, -1);
    return -1;
  }
  *fingerId = 255;
  *updated = 0;
  if (!VxLibraryReady(kEntry)) return -1;
  gAlgFlow = 2;
  gVeltTemplateInputFlag = 1;
  int32_t ret = -1;
  LoadedSubTemplate t;
  if (t.sub == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...fail to enroll! template_cur = NULL, ret = %d\n", kEntry, -1);
  } else if (!t.Load(tplSize, tplData)) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...fail to enroll! VxDataToVeltTemplate() != 0, ret = %d\n", kEntry, -1);
  } else {
    uint16_t fid = 255, update = 0;
    ST_HMatrix pose{};
    const int32_t v = VxVerifyByTemplate(t.sub, &fid, &update, &pose, 1);
    ret = v == 0 ? 0 : -2;
    if (ret == 0) {
      VX_LOG(VX_LOG_INFO, "veltrix-lib:%s...identify success!, ret = %d\n", kEntry, ret);
    } else {
      VX_LOG(VX_LOG_INFO, "veltrix-lib:%s...identify fail! VxVerifyByTemplate() = %d, error, ret = %d\n", kEntry, v, ret);
    }
    *fingerId = static_cast<uint8_t>(fid);
    *updated = static_cast<uint8_t>(update);
  }
  gAlgFlow = 0;
  return ret;
}

int32_t velt_VerifyTwoTemplate(uint16_t sampleSize, uint8_t* sample, uint16_t templateSize, uint8_t* tmpl,
                               int32_t threshold, float* pose, uint32_t* overlapArea) {
  return VerifyTwo("velt_VerifyTwoTemplate", sampleSize, sample, templateSize, tmpl, threshold, pose, overlapArea,
                   nullptr);
}

int32_t velt_VerifyTwoTemplate_v2(uint16_t sampleSize, uint8_t* sample, uint16_t templateSize, uint8_t* tmpl,
                                  uint32_t threshold, float* pose, uint32_t* overlapArea, uint32_t* score) {
  uint32_t unused = 0;
  return VerifyTwo("velt_VerifyTwoTemplate_v2", sampleSize, sample, templateSize, tmpl, threshold, pose, overlapArea,
                   score != nullptr ? score : &unused);
}

int32_t velt_GetImageTemplate(uint8_t* image, uint32_t* tplSize, uint8_t* tplData) {
  static constexpr const char* kEntry = "velt_GetImageTemplate";
  if (image == nullptr || tplSize == nullptr || tplData == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...input error, ret = %d\n", kEntry, -1);
    return -1;
  }
  *tplSize = 0;
  if (!VxLibraryReady(kEntry)) return -1;
  ST_SubTemplate* sub = VxCreateSubTemplate();
  int32_t ret = 0;
  if (sub == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...template_cur = NULL, ret = %d\n", kEntry, -2);
    ret = -2;
  } else if (const int32_t r = VxGetTemplate(image, sub, nullptr); r != 0) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...VxGetTemplate() = %d, error, ret = %d\n", kEntry, r, -3);
    ret = -3;
  } else {
    ret = Serialise(kEntry, sub, tplSize, tplData);
  }
  VxDestroySubTemplate(sub);
  gAlgFlow = 0;
  return ret;
}

int32_t velt_GetLastImageTemplate(uint32_t* tplSize, uint8_t* tplData) {
  static constexpr const char* kEntry = "velt_GetLastImageTemplate";
  if (tplSize == nullptr || tplData == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...input error, ret = %d\n", kEntry, -1);
    return -1;
  }
  *tplSize = 0;
  if (gTemplateBackup == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...last tpl is NULL, ret = %d\n", kEntry, -2);
    return -2;
  }
  return Serialise(kEntry, gTemplateBackup, tplSize, tplData);
}
