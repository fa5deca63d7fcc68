// Frame reads from the sensor chip: the dispatcher that reads one frame in the protocol of the
// configured chip type, the single-frame readers that take a frame from the host's imageRead
// hook, the chip-type-4 (6128) press reader and its differencing read, and the centre-block
// variance that judges whether a frame shows a finger.
//
// Buffer sizes. The readers write into the caller's buffer, which they do not size:
//   - velt_fp_sensor_read_image: image_length bytes (see VxImageLength), at least cols x rows, and
//     2 x cols x rows for chip type 5 (its samples are 16-bit whatever imageBit says);
//   - the imageRead readers: what the host's hook writes (sensor_cols x sensor_rows bytes);
//   - velt_fp_sensor_read_fw6128_image and fw6128_NoneSlideEnrollReadImage: image_length bytes
//     (the image is cols x rows; image_length bytes are copied back out to imageBuf).
// Every length that comes from the settings or the sensor is checked before use; a read that
// cannot fit is refused with -1 and an error line, before anything is read.
//
// Kept as the chip's firmware defines them: the 8-bit jump test of the differencing read (a change
// of 300 has the difference 44 and passes a threshold of 50), the scale taken as the low byte of
// (max x 10) / 250 (a maximum of 7000 gives 24), at most three frames accumulated against one base,
// columns 0 and 55 exempt from the minimum, and the raw-sample trace lines of chip type 5.
#pragma once

#include <cstdint>

// Frame length in bytes by imageBit and chip type: 1 -> cols x rows; 0 -> 2 x cols x rows;
// 2 -> (6 x cols x rows) / 4 on chip type 7, 2 x cols x rows otherwise; other values 0.
uint32_t VxImageLength(uint32_t imageBit, uint8_t chipType, uint32_t cols, uint32_t rows);

// Moves len bytes from a sensor FIFO (0x9A or 0x99) into dst, in bursts of tbm bytes through xfer,
// which must hold tbm + 6 bytes (the caller checks tbm). 0, or -1 when a burst fails (logged).
int32_t VxReadRawFrame(const char* name, uint8_t fifo, uint8_t* xfer, uint32_t tbm, uint32_t len, uint8_t* dst);

// Reads one frame into image. index is not used (the per-chip readers get 0). Results: 0 success
// (also chip types 0 and 13-16, which read nothing); -1 a failed transfer, a TransferBytesMax of 0
// or above 18,444, or a chip type above 16; -2 no spiWriteRead hook (for every chip type, before
// anything is read); -3 a failed link check of chip types 1 and 7 (chunk 0 already copied);
// otherwise the result of the chip-type-4 or imageRead reader.
int32_t velt_fp_sensor_read_image(uint8_t* image, uint32_t index);

// One frame from the imageRead hook: the hook's result, or -1 without the hook.
int32_t velt_fp_sensor_read_fw6131_image(uint8_t* image, uint32_t index);
int32_t velt_fp_sensor_read_fw6122_image(uint8_t* image, uint32_t index);
int32_t velt_fp_sensor_read_fw6151_image(uint8_t* image, uint32_t index);
int32_t velt_fp_sensor_read_fw6113_image(uint8_t* image, uint32_t index);

// One chip-type-4 frame: readStart, readBase, the differencing read, readEnd. -1 for a missing
// hook (no readEnd after a missing readStart or readBase), or for a window whose 16-bit base and
// trailer cannot fit baseBuf (refused before readStart); else the differencing read's result.
int32_t fw6128_NoneSlideEnrollReadImage(uint8_t* image);

// The differencing read of chip type 4 against the base the readBase hook left in baseBuf: up to
// three frames (trailer byte +3) accumulated with the jump test, difference, minimum and maximum
// normalisation, grey-centre offset, inversion and edge repair; the image also goes to imageBuf.
// 0 success; -2 no spiWriteRead hook; -1 no readBase hook, a failed transfer, baseLen 0 (nothing
// produced), a baseLen other than 1 and image_length, a window over 5,120 samples or
// TransferBytesMax 0 or + 6 over 10,260. baseLen 1 hands back the raw base bytes.
int32_t velt_fp_sensor_read_fw6128_image(uint8_t* image, uint32_t index);

// Variance of the centre 16 x 16 block of an 8-bit cols x rows frame ((cols - 16) / 2,
// (rows - 16) / 2): mean = sum >> 8, result = sum of squared deviations >> 8. A frame narrower or
// shorter than 16 pixels, or a refused work block, gives 0 (a useless frame) with an error line.
uint32_t velt_StandardDeviation(const uint8_t* image, uint8_t cols, uint8_t rows);
