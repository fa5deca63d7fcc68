#include "net/vx_net_records.h"

#include "image/vx_log.h"
#include "net/vx_net.h"

namespace {
constexpr NetFunctionSt kNoNet = {-1, 0, 0, 0, nullptr, nullptr};
}  // namespace

NetFunctionSt gNoneFingerNet = kNoNet;
NetFunctionSt gFakeFingerNet = kNoNet;
int32_t gNoneFingerChipCode = -1;
int32_t gFakeFingerChipCode = -1;
int32_t gNoneFingerNetInputSize[2] = {40, 120};

void NoneFinger_SetNetInputSize(uint32_t width, uint32_t height) {
  gNoneFingerNetInputSize[0] = static_cast<int32_t>(width);
  gNoneFingerNetInputSize[1] = static_cast<int32_t>(height);
}

void net_select_model_by_chip() {}

int32_t net_init_model_v2(uint32_t chip) {
  VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s...chip = %d\n", "net_init_model_v2", chip);
  gFakeFingerChipCode = static_cast<int32_t>(chip);
  gNoneFingerChipCode = static_cast<int32_t>(chip);
  // No model is installed (none is bundled and selection installs none): nothing to size.
  VX_LOG(VX_LOG_INFO, "veltrix-lib:Net max memory = %d\n", 0);
  return 0;
}

void net_deinit_model_v2() {
  gNoneFingerNet = kNoNet;
  gFakeFingerNet = kNoNet;
  gNoneFingerChipCode = -1;
  gFakeFingerChipCode = -1;
  VxNetReleaseMemroyPool();
}
