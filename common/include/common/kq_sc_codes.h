// The controller command codes and the custom sub-commands: the one table of the system. The driver's command
// layer, its pass-through and the adapters that send commands through the driver use it.
#pragma once

#include <cstdint>

// ---- Controller command codes ----
inline constexpr uint8_t KQ_SC_CMD_GET_SC_FW_VERSION = 0x30;
inline constexpr uint8_t KQ_SC_CMD_GET_FP_FW_VERSION = 0x31;
inline constexpr uint8_t KQ_SC_CMD_SETUP_BOOTLOADER = 0x32;
inline constexpr uint8_t KQ_SC_CMD_FW_DOWNLOAD = 0x33;
inline constexpr uint8_t KQ_SC_CMD_QUERY_ST_STATUS = 0x34;
inline constexpr uint8_t KQ_SC_CMD_ANTI_MISTOUCH = 0x37;
inline constexpr uint8_t KQ_SC_CMD_FW_HASHSIGN = 0x39;
inline constexpr uint8_t KQ_SC_CMD_HOST_SSO = 0x3B;
inline constexpr uint8_t KQ_SC_CMD_GET_ALG_VERSION = 0x3C;
inline constexpr uint8_t KQ_SC_CMD_GET_SC_UID = 0x3D;
inline constexpr uint8_t KQ_SC_CMD_GET_UPGRADE_ST_COUNT = 0x3F;
inline constexpr uint8_t KQ_SC_CMD_GET_MKEYS_STATE = 0x40;
inline constexpr uint8_t KQ_SC_CMD_READ_INFO = 0x80;
inline constexpr uint8_t KQ_SC_CMD_CUSTOM_DATA_WRITE = 0x82;
inline constexpr uint8_t KQ_SC_CMD_READ_SFR = 0x84;
inline constexpr uint8_t KQ_SC_CMD_WRITE_INFO = 0x87;
inline constexpr uint8_t KQ_SC_CMD_READ_SRAM = 0x8B;
inline constexpr uint8_t KQ_SC_CMD_CONNECT_SECURE = 0xA0;
inline constexpr uint8_t KQ_SC_CMD_RECONNECT_SECURE = 0xA1;
inline constexpr uint8_t KQ_SC_CMD_CREAT_ENROLLMENT_AUTH = 0xA2;
inline constexpr uint8_t KQ_SC_CMD_COMMIT_ENROLLMENT = 0xA3;
inline constexpr uint8_t KQ_SC_CMD_IDENTIFY_AUTHENTICATED = 0xA4;
inline constexpr uint8_t KQ_SC_CMD_ENROLL_MAX_TEMPLATES = 0xA5;
inline constexpr uint8_t KQ_SC_CMD_GET_IMAGE_STATE = 0xA6;
inline constexpr uint8_t KQ_SC_CMD_ENROLL_CANCEL = 0xA7;
inline constexpr uint8_t KQ_SC_CMD_ENROLL_REMOVE = 0xA8;
inline constexpr uint8_t KQ_SC_CMD_IDENTIFY = 0xAA;
inline constexpr uint8_t KQ_SC_CMD_DEL_ALL_FINGERS = 0xAC;
inline constexpr uint8_t KQ_SC_CMD_MCU_ENROLL_COUNT = 0xAD;
inline constexpr uint8_t KQ_SC_CMD_GET_IDENTIFY_STATE = 0xAE;

// ---- Custom sub-commands (payload of KQ_SC_CMD_CUSTOM_DATA_WRITE) ----
inline constexpr uint8_t KQ_SC_CUSTOM_WAKE = 0x70;      // wake the sensor
inline constexpr uint8_t KQ_SC_CUSTOM_SET_MODE = 0x71;  // + 0x01 sleep mode, + 0x02 finger-detect mode
inline constexpr uint8_t KQ_SC_CUSTOM_MODE_SLEEP = 0x01;
inline constexpr uint8_t KQ_SC_CUSTOM_MODE_FDT = 0x02;
inline constexpr uint8_t KQ_SC_CUSTOM_RESET_SENSOR = 0x72;
inline constexpr uint8_t KQ_SC_CUSTOM_APP_TEST = 0x75;         // + 0x01 on, + 0x00 off
inline constexpr uint8_t KQ_SC_CUSTOM_CLEAR_TOUCH = 0x78;      // drop the latched touch
inline constexpr uint8_t KQ_SC_CMD_READ_IMAGE_RAWDATA = 0x81;  // + 0x02: raw image, width x height x 2 bytes
