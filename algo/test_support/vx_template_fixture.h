// Fixture and helpers for tests of the serialised template and the update-buffer block.
//
//   vxtest::TemplateTest       a FrontTest; Init(cols, rows) makes the library afresh at that frame
//                              size and initialises it, so the five fingers and both update buffers exist.
//   vxtest::FillFinger         fills a finger with seeded random contents: `used` sub-templates
//                              with the given feature count (-1: random 0..40 per slot) and the
//                              other slots stale (no features, image bytes present), a random
//                              order table, carried word and coverage; valid.
//   vxtest::FillSubTemplate    the same for one record (used or stale).
//   vxtest::ExportFinger       VxGetTplData into a buffer of VxGetTplDataSize bytes; empty when
//                              the export fails.
//   vxtest::FingerBytes        a finger's whole state (header fields, every slot's fields and
//                              buffers) as bytes; RestBytes: everything but finger `except`
//                              (the other fingers, the update sample, TempalteBuf, ExtraBuf).
//   vxtest::FingerIsEmpty      count, validity and every slot back to the cleared state, every
//                              image buffer zero.
//   vxtest::Le16 / Le32        little-endian reads from a byte vector.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "state/vx_template.h"
#include "test_support/vx_front_fixture.h"

namespace vxtest {

class TemplateTest : public FrontTest {
 protected:
  void Init(uint8_t cols, uint8_t rows);
};

void FillSubTemplate(ST_SubTemplate* sub, std::mt19937& rng, bool used, int32_t features);
void FillFinger(uint16_t fingerId, uint32_t used, uint32_t seed, int32_t features = -1);
std::vector<uint8_t> ExportFinger(uint16_t fingerId);
std::vector<uint8_t> SubTemplateBytes(const ST_SubTemplate& sub);
std::vector<uint8_t> FingerBytes(uint16_t fingerId);
std::vector<uint8_t> RestBytes(int32_t except);
bool FingerIsEmpty(uint16_t fingerId);

inline uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint32_t>(b.at(at)) | (static_cast<uint32_t>(b.at(at + 1)) << 8) |
         (static_cast<uint32_t>(b.at(at + 2)) << 16) | (static_cast<uint32_t>(b.at(at + 3)) << 24);
}
inline uint16_t Le16(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint16_t>(b.at(at) | (b.at(at + 1) << 8));
}

}  // namespace vxtest
