// What an identification leaves behind for the host: the matched finger, scores, the match
// information record's figures and the identify debug text.
#pragma once

#include <cstdint>

// Matched finger id = 0 (the host engine calls it before every identification).
void velt_ResetMatchId();
