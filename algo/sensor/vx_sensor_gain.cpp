/*
 * Drives the gain registers of chip type 7 and flattens a frame's per-pixel response against a
 * stored base. The register functions send five-byte set or query frames, or read a 14-byte block
 * whose bytes 4 .. 13 hold agc1 .. agc4, dac1, dac2 and regDac_Offset. SetFactordValue stores the
 * factory gain record, Set_factord_value turns its codes into factors in var_base, and GetAGCState
 * reads the live codes into g_vxAgcState. App_Velt_Base_Process moves a big-endian frame into
 * data_origin, Get_hglass_image rescales it using data_base and both gain sets, and the result is
 * written back to the frame.
 */
#include "sensor/vx_sensor_gain.h"

#include <cmath>
#include <cstring>

#include "image/vx_alloc.h"
#include "image/vx_log.h"
#include "image/vx_numeric.h"
#include "state/vx_sensor.h"
#include "state/vx_sensor_proto.h"

using namespace vxsensor;

// The factory record of seven values from SetFactordValue, used by Set_factord_value,
// velt_AgcStepDown and Get_hglass_image.
VxFactoryGain g_vxFactoryGain = {};
// Factors derived from g_vxFactoryGain, recomputed by Set_factord_value before each use.
VxGainFactors var_base = {};
// The last codes read from the sensor; a failed read leaves them as they were.
VxAgcState g_vxAgcState = {};
// The working frame of Get_hglass_image, filled by u8_to_u16 and rewritten in place.
uint16_t data_origin[kHglassMaxSamples] = {};
int16_t data_base[kHglassMaxSamples] = {};

namespace {

// Stage gains x 10, indexed by code: stage-1 code 3 is 5.5 and stage-2 code 2 is 4.5; stages 3 and
// 4 are plain factors.
constexpr int32_t kStage1x10[] = {10, 25, 40, 55, 69, 79, 110, 137};
constexpr int32_t kStage2x10[] = {10, 20, 45, 105};
constexpr int32_t kStage34[] = {1, 2, 4, 8};
// The first of eight consecutive registers: agc1 .. agc4, then the high and low bytes of dac1 and
// dac2.
constexpr uint8_t kRegAgc1 = 0x03;
constexpr uint32_t kGainBlockLen = 14;
// Gather time of 1: it multiplies mv and the factory DAC term without changing them.
constexpr float kGatherTime = 1.0f;

// A gain code indexes its table; a code beyond it reads the last entry.
template <size_t N>
int32_t Entry(const int32_t (&table)[N], int32_t code) {
  // Entry(kStage2x10, -1) is 10 and Entry(kStage2x10, 9) is 105.
  if (code < 0) code = 0;
  return table[static_cast<size_t>(code) < N ? code : N - 1];
}

bool Chip7() { return g_vxSpiObj->chipType == 7; }

int32_t SetReg(uint8_t reg, uint8_t val) {
  // The frame holds the opcode, its complement, the register, the value and a pad byte.
  const uint8_t f[5] = {kOpSet, Complement(kOpSet), reg, val, 0};
  // Without a write hook nothing is sent, and 0 is returned.
  return g_vxHookSpiWrite != nullptr ? g_vxHookSpiWrite(f, 5) : 0;
}

bool HaveReadHook() {
  if (g_vxHookSpiWriteRead != nullptr) return true;
  VX_LOG(VX_LOG_ERROR, "veltrix-lib:wb_csv_info read failed!!!\n");
  return false;
}

// The 14-byte block read into reply (the hook exists): 0 success, else the hook's result.
int32_t ReadGainBlock(uint8_t* reply) {
  std::memset(reply, 0, kGainBlockLen);
  reply[0] = kOpQuery;
  reply[1] = Complement(kOpQuery);
  reply[2] = kRegAgc1;
  // The same buffer is sent and receives the answer, with the register bytes from offset 4 on.
  const int32_t r = g_vxHookSpiWriteRead(reply, reply, kGainBlockLen);
  if (r == 0) VX_LOG(VX_LOG_DETAIL, "veltrix-lib:wb_csv_info read value = %d\n", reply[4]);
  return r;
}

uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

int32_t Pixels() { return g_vxSpiObj->sensor_cols * g_vxSpiObj->sensor_rows; }

}  // namespace

