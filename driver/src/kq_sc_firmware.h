// The controller firmware the driver carries and its download.
//
// Four application images, each with its name and the hash-and-signature block that goes before it. The bytes are
// built in from driver/firmware (generated placeholders unless the build was given the real files).
#pragma once

#include <cstdint>

#include "platform/windows.h"
#include "src/CBiometricDevice.h"

inline constexpr uint16_t KQ_FW_HASHSIGN_SIZE = 544;  // 32-byte hash, then a 512-byte signature
inline constexpr uint16_t KQ_FW_BLOCK_SIZE = 1024;    // image bytes per data packet
inline constexpr uint16_t KQ_FW_TX_SIZE = 1031;       // transmit buffer: the largest packet
inline constexpr uint16_t KQ_FW_HASHSIGN_PACKET = 551;
inline constexpr uint16_t KQ_FW_START_PACKET = 135;
inline constexpr uint16_t KQ_FW_DATA_PACKET = 1031;
inline constexpr uint8_t KQ_FW_TYPE_START = 0x01;
inline constexpr uint8_t KQ_FW_TYPE_DATA = 0x02;
inline constexpr uint8_t KQ_FW_TYPE_LAST = 0x04;
inline constexpr std::size_t KQ_FW_NAME_FIELD = 64;

struct KqScFirmwareImage {
  const char* name;  // image name, sent in the start packet and compared with the controller's text
  const uint8_t* data;
  uint32_t size;
  const uint8_t* hashSign;  // KQ_FW_HASHSIGN_SIZE bytes
};

// Image 1 to 4; null for any other index.
const KqScFirmwareImage* kq_sc_firmware_image(int index);
// Puts another image in slot index (1 to 4) until called again with null (tests: images of other sizes).
void kq_sc_firmware_replace(int index, const KqScFirmwareImage* image);
// True when the build carries generated placeholders in place of the real firmware.
bool kq_sc_firmware_is_placeholder();

// Standard reflected CRC-32 (0xEDB88320, initial and final complement), the value of IEEE 802.3.
uint32_t kq_crc32(const uint8_t* bytes, std::size_t length);

// Picks the image for the controller (version text) and the USB product (hardware id), decides whether it must be
// installed and, with the controller in its boot loader, sends it. 1: sent, or the application controller was
// switched to its boot loader for the download at the next start; 0: nothing to do; negative: the failure.
int kq_sc_local_DownloadSCFirmware(CBiometricDevice* ctx);
