// The shared library's own unit: it keeps the interface query (and with it the whole adapter) in the link.
#include "storage_adapter/storage_adapter.h"

namespace {
[[maybe_unused]] __attribute__((used)) const auto kExport = &WbioQueryStorageInterface;
}
