/*
 * Runs one enrollment attempt per call. velt_Enroll resets the shared summary gEnrollResultInfo,
 * picks a slide variant or the press flow from slide_enroll_en, and records the outcome through
 * FinishRecord. The press flow (PressEnroll) takes the frame through velt_GetImageData and records
 * it in the frame info buffer. It then gates the frame and extracts a sub-template that becomes
 * gKeptSampleTemplate, runs the optional duplicate and tips checks, and stores it with
 * VxEnrollByTemplate. The force entries skip every gate and store slot 0, velt_SlideEnrollAllImage
 * stores each frame of the enroll image list in turn, and every entry that sets VxSetAlgFlow(1)
 * sets it back to 0 before returning.
 */
#include "sensor/vx_enroll_flow.h"

#include <cstring>

#include "front/vx_config.h"
#include "front/vx_enroll_image.h"
#include "front/vx_enroll_results.h"
#include "front/vx_enroll_template.h"
#include "front/vx_enroll_tips.h"
#include "state/vx_front_state.h"
#include "front/vx_image_list.h"
#include "front/vx_image_measures.h"
#include "front/vx_quality_entries.h"
#include "front/vx_resources.h"
#include "front/vx_setters.h"
#include "match/vx_sub_template.h"
#include "image/vx_log.h"
#include "match/vx_template_extract.h"
#include "match/vx_verify_by_template.h"
#include "net/vx_net.h"
#include "sensor/vx_flow_frames.h"
#include "sensor/vx_frame_info.h"
#include "sensor/vx_frame_intake.h"
#include "sensor/vx_identify_opt.h"
#include "sensor/vx_slide_enroll.h"

namespace {

// Extraction results: out of memory and bad input are -1 for the caller.
int32_t ExtractionResult(int32_t ret) { return ret == -1 || ret == -2 ? -1 : ret; }

// The fields every sensor-driven enroll entry writes after its flow, the failed flag last.
void FinishRecord(int32_t ret, uint16_t fingerId, uint8_t enrollIndex) {
  // A reference into the shared record, so these writes land on top of whatever velt_Enroll's 0xFF
  // fill or the flow already stored there.
  ST_EnrollResultInfo& r = gEnrollResultInfo;
  r.fingerId = static_cast<uint8_t>(fingerId);
  r.enrollIndex = enrollIndex;
  // The id is clamped to 255 only for the count query. For example, 300 asks for finger 255, while
  // the fingerId field above holds 300 narrowed to 44.
  r.subTplsNum = static_cast<uint8_t>(velt_GetSubTemplateNum(static_cast<uint8_t>(fingerId > 255 ? 255 : fingerId)));
  r.maxNum = static_cast<uint8_t>(VxLastMaxFeatureNum());
  r.minNum = static_cast<uint32_t>(VxLastMinFeatureNum());
  // Any nonzero result sets the flag, whether it is negative or positive.
  r.failed = ret != 0 ? 1 : 0;
}

// Goes through a pointer-to-member so a missing g_fp_image_buf gives nullptr instead of a
// dereference. The slot pointer it returns may still be null.
uint8_t* Slot(uint8_t* VxFpImageBuf::*member) { return g_fp_image_buf != nullptr ? g_fp_image_buf->*member : nullptr; }

// The press enrollment's steps after the intake; the flow's result.
int32_t PressEnroll(uint16_t fingerId, uint8_t enrollIndex, uint8_t* out, const char* kFunc) {
  // Precondition: gVeltConfigInfo and g_fp_image_buf exist. velt_NoneSlideEnroll calls this only
  // after VxLibraryReady returns true.
  const VeltConfigInfo& cfg = *gVeltConfigInfo;
  // The length of every slot copy below: cols * rows, capped at the slot size.
  const uint32_t bytes = VxSlotCopyBytes();
  uint8_t* slot0 = g_fp_image_buf->g_fpImageBuf;
  uint8_t* slot3 = g_fp_image_buf->g_fpImageBufAlg;

  // Zero-initialised, so the fields copied into the record below are zeros when the intake returns
  // before measuring.
  FpSensorImageInfo info{};
  uint32_t t = VxGetTimeHook();
  // The intake saves slot 0 for rescan, may repair it, measures it into info and, on success,
  // copies it into slot 3.
  const int32_t intake = velt_GetImageData(nullptr, &info);
  VxLogCostTime(kFunc, "...velt_GetImageData", t);
  VX_LOG(VX_LOG_INFO, "veltrix-lib:%s...velt_GetImageData ret = %d\n", kFunc, intake);
  // The measures are recorded before the intake result is checked, so even a -5 or -1 return
  // leaves this frame's values, or zeros, in the record.
  ST_EnrollResultInfo& r = gEnrollResultInfo;
  r.quality = info.quality;
  r.area = info.area;
  r.cond = info.cond;
  r.contrast = info.contrast;
  r.spare = info.spare;
  gEnrollResultInfo.fingerId = static_cast<uint8_t>(fingerId);
  gEnrollResultInfo.enrollIndex = enrollIndex;
  // The intake gives -5 when its quality measure fails.
  if (intake == -5) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...none finger image, error, ret = %d\n", kFunc, -5);
    return -5;
  }
  // Both the intake's -1 (bad input or library not ready) and its -2 (failed repair) become -1
  // here.
  if (intake != 0) {  // a bad-pixel repair without memory
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...fail to get image, error, ret = %d\n", kFunc, -1);
    return -1;
  }

