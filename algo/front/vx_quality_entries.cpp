/*
 * Quality, area and liveness entry points built on one measure. Each entry picks a frame (a
 * caller's buffer, the working frame of the image-buffer instance, or one of its two reserve
 * frames) and fills a FpSensorImageInfo through MeasureFrame, then judges or copies out its
 * fields. Entries that read the configuration record first pass VxLibraryReady, which guarantees
 * the record pointer is non-null before it is dereferenced. The liveness predictions share
 * gLastNetRate with the net: it is zeroed at entry, written by the net call and compared against a
 * percent threshold for the level, and Leave then copies it into the entry's own rate global.
 */
#include "front/vx_quality_entries.h"

#include "front/vx_classifier_wrappers.h"
#include "front/vx_config.h"
#include "front/vx_enroll_results.h"
#include "front/vx_identify_touch.h"
#include "quality/vx_quality_wrappers.h"
#include "front/vx_resources.h"
#include "image/vx_log.h"
#include "image/vx_numeric.h"
#include "net/vx_net.h"
#include "state/vx_quality_cfg.h"
#include "quality/vx_valid_area.h"

namespace {

// Preset for every record field and the byte answer of a failed measure, so a failure never reads
// as a measured value.
constexpr uint8_t kUnset = 255;

// Reads one frame of the image-buffer instance through a member pointer. It is null when no
// instance exists, and the measure then reports a failure instead of reading a frame.
uint8_t* SlotFrame(uint8_t* VxFpImageBuf::*slot) { return g_fp_image_buf == nullptr ? nullptr : g_fp_image_buf->*slot; }

// The rubber-test measure is chosen only when the record exists and the switch is exactly 1; any
// other value uses the normal measure.
bool RuberTestOn() { return gVeltConfigInfo != nullptr && gVeltConfigInfo->ruberTestEn == 1; }

// The record preset to 255s and measured; false (logged by the measure's null check for a missing
// frame) when it could not be measured.
bool MeasureFrame(const uint8_t* frame, FpSensorImageInfo* info, bool rubber) {
  *info = FpSensorImageInfo{kUnset, kUnset, kUnset, kUnset, kUnset};
  const int32_t r = rubber ? VxGetImageQualityRuber(frame, info) : VxGetImageQuality(frame, info);
  return r == 0;
}

// Slot 0 against the enroll quality threshold, logged as name.
int32_t Slot0QualityCheck(const char* name) {
  // Checked first because it guarantees gVeltConfigInfo is non-null for the threshold read below.
  if (!VxLibraryReady(name)) return -1;
  FpSensorImageInfo info;
  if (!MeasureFrame(SlotFrame(&VxFpImageBuf::g_fpImageBuf), &info, false)) return -1;
  const uint8_t thr = gVeltConfigInfo->imageQualityScore;
  // Equality passes: with threshold 60, quality 60 returns 0 and quality 59 returns -1.
  if (info.quality >= thr) {
    VX_LOG(VX_LOG_INFO, "veltrix-lib:%s...get image quality ok!\n", name);
    return 0;
  }
  VX_LOG(VX_LOG_INFO, "veltrix-lib:%s...quality(=%d) < enroll_quality_threshold(=%d)\n", name, info.quality, thr);
  return -1;
}

using NetPredict = int32_t (*)(const uint8_t*, int32_t, int32_t);

// The end of a liveness prediction: the shared net rate copied into the entry's own rate, logged.
int32_t Leave(const char* name, int32_t ret, uint8_t level, float* rate) {
  *rate = gLastNetRate;
  VX_LOG(VX_LOG_INFO, "veltrix-lib:%s...leave, ret = %d, rate = %f, thr = %d\n", name, ret,
         static_cast<double>(gLastNetRate), VxPredictionThreshold(level));
  return ret;
}

// A configured level byte: 12 and above read as 11.
uint8_t LivenessLevel(uint8_t levelByte) { return levelByte >= 12 ? 11 : levelByte; }

// Shared body of the two non-finger entries. Their callers have already passed VxLibraryReady, so
// gVeltConfigInfo is non-null here.
int32_t NonFingerPredict(const char* name, const uint8_t* image, uint8_t levelByte, NetPredict net) {
  // Clamps the level byte: for example 15 becomes 11, which VxPredictionThreshold maps to its last
  // entry, 40 percent.
  const uint8_t level = LivenessLevel(levelByte);
  // Both rates are zeroed before the prediction, so a path that never writes the net rate ends
  // with 0 in both.
  gLastNetRate = gVeltNoneFingerRate = 0.0f;
  int32_t ret = 0;
  if (gVeltConfigInfo->nonFingerVer == 0) {
    ret = VxNonFingerFeatureCheck(image);
  } else {
    // The net's return value is not used. Its outcome is read back from gLastNetRate, and a net
    // that leaves it at 0 reads as a finger.
    net(image, static_cast<int32_t>(VxCfgImageRows()), static_cast<int32_t>(VxCfgImageCols()));
    ret = VxPredictionRateReaches(gLastNetRate, level) ? 1 : 0;
  }
  // Leave writes the final net rate into gVeltNoneFingerRate, the same global that was zeroed
  // above.
  return Leave(name, ret, level, &gVeltNoneFingerRate);
}

void InputError(const char* name) { VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...input error\n", name); }

}  // namespace

// No library check is made on the caller's buffer, but the measure still uses the configured frame
// size.
uint8_t velt_VerifyImagebuf(uint8_t* image, uint16_t qualityThr, uint16_t areaThr) {
  FpSensorImageInfo info;
  if (!MeasureFrame(image, &info, false)) return kUnset;
  VX_LOG(VX_LOG_INFO, "veltrix-lib:%s...quality %d area %d\n", "velt_VerifyImagebuf", info.quality, info.area);
  // Both comparisons are strict. Quality 61 and area 71 pass thresholds 60 and 70, while quality
  // 60 gives 255 whatever the area.
  return info.quality > qualityThr && info.area > areaThr ? 0 : kUnset;
}

int32_t velt_verify_image_quality_frr_far(uint8_t* /*ignored*/) { return Slot0QualityCheck(__func__); }
int32_t velt_ImageQuality() { return Slot0QualityCheck(__func__); }
int32_t velt_ImageQualityCheck() { return Slot0QualityCheck("velt_ImageQuality"); }

uint8_t velt_GetImageQuality() {
  FpSensorImageInfo info;
  if (!MeasureFrame(SlotFrame(&VxFpImageBuf::g_fpImageBuf), &info, false)) return kUnset;
  VX_LOG(VX_LOG_INFO, "veltrix-lib:%s...quality = %d\n", __func__, info.quality);
  return info.quality;
}

uint8_t velt_GetImageArea() {
  FpSensorImageInfo info;
  if (!MeasureFrame(SlotFrame(&VxFpImageBuf::g_fpImageBuf), &info, false)) return kUnset;
  VX_LOG(VX_LOG_INFO, "veltrix-lib:%s...area = %d\n", __func__, info.area);
  return info.area;
}

int32_t velt_SendImageAndGetQualityArea(uint8_t* image, uint8_t* quality, uint8_t* area) {
  VxDropTouch();  // a frame the host sends is a new touch
  // The touch is dropped before the null check, so even a refused call ends the kept touch.
  if (image == nullptr || quality == nullptr || area == nullptr) {
    InputError(__func__);
    return -1;
  }
  *quality = *area = 0;
  FpSensorImageInfo info;
  // The outputs were zeroed just before, so a failed measure leaves 0s in them, not the record's
  // 255s.
  if (!MeasureFrame(image, &info, RuberTestOn())) return -1;
  *quality = info.quality;
  *area = info.area;
  VX_LOG(VX_LOG_INFO, "veltrix-lib:%s...quality = %d, area = %d\n", __func__, info.quality, info.area);
  return 0;
}

int32_t velt_SendImageAndGetQualityAreaCond(uint8_t* image, uint8_t* quality, uint8_t* area, uint8_t* cond) {
  VxDropTouch();  // a frame the host sends is a new touch
  if (image == nullptr || quality == nullptr || area == nullptr || cond == nullptr) {
    InputError(__func__);
    return -1;
  }
  *quality = *area = *cond = 0;
  FpSensorImageInfo info;
  if (!MeasureFrame(image, &info, RuberTestOn())) return -1;
  *quality = info.quality;
  *area = info.area;
  *cond = info.cond;
  VX_LOG(VX_LOG_INFO, "veltrix-lib:%s...quality = %d, area = %d, cond = %d\n", __func__, info.quality, info.area,
         info.cond);
  return 0;
}

int32_t velt_SendImageAndGetImgInfo(uint8_t* image, uint8_t* quality, uint8_t* area, uint8_t* cond, uint8_t* contrast) {
  VxDropTouch();  // a frame the host sends is a new touch
  if (image == nullptr || quality == nullptr || area == nullptr || cond == nullptr || contrast == nullptr) {
    InputError(__func__);
    return -1;
  }
  *quality = *area = *cond = *contrast = kUnset;
  FpSensorImageInfo info;
  // Unlike the two entries above, the outputs here are preset to 255, the same as the record's
  // preset, so a failure leaves 255 in every output.
  if (!MeasureFrame(image, &info, RuberTestOn())) return -1;
  *quality = info.quality;
  *area = info.area;
  *cond = info.cond;
  *contrast = info.contrast;
  VX_LOG(VX_LOG_INFO, "veltrix-lib:%s...quality = %d, area = %d, cond = %d, contrast = %d\n", __func__, info.quality,
         info.area, info.cond, info.contrast);
  return 0;
}

// There is no library check. Without an instance SlotFrame gives null, and the measure then fails
// with -1.
int32_t velt_GetIdentifyImageQualityArea(uint8_t which, uint8_t* quality, uint8_t* area) {
  if (quality == nullptr || area == nullptr) {
    InputError(__func__);
    return -1;
  }
  *quality = *area = 0;
  FpSensorImageInfo info;
  // which 2 selects the first reserve frame; every other value, 0 and 1 included, selects the
  // second.
  const auto slot = which == 2 ? &VxFpImageBuf::g_fpImageBufReserve1 : &VxFpImageBuf::g_fpImageBufReserve2;
  if (!MeasureFrame(SlotFrame(slot), &info, false)) return -1;
  *quality = info.quality;
  *area = info.area;
  VX_LOG(VX_LOG_INFO, "veltrix-lib:%s...quality = %d, area = %d\n", __func__, info.quality, info.area);
  return 0;
}

// The sized measure logs under this entry's name.
int32_t VxValidArea(uint8_t* src, uint8_t* validPercent) {
  // Passes the configured rows and columns so the sized measure uses the same frame size as every
  // other stage.
  return VxValidAreaOfFrame(src, VxCfgImageRows(), VxCfgImageCols(), validPercent);
}

int32_t VxPredictionThreshold(uint8_t level) {
  // Indexed by the level clamped to 2: level 0 gives 60, level 1 gives 50, and levels 2 through
  // 255 give 40.
  static constexpr int32_t kThreshold[3] = {60, 50, 40};
  return kThreshold[level < 2 ? level : 2];
}

bool VxPredictionRateReaches(float rate, uint8_t level) {
  // The rate is scaled to percent and truncated before the compare. A rate of 0.456 gives 45,
  // which reaches 40 at level 2 but not 50 at level 1.
  return vx_cvtt_i32(rate * 100.0f) >= VxPredictionThreshold(level);
}

int32_t velt_EnrollNonFingerPredict(uint8_t* image) {
  if (!VxLibraryReady(__func__)) return -1;
  return NonFingerPredict(__func__, image, gVeltConfigInfo->enrollNonFingerLevel, VxEnrollNonFingerPredict);
}

int32_t velt_IdentifyNonFingerPredict(uint8_t* image) {
  if (!VxLibraryReady(__func__)) return -1;
  return NonFingerPredict(__func__, image, gVeltConfigInfo->identifyNonFingerLevel, VxIdentifyNonFingerPredict);
}

int32_t velt_FakeFingerPredict(uint8_t* image) {
  if (!VxLibraryReady(__func__)) return -1;
  // The fake-finger sensitivity byte serves as the level and is clamped the same way as the
  // non-finger levels.
  const uint8_t level = LivenessLevel(gVeltConfigInfo->fakeFingerSensitivity);
  gLastNetRate = gVeltFakeFingerRate = 0.0f;
  int32_t ret = 0;
  // Only mode 2 runs the net. Any other mode leaves ret at 0 and both rates at the 0 set above.
  if (gVeltConfigInfo->fakeFingerMode == 2) {
    VxFakeFingerPredict_Method2(image, static_cast<int32_t>(VxCfgImageRows()), static_cast<int32_t>(VxCfgImageCols()));
    ret = VxPredictionRateReaches(gLastNetRate, level) ? 1 : 0;
  }
  return Leave(__func__, ret, level, &gVeltFakeFingerRate);
}
