// The controller command channel: one controller command at a time through the driver's
// IOCTL_BIOMETRIC_SPI_WRITE_READ pass-through, in one static buffer that holds the request before
// the call and the reply after it.
//
// The same code serves every library that sends commands; each builds its own channel with its
// payload cap, its buffer size and its log tags and line formats.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "common/kq_ioctl.h"
#include "platform/windows.h"

// XOR of `length` bytes (0 for length 0): the check byte of a controller request frame.
uint8_t kq_calc_bcc(const uint8_t* data, uint16_t length);

namespace kq {

// Where and how a channel writes its lines.
struct ChannelLog {
  const char* warningTag;  // tag of the warning lines
  const char* errorTag;    // tag of the error lines ("[%s] E error at %s[%s:%d]: ...")
  // printf prefix of the warning lines, given (tag, function, source line); formats may use
  // fewer of them, e.g. "[[%s] W " or "[%s] W %s[%d]: ".
  const char* warningPrefix;
  // Emits one finished line at a log level.
  void (*write)(uint8_t level, const char* line);
};

struct ChannelConfig {
  std::size_t maxPayload;  // payload bytes sent at most; longer payloads are cut
  ChannelLog log;
};

// The handle test of every channel call: INVALID_HANDLE_VALUE is refused with two error lines
// naming `caller`; a null handle passes (DeviceIoControl refuses it later).
bool channelIsValidHandle(const ChannelConfig& config, HANDLE handle, const char* caller);

// Builds the request in `buffer`, sends it, and copies `replyLength` bytes of reply data to
// `reply`. 0; -8 for a bad handle, a reply that does not fit `buffer` or a null pointer with a
// non-zero length (nothing sent); -3 when the request fails or the driver reports a failed
// exchange. `reply` is written only on success.
int channelWriteRead(const ChannelConfig& config, std::span<uint8_t> buffer, HANDLE handle, uint16_t timeoutSeconds,
                     uint8_t command, const void* payload, uint16_t payloadLength, void* reply, uint16_t replyLength);

// One device control with input only / with output only. 0, -3 or -8.
int channelSpiWrite(const ChannelConfig& config, HANDLE handle, DWORD code, void* input, DWORD inputSize);
int channelSpiRead(const ChannelConfig& config, HANDLE handle, DWORD code, void* output, DWORD outputSize);

// A channel with its own static-storage buffer, sized for the largest request (MaxPayload + 7) and
// the largest reply (MaxReply + 4).
template <std::size_t MaxPayload, std::size_t MaxReply>
class CommandChannel {
 public:
  static constexpr std::size_t kBufferSize =
      std::max(MaxPayload + spi_write_read::kRequestOverhead, MaxReply + spi_write_read::kReplyOverhead);
  static constexpr std::size_t kMaxPayload = MaxPayload;
  static constexpr std::size_t kMaxReply = kBufferSize - spi_write_read::kReplyOverhead;

  explicit constexpr CommandChannel(const ChannelLog& log) : config_{MaxPayload, log} {}

  int writeRead(HANDLE handle, uint16_t timeoutSeconds, uint8_t command, const void* payload, uint16_t payloadLength,
                void* reply, uint16_t replyLength) {
    return channelWriteRead(config_, buffer_, handle, timeoutSeconds, command, payload, payloadLength, reply,
                            replyLength);
  }
  int spiWrite(HANDLE handle, DWORD code, void* input, DWORD inputSize) {
    return channelSpiWrite(config_, handle, code, input, inputSize);
  }
  int spiRead(HANDLE handle, DWORD code, void* output, DWORD outputSize) {
    return channelSpiRead(config_, handle, code, output, outputSize);
  }
  bool isValidHandle(HANDLE handle, const char* caller) const { return channelIsValidHandle(config_, handle, caller); }
  const ChannelConfig& config() const { return config_; }

 private:
  ChannelConfig config_;
  uint8_t buffer_[kBufferSize] = {};
};

}  // namespace kq
