// Helpers of the driver's tests.
#include "tests/driver_test_support.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "src/kq_drv_state.h"
#include "src/kq_sc_cmd.h"

namespace drvtest {

// Splits the text on whitespace and parses each token as base 16. For example, "02 00 01 34 35"
// gives five bytes, and an empty or blank string gives none. A token that is not hex makes
// std::stoul throw.
Bytes hex(const std::string& text) {
  Bytes bytes;
  std::istringstream in(text);
  std::string token;
  while (in >> token) bytes.push_back(static_cast<uint8_t>(std::stoul(token, nullptr, 16)));
  return bytes;
}

std::string hex(const uint8_t* bytes, std::size_t length) {
  std::string text;
  // Holds a space, two hex digits and the terminator. The first byte gets no leading space, so
  // {0x02, 0xAB} prints "02 AB", and a length of 0 prints an empty string.
  char digits[4];
  for (std::size_t i = 0; i < length; ++i) {
    std::snprintf(digits, sizeof digits, i == 0 ? "%02X" : " %02X", bytes[i]);
    text += digits;
  }
  return text;
}

namespace {

// head | length (n + 1, big-endian) | code | bytes[n] | XOR of everything after the head
Bytes frame(uint8_t head, uint8_t code, const uint8_t* bytes, std::size_t n) {
  // The length field counts the code byte plus the n data bytes, so n = 2 stores 00 03. The frame
  // is n + 5 bytes long: head, two length bytes, code, data and the check byte.
  const std::size_t field = n + 1;
  Bytes out(n + 5);
  out[0] = head;
  out[1] = static_cast<uint8_t>(field >> 8);
  out[2] = static_cast<uint8_t>(field & 0xFF);
  out[3] = code;
  for (std::size_t i = 0; i < n; ++i) out[4 + i] = bytes[i];
  uint8_t x = 0;
  // The XOR starts at index 1, so it covers the length, code and data but not the head. For
  // example, code 0x80 with data 03 01 gives 00^03^80^03^01 = 0x81, which is the trace entry "02
  // 00 03 80 03 01 81".
  for (std::size_t i = 1; i < n + 4; ++i) x ^= out[i];
  out[n + 4] = x;
  return out;
}

}  // namespace

// A reply uses the request layout, with the status in the code slot.
Bytes replyFrame(uint8_t status, const Bytes& data) { return frame(0x02, status, data.data(), data.size()); }

// ---- FakeTransport ----

NTSTATUS FakeTransport::ProtoclWriteData(uint8_t cmd, const uint8_t* payload, uint16_t length) {
  // Keeps the command and payload so that a handler can answer the request that came just before
  // the read.
  last.cmd = cmd;
  last.payload.assign(payload, payload + length);
  trace.push_back(hex(frame(0x02, cmd, payload, length)));
  // Each write consumes one queued status; once the queue runs out, writes succeed.
  if (writeResults.empty()) return STATUS_SUCCESS;
  const NTSTATUS status = writeResults.front();
  writeResults.pop_front();
  return status;
}

NTSTATUS FakeTransport::ProtoclReadData(uint8_t* buffer, uint16_t expected, uint16_t* outLength, uint32_t seconds) {
  trace.push_back("read " + std::to_string(expected) + "/" + std::to_string(seconds) + "s");
  // With no queued reply and no handler, the read fails with kNoReply.
  FakeReply reply{kNoReply, {}};
  if (!replies.empty()) {
    reply = replies.front();
    replies.pop_front();
  } else if (handler) {
    reply = handler(last);
  }
  // A failed status or an oversized reply returns before anything is copied. For example, three
  // bytes against an expected two give STATUS_INVALID_BUFFER_SIZE.
  if (!NT_SUCCESS(reply.status)) return reply.status;
  if (reply.data.size() > expected) return STATUS_INVALID_BUFFER_SIZE;
  // Both the buffer and the length pointer are optional; a null one is just not written.
  if (buffer != nullptr && !reply.data.empty()) std::memcpy(buffer, reply.data.data(), reply.data.size());
  if (outLength != nullptr) *outLength = static_cast<uint16_t>(reply.data.size());
  return STATUS_SUCCESS;
}

NTSTATUS FakeTransport::BulkWrite(const uint8_t* buffer, uint16_t length) {
  // Byte 3 is the code slot of the frame layout, so a raw frame is recorded under its command.
  // Buffers of three bytes or fewer record command 0. The payload keeps the whole buffer, head and
  // check byte included.
  last.cmd = length > 3 ? buffer[3] : 0;
  last.payload.assign(buffer, buffer + length);
  trace.push_back("raw " + hex(buffer, length));
  if (writeResults.empty()) return STATUS_SUCCESS;
  const NTSTATUS status = writeResults.front();
  writeResults.pop_front();
  return status;
}

// ---- FakeController ----

FakeController::FakeController() {
  // Seeds the registers the driver reads at start: finger 0, width 80, height 64 and the alive
  // marker.
  regs[KQ_SC_REG_FINGER] = 0;
  regs[KQ_SC_REG_WIDTH] = 80;
  regs[KQ_SC_REG_HEIGHT] = 64;
  regs[KQ_SC_REG_ALIVE] = KQ_SC_ALIVE_MARKER;
}

FakeReply FakeController::answer(const FakeTransport::Request& request) {
  const Bytes& p = request.payload;
  // Turns the characters of a string into reply data, with no terminator byte.
  auto text = [](const std::string& s) { return FakeReply{STATUS_SUCCESS, Bytes(s.begin(), s.end())}; };
  switch (request.cmd) {
    case KQ_SC_CMD_GET_SC_FW_VERSION: return text(version);
    case KQ_SC_CMD_GET_FP_FW_VERSION: return text(fpVersion);
    case KQ_SC_CMD_GET_ALG_VERSION: return text(algVersion);
    case KQ_SC_CMD_QUERY_ST_STATUS: return {STATUS_SUCCESS, awake};
    case KQ_SC_CMD_ANTI_MISTOUCH: return {STATUS_SUCCESS, {0x00}};
    case KQ_SC_CMD_GET_SC_UID: return {STATUS_SUCCESS, Bytes(12, 0x5C)};
    case KQ_SC_CMD_GET_UPGRADE_ST_COUNT: return {STATUS_SUCCESS, {0x00, 0x03}};
    case KQ_SC_CMD_GET_MKEYS_STATE: return {STATUS_SUCCESS, Bytes(17, 0x4B)};
    case KQ_SC_CMD_GET_IMAGE_STATE: return {STATUS_SUCCESS, {0x01, 0x00}};
    // Answers the first payload byte plus one, so 0x10 reads 0x11. Like every p.at here, an empty
    // payload throws std::out_of_range.
    case KQ_SC_CMD_READ_SFR: return {STATUS_SUCCESS, {static_cast<uint8_t>(p.at(0) + 1)}};
    // Payload bytes 2 and 3 form a big-endian count: 00 40 gives 64 bytes of 0x77.
    case KQ_SC_CMD_READ_SRAM: return {STATUS_SUCCESS, Bytes((p.at(2) << 8) | p.at(3), 0x77)};
    case KQ_SC_CMD_READ_INFO: {
      const uint8_t reg = p.at(0);
      const uint8_t length = p.at(1);
      Bytes data;
      for (uint8_t i = 0; i < length; ++i) {
        // The first two bytes of the status, chip-check and chip-id registers come from their own
        // arrays; every other byte comes from regs. The register index wraps at 256.
        if (reg == KQ_SC_REG_STATUS && i < 2)
          data.push_back(status[i]);
        else if (reg == KQ_SC_REG_CHIP_CHECK && i < 2)
          data.push_back(chipCheck[i]);
        else if (reg == KQ_SC_REG_CHIP_ID && i < 2)
          data.push_back(chipId[i]);
        else
          data.push_back(regs[(reg + i) & 0xFF]);
      }
      return {STATUS_SUCCESS, data};
    }
    // Stores payload byte 2 in the register named by byte 0, and answers success with no data.
    case KQ_SC_CMD_WRITE_INFO: regs[p.at(0)] = p.at(2); return {};
    case KQ_SC_CMD_CUSTOM_DATA_WRITE:
      if (p.at(0) == KQ_SC_CUSTOM_WAKE) {
        ++wakes;
        // Once the wake count reaches wakesNeeded, register 1 reads A5 5A. For example, with
        // wakesNeeded 2 only the second wake sets it. A value of 0 leaves the status untouched.
        if (wakesNeeded > 0 && wakes >= wakesNeeded) {
          status[0] = 0xA5;
          status[1] = 0x5A;
        }
        if (resetMarkerOnWake) regs[KQ_SC_REG_ALIVE] = 0;
      }
      if (p.at(0) == KQ_SC_CUSTOM_RESET_SENSOR) regs[KQ_SC_REG_ALIVE] = 0;
      return {};
    // Any other command answers success with no data.
    default: return {};
  }
}

// ---- ScriptedPipe ----

NTSTATUS ScriptedPipe::BulkWrite(const uint8_t* buffer, uint16_t length) {
  // Every call is counted, but the bytes are kept only for a successful write.
  ++writeCalls;
  NTSTATUS status = STATUS_SUCCESS;
  if (!writeResults.empty()) {
    status = writeResults.front();
    writeResults.pop_front();
  }
  if (NT_SUCCESS(status)) writes.emplace_back(buffer, buffer + length);
  // Counts each status for which kq_usb_transfer_done returns true, whether it came from a write
  // or a read.
  if (kq_usb_transfer_done(status)) ++recoveries;
  return status;
}

NTSTATUS ScriptedPipe::BulkRead(uint8_t* buffer, uint16_t size, uint32_t seconds) {
  ++readCalls;
  readSizes.push_back(size);
  readSeconds.push_back(seconds);
  // An empty queue makes the read fail with kNoReply.
  Read read{FakeTransport::kNoReply, {}};
  if (!reads.empty()) {
    read = reads.front();
    reads.pop_front();
  }
  if (NT_SUCCESS(read.status)) {
    // The whole requested size is zeroed first, then at most size bytes are copied: 3 bytes into a
    // size of 8 give 3 data bytes and 5 zeros. A failed read leaves the buffer as it was.
    std::memset(buffer, 0, size);
    if (!read.bytes.empty())
      std::memcpy(buffer, read.bytes.data(), read.bytes.size() < size ? read.bytes.size() : size);
  }
  if (kq_usb_transfer_done(read.status)) ++recoveries;
  return read.status;
}

// ---- Context, log and clock ----

std::size_t countLines(const plat::DebugCapture& debug, const std::string& text) {
  // Counts the lines that contain the text, not the number of occurrences.
  std::size_t n = 0;
  for (const auto& line : debug.lines())
    if (line.find(text) != std::string::npos) ++n;
  return n;
}

CBiometricDevice freshContext() {
  CBiometricDevice ctx;
  std::memset(&ctx, 0, sizeof ctx);
  // After the whole context is zeroed, only the state and the 128 x 80 sensor size are set.
  ctx.deviceState = 3;
  ctx.sensorHeight = 128;
  ctx.sensorWidth = 80;
  return ctx;
}

Thread::Thread(std::function<void()> fn) : fn_(std::move(fn)) {
  // Passes this to a capture-less thread routine. done_ is set only after fn returns, and the
  // destructor joins, so the object outlives the thread.
  handle_ = CreateThread(
      nullptr, 0,
      [](LPVOID p) -> DWORD {
        auto* self = static_cast<Thread*>(p);
        self->fn_();
        self->done_ = true;
        return 0;
      },
      this, 0, nullptr);
}

void Thread::join() {
  // Closing the handle and setting it to null makes a second join, or the join in the destructor,
  // return at once.
  if (handle_ == nullptr) return;
  WaitForSingleObject(handle_, INFINITE);
  CloseHandle(handle_);
  handle_ = nullptr;
}

uint64_t runClocked(const std::function<void()>& fn, uint64_t limitMs) { return plat::clock::runClocked(fn, limitMs); }

}  // namespace drvtest
