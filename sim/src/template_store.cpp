#include "sim/template_store.h"

#include <algorithm>

namespace sim {

namespace {

bool ReadId(std::span<const std::uint8_t> payload, TemplateId& id) {
  if (payload.size() != id.size()) return false;
  std::copy(payload.begin(), payload.end(), id.begin());
  return true;
}

}  // namespace

TemplateStore::TemplateStore(Controller& controller, std::uint8_t limit) : controller_(controller), limit_(limit) {
  controller.registerHandler(cmd::kCommitEnrollment, [this](Controller&, const Request& r) { return commit(r); });
  controller.registerHandler(cmd::kEnrollRemove, [this](Controller&, const Request& r) { return remove(r); });
  controller.registerHandler(cmd::kIdentify, [this](Controller&, const Request& r) { return identify(r); });
  controller.registerHandler(cmd::kIdentifyAuthenticated,
                             [this](Controller&, const Request& r) { return identify(r); });
  controller.registerHandler(cmd::kEnrollMaxTemplates, [this](Controller&, const Request& r) {
    return r.payload.empty() ? Response::Ok({limit_}) : Response::Status(status::kArgsError);
  });
  controller.registerHandler(cmd::kMcuEnrollCount, [this](Controller&, const Request& r) {
    if (!r.payload.empty()) return Response::Status(status::kArgsError);
    return Response::Ok({static_cast<std::uint8_t>(templates_.size())});
  });
  controller.registerHandler(cmd::kDelAllFingers, [this](Controller&, const Request& r) {
    if (!r.payload.empty()) return Response::Status(status::kArgsError);
    templates_.clear();
    return Response::Ok();
  });
  controller.registerCustomHandler(sub::kReadImageRawData, [](Controller& c, const Request& r) {
    if (r.payload.size() != 2 || r.payload[1] != 0x02) return Response::Status(status::kArgsError);
    const ControllerState& s = c.state();
    const std::size_t n = std::size_t{s.width} * s.height;
    std::vector<std::uint8_t> data(2 * n, 0);
    for (std::size_t i = 0; i < n; ++i) data[2 * i] = s.sram[kImageSramAddress + i];
    return Response::Ok(std::move(data));
  });
}

void TemplateStore::presentFinger(std::optional<TemplateId> identity) {
  controller_.withState([&](ControllerState&) { finger_ = identity; });
}

std::vector<TemplateId> TemplateStore::templates() const {
  return controller_.withState([&](ControllerState&) { return templates_; });
}

void TemplateStore::add(const TemplateId& identity) {
  controller_.withState([&](ControllerState&) { templates_.push_back(identity); });
}

Response TemplateStore::commit(const Request& r) {
  TemplateId id;
  if (!ReadId(r.payload, id) || templates_.size() >= limit_) return Response::Status(status::kArgsError);
  templates_.push_back(id);
  return Response::Ok();
}

Response TemplateStore::remove(const Request& r) {
  if (r.payload.empty()) return Response::Ok();
  TemplateId id;
  if (!ReadId(r.payload, id)) return Response::Status(status::kArgsError);
  auto it = std::find(templates_.begin(), templates_.end(), id);
  if (it == templates_.end()) return Response::Status(status::kArgsError);
  templates_.erase(it);
  return Response::Ok();
}

Response TemplateStore::identify(const Request& r) {
  if (!finger_ || std::find(templates_.begin(), templates_.end(), *finger_) == templates_.end())
    return Response::Status(kNoMatchStatus);
  std::vector<std::uint8_t> data(finger_->begin(), finger_->end());
  for (std::size_t i = 0; i < 32; ++i) {
    const std::uint8_t n = r.payload.empty() ? 0 : r.payload[i % r.payload.size()];
    data.push_back(static_cast<std::uint8_t>((*finger_)[i] ^ n ^ 0x5A));
  }
  return Response::Ok(std::move(data));
}

}  // namespace sim
