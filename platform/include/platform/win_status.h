// Result codes: Win32 error codes, HRESULTs and NTSTATUS values, and the rules that convert between them.
#pragma once

#include "platform/win_types.h"

// Win32 error codes (GetLastError).
inline constexpr DWORD ERROR_SUCCESS = 0;
// Same value as ERROR_SUCCESS, so either name matches a zero result from the calls that return a
// Win32 error.
inline constexpr DWORD NO_ERROR = 0;
inline constexpr DWORD ERROR_INVALID_FUNCTION = 1;
inline constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
inline constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
inline constexpr DWORD ERROR_ACCESS_DENIED = 5;
inline constexpr DWORD ERROR_INVALID_HANDLE = 6;
inline constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr DWORD ERROR_INVALID_DATA = 13;
inline constexpr DWORD ERROR_OUTOFMEMORY = 14;
inline constexpr DWORD ERROR_NOT_READY = 21;
inline constexpr DWORD ERROR_GEN_FAILURE = 31;
inline constexpr DWORD ERROR_SHARING_VIOLATION = 32;
inline constexpr DWORD ERROR_LOCK_VIOLATION = 33;
inline constexpr DWORD ERROR_NOT_SUPPORTED = 50;
inline constexpr DWORD ERROR_FILE_EXISTS = 80;
inline constexpr DWORD ERROR_INVALID_PARAMETER = 87;
inline constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr DWORD ERROR_ALREADY_EXISTS = 183;
inline constexpr DWORD ERROR_MORE_DATA = 234;
inline constexpr DWORD ERROR_NO_MORE_ITEMS = 259;
inline constexpr DWORD ERROR_NOT_OWNER = 288;
inline constexpr DWORD ERROR_OPERATION_ABORTED = 995;
inline constexpr DWORD ERROR_IO_INCOMPLETE = 996;
inline constexpr DWORD ERROR_IO_PENDING = 997;
inline constexpr DWORD ERROR_NOACCESS = 998;
inline constexpr DWORD ERROR_INVALID_FLAGS = 1004;
inline constexpr DWORD ERROR_NO_UNICODE_TRANSLATION = 1113;
inline constexpr DWORD ERROR_DEVICE_NOT_CONNECTED = 1167;
inline constexpr DWORD ERROR_NOT_FOUND = 1168;
inline constexpr DWORD ERROR_CANCELLED = 1223;
inline constexpr DWORD ERROR_TIMEOUT = 1460;

// HRESULTs.
inline constexpr HRESULT S_OK = 0;
// S_FALSE is positive, so SUCCEEDED is true for it; a caller that must tell it from S_OK has to
// compare exactly.
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
inline constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
inline constexpr HRESULT E_ABORT = static_cast<HRESULT>(0x80004004u);
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
inline constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFFu);
inline constexpr HRESULT E_ACCESSDENIED = static_cast<HRESULT>(0x80070005u);
inline constexpr HRESULT E_HANDLE = static_cast<HRESULT>(0x80070006u);
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);

// FACILITY_WIN32 goes into bits 16 and up of an HRESULT or NTSTATUS; FACILITY_NT_BIT is ORed in
// whole by HRESULT_FROM_NT.
inline constexpr DWORD FACILITY_WIN32 = 7;
inline constexpr DWORD FACILITY_NT_BIT = 0x10000000u;

// Only the sign bit decides success, so any non-negative HRESULT succeeds.
constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }
// For E_INVALIDARG (0x80070057), HRESULT_CODE gives 0x57 (87, ERROR_INVALID_PARAMETER) and
// HRESULT_FACILITY gives 7.
constexpr DWORD HRESULT_CODE(HRESULT hr) { return static_cast<DWORD>(hr) & 0xFFFFu; }
constexpr DWORD HRESULT_FACILITY(HRESULT hr) { return (static_cast<DWORD>(hr) >> 16) & 0x1FFFu; }

// A Win32 error as an HRESULT: 0 stays 0 (so does any value that is already a failure HRESULT); any other code
// becomes 0x8007xxxx with its low 16 bits.
constexpr HRESULT HRESULT_FROM_WIN32(DWORD error) {
  // The comparison is signed: 0 and every code with the top bit set pass unchanged.
  // ERROR_ACCESS_DENIED (5) becomes 0x80070005, equal to E_ACCESSDENIED. A setup error such as
  // ERROR_INVALID_CLASS (0xE0000209) is negative as an HRESULT and is returned as it is.
  return static_cast<HRESULT>(error) <= 0
             ? static_cast<HRESULT>(error)
             : static_cast<HRESULT>((error & 0xFFFFu) | (FACILITY_WIN32 << 16) | 0x80000000u);
}

