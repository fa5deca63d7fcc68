#include "sensor/vx_flow_frames.h"

#include "front/vx_image_list.h"

namespace {
bool gHeld = false;
}  // namespace

bool VxEnrollListHoldsIdentifyFrames() { return gHeld; }

void VxMarkIdentifyFrames(bool held) { gHeld = held; }

void VxDropIdentifyFrames() {
  if (!gHeld) return;
  velt_DestroyEnrollImage();
  gHeld = false;
}
