// Helpers of the driver's tests: a fake controller transport, a scripted bulk pipe, frame and hex helpers, and a
// runner that drives the virtual clock while a call sleeps.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/testing.h"
#include "src/CBiometricDevice.h"
#include "src/kq_sc_link.h"

namespace drvtest {

using Bytes = std::vector<uint8_t>;

// "02 00 01 34 35" <-> bytes.
Bytes hex(const std::string& text);
std::string hex(const uint8_t* bytes, std::size_t length);
inline std::string hex(const Bytes& bytes) { return hex(bytes.data(), bytes.size()); }

// A reply frame as the controller sends it: head 0x02, length, status, data and a correct BCC.
Bytes replyFrame(uint8_t status, const Bytes& data);

// One reply of the fake transport: the read's status; on success the data (copied up to the expected length) and
// the data length reported. A failed status copies nothing.
struct FakeReply {
  NTSTATUS status = STATUS_SUCCESS;
  Bytes data;
};

// Fake ScWRInterface: records every operation in a trace and answers reads from a queue, else from a handler,
// else with STATUS_IO_TIMEOUT-like failure. Trace entries:
//   frame write:  "02 00 03 80 03 01 81"  (the request frame the link would send)
//   raw write:    "raw 02 04 ..."
//   read:         "read <expected>/<seconds>s"
class FakeTransport : public ScWRInterface {
 public:
  struct Request {
    uint8_t cmd;
    Bytes payload;
  };

  NTSTATUS ProtoclWriteData(uint8_t cmd, const uint8_t* payload, uint16_t length) override;
  NTSTATUS ProtoclReadData(uint8_t* buffer, uint16_t expected, uint16_t* outLength, uint32_t seconds) override;
  NTSTATUS BulkWrite(const uint8_t* buffer, uint16_t length) override;

  std::vector<std::string> trace;
  std::deque<NTSTATUS> writeResults;  // results of the next writes (frame or raw); success when empty
  std::deque<FakeReply> replies;
  std::function<FakeReply(const Request& last)> handler;  // when no reply is queued
  Request last{};                                         // the last frame written

  static constexpr NTSTATUS kNoReply = static_cast<NTSTATUS>(0xC00000B5u);  // STATUS_IO_TIMEOUT
};

// A controller model for the fake transport: answers by the last request from a register file.
struct FakeController {
  uint8_t regs[256] = {};
  uint8_t status[2] = {0xA5, 0x5A};  // register 1
  uint8_t chipCheck[2] = {0x62, 0xB8};
  uint8_t chipId[2] = {0x34, 0x12};
  Bytes awake = {0x55, 0xAA};  // QUERY_ST_STATUS
  std::string version = "VX61xx_APP_DE5401_USB_DEC_SV0.1_4688";
  std::string algVersion = "alg 1.2";
  std::string fpVersion = "fp 3.4";
  // Number of 0x70 wake sub-commands after which register 1 reads ready (0: ready already).
  int wakesNeeded = 0;
  int wakes = 0;
  bool resetMarkerOnWake = false;  // a wake leaves register 48 cleared (the sensor was reset)

  FakeController();
  FakeReply answer(const FakeTransport::Request& request);
};

// A scripted bulk pipe: records the bytes of each write and answers each read from a queue of results. Every
// transfer goes through kq_usb_transfer_done; its recovery requests are counted.
class ScriptedPipe : public ScBulkPipe {
 public:
  struct Read {
    NTSTATUS status = STATUS_SUCCESS;
    Bytes bytes;  // what arrived; the rest of the requested size reads as zero
  };

  NTSTATUS BulkWrite(const uint8_t* buffer, uint16_t length) override;
  NTSTATUS BulkRead(uint8_t* buffer, uint16_t size, uint32_t seconds) override;

  std::vector<Bytes> writes;
  std::deque<NTSTATUS> writeResults;  // success when empty
  std::deque<Read> reads;             // failure when empty
  std::vector<uint16_t> readSizes;
  std::vector<uint32_t> readSeconds;
  int writeCalls = 0;
  int readCalls = 0;
  int recoveries = 0;
};

// Number of captured debugger lines that contain text.
std::size_t countLines(const plat::DebugCapture& debug, const std::string& text);

// A device context as PrepareHardware leaves it: 128 x 80 sensor, nothing else set.
CBiometricDevice freshContext();

// A platform thread running fn (so that the virtual clock waits for it to block); joined by join or the destructor.
class Thread {
 public:
  explicit Thread(std::function<void()> fn);
  ~Thread() { join(); }
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  bool done() const { return done_; }
  void join();

 private:
  std::function<void()> fn_;
  std::atomic<bool> done_{false};
  HANDLE handle_ = nullptr;
};

// Runs fn on a platform thread while driving the virtual clock until it returns (at most limitMs of virtual
// time); returns the virtual milliseconds it took. The clock must be virtual.
uint64_t runClocked(const std::function<void()>& fn, uint64_t limitMs = 600000);

}  // namespace drvtest
