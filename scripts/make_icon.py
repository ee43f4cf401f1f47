#!/usr/bin/env python3
"""Draws app/icon.png: a set-point step (red) and the process value following it (white) on blue."""
import math
import struct
import sys
import zlib

SIZE = 64


def rounded_inside(x, y, r=11):
    cx = min(max(x, r), SIZE - 1 - r)
    cy = min(max(y, r), SIZE - 1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def segment_distance(px, py, a, b):
    (ax, ay), (bx, by) = a, b
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - ax - t * dx, py - ay - t * dy)


def polyline_distance(px, py, points):
    return min(segment_distance(px, py, points[i], points[i + 1]) for i in range(len(points) - 1))


step = [(8, 46), (22, 46), (22, 18), (56, 18)]
response = [(8, 48), (24, 48)] + [(24 + k, 48 - 27 * (1 - math.exp(-k / 7.0))) for k in range(1, 33)]


def pixel(x, y):
    if not rounded_inside(x, y):
        return (0, 0, 0, 0)
    colour = (0x36, 0x78, 0xF5, 255)
    if polyline_distance(x + 0.5, y + 0.5, step) <= 1.6:
        colour = (0xF2, 0x27, 0x38, 255)
    if polyline_distance(x + 0.5, y + 0.5, response) <= 1.8:
        colour = (255, 255, 255, 255)
    return colour


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


rows = b"".join(b"\x00" + bytes(c for x in range(SIZE) for c in pixel(x, y)) for y in range(SIZE))
png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)) +
       chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))
with open(sys.argv[1] if len(sys.argv) > 1 else "app/icon.png", "wb") as out:
    out.write(png)
