// V6 and V7: one sub-template picked from a slide.
#include <cstring>

#include "front/vx_config.h"
#include "front/vx_enroll_image.h"
#include "front/vx_enroll_results.h"
#include "front/vx_enroll_template.h"
#include "state/vx_front_state.h"
#include "front/vx_image_list.h"
#include "match/vx_image_overlap.h"
#include "front/vx_quality_entries.h"
#include "quality/vx_quality_wrappers.h"
#include "front/vx_resources.h"
#include "front/vx_setters.h"
#include "match/vx_sub_template.h"
#include "image/vx_alloc.h"
#include "image/vx_block.h"
#include "image/vx_log.h"
#include "match/vx_template_extract.h"
#include "quality/vx_frame_checks.h"
#include "quality/vx_preprocess.h"
#include "sensor/vx_frame_info.h"
#include "sensor/vx_frame_intake.h"
#include "sensor/vx_slide_enroll.h"
#include "sensor/vx_slide_speed.h"
#include "sensor/vx_slide_steps.h"

namespace {

using namespace vxslide;

// The call-owned frames hold this many bytes; a larger configured frame is refused.
constexpr uint32_t kCallFrameBytes = 25600;

// Per-call state shared by every stage below. It holds the variant flag, the ids passed to the
// enrollment, the byte count every Copy moves and the two sub-template records. It also holds the
// work frames w1 and w2 that each stage loads saved frames into, and the call-owned frames: s is
// the frame EnrollSample enrolls and saves, while f, l and q are the first, last and best-quality
// frames kept by FilterRun.
struct Run {
  const char* func;
  bool records;  // V6: frame info records, pairs and the valid-index trailer
  uint16_t fingerId;
  uint8_t enrollIndex;
  uint8_t* out;
  // Set from VxSlotCopyBytes before any buffer is taken; w1 and w2 are allocated with exactly this
  // size, and Copy moves this many bytes between any two frames.
  uint32_t bytes = 0;
  // Both records are owned here: Extract replaces them, and EnrollSample hands first to KeepSample
  // and clears it so the destructor leaves that record alone.
  ST_SubTemplate* first = nullptr;
  ST_SubTemplate* last = nullptr;
  uint8_t* w1 = nullptr;
  uint8_t* w2 = nullptr;
  uint8_t* s = nullptr;
  uint8_t* f = nullptr;
  uint8_t* l = nullptr;
  uint8_t* q = nullptr;
  uint8_t* scratch = nullptr;
  // Set by branches that end in a failure; SlidePick runs SpeedPass only for V7, only when this is
  // true and the result is nonzero, and that pass can turn the result into -8.
  bool speedPass = false;  // V7: the exit runs the final speed pass

