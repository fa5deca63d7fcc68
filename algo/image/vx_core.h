// The floor of the library in one include: log line, allocator and pool, image record, numeric
// helpers.
#pragma once

#include "image/vx_alloc.h"
#include "image/vx_image.h"
#include "image/vx_log.h"
#include "image/vx_numeric.h"
