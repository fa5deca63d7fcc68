#include "match/vx_pose.h"

#include <cassert>
#include <cmath>

#include "image/vx_numeric.h"
#include "state/vx_match_cfg.h"
#include "state/vx_quality_cfg.h"

namespace {

constexpr float kPi = 3.14159265358979f;
constexpr float kTwoPi = 6.28318530717959f;

}  // namespace

void VxComposeHMatrix(ST_HMatrix* out, const ST_HMatrix* first, const ST_HMatrix* second) {
  if (out == nullptr || first == nullptr || second == nullptr) return;
  assert(out != first && out != second && "VxComposeHMatrix writes element by element");
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) {
      float sum = 0.0f;
      for (int k = 0; k < 3; ++k) sum += second->m[r * 3 + k] * first->m[k * 3 + c];
      out->m[r * 3 + c] = sum;
    }
  }
  float angle = first->angle + second->angle;
  if (angle > kPi) {
    angle -= kTwoPi;
  } else if (angle <= -kPi) {
    angle += kTwoPi;
  }
  out->angle = angle;
}

void VxInverseHMatrix(ST_HMatrix* out, const ST_HMatrix* in) {
  if (out == nullptr || in == nullptr) return;
  assert(out != in && "VxInverseHMatrix writes element by element");
  const float a = in->m[0], b = in->m[1], tx = in->m[2];
  const float d = in->m[3], e = in->m[4], ty = in->m[5];
  if (VxCfgAltMatcherEn() == 1) {
    const float det = a * e - b * d;
    if (std::fabs(static_cast<double>(det)) < 1e-6) {
      for (int i = 0; i < 6; ++i) out->m[i] = in->m[i];
    } else {
      const float k = 1.0f / det;
      out->m[0] = e * k;
      out->m[1] = -b * k;
      out->m[2] = (b * ty - tx * e) * k;
      out->m[3] = -d * k;
      out->m[4] = a * k;
      out->m[5] = (d * tx - ty * a) * k;
    }
  } else {
    out->m[0] = a;
    out->m[1] = -b;
    out->m[2] = b * ty - tx * e;
    out->m[3] = -d;
    out->m[4] = e;
    out->m[5] = d * tx - a * ty;
  }
  out->m[6] = in->m[6];
  out->m[7] = in->m[7];
  out->m[8] = in->m[8];
  out->angle = -in->angle;
}

int32_t VxCountTemplateArea(const ST_SubTemplate* t) {
  if (t == nullptr || t->templatePixValid == nullptr) return 0;
  const uint32_t rows = VxCfgImageRows();
  const uint32_t cols = VxCfgImageCols();
  if (rows < 1) return 0;
  int32_t count = 0;
  for (uint32_t r = 0; r < rows; ++r)
    for (uint32_t c = 0; c < cols; ++c) count += VxMaskBit(t->templatePixValid, r * cols + c) ? 1 : 0;
  return count;
}

void VxAccumulateOverlap(const ST_SubTemplate* a, const ST_SubTemplate* b, const ST_HMatrix* pose, uint8_t* map,
                         uint32_t* newCount, uint32_t* overlapCount) {
  if (a == nullptr || b == nullptr || pose == nullptr || map == nullptr) return;
  if (overlapCount != nullptr) *overlapCount = 0;
  const int32_t rows = static_cast<int32_t>(VxCfgImageRows());
  const int32_t cols = static_cast<int32_t>(VxCfgImageCols());
  if (rows < 1 || a->templatePixValid == nullptr || b->templatePixValid == nullptr) return;
  const float* m = pose->m;
  for (int32_t y = 0; y < rows; ++y) {
    for (int32_t x = 0; x < cols; ++x) {
      const float fx = static_cast<float>(x), fy = static_cast<float>(y);
      const int32_t xt = static_cast<int16_t>(vx_cvtt_i32(vx_trunc_add_half(fy * m[1] + fx * m[0] + m[2])));
      if (xt < 0 || xt >= cols) continue;
      const int32_t yt = vx_cvtt_i32(vx_trunc_add_half(fx * m[3] + fy * m[4] + m[5]));
      if (yt < 0 || yt >= rows) continue;
      const uint32_t src = static_cast<uint32_t>(y * cols + x);
      const uint32_t dst = static_cast<uint32_t>(yt * cols + xt);
      if (!VxMaskBit(b->templatePixValid, src) || !VxMaskBit(a->templatePixValid, dst)) continue;
      if (map[src] == 0 && newCount != nullptr) ++*newCount;
      map[src] = 1;
      if (overlapCount != nullptr) ++*overlapCount;
    }
  }
}
