#include "image/vx_log_filter.h"

#include <cstring>

#include "image/vx_log.h"

void VxBorderExtention(const uint16_t* src, int32_t rows, int32_t cols, int32_t padRows, int32_t padCols,
                       uint16_t* dst) {
  VX_LOG(VX_LOG_TRACE, "veltrix-lib:%s...enter\n", __func__);
  // The mirror reads only image cells while each margin is at most as wide as the plane.
  if (src == nullptr || dst == nullptr || rows < 1 || cols < 1 || padRows < 0 || padCols < 0 || padRows > rows ||
      padCols > cols) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:[%s]...input error\n", __func__);
    return;
  }
  const int64_t w = static_cast<int64_t>(cols) + 2 * static_cast<int64_t>(padCols);
  auto row = [&](int64_t y) { return dst + y * w; };
  for (int32_t y = 0; y < rows; ++y)
    std::memcpy(row(padRows + y) + padCols, src + static_cast<int64_t>(y) * cols, sizeof(uint16_t) * cols);
  for (int32_t i = 0; i < padRows; ++i) {
    std::memcpy(row(padRows - 1 - i), row(padRows + i), sizeof(uint16_t) * w);
    std::memcpy(row(static_cast<int64_t>(padRows) + rows + i), row(static_cast<int64_t>(padRows) + rows - 1 - i),
                sizeof(uint16_t) * w);
  }
  const int64_t allRows = static_cast<int64_t>(rows) + 2 * static_cast<int64_t>(padRows);
  for (int64_t y = 0; y < allRows; ++y) {
    uint16_t* r = row(y);
    for (int32_t j = 0; j < padCols; ++j) {
      r[padCols - 1 - j] = r[padCols + j];
      r[static_cast<int64_t>(padCols) + cols + j] = r[static_cast<int64_t>(padCols) + cols - 1 - j];
    }
  }
  VX_LOG(VX_LOG_TRACE, "veltrix-lib:%s...leave\n", __func__);
}
