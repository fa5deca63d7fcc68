// For tests and benchmarks beside hostmatcher: the operation table over the library that a pipeline's engine
// context holds, so that a benchmark can time (or a test watch) the engine's calls into the library through it.
#pragma once

#include "engine_adapter/engine_types.h"
#include "platform/winbio.h"

// The operation table of the pipeline's engine context; null unless the context is hostmatcher's (present, with
// its magic) and holds a table.
algo_interface* hostmatcher_algo_of(PWINBIO_PIPELINE pipeline);
