/*
 * Runs the shared steps of a slide enrollment over the global configuration (gVeltConfigInfo), the
 * image slots (g_fp_image_buf) and the kept sample (gKeptSampleTemplate). Capture fills slot 3,
 * Measure and IsWet judge a frame, and DuplicateCheck and TipsCheck judge an extracted sample
 * before KeepSample takes ownership of it. MarkRepeated and LoadSaved walk the saved and enroll
 * image lists through the FrameList function pairs, using caller-given scratch buffers.
 * DuplicateCheck, TipsCheck and MarkRepeated dereference gVeltConfigInfo without a check, so the
 * configuration must be set before they are called.
 */
#include "sensor/vx_slide_steps.h"

#include "front/vx_config.h"
#include "front/vx_enroll_image.h"
#include "front/vx_enroll_tips.h"
#include "front/vx_image_list.h"
#include "front/vx_image_measures.h"
#include "quality/vx_quality_wrappers.h"
#include "front/vx_resources.h"
#include "front/vx_setters.h"
#include "image/vx_log.h"
#include "match/vx_verify_by_template.h"
#include "quality/vx_preprocess.h"
#include "sensor/vx_frame_intake.h"
#include "state/vx_sensor.h"
#include "sensor/vx_sensor_slide.h"

namespace vxslide {

int32_t Capture(const char* func) {
  int32_t ret = -1;
  // The sizes pass to the reader as uint8_t, so a frame side above 255 never reaches it. Such a
  // frame, or a missing config, buffer or SPI object, leaves ret at -1 and the caller gets -5.
  if (gVeltConfigInfo != nullptr && g_fp_image_buf != nullptr && g_vxSpiObj != nullptr &&
      gVeltConfigInfo->cols <= 255 && gVeltConfigInfo->rows <= 255) {
    ret = VxSlideEnrollCaptureToSlot(Slot3(), static_cast<uint8_t>(gVeltConfigInfo->cols),
                                     static_cast<uint8_t>(gVeltConfigInfo->rows));
  }
  VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s...velt_GetImageData ret = %d\n", func, ret);
  if (ret != 0) {
    // The error line logs -5, not ret; the reader's own result shows only in the detail line
    // above.
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...fail to get image, error, ret = %d\n", func, -5);
    return -5;
  }
  return 0;
}

uint8_t Remaining(uint8_t enrollMaxTpl, uint8_t enrollIndex) {
  // For example, a limit of 16 with index 5 gives 11, and index 16 or 20 gives 0 rather than
  // wrapping to a large uint8_t.
  return enrollIndex >= enrollMaxTpl ? 0 : static_cast<uint8_t>(enrollMaxTpl - enrollIndex);
}

// Worked example: n = 10 and budget 4 give s = 2.5 and p = 1, 3.5, 6, 8.5, so the frames are 1, 4,
// 6, 9. n = 3 with budget 5 gives s = 1 and frames 1, 2, 3.
std::vector<uint8_t> EvenSelection(uint32_t n, uint32_t budget, float* step) {
  const uint32_t take = n > budget ? budget : n;
  const float s = n > budget ? static_cast<float>(n) / static_cast<float>(budget) : 1.0f;
  if (step != nullptr) *step = s;
  std::vector<uint8_t> out;
  out.reserve(take);
  float p = 1.0f;
  for (uint32_t k = 0; k < take; ++k) {
    // Adding 0.5 before truncating rounds p to the nearest whole number, halves going up. The mask
    // keeps the low byte, so a frame number above 255 wraps.
    out.push_back(static_cast<uint8_t>(static_cast<uint32_t>(p + 0.5f) & 0xFFu));
    p += s;
  }
  return out;
}

Measures Measure(const uint8_t* frame, bool withWet) {
  Measures m;
  m.measured = VxGetImageQuality(frame, &m.info);
  // A failed quality measure leaves a zeroed record, so callers never read a partly filled one.
  if (m.measured < 0) m.info = FpSensorImageInfo{};
  const uint32_t rate = VxGetValidPixelRate(frame);
  m.physical = rate > 255 ? 255 : static_cast<uint8_t>(rate);
  m.pixels = velt_GetImagePixel(frame);
  // wet stays 0 when it is not asked for or there is no config, so 0 also means "not measured".
  if (withWet && gVeltConfigInfo != nullptr)
    m.wet = VxInvalidAreaPercent(frame, static_cast<uint16_t>(gVeltConfigInfo->cols),
                                 static_cast<uint16_t>(gVeltConfigInfo->rows));
  return m;
}

bool IsWet(const char* func, int32_t wet, uint32_t threshold) {
  if (wet < 0) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...wet percentage not measured(= %d), taken as not wet\n", func, wet);
    return false;
  }
  // The threshold is cast to int32_t first, so a threshold above INT32_MAX turns negative and
  // every measured wet counts as wet.
  return static_cast<int64_t>(wet) > static_cast<int64_t>(static_cast<int32_t>(threshold));
}

