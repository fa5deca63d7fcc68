/*
 * Runs fingerprint identification over frames already in the image-buffer slots, in two flows. The
 * slide flow measures the working frame (slot 3). The press flow takes slot 0 through
 * velt_GetImageData, gates each frame on quality and area, extracts a record and matches it. Both
 * retry up to imageRescanCnt attempts, clearing interrupt_mode before each rescan and restoring it
 * at the end. Both keep the record of the first valid frame so later frames can be checked for
 * overlap against it. velt_Identify picks the flow from slide_enroll_en, stores the result and
 * feeds it, with the match score, to the automatic match level.
 */
#include "sensor/vx_identify_flow.h"

#include <cstring>

#include "state/vx_alg_infor.h"
#include "front/vx_auto_level.h"
#include "front/vx_classifier_wrappers.h"
#include "front/vx_config.h"
#include "front/vx_enroll_image.h"
#include "front/vx_enroll_results.h"
#include "state/vx_front_state.h"
#include "front/vx_identify_image.h"
#include "front/vx_image_list.h"
#include "front/vx_image_measures.h"
#include "front/vx_enroll_tips.h"
#include "match/vx_image_overlap.h"
#include "front/vx_quality_entries.h"
#include "front/vx_resources.h"
#include "front/vx_setters.h"
#include "match/vx_sub_template.h"
#include "image/vx_alloc.h"
#include "image/vx_log.h"
#include "match/vx_template_extract.h"
#include "match/vx_verify_by_template.h"
#include "net/vx_net.h"
#include "quality/vx_filter_enhance.h"
#include "quality/vx_frame_checks.h"
#include "quality/vx_preprocess.h"
#include "quality/vx_quality_variants.h"
#include "sensor/vx_flow_frames.h"
#include "sensor/vx_frame_info.h"
#include "sensor/vx_frame_intake.h"
#include "sensor/vx_identify_opt.h"

