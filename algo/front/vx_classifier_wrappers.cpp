/*
 * Wraps the liveness nets and the feature check. Each net wrapper goes through Predict with a
 * NetCall holding the function and its log strings, and passes its own __func__ so log lines name
 * the public entry point.
 */
#include "front/vx_classifier_wrappers.h"

#include "state/vx_front_state.h"
#include "front/vx_setters.h"
#include "image/vx_log.h"
#include "net/vx_net_predict.h"
#include "net/vx_nonfinger_feature.h"
#include "state/vx_quality_cfg.h"

namespace {

// A net's predict function paired with its log texts.
struct NetCall {
  int32_t (*predict)(const uint8_t*, int32_t, int32_t, int32_t*);
  const char* name;  // in the error line
  const char* step;  // in the cost-time line
};
constexpr NetCall kNonFingerNet{predict_nonefinger_v2, "predict_nonefinger_v2", "...predict_nonefinger_v2"};
constexpr NetCall kFakeFingerNet{predict_fakefinger_v2, "predict_fakefinger_v2", "...predict_fakefinger_v2"};

// One net call: its class, or 0 after a failure (logged).
int32_t Predict(const char* func, const NetCall& net, const uint8_t* image, int32_t rows, int32_t cols) {
  // Start is read only with timing on; VxLogCostTime is called either way.
  const uint32_t start = VxTimingOn() ? VxGetTimeHook() : 0;
  int32_t cls = 0;
  const int32_t ret = net.predict(image, rows, cols, &cls);
  if (ret != 0) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...%s() err.= %d\n", func, net.name, ret);
    // A nonzero return discards any class the net wrote.
    cls = 0;
  }
  VxLogCostTime(func, net.step, start);
  return cls;
}

int32_t NonFingerPredict(const char* func, const uint8_t* image, int32_t rows, int32_t cols) {
  return Predict(func, kNonFingerNet, image, rows, cols);
}

}  // namespace

int32_t VxEnrollNonFingerPredict(const uint8_t* image, int32_t rows, int32_t cols) {
  return NonFingerPredict(__func__, image, rows, cols);
}

int32_t VxIdentifyNonFingerPredict(const uint8_t* image, int32_t rows, int32_t cols) {
  return NonFingerPredict(__func__, image, rows, cols);
}

int32_t VxFakeFingerPredict_Method2(const uint8_t* image, int32_t rows, int32_t cols) {
  return Predict(__func__, kFakeFingerNet, image, rows, cols);
}

int32_t VxNonFingerFeatureCheck(const uint8_t* image) {
  if (image == nullptr) return -1;
  float score = 0.0f;
  // Passes configured cols before rows and drops the score; only the return code reaches the
  // caller.
  return VxNonFingerFeaturePredict(image, static_cast<uint16_t>(VxCfgImageCols()),
                                   static_cast<uint16_t>(VxCfgImageRows()), &score);
}
