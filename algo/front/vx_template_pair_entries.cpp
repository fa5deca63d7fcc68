/*
 * Entry points that work on one raw frame or one serialised sub-template. They enrol a frame or a
 * stored sample, extract and serialise a frame's template, identify a stored sample against the
 * enrolled fingers, and match two stored samples. Serialised inputs are read through
 * VxInitSubTplData into a scratch record that is destroyed when its holder leaves scope, and
 * outputs are written through VxGetSubTplData. Frame entries copy the frame into the shared image
 * buffers and measure its quality, then apply thresholds and non-finger checks before extracting.
 * Most entries set an algorithm flow (1 enrol, 2 identify or verify) and return it to 0 on the way
 * out.
 */
#include "front/vx_template_pair_entries.h"

#include <cstring>

#include "front/vx_config.h"
#include "front/vx_enroll_image.h"
#include "front/vx_enroll_results.h"
#include "front/vx_enroll_template.h"
#include "front/vx_front_matcher.h"
#include "front/vx_identify_image.h"
#include "front/vx_quality_entries.h"
#include "state/vx_front_state.h"
#include "front/vx_image_list.h"
#include "front/vx_resources.h"
#include "match/vx_sub_template.h"
#include "front/vx_template_data.h"
#include "front/vx_enroll_tips.h"
#include "front/vx_template_update.h"
#include "image/vx_alloc.h"
#include "image/vx_log.h"
#include "quality/vx_bad_pix.h"
#include "match/vx_pose.h"
#include "match/vx_verify_two_template.h"
#include "net/vx_net.h"
#include "state/vx_quality_cfg.h"

namespace {

// Call tag set around the reverse match in VerifyTwo and put back to 0 right after it.
constexpr uint8_t kReverseTag = 1;

// Clears the last net, no-finger and fake-finger rates at the start of the test-enrol and identify
// entries.
void ResetRates() { gLastNetRate = gVeltNoneFingerRate = gVeltFakeFingerRate = 0.0f; }

// A record loaded from size bytes of serialised data; null when it does not load.
struct LoadedSubTemplate {
  // Created on construction and destroyed with the holder, so every return from an entry releases
  // it; sub is null when creation failed.
  ST_SubTemplate* sub = VxCreateSubTemplate();
  ~LoadedSubTemplate() { VxDestroySubTemplate(sub); }
  bool Load(uint16_t size, const uint8_t* data) {
    uint32_t offset = 0;
    // size bounds the entry, which is read from offset 0; any nonzero code from VxInitSubTplData
    // counts as not loaded.
    return sub != nullptr && data != nullptr && VxInitSubTplData(size, data, &offset, sub) == 0;
  }
};

// Writes sub's serialised form into data and its length into *size.
int32_t Serialise(const char* name, const ST_SubTemplate* sub, uint32_t* size, uint8_t* data) {
  // -3 when VxGetSubTplData refuses the record; *size is then left as it was.
  uint32_t offset = 0;
  if (VxGetSubTplData(data, &offset, sub) != 0) return -3;
  *size = offset;
  VX_LOG(VX_LOG_INFO, "veltrix-lib:%s...tpl size = %d\n", name, offset);
  return 0;
}

// Loads both records and matches sample against template. When the score is positive but under
// threshold, it matches the other way round and keeps the better score, taking the pose from
// VxInverseHMatrix of the swapped match. Returns 0 at or above threshold, -2 below it, -1 for bad
// input or no record, and -3 or -4 for an unloadable sample or template.
int32_t VerifyTwo(const char* name, uint16_t sampleSize, uint8_t* sample, uint16_t templateSize, uint8_t* tmpl,
                  int64_t threshold, float* pose, uint32_t* overlapArea, uint32_t* score) {
  if (sample == nullptr || tmpl == nullptr || pose == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...input error, ret = %d\n", name, -1);
    return -1;
  }
  if (!VxLibraryReady(name)) return -1;
  VxSetAlgFlow(2);
  gVeltTemplateInputFlag = 1;
  // Outputs are zeroed first, so any failure reports 0 in them.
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
    VxSetMatchCallTag(0);
    s = VxVerifyTwoTemplate(a.sub, b.sub, &h, 1, 1);
    // Only 0 < s < threshold triggers the reverse match. With threshold 50 and s 30, a reverse
    // score of 45 replaces s but still fails; a reverse score of 60 would pass.
    if (s > 0 && s < threshold) {
      ST_HMatrix swapped{};
      VxSetMatchCallTag(kReverseTag);
      const int32_t s2 = VxVerifyTwoTemplate(b.sub, a.sub, &swapped, 1, 1);
      VxSetMatchCallTag(0);
      if (s2 > s) {
        VxInverseHMatrix(&h, &swapped);
        s = s2;
      }
    }
    // pose receives the raw bytes of h, so the caller's float buffer must hold sizeof(ST_HMatrix)
    // bytes.
    std::memcpy(pose, &h, sizeof h);
    uint32_t overlap = 0;
    const uint32_t pixels = VxCfgImageCols() * VxCfgImageRows();
    // Overlap as a truncated percentage of the frame's pixels: 2500 overlapping pixels of a 100 x
    // 100 frame give 250000 / 10000 = 25.
    if (s > 0 && pixels != 0) overlap = VxRoundedOverlapCount(&h) * 100u / pixels;
    if (overlapArea != nullptr) *overlapArea = overlap;
    if (score != nullptr) *score = static_cast<uint32_t>(s);
    // A score equal to threshold passes; a negative score always fails.
    ret = (s < 0 || s < threshold) ? -2 : 0;
    // Without a score pointer, as with velt_VerifyTwoTemplate, the logs leave the score out.
    if (score == nullptr) {
      if (ret != 0) {
        VX_LOG(VX_LOG_INFO,
               "veltrix-lib:%s...identify fail! VxVerifyTwoTemplate() = %d, error, ret = %d, overlapArea = %d\n", name,
               s, ret, overlap);
      } else {
        VX_LOG(VX_LOG_INFO, "veltrix-lib:%s...identify success!, ret = %d, overlapArea = %d\n", name, ret, overlap);
      }
    } else if (ret != 0) {
      VX_LOG(
          VX_LOG_INFO,
          "veltrix-lib:%s...identify fail! VxVerifyTwoTemplate() = %d, error, ret = %d, score = %d, overlapArea = %d\n",
          name, s, ret, s, overlap);
    } else {
      VX_LOG(VX_LOG_INFO, "veltrix-lib:%s...identify success!, ret = %d, score = %d, overlapArea = %d\n", name, ret, s,
             overlap);
    }
  }
  VxSetAlgFlow(0);
  return ret;
}

