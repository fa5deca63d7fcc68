#!/usr/bin/python3
"""Writes the classifier-net reference fixtures of algo/test_support/data/net/ with PyTorch.

Every layer, block and net is built here from this script's own transcription of the layer
records, runs in PyTorch (float32, one thread, eval) on seeded random weights and inputs, and is
written with the records and the weight stream it used, so that the C++ tests can check the
library's tables against these records and its engine against these outputs.

The modules follow the library, not PyTorch's defaults: batch normalisation is the folded
y = (x - p0) * p1 + p2; LeakyReLU slope 0.01; the squeeze-and-excitation gate is the leaky
rectifier (no sigmoid); a Ghost module concatenates its two halves whole; no residual; the head
is Linear, BN1d, LeakyReLU twice, then Linear; flattening is channel, row, column.

Usage: /usr/bin/python3 tools/netref/make_net_fixtures.py --out algo/test_support/data/net
(Debian's python3-torch 1.13.1). The build and the tests never run this script.

File format, little-endian:
  header  : b"VXNF", u32 version (1), u32 name bytes, u32 records, u32 weights, u32 inputs,
            u32 image bytes, u32 steps
  name    : ASCII, "<kind>:<case>"
  records : records x 12 i16
  weights : f32, in the order the layers consume them
  inputs  : per input i32 width, height, channels, then width x height x channels f32
  image   : when image bytes > 0: i32 width, height, then the 8-bit image (the net input is
            b / 255.0 in single precision)
  output  : i32 width, height, channels, then the values f32
  steps   : steps x 3 f64 (sum, sum of |x|, max |x| of each step's output)
"""
import argparse
import os
import struct

import numpy as np
import torch
import torch.nn.functional as F

VERSION = 1
F32 = np.float32

# ---- records: in, kh, kw, out, sh, sw, dh, dw, ph, pw, groups, flag ---------------------------


def rec(cin, kh, kw, cout, sh=1, sw=1, dh=1, dw=1, ph=0, pw=0, groups=1, flag=0):
    return [cin, kh, kw, cout, sh, sw, dh, dw, ph, pw, groups, flag]


SE = [rec(-1, 1, 1, -1, 0, 0), rec(4, 0, 0, 2, 0, 0), rec(2, 0, 0, 4, 0, 0)]
GM = [rec(8, 1, 1, 2), rec(2, 3, 3, 2, ph=1, pw=1, groups=2)]
GM1 = [rec(4, 1, 1, 4), rec(4, 3, 3, 4, ph=1, pw=1, groups=4)]
DW2 = rec(4, 3, 3, 4, 2, 2, ph=1, pw=1, groups=4)
BOTTLENECK = GM + SE + GM1
BOTTLENECK_V1 = GM + [DW2] + SE + GM1
HEAD = [rec(200, 0, 0, 50, 0, 0, flag=1), rec(50, 0, 0, 20, 0, 0, flag=1), rec(20, 0, 0, 2, 0, 0, flag=1)]

SIDE = ([rec(1, 5, 3, 4, 3, 1, ph=1, pw=1), rec(4, 1, 1, 8)] + BOTTLENECK + BOTTLENECK_V1 + BOTTLENECK_V1 +
        [rec(-1, 2, 2, -1, 2, 2)] + HEAD)
BACK = ([rec(1, 3, 3, 8, ph=1, pw=1)] + BOTTLENECK + BOTTLENECK_V1 + BOTTLENECK_V1 + [rec(-1, 1, 2, -1, 2, 2)] +
        HEAD)
NET6151 = ([rec(1, 5, 3, 4, 2, 1, 4, 1, 0, 1, flag=1), rec(4, 5, 3, 8, 2, 1, 3, 1, 1, 1)] + BOTTLENECK +
           BOTTLENECK_V1 + BOTTLENECK_V1 + [rec(-1, 2, 2, -1, 2, 2)] + HEAD)


def head(*widths):
    return [rec(a, 0, 0, b, 0, 0, flag=1) for a, b in zip(widths, widths[1:])]


