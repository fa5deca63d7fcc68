/*
 * Simulates a device's fingerprint template storage by registering command handlers on a
 * Controller. It keeps a list of stored templates pairing a finger with an identity, and tracks an
 * enrollment that kMcuEnrollCount starts. While enrolling, image-state polls count touch samples
 * and record the presented finger. kCommitEnrollment then stores an identity under that finger.
 * Identify replies with the matched identity followed by an HMAC-SHA256, under the device key, of
 * the request payload. Outside callers reach the templates and key through controller_.withState.
 */
#include "sim/template_store.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>

namespace sim {

namespace {

// Accepts only a payload of exactly the id's length; on any other length id is left untouched.
bool ReadId(std::span<const std::uint8_t> payload, TemplateId& id) {
  if (payload.size() != id.size()) return false;
  std::copy(payload.begin(), payload.end(), id.begin());
  return true;
}

}  // namespace

std::array<std::uint8_t, 32> AuthenticationBytes(const DeviceKey& key, std::span<const std::uint8_t> nonce) {
  std::array<std::uint8_t, 32> mac{};
  unsigned int size = 0;
  // An empty nonce still passes a non-null pointer, with length zero, so nothing extra is hashed.
  static const std::uint8_t kEmpty = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), nonce.empty() ? &kEmpty : nonce.data(), nonce.size(),
       mac.data(), &size);
  return mac;
}

// The handlers capture this, so the store must outlive any dispatch of these commands. The plain
// and authenticated identify commands share one handler.
TemplateStore::TemplateStore(Controller& controller, std::uint8_t limit) : controller_(controller), limit_(limit) {
  controller.registerHandler(cmd::kCommitEnrollment, [this](Controller&, const Request& r) { return commit(r); });
  controller.registerHandler(cmd::kEnrollRemove, [this](Controller&, const Request& r) { return remove(r); });
  controller.registerHandler(cmd::kIdentify, [this](Controller&, const Request& r) { return identify(r); });
  controller.registerHandler(cmd::kIdentifyAuthenticated,
                             [this](Controller&, const Request& r) { return identify(r); });
  controller.registerHandler(cmd::kGetImageState, [this](Controller& c, const Request& r) { return imageState(c, r); });
  controller.registerHandler(cmd::kGetIdentifyState,
                             [this](Controller& c, const Request& r) { return identifyState(c, r); });
  controller.registerHandler(cmd::kEnrollCancel, [this](Controller&, const Request& r) {
    if (!r.payload.empty()) return Response::Status(status::kArgsError);
    endEnrollment();
    return Response::Ok();
  });
  controller.registerHandler(cmd::kEnrollMaxTemplates, [this](Controller&, const Request& r) {
    return r.payload.empty() ? Response::Ok({limit_}) : Response::Status(status::kArgsError);
  });
  // Drops any enrollment in progress before starting a new one, and replies with the current
  // template count.
  controller.registerHandler(cmd::kMcuEnrollCount, [this](Controller&, const Request& r) {
    if (!r.payload.empty()) return Response::Status(status::kArgsError);
    endEnrollment();
    enrolling_ = true;
    return Response::Ok({static_cast<std::uint8_t>(templates_.size())});
  });
  controller.registerHandler(cmd::kDelAllFingers, [this](Controller&, const Request& r) {
    if (!r.payload.empty()) return Response::Status(status::kArgsError);
    templates_.clear();
    endEnrollment();
    return Response::Ok();
  });
  // Expects two bytes, the second 0x02. It replies with two bytes per pixel, the pixel value in
  // the even byte and zero in the odd one. A 4x2 frame gives 16 bytes.
  controller.registerCustomHandler(sub::kReadImageRawData, [](Controller& c, const Request& r) {
    if (r.payload.size() != 2 || r.payload[1] != 0x02) return Response::Status(status::kArgsError);
    const ControllerState& s = c.state();
    const std::size_t n = std::size_t{s.width} * s.height;
    std::vector<std::uint8_t> data(2 * n, 0);
    for (std::size_t i = 0; i < n; ++i) data[2 * i] = s.sram[kImageSramAddress + i];
    return Response::Ok(std::move(data));
  });
}

void TemplateStore::presentFinger(std::optional<FingerId> finger) {
  controller_.withState([&](ControllerState& s) { s.finger = finger; });
}

