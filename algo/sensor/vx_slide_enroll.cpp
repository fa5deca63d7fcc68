/*
 * Runs slide enrollment variants V1 to V5. Each checks that the library is ready and creates
 * sub-template records. It then either captures a slide run into the saved sensor-image list or
 * works on the frame already in slot 0, and gates, extracts and checks it before storing
 * sub-templates or collecting enroll images. CallFrames owns the per-call records and work buffer;
 * its destructor frees them and resets the algorithm flow flag on every return, so a record handed
 * to KeepSample must be nulled first. SlideStore serves V1 and V2, OneFrame with V3Steps or
 * V4Steps serves V3 and V4, and V5Steps continues V5 after its capture.
 */
#include "sensor/vx_slide_enroll.h"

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
#include "image/vx_log.h"
#include "match/vx_template_extract.h"
#include "quality/vx_preprocess.h"
#include "sensor/vx_frame_intake.h"
#include "sensor/vx_slide_steps.h"

namespace {

using namespace vxslide;

// The duplicate line shared by V1 to V4; V5 logs its own numbered line.
constexpr const char* kDupText = "veltrix-lib:%s...The finger already existence, enroll failed!, ret = %d\n";

// Everything a slide call owns, given back on every return.
struct CallFrames {
  // Set to nullptr once KeepSample has taken the record, so that the destructor does not destroy a
  // record it no longer owns.
  ST_SubTemplate* first = nullptr;
  ST_SubTemplate* last = nullptr;
  uint8_t* work = nullptr;
  // Runs on every return path, including early returns after VxSetAlgFlow(1), so the flow flag is
  // set back to 0 whichever step failed.
  ~CallFrames() {
    VxDestroySubTemplate(first);
    VxDestroySubTemplate(last);
    VxSafeFree(work);
    VxSetAlgFlow(0);
  }
  // One slot-sized buffer (VxSlotCopyBytes) for loading saved frames; callers turn a false result
  // into -1.
  bool TakeWork(const char* func) {
    work = VxSafeAlloc(static_cast<int32_t>(VxSlotCopyBytes()));
    if (work == nullptr) VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...VxAlloc image buf error!, ret = %d\n", func, -1);
    return work != nullptr;
  }
};

// A sub-template record; text: the line for none (func, -1).
ST_SubTemplate* CreateRecord(const char* func, const char* text) {
  ST_SubTemplate* sub = VxCreateSubTemplate();
  if (sub == nullptr) VX_LOG(VX_LOG_ERROR, text, func, -1);
  return sub;
}

// The pruning of the saved run; the number of frames left, or -1 when none is left. countText: the
// count line after the pruning (null: the usual one).
int32_t Prune(const char* func, const char* countText = nullptr) {
  // count receives the list's current index through the out parameter; both values are logged
  // before pruning for comparison.
  uint8_t count = 0;
  const uint8_t saved = velt_get_sensor_image_num(&count);
  VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s...get_img_num = %d, get_img_index = %d\n", func, saved, count);
  const int32_t n = VxPruneSlideRun(func, countText);
  // A count of 0 and a negative result both become -1, so callers see only a positive survivor
  // count or -1.
  if (n <= 0) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...NOT finger image, ret = %d\n", func, -1);
    return -1;
  }
  return n;
}

// V2's scan: frames that correlate with slot 3 (result exactly 1) are dropped; the count left.
int32_t DropFramesLikeSlot3(const char* func, uint32_t n, uint8_t* work) {
  const VeltConfigInfo& cfg = *gVeltConfigInfo;
  // Saved frames are numbered from 1; frames that fail to load are skipped. Invalid marks are only
  // set during the scan and deleted together afterwards, so the indexes stay stable while the loop
  // runs.
  for (uint32_t i = 1; i <= n; ++i) {
    if (!LoadSaved(static_cast<uint8_t>(i), work)) continue;
    if (VxCoverArea(Slot3(), work, static_cast<uint16_t>(cfg.rows), static_cast<uint16_t>(cfg.cols), 0,
                    cfg.slideScale) == 1) {
      VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s...5.1 image %d is invalid\n", func, static_cast<int32_t>(i));
      velt_set_sensor_image_invalid(static_cast<uint8_t>(i));
    }
  }
  velt_delete_invalid_sensor_image();
  // A result of 0 is returned as 0; SlideStore's n <= 0 check turns it into -1.
  const uint8_t left = SavedCount();
  if (left == 0) VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...NOT finger image, ret = %d\n", func, -1);
  return left;
}

