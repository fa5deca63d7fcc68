// Settings that feature extraction and matching read.
//
// The values belong to the library's configuration records, which the front end writes through
// its velt_ setters. Extraction and matching never touch those records: they read and write each
// value through the functions below, so the records can move or change shape without any change
// here. The values live in the front end's settings record gAlgInfor (state/vx_alg_infor.h); each
// function gives its value at load. The chip id, algorithm mode, image size, smoothing, stretch and
// bad-pixel settings are the quality steps' (state/vx_quality_cfg.h) and are read from there.
//
// The VxCfgSet* functions store what they are given; the checking setters of the library's
// feature-extraction interface come after them.
#pragma once

#include <cstdint>

// Scale intervals per octave. Default 3.
int32_t VxCfgIntvls();
void VxCfgSetIntvls(int32_t value);

// Gaussian sigma of the scale space. Default 1.6.
float VxCfgSigma();
void VxCfgSetSigma(float value);

// Keypoint contrast threshold. Default 0.02.
float VxCfgContrThr();
void VxCfgSetContrThr(float value);

// Keypoint curvature threshold. Default 15.
int32_t VxCfgCurvThr();
void VxCfgSetCurvThr(int32_t value);

// FAR level of matching and identification. Default 15.
uint8_t VxCfgFarLevel();
void VxCfgSetFarLevel(uint8_t level);

// Foreign-body attack test of matching. Default 0.
uint8_t VxCfgForeignBodyAttackEn();
void VxCfgSetForeignBodyAttackEn(uint8_t on);

// 1 for square 56 x 56, 52 x 52 and 50 x 50 frames. Default 0.
uint8_t VxCfgSmallSensor();
void VxCfgSetSmallSensor(uint8_t on);

// Most features the extractors keep in both lists together. Default 160; the keypoint extractor
// sets 170 when it works on an enlarged frame.
uint16_t VxCfgMaxFeatureNum();
void VxCfgSetMaxFeatureNum(uint16_t value);

// Multi-area match of identification. Default 0.
uint8_t VxCfgMultiAreaMatch();
void VxCfgSetMultiAreaMatch(uint8_t on);

// Enhanced binarisation of extraction and matching. Default 0.
uint8_t VxCfgBinImageEnhance();
void VxCfgSetBinImageEnhance(uint8_t on);

// Classifier cut-off of matching. Default 0.
uint8_t VxCfgClassifierOn();
void VxCfgSetClassifierOn(uint8_t on);

// Multi-template cross check of identification. Default 0.
uint8_t VxCfgMulTemplateCrossCheckEn();
void VxCfgSetMulTemplateCrossCheckEn(uint8_t on);

// Adjust-match of identification. Default 1.
uint8_t VxCfgAdjustMatch();
void VxCfgSetAdjustMatch(uint8_t on);

// Alternative matcher (general affine poses). Default 0.
uint8_t VxCfgAltMatcherEn();
void VxCfgSetAltMatcherEn(uint8_t on);

// Keypoint extractors: 1 drops keypoints outside the valid bits when the frame's area is below
// 100. Default 0.
uint8_t VxCfgValidPixFilterEn();
void VxCfgSetValidPixFilterEn(uint8_t value);

// Scale-space blur tables of the keypoint extractor; rewritten by every extraction. Default 4.
uint8_t VxCfgPyrMode();
void VxCfgSetPyrMode(uint8_t mode);

// Keypoint extractors: 1 drops keypoints on bad pixels. Default 0.
uint8_t VxCfgBadPixRefEn();
void VxCfgSetBadPixRefEn(uint8_t value);

// Descriptor coding; rewritten by every extraction from its codeMode. Default 0.
uint8_t VxCfgDescrCodeMode();
void VxCfgSetDescrCodeMode(uint8_t mode);

// ---- the feature-extraction interface (no flow of the library calls these) --------------------

inline constexpr uint16_t VX_MAX_FEATURE_NUM_LIMIT = 300;
inline constexpr uint16_t VX_CHIP_ID_LIMIT = 17;  // chip ids are 0..16
inline constexpr uint32_t VX_DEFAULT_FEATURE_NUM = 160;

// The chip id (the quality settings' value).
uint16_t VxGetIcInfo();
// Stores ids below 17; any other is refused with a level-6 message, the id unchanged.
void VxSetIcInfo(uint16_t chipId);
// Stores values up to 300; a larger one is refused with a level-6 message, the value unchanged.
void VxSetMaxFeatureNum(uint16_t value);
uint16_t VxGetMaxFeatureNum();
// Always 160.
uint32_t VxGetDefaultFeatureNum();
// Stores 1 for any non-zero argument, else 0.
void VxSetValidPixFilterEn(uint8_t on);
uint8_t VxGetValidPixFilterEn();
// Stores the argument as it is; the bad-pixel setting of extraction is not touched.
void VxSetBadPixRefEn(uint8_t value);
uint8_t VxGetBadPixRefEn();
