// The loader's calls of DllMain: process attach when the library is loaded, process detach when it is unloaded.
#include "storage_adapter.h"

namespace {
__attribute__((constructor)) void OnLoad() { DllMain(nullptr, KQ_DLL_PROCESS_ATTACH, nullptr); }
__attribute__((destructor)) void OnUnload() { DllMain(nullptr, KQ_DLL_PROCESS_DETACH, nullptr); }
}  // namespace
