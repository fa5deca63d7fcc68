// The command channel and the private IOCTL wrappers against the recording fake device.
#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "common/kq_DeviceIoControl.h"
#include "platform/testing.h"
#include "tests/test_support.h"

namespace channel_test {

using Bytes = std::vector<uint8_t>;
using plat::FakeDevice;

// Byte i is i*7+3 cut to a byte (index 40 gives 283, so 0x1B), so any slice of the sent frame can
// be checked against its source.
Bytes payloadOf(size_t length) {
  Bytes payload(length);
  for (size_t i = 0; i < length; ++i) payload[i] = static_cast<uint8_t>(i * 7 + 3);
  return payload;
}

// The driver's answer: status word, then `length` data bytes.
FakeDevice::Reply answer(uint32_t status, size_t length) {
  // The four status bytes go little-endian, so status 0x100 arrives as 00 01 00 00. Data bytes run
  // 0xC0, 0xC1 and so on, which is how the tests tell copied reply bytes from the 0xEE fill.
  FakeDevice::Reply reply;
  reply.output = {static_cast<uint8_t>(status), static_cast<uint8_t>(status >> 8), static_cast<uint8_t>(status >> 16),
                  static_cast<uint8_t>(status >> 24)};
  for (size_t i = 0; i < length; ++i) reply.output.push_back(static_cast<uint8_t>(0xC0 + i));
  return reply;
}

// A reply whose device call fails with `error`. The channel logs that code in hex, so
// ERROR_GEN_FAILURE (31) shows as "r: 1f".
FakeDevice::Reply failure(DWORD error) {
  FakeDevice::Reply reply;
  reply.ok = false;
  reply.error = error;
  return reply;
}

// Reference XOR for checking the frame's last byte; an empty range gives 0.
uint8_t xorOf(const uint8_t* data, size_t length) {
  uint8_t x = 0;
  for (size_t i = 0; i < length; ++i) x ^= data[i];
  return x;
}

// The line count must match first, then each line must match its pattern as a whole, not just
// contain it.
void expectLines(const std::vector<std::string>& lines, const std::vector<std::string>& patterns) {
  ASSERT_EQ(lines.size(), patterns.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_TRUE(std::regex_match(lines[i], std::regex(patterns[i]))) << lines[i] << "\n  vs " << patterns[i];
  }
}

// device_ is declared before handle_ so that it is built first, because members are initialized in
// declaration order and handle_ calls device_.open().
class ChannelTest : public ::testing::Test {
 protected:
  FakeDevice device_;
  HANDLE handle_ = device_.open();
  plat::DebugCapture debug_;
};

// Worked row: 0x00 ^ 0x01 ^ 0xAD = 0xAC, and two equal bytes cancel to 0x00.
TEST(CalcBcc, XorOfTheBytes) {
  struct Row {
    Bytes data;
    uint8_t bcc;
  };
  const Row rows[] = {
      {{}, 0x00},     {{0x00, 0x01, 0xAD}, 0xAC}, {{0xFF, 0xFF}, 0x00}, {{0x00, 0x04, 0xA3, 0x11, 0x22, 0x33}, 0xA7},
      {{0x5A}, 0x5A},
  };
  for (const Row& row : rows) EXPECT_EQ(kq_calc_bcc(row.data.data(), static_cast<uint16_t>(row.data.size())), row.bcc);
  // A zero length must read nothing, so the byte behind the pointer does not count.
  const uint8_t unread = 0x77;
  EXPECT_EQ(kq_calc_bcc(&unread, 0), 0);
}

// Frame for time-out 1 and command 0xAD with no payload. 01 00 is the time-out, then comes 0x02,
// then the big-endian length 00 01 (command plus payload), the command, and the XOR of length and
// command, 00^01^AD = AC. The output buffer is 4 status bytes plus the 1 reply byte, and the first
// data byte 0xC0 lands in count.
TEST_F(ChannelTest, WorkedExampleEnrollCount) {
  device_.push(answer(0, 1));
  uint8_t count = 0;
  ASSERT_EQ(kq_io_ctrl_WriteReadData(handle_, 1, 0xAD, nullptr, 0, &count, 1), 0);
  const auto requests = device_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].code, 0x442048u);
  EXPECT_EQ(requests[0].input, (Bytes{0x01, 0x00, 0x02, 0x00, 0x01, 0xAD, 0xAC}));
  EXPECT_EQ(requests[0].inLen, 7u);
  EXPECT_EQ(requests[0].outLen, 5u);
  EXPECT_FALSE(requests[0].overlapped);
  EXPECT_EQ(count, 0xC0);
  EXPECT_TRUE(debug_.lines().empty());
}