  // Run is declared outside the scope that owns the frame blocks in SlidePick, so this runs after
  // those blocks have left scope, on every return path.
  ~Run() {
    VxDestroySubTemplate(first);
    VxDestroySubTemplate(last);
  }
  const VeltConfigInfo& cfg() const { return *gVeltConfigInfo; }
  void Copy(uint8_t* dst, const uint8_t* src) const { std::memcpy(dst, src, bytes); }
  // Each overload logs text with func first, then the given values, then ret, and returns ret, so
  // the format strings must take their arguments in that order.
  int32_t Fail(int32_t ret, const char* text, int32_t value) const {
    VX_LOG(VX_LOG_ERROR, text, func, value, ret);
    return ret;
  }
  int32_t Fail(int32_t ret, const char* text, int32_t value, int32_t thr) const {
    VX_LOG(VX_LOG_ERROR, text, func, value, thr, ret);
    return ret;
  }
  int32_t Fail(int32_t ret, const char* text) const {
    VX_LOG(VX_LOG_ERROR, text, func, ret);
    return ret;
  }
  // Non-finger check of frame when enrollNonFingerDetect is 1: 0 or -5.
  int32_t NonFinger(const char* text, uint8_t* frame) const {
    if (cfg().enrollNonFingerDetect != 1) return 0;
    const int32_t nf = velt_EnrollNonFingerPredict(frame);
    return nf != 0 ? Fail(-5, text, nf) : 0;
  }
  // Re-creates *record and extracts it from frame: 0 (logged with got when given), -1 (no record)
  // or -3 (extraction failed; -1 when it ran out of memory).
  int32_t Extract(ST_SubTemplate** record, uint8_t* frame, const char* noRecord, const char* failed,
                  const char* got = nullptr) const {
    // The old record is destroyed first, so the records created in SlidePick are replaced rather
    // than reused; if creation fails, *record is left null.
    VxDestroySubTemplate(*record);
    *record = VxCreateSubTemplate();
    if (*record == nullptr) return Fail(-1, noRecord);
    const int32_t ext = VxGetTemplate(frame, *record, nullptr);
    // On extraction failure *record keeps the newly created record, which ~Run destroys later.
    if (ext != 0) return Fail(ExtractionResult(ext) == -1 ? -1 : -3, failed, ext);
    if (got != nullptr) VX_LOG(VX_LOG_DETAIL, got, func);
    return 0;
  }
  void Pair(uint8_t n, uint8_t score) const {
    // Only V6 keeps the pair buffer; V7 skips the call.
    if (records) velt_SetValidImageInfoBuf(n, score);
  }
};

// Drops the marked saved frames; the count left.
uint8_t DeleteMarked() {
  // The stages after each call load frames 1 to the returned count.
  velt_delete_invalid_sensor_image();
  return SavedCount();
}

// Stage 2: measure, record, stretch every captured frame; frames of area 0 are dropped.
void MeasureRun(Run& r, uint8_t n) {
  const VeltConfigInfo& cfg = r.cfg();
  // Saved frames are numbered from 1; a frame that cannot be loaded is marked so the next
  // DeleteMarked drops it.
  for (uint32_t i = 1; i <= n; ++i) {
    if (!LoadSaved(static_cast<uint8_t>(i), r.w2)) {
      velt_set_sensor_image_invalid(static_cast<uint8_t>(i));
      continue;
    }
    r.Copy(r.w1, r.w2);
    // Measure runs on the raw frame and the rescan copy is saved before the contrast stretch,
    // while the pixel count is taken from the stretched frame.
    Measures m = Measure(r.w2, false);
    velt_SaveRescanImage(r.w2);
    VxRoiContrastStretch(r.w2, static_cast<int16_t>(cfg.cols), static_cast<int16_t>(cfg.rows), cfg.contrastEnhanceA,
                         cfg.contrastEnhanceB, r.w2, 0.001f, 0.001f);
    m.pixels = velt_GetImagePixel(r.w2);
    // The info record index is zero-based, so frame 1 goes to record 0. Example: with n = 3 and
    // frame 2 measuring area 0, frame 2 is marked and DeleteMarked then leaves 2 frames.
    if (r.records)
      velt_SetImageInfoBuf_v2(static_cast<uint8_t>(i - 1), m.info.area, m.info.quality, m.info.cond, m.physical,
                              m.pixels);
    if (m.info.area == 0) {
      VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s...2.1 image %d is invalid\n", r.func, static_cast<int32_t>(i));
      velt_set_sensor_image_invalid(static_cast<uint8_t>(i));
    }
  }
}

// Step 13: the enrollment of the first record (the frame in S).
int32_t EnrollSample(Run& r) {
  const VeltConfigInfo& cfg = r.cfg();
  r.Copy(r.w2, r.s);
  r.Copy(r.w1, r.s);
  // Checks run in order: non-finger (V6 only here, since V7 checks each frame before extraction),
  // tips, duplicate, then VxEnrollByTemplate; a nonzero tips or duplicate result ends the call
  // before any image is saved.
  if (r.records) {
    if (const int32_t nf = r.NonFinger("veltrix-lib:%s...13.1..NOT finger image, value = %d, ret = %d\n", r.w1))
      return nf;
  }
  // Ownership of the record passes to KeepSample; clearing first keeps ~Run from destroying it.
  ST_SubTemplate* sample = r.first;
  KeepSample(sample);
  r.first = nullptr;
  if (const int32_t tips = TipsCheck(sample, r.fingerId, r.enrollIndex); tips != 0) {
    // On a tips failure the sample frame is copied into Slot5 and the speed pass is requested.
    r.Copy(Slot5(), r.s);
    r.speedPass = true;
    return r.Fail(-6, "veltrix-lib:%s...14.1..should move a little! VxEnrollTipsTemplate() = %d, ret = %d\n", tips);
  }
  const int32_t dup =
      DuplicateCheck(r.func, sample, "veltrix-lib:%s..15.1.The finger already existence, enroll failed!, ret = %d\n",
                     "veltrix-lib:%s...15.2..The finger is new, not existence!, ret = %d\n");
  if (dup != 0) {
    // Only a duplicate result of -7 requests the speed pass; other nonzero duplicate results
    // return without it.
    r.speedPass = dup == -7;
    return dup;
  }
  const int32_t put = VxEnrollByTemplate(sample, static_cast<int16_t>(r.fingerId), r.enrollIndex, r.out);
  int32_t ret = 0;
  // A failed VxEnrollByTemplate still reaches the image saves below; only ret changes to -2.
  if (put != 0) {
    ret = -2;
    r.speedPass = true;
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...fail to enroll! VxEnrollByTemplate() = %d, ret = %d\n", r.func, put, ret);
  } else {
    VX_LOG(VX_LOG_INFO, "veltrix-lib:%s...enroll success!, ret = %d\n", r.func, ret);
  }
  VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s...16.1..save valid enroll image\n", r.func);
  // This is reached on success and on -2: the sample is saved as the enroll image and the rescan
  // images are dropped. When imageSaveEn is 1, the sample alone is then saved back as a rescan
  // image.
  velt_SaveEnrollImage(r.s);
  velt_DestroyRescanImage();
  if (cfg.imageSaveEn == 1) {
    VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s...16.2..save image\n", r.func);
    velt_SaveRescanImage(r.s);
  }
  return ret;
}

// One frame left after stage 5 (V6).
int32_t OneFrameV6(Run& r) {
  const VeltConfigInfo& cfg = r.cfg();
  VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s...5.5..only one image\n", r.func);
  // s and w1 both start from frame 1; Measure is given w1, leaving s for EnrollSample's copies.
  LoadSaved(1, r.w2);
  r.Copy(r.s, r.w2);
  r.Copy(r.w1, r.w2);
  const Measures m = Measure(r.w1, true);
  VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s...5.6..phyArea = %d, area = %d, quality = %d, cond = %d, wetPrcent = %d\n",
         r.func, m.physical, m.info.area, m.info.quality, m.info.cond, m.wet);
  // Checks run in order, and the first failure wins. A physical area not above slideEnrollAreaThr
  // gives -4, so a value equal to the threshold fails. Low quality or cond gives -3, and an area
  // below enrollAreaThr gives -3 for a wet frame or -4 otherwise. A frame passing all of them is
  // extracted into first, recorded as pair 1 with score 0, and enrolled.
  if (m.physical <= cfg.slideEnrollAreaThr) return r.Fail(-4, "veltrix-lib:%s...5.19..area is small, ret = %d\n");
  if (m.info.quality < cfg.imageQualityScore)
    return r.Fail(-3, "veltrix-lib:%s...5.7..quality( = %d) low (Thr = %d) , ret = %d\n", m.info.quality,
                  cfg.imageQualityScore);
  if (m.info.cond < cfg.validCondScale)
    return r.Fail(-3, "veltrix-lib:%s...5.9..cond( = %d) low (Thr = %d) , ret = %d\n", m.info.cond, cfg.validCondScale);
  if (m.info.area < cfg.enrollAreaThr)
    return r.Fail(IsWet(r.func, m.wet, cfg.slideCountThr) ? -3 : -4, "veltrix-lib:%s...5.11..ret = %d\n");
  VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s...5.13..get valid image, next get tpl\n", r.func);
  if (const int32_t e = r.Extract(&r.first, r.w1, "veltrix-lib:%s...5.14..template_fist, ret = %d\n",
                                  "veltrix-lib:%s...5.16...VxGetTemplateForEnroll() = %d, error, ret = %d\n",
                                  "veltrix-lib:%s...5.18..get first tpl\n"))
    return e;
  r.Pair(1, 0);
  return EnrollSample(r);
}