// Size of the scratch frame allocated by velt_GetFpImageAndTpl; FrameAndTemplate reads cols x rows
// bytes from it, so the configured frame must not exceed this.
constexpr int32_t kFrameBufferBytes = 25600;

// Tips, then the duplicate check, on a sample to be stored at (fingerId, enrollIndex): 0 to go on.
int32_t TipsThenDuplicate(const char* name, const ST_SubTemplate* sample, uint16_t fingerId, uint16_t enrollIndex) {
  const VeltConfigInfo& cfg = *gVeltConfigInfo;
  if (cfg.enrollmentTipsEn != 0) {
    const int32_t r = VxEnrollTipsTemplate(cfg.enrollmentTipsEn, sample, fingerId, enrollIndex, cfg.tipsMinArea,
                                           cfg.tipsMaxArea, 0, cfg.tipsAngle);
    if (r != 0) {
      VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...should move a little! VxEnrollTipsTemplate() = %d, ret = %d\n", name, r,
             -6);
      return -6;
    }
  }
  if (cfg.duplicateCheckEn == 1) {
    // found and update receive the matcher's results but are not used; only its return decides.
    uint16_t found = 255, update = 0;
    ST_HMatrix pose{};
    const int32_t r = VxFrontMatcher().verifyByTemplate(sample, &found, &update, &pose, cfg.verifyQuicklyEn);
    if (r == 0) {
      VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...The finger(%d) already existence, enroll failed!, ret = %d\n", name,
             static_cast<int32_t>(fingerId), -7);
      return -7;
    }
    if (r == -1) VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s...The finger is new, not existence!\n", name);
  }
  return 0;
}

// The store: 0 stored, else -2 (logged).
int32_t Store(const char* name, const ST_SubTemplate* sample, uint16_t fingerId, uint16_t enrollIndex) {
  uint8_t out = 0;
  // The ids are narrowed to int16 and the output byte is ignored.
  const int32_t e = VxEnrollByTemplate(sample, static_cast<int16_t>(fingerId), static_cast<int16_t>(enrollIndex), &out);
  if (e != 0) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...fail to enroll! VxEnrollByTemplate() = %d, ret = %d\n", name, e, -2);
    return -2;
  }
  VX_LOG(VX_LOG_INFO, "veltrix-lib:%s...enroll success!, ret = %d, enroll_index = %d\n", name, 0,
         static_cast<int32_t>(enrollIndex));
  return 0;
}

