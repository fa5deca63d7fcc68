// Controller link protocol against a scripted bulk pipe: request frames, reply checks, retries and the recovery
// rule of the transfer bookkeeping.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "src/kq_drv_state.h"
#include "src/kq_sc_link.h"
#include "tests/driver_test_support.h"

namespace link_test {

namespace {

using drvtest::Bytes;
using drvtest::hex;
using drvtest::ScriptedPipe;

// The pipe's status for a transfer that gets no answer; the driver's log lines show it as
// c00000b5.
constexpr NTSTATUS kTimeout = drvtest::FakeTransport::kNoReply;

class LinkTest : public ::testing::Test {
 protected:
  // Resets the driver globals read by the tests below, g_usbFailCount and g_lastUsbStatus, before
  // each test.
  void SetUp() override { kq_driver_state_reset(); }

  bool logged(const std::string& text) const { return countLogged(text) != 0; }
  std::size_t countLogged(const std::string& text) const { return drvtest::countLines(debug_, text); }

  plat::DebugCapture debug_;
  ScriptedPipe pipe_;
};

// ---- Request frames ----

TEST_F(LinkTest, RequestFrames) {
  // A frame is the 02 head, a 16-bit big-endian length counting the command and payload, the
  // command, the payload, then a BCC. The BCC is the XOR of the length bytes, command and payload,
  // without the head. For 0x34 with no payload: length 00 01, BCC 00^01^34 = 35. For 0x80 with 03
  // 01: 00^03^80^03^01 = 81.
  struct Case {
    uint8_t cmd;
    std::string payload;
    std::string frame;
  } cases[] = {
      {0x34, "", "02 00 01 34 35"},
      {0x30, "", "02 00 01 30 31"},
      {0xA7, "", "02 00 01 A7 A6"},
      {0x80, "03 01", "02 00 03 80 03 01 81"},
      {0x37, "01 01 00", "02 00 04 37 01 01 00 33"},
      {0x87, "30 01 BB", "02 00 04 87 30 01 BB 09"},
      {0x8B, "34 00 19 00", "02 00 05 8B 34 00 19 00 A3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frame);
    pipe_.writes.clear();
    const Bytes payload = hex(c.payload);
    EXPECT_EQ(kq_link_write_frame(pipe_, c.cmd, payload.data(), static_cast<uint16_t>(payload.size())), STATUS_SUCCESS);
    ASSERT_EQ(pipe_.writes.size(), 1u);
    EXPECT_EQ(hex(pipe_.writes[0]), c.frame);
  }
}

// Any payload over 1095 bytes is cut, so the frame never exceeds 1100 bytes: head, two length
// bytes, command, 1095 payload bytes and the BCC.
TEST_F(LinkTest, PayloadIsCutTo1095Bytes) {
  for (uint16_t length : {1095, 1096, 2000}) {
    SCOPED_TRACE(length);
    Bytes payload(length);
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 7 + 1);
    pipe_.writes.clear();
    ASSERT_EQ(kq_link_write_frame(pipe_, 0xA0, payload.data(), length), STATUS_SUCCESS);
    ASSERT_EQ(pipe_.writes.size(), 1u);
    const Bytes& frame = pipe_.writes[0];
    ASSERT_EQ(frame.size(), 1100u);
    EXPECT_EQ(frame[0], 0x02);
    EXPECT_EQ(frame[1], 0x04);  // 1096 = 0x0448
    EXPECT_EQ(frame[2], 0x48);
    EXPECT_EQ(frame[3], 0xA0);
    EXPECT_TRUE(std::equal(frame.begin() + 4, frame.begin() + 1099, payload.begin()));
    // The expected BCC starts from the two length bytes and the command, then folds in exactly the
    // first 1095 payload bytes.
    uint8_t bcc = 0x04 ^ 0x48 ^ 0xA0;
    for (std::size_t i = 0; i < 1095; ++i) bcc ^= payload[i];
    EXPECT_EQ(frame[1099], bcc);
  }
}

TEST_F(LinkTest, CalcBccIsTheXorOfTheBytes) {
  const Bytes bytes = hex("00 03 04 55 AA");
  // 03^04 = 07, ^55 = 52, ^AA = F8. An empty range gives 0.
  EXPECT_EQ(kq_sc_CalcBCC(bytes.data(), static_cast<uint16_t>(bytes.size())), 0xF8);
  EXPECT_EQ(kq_sc_CalcBCC(bytes.data(), 0), 0x00);
}

// ---- Replies ----

TEST_F(LinkTest, ReplyChecks) {
  // In a reply the head byte is not checked, the length counts the status byte plus data, and
  // status 4 means success. Missing data is an error only when a buffer is given. Data longer than
  // expected is refused, with outLength untouched. A failed status skips the copy and the BCC but
  // still sets outLength. The BCC is checked after the copy, so the data stays in the buffer.
  struct Case {
    const char* name;
    std::string reply;  // bytes that arrive
    uint16_t expected;
    bool buffer;
    NTSTATUS status;
    int outLength;     // -1: not written
    std::string data;  // buffer contents afterwards (first bytes)
    const char* log;   // text of the error line, or null
  } cases[] = {
      {"no data, none expected", "02 00 01 04 05", 0, false, STATUS_SUCCESS, 0, "", nullptr},
      {"no data, none expected, buffer", "02 00 01 04 05", 0, true, STATUS_SUCCESS, 0, "EE EE", nullptr},
      {"no data where data expected", "02 00 01 04 05", 2, true, STATUS_DEVICE_PROTOCOL_ERROR, 0, "EE EE",
       "Protocol error."},
      {"no data expected, no buffer", "02 00 01 04 05", 2, false, STATUS_SUCCESS, 0, "", nullptr},
      {"full reply", "02 00 03 04 55 AA F8", 2, true, STATUS_SUCCESS, 2, "55 AA", nullptr},
      {"any head byte", "7E 00 03 04 55 AA F8", 2, true, STATUS_SUCCESS, 2, "55 AA", nullptr},
      {"shorter than expected", "02 00 03 04 55 AA F8", 12, true, STATUS_SUCCESS, 2, "55 AA EE", nullptr},
      {"status no finger", "02 00 01 12 13", 2, true, STATUS_INTERNAL_ERROR, 0, "EE EE", "'No detected finger'."},
      {"unknown status", "02 00 01 30 31", 0, false, STATUS_INTERNAL_ERROR, 0, "", "'30'."},
      {"failed status: data and BCC ignored", "02 00 03 05 55 AA 00", 2, true, STATUS_INTERNAL_ERROR, 2, "EE EE",
       "'args error'."},
      {"too long", "02 00 03 04 01 02 04", 1, true, STATUS_INVALID_BUFFER_SIZE, -1, "EE",
       "Insufficient buffer length: 3 needed."},
      {"zero length", "02 00 00 04 00", 2, true, STATUS_DEVICE_PROTOCOL_ERROR, 0, "EE EE", "Protocol error."},
      {"bad BCC after the copy", "02 00 03 04 55 AA 00", 2, true, STATUS_FAIL_CHECK, 2, "55 AA",
       "BCC check error(r:00 c:f8)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    debug_.clear();
    pipe_.reads.push_back({STATUS_SUCCESS, hex(c.reply)});
    Bytes buffer(16, 0xEE);
    // Starts at 0xFFFF so that "not written" (-1 in a case) can be told apart from a written 0.
    uint16_t outLength = 0xFFFF;
    EXPECT_EQ(kq_link_read_frame(pipe_, c.buffer ? buffer.data() : nullptr, c.expected, &outLength, 1), c.status);
    EXPECT_EQ(outLength, c.outLength < 0 ? 0xFFFF : c.outLength);
    if (c.buffer) {
      EXPECT_EQ(hex(buffer.data(), hex(c.data).size()), c.data);
    }
    // The read asks for expected + 5 bytes: head, two length bytes, status and BCC. For expected 2
    // that is 7, the size of "02 00 03 04 55 AA F8".
    EXPECT_EQ(pipe_.readSizes.back(), c.expected + 5);
    if (c.log != nullptr) {
      EXPECT_TRUE(logged(std::string("[Driver] E error at ScUsbWRObj::ProtoclReadData[kq_sc_link.cpp:")))
          << "no error line";
      EXPECT_TRUE(logged(c.log)) << c.log;
    } else {
      EXPECT_TRUE(debug_.lines().empty());
    }
  }
}

// Known codes map to fixed texts. Any other code is printed as lowercase hex with no leading zero,
// so 0x0A gives "a" and 0 gives "0".
TEST_F(LinkTest, StatusNames) {
  const std::pair<uint8_t, const char*> names[] = {
      {4, "Command successful"},
      {5, "args error"},
      {6, "timeout error"},
      {7, "invalid master key"},
      {8, "invalid cmd and master key"},
      {9, "invalid cmd"},
      {16, "Esd check failed"},
      {17, "The interrupt is a interference signal"},
      {18, "No detected finger"},
      {19, "Low-level transfer error"},
      {0x30, "30"},
      {0x00, "0"},
      {0xFF, "ff"},
      {0x0A, "a"},
  };
  for (const auto& [code, text] : names) EXPECT_STREQ(kq_sc_StatusName(code), text) << int(code);
}

// Each thread checks its own unknown-code text 20000 times. If the two threads shared the returned
// text, a mismatch would show up on one side.
TEST_F(LinkTest, UnknownStatusTextsOfTwoThreadsDoNotOverwriteEachOther) {
  auto namer = [](uint8_t code, const char* expected, bool* ok) {
    *ok = true;
    for (int i = 0; i < 20000 && *ok; ++i) *ok = std::strcmp(kq_sc_StatusName(code), expected) == 0;
  };
  bool okA = false;
  bool okB = false;
  std::thread a(namer, uint8_t(0xA1), "a1", &okA);
  std::thread b(namer, uint8_t(0x2B), "2b", &okB);
  a.join();
  b.join();
  EXPECT_TRUE(okA);
  EXPECT_TRUE(okB);
}

TEST_F(LinkTest, ReadOfTheLargestImageFitsAndLongerExpectationsAreRefusedBeforeReading) {
  // 160 x 160 x 2 data bytes: the largest reply.
  Bytes data(KQ_MAX_REPLY_DATA);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 31);
  pipe_.reads.push_back({STATUS_SUCCESS, drvtest::replyFrame(4, data)});
  Bytes buffer(KQ_MAX_REPLY_DATA);
  uint16_t outLength = 0;
  // The largest reply is 51200 data bytes, so the read asks for 51205. The seconds argument, 7,
  // reaches the pipe unchanged.
  ASSERT_EQ(kq_link_read_frame(pipe_, buffer.data(), KQ_MAX_REPLY_DATA, &outLength, 7), STATUS_SUCCESS);
  EXPECT_EQ(outLength, KQ_MAX_REPLY_DATA);
  EXPECT_EQ(buffer, data);
  EXPECT_EQ(pipe_.readSizes.back(), 51205);
  EXPECT_EQ(pipe_.readSeconds.back(), 7u);

  // A pass-through may ask for up to 65535 bytes: anything beyond the reply buffer is refused, nothing is read.
  for (uint16_t expected : {uint16_t(KQ_MAX_REPLY_DATA + 1), uint16_t(65531), uint16_t(65535)}) {
    SCOPED_TRACE(expected);
    pipe_.readCalls = 0;
    outLength = 0x1234;
    EXPECT_EQ(kq_link_read_frame(pipe_, buffer.data(), expected, &outLength, 1), STATUS_INVALID_BUFFER_SIZE);
    EXPECT_EQ(pipe_.readCalls, 0);
    EXPECT_EQ(outLength, 0x1234);
  }
  EXPECT_EQ(buffer, data);  // nothing lost
}

// ---- Retries ----

TEST_F(LinkTest, WriteIsTriedOncePlusFiveRetries) {
  for (int failures : {0, 1, 5, 6, 9}) {
    SCOPED_TRACE(failures);
    debug_.clear();
    pipe_ = ScriptedPipe{};
    for (int i = 0; i < failures; ++i) pipe_.writeResults.push_back(kTimeout);
    const NTSTATUS status = kq_link_write_frame(pipe_, 0x34, nullptr, 0);
    // One try plus five retries makes at most six calls. Every failure except the sixth logs a
    // try-again line. With 6 failures there are 6 calls and 5 lines, and the timeout status is
    // returned.
    const int calls = failures < 6 ? failures + 1 : 6;
    EXPECT_EQ(pipe_.writeCalls, calls);
    EXPECT_EQ(status, failures < 6 ? STATUS_SUCCESS : kTimeout);
    EXPECT_EQ(countLogged("[Driver] W 'BulkWrite(tx_buf, tx_len)' failed(c00000b5), try again ("),
              static_cast<std::size_t>(failures < 6 ? failures : 5));
    if (failures >= 5) {
      EXPECT_TRUE(logged("try again (5/5)."));
    }
  }
}

TEST_F(LinkTest, ReadIsTriedOncePlusTenRetries) {
  // One try plus ten retries makes at most eleven reads, and every try gets the same seconds
  // argument.
  for (int failures : {0, 1, 10, 11, 15}) {
    SCOPED_TRACE(failures);
    debug_.clear();
    pipe_ = ScriptedPipe{};
    for (int i = 0; i < failures; ++i) pipe_.reads.push_back({kTimeout, {}});
    pipe_.reads.push_back({STATUS_SUCCESS, hex("02 00 01 04 05")});
    const NTSTATUS status = kq_link_read_frame(pipe_, nullptr, 0, nullptr, 2);
    EXPECT_EQ(pipe_.readCalls, failures < 11 ? failures + 1 : 11);
    EXPECT_EQ(status, failures < 11 ? STATUS_SUCCESS : kTimeout);
    EXPECT_EQ(countLogged("[Driver] W 'BulkRead(&rx_buf->head, sizeof(kq_result_buf_t) + dlen, retries)' "
                          "failed(c00000b5), try again ("),
              static_cast<std::size_t>(failures < 11 ? failures : 10));
    for (uint32_t seconds : pipe_.readSeconds) EXPECT_EQ(seconds, 2u);
  }
}

TEST_F(LinkTest, RawWriteOfTheTransportIsSentOnceAsItIs) {
  // The transport's own BulkWrite sends the packet as given, with no framing, and does not retry
  // after a failure.
  ScPipeWRObj link(pipe_);
  ScWRInterface& transport = link;
  const Bytes packet = hex("02 04 03 33 02 01 AA BB");
  pipe_.writeResults.push_back(kTimeout);
  EXPECT_EQ(transport.BulkWrite(packet.data(), static_cast<uint16_t>(packet.size())), kTimeout);
  EXPECT_EQ(pipe_.writeCalls, 1);
  EXPECT_EQ(transport.BulkWrite(packet.data(), static_cast<uint16_t>(packet.size())), STATUS_SUCCESS);
  ASSERT_EQ(pipe_.writes.size(), 1u);
  EXPECT_EQ(pipe_.writes[0], packet);
}

// ---- Transfer bookkeeping: five failures in a row run the recovery ----

TEST_F(LinkTest, FiveFailedTransfersInARowRunOneRecovery) {
  // Failed transfers are counted across reads and writes; a success resets the count to 0. The
  // fifth failure in a row runs one recovery and also resets the count. "rrrrrr" therefore runs
  // one recovery and leaves the count at 1.
  struct Case {
    const char* sequence;  // per transfer: W/w write ok/failed, R/r read ok/failed
    int recoveries;
    uint8_t countAfter;
  } cases[] = {
      {"wwww", 0, 4},       {"wwwww", 1, 0},      {"rrrrr", 1, 0},
      {"wwrrr", 1, 0},                                                  // reads and writes count together
      {"wwwwwrrrrr", 2, 0}, {"rrrrrr", 1, 1},     {"rrrrRrrrr", 0, 4},  // a success in between resets the count
      {"wwwwWwwww", 0, 4},  {"rrrrWrrrrr", 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sequence);
    kq_driver_state_reset();
    pipe_ = ScriptedPipe{};
    uint8_t buffer[8];
    for (const char* p = c.sequence; *p != '\0'; ++p) {
      const bool ok = *p == 'W' || *p == 'R';
      if (*p == 'W' || *p == 'w') {
        pipe_.writeResults.push_back(ok ? STATUS_SUCCESS : kTimeout);
        pipe_.BulkWrite(buffer, 5);
      } else {
        pipe_.reads.push_back({ok ? STATUS_SUCCESS : kTimeout, {}});
        pipe_.BulkRead(buffer, sizeof buffer, 1);
      }
    }
    EXPECT_EQ(pipe_.recoveries, c.recoveries);
    EXPECT_EQ(g_usbFailCount.load(), c.countAfter);
  }
}

TEST_F(LinkTest, SilentControllerExchangeRecoversTwiceAndKeepsTheLastStatus) {
  // A write that goes out, then eleven reads that time out.
  ASSERT_EQ(kq_link_write_frame(pipe_, 0x34, nullptr, 0), STATUS_SUCCESS);
  uint8_t reply[2];
  EXPECT_EQ(kq_link_read_frame(pipe_, reply, 2, nullptr, 1), kTimeout);
  // The count goes 5 (recovery, reset to 0), then 10 (recovery, 0), then an eleventh failure
  // leaves it at 1.
  EXPECT_EQ(pipe_.readCalls, 11);
  EXPECT_EQ(pipe_.recoveries, 2);  // after the 5th and the 10th failure
  EXPECT_EQ(g_usbFailCount.load(), 1);
  EXPECT_EQ(g_lastUsbStatus.load(), kTimeout);

  // The first try fails and the retry succeeds. That success resets the count and overwrites the
  // last status.
  pipe_.writeResults.push_back(STATUS_NO_SUCH_DEVICE);
  pipe_.writeResults.push_back(STATUS_SUCCESS);
  EXPECT_EQ(kq_link_write_frame(pipe_, 0x34, nullptr, 0), STATUS_SUCCESS);
  EXPECT_EQ(g_usbFailCount.load(), 0);
  EXPECT_EQ(g_lastUsbStatus.load(), STATUS_SUCCESS);
}

// ---- No echo, no sequence number ----

TEST_F(LinkTest, LateReplyOfAnEarlierExchangeIsTakenForTheNextOne) {
  // Replies carry no command echo and no sequence number, so they are matched to requests only by
  // arrival order. A reply that comes late is consumed by the next read, shifting later exchanges
  // by one.
  ScPipeWRObj link(pipe_);
  // Exchange 1 (image state, 2 bytes) gets no reply in time.
  ASSERT_EQ(link.ProtoclWriteData(0xA6, nullptr, 0), STATUS_SUCCESS);
  uint8_t state[2] = {};
  ASSERT_EQ(link.ProtoclReadData(state, 2, nullptr, 1), kTimeout);

  // Its reply arrives during exchange 2 (controller status, 2 bytes): nothing in the frame tells them apart, so
  // the image state is taken as the status answer.
  ASSERT_EQ(link.ProtoclWriteData(0x34, nullptr, 0), STATUS_SUCCESS);
  pipe_.reads.push_back({STATUS_SUCCESS, drvtest::replyFrame(4, {0x01, 0x00})});
  pipe_.reads.push_back({STATUS_SUCCESS, drvtest::replyFrame(4, {0x55, 0xAA})});
  uint8_t status[2] = {};
  uint16_t outLength = 0;
  EXPECT_EQ(link.ProtoclReadData(status, 2, &outLength, 1), STATUS_SUCCESS);
  EXPECT_EQ(hex(status, 2), "01 00");

  // The next exchange then reads the reply that was meant for exchange 2.
  ASSERT_EQ(link.ProtoclWriteData(0xA6, nullptr, 0), STATUS_SUCCESS);
  EXPECT_EQ(link.ProtoclReadData(state, 2, &outLength, 1), STATUS_SUCCESS);
  EXPECT_EQ(hex(state, 2), "55 AA");

  // A late reply longer than the current exchange expects is refused instead.
  pipe_.reads.push_back({STATUS_SUCCESS, drvtest::replyFrame(4, Bytes(12, 0x5C))});
  // A late 12-byte reply exceeds the 2 bytes this read expects, so it fails with
  // STATUS_INVALID_BUFFER_SIZE instead of being taken.
  EXPECT_EQ(link.ProtoclReadData(state, 2, &outLength, 1), STATUS_INVALID_BUFFER_SIZE);
}

}  // namespace

}  // namespace link_test
