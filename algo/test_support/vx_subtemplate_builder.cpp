/*
 * Builds ST_SubTemplate records for tests from recipes, and scopes the frame-size setting those
 * records depend on. BuildSubTemplate reads the configured frame size and lets VxInitSubTemplate
 * set up the buffers. It then copies in the keypoints, the binary plane and the valid mask.
 * OwnedSubTemplate holds the result, and the random helpers are seeded so that one seed always
 * gives the same recipe.
 */
#include "test_support/vx_subtemplate_builder.h"

#include <cstring>
#include <random>

#include "match/vx_sub_template.h"
#include "image/vx_alloc.h"
#include "state/vx_quality_cfg.h"

namespace vxtest {

// The old size is read in the member initializers, before the setter runs.
ScopedImageSize::ScopedImageSize(uint32_t cols, uint32_t rows) : cols_(VxCfgImageCols()), rows_(VxCfgImageRows()) {
  VxCfgSetImageSize(cols, rows);
}
ScopedImageSize::~ScopedImageSize() { VxCfgSetImageSize(cols_, rows_); }

OwnedSubTemplate::OwnedSubTemplate() { std::memset(&record_, 0, sizeof(record_)); }
OwnedSubTemplate::~OwnedSubTemplate() { VxFreeSubTemplate(&record_); }
// The source is zeroed after the byte copy, so only the new owner passes the buffers to
// VxFreeSubTemplate.
OwnedSubTemplate::OwnedSubTemplate(OwnedSubTemplate&& other) noexcept {
  std::memcpy(&record_, &other.record_, sizeof(record_));
  std::memset(&other.record_, 0, sizeof(other.record_));
}

OwnedSubTemplate BuildSubTemplate(const SubTemplateRecipe& recipe) {
  OwnedSubTemplate owned;
  ST_SubTemplate* t = owned.get();
  const int32_t rows = static_cast<int32_t>(VxCfgImageRows());
  const int32_t cols = static_cast<int32_t>(VxCfgImageCols());
  EXPECT_EQ(VxInitSubTemplate(t), 0);
  // Without the bit buffer nothing more is filled, and the caller gets the record as initialised.
  if (t->templateBinDiscr == nullptr) return owned;
  // Maxima fill the front of one buffer and minima follow. N[0] and N[1] hold the counts as bytes,
  // so more than 255 of either is flagged and truncated.
  const size_t n = recipe.maxima.size() + recipe.minima.size();
  EXPECT_LE(recipe.maxima.size(), 255u);
  EXPECT_LE(recipe.minima.size(), 255u);
  t->featBufSize = static_cast<uint32_t>(n * sizeof(ST_Feature));
  t->pTemplateFeature = reinterpret_cast<ST_Feature*>(VxSafeAlloc(static_cast<int32_t>(t->featBufSize)));
  if (t->pTemplateFeature == nullptr) {
    ADD_FAILURE() << "feature buffer refused";
    t->featBufSize = 0;
    return owned;
  }
  if (!recipe.maxima.empty())
    std::memcpy(t->pTemplateFeature, recipe.maxima.data(), recipe.maxima.size() * sizeof(ST_Feature));
  if (!recipe.minima.empty())
    std::memcpy(t->pTemplateFeature + recipe.maxima.size(), recipe.minima.data(),
                recipe.minima.size() * sizeof(ST_Feature));
  t->N[0] = static_cast<uint8_t>(recipe.maxima.size());
  t->N[1] = static_cast<uint8_t>(recipe.minima.size());
  t->listCount = 2;
  t->templateArea = recipe.templateArea;
  t->quality = recipe.quality;
  t->condition = recipe.condition;
  t->contrast = recipe.contrast;
  t->refPose = recipe.refPose;
  const uint32_t pixels = static_cast<uint32_t>(rows * cols);
  // One 64-bit word per 64 pixels, rounded up: a 100-pixel frame needs 2 words.
  t->binWordCount = (pixels + 63) / 64;
  const bool hasBinary = !recipe.binary.data.empty();
  const bool hasMask = !recipe.mask.data.empty();
  // A plane of the wrong size fails the test. The record comes back with its keypoints and quality
  // bytes set but no bits written.
  if (hasBinary && (recipe.binary.rows != rows || recipe.binary.cols != cols)) {
    ADD_FAILURE() << "binary plane is not rows x cols of the configured frame";
    return owned;
  }
  if (hasMask && (recipe.mask.rows != rows || recipe.mask.cols != cols)) {
    ADD_FAILURE() << "mask plane is not rows x cols of the configured frame";
    return owned;
  }
  for (uint32_t i = 0; i < pixels; ++i) {
    // Pixel i sets bit i % 64 of the 8-byte word i / 64. The word goes through memcpy, so the
    // buffer needs no alignment, and it is kept in host byte order.
    if (hasBinary && recipe.binary.data[i] != 0) {
      uint64_t word;
      std::memcpy(&word, t->templateBinDiscr + (i / 64) * 8, 8);
      word |= uint64_t{1} << (i % 64);
      std::memcpy(t->templateBinDiscr + (i / 64) * 8, &word, 8);
    }
    // Valid bits are bit i & 7 of byte i >> 3, the layout UnpackBits reads; with no mask, every
    // pixel is valid.
    if (!hasMask || recipe.mask.data[i] != 0) t->templatePixValid[i >> 3] |= static_cast<uint8_t>(1u << (i & 7u));
  }
  return owned;
}

ST_Feature MakeFeature(float x, float y, float orientation, const std::vector<uint32_t>& descriptor) {
  ST_Feature f{};
  f.x = x;
  f.y = y;
  f.orientation = orientation;
  // Missing descriptor words stay 0, and words past the eighth are ignored.
  for (size_t w = 0; w < 8 && w < descriptor.size(); ++w) f.descriptor[w] = descriptor[w];
  return f;
}

std::vector<ST_Feature> RandomFeatures(uint32_t n, uint32_t seed, uint32_t cols, uint32_t rows) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> xs(0.0f, static_cast<float>(cols) - 1.0f);
  std::uniform_real_distribution<float> ys(0.0f, static_cast<float>(rows) - 1.0f);
  std::uniform_real_distribution<float> angle(-3.14159f, 3.14159f);
  std::vector<ST_Feature> out(n);
  for (auto& f : out) {
    f.x = xs(gen);
    f.y = ys(gen);
    f.orientation = angle(gen);
    for (auto& w : f.descriptor) w = static_cast<uint32_t>(gen());
  }
  return out;
}