  const uint32_t rate = VxGetValidPixelRate(slot3);
  // A rate of 0xFFFFFFFF is stored as 255 in the one-byte field. Any other rate is narrowed to its
  // low byte.
  const uint8_t physical = rate == 0xFFFFFFFFu ? 255 : static_cast<uint8_t>(rate);
  // Press mode writes record 0 only, so byte 0 of the frame info buffer becomes 1. The pixel sum
  // is taken over slot 3, the intake's copy of slot 0.
  velt_SetImageInfoBuf_v2(0, info.area, info.quality, info.cond, physical, velt_GetImagePixel(slot3));

  // The non-finger check runs before the threshold gates, so a non-finger frame gives -5 even when
  // its quality would also fail.
  if (cfg.enrollNonFingerDetect == 1) {
    const int32_t nf = velt_EnrollNonFingerPredict(slot3);
    if (nf != 0) {
      VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...NOT finger image, value = %d, ret = %d\n", kFunc, nf, -5);
      return -5;
    }
  }

  VX_LOG(VX_LOG_INFO, "veltrix-lib:%s...image quality = %d (thr = %d), area = %d (thr = %d), cond = %d (thr = %d)\n",
         kFunc, info.quality, cfg.imageQualityScore, info.area, cfg.enrollAreaThr, info.cond, cfg.validCondScale);
  // Area is tested first inside this branch, so a frame failing both gates gets -4. With
  // thresholds 20 and 40, quality 10 and area 30 return -4, while quality 10 and area 50 return
  // -3.
  if (info.quality < cfg.imageQualityScore || info.area < cfg.enrollAreaThr) {
    if (info.area < cfg.enrollAreaThr) {
      VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...image area is too small(= %d),threshold = %d, error, ret = %d\n", kFunc,
             info.area, cfg.enrollAreaThr, -4);
      return -4;
    }
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...poor image quality(= %d),threshold = %d, error, ret = %d\n", kFunc,
           info.quality, cfg.imageQualityScore, -3);
    return -3;
  }
  // Reached only when quality and area both pass; a cond equal to validCondScale passes.
  if (info.cond < cfg.validCondScale) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...image is too wet(= %d),threshold = %d, error, ret = %d\n", kFunc, info.cond,
           cfg.validCondScale, -3);
    return -3;
  }

  // Ownership: on failed extraction the sub-template is destroyed here. On success it becomes
  // gKeptSampleTemplate and this function never frees it.
  ST_SubTemplate* sub = VxCreateSubTemplate();
  if (sub == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...template_cur = NULL, ret = %d\n", kFunc, -1);
    return -1;
  }
  t = VxGetTimeHook();
  const int32_t ext = VxGetTemplate(slot3, sub, &info);
  VxLogCostTime(kFunc, "...VxGetTemplate", t);
  // Slot 3 as it stands after extraction is kept in g_fpImageBufAfterSpa, whether or not
  // extraction succeeded.
  std::memcpy(g_fp_image_buf->g_fpImageBufAfterSpa, slot3, bytes);
  if (ext != 0) {
    const int32_t ret = ExtractionResult(ext);
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...VxGetTemplate() = %d, error, ret = %d\n", kFunc, ext, ret);
    VxDestroySubTemplate(sub);
    return ret;
  }
  // The earlier kept sample is released before the new one is installed, so at most one exists;
  // velt_EnrollTipsTemplate reads it later.
  VxReleaseKeptSample();
  gKeptSampleTemplate = sub;

  if (cfg.duplicateCheckEn == 1) {
    uint16_t finger = 255, update = 0;
    ST_HMatrix pose{};
    t = VxGetTimeHook();
    // dup 0 means a match and -2 a failed check. -1 is logged as new, and any other value falls
    // through to the tips check without a log line.
    const int32_t dup = VxVerifyByTemplate(sub, &finger, &update, &pose, cfg.verifyQuicklyEn);
    VxLogCostTime(kFunc, "...VxVerifyByTemplate", t);
    if (dup == 0) {
      VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...The finger already existence, enroll failed!, ret = %d\n", kFunc, -7);
      return -7;
    }
    if (dup == -2) {  // the check could not run: never enroll an unchecked finger
      VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...VxVerifyByTemplate() = %d, error, ret = %d\n", kFunc, dup, -1);
      return -1;
    }
    if (dup == -1) VX_LOG(VX_LOG_INFO, "veltrix-lib:%s...The finger is new, not existence!\n", kFunc);
  }

  // Any nonzero enrollmentTipsEn turns the check on and is passed through as the tips mode.
  if (cfg.enrollmentTipsEn != 0) {
    t = VxGetTimeHook();
    const int32_t tips = VxEnrollTipsTemplate(cfg.enrollmentTipsEn, sub, fingerId, enrollIndex, cfg.tipsMinArea,
                                              cfg.tipsMaxArea, 0, cfg.tipsAngle);
    VxLogCostTime(kFunc, "...VxEnrollTipsTemplate", t);
    if (tips != 0) {
      VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...should move a little! VxEnrollTipsTemplate() = %d, ret = %d\n", kFunc,
             tips, -6);
      // Slot 0 (already through any bad-pixel repair) goes to the force-enroll slot.
      // velt_ForceEnroll copies it back when slide_enroll_en is 6 or above, and the sub-template
      // stays the kept sample.
      std::memcpy(g_fp_image_buf->g_forceEnrollBuf, slot0, bytes);
      return -6;
    }
  }

  t = VxGetTimeHook();
  // The finger id is narrowed to int16_t. out receives whatever VxEnrollByTemplate writes.
  const int32_t stored = VxEnrollByTemplate(sub, static_cast<int16_t>(fingerId), enrollIndex, out);
  VxLogCostTime(kFunc, "...VxEnrollByTemplate", t);
  // Every store failure becomes -2, and the kept sample stays installed.
  if (stored != 0) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...fail to enroll! VxEnrollByTemplate() = %d, ret = %d\n", kFunc, stored, -2);
    return -2;
  }
  VX_LOG(VX_LOG_INFO, "veltrix-lib:%s...enroll success!, ret = %d\n", kFunc, 0);
  return 0;
}

}  // namespace

