// State of the front end that the library's steps read or write, each value through a getter and
// a setter, so the front end's records can change shape without any change in the steps.
#pragma once

#include <cstdint>

// Improve-feature retry flag: 1 only while identification re-extracts a frame for its
// improve-feature retry, 0 otherwise. Default 0.
uint8_t VxImproveFeatureRetry();
void VxSetImproveFeatureRetry(uint8_t on);
