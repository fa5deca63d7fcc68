/*
 * Builds the Gaussian and difference pyramids into the images a VxScaleSpace owns.
 * VxBuildScaleSpace checks the arguments, zeroes the counts and calls Build. Build runs
 * InitialImage (frame to floats, optional 2x upsample, level-0 blur), then blurs each level of
 * each octave from the level below with that octave's scratch image, seeding each later octave by
 * halving level `intervals` of the previous one, and finally subtracts neighbouring levels.
 * FitImage keeps an image whose size and depth already match, so a repeat build of the same shape
 * allocates nothing.
 */
#include "image/vx_scale_space_build.h"

#include <cstring>

#include "image/vx_log.h"
#include "image/vx_resize.h"
#include "image/vx_scale_space.h"

namespace {

// *slot as a DEPTH_32F image of rows x cols: the one it holds when the size matches, else a new
// one. False when it cannot be created.
bool FitImage(VxImage** slot, int32_t rows, int32_t cols) {
  VxImage* image = *slot;
  // A held image that matches in height, width and depth is reused as it stands; only a mismatch
  // or an empty slot reaches the release-and-create path.
  if (image != nullptr && image->height == rows && image->width == cols && image->depth == DEPTH_32F) return true;
  VxReleaseImage(slot);
  const VxSize size{rows, cols};
  *slot = VxCreateImage(&size, DEPTH_32F);
  return *slot != nullptr;
}

// The frame as floats, doubled when asked, blurred for level 0 into gauss[0][0].
bool InitialImage(const uint8_t* frame, int32_t rows, int32_t cols, const VxScaleSpaceParams& params,
                  VxScaleSpace* space) {
  if (!FitImage(&space->frame, rows, cols)) return false;
  const VxRows<float> out(space->frame);
  for (int32_t y = 0; y < rows; ++y) {
    // The row offset is widened to 64 bits so that rows * cols beyond the int32 range still
    // addresses the right row.
    const uint8_t* in = frame + static_cast<int64_t>(y) * cols;
    float* o = out[y];
    for (int32_t x = 0; x < cols; ++x) o[x] = in[x];
  }
  VxImage* base = space->frame;
  if (params.doubled) {
    // The doubled image is 2 rows x 2 cols; an upsample result of 0 counts as failure, and level 0
    // is then blurred from the doubled image instead of the frame.
    if (!FitImage(&space->doubled, 2 * rows, 2 * cols) || VxUpsample2x_32f(base, space->doubled) == 0) return false;
    base = space->doubled;
  }
  return FitImage(&space->gauss[0][0], base->height, base->width) &&
         FitImage(&space->scratch[0], base->height, base->width) &&
         VxPyrBlurScratch_32f(base, space->gauss[0][0], 0, params.pyrMode, space->scratch[0]) != 0;
}

bool Build(const uint8_t* frame, int32_t rows, int32_t cols, const VxScaleSpaceParams& params, VxScaleSpace* space) {
  if (!InitialImage(frame, rows, cols, params, space)) return false;
  const int32_t levels = params.intervals + 3;
  for (int32_t o = 0; o < params.octaves; ++o) {
    VxImage** g = space->gauss[o];
    if (o > 0) {
      // An octave's base is level `intervals` of the octave below, decimated to half of each side
      // (integer division, so 101 x 75 becomes 50 x 37).
      const VxImage* from = space->gauss[o - 1][params.intervals];
      // VxResize_32f signals success with 0, unlike the blur calls, which signal it with non-zero.
      if (!FitImage(&g[0], from->height / 2, from->width / 2) || VxResize_32f(from, g[0]) != 0 ||
          !FitImage(&space->scratch[o], g[0]->height, g[0]->width))
        return false;
    }
    for (int32_t i = 1; i < levels; ++i) {
      // Each level takes the size of the one below it, so every level of an octave shares the size
      // of that octave's level 0.
      if (!FitImage(&g[i], g[i - 1]->height, g[i - 1]->width) ||
          VxPyrBlurScratch_32f(g[i - 1], g[i], static_cast<uint16_t>(i), params.pyrMode, space->scratch[o]) == 0)
        return false;
    }
  }
  for (int32_t o = 0; o < params.octaves; ++o) {
    // For levels = intervals + 3, there are levels - 1 differences per octave.
    for (int32_t i = 0; i < levels - 1; ++i) {
      const VxImage* less = space->gauss[o][i];
      const VxImage* more = space->gauss[o][i + 1];
      if (!FitImage(&space->dog[o][i], less->height, less->width)) return false;
      // The argument order gives dog[i] = gauss[i] - gauss[i+1].
      VxSubImage_32f(more, less, space->dog[o][i]);
    }
  }
  return true;
}

}  // namespace

int32_t VxBuildScaleSpace(const uint8_t* frame, int32_t rows, int32_t cols, const VxScaleSpaceParams* params,
                          VxScaleSpace* space) {
  // intervals + 3 <= VX_SCALE_MAX_LEVELS limits intervals to 1..5.
  if (frame == nullptr || params == nullptr || space == nullptr || rows < 1 || cols < 1 || params->octaves < 1 ||
      params->octaves > VX_SCALE_MAX_OCTAVES || params->intervals < 1 || params->intervals + 3 > VX_SCALE_MAX_LEVELS) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxBuildScaleSpace...input error\n");
    return -1;
  }
  // The counts are zeroed before building, so a failed build leaves them at 0 while the images
  // stay owned.
  space->octaves = 0;
  space->levels = 0;
  if (!Build(frame, rows, cols, *params, space)) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxBuildScaleSpace...step error\n");
    return -2;
  }
  space->octaves = params->octaves;
  space->levels = params->intervals + 3;
  return 0;
}

void VxReleaseScaleSpace(VxScaleSpace* space) {
  if (space == nullptr) return;
  // Every slot is walked, not only those within the last counts, because an earlier, larger build
  // may have left images beyond them.
  for (auto& octave : space->gauss)
    for (VxImage*& image : octave) VxReleaseImage(&image);
  for (auto& octave : space->dog)
    for (VxImage*& image : octave) VxReleaseImage(&image);
  for (VxImage*& image : space->scratch) VxReleaseImage(&image);
  VxReleaseImage(&space->doubled);
  VxReleaseImage(&space->frame);
  space->octaves = 0;
  space->levels = 0;
}