int32_t velt_fp_sensor_read_wb_csv_info(uint8_t* out) {
  // Returns -1 off chip type 7 or without out, 0 without the read hook, the hook's nonzero result
  // on failure, and otherwise 10 after copying bytes 4 .. 13.
  if (!Chip7() || out == nullptr) return -1;
  if (!HaveReadHook()) return 0;
  uint8_t reply[kGainBlockLen];
  const int32_t r = ReadGainBlock(reply);
  if (r != 0) return r;
  std::memcpy(out, reply + 4, 10);
  return 10;
}

int32_t velt_fp_sensor_fix_mode_set_value(uint8_t agc1, uint8_t agc2, uint8_t agc3, uint8_t agc4, uint16_t dac1,
                                          uint16_t dac2) {
  if (!Chip7()) return -1;
  const uint8_t v[8] = {agc1,
                        agc2,
                        agc3,
                        agc4,
                        static_cast<uint8_t>(dac1 >> 8),
                        static_cast<uint8_t>(dac1),
                        static_cast<uint8_t>(dac2 >> 8),
                        static_cast<uint8_t>(dac2)};
  int32_t r = 0;
  // Registers 0x03 .. 0x0A are written with each DAC's high byte first; the returned value is that
  // of the last write.
  for (uint8_t i = 0; i < 8; ++i) r = SetReg(static_cast<uint8_t>(kRegAgc1 + i), v[i]);
  VX_LOG(VX_LOG_INFO, "veltrix-lib:fix_mode_set_value %d %d %d %d %d %d %d %d\n", v[0], v[1], v[2], v[3], v[4], v[5],
         v[6], v[7]);
  return r;
}

void velt_fp_sensor_get_Value() {
  if (!Chip7()) return;
  static const char* const kNames[8] = {"0", "1", "2", "3", "4H", "4L", "5H", "5L"};
  for (uint8_t i = 0; i < 8; ++i) {
    uint8_t f[5] = {kOpQuery, Complement(kOpQuery), static_cast<uint8_t>(kRegAgc1 + i), 0, 0};
    if (g_vxHookSpiWriteRead != nullptr) g_vxHookSpiWriteRead(f, f, 5);
    VX_LOG(VX_LOG_INFO, "veltrix-lib:get_Value %s = %d\n", kNames[i], f[kQueryAnswerAt]);
  }
}

int32_t velt_fp_sensor_set_fix_agc_reg(uint8_t v) {
  if (!Chip7()) return -1;
  return SetReg(kRegFixedGain, v);
}

void SetFactordValue(const int32_t* v) {
  if (v == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:velt_6236 SetFactordValue null record\n");
    return;
  }
  // v must hold seven values, which are copied into the record in its declaration order.
  g_vxFactoryGain = {v[0], v[1], v[2], v[3], v[4], v[5], v[6]};
  VX_LOG(VX_LOG_INFO, "veltrix-lib:velt_6236 SetFactordValue success! %d  %d  %d  %d %d  %d %d\n\n", v[0], v[1], v[2],
         v[3], v[4], v[5], v[6]);
}

void Set_factord_value() {
  const VxFactoryGain& g = g_vxFactoryGain;
  // For example, codes 3, 2, 3, 0 give factors 5.5, 4.5, 8 and 1.
  var_base.fa1 = static_cast<float>(Entry(kStage1x10, g.agc1)) / 10.0f;
  var_base.fa2 = static_cast<float>(Entry(kStage2x10, g.agc2)) / 10.0f;
  var_base.fa3 = static_cast<float>(Entry(kStage34, g.agc3));
  var_base.fa4 = static_cast<float>(Entry(kStage34, g.agc4));
  var_base.dac1 = static_cast<float>(g.dac1);
  var_base.dac2 = static_cast<float>(g.dac2);
  var_base.mv = static_cast<float>(g.mv);
}

