/*
 * Identifies a host frame against the enrolled fingers. Both entries copy the frame into slot 0,
 * and Identify::Run repairs bad pixels, measures quality, applies the quality and area gates and
 * the abnormal-frame test, then extracts and matches. If that first match fails, it retries with
 * an improve-feature extraction and then with an enhanced image. The host entry also keeps each
 * step's work through VxTouch between Begin and End, so later records of the touch reuse it, and
 * Classify maps its failures to quality or rejection codes. The test entry has none of that, and
 * both record their result as the last identify result.
 */
#include "front/vx_identify_image.h"

#include <cstring>

#include "state/vx_alg_infor.h"
#include "front/vx_config.h"
#include "front/vx_enroll_image.h"
#include "front/vx_enroll_results.h"
#include "front/vx_front_matcher.h"
#include "state/vx_front_state.h"
#include "front/vx_identify_touch.h"
#include "front/vx_image_list.h"
#include "front/vx_quality_entries.h"
#include "quality/vx_quality_wrappers.h"
#include "front/vx_resources.h"
#include "front/vx_setters.h"
#include "match/vx_sub_template.h"
#include "front/vx_update_buffers.h"
#include "image/vx_log.h"
#include "net/vx_net.h"
#include "quality/vx_bad_pix.h"
#include "quality/vx_filter_enhance.h"
#include "quality/vx_frame_checks.h"
#include "state/vx_quality_cfg.h"

// Counts consecutive flagged frames; an unflagged frame resets it to 0, and once it reaches
// kAbnormalRun with adjustMatch set, each flagged frame raises the FAR level to the upper match
// level and turns recall off.
uint32_t gVeltAbnormalImageCnt = 0;

namespace {

// What differs between the host's identification and the test entry.
struct Road {
  const char* name;
  bool test;  // the test entry: fixed thresholds, no backup, no extra buffer, no classification
};
constexpr Road kHost{"velt_IdentifyByImage", false};
constexpr Road kTest{"velt_Identify_frr_far", true};
// Marks a quality field no one has filled yet.
constexpr uint8_t kUnset = 255;
constexpr uint32_t kAbnormalRun = 5;
constexpr uint32_t kEnhancedFlow = 4;
constexpr float kStretchFraction = 0.001f;

// Codes that replace a no-match result by the kind of rejection the matcher saw.
int32_t RejectionCode(int32_t kind, int32_t result) {
  switch (kind) {
    case -3: return -6;
    case -4: return -7;
    case -5: return -9;
    case -6: return -11;
    case -7: return -12;
    default: return result;
  }
}

}  // namespace

int32_t VxFrameQuality(const char* name, uint8_t* frame, FpSensorImageInfo* info) {
  const FpSensorImageInfo unset{kUnset, kUnset, kUnset, kUnset, kUnset};
  *info = unset;
  int32_t r = -1;
  bool stands = false;
  // The hook's answer stands only if it returns 0 or more and fills all four fields; any field
  // still 255 means it left that value unset.
  if (gVeltImageQualityCallback != nullptr) {
    const int hook = gVeltImageQualityCallback(frame, &info->quality, &info->area, &info->cond, &info->contrast);
    stands = hook >= 0 && info->quality != kUnset && info->area != kUnset && info->cond != kUnset &&
             info->contrast != kUnset;
    if (stands) {
      r = 0;
    } else {
      VX_LOG(VX_LOG_WARN,
             "veltrix-lib:%s...velt_GetImgQualityByFw() = %d, area = %d, quality = %d, cond = %d, contrast = %d\n",
             name, hook, info->area, info->quality, info->cond, info->contrast);
    }
  }
  if (!stands) {
    *info = unset;
    r = VxGetImageQuality(frame, info);
  }
  // Written on both paths, including when the measure failed.
  gVeltLastQuality = info->quality;
  gVeltLastArea = info->area;
  gVeltLastCond = info->cond;
  return r;
}

