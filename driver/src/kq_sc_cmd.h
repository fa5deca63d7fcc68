// Controller command layer: the controller command codes, the custom sub-commands, the sensor registers, and one
// function per driver-side command. Every exchange is one request frame and one reply frame through the installed
// transport (kq_sc_SetInterface); callers hold the spi-mutex for each exchange.
#pragma once

#include <cstdint>

#include "common/kq_sc_codes.h"
#include "platform/windows.h"
#include "src/CBiometricDevice.h"
#include "src/kq_sc_link.h"

// ---- Status values of this layer (besides the transport's) ----
inline constexpr NTSTATUS KQ_STATUS_NO_TRANSPORT = static_cast<NTSTATUS>(0xC022001Cu);
inline constexpr NTSTATUS KQ_STATUS_DEVICE_BUSY = static_cast<NTSTATUS>(0x80000011u);       // did not wake
inline constexpr NTSTATUS KQ_STATUS_DEVICE_NOT_READY = static_cast<NTSTATUS>(0xC00000A3u);  // sensor not initialised

// ---- Sensor registers and their values ----
inline constexpr uint8_t KQ_SC_REG_MODE = 0;
inline constexpr uint8_t KQ_SC_REG_STATUS = 1;
inline constexpr uint8_t KQ_SC_REG_FINGER = 2;
inline constexpr uint8_t KQ_SC_REG_WIDTH = 3;
inline constexpr uint8_t KQ_SC_REG_HEIGHT = 4;
inline constexpr uint8_t KQ_SC_REG_CHIP_ID = 5;
inline constexpr uint8_t KQ_SC_REG_CHIP_CHECK = 22;
inline constexpr uint8_t KQ_SC_REG_ALIVE = 48;
inline constexpr uint8_t KQ_SC_REG_84 = 84;

inline constexpr uint8_t KQ_SC_MODE_SCAN_IMAGE = 108;
inline constexpr uint8_t KQ_SC_MODE_GESTURE = 64;
inline constexpr uint8_t KQ_SC_MODE_DEEP_SLEEP = 115;
inline constexpr uint8_t KQ_SC_STATUS_READY[2] = {0xA5, 0x5A};
inline constexpr uint16_t KQ_SC_CHIP_CHECK = 0x62B8;  // register 22, big-endian
inline constexpr uint8_t KQ_SC_ALIVE_MARKER = 0xBB;
inline constexpr uint8_t KQ_SC_AWAKE[2] = {0x55, 0xAA};  // QUERY_ST_STATUS reply of an awake controller
inline constexpr uint16_t KQ_SC_SRAM_IMAGE = 0x3400;
inline constexpr uint8_t KQ_SC_MAX_SIDE = 160;

// ---- HOST_SSO: its first payload byte, and the controller's ESS/SSO state ----
inline constexpr uint8_t KQ_SC_HOST_SSO_READ = 1;  // read the state: one reply byte
inline constexpr uint8_t KQ_SC_HOST_SSO_SET = 2;   // set the state to the byte that follows
inline constexpr uint8_t KQ_SC_SSO_STATE_ON = 1;   // the capture thread sets it back to 0 at a touch

// ---- Reply time-outs (seconds) ----
inline constexpr uint32_t KQ_SC_TIMEOUT = 1;
inline constexpr uint32_t KQ_SC_TIMEOUT_LONG = 2;  // commit enrollment, authenticated identify, firmware packets
inline constexpr uint32_t KQ_SC_TIMEOUT_SRAM = 7;
inline constexpr uint32_t KQ_SC_TIMEOUT_SECURE = 40;

// ---- Modes ----
enum kq_power_mode : int {
  KQ_POWER_MODE_WAKEUP = 0,
  KQ_POWER_MODE_SLEEP = 1,
  KQ_POWER_MODE_REG84 = 2,
  KQ_POWER_MODE_DEEP_SLEEP = 3,
  KQ_POWER_MODE_POA = 4,
  KQ_POWER_MODE_NONE = 5,
};
enum kq_device_mode : int {
  KQ_DEVICE_MODE_SENSOR = 0,  // also every value without a name of its own
  KQ_DEVICE_MODE_POA = 1,
  KQ_DEVICE_MODE_SCAN_IMAGE = 6,
  KQ_DEVICE_MODE_GESTURE = 7,
};

inline constexpr std::size_t KQ_SC_TEXT_SIZE = 128;  // version text buffers
inline constexpr uint16_t KQ_SC_UID_SIZE = 12;

// ---- Transport ----
void kq_sc_SetInterface(ScWRInterface* transport);
NTSTATUS kq_sc_WriteData(uint8_t cmd, const uint8_t* payload, uint16_t length);
NTSTATUS kq_sc_ReadData(uint8_t* buffer, uint16_t expected, uint16_t* outLength, uint32_t seconds);
NTSTATUS kq_sc_DataWrite(const uint8_t* buffer, uint16_t length);
// Raw write tried again up to 3 times; each retry logs "'<what>' failed(<status>), try again (n/3)." at level 4.
NTSTATUS kq_sc_DataWriteRetried(const uint8_t* buffer, uint16_t length, const char* what);
// After a failed firmware transfer: asks the controller to leave its boot loader and returns failure, or, when
// that fails too, logs "exit bootloader mode failed." for func and returns the new failure.
NTSTATUS kq_sc_LeaveBootLoaderAfter(CBiometricDevice* ctx, const char* func, NTSTATUS failure);

