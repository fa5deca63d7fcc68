#include "front/vx_identify_touch.h"

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <utility>
#include <type_traits>

#include "state/vx_alg_infor.h"
#include "front/vx_config.h"
#include "front/vx_front_matcher.h"
#include "state/vx_front_state.h"
#include "front/vx_resources.h"
#include "front/vx_setters.h"
#include "match/vx_sub_template.h"
#include "image/vx_alloc.h"
#include "match/vx_feature_store.h"

namespace {

static_assert(std::is_trivially_copyable_v<VeltConfigInfo> && std::is_trivially_copyable_v<ST_AlgInfor>);

// The settings a touch's work was made under.
struct Settings {
  VeltConfigInfo config;
  ST_AlgInfor alg;
  VxImageQualityCallback qualityHook;
  VxFrontMatcherCalls calls;
};

void Capture(Settings* s) {
  *s = Settings{};
  std::memcpy(&s->config, gVeltConfigInfo, sizeof s->config);
  std::memcpy(&s->alg, &gAlgInfor, sizeof s->alg);
  // The matcher's automatic levels move these between the records of one touch; extraction and
  // the frame steps do not read them.
  s->alg.farLevel = 0;
  s->alg.updateFarLevel = 0;
  s->qualityHook = gVeltImageQualityCallback;
  s->calls = VxFrontMatcher();
}

bool Same(const Settings& a, const Settings& b) {
  return std::memcmp(&a.config, &b.config, sizeof a.config) == 0 && std::memcmp(&a.alg, &b.alg, sizeof a.alg) == 0 &&
         a.qualityHook == b.qualityHook && a.calls.getTemplate == b.calls.getTemplate &&
         a.calls.verifyByTemplate == b.calls.verifyByTemplate &&
         a.calls.calcVerticalDeviation == b.calls.calcVerticalDeviation;
}

constexpr size_t kSteps = static_cast<size_t>(VxTouchStep::kCount);

struct Touch {
  bool live = false;                 // an identification of this touch is running
  bool nextRecord = false;           // an import came after the last identification
  const uint8_t* pending = nullptr;  // the running call's frame, until the touch keeps its own copy
  uint8_t* frame = nullptr;
  uint32_t bytes = 0;
  Settings settings{};
  bool quality = false;
  int32_t qualityResult = 0;
  FpSensorImageInfo q{};
  bool abnormal = false;
  int32_t abnormalResult = 0;
  bool counted = false;
  bool kept[kSteps] = {};
  VxTouchWork work[kSteps];
};
Touch gTouch;

void FreeWork(VxTouchWork& w) {
  VxSafeFree(w.slot0);
  VxSafeFree(w.slot3);
  VxDestroySubTemplate(w.sub);
  w = VxTouchWork{};
}

}  // namespace

void VxDropTouch() {
  for (size_t i = 0; i < kSteps; ++i) FreeWork(gTouch.work[i]);
  VxSafeFree(gTouch.frame);
  gTouch = Touch{};
}

void VxTouchNextRecord() { gTouch.nextRecord = true; }

namespace {

// True when the frame lies in one of the library's own frame buffers, which identification itself
// writes: such a frame is not kept (its pixels would change under the key).
bool InImageBuffers(const uint8_t* image, uint32_t bytes) {
  if (g_fp_image_buf == nullptr) return false;
  const VxFpImageBuf& b = *g_fp_image_buf;
  const auto at = reinterpret_cast<uintptr_t>(image);
  for (const uint8_t* buf : {b.g_fpImageBuf, b.g_fpImageBufBeforeSpa, b.g_fpImageBufAfterSpa, b.g_fpImageBufAlg,
                             b.g_lastImageBuf, b.g_forceEnrollBuf, b.g_fpImageBufReserve1, b.g_fpImageBufReserve2}) {
    const auto from = reinterpret_cast<uintptr_t>(buf);
    if (buf != nullptr && at < from + b.size && from < at + bytes) return true;
  }
  return false;
}

}  // namespace

