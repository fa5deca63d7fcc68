// Settings of other subsystems that the net selection reads.
//
// The values belong to the sensor's SPI instance and to the library's configuration record. The
// net code never touches those records: it reads each value through the functions below, which
// the front end and the sensor code point at their records. Until then the values live in plain
// globals with the defaults listed beside each function.
#pragma once

#include <cstdint>

// Chip type of the sensor's SPI instance, 0..16: picks the built-in nets. Default 2.
uint8_t VxNetCfgSpiChipType();
void VxNetCfgSetSpiChipType(uint8_t chipType);

// Configuration byte 79: non-zero picks the second weight set of the side-mounted non-finger
// net. Default 0.
uint8_t VxNetCfgSideNetSet();
void VxNetCfgSetSideNetSet(uint8_t value);

// Configuration byte 81, the fake-finger mode 0..2: 2 installs a fake-finger net. Default 0.
uint8_t VxNetCfgFakeFingerMode();
void VxNetCfgSetFakeFingerMode(uint8_t value);

// The library's second 16-bit copy of the chip id, which the feature perceptron's parameter
// selection reads (written with the chip id and by VxSetNonFingerFeatureChip). Default 0.
uint16_t VxNetCfgFeatureChipId();
void VxNetCfgSetFeatureChipId(uint16_t chipId);

// The module type the feature perceptron's parameter selection reads. Default 0.
uint16_t VxNetCfgModuleType();
void VxNetCfgSetModuleType(uint16_t moduleType);
