#!/usr/bin/env python3
"""Stages the LOVE UI peer in OUTDIR: its Lua files, the engine's default font
sheet and text frame, the UI bench sprite, and font.lua (the glyphs' places
in the sheet, from the font's JSON description).
usage: stage.py SOURCE_CHECKOUT UI_BENCH_PROJECT OUTDIR"""
import json
import os
import shutil
import sys

src, project, out = sys.argv[1:4]
here = os.path.dirname(os.path.abspath(__file__))
os.makedirs(out, exist_ok=True)
for f in ("main.lua", "conf.lua"):
    shutil.copy(os.path.join(here, f), out)
fonts = os.path.join(src, "plugins", "ui2d", "assets", "fonts")
shutil.copy(os.path.join(fonts, "default.png"), out)
shutil.copy(os.path.join(src, "plugins", "ui2d", "assets", "textframes", "bwtext.png"), out)
shutil.copy(os.path.join(project, "ui2d", "sprites", "gem.png"), out)
d = json.load(open(os.path.join(fonts, "default.json"), encoding="utf-8"))
rows = {}
lines = []
for c in d["charlist"]:
    if c not in d["pixelmap"]:
        continue
    w, top = d["pixelmap"][c]
    x = rows.get(top, 0)
    rows[top] = x + w
    if ord(c) > 126:
        continue  # the boxes' texts are ASCII
    lines.append('  {c = %s, x = %d, top = %d, w = %d},' % (json.dumps(c), x, top, w))
with open(os.path.join(out, "font.lua"), "w") as f:
    f.write("return {height = %d, list = {\n%s\n}}\n" % (d["charheight"], "\n".join(lines)))