// V1 and V2.
int32_t SlideStore(uint16_t fingerId, uint8_t enrollIndex, uint8_t* out, bool againstSlot3, const char* func) {
  if (!VxLibraryReady(func)) return -1;
  const VeltConfigInfo& cfg = *gVeltConfigInfo;
  const uint32_t t0 = VxGetTimeHook();
  const uint8_t remaining = Remaining(cfg.enrollMaxTpl, enrollIndex);
  VX_LOG(VX_LOG_INFO, "veltrix-lib:%s...enter, enroll_remain = %d\n", func, remaining);
  int32_t ret = -1;
  {
    // The block ends CallFrames' life before the cost time is logged, so records and the work
    // buffer are freed first.
    CallFrames call;
    call.first = CreateRecord(func, "veltrix-lib:%s...template_cur = NULL, ret = %d\n");
    if (call.first == nullptr) {
      // This early return skips the clear at the end of the block, so the saved list is emptied
      // here as well.
      velt_DestroyImage();
      return -1;
    }
    VxSetAlgFlow(1);
    ret = Capture(func);
    if (ret == 0 && !call.TakeWork(func)) ret = -1;
    // The chain keeps the first failure. Example: Capture returns -5, so n is -5, the later steps
    // are skipped and -5 is returned.
    int32_t n = ret == 0 ? Prune(func) : ret;
    if (ret == 0 && n > 0 && againstSlot3) n = DropFramesLikeSlot3(func, static_cast<uint32_t>(n), call.work);
    if (ret == 0 && n <= 0) ret = -1;
    if (ret == 0) {
      VX_LOG(VX_LOG_INFO,
             againstSlot3 ? "veltrix-lib:%s...6...value_num = %d\n" : "veltrix-lib:%s...4...value_num = %d\n", func, n);
      // Example: oneSlideEnrollMaxTpls 4 and remaining 2 give a budget of 2.
      const uint8_t budget = cfg.oneSlideEnrollMaxTpls < remaining ? cfg.oneSlideEnrollMaxTpls : remaining;
      const std::vector<uint8_t> chosen = EvenSelection(static_cast<uint32_t>(n), budget);
      VX_LOG(VX_LOG_INFO,
             againstSlot3 ? "veltrix-lib:%s...7...enroll_start_index = %d, enroll_image_num = %d\n"
                          : "veltrix-lib:%s...5...enroll_start_index = %d, enroll_image_num = %d\n",
             func, 1, static_cast<int32_t>(chosen.size()));
      const uint32_t bytes = VxSlotCopyBytes();
      uint8_t* slot0 = Slot0();
      int32_t stored = 0;
      uint8_t e = enrollIndex;
      // The duplicate check runs once, on the first frame whose extraction succeeds; a duplicate
      // ends the loop with stored 0, so ret keeps the duplicate code.
      bool checked = false;
      for (uint8_t index : chosen) {
        if (!LoadSaved(index, slot0)) continue;
        if (cfg.imageSaveEn == 1) {
          VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s...save %d image\n", func, index);
          velt_SaveRescanImage(slot0);
        }
        const int32_t ext = VxGetTemplate(slot0, call.first, nullptr);
        // A failed extraction leaves its code in ret and moves to the next index; a later store
        // sets ret back to 0.
        if (ext != 0) {
          ret = ExtractionResult(ext);
          VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...VxGetTemplate() = %d, error, ret = %d\n", func, ext, ret);
          continue;
        }
        if (!checked) {
          checked = true;
          const int32_t dup = DuplicateCheck(func, call.first, kDupText);
          if (dup != 0) {
            ret = dup;
            stored = 0;
            break;
          }
        }
        const int32_t put = VxEnrollByTemplate(call.first, static_cast<int16_t>(fingerId), e, out);
        if (put != 0) {
          // A failed store leaves e unchanged, so the next frame is tried at the same enroll
          // index.
          ret = -2;
          VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...fail to enroll! VxEnrollByTemplate() = %d, ret = %d\n", func, put,
                 ret);
          continue;
        }
        ret = 0;
        ++e;
        ++stored;
        // Each stored frame replaces slot 3, so V2's next call drops frames that correlate with
        // the last frame stored.
        if (againstSlot3) std::memcpy(Slot3(), slot0, bytes);
        VX_LOG(VX_LOG_INFO,
               "veltrix-lib:%s...img_index = %d, valid_enroll_cont = %d, enroll_index = %d, enroll_remain = %d\n", func,
               index, stored, e, remaining);
        // Stops once remaining sub-templates are stored, even if more indexes were chosen.
        if (stored >= remaining) break;
      }
      // A positive count replaces ret; with nothing stored, ret keeps the last failure code.
      if (stored > 0) ret = stored;
    }
    velt_DestroyImage();
  }
  VxLogCostTime(func, "...total", t0);
  return ret;
}

