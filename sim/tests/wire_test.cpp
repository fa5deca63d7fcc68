// The wire format: request and reply frames against hand-computed bytes, and the request parser.
#include <gtest/gtest.h>

#include <vector>

#include "sim/wire.h"

namespace wire_test {

namespace {

using Bytes = std::vector<std::uint8_t>;

// One frame check: name labels a failing case, code is the command or status byte, body the data,
// frame the whole expected bytes.
struct FrameCase {
  const char* name;
  std::uint8_t code;
  Bytes body;
  Bytes frame;
};

TEST(Wire, RequestFramesMatchHandComputedBytes) {
  const FrameCase cases[] = {
      {"query status, no payload", 0x34, {}, {0x02, 0x00, 0x01, 0x34, 0x35}},
      {"read register 1, 2 bytes", 0x80, {0x01, 0x02}, {0x02, 0x00, 0x03, 0x80, 0x01, 0x02, 0x80}},
      {"anti-mistouch on", 0x37, {0x01, 0x01, 0x00}, {0x02, 0x00, 0x04, 0x37, 0x01, 0x01, 0x00, 0x33}},
      {"write register 48", 0x87, {0x30, 0x01, 0xBB}, {0x02, 0x00, 0x04, 0x87, 0x30, 0x01, 0xBB, 0x09}},
  };
  for (const auto& c : cases) EXPECT_EQ(sim::BuildRequest(c.code, c.body), c.frame) << c.name;
}

TEST(Wire, ReplyFramesMatchHandComputedBytes) {
  const FrameCase cases[] = {
      {"no data", 0x04, {}, {0x02, 0x00, 0x01, 0x04, 0x05}},
      {"awake", 0x04, {0x55, 0xAA}, {0x02, 0x00, 0x03, 0x04, 0x55, 0xAA, 0xF8}},
      {"invalid cmd", 0x09, {}, {0x02, 0x00, 0x01, 0x09, 0x08}},
  };
  for (const auto& c : cases) EXPECT_EQ(sim::BuildReply(c.code, c.body), c.frame) << c.name;
}

TEST(Wire, LengthFieldIsBigEndianAndDataIsCutToWhatItCanDescribe) {
  const Bytes payload(1096, 0x11);
  // The length field counts the code and the data: 1096 bytes of payload give 1097.
  const Bytes frame = sim::BuildRequest(0x33, payload);
  // A frame is its data plus five bytes: the head, two length bytes, the code and the check byte.
  ASSERT_EQ(frame.size(), 1096u + 5u);
  EXPECT_EQ(frame[1], 0x04);  // 1097 = 0x0449
  EXPECT_EQ(frame[2], 0x49);

  // 70000 data bytes cannot be described by two length bytes, so BuildReply keeps kMaxFrameData of
  // them and the field reads 0xFFFF.
  const Bytes huge(70000, 0x00);
  const Bytes cut = sim::BuildReply(0x04, huge);
  EXPECT_EQ(cut.size(), sim::kMaxFrameData + 5);
  EXPECT_EQ(cut[1], 0xFF);
  EXPECT_EQ(cut[2], 0xFF);
}

TEST(Wire, ParserRoundTripsEveryPayloadSize) {
  for (std::size_t n : {0u, 1u, 2u, 255u, 256u, 1095u, 1096u, 4000u}) {
    Bytes payload(n);
    // The i*7+3 pattern gives bytes that depend on their position, so a shifted or reordered
    // payload fails the comparison.
    for (std::size_t i = 0; i < n; ++i) payload[i] = static_cast<std::uint8_t>(i * 7 + 3);
    const Bytes frame = sim::BuildRequest(0x8B, payload);
    const sim::ParsedRequest p = sim::ParseRequest(frame);
    ASSERT_EQ(p.error, sim::ParseError::None) << n;
    EXPECT_EQ(p.command, 0x8B);
    EXPECT_EQ(Bytes(p.payload.begin(), p.payload.end()), payload) << n;
    EXPECT_EQ(p.frameSize, n + 5);
  }
}

TEST(Wire, ParserRejectsMalformedFrames) {
  struct Case {
    const char* name;
    Bytes bytes;
    sim::ParseError error;
  };
  // In the last case both length bytes count: 0x0101 is 257, far more than the frame holds, so it
  // is truncated rather than accepted.
  const Case cases[] = {
      {"good frame", {0x02, 0x00, 0x01, 0x34, 0x35}, sim::ParseError::None},
      {"bytes after the frame are not part of it", {0x02, 0x00, 0x01, 0x34, 0x35, 0x00, 0x00}, sim::ParseError::None},
      {"bad BCC", {0x02, 0x00, 0x01, 0x34, 0x36}, sim::ParseError::BadBcc},
      {"empty", {}, sim::ParseError::Short},
      {"shorter than an empty frame", {0x02, 0x00, 0x01, 0x34}, sim::ParseError::Short},
      {"bad head", {0x03, 0x00, 0x01, 0x34, 0x35}, sim::ParseError::BadHead},
      {"zero length", {0x02, 0x00, 0x00, 0x34, 0x34}, sim::ParseError::ZeroLength},
      {"fewer bytes than the length says", {0x02, 0x00, 0x03, 0x80, 0x01, 0x82}, sim::ParseError::Truncated},
      {"length high byte counts", {0x02, 0x01, 0x01, 0x34, 0x34}, sim::ParseError::Truncated},
  };
  for (const auto& c : cases) {
    const sim::ParsedRequest p = sim::ParseRequest(c.bytes);
    EXPECT_EQ(p.error, c.error) << c.name << ": " << sim::ParseErrorName(p.error);
    // Only good frames have a command and size to check; frameSize stays 5 even with trailing
    // bytes after the frame.
    if (c.error == sim::ParseError::None) {
      EXPECT_EQ(p.command, 0x34) << c.name;
      EXPECT_EQ(p.frameSize, 5u) << c.name;
    }
  }
}

TEST(Wire, NamesForTheLog) {
  EXPECT_EQ(sim::CommandName(0x34), "QUERY_ST_STATUS");
  EXPECT_EQ(sim::CommandName(0x8B), "READ_SRAM");
  // An unknown command is named by its hex value with a 0x prefix, while an unknown status is
  // named by its bare hex digits.
  EXPECT_EQ(sim::CommandName(0x5E), "0x5E");
  EXPECT_EQ(sim::StatusName(0x04), "Command successful");
  EXPECT_EQ(sim::StatusName(0x12), "No detected finger");
  EXPECT_EQ(sim::StatusName(0x30), "30");
  EXPECT_EQ(sim::HexBytes(Bytes{0x02, 0x00, 0x01, 0x34, 0x35}), "02 00 01 34 35");
  // With a limit of 2, HexBytes shows the first two bytes, then the total count.
  EXPECT_EQ(sim::HexBytes(Bytes{0x0A, 0x0B, 0x0C}, 2), "0A 0B ... (3 bytes)");
  EXPECT_EQ(sim::HexBytes(Bytes{}), "");
}

}  // namespace

}  // namespace wire_test