int32_t velt_NoneSlideEnroll(uint16_t fingerId, uint8_t enrollIndex, uint8_t* out) {
  static constexpr const char* kFunc = "velt_NoneSlideEnroll";
  const uint32_t t0 = VxGetTimeHook();
  VX_LOG(VX_LOG_TRACE, "veltrix-lib:%s...enter\n", kFunc);
  // When the library is not ready nothing is reset and the result is -1.
  if (!VxLibraryReady(kFunc)) return -1;
  // Zeroes the part of the frame info buffer that the current slide count covers, so record 0
  // written below is the only record counted.
  if (imageInfoBuf != nullptr) velt_ClearImageInfoBuf();
  // The rescan list is emptied before the intake saves this frame to it.
  velt_DestroyRescanImage();
  // Only ids 0 to 4 reset identify statistics; larger ids skip it.
  if (fingerId < 5) velt_ResetFingerIdentifyStat(fingerId);
  // The flag covers the whole press flow and is reset whatever PressEnroll returns.
  VxSetAlgFlow(1);
  const int32_t ret = PressEnroll(fingerId, enrollIndex, out, kFunc);
  VxSetAlgFlow(0);
  VxLogCostTime(kFunc, "...total", t0);
  return ret;
}

int32_t velt_Enroll(uint16_t fingerId, uint8_t enrollIndex, uint8_t* out) {
  static constexpr const char* kFunc = "velt_Enroll";
  // A null out is refused before the record is touched, so gEnrollResultInfo keeps the previous
  // call's summary.
  if (out == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...input error\n", kFunc);
    return -1;
  }
  *out = 0;
  // The chained assignment zeroes all three rates.
  gLastNetRate = gVeltNoneFingerRate = gVeltFakeFingerRate = 0.0f;
  velt_ResetFeatureNum();
  // Every byte becomes 0xFF, so fields this call never writes read as all ones.
  std::memset(&gEnrollResultInfo, 0xFF, sizeof gEnrollResultInfo);
  // Leftover identify frames are dropped before any slide variant collects into the enroll list.
  VxDropIdentifyFrames();
  // A missing config selects mode 0, the press flow.
  const uint8_t mode = gVeltConfigInfo != nullptr ? gVeltConfigInfo->slide_enroll_en : 0;
  int32_t ret;
  // Modes 1 to 7 index the table at mode - 1; for example, mode 3 runs velt_SlideEnroll_V3. Mode 0
  // and modes 8 and above take the press flow.
  if (mode >= 1 && mode <= 7) {
    VX_LOG(VX_LOG_INFO, "veltrix-lib:%s...slide_enroll_en = %d, do velt_SlideEnroll_V%d\n", kFunc, mode, mode);
    using Variant = int32_t (*)(uint16_t, uint8_t, uint8_t*);
    static constexpr Variant kVariants[] = {velt_SlideEnroll_V1, velt_SlideEnroll_V2, velt_SlideEnroll_V3,
                                            velt_SlideEnroll_V4, velt_SlideEnroll_V5, velt_SlideEnroll_V6,
                                            velt_SlideEnroll_V7};
    ret = kVariants[mode - 1](fingerId, enrollIndex, out);
  } else {
    VX_LOG(VX_LOG_INFO, "veltrix-lib:%s...slide_enroll_en = %d, do velt_NoneSlideEnroll\n", kFunc, mode);
    ret = velt_NoneSlideEnroll(fingerId, enrollIndex, out);
  }
  // enrollRet is written here; FinishRecord then fills the remaining fields, ending with the
  // failed flag.
  gEnrollResultInfo.enrollRet = ret;
  FinishRecord(ret, fingerId, enrollIndex);
  return ret;
}