// One frame left after stage 5 (V7).
int32_t OneFrameV7(Run& r) {
  const VeltConfigInfo& cfg = r.cfg();
  VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s...5.5..only one image\n", r.func);
  LoadSaved(1, r.w2);
  r.Copy(r.s, r.w2);
  r.Copy(r.w1, r.w2);
  FpSensorImageInfo info{};
  // Unlike V6 there is no physical-area or wet test: only VxGetImageQuality's values are checked,
  // the logged wet value is always 0, and an area below enrollAreaThr always gives -4.
  VxGetImageQuality(r.w1, &info);
  VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s...5.6..area = %d, quality = %d, cond = %d, wetPrcent = %d\n", r.func, info.area,
         info.quality, info.cond, 0);
  // The non-finger check runs before the thresholds, so a non-finger frame gives -5 even when its
  // quality is also low.
  if (const int32_t nf = r.NonFinger("veltrix-lib:%s...5.8..NOT finger image, value = %d, ret = %d\n", r.w1)) return nf;
  if (info.quality < cfg.imageQualityScore)
    return r.Fail(-3, "veltrix-lib:%s...5.9..quality( = %d) low (Thr = %d) , ret = %d\n", info.quality,
                  cfg.imageQualityScore);
  if (info.cond < cfg.validCondScale)
    return r.Fail(-3, "veltrix-lib:%s...5.10..cond( = %d) low (Thr = %d) , ret = %d\n", info.cond, cfg.validCondScale);
  if (info.area < cfg.enrollAreaThr) return r.Fail(-4, "veltrix-lib:%s...5.11..ret = %d\n");
  VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s...5.12..get valid image, next get tpl\n", r.func);
  if (const int32_t e = r.Extract(&r.first, r.w1, "veltrix-lib:%s...5.13..template_fist, ret = %d\n",
                                  "veltrix-lib:%s...5.14...VxGetTemplateForEnroll() = %d, error, ret = %d\n",
                                  "veltrix-lib:%s...5.15..get first tpl\n")) {
    // Only an out-of-memory extraction (-1) requests the speed pass; a failed extraction (-3) does
    // not.
    r.speedPass = e == -1;
    return e;
  }
  return EnrollSample(r);
}

