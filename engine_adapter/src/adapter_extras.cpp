/*
 * Finds a present biometric device whose setup instance id contains a given fragment, and supplies
 * a few small helpers over rand, printf and the tick count. The functions share no state.
 */
#include "src/adapter_extras.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "src/adapter_log.h"
#include "platform/windows.h"

int EnumAndControlDevice(const char* fragment) {
  if (fragment == nullptr) return 0;
  GUID classGuid{};
  DWORD required = 0;
  // A zero required count means the setup class "Biometric" does not exist, so the search gives 0.
  if (!SetupDiClassGuidsFromNameExA("Biometric", &classGuid, 1, &required, nullptr, nullptr) || required == 0) {
    return 0;
  }
  HDEVINFO devices = SetupDiGetClassDevsA(&classGuid, nullptr, nullptr, DIGCF_PRESENT);
  if (devices == INVALID_HANDLE_VALUE) return 0;
  int found = 0;
  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof device;
  // The loop ends at the first match or when enumeration runs past the last device. A device whose
  // id cannot be read is skipped.
  for (DWORD i = 0; found == 0 && SetupDiEnumDeviceInfo(devices, i, &device); ++i) {
    char instanceId[1024] = {};
    if (!SetupDiGetDeviceInstanceIdA(devices, &device, instanceId, sizeof instanceId, nullptr)) continue;
    if (std::strstr(instanceId, fragment) != nullptr) {
      HM_LOGI(kTagEngine, "find the device with path:%s\n", instanceId);
      found = 1;
    }
  }
  // The device list is destroyed after every search, whether or not a device matched.
  SetupDiDestroyDeviceInfoList(devices);
  return found;
}

bool always_true() { return true; }

uint64_t random_u64() {
  // Each half holds one rand() result, so only the bits below RAND_MAX can be set in it.
  const uint64_t high = static_cast<uint32_t>(std::rand());
  const uint64_t low = static_cast<uint32_t>(std::rand());
  return (high << 32) | low;
}

void hex_dump(const uint8_t* data, std::size_t length) {
  // A null pointer prints only the newline.
  for (std::size_t i = 0; data != nullptr && i < length; ++i) std::printf(" %2x ", data[i]);
  std::printf("\n");
}

// The tick count is widened before the multiply, so the product cannot wrap at 32 bits.
uint64_t tick_count_times_1000() { return static_cast<uint64_t>(GetTickCount()) * 1000u; }
