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


def with_rollback(mode, database, record):
    """Form with bit 2: the database part's length, the part, then the rollback record's bytes."""
    return bytes([mode | 4]) + struct.pack("<H", len(database)) + database + record


def described(how, where=0, extra=b""):
    """With bit 3: what to make of the database as it is (see database_fuzz.cpp)."""
    return bytes([how]) + struct.pack("<I", where) + extra


def raw_record(kind, name, segments):
    body = struct.pack("<IIII", 0x324B5253, kind, len(segments), len(name)) + name.encode("utf-16-le") + bytes(24)
    for offset, data in segments:
        body += struct.pack("<QII", offset, len(data), 0) + data
    return body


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
    two = sealed(0, [record(2, 1, 1, [], b"T" * 40, b""), record(2, 2, 1, [], b"U" * 24, b"\x05" * 4)])[1:]
    seeds.update({
        # A change cut short in this very file (its end offset moved): the record repairs it.
        "rollback_repairs.bin": with_rollback(3 | 8, two, described(0x12)),
        # The same record naming no file identity: it repairs a copy, or is set aside beside a sound file.
        "rollback_copied_folder.bin": with_rollback(3 | 8, two, described(0x10)),
        "rollback_beside_sound_file.bin": with_rollback(3 | 8, two, described(0x00, 1200, b"\xAA" * 8)),
        # A creation cut short: the file that fails its check never became a database.
        "rollback_creation.bin": with_rollback(3 | 8, two, described(0x13)),
        # Records as they are: one of another database, one whose segment runs past its end.
        "rollback_raw_other_database.bin": with_rollback(3, two, raw_record(1, "C:\\other\\y.dat", [(0, b"Z" * 64)])),
        "rollback_raw_segment_past_end.bin": with_rollback(3, two, raw_record(1, "C:\\fuzz\\x.dat", [(1104, b"Y" * 8)])[:-4]),
    })
    for name, data in seeds.items():
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
