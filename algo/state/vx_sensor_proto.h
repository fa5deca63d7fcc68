// The sensor chip's command protocol: opcode pairs, addresses, registers, magic values and
// buffer sizes. Every command frame starts with an opcode byte and its one's complement;
// addresses and counts are big-endian. Frames are full duplex: the byte received while byte n is
// sent is reply byte n of the same buffer.
#pragma once

#include <cstdint>

namespace vxsensor {

// ---- opcode pairs ----------------------------------------------------------------------------
// 04 FB a_hi a_lo n_hi n_lo, then the bytes to clock in: read from a 16-bit address; the data
// starts at reply byte 6 (status reads send the count 00 00).
inline constexpr uint8_t kOpRead16 = 0x04;
// 05 FA a_hi a_lo n_hi n_lo, then n data bytes: write to a 16-bit address.
inline constexpr uint8_t kOpWrite16 = 0x05;
// 08 F7 reg 00 (00): read a byte register; the value is the last byte clocked in.
inline constexpr uint8_t kOpReadReg8 = 0x08;
// 09 F6 reg val: write a byte register.
inline constexpr uint8_t kOpWriteReg8 = 0x09;
// 10 EF reg arg 00 (00): controller query; the answer is reply byte 4.
inline constexpr uint8_t kOpQuery = 0x10;
// 11 EE reg val 00 (00): controller register set.
inline constexpr uint8_t kOpSet = 0x11;
// 70, or 70 00 00 00 00: the single command byte 0x70.
inline constexpr uint8_t kOpCmd70 = 0x70;

constexpr uint8_t Complement(uint8_t op) { return static_cast<uint8_t>(~op); }

// Reply positions.
inline constexpr uint32_t kRead16DataAt = 6;   // first data byte of a 04 FB read
inline constexpr uint32_t kQueryAnswerAt = 4;  // answer of a 10 EF query

// ---- mailbox of chip types 2 and 3 -----------------------------------------------------------
// A command is four bytes written to the mailbox (05 FA 85 C0 00 04 c0 c1 c2 c3), then executed by
// the trigger 09 F6 A4 01. Inside the mailbox the controller opcode pairs are swapped against the
// direct form: a register set is 10 EF reg val, a query 11 EE reg arg; a query's answer is read
// back with 04 FB 85 C0 00 00 and one more clocked byte (reply byte 6).
inline constexpr uint16_t kMailboxAddr = 0x85C0;
inline constexpr uint8_t kMailboxLen = 4;
inline constexpr uint8_t kTriggerReg = 0xA4;
inline constexpr uint8_t kTriggerVal = 0x01;
inline constexpr uint8_t kMailboxOpSet = kOpQuery;  // 10 EF reg val
inline constexpr uint8_t kMailboxOpQuery = kOpSet;  // 11 EE reg arg
inline constexpr uint32_t kMailboxWriteLen = 10;
inline constexpr uint32_t kTriggerLen = 4;
inline constexpr uint32_t kMailboxReadLen = 7;
inline constexpr uint32_t kMailboxAnswerAt = 6;

// ---- status words of chip types 2 and 3 (read with 04 FB 85 xx 00 00 00 00) -------------------
inline constexpr uint16_t kStatusImageBit = 0x8500;    // reply byte 7
inline constexpr uint16_t kStatusFinger = 0x850E;      // reply byte 7: 1 = finger on
inline constexpr uint16_t kStatusStateCheck = 0x850F;  // reply byte 7
inline constexpr uint16_t kStatusAlive = 0x8510;       // reply bytes 6 and 7: A5 5A
inline constexpr uint16_t kStatusInterrupt = 0x8520;   // reply byte 6
inline constexpr uint32_t kStatusReadLen = 8;
inline constexpr uint8_t kAliveHi = 0xA5;
inline constexpr uint8_t kAliveLo = 0x5A;

// ---- controller registers --------------------------------------------------------------------
inline constexpr uint8_t kRegWorkMode = 0x00;    // 0x6B, 0x6C, 0x6E, 0x73, 0x90 are written
inline constexpr uint8_t kRegImageBit = 0x01;    // 0, 1, 2
inline constexpr uint8_t kRegFixedGain = 0x02;   // chip type 7
inline constexpr uint8_t kRegFinger = 0x1D;      // 1 while a finger is on
inline constexpr uint8_t kRegArm = 0x1E;         // finger-detect arm (1; 6 on chip type 7)
inline constexpr uint8_t kRegStateCheck = 0x1F;  // MCU state-check mode
inline constexpr uint8_t kRegWakeState = 0x3D;   // chip type 7: 8 = force wake
inline constexpr uint8_t kRegBlockNum = 0x3F;    // chip type 7
inline constexpr uint8_t kRegInterrupt = 0x40;   // interrupt mode
inline constexpr uint8_t kRegForceWake = 0x46;   // chip type 7: force-wake enable
inline constexpr uint8_t kRegLast = 0x46;

inline constexpr uint8_t kModeFactory = 0x6E;  // finger-detect mode of the factory test
inline constexpr uint8_t kMode6B = 0x6B;
inline constexpr uint8_t kMode6C = 0x6C;
inline constexpr uint8_t kMode73 = 0x73;
inline constexpr uint8_t kMode90 = 0x90;
inline constexpr uint8_t kArmValue = 0x01;
inline constexpr uint8_t kArmValueType7 = 0x06;
inline constexpr uint8_t kWakeForce = 0x08;

// ---- waits (delay hook counts, microseconds) -------------------------------------------------
inline constexpr uint32_t kDelayShortUs = 1000;
inline constexpr uint32_t kDelayLongUs = 5000;
inline constexpr int32_t kFingerDetectPolls = 20;

// ---- buffer sizes ----------------------------------------------------------------------------
inline constexpr int32_t kFrameBufBytes = 25600;      // imageBuf, baseBuf, auxBuf: 160 x 160
inline constexpr int32_t kFastModeWorkBytes = 51200;  // unpacked 12-bit frame work buffer

// ---- frame reads -----------------------------------------------------------------------------
// Chip types 1 and 7: 04 FB a_hi a_lo n_hi n_lo, two link bytes, then the data (byte addresses from
// 0x3400). The link bytes of a full chunk are kLinkCheck ^ hi(n) and that ^ lo(n).
inline constexpr uint16_t kFrameByteAddr = 0x3400;
inline constexpr uint32_t kFrameByteHeader = 8;
inline constexpr uint8_t kLinkCheck = 0xCF;
// Chip types 2 and 3: 04 FB a_hi a_lo n_hi n_lo, then the data (word addresses from 0x9A00).
inline constexpr uint16_t kFrameWordAddr = 0x9A00;
inline constexpr uint32_t kFrameWordHeader = 6;
// FIFO bursts: 06 F9 fifo 05 w_hi w_lo (w = words - 1), then the data. 0x9A: chip type 5 (62B8H);
// 0x99: the raw-sample sensors (chip type 4 and the differencing readers).
inline constexpr uint8_t kOpFifo = 0x06;
inline constexpr uint8_t kFifo62B8H = 0x9A;
inline constexpr uint8_t kFifoRaw = 0x99;
inline constexpr uint8_t kFifoTail = 0x05;
inline constexpr uint32_t kFifoHeader = 6;

// Transfer buffer of the frame dispatcher: one header plus one chunk.
inline constexpr uint32_t kXferBufBytes = 18452;
inline constexpr uint32_t kTransferMaxLimit = kXferBufBytes - kFrameByteHeader;  // 18,444
// Chip-type-4 differencing read: transfer buffer, frame and accumulator; at most 5,120 samples.
inline constexpr uint32_t kDiffBufBytes = 10260;
inline constexpr uint32_t kDiffMaxSamples = 5120;
// Slide differencing readers: transfer buffer, frame and image.
inline constexpr uint32_t kSlideXferBytes = 51220;
inline constexpr uint32_t kSlideFrameBytes = 51200;

// Base trailer after the base frame in baseBuf (byte offsets from the frame's end).
inline constexpr uint32_t kTrailerFrames = 3;   // frames to read (0: 1)
inline constexpr uint32_t kTrailerDivCnt = 4;   // logged
inline constexpr uint32_t kTrailerOffset = 5;   // logged
inline constexpr uint32_t kTrailerJumpThr = 6;  // jump threshold and floor of the minimum
inline constexpr uint32_t kTrailerCap = 7;      // cap of the maximum difference, in hundreds
inline constexpr uint32_t kTrailerBytes = 8;    // trailer room 6128 reader (+0 .. +7)
inline constexpr uint32_t kMaxDiffFrames = 3;

}  // namespace vxsensor
