// The shared library's own unit: it keeps the interface query (and with it the whole adapter) in the link.
#include "src/secure_engine.h"
#include "common/kq_dll.h"

KQ_DLL_KEEP_EXPORT(WbioQueryEngineInterface)