// Three payload bytes make the length 00 04 and the check byte 04^A3^11^22^33 = A7, the same sum
// as in the CalcBcc table.
TEST_F(ChannelTest, FrameWithPayloadAndTwoSecondTimeout) {
  device_.push(answer(0, 0));
  const uint8_t payload[] = {0x11, 0x22, 0x33};
  ASSERT_EQ(kq_io_ctrl_WriteReadData(handle_, 2, 0xA3, payload, 3, nullptr, 0), 0);
  ASSERT_EQ(device_.requests().size(), 1u);
  EXPECT_EQ(device_.requests()[0].input, (Bytes{0x02, 0x00, 0x02, 0x00, 0x04, 0xA3, 0x11, 0x22, 0x33, 0xA7}));
}

// The payload is cut to 123 bytes on the wire, and the length field is the sent bytes plus one,
// big-endian, so 124 requested bytes still send 123 with length 0x7C. The output length is always
// the reply length plus 4 status bytes.
TEST_F(ChannelTest, PayloadAndReplySizes) {
  struct Row {
    size_t payload;
    uint16_t replyLength;
    size_t sent;        // payload bytes on the wire
    uint8_t length[2];  // the frame's length field
    DWORD outLen;
  };
  const Row rows[] = {
      {0, 0, 0, {0x00, 0x01}, 4},         {0, 64, 0, {0x00, 0x01}, 68},    {1, 1, 1, {0x00, 0x02}, 5},
      {123, 64, 123, {0x00, 0x7C}, 68},   {124, 8, 123, {0x00, 0x7C}, 12}, {200, 0, 123, {0x00, 0x7C}, 4},
      {200, 126, 123, {0x00, 0x7C}, 130},  // the largest reply the 130-byte buffer holds
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << "payload " << row.payload << " reply " << row.replyLength);
    device_.clear();
    device_.push(answer(0, row.replyLength));
    const Bytes payload = payloadOf(row.payload);
    // Eight spare 0xEE bytes past the reply length catch any copy that overruns it.
    Bytes reply(row.replyLength + 8, 0xEE);
    // Time-out 0x0102 has two different bytes, which shows their order in the frame.
    ASSERT_EQ(kq_io_ctrl_WriteReadData(handle_, 0x0102, 0x5A, payload.data(), static_cast<uint16_t>(row.payload),
                                       reply.data(), row.replyLength),
              0);

    const auto requests = device_.requests();
    ASSERT_EQ(requests.size(), 1u);
    const Bytes& in = requests[0].input;
    EXPECT_EQ(requests[0].inLen, row.sent + 7);
    ASSERT_EQ(in.size(), row.sent + 7);
    EXPECT_EQ(requests[0].outLen, row.outLen);
    EXPECT_EQ(in[0], 0x02);  // time-out, little-endian
    EXPECT_EQ(in[1], 0x01);
    EXPECT_EQ(in[2], 0x02);
    EXPECT_EQ(in[3], row.length[0]);
    EXPECT_EQ(in[4], row.length[1]);
    EXPECT_EQ(in[5], 0x5A);
    EXPECT_EQ(Bytes(in.begin() + 6, in.begin() + 6 + row.sent), Bytes(payload.begin(), payload.begin() + row.sent));
    // The check byte covers the length field, the command and the payload, that is, everything
    // after the first three bytes.
    EXPECT_EQ(in.back(), xorOf(in.data() + 3, row.sent + 3));

    // Exactly replyLength bytes of reply data are copied; the rest of the caller's buffer is untouched.
    for (size_t i = 0; i < reply.size(); ++i) {
      EXPECT_EQ(reply[i], i < row.replyLength ? static_cast<uint8_t>(0xC0 + i) : 0xEE) << "byte " << i;
    }
  }
  EXPECT_TRUE(debug_.lines().empty());
}

