#!/usr/bin/env python3
"""Draws the default text-box frame images into textframes/.

Frames are cut into nine parts with a fixed 64 x 48 layout: a left column 16
wide, a right column 32 wide, top and bottom rows 16 high. The middle column
(x 16..32) and middle row (y 16..32) are stretched, so every picture here is
constant across those bands; corners and the right column are drawn as they are.

Standard library only. Run from anywhere: python3 generate_textframes.py [OUT_DIR]
(OUT_DIR defaults to textframes/ beside this script).
"""
import os
import struct
import sys
import zlib

W, H = 64, 48
HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "textframes")

CLEAR = (0, 0, 0, 0)
BLACK = (0, 0, 0, 255)
WHITE = (255, 255, 255, 255)
GREY = (120, 120, 128, 255)
INK = (52, 60, 104, 255)
# Light inside: the default font writes black letters with a white shadow,
# and bubble tails are white, so the boxes are paper-white with dark rims.
FILL = (248, 246, 236, 255)


def png_bytes(w, h, pixels):
    """pixels: rows of (r, g, b, a), top row first."""
    raw = b"".join(b"\x00" + bytes(c for px in row for c in px) for row in pixels)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    ihdr = struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def depth(x, y, radius):
    """Distance of the pixel centre inside a rounded rectangle filling the image
    (negative outside)."""
    cx, cy = x + 0.5, y + 0.5
    px = abs(cx - W / 2) - (W / 2 - radius)
    py = abs(cy - H / 2) - (H / 2 - radius)
    ox, oy = max(px, 0.0), max(py, 0.0)
    outside = (ox * ox + oy * oy) ** 0.5 + min(max(px, py), 0.0) - radius
    return -outside


def frame(radius, bands):
    """bands: (thickness, colour) from the outer edge inwards; the rest is FILL."""
    rows = []
    for y in range(H):
        row = []
        for x in range(W):
            d = depth(x, y, radius)
            colour = CLEAR
            if d >= 0:
                colour = FILL
                edge = 0.0
                for thickness, c in bands:
                    if d < edge + thickness:
                        colour = c
                        break
                    edge += thickness
            row.append(colour)
        rows.append(row)
    return rows


# A 5 x 7 question mark for the question frame's top-right corner.
QUESTION = [
    ".###.",
    "#...#",
    "....#",
    "...#.",
    "..#..",
    ".....",
    "..#..",
]


def stamp(rows, glyph, left, top, colour):
    for gy, line in enumerate(glyph):
        for gx, ch in enumerate(line):
            if ch == "#":
                rows[top + gy][left + gx] = colour


def make_all():
    frames = {}
    # Speech: round corners, a dark outline with a soft inner line.
    frames["bwspeech"] = frame(9.0, [(1.0, BLACK), (1.0, GREY)])
    # Plain text: squarer corners, a double line.
    frames["bwtext"] = frame(3.0, [(1.0, BLACK), (2.0, INK), (1.0, BLACK)])
    # Question: the text frame with a question mark in the right column.
    q = frame(3.0, [(1.0, BLACK), (2.0, INK), (1.0, BLACK)])
    stamp(q, QUESTION, 50, 6, INK)
    frames["bwquestion"] = q
    return frames


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else OUT
    os.makedirs(out, exist_ok=True)
    for name, rows in make_all().items():
        with open(os.path.join(out, name + ".png"), "wb") as f:
            f.write(png_bytes(W, H, rows))


if __name__ == "__main__":
    main()
