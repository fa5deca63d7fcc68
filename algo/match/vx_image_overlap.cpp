/*
 * Counts the image grid points that a pose keeps inside the image and turns the count into a
 * percentage of the configured grid. VxImageOverlapCount walks the grid with accumulated
 * increments, while VxPoseInsideCount recomputes each point and can take four points a step with
 * SSE2. VxImageOverlapShare and VxCalImageOverlap convert counts to integer percentages.
 * VxGetImageOverlap and VxIsGetRequiredImage first match two sub-templates with
 * VxVerifyTwoTemplate and then measure the pose it found.
 */
#include "match/vx_image_overlap.h"

#include "image/vx_log.h"
#include "match/vx_verify_two_template.h"
#include "state/vx_quality_cfg.h"

#if defined(__SSE2__)
#include <emmintrin.h>
// The lane path is compiled only with SSE2; without it, lanes is ignored.
#define VX_OVERLAP_LANES 1
#endif

namespace {

// The configured grid size is taken in 64 bits so the product cannot overflow.
uint64_t GridPoints() { return static_cast<uint64_t>(VxCfgImageCols()) * VxCfgImageRows(); }

}  // namespace

uint64_t VxPoseInsideCount(const float m[6], uint32_t cols, uint32_t rows, bool lanes) {
  const float fc = static_cast<float>(cols), fr = static_cast<float>(rows);
  uint64_t count = 0;
  for (uint32_t y = 0; y < rows; ++y) {
    const float fy = static_cast<float>(y);
    uint32_t x = 0;
#ifdef VX_OVERLAP_LANES
    if (lanes) {
      // The row terms m1·y and m4·y are formed once per row, the same products the scalar loop
      // forms.
      const __m128 m1y = _mm_mul_ps(_mm_set1_ps(m[1]), _mm_set1_ps(fy));
      const __m128 m4y = _mm_mul_ps(_mm_set1_ps(m[4]), _mm_set1_ps(fy));
      const __m128 m0 = _mm_set1_ps(m[0]), m3 = _mm_set1_ps(m[3]), m2 = _mm_set1_ps(m[2]), m5 = _mm_set1_ps(m[5]);
      const __m128 zero = _mm_setzero_ps(), vc = _mm_set1_ps(fc), vr = _mm_set1_ps(fr);
      for (; x + 4 <= cols; x += 4) {
        // Lane i holds x + i, since _mm_set_epi32 lists the lanes from high to low.
        const __m128 fx =
            _mm_cvtepi32_ps(_mm_add_epi32(_mm_set1_epi32(static_cast<int32_t>(x)), _mm_set_epi32(3, 2, 1, 0)));
        const __m128 X = _mm_add_ps(_mm_add_ps(_mm_mul_ps(m0, fx), m1y), m2);
        const __m128 Y = _mm_add_ps(_mm_add_ps(_mm_mul_ps(m3, fx), m4y), m5);
        // Ordered compares are false on NaN, like the scalar ones, so both paths reject the same
        // points.
        const __m128 in = _mm_and_ps(_mm_and_ps(_mm_cmpge_ps(X, zero), _mm_cmplt_ps(X, vc)),
                                     _mm_and_ps(_mm_cmpge_ps(Y, zero), _mm_cmplt_ps(Y, vr)));
        // One mask bit is set per lane inside, so the popcount adds 0 to 4.
        count += static_cast<uint64_t>(__builtin_popcount(static_cast<unsigned>(_mm_movemask_ps(in))));
      }
    }
#else
    (void)lanes;
#endif
    // Finishes the columns the lanes left over (cols mod 4), or the whole row without lanes.
    for (; x < cols; ++x) {
      const float fx = static_cast<float>(x);
      const float X = m[0] * fx + m[1] * fy + m[2];
      const float Y = m[3] * fx + m[4] * fy + m[5];
      if (X >= 0.0f && X < fc && Y >= 0.0f && Y < fr) ++count;
    }
  }
  return count;
}