void velt_AgcStepDown(uint8_t steps) {
  Set_factord_value();
  const VxFactoryGain& g = g_vxFactoryGain;
  int32_t agc2 = g.agc2, agc3 = g.agc3, agc4 = g.agc4;
  // Each step lowers agc4 until it is 0, then agc3, then agc2. agc1, the DACs and the factory
  // record itself never change. Example: agc2 2, agc3 1, agc4 1 with three steps give 1, 0, 0, and
  // steps past all zeros do nothing.
  for (uint8_t s = 0; s < steps; ++s) {
    if (agc4 >= 1)
      --agc4;
    else if (agc3 >= 1)
      --agc3;
    else if (agc2 >= 1)
      --agc2;
  }
  VX_LOG(VX_LOG_INFO, "veltrix-lib:velt_AgcStepDown agc %d %d %d %d dac %d %d\n", g.agc1, agc2, agc3, agc4, g.dac1,
         g.dac2);
  // The lowered codes are written, then each register is read back into the log.
  velt_fp_sensor_fix_mode_set_value(static_cast<uint8_t>(g.agc1), static_cast<uint8_t>(agc2),
                                    static_cast<uint8_t>(agc3), static_cast<uint8_t>(agc4),
                                    static_cast<uint16_t>(g.dac1), static_cast<uint16_t>(g.dac2));
  velt_fp_sensor_get_Value();
}

void Fix_agc_switch(uint8_t enable, uint8_t steps) {
  VX_LOG(VX_LOG_DETAIL, "veltrix-lib:Fix_agc_switch enter, enable = %d\n", enable);
  // Enable 0 only clears the fixed-gain register; any other value also steps the gain down.
  if (Chip7()) SetReg(kRegFixedGain, enable);
  if (enable == 0) return;
  velt_AgcStepDown(steps);
}

void GetAGCState(uint16_t* regDac_Offset) {
  if (!Chip7() || !HaveReadHook()) return;
  uint8_t reply[kGainBlockLen];
  // On a failed read, the state and *regDac_Offset are left unchanged.
  if (ReadGainBlock(reply) != 0) return;
  g_vxAgcState.agc1 = reply[4];
  g_vxAgcState.agc2 = reply[5];
  g_vxAgcState.agc3 = reply[6];
  g_vxAgcState.agc4 = reply[7];
  // The DACs and the offset are big-endian byte pairs.
  g_vxAgcState.dac1 = Be16(reply + 8);
  g_vxAgcState.dac2 = Be16(reply + 10);
  g_vxAgcState.regDac_Offset = Be16(reply + 12);
  if (regDac_Offset != nullptr) *regDac_Offset = g_vxAgcState.regDac_Offset;
  VX_LOG(VX_LOG_DETAIL, "veltrix-lib:GetAGCState regDac_Offset = %d\n", g_vxAgcState.regDac_Offset);
}

int32_t velt_set_hglass_base(const uint8_t* src) {
  const int32_t n = Pixels();
  if (src == nullptr || n > kHglassMaxSamples) return -1;
  // Copies 2 x cols x rows bytes in native order, unlike data_origin, which is filled from
  // big-endian pairs.
  std::memcpy(data_base, src, static_cast<size_t>(2 * n));
  return 0;
}

int32_t u8_to_u16(const uint8_t* src, int32_t count) {
  if (src == nullptr || count < 0 || count > kHglassMaxSamples) return -1;
  // Bytes 0x01, 0x02 give 258.
  for (int32_t i = 0; i < count; ++i) data_origin[i] = Be16(src + 2 * i);
  VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s...finish\n", "u8_to_u16");
  return 0;
}