namespace {

// One identification call's state.
struct Identify {
  explicit Identify(const Road& r) : road(r) {}
  const Road& road;
  // Members initialise in declaration order, so road must stay above kName, which reads it.
  const char* kName = road.name;
  // Read at construction; both entries check VxLibraryReady before building an Identify.
  const VeltConfigInfo& cfg = *gVeltConfigInfo;
  uint8_t* slot0 = g_fp_image_buf->g_fpImageBuf;
  uint8_t* slot3 = g_fp_image_buf->g_fpImageBufAlg;
  uint32_t cols = VxCfgImageCols();
  uint32_t rows = VxCfgImageRows();
  FpSensorImageInfo q{kUnset, kUnset, kUnset, kUnset, kUnset};
  ST_SubTemplate* sub = nullptr;
  // 255 means no finger matched.
  uint16_t fid = 255;
  uint16_t update = 0;
  ST_HMatrix pose{};
  int32_t v = -1;     // the last match result
  int32_t kind = -1;  // the matcher's rejection kind
  bool matchTried = false;
  bool matched = false;
  bool keep = false;  // the host road keeps a touch's work for the next records of its walk

  // Widened before multiplying so the product cannot wrap in 32 bits.
  size_t Bytes() const { return static_cast<size_t>(cols) * rows; }
  // A fresh record in sub; false (logged with what) when none can be made.
  bool NewRecord(const char* what) {
    // The previous record is destroyed first, so each extraction fills a fresh one.
    VxDestroySubTemplate(sub);
    sub = VxCreateSubTemplate();
    if (sub != nullptr) return true;
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...%s, ret = %d\n", kName, what, -1);
    return false;
  }
  // Extraction into sub: 0, or the entry's result for a failure (logged).
  int32_t Extract(const FpSensorImageInfo* info) {
    const int32_t r = VxFrontMatcher().getTemplate(slot3, sub, info);
    if (r == 0) return 0;
    // The host road turns extractor failure -2 into -1, which Classify leaves unchanged, and every
    // other failure into -2; the test road passes the extractor's code through.
    const int32_t ret = road.test ? r : (r == -2 ? -1 : -2);
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...VxGetTemplate() = %d, error, ret = %d\n", kName, r, ret);
    return ret;
  }
  // Extraction of a step the touch may have kept: put back when kept, else made and kept.
  int32_t ExtractStep(VxTouchStep step, const FpSensorImageInfo* info) {
    const VxTouchWork* kept = keep ? VxTouch::Work(step) : nullptr;
    // If replaying the kept work fails, the step is extracted afresh and kept again.
    if (kept != nullptr && VxTouch::Replay(*kept, slot0, slot3, sub)) return 0;
    const int32_t r = Extract(info);
    if (r == 0 && keep) VxTouch::Keep(step, slot0, slot3, sub);
    return r;
  }
  void Match(uint8_t quick) {
    v = VxFrontMatcher().verifyByTemplate(sub, &fid, &update, &pose, quick);
    // Only -3 or below records a kind, so a later result of 0, -1 or -2 leaves an earlier kind in
    // place.
    if (v <= -3) kind = v;
  }
  int32_t Gates(uint8_t qT, uint8_t aT);
  int32_t Run(uint8_t mode, uint8_t qT, uint8_t aT);
  int32_t Classify(int32_t ret) const;
};

int32_t Identify::Gates(uint8_t qT, uint8_t aT) {
  // Quality is tested before area, so a frame failing both returns -3.
  if (q.quality < qT) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...poor image quality(= %d),threshold = %d, error, ret = %d\n", kName,
           q.quality, qT, -3);
    return -3;
  }
  if (q.area < aT) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...image area is too small(= %d),threshold = %d, error, ret = %d\n", kName,
           q.area, aT, -4);
    return -4;
  }
  return 0;
}

