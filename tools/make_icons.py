#!/usr/bin/env python3
"""Draws Ombrel's icon set (a canopy over a stem) and writes icons/*.png and icons/icon.ico.

Run once from the repository root when the design changes: python3 tools/make_icons.py
Only the standard library is used; shapes are signed-distance fields with analytic
anti-aliasing, so every size is drawn directly rather than scaled down.
"""
import math
import os
import struct
import sys
import zlib

PAPER = (0xFA, 0xF8, 0xF2)
CANOPY = (0x2A, 0x3B, 0x2E)
LEAF = (0x5E, 0x7F, 0x5F)


def box(px, py, cx, cy, hx, hy, r):
    qx = abs(px - cx) - hx + r
    qy = abs(py - cy) - hy + r
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return outside + min(max(qx, qy), 0.0) - r


def disc(px, py, cx, cy, r):
    return math.hypot(px - cx, py - cy) - r


def segment(px, py, ax, ay, bx, by, w):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - ax - t * dx, py - ay - t * dy) - w


RIM_Y = 0.56
DOME_R = 0.33
SCALLOP_R = DOME_R / 3
STROKE = 0.032


def canopy(px, py):
    d = max(disc(px, py, 0.5, RIM_Y, DOME_R), py - RIM_Y)
    for i in (-1, 0, 1):
        d = max(d, -disc(px, py, 0.5 + 2 * SCALLOP_R * i, RIM_Y + 0.01, SCALLOP_R))
    return d


def ribs(px, py, w):
    # The folds: the outline of a narrow half-ellipse from the crown down to the scallop points.
    a, b = SCALLOP_R, DOME_R
    ex, ey = (px - 0.5) / a, (py - RIM_Y) / b
    f = ex * ex + ey * ey - 1
    grad = 2 * math.hypot(ex / a, ey / b) or 1e-9
    return max(abs(f / grad) - w * 0.4, canopy(px, py) + w * 0.5)


def stem(px, py, w):
    shaft = segment(px, py, 0.5, RIM_Y - 0.02, 0.5, 0.78, w)
    hx, hy, hr = 0.5 - 0.065, 0.78, 0.065
    hook = max(abs(math.hypot(px - hx, py - hy) - hr) - w, hy - py)
    end = disc(px, py, hx - hr, hy, w)
    tip = segment(px, py, 0.5, RIM_Y - DOME_R - 0.05, 0.5, RIM_Y - DOME_R + 0.02, w * 0.8)
    return min(shaft, hook, end, tip)


def cover(d, pixel):
    return max(0.0, min(1.0, 0.5 - d / pixel))


def over(dst, src, a):
    return tuple(s * a + t * (1 - a) for s, t in zip(src, dst))


def render(size):
    pixel = 1.0 / size
    # Small sizes get strokes at least two pixels wide and a tile that fills the square.
    w = max(STROKE, pixel) if size <= 32 else STROKE
    half = 0.5 if size <= 32 else 0.47
    rows = []
    for y in range(size):
        row = bytearray()
        py = (y + 0.5) * pixel
        for x in range(size):
            px = (x + 0.5) * pixel
            tile = cover(box(px, py, 0.5, 0.5, half, half, 0.2), pixel)
            colour = PAPER
            colour = over(colour, CANOPY, cover(min(canopy(px, py), stem(px, py, w)), pixel))
            if size >= 32:
                colour = over(colour, LEAF, cover(ribs(px, py, w), pixel))
            row += bytes(round(c) for c in colour) + bytes([round(255 * tile)])
        rows.append(bytes(row))
    return rows


def png(size, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    raw = b"".join(b"\x00" + r for r in rows)
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def ico(images):
    # Every image is stored as PNG inside the ICO; 256 is written as 0 in the directory.
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    blobs = []
    for size, data in images:
        dim = 0 if size >= 256 else size
        out += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
        blobs.append(data)
    return out + b"".join(blobs)


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else "icons"
    os.makedirs(root, exist_ok=True)
    cache = {}

    def image(size):
        if size not in cache:
            cache[size] = png(size, render(size))
        return cache[size]

    for name, size in (("32x32.png", 32), ("128x128.png", 128), ("128x128@2x.png", 256),
                       ("icon.png", 512)):
        with open(os.path.join(root, name), "wb") as f:
            f.write(image(size))
    with open(os.path.join(root, "icon.ico"), "wb") as f:
        f.write(ico([(s, image(s)) for s in (16, 24, 32, 48, 64, 128, 256)]))


if __name__ == "__main__":
    main()
