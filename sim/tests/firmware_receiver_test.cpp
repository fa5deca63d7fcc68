// The firmware receiver and the boot-loader switch: a good transfer, every malformed packet, and the restarts.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "sim/controller.h"
#include "sim/firmware_receiver.h"

namespace firmware_receiver_test {

namespace {

using Bytes = std::vector<std::uint8_t>;

// A 544-byte hash-and-signature payload; the malformed-packet test shows that 543 bytes are
// refused.
Bytes HashSign() { return Bytes(544, 0xA5); }

// 130-byte start packet: type 0x01, counter, name from byte 2 (the 64-byte field ends at 65, so a
// 64-character name leaves no zero terminator), then size and CRC big-endian at 66 and 70, with
// zeros after that. Size 2100 = 0x834 is written as 00 00 08 34.
Bytes Start(const std::string& name, std::uint32_t size, std::uint32_t crc, std::uint8_t counter = 0) {
  Bytes p(130, 0);
  p[0] = 0x01;
  p[1] = counter;
  std::copy(name.begin(), name.end(), p.begin() + 2);
  for (int i = 0; i < 4; ++i) {
    p[66 + i] = static_cast<std::uint8_t>(size >> (24 - 8 * i));
    p[70 + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
  }
  return p;
}

// A 1026-byte data packet: type, counter, then n image bytes from offset, zero-filled after them;
// offset + n must stay within the image and n within 1024.
Bytes Data(std::uint8_t type, std::uint8_t counter, const Bytes& image, std::size_t offset, std::size_t n) {
  Bytes p(1026, 0);
  p[0] = type;
  p[1] = counter;
  std::copy(image.begin() + static_cast<std::ptrdiff_t>(offset),
            image.begin() + static_cast<std::ptrdiff_t>(offset + n), p.begin() + 2);
  return p;
}

// Takes its argument by value and drops the last byte, so the length checks see a packet that is
// one byte short.
Bytes Shorter(Bytes b) {
  b.pop_back();
  return b;
}

// Reads the status at reply index 3; 0xFF marks an exchange with no reply, which the
// broken-transfer test checks for.
std::uint8_t Status(sim::Controller& c, std::uint8_t command, const Bytes& payload) {
  const sim::Outcome o = c.exchange(sim::BuildRequest(command, payload));
  return o.reply ? (*o.reply)[3] : 0xFF;  // 0xFF: no reply
}

// A 2100-byte image: two data packets and a last packet with 52 bytes.
struct Transfer {
  // Bytes follow i * 7 + 3 truncated to 8 bits, so neighbouring bytes differ and a flipped bit
  // changes the CRC; 2100 = 1024 + 1024 + 52.
  Bytes image = [] {
    Bytes b(2100);
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return b;
  }();
  std::string name = "VX61xx_APP_DE5401_USB_DEC_SV0.1_9999";
  // Order: hash and signature, start with the size and Crc32 of the whole image, data packets of
  // type 0x02 with counters 1 and 2, and a last packet of type 0x04 with counter 3 holding the 52
  // remaining bytes.
  std::vector<std::pair<std::uint8_t, Bytes>> packets() const {
    return {{sim::cmd::kFwHashSign, HashSign()},
            {sim::cmd::kFwDownload, Start(name, 2100, sim::Crc32(image))},
            {sim::cmd::kFwDownload, Data(0x02, 1, image, 0, 1024)},
            {sim::cmd::kFwDownload, Data(0x02, 2, image, 1024, 1024)},
            {sim::cmd::kFwDownload, Data(0x04, 3, image, 2048, 52)}};
  }
};

// Receives a full transfer in the boot loader, then walks the restart switch: nothing happens
// until kSetupBootLoader asks for a restart, and restart() applies it.
TEST(FirmwareReceiver, BootLoaderTakesAGoodTransferAndRestartsIntoIt) {
  sim::Controller c;
  sim::FirmwareReceiver receiver(c);
  sim::ApplyVersionCase(c, sim::VersionCase::BootLoaderDe5401);
  Transfer t;
  for (const auto& [command, payload] : t.packets()) EXPECT_EQ(Status(c, command, payload), sim::status::kOk);
  const auto images = receiver.images();
  ASSERT_EQ(images.size(), 1u);
  const sim::ReceivedImage& image = images[0];
  EXPECT_EQ(image.name, t.name);
  EXPECT_EQ(image.data, t.image);
  EXPECT_EQ(image.hashSign, HashSign());
  EXPECT_EQ(image.lastCounter, 3);
  EXPECT_EQ(image.lastPacketBytes, 52u);
  EXPECT_TRUE(receiver.hasValidApplication());

  EXPECT_FALSE(receiver.restart()) << "no restart asked for";
  // {0} asks for the application at the next restart; the persona changes only when restart()
  // runs, and the new appVersion is the name from the start packet.
  EXPECT_EQ(Status(c, sim::cmd::kSetupBootLoader, {0}), sim::status::kOk);
  ASSERT_TRUE(receiver.restart());
  EXPECT_EQ(c.snapshot().persona, sim::Persona::Application);
  EXPECT_EQ(c.snapshot().appVersion, t.name);
  // The application refuses firmware packets; {1} asks for the boot loader at the next restart.
  EXPECT_EQ(Status(c, sim::cmd::kFwHashSign, HashSign()), sim::status::kInvalidCmd);
  EXPECT_EQ(Status(c, sim::cmd::kSetupBootLoader, {1}), sim::status::kOk);
  EXPECT_EQ(c.snapshot().persona, sim::Persona::Application);
  ASSERT_TRUE(receiver.restart());
  EXPECT_EQ(c.snapshot().persona, sim::Persona::BootLoader);
  // Only arguments 0 and 1 are accepted; 2 gets kArgsError.
  EXPECT_EQ(Status(c, sim::cmd::kSetupBootLoader, {2}), sim::status::kArgsError);
}

// Each malformed packet is refused with "args error", ends the transfer and leaves no image.
TEST(FirmwareReceiver, MalformedPacketsAreRefused) {
  struct Row {
    const char* name;
    std::size_t at;  // index of the packet replaced
    std::function<Bytes(const Transfer&)> packet;
    // Nonzero names a later packet index at which the refusal comes, as for the corrupted byte
    // that only the CRC check at packet 4 finds.
    std::size_t refusedAt = 0;  // 0: the replaced packet itself
  };
  const Row rows[] = {
      {"short hash and signature", 0, [](const Transfer&) { return Bytes(543, 1); }},
      {"start without hash", 0, [](const Transfer& t) { return Start(t.name, 2100, sim::Crc32(t.image)); }},
      {"start counter 1", 1, [](const Transfer& t) { return Start(t.name, 2100, sim::Crc32(t.image), 1); }},
      {"empty name", 1, [](const Transfer& t) { return Start("", 2100, sim::Crc32(t.image)); }},
      {"name without terminator", 1,
       [](const Transfer& t) { return Start(std::string(64, 'N'), 2100, sim::Crc32(t.image)); }},
      {"zero size", 1, [](const Transfer& t) { return Start(t.name, 0, sim::Crc32(t.image)); }},
      {"start padding", 1,
       [](const Transfer& t) {
         Bytes p = Start(t.name, 2100, sim::Crc32(t.image));
         p[129] = 1;
         return p;
       }},
      {"short start", 1, [](const Transfer& t) { return Shorter(Start(t.name, 2100, sim::Crc32(t.image))); }},
      {"skipped counter", 3, [](const Transfer& t) { return Data(0x02, 3, t.image, 1024, 1024); }},
      {"repeated counter", 3, [](const Transfer& t) { return Data(0x02, 1, t.image, 1024, 1024); }},
      {"short data packet", 2, [](const Transfer& t) { return Shorter(Data(0x02, 1, t.image, 0, 1024)); }},
      {"data past the size", 4, [](const Transfer& t) { return Data(0x02, 3, t.image, 0, 1024); }},
      {"last packet too early", 3, [](const Transfer& t) { return Data(0x04, 2, t.image, 1024, 52); }},
      {"last padding", 4,
       [](const Transfer& t) {
         Bytes p = Data(0x04, 3, t.image, 2048, 52);
         p[2 + 52] = 0xEE;
         return p;
       }},
      {"corrupted byte", 2,
       [](const Transfer& t) {
         Bytes p = Data(0x02, 1, t.image, 0, 1024);
         p[100] ^= 1;
         return p;
       },
       4},  // found by the CRC at the last packet
      {"unknown type", 2, [](const Transfer& t) { return Data(0x03, 1, t.image, 0, 1024); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    sim::Controller c;
    sim::FirmwareReceiver receiver(c);
    sim::ApplyVersionCase(c, sim::VersionCase::BootLoaderRts);
    Transfer t;
    auto packets = t.packets();
    // Rows at index 0 replace the hash payload, except "start without hash", which also sends
    // packet 0 as kFwDownload so that a start packet arrives first.
    const bool hashSlot = row.at == 0 && std::string(row.name) != "start without hash";
    packets[row.at].second = row.packet(t);
    if (row.at == 0 && !hashSlot) packets[0].first = sim::cmd::kFwDownload;
    const std::size_t refusedAt = row.refusedAt != 0 ? row.refusedAt : row.at;
    std::size_t refused = 0;
    for (std::size_t i = 0; i < packets.size(); ++i) {
      const std::uint8_t status = Status(c, packets[i].first, packets[i].second);
      if (i == refusedAt) {
        EXPECT_EQ(status, sim::status::kArgsError);
        // The rejected counter is read at the moment of refusal, so it counts only this packet.
        refused = receiver.counters().rejected;
        break;
      }
      EXPECT_EQ(status, sim::status::kOk) << "packet " << i;
    }
    EXPECT_EQ(refused, 1u);
    EXPECT_TRUE(receiver.images().empty());
    ASSERT_EQ(receiver.rejections().size(), 1u);
    // The transfer ended: its next packet is refused too.
    if (refusedAt + 1 < packets.size() && refusedAt >= 1) {
      EXPECT_EQ(Status(c, packets[refusedAt + 1].first, packets[refusedAt + 1].second), sim::status::kArgsError);
    }
  }
}

// A transfer that does not end leaves no valid application: leaving the boot loader restarts into it again.
TEST(FirmwareReceiver, BrokenTransferKeepsTheBootLoader) {
  // AppOlder starts in the application; {1} and a restart enter the boot loader, where the data
  // packet with counter 2 (list index 3) is silenced, so the transfer never ends.
  sim::Controller c;
  sim::FirmwareReceiver receiver(c);
  sim::ApplyVersionCase(c, sim::VersionCase::AppOlder);
  EXPECT_EQ(Status(c, sim::cmd::kSetupBootLoader, {1}), sim::status::kOk);
  ASSERT_TRUE(receiver.restart());
  Transfer t;
  auto packets = t.packets();
  receiver.silenceDataPacket(2);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(Status(c, packets[i].first, packets[i].second), sim::status::kOk);
  EXPECT_EQ(Status(c, packets[3].first, packets[3].second), 0xFF) << "no reply";
  EXPECT_EQ(receiver.counters().silenced, 1u);
  EXPECT_FALSE(receiver.hasValidApplication());
  // Although {0} asks for the application, pendingRestart reports BootLoader because no valid
  // application was received, and appVersion keeps the AppOlder text.
  EXPECT_EQ(Status(c, sim::cmd::kSetupBootLoader, {0}), sim::status::kOk);
  EXPECT_EQ(receiver.pendingRestart(), sim::Persona::BootLoader);
  ASSERT_TRUE(receiver.restart());
  EXPECT_EQ(c.snapshot().persona, sim::Persona::BootLoader);
  EXPECT_EQ(c.snapshot().appVersion, "VX61xx_APP_DE5401_USB_DEC_SV0.1_4600");
}

TEST(FirmwareReceiver, VersionCasesAnswerTheirTexts) {
  // Silent personas give no reply; for the others, the version text is the reply minus its first
  // four bytes and its last byte.
  for (const sim::VersionCaseInfo& info : sim::VersionCases()) {
    SCOPED_TRACE(info.name);
    sim::Controller c;
    sim::ApplyVersionCase(c, info.which);
    const sim::Outcome o = c.exchange(sim::BuildRequest(sim::cmd::kGetScFwVersion));
    if (info.persona == sim::Persona::Silent) {
      EXPECT_FALSE(o.reply);
      continue;
    }
    ASSERT_TRUE(o.reply);
    EXPECT_EQ(std::string(o.reply->begin() + 4, o.reply->end() - 1), info.versionText);
  }
  // Crc32 of empty input is 0.
  EXPECT_EQ(sim::Crc32({}), 0u);
}

}  // namespace

}  // namespace firmware_receiver_test
