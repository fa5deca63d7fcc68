// The simulated controller's secure-matching personality: a template store whose handlers are registered into the
// controller's tables (replacing the built-in ENROLL_MAX_TEMPLATES, MCU_ENROLL_COUNT, GET_IMAGE_STATE,
// ENROLL_CANCEL and DEL_ALL_FINGERS).
//
// The matching itself is the controller's firmware and not simulated: a touch carries the id of the finger that
// touches (sim::Touch::finger, or presentFinger), and a template is a finger bound to 32 identity bytes.
//
//   MCU_ENROLL_COUNT {}                      the number of templates; also starts an enrollment (no other command
//                                            does): the next enrollTouches() good touches are its samples
//   GET_IMAGE_STATE {}                       during an enrollment a good touch (state 0) is counted and its more-data
//                                            byte is 1 until the last sample, 0 then; outside one, as the touch gave
//   GET_IDENTIFY_STATE {}                    2 bytes: byte 0 is 0 when the enrolled finger (else the finger on the
//                                            sensor) matches a stored template (a duplicate), 1 otherwise
//   COMMIT_ENROLLMENT {identity[32]}         binds the enrolled finger (none enrolled: a finger named like the
//                                            identity) to the identity and ends the enrollment; status 5 for a
//                                            wrong payload or a full store
//   ENROLL_CANCEL {}                         ends the enrollment
//   ENROLL_REMOVE {identity[32]} or {}       removes every template of the identity (status 5 when there is none);
//                                            without payload: nothing, success
//   IDENTIFY / IDENTIFY_AUTHENTICATED {nonce} matches the finger on the sensor: 64 bytes, the template's identity
//                                            and HMAC-SHA-256(device key, nonce); status kNoMatchStatus when the
//                                            finger matches no template
//   ENROLL_MAX_TEMPLATES {}                  the limit of templates; the engine enrolls with limit + 1 samples,
//                                            which is enrollTouches()
//   DEL_ALL_FINGERS {}                       removes every template
// Also registers the raw image read (custom sub-command 0x81 0x02): width x height x 2 bytes, each pixel of the
// SRAM image followed by 0.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "sim/controller.h"

namespace sim {

using TemplateId = std::array<std::uint8_t, 32>;
using DeviceKey = std::array<std::uint8_t, 32>;

// The device key a store starts with (a test value, known to the tests that check the authentication bytes).
inline constexpr DeviceKey kDefaultDeviceKey{0x5C, 0x1E, 0x7A, 0x93, 0x0D, 0x44, 0xB8, 0x21, 0x6F, 0xE2, 0x37,
                                             0x80, 0x19, 0xC5, 0x5B, 0xA6, 0x02, 0xDD, 0x48, 0x71, 0x9E, 0x3C,
                                             0xF4, 0x65, 0x2A, 0xB1, 0x87, 0x0E, 0xCB, 0x56, 0x13, 0xFA};

// HMAC-SHA-256 of the nonce under the key: the authentication bytes of an identification.
std::array<std::uint8_t, 32> AuthenticationBytes(const DeviceKey& key, std::span<const std::uint8_t> nonce);

struct StoredTemplate {
  FingerId finger{};
  TemplateId identity{};
  bool operator==(const StoredTemplate&) const = default;
};

class TemplateStore {
 public:
  static constexpr std::uint8_t kNoMatchStatus = status::kTimeoutError;

  // Registers the handlers; the controller must outlive the store, and the store the controller's use of it.
  explicit TemplateStore(Controller& controller, std::uint8_t limit = 10);
  TemplateStore(const TemplateStore&) = delete;
  TemplateStore& operator=(const TemplateStore&) = delete;

  // Puts a finger on the sensor for matching without a touch (none: nothing matches).
  void presentFinger(std::optional<FingerId> finger);
  // The identities of the templates, in store order.
  std::vector<TemplateId> templates() const;
  std::vector<StoredTemplate> stored() const;
  // A template of finger bound to identity; without a finger, the finger is named like the identity.
  void add(const TemplateId& identity);
  void add(const FingerId& finger, const TemplateId& identity);
  void setDeviceKey(const DeviceKey& key);
  DeviceKey deviceKey() const;
  // Samples an enrollment takes: limit + 1.
  unsigned enrollTouches() const { return limit_ + 1u; }

 private:
  Response commit(const Request& request);
  Response remove(const Request& request);
  Response identify(const Request& request);
  Response imageState(Controller& controller, const Request& request);
  Response identifyState(Controller& controller, const Request& request);
  void endEnrollment();

  Controller& controller_;
  // Guarded by the controller's lock (handlers run under it; the members take it through withState).
  std::uint8_t limit_;
  std::vector<StoredTemplate> templates_;
  DeviceKey key_ = kDefaultDeviceKey;
  bool enrolling_ = false;
  unsigned samples_ = 0;
  std::optional<FingerId> enrolledFinger_;
};

}  // namespace sim
