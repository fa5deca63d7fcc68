/*
 * Turns sensor commands into short byte frames and hands them to the SPI hooks held in globals.
 * Per chip type it picks the direct controller form (types 1 and 7), the mailbox form of types 2
 * and 3 (write the command into a mailbox, then trigger it), or no transfer at all. The
 * anonymous-namespace helpers build frames in local stack buffers, and the public commands wrap
 * them. The flows on top run the alive check first, then a command, then record state into
 * g_vxSpiObj (imageBit, interruptMode). The frame converters later read those stored fields and
 * the window and image sizes from velt_set_image_size to rewrite a frame in place.
 */
#include "state/vx_sensor_cmd.h"

#include <cstring>

#include "image/vx_alloc.h"
#include "image/vx_log.h"
#include "state/vx_sensor.h"
#include "state/vx_sensor_proto.h"

using namespace vxsensor;

namespace {

// chipType is read fresh on every call, so a change to it takes effect on the next command without
// any reset.
uint8_t Chip() { return g_vxSpiObj->chipType; }
// Some commands below narrow the direct form to type 1 alone, so type 7 falls through to Unserved
// and gets -1 there.
bool IsDirect(uint8_t t) { return t == 1 || t == 7; }
bool IsMailbox(uint8_t t) { return t == 2 || t == 3; }
// Chip types whose controller takes none of these commands: 0 with no transfer.
bool IsQuiet(uint8_t t) { return (t >= 4 && t <= 6) || (t >= 8 && t <= 12); }
// Result of an operation for a chip type it does not serve.
int32_t Unserved(uint8_t t) { return IsQuiet(t) ? 0 : -1; }
// Byte form of Unserved, for commands whose result is a uint8_t.
uint8_t UnservedByte(uint8_t t) { return IsQuiet(t) ? 0 : 255; }

// The hook's result passes through unchanged; a missing hook counts as success, so callers cannot
// tell a skipped transfer from a sent one.
int32_t Send(const uint8_t* frame, uint32_t len) {
  return g_vxHookSpiWrite != nullptr ? g_vxHookSpiWrite(frame, len) : 0;
}
// One buffer is both the frame sent and the reply; without the hook it stays as built.
int32_t Exchange(uint8_t* frame, uint32_t len) {
  // Passing one pointer as source and destination lets reply byte n replace sent byte n, which is
  // why callers read answers from fixed positions of the same array.
  return g_vxHookSpiWriteRead != nullptr ? g_vxHookSpiWriteRead(frame, frame, len) : 0;
}
void Delay(uint32_t us) {
  // Without the hook every wait is skipped, so the polling loops below run back to back.
  if (g_vxHookDelay != nullptr) g_vxHookDelay(us);
}

// 11 EE reg val 00 (00): len 5 or 6.
int32_t DirectSet(uint8_t reg, uint8_t val, uint32_t len) {
  // The two trailing zeros are clocked only when len is 6. For example, DirectSet(0x00, 0x6B, 6)
  // sends 11 EE 00 6B 00 00, while len 5 stops after the first zero.
  uint8_t f[6] = {kOpSet, Complement(kOpSet), reg, val, 0, 0};
  return Send(f, len);
}
// 10 EF reg arg 00 (00): len 5 or 6; the answer is reply byte 4.
uint8_t DirectQuery(uint8_t reg, uint8_t arg, uint32_t len) {
  uint8_t f[6] = {kOpQuery, Complement(kOpQuery), reg, arg, 0, 0};
  // The exchange result is dropped; on a failed or hookless exchange f[4] keeps its built 0, so
  // the answer reads as 0.
  Exchange(f, len);
  return f[kQueryAnswerAt];
}

// Mailbox steps 1 and 2 with the command c0..c3 already in f[6..9].
int32_t MailboxSend(uint8_t* f) {
  // The header 05 FA 85 C0 00 04 goes in front of the command already in f[6..9], so one 10-byte
  // write carries both header and data.
  f[0] = kOpWrite16;
  f[1] = Complement(kOpWrite16);
  f[2] = static_cast<uint8_t>(kMailboxAddr >> 8);
  f[3] = static_cast<uint8_t>(kMailboxAddr & 0xFF);
  f[4] = 0;
  f[5] = kMailboxLen;
  const int32_t r = Send(f, kMailboxWriteLen);
  // A failed mailbox write returns its own result and no trigger is sent.
  if (r != 0) return r;
  const uint8_t trigger[kTriggerLen] = {kOpWriteReg8, Complement(kOpWriteReg8), kTriggerReg, kTriggerVal};
  return Send(trigger, kTriggerLen);
}

// A register set through the mailbox: 10 EF reg val.
int32_t MailboxSet(uint8_t reg, uint8_t val) {
  // Zero-initialised so the header bytes f[0..5] exist before MailboxSend overwrites them.
  uint8_t f[kMailboxWriteLen] = {};
  f[6] = kMailboxOpSet;
  f[7] = Complement(kMailboxOpSet);
  f[8] = reg;
  f[9] = val;
  return MailboxSend(f);
}

// A query through the mailbox: 11 EE reg arg, a 1 ms wait, then the answer read back from the
// mailbox with 04 FB 85 C0 00 00 and one more clocked byte (the command's 0x11 is still in the
// buffer there). The answer is reply byte 6; 255 when a step fails.
uint8_t MailboxQuery(uint8_t reg, uint8_t arg) {
  uint8_t f[kMailboxWriteLen] = {};
  f[6] = kMailboxOpQuery;
  f[7] = Complement(kMailboxOpQuery);
  f[8] = reg;
  f[9] = arg;
  if (MailboxSend(f) != 0) return 255;
  Delay(kDelayShortUs);
  // This test comes after the command and trigger were sent, so a missing read hook still sends
  // both and returns 0 only for the answer.
  if (g_vxHookSpiWriteRead == nullptr) return 0;  // a read without its hook answers 0
  f[0] = kOpRead16;
  f[1] = Complement(kOpRead16);
  f[2] = static_cast<uint8_t>(kMailboxAddr >> 8);
  f[3] = static_cast<uint8_t>(kMailboxAddr & 0xFF);
  f[4] = 0;
  f[5] = 0;
  // Only the first 7 of the 10 buffer bytes are exchanged, so reply byte 6 is the single byte of
  // mailbox data.
  if (Exchange(f, kMailboxReadLen) != 0) return 255;
  return f[kMailboxAnswerAt];
}

// 04 FB 85 xx 00 00 00 00 into f[8]; the hook's result.
int32_t StatusRead(uint16_t addr, uint8_t* f) {
  // Zeroing first means a failed or hookless exchange leaves the status bytes 0. Callers then see
  // that as a zero reading: the alive check fails and the finger status reports off.
  std::memset(f, 0, kStatusReadLen);
  f[0] = kOpRead16;
  f[1] = Complement(kOpRead16);
  f[2] = static_cast<uint8_t>(addr >> 8);
  f[3] = static_cast<uint8_t>(addr & 0xFF);
  return Exchange(f, kStatusReadLen);
}

// Byte 7 of a status word; 255 when the read fails.
uint8_t StatusByte7(uint16_t addr) {
  uint8_t f[kStatusReadLen];
  return StatusRead(addr, f) == 0 ? f[7] : 255;
}

// Only negative results map to 252; a positive hook result counts as success. For example, r = -3
// gives 252 and r = 5 gives 0.
uint8_t ChkResult(int32_t r) { return r < 0 ? 252 : 0; }

}  // namespace