// Stage 7 over n frames: quality, cond and area invalidate; the best frame and the run's ends kept.
struct RunBest {
  uint8_t quality = 0;
  uint8_t area = 0;
};
RunBest FilterRun(Run& r, uint8_t n) {
  const VeltConfigInfo& cfg = r.cfg();
  RunBest best;
  // any seeds both maxima from the first frame that loads, even when its values are 0.
  bool any = false;
  int32_t smallQuality = 0, smallArea = 0;  // only logged
  for (uint32_t i = 1; i <= n; ++i) {
    // Frames that fail to load are skipped without being marked.
    if (!LoadSaved(static_cast<uint8_t>(i), r.w2)) continue;
    r.Copy(r.scratch, r.w2);
    // After the loop, w1 holds the last frame that loaded, which NoneLeftV7 checks for a
    // non-finger.
    r.Copy(r.w1, r.w2);
    // f and l are filled only when frames 1 and n load; otherwise they keep whatever they held
    // before.
    if (i == 1) r.Copy(r.f, r.w1);
    if (i == n) r.Copy(r.l, r.w1);
    FpSensorImageInfo info{};
    VxGetImageQuality(r.w1, &info);
    // Only a strictly greater quality replaces q, so ties keep the earlier frame. Example:
    // qualities 40, 55, 55 leave frame 2 in q and best.quality at 55.
    if (!any || info.quality > best.quality) {
      best.quality = info.quality;
      r.Copy(r.q, r.w1);
    }
    if (!any || info.area > best.area) best.area = info.area;
    any = true;
    const char* why = nullptr;
    int32_t count = 0;
    // Only the first failing test marks a frame; quality and cond failures share one counter, and
    // area failures use the other.
    if (info.quality < cfg.imageQualityScore) {
      why = "veltrix-lib:%s...7.2..image %d is invalid, small_quality_cnt = %d\n";
      count = ++smallQuality;
    } else if (info.cond < cfg.validCondScale) {
      why = "veltrix-lib:%s...7.4..image %d is invalid, small_quality_cnt = %d\n";
      count = ++smallQuality;
    } else if (info.area < cfg.enrollAreaThr) {
      why = "veltrix-lib:%s...7.6..image %d is invalid, small_area_cnt = %d\n";
      count = ++smallArea;
    }
    if (why != nullptr) {
      VX_LOG(VX_LOG_DETAIL, why, r.func, static_cast<int32_t>(i), count);
      velt_set_sensor_image_invalid(static_cast<uint8_t>(i));
    }
  }
  return best;
}