// The quality and area gates of the one-frame variants, on slot 0's measure; 0 or the result.
int32_t PressGates(const char* func, const FpSensorImageInfo& info, uint8_t* nonFingerFrame) {
  const VeltConfigInfo& cfg = *gVeltConfigInfo;
  // The non-finger test runs first and only when enrollNonFingerDetect is 1. The first failing
  // gate wins: -5, then quality -3, then area -4. Example: quality 40 against a threshold of 50
  // gives -3.
  if (cfg.enrollNonFingerDetect == 1) {
    const int32_t nf = velt_EnrollNonFingerPredict(nonFingerFrame);
    if (nf != 0) {
      VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...NOT finger image, value = %d, ret = %d\n", func, nf, -5);
      return -5;
    }
  }
  VX_LOG(VX_LOG_INFO, "veltrix-lib:%s...image quality = %d ,threshold = %d\n", func, info.quality,
         cfg.imageQualityScore);
  if (info.quality < cfg.imageQualityScore) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...poor image quality(= %d),threshold = %d, error, ret = %d\n", func,
           info.quality, cfg.imageQualityScore, -3);
    return -3;
  }
  VX_LOG(VX_LOG_INFO, "veltrix-lib:%s...image area = %d ,threshold = %d\n", func, info.area, cfg.enrollAreaThr);
  if (info.area < cfg.enrollAreaThr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...image area is too small(= %d),threshold = %d, error, ret = %d\n", func,
           info.area, cfg.enrollAreaThr, -4);
    return -4;
  }
  return 0;
}

// Slot 0's quality record; -5 when it cannot be measured.
int32_t MeasureSlot0(const char* func, FpSensorImageInfo* info) {
  // A missing slot 0 is treated like a failed measurement.
  const int32_t q = Slot0() != nullptr ? VxGetImageQuality(Slot0(), info) : -1;
  if (q < 0) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...VxGetImageQuality error, ret = %d\n", func, -5);
    return -5;
  }
  return 0;
}

int32_t StoreOne(const char* func, ST_SubTemplate* sub, uint16_t fingerId, uint8_t enrollIndex, uint8_t* out) {
  const int32_t put = VxEnrollByTemplate(sub, static_cast<int16_t>(fingerId), enrollIndex, out);
  if (put != 0) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...fail to enroll! VxEnrollByTemplate() = %d, ret = %d\n", func, put, -2);
    return -2;
  }
  VX_LOG(VX_LOG_INFO, "veltrix-lib:%s...enroll success!, ret = %d\n", func, 0);
  return 0;
}