// ---- primitives ------------------------------------------------------------------------------

int32_t velt_mcu_mailbox_cmd(uint8_t a, uint8_t b) { return MailboxSet(a, b); }

int32_t velt_spi_read_reg8(uint8_t reg, uint8_t* val) {
  // Unlike the short form, a missing hook is an error here (-1) rather than 0.
  if (g_vxHookSpiWriteRead == nullptr || val == nullptr) return -1;
  uint8_t f[5] = {kOpReadReg8, Complement(kOpReadReg8), reg, 0, 0};
  const int32_t r = Exchange(f, 5);
  // *val is written only on success; on failure the caller's value is kept.
  if (r == 0) *val = f[4];
  return r;
}

int32_t velt_spi_read_reg8_short(uint8_t reg, uint8_t* val) {
  if (val == nullptr) return -1;
  // Reports success with *val left unchanged, so the caller must not rely on a value having been
  // read.
  if (g_vxHookSpiWriteRead == nullptr) return 0;
  uint8_t f[4] = {kOpReadReg8, Complement(kOpReadReg8), reg, 0};
  const int32_t r = Exchange(f, 4);
  if (r == 0) *val = f[3];
  return r;
}

int32_t velt_spi_write_reg8(uint8_t reg, uint8_t val) {
  const uint8_t f[4] = {kOpWriteReg8, Complement(kOpWriteReg8), reg, val};
  return Send(f, 4);
}

