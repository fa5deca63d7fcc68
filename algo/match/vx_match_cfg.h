// Settings of feature extraction and matching, each through a getter and a setter, so the
// library's records can change shape without any change in the steps that read them.
#pragma once

#include <cstdint>

// Enhanced binarisation switch (1 = on); also decides the grey that masked-out pixels take
// before extraction. Default 0.
uint8_t VxCfgBinImageEnhance();
void VxCfgSetBinImageEnhance(uint8_t on);