int32_t u16_to_u8(uint8_t* dst, int32_t count) {
  if (dst == nullptr || count < 0 || count > kHglassMaxSamples) return -1;
  for (int32_t i = 0; i < count; ++i) {
    dst[2 * i] = static_cast<uint8_t>(data_origin[i] >> 8);
    dst[2 * i + 1] = static_cast<uint8_t>(data_origin[i]);
  }
  VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s...finish\n", "u16_to_u8");
  return 0;
}

void App_Velt_Base_Process(uint8_t* frame) {
  const int32_t n = Pixels();
  VX_LOG(VX_LOG_DETAIL, "veltrix-lib:App_Velt_Base_Process u8_to_u16\n");
  // The frame is converted in, rescaled and converted back in place; a pixel count above
  // kHglassMaxSamples leaves it untouched.
  if (u8_to_u16(frame, n) != 0) return;
  VX_LOG(VX_LOG_DETAIL, "veltrix-lib:App_Velt_Base_Process Get_hglass_image\n");
  Get_hglass_image();
  VX_LOG(VX_LOG_DETAIL, "veltrix-lib:App_Velt_Base_Process u16_to_u8\n");
  u16_to_u8(frame, n);
}

uint16_t VxHglassLevel(float s) {
  if (s < 0.0f) return 0;
  // Values between 4092 and 4095 are not clamped and pass to vx_cvtt_i32 like any other in range.
  if (s > 4092.0f) return 4095;
  return static_cast<uint16_t>(vx_cvtt_i32(s));
}

float velt_ceilf_tol(float x) {
  // An x of 0 or below is truncated, which rounds it up. A positive x goes to the next whole
  // number unless its fraction is under 0.00001: 2.3 gives 3 and 2.000001 gives 2.
  if (x <= 0.0f) return std::trunc(x);
  const float whole = std::trunc(x);
  const float frac = x - whole;
  return (frac > -0.00001f && frac < 0.00001f) ? whole : whole + 1.0f;
}

// A positive x comes back as x + 0.5 with no rounding, so 2.3 gives 2.8. Other values go through
// velt_ceilf_tol(x - 0.5): -2.3 gives -2 and -2.7 gives -3.
float velt_roundf_base(float x) { return x > 0.0f ? x + 0.5f : velt_ceilf_tol(x - 0.5f); }