// The gates of the frame entries after the quality step: 0, -3 or -4 (logged).
int32_t Thresholds(const char* name, const FpSensorImageInfo& q, uint32_t qT, uint32_t aT) {
  VX_LOG(VX_LOG_INFO, "veltrix-lib:%s...image quality = %d (thr = %d), area = %d (thr = %d)\n", name, q.quality, qT,
         q.area, aT);
  // Quality is tested before area, so a frame failing both reports -3.
  if (q.quality < qT) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...poor image quality(= %d),threshold = %d, error, ret = %d\n", name, q.quality,
           qT, -3);
    return -3;
  }
  if (q.area < aT) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...image area is too small(= %d),threshold = %d, error, ret = %d\n", name,
           q.area, aT, -4);
    return -4;
  }
  return 0;
}

// The quality step of a frame entry on slot 0 (copied to slot 3): 0, or -5 (logged) when the
// measure failed or found no finger.
int32_t MeasureFrame(const char* name, FpSensorImageInfo* q) {
  VxFpImageBuf& buf = *g_fp_image_buf;
  const int32_t r = VxFrameQuality(name, buf.g_fpImageBuf, q);
  // The copy to the algorithm buffer happens even when the measure fails, so extraction later
  // reads the frame just measured.
  std::memcpy(buf.g_fpImageBufAlg, buf.g_fpImageBuf, buf.size);
  // A zero area or zero quality counts as no finger, just as a negative result does.
  if (r < 0 || q->area == 0 || q->quality == 0) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...VxGetImageQuality error, NOT finger image, ret = %d\n", name, -5);
    return -5;
  }
  return 0;
}

// Any nonzero predictor value refuses the frame with -5.
int32_t NonFinger(const char* name, int32_t value) {
  if (value == 0) return 0;
  VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...NOT finger image, value = %d, ret = %d\n", name, value, -5);
  return -5;
}

// Enrols one raw frame as sample gVeltEnrollIndex of finger 0. Bad-pixel repair when configured,
// non-finger check, quality gates, extraction, then tips and duplicate checks and the store. Codes
// come from each step.
int32_t EnrollTestFrame(uint8_t* image) {
  static constexpr const char* kEntry = "velt_Enroll_frr_far";
  const VeltConfigInfo& cfg = *gVeltConfigInfo;
  VxFpImageBuf& buf = *g_fp_image_buf;
  std::memcpy(buf.g_fpImageBuf, image, buf.size);
  // Repair runs on slot 0 before the copy to the algorithm buffer, so both hold the repaired
  // frame.
  if (cfg.badPixBitRef == 2) {
    const int32_t r = VxBadPixRepair(buf.g_fpImageBuf, static_cast<uint16_t>(VxCfgImageCols()),
                                     static_cast<uint16_t>(VxCfgImageRows()));
    if (r != 0) {
      VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxBadPixRepair() = %d...error, ret = %d\n", r, -2);
      return -2;
    }
  }
  std::memcpy(buf.g_fpImageBufAlg, buf.g_fpImageBuf, buf.size);
  VxSetAlgFlow(1);
  if (cfg.enrollNonFingerDetect == 1) {
    if (const int32_t refused = NonFinger(kEntry, velt_EnrollNonFingerPredict(buf.g_fpImageBuf)); refused != 0)
      return refused;
  }
  FpSensorImageInfo q{};
  if (const int32_t refused = MeasureFrame(kEntry, &q); refused != 0) return refused;
  if (const int32_t refused = Thresholds(kEntry, q, cfg.imageQualityScore, cfg.enrollAreaThr); refused != 0)
    return refused;
  ST_SubTemplate* sample = VxCreateSubTemplate();
  if (sample == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...template_cur = NULL, ret = %d\n", kEntry, -1);
    return -1;
  }
  if (const int32_t r = VxFrontMatcher().getTemplate(buf.g_fpImageBufAlg, sample, &q); r != 0) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...VxGetTemplate() = %d, error, ret = %d\n", kEntry, r, r);
    VxDestroySubTemplate(sample);
    return r;
  }
  // The extracted sample is kept for the sensor-driven flows.
  VxReleaseKeptSample();
  // From here sample is never destroyed by this function; it stays as gKeptSampleTemplate even
  // when a later check refuses it.
  gKeptSampleTemplate = sample;
  const int32_t checked = TipsThenDuplicate(kEntry, sample, 0, gVeltEnrollIndex);
  // Only a tips refusal keeps the frame in the force-enrol buffer; a duplicate refusal keeps
  // nothing.
  if (checked == -6) std::memcpy(buf.g_forceEnrollBuf, buf.g_fpImageBuf, buf.size);
  if (checked != 0) return checked;
  if (Store(kEntry, sample, 0, gVeltEnrollIndex) != 0) return -2;
  // The index advances only after a successful store.
  ++gVeltEnrollIndex;
  return 0;
}

