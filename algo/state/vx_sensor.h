// Sensor instances and host hooks.
//
// The library can drive a sensor chip by itself, but it never touches a bus: every transfer,
// wait and frame delivery goes through one of nine hooks the host registers. This header holds
// the three global records that describe the sensor (the SPI instance, the slide-enroll instance
// and the sensor instance), the hooks, the chip-type byte every sensor operation switches on, and
// the small operations that create, free, set and register them.
//
// Records and hooks are plain globals used from one thread at a time; hooks are called on the
// caller's thread. The records come from VxSafeAlloc and count in the live-allocation counter.
#pragma once

#include <cstdint>

// ---- host hooks ------------------------------------------------------------------------------
// Plain C function pointers without a context argument. Every call site tests its hook and takes
// the operation's branch for a missing hook.

// Fills frame with one frame of sensor_cols x sensor_rows bytes; index is the frame's number
// within a capture (0 for a single frame). Negative: no frame.
typedef int (*VxImageReadHook)(uint8_t* frame, uint32_t index);
// Sends len bytes (1, 4, 5, 6, 8 or 10) in one chip-select cycle; 0 on success.
typedef int (*VxSpiWriteHook)(const uint8_t* tx, uint32_t len);
// Full-duplex exchange of len bytes in one chip-select cycle; the library passes the same buffer
// as tx and rx and reads the answer at fixed positions counted from the first byte sent. 0 on
// success.
typedef int (*VxSpiWriteReadHook)(uint8_t* tx, uint8_t* rx, uint32_t len);
// Waits count MICROSECONDS. The library passes 1000 (1 ms) and 5000 (5 ms).
typedef void (*VxDelayHook)(uint32_t count);
// 0 when the chip's controller is ready, non-zero when busy.
typedef int (*VxBusyCheckHook)(uint8_t chipType);
// Prepares the chip for a chip-type-3 frame burst.
typedef void (*VxPreReadHook)(uint8_t chipType);
// Starts / ends an image acquisition.
typedef void (*VxReadStartHook)(void);
typedef void (*VxReadEndHook)(void);
// Fills base with the base frame and writes its byte length into *baseLen.
typedef void (*VxReadBaseHook)(uint8_t* base, uint16_t* baseLen);

// The nine hooks, each its own global, null until registered.
extern VxImageReadHook g_vxHookImageRead;
extern VxSpiWriteHook g_vxHookSpiWrite;
extern VxSpiWriteReadHook g_vxHookSpiWriteRead;
extern VxDelayHook g_vxHookDelay;
extern VxBusyCheckHook g_vxHookBusyCheck;
extern VxPreReadHook g_vxHookPreRead;
extern VxReadStartHook g_vxHookReadStart;
extern VxReadEndHook g_vxHookReadEnd;
extern VxReadBaseHook g_vxHookReadBase;

// Registration: each stores one hook (null clears it); each exists under two names.
void velt_register_image_read(VxImageReadHook hook);
void velt_register_spi_write(VxSpiWriteHook hook);
void velt_register_spi_write_read(VxSpiWriteReadHook hook);
void velt_register_delay(VxDelayHook hook);
void velt_register_busy_check(VxBusyCheckHook hook);
void velt_register_pre_read(VxPreReadHook hook);
void velt_register_read_start(VxReadStartHook hook);
void velt_register_read_end(VxReadEndHook hook);
void velt_register_read_base(VxReadBaseHook hook);
void velt_SetImageReadCallback(VxImageReadHook hook);
void velt_SetSpiWriteCallback(VxSpiWriteHook hook);
void velt_SetSpiWriteReadCallback(VxSpiWriteReadHook hook);
void velt_SetDelayCallback(VxDelayHook hook);
void velt_SetBusyCheckCallback(VxBusyCheckHook hook);
void velt_SetPreReadCallback(VxPreReadHook hook);
void velt_SetReadStartCallback(VxReadStartHook hook);
void velt_SetReadEndCallback(VxReadEndHook hook);
void velt_SetReadBaseCallback(VxReadBaseHook hook);

// ---- chip types ------------------------------------------------------------------------------
// chipType 0..16 (the same byte as the library's chip id). Command paths: 1 and 7 direct register
// frames (alive check through busyCheck); 2 and 3 the mailbox (alive pattern at 0x8510); 4-6 and
// 8-12 most commands answer 0 without a transfer (4 sends its image-bit write); 0 and 13-16 (and
// any larger value) are served by no command: -1, or 255 for byte results.

// ---- records ---------------------------------------------------------------------------------

