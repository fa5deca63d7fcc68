// Controller firmware download against the simulated controller: image selection, the decision for an
// application controller, every packet on the wire, the receiver's view of the image, timings and failures.
#include <gtest/gtest.h>

#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "src/kq_drv_state.h"
#include "src/kq_sc_cmd.h"
#include "src/kq_sc_firmware.h"
#include "tests/driver_test_support.h"
#include "tests/sim_transport.h"

namespace firmware_test {

namespace {

using drvtest::Bytes;
using sim::VersionCase;

// Plain bitwise CRC-32 (reflected 0xEDB88320), independent of the driver's and the simulator's.
uint32_t referenceCrc32(const uint8_t* bytes, std::size_t length) {
  // Reflected CRC-32 with an initial value of all ones and a final inversion. "123456789" gives
  // 0xCBF43926, and empty input gives 0.
  uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < length; ++i) {
    crc ^= bytes[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1u) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  return ~crc;
}

uint32_t bigEndian32(const Bytes& b, std::size_t at) {
  // Reads four bytes big-endian from offset at: 00 03 B0 C0 gives 0x0003B0C0, which is 241856.
  return (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) | b[at + 3];
}

uint8_t xorOf(const Bytes& b, std::size_t from, std::size_t to) {
  uint8_t x = 0;
  // XOR over the half-open range [from, to).
  for (std::size_t i = from; i < to; ++i) x ^= b[i];
  return x;
}

class FirmwareTest : public drvtest::SimReaderTest {
 protected:
  int download() {
    int result = 0;
    // Runs under the virtual clock, so elapsed_ holds the virtual milliseconds the download slept.
    elapsed_ = drvtest::runClocked([&] { result = kq_sc_local_DownloadSCFirmware(&ctx_); });
    return result;
  }

