#!/usr/bin/env python3
"""Writes the seed corpus of storage_database_fuzz into corpus/db (see database_fuzz.cpp for the input forms)."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "corpus", "db")
FORMAT = bytes.fromhex("65c0237a8478a4459f01cba7fbcb0179")
DBID = bytes(range(16))


def header(n, end, records, deleted):
    return (FORMAT + struct.pack("<IIQI", 1, 0, n, 8) + DBID + struct.pack("<IQQQ", 0, end, records, deleted))


def identity(kind, seed):
    value = bytes((seed + i) & 0xFF for i in range(72))
    if kind == 3:
        value = struct.pack("<I", 12) + value[4:]
    return struct.pack("<I", kind) + value


def record(kind, seed, sub, index, templ, payload, flags=0, size=None):
    n = len(index)
    body = b"".join(struct.pack("<I", v) for v in index) + templ + payload
    rsize = 152 + len(body) if size is None else size
    head = (struct.pack("<IIQ", flags, 0, rsize) + identity(kind, seed) + bytes([sub, 0, 0, 0]) + bytes(8) +
            struct.pack("<QQQQQQ", n, 0, len(templ), 0, len(payload), len(templ)))
    assert len(head) == 152
    return head + body


def sealed(n, recs, deleted=0, end=None, count=None, fix_end=True):
    body = b"".join(recs)
    e = 1104 + len(body) if end is None else end
    c = len(recs) if count is None else count
    mode = 3 if fix_end else 1
    return bytes([mode]) + header(n, e, c, deleted) + body


def main():
    os.makedirs(OUT, exist_ok=True)
    seeds = {
        "empty.bin": sealed(0, []),
        "two_records.bin": sealed(0, [record(2, 1, 1, [], b"T" * 40, b""),
                                      record(3, 2, 2, [], b"U" * 33, b"\x01\x02\x03\x04", flags=1)], deleted=1),
        "index_values.bin": sealed(2, [record(4, 3, 5, [7, 9], b"V" * 20, b"P" * 4),
                                       record(2, 4, 6, [7, 9], b"W" * 64, b"")]),
        "record_size_wrong.bin": sealed(0, [record(2, 5, 1, [], b"X" * 16, b"", size=9)]),
        "record_past_end.bin": sealed(0, [record(2, 6, 1, [], b"Y" * 16, b"")], end=1104 + 100, fix_end=False),
        "huge_index_count.bin": sealed(1 << 40, [record(2, 7, 1, [], b"Z" * 16, b"")]),
        "huge_record_count.bin": sealed(0, [record(2, 8, 1, [], b"Q" * 16, b"")], count=1 << 62),
        "deleted_above_count.bin": sealed(0, [record(2, 9, 1, [], b"R" * 16, b"")], deleted=5),
        "sid_size_large.bin": sealed(0, [record(3, 200, 1, [], b"S" * 16, b"")]),
        "raw_short.bin": bytes([0]) + bytes(100),
        "raw_blob_too_long.bin": bytes([0]) + struct.pack("<I", 2000) + bytes(1100),
        "raw_zero_block.bin": bytes([0]) + bytes(1024) + header(0, 1104, 0, 0),
    }
    for name, data in seeds.items():
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
