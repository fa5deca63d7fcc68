// Test rig of the sensor layer: the library's instances, a simulated sensor chip bound as the
// process's chip, the hooks the case wants registered (the others stay missing), the captured
// library log, and library calls run on the virtual clock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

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

  sim::SensorChip chip_;
  std::unique_ptr<sim::SensorBinding> binding_;
};

}  // namespace sensortest
