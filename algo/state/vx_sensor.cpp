/*
 * Keeps the sensor layer's state in plain globals: nine host hooks, three instance records and
 * three tuning values, with the calls that register, create, free and set them. Each create call
 * frees the instance it replaces, allocates a new record, writes its defaults and stores it in the
 * global last. The one-field setters write through those globals without a null test, so the
 * matching create must have succeeded first.
 */
#include "state/vx_sensor.h"

#include "image/vx_alloc.h"
#include "image/vx_log.h"
#include "image/vx_numeric.h"
#include "state/vx_sensor_proto.h"

// Static initialisation sets all nine hooks and the three instance pointers to null, so
// registration needs no earlier init call.
VxImageReadHook g_vxHookImageRead = nullptr;
VxSpiWriteHook g_vxHookSpiWrite = nullptr;
VxSpiWriteReadHook g_vxHookSpiWriteRead = nullptr;
VxDelayHook g_vxHookDelay = nullptr;
VxBusyCheckHook g_vxHookBusyCheck = nullptr;
VxPreReadHook g_vxHookPreRead = nullptr;
VxReadStartHook g_vxHookReadStart = nullptr;
VxReadEndHook g_vxHookReadEnd = nullptr;
VxReadBaseHook g_vxHookReadBase = nullptr;

VxSpiObj* g_vxSpiObj = nullptr;
VxSlideEnrollObj* g_vxSlideEnrollObj = nullptr;
VxSensorObj* g_vxSensorObj = nullptr;

uint32_t g_FW62B8HScanTimes = 12;
float g_filterThr = 0.40f;
uint8_t g_vxSensorFlagByte = 0;

// ---- hooks -----------------------------------------------------------------------------------

void velt_register_image_read(VxImageReadHook hook) { g_vxHookImageRead = hook; }
void velt_register_spi_write(VxSpiWriteHook hook) { g_vxHookSpiWrite = hook; }
void velt_register_spi_write_read(VxSpiWriteReadHook hook) { g_vxHookSpiWriteRead = hook; }
void velt_register_delay(VxDelayHook hook) { g_vxHookDelay = hook; }
void velt_register_busy_check(VxBusyCheckHook hook) { g_vxHookBusyCheck = hook; }
void velt_register_pre_read(VxPreReadHook hook) { g_vxHookPreRead = hook; }
void velt_register_read_start(VxReadStartHook hook) { g_vxHookReadStart = hook; }
void velt_register_read_end(VxReadEndHook hook) { g_vxHookReadEnd = hook; }
void velt_register_read_base(VxReadBaseHook hook) { g_vxHookReadBase = hook; }
// The velt_Set*Callback names forward to the velt_register_* functions, so both names write the
// same global and the later call wins.
void velt_SetImageReadCallback(VxImageReadHook hook) { velt_register_image_read(hook); }
void velt_SetSpiWriteCallback(VxSpiWriteHook hook) { velt_register_spi_write(hook); }
void velt_SetSpiWriteReadCallback(VxSpiWriteReadHook hook) { velt_register_spi_write_read(hook); }
void velt_SetDelayCallback(VxDelayHook hook) { velt_register_delay(hook); }
void velt_SetBusyCheckCallback(VxBusyCheckHook hook) { velt_register_busy_check(hook); }
void velt_SetPreReadCallback(VxPreReadHook hook) { velt_register_pre_read(hook); }
void velt_SetReadStartCallback(VxReadStartHook hook) { velt_register_read_start(hook); }
void velt_SetReadEndCallback(VxReadEndHook hook) { velt_register_read_end(hook); }
void velt_SetReadBaseCallback(VxReadBaseHook hook) { velt_register_read_base(hook); }

// ---- instances -------------------------------------------------------------------------------

void velt_free_spi_instance() {
  // The null test makes a second free, or a free before any create, do nothing.
  if (g_vxSpiObj == nullptr) return;
  if (g_vxSpiObj->imageBuf != nullptr) VxSafeFree(g_vxSpiObj->imageBuf);
  if (g_vxSpiObj->baseBuf != nullptr) VxSafeFree(g_vxSpiObj->baseBuf);
  if (g_vxSpiObj->auxBuf != nullptr) VxSafeFree(g_vxSpiObj->auxBuf);
  VxSafeFree(g_vxSpiObj);
  // Clearing the global keeps later get calls and the next create's free away from the freed
  // record.
  g_vxSpiObj = nullptr;
}

