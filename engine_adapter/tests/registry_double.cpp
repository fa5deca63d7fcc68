// WIRE: temporary until the configuration code is merged.
#include <cstdint>
#include "platform/windows.h"
// Answers 0 and writes *value only when the key opens and the value is a 4-byte REG_DWORD; any
// other outcome answers 1 and leaves *value untouched.
int ReadRegKeyValue(const char* path, const char* name, uint32_t* value) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return 1;
  DWORD type = 0, data = 0, size = sizeof data;
  LONG rc = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(&data), &size);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS || type != REG_DWORD || size != 4) return 1;
  *value = data;
  return 0;
}
