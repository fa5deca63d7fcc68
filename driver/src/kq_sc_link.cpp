// Controller link protocol: frames, retries and reply checks.
#include "src/kq_sc_link.h"

#include <cstdio>
#include <cstring>

#include "src/kq_drv_log.h"
#include "src/kq_drv_state.h"

namespace {

// The driver-wide frame buffers (used under the spi-mutex).
uint8_t tx_buf[KQ_TX_BUF_SIZE];
// Every reply is read into this buffer and its data copied out, so the reply bytes last only until
// the next read.
uint8_t rx_buf[KQ_RX_BUF_SIZE];

// Function name logged for every read error, so the messages name the transport's read method.
constexpr const char* kReadFunc = "ScUsbWRObj::ProtoclReadData";

struct StatusText {
  uint8_t code;
  const char* text;
};
// kq_sc_StatusName searches this table in order; a code missing from it gets hexadecimal text
// instead.
constexpr StatusText kStatusTexts[] = {
    {KQ_SC_STATUS_SUCCESS, "Command successful"},
    {KQ_SC_STATUS_ARGS_ERROR, "args error"},
    {KQ_SC_STATUS_TIMEOUT, "timeout error"},
    {KQ_SC_STATUS_INVALID_MKEY, "invalid master key"},
    {KQ_SC_STATUS_INVALID_CMD_MKEY, "invalid cmd and master key"},
    {KQ_SC_STATUS_INVALID_CMD, "invalid cmd"},
    {KQ_SC_STATUS_ESD_CHECK_FAILED, "Esd check failed"},
    {KQ_SC_STATUS_INTERFERENCE, "The interrupt is a interference signal"},
    {KQ_SC_STATUS_NO_FINGER, "No detected finger"},
    {KQ_SC_STATUS_TRANSFER_ERROR, "Low-level transfer error"},
};

}  // namespace

// Example: command 0x30 with payload 0x05 has length bytes 00 02, so BCC = 00 ^ 02 ^ 30 ^ 05 =
// 0x37. A length of 0 gives 0.
uint8_t kq_sc_CalcBCC(const uint8_t* bytes, uint16_t length) {
  uint8_t bcc = 0;
  for (uint16_t i = 0; i < length; ++i) bcc ^= bytes[i];
  return bcc;
}

const char* kq_sc_StatusName(uint8_t status) {
  for (const StatusText& entry : kStatusTexts) {
    if (entry.code == status) return entry.text;
  }
  // Because it is thread-local, threads cannot overwrite each other's text. Eight bytes hold the
  // two hex digits and the terminator.
  thread_local char unknown[8];
  std::snprintf(unknown, sizeof unknown, "%x", status);
  return unknown;
}

NTSTATUS kq_link_write_frame(ScBulkPipe& pipe, uint8_t cmd, const uint8_t* payload, uint16_t length) {
  // Longer payloads are cut, and the length field and BCC cover only the n bytes actually sent.
  const uint16_t n = length < KQ_MAX_PAYLOAD ? length : KQ_MAX_PAYLOAD;
  // Example: a 3-byte payload gives field 4 (bytes 00 04) and an 8-byte frame.
  const uint16_t field = static_cast<uint16_t>(n + 1);
  tx_buf[0] = KQ_FRAME_HEAD;
  tx_buf[1] = static_cast<uint8_t>(field >> 8);
  tx_buf[2] = static_cast<uint8_t>(field & 0xFF);
  tx_buf[3] = cmd;
  if (n != 0) std::memcpy(tx_buf + 4, payload, n);
  // The head byte is left out of the BCC, so it starts at the length bytes and covers 3 + n bytes.
  tx_buf[4 + n] = kq_sc_CalcBCC(tx_buf + 1, static_cast<uint16_t>(3 + n));
  const uint16_t tx_len = static_cast<uint16_t>(n + KQ_FRAME_OVERHEAD);

  NTSTATUS status = pipe.BulkWrite(tx_buf, tx_len);
  // This makes at most six writes in all, and the last write's status is returned.
  for (uint32_t attempt = 1; !NT_SUCCESS(status) && attempt <= KQ_WRITE_RETRIES; ++attempt) {
    DriverLog(4, KQ_DRV_TASK, "[Driver] W 'BulkWrite(tx_buf, tx_len)' failed(%x), try again (%d/%d).",
              static_cast<unsigned>(status), static_cast<int>(attempt), static_cast<int>(KQ_WRITE_RETRIES));
    status = pipe.BulkWrite(tx_buf, tx_len);
  }
  return status;
}