namespace {

// Overlap derived from the press flow's last match pose; 0 when that call produced no match score.
// The slide flow leaves it as it was. It is read by velt_GetLastIdentifyValue and zeroed by
// velt_ClearLastIdentifyValue.
uint8_t gLastIdentifyOverlap = 0;

// Stored in gVeltLastIdentifyResult[0] once velt_UpdateMatchLevelAfterIdentify has fed the last
// result to the match level.
constexpr int32_t kNoMatchPending = -2;

// The best score of the last match (the matcher gives the same value for the alternative score of
// algorithm mode 4 on chip 10).
uint32_t MatchScore() { return gVerifyScores; }

// Nulls the caller's pointer as well, so checks such as c.first != nullptr see the record gone
// after it is destroyed.
void Release(ST_SubTemplate*& tpl) {
  VxDestroySubTemplate(tpl);
  tpl = nullptr;
}

// Extraction results: out of memory and bad input are -1 for the caller.
int32_t ExtractionResult(int32_t ret) { return ret == -1 || ret == -2 ? -1 : ret; }

// Time from the host hook, taken as the start value for VxLogCostTime.
uint32_t Now() { return VxGetTimeHook(); }

// Called before every rescan; each flow saves interrupt_mode on entry and writes it back on exit,
// so the clearing lasts only for the call.
void ClearInterruptMode() { gVeltConfigInfo->interrupt_mode = 0; }

// Quality of slot 3 by the chip's routine over the settings' image size; -5 on failure.
int32_t MeasureWorkingFrame(FpSensorImageInfo* info) {
  const uint8_t* frame = g_fp_image_buf->g_fpImageBufAlg;
  // The log line names VxGetImageQuality, so a missing working frame reads the same in the log as
  // the quality routine's own input error.
  if (frame == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...input error, ret = -1\n", "VxGetImageQuality");
    return -5;
  }
  const int32_t ret = VxImgQualityDispatch(frame, static_cast<uint16_t>(gAlgInfor.imageCols),
                                           static_cast<uint16_t>(gAlgInfor.imageRows), &info->area, &info->quality,
                                           &info->cond, &info->contrast, nullptr);
  // Any negative result of the dispatch becomes -5, whatever the exact code; the info fields hold
  // whatever the dispatch wrote.
  return ret < 0 ? -5 : 0;
}

// ---- slide identify ----------------------------------------------------------------------------

int32_t SlideIdentify(uint8_t* fingerId, uint8_t* updated) {
  static constexpr const char* kFunc = "velt_SildeIdentify";
  VeltConfigInfo& cfg = *gVeltConfigInfo;
  const uint32_t t0 = Now();
  VX_LOG(VX_LOG_TRACE, "veltrix-lib:%s...enter\n", kFunc);
  // Restored after the loop on every exit path, including the early breaks.
  const uint8_t savedInterrupt = cfg.interrupt_mode;
  // Flow 2 marks identification in progress; it is set back to 0 before returning.
  VxSetAlgFlow(2);
  // cur is made up front, while first is made only when the first valid frame arrives. Trace with
  // R = 3: attempt 1 has area 0 and rescans. Attempt 2 is valid (V = 1), goes into first and is
  // matched. On a miss, attempt 3 (V = 2) goes into cur and is checked for overlap against first,
  // then matched anyway because it is the last attempt.
  ST_SubTemplate* cur = VxCreateSubTemplate();
  ST_SubTemplate* first = nullptr;
  int32_t ret = -1;
  if (cur == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...template_cur = NULL, ret = %d\n", kFunc, -1);
  } else {
    const uint8_t R = cfg.imageRescanCnt;
    uint8_t A = 0, V = 0;
    for (;;) {
      ++A;
      VX_LOG(VX_LOG_INFO, "veltrix-lib:%s...verify %d times\n", kFunc, A);
      if (cfg.imageSaveEn == 1) {
        VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s...save image\n", kFunc);
        velt_SaveRescanImage(g_fp_image_buf->g_fpImageBufAlg);
      }
      if (cfg.identifyNonFingerDetect == 1) {
        const int32_t nf = velt_IdentifyNonFingerPredict(g_fp_image_buf->g_fpImageBufAlg);
        if (nf != 0) {
          ret = -5;
          VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...NOT finger image, value = %d, ret = %d\n", kFunc, nf, ret);
          break;
        }
      }
      FpSensorImageInfo info;
      // All five measures start at 255, the same starting value velt_GetImageData uses.
      std::memset(&info, 255, sizeof info);
      if (MeasureWorkingFrame(&info) != 0) {
        ret = -5;
        VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...VxGetImageQuality error, ret = %d\n", kFunc, ret);
        break;
      }
      VX_LOG(VX_LOG_INFO, "veltrix-lib:%s...area = %d (thr = %d), quality = %d (thr = %d)\n", kFunc, info.area,
             cfg.verifyAreaThr, info.quality, cfg.verifyQualityScore);
      // Only area gates this flow, and it must be strictly above verifyAreaThr; quality is logged
      // but never compared.
      if (info.area > cfg.verifyAreaThr) {
        ++V;
      } else if (A < R) {
        ClearInterruptMode();
        VX_LOG(VX_LOG_INFO, "veltrix-lib:%s...current image area = 0, rescan again\n", kFunc);
        continue;
      } else {
        ret = -4;
        VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...identify fail! , error, ret = %d\n", kFunc, ret);
        break;
      }
      ST_SubTemplate* target = cur;
      if (V == 1) {
        first = VxCreateSubTemplate();
        if (first == nullptr) {
          ret = -1;
          VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...template_first = NULL, ret = %d\n", kFunc, ret);
          break;
        }
        target = first;
      }
      const int32_t ext = VxGetTemplate(g_fp_image_buf->g_fpImageBufAlg, target, &info);
      // Slot 3 is copied to the after-spa slot whatever the extraction returned, so that slot
      // holds the last frame tried.
      std::memcpy(g_fp_image_buf->g_fpImageBufAfterSpa, g_fp_image_buf->g_fpImageBufAlg, VxSlotCopyBytes());
      if (ext != 0) {
        ret = ExtractionResult(ext);
        VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...VxGetTemplate() = %d, error, ret = %d\n", kFunc, ext, ret);
        break;
      }
      // A zero result means the frame overlaps the first one too much to add anything; it is
      // rescanned unless this is the last attempt, which is matched regardless.
      if (A > 1 && first != nullptr) {
        if (VxIsGetRequiredImage(first, cur, cfg.rescanOverlapAreaThr) != 0) {
          VX_LOG(VX_LOG_INFO, "veltrix-lib:%s...get the usefully image! (rescan times = %d)\n", kFunc, A);
        } else if (A < R) {
          ClearInterruptMode();
          VX_LOG(VX_LOG_INFO,
                 "veltrix-lib:%s...current tpl and first tpl overlap area > overlap_area_thr(=%d), rescan again\n",
                 kFunc, cfg.rescanOverlapAreaThr);
          continue;
        } else {
          VX_LOG(VX_LOG_INFO, "veltrix-lib:%s...the last image, need verify!\n", kFunc);
        }
      }
      uint16_t finger = 255, update = 0;
      ST_HMatrix pose{};
      // While only one frame is valid, the first record is the sample; after that, the current
      // one.
      const int32_t m = VxVerifyByTemplate(V == 1 ? first : cur, &finger, &update, &pose, cfg.verifyQuicklyEn);
      if (m == 0) {
        ret = 0;
        VX_LOG(VX_LOG_INFO, "veltrix-lib:%s...identify success!, ret = %d\n", kFunc, ret);
        *fingerId = static_cast<uint8_t>(finger);
        *updated = static_cast<uint8_t>(update);
        break;
      }
      if (m == -2) {  // the matcher ran out of memory
        ret = -1;
        VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...VxVerifyByTemplate() = %d, error, ret = %d\n", kFunc, m, ret);
        break;
      }
      if (A < R) {
        ClearInterruptMode();
        VX_LOG(VX_LOG_INFO,
               "veltrix-lib:%s...identify fail! VxVerifyByTemplate() = %d, error, ret = %d, rescan again\n", kFunc, m,
               -2);
        continue;
      }
      ret = -2;
      VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...identify fail! VxVerifyByTemplate() = %d, error, ret = %d\n", kFunc, m,
             ret);
      break;
    }
  }
  // Cleanup order: interrupt mode, the saved images, both records, then flow 0.
  cfg.interrupt_mode = savedInterrupt;
  velt_DestroyImage();
  Release(cur);
  Release(first);
  VxSetAlgFlow(0);
  VxLogCostTime("velt_SildeIdentify", "...total", t0);
  return ret;
}

