// The library's life cycle: velt_SensorResourceCreate makes the sensor instances and the
// configuration record with their defaults; velt_SensorResourceDestroy frees whatever exists.
#pragma once

#include <cstdint>

// 0, or 255 when an instance cannot be made (error lines name it). A second create replaces every
// instance, so the library is back at its defaults.
int32_t velt_SensorResourceCreate();
// Frees every instance that exists and clears the update flag; safe at any point.
int32_t velt_SensorResourceDestroy();