int32_t velt_spi_write_reg16(uint16_t addr, uint16_t val) {
  // The count field is fixed at 00 02: two data bytes, high first. For example, addr 0x1234 and
  // val 0xABCD send 05 FA 12 34 00 02 AB CD.
  const uint8_t f[8] = {
      kOpWrite16, Complement(kOpWrite16),         static_cast<uint8_t>(addr >> 8), static_cast<uint8_t>(addr & 0xFF), 0,
      2,          static_cast<uint8_t>(val >> 8), static_cast<uint8_t>(val & 0xFF)};
  return Send(f, 8);
}

int32_t velt_spi_read_reg16(uint16_t addr, uint16_t* val) {
  if (val == nullptr) return -1;
  if (g_vxHookSpiWriteRead == nullptr) return 0;
  uint8_t f[8] = {
      kOpRead16, Complement(kOpRead16), static_cast<uint8_t>(addr >> 8), static_cast<uint8_t>(addr & 0xFF), 0, 2, 0, 0};
  const int32_t r = Exchange(f, 8);
  // Big-endian assembly: reply bytes 0x12 and 0x34 give 0x1234.
  if (r == 0) *val = static_cast<uint16_t>(f[6] * 256 + f[7]);
  return r;
}

int32_t velt_spi_send_cmd70() {
  // A single byte with no complement, unlike every other opcode frame.
  const uint8_t f[1] = {kOpCmd70};
  return Send(f, 1);
}

uint8_t velt_spi_read_reg8_chk(uint8_t reg, uint8_t* val) {
  // A null val is refused before any transfer, so no hook is called.
  if (val == nullptr) return 252;
  return ChkResult(velt_spi_read_reg8_short(reg, val));
}
uint8_t velt_spi_write_reg8_chk(uint8_t reg, uint8_t val) { return ChkResult(velt_spi_write_reg8(reg, val)); }
uint8_t velt_spi_read_reg16_chk(uint16_t addr, uint16_t* val) {
  if (val == nullptr) return 252;
  return ChkResult(velt_spi_read_reg16(addr, val));
}
uint8_t velt_spi_write_reg16_chk(uint16_t addr, uint16_t val) { return ChkResult(velt_spi_write_reg16(addr, val)); }
uint8_t velt_mcu_mailbox_cmd_chk(uint8_t a, uint8_t b) { return ChkResult(velt_mcu_mailbox_cmd(a, b)); }

// ---- chip-dependent commands -----------------------------------------------------------------

int32_t velt_sensor_alive_check() {
  const uint8_t t = Chip();
  if (IsDirect(t)) return g_vxHookBusyCheck != nullptr ? g_vxHookBusyCheck(t) : -1;
  if (IsMailbox(t)) {
    uint8_t f[kStatusReadLen];
    // A failed read is not an answer: the chip counts as not alive whatever the buffer holds.
    if (StatusRead(kStatusAlive, f) != 0) return 1;
    // Both bytes must match A5 5A; any other pair, including the zeros left by an unanswered read,
    // gives 1.
    return f[6] == kAliveHi && f[7] == kAliveLo ? 0 : 1;
  }
  return Unserved(t);
}

