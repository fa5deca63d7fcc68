// The operation table over the algorithm library. Finger slot 0 is the only one used.
#include "engine_adapter/algo_bridge.h"

#include <cstdlib>
#include <cstring>

#include "src/adapter_log.h"
#include "veltalgo.h"

// Defined with the configuration code; new_algo_velt installs it as the table's algo_init.
int algo_velt_init(algo_interface* self, engine_config* config, const uint8_t* size);  // algo_config.cpp

namespace {

// There is a single static buffer, so each GetVersion call overwrites the string returned by the
// previous call.
char g_version[100];

// Quality gate thresholds: while an enrollment is open, and always.
constexpr uint32_t kEnrollArea = 60, kEnrollCond = 20, kEnrollQuality = 30;
// This second row is checked on every call, whether or not an enrollment is open.
constexpr uint32_t kArea = 15, kCond = 10, kQuality = 20;

const char* GetVersion(algo_interface*) {
  std::memset(g_version, 0, sizeof g_version);
  velt_GetAlgoApiVersion(reinterpret_cast<uint8_t*>(g_version));
  return g_version;
}

int Deinit(algo_interface*) { return velt_SensorResourceDestroy(); }

int TemplateImport(algo_interface*, int, const uint8_t* blob, uint32_t blobSize) {
  if (blob == nullptr) {
    HM_LOGE(kTagAlgo, "template_import Errorcode = %d", 1);
    return -1;
  }
  uint32_t tplSize = 0;
  // tplSize is read only when at least 8 bytes are stored, so the read stays inside the blob.
  // Bytes 1 to 3 are not checked.
  if (blobSize >= kTemplateBlobHeader) std::memcpy(&tplSize, blob + 4, sizeof tplSize);
  // The size a stored blob states must lie inside what was stored.
  if (blobSize < kTemplateBlobHeader || tplSize > blobSize - kTemplateBlobHeader ||
      velt_IniAlgTplData(0, blob[0], tplSize, blob + kTemplateBlobHeader) != 0) {
    // A short blob, a stated size too large or a library refusal all give -1 with code 4. For
    // example, blobSize 0x100000 admits a tplSize of at most 0xFFFF8.
    HM_LOGE(kTagAlgo, "template_import Errorcode = %d", 4);
    return -1;
  }
  return 0;
}

// The size is fixed, so TemplateExport always needs a buffer of kTemplateBlobSize bytes.
int TemplateMaxSize(algo_interface*, int, uint32_t* size) {
  *size = kTemplateBlobSize;
  return 0;
}

int TemplateExport(algo_interface* self, int, uint8_t* blob) {
  if (blob == nullptr) {
    HM_LOGE(kTagAlgo, "template_export Errorcode = %d", 1);
    return -1;
  }
  uint8_t type = 0;
  uint32_t size = 0;
  // The library may write at most kTemplateBlobSize - 8 bytes after the header, so the export
  // never runs past the buffer.
  if (velt_GetTplDataWithin(0, &type, &size, blob + kTemplateBlobHeader, kTemplateBlobSize - kTemplateBlobHeader) !=
      0) {
    HM_LOGE(kTagAlgo, "template_export Errorcode = %d", 4);
    return -1;
  }
  blob[0] = type;
  blob[1] = blob[2] = blob[3] = 0;
  std::memcpy(blob + 4, &size, sizeof size);
  // A successful export clears the enrolling flag, so GetImageQuality checks only the general
  // thresholds afterwards.
  self->lib_enrolling = 0;
  return 0;
}

int TemplateRemove(algo_interface*) {
  if (velt_DelFinger(0) != 0) {
    HM_LOGE(kTagAlgo, "template_remove Errorcode = %d", 2);
    return -1;
  }
  return 0;
}

// The enroll-tips window by sample index, for templates of fewer than 17 samples.
void ChooseTipsWindow(algo_data* d, uint32_t index) {
  // Templates of 17 or more samples keep the tips window set at initialisation.
  if (d->enroll_max_templates >= 17) return;
  // Indices 0 to 4 take Area1 and maxArea1 with angle 10, indices 5 to 10 take Area2 with angle
  // 10, and 11 onward take Area3 with angle 5. For example, index 7 uses Area2 and maxArea2.
  if (index < 5) {
    d->enroll_minArea_threshold = d->Area1;
    d->enroll_maxArea_threshold = d->maxArea1;
    d->enroll_angle_threshold = 10;
  } else if (index < 11) {
    d->enroll_minArea_threshold = d->Area2;
    d->enroll_maxArea_threshold = d->maxArea2;
    d->enroll_angle_threshold = 10;
  } else {
    d->enroll_minArea_threshold = d->Area3;
    d->enroll_maxArea_threshold = d->maxArea3;
    d->enroll_angle_threshold = 5;
  }
}

int EnrollImage(algo_interface* self, engine_image* image, int, uint32_t index, algo_result* result) {
  algo_data* d = self->data;
  ChooseTipsWindow(d, index);
  velt_SetEnrollmentTipsParameter(d->enroll_minArea_threshold, d->enroll_maxArea_threshold, d->enroll_delta_threshold,
                                  d->enroll_angle_threshold);
  // The position counts accepted samples plus kept forced ones. For example, 3 accepted and 1 kept
  // forced give position 4.
  const uint8_t position = static_cast<uint8_t>(self->accepted + self->forced_offset);
  const int32_t r = velt_EnrollByImage(0, position, image->pixels);
  if (r == 0) {
    ++self->accepted;
    result->acquired_info = 0;
    return 0;
  }
  HM_LOGS(kTagAlgo, "enroll ret = %d", static_cast<int>(r));
  if (r == -7 || r == -6 || r == -3) {
    // The library refused the sample; it is kept by a forced enroll at the same position, which the
    // next sample overwrites unless this is the fourth attempt.
    result->acquired_info = kAcquiredPlacementHint;
    HM_LOGE(kTagAlgo, "velt_EnrollByImage error type %d", static_cast<int>(r));
    // Both counters are raised before the forced enroll, so a failure or an early attempt can undo
    // them.
    ++self->forced_offset;
    ++self->forced_attempts;
    const int32_t f = velt_ForceEnrollByImage(0, position, image->pixels);
    if (f == 0) {
      // Attempts 1 to 3 give the offset back, so the next sample reuses this position and the
      // result stays 2002. From the fourth attempt on the offset stays and the result is 0, though
      // accepted is not raised.
      if (self->forced_attempts < 4) {
        --self->forced_offset;
      } else {
        result->acquired_info = 0;
      }
      return 0;
    }
    HM_LOGE(kTagAlgo, "velt_ForceEnrollByImage ret %d", static_cast<int>(f));
    // A system error from the forced enroll returns with both counters still raised.
    if (f == -1) {
      result->acquired_info = kAcquiredSystemError;
      return -1;
    }
    // Any other forced failure undoes both counters, so it does not count toward the four
    // attempts.
    --self->forced_offset;
    --self->forced_attempts;
    result->acquired_info = kAcquiredNotUsed;
    return 0;
  }
  // Codes other than -7, -6, -3 and -1 return success with 1001 and leave the counters unchanged.
  if (r == -1) {
    result->acquired_info = kAcquiredSystemError;
    return -1;
  }
  result->acquired_info = kAcquiredNotUsed;
  return 0;
}

int IdentifyImage(algo_interface*, engine_image* image, int, algo_result* result) {
  velt_ResetMatchId();
  uint8_t fid = 0;
  uint8_t updated = 0;
  const int32_t r = velt_IdentifyByImage(image->pixels, 2, &fid, &updated);
  if (r == 0) {
    // The id is stored plus one, so 0 keeps meaning no match.
    result->match_fid = static_cast<uint32_t>(fid) + 1;
    result->b_template_updated = updated != 0 ? 1 : 0;
    HM_LOGI(kTagAlgo, "match_fid %d", static_cast<int>(result->match_fid));
    HM_LOGI(kTagAlgo, "b_template_updated  %d", static_cast<int>(result->b_template_updated));
    return 0;
  }
  if (r == -1) {
    HM_LOGE(kTagAlgo, "Identify ret = VERIFYCODE_SYSTEM_ERROR");
    return -1;
  }
  // No-match codes other than -1 return 0 without writing match_fid or b_template_updated; the
  // caller's values remain.
  HM_LOGS(kTagAlgo, "Identify ret = %d", static_cast<int>(r));
  return 0;
}

int UpdateTemplate(algo_interface*) {
  uint8_t fid = 0;
  const int32_t r = velt_UpdateTemplate(1, &fid);
  if (r == 0) {
    HM_LOGI(kTagAlgo, "velt_UpdateTemplate success %d", static_cast<int>(fid));
    return 0;
  }
  HM_LOGE(kTagAlgo, "velt_UpdateTemplate error %d", static_cast<int>(r));
  return -1;
}

int GetImageQuality(algo_interface* self, engine_image* image, algo_result* result) {
  uint8_t quality = 0, area = 0, cond = 0;
  int rc = 0;
  // A library failure still fills the result and runs the gate; the -1 is returned at the end.
  if (velt_SendImageAndGetQualityAreaCond(image->pixels, &quality, &area, &cond) != 0) {
    HM_LOGE(kTagAlgo, "getImageQuality Errorcode = %d", 20);
    rc = -1;
  }
  result->quality = quality;
  result->coverage = area;
  result->humdity = cond;
  result->over_exposure_coverage = 0;
  // acquired_info starts at 0, and any failed check overwrites it with -1, so a single failure
  // refuses the sample.
  result->acquired_info = 0;
  HM_LOGI(kTagAlgo, "coverage = %d, quality = %d, humdity = %d,over_exposure_coverage = %d, acquired_info = %d",
          static_cast<int>(area), static_cast<int>(quality), static_cast<int>(cond), 0, 0);
  // An open enrollment adds the stricter row. For example, area 40 passes the general 15 but fails
  // the enrollment's 60.
  if (self->lib_enrolling != 0) {
    if (area < kEnrollArea) {
      result->acquired_info = kAcquiredRefused;
      HM_LOGE(kTagAlgo, "enroll image quality: area = %d  (%d)", area, static_cast<int>(kEnrollArea));
    }
    if (cond < kEnrollCond) {
      result->acquired_info = kAcquiredRefused;
      HM_LOGE(kTagAlgo, "enroll image quality: humdity = %d  (%d)", cond, static_cast<int>(kEnrollCond));
    }
    if (quality < kEnrollQuality) {
      result->acquired_info = kAcquiredRefused;
      HM_LOGE(kTagAlgo, "enroll image quality: quality = %d  (%d)", quality, static_cast<int>(kEnrollQuality));
    }
  }
  if (area < kArea) {
    result->acquired_info = kAcquiredRefused;
    HM_LOGE(kTagAlgo, "image quality: area = %d  (%d)", area, static_cast<int>(kArea));
  }
  if (cond < kCond) {
    result->acquired_info = kAcquiredRefused;
    HM_LOGE(kTagAlgo, "image quality: humdity = %d  (%d)", cond, static_cast<int>(kCond));
  }
  if (quality < kQuality) {
    result->acquired_info = kAcquiredRefused;
    HM_LOGE(kTagAlgo, "image quality: quality = %d  (%d)", quality, static_cast<int>(kQuality));
  }
  // rc reflects only the library call; a refusal shows only in acquired_info.
  return rc;
}

void EnrollBegin(algo_interface* self) {
  self->lib_enrolling = 1;
  self->accepted = self->forced_offset = self->forced_attempts = 0;
  // The counters are zeroed together with the library's enroll index, so positions restart at 0.
  velt_ResetEnrollIndex();
}

int EnrollDiscard(algo_interface* self) {
  self->lib_enrolling = 0;
  // The call goes through the table's own template_remove, which deletes finger slot 0.
  return self->template_remove(self);
}

// Only the flag is cleared; the counters stay until the next EnrollBegin.
void EnrollEnd(algo_interface* self) { self->lib_enrolling = 0; }

void Destroy(algo_interface* self) {
  // The table owns its parameter record, and free of a null record does nothing.
  std::free(self->data);
  std::free(self);
}

}  // namespace

