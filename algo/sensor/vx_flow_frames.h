// The enroll image list between the sensor-driven flows: a failed press identify leaves its frames
// there for the identify result information and marks the list as holding identification frames.
// Every enrollment entry that collects into or stores from the list, and the next identify, call
// VxDropIdentifyFrames first, so frames of an identification never reach a template.
#pragma once

// True while the enroll image list holds the frames of a failed press identify.
bool VxEnrollListHoldsIdentifyFrames();
// Sets the mark (the caller has just left identification frames in the list) or clears it.
void VxMarkIdentifyFrames(bool held);
// Empties the enroll image list when it holds identification frames, and clears the mark.
void VxDropIdentifyFrames();
