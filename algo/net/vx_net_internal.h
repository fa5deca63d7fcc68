// Helpers shared by the engine's sources (not part of the interface).
#pragma once

#include <algorithm>
#include <cstdint>

#include "image/vx_log.h"
#include "net/vx_net.h"

// A failing step of a block or a net: "<who>[line]...<op>(),ret = <code>;".
#define VX_NET_FAIL(who, op, code) \
  VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s[%05d]..." #op "(),ret = %d;\n", (who), __LINE__, (code))

// A shape pass called with null arguments.
#define VX_NET_BAD_ARGS(who) \
  VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s[%05d]...input is erorr,ret = %d;\n\n", (who), __LINE__, -1)

namespace vxnet {

inline int64_t Count(const ST_CnnLayInOut& t) { return static_cast<int64_t>(t.width) * t.height * t.channels; }

// Byte figures are reported in 32 bits; absurd shapes saturate (and then fail to allocate).
inline int32_t Bytes32(int64_t bytes) { return static_cast<int32_t>(std::clamp<int64_t>(bytes, 0, INT32_MAX)); }

inline int32_t TensorBytes(const ST_CnnLayInOut& t) {
  return (t.width < 1 || t.height < 1 || t.channels < 1) ? 0 : Bytes32(Count(t) * 4);
}

inline ST_CnnLayInOut Shape(int32_t w, int32_t h, int32_t c) {
  return ST_CnnLayInOut{static_cast<int16_t>(w), static_cast<int16_t>(h), static_cast<int16_t>(c), -1, 0, nullptr};
}

// Frees a record's block when it has one (a no-op otherwise), in stack order by the caller.
inline void Release(ST_CnnLayInOut* t) {
  if (t->data != nullptr) Vx_Free_ST_CnnLayInOut(t);
}

}  // namespace vxnet
