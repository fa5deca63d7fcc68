/*
 * Thin entry points to the quality dispatcher. Both check the image and record pointers, then
 * Measure passes the configured columns as width and the rows as height. The area, quality, cond
 * and contrast values are written straight into the caller's record.
 */
#include "front/vx_quality_wrappers.h"

#include "image/vx_log.h"
#include "quality/vx_quality_cfg.h"
#include "quality/vx_quality_variants.h"

namespace {

int32_t Measure(const uint8_t* image, uint8_t* mask, FpSensorImageInfo* info) {
  const auto width = static_cast<uint16_t>(VxCfgImageCols());
  const auto height = static_cast<uint16_t>(VxCfgImageRows());
  return VxImgQualityDispatch(image, width, height, &info->area, &info->quality, &info->cond, &info->contrast, mask);
}

}  // namespace

int32_t VxGetImageQuality(const uint8_t* image, FpSensorImageInfo* info) {
  if (image == nullptr || info == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...input error, ret = -1\n", "VxGetImageQuality");
    return -1;
  }
  // No mask is passed here; the Inter form is the one that forwards a mask.
  return Measure(image, nullptr, info);
}

int32_t VxGetImageQualityInter(const uint8_t* image, uint8_t* mask, FpSensorImageInfo* info) {
  if (image == nullptr || info == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxGetImageQualityInter...(pImageBuff == NULL) || (pFpSensorImageInfo == NULL)\n");
    return -1;
  }
  return Measure(image, mask, info);
}