// The SPI instance (log texts call it vxSpiObj). Fields in order.
struct VxSpiObj {
  uint32_t imageBit;          // 1: 0 = 16-bit samples, 1 = 8-bit, 2 = 12-bit packed fast mode
  uint32_t interruptMode;     // 0: last mode written by SetMcuInterrupMode
  uint32_t TransferBytesMax;  // 1014: bytes per SPI read burst of a frame
  uint8_t sensor_cols;        // 96: read window width
  uint8_t sensor_rows;        // 96: read window height
  uint8_t image_cols;         // 96: delivered image width
  uint8_t image_rows;         // 96: delivered image height
  uint8_t chipType;           // 2
  uint8_t imageAdjust;        // 0: stored and logged only
  uint8_t* imageBuf;          // 25,600 zeroed bytes: frame work buffer
  uint8_t* baseBuf;           // 25,600 zeroed bytes: base frame (read-base hook)
  uint8_t* auxBuf;            // 25,600 zeroed bytes: spare frame buffer
  uint16_t baseLen;           // 0: byte length of the base frame
  uint8_t hostFlagA;          // 1: stored only
  uint8_t hostFlagB;          // 0: stored only
};

// The slide-enroll instance. Fields in order.
struct VxSlideEnrollObj {
  uint8_t slide_enroll_en;  // 0: 1-7 select the slide enrollment variants
  uint8_t slideEnrollOpt;   // 0
  uint8_t getImageCnt;      // 50: frames a slide-enroll capture reads at most
  uint8_t rescanCnt;        // 3: frames a slide-verify capture reads
  uint32_t stdDevThr;       // 225: centre-block variance below which a slide frame is useless
  uint8_t uselessLimit;     // 3: consecutive useless frames that stop a slide capture
};

// The sensor instance (log texts call it sVxSensor): 96, 96, 0, 0. Read by nothing.
struct VxSensorObj {
  uint8_t image_cols;
  uint8_t image_rows;
  uint8_t hostFlagB;
  uint8_t hostFlagC;
};

// The global instances, null until created.
extern VxSpiObj* g_vxSpiObj;
extern VxSlideEnrollObj* g_vxSlideEnrollObj;
extern VxSensorObj* g_vxSensorObj;

// Library globals of the sensor layer (the front end's configuration takes them over).
extern uint32_t g_FW62B8HScanTimes;  // 12: scans a 62B8H sample sums
extern float g_filterThr;            // 0.40: 6131 filter threshold, kept in [0.35, 0.40]; read by nothing
extern uint8_t g_vxSensorFlagByte;   // 0: stored, read by nothing

// ---- instances -------------------------------------------------------------------------------

// Frees an existing SPI instance, then makes one with the defaults above. All or nothing: when
// the record or any of its three buffers cannot be allocated, everything already allocated is
// freed, the global stays null, "FAIL!" is logged and the result is null.
VxSpiObj* velt_create_spi_instance();
// Frees each buffer, then the record; the global becomes null. Nothing without an instance.
void velt_free_spi_instance();
VxSpiObj* velt_get_spi_instance();

VxSlideEnrollObj* velt_create_slide_enroll_instance();
void velt_free_slide_enroll_instance();
VxSlideEnrollObj* velt_get_slide_enroll_instance();

VxSensorObj* CreateSensorInstance();
void velt_free_sensor_instance();

// ---- one-field setters -----------------------------------------------------------------------
// Each writes one field of an existing instance. They do NOT test for a missing instance: the
// caller creates the instances first (library resource creation does).
void velt_spi_set_image_bit(uint32_t value);
void velt_spi_set_interrupt_mode(uint32_t value);
void velt_spi_set_transfer_bytes_max(uint32_t value);
void velt_spi_set_sensor_cols(uint8_t value);
void velt_spi_set_sensor_rows(uint8_t value);
void velt_spi_set_image_cols(uint8_t value);
void velt_spi_set_image_rows(uint8_t value);
void velt_spi_set_host_flag_a(uint8_t value);
void velt_spi_set_host_flag_b(uint8_t value);
void velt_slide_set_enroll_en(uint8_t value);
void velt_slide_set_enroll_opt(uint8_t value);
void velt_slide_set_get_image_cnt(uint8_t value);
void velt_slide_set_rescan_cnt(uint8_t value);
void velt_slide_set_std_dev_thr(uint32_t value);
void velt_slide_set_useless_limit(uint8_t value);
void velt_sensor_set_cols_rows(uint8_t cols, uint8_t rows);
void velt_sensor_set_flag_b(uint8_t value);
void velt_sensor_set_flag_c(uint8_t value);
void velt_set_sensor_flag_byte(uint8_t value);

// ---- setters that log ------------------------------------------------------------------------
// chipType = value with no range check (17 and above are stored as given) and no change to the
// library's chip id.
void velt_set_icinfo_spi(uint8_t value);
void velt_set_image_adjust(uint8_t value);
// g_FW62B8HScanTimes = value; returns 0.
int32_t velt_set_fw62b8h_scan_time(uint32_t value);
// g_filterThr = value only when 0.35f <= value <= 0.40f (a NaN is refused); logs the stored
// threshold in thousandths (an integer for the log's %d). Returns 0.
int32_t velt_set_fw6131_filter_thr(float value);
