// The framework host's devices in the platform's device tree.
#include "wdf/device_tree_binding.h"

#include <map>

#include "src/wdf_internal.h"
#include "platform/device_tree.h"

namespace wdf::host {

namespace {

// Recovers the framework device behind a host view from its handle; the result is null when the
// handle is not a device, which bind checks before using it.
fx::Device* Dev(Device* view) { return fx::As<fx::Device>(view->handle(), fx::Kind::Device); }

// Runs the transition and waits for it in a platform wait (the caller is not the clock's driver).
void RunAndWait(fx::Device* dev, const std::shared_ptr<fx::OperationImpl>& op) {
  auto lock = plat::sched::Lock();
  plat::sched::WaitList* lists[] = {&dev->stateList};
  // The predicate is re-checked under the scheduler lock each time the device's state list is
  // signalled, and there is no time limit, so this returns only once the operation reports
  // finished.
  plat::sched::Wait(lock, lists, plat::sched::kForever, [&] { return op->finished; });
}

// The first hardware id of the device (its property is a UTF-16 multi-string), as ASCII text.
std::string FirstHardwareId(const fx::Device* dev) {
  std::string id;
  const auto& bytes = dev->hardwareIdProperty;
  // Reads the property as little-endian UTF-16 units, two bytes at a time; a trailing odd byte is
  // ignored, and the first zero unit ends the first string of the multi-string. Example: bytes
  // 'U',0,'S',0,'B',0,0,0 give "USB".
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const char16_t unit = static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
    if (unit == 0) break;
    // Units at or above 0x80 become '?', so the returned text is 7-bit only.
    id.push_back(unit < 0x80 ? static_cast<char>(unit) : '?');
  }
  return id;
}

}  // namespace

struct DeviceTreeBinding::Impl {
  std::function<void()> onReenumerate;
  int listener = 0;
  // Records the tree node of each bound view so that unbind and the destructor can remove it
  // again.
  std::map<Device*, DEVINST> nodes;
};

DeviceTreeBinding::DeviceTreeBinding(std::function<void()> onReenumerate) : impl_(std::make_unique<Impl>()) {
  impl_->onReenumerate = std::move(onReenumerate);
  // A listener is registered only when a callback was given; listener stays 0 otherwise, which the
  // destructor tests.
  if (impl_->onReenumerate)
    impl_->listener = plat::devices::addReenumerateListener([this](DEVINST) { impl_->onReenumerate(); });
}

DeviceTreeBinding::~DeviceTreeBinding() {
  if (impl_->listener) plat::devices::removeReenumerateListener(impl_->listener);
  // Nodes of views still bound when the binding goes away are removed from the tree here.
  for (const auto& [device, node] : impl_->nodes) plat::devices::remove(node);
}

std::string DeviceTreeBinding::InstanceId(const std::string& hardwareId, int number) {
  std::string base = hardwareId;
  // Cuts the id at "&REV_" and appends the device number. Example: "USB\VID_1&PID_2&REV_3" with
  // number 4 gives "USB\VID_1&PID_2\5&0&4"; an id without "&REV_" is kept whole.
  const std::size_t rev = base.find("&REV_");
  if (rev != std::string::npos) base.resize(rev);
  return base + "\\5&0&" + std::to_string(number);
}

DEVINST DeviceTreeBinding::bind(Device* device, const std::string& className) {
  fx::Device* dev = Dev(device);
  if (!dev) return 0;
  plat::devices::DeviceDesc desc;
  desc.className = className;
  desc.instanceId = InstanceId(FirstHardwareId(dev), dev->number);
  // When the tree starts or stops the node, the device posts the matching operation and the tree's
  // call blocks until that operation finishes.
  desc.owner.start = [dev] { RunAndWait(dev, dev->post(fx::OperationImpl::Type::Start)); };
  desc.owner.stop = [dev] { RunAndWait(dev, dev->post(fx::OperationImpl::Type::Stop)); };
  // The device's pnp state is read under the scheduler lock; only a Failed state is reported as a
  // problem.
  desc.owner.problem = [dev]() -> ULONG {
    auto lock = plat::sched::Lock();
    return dev->pnp == PnpState::Failed ? CM_PROB_FAILED_START : 0;
  };
  const DEVINST node = plat::devices::add(std::move(desc));
  impl_->nodes[device] = node;
  return node;
}

void DeviceTreeBinding::unbind(Device* device) {
  auto it = impl_->nodes.find(device);
  // Unbinding a view that was never bound, or was already unbound, does nothing.
  if (it == impl_->nodes.end()) return;
  plat::devices::remove(it->second);
  impl_->nodes.erase(it);
}

}  // namespace wdf::host
