// The controller command channel.
#include "common/kq_channel.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "common/kq_log.h"
#include "common/kq_result.h"

// XOR of `length` bytes, 0 when length is 0. E.g. {0x01, 0x02, 0x03}: 0x01 ^ 0x02 = 0x03, then
// 0x03 ^ 0x03 = 0x00. channelWriteRead stores it as the last byte of the request frame.
uint8_t kq_calc_bcc(const uint8_t* data, uint16_t length) {
  uint8_t bcc = 0;
  for (uint16_t i = 0; i < length; ++i) bcc ^= data[i];
  return bcc;
}

namespace kq {
namespace {

namespace wr = spi_write_read;
constexpr size_t kLineSize = 1024;
// Levels as AdapterLog numbers them: 4 warning, 5 error.
constexpr uint8_t kWarning = 4;
constexpr uint8_t kError = 5;

// snprintf returns the length it wanted, which reaches or passes kLineSize when the prefix was
// cut, or is negative on error; these checks keep the append inside the line, and when the prefix
// already filled it nothing is added.
void appendV(char* line, int used, const char* format, va_list args) {
  if (used < 0) used = 0;
  if (used >= static_cast<int>(kLineSize)) return;
  std::vsnprintf(line + used, kLineSize - used, format, args);
}

// The prefix format comes from the log record and is given the warning tag, the function and the
// line; it prints only what its own directives ask for.
__attribute__((format(printf, 4, 5))) void warning(const ChannelLog& log, const char* function, int sourceLine,
                                                   const char* format, ...) {
  char line[kLineSize];
  int used = std::snprintf(line, sizeof line, log.warningPrefix, log.warningTag, function, sourceLine);
  va_list args;
  va_start(args, format);
  appendV(line, used, format, args);
  va_end(args);
  log.write(kWarning, line);
}

// __FILE__ expands here, so every error line names this source file together with the line where
// CHANNEL_ERROR was written, while `function` names the reporting entry point.
__attribute__((format(printf, 4, 5))) void error(const ChannelLog& log, const char* function, int sourceLine,
                                                 const char* format, ...) {
  char line[kLineSize];
  int used = std::snprintf(line, sizeof line, "[%s] E error at %s[%s:%d]: ", log.errorTag, function,
                           kq_source_name(__FILE__), sourceLine);
  va_list args;
  va_start(args, format);
  appendV(line, used, format, args);
  va_end(args);
  log.write(kError, line);
}

// The macros capture __LINE__ at the point of use, not inside warning() or error().
#define CHANNEL_WARNING(log, function, ...) warning(log, function, __LINE__, __VA_ARGS__)
#define CHANNEL_ERROR(log, function, ...) error(log, function, __LINE__, __VA_ARGS__)

// Logs the text of KQ_ERR_INVALID_PARAMETERS under the caller's name and returns that code, so a
// check can end in `return refuse(...)`.
int refuse(const ChannelConfig& config, const char* caller) {
  CHANNEL_ERROR(config.log, caller, "'%s'.", kq_strerror(KQ_ERR_INVALID_PARAMETERS));
  return KQ_ERR_INVALID_PARAMETERS;
}

}  // namespace

bool channelIsValidHandle(const ChannelConfig& config, HANDLE handle, const char* caller) {
  // Only INVALID_HANDLE_VALUE is refused. A refusal logs two error lines: one under the
  // validator's name, then one under the caller's.
  if (handle != INVALID_HANDLE_VALUE) return true;
  CHANNEL_ERROR(config.log, "kq_io_ctrl_IsValidSensorHandle", "Invalid hSensorHandle");
  refuse(config, caller);
  return false;
}

int channelWriteRead(const ChannelConfig& config, std::span<uint8_t> buffer, HANDLE handle, uint16_t timeoutSeconds,
                     uint8_t command, const void* payload, uint16_t payloadLength, void* reply, uint16_t replyLength) {
  static constexpr const char* kCaller = "kq_io_ctrl_WriteReadData";
  if (!channelIsValidHandle(config, handle, kCaller)) return KQ_ERR_INVALID_PARAMETERS;
  // Preconditions: the buffer holds at least the request overhead, the reply plus its overhead
  // fits the buffer, and a null pointer comes only with a zero length.
  if (buffer.size() < wr::kRequestOverhead || replyLength > buffer.size() - wr::kReplyOverhead ||
      (payload == nullptr && payloadLength != 0) || (reply == nullptr && replyLength != 0)) {
    return refuse(config, kCaller);
  }

  // The payload is cut, with no message, to the least of its length, config.maxPayload and the
  // room left after the overhead; e.g. 600 bytes with maxPayload 512 and 1000 bytes of room sends
  // 512.
  const size_t n =
      std::min({static_cast<size_t>(payloadLength), config.maxPayload, buffer.size() - wr::kRequestOverhead});
  uint8_t* request = buffer.data();
  // The timeout goes low byte first.
  request[wr::kTimeoutOffset] = static_cast<uint8_t>(timeoutSeconds);
  request[wr::kTimeoutOffset + 1] = static_cast<uint8_t>(timeoutSeconds >> 8);
  request[wr::kHeadOffset] = wr::kFrameHead;
  // The frame length goes high byte first, as n + 1; e.g. n = 4 gives 0x00 0x05.
  request[wr::kLengthOffset] = static_cast<uint8_t>((n + 1) >> 8);
  request[wr::kLengthOffset + 1] = static_cast<uint8_t>(n + 1);
  request[wr::kCommandOffset] = command;
  if (n != 0) std::memcpy(request + wr::kPayloadOffset, payload, n);
  // The check byte covers n + 3 bytes from the length field on and is stored right after the
  // payload.
  request[wr::kPayloadOffset + n] = kq_calc_bcc(request + wr::kLengthOffset, static_cast<uint16_t>(n + 3));

  DWORD returned = 0;
  // The same buffer serves as input and output, so the reply overwrites the request; it must hold
  // replyLength + kReplyOverhead bytes, which the earlier check ensures.
  if (!DeviceIoControl(handle, IOCTL_BIOMETRIC_SPI_WRITE_READ, request, static_cast<DWORD>(n + wr::kRequestOverhead),
                       request, static_cast<DWORD>(replyLength + wr::kReplyOverhead), &returned, nullptr)) {
    CHANNEL_WARNING(config.log, kCaller, "DeviceIoWriteRead failed(r: %x)", static_cast<unsigned>(GetLastError()));
    return KQ_ERR_COMMUNICATION;
  }
  // The first four reply bytes are the driver's status, low byte first; anything but kStatusOk is
  // a failure even when the IOCTL itself succeeded.
  const uint32_t status = static_cast<uint32_t>(request[0]) | static_cast<uint32_t>(request[1]) << 8 |
                          static_cast<uint32_t>(request[2]) << 16 | static_cast<uint32_t>(request[3]) << 24;
  if (status != wr::kStatusOk) {
    CHANNEL_ERROR(config.log, kCaller, "sc read error in driver");
    return KQ_ERR_COMMUNICATION;
  }
  if (replyLength != 0) std::memcpy(reply, request + wr::kDataOffset, replyLength);
  return KQ_OK;
}

// Input-only IOCTL: no output buffer is passed. channelSpiRead below is the mirror image, with
// output only.
int channelSpiWrite(const ChannelConfig& config, HANDLE handle, DWORD code, void* input, DWORD inputSize) {
  if (!channelIsValidHandle(config, handle, "kq_io_ctrl_SpiWrite")) return KQ_ERR_INVALID_PARAMETERS;
  DWORD returned = 0;
  if (!DeviceIoControl(handle, code, input, inputSize, nullptr, 0, &returned, nullptr)) {
    CHANNEL_WARNING(config.log, "kq_io_ctrl_SpiWrite", "DeviceIoWrite failed(r: %x)",
                    static_cast<unsigned>(GetLastError()));
    return KQ_ERR_COMMUNICATION;
  }
  return KQ_OK;
}

int channelSpiRead(const ChannelConfig& config, HANDLE handle, DWORD code, void* output, DWORD outputSize) {
  if (!channelIsValidHandle(config, handle, "kq_io_ctrl_SpiRead")) return KQ_ERR_INVALID_PARAMETERS;
  DWORD returned = 0;
  if (!DeviceIoControl(handle, code, nullptr, 0, output, outputSize, &returned, nullptr)) {
    CHANNEL_WARNING(config.log, "kq_io_ctrl_SpiRead", "DeviceIoRead failed(r: %x)",
                    static_cast<unsigned>(GetLastError()));
    return KQ_ERR_COMMUNICATION;
  }
  return KQ_OK;
}

}  // namespace kq
