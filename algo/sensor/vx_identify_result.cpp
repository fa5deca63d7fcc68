/*
 * Turns an identify result into a more specific code by re-examining the frames left in the enroll
 * image list. Each entry point owns an Examination: its records and work buffer are released when
 * it leaves scope, and its Finish stores the valid-image index info on every return after the
 * readiness check. Frames are loaded into slot 0 and copied to the work buffer to be measured.
 * Frames below the minimum area are marked and deleted, and MarkRepeated runs before a second
 * deletion. The count left chooses the branch: none gives -8, one is judged by its own measures,
 * and several by motion between frames. The first form tests the first and last frames' overlap;
 * the _v2 form applies the dirty thresholds and a speed check on neighbouring frames.
 */
#include "sensor/vx_identify_result.h"

#include <cstring>

#include "front/vx_config.h"
#include "front/vx_image_list.h"
#include "match/vx_image_overlap.h"
#include "front/vx_quality_entries.h"
#include "quality/vx_quality_wrappers.h"
#include "front/vx_resources.h"
#include "front/vx_setters.h"
#include "match/vx_sub_template.h"
#include "image/vx_alloc.h"
#include "image/vx_log.h"
#include "match/vx_template_extract.h"
#include "net/vx_nonfinger_feature.h"
#include "quality/vx_filter_enhance.h"
#include "quality/vx_frame_checks.h"
#include "sensor/vx_frame_info.h"
#include "sensor/vx_frame_intake.h"
#include "sensor/vx_slide_speed.h"
#include "sensor/vx_slide_steps.h"

namespace {

using namespace vxslide;

// A frame whose quality measure fails counts as area 0, so it is dropped by this limit as well.
constexpr uint8_t kMinFrameArea = 10;

// What one call owns: the two records and the work buffer, given back at the common end.
struct Examination {
  const char* func;
  ST_SubTemplate* first = nullptr;
  ST_SubTemplate* last = nullptr;
  uint8_t* work = nullptr;
  uint32_t bytes = 0;

