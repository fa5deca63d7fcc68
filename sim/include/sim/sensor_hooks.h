// The nine sensor host hooks as the simulated sensor chip offers them.
//
// A host that lets the algorithm library drive a sensor chip registers nine plain function
// pointers with it; they carry no context. SensorBinding makes one simulated chip the process's
// current chip and hands out trampolines that call into it, so a test registers the ones it wants
// through the library's registration calls and leaves the others unregistered. One chip per
// process at a time.
//
// The delay count is in MICROSECONDS (the library passes 1000 and 5000: 1 ms and 5 ms).
#pragma once

#include <cstdint>

namespace sim {

using ImageReadFn = int (*)(std::uint8_t* frame, std::uint32_t index);
using SpiWriteFn = int (*)(const std::uint8_t* tx, std::uint32_t len);
using SpiWriteReadFn = int (*)(std::uint8_t* tx, std::uint8_t* rx, std::uint32_t len);
using DelayFn = void (*)(std::uint32_t microseconds);
using BusyCheckFn = int (*)(std::uint8_t chipType);
using PreReadFn = void (*)(std::uint8_t chipType);
using ReadStartFn = void (*)();
using ReadEndFn = void (*)();
using ReadBaseFn = void (*)(std::uint8_t* base, std::uint16_t* baseLen);

struct SensorHooks {
  ImageReadFn imageRead = nullptr;
  SpiWriteFn spiWrite = nullptr;
  SpiWriteReadFn spiWriteRead = nullptr;
  DelayFn delay = nullptr;
  BusyCheckFn busyCheck = nullptr;
  PreReadFn preRead = nullptr;
  ReadStartFn readStart = nullptr;
  ReadEndFn readEnd = nullptr;
  ReadBaseFn readBase = nullptr;
};

enum class Hook : std::uint8_t {
  ImageRead,
  SpiWrite,
  SpiWriteRead,
  Delay,
  BusyCheck,
  PreRead,
  ReadStart,
  ReadEnd,
  ReadBase
};
const char* HookName(Hook hook);

class SensorChip;

// While alive, chip is the current chip: the trampolines call into it. A second binding while one
// is alive throws std::logic_error. Without a bound chip the trampolines answer -1 (or do
// nothing).
class SensorBinding {
 public:
  explicit SensorBinding(SensorChip& chip);
  ~SensorBinding();
  SensorBinding(const SensorBinding&) = delete;
  SensorBinding& operator=(const SensorBinding&) = delete;

  // Trampolines into the current chip, one of each hook.
  static SensorHooks hooks();
  static SensorChip* current();
};

}  // namespace sim