// ---- press identify ----------------------------------------------------------------------------

struct PressCall {
  // A counts attempts and V counts frames that passed the gates. N counts non-matching (or
  // too-overlapping) frames whose area is above slideIdentifyAreaThr, and it ends the call when it
  // reaches normalImageRescanCnt.
  uint8_t A = 0, V = 0, N = 0, failedMatches = 0;
  // Best measures over all measured frames; Reevaluate picks the failure code from them.
  uint8_t maxArea = 0, maxQuality = 0, maxCond = 0;
  // Largest valid-pixel rate seen; it is only logged.
  uint32_t maxPhysical = 0;
  // Handed to the identify extra hook as the first attempt's area, quality and cond.
  FpSensorImageInfo firstAttempt{};  // zeros unless a second attempt began within the rescan count
  FpSensorImageInfo info{};
  ST_SubTemplate* first = nullptr;
  ST_SubTemplate* cur = nullptr;
  ST_HMatrix pose{};
  uint16_t finger = 255, update = 0;
  int32_t latest = 0;  // result of the most recent step (callback, movement, overlap, extraction, match)
  bool abnormal = false;
};

enum class Next { Rescan, End, Match };

// The record extracted from the working frame: the first record while one frame is valid, the
// current one after. Returns 0 or the end code (with its log line).
int32_t Extract(const char* func, PressCall& c, bool withInfo, bool release) {
  // A reference to the member, so the new record is stored straight into c.first or c.cur.
  ST_SubTemplate*& slot = c.V == 1 ? c.first : c.cur;
  // PressIdentify asks for release only from the second valid frame on, so the first record is
  // kept for the whole call; Retries always replaces the record.
  if (release) Release(slot);
  slot = VxCreateSubTemplate();
  if (slot == nullptr) {
    VX_LOG(
        VX_LOG_ERROR,
        c.V == 1 ? "veltrix-lib:%s...template_first = NULL, ret = %d\n" : "veltrix-lib:%s...template_cur, ret = %d\n",
        func, -1);
    return -1;
  }
  // withInfo decides whether the extractor gets the frame's measures; the enhanced retry extracts
  // without them.
  const int32_t ext = VxGetTemplate(g_fp_image_buf->g_fpImageBufAlg, slot, withInfo ? &c.info : nullptr);
  c.latest = ext;
  std::memcpy(g_fp_image_buf->g_fpImageBufAfterSpa, g_fp_image_buf->g_fpImageBufAlg, VxSlotCopyBytes());
  if (ext != 0) {
    const int32_t ret = ExtractionResult(ext);
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...VxGetTemplate() = %d, error, ret = %d\n", func, ext, ret);
    return ret;
  }
  return 0;
}

// Matches the call's sample (the first record while one frame is valid). -1 when there is none;
// the matcher's out-of-memory -2 is returned as -1 too, as an end code (*oom set).
int32_t Match(PressCall& c, bool* oom) {
  // The fallback to cur also covers a first record that failed to be made.
  ST_SubTemplate* sample = c.V == 1 && c.first != nullptr ? c.first : c.cur;
  int32_t m = -1;
  if (sample != nullptr) {
    // Outputs are reset before each match, so a failed retry does not carry over the finger of an
    // earlier match.
    c.finger = 255;
    c.update = 0;
    m = VxVerifyByTemplate(sample, &c.finger, &c.update, &c.pose, gVeltConfigInfo->verifyQuicklyEn);
  }
  c.latest = m;
  *oom = m == -2;
  // Flow 4 is set after every match, including retries.
  VxSetAlgFlow(4);
  return m;
}

// The fake-finger check of slot 0; -20 (outputs then 255 and 0) or 0.
int32_t FakeFingerCheck(const char* func, PressCall& c) {
  // Checks slot 0, not the working slot; after an enhanced retry slot 0 holds the enhanced frame.
  const int32_t fake = velt_FakeFingerPredict(g_fp_image_buf->g_fpImageBuf);
  c.latest = fake;
  if (fake == 0) return 0;
  c.finger = 255;
  c.update = 0;
  VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...identify FAIL, is fake finger!, ret = %d, rate = %f\n", func, -20,
         static_cast<double>(gLastNetRate));
  return -20;
}