  explicit Examination(const char* f) : func(f) {}
  ~Examination() {
    VxDestroySubTemplate(first);
    VxDestroySubTemplate(last);
    VxSafeFree(work);
  }
  const VeltConfigInfo& cfg() const { return *gVeltConfigInfo; }
  // Step 2 of both forms; false when something could not be had (logged).
  bool Start() {
    // Empties imageInfoBuf, when it exists, before this examination writes its own entries.
    if (imageInfoBuf != nullptr) velt_ClearImageInfoBuf();
    first = VxCreateSubTemplate();
    if (first == nullptr) return Refused("veltrix-lib:%s...template_fist = NULL, ret = %d\n");
    last = VxCreateSubTemplate();
    if (last == nullptr) return Refused("veltrix-lib:%s...template_end = NULL, ret = %d\n");
    bytes = VxSlotCopyBytes();
    work = VxSafeAlloc(static_cast<int32_t>(bytes));
    // A failure here or in either record creation returns false, and both callers then give back
    // their argument unchanged through Finish.
    if (work == nullptr) return Refused("veltrix-lib:%s...VxAlloc image buf error!, ret = %d\n");
    return true;
  }
  bool Refused(const char* text) const {
    VX_LOG(VX_LOG_ERROR, text, func, -1);
    return false;
  }
  bool Load(uint32_t index, uint8_t* dst) const {
    // Callers pass indices 1 to n; only a return of 0 counts as loaded.
    return velt_GetEnrollImageBuffOnly(dst, static_cast<uint16_t>(bytes), static_cast<uint8_t>(index)) == 0;
  }
  int32_t Fail(int32_t ret, const char* text) const {
    VX_LOG(VX_LOG_ERROR, text, func, ret);
    return ret;
  }
  int32_t Fail(int32_t ret, const char* text, int32_t value, int32_t thr) const {
    VX_LOG(VX_LOG_ERROR, text, func, value, thr, ret);
    return ret;
  }
  // A rejection that also appends the pair (0, 0).
  int32_t Reject(int32_t ret, const char* text, int32_t value, int32_t thr) const {
    velt_SetValidImageInfoBuf(0, 0);
    return Fail(ret, text, value, thr);
  }
  int32_t Finish(int32_t ret, const char* leaveText) const {
    // Runs on every path after Start, its failure included; the area threshold is stored as its
    // low byte only, so a verdictAreaThr of 300 would be stored as 44.
    velt_SetValidImageIndexInfoBuf(static_cast<uint8_t>(cfg().verifyAreaThr & 0xFFu), cfg().verifyQualityScore);
    VX_LOG(VX_LOG_DETAIL, leaveText, func, ret);
    return ret;
  }
};

uint8_t DeleteMarked() {
  velt_DeleteInvalidEnrollImage();
  return velt_GetEnrollImageNum();
}

// Both forms' first pass over frames 1..n: a frame that cannot be loaded is marked invalid; every
// other one is loaded into slot 0 and copied into the work buffer, where measure(i) measures and
// records it and gives the area judged against kMinFrameArea (below it: logged with invalidText and
// marked invalid).
template <class MeasureFn>
void LoadAndFilterFrames(Examination& x, uint8_t n, const char* invalidText, MeasureFn measure) {
  uint8_t* slot0 = Slot0();
  for (uint32_t i = 1; i <= n; ++i) {
    if (!x.Load(i, slot0)) {
      velt_SetEnrollImageInvalid(static_cast<uint8_t>(i));
      continue;
    }
    // Measurement and enhancement work on the copy, so the contrast and filter steps never alter
    // slot 0.
    std::memcpy(x.work, slot0, x.bytes);
    if (measure(i) < kMinFrameArea) {
      VX_LOG(VX_LOG_DETAIL, invalidText, x.func, static_cast<int32_t>(i));
      velt_SetEnrollImageInvalid(static_cast<uint8_t>(i));
    }
  }
}

// First form, stage 2: per frame measures, records and the area filter.
void MeasureFrames(Examination& x, uint8_t n) {
  const VeltConfigInfo& cfg = x.cfg();
  LoadAndFilterFrames(x, n, "veltrix-lib:%s...2.1..image %d is invalid\n", [&](uint32_t i) {
    const Measures before = Measure(x.work, false);
    uint32_t pixels = before.pixels;
    if (cfg.contrastEnhanceEn == 1) {
      VxRoiContrastStretch(x.work, static_cast<int16_t>(cfg.cols), static_cast<int16_t>(cfg.rows), cfg.contrastEnhanceA,
                           cfg.contrastEnhanceB, x.work, 0.001f, 0.001f);
      pixels = velt_GetImagePixel(x.work);
    }
    if (cfg.filterEnhanceEn == 1) VxFilterEnhanceImage(x.work, cfg.cols, cfg.rows, 0, 0, x.work);
    FpSensorImageInfo after{};
    if (VxGetImageQuality(x.work, &after) < 0) after = FpSensorImageInfo{};
    // The entry mixes both states of the frame: area, quality and physical area come from before
    // enhancement, cond from after it, and the pixel count from after the contrast stretch when
    // that is on. The area returned to the filter is the enhanced one.
    velt_SetImageInfoBuf_v2(static_cast<uint8_t>(i - 1), before.info.area, before.info.quality, after.cond,
                            before.physical, pixels);
    return after.area;
  });
}

// The identify non-finger check of the work buffer (first form): 0 or -5.
int32_t IdentifyNonFinger(const Examination& x) {
  // Runs only when identifyNonFingerDetect is exactly 1; any non-zero predictor result, a negative
  // one included, gives -5.
  if (x.cfg().identifyNonFingerDetect != 1) return 0;
  const int32_t nf = velt_IdentifyNonFingerPredict(x.work);
  if (nf == 0) return 0;
  VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...NOT finger image, value = %d, ret = %d\n", x.func, nf, -5);
  return -5;
}

// The classifier itself on the work buffer (second form): 0 or -5.
int32_t FeatureNonFinger(const Examination& x) {
  if (x.cfg().identifyNonFingerDetect != 1) return 0;
  // The classifier's score output is not used; only its verdict counts.
  float score = 0.0f;
  const int32_t nf = VxNonFingerFeaturePredict(x.work, static_cast<uint16_t>(x.cfg().cols),
                                               static_cast<uint16_t>(x.cfg().rows), &score);
  if (nf == 0) return 0;
  VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...NOT finger image, value = %d, ret = %d\n", x.func, nf, -5);
  return -5;
}

int32_t OneFrame(Examination& x) {
  const VeltConfigInfo& cfg = x.cfg();
  VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s...5.3..only one image\n", x.func);
  x.Load(1, x.work);
  const Measures m = Measure(x.work, true);
  VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s...5.4..phyArea = %d, area = %d, quality = %d, cond = %d, wetPrcent = %d\n",
         x.func, m.physical, m.info.area, m.info.quality, m.info.cond, m.wet);
  // The first failing check decides, in this order: non-finger, physical area, quality, cond,
  // wetness, area. Physical area fails at or below slideIdentifyLowAreaThr, while area fails only
  // strictly below verifyAreaThr.
  if (const int32_t nf = IdentifyNonFinger(x)) return nf;
  // This -4 goes through Fail, not Reject, so unlike the later rejections it appends no (0, 0)
  // pair.
  if (m.physical <= cfg.slideIdentifyLowAreaThr) return x.Fail(-4, "veltrix-lib:%s...5.10..area is small, ret = %d\n");
  if (m.info.quality < cfg.verifyQualityScore)
    return x.Reject(-3, "veltrix-lib:%s...5.6..quality( = %d) low (Thr = %d) , ret = %d\n", m.info.quality,
                    cfg.verifyQualityScore);
  if (m.info.cond < cfg.verifyValidCondScale)
    return x.Reject(-3, "veltrix-lib:%s...5.7..cond( = %d) low (Thr = %d) , ret = %d\n", m.info.cond,
                    cfg.verifyValidCondScale);
  if (IsWet(x.func, m.wet, cfg.slideCountThr))
    return x.Reject(-3, "veltrix-lib:%s...5.8..wetPrcent( = %d) > (Thr = %d) , ret = %d\n", m.wet,
                    static_cast<int32_t>(cfg.slideCountThr));
  if (m.info.area < cfg.verifyAreaThr)
    return x.Reject(-4, "veltrix-lib:%s...5.5..area( = %d) low (Thr = %d) , ret = %d\n", m.info.area,
                    cfg.verifyAreaThr);
  // A frame that passes every gate keeps the no-match code -2.
  return x.Fail(-2, "veltrix-lib:%s...5.9..ret = %d\n");
}