BODY = BOTTLENECK + BOTTLENECK_V1 + BOTTLENECK_V1
POOL_2X3 = rec(-1, 2, 3, -1, 2, 2)
POOL_2X2 = rec(-1, 2, 2, -1, 2, 2)
STEM_3X3_S2 = rec(1, 3, 3, 4, 2, 1, ph=1, pw=1)
NET6157 = [STEM_3X3_S2, rec(4, 3, 3, 8, 2, 1, ph=1, pw=1)] + BODY + [POOL_2X3] + head(120, 64, 32, 2)
NET6158 = [STEM_3X3_S2, rec(4, 3, 3, 8, 2, 1, ph=1, pw=1)] + BODY + [POOL_2X3] + head(128, 64, 32, 2)
STRIDED_STEMS = [STEM_3X3_S2, rec(4, 3, 1, 4, 2, 1, ph=1), rec(4, 5, 3, 8, pw=1)]
NET6159 = STRIDED_STEMS + BODY + [POOL_2X3] + head(128, 64, 32, 2)
NET6155 = STRIDED_STEMS + BODY + [POOL_2X3] + head(160, 50, 20, 2)
NET6122 = ([rec(1, 3, 3, 4, dh=4, dw=4), rec(4, 5, 3, 4, dh=4, dw=4), rec(4, 5, 3, 8, dh=4, dw=4)] + BODY +
           [POOL_2X2] + head(200, 50, 20, 2))
NET6132 = ([rec(1, 3, 3, 4, dh=3, dw=3), rec(4, 3, 3, 4, dh=3, dw=3), rec(4, 3, 3, 8, dh=2, dw=2)] + BODY +
           [POOL_2X2] + head(200, 32, 16, 2))
# 6113: bottlenecks of 4 channels whose Ghost modules give 2 + 2.
GM4 = [rec(4, 1, 1, 2), rec(2, 3, 3, 2, ph=1, pw=1, groups=2)]
NET6113 = ([rec(1, 5, 3, 2, 3, 2, 2, 1, 0, 1), rec(2, 3, 3, 4, ph=1, pw=1)] + GM4 + SE + GM4 + [POOL_2X2] + GM4 +
           [DW2] + SE + GM4 + [POOL_2X2] + head(100, 50, 20, 2))

# ---- a run: layers consume records and draw their weights into one stream --------------------