int32_t DuplicateCheck(const char* func, const ST_SubTemplate* sample, const char* dupText, const char* newText) {
  const VeltConfigInfo& cfg = *gVeltConfigInfo;
  if (cfg.duplicateCheckEn != 1) return 0;
  uint16_t finger = 255, update = 0;
  ST_HMatrix pose{};
  const int32_t dup = VxVerifyByTemplate(sample, &finger, &update, &pose, cfg.verifyQuicklyEn);
  // 0 from the verifier means the sample matched an enrolled finger.
  if (dup == 0) {
    VX_LOG(VX_LOG_ERROR, dupText, func, -7);
    return -7;
  }
  if (dup == -2) {  // the check could not run: never enroll an unchecked finger
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...VxVerifyByTemplate() = %d, error, ret = %d\n", func, dup, -1);
    return -1;
  }
  // Results other than 0, -2 and -1 also return 0, without a log line.
  if (dup == -1) VX_LOG(VX_LOG_INFO, newText, func, dup);
  return 0;
}

int32_t TipsCheck(const ST_SubTemplate* sample, uint16_t fingerId, uint8_t enrollIndex) {
  const VeltConfigInfo& cfg = *gVeltConfigInfo;
  if (cfg.enrollmentTipsEn == 0) return 0;
  return VxEnrollTipsTemplate(cfg.enrollmentTipsEn, sample, fingerId, enrollIndex, cfg.tipsMinArea, cfg.tipsMaxArea, 0,
                              cfg.tipsAngle);
}

void KeepSample(ST_SubTemplate* sub) {
  // Without this early return, handing back the kept sample would release it and then keep a
  // dangling pointer.
  if (sub == gKeptSampleTemplate) return;
  VxReleaseKeptSample();
  gKeptSampleTemplate = sub;
}

uint8_t* Slot0() { return g_fp_image_buf != nullptr ? g_fp_image_buf->g_fpImageBuf : nullptr; }
uint8_t* Slot3() { return g_fp_image_buf != nullptr ? g_fp_image_buf->g_fpImageBufAlg : nullptr; }
uint8_t* Slot5() { return g_fp_image_buf != nullptr ? g_fp_image_buf->g_forceEnrollBuf : nullptr; }

bool LoadSaved(uint8_t index, uint8_t* dst) {
  return velt_get_sensor_image_buff(dst, static_cast<uint16_t>(VxSlotCopyBytes()), index) == 0;
}

const FrameList kSavedList{velt_get_sensor_image_buff, velt_set_sensor_image_invalid};
const FrameList kEnrollList{velt_GetEnrollImageBuffOnly, velt_SetEnrollImageInvalid};

void MarkRepeated(const char* func, const char* stage, const FrameList& list, uint32_t n, uint8_t* a, uint8_t* b) {
  const VeltConfigInfo& cfg = *gVeltConfigInfo;
  const auto bytes = static_cast<uint16_t>(VxSlotCopyBytes());
  // Pairs run (1,2) … (n-1,n), so frame 1 is never marked, and n of 0 or 1 compares nothing.
  for (uint32_t j = 1; j < n; ++j) {
    // If either frame of a pair cannot be loaded, that pair is skipped and neither frame is
    // marked.
    if (list.load(a, bytes, static_cast<uint8_t>(j)) != 0 || list.load(b, bytes, static_cast<uint8_t>(j + 1)) != 0)
      continue;
    const int32_t still =
        VxCoverArea(a, b, static_cast<uint16_t>(cfg.rows), static_cast<uint16_t>(cfg.cols), 0, cfg.slideScale);
    // Any other VxCoverArea result leaves frame j + 1 valid.
    if (still == 1 || still == -1) {
      VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s...%s image %d is invalid\n", func, stage, static_cast<int32_t>(j + 1));
      list.mark(static_cast<uint8_t>(j + 1));
    }
  }
}

uint8_t SavedCount() {
  uint8_t count = 0;
  return velt_get_sensor_image_num(&count);
}

}  // namespace vxslide
