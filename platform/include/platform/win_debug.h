// Debugger output and Event Tracing for Windows (provider side).
// Tests read both through plat::DebugCapture and plat::EtwCapture (platform/testing.h); tools send them to a
// stream with plat::SetDebugOutputFile and plat::SetEtwOutputFile.
#pragma once

#include "platform/win_status.h"
#include "platform/win_types.h"

void OutputDebugStringA(LPCSTR text);
void OutputDebugStringW(LPCWSTR text);

using REGHANDLE = ULONGLONG;
using PREGHANDLE = REGHANDLE*;

struct EVENT_DESCRIPTOR {
  USHORT Id;
  UCHAR Version;
  UCHAR Channel;
  UCHAR Level;
  UCHAR Opcode;
  USHORT Task;
  ULONGLONG Keyword;
};
using PEVENT_DESCRIPTOR = EVENT_DESCRIPTOR*;
using PCEVENT_DESCRIPTOR = const EVENT_DESCRIPTOR*;

struct EVENT_DATA_DESCRIPTOR {
  ULONGLONG Ptr;  // address of the data item
  ULONG Size;     // its size in bytes
  ULONG Reserved;
};
using PEVENT_DATA_DESCRIPTOR = EVENT_DATA_DESCRIPTOR*;

struct EVENT_FILTER_DESCRIPTOR;  // filters are never passed to providers here
using PEVENT_FILTER_DESCRIPTOR = EVENT_FILTER_DESCRIPTOR*;

// Enable callback of a provider. No trace session exists on this platform, so it is never called.
using PENABLECALLBACK = void(NTAPI*)(LPCGUID sourceId, ULONG isEnabled, UCHAR level, ULONGLONG matchAnyKeyword,
                                     ULONGLONG matchAllKeyword, PEVENT_FILTER_DESCRIPTOR filterData,
                                     PVOID callbackContext);

inline void EventDataDescCreate(PEVENT_DATA_DESCRIPTOR descriptor, const void* data, ULONG size) {
  descriptor->Ptr = static_cast<ULONGLONG>(reinterpret_cast<std::uintptr_t>(data));
  descriptor->Size = size;
  descriptor->Reserved = 0;
}

// Registers a provider; the handle is never 0. Null pointers fail with ERROR_INVALID_PARAMETER.
ULONG EventRegister(LPCGUID providerId, PENABLECALLBACK enableCallback, PVOID callbackContext, PREGHANDLE regHandle);
// Ends a registration; an unknown handle fails with ERROR_INVALID_HANDLE.
ULONG EventUnregister(REGHANDLE regHandle);
// Writes one event; a handle that is not registered fails with ERROR_INVALID_HANDLE and nothing is delivered.
ULONG EventWrite(REGHANDLE regHandle, PCEVENT_DESCRIPTOR descriptor, ULONG userDataCount,
                 PEVENT_DATA_DESCRIPTOR userData);
// True while the handle is registered and some sink (a capture or an output stream) listens.
BOOLEAN EventEnabled(REGHANDLE regHandle, PCEVENT_DESCRIPTOR descriptor);
BOOLEAN EventProviderEnabled(REGHANDLE regHandle, UCHAR level, ULONGLONG keyword);
