// The keypoint detector's scale-space build over the library's blur, resampling and difference
// functions: the initial image (an optional doubling, then the level-0 blur), the Gaussian pyramid
// (each level blurred from the one below by VxPyrBlur_32f, which leaves the level below in its
// half-blurred state; octave o+1 starting from level `intervals` of octave o decimated 2:1) and
// the differences of neighbouring levels.
//
// A VxScaleSpace owns every image of a build and keeps them for the next build: a build of the
// same shape writes into the images it already has and allocates nothing, so repeated extractions
// touch no fresh memory. VxReleaseScaleSpace gives everything back.
//
//   VxScaleSpace space{};                      // zero-initialised: empty
//   for (...) VxBuildScaleSpace(frame, rows, cols, &params, &space);
//   VxReleaseScaleSpace(&space);
#pragma once

#include <cstdint>

#include "image/vx_image.h"

inline constexpr int32_t VX_SCALE_MAX_OCTAVES = 8;
inline constexpr int32_t VX_SCALE_MAX_LEVELS = 8;  // intervals + 3

struct VxScaleSpaceParams {
  bool doubled;       // double the frame first (VxUpsample2x_32f)
  uint8_t pyrMode;    // the blur tables' mode: 0, 16 or any other
  int32_t octaves;    // 1 .. VX_SCALE_MAX_OCTAVES
  int32_t intervals;  // levels per octave: intervals + 3, at most VX_SCALE_MAX_LEVELS
};

struct VxScaleSpace {
  int32_t octaves;  // of the last successful build (0: none)
  int32_t levels;
  VxImage* gauss[VX_SCALE_MAX_OCTAVES][VX_SCALE_MAX_LEVELS];    // [octave][level]
  VxImage* dog[VX_SCALE_MAX_OCTAVES][VX_SCALE_MAX_LEVELS - 1];  // level i = gauss i - gauss i+1
  VxImage* frame;                                               // the frame as floats
  VxImage* doubled;                                             // the doubled frame
  VxImage* scratch[VX_SCALE_MAX_OCTAVES];                       // the blur's scratch per octave
};

// Builds the pyramids of the 8-bit frame (rows packed, cols wide) into *space, reusing its images
// where their sizes match. 0; -1 for a null pointer, a side below 1 or parameters out of range;
// -2 when an image cannot be created or a step fails (space->octaves is 0 then; the images stay
// owned by space).
int32_t VxBuildScaleSpace(const uint8_t* frame, int32_t rows, int32_t cols, const VxScaleSpaceParams* params,
                          VxScaleSpace* space);

// Releases every image of space and empties it. Safe on an empty or null space.
void VxReleaseScaleSpace(VxScaleSpace* space);
