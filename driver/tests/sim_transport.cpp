/*
 * Connects the driver's command layer to the simulated controller. SimPipe turns bulk writes and
 * reads into transfers on the simulated USB endpoints and reports each status to
 * kq_usb_transfer_done. SimReader puts its transport into the command layer while it lives.
 * SimReaderTest gives each test reset driver state, a virtual clock from 0, a fresh reader and a
 * context with a set hardware id. framesOf and commands read the controller's log and take byte 3
 * of each frame as its command.
 */
#include "tests/sim_transport.h"

#include <cstring>
#include <span>

#include "src/kq_drv_state.h"
#include "src/kq_sc_cmd.h"
#include "src/kq_sc_firmware.h"
#include "tests/driver_test_support.h"

namespace drvtest {

NTSTATUS SimPipe::BulkWrite(const uint8_t* buffer, uint16_t length) {
  // Writes always get a 1000 ms timeout.
  const auto result = usb_.bulkOut(sim::UsbController::kBulkOutEndpoint, {buffer, length}, 1000);
  (void)kq_usb_transfer_done(result.status);
  return result.status;
}

NTSTATUS SimPipe::BulkRead(uint8_t* buffer, uint16_t size, uint32_t seconds) {
  // Zeroed so that bytes a short read leaves unfilled are 0 and not stale data.
  std::memset(buffer, 0, size);
  // Widened to 64 bits before the multiplication by 1000, so a large seconds value cannot overflow
  // 32 bits.
  const auto result = usb_.bulkIn(sim::UsbController::kBulkInEndpoint, {buffer, size}, uint64_t{seconds} * 1000);
  (void)kq_usb_transfer_done(result.status);
  return result.status;
}

SimReader::SimReader() { kq_sc_SetInterface(&transport); }
SimReader::~SimReader() { kq_sc_SetInterface(nullptr); }

std::vector<std::vector<uint8_t>> SimReader::framesOf(uint8_t command) const {
  std::vector<std::vector<uint8_t>> frames;
  for (const auto& e : controller.log())
    if (e.kind == sim::LogEntry::Kind::Out && e.bytes.size() > 3 && e.bytes[3] == command) frames.push_back(e.bytes);
  return frames;
}

std::vector<uint8_t> SimReader::commands() const {
  std::vector<uint8_t> out;
  for (const auto& e : controller.log())
    if (e.kind == sim::LogEntry::Kind::Out && e.bytes.size() > 3) out.push_back(e.bytes[3]);
  return out;
}

void setHardwareId(CBiometricDevice& ctx, const std::u16string& id) {
  std::memset(ctx.hardwareId, 0, sizeof ctx.hardwareId);
  // Stores each UTF-16 unit low byte first; the bound keeps to bytes 0 to 259, so at most 130
  // units are copied and any bytes past a shorter id stay zero from the memset.
  for (std::size_t i = 0; i < id.size() && 2 * i + 1 < 260; ++i) {
    ctx.hardwareId[2 * i] = static_cast<uint8_t>(id[i] & 0xFF);
    ctx.hardwareId[2 * i + 1] = static_cast<uint8_t>(id[i] >> 8);
  }
}

void SimReaderTest::SetUp() {
  kq_driver_state_reset();
  plat::clock::useVirtual(0);
  freshReader();
  ctx_ = freshContext();
  setHardwareId(ctx_, u"USB\\VID_2A5B&PID_0D71&REV_0100");
}

void SimReaderTest::TearDown() {
  // The reader goes first, taking its transport out of the command layer, before the firmware
  // slots and the clock are reset.
  reader_.reset();
  for (int i = 1; i <= 4; ++i) kq_sc_firmware_replace(i, nullptr);
  plat::clock::useReal();
}

void SimReaderTest::freshReader() {
  reader_.reset();  // the old reader takes its transport out first
  reader_ = std::make_unique<SimReader>();
}

void SimReaderTest::use(sim::VersionCase which) {
  sim::ApplyVersionCase(reader_->controller, which);
  NTSTATUS status = STATUS_UNSUCCESSFUL;
  runClocked([&] { status = kq_sc_GetSCFirmwareVersion(&ctx_); });
  // A silent controller gives no version, so its status is not checked.
  if (which != sim::VersionCase::Silent) {
    EXPECT_EQ(status, STATUS_SUCCESS);
  }
  // Cleared so that each test sees only the frames and lines that follow the version read.
  reader_->controller.clearLog();
  debug_.clear();
}

std::size_t SimReaderTest::logged(const std::string& text) const { return countLines(debug_, text); }

}  // namespace drvtest