// Frame index into *record by the short extraction, after the non-finger check: 0, -5, -3, or
// 1 when the record cannot be had (the caller returns the given result).
int32_t ShortRecord(Examination& x, uint32_t index, ST_SubTemplate** record, const char* noRecord, const char* failed) {
  x.Load(index, x.work);
  if (const int32_t nf = IdentifyNonFinger(x)) return nf;
  // The old record is destroyed and replaced in place, so the Examination's destructor frees the
  // new one.
  VxDestroySubTemplate(*record);
  *record = VxCreateSubTemplate();
  if (*record == nullptr) {
    x.Refused(noRecord);
    // 1 lies outside the result codes, which lets SeveralFrames tell a missing record apart and
    // return its given result.
    return 1;
  }
  const int32_t ext = VxGetTemplateBasic(x.work, *record);
  if (ext == 0) return 0;
  // Any non-zero extraction result is reported as -3, whatever its own value.
  VX_LOG(VX_LOG_ERROR, failed, x.func, ext, -3);
  return -3;
}

// Two or more frames (first form): the first and last frames' overlap, the verdict on slot 7.
int32_t SeveralFrames(Examination& x, uint8_t m, int32_t given) {
  const VeltConfigInfo& cfg = x.cfg();
  int32_t e = ShortRecord(x, 1, &x.first, "veltrix-lib:%s...10.1..template_fist, ret = %d\n",
                          "veltrix-lib:%s...10.2...VxGetTemplateForEnroll() = %d, error, ret = %d\n");
  // Frame m is extracted only when frame 1 succeeded; a -5 or -3 from frame 1 is returned without
  // loading frame m.
  if (e == 0)
    e = ShortRecord(x, m, &x.last, "veltrix-lib:%s...10.5...template_end, ret = %d\n",
                    "veltrix-lib:%s...10.6..VxGetTemplateForEnroll() = %d, error, ret = %d\n");
  if (e == 1) return given;
  if (e != 0) return e;
  // The verdict r is appended as the pair (2, r) before any threshold test; r == 0 takes the
  // slow-enough branch.
  const int32_t r = VxIsGetRequiredImage(x.first, x.last, cfg.slideVerifySpeedThr);
  velt_SetValidImageInfoBuf(2, static_cast<uint8_t>(r));
  const Measures best = Measure(g_fp_image_buf->g_fpImageBufReserve2, true);
  VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s...11..phyArea = %d, area = %d, quality = %d, cond = %d, wetPrcent = %d\n",
         x.func, best.physical, best.info.area, best.info.quality, best.info.cond, best.wet);
  // Wetness is judged once from the reserve buffer's measures and serves both branches.
  const bool wet = IsWet(x.func, best.wet, cfg.slideCountThr);
  if (r == 0) {
    VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s...11.1..speed < thr, image is ok\n", x.func);
    // With acceptable speed the single-frame order applies, but every failure uses Fail, so only
    // the (2, r) pair is appended.
    if (best.physical <= cfg.slideIdentifyLowAreaThr)
      return x.Fail(-4, "veltrix-lib:%s...11.8..area is small, ret = %d\n");
    if (best.info.quality < cfg.verifyQualityScore)
      return x.Fail(-3, "veltrix-lib:%s...11.4..quality( = %d) low (Thr = %d) , ret = %d\n", best.info.quality,
                    cfg.verifyQualityScore);
    if (best.info.cond < cfg.verifyValidCondScale)
      return x.Fail(-3, "veltrix-lib:%s...11.5..cond( = %d) low (Thr = %d) , ret = %d\n", best.info.cond,
                    cfg.verifyValidCondScale);
    if (wet)
      return x.Fail(-3, "veltrix-lib:%s...11.6..wetPrcent( = %d) > (Thr = %d) , ret = %d\n", best.wet,
                    static_cast<int32_t>(cfg.slideCountThr));
    if (best.info.area < cfg.verifyAreaThr)
      return x.Fail(-4, "veltrix-lib:%s...11.3..area( = %d) low (Thr = %d) , ret = %d\n", best.info.area,
                    cfg.verifyAreaThr);
    return x.Fail(-2, "veltrix-lib:%s...11.7..ret = %d\n");
  }
  // With too fast a movement, a small area still gives -4 first. A frame above the low physical
  // threshold that is wet or has low cond gives -3. Anything else is -8, e.g. a large, dry frame
  // with good cond.
  if (best.info.area < cfg.verifyAreaThr)
    return x.Fail(-4, "veltrix-lib:%s...11.9..area( = %d) low (Thr = %d) , ret = %d\n", best.info.area,
                  cfg.verifyAreaThr);
  if (best.physical > cfg.slideIdentifyLowAreaThr && (best.info.cond < cfg.verifyValidCondScale || wet))
    return x.Fail(-3, "veltrix-lib:%s..11.10..speed > thr, BUT all image are wet fingers, ret = %d\n");
  return x.Fail(-8, "veltrix-lib:%s..11.11..speed > thr, move too fast! ret = %d\n");
}