std::vector<TemplateId> TemplateStore::templates() const {
  return controller_.withState([&](ControllerState&) {
    std::vector<TemplateId> ids;
    for (const auto& t : templates_) ids.push_back(t.identity);
    return ids;
  });
}

std::vector<StoredTemplate> TemplateStore::stored() const {
  return controller_.withState([&](ControllerState&) { return templates_; });
}

// Uses the identity as the finger key too, so presenting that value as the finger matches it.
void TemplateStore::add(const TemplateId& identity) { add(identity, identity); }

void TemplateStore::add(const FingerId& finger, const TemplateId& identity) {
  controller_.withState([&](ControllerState&) { templates_.push_back({finger, identity}); });
}

void TemplateStore::setDeviceKey(const DeviceKey& key) {
  controller_.withState([&](ControllerState&) { key_ = key; });
}

DeviceKey TemplateStore::deviceKey() const {
  return controller_.withState([&](ControllerState&) { return key_; });
}

void TemplateStore::endEnrollment() {
  enrolling_ = false;
  samples_ = 0;
  enrolledFinger_.reset();
}

Response TemplateStore::imageState(Controller& c, const Request& r) {
  ControllerState& s = c.state();
  // A sample counts only on an empty payload with a latched touch and image state 0. The count
  // stops at enrollTouches(). If that were 3, the third counted sample sets moreData to 0.
  if (enrolling_ && r.payload.empty() && s.touchLatched && s.imageState.state == 0) {
    if (samples_ < enrollTouches()) ++samples_;
    enrolledFinger_ = s.finger;
    s.imageState.moreData = samples_ < enrollTouches() ? 1 : 0;
  }
  return GetImageState(c, r);
}

Response TemplateStore::identifyState(Controller& c, const Request& r) {
  if (!r.payload.empty()) return Response::Status(status::kArgsError);
  // A finger recorded by the enrollment in progress takes precedence over the one currently
  // presented.
  const std::optional<FingerId> finger = enrolledFinger_ ? enrolledFinger_ : c.state().finger;
  const bool known = finger && std::any_of(templates_.begin(), templates_.end(),
                                           [&](const StoredTemplate& t) { return t.finger == *finger; });
  return Response::Ok({static_cast<std::uint8_t>(known ? 0 : 1), 0});
}

Response TemplateStore::commit(const Request& r) {
  TemplateId id;
  // Fails when the store holds limit_ entries, so a limit of 0 rejects every commit. An id already
  // stored is added again.
  if (!ReadId(r.payload, id) || templates_.size() >= limit_) return Response::Status(status::kArgsError);
  // Without a finger recorded during enrollment, the id itself becomes the finger key.
  templates_.push_back({enrolledFinger_ ? *enrolledFinger_ : id, id});
  endEnrollment();
  return Response::Ok();
}

Response TemplateStore::remove(const Request& r) {
  // An empty payload succeeds without removing anything.
  if (r.payload.empty()) return Response::Ok();
  TemplateId id;
  if (!ReadId(r.payload, id)) return Response::Status(status::kArgsError);
  // Removes every entry with this identity; the reply is an error only if none matched.
  const auto removed = std::erase_if(templates_, [&](const StoredTemplate& t) { return t.identity == id; });
  return removed ? Response::Ok() : Response::Status(status::kArgsError);
}

Response TemplateStore::identify(const Request& r) {
  endEnrollment();
  // Without a presented finger, or with no stored match, the reply is kNoMatchStatus.
  const std::optional<FingerId>& finger = controller_.state().finger;
  auto it = finger ? std::find_if(templates_.begin(), templates_.end(),
                                  [&](const StoredTemplate& t) { return t.finger == *finger; })
                   : templates_.end();
  if (it == templates_.end()) return Response::Status(kNoMatchStatus);
  std::vector<std::uint8_t> data(it->identity.begin(), it->identity.end());
  // Both identify commands append the 32 MAC bytes over the request payload, after the identity
  // bytes of the first matching template.
  const auto mac = AuthenticationBytes(key_, r.payload);
  data.insert(data.end(), mac.begin(), mac.end());
  return Response::Ok(std::move(data));
}

}  // namespace sim