// Each row runs one failing call and checks the return code, that the caller's reply bytes stay
// 0xEE, whether a request reached the device, and the exact log lines. A non-zero status returns
// -3 even when the driver sent data, and rejected parameters return -8 before any request.
TEST_F(ChannelTest, FailuresLeaveTheReplyUntouched) {
  const std::string tag = R"(\[securestorage\])";
  const std::string at = R"( E error at )";
  struct Row {
    const char* name;
    bool nullHandle;
    bool badHandle;
    std::function<void(FakeDevice&)> script;
    const void* payload;
    uint16_t payloadLength;
    bool nullReply;
    uint16_t replyLength;
    int result;
    bool sent;
    std::vector<std::string> lines;
  };
  const uint8_t payload[4] = {1, 2, 3, 4};
  // A null handle passes the handle check, and the device call then fails with error 6 with
  // nothing recorded. A reply length of 127 is one more than the 130-byte buffer holds after the 4
  // status bytes.
  const std::vector<Row> rows = {
      {"driver reports a failed exchange",
       false,
       false,
       [](FakeDevice& d) { d.push(answer(1, 8)); },
       payload,
       4,
       false,
       8,
       -3,
       true,
       {tag + at + R"(kq_io_ctrl_WriteReadData\[kq_channel\.cpp:\d+\]: sc read error in driver)"}},
      {"any non-zero status",
       false,
       false,
       [](FakeDevice& d) { d.push(answer(0x100, 8)); },
       payload,
       4,
       false,
       8,
       -3,
       true,
       {tag + at + R"(kq_io_ctrl_WriteReadData\[kq_channel\.cpp:\d+\]: sc read error in driver)"}},
      {"device control fails",
       false,
       false,
       [](FakeDevice& d) { d.push(failure(ERROR_GEN_FAILURE)); },
       payload,
       4,
       false,
       8,
       -3,
       true,
       {R"(\[\[securestorage\] W DeviceIoWriteRead failed\(r: 1f\))"}},
      {"INVALID_HANDLE_VALUE",
       false,
       true,
       nullptr,
       payload,
       4,
       false,
       8,
       -8,
       false,
       {tag + at + R"(kq_io_ctrl_IsValidSensorHandle\[kq_channel\.cpp:\d+\]: Invalid hSensorHandle)",
        tag + at + R"(kq_io_ctrl_WriteReadData\[kq_channel\.cpp:\d+\]: 'Invalid parameters'\.)"}},
      {"null handle",
       true,
       false,
       nullptr,
       payload,
       4,
       false,
       8,
       -3,
       false,
       {R"(\[\[securestorage\] W DeviceIoWriteRead failed\(r: 6\))"}},
      {"reply longer than the buffer",
       false,
       false,
       nullptr,
       payload,
       4,
       false,
       127,
       -8,
       false,
       {tag + at + R"(kq_io_ctrl_WriteReadData\[kq_channel\.cpp:\d+\]: 'Invalid parameters'\.)"}},
      {"null payload with a length",
       false,
       false,
       nullptr,
       nullptr,
       4,
       false,
       8,
       -8,
       false,
       {tag + at + R"(kq_io_ctrl_WriteReadData\[kq_channel\.cpp:\d+\]: 'Invalid parameters'\.)"}},
      {"null reply with a length",
       false,
       false,
       nullptr,
       payload,
       4,
       true,
       8,
       -8,
       false,
       {tag + at + R"(kq_io_ctrl_WriteReadData\[kq_channel\.cpp:\d+\]: 'Invalid parameters'\.)"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    device_.clear();
    debug_.clear();
    // Rows without a script queue no reply; none of them is expected to get one.
    if (row.script) row.script(device_);
    HANDLE handle = row.badHandle ? INVALID_HANDLE_VALUE : row.nullHandle ? nullptr : handle_;
    Bytes reply(row.replyLength, 0xEE);
    EXPECT_EQ(kq_io_ctrl_WriteReadData(handle, 1, 0xA4, row.payload, row.payloadLength,
                                       row.nullReply ? nullptr : reply.data(), row.replyLength),
              row.result);
    EXPECT_EQ(reply, Bytes(row.replyLength, 0xEE));
    EXPECT_EQ(device_.requests().size(), row.sent ? 1u : 0u);
    expectLines(debug_.lines(), row.lines);
  }
}

// Between register and unregister, a driver-status failure gives one ETW event with id 105 and
// level 2, the ETW error level, under the library's task.
TEST_F(ChannelTest, ChannelLinesAreEtwEventsOfTheLibraryTask) {
  plat::EtwCapture etw;
  kq_event_register();
  device_.push(answer(1, 0));
  EXPECT_EQ(kq_io_ctrl_WriteReadData(handle_, 1, 0xAD, nullptr, 0, nullptr, 0), -3);
  kq_event_unregister();
  const auto events = etw.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].descriptor.Id, 105);
  EXPECT_EQ(events[0].descriptor.Level, 2);
  EXPECT_EQ(events[0].descriptor.Task, kqtest::kTask);
}

