// Automatic match levels: with the adjust-match setting on, runs of failed identifications raise
// the match and update FAR levels to their upper levels and successes bring them back down.
//
// The state is gAutoMatchLevel (state/vx_front_state.h); the levels moved are the settings'
// farLevel and updateFarLevel (gAlgInfor). The template update reads the run counters in its need
// test and counts successful updates.
#pragma once

#include <cstdint>

// True while the adjust-match setting is 1.
bool VxAutoLevelsOn();

// Takes one identification result (0 success) with its value (the caller's measure of the failed
// attempt: a value above 6, or 10 in algorithm mode 4 on chip 10, is a strong failure that returns
// the base levels). Nothing while the automatic levels are off.
void VxUpdateAutoMatchLevel(int16_t result, uint16_t value);

// Forces the upper match level and clears the recall byte (automatic levels on only).
void VxSetHighMatchLevel();
