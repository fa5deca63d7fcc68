// The regression dump's raw controller images and bitmaps, through the scripted fake device.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/dump_fixture.h"
#include "src/engine.h"
#include "src/regression.h"

namespace regression_files_test {

namespace {

using Bytes = std::vector<uint8_t>;
using dumptest::DumpTest;
using dumptest::readAll;
using dumptest::writeAll;
using plat::FakeDevice;
namespace fs = std::filesystem;

// The control code every raw read must use, compared against each recorded request.
constexpr DWORD kSpiWriteRead = 0x442048;

// The driver's answer to a raw read: status 0, then `length` data bytes of a known pattern.
FakeDevice::Reply rawAnswer(std::size_t length) {
  // After the four status bytes, data byte i is (i*13+5) mod 256; for example byte 20 is 265 mod
  // 256 = 9. expectRawFile checks the same formula.
  Bytes out(4 + length, 0);
  for (std::size_t i = 0; i < length; ++i) out[4 + i] = static_cast<uint8_t>(i * 13 + 5);
  return FakeDevice::Reply::Output(out);
}

// The request frame of the raw read: time-out 1 s, 0x02, length 3, command 0x82, sub-command 0x81 0x02 and
// the XOR of length, command and data.
const Bytes kRawReadFrame = {
    0x01, 0x00, 0x02, 0x00, 0x03, 0x82, 0x81, 0x02, static_cast<uint8_t>(0x00 ^ 0x03 ^ 0x82 ^ 0x81 ^ 0x02)};

// device_ is declared before sensor_, so it exists when open() runs, and sensor_ is the handle
// whose requests device_ records.
class RawDumpTest : public DumpTest {
 protected:
  void SetUp() override {
    DumpTest::SetUp();
    prepareFolder();
  }
  FakeDevice device_;
  HANDLE sensor_ = device_.open();
};

// The file is a 68-byte header followed by width*height*2 data bytes. The first 8 bytes hold width
// and height, each in four bytes with the low byte first and the top two bytes zero, then come 60
// zero bytes. For 80x128 the file is 68+20480 = 20548 bytes. zeroed chooses between all-zero data
// and the rawAnswer pattern.
void expectRawFile(const std::string& path, uint32_t width, uint32_t height, bool zeroed) {
  const Bytes file = readAll(path);
  const std::size_t data = static_cast<std::size_t>(width) * height * 2;
  ASSERT_EQ(file.size(), 68 + data);
  EXPECT_EQ(Bytes(file.begin(), file.begin() + 8),
            (Bytes{static_cast<uint8_t>(width), static_cast<uint8_t>(width >> 8), 0, 0, static_cast<uint8_t>(height),
                   static_cast<uint8_t>(height >> 8), 0, 0}));
  EXPECT_EQ(Bytes(file.begin() + 8, file.begin() + 68), Bytes(60, 0));
  for (std::size_t i = 0; i < data; ++i) {
    ASSERT_EQ(file[68 + i], zeroed ? 0 : static_cast<uint8_t>(i * 13 + 5)) << "byte " << i;
  }
}

TEST_F(RawDumpTest, RawReadWritesHeaderAndReply) {
  // The reply is queued before the call, and g_host.last supplies the fields that go into the file
  // name.
  device_.push(rawAnswer(80 * 128 * 2));
  g_host.regression_finger = 4;
  g_host.last = algo_result{57, 88, 3, 41, 2002, 0, 0, 0};  // quality, coverage, exposure, humidity, info
  ASSERT_EQ(vx_common_rwbmp_saveRegressionRawdata(sensor_, 80, 128), 0);
  const auto requests = device_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].code, kSpiWriteRead);
  EXPECT_EQ(requests[0].input, kRawReadFrame);
  EXPECT_EQ(requests[0].outLen, 80u * 128u * 2u + 4u);
  // The fields trace back to the inputs: index 0001, I2002 from acquired_info, C088 coverage, Q057
  // quality, G4 from regression_finger, E003 exposure and 41 humidity.
  const std::string name = "20261214230805.042-0001-I2002-C088-Q057-G4F0-E003-41.bin";
  expectRawFile(rawSamples() + "/" + name, 80, 128, false);
  EXPECT_EQ(linesWith("[Engine::rwbmp ] I vx_common_rwbmp_saveRegressionRawdata["), 1);
  EXPECT_EQ(linesWith("]: Save rawdata name: c:\\ProgramData\\veltrix\\20261214230805.042\\raw_samples\\" + name), 1);