int32_t velt_NoneSlideForceEnroll(uint16_t fingerId, uint8_t enrollIndex, uint8_t* out) {
  static constexpr const char* kFunc = "velt_NoneSlideForceEnroll";
  VX_LOG(VX_LOG_TRACE, "veltrix-lib:%s...enter\n", kFunc);
  // Stays -1 when no sub-template can be created.
  int32_t ret = -1;
  // Created before any buffer check and passed to VxDestroySubTemplate at the end on every path;
  // it never becomes the kept sample.
  ST_SubTemplate* sub = VxCreateSubTemplate();
  if (sub == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...template_cur = NULL, ret = %d\n", kFunc, ret);
  } else {
    VxSetAlgFlow(1);
    uint8_t* slot0 = Slot(&VxFpImageBuf::g_fpImageBuf);
    // The config is required too, because VxSlotCopyBytes depends on it; either one missing gives
    // -3.
    if (slot0 == nullptr || gVeltConfigInfo == nullptr) {
      ret = -3;
      VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...image buffer = NULL, ret = %d\n", kFunc, ret);
    } else {
      const uint32_t bytes = VxSlotCopyBytes();
      uint8_t* slot3 = g_fp_image_buf->g_fpImageBufAlg;
      // Extraction runs on slot 3, which leaves slot 0 as the caller left it.
      std::memcpy(slot3, slot0, bytes);
      // No info is passed, so no measures are taken or recorded here, unlike in the press flow.
      const int32_t ext = VxGetTemplate(slot3, sub, nullptr);
      std::memcpy(g_fp_image_buf->g_fpImageBufAfterSpa, slot3, bytes);
      if (ext != 0) {
        ret = ExtractionResult(ext);
        VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...VxGetTemplate() = %d, error, ret = %d\n", kFunc, ext, ret);
      } else {
        const int32_t stored = VxEnrollByTemplate(sub, static_cast<int16_t>(fingerId), enrollIndex, out);
        // Any nonzero store result becomes -2.
        ret = stored != 0 ? -2 : 0;
        if (stored != 0) {
          VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...fail to enroll! VxEnrollByTemplate() = %d, ret = %d\n", kFunc, stored,
                 ret);
        } else {
          VX_LOG(VX_LOG_INFO, "veltrix-lib:%s...enroll success!, ret = %d\n", kFunc, ret);
        }
      }
    }
  }
  VxDestroySubTemplate(sub);
  VxSetAlgFlow(0);
  // The rescan list is emptied, then holds only the force-enroll slot when imageSaveEn is exactly
  // 1.
  velt_DestroyRescanImage();
  uint8_t* slot5 = Slot(&VxFpImageBuf::g_forceEnrollBuf);
  if (gVeltConfigInfo != nullptr && gVeltConfigInfo->imageSaveEn == 1 && slot5 != nullptr) {
    VX_LOG(VX_LOG_INFO, "veltrix-lib:%s...save image\n", kFunc);
    velt_SaveRescanImage(slot5);
  }
  return ret;
}

