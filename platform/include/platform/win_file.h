// Ordinary files: CreateFileA/W (declared in platform/win_io.h) opens a Windows path, mapped under the platform
// root with plat::MapPath, when it names no registered device. Paths are UTF-16 (char16_t) in the W functions and
// ANSI (CP_ACP) in the A functions; both are converted to UTF-8 at this boundary. A path of MAX_PATH characters or
// more fails with ERROR_FILENAME_EXCED_RANGE.
//
// Semantics kept from Win32:
//   - sharing modes are enforced between the handles of this process (ERROR_SHARING_VIOLATION);
//   - byte-range locks belong to the handle (open file description locks): a range locked through one handle
//     conflicts with every other handle, in this process or another, and closing one handle never drops the
//     locks of another; reads and writes through other handles over a locked range fail with
//     ERROR_LOCK_VIOLATION;
//   - a file marked for deletion (FileDispositionInfo or FILE_FLAG_DELETE_ON_CLOSE) is removed when the last
//     handle of this process to it closes;
//   - FlushFileBuffers is fsync; ReplaceFileW is fsync of the replacement, rename over the replaced file and
//     fsync of the folder.
// Beyond Win32:
//   - a file that CreateFileW creates gets mode 0600 whatever the process's umask;
//   - with FILE_FLAG_OPEN_REPARSE_POINT a symbolic link in the last component of the path is not followed: the
//     open fails with ERROR_STOPPED_ON_SYMLINK (the link itself is not opened, and nothing is created through it);
//   - the first FlushFileBuffers of a file that CreateFileW created also flushes its folder, so that the file's name
//     is as durable as its bytes (as a file system whose metadata log the flush commits).
// Failures set GetLastError to the Win32 code of the system error (see plat::Win32ErrorFromErrno).
#pragma once

#include "platform/win_io.h"
#include "platform/win_status.h"
#include "platform/win_types.h"

// Further Win32 error codes of the file functions.
inline constexpr DWORD ERROR_TOO_MANY_OPEN_FILES = 4;
inline constexpr DWORD ERROR_WRITE_PROTECT = 19;
inline constexpr DWORD ERROR_WRITE_FAULT = 29;
inline constexpr DWORD ERROR_READ_FAULT = 30;
inline constexpr DWORD ERROR_HANDLE_EOF = 38;
inline constexpr DWORD ERROR_DISK_FULL = 112;
inline constexpr DWORD ERROR_NEGATIVE_SEEK = 131;
inline constexpr DWORD ERROR_DIR_NOT_EMPTY = 145;
inline constexpr DWORD ERROR_NOT_LOCKED = 158;
inline constexpr DWORD ERROR_BAD_PATHNAME = 161;
inline constexpr DWORD ERROR_FILENAME_EXCED_RANGE = 206;
inline constexpr DWORD ERROR_FILE_TOO_LARGE = 223;
inline constexpr DWORD ERROR_STOPPED_ON_SYMLINK = 681;
inline constexpr DWORD ERROR_UNABLE_TO_REMOVE_REPLACED = 1175;
inline constexpr DWORD ERROR_UNABLE_TO_MOVE_REPLACEMENT = 1176;

// Access rights of file handles (GENERIC_READ and GENERIC_WRITE are in platform/win_io.h).
inline constexpr DWORD DELETE = 0x00010000u;
inline constexpr DWORD FILE_READ_DATA = 0x0001u;
inline constexpr DWORD FILE_WRITE_DATA = 0x0002u;
inline constexpr DWORD FILE_APPEND_DATA = 0x0004u;
inline constexpr DWORD GENERIC_ALL = 0x10000000u;

inline constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x1u;
inline constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10u;
inline constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x20u;
inline constexpr DWORD FILE_ATTRIBUTE_REPARSE_POINT = 0x400u;
inline constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;
inline constexpr DWORD FILE_FLAG_WRITE_THROUGH = 0x80000000u;
inline constexpr DWORD FILE_FLAG_DELETE_ON_CLOSE = 0x04000000u;
inline constexpr DWORD FILE_FLAG_OPEN_REPARSE_POINT = 0x00200000u;

// File pointer moves.
inline constexpr DWORD FILE_BEGIN = 0;
inline constexpr DWORD FILE_CURRENT = 1;
inline constexpr DWORD FILE_END = 2;
inline constexpr DWORD INVALID_SET_FILE_POINTER = 0xFFFFFFFFu;
inline constexpr DWORD INVALID_FILE_SIZE = 0xFFFFFFFFu;

// LockFileEx flags.
inline constexpr DWORD LOCKFILE_FAIL_IMMEDIATELY = 0x1u;
inline constexpr DWORD LOCKFILE_EXCLUSIVE_LOCK = 0x2u;

