// The process attach and detach of an adapter library's entry point. They run around the library's use rather than
// from the loader's initialisers, which would run before the runtime's own statics (the log lock) are constructed:
// the first query of the interface attaches, and the detach runs when the library is unloaded, before those statics
// go.
#pragma once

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