int32_t Identify::Run(uint8_t mode, uint8_t qT, uint8_t aT) {
  // Repair runs only when badPixBitRef is 2; the host road replays a repair already kept for this
  // touch instead of repeating it.
  const VxTouchWork* repaired = keep && cfg.badPixBitRef == 2 ? VxTouch::Work(VxTouchStep::Repair) : nullptr;
  if (repaired != nullptr) {
    VxTouch::Replay(*repaired, slot0, slot3, nullptr);
  } else if (cfg.badPixBitRef == 2) {
    const int32_t r = VxBadPixRepair(slot0, static_cast<uint16_t>(cols), static_cast<uint16_t>(rows));
    if (r != 0) {
      // Repair failure -2 becomes -1 on the host road only; every other failure gives -2.
      const int32_t ret = !road.test && r == -2 ? -1 : -2;
      VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxBadPixRepair() = %d...error, ret = %d\n", r, ret);
      return ret;
    }
    // Slot 0 is kept for both slots because slot 3 is copied from it next.
    if (keep) VxTouch::Keep(VxTouchStep::Repair, slot0, slot0, nullptr);
  }
  // Extraction and the abnormal test read slot 3, so it must follow the repaired slot 0.
  std::memcpy(slot3, slot0, Bytes());
  VxSetAlgFlow(mode);
  if (road.test && cfg.identifyNonFingerDetect == 1) {
    const int32_t nonFinger = velt_IdentifyNonFingerPredict(slot0);
    if (nonFinger != 0) {
      VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...NOT finger image, value = %d, ret = %d\n", kName, nonFinger, -5);
      return -5;
    }
  }
  int32_t r = 0;
  // Kept quality is reused, and the last-frame bytes are written just as VxFrameQuality would
  // write them.
  if (keep && VxTouch::Quality(&r, &q)) {
    gVeltLastQuality = q.quality;
    gVeltLastArea = q.area;
    gVeltLastCond = q.cond;
  } else {
    r = VxFrameQuality(kName, slot0, &q);
    // A refused block is not an answer about the frame.
    if (keep && r != -2) VxTouch::KeepQuality(r, q);
  }
  // The test road reports every quality failure as -5; the host road below turns a measure result
  // of -2 into -1 and anything else into -5.
  if (road.test && (r < 0 || q.area == 0 || q.quality == 0)) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...VxGetImageQuality error, NOT finger image, ret = %d\n", kName, -5);
    return -5;
  }
  if (r < 0 || q.area == 0 || q.quality == 0) {
    const int32_t ret = r == -2 ? -1 : -5;
    VX_LOG(VX_LOG_ERROR,
           "veltrix-lib:%s...VxGetImageQuality() = %d, area = %d, quality = %d, NOT finger image, ret = %d\n", kName, r,
           q.area, q.quality, ret);
    return ret;
  }
  VX_LOG(VX_LOG_INFO, "veltrix-lib:%s...image quality = %d, area = %d\n", kName, q.quality, q.area);
  if (const int32_t refused = Gates(qT, aT); refused != 0) return refused;

  int32_t abnormal = 0;
  if (cfg.abnormalImgDetectMode > 0) {
    // Only a flagged frame is kept: the test also answers 0 when its block is refused.
    if (!(keep && VxTouch::Abnormal(&abnormal))) {
      abnormal = VxFrontMatcher().calcVerticalDeviation(slot3, rows, cols);
      if (keep && abnormal != 0) VxTouch::KeepAbnormal(abnormal);
    }
    // A touch counts once, however many records its walk compares.
    const bool count = !keep || !VxTouch::Counted();
    if (keep) VxTouch::SetCounted();
    if (abnormal != 0) {
      if (count) ++gVeltAbnormalImageCnt;
      // Once the run reaches 5 and adjustMatch is 1, every further flagged frame applies the
      // raised level again.
      if (gVeltAbnormalImageCnt >= kAbnormalRun && gAlgInfor.adjustMatch == 1) {
        gAlgInfor.farLevel = gAutoMatchLevel.upperMatchLevel;
        gAutoMatchLevel.recallEn = 0;
      }
    } else {
      gVeltAbnormalImageCnt = 0;
    }
  }

  if (!NewRecord("template_cur = NULL")) return -1;
  if (const int32_t failed = ExtractStep(VxTouchStep::First, &q); failed != 0) return failed;
  // When a backup record exists, the host road saves the first extraction into it before matching.
  if (!road.test && gTemplateBackup != nullptr) VxSubTemplateCopy(gTemplateBackup, sub);
  Match(1);
  // Flow 4 marks the retry stages that follow.
  VxSetAlgFlow(static_cast<int32_t>(kEnhancedFlow));

  // Retried only after a failed first match in algo modes 4 or 5; an early return leaves
  // gImproveFeatureRetry at 1, which both entries reset after Run.
  if (v != 0 && cfg.improveFeatureEn == 1 && (gAlgInfor.algoMode == 4 || gAlgInfor.algoMode == 5)) {
    std::memcpy(slot3, slot0, Bytes());
    gImproveFeatureRetry = 1;
    if (!NewRecord("template_cur")) return -1;
    if (const int32_t failed = ExtractStep(VxTouchStep::Improve, &q); failed != 0) return failed;
    Match(cfg.verifyQuicklyEn);
    gImproveFeatureRetry = 0;
  }
  // Enhancement runs only for a low cond (at or below filterEnhanceCond) and when at least one of
  // contrast and filter enhancement is enabled.
  if (v != 0 && q.cond <= cfg.filterEnhanceCond && (cfg.contrastEnhanceEn == 1 || cfg.filterEnhanceEn == 1)) {
    const VxTouchWork* enhanced = keep ? VxTouch::Work(VxTouchStep::Enhanced) : nullptr;
    if (enhanced != nullptr) {
      // A kept enhanced image replaces slot 0 instead of enhancing it again.
      std::memcpy(slot0, enhanced->slot0, Bytes());
    } else {
      if (cfg.contrastEnhanceEn == 1) {
        VxRoiContrastStretch(slot0, static_cast<int16_t>(cols), static_cast<int16_t>(rows), cfg.contrastEnhanceA,
                             cfg.contrastEnhanceB, slot0, kStretchFraction, kStretchFraction);
      }
      if (cfg.filterEnhanceEn == 1) VxFilterEnhanceImage(slot0, cols, rows, 0, 0, slot0);
    }
    std::memcpy(slot3, slot0, Bytes());
    if (!NewRecord("template_cur")) return -1;
    if (const int32_t failed = ExtractStep(VxTouchStep::Enhanced, road.test ? &q : nullptr); failed != 0) return failed;
    Match(1);
    // On the host road a -2 here ends the call with -1, skipping the extra-template attempt.
    if (v == -2 && !road.test) {
      VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...VxVerifyByTemplate() malloc fail, ret = %d\n", kName, -1);
      return -1;
    }
  }

  matchTried = true;
  // In abnormal mode 2, a flagged frame may still match, but its update flag is cleared.
  if (abnormal != 0 && cfg.abnormalImgDetectMode == 2) update = 0;
  int16_t extraFinger = 255;
  matched = v == 0;
  // On the host road, a failed match gets a second chance against the extra template, whose finger
  // then becomes fid.
  if (!matched && !road.test && cfg.templateExtraEn == 1 &&
      VxVerifyByTemplateExtra_Debug(sub, &extraFinger, &update, &pose) == 0) {
    matched = true;
    fid = static_cast<uint16_t>(extraFinger);
  }
  if (!matched) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...identify fail! VxVerifyByTemplate() = %d, error, ret = %d\n", kName, v, -2);
    return -2;
  }
  VX_LOG(VX_LOG_INFO, "veltrix-lib:%s...identify success!, ret = %d\n", kName, 0);
  // Both reserve buffers receive the image that matched, which is the enhanced one if the last
  // retry enhanced it.
  std::memcpy(g_fp_image_buf->g_fpImageBufReserve1, slot0, Bytes());
  std::memcpy(g_fp_image_buf->g_fpImageBufReserve2, slot0, Bytes());
  return 0;
}

