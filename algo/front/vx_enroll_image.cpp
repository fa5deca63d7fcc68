/*
 * Enrolls frames the host supplies. Each call first clears the previous call's results. It then
 * copies the frame into the shared image buffer, repairs bad pixels if configured, and measures
 * quality. On the normal road it applies the non-finger and threshold gates and the duplicate and
 * tips checks. Finally it extracts a sub-template and hands it to VxEnrollByTemplate. Both public
 * entries share one path, and a Road supplies the log name, says whether the gates are skipped and
 * picks how failure codes are mapped. Every exit after the library check goes through Finish,
 * which fills gEnrollResultInfo and puts the algorithm flow back to 0.
 */
#include "front/vx_enroll_image.h"

#include <cstring>

#include "front/vx_config.h"
#include "front/vx_enroll_results.h"
#include "front/vx_enroll_template.h"
#include "front/vx_enroll_tips.h"
#include "front/vx_front_matcher.h"
#include "state/vx_front_state.h"
#include "front/vx_identify_touch.h"
#include "front/vx_image_list.h"
#include "front/vx_quality_entries.h"
#include "quality/vx_quality_wrappers.h"
#include "front/vx_resources.h"
#include "front/vx_setters.h"
#include "match/vx_sub_template.h"
#include "image/vx_log.h"
#include "net/vx_net.h"
#include "quality/vx_bad_pix.h"
#include "state/vx_quality_cfg.h"

// Null when no sample is kept.
ST_SubTemplate* gKeptSampleTemplate = nullptr;

void VxReleaseKeptSample() {
  VxDestroySubTemplate(gKeptSampleTemplate);
  gKeptSampleTemplate = nullptr;
}

namespace {

// 255 marks a quality field that the hook left unfilled.
constexpr uint8_t kUnset = 255;

// What differs between the normal and the forced entry.
struct Road {
  const char* name;
  bool forced;
};
constexpr Road kNormal{"velt_EnrollByImage", false};
constexpr Road kForced{"velt_ForceEnrollByImage", true};

// Runs before any argument check, so even a rejected call clears the kept sample, the rescan
// image, the result record (every byte 0xFF), the last feature counts and the three rates.
void StartCall() {
  VxReleaseKeptSample();
  velt_DestroyRescanImage();
  std::memset(&gEnrollResultInfo, 0xFF, sizeof gEnrollResultInfo);
  VxSetLastFeatureNum(0, 0);
  gLastNetRate = gVeltNoneFingerRate = gVeltFakeFingerRate = 0.0f;
}

// The ids are stored truncated to 8 bits: fingerId 300 is recorded as 44. subTplsNum is 0 for an
// out-of-range finger or one without a template.
int32_t Finish(const Road& road, int32_t result, uint16_t fingerId, uint16_t enrollIndex) {
  ST_EnrollResultInfo& r = gEnrollResultInfo;
  (road.forced ? r.forceEnrollRet : r.enrollRet) = result;
  r.fingerId = static_cast<uint8_t>(fingerId);
  r.enrollIndex = static_cast<uint8_t>(enrollIndex);
  r.subTplsNum = fingerId < VX_MAX_FINGERS && gEnrolledTemplate[fingerId] != nullptr
                     ? static_cast<uint8_t>(gEnrolledTemplate[fingerId]->currentSubtemplatesNum)
                     : 0;
  r.maxNum = static_cast<uint8_t>(VxLastMaxFeatureNum());
  r.minNum = static_cast<uint32_t>(VxLastMinFeatureNum());
  VxSetAlgFlow(0);
  return result;
}

bool AnyUnset(const FpSensorImageInfo& q) {
  return q.quality == kUnset || q.area == kUnset || q.cond == kUnset || q.contrast == kUnset;
}

// The quality step on slot 0: the firmware-quality hook's answer when it stands (the normal road
// only), else the library's measure. The record and the last-frame bytes are written either way.
int32_t Quality(const Road& road, uint8_t* frame, FpSensorImageInfo* info) {
  // The hook's answer stands only if it returns >= 0 and fills all four fields. A hook that
  // returns 0 but leaves contrast at 255 falls back to the library's measure.
  const FpSensorImageInfo unset{kUnset, kUnset, kUnset, kUnset, kUnset};
  *info = unset;
  int32_t r = -1;
  bool stands = false;
  if (!road.forced && gVeltImageQualityCallback != nullptr) {
    const int hook = gVeltImageQualityCallback(frame, &info->quality, &info->area, &info->cond, &info->contrast);
    stands = hook >= 0 && !AnyUnset(*info);
    if (stands) r = 0;
  }
  if (!stands) {
    *info = unset;  // nothing of an answer that does not stand is kept
    r = VxGetImageQuality(frame, info);
  }
  // The quality record overlays the first bytes of gEnrollResultInfo.
  std::memcpy(&gEnrollResultInfo, info, sizeof *info);
  gVeltLastQuality = info->quality;
  gVeltLastArea = info->area;
  gVeltLastCond = info->cond;
  return r;
}

// The gates after the quality step on the normal road: 0 when the frame may be extracted.
int32_t Gates(const Road& road, const FpSensorImageInfo& info) {
  const VeltConfigInfo& cfg = *gVeltConfigInfo;
  if (cfg.enrollNonFingerDetect == 1) {
    const int32_t v = velt_EnrollNonFingerPredict(g_fp_image_buf->g_fpImageBuf);
    if (v != 0) {
      VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...NOT finger image, value = %d, ret = %d\n", road.name, v, -5);
      return -5;
    }
  }
  VX_LOG(VX_LOG_INFO, "veltrix-lib:%s...image quality = %d (thr = %d), area = %d (thr = %d)\n", road.name, info.quality,
         cfg.imageQualityScore, info.area, cfg.enrollAreaThr);
  if (info.quality < cfg.imageQualityScore) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...poor image quality(= %d),threshold = %d, error, ret = %d\n", road.name,
           info.quality, cfg.imageQualityScore, -3);
    return -3;
  }
  if (info.area < cfg.enrollAreaThr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...image area is too small(= %d),threshold = %d, error, ret = %d\n", road.name,
           info.area, cfg.enrollAreaThr, -4);
    return -4;
  }
  return 0;
}

