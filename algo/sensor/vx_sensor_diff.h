// Slide readers of the raw-sample sensors: 16-bit frames read from the sensor FIFO, differenced
// against the base frame the readBase hook leaves in baseBuf (native byte order, followed by its
// trailer), and turned into 8-bit images that go to the saved sensor-image list.
//
// Sizes from the settings and the sensor are checked before anything is read (error line "image
// lenth error!", nothing read): a window of fewer than 3 columns (5 for the 6122 repair), a frame
// beyond the 51,200-byte frame buffer, a TransferBytesMax of 0 or whose chunk and header overrun
// the 51,220-byte transfer buffer, and a 16-bit base whose trailer would overrun baseBuf (25,600
// bytes; the hook has no capacity argument). A failed burst is never differenced: the frame counts
// as useless (enroll readers) or ends the call (-1 for the 6122 readers).
//
// Geometry: the dead-pixel repair and the 6122 fold take the window (columns 2 .. cols - 3, all
// cols x rows samples, fold rows of cols samples); on the sensors' own sizes (56 x 56, 64 x 80) this
// is the firmware's fixed geometry. The 6122 minimum search keeps its column rule (k mod 64 not 0
// or 63) and the 6128 readers their grey-centre offset over columns 1 .. cols - 2.
#pragma once

#include <cstdint>

// Chip type 4 (FIFO 0x99). Enroll: empties the list, reads min(trailer +3 (0: 1), getImageCnt)
// frames, keeps the useful ones (variance of the image_cols x image_rows cut, 3 useless in a row
// stop). Verify: one frame, always kept, its image_cols x image_rows bytes copied into image.
void fw6128_SlideEnrollReadImage_X();
void fw6128_SlideVerifyReadImage_X(uint8_t* image);

// The 6131 family (FIFO 0x9A, samples in groups of four sent in reverse order). Enroll: empties
// the list, reads min(trailer +3 (0: 1), getImageCnt) frames, keeps the useful ones. Verify: one
// frame, kept, its cols x rows bytes copied into image. A baseLen other than 2 x cols x rows is
// refused ("image lenth error!", readEnd still called).
void fw6131_SlideEnrollReadImage_X();
void fw6131_SlideVerifyReadImage_X(uint8_t* image);

// The 6122 family (FIFO 0x9A, trailer +3 .. +10). work must hold 2 x cols x rows bytes and holds
// the 8-bit image afterwards. 0, or -1 for a missing hook, a failed burst, a read of ucimgparts x
// image_length bytes beyond 51,200, or a baseLen other than 0, 1 and image_length.
int32_t fw6122_SlideEnrollReadImage_X(uint16_t* work);
int32_t fw6122_SlideVerifyReadImage_X(uint16_t* work);
