#!/usr/bin/env python3
"""Draws the program's 32 x 32 icon (a database drum with a "T") into tarvelDemo.png,
and the same picture at the icon theme's other menu sizes into icons/tarvelDemo-<size>.png
(installed into the hicolor theme, packaging/CMakeLists.txt).

Plain Python, no imaging library: every pixel is the average of 8 x 8 samples.
Run it again only to change the picture; the PNGs are committed.
"""
import struct
import zlib
from pathlib import Path

SIZE, SS = 32, 8
DRUM = (30, 110, 170)
DRUM_TOP = (90, 170, 220)
RIM = (15, 60, 100)
LETTER = (255, 255, 255)


def in_ellipse(x, y, cx, cy, rx, ry):
    return ((x - cx) / rx) ** 2 + ((y - cy) / ry) ** 2 <= 1.0


def sample(x, y):
    """Colour (r, g, b, a) of the picture at point (x, y), 0..32."""
    cx, rx, ry, top, bottom = 16.0, 13.0, 4.5, 7.0, 25.0
    # The letter T on the drum's face.
    if (9.5 <= x <= 22.5 and 12.0 <= y <= 15.0) or (14.5 <= x <= 17.5 and 12.0 <= y <= 26.0):
        return LETTER + (255,)
    if in_ellipse(x, y, cx, top, rx, ry):
        inner = in_ellipse(x, y, cx, top, rx - 1.2, ry - 1.0)
        return (DRUM_TOP if inner else RIM) + (255,)
    body = abs(x - cx) <= rx and top <= y <= bottom
    if body or in_ellipse(x, y, cx, bottom, rx, ry):
        edge = abs(x - cx) > rx - 1.2 or not in_ellipse(x, y, cx, bottom, rx - 1.2, ry - 1.0) and y > bottom
        # Two bands mark the drum's stacked disks.
        band = any(abs(y - (b + ry * (1 - ((x - cx) / rx) ** 2) ** 0.5)) < 0.6 for b in (12.5, 18.5))
        return (RIM if edge or band else DRUM) + (255,)
    return (0, 0, 0, 0)


def pixel(px, py, scale):
    """Pixel (px, py) of the picture drawn at SIZE / scale pixels."""
    acc = [0, 0, 0, 0]
    for sy in range(SS):
        for sx in range(SS):
            r, g, b, a = sample((px + (sx + 0.5) / SS) * scale, (py + (sy + 0.5) / SS) * scale)
            acc[0] += r * a
            acc[1] += g * a
            acc[2] += b * a
            acc[3] += a
    if acc[3] == 0:
        return (0, 0, 0, 0)
    return tuple(round(c / acc[3]) for c in acc[:3]) + (round(acc[3] / (SS * SS)),)


def png(width, height, rows):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    raw = b"".join(b"\x00" + bytes(c for p in row for c in p) for row in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def icon(size):
    rows = [[pixel(x, y, SIZE / size) for x in range(size)] for y in range(size)]
    return png(size, size, rows)


here = Path(__file__).parent
(here / "tarvelDemo.png").write_bytes(icon(SIZE))
(here / "icons").mkdir(exist_ok=True)
for size in (16, 24, 48, 64, 128, 256):
    (here / "icons" / f"tarvelDemo-{size}.png").write_bytes(icon(size))
