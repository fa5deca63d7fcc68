// The controller's wire format: request frames in, reply frames out, command codes and status bytes.
//
// Request frame (bulk OUT):  02 | LEN_hi LEN_lo (= n + 1) | CMD | payload[n] | BCC
// Reply frame (bulk IN):     head | LEN_hi LEN_lo (= m + 1) | STATUS | data[m] | BCC
// BCC is the XOR of every byte from the first length byte up to the last payload/data byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace sim {

// Command codes the controller understands.
namespace cmd {
inline constexpr std::uint8_t kGetScFwVersion = 0x30;
inline constexpr std::uint8_t kGetFpFwVersion = 0x31;
inline constexpr std::uint8_t kSetupBootLoader = 0x32;
inline constexpr std::uint8_t kFwDownload = 0x33;
inline constexpr std::uint8_t kQueryStStatus = 0x34;
inline constexpr std::uint8_t kAntiMistouch = 0x37;
inline constexpr std::uint8_t kFwHashSign = 0x39;
inline constexpr std::uint8_t kHostSso = 0x3B;
inline constexpr std::uint8_t kGetAlgVersion = 0x3C;
inline constexpr std::uint8_t kGetScUid = 0x3D;
inline constexpr std::uint8_t kGetUpgradeStCount = 0x3F;
inline constexpr std::uint8_t kGetMkeysState = 0x40;
inline constexpr std::uint8_t kReadInfo = 0x80;
inline constexpr std::uint8_t kCustomDataWrite = 0x82;
inline constexpr std::uint8_t kReadSfr = 0x84;
inline constexpr std::uint8_t kWriteInfo = 0x87;
inline constexpr std::uint8_t kReadSram = 0x8B;
inline constexpr std::uint8_t kConnectSecure = 0xA0;
inline constexpr std::uint8_t kReconnectSecure = 0xA1;
inline constexpr std::uint8_t kCreatEnrollmentAuth = 0xA2;
inline constexpr std::uint8_t kCommitEnrollment = 0xA3;
inline constexpr std::uint8_t kIdentifyAuthenticated = 0xA4;
inline constexpr std::uint8_t kEnrollMaxTemplates = 0xA5;
inline constexpr std::uint8_t kGetImageState = 0xA6;
inline constexpr std::uint8_t kEnrollCancel = 0xA7;
inline constexpr std::uint8_t kEnrollRemove = 0xA8;
inline constexpr std::uint8_t kIdentify = 0xAA;
inline constexpr std::uint8_t kDelAllFingers = 0xAC;
inline constexpr std::uint8_t kMcuEnrollCount = 0xAD;
inline constexpr std::uint8_t kGetIdentifyState = 0xAE;
}  // namespace cmd

// Sub-commands of kCustomDataWrite (first payload byte).
namespace sub {
inline constexpr std::uint8_t kWake = 0x70;
inline constexpr std::uint8_t kPowerMode = 0x71;  // then 0x01 sleep, 0x02 finger detect
inline constexpr std::uint8_t kResetSensor = 0x72;
inline constexpr std::uint8_t kAppTest = 0x75;  // then 0x01 on, 0x00 off
inline constexpr std::uint8_t kClearTouch = 0x78;
inline constexpr std::uint8_t kReadImageRawData = 0x81;
}  // namespace sub

// Sensor registers (kReadInfo / kWriteInfo) and special function registers (kReadSfr).
namespace reg {
inline constexpr std::uint8_t kMode = 0;
inline constexpr std::uint8_t kStatus = 1;
inline constexpr std::uint8_t kFinger = 2;
inline constexpr std::uint8_t kWidth = 3;
inline constexpr std::uint8_t kHeight = 4;
inline constexpr std::uint8_t kChipId = 5;
inline constexpr std::uint8_t kChipCheck = 22;
inline constexpr std::uint8_t kAliveMarker = 48;
inline constexpr std::uint8_t kPower = 84;
inline constexpr std::uint8_t kSfrUid0 = 27;
inline constexpr std::uint8_t kSfrUid1 = 28;
}  // namespace reg

// Controller status byte of a reply.
namespace status {
inline constexpr std::uint8_t kOk = 4;
inline constexpr std::uint8_t kArgsError = 5;
inline constexpr std::uint8_t kTimeoutError = 6;
inline constexpr std::uint8_t kInvalidMasterKey = 7;
inline constexpr std::uint8_t kInvalidCmdAndMasterKey = 8;
inline constexpr std::uint8_t kInvalidCmd = 9;
inline constexpr std::uint8_t kEsdCheckFailed = 16;
inline constexpr std::uint8_t kInterference = 17;
inline constexpr std::uint8_t kNoDetectedFinger = 18;
inline constexpr std::uint8_t kLowLevelTransferError = 19;
}  // namespace status

inline constexpr std::uint8_t kFrameHead = 0x02;
// Head, two length bytes, command/status byte, BCC.
inline constexpr std::size_t kFrameOverhead = 5;
// The largest payload/data a 16-bit length field can describe.
inline constexpr std::size_t kMaxFrameData = 0xFFFE;

// XOR of the bytes.
std::uint8_t Bcc(std::span<const std::uint8_t> bytes);

// A request frame as the driver builds it. The payload is cut to kMaxFrameData bytes.
std::vector<std::uint8_t> BuildRequest(std::uint8_t command, std::span<const std::uint8_t> payload = {});
// A reply frame. The data is cut to kMaxFrameData bytes.
std::vector<std::uint8_t> BuildReply(std::uint8_t status, std::span<const std::uint8_t> data = {},
                                     std::uint8_t head = kFrameHead);

enum class ParseError : std::uint8_t {
  None,
  Short,       // fewer than the 5 bytes of an empty frame
  BadHead,     // first byte is not 0x02
  ZeroLength,  // length field 0: no command byte
  Truncated,   // fewer bytes than the length field announces
  BadBcc,      // check byte does not match
};
const char* ParseErrorName(ParseError error);

struct ParsedRequest {
  ParseError error = ParseError::None;
  std::uint8_t command = 0;
  std::span<const std::uint8_t> payload;  // points into the parsed bytes
  std::size_t frameSize = 0;              // bytes the frame occupies; bytes after it are ignored
};

// Parses the request frame at the start of bytes. Bytes after the frame (the two zero bytes after a hash-and-
// signature packet) are not part of it.
ParsedRequest ParseRequest(std::span<const std::uint8_t> bytes);

// Names for logs: "QUERY_ST_STATUS", or "0x5E" for a code outside the table; status texts as the driver shows them.
std::string CommandName(std::uint8_t command);
std::string StatusName(std::uint8_t status);
// "02 00 01 34 35"; past maxBytes: the first maxBytes then " ... (N bytes)".
std::string HexBytes(std::span<const std::uint8_t> bytes, std::size_t maxBytes = 32);

}  // namespace sim