// The failure classification of a negative result by the frame's quality record (still unset
// when the call stopped before the quality step) and the matcher's rejection kind. An
// out-of-memory result (-1) is a system error and stays as it is.
int32_t Identify::Classify(int32_t ret) const {
  if (road.test || ret >= 0 || ret == -1) return ret;
  const uint8_t qS = cfg.verifyQualityScore;
  const uint16_t aS = cfg.verifyAreaThr, cS = cfg.verifyValidCondScale;
  // Checks run in order: quality 30 against 40 with area 20 against 50 gives -4, not -3; cond is
  // judged only when quality and area both pass.
  if (q.quality < qS && q.area < aS) {
    ret = -4;
    VX_LOG(VX_LOG_ERROR,
           "veltrix-lib:%s...image area is too small(= %d) and poor image quality(= %d),Athr = %d, Qthr = %d, error, "
           "ret = %d\n",
           kName, q.area, q.quality, aS, qS, ret);
  } else if (q.quality < qS) {
    ret = -3;
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...poor image quality(= %d),threshold = %d, error, ret = %d\n", kName,
           q.quality, qS, ret);
  } else if (q.area < aS) {
    ret = -4;
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...image area is too small(= %d),threshold = %d, error, ret = %d\n", kName,
           q.area, aS, ret);
  } else if (q.cond < cS) {
    ret = -3;
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...image cond is too small(= %d),threshold = %d, error, ret = %d\n", kName,
           q.cond, cS, ret);
  }
  // After a failed match, a recorded rejection kind overrides the quality classification; kind -4
  // gives -7.
  if (matchTried && !matched) ret = RejectionCode(kind, ret);
  return ret;
}

}  // namespace

