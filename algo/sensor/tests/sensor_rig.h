// Test rig of the sensor layer: the library's instances, a simulated sensor chip bound as the
// process's chip, the hooks the case wants registered (the others stay missing), the captured
// library log, and library calls run on the virtual clock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sim/finger_scene.h"
#include "sim/sensor_chip.h"
#include "test_support/vx_test.h"

namespace sensortest {

using Bytes = std::vector<uint8_t>;

// Hook masks for RegisterHooks.
enum : uint32_t {
  kImageRead = 1u << 0,
  kSpiWrite = 1u << 1,
  kSpiWriteRead = 1u << 2,
  kDelay = 1u << 3,
  kBusyCheck = 1u << 4,
  kPreRead = 1u << 5,
  kReadStart = 1u << 6,
  kReadEnd = 1u << 7,
  kReadBase = 1u << 8,
  kNoHooks = 0,
  kCommandHooks = kSpiWrite | kSpiWriteRead | kDelay | kBusyCheck,
  kAllHooks = 0x1FF,
};

class SensorTest : public vxtest::AlgoTest {
 protected:
  // Virtual clock, the three instances, the chip bound with timing off (waits only recorded) and
  // no hook registered.
  void SetUp() override;
  // Clears every hook, frees the instances, unbinds the chip, real clock.
  void TearDown() override;

  // The library's chip type and the simulated chip's, then the hooks of mask.
  void UseChip(uint8_t chipType, uint32_t hooks = kCommandHooks);
  // Registers the trampolines of mask through the velt_register_* calls; null for the others.
  void RegisterHooks(uint32_t mask);

  // Runs fn on a platform thread with the chip's timing on, driving the virtual clock; returns
  // the virtual milliseconds taken.
  uint64_t Clocked(const std::function<void()>& fn);

  // The bytes of every spiWrite / spiWriteRead since the last ClearLog, in order.
  std::vector<Bytes> Sent() const;
  // One line per chip event ("spiWrite 11 EE ..."), for failure messages.
  std::string EventText() const;
  void ClearLog() { chip_.clearLog(); }
  // The bundled FVC2002 print the frame tests cut their windows from.
  static const vxtest::Plane<uint8_t>& BundledPrint();
  // The chip shows the print (its pixel (ox, oy) at the window's top-left) through a cols x rows
  // window; the library's read window and image are set to the same size.
  void ShowPrint(uint8_t cols, uint8_t rows, double ox = 40, double oy = 30);
  // The same with a pattern of cols x rows pixels drawn by the test.
  void ShowPattern(const Bytes& pattern, uint8_t cols, uint8_t rows);
  // The saved sensor-image list: each node's frame, and each node's dumpIndex, in order.
  static std::vector<Bytes> Saved();
  static Bytes SavedIndices();
  // The list emptied, then one frame saved (sensor_cols x sensor_rows bytes of frame).
  static void Preload(const Bytes& frame);
  // Whether a captured library log line contains text.
  bool Logged(const std::string& text) const;

  sim::SensorChip chip_;
  std::unique_ptr<sim::SensorBinding> binding_;
  std::unique_ptr<sim::FingerScene> scene_;

 private:
  void Show(uint8_t cols, uint8_t rows);
};

}  // namespace sensortest
