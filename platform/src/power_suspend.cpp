// Suspend and resume notifications, raised by the system-events source.
#include <map>
#include <mutex>
#include <vector>

#include "platform/system_events.h"
#include "platform/win_power.h"
#include "platform/win_status.h"

namespace {

// The callback and context copied from the caller's subscribe parameters.
struct Registration {
  PDEVICE_NOTIFY_CALLBACK_ROUTINE callback;
  PVOID context;
};

struct SuspendState {
  std::mutex mutex;
  std::map<std::uintptr_t, Registration> registrations;
  std::uintptr_t next = 0x5000;  // apart from the display registrations' handles
  // Any value other than ERROR_SUCCESS makes each later registration return that value without
  // registering.
  DWORD registerResult = ERROR_SUCCESS;
};
SuspendState& Suspend() {
  static SuspendState state;
  return state;
}

}  // namespace

// Only DEVICE_NOTIFY_CALLBACK is accepted, and recipient must point to subscribe parameters that
// have a callback; handles count up by one from 0x5000 and are never reused.
DWORD PowerRegisterSuspendResumeNotification(DWORD flags, HANDLE recipient, PHPOWERNOTIFY registrationHandle) {
  if (!recipient || !registrationHandle || flags != DEVICE_NOTIFY_CALLBACK) return ERROR_INVALID_PARAMETER;
  auto* params = static_cast<DEVICE_NOTIFY_SUBSCRIBE_PARAMETERS*>(recipient);
  if (!params->Callback) return ERROR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> lock(Suspend().mutex);
  if (Suspend().registerResult != ERROR_SUCCESS) return Suspend().registerResult;
  const std::uintptr_t handle = Suspend().next++;
  Suspend().registrations[handle] = Registration{params->Callback, params->Context};
  *registrationHandle = reinterpret_cast<HPOWERNOTIFY>(handle);
  return ERROR_SUCCESS;
}

DWORD PowerUnregisterSuspendResumeNotification(HPOWERNOTIFY registrationHandle) {
  std::lock_guard<std::mutex> lock(Suspend().mutex);
  // An unknown handle, or one already unregistered, gives ERROR_INVALID_HANDLE.
  return Suspend().registrations.erase(reinterpret_cast<std::uintptr_t>(registrationHandle)) != 0
             ? ERROR_SUCCESS
             : ERROR_INVALID_HANDLE;
}

namespace plat::system {

// Registrations are copied under the lock and called after it is released, so a callback may
// register or unregister without deadlocking; one removed during the raise may still be called
// once. Returns the number of callbacks made.
std::size_t raiseSuspendResume(ULONG event) {
  std::vector<Registration> targets;
  {
    std::lock_guard<std::mutex> lock(Suspend().mutex);
    for (const auto& [handle, r] : Suspend().registrations) targets.push_back(r);
  }
  for (const auto& r : targets) r.callback(r.context, event, nullptr);
  return targets.size();
}

std::size_t suspendResumeRegistrations() {
  std::lock_guard<std::mutex> lock(Suspend().mutex);
  return Suspend().registrations.size();
}

void setSuspendResumeRegisterResult(DWORD error) {
  std::lock_guard<std::mutex> lock(Suspend().mutex);
  Suspend().registerResult = error;
}

}  // namespace plat::system
