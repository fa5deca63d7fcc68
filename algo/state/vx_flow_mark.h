// The mark of the enroll image list between the sensor-driven flows: set while the list holds the
// frames of a failed press identify (sensor/vx_flow_frames.h empties it). Library resource creation
// clears it. False at load.
#pragma once

// True while the enroll image list holds the frames of a failed press identify.
bool VxEnrollListHoldsIdentifyFrames();
// Sets the mark (the caller has just left identification frames in the list) or clears it.
void VxMarkIdentifyFrames(bool held);
