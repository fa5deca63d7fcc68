/*
 * Keeps the enroll-list mark in one file-local flag, false at load.
 */
#include "state/vx_flow_mark.h"

namespace {
bool gHeld = false;
}  // namespace

bool VxEnrollListHoldsIdentifyFrames() { return gHeld; }

void VxMarkIdentifyFrames(bool held) { gHeld = held; }
