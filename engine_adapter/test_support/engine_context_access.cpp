/*
 * Finds a pipeline's engine context and returns its algorithm interface, or null when there is no
 * context.
 */
#include "engine_adapter/testing/engine_context_access.h"

#include "src/engine.h"

algo_interface* hostmatcher_algo_of(PWINBIO_PIPELINE pipeline) {
  engine_context* context = engine_context_of(pipeline);
  return context != nullptr ? context->algo : nullptr;
}