  // The counter numbers the files.
  device_.push(rawAnswer(80 * 128 * 2));
  // With acquired_info at -1 the field reads I-001, padded to four characters including the sign.
  // The counter has moved on to 0002.
  g_host.last = algo_result{};
  g_host.last.acquired_info = -1;
  ASSERT_EQ(vx_common_rwbmp_saveRegressionRawdata(sensor_, 80, 128), 0);
  EXPECT_TRUE(fs::exists(rawSamples() + "/20261214230805.042-0002-I-001-C000-Q000-G4F0-E000-0.bin"));
}

TEST_F(RawDumpTest, NamedRawReadSendsTheSameCommand) {
  device_.push(rawAnswer(96 * 96 * 2));
  ASSERT_EQ(vx_common_rwbmp_saveRegressionRawdataEx(sensor_, 96, 96, "probe-1"), 0);
  ASSERT_EQ(device_.requests().size(), 1u);
  EXPECT_EQ(device_.requests()[0].input, kRawReadFrame);
  expectRawFile(rawSamples() + "/probe-1.bin", 96, 96, false);
  EXPECT_EQ(linesWith("]: Save rawdata name: c:\\ProgramData\\veltrix\\20261214230805.042\\raw_samples\\probe-1.bin"),
            1);
}

// Refusals happen before any request is sent, so the device records none and nothing is written.
// For 0xFFFF, 65535*65535*2 = 8589672450 is beyond 32 bits, and the log must show the full value.
// The Ex variant logs under its own name, so the error counts split 2 and 1.
TEST_F(RawDumpTest, ReplyBeyondTheBufferIsRefused) {
  // 160 x 160 x 2 = 51,200 bytes; 80 x 160 x 2 = 25,600 is the largest that fits.
  ASSERT_EQ(vx_common_rwbmp_saveRegressionRawdata(sensor_, 160, 160), -1);
  ASSERT_EQ(vx_common_rwbmp_saveRegressionRawdataEx(sensor_, 160, 160, "big"), -1);
  ASSERT_EQ(vx_common_rwbmp_saveRegressionRawdata(sensor_, 0xFFFF, 0xFFFF), -1);
  EXPECT_TRUE(device_.requests().empty());
  EXPECT_TRUE(fs::is_empty(rawSamples()));
  EXPECT_EQ(linesWith("[Engine::rwbmp ] E error at vx_common_rwbmp_saveRegressionRawdata[regression.cpp:"), 2);
  EXPECT_EQ(linesWith("[Engine::rwbmp ] E error at vx_common_rwbmp_saveRegressionRawdataEx[regression.cpp:"), 1);
  EXPECT_EQ(linesWith("]: raw image 160x160 needs 51200 bytes, more than the 25600-byte buffer"), 2);
  EXPECT_EQ(linesWith("]: raw image 65535x65535 needs 8589672450 bytes, more than the 25600-byte buffer"), 1);

  // 80*160*2 = 25600 equals the buffer exactly, so a reply of that size is still accepted.
  device_.push(rawAnswer(80 * 160 * 2));
  ASSERT_EQ(vx_common_rwbmp_saveRegressionRawdata(sensor_, 80, 160), 0);
  EXPECT_EQ(device_.requests().size(), 1u);
}

// Each row makes the exchange fail, yet the save returns 0 and writes a file whose data part is
// zeroed. It logs the failure code 0xfffffffd and the channel's own line.
TEST_F(RawDumpTest, FailedExchangeStillWritesTheZeroedImage) {
  struct Row {
    const char* name;
    FakeDevice::Reply reply;
    unsigned code;
    const char* channelLine;  // the channel's own line, under its tags
  };
  const Row rows[] = {
      {"request fails", FakeDevice::Reply::Error(ERROR_GEN_FAILURE), 0xfffffffdu,
       "[Engine:DeviceIoControl] W kq_io_ctrl_WriteReadData["},
      {"driver status", FakeDevice::Reply::Output({1, 0, 0, 0}), 0xfffffffdu,
       "[Engine:Err] E error at kq_io_ctrl_WriteReadData["},
  };
  // n gives each row its own file name, so one row's file cannot hide another's.
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    device_.push(row.reply);
    // The log is cleared per row so that linesWith counts only that row's lines.
    debug_.clear();
    const std::string name = "probe" + std::to_string(++n);
    ASSERT_EQ(vx_common_rwbmp_saveRegressionRawdataEx(sensor_, 80, 128, name.c_str()), 0);
    char expected[128];
    std::snprintf(expected, sizeof expected,
                  "]: kq_io_ctrl_WriteReadData(..,KQ_SC_CMD_READ_IMAGE_RAWDATA, ..) = '%x' failed", row.code);
    EXPECT_EQ(linesWith(expected), 1);
    EXPECT_EQ(linesWith(row.channelLine), 1);
    expectRawFile(rawSamples() + "/" + name + ".bin", 80, 128, true);
  }

  debug_.clear();
  // An invalid handle fails earlier, in the handle check, with a different code, and the zeroed
  // file is still written.
  ASSERT_EQ(vx_common_rwbmp_saveRegressionRawdataEx(INVALID_HANDLE_VALUE, 80, 128, "probe3"), 0);
  EXPECT_EQ(linesWith("[Engine:Err] E error at kq_io_ctrl_IsValidSensorHandle["), 1);
  EXPECT_EQ(linesWith("]: Invalid hSensorHandle"), 1);
  EXPECT_EQ(linesWith("]: kq_io_ctrl_WriteReadData(..,KQ_SC_CMD_READ_IMAGE_RAWDATA, ..) = 'fffffff8' failed"), 1);
  expectRawFile(rawSamples() + "/probe3.bin", 80, 128, true);
}

