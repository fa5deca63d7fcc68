// The WinBio storage adapter: the one export of the hoststore and securestore libraries, and the operations of
// its interface table (those of the queries and the cursor are in storage_context.h).
#pragma once

#include "platform/windows.h"
#include "platform/winbio.h"

#define KQ_STORAGE_EXPORT extern "C" __attribute__((visibility("default")))

KQ_STORAGE_EXPORT HRESULT WbioQueryStorageInterface(PWINBIO_STORAGE_INTERFACE* StorageInterface);

BOOL DllMain(HINSTANCE Module, DWORD Reason, LPVOID Reserved);

// Private control codes of ControlUnitPrivileged.
inline constexpr ULONG KQ_STORAGE_CTRL_HOST_SETTING = 0x442140;
inline constexpr ULONG KQ_STORAGE_CTRL_SSO_STATE = 0x442148;
inline constexpr ULONG KQ_STORAGE_CTRL_LIST_IDENTITIES = 0x442150;
// Size of one entry of the identity listing: the identity, its sub-factor and three bytes left as they were.
inline constexpr SIZE_T KQ_STORAGE_LIST_ENTRY_SIZE = 80;
// Reply time-out of the controller commands, in seconds.
inline constexpr uint16_t KQ_STORAGE_COMMAND_TIMEOUT = 1;
