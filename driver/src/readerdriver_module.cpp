// The driver module: the whole of readerdriver_core, linked in by the build; only DriverEntry is exported
// (readerdriver.map).
#include "src/kq_driver.h"

// The module's one export, kept by the linker whatever the archive order.
[[maybe_unused]] static auto* const kEntry = &DriverEntry;
