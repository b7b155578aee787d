#!/usr/bin/env python3
"""Builds the ui2d default bitmap font: fonts/default.png and fonts/default.json.

Every glyph below is drawn by hand. Body pixels are black (red 0: the text's
main colour); each glyph gets a one-pixel shadow down and to the right in
white (red 255: the text's second colour, or the main colour at half alpha
when the text has none). Only the standard library is used.

Run from anywhere: python3 plugins/ui2d/assets/generate_font.py
"""
import json
import os
import sys
import struct
import zlib

CHAR_HEIGHT = 12
LINE_HEIGHT = 14
TOP_PAD = 2          # blank rows above the cap height
ROW_WIDTH = 256      # glyph rows are filled up to this many pixels
SPACE_ADVANCE = 4

# Glyphs: rows from the cap height down (7 rows, then 2 descender rows).
# '#' is a body pixel; anything else is empty. The widest row sets the width.
G = {}


def glyph(chars, rows):
    for c in chars:
        G[c] = rows.split()


glyph("A", ".###. #...# #...# ##### #...# #...# #...#")
glyph("B", "####. #...# #...# ####. #...# #...# ####.")
glyph("C", ".###. #...# #.... #.... #.... #...# .###.")
glyph("D", "####. #...# #...# #...# #...# #...# ####.")
glyph("E", "##### #.... #.... ####. #.... #.... #####")
glyph("F", "##### #.... #.... ####. #.... #.... #....")
glyph("G", ".###. #...# #.... #.### #...# #...# .####")
glyph("H", "#...# #...# #...# ##### #...# #...# #...#")
glyph("I", "### .#. .#. .#. .#. .#. ###")
glyph("J", "..### ...#. ...#. ...#. #..#. #..#. .##..")
glyph("K", "#...# #..#. #.#.. ##... #.#.. #..#. #...#")
glyph("L", "#.... #.... #.... #.... #.... #.... #####")
glyph("M", "#...# ##.## #.#.# #.#.# #...# #...# #...#")
glyph("N", "#...# ##..# #.#.# #..## #...# #...# #...#")
glyph("O", ".###. #...# #...# #...# #...# #...# .###.")
glyph("P", "####. #...# #...# ####. #.... #.... #....")
glyph("Q", ".###. #...# #...# #...# #.#.# #..#. .##.#")
glyph("R", "####. #...# #...# ####. #.#.. #..#. #...#")
glyph("S", ".#### #.... #.... .###. ....# ....# ####.")
glyph("T", "##### ..#.. ..#.. ..#.. ..#.. ..#.. ..#..")
glyph("U", "#...# #...# #...# #...# #...# #...# .###.")
glyph("V", "#...# #...# #...# #...# #...# .#.#. ..#..")
glyph("W", "#...# #...# #...# #.#.# #.#.# ##.## #...#")
glyph("X", "#...# #...# .#.#. ..#.. .#.#. #...# #...#")
glyph("Y", "#...# #...# .#.#. ..#.. ..#.. ..#.. ..#..")
glyph("Z", "##### ....# ...#. ..#.. .#... #.... #####")

glyph("a", "..... ..... .###. ....# .#### #...# .####")
glyph("b", "#.... #.... ####. #...# #...# #...# ####.")
glyph("c", ".... .... .### #... #... #... .###")
glyph("d", "....# ....# .#### #...# #...# #...# .####")
glyph("e", "..... ..... .###. #...# ##### #.... .###.")
glyph("f", "..## .#.. #### .#.. .#.. .#.. .#..")
glyph("g", "..... ..... .#### #...# #...# #...# .#### ....# .###.")
glyph("h", "#.... #.... ####. #...# #...# #...# #...#")
glyph("i", "# . # # # # #")
glyph("j", "..# ... ..# ..# ..# ..# ..# #.# .#.")
glyph("k", "#... #... #..# #.#. ##.. #.#. #..#")
glyph("l", "#. #. #. #. #. #. .#")
glyph("m", "..... ..... ##.#. #.#.# #.#.# #.#.# #.#.#")
glyph("n", "..... ..... ####. #...# #...# #...# #...#")
glyph("o", "..... ..... .###. #...# #...# #...# .###.")
glyph("p", "..... ..... ####. #...# #...# #...# ####. #.... #....")
glyph("q", "..... ..... .#### #...# #...# #...# .#### ....# ....#")
glyph("r", ".... .... #.## ##.. #... #... #...")
glyph("s", ".... .... .### #... .##. ...# ###.")
glyph("t", ".#. .#. ### .#. .#. .#. ..#")
glyph("u", "..... ..... #...# #...# #...# #...# .####")
glyph("v", "..... ..... #...# #...# #...# .#.#. ..#..")
glyph("w", "..... ..... #...# #...# #.#.# #.#.# .#.#.")
glyph("x", "..... ..... #...# .#.#. ..#.. .#.#. #...#")
glyph("y", "..... ..... #...# #...# #...# #...# .#### ....# .###.")
glyph("z", "..... ..... ##### ...#. ..#.. .#... #####")
glyph("\u00e9", "...#. ..#.. .###. #...# ##### #.... .###.")