int32_t velt_ForceEnroll(uint16_t fingerId, uint8_t enrollIndex, uint8_t* out) {
  static constexpr const char* kFunc = "velt_ForceEnroll";
  // The kept sample from a refused press attempt is released, because this path extracts anew.
  VxReleaseKeptSample();
  VxDropIdentifyFrames();
  // Only finger and index are preset here, with no 0xFF fill, so the quality fields keep the last
  // velt_Enroll's values.
  gEnrollResultInfo.fingerId = static_cast<uint8_t>(fingerId);
  gEnrollResultInfo.enrollIndex = enrollIndex;
  const uint8_t mode = gVeltConfigInfo != nullptr ? gVeltConfigInfo->slide_enroll_en : 0;
  // From mode 6 upward slot 5 is copied back over slot 0 first. For example, mode 7 restores it,
  // while mode 5 stores slot 0 as it is.
  if (mode >= 6 && g_fp_image_buf != nullptr)
    std::memcpy(g_fp_image_buf->g_fpImageBuf, g_fp_image_buf->g_forceEnrollBuf, VxSlotCopyBytes());
  const int32_t ret = velt_NoneSlideForceEnroll(fingerId, enrollIndex, out);
  VX_LOG(VX_LOG_INFO, "veltrix-lib:%s...slide_enroll mode = %d, ret = %d\n", kFunc, mode, ret);
  gEnrollResultInfo.forceEnrollRet = ret;
  FinishRecord(ret, fingerId, enrollIndex);
  return ret;
}

int32_t velt_SlideForceEnroll(uint16_t /*fingerId*/, uint8_t enrollIndex) {
  VxDropIdentifyFrames();
  // Without the buffer or slot 5 nothing is saved, and the result is still 0.
  if (uint8_t* slot5 = Slot(&VxFpImageBuf::g_forceEnrollBuf)) {
    velt_SaveEnrollImage(slot5);
    VX_LOG(VX_LOG_INFO, "veltrix-lib:%s...save force enroll image, enroll_index = %d\n", "velt_SlideForceEnroll",
           enrollIndex);
  }
  return 0;
}

