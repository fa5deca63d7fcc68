#include "front/vx_resources.h"

#include "front/vx_config.h"
#include "image/vx_log.h"
#include "sensor/vx_identify_opt.h"
#include "sensor/vx_sensor.h"

int32_t velt_SensorResourceCreate() {
  VX_LOG(VX_LOG_DETAIL, "veltrix-lib:velt_SensorResourceCreate enter.\n");
  if (velt_create_spi_instance() == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:velt_get_spi_instance FAIL!\n");
    return 255;
  }
  if (velt_create_slide_enroll_instance() == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:velt_get_slide_enroll_instance FAIL!\n");
    return 255;
  }
  if (CreateSensorInstance() == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:velt_CreateSensorInstance FAIL!\n");
    return 255;
  }
  if (velt_CreateVeltConfigInfoInstance() == nullptr) return 255;
  VxResetIdentifyOptimize();
  VX_LOG(VX_LOG_DETAIL, "veltrix-lib:velt_SensorResourceCreate leave.\n");
  return 0;
}

int32_t velt_SensorResourceDestroy() {
  VX_LOG(VX_LOG_TRACE, "veltrix-lib:velt_SensorResourceDestroy enter.\n");
  velt_free_spi_instance();
  velt_free_slide_enroll_instance();
  velt_free_sensor_instance();
  velt_FreeVeltConfigInfoInstance();
  gVeltUpdateFlag = 0;
  VX_LOG(VX_LOG_TRACE, "veltrix-lib:velt_SensorResourceDestroy leave.\n");
  return 0;
}