VxSpiObj* velt_create_spi_instance() {
  static const char kName[] = "velt_create_spi_instance";
  VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s  enter.\n", kName);
  // Replacing an instance frees the old one and its buffers first, so a pointer kept from an
  // earlier create or get is left dangling.
  velt_free_spi_instance();
  auto* obj = reinterpret_cast<VxSpiObj*>(VxSafeAlloc(static_cast<int32_t>(sizeof(VxSpiObj))));
  if (obj == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:velt_create_spi_instance FAIL!\n");
    return nullptr;
  }
  // Each buffer is allocated only when the one before it succeeded, so one test of auxBuf covers
  // all three: if baseBuf fails, auxBuf is set to null without an allocation and the failure
  // branch runs.
  obj->imageBuf = VxSafeAlloc(vxsensor::kFrameBufBytes);
  obj->baseBuf = obj->imageBuf != nullptr ? VxSafeAlloc(vxsensor::kFrameBufBytes) : nullptr;
  obj->auxBuf = obj->baseBuf != nullptr ? VxSafeAlloc(vxsensor::kFrameBufBytes) : nullptr;
  if (obj->auxBuf == nullptr) {
    // A half-made instance would fail at its first frame read: give back what was made.
    g_vxSpiObj = obj;
    velt_free_spi_instance();
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:velt_create_spi_instance FAIL!\n");
    return nullptr;
  }
  // Defaults are written only after all three buffers exist, so a failed create never leaves a
  // half-filled record behind.
  obj->imageBit = 1;
  obj->interruptMode = 0;
  obj->TransferBytesMax = 1014;
  obj->sensor_cols = 96;
  obj->sensor_rows = 96;
  obj->image_cols = 96;
  obj->image_rows = 96;
  obj->chipType = 2;
  obj->imageAdjust = 0;
  obj->baseLen = 0;
  obj->hostFlagA = 1;
  obj->hostFlagB = 0;
  g_vxSpiObj = obj;
  VX_LOG(VX_LOG_INFO, "veltrix-lib:%s  OK.\n", kName);
  VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s leave.\n", kName);
  return obj;
}

VxSpiObj* velt_get_spi_instance() { return g_vxSpiObj; }

void velt_free_slide_enroll_instance() {
  if (g_vxSlideEnrollObj == nullptr) return;
  VxSafeFree(g_vxSlideEnrollObj);
  g_vxSlideEnrollObj = nullptr;
}

VxSlideEnrollObj* velt_create_slide_enroll_instance() {
  static const char kName[] = "velt_create_slide_enroll_instance";
  VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s  enter.\n", kName);
  // Like the SPI instance, an existing slide-enroll record is freed before the new one is made;
  // this record owns no buffers, so one free is enough.
  velt_free_slide_enroll_instance();
  auto* obj = reinterpret_cast<VxSlideEnrollObj*>(VxSafeAlloc(static_cast<int32_t>(sizeof(VxSlideEnrollObj))));
  if (obj == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s  FAIL!\n", kName);
    return nullptr;
  }
  obj->slide_enroll_en = 0;
  obj->slideEnrollOpt = 0;
  obj->getImageCnt = 50;
  obj->rescanCnt = 3;
  obj->stdDevThr = 225;
  obj->uselessLimit = 3;
  g_vxSlideEnrollObj = obj;
  VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s leave.\n", kName);
  return obj;
}

VxSlideEnrollObj* velt_get_slide_enroll_instance() { return g_vxSlideEnrollObj; }

void velt_free_sensor_instance() {
  if (g_vxSensorObj == nullptr) return;
  VxSafeFree(g_vxSensorObj);
  g_vxSensorObj = nullptr;
}

// Unlike the other two create calls, this one logs only on failure and writes no enter or leave
// lines.
VxSensorObj* CreateSensorInstance() {
  velt_free_sensor_instance();
  auto* obj = reinterpret_cast<VxSensorObj*>(VxSafeAlloc(static_cast<int32_t>(sizeof(VxSensorObj))));
  if (obj == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:CreateSensorInstance FAIL!\n");
    return nullptr;
  }
  obj->image_cols = 96;
  obj->image_rows = 96;
  obj->hostFlagB = 0;
  obj->hostFlagC = 0;
  g_vxSensorObj = obj;
  return obj;
}

