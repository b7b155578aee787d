#!/usr/bin/env python3
"""Writes the Godot 3 peer of the overworld benchmark from the same compiled
map: the terrain's triangles (atlas texture coordinates baked in, the water
cells of each reflection height split out), the props, placed sprites and
walkers, the same pictures, camera, render size and field of view.
usage: make_project.py MAPINFO.json BENCH_PROJECT OUTDIR"""
import json
import os
import shutil
import struct
import sys

info_path, project, out = sys.argv[1:4]
here = os.path.dirname(os.path.abspath(__file__))
os.makedirs(out, exist_ok=True)
info = json.load(open(info_path))
terrain = info["terrain"]
T = terrain["texture_width_in_tiles"]
ntw = 16.0 / terrain["static_texture_width"]
planes = sorted(terrain["reflection_planes"]["default"])
WATER_TILE = 2  # the map source's "w" tiles: top 2

land = bytearray()
water = {p: bytearray() for p in planes}
for chunk in terrain["chunks"]:
    for key in ("opaque_vertices", "translucent_vertices"):
        v = chunk[key]
        for t in range(0, len(v), 36):  # a triangle: 3 vertices of 12 floats
            tri = [v[t + 12 * k:t + 12 * k + 12] for k in range(3)]
            first = int(tri[0][8])
            target = land
            if first == WATER_TILE and tri[0][6] > 0.98:
                h = min(planes, key=lambda p: abs(p - tri[0][1]))
                if abs(h - tri[0][1]) < 0.5:
                    target = water[h]
            for x, y, z, u, vv, nx, ny, nz, fid, rw, rh, frames in tri:
                fid = int(fid)
                ty, tx = fid // T, fid - (fid // T) * T
                target += struct.pack("<8f", x, y, z, (tx + u * rw) * ntw, (ty + vv * rh) * ntw, nx, ny, nz)
open(os.path.join(out, "terrain.bin"), "wb").write(bytes(land))
for i, p in enumerate(planes):
    open(os.path.join(out, "water%d.bin" % i), "wb").write(bytes(water[p]))

# Everything else from the map source the compiled map came from.
src = open(os.path.join(project, "overworld25", "map-sources", "bench1.velson")).read()
import re
props = [tuple(map(int, m)) for m in re.findall(r'name "box"\n\t\tat "(\d+),(\d+)"', src)]
placed = re.findall(r'at "(\d+),(\d+)"\n\t\tsprite "(\w+)"', src)
walkers = re.findall(r"\t(\d+),(\d+) \"wn\d+\"", src)
grid = [row.strip().strip('"').split(" ") for row in src.split("grid[\n")[1].split("]\n")[0].splitlines()]


def height(c, r):
    cell = grid[r][c]
    return int(cell[1:]) * 16


data = {
    "planes": planes,
    "props": [[c * 16 + 8, height(c, r), r * 16 + 8] for c, r in props],
    "trees": [[int(c) * 16 + 8, height(int(c), int(r)), int(r) * 16 + 8] for c, r, s in placed if s == "tree01"],
    "lamps": [[int(c) * 16 + 8, height(int(c), int(r)), int(r) * 16 + 8] for c, r, s in placed if s == "lamp01"],
    "walkers": [[int(c) * 16 + 8, height(int(c), int(r)), int(r) * 16 + 8] for c, r in walkers][:200],
}
json.dump(data, open(os.path.join(out, "scene.json"), "w"))
ow = os.path.join(project, "overworld25")
for rel, name in (("pictures/tiles.png", "tiles.png"), ("pictures/box.png", "box.png"), ("skyboxes/sky.png", "sky.png"),
                  ("sprites/tree01_diffuse.png", "tree.png"), ("sprites/lamp01_diffuse.png", "lamp.png"),
                  ("sprites/walker_diffuse.png", "walker.png")):
    shutil.copy(os.path.join(ow, rel), os.path.join(out, name))
for f in ("project.godot", "main.tscn", "main.gd", "billboard.shader", "water.shader"):
    shutil.copy(os.path.join(here, f), out)
print("godot peer: %d land, %s water triangles, %d props, %d trees, %d lamps, %d walkers" % (
    len(land) // 96, [len(w) // 96 for w in water.values()], len(data["props"]), len(data["trees"]),
    len(data["lamps"]), len(data["walkers"])))