// Write-direction wrappers send the caller's bytes as input and expect no output. Read-direction
// ones send nothing and have the device's output copied into the caller's buffer. Buffer and reply
// use different fills, 0x10+i and 0x80+i, so a copy shows.
TEST_F(ChannelTest, WrappersSendTheirCodeInTheirDirection) {
  enum Direction { Write, Read };
  struct Row {
    const char* name;
    std::function<int(HANDLE, uint8_t*, DWORD)> call;
    DWORD code;
    Direction direction;
    DWORD size;  // caller's buffer, 0 for none
  };
  const std::vector<Row> rows = {
      {"AdapterMatch3Fail", [](HANDLE h, uint8_t*, DWORD) { return kq_io_ctrl_AdapterMatch3Fail(h); }, 0x442410, Write,
       0},
      {"AdapterMatchSuccess", [](HANDLE h, uint8_t*, DWORD) { return kq_io_ctrl_AdapterMatchSuccess(h); }, 0x442414,
       Write, 0},
      {"CleanInterrupt", [](HANDLE h, uint8_t*, DWORD) { return kq_io_ctrl_CleanInterrupt(h); }, 0x442040, Write, 0},
      {"AdapterActive", [](HANDLE h, uint8_t* b, DWORD n) { return kq_io_ctrl_AdapterActive(h, b, n); }, 0x442404,
       Write, 1},
      {"AdapterDeactive", [](HANDLE h, uint8_t*, DWORD) { return kq_io_ctrl_AdapterDeactive(h); }, 0x442408, Write, 0},
      {"EnterHlkTest", [](HANDLE h, uint8_t*, DWORD) { return kq_io_ctrl_EnterHlkTest(h); }, 0x4423C0, Write, 0},
      {"ExitHlkTest", [](HANDLE h, uint8_t*, DWORD) { return kq_io_ctrl_ExitHlkTest(h); }, 0x4423C4, Write, 0},
      {"GetSensorSize", [](HANDLE h, uint8_t* b, DWORD n) { return kq_io_ctrl_GetSensorSize(h, b, n); }, 0x442018, Read,
       2},
      {"ScanImage", [](HANDLE h, uint8_t* b, DWORD n) { return kq_io_ctrl_ScanImage(h, b, n); }, 0x442044, Read, 16},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    device_.clear();
    Bytes buffer(row.size);
    for (DWORD i = 0; i < row.size; ++i) buffer[i] = static_cast<uint8_t>(0x10 + i);
    FakeDevice::Reply reply;
    for (DWORD i = 0; i < row.size; ++i) reply.output.push_back(static_cast<uint8_t>(0x80 + i));
    device_.push(reply);

    // Wrappers without a buffer get a null pointer and size 0.
    EXPECT_EQ(row.call(handle_, row.size != 0 ? buffer.data() : nullptr, row.size), 0);
    const auto requests = device_.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].code, row.code);
    EXPECT_FALSE(requests[0].overlapped);
    if (row.direction == Write) {
      EXPECT_EQ(requests[0].inLen, row.size);
      EXPECT_EQ(requests[0].outLen, 0u);
      Bytes sent(row.size);
      for (DWORD i = 0; i < row.size; ++i) sent[i] = static_cast<uint8_t>(0x10 + i);
      EXPECT_EQ(requests[0].input, sent);
    } else {
      EXPECT_EQ(requests[0].inLen, 0u);
      EXPECT_EQ(requests[0].outLen, row.size);
      EXPECT_EQ(buffer, reply.output);
    }
  }
  EXPECT_TRUE(debug_.lines().empty());
}