  // Every packet of a complete download of image, as the controller received it.
  void expectDownloadOnWire(const KqScFirmwareImage& image) {
    // The frame has 551 bytes. Its length field is 0x0221 = 545, which is the code 0x39 plus the
    // 544-byte hash-and-signature block. The check byte sits at 548 and is followed by two zero
    // bytes.
    const auto hashSign = reader_->framesOf(KQ_SC_CMD_FW_HASHSIGN);
    ASSERT_EQ(hashSign.size(), 1u);
    const Bytes& h = hashSign[0];
    ASSERT_EQ(h.size(), 551u);
    EXPECT_EQ(drvtest::hex(Bytes(h.begin(), h.begin() + 4)), "02 02 21 39");
    EXPECT_TRUE(std::equal(h.begin() + 4, h.begin() + 548, image.hashSign));
    EXPECT_EQ(h[548], xorOf(h, 1, 548));
    EXPECT_EQ(h[549], 0);
    EXPECT_EQ(h[550], 0);

    const auto packets = reader_->framesOf(KQ_SC_CMD_FW_DOWNLOAD);
    const uint32_t blocks = image.size / 1024;
    // Besides the start packet there is one packet per full 1024-byte block, plus a last packet
    // for the remainder; the last packet is sent even when the remainder is 0. Image 4 (241856
    // bytes) gives 236 blocks, 192 bytes left and 238 packets.
    ASSERT_EQ(packets.size(), blocks + 2u);
    const Bytes& start = packets[0];
    // The start packet has 135 bytes with length 0x0083 = 131. Subcommand 01 is at 4 and a zero at
    // 5. A zero-padded 64-byte name runs from 6 to 70, the size is at 70, the CRC at 74, zeros
    // follow up to 134, and the check byte is at 134.
    ASSERT_EQ(start.size(), 135u);
    EXPECT_EQ(drvtest::hex(Bytes(start.begin(), start.begin() + 6)), "02 00 83 33 01 00");
    const std::string name(image.name);
    EXPECT_EQ(std::string(start.begin() + 6, start.begin() + 6 + name.size()), name);
    EXPECT_TRUE(std::all_of(start.begin() + 6 + name.size(), start.begin() + 70, [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(bigEndian32(start, 70), image.size);
    EXPECT_EQ(bigEndian32(start, 74), referenceCrc32(image.data, image.size));
    EXPECT_TRUE(std::all_of(start.begin() + 78, start.begin() + 134, [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(start[134], xorOf(start, 1, 134));

    for (uint32_t i = 1; i < packets.size(); ++i) {
      const Bytes& p = packets[i];
      const bool last = i == packets.size() - 1;
      // Each data packet has 1031 bytes with length 0x0403 = 1027. Subcommand 02 marks a data
      // packet and 04 the last one. Byte 5 holds the packet index as a counter, and the 1024 data
      // bytes start at 6, zero-padded.
      ASSERT_EQ(p.size(), 1031u) << "packet " << i;
      EXPECT_EQ(drvtest::hex(Bytes(p.begin(), p.begin() + 5)), last ? "02 04 03 33 04" : "02 04 03 33 02");
      EXPECT_EQ(p[5], static_cast<uint8_t>(i)) << "counter of packet " << i;
      // The offset is (i - 1) * 1024. For image 4, packet 237 starts at 241664 and carries the
      // final 192 bytes.
      const uint32_t offset = (i - 1) * 1024;
      const uint32_t bytes = last ? image.size % 1024 : 1024;
      EXPECT_TRUE(std::equal(p.begin() + 6, p.begin() + 6 + bytes, image.data + offset)) << "packet " << i;
      EXPECT_TRUE(std::all_of(p.begin() + 6 + bytes, p.begin() + 1030, [](uint8_t b) { return b == 0; }));
      EXPECT_EQ(p[1030], xorOf(p, 1, 1030)) << "packet " << i;
    }
    // The controller is told to leave its boot loader last.
    ASSERT_FALSE(reader_->commands().empty());
    EXPECT_EQ(reader_->commands().back(), KQ_SC_CMD_SETUP_BOOTLOADER);
    // A boot-loader request of 0 is the one that leaves the boot loader; the application switch
    // below sends 01 instead.
    EXPECT_EQ(reader_->controller.snapshot().lastBootLoaderRequest, 0);
  }
};

TEST(FirmwareData, ImagesHaveTheirSizesAndCrcIsTheStandardOne) {
  // Sizes in image order 1 to 4; numbers 0 and 5 lie outside the table and give null.
  const uint32_t sizes[] = {168920, 168952, 168400, 241856};
  for (int i = 1; i <= 4; ++i) {
    const KqScFirmwareImage* image = kq_sc_firmware_image(i);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->size, sizes[i - 1]);
    EXPECT_EQ(kq_crc32(image->data, image->size), referenceCrc32(image->data, image->size)) << "image " << i;
    EXPECT_EQ(sim::Crc32({image->data, image->size}), referenceCrc32(image->data, image->size));
  }
  EXPECT_EQ(kq_sc_firmware_image(0), nullptr);
  EXPECT_EQ(kq_sc_firmware_image(5), nullptr);
  // Images 1 to 3 share their hash-and-signature block; image 4 has its own.
  EXPECT_EQ(kq_sc_firmware_image(1)->hashSign, kq_sc_firmware_image(3)->hashSign);
  EXPECT_NE(kq_sc_firmware_image(1)->hashSign, kq_sc_firmware_image(4)->hashSign);
  EXPECT_TRUE(kq_sc_firmware_is_placeholder());

  const std::string check = "123456789";
  const auto* digits = reinterpret_cast<const uint8_t*>(check.data());
  EXPECT_EQ(referenceCrc32(digits, check.size()), 0xCBF43926u);
  EXPECT_EQ(kq_crc32(digits, check.size()), 0xCBF43926u);
  // A zero length leaves all ones before the inversion, so the result is 0.
  EXPECT_EQ(kq_crc32(digits, 0), 0u);
}

TEST_F(FirmwareTest, BootLoaderOfRtsKindReceivesImage4) {
  use(VersionCase::BootLoaderRts);
  const KqScFirmwareImage& image = *kq_sc_firmware_image(4);
  ASSERT_EQ(download(), 1);
  expectDownloadOnWire(image);

  const auto packets = reader_->framesOf(KQ_SC_CMD_FW_DOWNLOAD);
  // 241856 / 1024 gives 236 full blocks, 192 bytes left over, 236 + 2 = 238 packets and a last
  // counter of 237.
  ASSERT_EQ(packets.size(), 238u);  // start, 236 data packets, last
  EXPECT_EQ(packets.back()[5], 237);
  EXPECT_EQ(bigEndian32(packets[0], 74), referenceCrc32(image.data, image.size));

  const auto images = reader_->receiver.images();
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(images[0].name, "VX6123_APP_RTS5813_USB_DEC_SV0.1_2000");
  EXPECT_EQ(images[0].size, 241856u);
  EXPECT_EQ(images[0].crc, referenceCrc32(image.data, image.size));
  EXPECT_EQ(images[0].lastCounter, 237);
  EXPECT_EQ(images[0].lastPacketBytes, 192u);
  EXPECT_TRUE(std::equal(images[0].data.begin(), images[0].data.end(), image.data));
  const auto counters = reader_->receiver.counters();
  EXPECT_EQ(counters.dataPackets, 236u);
  EXPECT_EQ(counters.lastPackets, 1u);
  EXPECT_EQ(counters.rejected, 0u);

  // 15 + 1500 + 15 after hash and start, 5 per data packet, 200 after the last, 15 + 300 + 100 to leave.
  EXPECT_EQ(elapsed_, 15u + 1500 + 15 + 236 * 5 + 200 + 15 + 300 + 100);
  EXPECT_EQ(logged("[Driver] I RTS5813 fw update"), 1u);
  EXPECT_EQ(logged("[Driver] I current in IAP mode, go update firmware"), 1u);
  EXPECT_EQ(logged("[Driver] I ST FW length is: 241856(pack_num: 236)."), 1u);
  EXPECT_EQ(logged("[Driver] I downloading sc firmware(VX6123_APP_RTS5813_USB_DEC_SV0.1_2000)..."), 1u);
  EXPECT_EQ(logged("[Driver] I download sc firmware is done."), 1u);

  // At its next start the controller runs the new application.
  EXPECT_EQ(reader_->receiver.pendingRestart(), sim::Persona::Application);
  // The receiver applies the pending persona; only after this does the controller snapshot show
  // the new application.
  ASSERT_TRUE(reader_->receiver.restart());
  EXPECT_EQ(reader_->controller.snapshot().persona, sim::Persona::Application);
  EXPECT_EQ(reader_->controller.snapshot().appVersion, image.name);
}

// Which image a boot-loader controller gets, by its kind and the product id in the hardware id.
TEST_F(FirmwareTest, SelectionByControllerKindAndProductId) {
  struct Row {
    VersionCase controller;
    std::u16string hwid;
    int image;  // 0: none
    const char* line;
  };
  // The product id is matched as written: "PID_0d71" in lower case and an empty hardware id select
  // no image. The same PID_0D93 gives image 3 on a DE5401 boot loader and image 4 on an RTS one.
  const Row rows[] = {
      {VersionCase::BootLoaderDe5401, u"USB\\VID_2A5B&PID_0D71&REV_0D93", 1, "DA6125R6 coating fw update"},
      {VersionCase::BootLoaderGx, u"USB\\VID_2A5B&PID_1D71", 2, "ZO6125V2 coating fw update"},
      {VersionCase::BootLoaderDe5401, u"USB\\VID_2A5B&PID_0D93", 3, "DA6125R6 No SSO coating fw update"},
      {VersionCase::BootLoaderRts, u"USB\\VID_2A5B&PID_0D93", 4, "RTS5813 fw update"},
      {VersionCase::BootLoaderDe5401, u"USB\\VID_2A5B&PID_0d71", 0, "[Driver] I Unknow PID"},
      {VersionCase::BootLoaderGx, u"", 0, "[Driver] I Unknow PID"},
      {VersionCase::BootLoaderUnknownKind, u"USB\\VID_2A5B&PID_0D71", 0, "update sc fw fail: Unknown MCU"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(sim::Describe(row.controller).name + std::string(" ") + plat::ToUtf8(row.hwid));
    // Each row starts from a new reader so that frames, images and log lines from earlier rows are
    // not counted.
    freshReader();
    drvtest::setHardwareId(ctx_, row.hwid);
    use(row.controller);
    const bool sends = row.image != 0;
    EXPECT_EQ(download(), sends ? 1 : 0);
    EXPECT_EQ(logged(row.line), 1u);
    const auto images = reader_->receiver.images();
    if (!sends) {
      EXPECT_TRUE(reader_->commands().empty()) << "nothing is sent";
      continue;
    }
    ASSERT_EQ(images.size(), 1u);
    const KqScFirmwareImage& image = *kq_sc_firmware_image(row.image);
    EXPECT_EQ(images[0].name, image.name);
    EXPECT_TRUE(std::equal(images[0].data.begin(), images[0].data.end(), image.data));
    if (row.image == 1) expectDownloadOnWire(image);  // a 36-character name, 28 zero bytes after it
  }
}

// A controller running an application: nothing to do, or a switch to the boot loader for the next start.
TEST_F(FirmwareTest, ApplicationControllerDecision) {
  struct Row {
    VersionCase controller;
    bool switchFails;
    int result;
    std::vector<uint8_t> sent;  // commands on the wire
  };
  // Only an older application gets the switch command. When the controller refuses it, the command
  // is still on the wire but the result is 0.
  const Row rows[] = {
      {VersionCase::AppCurrent, false, 0, {}},
      {VersionCase::AppCurrentRts, false, 0, {}},
      {VersionCase::AppOlder, false, 1, {KQ_SC_CMD_SETUP_BOOTLOADER}},
      {VersionCase::AppOlder, true, 0, {KQ_SC_CMD_SETUP_BOOTLOADER}},
      {VersionCase::AppUnknownKind, false, 0, {}},
      {VersionCase::UnknownText, false, 0, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(sim::Describe(row.controller).name) + (row.switchFails ? " switch fails" : ""));
    freshReader();
    use(row.controller);
    if (row.switchFails)
      reader_->controller.injectFault(
          {sim::FaultKind::WrongStatus, KQ_SC_CMD_SETUP_BOOTLOADER, 1, 0, sim::status::kInvalidCmd, 1});
    EXPECT_EQ(download(), row.result);
    EXPECT_EQ(reader_->commands(), row.sent);
    EXPECT_TRUE(reader_->framesOf(KQ_SC_CMD_FW_DOWNLOAD).empty());
    if (row.result == 1) {
      // Payload 01 asks for the boot loader, and its check byte is 00^02^32^01 = 0x31.
      EXPECT_EQ(drvtest::hex(reader_->framesOf(KQ_SC_CMD_SETUP_BOOTLOADER)[0]), "02 00 02 32 01 31");
      EXPECT_EQ(reader_->receiver.pendingRestart(), sim::Persona::BootLoader);
      EXPECT_EQ(logged("Check whether it is necessary to download sc firmware..."), 1u);
    }
  }
}

// An image whose size is a whole number of blocks: the last packet carries no image byte.
TEST_F(FirmwareTest, WholeBlockImageEndsWithAnEmptyLastPacket) {
  Bytes data(3 * 1024);
  // The counting bytes start at 7 and wrap at 256 across the 3072 bytes.
  std::iota(data.begin(), data.end(), uint8_t{7});
  const KqScFirmwareImage image{"VX6123_APP_RTS5813_USB_DEC_SV0.1_3000", data.data(), 3072,
                                kq_sc_firmware_image(4)->hashSign};
  // An RTS boot loader is given image 4, so replacing that slot sends this image instead.
  kq_sc_firmware_replace(4, &image);
  use(VersionCase::BootLoaderRts);
  ASSERT_EQ(download(), 1);
  expectDownloadOnWire(image);
  const auto packets = reader_->framesOf(KQ_SC_CMD_FW_DOWNLOAD);
  ASSERT_EQ(packets.size(), 5u);
  // 3 data packets plus the last one give a last counter of 4.
  EXPECT_EQ(packets.back()[5], 4);
  EXPECT_TRUE(std::all_of(packets.back().begin() + 6, packets.back().begin() + 1030, [](uint8_t b) { return b == 0; }));
  const auto images = reader_->receiver.images();
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(images[0].data, data);
  EXPECT_EQ(images[0].lastPacketBytes, 0u);
}

// A download that stops: the controller is told to leave its boot loader and the failure comes back.
TEST_F(FirmwareTest, FailuresLeaveTheBootLoaderAndReturnTheFailure) {
  // 5000 bytes make 4 full blocks and 904 bytes, so a complete download would send 6 FW_DOWNLOAD
  // frames.
  Bytes data(5000, 0x5A);
  const KqScFirmwareImage small{"VX6123_APP_RTS5813_USB_DEC_SV0.1_2001", data.data(), 5000,
                                kq_sc_firmware_image(4)->hashSign};
  struct Row {
    const char* name;
    std::function<void(drvtest::SimReader&)> fault;
    NTSTATUS result;
    std::size_t downloadPackets;  // FW_DOWNLOAD frames the controller got
    const char* line;
  };
  // Silencing data packet 3 stops the download after the start packet and three data packets,
  // which gives 4 frames. Silencing packet 1 gives 2 frames.
  const Row rows[] = {
      {"data packet 3 unanswered", [](drvtest::SimReader& r) { r.receiver.silenceDataPacket(3); }, STATUS_IO_TIMEOUT, 4,
       "kq_sc_read_st fail."},
      {"hash and signature never sent", [](drvtest::SimReader& r) { r.usb.failTransfers(4); }, STATUS_UNSUCCESSFUL, 0,
       "'kq_sc_DataWrite(tx_hashsign_buf, tx_len)' failed(c0000001), try again (3/3)."},
      {"start refused by the controller",
       [](drvtest::SimReader& r) {
         r.controller.injectFault({sim::FaultKind::WrongStatus, KQ_SC_CMD_FW_DOWNLOAD, 1, 0, 5, 1});
       },
       STATUS_INTERNAL_ERROR, 1, "kq_sc_read_st fail."},
      {"leaving the boot loader fails too",
       [](drvtest::SimReader& r) {
         r.receiver.silenceDataPacket(1);
         r.controller.injectFault({sim::FaultKind::NoReply, KQ_SC_CMD_SETUP_BOOTLOADER, 1, 0, 5, 1});
       },
       STATUS_IO_TIMEOUT, 2, "exit bootloader mode failed."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    freshReader();
    kq_sc_firmware_replace(4, &small);
    use(VersionCase::BootLoaderRts);
    row.fault(*reader_);
    // The NTSTATUS comes back through the int result of the download.
    EXPECT_EQ(download(), static_cast<int>(row.result));
    EXPECT_EQ(reader_->framesOf(KQ_SC_CMD_FW_DOWNLOAD).size(), row.downloadPackets);
    ASSERT_FALSE(reader_->commands().empty());
    EXPECT_EQ(reader_->commands().back(), KQ_SC_CMD_SETUP_BOOTLOADER);
    // Every failure ends with payload 00, whose check byte is 02^32^00 = 0x30.
    EXPECT_EQ(drvtest::hex(reader_->framesOf(KQ_SC_CMD_SETUP_BOOTLOADER).back()), "02 00 02 32 00 30");
    EXPECT_EQ(logged(row.line), 1u);
    EXPECT_EQ(logged("download sc firmware is done."), 0u);
    EXPECT_TRUE(reader_->receiver.images().empty());
  }
}

// Failed sends are tried again up to three times.
TEST_F(FirmwareTest, ThreeFailedSendsAreRetried) {
  // 2058 bytes make two full blocks and a last packet of 10 bytes.
  Bytes data(2048 + 10, 0x11);
  const KqScFirmwareImage small{"VX6123_APP_RTS5813_USB_DEC_SV0.1_2002", data.data(),
                                static_cast<uint32_t>(data.size()), kq_sc_firmware_image(4)->hashSign};
  kq_sc_firmware_replace(4, &small);
  use(VersionCase::BootLoaderRts);
  // The three failed transfers all land on the hash-and-signature write, and each is logged as
  // retry 1/3, 2/3 and 3/3. The fourth attempt succeeds, so the download completes.
  reader_->usb.failTransfers(3);
  ASSERT_EQ(download(), 1);
  for (int retry = 1; retry <= 3; ++retry)
    EXPECT_EQ(logged("[Driver] W 'kq_sc_DataWrite(tx_hashsign_buf, tx_len)' failed(c0000001), try again (" +
                     std::to_string(retry) + "/3)."),
              1u);
  ASSERT_EQ(reader_->receiver.images().size(), 1u);
  EXPECT_EQ(reader_->receiver.images()[0].data, data);
}

}  // namespace

}  // namespace firmware_test