algo_interface* new_algo_velt() {
  // malloc leaves the block uninitialised, so every field is assigned below.
  auto* self = static_cast<algo_interface*>(std::malloc(sizeof(algo_interface)));
  if (self == nullptr) {
    HM_LOGE(kTagAlgo, "alloc algo_velt failed");
    return nullptr;
  }
  self->get_version = &GetVersion;
  self->algo_init = &algo_velt_init;
  self->algo_deinit = &Deinit;
  self->template_import = &TemplateImport;
  self->template_max_size = &TemplateMaxSize;
  self->template_export = &TemplateExport;
  self->template_remove = &TemplateRemove;
  self->enroll_image = &EnrollImage;
  self->identify_image = &IdentifyImage;
  self->update_template = &UpdateTemplate;
  self->getImageQuality = &GetImageQuality;
  self->enroll_begin = &EnrollBegin;
  self->enroll_discard = &EnrollDiscard;
  self->enroll_end = &EnrollEnd;
  self->unused14 = nullptr;
  self->algo_destroy = &Destroy;
  // data stays null until algo_init builds a record. EnrollImage reads it, so algo_init must run
  // first.
  self->data = nullptr;
  self->lib_enrolling = self->accepted = self->forced_offset = self->forced_attempts = 0;
  return self;
}

// The second argument is ignored.
algo_interface* new_algo(int type, int) { return type == 1 ? new_algo_velt() : nullptr; }