// Second form, m >= 2: the dirty filter over every frame but the last, then the maxima or the
// speed pairs.
int32_t DirtyAndSpeed(Examination& x, uint8_t m) {
  const VeltConfigInfo& cfg = x.cfg();
  uint8_t* slot0 = Slot0();
  FpSensorImageInfo maxima{};
  // Frame m is left out of the dirty filter, and a frame that fails to load is skipped without
  // being marked.
  for (uint32_t i = 1; i < m; ++i) {
    if (!x.Load(i, slot0)) continue;
    FpSensorImageInfo info{};
    if (VxGetImageQuality(slot0, &info) < 0) info = FpSensorImageInfo{};
    VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s...4..image %d, area = %d, quality = %d, cond = %d\n", x.func,
           static_cast<int32_t>(i), info.area, info.quality, info.cond);
    // The maxima cover every loaded frame, those about to be marked included, so they show the
    // best any frame reached.
    if (info.quality > maxima.quality) maxima.quality = info.quality;
    if (info.area > maxima.area) maxima.area = info.area;
    if (info.cond > maxima.cond) maxima.cond = info.cond;
    const char* why = nullptr;
    // Only the first failing threshold is logged; dirtyEn serves as the area threshold.
    if (info.quality < cfg.dirtyQuality)
      why = "veltrix-lib:%s...4.1 image %d is invalid\n";
    else if (info.cond < cfg.dirtyCond)
      why = "veltrix-lib:%s...4.2 image %d is invalid\n";
    else if (info.area < cfg.dirtyEn)
      why = "veltrix-lib:%s...4.3 image %d is invalid\n";
    if (why != nullptr) {
      VX_LOG(VX_LOG_DETAIL, why, x.func, static_cast<int32_t>(i));
      velt_SetEnrollImageInvalid(static_cast<uint8_t>(i));
    }
  }
  VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s...4.4..maxQuality = %d, maxCond = %d, maxArea = %d\n", x.func, maxima.quality,
         maxima.cond, maxima.area);
  const uint8_t p = DeleteMarked();
  if (p == 0) {
    // When every frame was dropped, the maxima decide with <=, so a maximum equal to its threshold
    // fails: maxQuality 40 with dirtyQuality 40 gives -3. Quality is tested before cond, and cond
    // before area.
    if (maxima.quality <= cfg.dirtyQuality)
      return x.Fail(-3, "veltrix-lib:%s...4.5..maxQuality(= %d) <= thr(= %d), ret = %d\n", maxima.quality,
                    cfg.dirtyQuality);
    if (maxima.cond <= cfg.dirtyCond)
      return x.Fail(-3, "veltrix-lib:%s...4.6..maxCond(= %d) <= thr(= %d), ret = %d\n", maxima.cond, cfg.dirtyCond);
    if (maxima.area <= cfg.dirtyEn)
      return x.Fail(-4, "veltrix-lib:%s...4.7..maxValidArea(= %d) <= thr(= %d), ret = %d\n", maxima.area, cfg.dirtyEn);
    return x.Fail(-2, "veltrix-lib:%s...4.8...normal image, ret = %d\n");
  }
  if (p == 1) {
    // A single survivor faces only the classifier; otherwise the code stays -2.
    x.Load(1, x.work);
    if (const int32_t nf = FeatureNonFinger(x)) return nf;
    return x.Fail(-2, "veltrix-lib:%s...5.1..normal image, ret = %d\n");
  }
  // Neighbouring pairs (1, 2), (2, 3) and so on are compared, one in slot 0 and one in the work
  // buffer. The first pair judged 1 or 2 gives -8, and a pair that fails to load is skipped.
  for (uint32_t k = 1; k < p; ++k) {
    if (!x.Load(k, slot0) || !x.Load(k + 1, x.work)) continue;
    const int32_t speed =
        VxEnrollSpeedFastJustify(slot0, x.work, static_cast<uint16_t>(cfg.cols), static_cast<uint16_t>(cfg.rows));
    VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s...5.2..image %d and %d, speed = %d\n", x.func, static_cast<int32_t>(k),
           static_cast<int32_t>(k + 1), speed);
    if (speed == 1 || speed == 2) return x.Fail(-8, "veltrix-lib:%s...5.3..move too fast, ret = %d\n");
  }
  // When no pair is too fast, -2 is returned without a log line.
  return -2;
}

}  // namespace