// Duplicate and tips checks of the normal road on the extracted sample: 0 to go on.
int32_t SampleChecks(const Road& road, ST_SubTemplate* sample, uint16_t fingerId, uint16_t enrollIndex) {
  const VeltConfigInfo& cfg = *gVeltConfigInfo;
  if (cfg.duplicateCheckEn == 1) {
    uint16_t found = 255, update = 0;
    ST_HMatrix pose{};
    const int32_t r = VxFrontMatcher().verifyByTemplate(sample, &found, &update, &pose, cfg.verifyQuicklyEn);
    if (r == 0) {
      VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...The finger(%d) already existence, enroll failed!, ret = %d\n", road.name,
             static_cast<int32_t>(found), -7);
      return -7;
    }
    if (r == -2) {
      VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...VxVerifyByTemplate fail, ret = %d\n", road.name, -1);
      return -1;
    }
    VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s...The finger is new, not existence!\n", road.name);
  }
  if (cfg.enrollmentTipsEn != 0) {
    // The whole tips word is passed, with its count byte and its version half together. The delta
    // argument is fixed at 0 instead of tipsDelta.
    const int32_t r = VxEnrollTipsTemplate(cfg.enrollmentTipsEn, sample, fingerId, enrollIndex, cfg.tipsMinArea,
                                           cfg.tipsMaxArea, 0, cfg.tipsAngle);
    if (r != 0) {
      VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...should move a little! VxEnrollTipsTemplate() = %d, ret = %d\n", road.name,
             r, -6);
      std::memcpy(g_fp_image_buf->g_forceEnrollBuf, g_fp_image_buf->g_fpImageBuf, g_fp_image_buf->size);
      return -6;
    }
  }
  return 0;
}