int32_t velt_SlideEnrollAllImage(uint16_t fingerId) {
  static constexpr const char* kFunc = "velt_SlideEnrollAllImage";
  VxDropIdentifyFrames();
  // Shared exit: empties the enroll and image-template lists, destroys sub, frees the kept sample
  // and clears the flow flag, then passes ret through.
  auto finish = [](ST_SubTemplate* sub, int32_t ret) {
    velt_DestroyEnrollImage();
    velt_DestroyImageTpl();
    VxDestroySubTemplate(sub);
    VxReleaseKeptSample();
    VxSetAlgFlow(0);
    return ret;
  };
  ST_SubTemplate* sub = VxCreateSubTemplate();
  if (sub == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...template_cur = NULL, ret = %d\n", kFunc, -1);
    // finish runs even here, so the lists are emptied although nothing was read.
    return finish(nullptr, -1);
  }
  VxSetAlgFlow(1);
  // Counted after identify frames are dropped, so only enrollment frames are stored.
  const uint8_t n = velt_GetEnrollImageNum();
  VX_LOG(VX_LOG_INFO, "veltrix-lib:%s...enroll image count = %d\n", kFunc, n);
  if (n == 0 || g_fp_image_buf == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...velt_GetListNodeNumber() = 0, error, ret = %d\n", kFunc, -1);
    return finish(sub, -1);
  }
  const uint32_t bytes = VxSlotCopyBytes();
  uint8_t* slot3 = g_fp_image_buf->g_fpImageBufAlg;
  int32_t ret = -1;
  int32_t stored = 0;
  // Frame numbers are 1-based; for example, n = 3 reads frames 1, 2 and 3. An unreadable frame is
  // skipped without changing ret.
  for (uint32_t i = 1; i <= n; ++i) {
    VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s...enroll cnt = %d\n", kFunc, static_cast<int32_t>(i));
    if (velt_GetEnrollImageBuff(slot3, static_cast<uint16_t>(bytes), static_cast<uint8_t>(i)) != 0) continue;
    // One sub-template object serves every frame of the list.
    const int32_t ext = VxGetTemplate(slot3, sub, nullptr);
    if (ext != 0) {
      ret = ExtractionResult(ext);
      VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...VxGetTemplate() = %d, error, ret = %d\n", kFunc, ext, ret);
      continue;
    }
    uint8_t priv = 0;
    // The store index is the count stored so far, not the frame number: if frame 1 fails and
    // frames 2 and 3 succeed, they go to indices 0 and 1.
    const int32_t e = VxEnrollByTemplate(sub, static_cast<int16_t>(fingerId), static_cast<int16_t>(stored), &priv);
    if (e != 0) {
      ret = -2;
      VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...fail to enroll! VxEnrollByTemplate() = %d, index = %d, ret = %d\n", kFunc,
             e, stored, ret);
      continue;
    }
    ret = 0;
    ++stored;
    VX_LOG(VX_LOG_INFO, "veltrix-lib:%s...enroll success!, enroll_ok_cnt = %d, enroll_index = %d\n", kFunc, stored,
           stored - 1);
  }
  // Any success turns the result into the count; for example, 2 stored gives 2 even if a later
  // frame failed. With none stored, ret holds the last failure, or -1 when no frame could be read.
  if (stored > 0) ret = stored;
  VX_LOG(VX_LOG_INFO, "veltrix-lib:%s...enroll_success_cnt = %d, ret = %d\n", kFunc, stored, ret);
  return finish(sub, ret);
}

int32_t velt_EnrollTipsTemplate(uint32_t tipsMode, int16_t fingerId, int16_t enrollIndex, uint32_t lower,
                                uint32_t upper, uint32_t reserved, uint8_t angle) {
  // Without a kept sample the verdict is 0 and nothing is logged.
  if (gKeptSampleTemplate == nullptr) return 0;
  const int32_t ret = VxEnrollTipsTemplate(tipsMode, gKeptSampleTemplate, static_cast<uint16_t>(fingerId), enrollIndex,
                                           lower, upper, reserved, angle);
  // compareIndex in the log is the low 16 bits of tipsMode.
  VX_LOG(VX_LOG_INFO, "veltrix-lib:%s...ret = %d, compareIndex = %d, fingerId = %d, enrollIndex = %d\n",
         "velt_EnrollTipsTemplate", ret, static_cast<int32_t>(tipsMode & 0xFFFFu), fingerId, enrollIndex);
  return ret;
}

int32_t velt_CancelEnroll(uint16_t fingerId) {
  // The kept sample and all lists are cleared before the id is checked, so an out-of-range id
  // still discards the enrollment state.
  VxReleaseKeptSample();
  velt_DestroyEnrollImage();
  // The enroll list was just emptied, so it no longer holds identify frames.
  VxMarkIdentifyFrames(false);
  velt_DestroyImageTpl();
  velt_DestroyRescanImage();
  // Ids 0 to 4 index gEnrolledTemplate; 5 and above give -2.
  if (fingerId > 4) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...fingerId(= %d) error, ret = %d\n", "velt_CancelEnroll", fingerId, -2);
    return -2;
  }
  // Only an existing template is cleared.
  if (gEnrolledTemplate[fingerId] != nullptr) VxClearEnrollTemplate(fingerId);
  return 0;
}