int32_t velt_GetIdentifyResultInfo(int32_t result) {
  static constexpr const char* kFunc = "velt_GetIdentifyResultInfo";
  static constexpr const char* kLeave = "veltrix-lib:%s.11.11..leave, ret = %d\n";
  // A match returns before the library check and leaves the frame list as it is.
  if (result == 0) {
    VX_LOG(VX_LOG_INFO, "veltrix-lib:%s...identify ok, do nothing!\n", kFunc);
    return 0;
  }
  if (!VxLibraryReady(kFunc)) return result;
  Examination x(kFunc);
  if (!x.Start()) return x.Finish(result, kLeave);
  const uint8_t n = velt_GetEnrollImageNum();
  static constexpr const char* kNone =
      "veltrix-lib:%s...1.2..velt_GetListNodeNumber() = 0, error, finger move too fast, ret = %d\n";
  // An empty list is reported as a too-fast movement, -8.
  if (n == 0) return x.Finish(x.Fail(-8, kNone), kLeave);
  MeasureFrames(x, n);
  const uint8_t c = DeleteMarked();
  VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s...4.1..get_img_num = %d\n", kFunc, c);
  if (c == 0) {
    velt_SetValidImageInfoBuf(0, 0);
    return x.Finish(x.Fail(-8, kNone), kLeave);
  }
  MarkRepeated(kFunc, "4.1", kEnrollList, c, Slot0(), x.work);
  // The count after MarkRepeated and this deletion chooses the branch.
  const uint8_t m = DeleteMarked();
  int32_t ret;
  if (m == 0) {
    velt_SetValidImageInfoBuf(0, 0);
    ret = x.Fail(-8, "veltrix-lib:%s...5.2..NOT finger image, finger move too fast, ret = %d\n");
  } else if (m == 1) {
    ret = OneFrame(x);
  } else {
    // result serves only as the fallback for a record that cannot be created.
    ret = SeveralFrames(x, m, result);
  }
  return x.Finish(ret, kLeave);
}