void Get_hglass_image() {
  const int32_t n = Pixels();
  if (n <= 0 || n > kHglassMaxSamples) return;
  float* vcx = reinterpret_cast<float*>(VxSafeAlloc(n * 4));
  float* vcxR = reinterpret_cast<float*>(VxSafeAlloc(n * 4));
  float* vcxNew = reinterpret_cast<float*>(VxSafeAlloc(n * 4));
  auto release = [&] {
    VxSafeFree(reinterpret_cast<uint8_t*>(vcx));
    VxSafeFree(reinterpret_cast<uint8_t*>(vcxR));
    VxSafeFree(reinterpret_cast<uint8_t*>(vcxNew));
  };
  // release runs on every exit, so the three buffers never outlive the call.
  if (vcx == nullptr || vcxR == nullptr || vcxNew == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:memory VxAlloc error!\n");
    release();
    return;
  }
  Set_factord_value();
  const float mv = var_base.mv, fa2 = var_base.fa2, fa3 = var_base.fa3;
  uint16_t offset = 0;
  // When the read fails, offset stays 0 and st keeps its previous codes.
  GetAGCState(&offset);
  const VxAgcState& st = g_vxAgcState;
  VX_LOG(VX_LOG_DETAIL, "veltrix-lib:Get_hglass_image agc2 = %d, agc3 = %d, dac1 = %d, dac2 = %d\n", st.agc2, st.agc3,
         st.dac1, st.dac2);
  // With imageBit 0 the samples are divided by 40 first, so 4000 becomes 100.
  if (g_vxSpiObj->imageBit == 0)
    for (int32_t i = 0; i < n; ++i) data_origin[i] = static_cast<uint16_t>(vx_cvtt_i32(data_origin[i] / 40.0));

  const float fd1n = (var_base.dac1 - 512.0f) * 0.95f * kGatherTime;
  // The base is referred back through the factory gain: (base - mv) / (fa3 x fa2), less the
  // factory DAC-1 term (dac1 - 512) x 0.95. Table entries are at least 1, so the gain product is
  // never 0.
  for (int32_t i = 0; i < n; ++i) vcx[i] = (static_cast<float>(data_base[i]) - mv * kGatherTime) / (fa3 * fa2) - fd1n;
  // vcx[0] divides every ratio, so a zero first value stops the call with data_origin unrescaled
  // (though already divided by 40 when imageBit is 0).
  if (vcx[0] == 0.0f) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:data_VCX[0] == 0\n");
    release();
    return;
  }
  // vcxR is each pixel's base relative to pixel 0, which is 1 for pixel 0 itself.
  for (int32_t i = 0; i < n; ++i) vcxR[i] = vcx[i] / vcx[0];
  VX_LOG(VX_LOG_DETAIL, "veltrix-lib:Get_hglass_image mv = %d, gather = %d, fa2 x10 = %d, fa3 = %d, fd1_n x100 = %d\n",
         vx_cvtt_i32(mv), vx_cvtt_i32(kGatherTime), vx_cvtt_i32(fa2 * 10.0f), vx_cvtt_i32(fa3),
         vx_cvtt_i32(fd1n * 100.0f));

  const float fd1 = (static_cast<float>(st.dac1) - 512.0f) * 0.95f;
  const float fd2 = (static_cast<float>(st.dac2) - 512.0f) * 0.99f;
  const float g2 = static_cast<float>(Entry(kStage2x10, st.agc2)) / 10.0f;
  const float g3 = static_cast<float>(Entry(kStage34, st.agc3));
  float lo = 10240.0f, hi = -10240.0f;
  for (int32_t i = 0; i < n; ++i) {
    // Zero samples and zero ratios become 0 and are left out of the range.
    if (data_origin[i] == 0 || vcxR[i] == 0.0f) {
      vcxNew[i] = 0.0f;
      continue;
    }
    // With the live codes and DACs, the sample is referred back, divided by its base ratio and
    // taken forward through the same gain. A pixel whose base ratio is 2 therefore comes out with
    // half its input-referred level.
    const float v = (static_cast<float>(data_origin[i]) - mv - fd2) / (g2 * g3) - fd1;
    vcx[i] = v;
    const float t = (fd1 + v / vcxR[i]) * g2 * g3;
    vcxNew[i] = velt_roundf_base(t) + fd2 + mv;
    if (vcxNew[i] > hi) hi = vcxNew[i];
    if (vcxNew[i] < lo) lo = vcxNew[i];
  }
  // With no sample included, hi stays at -10240, below lo, and the frame is zeroed; all-equal
  // values are zeroed the same way.
  if (hi <= lo) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:Get_hglass_image no range (max <= min)\n");
    std::memset(data_origin, 0, static_cast<size_t>(n) * sizeof data_origin[0]);
  } else {
    // The top of the range maps to 1024 x 0.95 x 4 = 3891.2. An excluded sample's 0 maps to (0 -
    // lo) x scale x 3.8, which clamps to 0 when lo is positive.
    const float scale = 1024.0f / (hi - lo);
    for (int32_t i = 0; i < n; ++i) data_origin[i] = VxHglassLevel((vcxNew[i] - lo) * scale * 0.95f * 4.0f);
  }
  const int32_t last = n - 1;
  VX_LOG(VX_LOG_TRACE, "veltrix-lib:Get_hglass_image origin %d %d %d .. %d\n", data_origin[0],
         data_origin[n > 1 ? 1 : 0], data_origin[n > 2 ? 2 : 0], data_origin[last]);
  release();
}
