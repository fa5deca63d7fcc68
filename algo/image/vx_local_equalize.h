// Local histogram equalisation of curved surfaces: every pixel replaced by its rank within a
// tall, narrow neighbourhood (55 rows by 3 columns), scaled to 0..255, which flattens the slow
// brightness drift along the finger on a curved sensor. With it, a small min-max stretch of
// 16-bit planes.
#pragma once

#include <cstdint>

// dst(y, x) = (window samples not above src(y, x)) x 255 / (window samples), integer division,
// over image rows y - 27..y + 27 (mirrored at the edges, edge row repeated) of the columns x - 1,
// x, x + 1 that lie inside the plane (columns are not mirrored). second is not read; dst may be
// src. Returns 0; -1 for a null src or dst; -2 when the padded copy cannot be allocated (logged,
// dst untouched).
int32_t curved_surface_img_localequalizehist_v2(const uint8_t* src, const uint8_t* second, int32_t rows, int32_t cols,
                                                uint8_t* dst);

// The (rows + 54) x cols row-padded copy: image row y at padded row y + 27, the 27 rows above and
// below mirrored with the edge row repeated, filled in an order that stays inside the buffer for
// planes of fewer than 27 rows (they mirror through margin rows already written). Nothing is
// written for a null pointer or a side below 1.
void VxMirrorPadRows27_8u(const uint8_t* src, int32_t rows, int32_t cols, int32_t unused1, int32_t unused2,
                          uint8_t* dst);

// dst = (src - min) x 255 / (max - min) over the plane, truncated (0 everywhere for a flat
// plane); nothing for a null pointer or a size below 1. The result carries no status.
int32_t VxStretchMinMax_16u8u(const uint16_t* src, int32_t rows, int32_t cols, int32_t unused1, int32_t unused2,
                              uint8_t* dst);