bool VxTouch::Begin(const uint8_t* image, uint32_t bytes) {
  Settings now;
  Capture(&now);
  const bool next = gTouch.nextRecord;
  gTouch.nextRecord = false;
  if (InImageBuffers(image, bytes)) {
    VxDropTouch();
    return false;
  }
  if (gTouch.frame != nullptr && next && gTouch.bytes == bytes && std::memcmp(gTouch.frame, image, bytes) == 0 &&
      Same(gTouch.settings, now)) {
    gTouch.live = true;
    return true;
  }
  VxDropTouch();
  gTouch.pending = image;
  gTouch.bytes = bytes;
  gTouch.live = true;
  return false;
}

void VxTouch::End() {
  if (!gTouch.live) return;
  gTouch.live = false;
  // The frame is kept last, so the call's own blocks come in the order they always did.
  if (gTouch.frame == nullptr) {
    gTouch.frame = VxSafeAlloc(static_cast<int32_t>(gTouch.bytes));
    if (gTouch.frame == nullptr) {
      VxDropTouch();
      return;
    }
    std::memcpy(gTouch.frame, gTouch.pending, gTouch.bytes);
  }
  gTouch.pending = nullptr;
  // The settings as the call leaves them: extraction writes its smoothing sizes into the settings
  // record, the same values for every touch of one configuration.
  Capture(&gTouch.settings);
}

bool VxTouch::Quality(int32_t* r, FpSensorImageInfo* q) {
  if (!gTouch.quality) return false;
  *r = gTouch.qualityResult;
  *q = gTouch.q;
  return true;
}

void VxTouch::KeepQuality(int32_t r, const FpSensorImageInfo& q) {
  if (!gTouch.live) return;
  gTouch.quality = true;
  gTouch.qualityResult = r;
  gTouch.q = q;
}

bool VxTouch::Abnormal(int32_t* a) {
  if (!gTouch.abnormal) return false;
  *a = gTouch.abnormalResult;
  return true;
}

void VxTouch::KeepAbnormal(int32_t a) {
  if (!gTouch.live) return;
  gTouch.abnormal = true;
  gTouch.abnormalResult = a;
}

bool VxTouch::Counted() { return gTouch.live && gTouch.counted; }
void VxTouch::SetCounted() { gTouch.counted = gTouch.live; }

const VxTouchWork* VxTouch::Work(VxTouchStep step) {
  const auto i = static_cast<size_t>(step);
  return gTouch.kept[i] ? &gTouch.work[i] : nullptr;
}

void VxTouch::Keep(VxTouchStep step, const uint8_t* slot0, const uint8_t* slot3, const ST_SubTemplate* sub) {
  if (!gTouch.live) return;
  const auto i = static_cast<size_t>(step);
  VxTouchWork& w = gTouch.work[i];
  FreeWork(w);
  gTouch.kept[i] = false;
  const auto n = static_cast<int32_t>(gTouch.bytes);
  w.slot0 = VxSafeAlloc(n);
  w.slot3 = VxSafeAlloc(n);
  if (sub != nullptr) {
    w.sub = VxCreateSubTemplate();
    if (w.sub != nullptr && VxSubTemplateCopy(w.sub, sub) != 0) VxDestroySubTemplate(std::exchange(w.sub, nullptr));
  }
  if (w.slot0 == nullptr || w.slot3 == nullptr || (sub != nullptr && w.sub == nullptr)) {
    FreeWork(w);
    return;
  }
  std::memcpy(w.slot0, slot0, gTouch.bytes);
  std::memcpy(w.slot3, slot3, gTouch.bytes);
  w.maxNum = VxLastMaxFeatureNum();
  w.minNum = VxLastMinFeatureNum();
  w.area = VxSampleFrameArea();
  gTouch.kept[i] = true;
}

bool VxTouch::Replay(const VxTouchWork& work, uint8_t* slot0, uint8_t* slot3, ST_SubTemplate* sub) {
  if (work.sub != nullptr && (sub == nullptr || VxSubTemplateCopy(sub, work.sub) != 0)) return false;
  std::memcpy(slot0, work.slot0, gTouch.bytes);
  std::memcpy(slot3, work.slot3, gTouch.bytes);
  if (work.sub == nullptr) return true;
  VxSetSampleFrameArea(work.area);
  VxSetLastFeatureNum(work.maxNum, work.minNum);
  VxSaveFeatureStore(work.sub);
  return true;
}