int32_t velt_mcu_set_mode_6b() {
  const uint8_t t = Chip();
  // Frame length differs per command: 6 here, but 5 for the 6C mode and most other direct sets.
  if (IsDirect(t)) return DirectSet(kRegWorkMode, kMode6B, 6);
  if (IsMailbox(t)) return MailboxSet(kRegWorkMode, kMode6B);
  return Unserved(t);
}

int32_t velt_mcu_set_mode_6e() {
  const uint8_t t = Chip();
  // Only type 1 goes direct; type 7 is not quiet, so Unserved returns -1 for it.
  if (t == 1) return DirectSet(kRegWorkMode, kModeFactory, 6);
  if (IsMailbox(t)) return MailboxSet(kRegWorkMode, kModeFactory);
  return Unserved(t);
}

int32_t velt_mcu_set_mode_6c() {
  const uint8_t t = Chip();
  if (IsDirect(t)) return DirectSet(kRegWorkMode, kMode6C, 5);
  if (IsMailbox(t)) return MailboxSet(kRegWorkMode, kMode6C);
  return Unserved(t);
}

int32_t velt_get_finger_status() {
  const uint8_t t = Chip();
  if (IsDirect(t)) {
    // The register reads 1 while a finger is on; the result says 0 for on, 1 for off.
    const uint8_t v = DirectQuery(kRegFinger, 0, 6);
    // For example, 1 gives 0 (on) and 0 gives 1 (off). A stray 5 passes through as 5, which
    // velt_FingerDetect maps to busy.
    return v == 1 ? 0 : v == 0 ? 1 : v;
  }
  if (IsMailbox(t)) {
    uint8_t f[kStatusReadLen];
    // The read result is not tested; the zeroed buffer makes a failed or hookless read report
    // finger off (1).
    StatusRead(kStatusFinger, f);
    return f[7] == 1 ? 0 : 1;
  }
  return Unserved(t);
}

int32_t velt_mcu_arm_finger_detect() {
  const uint8_t t = Chip();
  if (IsDirect(t)) return DirectSet(kRegArm, kArmValue, 6);
  if (IsMailbox(t)) return MailboxSet(kRegArm, kArmValue);
  // This list is the quiet set minus 9 and 10, so those two get -1 here although other commands
  // give them 0.
  if (t == 4 || t == 5 || t == 6 || t == 8 || t == 11 || t == 12) return 0;
  return -1;
}

int32_t velt_mcu_query_1d() {
  const uint8_t t = Chip();
  // Its meaning is opposite to velt_get_finger_status: 1 means finger on. A failed mailbox query
  // answers 255.
  if (t == 1) return DirectQuery(kRegFinger, 1, 5);
  if (IsMailbox(t)) return MailboxQuery(kRegFinger, 1);
  return Unserved(t);
}

uint8_t velt_mcu_set_state_check_mode(uint8_t mode) {
  const uint8_t t = Chip();
  // The int32 hook result is cut to a byte, so -1 becomes 255 and 0 stays 0.
  if (IsDirect(t)) return static_cast<uint8_t>(DirectSet(kRegStateCheck, mode, 5));
  if (IsMailbox(t)) return static_cast<uint8_t>(MailboxSet(kRegStateCheck, mode));
  return UnservedByte(t);
}

uint8_t velt_mcu_get_state_check_mode() {
  const uint8_t t = Chip();
  if (IsDirect(t)) return DirectQuery(kRegStateCheck, 0, 5);
  // Mailbox types read the state-check status word directly instead of running a mailbox query.
  if (IsMailbox(t)) return StatusByte7(kStatusStateCheck);
  return UnservedByte(t);
}

int32_t velt_mcu_set_image_bit8() {
  const uint8_t t = Chip();
  if (IsDirect(t)) return DirectSet(kRegImageBit, 1, 5);
  if (IsMailbox(t)) return MailboxSet(kRegImageBit, 1);
  return Unserved(t);
}

