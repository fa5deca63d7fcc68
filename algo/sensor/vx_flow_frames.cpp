/*
 * Drops identification frames from the enroll list, and frees the sensor instance, then its saved
 * image list.
 */
#include "sensor/vx_flow_frames.h"

#include "front/vx_image_list.h"
#include "state/vx_sensor.h"

void VxDropIdentifyFrames() {
  if (!VxEnrollListHoldsIdentifyFrames()) return;
  velt_DestroyEnrollImage();
  VxMarkIdentifyFrames(false);
}

void velt_destroy_spi_instance() {
  velt_free_spi_instance();
  velt_DestroyImage();
}
