// Device I/O: opening a device, device controls (synchronous and overlapped), completion and cancellation.
// A device handle is bound to a plat::DeviceEndpoint (platform/device.h).
#pragma once

#include "platform/win_status.h"
#include "platform/win_types.h"

// Access, sharing and creation values (recorded, not enforced for devices).
inline constexpr DWORD GENERIC_READ = 0x80000000u;
inline constexpr DWORD GENERIC_WRITE = 0x40000000u;
inline constexpr DWORD FILE_SHARE_READ = 0x1u;
inline constexpr DWORD FILE_SHARE_WRITE = 0x2u;
inline constexpr DWORD FILE_SHARE_DELETE = 0x4u;
inline constexpr DWORD CREATE_NEW = 1;
inline constexpr DWORD CREATE_ALWAYS = 2;
inline constexpr DWORD OPEN_EXISTING = 3;
inline constexpr DWORD OPEN_ALWAYS = 4;
inline constexpr DWORD TRUNCATE_EXISTING = 5;
inline constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80u;
inline constexpr DWORD FILE_FLAG_OVERLAPPED = 0x40000000u;

// Device control codes.
inline constexpr DWORD METHOD_BUFFERED = 0;
inline constexpr DWORD METHOD_IN_DIRECT = 1;
inline constexpr DWORD METHOD_OUT_DIRECT = 2;
inline constexpr DWORD METHOD_NEITHER = 3;
inline constexpr DWORD FILE_ANY_ACCESS = 0;
inline constexpr DWORD FILE_READ_ACCESS = 1;
inline constexpr DWORD FILE_WRITE_ACCESS = 2;

constexpr DWORD CTL_CODE(DWORD deviceType, DWORD function, DWORD method, DWORD access) {
  return (deviceType << 16) | (access << 14) | (function << 2) | method;
}

// Opens a device by its path ("\\.\name" or an interface path "\\?\..."), as registered with
// plat::RegisterDevicePath. An unknown device fails with ERROR_FILE_NOT_FOUND; any other path opens an ordinary
// file (platform/win_file.h). With FILE_FLAG_OVERLAPPED the handle performs
// overlapped device controls when an OVERLAPPED is given.
HANDLE CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode, LPSECURITY_ATTRIBUTES attributes,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE templateFile);
HANDLE CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD shareMode, LPSECURITY_ATTRIBUTES attributes,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE templateFile);

// Sends one device control. METHOD_BUFFERED: the endpoint sees one system buffer of max(inSize, outSize) bytes
// that holds the input on entry and the output on return; on success (and on ERROR_MORE_DATA) the first
// bytes-returned bytes of it are copied to the output buffer. Synchronous calls wait for the completion.
// Overlapped calls on an overlapped handle return FALSE with ERROR_IO_PENDING while the request is pending;
// the completion stores the status and byte count in the OVERLAPPED and sets its event.
// A null or unknown handle fails with ERROR_INVALID_HANDLE.
BOOL DeviceIoControl(HANDLE device, DWORD ioControlCode, LPVOID inBuffer, DWORD inBufferSize, LPVOID outBuffer,
                     DWORD outBufferSize, LPDWORD bytesReturned, LPOVERLAPPED overlapped);

// Result of an overlapped request: FALSE with ERROR_IO_INCOMPLETE while it runs (unless wait is TRUE, which blocks
// until it completes), else the request's own result.
BOOL GetOverlappedResult(HANDLE file, LPOVERLAPPED overlapped, LPDWORD bytesTransferred, BOOL wait);

// Asks the endpoint to cancel the handle's pending request that uses this OVERLAPPED, or every pending request of
// the handle when overlapped is null. FALSE with ERROR_NOT_FOUND when there is none. The requests complete later
// (usually with ERROR_OPERATION_ABORTED).
BOOL CancelIoEx(HANDLE file, LPOVERLAPPED overlapped);

constexpr bool HasOverlappedIoCompleted(const OVERLAPPED* overlapped) {
  return overlapped->Internal != static_cast<ULONG_PTR>(STATUS_PENDING);
}
