#!/usr/bin/env python3
"""Draws the application icons: a blue rounded square with a white upward arrow.
The PNGs are committed; run this only to change them."""
import struct
import zlib
from pathlib import Path


def inside_arrow(x, y):
    # head: triangle from (0.5, 0.2) to (0.2, 0.5)-(0.8, 0.5); shaft: 0.4..0.6 wide, 0.5..0.78
    if 0.2 <= y <= 0.5 and abs(x - 0.5) <= (y - 0.2):
        return True
    return 0.4 <= x <= 0.6 and 0.5 <= y <= 0.78


def pixel(size, px, py):
    x, y = (px + 0.5) / size, (py + 0.5) / size
    m, r = 0.06, 0.18
    cx = min(max(x, m + r), 1 - m - r)
    cy = min(max(y, m + r), 1 - m - r)
    if (x - cx) ** 2 + (y - cy) ** 2 > r * r:
        return (0, 0, 0, 0)
    if inside_arrow(x, y):
        return (255, 255, 255, 255)
    return (13, 110, 253, 255)


def png(size):
    rows = b"".join(
        b"\x00" + b"".join(bytes(pixel(size, px, py)) for px in range(size)) for py in range(size))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(
            ">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))


root = Path(__file__).resolve().parent.parent / "icons"
root.mkdir(exist_ok=True)
for size, name in ((32, "32x32.png"), (128, "128x128.png"), (256, "128x128@2x.png")):
    (root / name).write_bytes(png(size))