// Step 17: the code a failed call reports, from the call's best frames.
int32_t Reevaluate(const char* func, PressCall& c, int32_t ret) {
  // The incoming code is replaced in every branch. Trace with cond above verifyValidCondScale and
  // maxQuality below verifyQualityScore: maxArea below verifyAreaThr gives -4, otherwise -3.
  const VeltConfigInfo& cfg = *gVeltConfigInfo;
  bool notFinger = false;
  if (cfg.identifyNonFingerDetect == 1) {
    // Slot Reserve2 holds the frame with the best quality of the call (or the matched frame).
    c.latest = velt_IdentifyNonFingerPredict(g_fp_image_buf->g_fpImageBufReserve2);
    notFinger = c.latest != 0;
  }
  // c.latest is the result of the most recent step, so a -5 left by any earlier step also decides
  // -5 here.
  if (notFinger || c.latest == -5) {
    ret = -5;
  } else if (c.maxCond < cfg.verifyValidCondScale) {
    ret = -5;
  } else if (c.maxQuality < cfg.verifyQualityScore) {
    ret = c.maxArea < cfg.verifyAreaThr ? -4 : -3;
  } else {
    ret = c.maxArea < cfg.verifyAreaThr ? -4 : -2;
  }
  VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...maxQuality = %d, maxArea = %d, ret = %d\n", func, c.maxQuality, c.maxArea,
         ret);
  return ret;
}

// The improve-feature and enhanced retries of a frame that did not match; the last match result.
int32_t Retries(const char* func, PressCall& c, int32_t m, bool* oom, int32_t* end) {
  const VeltConfigInfo& cfg = *gVeltConfigInfo;
  const uint32_t bytes = VxSlotCopyBytes();
  // The improve-feature retry runs only for algorithm modes 4 and 5. It first restores slot 3 from
  // slot 0, then extracts with the retry flag set, clearing the flag before looking at the result.
  if (m != 0 && cfg.improveFeatureEn == 1 && (gAlgInfor.algoMode == 4 || gAlgInfor.algoMode == 5)) {
    std::memcpy(g_fp_image_buf->g_fpImageBufAlg, g_fp_image_buf->g_fpImageBuf, bytes);
    VxSetImproveFeatureRetry(1);
    *end = Extract(func, c, c.V == 1, true);
    VxSetImproveFeatureRetry(0);
    // An extraction failure stops the retries; *end carries the end code and the earlier match
    // result is returned unchanged.
    if (*end != 0) return m;
    m = Match(c, oom);
    if (*oom) return m;
  }
  // The enhanced retry runs only for frames whose cond is at most filterEnhanceCond. It enhances
  // slot 0 in place, so everything reading slot 0 later in the call sees the enhanced frame.
  if (m != 0 && c.info.cond <= cfg.filterEnhanceCond && (cfg.contrastEnhanceEn == 1 || cfg.filterEnhanceEn == 1)) {
    uint8_t* slot0 = g_fp_image_buf->g_fpImageBuf;
    if (cfg.contrastEnhanceEn == 1) {
      VX_LOG(VX_LOG_INFO, "veltrix-lib:%s...image contrast enhance\n", func);
      VxRoiContrastStretch(slot0, static_cast<int16_t>(cfg.cols), static_cast<int16_t>(cfg.rows), cfg.contrastEnhanceA,
                           cfg.contrastEnhanceB, slot0, 0.001f, 0.001f);
    }
    if (cfg.filterEnhanceEn == 1) {
      VX_LOG(VX_LOG_INFO, "veltrix-lib:%s...image filter enhance\n", func);
      VxFilterEnhanceImage(slot0, cfg.cols, cfg.rows, 0, 0, slot0);
    }
    // The enhanced frame is copied into slot 3 before extracting, since Extract reads slot 3.
    std::memcpy(g_fp_image_buf->g_fpImageBufAlg, slot0, bytes);
    *end = Extract(func, c, false, true);
    if (*end != 0) return m;
    m = Match(c, oom);
  }
  return m;
}