// No frame passed stage 7 (V6): the overlap of the first and last frames and the best frame.
int32_t NoneLeftV6(Run& r) {
  const VeltConfigInfo& cfg = r.cfg();
  if (const int32_t e = r.Extract(&r.first, r.f, "veltrix-lib:%s...9.1...template_fist, ret = %d\n",
                                  "veltrix-lib:%s...9.2..VxGetTemplateForEnroll() = %d, error, ret = %d\n"))
    return e;
  if (const int32_t e = r.Extract(&r.last, r.l, "veltrix-lib:%s...9.4...template_end, ret = %d\n",
                                  "veltrix-lib:%s...9.6..VxGetTemplateForEnroll() = %d, error, ret = %d\n"))
    return e;
  // Every path below returns a failure. With overlap 0 the result is the first failing check on
  // the best-quality frame, ending in -4 when all pass. With a nonzero overlap, a large but
  // low-cond or wet frame gives -3, a small area gives -4, and anything else gives -8.
  const int32_t overlap = VxIsGetRequiredImage(r.first, r.last, cfg.slideEnrollSpeedThr);
  const Measures m = Measure(r.q, true);
  const bool wet = IsWet(r.func, m.wet, cfg.slideCountThr);
  if (overlap == 0) {
    VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s...9.9..speed < thr, image is ok\n", r.func);
    // A physical area equal to slideEnrollAreaThr already fails here, as in OneFrameV6.
    if (m.physical <= cfg.slideEnrollAreaThr) return r.Fail(-4, "veltrix-lib:%s..9.15..phy_area < Thr, ret = %d\n");
    if (m.info.quality < cfg.imageQualityScore)
      return r.Fail(-3, "veltrix-lib:%s...9.11..quality( = %d) low (Thr = %d) , ret = %d\n", m.info.quality,
                    cfg.imageQualityScore);
    if (m.info.cond < cfg.validCondScale)
      return r.Fail(-3, "veltrix-lib:%s...9.12..cond( = %d) low (Thr = %d) , ret = %d\n", m.info.cond,
                    cfg.validCondScale);
    if (wet)
      return r.Fail(-3, "veltrix-lib:%s...9.13..wetPrcent( = %d) > (Thr = %d) , ret = %d\n", m.wet,
                    static_cast<int32_t>(cfg.slideCountThr));
    return r.Fail(-4, "veltrix-lib:%s...9.14..ret = %d\n");
  }
  VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s...9.16..speed > thr, r = %d\n", r.func, overlap);
  if (m.physical > cfg.slideEnrollAreaThr && (m.info.cond < cfg.validCondScale || wet))
    return r.Fail(-3, "veltrix-lib:%s..9.18..speed > thr, BUT all image are wet fingers, ret = %d\n");
  if (m.info.area < cfg.enrollAreaThr) return r.Fail(-4, "veltrix-lib:%s..9.17..area is small, ret = %d\n");
  return r.Fail(-8, "veltrix-lib:%s..9.19..speed > thr, move too fast! ret = %d\n");
}

// No frame passed stage 7 (V7): the run's best quality and area.
int32_t NoneLeftV7(Run& r, const RunBest& best) {
  const VeltConfigInfo& cfg = r.cfg();
  // w1 still holds the last frame FilterRun loaded, so only that frame is checked.
  if (const int32_t nf = r.NonFinger("veltrix-lib:%s...8.3..NOT finger image, value = %d, ret = %d\n", r.w1)) return nf;
  // These tests use <=, while FilterRun marks only values below the thresholds. Example: a best
  // quality equal to imageQualityScore gives -3 here, even though such a frame passes FilterRun's
  // quality test.
  if (best.quality <= cfg.imageQualityScore)
    return r.Fail(-3, "veltrix-lib:%s...8.4..maxQuality(= %d) <= thr(= %d), ret = %d\n", best.quality,
                  cfg.imageQualityScore);
  if (best.area <= cfg.enrollAreaThr)
    return r.Fail(-4, "veltrix-lib:%s...8.5..maxValidArea(= %d) <= thr(= %d), ret = %d\n", best.area,
                  cfg.enrollAreaThr);
  // When both maxima clear their thresholds, the result is still a failure, -2, and the speed pass
  // is requested.
  r.speedPass = true;
  return r.Fail(-2, "veltrix-lib:%s...8.6...ret = %d\n");
}