// ---- one-field setters -----------------------------------------------------------------------

void velt_spi_set_image_bit(uint32_t value) { g_vxSpiObj->imageBit = value; }
void velt_spi_set_interrupt_mode(uint32_t value) { g_vxSpiObj->interruptMode = value; }
void velt_spi_set_transfer_bytes_max(uint32_t value) { g_vxSpiObj->TransferBytesMax = value; }
void velt_spi_set_sensor_cols(uint8_t value) { g_vxSpiObj->sensor_cols = value; }
void velt_spi_set_sensor_rows(uint8_t value) { g_vxSpiObj->sensor_rows = value; }
void velt_spi_set_image_cols(uint8_t value) { g_vxSpiObj->image_cols = value; }
void velt_spi_set_image_rows(uint8_t value) { g_vxSpiObj->image_rows = value; }
void velt_spi_set_host_flag_a(uint8_t value) { g_vxSpiObj->hostFlagA = value; }
void velt_spi_set_host_flag_b(uint8_t value) { g_vxSpiObj->hostFlagB = value; }
void velt_slide_set_enroll_en(uint8_t value) { g_vxSlideEnrollObj->slide_enroll_en = value; }
void velt_slide_set_enroll_opt(uint8_t value) { g_vxSlideEnrollObj->slideEnrollOpt = value; }
void velt_slide_set_get_image_cnt(uint8_t value) { g_vxSlideEnrollObj->getImageCnt = value; }
void velt_slide_set_rescan_cnt(uint8_t value) { g_vxSlideEnrollObj->rescanCnt = value; }
void velt_slide_set_std_dev_thr(uint32_t value) { g_vxSlideEnrollObj->stdDevThr = value; }
void velt_slide_set_useless_limit(uint8_t value) { g_vxSlideEnrollObj->uselessLimit = value; }
// Sets both sizes of the sensor instance in one call and needs CreateSensorInstance to have
// succeeded.
void velt_sensor_set_cols_rows(uint8_t cols, uint8_t rows) {
  g_vxSensorObj->image_cols = cols;
  g_vxSensorObj->image_rows = rows;
}
void velt_sensor_set_flag_b(uint8_t value) { g_vxSensorObj->hostFlagB = value; }
void velt_sensor_set_flag_c(uint8_t value) { g_vxSensorObj->hostFlagC = value; }
void velt_set_sensor_flag_byte(uint8_t value) { g_vxSensorFlagByte = value; }

// ---- setters that log ------------------------------------------------------------------------

void velt_set_icinfo_spi(uint8_t value) {
  g_vxSpiObj->chipType = value;
  VX_LOG(VX_LOG_DETAIL, "veltrix-lib:velt_set_icinfo %d\n\n", g_vxSpiObj->chipType);
}

void velt_set_image_adjust(uint8_t value) {
  g_vxSpiObj->imageAdjust = value;
  VX_LOG(VX_LOG_DETAIL, "veltrix-lib:velt_set_image_adjust %d\n\n", g_vxSpiObj->imageAdjust);
}

// Any value is accepted and 0 is always returned; the log casts to int32_t for %d, so a value
// above 2147483647 prints as negative.
int32_t velt_set_fw62b8h_scan_time(uint32_t value) {
  g_FW62B8HScanTimes = value;
  VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s......g_FW62B8HScanTimes = %d\n", "velt_set_fw62b8h_scan_time",
         static_cast<int32_t>(g_FW62B8HScanTimes));
  return 0;
}

int32_t velt_set_fw6131_filter_thr(float value) {
  // The range is inclusive: 0.35f and 0.40f are stored, while 0.5f or 0.3f is refused and the
  // previous threshold is kept and logged, e.g. 0.40 as about 400.
  if (value >= 0.35f && value <= 0.40f) g_filterThr = value;  // false for a NaN
  // %d takes an int: the threshold goes out in thousandths, never as the float itself.
  VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s......g_filterThr = %d\n", "velt_set_fw6131_filter_thr",
         vx_rha_i32(static_cast<double>(g_filterThr) * 1000.0));
  // Returns 0 whether or not the value was stored, so the return value does not show a refusal.
  return 0;
}