// ---- Commands ----
// One exchange with a 1 s reply time-out; the reply data go to reply (replyLength bytes expected).
NTSTATUS kq_sc_WriteReadData(CBiometricDevice* ctx, uint8_t cmd, const uint8_t* payload, uint16_t length,
                             uint8_t* reply, uint16_t replyLength);
NTSTATUS kq_sc_CustomDataWrite(CBiometricDevice* ctx, const uint8_t* bytes, uint16_t length, uint32_t seconds);
NTSTATUS kq_sc_ClearTouch(CBiometricDevice* ctx);      // custom 0x78; once done the register 2 shadow reads 0
NTSTATUS kq_sc_Sensor_Initial(CBiometricDevice* ctx);  // then 100 ms
NTSTATUS kq_sc_Enter_FDT_Down_Mode(CBiometricDevice* ctx);
NTSTATUS kq_sc_AntiMistouch(CBiometricDevice* ctx, bool on);  // then 1 ms
NTSTATUS kq_sc_CmdEnrollDiscard(CBiometricDevice* ctx);
NTSTATUS kq_sc_SetupBootLoaderMode(CBiometricDevice* ctx, uint8_t mode);  // then 300 ms
// Controller version text into the third slot of g_versionInfo.
NTSTATUS kq_sc_GetSCFirmwareVersion(CBiometricDevice* ctx);
// Version texts into a buffer of KQ_SC_TEXT_SIZE bytes; an empty text when no reply came.
NTSTATUS kq_sc_GetAlgVersion(CBiometricDevice* ctx, char* text);
NTSTATUS kq_sc_GetFPFirmwareVersion(CBiometricDevice* ctx, char* text);
NTSTATUS kq_sc_GetSCUID(CBiometricDevice* ctx, uint8_t* uid);
NTSTATUS kq_sc_GetUpgradeSTCount(CBiometricDevice* ctx, uint8_t* count);
NTSTATUS kq_sc_GetMkeysStateFromST(CBiometricDevice* ctx, uint8_t* buffer, uint16_t length);
// The latched touch's imageState; once read the register 2 shadow reads 0 (the controller lets go of the touch).
NTSTATUS kq_sc_GetImageStateFromDev(CBiometricDevice* ctx, uint8_t* buffer, uint16_t length);
NTSTATUS kq_sc_ReadInfo_directly(CBiometricDevice* ctx, uint8_t reg, uint8_t* buffer, uint8_t length);
NTSTATUS kq_sc_WriteInfo(CBiometricDevice* ctx, uint8_t reg, uint8_t value);
NTSTATUS kq_sc_ReadSfr(CBiometricDevice* ctx, uint8_t address, uint8_t* value);
NTSTATUS kq_sc_ReadSram(CBiometricDevice* ctx, uint16_t address, uint8_t* buffer, uint16_t length);
// The sensor image, width x height bytes from SRAM.
NTSTATUS kq_sc_GetImage(CBiometricDevice* ctx, uint8_t* buffer, uint16_t length);
NTSTATUS kq_sc_FirmwareUpdateByTool(CBiometricDevice* ctx, const uint8_t* data, uint16_t length);

// 0 when the controller answers awake, 1 when not, a negative status when the request could not be sent.
int kq_sc_query_st_status();
// Mode 0 wakes the controller.
NTSTATUS kq_sc_st_config_power_mode(CBiometricDevice* ctx, int mode);
// 0 when the sensor's status register reads ready, 1 when not, a negative status when the read failed.
int kq_sc_query_device_status(CBiometricDevice* ctx);
// 1 finger present, 0 none, a negative status when the read failed.
int kq_sc_query_finger_status(CBiometricDevice* ctx);
NTSTATUS kq_sc_check_alive_perfect(CBiometricDevice* ctx);
NTSTATUS kq_sc_check_health(CBiometricDevice* ctx, uint8_t* woke);
NTSTATUS kq_sc_check_parameters(CBiometricDevice* ctx);
NTSTATUS kq_sc_fp_chip_init(CBiometricDevice* ctx);
NTSTATUS kq_sc_config_power_mode(CBiometricDevice* ctx, int mode);
NTSTATUS kq_sc_config_device_mode(CBiometricDevice* ctx, int mode);
NTSTATUS kq_sc_init_poa_mode(CBiometricDevice* ctx);
NTSTATUS kq_sc_init_sleep_mode(CBiometricDevice* ctx);
// -1 when the controller runs this image (or its version text is "unknown"), 0 when it runs another.
int kq_sc_check_DownloadSCFW(CBiometricDevice* ctx, const char* imageName);
