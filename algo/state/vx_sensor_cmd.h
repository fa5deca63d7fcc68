// The sensor chip's command layer: register frames, the mailbox of chip types 2 and 3, the alive
// and finger-status queries, finger detection, the image-bit and interrupt modes, the centre crop
// of a read window and the unpacking of 12-bit fast-mode frames.
//
// Every operation builds its frame in a small local buffer and hands it to the spiWrite or
// spiWriteRead hook; chip-dependent operations switch on chipType of the SPI instance, which must
// exist. Results: the hook's result (0 = success); a missing spiWrite gives 0 with no transfer; a
// missing spiWriteRead leaves the buffer as built, so reads answer 0 (or what a zero status byte
// means). Chip types 4-6 and 8-12 answer 0 with no transfer unless a function says otherwise; any
// other chip type -1 (255 for byte results). See state/vx_sensor_proto.h for the frames.
#pragma once

#include <cstdint>

// ---- primitives (no chip-type test) ----------------------------------------------------------

// Mailbox command 10 EF a b, then the trigger 09 F6 A4 01. A non-zero result of the mailbox write
// ends the call (no trigger) and is the result; else the trigger's result.
int32_t velt_mcu_mailbox_cmd(uint8_t a, uint8_t b);
// 08 F7 reg 00 00: on a zero hook result *val = reply byte 4. -1 without the hook or with a null val.
int32_t velt_spi_read_reg8(uint8_t reg, uint8_t* val);
// 08 F7 reg 00: on a zero hook result *val = reply byte 3. 0 without the hook; -1 with a null val.
int32_t velt_spi_read_reg8_short(uint8_t reg, uint8_t* val);
// 09 F6 reg val.
int32_t velt_spi_write_reg8(uint8_t reg, uint8_t val);
// 05 FA a_hi a_lo 00 02 v_hi v_lo.
int32_t velt_spi_write_reg16(uint16_t addr, uint16_t val);
// 04 FB a_hi a_lo 00 02 00 00: on a zero hook result *val = reply byte 6 x 256 + reply byte 7.
// 0 with *val untouched without the hook; -1 with a null val.
int32_t velt_spi_read_reg16(uint16_t addr, uint16_t* val);
// 70.
int32_t velt_spi_send_cmd70();

// The checked set: a negative hook result gives 252, any other 0; 0 without the hook. The reads
// write *val only on a zero hook result (a null val gives 252 with no transfer).
uint8_t velt_spi_read_reg8_chk(uint8_t reg, uint8_t* val);
uint8_t velt_spi_write_reg8_chk(uint8_t reg, uint8_t val);
uint8_t velt_spi_read_reg16_chk(uint16_t addr, uint16_t* val);
uint8_t velt_spi_write_reg16_chk(uint16_t addr, uint16_t val);
uint8_t velt_mcu_mailbox_cmd_chk(uint8_t a, uint8_t b);

// ---- chip-dependent commands -----------------------------------------------------------------

// 0 = alive. Types 1/7: busyCheck(chipType), -1 without the hook; types 2/3: 0 when the status
// word 0x8510 reads A5 5A, else 1 (1 also without the hook or when the read fails).
int32_t velt_sensor_alive_check();
int32_t velt_mcu_set_mode_6b();
int32_t velt_mcu_set_mode_6e();  // type 1 direct, 2/3 mailbox, type 7 -1
int32_t velt_mcu_set_mode_6c();
// One meaning on every chip type: 0 finger on, 1 finger off. Types 1/7 read register 0x1D (1 while
// a finger is on: 1 gives 0, 0 gives 1, any other value passes through); types 2/3 the status word
// 0x850E (0 when reply byte 7 is 1, else 1).
int32_t velt_get_finger_status();
// Types 4, 5, 6, 8, 11, 12: 0; types 9 and 10 and every value not served: -1.
int32_t velt_mcu_arm_finger_detect();
// Register 0x1D query: type 1 direct (reply byte 4), types 2/3 mailbox query (255 when it fails),
// type 7 -1.
int32_t velt_mcu_query_1d();
uint8_t velt_mcu_set_state_check_mode(uint8_t mode);
uint8_t velt_mcu_get_state_check_mode();
int32_t velt_mcu_set_image_bit8();
int32_t velt_mcu_set_image_bit16();
int32_t velt_mcu_get_image_bit();
int32_t velt_mcu_set_interrupt_mode(uint8_t mode);  // type 1 direct, 2/3 mailbox, type 7 -1
// Type 1: register 0x40; types 2/3: reply byte 6 of 0x8520 (255 when the read fails); type 7 and
// every value not served: 255.
uint8_t velt_fp_GetInterruptMode();

// ---- chip-type-4 and chip-type-7 commands (other chip types -1, or 255 for byte results) -----
int32_t velt_fw6128_set_image_bit_reg();
int32_t velt_fw6236_set_fast_mode();
int32_t velt_fp_sensor_get_reg3d();
int32_t velt_fp_sensor_write_1e_06();
int32_t velt_fp_sensor_set_mode_90(uint8_t on);
int32_t velt_fp_sensor_get_FW_Workstate();
uint8_t velt_fp_sensor_get_Block_Num();
uint8_t velt_fp_sensor_set_mode_73();
uint8_t velt_fp_sensor_send_cmd70();
// Writes the force-wake enable, then reads it back; the read-back value is the result.
uint8_t velt_fp_sensor_Set_Force_Wake_EN(uint8_t en);

// ---- flows with the alive check --------------------------------------------------------------

// Alive check (-1 and nothing changed when it fails); then sends the mode the chip type takes and
// stores bit into imageBit in every alive case, also when nothing was sent. 0.
int32_t SetImageBit(uint8_t bit);
// 255 when the alive check fails; else velt_mcu_get_image_bit as a byte.
uint8_t velt_GetImageBit();
// 255 when the alive check fails; else velt_mcu_get_state_check_mode.
uint8_t velt_GetMcuStateCheckModeCmd();
// No alive check: type 1 direct, 2/3 mailbox, 4-6 and 8-12 nothing sent (0), others -1; stores
// mode into interruptMode in every case.
int32_t SetMcuInterrupMode(uint8_t mode);

// ---- finger detection: 0 finger on, 1 finger off, 2 controller busy, 3 force wake -------------
int32_t velt_FingerDetect();
int32_t velt_FactoryFingerDetect();

// ---- frame conversion ------------------------------------------------------------------------

// Chip type 4 with 56 x 56: read window 64 x 80, image 56 x 56; chip type 4 otherwise: window and
// image cols x rows; other chip types: the read window only.
void velt_set_image_size(uint8_t cols, uint8_t rows);
// Cuts the centred image_cols x image_rows image out of a sensor_cols x sensor_rows frame, in
// place. Nothing happens for a null frame or when the window is as wide as the image; a window
// smaller than the image in either direction is logged and the frame left alone.
void BitConventer(uint8_t* frame);
// Only when imageBit is 2: unpacks the sensor_cols x sensor_rows 12-bit samples (6 bytes per 4
// samples) to 16-bit samples, high byte first, in place; frame must hold 2 x W x H bytes. A window
// whose 2 x W x H bytes exceed the 51,200-byte work buffer is logged and left alone; W x H not a
// multiple of 4 unpacks the whole groups only.
void AppFastModeDataConvent(uint8_t* frame);
