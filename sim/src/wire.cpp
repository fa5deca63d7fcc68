/*
 * Builds and parses the framed messages exchanged with the controller, and renders codes and bytes
 * as log text. A frame is a head byte, a two-byte big-endian length that counts the code byte plus
 * data, the code (command in requests, status in replies), the data, and a trailing BCC that XORs
 * every byte after the head. BuildRequest and BuildReply share BuildFrame and differ only in the
 * head byte. ParseRequest checks a request in the same layout and returns views into the caller's
 * buffer.
 */
#include "sim/wire.h"

#include <algorithm>
#include <cstdio>

namespace sim {

// XOR of all bytes, 0 for empty input; e.g. 00 01 34 gives 0x35.
std::uint8_t Bcc(std::span<const std::uint8_t> bytes) {
  std::uint8_t x = 0;
  for (std::uint8_t b : bytes) x ^= b;
  return x;
}

namespace {

std::vector<std::uint8_t> BuildFrame(std::uint8_t head, std::uint8_t code, std::span<const std::uint8_t> body) {
  // Data beyond kMaxFrameData is dropped without any error.
  const std::size_t n = std::min(body.size(), kMaxFrameData);
  // The length also counts the code byte, so an empty body gives length 1, sent as 00 01.
  const std::size_t length = n + 1;
  std::vector<std::uint8_t> frame;
  frame.reserve(n + kFrameOverhead);
  frame.push_back(head);
  frame.push_back(static_cast<std::uint8_t>(length >> 8));
  frame.push_back(static_cast<std::uint8_t>(length & 0xFF));
  frame.push_back(code);
  frame.insert(frame.end(), body.begin(), body.begin() + static_cast<std::ptrdiff_t>(n));
  // The BCC runs from the first length byte through the last data byte and leaves out the head.
  frame.push_back(Bcc(std::span<const std::uint8_t>(frame).subspan(1)));
  return frame;
}

}  // namespace

std::vector<std::uint8_t> BuildRequest(std::uint8_t command, std::span<const std::uint8_t> payload) {
  return BuildFrame(kFrameHead, command, payload);
}

std::vector<std::uint8_t> BuildReply(std::uint8_t status, std::span<const std::uint8_t> data, std::uint8_t head) {
  return BuildFrame(head, status, data);
}

const char* ParseErrorName(ParseError error) {
  switch (error) {
    case ParseError::None: return "ok";
    case ParseError::Short: return "short frame";
    case ParseError::BadHead: return "bad head";
    case ParseError::ZeroLength: return "zero length";
    case ParseError::Truncated: return "truncated frame";
    case ParseError::BadBcc: return "bad BCC";
  }
  // Reached only for values outside the enumerators listed above.
  return "?";
}

ParsedRequest ParseRequest(std::span<const std::uint8_t> bytes) {
  ParsedRequest r;
  // Each failed check returns at once with only error set.
  if (bytes.size() < kFrameOverhead) {
    r.error = ParseError::Short;
    return r;
  }
  if (bytes[0] != kFrameHead) {
    r.error = ParseError::BadHead;
    return r;
  }
  const std::size_t length = (std::size_t{bytes[1]} << 8) | bytes[2];
  // A zero length would make n = length - 1 wrap around.
  if (length == 0) {
    r.error = ParseError::ZeroLength;
    return r;
  }
  const std::size_t n = length - 1;
  const std::size_t frameSize = n + kFrameOverhead;
  // Bytes past frameSize are allowed; frameSize tells the caller where this frame ends.
  if (bytes.size() < frameSize) {
    r.error = ParseError::Truncated;
    return r;
  }
  // Recomputes the BCC over the length bytes, code and data (3 + n bytes) and compares it with the
  // byte after the data: 02 00 01 34 35 passes, 02 00 01 34 36 fails.
  if (Bcc(bytes.subspan(1, 3 + n)) != bytes[4 + n]) {
    r.error = ParseError::BadBcc;
    return r;
  }
  r.command = bytes[3];
  // payload is a view into bytes and is valid only while the caller's buffer lives.
  r.payload = bytes.subspan(4, n);
  r.frameSize = frameSize;
  return r;
}

std::string CommandName(std::uint8_t command) {
  switch (command) {
    case cmd::kGetScFwVersion: return "GET_SC_FW_VERSION";
    case cmd::kGetFpFwVersion: return "GET_FP_FW_VERSION";
    case cmd::kSetupBootLoader: return "SETUP_BOOTLOADER";
    case cmd::kFwDownload: return "FW_DOWNLOAD";
    case cmd::kQueryStStatus: return "QUERY_ST_STATUS";
    case cmd::kAntiMistouch: return "ANTI_MISTOUCH";
    case cmd::kFwHashSign: return "FW_HASHSIGN";
    case cmd::kHostSso: return "HOST_SSO";
    case cmd::kGetAlgVersion: return "GET_ALG_VERSION";
    case cmd::kGetScUid: return "GET_SC_UID";
    case cmd::kGetUpgradeStCount: return "GET_UPGRADE_ST_COUNT";
    case cmd::kGetMkeysState: return "GET_MKEYS_STATE";
    case cmd::kReadInfo: return "READ_INFO";
    case cmd::kCustomDataWrite: return "CUSTOM_DATA_WRITE";
    case cmd::kReadSfr: return "READ_SFR";
    case cmd::kWriteInfo: return "WRITE_INFO";
    case cmd::kReadSram: return "READ_SRAM";
    case cmd::kConnectSecure: return "CONNECT_SECURE";
    case cmd::kReconnectSecure: return "RECONNECT_SECURE";
    case cmd::kCreatEnrollmentAuth: return "CREAT_ENROLLMENT_AUTH";
    case cmd::kCommitEnrollment: return "COMMIT_ENROLLMENT";
    case cmd::kIdentifyAuthenticated: return "IDENTIFY_AUTHENTICATED";
    case cmd::kEnrollMaxTemplates: return "ENROLL_MAX_TEMPLATES";
    case cmd::kGetImageState: return "GET_IMAGE_STATE";
    case cmd::kEnrollCancel: return "ENROLL_CANCEL";
    case cmd::kEnrollRemove: return "ENROLL_REMOVE";
    case cmd::kIdentify: return "IDENTIFY";
    case cmd::kDelAllFingers: return "DEL_ALL_FINGERS";
    case cmd::kMcuEnrollCount: return "MCU_ENROLL_COUNT";
    case cmd::kGetIdentifyState: return "GET_IDENTIFY_STATE";
    default: break;
  }
  // Unknown commands print as 0x plus two upper-case digits, e.g. 0x5E.
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", command);
  return text;
}

std::string StatusName(std::uint8_t code) {
  switch (code) {
    case status::kOk: return "Command successful";
    case status::kArgsError: return "args error";
    case status::kTimeoutError: return "timeout error";
    case status::kInvalidMasterKey: return "invalid master key";
    case status::kInvalidCmdAndMasterKey: return "invalid cmd and master key";
    case status::kInvalidCmd: return "invalid cmd";
    case status::kEsdCheckFailed: return "Esd check failed";
    case status::kInterference: return "The interrupt is a interference signal";
    case status::kNoDetectedFinger: return "No detected finger";
    case status::kLowLevelTransferError: return "Low-level transfer error";
    default: break;
  }
  // Unknown statuses print as bare lower-case hex with no prefix, e.g. 0x2A gives 2a.
  char text[8];
  std::snprintf(text, sizeof text, "%x", code);
  return text;
}

// Shows at most maxBytes bytes, space separated, and adds the full count when cut: five bytes with
// maxBytes 2 give "01 02 ... (5 bytes)".
std::string HexBytes(std::span<const std::uint8_t> bytes, std::size_t maxBytes) {
  std::string out;
  const std::size_t shown = std::min(bytes.size(), maxBytes);
  out.reserve(shown * 3 + 24);
  char hex[4];
  for (std::size_t i = 0; i < shown; ++i) {
    std::snprintf(hex, sizeof hex, i == 0 ? "%02X" : " %02X", bytes[i]);
    out += hex;
  }
  if (shown < bytes.size()) out += " ... (" + std::to_string(bytes.size()) + " bytes)";
  return out;
}

}  // namespace sim