int32_t PressIdentify(uint8_t* fingerId, uint8_t* updated) {
  static constexpr const char* kFunc = "velt_NoneSlideIdentify";
  VeltConfigInfo& cfg = *gVeltConfigInfo;
  const uint32_t t0 = Now();
  const uint32_t bytes = VxSlotCopyBytes();
  VX_LOG(VX_LOG_TRACE, "veltrix-lib:%s...enter\n", kFunc);
  // Drops what earlier calls left behind: image information, the enroll-image list used by the
  // movement check, and the rescan list.
  if (imageInfoBuf != nullptr) velt_ClearImageInfoBuf();
  velt_DestroyEnrollImage();
  VxMarkIdentifyFrames(false);
  velt_DestroyRescanImage();
  VxSetAlgFlow(2);
  const uint8_t savedInterrupt = cfg.interrupt_mode;
  // Resets the score and finger id, so MatchScore stays 0 unless a match runs in this call.
  gVerifyScores = 0;
  gVerifyFingerId = 255;
  const uint8_t R = cfg.imageRescanCnt;
  const uint8_t M = cfg.normalImageRescanCnt;
  // A non-zero forceIdentifyEn sets both gate thresholds to 0, and an unsigned measure is never
  // below 0, so the gates never fire.
  const uint8_t Qt = cfg.forceIdentifyEn != 0 ? 0 : cfg.verifyQualityScore;
  const uint8_t At = cfg.forceIdentifyEn != 0 ? 0 : static_cast<uint8_t>(cfg.verifyAreaThr);
  PressCall c;
  int32_t ret = -2;
  for (;;) {
    // From the second attempt on, the host's finger status callback is asked first; 0 means the
    // finger is off and ends the call with -2. Flow 5 marks the second attempt and flow 4 the ones
    // after it.
    if (c.A >= 1) {
      VxSetAlgFlow(c.A == 1 ? 5 : 4);
      if (gVeltFingerStatusCallback != nullptr) {
        c.latest = gVeltFingerStatusCallback();
        VX_LOG(VX_LOG_INFO, "veltrix-lib:%s...finget status = %d\n", kFunc, c.latest);
        if (c.latest == 0) {
          ret = -2;
          VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...fail to get image, finger off, ret = %d\n", kFunc, ret);
          break;
        }
      }
    }
    ++c.A;
    // At the start of attempt 2, c.info still holds attempt 1's measures; with R below 2 this copy
    // never happens.
    if (c.A == 2 && c.A <= R) c.firstAttempt = c.info;
    VX_LOG(VX_LOG_INFO, "veltrix-lib:%s...verify %d times\n", kFunc, c.A);

    const uint32_t tIntake = Now();
    const int32_t intake = velt_GetImageData(nullptr, &c.info);
    VxLogCostTime("velt_NoneSlideIdentify", "...velt_GetImageData", tIntake);
    // -5 from the intake means the measure failed and is reported as not a finger; any other
    // failure ends the call with -1.
    if (intake == -5) {
      ret = -5;
      VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...NOT finger image, value = %d, ret = %d\n", kFunc, intake, ret);
      break;
    }
    if (intake != 0) {  // a bad-pixel repair without memory, or no library: never "moved too fast"
      ret = -1;
      VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...fail to get image, error, ret = %d\n", kFunc, ret);
      break;
    }

    // forceIdentifyEn 2 skips the movement check. Otherwise slot 3 is appended to the enroll list,
    // and velt_CheckIdentifyImageMove compares the list's first and last frames.
    if (cfg.forceIdentifyEn != 2) {
      velt_SaveEnrollImage(g_fp_image_buf->g_fpImageBufAlg);
      c.latest = velt_CheckIdentifyImageMove();
      if (c.latest == 1) {
        // An unmoved finger on the last attempt ends the call with -11; before that it only
        // triggers a rescan, and the frame counts as an attempt.
        if (c.A >= R) {
          ret = -11;
          VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...finger not move, end. ret = %d\n", kFunc, ret);
          break;
        }
        ClearInterruptMode();
        VX_LOG(VX_LOG_INFO, "veltrix-lib:%s...finger not move, rescan again\n", kFunc);
        continue;
      }
      VX_LOG(VX_LOG_INFO, "veltrix-lib:%s...finger has moved\n", kFunc);
    }

    const FpSensorImageInfo& in = c.info;
    VX_LOG(VX_LOG_INFO, "veltrix-lib:%s...quality = %d (thr = %d), area = %d (thr = %d), cond = %d (thr = %d)\n", kFunc,
           in.quality, cfg.imageQualityScore, in.area, cfg.enrollAreaThr, in.cond, cfg.validCondScale);
    // Slot Reserve1 keeps the largest-area frame and Reserve2 the best-quality frame, both taken
    // before any gate.
    if (in.area > c.maxArea) {
      c.maxArea = in.area;
      std::memcpy(g_fp_image_buf->g_fpImageBufReserve1, g_fp_image_buf->g_fpImageBufAlg, bytes);
    }
    if (in.quality > c.maxQuality) {
      c.maxQuality = in.quality;
      std::memcpy(g_fp_image_buf->g_fpImageBufReserve2, g_fp_image_buf->g_fpImageBufAlg, bytes);
    }
    if (in.cond > c.maxCond) c.maxCond = in.cond;
    const uint32_t physical = VxGetValidPixelRate(g_fp_image_buf->g_fpImageBufAlg);
    // 0xFFFFFFFF from the rate routine is skipped rather than taken as a maximum.
    if (physical != 0xFFFFFFFFu && physical > c.maxPhysical) c.maxPhysical = physical;
    VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s...max physical area = %d\n", kFunc, static_cast<int32_t>(c.maxPhysical));

    // The gates: a rescan while attempts are left, else the end with the gate's code.
    struct Gate {
      bool low;
      const char* rescanText;
      int32_t code;
      const char* endText;
    };
    // Quality is checked before area, so on the last attempt a frame low in both ends the call
    // with -3.
    const Gate gates[] = {
        {in.quality < Qt, "veltrix-lib:%s...current image quality < thr, rescan again\n", -3,
         "veltrix-lib:%s...quality is too low, ret = %d\n"},
        {in.area < At, "veltrix-lib:%s...current image area < thr, rescan again\n", -4,
         "veltrix-lib:%s...area is too small, ret = %d\n"},
    };
    const Gate* failed = nullptr;
    for (const Gate& g : gates) {
      if (g.low) {
        failed = &g;
        break;
      }
    }
    if (failed != nullptr) {
      if (c.A < R) {
        ClearInterruptMode();
        VX_LOG(VX_LOG_INFO, failed->rescanText, kFunc);
        continue;
      }
      ret = failed->code;
      VX_LOG(VX_LOG_ERROR, failed->endText, kFunc, ret);
      break;
    }

    ++c.V;
    VX_LOG(VX_LOG_INFO, "veltrix-lib:%s...validImage = %d\n", kFunc, c.V);
    c.abnormal = false;
    // The abnormal-frame count is global and lasts across calls. Five or more in a row, with
    // adjustMatchEn set, raise the match level, and a normal frame resets the count to 0.
    if (cfg.abnormalImgDetectMode > 0) {
      if (VxCalcVerticalDeviation(g_fp_image_buf->g_fpImageBufAlg, cfg.rows, cfg.cols) != 0) {
        c.abnormal = true;
        ++gVeltAbnormalImageCnt;
        if (gVeltAbnormalImageCnt >= 5 && cfg.adjustMatchEn != 0) VxSetHighMatchLevel();
      } else {
        gVeltAbnormalImageCnt = 0;
      }
    }

    // Extract also writes c.latest and the after-spa copy; a non-zero code ends the call as it is.
    const int32_t ext = Extract(kFunc, c, true, c.V > 1);
    if (ext != 0) {
      ret = ext;
      break;
    }

    // A threshold of 99 or more turns the overlap check off. c.cur is null until the second valid
    // frame, so the check starts only from there.
    if (c.A > 1 && c.first != nullptr && c.cur != nullptr && cfg.rescanOverlapAreaThr < 99) {
      c.latest = VxIsGetRequiredImage(c.first, c.cur, cfg.rescanOverlapAreaThr);
      if (c.latest != 0) {
        VX_LOG(VX_LOG_INFO, "veltrix-lib:%s..tpl overlap..get the usefully image! (rescan times = %d)\n", kFunc, c.A);
      } else {
        // The counter is set to 1 here, not incremented.
        c.failedMatches = 1;
        if (in.area > cfg.slideIdentifyAreaThr) {
          ++c.N;
          VX_LOG(VX_LOG_INFO, "veltrix-lib:%s..tpl overlap..normalImageCnt = %d, area = %d, area_thr = %d\n", kFunc,
                 c.N, in.area, cfg.slideIdentifyAreaThr);
        }
        // Trace with M = 2 and R = 5: two too-overlapping frames above slideIdentifyAreaThr end
        // the call with -9 while attempts remain. With M = 0, the first such frame ends it.
        if (c.N >= M) {
          ret = -9;
          VX_LOG(VX_LOG_ERROR,
                 "veltrix-lib:%s..tpl overlap..identify fail! normalImageCnt = %d, normalImageThr = %d, ret = %d\n",
                 kFunc, c.N, M, ret);
          break;
        }
        if (c.A >= R) {
          ret = -9;
          VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s..tpl overlap..identify fail! VxVerifyByTemplate() = %d, ret = %d\n",
                 kFunc, c.latest, ret);
          break;
        }
        ClearInterruptMode();
        VX_LOG(VX_LOG_INFO,
               "veltrix-lib:%s..tpl overlap..current tpl and first tpl overlap area > overlap_area_thr(=%d), rescan "
               "again\n",
               kFunc, cfg.rescanOverlapAreaThr);
        continue;
      }
    }

    bool oom = false;
    int32_t m = Match(c, &oom);
    int32_t end = 0;
    // The retries run only when the first match did not run out of memory; they can set both oom
    // and end.
    if (!oom) m = Retries(kFunc, c, m, &oom, &end);
    if (end != 0) {
      ret = end;
      break;
    }
    if (oom) {
      ret = -1;
      VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...VxVerifyByTemplate() = %d, error, ret = %d\n", kFunc, -2, ret);
      break;
    }
    // In abnormal mode 2, a match on an abnormal frame never updates the template.
    if (c.abnormal && cfg.abnormalImgDetectMode == 2) c.update = 0;
    VX_LOG(VX_LOG_INFO, "veltrix-lib:%s...machScore = %d, machFingerId = %d\n", kFunc,
           static_cast<int32_t>(MatchScore()), static_cast<int32_t>(gVerifyFingerId));

    if (m == 0) {
      ret = 0;
      VX_LOG(VX_LOG_INFO, "veltrix-lib:%s...identify success!, ret = %d, ret_2 = %d\n", kFunc, ret, m);
      // On a match, both reserve slots take slot 0, so later readers of Reserve2 see the matched
      // frame.
      std::memcpy(g_fp_image_buf->g_fpImageBufReserve1, g_fp_image_buf->g_fpImageBuf, bytes);
      std::memcpy(g_fp_image_buf->g_fpImageBufReserve2, g_fp_image_buf->g_fpImageBuf, bytes);
      // The fake-finger check on a match runs for methods 1 and 2; a fake finger turns success
      // into -20 with outputs 255 and 0.
      if (cfg.fakeFingerMode == 2 && (cfg.fakeFingerMethod == 1 || cfg.fakeFingerMethod == 2))
        ret = FakeFingerCheck(kFunc, c);
      *fingerId = static_cast<uint8_t>(c.finger);
      *updated = static_cast<uint8_t>(c.update);
      break;
    }
    ++c.failedMatches;
    if (in.area > cfg.slideIdentifyAreaThr) {
      ++c.N;
      VX_LOG(VX_LOG_INFO, "veltrix-lib:%s...normalImageCnt = %d, area = %d, area_thr = %d\n", kFunc, c.N, in.area,
             cfg.slideIdentifyAreaThr);
    }
    // As in the overlap branch, N reaching M ends the call even with attempts left; with M = 0 the
    // first miss ends it.
    if (c.N >= M) {
      ret = -2;
      VX_LOG(VX_LOG_ERROR,
             "veltrix-lib:%s...identify fail! normalImageCnt = %d, normalImageThr = %d, ret = %d, ret_2 = %d\n", kFunc,
             c.N, M, ret, m);
      break;
    }
    if (c.A >= R) {
      ret = -2;
      VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...identify fail! VxVerifyByTemplate() = %d, error, ret = %d, ret_2 = %d\n",
             kFunc, m, ret, m);
      // On the last failed attempt, methods 0 and 2 run the fake-finger check, which can turn -2
      // into -20.
      if (cfg.fakeFingerMode == 2 && (cfg.fakeFingerMethod == 0 || cfg.fakeFingerMethod == 2)) {
        if (FakeFingerCheck(kFunc, c) != 0) ret = -20;
      }
      break;
    }
    ClearInterruptMode();
    VX_LOG(VX_LOG_INFO,
           "veltrix-lib:%s...identify fail! VxVerifyByTemplate() = %d, error, ret = %d, ret_2 = %d, rescan again\n",
           kFunc, m, -2, m);
  }

  cfg.interrupt_mode = savedInterrupt;
  Release(c.first);
  Release(c.cur);
  VxSetAlgFlow(0);

  // Success and codes -5, -8, -20 and -1 are kept. Every other code, such as -2, -3, -4, -9 and
  // -11, is replaced by Reevaluate's choice from the call's best frames.
  if (ret != 0 && ret != -5 && ret != -8 && ret != -20 && ret != -1) ret = Reevaluate(kFunc, c, ret);

  if (gVeltIdentifyExtraHook != nullptr) {
    // Measured on slot 0 after the loop; a negative result skips the hook rather than passing a
    // bad percentage.
    const int32_t invalid = VxInvalidAreaPercent(g_fp_image_buf->g_fpImageBuf, static_cast<uint16_t>(cfg.cols),
                                                 static_cast<uint16_t>(cfg.rows));
    if (invalid < 0) {
      VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...VxInvalidAreaPercent() = %d, extra hook skipped\n", kFunc, invalid);
    } else {
      gVeltIdentifyExtraHook(ret, invalid, c.firstAttempt.area, c.firstAttempt.quality, c.firstAttempt.cond, 0);
    }
  }

  // The overlap is computed only when a match produced a score; the value is cut to 8 bits.
  gLastIdentifyOverlap = MatchScore() != 0 ? static_cast<uint8_t>(VxCalImageOverlap(&c.pose)) : 0;

  // The optimiser can turn -2, -3 and -4 into success with its own finger id. It starts from the
  // caller's *fingerId, which velt_Identify sets to 255 beforehand. It receives the last frame's
  // quality by pointer.
  if (ret == 0 || ret == -2 || ret == -3 || ret == -4) {
    uint8_t optFinger = *fingerId;
    if (velt_OptimizeIdentify(MatchScore(), gVerifyFingerId, &c.info.quality, &optFinger) == 0) {
      ret = 0;
      *fingerId = optFinger;
    }
  }

  // A match empties the list; the frames of a failed call stay for the result information.
  if (ret == 0) velt_DestroyEnrollImage();
  // Marks whether the list of identify frames still exists after this call.
  VxMarkIdentifyFrames(g_enrollImage != nullptr);
  VxLogCostTime("velt_NoneSlideIdentify", "...total", t0);
  return ret;
}

}  // namespace

