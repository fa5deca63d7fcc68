// A simple template store for the simulated controller: the commands the adapters send through the driver's
// pass-through. Templates are named by their 32-byte identity value. Installing the store registers its handlers
// in the controller's tables (replacing the built-in ENROLL_MAX_TEMPLATES, MCU_ENROLL_COUNT and DEL_ALL_FINGERS):
//   COMMIT_ENROLLMENT {identity[32]}         stores the identity; status 5 when the payload is wrong or the store
//                                            is full
//   ENROLL_REMOVE {identity[32]} or {}       removes it (status 5 when absent); without payload: nothing, success
//   IDENTIFY / IDENTIFY_AUTHENTICATED {nonce} matches the finger on the sensor: 64 bytes (identity, then 32
//                                            authentication bytes derived from identity and nonce); status
//                                            kNoMatchStatus when the finger matches no template
//   ENROLL_MAX_TEMPLATES {}                  the limit, MCU_ENROLL_COUNT {} the count, DEL_ALL_FINGERS {} clears
// The finger on the sensor is the identity given to presentFinger (none: nothing matches).
// Also registers the raw image read (custom sub-command 0x81 0x02): width x height x 2 bytes, each pixel of the
// SRAM image followed by 0.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "sim/controller.h"

namespace sim {

using TemplateId = std::array<std::uint8_t, 32>;

class TemplateStore {
 public:
  static constexpr std::uint8_t kNoMatchStatus = status::kTimeoutError;

  // Registers the handlers; the controller must outlive the store, and the store the controller's use of it.
  explicit TemplateStore(Controller& controller, std::uint8_t limit = 10);
  TemplateStore(const TemplateStore&) = delete;
  TemplateStore& operator=(const TemplateStore&) = delete;

  void presentFinger(std::optional<TemplateId> identity);
  std::vector<TemplateId> templates() const;
  void add(const TemplateId& identity);

 private:
  Response commit(const Request& request);
  Response remove(const Request& request);
  Response identify(const Request& request);

  Controller& controller_;
  // Guarded by the controller's lock (handlers run under it; the members take it through withState).
  std::uint8_t limit_;
  std::vector<TemplateId> templates_;
  std::optional<TemplateId> finger_;
};

}  // namespace sim
