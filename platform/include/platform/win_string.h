// Code-page conversion.
#pragma once

#include "platform/win_status.h"
#include "platform/win_types.h"

inline constexpr UINT CP_ACP = 0;  // the process's ANSI code page (plat::SetAnsiCodePage, default 936)
inline constexpr UINT CP_UTF8 = 65001;
inline constexpr UINT CP_GBK = 936;  // simplified Chinese, GBK

inline constexpr DWORD MB_PRECOMPOSED = 0x00000001u;
inline constexpr DWORD MB_ERR_INVALID_CHARS = 0x00000008u;

// Converts source bytes in a code page to UTF-16. sourceLength -1 converts up to and including the terminating
// zero. With destinationLength 0 it returns the number of units needed. Invalid sequences become U+FFFD, or fail
// with ERROR_NO_UNICODE_TRANSLATION under MB_ERR_INVALID_CHARS. Supported code pages: CP_ACP, CP_UTF8, 936 and
// 20127 (US-ASCII); others fail with ERROR_INVALID_PARAMETER.
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR source, int sourceLength, LPWSTR destination,
                        int destinationLength);
