// The serialised template of one finger (tplData), its CRC, the serialised form of one
// sub-template, and the reader of the four older raw-record layouts.
//
// Current format, every field little-endian (offsets from the start of tplData):
//   0    u32  format word VX_TPL_FLAG_V2
//   4    212  enrolled-template header: u32 header size 208, u16 order[96], u16 count,
//             u16 validFlg, u32 carried word, u32 record size 50136, u32 coverage
//   216  96 entries, slots 0..95 in order, used or not: the 489-byte stored block of
//        ST_SubTemplate (state/vx_template.h), then featBufSize bytes of ST_Feature records,
//        binBufSize bytes of packed binary image and maskBufSize bytes of packed mask
//   end  u16  CRC-16/ARC of every byte before it (bytes after the CRC are ignored)
//
// Stored templates are outside input: the readers check every structure against the data's
// length before they read it, refuse with a logged error and never leave a half-loaded finger;
// an import changes nothing but its own finger. The writer emits only what its reader accepts.
#pragma once

#include <cstdint>

#include "state/vx_template.h"

inline constexpr uint32_t VX_TPL_FLAG_V2 = 0x1415927Du;  // flag_v2, the current format
inline constexpr uint32_t VELT_FLG = 0x1415926Du;        // the older raw-record layouts
inline constexpr uint8_t VX_TPL_TYPE = 'y';
inline constexpr uint32_t VX_ENROLL_HEADER_BYTES = 212;  // header size word + 208
inline constexpr uint32_t VX_TPL_BUF_BLOCK_FLAG = 0x1000001Du;

// CRC-16/ARC (reflected 0x8005, initial 0, no final XOR); len 0 or less gives 0. Folds 16-byte
// blocks with carry-less multiplication where the processor has it, else runs the table form.
uint16_t VxCalCrc16(const uint8_t* data, int32_t len);
// The CRC's forms, named for the tests and the bench; all give the same value. The table form
// (slice-by-8) runs on every processor. The folding form (x86 with PCLMULQDQ) takes inputs of 64
// bytes or more and leaves the last 16 to 31 bytes to the table form; the wide folding form (with
// AVX-512 and VPCLMULQDQ besides) folds four blocks per instruction on inputs of 256 bytes or more
// and leaves what is shorter to the folding form.
enum class VxCrc16Form { kTable, kFold, kFoldWide };
// False for a folding form on a processor without it (or that the tests' limit leaves out:
// image/vx_isa.h).
bool VxCrc16FormAvailable(VxCrc16Form form);
// VxCalCrc16 in the given form, or in the best form below it the processor has.
uint16_t VxCalCrc16In(VxCrc16Form form, const uint8_t* data, int32_t len);
// The same CRC bit by bit: the reference the table form is measured against.
uint16_t VxCalCrc16Bitwise(const uint8_t* data, int32_t len);
uint32_t VxGetTplFlag();

// 4 + headerSize + featBufSize + binBufSize + maskBufSize; -1 (logged) for null.
int32_t VxGetTplSize(const ST_SubTemplate* sub);
uint32_t VxGetSubTplDataSize(const ST_SubTemplate* sub);
// 212 + the 96 entries; 0 for a finger id above 4 or a finger that does not exist.
uint32_t VxGetEnrollTplDataSize(uint16_t fingerId);
// What VxGetTplData writes: VxGetEnrollTplDataSize + 6; 0 (logged) for an id above 4.
uint32_t VxGetTplDataSize(uint16_t fingerId);
// Size of the raw-record form: 4 + 50136 + the features of the slots holding a buffer + 2.
uint32_t VxGetTplDataSize_v0(uint16_t fingerId);

// Writes one entry at data + *offset and advances *offset. -1 (logged, nothing written) when the
// record is not one the reader would take back (see VxCheckSubTplForExport).
int32_t VxGetSubTplData(uint8_t* data, uint32_t* offset, const ST_SubTemplate* sub);
// 0 when the record can be written as an entry its reader accepts; -1 (logged with finger and
// slot) otherwise: feature pointer and featBufSize disagree, featBufSize is not (N[0]+N[1]) x 44,
// an image buffer is missing or of another size than the configured frame's, header size not
// 485, quality or condition above 100, group reference neither below 96 nor 255.
int32_t VxCheckSubTplForExport(const ST_SubTemplate* sub, int32_t fingerId, int32_t slot);
// Reads one entry at data + *offset, data being tplSize bytes long, into sub and advances *offset.
// Every check runs before sub changes:
//   -7 the 489-byte entry header does not lie within tplSize
//   -1 binBufSize / maskBufSize differ from the record's
//   -2 header size not 485
//   -3 quality or condition above 100
//   -4 the features, image and mask do not lie within tplSize
//   -8 featBufSize is not (N[0] + N[1]) x 44
//   -9 group reference neither below 96 nor 255
//   -5 the record holds a feature buffer or lacks an image buffer
//   -6 the feature buffer is refused
int32_t VxInitSubTplData(uint32_t tplSize, const uint8_t* data, uint32_t* offset, ST_SubTemplate* sub);
// The entry checks of VxInitSubTplData without reading anything into a record, against the
// configured frame's buffer sizes; *offset advances past the entry when it passes.
int32_t VxCheckSubTplData(uint32_t tplSize, const uint8_t* data, uint32_t* offset);
int32_t VxSubTemplateToData(const ST_SubTemplate* sub, uint32_t* offset, uint8_t* data);
int32_t VxSubTemplateFromData(const uint8_t* data, uint16_t size, ST_SubTemplate* sub);

