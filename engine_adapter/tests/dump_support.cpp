// The runtime linked into the tests asks for a module identity when its logging code is pulled in.
#include "kq_log.h"

const kq_module_t kq_module{"Engine", 0};