int32_t VxImageOverlapShare(uint32_t count) {
  const uint64_t grid = GridPoints();
  // The multiply is done in 64 bits; e.g. a 160 x 160 grid is 25600 points, and a count of 19200
  // gives 75.
  return grid == 0 ? 0 : static_cast<int32_t>(static_cast<uint64_t>(count) * 100u / grid);
}

uint32_t VxImageOverlapCount(const ST_HMatrix* pose) {
  const uint32_t cols = VxCfgImageCols(), rows = VxCfgImageRows();
  if (pose == nullptr || cols == 0 || rows == 0) return 0;
  const float* m = pose->m;
  const float fc = static_cast<float>(cols), fr = static_cast<float>(rows);
  uint32_t count = 0;
  // The row start and the in-row position are accumulated, one add per coordinate per point,
  // rather than recomputed.
  float rowX = m[2], rowY = m[5];
  for (uint32_t y = 0; y < rows; ++y) {
    float x1 = rowX, y1 = rowY;
    for (uint32_t x = 0; x < cols; ++x) {
      if (x1 >= 0.0f && x1 < fc && y1 >= 0.0f && y1 < fr) ++count;
      x1 += m[0];
      y1 += m[3];
    }
    rowX += m[1];
    rowY += m[4];
  }
  return count;
}

int32_t VxCalImageOverlap(const ST_HMatrix* pose) {
  if (pose == nullptr || GridPoints() == 0) return 0;
  const int32_t share = VxImageOverlapShare(VxImageOverlapCount(pose));
  VX_LOG(VX_LOG_TRACE, "veltrix-lib:%s..matchArea = %d\n", "VxCalImageOverlap", share);
  return share;
}

int32_t VxGetImageOverlap(const ST_SubTemplate* ref, const ST_SubTemplate* sample) {
  if (ref == nullptr || sample == nullptr) return -1;
  ST_HMatrix pose{};
  const int32_t score = VxVerifyTwoTemplate(sample, ref, &pose, 0, 0);
  // Without a match the pose is not measured and the overlap is 0.
  const int32_t area = score > 0 ? VxCalImageOverlap(&pose) : 0;
  VX_LOG(VX_LOG_INFO, "veltrix-lib:%s..matchNum = %d, matchArea = %d\n", "VxGetImageOverlap", score, area);
  return area;
}

int32_t VxIsGetRequiredImage(const ST_SubTemplate* ref, const ST_SubTemplate* sample, uint8_t threshold) {
  static constexpr const char* kName = "VxIsGetRequiredImage";
  if (ref == nullptr || sample == nullptr) return -1;
  ST_HMatrix pose{};
  const int32_t score = VxVerifyTwoTemplate(sample, ref, &pose, 0, 0);
  // A score below 1 means the frames do not match.
  if (score < 1) {
    VX_LOG(VX_LOG_INFO, "veltrix-lib:%s..mach FAIL! matchNum = %d, ret = 2\n", kName, score);
    return 2;
  }
  const uint32_t count = VxImageOverlapCount(&pose);
  const int32_t area = VxImageOverlapShare(count);
  // Compared in integers without division, and the share is used only for the log; e.g. a grid of
  // 25600 with threshold 75 and count 19200 gives 1920000 >= 1920000, so it returns 0.
  if (static_cast<uint64_t>(count) * 100u >= static_cast<uint64_t>(threshold) * GridPoints()) {
    VX_LOG(VX_LOG_INFO, "veltrix-lib:%s..matchNum = %d, matchArea(= %d) > thr(= %d), ret = 0\n", kName, score, area,
           static_cast<int32_t>(threshold));
    return 0;
  }
  VX_LOG(VX_LOG_INFO, "veltrix-lib:%s..matchNum = %d, matchArea(= %d) < thr(= %d), ret = 1\n", kName, score, area,
         static_cast<int32_t>(threshold));
  return 1;
}
