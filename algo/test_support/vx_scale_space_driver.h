// The keypoint detector's scale-space build, written with the library's blur, resampling and
// difference functions, for the scale-space tests and benchmarks: the initial image (an optional
// doubling, then the level-0 blur in place), the Gaussian pyramid (each level blurred from the one
// below by VxPyrBlur_32f, which leaves the level below in its half-blurred state; octave o+1
// starting from level `intervals` of octave o decimated 2:1) and the differences of neighbouring
// levels. Header-only; it uses the library alone.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "image/vx_image.h"
#include "image/vx_resize.h"
#include "image/vx_scale_space.h"

namespace vxscale {

struct ScaleSpaceParams {
  bool doubled;        // double the frame first (VxUpsample2x_32f)
  uint8_t pyrMode;     // the blur tables' mode: 0, 16 or any other
  int32_t octaves;
  int32_t intervals;   // levels per octave: intervals + 3
};

// Owns its images.
struct ScaleSpace {
  std::vector<std::vector<VxImage*>> gauss;  // [octave][level]
  std::vector<std::vector<VxImage*>> dog;    // [octave][level], level i = gauss i - gauss i+1

  ScaleSpace() = default;
  ScaleSpace(const ScaleSpace&) = delete;
  ScaleSpace& operator=(const ScaleSpace&) = delete;
  ~ScaleSpace() { Clear(); }
  void Clear() {
    for (auto* pyramid : {&gauss, &dog})
      for (auto& octave : *pyramid)
        for (VxImage*& image : octave) VxReleaseImage(&image);
    gauss.clear();
    dog.clear();
  }
};

inline VxImage* NewFloatImage(int32_t rows, int32_t cols) {
  const VxSize size{rows, cols};
  return VxCreateImage(&size, DEPTH_32F);
}

// The 8-bit frame (rows packed, cols wide) as the blurred initial image; null on failure.
inline VxImage* InitialImage(const uint8_t* frame, int32_t rows, int32_t cols, const ScaleSpaceParams& params) {
  VxImage* image = NewFloatImage(rows, cols);
  if (image == nullptr) return nullptr;
  for (int32_t y = 0; y < rows; ++y) {
    auto* out = reinterpret_cast<float*>(image->imageData + static_cast<int64_t>(y) * image->widthStep);
    for (int32_t x = 0; x < cols; ++x) out[x] = frame[static_cast<int64_t>(y) * cols + x];
  }
  if (params.doubled) {
    VxImage* doubled = NewFloatImage(2 * rows, 2 * cols);
    const bool ok = doubled != nullptr && VxUpsample2x_32f(image, doubled) != 0;
    VxReleaseImage(&image);
    if (!ok) {
      VxReleaseImage(&doubled);
      return nullptr;
    }
    image = doubled;
  }
  if (VxPyrBlur_32f(image, image, 0, params.pyrMode) == 0) VxReleaseImage(&image);
  return image;
}

// Builds the pyramids into *space; false (space cleared) when a step fails.
inline bool BuildScaleSpace(const uint8_t* frame, int32_t rows, int32_t cols, const ScaleSpaceParams& params,
                            ScaleSpace* space) {
  space->Clear();
  VxImage* base = InitialImage(frame, rows, cols, params);
  if (base == nullptr) return false;
  const int32_t levels = params.intervals + 3;
  bool ok = true;
  space->gauss.assign(static_cast<size_t>(params.octaves), std::vector<VxImage*>(static_cast<size_t>(levels), nullptr));
  space->dog.assign(static_cast<size_t>(params.octaves), std::vector<VxImage*>(static_cast<size_t>(levels - 1), nullptr));
  for (int32_t o = 0; ok && o < params.octaves; ++o) {
    auto& g = space->gauss[static_cast<size_t>(o)];
    for (int32_t i = 0; ok && i < levels; ++i) {
      VxImage* level = nullptr;
      if (i == 0 && o == 0) {
        level = NewFloatImage(base->height, base->width);
        if (level != nullptr) std::memcpy(level->imageData, base->imageData, static_cast<size_t>(base->imageSize));
      } else if (i == 0) {
        const VxImage* from = space->gauss[static_cast<size_t>(o - 1)][static_cast<size_t>(params.intervals)];
        level = NewFloatImage(from->height / 2, from->width / 2);
        if (level != nullptr && VxResize_32f(from, level) != 0) VxReleaseImage(&level);
      } else {
        VxImage* below = g[static_cast<size_t>(i - 1)];
        level = NewFloatImage(below->height, below->width);
        if (level != nullptr && VxPyrBlur_32f(below, level, static_cast<uint16_t>(i), params.pyrMode) == 0)
          VxReleaseImage(&level);
      }
      g[static_cast<size_t>(i)] = level;
      ok = level != nullptr;
    }
  }
  VxReleaseImage(&base);
  for (int32_t o = 0; ok && o < params.octaves; ++o) {
    for (int32_t i = 0; ok && i < levels - 1; ++i) {
      const VxImage* less = space->gauss[static_cast<size_t>(o)][static_cast<size_t>(i)];
      const VxImage* more = space->gauss[static_cast<size_t>(o)][static_cast<size_t>(i + 1)];
      VxImage* diff = NewFloatImage(less->height, less->width);
      if (diff != nullptr) VxSubImage_32f(more, less, diff);
      space->dog[static_cast<size_t>(o)][static_cast<size_t>(i)] = diff;
      ok = diff != nullptr;
    }
  }
  if (!ok) space->Clear();
  return ok;
}

}  // namespace vxscale
