// The registry: keys under HKEY_LOCAL_MACHINE holding REG_DWORD and REG_SZ values (other types are stored and
// returned as they were written). Key and value names are compared without regard to ASCII case.
// Tests fill and read it through plat::registry (platform/testing.h); programs keep it in a file under the
// platform root with plat::registry::useFile.
#pragma once

#include "platform/win_status.h"
#include "platform/win_types.h"

struct HKEY__;
using HKEY = HKEY__*;
using PHKEY = HKEY*;
using REGSAM = DWORD;
using LSTATUS = LONG;

inline const HKEY HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(std::uintptr_t{0x80000002u});

inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_BINARY = 3;
inline constexpr DWORD REG_DWORD = 4;

inline constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
inline constexpr REGSAM KEY_SET_VALUE = 0x0002;
inline constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr REGSAM KEY_READ = 0x20019;
inline constexpr REGSAM KEY_WRITE = 0x20006;
inline constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

// Opens an existing key: ERROR_FILE_NOT_FOUND when it does not exist, ERROR_INVALID_HANDLE for a root that is not
// HKEY_LOCAL_MACHINE or an open key, ERROR_INVALID_PARAMETER for a null result. An empty or null sub key opens the
// key itself again.
LSTATUS RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD options, REGSAM samDesired, PHKEY result);
// Reads a value of an open key (needs KEY_QUERY_VALUE: else ERROR_ACCESS_DENIED). A missing value gives
// ERROR_FILE_NOT_FOUND. With data null only the type and size are reported; a buffer shorter than the value gives
// ERROR_MORE_DATA, the needed size in *dataSize and nothing written to data. A REG_SZ value's size counts its
// terminating zero as stored.
LSTATUS RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD dataSize);
// Writes a value of the sub key (made when missing) of an open key (needs KEY_SET_VALUE: else
// ERROR_ACCESS_DENIED). A REG_DWORD must be 4 bytes (else ERROR_INVALID_PARAMETER).
LSTATUS RegSetKeyValueA(HKEY key, LPCSTR subKey, LPCSTR valueName, DWORD type, LPCVOID data, DWORD dataSize);
// Closes a key opened by RegOpenKeyExA (closing HKEY_LOCAL_MACHINE does nothing).
LSTATUS RegCloseKey(HKEY key);