// One survivor: it is the sample.
int32_t OneSurvivor(Run& r) {
  VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s...10.1..only one image\n", r.func);
  LoadSaved(1, r.w2);
  r.Copy(r.w1, r.w2);
  r.Copy(r.s, r.w2);
  VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s...10.2..get valid image\n", r.func);
  // V7 checks for a non-finger here; V6 leaves that check to EnrollSample.
  if (!r.records) {
    if (const int32_t nf = r.NonFinger("veltrix-lib:%s...10.4..NOT finger image, value = %d, ret = %d\n", r.w1))
      return nf;
  }
  if (const int32_t e = r.Extract(&r.first, r.w1,
                                  r.records ? "veltrix-lib:%s...10.3..template_fist, ret = %d\n"
                                            : "veltrix-lib:%s...10.5..template_fist, ret = %d\n",
                                  r.records ? "veltrix-lib:%s...10.5...VxGetTemplateForEnroll() = %d, error, ret = %d\n"
                                            : "veltrix-lib:%s...10.6...VxGetTemplate() = %d, error, ret = %d\n",
                                  "veltrix-lib:%s...10.7..get first tpl\n")) {
    // The speed pass is requested only for V7, and only when extraction ran out of memory.
    r.speedPass = !r.records && e == -1;
    return e;
  }
  r.Pair(1, 0);
  return EnrollSample(r);
}

// Two or more survivors: the last is the sample, after the speed test against the one before.
int32_t LastSurvivor(Run& r, uint8_t c) {
  const VeltConfigInfo& cfg = r.cfg();
  // c is at least 2 here. Frame c - 1 is extracted into last first, then frame c into first and s,
  // and the overlap is asked with the earlier frame as the first argument. Example: c = 4 extracts
  // frames 3 and 4 and enrolls frame 4.
  LoadSaved(static_cast<uint8_t>(c - 1), r.w2);
  r.Copy(r.w1, r.w2);
  if (!r.records) {
    if (const int32_t nf = r.NonFinger("veltrix-lib:%s...11.1..NOT finger image, value = %d, ret = %d\n", r.w1))
      return nf;
  }
  int32_t e = r.Extract(
      &r.last, r.w1,
      r.records ? "veltrix-lib:%s...11.1..template_end, ret = %d\n" : "veltrix-lib:%s...11.2..template_end, ret = %d\n",
      r.records ? "veltrix-lib:%s...11.3...VxGetTemplateForEnroll() = %d, error, ret = %d\n"
                : "veltrix-lib:%s...11.3...VxGetTemplate() = %d, error, ret = %d\n",
      r.records ? "veltrix-lib:%s...11.5..get end tpl\n" : "veltrix-lib:%s...11.4..get end tpl\n");
  if (e != 0) {
    r.speedPass = !r.records && e == -1;
    return e;
  }
  LoadSaved(c, r.w2);
  r.Copy(r.w1, r.w2);
  r.Copy(r.s, r.w2);
  if (!r.records) {
    if (const int32_t nf = r.NonFinger("veltrix-lib:%s...12.1..NOT finger image, value = %d, ret = %d\n", r.w1))
      return nf;
  }
  e = r.Extract(&r.first, r.w1,
                r.records ? "veltrix-lib:%s...12.1...template_fist, ret = %d\n"
                          : "veltrix-lib:%s...12.2...template_fist, ret = %d\n",
                r.records ? "veltrix-lib:%s...12.3..VxGetTemplateForEnroll() = %d, error, ret = %d\n"
                          : "veltrix-lib:%s...12.3..VxGetTemplate() = %d, error, ret = %d\n",
                r.records ? "veltrix-lib:%s...12.5..get first tpl\n" : "veltrix-lib:%s...12.4..get first tpl\n");
  if (e != 0) {
    r.speedPass = !r.records && e == -1;
    return e;
  }
  const int32_t overlap = VxIsGetRequiredImage(r.last, r.first, cfg.slideEnrollSpeedThr);
  // The overlap is stored, cut to 8 bits, as pair 2's score before it is judged, so V6 records it
  // on failure too.
  r.Pair(2, static_cast<uint8_t>(overlap));
  // Any nonzero overlap fails with -8; only 0 lets the sample be enrolled.
  if (overlap != 0) {
    r.speedPass = true;
    return r.Fail(-8, "veltrix-lib:%s..12.7..speed > thr, move too fast! ret = %d\n");
  }
  VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s...12.6..speed < thr, image is ok\n", r.func);
  return EnrollSample(r);
}