int32_t velt_mcu_set_image_bit16() {
  const uint8_t t = Chip();
  if (IsDirect(t)) return DirectSet(kRegImageBit, 0, 5);
  if (IsMailbox(t)) return MailboxSet(kRegImageBit, 0);
  return Unserved(t);
}

int32_t velt_mcu_get_image_bit() {
  const uint8_t t = Chip();
  if (IsDirect(t)) return DirectQuery(kRegImageBit, 0, 5);
  if (IsMailbox(t)) return StatusByte7(kStatusImageBit);
  return Unserved(t);
}

int32_t velt_mcu_set_interrupt_mode(uint8_t mode) {
  const uint8_t t = Chip();
  if (t == 1) return DirectSet(kRegInterrupt, mode, 5);
  if (IsMailbox(t)) return MailboxSet(kRegInterrupt, mode);
  return Unserved(t);
}

uint8_t velt_fp_GetInterruptMode() {
  const uint8_t t = Chip();
  if (t == 1) {
    const uint8_t v = DirectQuery(kRegInterrupt, 0, 5);
    VX_LOG(VX_LOG_DETAIL, "veltrix-lib:velt_fp_GetInterruptMode :%d\n\n", v);
    return v;
  }
  if (IsMailbox(t)) {
    uint8_t f[kStatusReadLen];
    // This status word's value is in byte 6, whereas the others used here take byte 7.
    return StatusRead(kStatusInterrupt, f) == 0 ? f[6] : 255;
  }
  return UnservedByte(t);
}

// ---- chip-type-4 and chip-type-7 commands ----------------------------------------------------

int32_t velt_fw6128_set_image_bit_reg() { return Chip() == 4 ? DirectSet(kRegImageBit, 0, 5) : -1; }

// Writes the same image-bit register as the type-4 command above, but with value 2, the value that
// SetImageBit stores in imageBit for fast mode.
int32_t velt_fw6236_set_fast_mode() { return Chip() == 7 ? DirectSet(kRegImageBit, 2, 5) : -1; }

int32_t velt_fp_sensor_get_reg3d() { return Chip() == 7 ? DirectQuery(kRegWakeState, 0, 6) : -1; }

int32_t velt_fp_sensor_write_1e_06() { return Chip() == 7 ? DirectSet(kRegArm, kArmValueType7, 5) : -1; }

int32_t velt_fp_sensor_set_mode_90(uint8_t on) {
  // Any non-zero on writes kMode90; on = 0 writes 0x00.
  return Chip() == 7 ? DirectSet(kRegWorkMode, on != 0 ? kMode90 : 0x00, 5) : -1;
}

int32_t velt_fp_sensor_get_FW_Workstate() {
  if (Chip() != 7) return -1;
  const uint8_t v = DirectQuery(kRegWorkMode, 0, 5);
  VX_LOG(VX_LOG_DETAIL, "veltrix-lib:velt_6236 velt_fp_sensor_get_FW_Workstate:%d\n\n", v);
  return v;
}

uint8_t velt_fp_sensor_get_Block_Num() {
  // 255 for other chip types, so a type-7 register answer of 255 looks the same as a refusal.
  if (Chip() != 7) return 255;
  const uint8_t v = DirectQuery(kRegBlockNum, 0, 5);
  VX_LOG(VX_LOG_DETAIL, "veltrix-lib:velt_6236 velt_fp_sensor_get_Block_Num:%d\n\n", v);
  return v;
}

uint8_t velt_fp_sensor_set_mode_73() {
  return Chip() == 7 ? static_cast<uint8_t>(DirectSet(kRegWorkMode, kMode73, 5)) : 255;
}

uint8_t velt_fp_sensor_send_cmd70() {
  if (Chip() != 7) return 255;
  // The five-byte form 70 00 00 00 00, unlike the one-byte velt_spi_send_cmd70; the int32 result
  // is cut to a byte.
  const uint8_t f[5] = {kOpCmd70, 0, 0, 0, 0};
  return static_cast<uint8_t>(Send(f, 5));
}

