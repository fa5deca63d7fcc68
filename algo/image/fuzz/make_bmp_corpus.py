#!/usr/bin/env python3
"""Writes the seed corpus of the BMP reader's fuzz target into corpus/bmp/.

Valid 8-bit files of several layouts, and one file of each kind the reader must refuse.
Run it from anywhere; it rewrites the folder's files.
"""
import os
import struct

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "bmp")


def bmp(width, height, info=40, bits=8, compression=0, palette=256, gap=0, rows=None, offset=None, pad=0xEE):
    if rows is None:
        rows = [[(r * 31 + c * 7) & 0xFF for c in range(width)] for r in range(abs(height))]
    start = 14 + info + 4 * palette + gap
    body = bytearray()
    for row in reversed(rows) if height > 0 else rows:
        body += bytes(row) + bytes([pad]) * ((4 - width % 4) % 4)
    header = bytearray(start)
    off = start if offset is None else offset
    struct.pack_into("<2sIHHI", header, 0, b"BM", start + len(body), 0, 0, off)
    struct.pack_into("<IiiHHIIiiII", header, 14, info, width, height, 1, bits, compression, len(body), 0, 0,
                     palette if palette != 256 else 0, 0)
    for i in range(palette):
        struct.pack_into("<BBBB", header, 14 + info + 4 * i, i, i, i, 0)
    return bytes(header + body)


SEEDS = {
    "grey_5x3.bmp": bmp(5, 3),
    "grey_80x2.bmp": bmp(80, 2),
    "grey_81x2.bmp": bmp(81, 2),
    "grey_1x1.bmp": bmp(1, 1),
    "v5_header_6x2.bmp": bmp(6, 2, info=124),
    "palette16_7x3.bmp": bmp(7, 3, palette=16),
    "gap_before_rows_3x2.bmp": bmp(3, 2, gap=29),
    "empty_0x0.bmp": bmp(0, 0),
    "width0_height5.bmp": bmp(0, 5),
    "rle8.bmp": bmp(4, 2, compression=1),
    "bpp24.bmp": bmp(4, 2, bits=24, palette=0),
    "top_down.bmp": bmp(4, -2),
    "truncated_rows.bmp": bmp(9, 4)[:-5],
    "huge_width.bmp": bmp(0, 1)[:14] + struct.pack("<IiiHH", 40, 1 << 29, 1, 1, 8) + bmp(0, 1)[30:],
    "offset_past_end.bmp": bmp(3, 3, offset=0x7FFFFFF0),
    "short_header.bmp": bmp(3, 3)[:30],
}

os.makedirs(HERE, exist_ok=True)
for name, data in SEEDS.items():
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(data)
