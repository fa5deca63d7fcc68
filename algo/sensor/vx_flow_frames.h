// The enroll image list between the sensor-driven flows: a failed press identify leaves its frames
// there for the identify result information and marks the list as holding identification frames
// (the mark: state/vx_flow_mark.h). Every enrollment entry that collects into or stores from the
// list, and the next identify, call VxDropIdentifyFrames first, so frames of an identification
// never reach a template.
#pragma once

#include "state/vx_flow_mark.h"

// Empties the enroll image list when it holds identification frames, and clears the mark.
void VxDropIdentifyFrames();

// velt_free_spi_instance (state/vx_sensor.h), then the saved sensor-image list
// (front/vx_image_list.h).
void velt_destroy_spi_instance();