class Run:
    def __init__(self, seed, records):
        self.rng = np.random.RandomState(seed)
        self.records = records
        self.weights = []

    def draw(self, shape, scale, loc=0.0):
        w = (self.rng.standard_normal(shape) * scale + loc).astype(F32)
        self.weights.append(w.ravel())
        return torch.from_numpy(w)

    def conv(self, x, r):
        cin, kh, kw, cout, sh, sw, dh, dw, ph, pw, groups, flag = r
        fan = cin // groups * kh * kw
        w = self.draw((cout, cin // groups, kh, kw), 1.3 / np.sqrt(fan))
        b = self.draw((cout,), 0.2) if flag else None
        return F.conv2d(x, w, b, stride=(sh, sw), padding=(ph, pw), dilation=(dh, dw), groups=groups)

    def bn(self, x):
        # Folded batch norm; subtracted values and factors keep the activation of order 1.
        # Vectors (one value per channel) take the statistics across their channels.
        c = x.shape[1]
        if x[0, 0].numel() > 1:
            dims = [d for d in range(x.dim()) if d != 1]
            mean = x.mean(dim=dims).numpy().astype(np.float64)
            std = x.std(dim=dims).numpy().astype(np.float64)
        else:
            mean = np.full(c, float(x.mean()))
            std = np.full(c, float(x.std()))
        std = np.where(np.isfinite(std) & (std > 1e-3), std, 1.0)
        p0 = (mean + self.rng.standard_normal(c) * 0.1).astype(F32)
        p1 = (self.rng.uniform(0.7, 1.3, c) / std).astype(F32)
        p2 = (self.rng.standard_normal(c) * 0.2).astype(F32)
        for p in (p0, p1, p2):
            self.weights.append(p)
        shape = [1, c] + [1] * (x.dim() - 2)
        t = [torch.from_numpy(p).reshape(shape) for p in (p0, p1, p2)]
        return (x - t[0]) * t[1] + t[2]

    def linear(self, x, r):
        cin, cout, flag = r[0], r[3], r[11]
        flat = x.reshape(1, -1)
        assert flat.shape[1] == cin, (flat.shape, cin)
        w = self.draw((cout, cin), 1.3 / np.sqrt(cin))
        b = self.draw((cout,), 0.2) if flag else None
        return F.linear(flat, w, b).reshape(1, cout, 1, 1)

    @staticmethod
    def lrelu(x):
        return F.leaky_relu(x, 0.01)

    @staticmethod
    def maxpool(x, r):
        assert r[8] == 0 and r[9] == 0 and r[11] <= 0  # torch pads max pooling with -inf
        return F.max_pool2d(x, (r[1], r[2]), (r[4], r[5]))

    @staticmethod
    def adaptive(x, r):
        assert r[1] == 1 and r[2] == 1  # torch's windows agree with the library's for 1 x 1 only
        return F.adaptive_avg_pool2d(x, (r[1], r[2]))

    def ghost(self, x, rs, act):
        p = self.bn(self.conv(x, rs[0]))
        if act:
            p = self.lrelu(p)
        g = self.bn(self.conv(p, rs[1]))
        if act:
            g = self.lrelu(g)
        return torch.cat([p, g], dim=1)

    def se(self, x, rs):
        a = self.adaptive(x, rs[0])
        l1 = self.lrelu(self.linear(a, rs[1]))
        l2 = self.lrelu(self.linear(l1, rs[2]))
        return x * l2

    def bottleneck(self, x, rs):
        return self.ghost(self.se(self.ghost(x, rs[0:2], True), rs[2:5]), rs[5:7], False)

    def bottleneck_v1(self, x, rs):
        t = self.ghost(x, rs[0:2], True)
        t = self.bn(self.conv(t, rs[2]))
        return self.ghost(self.se(t, rs[3:6]), rs[6:8], False)

    def stream(self):
        return np.concatenate(self.weights).astype(F32) if self.weights else np.zeros(0, F32)


# ---- nets --------------------------------------------------------------------------------------


def net_steps(run, x, stems):
    """The shared sequence: stems (convolutions), BN, LReLU, bottleneck, two strided bottlenecks,
    LReLU, max pool, head. Returns every step's output."""
    r = run.records
    outs = []
    for i in range(stems):
        x = run.conv(x, r[i]); outs.append(x)
    x = run.bn(x); outs.append(x)
    x = run.lrelu(x); outs.append(x)
    i = stems
    x = run.bottleneck(x, r[i:i + 7]); outs.append(x); i += 7
    x = run.bottleneck_v1(x, r[i:i + 8]); outs.append(x); i += 8
    x = run.bottleneck_v1(x, r[i:i + 8]); outs.append(x); i += 8
    x = run.lrelu(x); outs.append(x)
    x = run.maxpool(x, r[i]); outs.append(x); i += 1
    for k in range(3):
        x = run.linear(x, r[i + k]); outs.append(x)
        if k < 2:
            x = run.bn(x); outs.append(x)
            x = run.lrelu(x); outs.append(x)
    return outs


def net_steps_6113(run, x, _stems):
    """The 6113 order: two stems, BN, LReLU, bottleneck, max pool, strided bottleneck, LReLU, max
    pool, head."""
    r = run.records
    outs = []
    for i in range(2):
        x = run.conv(x, r[i]); outs.append(x)
    x = run.bn(x); outs.append(x)
    x = run.lrelu(x); outs.append(x)
    x = run.bottleneck(x, r[2:9]); outs.append(x)
    x = run.maxpool(x, r[9]); outs.append(x)
    x = run.bottleneck_v1(x, r[10:18]); outs.append(x)
    x = run.lrelu(x); outs.append(x)
    x = run.maxpool(x, r[18]); outs.append(x)
    for k in range(3):
        x = run.linear(x, r[19 + k]); outs.append(x)
        if k < 2:
            x = run.bn(x); outs.append(x)
            x = run.lrelu(x); outs.append(x)
    return outs


# ---- writing -----------------------------------------------------------------------------------


def tensor_bytes(t):
    a = t.detach().numpy().astype(F32)
    _, c, h, w = a.shape
    return struct.pack("<3i", w, h, c) + a.tobytes()


def write_fixture(folder, file_name, name, records, weights, inputs, output, image=None, steps=()):
    name_b = name.encode("ascii")
    image_n = 0 if image is None else image.size
    out = struct.pack("<4s7I", b"VXNF", VERSION, len(name_b), len(records), weights.size, len(inputs), image_n,
                      len(steps))
    out += name_b
    out += np.asarray(records, dtype="<i2").tobytes()
    out += weights.astype("<f4").tobytes()
    for t in inputs:
        out += tensor_bytes(t)
    if image is not None:
        out += struct.pack("<2i", image.shape[1], image.shape[0]) + image.astype(np.uint8).tobytes()
    out += tensor_bytes(output)
    for s in steps:
        a = s.detach().numpy().astype(np.float64)
        out += struct.pack("<3d", a.sum(), np.abs(a).sum(), np.abs(a).max())
    with open(os.path.join(folder, file_name), "wb") as f:
        f.write(out)
    return len(out)


def random_input(rng, w, h, c, lo=-1.0, hi=1.0):
    return torch.from_numpy(rng.uniform(lo, hi, (1, c, h, w)).astype(F32))


LAYER_CASES = [
    # file, kind:case, records, input (w, h, c)
    ("conv_3x3_bias", "conv", [rec(3, 3, 3, 5, ph=1, pw=1, flag=1)], (13, 11, 3)),
    ("conv_5x3_dilated", "conv", [rec(2, 5, 3, 4, 2, 1, 3, 1, 1, 1)], (11, 23, 2)),
    ("conv_3x5_dilated", "conv", [rec(3, 3, 5, 2, 1, 1, 1, 2, 0, 2, flag=1)], (13, 11, 3)),
    ("conv_7x5", "conv", [rec(2, 7, 5, 3, 1, 2, 1, 1, 3, 2, flag=1)], (13, 11, 2)),
    ("conv_1x1_stride2", "conv", [rec(4, 1, 1, 6, 2, 2)], (13, 11, 4)),
    ("conv_3x1_general", "conv", [rec(3, 3, 1, 2, ph=1)], (13, 11, 3)),
    ("conv_depthwise", "conv", [rec(4, 3, 3, 4, 2, 2, ph=1, pw=1, groups=4)], (13, 11, 4)),
    ("maxpool_2x2", "maxpool", [rec(-1, 2, 2, -1, 2, 2)], (13, 11, 3)),
    ("maxpool_1x2", "maxpool", [rec(-1, 1, 2, -1, 2, 2)], (13, 11, 3)),
    ("maxpool_3x3_s1", "maxpool", [rec(-1, 3, 3, -1, 1, 1)], (13, 11, 3)),
    ("bn2d", "bn2d", [], (13, 11, 5)),
    ("lrelu", "lrelu", [], (13, 11, 3)),
    ("linear_bias", "linear", [rec(60, 0, 0, 7, 0, 0, flag=1)], (5, 4, 3)),
    ("linear_nobias", "linear", [rec(9, 0, 0, 4, 0, 0)], (1, 1, 9)),
    ("bn1d", "bn1d", [], (1, 1, 9)),
    ("adaptive_1x1", "adaptive", [rec(-1, 1, 1, -1, 0, 0)], (13, 11, 5)),
    ("cat", "cat", [], (13, 11, 3)),
    ("mul", "mul", [], (13, 11, 4)),
    ("ghost", "ghost", GM, (13, 11, 8)),
    ("ghost_v1", "ghost_v1", GM1, (13, 11, 4)),
    ("se", "se", SE, (13, 11, 4)),
    ("bottleneck", "bottleneck", BOTTLENECK, (13, 11, 8)),
    ("bottleneck_v1", "bottleneck_v1", BOTTLENECK_V1, (13, 11, 8)),
]


def layer_fixture(seed, kind, records, size):
    run = Run(seed, records)
    w, h, c = size
    x = random_input(run.rng, w, h, c)
    inputs = [x]
    if kind == "conv":
        y = run.conv(x, records[0])
    elif kind == "maxpool":
        y = run.maxpool(x, records[0])
    elif kind in ("bn2d", "bn1d"):
        y = run.bn(x)
    elif kind == "lrelu":
        x[0, 0, 0, :3] = torch.tensor([-0.0, 0.0, -2.0])
        y = run.lrelu(x)
    elif kind == "linear":
        y = run.linear(x, records[0])
    elif kind == "adaptive":
        y = run.adaptive(x, records[0])
    elif kind == "cat":
        b = random_input(run.rng, w, h, c + 2)
        inputs.append(b)
        y = torch.cat([x, b], dim=1)
    elif kind == "mul":
        g = random_input(run.rng, 1, 1, c, -1.5, 1.5)
        inputs.append(g)
        y = x * g
    elif kind in ("ghost", "ghost_v1"):
        y = run.ghost(x, records, kind == "ghost")
    elif kind == "se":
        y = run.se(x, records)
    elif kind == "bottleneck":
        y = run.bottleneck(x, records)
    elif kind == "bottleneck_v1":
        y = run.bottleneck_v1(x, records)
    else:
        raise ValueError(kind)
    return run.stream(), inputs, y


NETS = [("net_side", "side", SIDE, 2, 40, 120), ("net_back", "back", BACK, 1, 40, 40),
        ("net_6151", "6151", NET6151, 2, 40, 196), ("net_6157", "6157", NET6157, 2, 32, 176),
        ("net_6158", "6158", NET6158, 2, 36, 144), ("net_6159", "6159", NET6159, 3, 36, 136),
        ("net_6122", "6122", NET6122, 3, 64, 80), ("net_6132", "6132", NET6132, 3, 56, 56),
        ("net_6155", "6155", NET6155, 3, 36, 176), ("net_6113", "6113", NET6113, None, 80, 128)]


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--out", required=True, help="folder to write the fixtures into")
    args = ap.parse_args()
    os.makedirs(args.out, exist_ok=True)
    torch.set_num_threads(1)
    torch.manual_seed(0)
    total = 0
    with torch.no_grad():
        for seed, (file, kind, records, size) in enumerate(LAYER_CASES, start=100):
            weights, inputs, y = layer_fixture(seed, kind, records, size)
            total += write_fixture(args.out, file + ".bin", kind + ":" + file, records, weights, inputs, y)
        for seed, (file, name, records, stems, w, h) in enumerate(NETS, start=7):
            run = Run(seed, records)
            # A smooth ridge-like 8-bit image with noise: of the net's own size, every value used.
            yy, xx = np.mgrid[0:h, 0:w]
            img = 128 + 90 * np.sin(xx * 0.7 + yy * 0.35) + run.rng.normal(0, 25, (h, w))
            img = np.clip(np.rint(img), 0, 255).astype(np.uint8)
            x = torch.from_numpy(img.astype(F32) / F32(255.0)).reshape(1, 1, h, w)
            outs = (net_steps if stems is not None else net_steps_6113)(run, x, stems)
            total += write_fixture(args.out, file + ".bin", "net:" + name, records, run.stream(), [], outs[-1],
                                   image=img, steps=outs)
    print(f"wrote {len(LAYER_CASES) + len(NETS)} fixtures, {total} bytes, into {args.out}")


if __name__ == "__main__":
    main()
