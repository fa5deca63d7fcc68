#include "front/vx_classifier_wrappers.h"

#include "front/vx_front_state.h"
#include "front/vx_setters.h"
#include "image/vx_log.h"
#include "net/vx_net_predict.h"
#include "net/vx_nonfinger_feature.h"
#include "quality/vx_quality_cfg.h"

namespace {

int32_t NonFingerPredict(const char* func, const uint8_t* image, int32_t rows, int32_t cols) {
  const uint32_t start = VxTimingOn() ? VxGetTimeHook() : 0;
  int32_t cls = 0;
  const int32_t ret = predict_nonefinger_v2(image, rows, cols, &cls);
  if (ret != 0) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...predict_nonefinger_v2() err.= %d\n", func, ret);
    cls = 0;
  }
  VxLogCostTime(func, "...predict_nonefinger_v2", start);
  return cls;
}

}  // namespace

int32_t VxEnrollNonFingerPredict(const uint8_t* image, int32_t rows, int32_t cols) {
  return NonFingerPredict(__func__, image, rows, cols);
}

int32_t VxIdentifyNonFingerPredict(const uint8_t* image, int32_t rows, int32_t cols) {
  return NonFingerPredict(__func__, image, rows, cols);
}

int32_t VxFakeFingerPredict_Method2(const uint8_t* image, int32_t rows, int32_t cols) {
  const uint32_t start = VxTimingOn() ? VxGetTimeHook() : 0;
  int32_t cls = 0;
  const int32_t ret = predict_fakefinger_v2(image, rows, cols, &cls);
  if (ret != 0) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...predict_fakefinger_v2() err.= %d\n", __func__, ret);
    cls = 0;
  }
  VxLogCostTime(__func__, "...predict_fakefinger_v2", start);
  return cls;
}

int32_t VxNonFingerFeatureCheck(const uint8_t* image) {
  if (image == nullptr) return -1;
  float score = 0.0f;
  return VxNonFingerFeaturePredict(image, static_cast<uint16_t>(VxCfgImageCols()),
                                   static_cast<uint16_t>(VxCfgImageRows()), &score);
}
