// The file half of CreateFile, called by the device half when a path names no registered device.
#pragma once

#include <string>

#include "platform/win_file.h"

namespace plat::detail {

// Opens or creates an ordinary file by its Windows path (UTF-16). Returns the handle, or INVALID_HANDLE_VALUE
// with the last error set.
HANDLE OpenFileByPath(const std::u16string& winPath, DWORD desiredAccess, DWORD shareMode, DWORD creationDisposition,
                      DWORD flagsAndAttributes);

}  // namespace plat::detail
