/*
 * Checks the frame and record pointers, then hands the frame to a quality measure chosen by chip
 * id. Measure supplies the configured column and row counts as width and height and points the
 * measure at the record's area, quality, cond and contrast fields. The plain and rubber forms
 * differ only in the dispatcher they pass, and only the inter form passes a mask.
 */
#include "quality/vx_quality_wrappers.h"

#include "image/vx_log.h"
#include "state/vx_quality_cfg.h"
#include "quality/vx_quality_variants.h"

namespace {

using Dispatch = int32_t (*)(const uint8_t*, uint16_t, uint16_t, uint8_t*, uint8_t*, uint8_t*, uint8_t*, uint8_t*);

int32_t Measure(const uint8_t* image, uint8_t* mask, FpSensorImageInfo* info,
                Dispatch dispatch = VxImgQualityDispatch) {
  // Columns become the width and rows the height, in the order the measures take their sizes.
  const auto width = static_cast<uint16_t>(VxCfgImageCols());
  const auto height = static_cast<uint16_t>(VxCfgImageRows());
  return dispatch(image, width, height, &info->area, &info->quality, &info->cond, &info->contrast, mask);
}

}  // namespace

int32_t VxGetImageQuality(const uint8_t* image, FpSensorImageInfo* info) {
  if (image == nullptr || info == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...input error, ret = -1\n", "VxGetImageQuality");
    return -1;
  }
  // No mask here: only the record fields are written.
  return Measure(image, nullptr, info);
}

int32_t VxGetImageQualityRuber(const uint8_t* image, FpSensorImageInfo* info) {
  if (image == nullptr || info == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...input error, ret = -1\n", "VxGetImageQuality");
    return -1;
  }
  return Measure(image, nullptr, info, VxImgQualityDispatchRuber);
}

int32_t VxGetImageQualityInter(const uint8_t* image, uint8_t* mask, FpSensorImageInfo* info) {
  if (image == nullptr || info == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxGetImageQualityInter...(pImageBuff == NULL) || (pFpSensorImageInfo == NULL)\n");
    return -1;
  }
  return Measure(image, mask, info);
}
