// C runtime functions that take Windows paths. The path is mapped with plat::MapPath (platform/testing.h).
#pragma once

#include <cstdio>

using errno_t = int;

// mode 0: exists, 2: writable, 4: readable, 6: both. Returns 0, or -1 with errno set.
int _access(const char* winPath, int mode);
// Creates one folder. Returns 0, or -1 with errno set (EEXIST, ENOENT, ...).
int _mkdir(const char* winPath);
// Opens a file with a C runtime mode ("rb", "wb", "rb+", ...). 0 and *file set; otherwise the errno value
// (EINVAL for a null argument, ENOENT, EACCES, ...) and *file null (when file is not null itself).
errno_t fopen_s(std::FILE** file, const char* winPath, const char* mode);
