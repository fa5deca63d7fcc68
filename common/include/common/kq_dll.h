// The process attach and detach of an adapter library's entry point. They run around the library's use rather than
// from the loader's initialisers, which would run before the runtime's own statics (the log lock) are constructed:
// the first query of the interface attaches, and the detach runs when the library is unloaded, before those statics
// go.
#pragma once

#include "common/kq_log.h"
#include "platform/windows.h"

using kq_dll_main_t = BOOL (*)(HINSTANCE, DWORD, LPVOID);

template <kq_dll_main_t Entry>
void kq_dll_attach_once() {
  struct Notice {
    Notice() { Entry(nullptr, DLL_PROCESS_ATTACH, nullptr); }
    ~Notice() { Entry(nullptr, DLL_PROCESS_DETACH, nullptr); }
  };
  static Notice notice;
}

// The body of an adapter library's entry point: registers the library with the event provider and logs the process
// attach and detach with the process and thread ids. `attach` runs after the attach line, before the log's attach
// hook; `detach` after the detach line.
inline BOOL kq_dll_main(DWORD reason, void (*attach)() = nullptr, void (*detach)() = nullptr) {
  kq_event_register();
  if (reason == DLL_PROCESS_ATTACH) {
    KQ_LOG_I("----8<--DLL_PROCESS_ATTACH(PID:%d TID:%d)-----", static_cast<int>(GetCurrentProcessId()),
             static_cast<int>(GetCurrentThreadId()));
    if (attach != nullptr) attach();
    kq_log_init();
  } else if (reason == DLL_PROCESS_DETACH) {
    KQ_LOG_I("----DLL_PROCESS_DETACH(PID:%d TID:%d)--->8--", static_cast<int>(GetCurrentProcessId()),
             static_cast<int>(GetCurrentThreadId()));
    if (detach != nullptr) detach();
  }
  return TRUE;
}

// The interface query of an adapter library: attaches the library on the first query, logs the version of the
// table it hands out ("Implementing <kind>interface version <major>.<minor>", `kind` empty or ending in a space)
// and hands it out. A null `out` is E_POINTER, its error line naming the caller's function and source line.
template <kq_dll_main_t Entry, class Interface>
HRESULT kq_dll_query_interface(Interface* table, Interface** out, const char* kind,
                               const char* func = __builtin_FUNCTION(), const char* file = __builtin_FILE(),
                               int line = __builtin_LINE()) {
  kq_dll_attach_once<Entry>();
  KQ_LOG_I("Implementing %sinterface version %d.%d", kind, table->Version.MajorVersion, table->Version.MinorVersion);
  if (out == nullptr) {
    KQ_LOG_E_AT(func, file, line, "NULL pointer");
    return E_POINTER;
  }
  *out = table;
  return S_OK;
}

// Keeps the library's exported interface query, and with it the whole adapter, in the link of the loaded library.
#define KQ_DLL_KEEP_EXPORT(query)                                     \
  namespace {                                                         \
  [[maybe_unused]] __attribute__((used)) const auto kExport = &query; \
  }