// Mode 0 uses the enrol thresholds and flow 1, mode 1 the verify thresholds and flow 2. Any other
// mode leaves both thresholds 0 and the flow unchanged, and runs no non-finger check.
int32_t FrameAndTemplate(uint8_t mode, uint8_t* imageOut, uint32_t* tplSize, uint8_t* tplData, ST_SubTemplate* sub,
                         uint8_t* frame) {
  static constexpr const char* kEntry = "velt_GetFpImageAndTpl";
  const VeltConfigInfo& cfg = *gVeltConfigInfo;
  uint32_t qT = 0, aT = 0;
  if (mode == 0) {
    qT = cfg.imageQualityScore, aT = cfg.enrollAreaThr;
    VxSetAlgFlow(1);
  } else if (mode == 1) {
    qT = cfg.verifyQualityScore, aT = cfg.verifyAreaThr;
    VxSetAlgFlow(2);
  }
  VxFpImageBuf& buf = *g_fp_image_buf;
  const size_t bytes = static_cast<size_t>(VxCfgImageCols()) * VxCfgImageRows();
  std::memcpy(buf.g_fpImageBuf, frame, bytes);
  FpSensorImageInfo q{};
  if (const int32_t refused = MeasureFrame(kEntry, &q); refused != 0) return refused;
  if (const int32_t refused = Thresholds(kEntry, q, qT, aT); refused != 0) return refused;
  // Here the non-finger checks run after the quality gates, whereas EnrollTestFrame runs its check
  // before measuring.
  if (mode == 0 && cfg.enrollNonFingerDetect == 1) {
    if (const int32_t refused = NonFinger(kEntry, velt_EnrollNonFingerPredict(buf.g_fpImageBuf)); refused != 0)
      return refused;
  }
  if (mode == 1 && cfg.identifyNonFingerDetect == 1) {
    if (const int32_t refused = NonFinger(kEntry, velt_IdentifyNonFingerPredict(buf.g_fpImageBuf)); refused != 0)
      return refused;
  }
  // imageOut is written only after every check passed, and stays written even if extraction then
  // fails.
  std::memcpy(imageOut, frame, bytes);
  if (const int32_t r = VxFrontMatcher().getTemplate(buf.g_fpImageBuf, sub, &q); r != 0) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...VxGetTemplate() = %d, error, ret = %d\n", kEntry, r, r);
    return r;
  }
  return Serialise(kEntry, sub, tplSize, tplData);
}

}  // namespace

// Discards any rescan image and the rates before the pointer check; the flow returns to 0 on every
// path past the ready check.
int32_t velt_Enroll_frr_far(uint8_t* image) {
  velt_DestroyRescanImage();
  ResetRates();
  if (image == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...input error, ret = %d\n", "velt_Enroll_frr_far", -1);
    return -1;
  }
  if (!VxLibraryReady("velt_Enroll_frr_far")) return -1;
  const int32_t ret = EnrollTestFrame(image);
  VxSetAlgFlow(0);
  return ret;
}

// Enrols a serialised sample at (fingerId, enrollIndex) after the tips and duplicate checks. -1
// for null data, no record or an unloadable sample, else the code of TipsThenDuplicate or Store.
// gVeltEnrollIndex is not touched.
int32_t velt_EnrollFrrFarByTpl(uint16_t fingerId, uint16_t enrollIndex, uint8_t* tplData, uint16_t tplSize) {
  static constexpr const char* kEntry = "velt_EnrollFrrFarByTpl";
  ResetRates();
  velt_DestroyRescanImage();
  if (tplData == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...input error, ret = %d\n", kEntry, -1);
    return -1;
  }
  if (!VxLibraryReady(kEntry)) return -1;
  VxSetAlgFlow(1);
  int32_t ret = -1;
  LoadedSubTemplate t;
  if (t.sub == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...template_cur = NULL, ret = %d\n", kEntry, -1);
  } else if (t.Load(tplSize, tplData)) {
    VX_LOG(VX_LOG_INFO, "veltrix-lib:%s...tplSize = 0x%x\n", kEntry, tplSize);
    gVeltTemplateInputFlag = 1;
    ret = TipsThenDuplicate(kEntry, t.sub, fingerId, enrollIndex);
    if (ret == 0) ret = Store(kEntry, t.sub, fingerId, enrollIndex);
  }
  VxSetAlgFlow(0);
  return ret;
}