int32_t velt_IdentifyByImage(uint8_t* image, uint8_t mode, uint8_t* fingerId, uint8_t* updated) {
  // Kept work, the rescan image and the rates are cleared before the null check, so even a
  // rejected call starts fresh.
  VxReleaseKeptSample();
  velt_DestroyRescanImage();
  gLastNetRate = gVeltNoneFingerRate = gVeltFakeFingerRate = 0.0f;
  if (image == nullptr || fingerId == nullptr || updated == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:input = NULL\n");
    return -1;
  }
  *fingerId = 255;
  *updated = 0;
  if (!VxLibraryReady(kHost.name)) return -1;
  Identify call(kHost);
  call.keep = true;
  // Begin and End bracket Run whatever it returns, so the touch's kept work is ended on every
  // path.
  VxTouch::Begin(image, static_cast<uint32_t>(call.Bytes()));
  const bool force = call.cfg.forceIdentifyEn != 0;
  // Forced identification zeroes both gates; the area threshold is cut to its low byte.
  const uint8_t qT = force ? 0 : call.cfg.verifyQualityScore;
  const uint8_t aT = force ? 0 : static_cast<uint8_t>(call.cfg.verifyAreaThr & 0xFFu);
  std::memcpy(call.slot0, image, call.Bytes());
  int32_t ret = call.Run(mode, qT, aT);
  VxTouch::End();
  VxDestroySubTemplate(call.sub);
  gImproveFeatureRetry = 0;
  VxSetAlgFlow(0);
  // The outputs are written only on a match, with fid and update truncated to bytes.
  if (ret == 0) {
    *fingerId = static_cast<uint8_t>(call.fid);
    *updated = static_cast<uint8_t>(call.update);
  }
  // Classification runs after the outputs are set, and its result is stored as unsigned bits.
  ret = call.Classify(ret);
  velt_SetLastIdentifyResult(static_cast<uint32_t>(ret));
  return ret;
}

int32_t velt_Identify_frr_far(uint8_t* image) {
  velt_DestroyRescanImage();
  gLastNetRate = gVeltNoneFingerRate = gVeltFakeFingerRate = 0.0f;
  int32_t ret = -1;
  if (image == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:input = NULL\n");
  } else if (VxLibraryReady(kTest.name)) {
    // No kept work and flow mode 2; a null image or an unready library gives -1, which is still
    // recorded.
    Identify call(kTest);
    std::memcpy(call.slot0, image, call.Bytes());
    const VeltConfigInfo& cfg = *gVeltConfigInfo;
    ret = call.Run(2, cfg.verifyQualityScore, static_cast<uint8_t>(cfg.verifyAreaThr & 0xFFu));
    VxDestroySubTemplate(call.sub);
    gImproveFeatureRetry = 0;
    VxSetAlgFlow(0);
  }
  velt_SetLastIdentifyResult(static_cast<uint32_t>(ret));
  return ret;
}
