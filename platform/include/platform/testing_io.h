// Test hooks of the file and data-protection stand-ins: write and flush fault injection, the errno mapping, and
// where the data-protection keys live.
#pragma once

#include <cstdint>
#include <string>

#include "platform/win_file.h"

namespace plat {

// ---- Fault injection for file changes ----
// Steps counted: every WriteFile, FlushFileBuffers and SetEndOfFile call on a file handle, and the three steps of
// ReplaceFileW (flush of the replacement, rename, flush of the folder). Counting starts at the last
// SetFileFault/ClearFileFault call and runs whether or not a fault is armed.
enum class FileStep : std::uint8_t { Write, Flush, Truncate, Rename };

struct FileFault {
  std::uint64_t failAt = 0;  // the 1-based step that fails; 0: none
  // Crash: the failing step and every later one fail, so that nothing more reaches the disk (the state a crash
  // at that step leaves behind). Otherwise only the one step fails.
  bool crash = false;
  // A failing write first writes this many bytes of its buffer (a torn write), then fails.
  std::uint32_t tornBytes = 0;
  DWORD error = ERROR_WRITE_FAULT;  // GetLastError of the failing calls
  // Power cut: the failing step is a crash as above and, at that moment, every change that no flush made durable
  // is undone, the way a lost page cache leaves the disk: bytes written or truncated in a file since its last
  // FlushFileBuffers, and files created, renamed or deleted since the last flush of their folder (ReplaceFileW's
  // third step, or the first flush of a file created in it). Changes are tracked from SetFileFault on, also with
  // failAt 0, when only CutPower ends them.
  bool powerCut = false;
};

// Arms a fault and restarts the step count.
void SetFileFault(const FileFault& fault);
// Disarms it and restarts the step count.
void ClearFileFault();
// With a power-cut fault armed: undoes now every change not made durable since SetFileFault (as when the cut
// comes after the last step), and fails every later step. Nothing otherwise.
void CutPower();
// Steps counted since the last SetFileFault/ClearFileFault.
std::uint64_t FileStepCount();
// Kind of the index-th counted step (1-based) since then, for diagnostics; Write when out of range.
FileStep FileStepKind(std::uint64_t index);

// The Win32 code for a system errno (ENOENT gives ERROR_FILE_NOT_FOUND, ENOTDIR ERROR_PATH_NOT_FOUND,
// EACCES/EPERM/EISDIR ERROR_ACCESS_DENIED, EEXIST ERROR_FILE_EXISTS, ENOSPC/EDQUOT ERROR_DISK_FULL, ...).
DWORD Win32ErrorFromErrno(int error);

// ---- Data protection keys ----
// Folder of the per-user and machine key files ("" restores the default "<platform root>/.keys", which no
// Windows path maps into). The key files are made on first use with mode 0600 in a 0700 folder; a key file that
// others may read or that has the wrong size is refused.
void SetProtectionKeyFolder(std::string folder);
std::string ProtectionKeyFolder();

}  // namespace plat
