// The extraction and identification calls of the front end's entry points go through one table,
// so that the entries' tests can script them (front/vx_front_test_hooks.h). The table always
// holds the library's own functions outside those tests.
#pragma once

#include <cstdint>

#include "state/vx_template.h"
#include "quality/vx_quality.h"

struct VxFrontMatcherCalls {
  int32_t (*getTemplate)(uint8_t* image, ST_SubTemplate* tpl, const FpSensorImageInfo* info);
  int32_t (*verifyByTemplate)(const ST_SubTemplate* sample, uint16_t* fingerId, uint16_t* updateAllowed,
                              ST_HMatrix* pose, uint8_t altArg);
  // The abnormal-frame test of identification (non-zero: abnormal).
  int32_t (*calcVerticalDeviation)(const uint8_t* image, uint32_t rows, uint32_t cols) = nullptr;
};

// The table in force: VxGetTemplate, VxVerifyByTemplate and VxCalcVerticalDeviation.
const VxFrontMatcherCalls& VxFrontMatcher();
