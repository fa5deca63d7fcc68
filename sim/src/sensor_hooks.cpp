/*
 * Binds at most one simulated sensor chip per process to a shared atomic pointer and hands out a
 * table of plain function hooks that forward each call to whatever chip is bound at call time. A
 * SensorBinding claims the slot on construction and clears it on destruction. The hooks can be
 * taken before or after binding, since each lookup happens per call.
 */
#include "sim/sensor_hooks.h"

#include <atomic>
#include <stdexcept>

#include "sim/sensor_chip.h"

namespace sim {
namespace {

// Null means no chip is bound; the atomic lets hooks running on other threads read the binding.
std::atomic<SensorChip*> g_current{nullptr};

}  // namespace

// Claims the slot only if it is still null. Otherwise it throws and leaves the existing binding in
// place.
SensorBinding::SensorBinding(SensorChip& chip) {
  SensorChip* expected = nullptr;
  if (!g_current.compare_exchange_strong(expected, &chip))
    throw std::logic_error("a simulated sensor chip is bound already: one chip per process at a time");
}

// The destructor does not run when the constructor threw, so only the owning binding clears the
// slot.
SensorBinding::~SensorBinding() { g_current = nullptr; }

SensorChip* SensorBinding::current() { return g_current.load(); }

SensorHooks SensorBinding::hooks() {
  SensorHooks h;
  // The lambdas capture nothing, so they can act as plain function pointers. Each value-returning
  // hook gives -1 while no chip is bound.
  h.imageRead = [](std::uint8_t* frame, std::uint32_t index) {
    SensorChip* c = current();
    return c != nullptr ? c->imageRead(frame, index) : -1;
  };
  h.spiWrite = [](const std::uint8_t* tx, std::uint32_t len) {
    SensorChip* c = current();
    return c != nullptr ? c->spiWrite(tx, len) : -1;
  };
  h.spiWriteRead = [](std::uint8_t* tx, std::uint8_t* rx, std::uint32_t len) {
    SensorChip* c = current();
    return c != nullptr ? c->spiWriteRead(tx, rx, len) : -1;
  };
  // Hooks without a result silently do nothing when no chip is bound.
  h.delay = [](std::uint32_t microseconds) {
    if (SensorChip* c = current()) c->delay(microseconds);
  };
  h.busyCheck = [](std::uint8_t chipType) {
    SensorChip* c = current();
    return c != nullptr ? c->busyCheck(chipType) : -1;
  };
  h.preRead = [](std::uint8_t chipType) {
    if (SensorChip* c = current()) c->preRead(chipType);
  };
  h.readStart = [] {
    if (SensorChip* c = current()) c->readStart();
  };
  h.readEnd = [] {
    if (SensorChip* c = current()) c->readEnd();
  };
  h.readBase = [](std::uint8_t* base, std::uint16_t* baseLen) {
    if (SensorChip* c = current()) c->readBase(base, baseLen);
  };
  return h;
}

}  // namespace sim