NTSTATUS kq_link_read_frame(ScBulkPipe& pipe, uint8_t* buffer, uint16_t expected, uint16_t* outLength,
                            uint32_t seconds) {
  // This is checked before reading so that expected + 5 always fits rx_buf. The logged value is
  // the length field this read would need.
  if (expected > KQ_MAX_REPLY_DATA) {
    KQ_DRV_ERR(kReadFunc, "Insufficient buffer length: %d needed.", static_cast<int>(expected) + 1);
    return STATUS_INVALID_BUFFER_SIZE;
  }
  // Header, status, data and BCC arrive in one transfer. For example, expected 2 reads 7 bytes.
  const uint16_t size = static_cast<uint16_t>(expected + KQ_FRAME_OVERHEAD);
  NTSTATUS status = pipe.BulkRead(rx_buf, size, seconds);
  for (uint32_t attempt = 1; !NT_SUCCESS(status) && attempt <= KQ_READ_RETRIES; ++attempt) {
    DriverLog(4, KQ_DRV_TASK,
              "[Driver] W 'BulkRead(&rx_buf->head, sizeof(kq_result_buf_t) + dlen, retries)' failed(%x), try "
              "again (%d/%d).",
              static_cast<unsigned>(status), static_cast<int>(attempt), static_cast<int>(KQ_READ_RETRIES));
    status = pipe.BulkRead(rx_buf, size, seconds);
  }
  if (!NT_SUCCESS(status)) return status;

  const uint16_t length = static_cast<uint16_t>((rx_buf[1] << 8) | rx_buf[2]);
  // A larger field would place the data and BCC beyond the bytes that were read.
  if (length > expected + 1) {
    KQ_DRV_ERR(kReadFunc, "Insufficient buffer length: %d needed.", static_cast<int>(length));
    return STATUS_INVALID_BUFFER_SIZE;
  }
  if (length == 0) {
    if (outLength != nullptr) *outLength = 0;
    KQ_DRV_ERR(kReadFunc, "Protocol error.");
    return STATUS_DEVICE_PROTOCOL_ERROR;
  }
  const uint16_t dataLength = static_cast<uint16_t>(length - 1);
  if (outLength != nullptr) *outLength = dataLength;

  // On a controller error the caller's buffer is left untouched and no BCC is checked.
  if (rx_buf[3] != KQ_SC_STATUS_SUCCESS) {
    KQ_DRV_ERR(kReadFunc, "'%s'.", kq_sc_StatusName(rx_buf[3]));
    return STATUS_INTERNAL_ERROR;
  }
  // An empty reply fails only when data was wanted. Any non-empty reply shorter than expected
  // passes.
  if (buffer != nullptr && expected != 0 && dataLength == 0) {
    KQ_DRV_ERR(kReadFunc, "Protocol error.");
    return STATUS_DEVICE_PROTOCOL_ERROR;
  }
  if (buffer != nullptr && dataLength != 0) std::memcpy(buffer, rx_buf + 4, dataLength);

  // The BCC follows the data actually received, e.g. rx_buf[5] for one data byte. Since the copy
  // happens first, a BCC failure leaves unverified bytes in buffer.
  const uint8_t received = rx_buf[4 + dataLength];
  const uint8_t computed = kq_sc_CalcBCC(rx_buf + 1, static_cast<uint16_t>(3 + dataLength));
  if (received != computed) {
    KQ_DRV_ERR(kReadFunc, "BCC check error(r:%02x c:%02x).", received, computed);
    return STATUS_FAIL_CHECK;
  }
  return STATUS_SUCCESS;
}

bool kq_usb_transfer_done(NTSTATUS status) {
  g_lastUsbStatus = status;
  if (NT_SUCCESS(status)) {
    g_usbFailCount = 0;
    return false;
  }
  // Because the count restarts, a link that keeps failing asks for recovery at every fifth failure
  // in a row: the 5th, 10th, and so on.
  if (++g_usbFailCount < KQ_USB_FAILS_BEFORE_RECOVER) return false;
  g_usbFailCount = 0;
  return true;
}