// ---- entries -----------------------------------------------------------------------------------

int32_t velt_CheckIdentifyImageMove() {
  static constexpr const char* kFunc = "velt_CheckIdentifyImageMove";
  const uint8_t n = velt_GetEnrollImageNum();
  VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s...enroll image num = %d\n", kFunc, n);
  // With two or fewer saved frames, or no configuration, the finger counts as moved (0).
  if (n <= 2 || gVeltConfigInfo == nullptr) return 0;
  const VeltConfigInfo& cfg = *gVeltConfigInfo;
  const uint32_t bytes = VxSlotCopyBytes();
  uint8_t* firstFrame = VxSafeAlloc(static_cast<int32_t>(bytes));
  uint8_t* lastFrame = firstFrame != nullptr ? VxSafeAlloc(static_cast<int32_t>(bytes)) : nullptr;
  // Allocation failure returns -1, which the press flow, testing for 1, treats as moved.
  if (lastFrame == nullptr) {
    VxSafeFree(firstFrame);
    return -1;
  }
  int32_t ret = 0;
  // Positions 1 and n are the oldest and newest saved frames. If either fetch fails the result
  // stays 0 (moved); only a cover result of 1 means the finger did not move.
  if (velt_GetEnrollImageBuffOnly(firstFrame, static_cast<uint16_t>(bytes), 1) == 0 &&
      velt_GetEnrollImageBuffOnly(lastFrame, static_cast<uint16_t>(bytes), n) == 0) {
    ret = VxCoverArea(firstFrame, lastFrame, static_cast<uint16_t>(cfg.rows), static_cast<uint16_t>(cfg.cols), 0,
                      cfg.slideScale) == 1
              ? 1
              : 0;
  }
  VxSafeFree(lastFrame);
  VxSafeFree(firstFrame);
  return ret;
}

