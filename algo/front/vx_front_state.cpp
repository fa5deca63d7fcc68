#include "front/vx_front_state.h"

namespace {

struct FrontState {
  uint8_t improveFeatureRetry = 0;
};
FrontState g_front;

}  // namespace

uint8_t VxImproveFeatureRetry() { return g_front.improveFeatureRetry; }
void VxSetImproveFeatureRetry(uint8_t on) { g_front.improveFeatureRetry = on; }