int32_t V3Steps(const char* func, CallFrames& call, uint16_t fingerId, uint8_t enrollIndex, uint8_t* out) {
  const VeltConfigInfo& cfg = *gVeltConfigInfo;
  const uint32_t bytes = VxSlotCopyBytes();
  // V3 reads no sensor itself; it works on the frame already in slot 0, logged as a capture with
  // result 0.
  VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s...GetFpImage ret = %d\n", func, 0);
  if (cfg.imageSaveEn == 1) {
    VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s...save %d image\n", func, enrollIndex);
    velt_SaveRescanImage(Slot0());
  }
  FpSensorImageInfo info{};
  if (MeasureSlot0(func, &info) != 0) return -5;
  // The gates and extraction work on a copy in slot 3, so slot 0 still holds the untouched frame
  // for slot 5 when the tips check refuses.
  std::memcpy(Slot3(), Slot0(), bytes);
  if (const int32_t gate = PressGates(func, info, Slot3()); gate != 0) return gate;
  const int32_t ext = VxGetTemplate(Slot3(), call.first, nullptr);
  // The slot 3 frame is copied to g_fpImageBufAfterSpa even when the extraction failed.
  std::memcpy(g_fp_image_buf->g_fpImageBufAfterSpa, Slot3(), bytes);
  if (ext != 0) {
    const int32_t ret = ExtractionResult(ext);
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...VxGetTemplate() = %d, error, ret = %d\n", func, ext, ret);
    return ret;
  }
  // The tips check runs before the duplicate check, so a frame that needs moving returns -6
  // without a duplicate search.
  if (const int32_t tips = TipsCheck(call.first, fingerId, enrollIndex); tips != 0) {
    std::memcpy(Slot5(), Slot0(), bytes);
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...should move a little! VxEnrollTipsTemplate() = %d, ret = %d\n", func, tips,
           -6);
    return -6;
  }
  if (const int32_t dup = DuplicateCheck(func, call.first, kDupText); dup != 0) return dup;
  return StoreOne(func, call.first, fingerId, enrollIndex, out);
}

int32_t V4Steps(const char* func, CallFrames& call, uint8_t enrollIndex) {
  const VeltConfigInfo& cfg = *gVeltConfigInfo;
  const uint32_t bytes = VxSlotCopyBytes();
  VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s...GetFpImage ret = %d\n", func, 0);
  // Slot 3 keeps the frame as it was before the gates and extraction; it is copied to slot 5 when
  // the movement test refuses.
  std::memcpy(Slot3(), Slot0(), bytes);
  if (cfg.imageSaveEn == 1) {
    VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s...save %d image\n", func, enrollIndex);
    velt_SaveRescanImage(Slot0());
  }
  FpSensorImageInfo info{};
  if (MeasureSlot0(func, &info) != 0) return -5;
  if (const int32_t gate = PressGates(func, info, Slot0()); gate != 0) return gate;
  const int32_t ext = VxGetTemplateBasic(Slot0(), call.first);
  if (ext != 0) {
    const int32_t ret = ExtractionResult(ext);
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...VxGetTemplate() = %d, error, ret = %d\n", func, ext, ret);
    return ret;
  }
  // Runs only with tips mode on and a kept sample, so the first frame of a session always passes;
  // a result of 0 from VxIsGetRequiredImage means the finger should move (-6).
  if (cfg.enrollmentTipsEn != 0 && gKeptSampleTemplate != nullptr &&
      VxIsGetRequiredImage(gKeptSampleTemplate, call.first, cfg.slideEnrollArealapThr) == 0) {
    std::memcpy(Slot5(), Slot3(), bytes);
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...should move a little! thr = %d, ret = %d\n", func, cfg.slideEnrollArealapThr,
           -6);
    return -6;
  }
  if (const int32_t dup = DuplicateCheck(func, call.first, kDupText); dup != 0) return dup;
  // KeepSample takes the record, so the pointer is nulled before the destructor runs.
  KeepSample(call.first);
  call.first = nullptr;
  VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s...save tpl\n", func);
  velt_SaveEnrollImage(Slot0());
  VX_LOG(VX_LOG_INFO, "veltrix-lib:%s...save %d enroll image\n", func, enrollIndex);
  return 0;
}

