// The features of the sub-template extracted last, kept in a fixed process-wide store: the first
// list's features in records 0 .. count0 - 1, the second list's right after, zeros behind them.
// Template extraction refreshes it on its exit path; nothing else in the library writes it.
#pragma once

#include <cstdint>

#include "state/vx_template.h"

inline constexpr uint32_t VX_FEATURE_STORE_SIZE = 300;

extern ST_Feature gFeatureStore[VX_FEATURE_STORE_SIZE];
extern uint8_t gFeatureStoreCount[2];

// Zeroes the store and both counts, then copies tpl's N[0] and N[1] features (null tpl: empty). A
// record of more than 300 features stores the first 300 in buffer order with counts that fit; a
// record without a feature buffer stores nothing.
void VxSaveFeatureStore(const ST_SubTemplate* tpl);
// Copies all 300 records and the two counts out; nothing when a pointer is null.
void VxGetFeatureStore(ST_Feature* out, uint8_t* counts);
