/*
 * Keeps every quality setting in a single file-local record, g_cfg, and exposes a getter and a
 * setter for each field. All callers share that one instance, so a setter changes what every later
 * reader sees. With the default chip id of 2, the dispatchers route frames to VxImgQuality_Other.
 */
#include "quality/vx_quality_cfg.h"

namespace {

// Defaults: a 96 x 96 frame, with the spa settings at 64 rows, 80 columns, level 5, parameter 20
// and ratio 0.75.
struct QualityCfg {
  uint16_t chipId = 2;
  uint8_t algoMode = 1;
  uint32_t imageCols = 96;
  uint32_t imageRows = 96;
  uint8_t spaEn = 1;
  uint8_t imageStretch = 0;
  uint8_t badPixBitRef = 0;
  uint16_t spaRows = 64;
  uint16_t spaCols = 80;
  uint16_t spaLevel = 5;
  uint16_t spaParam = 20;
  float spaRatio = 0.75f;
};
// The only instance; it starts from the defaults above.
QualityCfg g_cfg;

}  // namespace

uint16_t VxCfgChipId() { return g_cfg.chipId; }
void VxCfgSetChipId(uint16_t chipId) { g_cfg.chipId = chipId; }

uint8_t VxCfgAlgoMode() { return g_cfg.algoMode; }
void VxCfgSetAlgoMode(uint8_t mode) { g_cfg.algoMode = mode; }

uint32_t VxCfgImageCols() { return g_cfg.imageCols; }
uint32_t VxCfgImageRows() { return g_cfg.imageRows; }
// Takes columns before rows and sets both together.
void VxCfgSetImageSize(uint32_t cols, uint32_t rows) {
  g_cfg.imageCols = cols;
  g_cfg.imageRows = rows;
}

uint8_t VxCfgSpaEn() { return g_cfg.spaEn; }
void VxCfgSetSpaEn(uint8_t on) { g_cfg.spaEn = on; }

uint8_t VxCfgImageStretch() { return g_cfg.imageStretch; }
void VxCfgSetImageStretch(uint8_t on) { g_cfg.imageStretch = on; }

uint8_t VxCfgBadPixBitRef() { return g_cfg.badPixBitRef; }
void VxCfgSetBadPixBitRef(uint8_t value) { g_cfg.badPixBitRef = value; }

uint16_t VxCfgSpaRows() { return g_cfg.spaRows; }
uint16_t VxCfgSpaCols() { return g_cfg.spaCols; }
uint16_t VxCfgSpaLevel() { return g_cfg.spaLevel; }
uint16_t VxCfgSpaParam() { return g_cfg.spaParam; }
float VxCfgSpaRatio() { return g_cfg.spaRatio; }
void VxCfgSetSpaRows(uint16_t rows) { g_cfg.spaRows = rows; }
void VxCfgSetSpaCols(uint16_t cols) { g_cfg.spaCols = cols; }
void VxCfgSetSpaLevel(uint16_t level) { g_cfg.spaLevel = level; }
void VxCfgSetSpaParam(uint16_t param) { g_cfg.spaParam = param; }
void VxCfgSetSpaRatio(float ratio) { g_cfg.spaRatio = ratio; }
