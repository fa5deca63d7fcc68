// Sub-templates for tests, built from given keypoints, bit images and masks, or seeded random ones.
//
//   vxtest::ScopedSetting      sets a library setting through its getter/setter pair and puts the
//                              old value back when it goes out of scope:
//                                ScopedSetting cols(VxCfgAltMatcherEn, VxCfgSetAltMatcherEn, 1);
//   vxtest::ScopedImageSize    the configured frame size (columns, rows), restored afterwards.
//   vxtest::SubTemplateRecipe    what a sub-template holds: maxima and minima keypoints, a 0/1 binary
//                              plane and a valid-mask plane (rows x cols of the configured size;
//                              an empty plane means all 0 for the binary image, all valid for the
//                              mask), quality bytes, pose.
//   vxtest::OwnedSubTemplate   an ST_SubTemplate made with VxInitSubTemplate and filled from a
//                              recipe; frees its buffers when it goes. get() gives the record.
//   vxtest::BuildSubTemplate   recipe -> OwnedSubTemplate (fails the test when the library refuses).
//   vxtest::MakeFeature        one keypoint; RandomFeatures: n seeded keypoints inside the frame.
//   vxtest::RandomSubTemplateRecipe  seeded keypoints, binary plane and a mask with a border of
//                              invalid pixels, for the configured frame size.
//   vxtest::UnpackBits         a packed plane (pixel i in bit i % 8 of byte i / 8) as 0/1 bytes.
//
// The configured frame size (state/vx_quality_cfg.h) decides the buffer sizes, so set it (for
// example with ScopedImageSize) before building; planes must then have that many rows and columns.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "state/vx_template.h"
#include "test_support/vx_test.h"

namespace vxtest {

template <class T>
class ScopedSetting {
 public:
  using Getter = T (*)();
  using Setter = void (*)(T);
  ScopedSetting(Getter get, Setter set, T value) : set_(set), saved_(get()) { set(value); }
  ~ScopedSetting() { set_(saved_); }
  ScopedSetting(const ScopedSetting&) = delete;
  ScopedSetting& operator=(const ScopedSetting&) = delete;

 private:
  Setter set_;
  T saved_;
};

class ScopedImageSize {
 public:
  ScopedImageSize(uint32_t cols, uint32_t rows);
  ~ScopedImageSize();
  ScopedImageSize(const ScopedImageSize&) = delete;
  ScopedImageSize& operator=(const ScopedImageSize&) = delete;

 private:
  uint32_t cols_, rows_;
};

struct SubTemplateRecipe {
  std::vector<ST_Feature> maxima;
  std::vector<ST_Feature> minima;
  Plane<uint8_t> binary;  // 0/1 per pixel; empty = all 0
  Plane<uint8_t> mask;    // non-zero = valid; empty = all valid
  uint8_t templateArea = 100;
  uint8_t quality = 80;
  uint8_t condition = 80;
  uint8_t contrast = 50;
  ST_HMatrix refPose = kVxIdentityPose;
};

class OwnedSubTemplate {
 public:
  OwnedSubTemplate();  // an all-zero record without buffers
  ~OwnedSubTemplate();
  OwnedSubTemplate(OwnedSubTemplate&& other) noexcept;
  OwnedSubTemplate& operator=(OwnedSubTemplate&&) = delete;
  OwnedSubTemplate(const OwnedSubTemplate&) = delete;

  ST_SubTemplate* get() { return &record_; }
  const ST_SubTemplate* get() const { return &record_; }
  ST_SubTemplate* operator->() { return &record_; }

 private:
  ST_SubTemplate record_;
};

OwnedSubTemplate BuildSubTemplate(const SubTemplateRecipe& recipe);

ST_Feature MakeFeature(float x, float y, float orientation, const std::vector<uint32_t>& descriptor = {});
std::vector<ST_Feature> RandomFeatures(uint32_t n, uint32_t seed, uint32_t cols, uint32_t rows);
SubTemplateRecipe RandomSubTemplateRecipe(uint32_t seed, uint32_t nMaxima, uint32_t nMinima);

Plane<uint8_t> UnpackBits(const uint8_t* packed, int32_t rows, int32_t cols);

// A seeded random 256-bit descriptor, and one that shares exactly `equal` bits with base (its first
// 256 - equal bits flipped).
inline std::vector<uint32_t> RandomDescriptor(std::mt19937& gen) {
  std::vector<uint32_t> d(8);
  for (auto& w : d) w = static_cast<uint32_t>(gen());
  return d;
}
inline std::vector<uint32_t> WithEqualBits(const std::vector<uint32_t>& base, int equal) {
  std::vector<uint32_t> d = base;
  for (int b = 0; b < 256 - equal; ++b) d[b / 32] ^= 1u << (b % 32);
  return d;
}

}  // namespace vxtest
