#!/usr/bin/env python3
"""Writes the seed corpus of front_template_fuzz into corpus/template, from the layout tables alone.

Every seed is one selector byte, then the data. Selector bits 0-1 pick the frame size (0 16 x 16,
1 96 x 96, 2 40 x 196, 3 16 x 16), bits 2-3 the reader (0 and 3 the template import, 1 the
update-buffer block, 2 one sub-template loaded as the update sample) and bit 4 has the harness
write a fresh CRC before the template import.

File names tell the tests what each seed is:
  tpl_<cols>x<rows>_<used>   a current-format template; imports and exports to the same bytes
  legacy_<layout>            an older raw-record template; loads in that layout's attempt
  block_<cols>x<rows>        an update-buffer block; sample_<cols>x<rows>: one sub-template
  bad_*                      truncated or corrupt data, for the fuzzer to start from
  crc_*                      templates whose CRC the harness writes (bit 4): sound ones (crc_real_*
                             with the extractor's golden keypoints of a real print), and corrupt
                             ones that only the later checks refuse
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "corpus", "template")
FLAG_V2 = 0x1415927D
VELT_FLG = 0x1415926D
BLOCK_FLAG = 0x1000001D
SIZES = {(16, 16): 0, (96, 96): 1, (40, 196): 2}


def crc16(data):
    crc = 0
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc


def bufsizes(cols, rows):
    return ((cols * rows >> 3) & ~7) + 8, (cols * rows >> 3) + 1


def pattern(n, seed):
    return bytes(((i * 7 + seed * 13) ^ (i >> 5)) & 0xFF for i in range(n))


def entry(cols, rows, seed, nmax=0, nmin=0, stale=False, features=None):
    """One sub-template: 489-byte header, features (given, or a byte pattern), binary image, mask."""
    binsize, masksize = bufsizes(cols, rows)
    feat = (nmax + nmin) * 44
    ref = 255 if seed % 3 == 0 else seed % 96
    head = struct.pack("<IIIIII", 485, feat, binsize, masksize, 0x1000 + seed, (cols * rows + 63) // 64)
    head += struct.pack("<HH", 100 - seed % 50, ref)
    head += struct.pack("<10f", 1.0, 0.0, float(seed % 7), 0.0, 1.0, -float(seed % 5), 0.0, 0.0, 1.0, 0.0)
    head += b"".join(struct.pack("<I", (seed * 2654435761 + i) & 0xFFFFFFFF) for i in range(96))
    head += bytes([nmax, nmin, 2, 60 + seed % 40, seed % 101, (seed * 3) % 101, 40, 0])
    head += pattern(4, seed) + pattern(24, seed + 1) + bytes([seed & 0xFF])
    assert len(head) == 489
    image = bytes(binsize + masksize) if stale and seed % 2 else pattern(binsize + masksize, seed + 2)
    if features is not None:
        assert len(features) == feat
    return head + (pattern(feat, seed + 3) if features is None else features) + image


def template(cols, rows, used, features=3, keypoints=None):
    """A current-format template. With keypoints (maxima, minima as read by real_keypoints), every
    used slot carries them moved by (slot, 2 x slot) pixels instead of patterned features."""
    order = list(range(96))[::-1]
    header = struct.pack("<I", 208) + b"".join(struct.pack("<H", o) for o in order)
    header += struct.pack("<HHIII", used, 1, 0xCAFE0000 + used, 50136, 100 * used)
    assert len(header) == 212
    body = struct.pack("<I", FLAG_V2) + header
    for slot in range(96):
        if keypoints is not None and slot < used:
            maxima, minima = keypoints
            moved = b"".join(struct.pack("<3f8I", x + slot, y + 2 * slot, o, *d) for x, y, o, d in maxima + minima)
            body += entry(cols, rows, slot + 1, len(maxima), len(minima), features=moved)
            continue
        n = features + slot % 4 if slot < used else 0
        body += entry(cols, rows, slot + 1, n - n // 3, n // 3, stale=slot >= used)
    return body + struct.pack("<H", crc16(body))


def real_keypoints(cols, rows):
    """The extractor's golden keypoints of a window of a real print (test_support/data/match): a
    count line (maxima, minima), then x, y, orientation and eight descriptor words per line."""
    path = os.path.join(HERE, "..", "..", "test_support", "data", "match", "keypoints_v2_%dx%d.txt" % (cols, rows))
    with open(path) as f:
        lines = f.read().split("\n")
    nmax, nmin = (int(v) for v in lines[0].split())
    points = []
    for line in lines[1:1 + nmax + nmin]:
        v = line.split()
        points.append((float(v[0]), float(v[1]), float(v[2]), [int(w, 16) for w in v[3:11]]))
    return points[:nmax], points[nmax:]


def block(cols, rows):
    body = struct.pack("<I", BLOCK_FLAG)
    body += bytes([1 if i < 2 else 0 for i in range(16)]) + bytes([1 if i < 2 else 255 for i in range(16)])
    body += bytes(range(16)) + bytes(16) + bytes([2, 0, 0])
    assert len(body) == 71
    for slot in range(16):
        body += entry(cols, rows, slot + 7, 2 if slot < 2 else 0, 1 if slot < 2 else 0)
    body += bytes([1 if i < 3 else 255 for i in range(64)]) + bytes([3])
    for slot in range(64):
        body += entry(cols, rows, slot + 40, 1 if slot < 3 else 0, 0)
    return body


# Older raw-record layouts: slots, stride, raw size, header offset, and the field positions.
LEGACY = {
    "x86": dict(slots=48, stride=2584, raw=124144, hdr=124032, ptr=4, n=4, lst=6, area=7, gain=11, ref=12,
                word=16, flags=20, flen=13, relb=None, mask=33, pose=1188, kind=1228, bin=1232, rel=2392),
    "x64": dict(slots=48, stride=2592, raw=124528, hdr=124416, ptr=8, n=8, lst=10, area=11, gain=15, ref=16,
                word=20, flags=24, flen=13, relb=None, mask=37, pose=1192, kind=1232, bin=1240, rel=2400),
    "x86_96": dict(slots=96, stride=2792, raw=268240, hdr=268032, ptr=4, n=4, lst=6, area=7, gain=11, ref=12,
                   word=16, flags=20, flen=24, relb=44, mask=45, pose=1200, kind=1240, bin=1248, rel=2408),
    "x64_96": dict(slots=96, stride=2792, raw=268240, hdr=268032, ptr=8, n=8, lst=10, area=11, gain=15, ref=16,
                   word=20, flags=24, flen=24, relb=48, mask=49, pose=1204, kind=1244, bin=1248, rel=2408),
}


def legacy(name, count, features=5, max_tpl=None):
    L = LEGACY[name]
    assert L["slots"] * L["stride"] + L["slots"] * 2 + 16 == L["raw"]
    raw = bytearray(L["raw"])
    feats = b""
    for s in range(L["slots"]):
        t = s * L["stride"]
        # A 64-bit heap address in the pointer field (its upper half is what a 32-bit reading takes
        # for the counts); a 32-bit one in the x86 layouts.
        ptr = struct.pack("<Q", 0x00007F3A12340000 + s * 64) if L["ptr"] == 8 else struct.pack("<I", 0x0804A000 + s)
        raw[t:t + L["ptr"]] = ptr
        n = features + s % 3 if s < count else 0
        nmax, nmin = n - n // 2, n // 2
        raw[t + L["n"]:t + L["n"] + 3] = bytes([nmax, nmin, 2])
        raw[t + L["area"]:t + L["area"] + 4] = bytes([70, 60 + s % 30, 50, 40])
        raw[t + L["gain"]] = 100 if s == 0 else s % 50
        raw[t + L["ref"]:t + L["ref"] + 2] = struct.pack("<H", 0 if s == 0 else s - 1)
        raw[t + L["word"]:t + L["word"] + 4] = struct.pack("<I", 0xBEEF0000 + s)
        raw[t + L["flags"]:t + L["flags"] + L["flen"]] = pattern(L["flen"], s)
        if L["relb"] is not None:
            raw[t + L["relb"]] = s & 0xFF
        raw[t + L["mask"]:t + L["mask"] + 1153] = pattern(1153, s + 1)
        raw[t + L["pose"]:t + L["pose"] + 40] = struct.pack("<10f", 1, 0, s, 0, 1, -s, 0, 0, 1, 0)
        raw[t + L["kind"]:t + L["kind"] + 4] = struct.pack("<I", 144)
        raw[t + L["bin"]:t + L["bin"] + 1160] = pattern(1160, s + 2)
        for i in range(L["slots"]):
            raw[t + L["rel"] + 4 * i:t + L["rel"] + 4 * i + 4] = struct.pack("<I", (s << 16) | i)
        if s < count:
            feats += pattern(n * 44, s + 5)
    h = L["hdr"]
    for i in range(L["slots"]):
        raw[h + 2 * i:h + 2 * i + 2] = struct.pack("<H", i)
    raw[h + 2 * L["slots"]:h + 2 * L["slots"] + 16] = struct.pack("<HHIII", count, 1, 0x5A5A, L["raw"], 100 * count)
    body = struct.pack("<I", VELT_FLG) + bytes(raw) + feats
    return body + struct.pack("<H", crc16(body))


def write(name, selector, data):
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(bytes([selector]) + data)


def main():
    os.makedirs(OUT, exist_ok=True)
    for old in os.listdir(OUT):
        os.remove(os.path.join(OUT, old))
    for (cols, rows), used in (((16, 16), 1), ((16, 16), 17), ((16, 16), 96), ((96, 96), 17), ((40, 196), 1)):
        write("tpl_%dx%d_%d" % (cols, rows, used), SIZES[(cols, rows)], template(cols, rows, used))
    for name in LEGACY:
        write("legacy_" + name, 0, legacy(name, 5))
    write("block_16x16", 1 << 2, block(16, 16))
    write("sample_16x16", 2 << 2, entry(16, 16, 9, 3, 2))
    # Damaged seeds.
    good = template(16, 16, 3)
    write("bad_crc", 0, good[:-2] + bytes([good[-2] ^ 1, good[-1]]))
    write("bad_truncated_header", 0, good[:100])
    write("bad_truncated_entry", 0, good[:216 + 300])
    write("bad_short_crc", 0, good[:-1])
    write("bad_count", 0, good[:200] + struct.pack("<H", 97) + good[202:])
    write("bad_word", 0, bytes(4) + good[4:])
    write("bad_legacy_short", 0, struct.pack("<I", VELT_FLG) + bytes(1000))
    write("bad_legacy_49", 0, legacy("x86_96", 49))
    # The harness writes the CRC: a stale one no longer hides what follows it.
    CRC = 1 << 4
    write("crc_sound_96x96_17", SIZES[(96, 96)] | CRC, template(96, 96, 17))
    changed = bytearray(good)
    changed[216 + 489 + 7] ^= 0x40  # a feature byte of slot 0: still a sound template
    write("crc_stale_16x16_3", CRC, bytes(changed))
    changed = bytearray(good)
    changed[216 + 456] = 101  # slot 0's quality above 100
    write("crc_quality_101", CRC, bytes(changed))
    # Real keypoints, so that comparison and identification find poses to work on.
    for cols, rows in ((96, 96), (40, 196)):
        write("crc_real_%dx%d_3" % (cols, rows), SIZES[(cols, rows)] | CRC,
              template(cols, rows, 3, keypoints=real_keypoints(cols, rows)))
    blk = block(16, 16)
    write("bad_block_truncated", 1 << 2, blk[:len(blk) // 2])
    write("bad_sample_short", 2 << 2, entry(16, 16, 9, 3, 2)[:400])


if __name__ == "__main__":
    main()
