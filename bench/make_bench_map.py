#!/usr/bin/env python3
"""Writes the benchmark project: a large map source (128 x 128 cells in 256
chunks, terraced heights, water at two heights, a prop every few cells,
1000 placed sprites of which half animate, and an onLoad script that sets
200 characters walking), its pictures and settings.
usage: make_bench_map.py PROJECT_FOLDER"""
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

# Sprites: a tree (one frame), a lamp that blinks (two frames a second) and
# a walker (four facings, two walking frames each).
SPRITES = os.path.join(OW, "sprites")
png(os.path.join(SPRITES, "tree01_diffuse.png"), 16, 32,
    lambda x, y: (40, 120, 40, 255) if y < 20 else (100, 70, 40, 255) if 6 <= x < 10 else (0, 0, 0, 0))
png(os.path.join(SPRITES, "lamp01_diffuse.png"), 32, 16,
    lambda x, y: ((250, 230, 120, 255) if x < 16 else (90, 80, 60, 255)) if 4 <= x % 16 < 12 else (0, 0, 0, 0))
png(os.path.join(SPRITES, "walker_diffuse.png"), 64, 48,
    lambda x, y: (60 * (x // 16), 100 + 60 * (y // 24), 200, 255) if 3 <= x % 16 < 13 else (0, 0, 0, 0))


def spr(name, w, h, across, down, animations):
    with open(os.path.join(SPRITES, name + ".spr"), "w") as f:
        f.write("has_diffuse True\nhas_lit False\nhas_semitransparency False\n")
        f.write("canvas_size[\n\t%d\n\t%d\n]\ncanvas_split[\n\t%d\n\t%d\n]\n" % (w, h, across, down))
        f.write("animations{\n")
        for anim, (extra, facings) in animations.items():
            f.write("\t%s{\n" % anim)
            for k, v in extra.items():
                f.write("\t\t%s %s\n" % (k, v))
            for facing, frames in enumerate(facings):
                f.write("\t\t%d[\n" % facing + "".join("\t\t\t%d\n" % n for n in frames) + "\t\t]\n")
            f.write("\t}\n")
        f.write("}\n")


spr("tree01", 16, 32, 1, 1, {"idle": ({}, [[0]])})
spr("lamp01", 16, 16, 2, 1, {"idle": ({"cycle_time": "1.0"}, [[0, 1]])})
spr("walker", 16, 24, 4, 2, {"idle": ({}, [[0], [1], [2], [3]]),
                             "walk": ({"travel_lock": "1"}, [[4, 0], [5, 1], [6, 2], [7, 3]])})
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



def water(c, r):
    return 40 <= r < 48 or (80 <= r < 84 and 20 <= c < 100)


# Placed sprites on every fourth cell of every fourth row (rows 2, 6, ...),
# then on the cells between them in every other of those rows, up to 1000.
placed = [(c, r) for r in range(2, N, 4) for c in range(0, N, 4) if not water(c, r)]
placed += [(c, r) for r in range(6, N, 8) for c in range(2, N, 4) if not water(c, r)]
placed = placed[:1000]
# Walkers on rows 4, 12, ... pace two cells east and back inside one terrace block.
walkers = [(c, r) for r in range(4, N, 8) for c in range(2, N, 8) if not water(c, r) and not water(c + 2, r)][:200]

src = ['id "bench1"\nname "Bench"\nstart "1,1"\nchunk_size 8\nheight_unit 16\n',
       "tiles{\n\tg{\n\t\ttop 0\n\t\tside 1\n\t}\n\tw{\n\t\ttop 2\n\t\ttranslucent True\n\t\twalkable False\n\t}\n}\n",
       "grid[\n"] + rows + ["]\n",
                        'variations{\n\tdefault{\n\t\ttileset "../pictures/tiles.png"\n\t\tfx "../pictures/fx.png"\n'
                        "\t\treflections[\n\t\t\t0.0\n\t\t\t32.0\n\t\t]\n\t}\n}\n", "props[\n"]
for c, r in props:
    src.append('\t{\n\t\tname "box"\n\t\tat "%d,%d"\n\t\tsize[\n\t\t\t8\n\t\t\t12\n\t\t\t8\n\t\t]\n'
               '\t\ttexture "../pictures/box.png"\n\t}\n' % (c, r))
# The walkers' cells get keys the script can name.
src.append("]\nkeys{\n" + "".join('\t%d,%d "wn%04d"\n' % (c, r, i) for i, (c, r) in enumerate(walkers)) + "}\n")
src.append("entities[\n")
for i, (c, r) in enumerate(placed):
    src.append('\t{\n\t\tunique "s%05d"\n\t\tat "%d,%d"\n\t\tsprite "%s"\n\t}\n' %
               (i, c, r, "lamp01" if i % 2 else "tree01"))
src.append("]\n")
# The player walks off the picture; the walkers start on their first step.
script = ["player.despawn()"]
for i, (c, r) in enumerate(walkers):
    script.append("w = map.getNode('wn%04d').spawnSprite('walker', unique='wk%04d', travel_time=0.5)" % (i, i))
    script.append("w.setRepeatingPath([EAST, EAST, WEST, WEST])")
src.append("scripts{\n\tonLoad[\n" + "".join('\t\t"%s"\n' % line for line in script) + "\t]\n}\n")
os.makedirs(os.path.join(OW, "map-sources"), exist_ok=True)
with open(os.path.join(OW, "map-sources", "bench1.velson"), "w") as f:
    f.write("".join(src))
