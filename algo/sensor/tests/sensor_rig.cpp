/*
 * Implements the SensorTest fixture. SetUp switches the platform to a virtual clock, binds the
 * simulated chip, creates the library's spi, slide-enroll and sensor instances and clears every
 * hook, and TearDown undoes this in reverse. A test picks a chip type and hook mask with UseChip,
 * then points the chip and the library's read window at a scene with ShowPrint or ShowPattern. It
 * then reads back the chip's transfers and events, the library's saved image list and the captured
 * log.
 */
#include "sensor/tests/sensor_rig.h"

#include "front/vx_image_list.h"
#include "platform/testing.h"
#include "state/vx_sensor.h"

namespace sensortest {

void SensorTest::SetUp() {
  vxtest::AlgoTest::SetUp();
  plat::clock::useVirtual(0);
  binding_ = std::make_unique<sim::SensorBinding>(chip_);
  chip_.setTiming(false);
  // A fatal assertion here ends SetUp early, so the test body is skipped when any instance cannot
  // be created.
  ASSERT_NE(velt_create_spi_instance(), nullptr);
  ASSERT_NE(velt_create_slide_enroll_instance(), nullptr);
  ASSERT_NE(CreateSensorInstance(), nullptr);
  // Nulls all nine hooks so a test starts with none, until UseChip registers its own.
  RegisterHooks(kNoHooks);
  log_.Clear();
}

void SensorTest::TearDown() {
  // Hooks are cleared before the instances are freed.
  RegisterHooks(kNoHooks);
  velt_DestroyImage();
  // The chip keeps the raw pointer that Show gave it, so it is unset before the scene it points at
  // is destroyed.
  chip_.setScene(nullptr);
  scene_.reset();
  velt_free_spi_instance();
  velt_free_slide_enroll_instance();
  velt_free_sensor_instance();
  binding_.reset();
  plat::clock::useReal();
  vxtest::AlgoTest::TearDown();
}

void SensorTest::UseChip(uint8_t chipType, uint32_t hooks) {
  velt_set_icinfo_spi(chipType);
  chip_.setChipType(chipType);
  RegisterHooks(hooks);
  log_.Clear();
}

void SensorTest::RegisterHooks(uint32_t mask) {
  // Each mask bit picks one trampoline. For example, kCommandHooks registers spiWrite,
  // spiWriteRead, delay and busyCheck and nulls the five image hooks.
  const sim::SensorHooks h = sim::SensorBinding::hooks();
  velt_register_image_read((mask & kImageRead) ? h.imageRead : nullptr);
  velt_register_spi_write((mask & kSpiWrite) ? h.spiWrite : nullptr);
  velt_register_spi_write_read((mask & kSpiWriteRead) ? h.spiWriteRead : nullptr);
  velt_register_delay((mask & kDelay) ? h.delay : nullptr);
  velt_register_busy_check((mask & kBusyCheck) ? h.busyCheck : nullptr);
  velt_register_pre_read((mask & kPreRead) ? h.preRead : nullptr);
  velt_register_read_start((mask & kReadStart) ? h.readStart : nullptr);
  velt_register_read_end((mask & kReadEnd) ? h.readEnd : nullptr);
  velt_register_read_base((mask & kReadBase) ? h.readBase : nullptr);
}

uint64_t SensorTest::Clocked(const std::function<void()>& fn) {
  chip_.setTiming(true);
  const uint64_t taken = plat::clock::runClocked(fn, 60000);
  chip_.setTiming(false);
  return taken;
}

std::vector<Bytes> SensorTest::Sent() const {
  std::vector<Bytes> out;
  for (const auto& e : chip_.transfers()) out.push_back(e.sent);
  return out;
}

const vxtest::Plane<uint8_t>& SensorTest::BundledPrint() {
  // Loaded once on first use and shared by every test after that.
  static const vxtest::Plane<uint8_t> print = vxtest::LoadFingerprint("fingerprints/fvc2002-db3b/101_1.bmp");
  return print;
}

void SensorTest::ShowPrint(uint8_t cols, uint8_t rows, double ox, double oy) {
  scene_ = std::make_unique<sim::FingerScene>(BundledPrint().data, BundledPrint().cols, BundledPrint().rows);
  scene_->setOrigin(ox, oy);
  Show(cols, rows);
}

void SensorTest::ShowPattern(const Bytes& pattern, uint8_t cols, uint8_t rows) {
  scene_ = std::make_unique<sim::FingerScene>(pattern, cols, rows);
  Show(cols, rows);
}

void SensorTest::Show(uint8_t cols, uint8_t rows) {
  chip_.setScene(scene_.get());
  chip_.setWindow(cols, rows);
  // Sensor and image sizes both follow the window, so the library's frame is exactly cols x rows
  // bytes.
  velt_spi_set_sensor_cols(cols);
  velt_spi_set_sensor_rows(rows);
  velt_spi_set_image_cols(cols);
  velt_spi_set_image_rows(rows);
}

std::vector<Bytes> SensorTest::Saved() {
  std::vector<Bytes> out;
  for (const VxImageNode* n = g_imageSave; n != nullptr; n = n->pNext)
    out.emplace_back(n->imageRescanBuf, n->imageRescanBuf + n->frameSize);
  return out;
}

Bytes SensorTest::SavedIndices() {
  Bytes out;
  for (const VxImageNode* n = g_imageSave; n != nullptr; n = n->pNext) out.push_back(n->dumpIndex);
  return out;
}

void SensorTest::Preload(const Bytes& frame) {
  // Emptying first makes this frame the list's only node.
  velt_DestroyImage();
  velt_SaveImage(frame.data());
}

bool SensorTest::Logged(const std::string& text) const {
  for (const auto& line : LogTexts())
    if (line.find(text) != std::string::npos) return true;
  return false;
}

std::string SensorTest::EventText() const {
  std::string out;
  for (const auto& e : chip_.log()) out += sim::FormatLogEntry(e) + "\n";
  return out;
}

}  // namespace sensortest