int32_t velt_SildeIdentify(uint8_t* fingerId, uint8_t* updated) {
  // Direct entry: unlike velt_Identify it neither presets the outputs nor records the result for
  // the match level.
  if (fingerId == nullptr || updated == nullptr) return -1;
  if (!VxLibraryReady("velt_SildeIdentify")) return -1;
  return SlideIdentify(fingerId, updated);
}

int32_t velt_NoneSlideIdentify(uint8_t* fingerId, uint8_t* updated) {
  if (fingerId == nullptr || updated == nullptr) return -1;
  if (!VxLibraryReady("velt_NoneSlideIdentify")) return -1;
  return PressIdentify(fingerId, updated);
}

int32_t velt_Identify(uint8_t* fingerId, uint8_t* updated) {
  static constexpr const char* kFunc = "velt_Identify";
  if (fingerId == nullptr || updated == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...input error\n", kFunc);
    return -1;
  }
  if (!VxLibraryReady(kFunc)) return -1;
  *fingerId = 255;
  *updated = 0;
  gLastNetRate = gVeltNoneFingerRate = gVeltFakeFingerRate = 0.0f;
  VxReleaseKeptSample();
  VxDropIdentifyFrames();
  const uint8_t mode = gVeltConfigInfo->slide_enroll_en;
  int32_t ret;
  // Modes 1 to 5 take the slide flow; the log caps the version number at 4. Every other mode,
  // including 0, takes the press flow.
  if (mode >= 1 && mode <= 5) {
    VX_LOG(VX_LOG_INFO, "veltrix-lib:%s...slide_enroll_en = %d, do velt_SildeIdentify V%d\n", kFunc, mode,
           mode > 4 ? 4 : mode);
    ret = SlideIdentify(fingerId, updated);
  } else {
    VX_LOG(VX_LOG_INFO, "veltrix-lib:%s...slide_enroll_en = %d, do velt_NoneSlideIdentify\n", kFunc, mode);
    ret = PressIdentify(fingerId, updated);
  }
  // Both entries get the result; the match-level update then replaces entry 0 while entry 1 keeps
  // it.
  gVeltLastIdentifyResult[0] = gVeltLastIdentifyResult[1] = static_cast<uint32_t>(ret);
  velt_UpdateMatchLevelAfterIdentify();
  return ret;
}

void velt_UpdateMatchLevelAfterIdentify() {
  // The low 16 bits are read as a signed code: -2 is 0xFFFFFFFE, masked to 0xFFFE, which reads
  // back as -2.
  VxUpdateAutoMatchLevel(static_cast<int16_t>(gVeltLastIdentifyResult[0] & 0xFFFFu),
                         static_cast<uint16_t>(MatchScore()));
  // After feeding the level, entry 0 holds -2 until the next velt_Identify stores a new result.
  gVeltLastIdentifyResult[0] = static_cast<uint32_t>(kNoMatchPending);
}

uint32_t velt_GetLastIdentifyValue(uint32_t* out) {
  // The same value is written to out when it is given and returned in every case.
  if (out != nullptr) *out = gLastIdentifyOverlap;
  return gLastIdentifyOverlap;
}

void velt_ClearLastIdentifyValue() { gLastIdentifyOverlap = 0; }