// Null pointers are refused first. Then both the raw and the bitmap save refuse each name that is
// empty, uses "..", contains either separator, names a drive or is 250 characters long.
TEST_F(RawDumpTest, BadArgumentsWriteNothing) {
  EXPECT_EQ(vx_common_rwbmp_saveRegressionRawdata(nullptr, 80, 128), -1);
  EXPECT_EQ(vx_common_rwbmp_saveRegressionRawdataEx(sensor_, 80, 128, nullptr), -1);
  EXPECT_EQ(linesWith("]: pointer is null"), 2);
  // Names that would leave raw_samples, name a drive, or make the path too long.
  const std::string names[] = {"", "..\\..\\x", "..", "a\\b", "a/b", "c:x", std::string(250, 'n')};
  for (const std::string& name : names) {
    EXPECT_EQ(vx_common_rwbmp_saveRegressionRawdataEx(sensor_, 80, 128, name.c_str()), -1) << name;
    uint8_t pixels[4] = {};
    EXPECT_EQ(vx_common_rwbmp_saveRegressionRawsamplesBMP(name.c_str(), pixels, 2, 2), -1) << name;
  }
  EXPECT_TRUE(device_.requests().empty());
  EXPECT_TRUE(fs::is_empty(rawSamples()));
  // Apart from sav.dat, no file may appear anywhere in the scratch tree.
  for (const auto& file : files()) {
    if (file != "C/ProgramData/veltrix/sav.dat") ADD_FAILURE() << "written: " << file;
  }
}

// Without prepareFolder there is no run folder, so both saves return -1 before touching the device
// or the disk, each with its own line.
TEST_F(DumpTest, RawReadWithoutAPreparedFolderWritesNothing) {
  enable();
  vx_common_rwbmp_init();
  FakeDevice device;
  const uint8_t pixels[4] = {1, 2, 3, 4};
  EXPECT_EQ(vx_common_rwbmp_saveRegressionRawdata(device.open(), 80, 128), -1);
  EXPECT_EQ(vx_common_rwbmp_saveRegressionRawsamplesBMP("img", pixels, 2, 2), -1);
  EXPECT_TRUE(device.requests().empty());
  EXPECT_EQ(linesWith("]: no dump folder prepared, raw image not written"), 1);
  EXPECT_EQ(linesWith("]: no dump folder prepared, image not written"), 1);
  EXPECT_TRUE(files().empty());
}

// A width x height plane whose rows differ, so that a row-order or stride fault shows.
Bytes plane(uint32_t width, uint32_t height) {
  // Because 251 is prime and no tested width is a multiple of it, each row starts at a different
  // value. With width 80, rows start at 0, 80, 160, 240 and 320 mod 251 = 69, so a shifted or
  // reversed row cannot compare equal.
  Bytes pixels(static_cast<std::size_t>(width) * height);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i % 251);
  return pixels;
}