// Extracts and serialises the template of one frame, mode 0 for enrol and 1 for verify. The
// scratch record and frame buffer are freed on every path past their creation.
int32_t velt_GetFpImageAndTpl(uint8_t mode, uint8_t* imageOut, uint32_t* tplSize, uint8_t* tplData) {
  static constexpr const char* kEntry = "velt_GetFpImageAndTpl";
  velt_DestroyRescanImage();
  if (imageOut == nullptr || tplSize == nullptr || tplData == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...input error, ret = %d\n", kEntry, -1);
    return -1;
  }
  if (!VxLibraryReady(kEntry)) return -1;
  ST_SubTemplate* sub = VxCreateSubTemplate();
  if (sub == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...template_cur = NULL, ret = %d\n", kEntry, -1);
    return -1;
  }
  gVeltTemplateInputFlag = 1;
  uint8_t* frame = VxSafeAlloc(kFrameBufferBytes);
  int32_t ret = -1;
  if (frame == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...image buffer = NULL, ret = %d\n", kEntry, -1);
  } else {
    ret = FrameAndTemplate(mode, imageOut, tplSize, tplData, sub, frame);
  }
  VxSafeFree(frame);
  VxDestroySubTemplate(sub);
  VxSetAlgFlow(0);
  return ret;
}

// Identifies a serialised sample against the enrolled fingers: 0 matched, -2 not matched, -1 bad
// input or an unloadable sample. *fingerId and *updated start at 255 and 0 and take the matcher's
// values only when the sample loaded.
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
  VxSetAlgFlow(2);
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
    // The quick flag is always 1 here, whereas the duplicate check uses the configured one.
    const int32_t v = VxFrontMatcher().verifyByTemplate(t.sub, &fid, &update, &pose, 1);
    ret = v == 0 ? 0 : -2;
    if (ret == 0) {
      VX_LOG(VX_LOG_INFO, "veltrix-lib:%s...identify success!, ret = %d\n", kEntry, ret);
    } else {
      VX_LOG(VX_LOG_INFO, "veltrix-lib:%s...identify fail! VxVerifyByTemplate() = %d, error, ret = %d\n", kEntry, v,
             ret);
    }
    *fingerId = static_cast<uint8_t>(fid);
    *updated = static_cast<uint8_t>(update);
  }
  VxSetAlgFlow(0);
  return ret;
}

int32_t velt_VerifyTwoTemplate(uint16_t sampleSize, uint8_t* sample, uint16_t templateSize, uint8_t* tmpl,
                               int32_t threshold, float* pose, uint32_t* overlapArea) {
  // No score pointer; the int32 threshold widens to int64 inside VerifyTwo.
  return VerifyTwo("velt_VerifyTwoTemplate", sampleSize, sample, templateSize, tmpl, threshold, pose, overlapArea,
                   nullptr);
}

int32_t velt_VerifyTwoTemplate_v2(uint16_t sampleSize, uint8_t* sample, uint16_t templateSize, uint8_t* tmpl,
                                  uint32_t threshold, float* pose, uint32_t* overlapArea, uint32_t* score) {
  // A local score keeps the score form of the logs when the caller passes none. A uint32 threshold
  // above INT32_MAX stays positive in the int64 comparison, so every score fails.
  uint32_t unused = 0;
  return VerifyTwo("velt_VerifyTwoTemplate_v2", sampleSize, sample, templateSize, tmpl, threshold, pose, overlapArea,
                   score != nullptr ? score : &unused);
}

// Extracts a template straight from image with no quality or non-finger checks and serialises it.
// *tplSize is 0 on any failure after the pointer check, and the flow is set to 0 on the way out.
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
  } else if (const int32_t r = VxFrontMatcher().getTemplate(image, sub, nullptr); r != 0) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...VxGetTemplate() = %d, error, ret = %d\n", kEntry, r, -3);
    ret = -3;
  } else {
    ret = Serialise(kEntry, sub, tplSize, tplData);
  }
  VxDestroySubTemplate(sub);
  VxSetAlgFlow(0);
  return ret;
}

// Serialises gTemplateBackup: -2 when it is null, -3 when it cannot be written. There is no ready
// check and no flow change.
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
