// Chip type 7: the analogue gain stages and offset DACs, the factory gain record, the step-down
// of the gain, and the base-image correction that normalises a frame taken at the chip's current
// gain against a base frame taken at the factory gain.
//
// Register frames (spiWrite unless stated): 11 EE 02 e 00 the fixed-gain switch; 11 EE r v 00 for
// r = 03 agc1, 04 agc2, 05 agc3, 06 agc4, 07/08 dac1 high/low, 09/0A dac2 high/low; 10 EF r 00 00
// (write-read, 5 bytes) reads one back at reply byte 4; 10 EF 03 00 + 10 zero bytes (write-read,
// 14 bytes) reads the block: reply bytes 4-7 agc1-agc4, 8-9 dac1, 10-11 dac2, 12-13 the DAC offset.
// The register operations send nothing unless chipType is 7 (-1 then).
#pragma once

#include <cstdint>

// Factory gain record: agc1-agc4, dac1, dac2 and mv (mean of the base frame).
struct VxFactoryGain {
  int32_t agc1, agc2, agc3, agc4, dac1, dac2, mv;
};
// Factors derived from the record (gain tables: stage 1 x10 10 25 40 55 69 79 110 137, stage 2 x10
// 10 20 45 105, stages 3 and 4: 1 2 4 8). A code beyond its table reads the table's last entry.
struct VxGainFactors {
  float fa1, fa2, fa3, fa4, dac1, dac2, mv;
};
// The chip's current gain state, as GetAGCState last read it.
struct VxAgcState {
  uint8_t agc1, agc2, agc3, agc4;
  uint16_t dac1, dac2, regDac_Offset;
};

extern VxFactoryGain g_vxFactoryGain;
extern VxGainFactors var_base;
extern VxAgcState g_vxAgcState;

// Base-image buffers, one sample per pixel of the read window; sized for the largest window
// (255 x 255), so every window fits.
inline constexpr int32_t kHglassMaxSamples = 255 * 255;
extern uint16_t data_origin[kHglassMaxSamples];
extern int16_t data_base[kHglassMaxSamples];

// The 14-byte block read; out[0..9] = reply bytes 4-13 and 10 on success; the hook's non-zero
// result with out untouched; 0 without the hook ("read failed"); -1 on another chip type or a null
// out.
int32_t velt_fp_sensor_read_wb_csv_info(uint8_t* out);
// The eight writes 03-0A in order; the last write's result (0 without the hook).
int32_t velt_fp_sensor_fix_mode_set_value(uint8_t agc1, uint8_t agc2, uint8_t agc3, uint8_t agc4, uint16_t dac1,
                                          uint16_t dac2);
// Reads registers 03-0A back one by one and logs them.
void velt_fp_sensor_get_Value();
// 11 EE 02 v 00; the hook's result.
int32_t velt_fp_sensor_set_fix_agc_reg(uint8_t v);
// Stores the factory record from v[0..6] (a null v is refused with an error line).
void SetFactordValue(const int32_t* v);
// var_base from the factory record through the gain tables.
void Set_factord_value();
// Lowers the factory gain steps codes (agc4 while at least 1, then agc3, then agc2; agc1 never),
// writes it and reads it back.
void velt_AgcStepDown(uint8_t steps);
// Chip type 7: 11 EE 02 enable 00. enable 0 stops there; otherwise velt_AgcStepDown(steps).
void Fix_agc_switch(uint8_t enable, uint8_t steps);
// Chip type 7: the block read into g_vxAgcState and *regDac_Offset. When nothing is read (another
// chip type, no hook, a failed transfer) the previous state is kept and *regDac_Offset untouched.
void GetAGCState(uint16_t* regDac_Offset);

// Copies the base frame, 2 x sensor_cols x sensor_rows bytes (native 16-bit samples), into
// data_base. -1 for a null src or a window beyond the buffer; 0.
int32_t velt_set_hglass_base(const uint8_t* src);
// data_origin[i] = src[2i] x 256 + src[2i+1]; -1 for a null src or a count beyond the buffer.
int32_t u8_to_u16(const uint8_t* src, int32_t count);
// dst[2i], dst[2i+1] = data_origin[i] high, low byte; -1 as u8_to_u16.
int32_t u16_to_u8(uint8_t* dst, int32_t count);
// Corrects frame (2 x cols x rows bytes, big-endian samples) in place: u8_to_u16,
// Get_hglass_image, u16_to_u8.
void App_Velt_Base_Process(uint8_t* frame);
// The base-image correction of data_origin against data_base (12-bit result). A pixel that is 0,
// or whose base ratio is 0, corrects to 0 and is left out of the range; when the range is empty
// (max <= min) every pixel becomes 0. A first base pixel that corrects to 0 leaves data_origin as
// it is.
void Get_hglass_image();
// One corrected level: below 0 gives 0, above 4092 gives 4095 (4092 itself stays), else the
// value truncated.
uint16_t VxHglassLevel(float s);

// x > 0: x + 0.5; otherwise velt_ceilf_tol(x - 0.5).
float velt_roundf_base(float x);
// x <= 0: x truncated toward zero; x > 0: its integer part when the fraction is within 0.00001 of
// 0, else the integer part + 1.
float velt_ceilf_tol(float x);
