// Control codes of the reader and the buffers of the command pass-through.
//
// One definition shared by the driver (which serves the codes), the adapters' command channel and
// the host engine adapter (which send them). Every code is a buffered CTL_CODE of device type 0x44
// with any access; function numbers 0x001-0x00C are the public biometric sensor codes, 0x805 and up
// are the reader's own.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/windows.h"

inline constexpr DWORD KQ_IOCTL_DEVICE_TYPE = 0x44;

// The access every code asks of the caller's handle: the one place to restrict the private codes.
#define KQ_BIOMETRIC_CTL(function) CTL_CODE(KQ_IOCTL_DEVICE_TYPE, (function), METHOD_BUFFERED, FILE_ANY_ACCESS)

// Public biometric sensor codes.
inline constexpr DWORD IOCTL_BIOMETRIC_GET_ATTRIBUTES = KQ_BIOMETRIC_CTL(0x001);
inline constexpr DWORD IOCTL_BIOMETRIC_RESET = KQ_BIOMETRIC_CTL(0x002);
inline constexpr DWORD IOCTL_BIOMETRIC_CALIBRATE = KQ_BIOMETRIC_CTL(0x003);
inline constexpr DWORD IOCTL_BIOMETRIC_GET_SENSOR_STATUS = KQ_BIOMETRIC_CTL(0x004);
inline constexpr DWORD IOCTL_BIOMETRIC_CAPTURE_DATA = KQ_BIOMETRIC_CTL(0x005);
inline constexpr DWORD IOCTL_BIOMETRIC_UPDATE_FIRMWARE = KQ_BIOMETRIC_CTL(0x006);
inline constexpr DWORD IOCTL_BIOMETRIC_GET_SUPPORTED_ALGORITHMS = KQ_BIOMETRIC_CTL(0x007);
inline constexpr DWORD IOCTL_BIOMETRIC_GET_INDICATOR = KQ_BIOMETRIC_CTL(0x008);
inline constexpr DWORD IOCTL_BIOMETRIC_SET_INDICATOR = KQ_BIOMETRIC_CTL(0x009);
inline constexpr DWORD IOCTL_BIOMETRIC_CONNECT_SECURE = KQ_BIOMETRIC_CTL(0x00B);
inline constexpr DWORD IOCTL_BIOMETRIC_CAPTURE_ENCRYPTED_DATA = KQ_BIOMETRIC_CTL(0x00C);

// The reader's own codes.
inline constexpr DWORD IOCTL_BIOMETRIC_APP_UPDATE_FW = KQ_BIOMETRIC_CTL(0x805);
inline constexpr DWORD IOCTL_BIOMETRIC_SENSOR_SIZE = KQ_BIOMETRIC_CTL(0x806);
inline constexpr DWORD IOCTL_BIOMETRIC_GET_VERSION_INFO = KQ_BIOMETRIC_CTL(0x807);
inline constexpr DWORD IOCTL_BIOMETRIC_GET_TEST_RESULT = KQ_BIOMETRIC_CTL(0x808);
inline constexpr DWORD IOCTL_BIOMETRIC_DOWNLOAD_FW = KQ_BIOMETRIC_CTL(0x809);
inline constexpr DWORD IOCTL_BIOMETRIC_APP_EXIT = KQ_BIOMETRIC_CTL(0x80B);
inline constexpr DWORD IOCTL_BIOMETRIC_GET_FP_UID = KQ_BIOMETRIC_CTL(0x80C);
inline constexpr DWORD IOCTL_BIOMETRIC_SPI_WRITE = KQ_BIOMETRIC_CTL(0x80D);
inline constexpr DWORD IOCTL_BIOMETRIC_SPI_READ = KQ_BIOMETRIC_CTL(0x80E);
inline constexpr DWORD IOCTL_BIOMETRIC_GET_SC_UID = KQ_BIOMETRIC_CTL(0x80F);
inline constexpr DWORD IOCTL_BIOMETRIC_CLEAN_INTERRUPT = KQ_BIOMETRIC_CTL(0x810);
inline constexpr DWORD IOCTL_BIOMETRIC_SCAN_IMAGE = KQ_BIOMETRIC_CTL(0x811);
inline constexpr DWORD IOCTL_BIOMETRIC_SPI_WRITE_READ = KQ_BIOMETRIC_CTL(0x812);
inline constexpr DWORD IOCTL_BIOMETRIC_GET_UPGRADE_ST_COUNT = KQ_BIOMETRIC_CTL(0x813);
inline constexpr DWORD IOCTL_BIOMETRIC_GET_MKEYS_STATE = KQ_BIOMETRIC_CTL(0x814);
inline constexpr DWORD IOCTL_BIOMETRIC_ENTER_HLK_TEST = KQ_BIOMETRIC_CTL(0x8F0);
inline constexpr DWORD IOCTL_BIOMETRIC_EXIT_HLK_TEST = KQ_BIOMETRIC_CTL(0x8F1);
inline constexpr DWORD IOCTL_BIOMETRIC_ADAPTER_ACTIVE = KQ_BIOMETRIC_CTL(0x901);
inline constexpr DWORD IOCTL_BIOMETRIC_ADAPTER_DEACTIVE = KQ_BIOMETRIC_CTL(0x902);
inline constexpr DWORD IOCTL_BIOMETRIC_ADAPTER_MATCH_3_FAIL = KQ_BIOMETRIC_CTL(0x904);
inline constexpr DWORD IOCTL_BIOMETRIC_ADAPTER_MATCH_SUCCESS = KQ_BIOMETRIC_CTL(0x905);
// Asked by the host engine adapter for every identification sample; the driver does not serve it.
inline constexpr DWORD IOCTL_BIOMETRIC_GET_SAMPLE_FLAG = KQ_BIOMETRIC_CTL(0x906);