TEST_F(RawDumpTest, BitmapsReadBackAsWritten) {
  // Rows of 80, 81 and 83 bytes need 0, 3 and 1 padding bytes to reach a multiple of four, so
  // reading back must skip the padding.
  for (uint32_t width : {80u, 81u, 83u}) {
    SCOPED_TRACE(width);
    const uint32_t height = 5;
    const Bytes pixels = plane(width, height);
    const std::string name = "img" + std::to_string(width);
    debug_.clear();
    ASSERT_EQ(vx_common_rwbmp_saveRegressionRawsamplesBMP(name.c_str(), pixels.data(), width, height), 0);
    const std::string winPath = "c:\\ProgramData\\veltrix\\20261214230805.042\\raw_samples\\" + name + ".bmp";
    EXPECT_EQ(linesWith("[Engine::rwbmp ] I vx_common_rwbmp_saveRegressionRawsamplesBMP["), 1);
    EXPECT_EQ(linesWith("]: Save image name: " + winPath), 1);

    // Ten extra 0xEE bytes check that readBmp fills exactly width*height bytes and leaves the tail
    // untouched.
    Bytes back(pixels.size() + 10, 0xEE);
    ASSERT_EQ(vx_common_rwbmp_readBmp(winPath.c_str(), back.data(), static_cast<uint32_t>(back.size())), 0);
    EXPECT_EQ(Bytes(back.begin(), back.begin() + static_cast<long>(pixels.size())), pixels);
    EXPECT_EQ(Bytes(back.begin() + static_cast<long>(pixels.size()), back.end()), Bytes(10, 0xEE));
  }
}

TEST_F(RawDumpTest, BadBitmapsLeaveTheBufferAsItWas) {
  const Bytes pixels = plane(81, 4);
  ASSERT_EQ(vx_common_rwbmp_saveRegressionRawsamplesBMP("good", pixels.data(), 81, 4), 0);
  const Bytes good = readAll(rawSamples() + "/good.bmp");
  // The bitmap is 54 bytes of headers plus a 256-entry palette of 4 bytes each (1078), then four
  // rows each padded from 81 to 84 bytes.
  ASSERT_EQ(good.size(), 1078u + 4u * 84u);
  struct Row {
    const char* name;
    Bytes content;
    uint32_t bufferSize;
    const char* line;
  };
  Bytes sixteenBits = good;
  // The offsets are the standard bitmap header fields: 28 is bits per pixel, 30 compression, 0 the
  // signature and 22 the height.
  sixteenBits[28] = 16;
  Bytes compressed = good;
  compressed[30] = 1;
  Bytes notBm = good;
  notBm[0] = 'X';
  Bytes tall = good;
  tall[22] = 5;  // five rows stated, four stored
  const char* const kBad = "]: not an uncompressed 8-bit bitmap, or cut short: ";
  // Each row must return -1 and leave the 0x5A buffer unchanged. "rows beyond the file" gives room
  // for five rows, so the failure comes from the short file and not from the size check. 81*4 - 1
  // = 323 gives the size message.
  const Row rows[] = {
      {"truncated", Bytes(good.begin(), good.end() - 1), 81 * 4, kBad},
      {"headers only", Bytes(good.begin(), good.begin() + 54), 81 * 4, kBad},
      {"empty", {}, 81 * 4, kBad},
      {"sixteen bits", sixteenBits, 81 * 4, kBad},
      {"compressed", compressed, 81 * 4, kBad},
      {"not a bitmap", notBm, 81 * 4, kBad},
      {"rows beyond the file", tall, 81 * 5, kBad},
      {"buffer too small", good, 81 * 4 - 1, "does not fit the 323-byte buffer"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    writeAll(rawSamples() + "/bad.bmp", std::string(row.content.begin(), row.content.end()));
    Bytes buffer(row.bufferSize, 0x5A);
    debug_.clear();
    EXPECT_EQ(vx_common_rwbmp_readBmp("c:\\ProgramData\\veltrix\\20261214230805.042\\raw_samples\\bad.bmp",
                                      buffer.data(), row.bufferSize),
              -1);
    EXPECT_EQ(buffer, Bytes(row.bufferSize, 0x5A));
    EXPECT_EQ(linesWith("[Engine::rwbmp ] E error at vx_common_rwbmp_readBmp["), 1);
    EXPECT_EQ(linesWith(row.line), 1);
  }

  Bytes buffer(16, 0x5A);
  debug_.clear();
  // A missing file is reported with the fopen_s error code. A null path or a null buffer gets the
  // pointer line, and none of these calls touch the buffer.
  EXPECT_EQ(vx_common_rwbmp_readBmp("c:\\nowhere.bmp", buffer.data(), 16), -1);
  EXPECT_EQ(linesWith("]: fopen_s FAILED 0X2. c:\\nowhere.bmp"), 1);
  EXPECT_EQ(vx_common_rwbmp_readBmp(nullptr, buffer.data(), 16), -1);
  EXPECT_EQ(vx_common_rwbmp_readBmp("c:\\nowhere.bmp", nullptr, 16), -1);
  EXPECT_EQ(linesWith("]: pointer is null"), 2);
  EXPECT_EQ(buffer, Bytes(16, 0x5A));
}

}  // namespace

}  // namespace regression_files_test