// An NTSTATUS as an HRESULT: the NT facility bit is added.
constexpr HRESULT HRESULT_FROM_NT(NTSTATUS status) {
  // STATUS_UNSUCCESSFUL (0xC0000001) becomes 0xD0000001. STATUS_SUCCESS becomes 0x10000000, which
  // is still non-negative and so still SUCCEEDED.
  return static_cast<HRESULT>(static_cast<DWORD>(status) | FACILITY_NT_BIT);
}

// NTSTATUS values.
constexpr bool NT_SUCCESS(NTSTATUS status) { return status >= 0; }
// Only the top two bits are tested: STATUS_BUFFER_OVERFLOW (0x80000005) is neither NT_SUCCESS nor
// NT_ERROR.
constexpr bool NT_ERROR(NTSTATUS status) { return (static_cast<DWORD>(status) >> 30) == 3; }

inline constexpr NTSTATUS STATUS_SUCCESS = 0;
// Shares 0 with STATUS_SUCCESS.
inline constexpr NTSTATUS STATUS_WAIT_0 = 0;
inline constexpr NTSTATUS STATUS_TIMEOUT = 0x00000102;
// Positive, so NT_SUCCESS holds while a request is pending. HasOverlappedIoCompleted compares the
// OVERLAPPED's Internal field against this exact value.
inline constexpr NTSTATUS STATUS_PENDING = 0x00000103;
// Warning severity (top bits 10), unlike the 0xC... error values below it.
inline constexpr NTSTATUS STATUS_BUFFER_OVERFLOW = static_cast<NTSTATUS>(0x80000005u);
inline constexpr NTSTATUS STATUS_UNSUCCESSFUL = static_cast<NTSTATUS>(0xC0000001u);
inline constexpr NTSTATUS STATUS_NOT_IMPLEMENTED = static_cast<NTSTATUS>(0xC0000002u);
inline constexpr NTSTATUS STATUS_INVALID_PARAMETER = static_cast<NTSTATUS>(0xC000000Du);
inline constexpr NTSTATUS STATUS_NO_SUCH_DEVICE = static_cast<NTSTATUS>(0xC000000Eu);
inline constexpr NTSTATUS STATUS_BUFFER_TOO_SMALL = static_cast<NTSTATUS>(0xC0000023u);
inline constexpr NTSTATUS STATUS_INSUFFICIENT_RESOURCES = static_cast<NTSTATUS>(0xC000009Au);
inline constexpr NTSTATUS STATUS_IO_TIMEOUT = static_cast<NTSTATUS>(0xC00000B5u);
inline constexpr NTSTATUS STATUS_INTERNAL_ERROR = static_cast<NTSTATUS>(0xC00000E5u);
inline constexpr NTSTATUS STATUS_CANCELLED = static_cast<NTSTATUS>(0xC0000120u);
inline constexpr NTSTATUS STATUS_INVALID_DEVICE_STATE = static_cast<NTSTATUS>(0xC0000184u);
inline constexpr NTSTATUS STATUS_DEVICE_PROTOCOL_ERROR = static_cast<NTSTATUS>(0xC0000186u);
inline constexpr NTSTATUS STATUS_INVALID_BUFFER_SIZE = static_cast<NTSTATUS>(0xC0000206u);
inline constexpr NTSTATUS STATUS_FAIL_CHECK = static_cast<NTSTATUS>(0xC0000229u);

// The NTSTATUS that carries a Win32 error code (facility 7, error severity); 0 stays success.
constexpr NTSTATUS NTSTATUS_FROM_WIN32(DWORD error) {
  // Only the low 16 bits of the error are kept, and error severity is always set. ERROR_TIMEOUT
  // (1460, 0x5B4) becomes 0xC00705B4.
  return error == 0 ? STATUS_SUCCESS : static_cast<NTSTATUS>((error & 0xFFFFu) | (FACILITY_WIN32 << 16) | 0xC0000000u);
}

// The setup calls also report their 0xE... codes through this value, not only the small Win32
// codes above.
DWORD GetLastError();
void SetLastError(DWORD error);