// Steps 4 to 13 after the capture.
int32_t PickAndEnroll(Run& r) {
  // Each stage marks frames and DeleteMarked removes them; whenever none are left, the result is
  // -8 and the speed pass is requested. Example: 6 captured frames with one of area 0 leave 5; if
  // MarkRepeated marks 2 and FilterRun marks 1, LastSurvivor runs with c = 2.
  uint8_t n = SavedCount();
  if (n == 0) {
    r.speedPass = true;
    return r.Fail(-8, "veltrix-lib:%s...1.2..NOT finger image, finger move too fast, ret = %d\n");
  }
  MeasureRun(r, n);
  n = DeleteMarked();
  if (n == 0) {
    r.speedPass = true;
    return r.Fail(-8, "veltrix-lib:%s...4.2..NOT finger image, finger move too fast, ret = %d\n");
  }
  MarkRepeated(r.func, "5.1", kSavedList, n, Slot0(), r.w1);
  n = DeleteMarked();
  if (n == 0) {
    r.speedPass = true;
    return r.Fail(-8, "veltrix-lib:%s...5.3..NOT finger image, finger move too fast, ret = %d\n");
  }
  // A single frame after stage 5 skips FilterRun and goes to the variant's own one-frame checks.
  if (n == 1) return r.records ? OneFrameV6(r) : OneFrameV7(r);
  const RunBest best = FilterRun(r, n);
  const uint8_t c = DeleteMarked();
  // With no survivor, V6 judges the first, last and best-quality frames, and V7 judges the run's
  // maxima.
  if (c == 0) return r.records ? NoneLeftV6(r) : NoneLeftV7(r, best);
  if (c == 1) return OneSurvivor(r);
  return LastSurvivor(r, c);
}

// V7's final pass: consecutive frames of the rescan list; -8 at the first pair judged too fast.
int32_t SpeedPass(Run& r, int32_t ret) {
  const VeltConfigInfo& cfg = r.cfg();
  uint8_t last = 0;
  // velt_GetFpImageNum reports the last index, and 255 means no frame, in which case ret is
  // returned unchanged. Example: last = 3 compares pairs (0, 1), (1, 2) and (2, 3).
  velt_GetFpImageNum(&last);
  VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s...speed pass over %d frames, ret = %d\n", r.func, last == 255 ? 0 : last + 1,
         ret);
  // w1 and w2 are null when the work allocation failed or when record creation failed before it;
  // then no comparison runs.
  if (last == 255 || r.w1 == nullptr || r.w2 == nullptr) return ret;
  for (uint32_t k = 0; k < last; ++k) {
    // A pair whose frames cannot both be read is skipped rather than ending the pass.
    if (velt_GetFpImageBuffOnly(r.w1, static_cast<uint16_t>(r.bytes), static_cast<uint8_t>(k)) != 0 ||
        velt_GetFpImageBuffOnly(r.w2, static_cast<uint16_t>(r.bytes), static_cast<uint8_t>(k + 1)) != 0)
      continue;
    const int32_t speed =
        VxEnrollSpeedFastJustify(r.w1, r.w2, static_cast<uint16_t>(cfg.cols), static_cast<uint16_t>(cfg.rows));
    VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s...speed pass, image %d and %d, speed = %d\n", r.func, static_cast<int32_t>(k),
           static_cast<int32_t>(k + 1), speed);
    // Verdicts 1 and 2 both count as too fast, while 0 and -1 let the loop continue, so ret
    // survives unless some pair is too fast.
    if (speed == 1 || speed == 2) {
      VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...image %d and %d, speed = %d, move too fast! ret = %d\n", r.func,
             static_cast<int32_t>(k), static_cast<int32_t>(k + 1), speed, -8);
      return -8;
    }
  }
  return ret;
}