// ReplaceFileW flags (accepted, no effect).
inline constexpr DWORD REPLACEFILE_WRITE_THROUGH = 0x1u;
inline constexpr DWORD REPLACEFILE_IGNORE_MERGE_ERRORS = 0x2u;

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead, LPOVERLAPPED overlapped);
BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten, LPOVERLAPPED overlapped);
// With an OVERLAPPED the transfer happens at its Offset/OffsetHigh (synchronously) and the file pointer moves past
// it; no event is signalled.

DWORD SetFilePointer(HANDLE file, LONG distanceToMove, PLONG distanceToMoveHigh, DWORD moveMethod);
BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distanceToMove, PLARGE_INTEGER newFilePointer, DWORD moveMethod);
DWORD GetFileSize(HANDLE file, LPDWORD fileSizeHigh);
BOOL GetFileSizeEx(HANDLE file, PLARGE_INTEGER fileSize);
BOOL FlushFileBuffers(HANDLE file);
// Cuts or extends the file at the current file pointer.
BOOL SetEndOfFile(HANDLE file);

// Byte-range locks. LockFile is exclusive and fails at once; LockFileEx waits unless LOCKFILE_FAIL_IMMEDIATELY is
// given. A conflict fails with ERROR_LOCK_VIOLATION, also when the same handle already holds an overlapping lock.
// Unlocking a range that the handle did not lock exactly fails with ERROR_NOT_LOCKED.
BOOL LockFile(HANDLE file, DWORD offsetLow, DWORD offsetHigh, DWORD bytesLow, DWORD bytesHigh);
BOOL UnlockFile(HANDLE file, DWORD offsetLow, DWORD offsetHigh, DWORD bytesLow, DWORD bytesHigh);
BOOL LockFileEx(HANDLE file, DWORD flags, DWORD reserved, DWORD bytesLow, DWORD bytesHigh, LPOVERLAPPED overlapped);
BOOL UnlockFileEx(HANDLE file, DWORD reserved, DWORD bytesLow, DWORD bytesHigh, LPOVERLAPPED overlapped);

enum FILE_INFO_BY_HANDLE_CLASS {
  FileBasicInfo = 0,
  FileStandardInfo = 1,
  FileNameInfo = 2,
  FileRenameInfo = 3,
  FileDispositionInfo = 4,
  FileIdInfo = 18,
};
struct FILE_ID_128 {
  BYTE Identifier[16];
};
// The identity of a file: the volume and the file on it (the same for every handle and name of one file).
struct FILE_ID_INFO {
  ULONGLONG VolumeSerialNumber;
  FILE_ID_128 FileId;
};
// Only FileIdInfo is served; other classes fail with ERROR_NOT_SUPPORTED.
BOOL GetFileInformationByHandleEx(HANDLE file, FILE_INFO_BY_HANDLE_CLASS infoClass, LPVOID info, DWORD bufferSize);
struct FILE_DISPOSITION_INFO {
  BOOLEAN DeleteFile;
};
using PFILE_DISPOSITION_INFO = FILE_DISPOSITION_INFO*;
// Only FileDispositionInfo is served (the handle needs DELETE access); other classes fail with
// ERROR_NOT_SUPPORTED.
BOOL SetFileInformationByHandle(HANDLE file, FILE_INFO_BY_HANDLE_CLASS infoClass, LPVOID info, DWORD bufferSize);

BOOL DeleteFileW(LPCWSTR fileName);
BOOL DeleteFileA(LPCSTR fileName);
// Replaces the content of replacedFile by replacementFile (which disappears). A backup name keeps the old
// content under that name.
BOOL ReplaceFileW(LPCWSTR replacedFileName, LPCWSTR replacementFileName, LPCWSTR backupFileName, DWORD replaceFlags,
                  LPVOID exclude, LPVOID reserved);
DWORD GetFileAttributesW(LPCWSTR fileName);
DWORD GetFileAttributesA(LPCSTR fileName);

// A point in time: 100-ns intervals since 1601-01-01 UTC.
struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};
enum GET_FILEEX_INFO_LEVELS {
  GetFileExInfoStandard = 0,
};
struct WIN32_FILE_ATTRIBUTE_DATA {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;  // the host keeps no creation time: the last change of the file's status
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
};
// The attributes, times and size of the file at the path, from one look at it (no handle is opened). A symbolic
// link in the last component is described itself, as Windows does: FILE_ATTRIBUTE_REPARSE_POINT and size 0. Only
// GetFileExInfoStandard is served (ERROR_INVALID_PARAMETER otherwise).
BOOL GetFileAttributesExW(LPCWSTR fileName, GET_FILEEX_INFO_LEVELS infoLevel, LPVOID fileInformation);
BOOL CreateDirectoryW(LPCWSTR pathName, LPSECURITY_ATTRIBUTES attributes);
BOOL CreateDirectoryA(LPCSTR pathName, LPSECURITY_ATTRIBUTES attributes);