uint8_t velt_fp_sensor_Set_Force_Wake_EN(uint8_t en) {
  if (Chip() != 7) return 255;
  // The set's result is dropped; the caller learns the outcome only from the read-back value.
  DirectSet(kRegForceWake, en, 5);
  VX_LOG(VX_LOG_DETAIL, "veltrix-lib:velt_6236 velt_fp_sensor_Set_Force_Wake_EN Enable:%d\n\n", en);
  const uint8_t v = DirectQuery(kRegForceWake, 0, 5);
  VX_LOG(VX_LOG_DETAIL, "veltrix-lib:velt_6236 velt_fp_sensor_Set_Force_Wake_EN ret:%d\n\n", v);
  return v;
}

// ---- flows with the alive check --------------------------------------------------------------

int32_t SetImageBit(uint8_t bit) {
  // A failed alive check returns before anything is sent, and imageBit keeps its old value.
  if (velt_sensor_alive_check() != 0) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...get mcu status Fail!\n", "SetImageBit");
    return -1;
  }
  const uint8_t t = Chip();
  // Send results are ignored. Bit 2 sends only for types 7 and 4, and any other bit value sends
  // nothing, yet imageBit is stored. For example, bit 2 on type 1 sends nothing, stores 2 and
  // returns 0.
  if (bit == 1) {
    velt_mcu_set_image_bit8();
  } else if (bit == 0) {
    velt_mcu_set_image_bit16();
  } else if (bit == 2) {
    if (t == 7) velt_fw6236_set_fast_mode();
    if (t == 4) velt_fw6128_set_image_bit_reg();
  }
  // AppFastModeDataConvent unpacks only while this field is 2.
  g_vxSpiObj->imageBit = bit;
  VX_LOG(VX_LOG_DETAIL, "veltrix-lib:SetImageBit bit = %d, imagebit = %d:\n\n", bit,
         static_cast<int32_t>(g_vxSpiObj->imageBit));
  return 0;
}

uint8_t velt_GetImageBit() {
  if (velt_sensor_alive_check() != 0) return 255;
  // An unserved -1 becomes 255 through the byte cast.
  const uint8_t v = static_cast<uint8_t>(velt_mcu_get_image_bit());
  VX_LOG(VX_LOG_DETAIL, "veltrix-lib:velt image bit = %d:\n\n", v);
  return v;
}

uint8_t velt_GetMcuStateCheckModeCmd() {
  if (velt_sensor_alive_check() != 0) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:velt get mcu state check mode  failed:\n\n");
    return 255;
  }
  const uint8_t v = velt_mcu_get_state_check_mode();
  VX_LOG(VX_LOG_DETAIL, "veltrix-lib:velt get mcu state check mode  = %d:\n\n", v);
  return v;
}

int32_t SetMcuInterrupMode(uint8_t mode) {
  // mode is stored even when the command failed or nothing was sent.
  const int32_t r = velt_mcu_set_interrupt_mode(mode);
  g_vxSpiObj->interruptMode = mode;
  VX_LOG(VX_LOG_DETAIL, "veltrix-lib:velt SetMcuInterrupMode: %d \n\n", mode);
  return r;
}

// ---- finger detection ------------------------------------------------------------------------

namespace {

// kForceWake is returned directly by velt_FingerDetect without passing through Outcome.
enum : int32_t { kFingerOn = 0, kFingerOff = 1, kBusy = 2, kForceWake = 3 };

int32_t Outcome(int32_t outcome) {
  switch (outcome) {
    case kFingerOn: VX_LOG(VX_LOG_DETAIL, "veltrix-lib:Finger detecting : Finger on\n"); break;
    case kFingerOff: VX_LOG(VX_LOG_DETAIL, "veltrix-lib:Finger detecting : Finger off\n"); break;
    // Every value other than on and off logs as busy.
    default: VX_LOG(VX_LOG_DETAIL, "veltrix-lib:Finger detecting : mcu is busy\n"); break;
  }
  return outcome;
}

}  // namespace