// The minima and the binary plane use seed + 1 and seed + 2, so the three streams differ.
SubTemplateRecipe RandomSubTemplateRecipe(uint32_t seed, uint32_t nMaxima, uint32_t nMinima) {
  const auto rows = static_cast<int32_t>(VxCfgImageRows());
  const auto cols = static_cast<int32_t>(VxCfgImageCols());
  SubTemplateRecipe recipe;
  recipe.maxima = RandomFeatures(nMaxima, seed, static_cast<uint32_t>(cols), static_cast<uint32_t>(rows));
  recipe.minima = RandomFeatures(nMinima, seed + 1, static_cast<uint32_t>(cols), static_cast<uint32_t>(rows));
  recipe.binary = RandomPlane<uint8_t>(rows, cols, seed + 2, 0, 1);
  recipe.mask = Plane<uint8_t>(rows, cols, 1);
  // Two-pixel invalid border: in a 64 x 40 frame, the valid area is 60 x 36.
  for (int32_t r = 0; r < rows; ++r)
    for (int32_t c = 0; c < cols; ++c)
      if (r < 2 || c < 2 || r >= rows - 2 || c >= cols - 2) recipe.mask.at(r, c) = 0;
  return recipe;
}

Plane<uint8_t> UnpackBits(const uint8_t* packed, int32_t rows, int32_t cols) {
  Plane<uint8_t> out(rows, cols);
  // Reads ceil(rows * cols / 8) bytes from packed.
  for (size_t i = 0; i < out.data.size(); ++i) out.data[i] = (packed[i >> 3] >> (i & 7u)) & 1u;
  return out;
}

}  // namespace vxtest
