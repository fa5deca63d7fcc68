#!/usr/bin/env python3
"""Writes the seeds of vx_two_template_fuzz: consistent pairs (a shared keypoint set under a shift,
both sensors), and pairs with a wrong list count, feature size, image size or mask size."""
import os
import random
import struct

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "two_template")


def features(rng, pts, descs, dx, dy):
    out = b""
    for (x, y, o), d in zip(pts, descs):
        out += struct.pack("<3f8I", x + dx, y + dy, o, *d)
    return out


def sub(n0, n1, feats, flags=0, delta=0, list_count=2, pattern=None):
    pattern = pattern or bytes(range(64))
    return bytes([n0, n1, list_count, flags, delta & 0xFF]) + feats + pattern


def main():
    rng = random.Random(22)
    os.makedirs(OUT, exist_ok=True)
    seeds = {}
    for strip, name in ((0, "square"), (1, "strip")):
        cols, rows = (40, 196) if strip else (96, 96)
        n = 24
        pts = [(rng.uniform(8, cols - 8), rng.uniform(8, rows - 8), rng.uniform(-3, 3)) for _ in range(n)]
        descs = [[rng.getrandbits(32) for _ in range(8)] for _ in range(n)]
        settings = strip | 0x08 | 0x10 | (1 << 5)
        a = features(rng, pts, descs, 0, 0)
        b = features(rng, pts, descs, 3, 2)
        seeds[f"{name}_genuine"] = bytes([settings]) + sub(16, 8, a) + sub(16, 8, b)
        seeds[f"{name}_same"] = bytes([settings]) + sub(16, 8, a) + sub(16, 8, a)
        seeds[f"{name}_list_count"] = bytes([settings]) + sub(16, 8, a, list_count=3) + sub(16, 8, b)
        seeds[f"{name}_feature_size"] = bytes([settings]) + sub(16, 8, a, flags=1, delta=-44) + sub(16, 8, b)
        seeds[f"{name}_image_size"] = bytes([settings]) + sub(16, 8, a) + sub(16, 8, b, flags=2, delta=-8)
        seeds[f"{name}_mask_size"] = bytes([settings]) + sub(16, 8, a) + sub(16, 8, b, flags=4, delta=-1)
    seeds["empty"] = b""
    for k, v in seeds.items():
        with open(os.path.join(OUT, k), "wb") as f:
            f.write(v)


if __name__ == "__main__":
    main()