int32_t velt_FingerDetect() {
  const uint8_t t = Chip();
  // Type 7 takes the register path below; every other type returns 0 (finger on) with no transfer.
  if (t == 1 || IsMailbox(t)) {
    VX_LOG(VX_LOG_DETAIL, "veltrix-lib:Finger detecting :enter\n");
    Delay(kDelayShortUs);
    // A controller that is not alive before arming gives busy with nothing sent.
    if (velt_sensor_alive_check() != 0) return Outcome(kBusy);
    velt_mcu_arm_finger_detect();
    Delay(kDelayLongUs);
    int32_t poll = 0;
    // The loop ends at the first alive answer, so poll holds that poll's index (0..19), or 20 when
    // none came.
    for (; poll < kFingerDetectPolls; ++poll) {
      if (velt_sensor_alive_check() == 0) break;
      Delay(kDelayShortUs);
    }
    // Only an answer within the first 19 polls counts.
    if (poll >= kFingerDetectPolls - 1) return Outcome(kBusy);
    const int32_t v = velt_mcu_query_1d();
    // The query's 1 is finger on and 0 is off; any other answer, including a mailbox failure's
    // 255, is busy.
    return Outcome(v == 0 ? kFingerOff : v == 1 ? kFingerOn : kBusy);
  }
  if (t == 7) {
    // A force-wake state wins over the finger status, and the status is then not read at all.
    if (velt_fp_sensor_get_reg3d() == kWakeForce) {
      VX_LOG(VX_LOG_DETAIL, "veltrix-lib:Finger detecting : force wake\n");
      return kForceWake;
    }
    const int32_t s = velt_get_finger_status();
    return Outcome(s == 0 ? kFingerOn : s == 1 ? kFingerOff : kBusy);
  }
  return 0;
}

int32_t velt_FactoryFingerDetect() {
  const uint8_t t = Chip();
  // Quiet types return 0 (finger on) with no transfer; unserved types go on and fail the alive
  // check with -1 or busy.
  if (IsQuiet(t)) return 0;
  if (velt_sensor_alive_check() != 0) {
    VX_LOG(VX_LOG_DETAIL, "veltrix-lib:Factory Finger detecting : MCU BUSY\n");
    return kBusy;
  }
  // Type 7 skips mode 6E, which would return -1 for it.
  if (t != 7) velt_mcu_set_mode_6e();
  Delay(kDelayLongUs);
  // Any non-zero status, including pass-through values, counts as finger off.
  if (velt_get_finger_status() != 0) {
    VX_LOG(VX_LOG_DETAIL, "veltrix-lib:Factory Finger detecting : Finger off\n");
    return kFingerOff;
  }
  VX_LOG(VX_LOG_DETAIL, "veltrix-lib:Factory Finger detecting : Finger on\n");
  return kFingerOn;
}

// ---- frame conversion ------------------------------------------------------------------------

void velt_set_image_size(uint8_t cols, uint8_t rows) {
  VxSpiObj* spi = g_vxSpiObj;
  // Only type 4 sets the image size; other types change only the read window and keep
  // image_cols/image_rows as they were.
  if (spi->chipType == 4) {
    // 56 x 56 is read as a 64 x 80 window, from which BitConventer later cuts 56 x 56 at column 4,
    // row 12.
    if (cols == 56 && rows == 56) {
      spi->sensor_cols = 64;
      spi->sensor_rows = 80;
    } else {
      spi->sensor_cols = cols;
      spi->sensor_rows = rows;
    }
    spi->image_cols = cols;
    spi->image_rows = rows;
    return;
  }
  spi->sensor_cols = cols;
  spi->sensor_rows = rows;
}

