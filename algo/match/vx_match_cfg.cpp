#include "match/vx_match_cfg.h"

namespace {

struct MatchCfg {
  uint8_t binImageEnhance = 0;
};
MatchCfg g_match;

}  // namespace

uint8_t VxCfgBinImageEnhance() { return g_match.binImageEnhance; }
void VxCfgSetBinImageEnhance(uint8_t on) { g_match.binImageEnhance = on; }