// A bad handle is rejected before any request with -8 and two error lines. A failing device call
// returns -3 with a warning naming the direction, DeviceIoWrite or DeviceIoRead.
TEST_F(ChannelTest, SpiWriteAndReadFailures) {
  const std::string at = R"(\[securestorage\] E error at )";
  struct Row {
    const char* name;
    bool write;
    bool badHandle;
    int result;
    std::vector<std::string> lines;
  };
  const std::vector<Row> rows = {
      {"write, bad handle",
       true,
       true,
       -8,
       {at + R"(kq_io_ctrl_IsValidSensorHandle\[kq_channel\.cpp:\d+\]: Invalid hSensorHandle)",
        at + R"(kq_io_ctrl_SpiWrite\[kq_channel\.cpp:\d+\]: 'Invalid parameters'\.)"}},
      {"read, bad handle",
       false,
       true,
       -8,
       {at + R"(kq_io_ctrl_IsValidSensorHandle\[kq_channel\.cpp:\d+\]: Invalid hSensorHandle)",
        at + R"(kq_io_ctrl_SpiRead\[kq_channel\.cpp:\d+\]: 'Invalid parameters'\.)"}},
      {"write fails", true, false, -3, {R"(\[\[securestorage\] W DeviceIoWrite failed\(r: 1f\))"}},
      {"read fails", false, false, -3, {R"(\[\[securestorage\] W DeviceIoRead failed\(r: 1f\))"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    device_.clear();
    debug_.clear();
    // The failure is queued for every row; with a bad handle it stays unused.
    device_.push(failure(ERROR_GEN_FAILURE));
    HANDLE handle = row.badHandle ? INVALID_HANDLE_VALUE : handle_;
    uint8_t buffer[2] = {0xEE, 0xEE};
    const int result = row.write ? kq_io_ctrl_SpiWrite(handle, IOCTL_BIOMETRIC_SPI_WRITE, buffer, 2)
                                 : kq_io_ctrl_SpiRead(handle, IOCTL_BIOMETRIC_SPI_READ, buffer, 2);
    EXPECT_EQ(result, row.result);
    EXPECT_EQ(device_.requests().size(), row.badHandle ? 0u : 1u);
    expectLines(debug_.lines(), row.lines);
  }
}

// Init reports 0, and Deinit can follow it directly.
TEST(ChannelHooks, InitAndDeinit) {
  EXPECT_EQ(kq_io_ctrl_Init(), 0);
  kq_io_ctrl_Deinit();
}

// A channel with the host engine adapter's cap, tags and line formats, on the same code.
std::vector<std::pair<int, std::string>> g_hostLines;
// Keeps each host log line with its level so the test can check them.
void hostWrite(uint8_t level, const char* line) { g_hostLines.emplace_back(level, line); }

// This channel is built from the same template with a 25595-byte payload cap and a 25600-byte
// reply cap. Its buffer is the reply cap plus 4 status bytes, 25604, just as the adapter channel's
// is 126 + 4 = 130. A 30000-byte payload is cut to 25595 bytes, so the length field is 25596. Log
// lines go to hostWrite with level 4 for warnings and 5 for errors, its own tags, and the warning
// format given here.
TEST_F(ChannelTest, HostChannelHasItsOwnCapTagsAndFormats) {
  // The format fills in the tag, the function name and a line number, as the first expected line
  // shows.
  static kq::CommandChannel<25595, 25600> host(
      kq::ChannelLog{"Engine:DeviceIoControl", "Engine:Err", "[%s] W %s[%d]: ", &hostWrite});
  static_assert(kq::CommandChannel<25595, 25600>::kBufferSize == 25604);
  static_assert(kq_adapter_channel_t::kBufferSize == 130);
  g_hostLines.clear();

  const Bytes payload = payloadOf(30000);
  device_.push(answer(0, 0));
  ASSERT_EQ(host.writeRead(handle_, 1, 0x82, payload.data(), 30000, nullptr, 0), 0);
  auto requests = device_.requests();
  ASSERT_EQ(requests.size(), 1u);
  const Bytes& in = requests[0].input;
  ASSERT_EQ(in.size(), 25595u + 7u);
  EXPECT_EQ(in[3], 0x63);  // 25596 = 0x63FC
  EXPECT_EQ(in[4], 0xFC);
  EXPECT_EQ(Bytes(in.begin() + 6, in.end() - 1), Bytes(payload.begin(), payload.begin() + 25595));
  EXPECT_EQ(in.back(), xorOf(in.data() + 3, 25595 + 3));

  Bytes reply(25600, 0xEE);
  // ERROR_INVALID_FUNCTION is 1, so the warning reads "r: 1".
  device_.push(failure(ERROR_INVALID_FUNCTION));
  EXPECT_EQ(host.writeRead(handle_, 1, 0x81, nullptr, 0, reply.data(), 25600), -3);
  device_.push(answer(1, 0));
  EXPECT_EQ(host.writeRead(handle_, 1, 0x81, nullptr, 0, reply.data(), 25600), -3);
  // None of the three failures writes to the reply buffer.
  EXPECT_EQ(host.writeRead(INVALID_HANDLE_VALUE, 1, 0x81, nullptr, 0, reply.data(), 25600), -8);
  EXPECT_EQ(reply, Bytes(25600, 0xEE));

  std::vector<std::string> lines;
  for (const auto& [level, line] : g_hostLines) lines.push_back(std::to_string(level) + " " + line);
  expectLines(
      lines,
      {
          R"(4 \[Engine:DeviceIoControl\] W kq_io_ctrl_WriteReadData\[\d+\]: DeviceIoWriteRead failed\(r: 1\))",
          R"(5 \[Engine:Err\] E error at kq_io_ctrl_WriteReadData\[kq_channel\.cpp:\d+\]: sc read error in driver)",
          R"(5 \[Engine:Err\] E error at kq_io_ctrl_IsValidSensorHandle\[kq_channel\.cpp:\d+\]: Invalid hSensorHandle)",
          R"(5 \[Engine:Err\] E error at kq_io_ctrl_WriteReadData\[kq_channel\.cpp:\d+\]: 'Invalid parameters'\.)",
      });
  // Nothing went through the adapters' logger.
  EXPECT_TRUE(debug_.lines().empty());
}

}  // namespace channel_test
