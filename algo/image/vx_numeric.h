// Numeric helpers shared by the whole library. The library's results depend on float rounding
// to the last bit, so these are written out exactly and used everywhere the rules apply.
#pragma once

#include <cmath>
#include <cstdint>

// Float to 32-bit integer, truncating toward zero. NaN and values whose truncation does not fit
// give INT32_MIN, as the x86 truncating conversion does (a plain cast is undefined there).
inline int32_t vx_cvtt_i32(float v) {
  if (!(v >= -2147483648.0f && v < 2147483648.0f)) return INT32_MIN;
  return static_cast<int32_t>(v);
}

inline int32_t vx_cvtt_i32(double v) {
  if (!(v > -2147483649.0 && v < 2147483648.0)) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// trunc(v + 0.5), the sum in the argument's own precision. Negative values therefore round
// toward zero (-1.7 gives -1). Not std::lround: 0.49999997f + 0.5f is 1.0f in float.
inline float vx_trunc_add_half(float v) { return std::trunc(v + 0.5f); }
inline double vx_trunc_add_half(double v) { return std::trunc(v + 0.5); }

// Round half away from zero: trunc(v + 0.5) for v >= 0, trunc(v - 0.5) otherwise, in the
// argument's own precision. Not cvRound, which sends halves to even.
inline float vx_rha(float v) { return v >= 0.0f ? std::trunc(v + 0.5f) : std::trunc(v - 0.5f); }
inline double vx_rha(double v) { return v >= 0.0 ? std::trunc(v + 0.5) : std::trunc(v - 0.5); }

// The same, taken to a 32-bit integer by vx_cvtt_i32.
inline int32_t vx_rha_i32(float v) { return vx_cvtt_i32(vx_rha(v)); }
inline int32_t vx_rha_i32(double v) { return vx_cvtt_i32(vx_rha(v)); }

// Wrapping 32-bit arithmetic, computed in unsigned types (signed overflow is undefined).
inline int32_t vx_wrap_add_i32(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t vx_wrap_sub_i32(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
inline int32_t vx_wrap_mul_i32(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}
