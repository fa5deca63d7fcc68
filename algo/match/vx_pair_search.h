// The descriptor search of the pairing: for each sample feature, the best and second equal-bit
// count over a template list and the first template feature reaching the best.
#pragma once

#include <cstdint>

#include "state/vx_template.h"

// For i < ns: best[i], second[i] and partner[i] over template features 0 .. nt - 1 (nt >= 1), the
// values the pairing's one-feature search gives (the first template feature reaching the best is
// the partner; the second is the best before it, or the largest other similarity). Runs the
// processor's 512-bit population count; false (nothing written) where the processor has none or
// nt is 0, and the caller searches one feature at a time.
bool VxPairSearchWide(const ST_Feature* samples, uint32_t ns, const ST_Feature* tmpl, uint32_t nt, uint32_t* best,
                      uint32_t* second, uint32_t* partner);
