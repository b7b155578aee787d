#!/usr/bin/env python3
"""Writes the UI benchmark project: a ui2d project at 256 x 384 with one
16 x 16 sprite picture (a ring of four colours), shared with the LOVE peer.
usage: make_ui_project.py PROJECT_FOLDER"""
import os
import struct
import sys
import zlib

OUT = sys.argv[1]


def png(path, w, h, pixel):
    rows = b"".join(b"\x00" + b"".join(bytes(pixel(x, y)) for x in range(w)) for y in range(h))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def gem(x, y):
    d = (x - 7.5) ** 2 + (y - 7.5) ** 2
    if d > 56:
        return (0, 0, 0, 0)
    return [(230, 80, 60, 255), (240, 200, 60, 255), (70, 180, 90, 255), (60, 110, 220, 255)][(x // 8) + 2 * (y // 8)]


png(os.path.join(OUT, "ui2d", "sprites", "gem.png"), 16, 16, gem)
os.makedirs(os.path.join(OUT, "ui2d", "menus"), exist_ok=True)
with open(os.path.join(OUT, "ui2d", "menus", "ingame.py"), "w") as f:
    f.write("def create(ui):\n    pass\n")
with open(os.path.join(OUT, "project.txt"), "w") as f:
    f.write('PLUGINS [\n\t"ui2d"\n]\nRENDER_SIZE [\n\t256\n\t384\n]\nSTART "ui2d"\n')