glyph("0", ".###. #...# #..## #.#.# ##..# #...# .###.")
glyph("1", ".#. ##. .#. .#. .#. .#. ###")
glyph("2", ".###. #...# ....# ...#. ..#.. .#... #####")
glyph("3", "####. ....# ....# .###. ....# ....# ####.")
glyph("4", "...#. ..##. .#.#. #..#. ##### ...#. ...#.")
glyph("5", "##### #.... ####. ....# ....# #...# .###.")
glyph("6", ".###. #.... #.... ####. #...# #...# .###.")
glyph("7", "##### ....# ...#. ..#.. .#... .#... .#...")
glyph("8", ".###. #...# #...# .###. #...# #...# .###.")
glyph("9", ".###. #...# #...# .#### ....# ....# .###.")

glyph("!", "# # # # # . #")
glyph('"', "#.# #.#")
glyph("#", ".#.#. .#.#. ##### .#.#. ##### .#.#. .#.#.")
glyph("$", "..#.. .#### #.#.. .###. ..#.# ####. ..#..")
glyph("%", "##..# ##..# ...#. ..#.. .#... #..## #..##")
glyph("&", ".##.. #..#. #.#.. .#... #.#.# #..#. .##.#")
glyph("'", "# #")
glyph("(", ".# #. #. #. #. #. .#")
glyph(")", "#. .# .# .# .# .# #.")
glyph("*", "..... ..#.. #.#.# .###. #.#.# ..#.. .....")
glyph("+", "..... ..#.. ..#.. ##### ..#.. ..#.. .....")
glyph(",", ".. .. .. .. .. .. .# #.")
glyph("-", ".... .... .... #### .... .... ....")
glyph(".", ". . . . . . #")
glyph("/", "....# ....# ...#. ..#.. .#... #.... #....")
glyph(":", ". . # . . # .")
glyph(";", ".. .. .# .. .. .# #.")
glyph("<", "...# ..#. .#.. #... .#.. ..#. ...#")
glyph("=", ".... .... #### .... #### .... ....")
glyph(">", "#... .#.. ..#. ...# ..#. .#.. #...")
glyph("?", ".###. #...# ....# ...#. ..#.. ..... ..#..")
glyph("@", ".###. #...# #.### #.#.# #.### #.... .###.")
glyph("[", "## #. #. #. #. #. ##")
glyph("\\", "#.... #.... .#... ..#.. ...#. ....# ....#")
glyph("]", "## .# .# .# .# .# ##")
glyph("^", "..#.. .#.#. #...#")
glyph("_", "..... ..... ..... ..... ..... ..... ..... #####")
glyph("`", "#. .#")
glyph("{", "..# .#. .#. #.. .#. .#. ..#")
glyph("|", "# # # # # # # # #")
glyph("}", "#.. .#. .#. ..# .#. .#. #..")
glyph("~", "..... ..... .#... #.#.# ...#. ..... .....")

glyph("\u2026", "..... ..... ..... ..... ..... ..... #.#.#")   # …
glyph("\u25be", "..... ..... ##### .###. ..#.. ..... .....")   # ▾
glyph("\u25b6", "#... ##.. ###. #### ###. ##.. #...")          # ▶
glyph("\u2190", "..... ..#.. .#... ##### .#... ..#.. .....")   # ←
glyph("\u2191", "..#.. .###. #.#.# ..#.. ..#.. ..#.. ..#..")   # ↑
glyph("\u2192", "..... ..#.. ...#. ##### ...#. ..#.. .....")   # →
glyph("\u2193", "..#.. ..#.. ..#.. ..#.. #.#.# .###. ..#..")   # ↓