#undef KQ_BIOMETRIC_CTL

// Buffers of IOCTL_BIOMETRIC_SPI_WRITE_READ. Both share one system buffer (buffered I/O).
//
// SpiWriteReadRequest (input, at least 7 bytes): the reply time-out in seconds (u16 little-endian),
// then one complete controller request frame: head 0x02, big-endian u16 length (payload + 1),
// command, payload, and the check byte (XOR over length, command and payload).
//
// SpiWriteReadReply (output, at least 4 bytes, sized by the caller as 4 + the reply data it
// expects): status (u32 little-endian, 0 = the controller's reply was read and checked,
// 1 = reading or checking it failed), then the reply data.
#pragma pack(push, 1)
struct SpiWriteReadRequest {
  uint16_t timeoutSeconds;
  uint8_t head;
  uint8_t lengthBE[2];
  uint8_t command;
  // followed by the payload and the check byte
};
struct SpiWriteReadReply {
  uint32_t status;
  // followed by the reply data
};
#pragma pack(pop)

namespace kq::spi_write_read {
inline constexpr std::size_t kTimeoutOffset = offsetof(SpiWriteReadRequest, timeoutSeconds);
inline constexpr std::size_t kHeadOffset = offsetof(SpiWriteReadRequest, head);
inline constexpr std::size_t kLengthOffset = offsetof(SpiWriteReadRequest, lengthBE);
inline constexpr std::size_t kCommandOffset = offsetof(SpiWriteReadRequest, command);
inline constexpr std::size_t kPayloadOffset = sizeof(SpiWriteReadRequest);
// Time-out, head, length, command and check byte: a request is payload + 7 bytes.
inline constexpr std::size_t kRequestOverhead = sizeof(SpiWriteReadRequest) + 1;
inline constexpr std::size_t kStatusOffset = offsetof(SpiWriteReadReply, status);
inline constexpr std::size_t kDataOffset = sizeof(SpiWriteReadReply);
inline constexpr std::size_t kReplyOverhead = sizeof(SpiWriteReadReply);

inline constexpr uint8_t kFrameHead = 0x02;
inline constexpr uint32_t kStatusOk = 0;
inline constexpr uint32_t kStatusFailed = 1;
}  // namespace kq::spi_write_read

static_assert(sizeof(SpiWriteReadRequest) == 6);
static_assert(sizeof(SpiWriteReadReply) == 4);
static_assert(kq::spi_write_read::kRequestOverhead == 7);
