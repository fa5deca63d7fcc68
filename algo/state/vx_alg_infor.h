// The library's one settings record, gAlgInfor.
//
// Extraction, matching and the quality steps read these values through their accessor functions
// (state/vx_quality_cfg.h, state/vx_match_cfg.h); the front end's setters write them. Every
// accessor body lives beside the record (vx_alg_infor.cpp), so the record is the only storage.
// The fields keep their order and their values at load.
#pragma once

#include <cstdint>

struct ST_AlgInfor {
  int32_t intvls;             // 3: scale intervals of the keypoint detector
  int32_t curvThr;            // 15: curvature threshold of the detector
  float sigma;                // 1.6: base blur of the detector
  float contrThr;             // 0.02: contrast threshold of the detector
  uint32_t imageCols;         // 96: image width W
  uint32_t imageRows;         // 96: image height H
  int32_t enrollMaxTplCount;  // 16: sub-templates one enrollment may add
  int32_t algMaxTplCount;     // 48: sub-templates a finger may hold
  uint8_t farLevel;           // 15: match FAR level (index into gFarLevelScoreTable)
  uint8_t algoMode;           // 1: extractor and matcher variant 0..5
  // Update and buffer settings.
  uint8_t improvedFrrEn;            // 0
  uint8_t improvedLevel;            // 0
  uint8_t updateOutsideEn;          // 1: template update requested from outside
  uint8_t updateFarLevel;           // 16: index into the update step table
  uint16_t updateThreshold;         // 0
  uint16_t updateAreaThreshold;     // 16
  uint8_t templateBuffEn;           // 0
  uint8_t templateExtraEn;          // 1
  uint8_t spaEn;                    // 1: spatial smoothing in extraction
  uint8_t foreignBodyAttackEn;      // 0
  uint8_t smallSensor;              // 0: 1 for square 56, 52 and 50 pixel frames
  uint16_t maxFeatureNumSet;        // 160: every value the maximum-feature setter is given
  uint8_t badPixBitRef;             // 0: 0, 1 or 2
  uint8_t multiAreaMatch;           // 0
  uint8_t binImageEnhance;          // 0
  uint8_t nonFingerDetect;          // 0: non-finger detector version
  uint8_t fakeFingerDetect;         // 0: fake-finger mode
  uint8_t imageStretch;             // 0
  uint8_t classifierOn;             // 0
  uint8_t negativeTemplateBuffEn;   // 0
  uint8_t mulTemplateCrossCheckEn;  // 0
  uint8_t adjustMatch;              // 1
  uint8_t altMatcherEn;             // 0: set by VxInitAlgorithm
  int32_t logLevel;                 // 3: copy of the log level last set through velt_SetLogLevel
  uint16_t sensorWord[2];           // 512, 0: the sensor layer's
  uint16_t spaRows;                 // 64
  uint16_t spaCols;                 // 80
  uint16_t spaLevel;                // 5
  uint16_t spaParam;                // 20
  float spaRatio;                   // 0.75
  uint16_t sensorWord2[2];          // 512, 0: the sensor layer's
  uint16_t icInfo;                  // 2: chip id 0..16
  uint16_t maxFeatureNum;           // 160: the extractors' feature cap, at most 300
  uint8_t validPixFilterEn;         // 0
  uint8_t pyrMode;                  // 4
  uint8_t badPixRefEn;              // 0
  uint8_t descrCodeMode;            // 0
};

extern ST_AlgInfor gAlgInfor;

// The values at load, for a caller that needs to start over (tests restore them).
extern const ST_AlgInfor kAlgInforAtLoad;
