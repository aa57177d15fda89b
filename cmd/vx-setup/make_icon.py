#!/usr/bin/env python3
"""Writes app.ico: a blue disc with three white arcs above a dot (16 and 32 px)."""
import math
import struct
import sys


def image(size):
    c = (size - 1) / 2.0
    rows = []
    for y in range(size - 1, -1, -1):  # bottom-up
        row = b""
        for x in range(size):
            dx, dy = x - c, y - c
            r = math.hypot(dx, dy) / (size / 2.0)
            px = (0, 0, 0, 0)
            if r <= 1.0:
                px = (0xD0, 0x78, 0x1E, 0xFF)  # BGRA
                wy = dy - size * 0.18  # arcs centred below the middle
                wr = math.hypot(dx, wy) / (size / 2.0)
                upper = wy < 0 and abs(dx) < -wy * 1.1
                if wr < 0.14 or (upper and any(abs(wr - a) < 0.07 for a in (0.35, 0.57, 0.79))):
                    px = (0xFF, 0xFF, 0xFF, 0xFF)
            row += bytes(px)
        rows.append(row)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    mask = b"\x00" * (((size + 31) // 32) * 4 * size)
    return header + b"".join(rows) + mask


def main(path):
    sizes = [16, 32]
    images = [image(s) for s in sizes]
    out = struct.pack("<HHH", 0, 1, len(sizes))
    offset = 6 + 16 * len(sizes)
    for s, data in zip(sizes, images):
        out += struct.pack("<BBBBHHII", s, s, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    with open(path, "wb") as f:
        f.write(out + b"".join(images))


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "app.ico")