// Header and 96 entries at data + *offset. Export: -1 no sub-templates, -2 not valid, -3 a slot or
// the header the reader would refuse (nothing written then). Import: -2 header beyond tplSize,
// -1 header size not 208, -3 count above 96, -4 an order entry of 96 or more (the finger is not
// touched by these), else the first entry failure's code.
int32_t VxGetEnrollTplData(int16_t fingerId, uint8_t* data, uint32_t* offset);
int32_t VxInitEnrollTplData(int16_t fingerId, uint32_t tplSize, const uint8_t* data, uint32_t* offset);

// Export of finger fingerId (0..4) into tplData, which holds VxGetTplDataSize bytes. 0, or -1.
// A finger not yet valid is made valid first (identity order table), and stays so on failure.
int32_t VxGetTplData(int16_t fingerId, uint8_t* tplType, uint32_t* tplSize, uint8_t* tplData);
int32_t velt_GetTplData(int16_t fingerId, uint8_t* tplType, uint32_t* tplSize, uint8_t* tplData);
int16_t velt_GetTplData16(int16_t fingerId, uint8_t* tplType, uint32_t* tplSize, uint8_t* tplData);
// velt_GetTplData into a buffer of capacity bytes: -1 (logged), nothing changed or written, when
// the template would not fit.
int32_t velt_GetTplDataWithin(int16_t fingerId, uint8_t* tplType, uint32_t* tplSize, uint8_t* tplData,
                              uint32_t capacity);

// Import into finger fingerId (0..4), which the caller has emptied. tplType is ignored.
//   0 loaded; -1 null data, bad id, data shorter than 4 bytes or an unknown first word (finger
//   unchanged); -2 a structural refusal, -3 a CRC mismatch (finger emptied); legacy data: the
//   legacy importers' codes. Nothing but the finger changes.
int32_t VxIniAlgTplData(int16_t fingerId, uint8_t tplType, uint32_t tplSize, const uint8_t* tplData);
int32_t VxIniAlgTplData_v1(int16_t fingerId, uint8_t tplType, uint32_t tplSize, const uint8_t* tplData);
int32_t velt_IniAlgTplData(uint16_t fingerId, uint8_t tplType, uint32_t tplSize, const uint8_t* tplData);

// ---- older raw-record layouts (data starting with VELT_FLG) ----------------------------------
// Each: 0 loaded, -1 null data, bad id or a failed check (the finger emptied), -2 no memory.
int32_t VxIniAlgTplData_x86(int16_t fingerId, uint8_t tplType, uint32_t tplSize, const uint8_t* tplData);
int32_t VxIniAlgTplData_x64(int16_t fingerId, uint8_t tplType, uint32_t tplSize, const uint8_t* tplData);
int32_t VxIniAlgTplData_x86_96(int16_t fingerId, uint8_t tplType, uint32_t tplSize, const uint8_t* tplData);
int32_t VxIniAlgTplData_x64_96(int16_t fingerId, uint8_t tplType, uint32_t tplSize, const uint8_t* tplData);

// ---- the serialised update-buffer block (TempalteBuf and ExtraBuf) ---------------------------
// 200 + the 80 entries; 0 without both buffers.
uint32_t VxGetTempalteBufDataSize();
// Writes the block; *size gets the exact byte count. -1 (logged, *size 0) without a buffer or for
// a slot the reader would refuse.
int32_t VxGetTempalteBufData(uint8_t* data, uint32_t* size);
// Reads a block: -2 for a wrong word, or a block that fails any check anywhere, with both buffers
// as they were; -1 without buffers. *outSize gets the bytes consumed (0 on failure).
int32_t VxInitTempalteBufData(uint32_t size, const uint8_t* data, uint32_t* outSize);
// Loads one serialised sub-template as the update sample: 0; -2 for an entry its reader refuses,
// -1 for a failed record, the sample unchanged on either.
int32_t VxLoadCurrentUpdateTemplate(uint16_t fingerId, uint16_t index, uint16_t size, const uint8_t* data);
