// Clock functions. All of them read the one platform clock: real time, or the virtual clock of the tests
// (plat::clock in platform/testing.h).
#pragma once

#include "platform/win_types.h"

// Milliseconds since an arbitrary start (system start on the real clock); wraps after 49.7 days.
DWORD GetTickCount();
ULONGLONG GetTickCount64();
// Local wall time, millisecond resolution.
void GetLocalTime(LPSYSTEMTIME time);
// Counter of 100-nanosecond units (frequency 10 MHz), on the same clock as GetTickCount64.
BOOL QueryPerformanceCounter(LARGE_INTEGER* count);
BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency);