// Extraction, the checks and the store, on a sub-template record made here.
int32_t ExtractAndStore(const Road& road, FpSensorImageInfo* info, uint16_t fingerId, uint16_t enrollIndex) {
  ST_SubTemplate* sample = VxCreateSubTemplate();
  if (sample == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...template_cur = NULL, ret = %d\n", road.name, -1);
    return -1;
  }
  int32_t result = 0;
  const int32_t r = VxFrontMatcher().getTemplate(g_fp_image_buf->g_fpImageBufAlg, sample, info);
  if (r != 0) {
    // An extraction failure is passed through raw on the forced road. On the normal road -2
    // becomes -1 and every other failure becomes -2.
    result = road.forced ? r : (r == -2 ? -1 : -2);
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...VxGetTemplate() = %d, error, ret = %d\n", road.name, r, result);
  } else {
    VX_LOG(VX_LOG_INFO, "veltrix-lib:%s...fingerId = %d, enrollIndex = %d\n", road.name, static_cast<int32_t>(fingerId),
           static_cast<int32_t>(enrollIndex));
    if (!road.forced) result = SampleChecks(road, sample, fingerId, enrollIndex);
    if (result == 0) {
      uint8_t out = 0;
      const int32_t e =
          VxEnrollByTemplate(sample, static_cast<int16_t>(fingerId), static_cast<int16_t>(enrollIndex), &out);
      if (e == 0) {
        VX_LOG(VX_LOG_INFO, "veltrix-lib:%s...enroll success!, ret = %d\n", road.name, 0);
      } else if (e == -2 && !road.forced) {
        result = -1;
        VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...fail to enroll! VxEnrollByTemplate() malloc fail, ret = %d\n", road.name,
               result);
      } else {
        result = -2;
        VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...fail to enroll! VxEnrollByTemplate() = %d, ret = %d\n", road.name, e,
               result);
      }
    }
  }
  // Reached on every path after a successful create, so the sample never outlives the call.
  VxDestroySubTemplate(sample);
  return result;
}

int32_t EnrollFrame(const Road& road, uint16_t fingerId, uint16_t enrollIndex, uint8_t* image) {
  StartCall();
  // A null image and an unready library return -1 without going through Finish, so
  // gEnrollResultInfo stays all 0xFF.
  if (image == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:image == NULL\n");
    return -1;
  }
  if (!VxLibraryReady(road.name)) return -1;
  VxFpImageBuf& buf = *g_fp_image_buf;
  std::memcpy(buf.g_fpImageBuf, image, buf.size);
  // Bad pixels are repaired in place only when badPixBitRef is 2.
  if (gVeltConfigInfo->badPixBitRef == 2) {
    const int32_t r = VxBadPixRepair(buf.g_fpImageBuf, static_cast<uint16_t>(VxCfgImageCols()),
                                     static_cast<uint16_t>(VxCfgImageRows()));
    if (r != 0) {
      const int32_t result = !road.forced && r == -2 ? -1 : -2;
      VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxBadPixRepair() = %d...error, ret = %d\n", r, result);
      return Finish(road, result, fingerId, enrollIndex);
    }
  }
  // The extraction buffer is copied before the quality step, which receives g_fpImageBuf mutably.
  std::memcpy(buf.g_fpImageBufAlg, buf.g_fpImageBuf, buf.size);
  VxSetAlgFlow(1);
  FpSensorImageInfo info{};
  const int32_t q = Quality(road, buf.g_fpImageBuf, &info);
  // A quality step that succeeds but reports area 0 or quality 0 is treated as a non-finger (-5).
  // Only a normal-road -2 becomes -1.
  if (q < 0 || info.area == 0 || info.quality == 0) {
    const int32_t result = !road.forced && q == -2 ? -1 : -5;
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...VxGetImageQuality() = %d, error, NOT finger image, ret = %d\n", road.name, q,
           result);
    return Finish(road, result, fingerId, enrollIndex);
  }
  if (!road.forced) {
    if (const int32_t refused = Gates(road, info); refused != 0) return Finish(road, refused, fingerId, enrollIndex);
  }
  return Finish(road, ExtractAndStore(road, &info, fingerId, enrollIndex), fingerId, enrollIndex);
}

}  // namespace

int32_t velt_EnrollByImage(uint16_t fingerId, uint16_t enrollIndex, uint8_t* image) {
  VxDropTouch();
  return EnrollFrame(kNormal, fingerId, enrollIndex, image);
}

int32_t velt_ForceEnrollByImage(uint16_t fingerId, uint16_t enrollIndex, uint8_t* image) {
  VxDropTouch();
  return EnrollFrame(kForced, fingerId, enrollIndex, image);
}