void BitConventer(uint8_t* frame) {
  const VxSpiObj* spi = g_vxSpiObj;
  const int32_t W = spi->sensor_cols, H = spi->sensor_rows;
  const int32_t w = spi->image_cols, h = spi->image_rows;
  // Only the widths are compared, so equal widths skip the cut even when the heights differ.
  if (frame == nullptr || W == w) return;
  if (W < w || H < h) {
    // The centred cut would start before the frame.
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:BitConventer window %d x %d smaller than image %d x %d\n", W, H, w, h);
    return;
  }
  if (h == 0 || w == 0) return;
  // Integer division rounds an odd margin down. For example, W = 64 and w = 56 give a start column
  // of 4; H = 80 and h = 56 give a start row of 12.
  const int32_t startW = (W - w) / 2;
  const int32_t startRow = (H - h) / 2;
  uint8_t* cut = VxSafeAlloc(w * h);
  if (cut == nullptr) return;
  // A separate buffer is used because source and destination rows overlap within frame.
  for (int32_t r = 0; r < h; ++r) std::memcpy(cut + r * w, frame + (r + startRow) * W + startW, static_cast<size_t>(w));
  std::memset(frame, 0, static_cast<size_t>(w * h));
  // Bytes of frame past w x h keep their old window contents.
  std::memcpy(frame, cut, static_cast<size_t>(w * h));
  VxSafeFree(cut);
  // The logged start is a byte offset: startRow x W, which is 960 for the 64 x 80 example.
  VX_LOG(VX_LOG_DETAIL, "veltrix-lib:BitConventer image %d x %d, start_w = %d, start = %d\n", w, h, startW,
         startRow * W);
}

void AppFastModeDataConvent(uint8_t* frame) {
  static const char kName[] = "AppFastModeDataConvent";
  // imageBit is set by SetImageBit; any value other than 2 leaves the frame as read.
  if (frame == nullptr || g_vxSpiObj->imageBit != 2) return;
  const int32_t samples = g_vxSpiObj->sensor_cols * g_vxSpiObj->sensor_rows;
  // For example, 160 x 160 = 25,600 samples need exactly 51,200 bytes, which still fits.
  if (2 * samples > kFastModeWorkBytes) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...window of %d samples exceeds the work buffer\n", kName, samples);
    return;
  }
  // Each group is 4 samples: 6 packed bytes in and 8 bytes out. Trailing samples that do not fill
  // a group are dropped.
  const int32_t groups = samples / 4;
  if (groups == 0) return;
  uint8_t* work = VxSafeAlloc(kFastModeWorkBytes);
  if (work == nullptr) return;
  VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s...before: %02x %02x %02x %02x %02x %02x\n", kName, frame[0], frame[1], frame[2],
         frame[3], frame[4], frame[5]);
  // The output grows faster than the input (8 bytes against 6), so unpacking in place would
  // overwrite unread input; the work buffer avoids that.
  for (int32_t g = 0; g < groups; ++g) {
    const uint8_t* in = frame + 6 * g;
    uint8_t* out = work + 8 * g;
    // Samples 0 to 2 take their high nibble from the low nibbles of bytes 0, 2 and 4. Sample 3 is
    // built from the high nibbles. For example, 12 34 56 78 9A BC unpacks to 02 34 06 78 0A BC 01
    // 59.
    out[0] = in[0] & 0x0F;
    out[1] = in[1];
    out[2] = in[2] & 0x0F;
    out[3] = in[3];
    out[4] = in[4] & 0x0F;
    out[5] = in[5];
    out[6] = static_cast<uint8_t>(in[0] >> 4);
    out[7] = static_cast<uint8_t>((in[2] & 0xF0) | (in[4] >> 4));
  }
  // Only the 8 x groups unpacked bytes are copied back; anything beyond them in frame is left as
  // it was.
  std::memcpy(frame, work, static_cast<size_t>(8 * groups));
  VxSafeFree(work);
  VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s...after: %02x %02x %02x %02x %02x %02x %02x %02x\n", kName, frame[0], frame[1],
         frame[2], frame[3], frame[4], frame[5], frame[6], frame[7]);
  VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s...date convent finish!\n", kName);
}