// V3 and V4: one frame from slot 0.
int32_t OneFrame(uint16_t fingerId, uint8_t enrollIndex, uint8_t* out, bool collect, const char* func) {
  if (!VxLibraryReady(func)) return -1;
  VX_LOG(VX_LOG_TRACE, "veltrix-lib:%s...enter\n", func);
  CallFrames call;
  call.first = CreateRecord(func, "veltrix-lib:%s...template_cur = NULL, ret = %d\n");
  if (call.first == nullptr) return -1;
  VxSetAlgFlow(1);
  // V4 never uses fingerId or out; it stores no sub-template and only collects the enroll image.
  return collect ? V4Steps(func, call, enrollIndex) : V3Steps(func, call, fingerId, enrollIndex, out);
}

// V5 after the capture and pruning of n frames.
int32_t V5Steps(const char* func, CallFrames& call, uint32_t n, uint8_t enrollIndex, uint8_t remaining) {
  const VeltConfigInfo& cfg = *gVeltConfigInfo;
  const uint32_t bytes = VxSlotCopyBytes();
  const bool save = cfg.imageSaveEn == 1;
  // Saves a frame to the rescan list only when imageSaveEn is 1, numbered by the caller's index.
  auto rescan = [&](uint8_t number, const uint8_t* frame) {
    if (!save) return;
    VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s...save %d image\n", func, number);
    velt_SaveRescanImage(frame);
  };
  // The caller guarantees n >= 1, so survivor 1 always exists here.
  LoadSaved(1, call.work);
  int32_t ext = VxGetTemplateBasic(call.work, call.first);
  if (ext != 0) return ExtractionResult(ext);
  VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s..5..get first tpl\n", func);
  if (cfg.enrollmentTipsEn != 0 && gKeptSampleTemplate != nullptr &&
      VxIsGetRequiredImage(gKeptSampleTemplate, call.first, cfg.slideEnrollArealapThr) == 0) {
    std::memcpy(Slot5(), call.work, bytes);
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s..6.should move a little! thr = %d, ret = %d\n", func,
           cfg.slideEnrollArealapThr, -6);
    return -6;
  }
  if (const int32_t dup = DuplicateCheck(func, call.first,
                                         "veltrix-lib:%s..7.The finger already existence, enroll failed!, ret = %d\n");
      dup != 0)
    return dup;
  if (n == 1) {
    LoadSaved(1, call.work);  // the frame itself, not what the extraction left of it
    velt_SaveEnrollImage(call.work);
    KeepSample(call.first);
    call.first = nullptr;
    // A single survivor is collected as a progress step. Example: remaining 5 gives 2, and
    // remaining 1 gives 1.
    const int32_t ret = remaining >= 2 ? 2 : 1;
    VX_LOG(VX_LOG_INFO, "veltrix-lib:%s..8.normall enroll, enroll cnt = %d\n", func, ret);
    rescan(enrollIndex, call.work);
    return ret;
  }
  LoadSaved(static_cast<uint8_t>(n), call.work);
  ext = VxGetTemplateBasic(call.work, call.last);
  if (ext != 0) return ExtractionResult(ext);
  VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s..9..get last tpl\n", func);
  int32_t ret;
  // Enough overlap between the first and last survivors means a slow slide; only the last survivor
  // is collected, with result 1.
  if (VxIsGetRequiredImage(call.first, call.last, cfg.slideEnrollSpeedThr) == 0) {
    LoadSaved(static_cast<uint8_t>(n), call.work);
    velt_SaveEnrollImage(call.work);
    VX_LOG(VX_LOG_INFO, "veltrix-lib:%s.10..speed < thr, slide_enroll_cont = %d, save %d enroll image\n", func, 1,
           enrollIndex);
    rescan(enrollIndex, call.work);
    ret = 1;
  } else if (cfg.fastSlideAccept == 0) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s..11.speed > thr, move too fast! ret = %d\n", func, -8);
    return -8;
  } else {
    VX_LOG(VX_LOG_INFO, "veltrix-lib:%s...get_img_num = %d, enroll_remain = %d\n", func, static_cast<int32_t>(n),
           remaining);
    float step = 0.0f;
    // Example: 10 survivors and 3 remaining choose up to 3 frames. The result is the number
    // actually loaded and collected, and e numbers only the rescan saves.
    const std::vector<uint8_t> chosen = EvenSelection(n, remaining, &step);
    VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s...image_space = %f\n", func, static_cast<double>(step));
    int32_t c = 0;
    uint8_t e = enrollIndex;
    for (uint8_t index : chosen) {
      if (!LoadSaved(index, call.work)) continue;
      velt_SaveEnrollImage(call.work);
      ++c;
      ++e;
      VX_LOG(VX_LOG_INFO, "veltrix-lib:%s...speed > thr, enroll_cont = %d, save %d enroll image\n", func, c, index);
      rescan(e, call.work);
    }
    ret = c;
  }
  // The last survivor's template becomes the kept sample on both collecting paths; the first is
  // freed by the destructor.
  KeepSample(call.last);
  call.last = nullptr;
  VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s...save tpl\n", func);
  return ret;
}

}  // namespace

