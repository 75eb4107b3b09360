#!/usr/bin/env python3
"""Writes the seed corpus of receive_fuzz: valid I-frames of the types the
client decodes, one file per case. The first octet of a file picks the client
(even: point list, two-octet cause; odd: auto-generate, one-octet cause)."""
import os
import struct

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")


def asdu(type_id, cause, ca, objects, count, sq=False, cot_size=2, negative=False):
    vsq = (0x80 if sq else 0) | count
    c = cause | (0x40 if negative else 0)
    head = bytes([type_id, vsq, c]) + (b"\x00" if cot_size == 2 else b"") + struct.pack("<H", ca)
    return head + objects


def ioa(n):
    return struct.pack("<I", n)[:3]


def cp56(ms=12345, minute=7, hour=8, day=12, weekday=6, month=12, year=26, iv=False):
    return struct.pack("<H", ms) + bytes([minute | (0x80 if iv else 0), hour, day | (weekday << 5), month, year])


def iframe(body, ns):
    return bytes([0x68, len(body) + 4]) + struct.pack("<HH", ns << 1, 0) + body


def cases(cot):
    f = struct.pack("<f", 12.5)
    yield "sp_sequence", asdu(1, 20, 1, ioa(1) + bytes([1, 0, 1, 0x80, 0, 1, 0, 1, 1, 0x40]), 10, sq=True, cot_size=cot)
    yield "float_objects", asdu(13, 20, 1, b"".join(ioa(49 + i) + f + b"\x00" for i in range(5)), 5, cot_size=cot)
    yield "sp_tagged", asdu(30, 3, 1, ioa(73) + b"\x01" + cp56(), 1, cot_size=cot)
    yield "sp_tagged_invalid", asdu(30, 3, 1, ioa(73) + b"\x01" + cp56(iv=True), 1, cot_size=cot)
    yield "dp_tagged", asdu(31, 3, 1, ioa(81) + b"\x02" + cp56(), 1, cot_size=cot)
    yield "step", asdu(5, 3, 1, ioa(17) + b"\x7f\x01", 1, cot_size=cot)
    yield "bitstring", asdu(7, 3, 1, ioa(25) + struct.pack("<I", 0xA5A5A5A5) + b"\x00", 1, cot_size=cot)
    yield "normalised_tagged", asdu(34, 3, 1, ioa(105) + struct.pack("<h", -200) + b"\x00" + cp56(), 1, cot_size=cot)
    yield "counter", asdu(15, 37, 1, ioa(57) + struct.pack("<i", 99) + b"\xe0", 1, cot_size=cot)
    yield "counter_tagged", asdu(37, 37, 1, ioa(129) + struct.pack("<i", -5) + b"\x01" + cp56(), 1, cot_size=cot)
    yield "no_quality", asdu(21, 3, 1, b"".join(ioa(65 + i) + struct.pack("<h", i) for i in range(3)), 3, cot_size=cot)
    yield "protection", asdu(38, 3, 1, ioa(137) + b"\x02" + struct.pack("<H", 100) + cp56(), 1, cot_size=cot)
    yield "protection_start", asdu(39, 3, 1, ioa(145) + b"\x03\x00" + struct.pack("<H", 5) + cp56(), 1, cot_size=cot)
    yield "parameter", asdu(110, 20, 1, ioa(161) + struct.pack("<h", 7) + b"\x01", 1, cot_size=cot)
    yield "parameter_float", asdu(112, 7, 1, ioa(163) + f + b"\x01", 1, cot_size=cot)
    yield "command_con", asdu(45, 7, 1, ioa(5) + b"\x01", 1, cot_size=cot)
    yield "command_neg", asdu(58, 47, 1, ioa(5) + b"\x01" + cp56(), 1, cot_size=cot, negative=True)
    yield "gi_term", asdu(100, 10, 1, ioa(0) + b"\x14", 1, cot_size=cot)
    yield "clock_con", asdu(103, 7, 1, ioa(0) + cp56(), 1, cot_size=cot)
    yield "end_of_init", asdu(70, 4, 1, ioa(0) + b"\x00", 1, cot_size=cot)
    yield "file_ack", asdu(124, 13, 1, ioa(0) + b"\x01\x00\x01\x01", 1, cot_size=cot)
    yield "unsupported", asdu(2, 3, 1, ioa(1) + b"\x01" + b"\x00\x00\x00", 1, cot_size=cot)


def main():
    os.makedirs(HERE, exist_ok=True)
    for mode, cot in ((0, 2), (1, 1)):
        frames = []
        for name, body in cases(cot):
            frame = iframe(body, len(frames))
            frames.append(frame)
            with open(os.path.join(HERE, f"{name}_{'list' if mode == 0 else 'auto'}"), "wb") as out:
                out.write(bytes([mode]) + frame)
        # All frames in one stream, then a lost connection (mode bit 2).
        with open(os.path.join(HERE, f"stream_{'list' if mode == 0 else 'auto'}"), "wb") as out:
            out.write(bytes([mode | 2 | 4]) + b"".join(frames))


if __name__ == "__main__":
    main()
