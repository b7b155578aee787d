#!/usr/bin/env python3
"""Writes the benchmark project: a large map source (128 x 128 cells in 256
chunks, terraced heights, water at two heights, a prop every few cells),
its pictures and settings. usage: make_bench_map.py PROJECT_FOLDER"""
import os
import struct
import sys
import zlib

OUT = sys.argv[1]
OW = os.path.join(OUT, "overworld25")


def png(path, w, h, pixel):
    rows = b"".join(b"\x00" + b"".join(bytes(pixel(x, y)) for x in range(w)) for y in range(h))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def tile(x, y):
    t = (y // 16) * 4 + x // 16
    return [(60, 160, 60, 255), (120, 90, 60, 255), (30, 60, 160, 255), (200, 200, 200, 255)][t % 4]


def fx(x, y):
    t = (y // 16) * 4 + x // 16
    return (128, 128, 255, 0) if t % 4 == 2 else (0, 0, 0, 0)


png(os.path.join(OW, "pictures", "tiles.png"), 64, 64, tile)
png(os.path.join(OW, "pictures", "fx.png"), 64, 64, fx)
png(os.path.join(OW, "pictures", "box.png"), 16, 16, lambda x, y: (180, 120, 80, 255))
png(os.path.join(OW, "skyboxes", "sky.png"), 32, 24, lambda x, y: (100, 150, 220, 0))
os.makedirs(os.path.join(OUT, "ui2d", "menus"), exist_ok=True)
with open(os.path.join(OUT, "ui2d", "menus", "ingame.py"), "w") as f:
    f.write("def create(ui):\n    pass\n")
with open(os.path.join(OUT, "project.txt"), "w") as f:
    f.write('PLUGINS [\n\t"overworld25"\n]\nRENDER_SIZE [\n\t256\n\t192\n]\nSTART "overworld25"\n')
with open(os.path.join(OW, "settings.velson"), "w") as f:
    f.write("sfx{\n")
    for k in ("collision", "hop", "land", "alert"):
        f.write('\t%s "default"\n' % k)
    f.write("}\nemotes{\n")
    for k in ("diffuse", "lit", "canvas_split", "canvas_size", "animations"):
        f.write('\t%s "default"\n' % k)
    f.write('}\nlighting_presets[\n\t{\n\t\tname "day"\n\t\tskybox_img "sky"\n\t\thas_skybox True\n'
            '\t\tfog_threshold 0.5\n\t}\n]\n')

N = 128
rows = []
props = []
for r in range(N):
    cells = []
    for c in range(N):
        if 40 <= r < 48:
            cells.append("w0")  # the lower pool
        elif 80 <= r < 84 and 20 <= c < 100:
            cells.append("w2")  # the upper pool
        else:
            h = 1 + ((c // 8 + r // 8) % 3)
            cells.append("g%d" % h)
            if c % 6 == 3 and r % 6 == 3:
                props.append((c, r))
    rows.append('\t"' + " ".join(cells) + '"\n')

src = ['id "bench1"\nname "Bench"\nstart "1,1"\nchunk_size 8\nheight_unit 16\nsprite_atlas_size 32\n',
       "tiles{\n\tg{\n\t\ttop 0\n\t\tside 1\n\t}\n\tw{\n\t\ttop 2\n\t\ttranslucent True\n\t\twalkable False\n\t}\n}\n",
       "grid[\n"] + rows + ["]\n",
                        'variations{\n\tdefault{\n\t\ttileset "../pictures/tiles.png"\n\t\tfx "../pictures/fx.png"\n'
                        "\t\treflections[\n\t\t\t0.0\n\t\t\t32.0\n\t\t]\n\t}\n}\n", "props[\n"]
for c, r in props:
    src.append('\t{\n\t\tname "box"\n\t\tat "%d,%d"\n\t\tsize[\n\t\t\t8\n\t\t\t12\n\t\t\t8\n\t\t]\n'
               '\t\ttexture "../pictures/box.png"\n\t}\n' % (c, r))
src.append("]\n")
os.makedirs(os.path.join(OW, "map-sources"), exist_ok=True)
with open(os.path.join(OW, "map-sources", "bench1.velson"), "w") as f:
    f.write("".join(src))