int32_t velt_SlideEnroll_V1(uint16_t fingerId, uint8_t enrollIndex, uint8_t* out) {
  return SlideStore(fingerId, enrollIndex, out, false, "velt_SlideEnroll_V1");
}

int32_t velt_SlideEnroll_V2(uint16_t fingerId, uint8_t enrollIndex, uint8_t* out) {
  return SlideStore(fingerId, enrollIndex, out, true, "velt_SlideEnroll_V2");
}

int32_t velt_SlideEnroll_V3(uint16_t fingerId, uint8_t enrollIndex, uint8_t* out) {
  return OneFrame(fingerId, enrollIndex, out, false, "velt_SlideEnroll_V3");
}

int32_t velt_SlideEnroll_V4(uint16_t fingerId, uint8_t enrollIndex, uint8_t* out) {
  return OneFrame(fingerId, enrollIndex, out, true, "velt_SlideEnroll_V4");
}

// fingerId and out are unused; V5 only collects enroll images and keeps a sample.
int32_t velt_SlideEnroll_V5(uint16_t /*fingerId*/, uint8_t enrollIndex, uint8_t* /*out*/) {
  static constexpr const char* kFunc = "velt_SlideEnroll_V5";
  if (!VxLibraryReady(kFunc)) return -1;
  const uint32_t t0 = VxGetTimeHook();
  const uint8_t remaining = Remaining(gVeltConfigInfo->enrollMaxTpl, enrollIndex);
  int32_t ret;
  uint32_t n = 0;
  {
    CallFrames call;
    call.first = CreateRecord(kFunc, "veltrix-lib:%s...template_fist = NULL, ret = %d\n");
    // Returns before the capture free any record already created through CallFrames.
    if (call.first == nullptr) return -1;
    call.last = CreateRecord(kFunc, "veltrix-lib:%s...template_end = NULL, ret = %d\n");
    if (call.last == nullptr) return -1;
    VxSetAlgFlow(1);
    ret = Capture(kFunc);
    if (ret == 0 && !call.TakeWork(kFunc)) ret = -1;
    if (ret == 0) {
      VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s...Enroll start!\n", kFunc);
      const int32_t left = Prune(kFunc, "veltrix-lib:%s..4..get_img_num = %d, get_img_index = %d\n");
      if (left <= 0) {
        ret = -1;
      } else {
        n = static_cast<uint32_t>(left);
        ret = V5Steps(kFunc, call, n, enrollIndex, remaining);
      }
    }
    // For -6, -7 or -8 with image saving on, every survivor 1..n goes to the rescan list. n stays
    // 0 when the capture or pruning failed, so nothing is saved then.
    if ((ret == -6 || ret == -7 || ret == -8) && gVeltConfigInfo->imageSaveEn == 1 && call.work != nullptr) {
      for (uint32_t i = 1; i <= n; ++i) {
        if (!LoadSaved(static_cast<uint8_t>(i), call.work)) continue;
        VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s...save %d image\n", kFunc, static_cast<int32_t>(i));
        velt_SaveRescanImage(call.work);
      }
    }
  }
  VxLogCostTime(kFunc, "...total", t0);
  return ret;
}
