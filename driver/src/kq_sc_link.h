// Controller link protocol: the request and reply frames on the bulk pipes, the controller status byte, the
// transport interface of the command layer, and the framing, retries and reply checks over two bulk transfers.
//
// Request frame (bulk OUT), kq_cmd_buf_t:   02 | LEN_hi LEN_lo | CMD    | payload[n] | BCC    LEN = n + 1
// Reply frame (bulk IN), kq_result_buf_t:  head | LEN_hi LEN_lo | STATUS | data[m]    | BCC    LEN = m + 1
// BCC = XOR of the bytes from the length to the last payload/data byte. Status 4 is success. A reply carries no
// echo of the command and no sequence number: a reply that arrives after its exchange gave up is taken as the
// answer of the next exchange.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/windows.h"

inline constexpr uint8_t KQ_FRAME_HEAD = 0x02;
inline constexpr std::size_t KQ_FRAME_OVERHEAD = 5;  // head, two length bytes, command/status, BCC
inline constexpr uint16_t KQ_MAX_PAYLOAD = 1095;     // payload bytes a request frame carries at most
inline constexpr std::size_t KQ_TX_BUF_SIZE = 1104;
// Largest reply data: the raw image of a 160 x 160 sensor at 2 bytes per pixel. A read that expects more is refused.
inline constexpr uint16_t KQ_MAX_REPLY_DATA = 51200;
inline constexpr std::size_t KQ_RX_BUF_SIZE = KQ_MAX_REPLY_DATA + KQ_FRAME_OVERHEAD;

inline constexpr uint32_t KQ_WRITE_RETRIES = 5;  // after the first write
inline constexpr uint32_t KQ_READ_RETRIES = 10;  // after the first read
inline constexpr uint8_t KQ_USB_FAILS_BEFORE_RECOVER = 5;

// Frame layouts; sizeof is the size of a frame without payload or data.
#pragma pack(push, 1)
struct kq_cmd_buf_t {
  uint8_t head;       // 0x02
  uint8_t length[2];  // payload length + 1, high byte first
  uint8_t cmd;
  uint8_t data[1];  // payload, then the BCC
};
struct kq_result_buf_t {
  uint8_t head;       // any value
  uint8_t length[2];  // data length + 1, high byte first
  uint8_t status;     // kq_sc_status
  uint8_t data[1];    // data, then the BCC
};
#pragma pack(pop)
static_assert(sizeof(kq_cmd_buf_t) == KQ_FRAME_OVERHEAD && sizeof(kq_result_buf_t) == KQ_FRAME_OVERHEAD);

// The controller status byte.
enum kq_sc_status : uint8_t {
  KQ_SC_STATUS_SUCCESS = 4,
  KQ_SC_STATUS_ARGS_ERROR = 5,
  KQ_SC_STATUS_TIMEOUT = 6,
  KQ_SC_STATUS_INVALID_MKEY = 7,
  KQ_SC_STATUS_INVALID_CMD_MKEY = 8,
  KQ_SC_STATUS_INVALID_CMD = 9,
  KQ_SC_STATUS_ESD_CHECK_FAILED = 16,
  KQ_SC_STATUS_INTERFERENCE = 17,
  KQ_SC_STATUS_NO_FINGER = 18,
  KQ_SC_STATUS_TRANSFER_ERROR = 19,
};

// Text of a status byte; an unknown code is written in lower-case hexadecimal into a buffer of the calling thread
// that its next call overwrites.
const char* kq_sc_StatusName(uint8_t status);

// The transport of the controller command layer, three operations in this order.
class ScWRInterface {
 public:
  // Builds one request frame (payload cut to KQ_MAX_PAYLOAD bytes) and sends it, retrying failed writes.
  virtual NTSTATUS ProtoclWriteData(uint8_t cmd, const uint8_t* payload, uint16_t length) = 0;
  // Reads one reply frame and checks it; copies its data to buffer (may be null) and its data length to
  // *outLength (may be null).
  virtual NTSTATUS ProtoclReadData(uint8_t* buffer, uint16_t expected, uint16_t* outLength, uint32_t seconds) = 0;
  // Sends prepared bytes as they are, once.
  virtual NTSTATUS BulkWrite(const uint8_t* buffer, uint16_t length) = 0;

 protected:
  ~ScWRInterface() = default;
};

// The two bulk transfers the link runs on. The USB target provides them; ScUsbWRObj (the USB target with the
// ScWRInterface) answers its first two slots with kq_link_write_frame / kq_link_read_frame on itself and its third
// with its own BulkWrite, as ScPipeWRObj below does for any pipe.
class ScBulkPipe {
 public:
  // Writes length bytes to the OUT pipe (1 s time-out).
  virtual NTSTATUS BulkWrite(const uint8_t* buffer, uint16_t length) = 0;
  // Reads from the IN pipe and copies the first size bytes into buffer, whatever number arrived.
  virtual NTSTATUS BulkRead(uint8_t* buffer, uint16_t size, uint32_t seconds) = 0;

 protected:
  ~ScBulkPipe() = default;
};

// The link operations over a bulk pipe. They use the driver-wide frame buffers and must run under the spi-mutex.
//
// Write: sends the frame; a failed write is logged and tried again, at most KQ_WRITE_RETRIES more times.
NTSTATUS kq_link_write_frame(ScBulkPipe& pipe, uint8_t cmd, const uint8_t* payload, uint16_t length);
// Read: an expected length above KQ_MAX_REPLY_DATA is refused with STATUS_INVALID_BUFFER_SIZE before reading.
// Reads expected + 5 bytes, trying failed reads again at most KQ_READ_RETRIES more times, then checks in order:
// length above expected + 1 -> STATUS_INVALID_BUFFER_SIZE; length 0 -> STATUS_DEVICE_PROTOCOL_ERROR; status not 4
// -> STATUS_INTERNAL_ERROR (data not copied); no data although a buffer was given and data expected ->
// STATUS_DEVICE_PROTOCOL_ERROR; copies the data; BCC mismatch -> STATUS_FAIL_CHECK. A shorter reply is success.
NTSTATUS kq_link_read_frame(ScBulkPipe& pipe, uint8_t* buffer, uint16_t expected, uint16_t* outLength,
                            uint32_t seconds);

// The command layer's transport over a bulk pipe.
class ScPipeWRObj : public ScWRInterface {
 public:
  explicit ScPipeWRObj(ScBulkPipe& pipe) : pipe_(pipe) {}
  virtual ~ScPipeWRObj() = default;

  NTSTATUS ProtoclWriteData(uint8_t cmd, const uint8_t* payload, uint16_t length) override {
    return kq_link_write_frame(pipe_, cmd, payload, length);
  }
  NTSTATUS ProtoclReadData(uint8_t* buffer, uint16_t expected, uint16_t* outLength, uint32_t seconds) override {
    return kq_link_read_frame(pipe_, buffer, expected, outLength, seconds);
  }
  NTSTATUS BulkWrite(const uint8_t* buffer, uint16_t length) override { return pipe_.BulkWrite(buffer, length); }

 private:
  ScBulkPipe& pipe_;
};

// Bookkeeping of one finished bulk transfer, for the USB target's BulkRead and BulkWrite: keeps the status in
// g_lastUsbStatus and counts failed transfers in a row, reads and writes together; a success resets the count.
// Returns true on the fifth failure in a row, with the count started again: the caller then runs its recovery
// (UsbTarget::ErrorRecover).
bool kq_usb_transfer_done(NTSTATUS status);

// XOR of the bytes.
uint8_t kq_sc_CalcBCC(const uint8_t* bytes, uint16_t length);
