#include "match/vx_cross_check.h"

int32_t VxTemplate2TemplateMatch(const ST_SubTemplate*, const ST_VeltEnrollTemplate*, const uint8_t*, int32_t, int32_t,
                                 const ST_CrossCheckInfo*, int16_t*) {
  return -1;
}
ST_SubTemplate* VxSafeAllocTemplateForCopy() { return nullptr; }
int32_t VxInitCrossTemplate(const ST_SubTemplate*, const ST_HMatrix*, int32_t, int32_t, ST_SubTemplate*) { return -1; }
int32_t VxCountValidOverlapPixels(const uint8_t*, int32_t, int32_t, const ST_HMatrix*) { return -1; }
int32_t VxSelectBorderFeatures(ST_SubTemplate*, int32_t, int32_t, const ST_HMatrix*) { return -1; }
float VxCalcRelativeOverlapRatio(const ST_HMatrix*, const ST_HMatrix*, int32_t, int32_t) { return -1.0f; }
ST_SubTemplate* VxCloneSubTemplate(const ST_SubTemplate*) { return nullptr; }
int32_t VxCrossNoop() { return 0; }