# The writer's prompt glyphs live in their own row at the bottom.
SPECIAL = {
    "downarrow": "####### .#####. ..###.. ...#...".split(),
    "rightarrow": "#... ##.. ###. #### ###. ##.. #...".split(),
}

BODY = (0, 0, 0, 255)
SHADOW = (255, 255, 255, 255)


def cell(rows, advance):
    """A glyph cell: CHAR_HEIGHT rows of `advance` RGBA pixels."""
    px = [[(0, 0, 0, 0)] * advance for _ in range(CHAR_HEIGHT)]
    on = set()
    for y, row in enumerate(rows):
        for x, ch in enumerate(row):
            if ch == "#":
                on.add((x, y + TOP_PAD))
    for x, y in on:
        sx, sy = x + 1, y + 1
        if (sx, sy) not in on and sx < advance and sy < CHAR_HEIGHT:
            px[sy][sx] = SHADOW
    for x, y in on:
        px[y][x] = BODY
    return px


def advance_of(rows):
    return max(len(r) for r in rows) + 2  # one shadow column, one gap


def chars_in_order():
    order = [" "] + [chr(c) for c in range(33, 127)]
    order += ["\u00e9", "\u2026", "\u25be", "\u25b6", "\u2190", "\u2191", "\u2192", "\u2193"]
    missing = [c for c in order if c != " " and c not in G]
    assert not missing, missing
    return order


def build():
    order = chars_in_order()
    cells = {}
    for c in order:
        if c == " ":
            cells[c] = cell([], SPACE_ADVANCE)
        else:
            cells[c] = cell(G[c], advance_of(G[c]))
    # Pack greedily into rows of at most ROW_WIDTH pixels, in list order.
    rows, x, top = [[]], 0, 0
    pixelmap = {}
    for c in order:
        w = len(cells[c][0])
        if x + w > ROW_WIDTH:
            rows.append([])
            x, top = 0, top + CHAR_HEIGHT
        rows[-1].append(c)
        pixelmap[c] = [w, top]
        x += w
    special_top = top + CHAR_HEIGHT
    special_cells = {}
    for name, rows_ in SPECIAL.items():
        special_cells[name] = cell(rows_, advance_of(rows_))
        pixelmap[name] = [len(special_cells[name][0]), special_top]
    # The image is CHAR_HEIGHT x (glyph rows + 1) high: the last row holds
    # the prompt glyphs.
    height = special_top + CHAR_HEIGHT
    width = ROW_WIDTH
    img = [[(0, 0, 0, 0)] * width for _ in range(height)]

    def put(px, x0, y0):
        for y, r in enumerate(px):
            for x, p in enumerate(r):
                img[y0 + y][x0 + x] = p

    for r in rows:
        x = 0
        for c in r:
            put(cells[c], x, pixelmap[c][1])
            x += pixelmap[c][0]
    x = 0
    for name in SPECIAL:
        put(special_cells[name], x, special_top)
        x += pixelmap[name][0]
    desc = {
        "charlist": "".join(order),
        "pixelmap": pixelmap,
        "charheight": CHAR_HEIGHT,
        "lineheight": LINE_HEIGHT,
        "alts": {"\u2018": "'", "\u2019": "'", "\u201c": '"', "\u201d": '"',
                 "\u2013": "-", "\u2014": "-", "\u00c9": "E"},
    }
    return img, desc


def png(img):
    h, w = len(img), len(img[0])
    raw = b"".join(b"\x00" + bytes(v for p in row for v in p) for row in img)

    def chunk(kind, data):
        c = struct.pack(">I", len(data)) + kind + data
        return c + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main():
    img, desc = build()
    # An output folder may be given (the generator test writes into a temporary one).
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "fonts")
    os.makedirs(out, exist_ok=True)
    with open(os.path.join(out, "default.png"), "wb") as f:
        f.write(png(img))
    with open(os.path.join(out, "default.json"), "w", encoding="utf-8") as f:
        json.dump(desc, f, ensure_ascii=False, indent=1)
        f.write("\n")


if __name__ == "__main__":
    main()
