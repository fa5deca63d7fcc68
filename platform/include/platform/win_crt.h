// C runtime functions that take Windows paths. The path is mapped with plat::MapPath (platform/testing.h).
#pragma once

// mode 0: exists, 2: writable, 4: readable, 6: both. Returns 0, or -1 with errno set.
int _access(const char* winPath, int mode);
// Creates one folder. Returns 0, or -1 with errno set (EEXIST, ENOENT, ...).
int _mkdir(const char* winPath);