int32_t velt_GetIdentifyResultInfo_v2(int32_t result) {
  static constexpr const char* kFunc = "velt_GetIdentifyResultInfo_v2";
  static constexpr const char* kLeave = "veltrix-lib:%s.5.4..leave, ret = %d\n";
  // Unlike the first form, a result of 0 gets no early return, so a successful identify is
  // re-examined too and its code re-derived.
  if (!VxLibraryReady(kFunc)) return result;
  const VeltConfigInfo& cfg = *gVeltConfigInfo;
  VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s...dirtyQuality = %d, dirtyCond = %d, dirtyEn = %d\n", kFunc, cfg.dirtyQuality,
         cfg.dirtyCond, cfg.dirtyEn);
  Examination x(kFunc);
  if (!x.Start()) return x.Finish(result, kLeave);
  const uint8_t n = velt_GetEnrollImageNum();
  if (n == 0)
    return x.Finish(
        x.Fail(-8, "veltrix-lib:%s...1.2..velt_GetListNodeNumber() = 0, error, finger move too fast, ret = %d\n"),
        kLeave);
  // This pass records raw measures only: physical area and pixel count are stored as 0, and no
  // enhancement precedes the area filter.
  LoadAndFilterFrames(x, n, "veltrix-lib:%s...1.3..image %d is invalid\n", [&](uint32_t i) {
    FpSensorImageInfo info{};
    if (VxGetImageQuality(x.work, &info) < 0) info = FpSensorImageInfo{};
    velt_SetImageInfoBuf_v2(static_cast<uint8_t>(i - 1), info.area, info.quality, info.cond, 0, 0);
    return info.area;
  });
  uint8_t* slot0 = Slot0();
  const uint8_t c = DeleteMarked();
  if (c == 0) {
    velt_SetValidImageInfoBuf(0, 0);
    return x.Finish(
        x.Fail(-8, "veltrix-lib:%s...1.5..velt_GetListNodeNumber() = 0, error, finger move too fast, ret = %d\n"),
        kLeave);
  }
  MarkRepeated(kFunc, "2.1", kEnrollList, c, slot0, x.work);
  const uint8_t m = DeleteMarked();
  if (m == 0) {
    velt_SetValidImageInfoBuf(0, 0);
    return x.Finish(x.Fail(-8, "veltrix-lib:%s...3.2..NOT finger image, finger move too fast, ret = %d\n"), kLeave);
  }
  if (m >= 2) return x.Finish(DirtyAndSpeed(x, m), kLeave);
  VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s...3.3..only one image\n", kFunc);
  x.Load(1, x.work);
  FpSensorImageInfo info{};
  if (VxGetImageQuality(x.work, &info) < 0) info = FpSensorImageInfo{};
  VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s...3.4..area = %d, quality = %d, cond = %d\n", kFunc, info.area, info.quality,
         info.cond);
  // The classifier runs first, and a -5 skips the dirty thresholds. These rejections use Reject
  // and so append a (0, 0) pair, unlike the ones in DirtyAndSpeed.
  int32_t ret = FeatureNonFinger(x);
  if (ret == 0) {
    if (info.quality < cfg.dirtyQuality)
      ret = x.Reject(-3, "veltrix-lib:%s...3.5..quality( = %d) low (Thr = %d) , ret = %d\n", info.quality,
                     cfg.dirtyQuality);
    else if (info.cond < cfg.dirtyCond)
      ret = x.Reject(-3, "veltrix-lib:%s...3.6..cond( = %d) low (Thr = %d) , ret = %d\n", info.cond, cfg.dirtyCond);
    else if (info.area < cfg.dirtyEn)
      ret = x.Reject(-4, "veltrix-lib:%s...3.7..area( = %d) low (Thr = %d) , ret = %d\n", info.area, cfg.dirtyEn);
    else
      ret = x.Fail(-2, "veltrix-lib:%s...3.8..ret = %d\n");
  }
  return x.Finish(ret, kLeave);
}
