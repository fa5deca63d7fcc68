// The runtime's module identity for hostmatcher. The adapter logs through its own logger; only the
// runtime's identity rule, which hostmatcher shares with the other adapters, writes through the
// runtime's logger under this tag. A program that links the core beside another adapter's core
// takes that adapter's identity instead of this unit.
#include "common/kq_log.h"

const kq_module_t kq_module{"hostengine", 2};
