#!/usr/bin/env python3
"""Regenerates the bundled PNG frames (examples/png/ball01.png ... ball10.png):
a soft-edged ball that bounces over transparency, 8-bit RGBA with partial
alpha at its edge, as a renderer writes them. Needs only Python's standard
library. The frames are committed; this is only needed to change them."""
import math
import os
import struct
import zlib

WIDTH, HEIGHT, FRAMES, RADIUS = 96, 72, 10, 14


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def frame(n):
    t = n / FRAMES
    cx = 16 + (WIDTH - 32) * t
    cy = HEIGHT - 16 - (HEIGHT - 36) * abs(math.sin(math.pi * t * 2))
    rows = b""
    for y in range(HEIGHT):
        row = bytearray([0])  # filter: none
        for x in range(WIDTH):
            d = math.hypot(x + 0.5 - cx, y + 0.5 - cy)
            alpha = max(0.0, min(1.0, RADIUS - d + 0.5))  # one pixel of soft edge
            shade = max(0.0, 1.0 - math.hypot(x - cx + 5, y - cy + 5) / (2 * RADIUS))
            row += bytes([int(60 + 195 * shade), int(40 + 120 * shade), int(140 + 80 * shade), int(255 * alpha)])
        rows += bytes(row)
    header = struct.pack(">IIBBBBB", WIDTH, HEIGHT, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows, 9))
            + chunk(b"IEND", b""))


here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "png")
os.makedirs(here, exist_ok=True)
for n in range(FRAMES):
    with open(os.path.join(here, "ball%02d.png" % (n + 1)), "wb") as out:
        out.write(frame(n))
print("wrote %d frames in examples/png/" % FRAMES)
