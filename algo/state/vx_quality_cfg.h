// Settings that the quality and conditioning steps read.
//
// The values belong to the library's configuration records, which the front end writes through
// its velt_ setters. The quality steps never touch those records directly: they read and
// write each value through the functions below, so the records can move or change shape without
// any change in them. The values live in the settings record gAlgInfor
// (state/vx_alg_infor.h); each function gives its value at load.
#pragma once

#include <cstdint>

// Chip id, 0..16: selects the quality measure's region step and corrections. Default 2.
uint16_t VxCfgChipId();
void VxCfgSetChipId(uint16_t chipId);

// Algorithm mode. Default 1.
uint8_t VxCfgAlgoMode();
void VxCfgSetAlgoMode(uint8_t mode);

// Configured frame size, columns (W) and rows (H). Default 96 x 96.
uint32_t VxCfgImageCols();
uint32_t VxCfgImageRows();
void VxCfgSetImageSize(uint32_t cols, uint32_t rows);

// Spatial smoothing switch (1 = smooth before extraction). Default 1.
uint8_t VxCfgSpaEn();
void VxCfgSetSpaEn(uint8_t on);

// Non-linear stretch switch (1 = stretch before extraction). Default 0.
uint8_t VxCfgImageStretch();
void VxCfgSetImageStretch(uint8_t on);

// Bad-pixel setting: 2 = refill saturated pixels before measuring, 1 = build the bad-pixel map
// during extraction, 0 = neither. Default 0.
uint8_t VxCfgBadPixBitRef();
void VxCfgSetBadPixBitRef(uint8_t value);

// Spatial smoothing parameters: frame size (rows 64, cols 80), window half-width L (5), strength P
// (20) and the gain factor of the histogram stretch that follows (0.75).
uint16_t VxCfgSpaRows();
uint16_t VxCfgSpaCols();
uint16_t VxCfgSpaLevel();
uint16_t VxCfgSpaParam();
float VxCfgSpaRatio();
void VxCfgSetSpaRows(uint16_t rows);
void VxCfgSetSpaCols(uint16_t cols);
void VxCfgSetSpaLevel(uint16_t level);
void VxCfgSetSpaParam(uint16_t param);
void VxCfgSetSpaRatio(float ratio);
