// Small image measures of the front end, over the settings' image size W x H where they take no
// size of their own.
#pragma once

#include <cstdint>

// Percentage (integer division) of the W x H pixels with a value in 11..243; 0xFFFFFFFF for a
// null image, 0 when W x H is 0.
uint32_t VxGetValidPixelRate(const uint8_t* image);
// Share, in integer percent, of the pixels (x, y) of a rows x cols image whose position mapped by
// the 3 x 3 matrix H (row-major, first six entries used), rounded as trunc(v + 0.5), stays inside
// the image. 0 for a null H or an empty image.
uint32_t VxCalcOverlapRate(uint16_t rows, uint16_t cols, const float* H);
// The same share without rounding, as a fraction; -1.0 for a null H, 0 for an empty image.
float VxCalcOverlapRatio(const float* H, uint16_t rows, uint16_t cols);