int32_t SlidePick(uint16_t fingerId, uint8_t enrollIndex, uint8_t* out, bool records, const char* func) {
  if (!VxLibraryReady(func)) return -1;
  const uint32_t t0 = VxGetTimeHook();
  VX_LOG(VX_LOG_TRACE, "veltrix-lib:%s...enter\n", func);
  // The product is formed in 64 bits, so large dimensions cannot wrap. Example: 160 x 160 = 25600
  // is accepted, while 161 x 160 = 25760 is refused before any buffer is taken.
  const uint64_t configured = static_cast<uint64_t>(gVeltConfigInfo->cols) * gVeltConfigInfo->rows;
  if (configured > kCallFrameBytes) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...frame of %d x %d exceeds %d bytes, ret = %d\n", func,
           static_cast<int32_t>(gVeltConfigInfo->cols), static_cast<int32_t>(gVeltConfigInfo->rows),
           static_cast<int32_t>(kCallFrameBytes), -1);
    return -1;
  }
  // Aggregate initialization fills func through out; the remaining fields take their defaults.
  Run r{func, records, fingerId, enrollIndex, out};
  r.bytes = VxSlotCopyBytes();
  int32_t ret = 0;
  {
    VxBlocks frames;  // S, F, L, Q and the scratch copy: zeroed at entry
    r.s = frames.Take<uint8_t>(kCallFrameBytes);
    r.f = frames.Take<uint8_t>(kCallFrameBytes);
    r.l = frames.Take<uint8_t>(kCallFrameBytes);
    r.q = frames.Take<uint8_t>(kCallFrameBytes);
    r.scratch = frames.Take<uint8_t>(kCallFrameBytes);
    // The info buffer is cleared only when it exists. Rescan images left from an earlier call are
    // dropped before this call's MeasureRun saves new ones.
    if (imageInfoBuf != nullptr) velt_ClearImageInfoBuf();
    velt_DestroyRescanImage();
    // On a failed block allocation nothing else runs, not even the V6 trailer.
    if (!frames.ok()) {
      ret = r.Fail(-1, "veltrix-lib:%s...VxAlloc image buf error!, ret = %d\n");
    } else {
      r.first = VxCreateSubTemplate();
      if (r.first == nullptr) ret = r.Fail(-1, "veltrix-lib:%s...template_fist = NULL, ret = %d\n");
      if (ret == 0) {
        r.last = VxCreateSubTemplate();
        if (r.last == nullptr) ret = r.Fail(-1, "veltrix-lib:%s...template_end = NULL, ret = %d\n");
      }
      // A failed record creation requests the speed pass; SpeedPass then finds w1 and w2 null and
      // returns -1 unchanged.
      r.speedPass = ret == -1;
      if (ret == 0) {
        // The flow flag stays 1 from capture until the inner scope ends, and it is reset to 0 on
        // every path that passed the size check.
        VxSetAlgFlow(1);
        ret = Capture(func);
      }
      VxBlocks work;
      if (ret == 0) {
        // w1 and w2 are sized by bytes, not kCallFrameBytes, and are only taken after a successful
        // capture.
        r.w1 = work.Take<uint8_t>(r.bytes);
        r.w2 = work.Take<uint8_t>(r.bytes);
        if (!work.ok()) {
          // They are nulled so that SpeedPass skips its comparisons.
          r.w1 = r.w2 = nullptr;
          r.speedPass = true;
          ret = r.Fail(-1, "veltrix-lib:%s...VxAlloc image buf error!, ret = %d\n");
        }
      }
      if (ret == 0) {
        if (records) VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s...Enroll start!\n", func);
        ret = PickAndEnroll(r);
      }
      // Only V7 reaches the speed pass, and only after a failure that requested it.
      if (!records && r.speedPass && ret != 0) ret = SpeedPass(r, ret);
      // V6 writes the trailer on every path that got its frames, failures included, passing the
      // low byte of enrollAreaThr.
      if (records)
        velt_SetValidImageIndexInfoBuf(static_cast<uint8_t>(gVeltConfigInfo->enrollAreaThr & 0xFFu),
                                       gVeltConfigInfo->imageQualityScore);
    }
  }
  VxSetAlgFlow(0);
  VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s...16.4..leave, ret = %d\n", func, ret);
  VxLogCostTime(func, "...total", t0);
  return ret;
}

}  // namespace

// V6 entry: keeps frame info records, pairs and the trailer, and never runs the speed pass.
int32_t velt_SlideEnroll_V6(uint16_t fingerId, uint8_t enrollIndex, uint8_t* out) {
  return SlidePick(fingerId, enrollIndex, out, true, "velt_SlideEnroll_V6");
}

// V7 entry: keeps no records; failures that request it get the speed pass over consecutive stored
// frames.
int32_t velt_SlideEnroll_V7(uint16_t fingerId, uint8_t enrollIndex, uint8_t* out) {
  return SlidePick(fingerId, enrollIndex, out, false, "velt_SlideEnroll_V7");
}
