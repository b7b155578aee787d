"""The example game's own pictures, sprites, sounds and music (user/Projects/ExampleGame).

Tile sets are 128 x 128: 8 x 8 tiles of 16 pixels, numbered row by row;
the map sources name tiles by these numbers (see TILE_NUMBERS)."""
import math
import os
import random

import plugin_art as pa
from pixel import Canvas, CLEAR, mix
from synth import RATE, add, envelope, finish, midi, noise, silence, tone, write_ogg, write_wav

OUT = pa.OUT
TILE_NUMBERS = {
    "grass": 0, "flowers": 1, "path": 2, "cobble": 3, "floor": 4, "cliff": 5, "wallpaper": 6, "rug": 7,
    "water": 8,  # 8 to 11: four frames
    "sand": 12, "bed": 13, "meadow": 14, "planks": 15, "canopy": 16, "woods": 17,
}

GRASS = [(104, 176, 84), (84, 150, 70), (64, 122, 62), (132, 198, 100)]
SNOW = [(236, 242, 250), (212, 222, 238), (182, 194, 220), (252, 252, 255)]


def speckle(c, x0, y0, cols, seed, density=0.18):
    rnd = random.Random(seed)
    for y in range(16):
        for x in range(16):
            c.set(x0 + x, y0 + y, cols[0])
    for y in range(16):
        for x in range(16):
            r = rnd.random()
            if r < density:
                c.set(x0 + x, y0 + y, cols[1])
            elif r < density * 1.4:
                c.set(x0 + x, y0 + y, cols[3])
    # a few blades
    for _ in range(5):
        x, y = rnd.randrange(1, 15), rnd.randrange(2, 15)
        c.set(x0 + x, y0 + y, cols[2])
        c.set(x0 + x, y0 + y - 1, cols[1])


def tile_at(n):
    return (n % 8) * 16, (n // 8) * 16


def tileset(winter=False):
    c = Canvas(128, 128, (0, 0, 0))
    g = SNOW if winter else GRASS
    x, y = tile_at(0)
    speckle(c, x, y, g, 1)
    x, y = tile_at(1)
    speckle(c, x, y, g, 2)
    rnd = random.Random(3)
    petals = [(240, 90, 96), (250, 220, 90), (250, 250, 250), (180, 120, 230)]
    for k in range(6):
        fx, fy = rnd.randrange(2, 14), rnd.randrange(2, 14)
        col = (200, 60, 70) if winter else petals[k % 4]
        if winter and k % 2:
            continue
        for dx, dy in ((0, -1), (-1, 0), (1, 0), (0, 1)):
            c.set(x + fx + dx, y + fy + dy, col)
        c.set(x + fx, y + fy, (250, 200, 60))
    # path: packed earth with pebbles
    x, y = tile_at(2)
    earth = [(200, 168, 112), (178, 146, 96), (150, 120, 80), (218, 190, 138)]
    if winter:
        earth = [(204, 200, 204), (176, 164, 156), (146, 124, 104), (228, 230, 238)]
    speckle(c, x, y, earth, 4, 0.22 if winter else 0.12)
    # cobble
    x, y = tile_at(3)
    stone = [(170, 170, 180), (140, 140, 152), (104, 104, 118)]
    c.rect(x, y, x + 15, y + 15, stone[2])
    for by in range(0, 16, 8):
        off = 4 if (by // 8) % 2 else 0
        for bx in range(-8, 16, 8):
            x0 = x + max(0, bx + off)
            x1 = x + min(15, bx + off + 6)
            if x1 > x0:
                c.rect(x0, y + by, x1, y + by + 6, stone[0])
                c.hline(x0, x1, y + by + 6, stone[1])
    if winter:
        for k in range(0, 16, 3):
            c.hline(x + k % 7, x + k % 7 + 4, y + k, SNOW[0])
    # wooden floor
    x, y = tile_at(4)
    wood = [(176, 118, 70), (150, 96, 56), (120, 74, 44)]
    for row in range(4):
        c.rect(x, y + row * 4, x + 15, y + row * 4 + 3, wood[row % 2])
        c.hline(x, x + 15, y + row * 4 + 3, wood[2])
        c.set(x + (row * 5 + 3) % 16, y + row * 4 + 1, wood[2])
    # cliff side: earth with stones, grass lip on top
    x, y = tile_at(5)
    speckle(c, x, y, [(136, 100, 70), (112, 82, 58), (90, 64, 46), (156, 120, 86)], 6, 0.25)
    c.rect(x, y, x + 15, y + 2, g[1])
    c.hline(x, x + 15, y + 3, g[2])
    # wallpaper
    x, y = tile_at(6)
    c.rect(x, y, x + 15, y + 15, (226, 206, 168))
    for k in range(0, 16, 4):
        c.vline(x + k, y, y + 15, (206, 182, 140))
    c.rect(x, y + 12, x + 15, y + 15, (150, 96, 56))
    c.hline(x, x + 15, y + 12, (176, 118, 70))
    # rug
    x, y = tile_at(7)
    c.rect(x, y, x + 15, y + 15, (170, 60, 64))
    c.rect(x + 2, y + 2, x + 13, y + 13, (200, 90, 80))
    c.rect(x + 5, y + 5, x + 10, y + 10, (236, 190, 100))
    # water, four frames of drifting highlights (ice in winter)
    for f in range(4):
        x, y = tile_at(8 + f)
        if winter:
            c.rect(x, y, x + 15, y + 15, (178, 214, 236))
            for k in range(3):
                sx = (k * 5 + f * 3) % 14
                c.line(x + sx, y + 2 + k * 5, x + sx + 3, y + 5 + k * 5 - 3, (236, 246, 255))
            continue
        c.rect(x, y, x + 15, y + 15, (52, 112, 190))
        for yy in range(16):
            for xx in range(16):
                v = math.sin((xx + f * 4) * math.pi / 8) + math.sin((yy * 2 + xx - f * 4) * math.pi / 8)
                if v > 1.3:
                    c.set(x + xx, y + yy, (90, 156, 222))
                elif v < -1.5:
                    c.set(x + xx, y + yy, (40, 92, 168))
        for k in range(2):
            sx, sy = (k * 7 + f * 2) % 14, (k * 9 + 3) % 14
            c.hline(x + sx, x + sx + 2, y + sy, (200, 230, 255))
    # sand
    x, y = tile_at(12)
    speckle(c, x, y, [(230, 212, 156), (214, 192, 136), (190, 166, 112), (244, 230, 180)], 7, 0.15)
    if winter:
        speckle(c, x, y, [(236, 236, 240), (220, 214, 206), (200, 190, 170), (248, 248, 250)], 7, 0.15)
    # flower bed: dark soil with rows of flowers
    x, y = tile_at(13)
    c.rect(x, y, x + 15, y + 15, (96, 66, 46) if not winter else (230, 234, 244))
    for fy in (3, 8, 13):
        for fx in range(2, 15, 4):
            col = (236, 88, 110) if (fx + fy) % 3 else (250, 210, 80)
            if winter:
                col = (196, 206, 224)
            c.set(x + fx, y + fy, col)
            c.set(x + fx - 1, y + fy, col)
            c.set(x + fx, y + fy - 1, (80, 150, 70) if not winter else col)
    # meadow: darker, longer grass (the pen)
    x, y = tile_at(14)
    speckle(c, x, y, [mix(g[0], g[2], 0.35), g[2], mix(g[2], (0, 0, 0), 0.2), g[0]], 8, 0.3)
    # planks (bridge, jetty)
    x, y = tile_at(15)
    for k in range(4):
        col = (164, 112, 66) if k % 2 else (184, 130, 80)
        if winter:
            col = mix(col, (240, 244, 250), 0.5)
        c.rect(x + k * 4, y, x + k * 4 + 3, y + 15, col)
        c.vline(x + k * 4 + 3, y, y + 15, (110, 72, 42))
        c.set(x + k * 4 + 1, y + 3 + k * 3, (110, 72, 42))
    # canopy: the top of the woods that ring the maps, clumps of leaves
    # (snow-capped in winter); tiles next to each other join seamlessly
    x, y = tile_at(16)
    leaf = [(52, 116, 62), (38, 92, 54), (28, 70, 46), (78, 148, 74)]
    c.rect(x, y, x + 15, y + 15, leaf[2])
    for cx, cy, r in ((3, 3, 4.2), (11, 2, 4.0), (7, 9, 4.6), (0, 11, 4.0), (14, 11, 4.2), (16, 3, 4.0),
                      (-1, 3, 3.6), (8, 16, 3.8), (8, 0, 3.0)):
        for yy in range(16):
            for xx in range(16):
                for ox in (-16, 0, 16):
                    for oy in (-16, 0, 16):
                        dx, dy = xx - (cx + ox), yy - (cy + oy)
                        if dx * dx + dy * dy <= r * r:
                            shade = leaf[1] if dx + dy > r * 0.6 else leaf[0]
                            if dx + dy < -r * 0.9:
                                shade = leaf[3]
                                if winter and dy < -r * 0.6:
                                    shade = SNOW[0]
                            c.set(x + xx, y + yy, shade)
    # woods: the side of the ring, leaves over dark trunks
    x, y = tile_at(17)
    c.rect(x, y, x + 15, y + 15, (30, 44, 34))
    for tx in (2, 9, 13):
        c.rect(x + tx, y + 6, x + tx + 1, y + 15, (92, 64, 42))
        c.vline(x + tx, y + 6, y + 15, (120, 84, 54))
    for xx in range(16):
        depth = 6 + (xx * 7 % 5) // 2
        c.vline(x + xx, y, y + depth - 1, leaf[1] if xx % 3 else leaf[0])
        c.set(x + xx, y + depth, leaf[2])
    if winter:
        c.hline(x, x + 15, y, SNOW[0])
        for xx in range(0, 16, 3):
            c.set(x + xx, y + 1, SNOW[1])
    return c


def tile_fx(winter=False):
    """Blue: reflectivity; red/green: the reflection's shift (128 none); alpha: light given off."""
    c = Canvas(128, 128, (0, 0, 0, 0))
    for f in range(4):
        x, y = tile_at(8 + f)
        for yy in range(16):
            for xx in range(16):
                if winter:
                    c.set(x + xx, y + yy, (128, 128, 90, 0))
                    continue
                r = 128 + int(18 * math.sin((yy + f * 4) * math.pi / 8))
                gr = 128 + int(10 * math.sin((xx + yy + f * 4) * math.pi / 8))
                c.set(x + xx, y + yy, (r, gr, 170, 0))
    return c


# ---- props ----------------------------------------------------------------------------------


def prop_pictures():
    p = {}
    wall = Canvas(32, 32, (236, 224, 196))
    for x in (0, 15, 16, 31):
        wall.vline(x, 0, 31, (136, 92, 58))
    wall.rect(0, 0, 31, 2, (136, 92, 58))
    wall.rect(0, 29, 31, 31, (120, 110, 104))
    for x in range(3, 30, 6):
        wall.set(x, 30, (90, 84, 80))
    p["wall"] = wall
    roof = Canvas(32, 32, (190, 70, 60))
    for y in range(0, 32, 4):
        roof.hline(0, 31, y + 3, (140, 44, 46))
        for x in range((y // 4) % 2 * 4, 32, 8):
            roof.vline(x, y, y + 3, (150, 52, 50))
    roof.hline(0, 31, 0, (226, 110, 90))
    p["roof"] = roof
    door = Canvas(16, 24, (122, 76, 44))
    door.rect(1, 1, 14, 23, (160, 104, 60))
    for x in (5, 10):
        door.vline(x, 1, 23, (122, 76, 44))
    door.rect(11, 12, 12, 13, (250, 214, 100))
    door.rect(0, 0, 15, 0, (90, 56, 34))
    p["door"] = door
    win = Canvas(16, 16, (122, 76, 44))
    win.rect(2, 2, 13, 13, (120, 180, 220))
    win.rect(2, 2, 6, 6, (190, 226, 246))
    win.vline(7, 2, 13, (122, 76, 44))
    win.vline(8, 2, 13, (122, 76, 44))
    win.hline(2, 13, 8, (122, 76, 44))
    p["window"] = win
    win_lit = Canvas(16, 16, CLEAR)
    win_lit.rect(2, 2, 13, 13, (255, 220, 130))
    win_lit.vline(7, 2, 13, (122, 76, 44))
    win_lit.vline(8, 2, 13, (122, 76, 44))
    win_lit.hline(2, 13, 8, (122, 76, 44))
    p["window-light"] = win_lit
    fence = Canvas(16, 12, CLEAR)
    fence.rect(1, 0, 3, 11, (186, 134, 84))
    fence.rect(12, 0, 14, 11, (186, 134, 84))
    fence.rect(0, 2, 15, 4, (206, 152, 98))
    fence.rect(0, 7, 15, 9, (206, 152, 98))
    fence.outline((96, 62, 38))
    p["fence"] = fence
    sign = Canvas(16, 12, (196, 146, 90))
    sign.rect(0, 0, 15, 0, (150, 104, 60))
    sign.rect(0, 11, 15, 11, (120, 80, 48))
    for y in (3, 5, 7):
        sign.hline(3, 12, y, (90, 60, 40))
    p["sign"] = sign
    post = Canvas(4, 16, (120, 80, 48))
    post.vline(0, 0, 15, (150, 104, 60))
    p["post"] = post
    # a lantern (a box on its post): iron frame, a cap, pale glass that glows when lit
    lamp = Canvas(8, 8, (58, 60, 78))
    lamp.rect(0, 0, 7, 1, (40, 42, 56))
    lamp.rect(1, 2, 6, 6, (206, 204, 176))
    lamp.vline(3, 2, 6, (58, 60, 78))
    lamp.hline(1, 6, 2, (236, 234, 206))
    p["lamp"] = lamp
    lamp_light = Canvas(8, 8, CLEAR)
    lamp_light.rect(1, 2, 6, 6, (255, 226, 130))
    lamp_light.rect(1, 3, 2, 5, (255, 250, 214))
    lamp_light.rect(4, 3, 6, 5, (255, 250, 214))
    p["lamp-light"] = lamp_light
    iron = Canvas(4, 16, (62, 64, 84))
    iron.vline(0, 0, 15, (104, 108, 132))
    iron.vline(3, 0, 15, (40, 42, 56))
    iron.hline(0, 3, 0, (40, 42, 56))
    p["lamp-post"] = iron
    crate = Canvas(16, 16, (176, 122, 70))
    crate.rect(0, 0, 15, 15, (140, 92, 52))
    crate.rect(2, 2, 13, 13, (186, 132, 78))
    crate.line(2, 2, 13, 13, (140, 92, 52))
    p["crate"] = crate
    stone = Canvas(16, 16, (150, 150, 160))
    stone.rect(0, 0, 15, 2, (186, 186, 196))
    stone.rect(0, 13, 15, 15, (110, 110, 122))
    stone.ellipse(8, 8, 3, 3, (90, 170, 220))
    stone.ellipse(7.5, 7.5, 1.2, 1.2, (200, 240, 255))
    p["stone"] = stone
    stone_light = Canvas(16, 16, CLEAR)
    stone_light.ellipse(8, 8, 3, 3, (120, 210, 255))
    p["stone-light"] = stone_light
    shelf = Canvas(16, 24, (120, 80, 48))
    for y in (1, 9, 17):
        shelf.rect(1, y, 14, y + 6, (84, 54, 34))
        for x in range(2, 14, 2):
            shelf.rect(x, y + 1, x, y + 6, [(190, 60, 60), (60, 110, 180), (220, 190, 80), (80, 150, 80)][(x + y) % 4])
    p["shelf"] = shelf
    table = Canvas(16, 16, (176, 118, 70))
    table.hline(0, 15, 0, (206, 152, 98))
    table.hline(0, 15, 15, (120, 74, 44))
    p["table"] = table
    return p


# ---- sprites --------------------------------------------------------------------------------


def tree():
    c = Canvas(32, 48)
    c.rect(13, 32, 18, 45, (120, 80, 50))
    c.vline(13, 32, 45, (150, 104, 66))
    c.vline(18, 32, 45, (90, 58, 38))
    leaves = [(64, 140, 70), (44, 110, 60), (96, 176, 84)]
    for cx, cy, r in ((16, 24, 10), (10, 20, 7), (22, 19, 7), (16, 11, 8), (16, 28, 8)):
        c.ellipse(cx, cy, r, r * 0.9, leaves[0])
    for y in range(48):
        for x in range(32):
            if c.get(x, y)[:3] == leaves[0] and x + y * 0.6 > 30:
                c.set(x, y, leaves[1])
    for cx, cy in ((12, 14), (18, 9), (9, 20), (20, 18)):
        c.ellipse(cx, cy, 2.2, 1.6, leaves[2])
    for cx, cy in ((21, 25), (11, 27), (15, 17)):
        c.set(cx, cy, (220, 70, 70))
    c.outline(OUT)
    return c


def recolour(frame, swaps):
    return frame.map(lambda p: swaps.get(p[:3], p[:3]) + (p[3],) if p[3] else p)


def person_sheet(swaps):
    """3 x 4 frames of 32: rows south, west, north, east; columns idle, walk, walk."""
    sheet = Canvas(96, 128)
    for r, facing in enumerate([pa.SOUTH, pa.WEST, pa.NORTH, pa.EAST]):
        for col, pose in enumerate(["idle", "walk1", "walk2"]):
            sheet.blit(recolour(pa.tamberlow_frame(facing, pose), swaps), col * 32, r * 32)
    return sheet


POSTIE = {pa.HAT1: (70, 110, 200), pa.HAT2: (50, 80, 160), pa.HAT3: (36, 56, 120),
          pa.SHIRT1: (110, 150, 230), pa.SHIRT2: (70, 110, 200), pa.SHIRT3: (50, 76, 150),
          pa.PANTS1: (90, 70, 60), pa.PANTS2: (64, 50, 44)}
MIRA = {pa.HAT1: (190, 90, 200), pa.HAT2: (140, 60, 160), pa.HAT3: (96, 40, 120),
        pa.SHIRT1: (150, 100, 220), pa.SHIRT2: (110, 70, 180), pa.SHIRT3: (80, 48, 130),
        pa.HAIR1: (200, 200, 210), pa.HAIR2: (150, 150, 166),
        pa.PANTS1: (80, 48, 130), pa.PANTS2: (60, 36, 96)}
GRAN = {pa.HAT1: (236, 236, 240), pa.HAT2: (200, 200, 210), pa.HAT3: (160, 160, 176),
        pa.SHIRT1: (120, 180, 120), pa.SHIRT2: (84, 146, 90), pa.SHIRT3: (60, 110, 70),
        pa.HAIR1: (220, 220, 226), pa.HAIR2: (170, 170, 180)}


def sheep_frame(facing, pose):
    c = Canvas(32, 32)
    wool = [(246, 246, 240), (220, 220, 214), (190, 190, 186)]
    face = (70, 60, 64)
    step = {"walk1": 1, "walk2": -1}.get(pose, 0)
    side = facing in (pa.WEST, pa.EAST)
    # legs
    if side:
        for x, lift in ((9, step), (12, -step), (19, step), (22, -step)):
            c.rect(x, 25, x + 1, 29 - max(0, lift), face)
    else:
        for x, lift in ((11, step), (19, -step)):
            c.rect(x, 25, x + 2, 29 - max(0, lift), face)
    bw = 10 if side else 8
    c.ellipse(16, 20, bw, 7, wool[0])
    for y in range(32):
        for x in range(32):
            if c.get(x, y)[:3] == wool[0] and (x - 16) + (y - 20) * 1.5 > 6:
                c.set(x, y, wool[1])
    for cx, cy in ((12, 15), (17, 14), (21, 16)):
        c.ellipse(cx, cy, 2.5, 2, wool[0])
    if facing == pa.SOUTH:
        c.ellipse(16, 20, 4, 4.5, face)
        c.rect(14, 19, 14, 19, (250, 250, 250))
        c.rect(17, 19, 17, 19, (250, 250, 250))
        c.rect(10, 16, 12, 17, face)
        c.rect(20, 16, 22, 17, face)
    elif side:
        hx = 6 if facing == pa.WEST else 26
        c.ellipse(hx, 18, 3.5, 4, face)
        c.set(hx - 1 if facing == pa.WEST else hx + 1, 17, (250, 250, 250))
        c.rect(hx - 1, 13, hx + 1, 14, face)
    else:
        c.ellipse(16, 24, 2, 1.5, wool[2])
    c.outline(OUT)
    return c


def sheep_sheet():
    sheet = Canvas(96, 128)
    for r, facing in enumerate([pa.SOUTH, pa.WEST, pa.NORTH, pa.EAST]):
        for col, pose in enumerate(["idle", "walk1", "walk2"]):
            sheet.blit(sheep_frame(facing, pose), col * 32, r * 32)
    return sheet


def shell_sheet():
    c = Canvas(32, 16)
    for f in range(2):
        s = Canvas(16, 16)
        s.ellipse(8, 10, 5, 4, (250, 196, 180))
        for k in (-3, 0, 3):
            s.line(8, 13, 8 + k, 7, (222, 140, 130))
        s.rect(7, 13, 9, 14, (222, 140, 130))
        if f:
            s.set(12, 4, (255, 255, 255))
            s.set(11, 4, (255, 250, 200))
            s.set(13, 4, (255, 250, 200))
            s.set(12, 3, (255, 250, 200))
            s.set(12, 5, (255, 250, 200))
        else:
            s.set(4, 6, (255, 255, 255))
        s.outline(OUT)
        c.blit(s, 16 * f, 0)
    return c


def skybox():
    """4 x 3 faces of 128 pixels: sides a gradient from deep blue overhead to a pale horizon with a
    few small clouds just above it, top deep blue, bottom a dark haze. Alpha low, so the dusk and
    night overlays colour the sky too."""
    F = 128
    c = Canvas(4 * F, 3 * F, (0, 0, 0, 0))
    rnd = random.Random(9)
    top, horizon, haze = (70, 120, 210), (196, 226, 250), (120, 150, 150)
    for fx in range(4):
        x0, y0 = fx * F, F
        for y in range(F):
            t = y / (F / 2)  # 0 overhead edge, 1 at the horizon (the face's middle)
            col = mix(top, horizon, min(1.0, t) ** 1.6) if t <= 1 else mix(horizon, haze, min(1.0, (t - 1) * 3))
            c.hline(x0, x0 + F - 1, y0 + y, col + (40,))
        for _ in range(4):
            cx, cy = rnd.randrange(12, F - 12), rnd.randrange(F // 2 - 20, F // 2 - 6)
            w = rnd.randrange(5, 9)
            for k in range(3):
                c.ellipse(x0 + cx + (k - 1) * w * 0.7, y0 + cy - (k % 2), w * 0.6, 1.8 + (k % 2), (236, 244, 252, 40))
            c.hline(x0 + cx - w, x0 + cx + w, y0 + cy + 2, (206, 222, 240, 40))
    # top (1, 0 from the bottom: the picture's bottom row) and bottom (1, 2: the top row)
    c.rect(F, 2 * F, 2 * F - 1, 3 * F - 1, top + (40,))
    c.rect(F, 0, 2 * F - 1, F - 1, haze + (40,))
    return c


def spr(sheet_cols, sheet_rows, w, h, animations, semi=False):
    lines = ["has_diffuse True", "has_lit False", "has_semitransparency %s" % semi,
             "canvas_size[", "\t%d" % w, "\t%d" % h, "]", "canvas_split[", "\t%d" % sheet_cols,
             "\t%d" % sheet_rows, "]", "animations{"]
    for name, rec in animations:
        lines.append("\t%s{" % name)
        for k, v in rec:
            if isinstance(v, list):
                lines.append("\t\t%s[" % k)
                lines += ["\t\t\t%d" % f for f in v]
                lines.append("\t\t]")
            else:
                lines.append("\t\t%s %s" % (k, v))
        lines.append("\t}")
    lines.append("}")
    return "\n".join(lines) + "\n"


def person_animations():
    idle = [(str(d), [d * 3]) for d in range(4)]
    walk = [("travel_lock", 1)] + [(str(d), [d * 3 + 1, d * 3, d * 3 + 2, d * 3]) for d in range(4)]
    return [("idle", idle), ("walk", walk)]


def bard_animations():
    # the Tamberlow sheet: rows north, south, west, east; columns idle, walk, walk, three strums
    row = {0: 1, 1: 2, 2: 0, 3: 3}
    idle = [(str(d), [row[d] * 6]) for d in range(4)]
    walk = [("travel_lock", 0.5)] + [(str(d), [row[d] * 6 + 1, row[d] * 6, row[d] * 6 + 2, row[d] * 6])
                                     for d in range(4)]
    guitar = [("cycle_time", 2)] + [(str(d), [row[d] * 6 + 3, row[d] * 6 + 4, row[d] * 6 + 3, row[d] * 6 + 5])
                                    for d in range(4)]
    return [("idle", idle), ("walk", walk), ("guitar", guitar)]


# ---- sound effects ----------------------------------------------------------------------------


def chime():
    out = silence(0.9)
    bell = ((1, 1.0), (2.01, 0.35), (3.02, 0.12))
    for k, n in enumerate((76, 79, 84)):
        add(out, tone(midi(n), 0.6, bell, attack=0.004, release=0.4, decay=5), k * 0.09)
    return finish(out, -6.0)


def pickup():
    out = silence(0.45)
    bell = ((1, 1.0), (2, 0.3))
    for k, n in enumerate((72, 76, 79, 84)):
        add(out, tone(midi(n), 0.2, bell, attack=0.004, release=0.15, decay=8), k * 0.06)
    return finish(out, -6.0)


def door():
    out = silence(0.5)
    add(out, noise(0.35, seed=21, attack=0.05, release=0.2, lowpass=0.05), 0.0, 0.8)
    add(out, tone(90, 0.2, ((1, 1.0), (2, 0.3)), attack=0.004, release=0.15, decay=20), 0.3)
    return finish(out, -8.0)


# ---- music ------------------------------------------------------------------------------------

BPM = 100
BEAT = 60.0 / BPM
LEAD = ((1, 1.0), (2, 0.28), (3, 0.16), (4, 0.05))
BELL = ((1, 1.0), (2.0, 0.4), (3.01, 0.15), (5.02, 0.05))
PAD = ((1, 1.0), (2, 0.12), (1.005, 0.6))
BASS = ((1, 1.0), (2, 0.35), (3, 0.1))

# Chords (root notes and triads) per bar, C major with a lift to F and G.
LOOP_CHORDS = ["C", "Am", "F", "G", "C", "Em", "F", "G"]
CHORDS = {"C": (48, [60, 64, 67]), "Am": (45, [57, 60, 64]), "F": (41, [57, 60, 65]),
          "G": (43, [59, 62, 67]), "Em": (40, [55, 59, 64])}
# Melody of the loop: (beat, midi note, beats), 8 bars of 4 beats.
MELODY = [
    (0, 72, 1.5), (1.5, 74, 0.5), (2, 76, 1), (3, 79, 1),
    (4, 76, 2), (6, 72, 1), (7, 74, 1),
    (8, 77, 1.5), (9.5, 76, 0.5), (10, 74, 1), (11, 72, 1),
    (12, 74, 3), (15, 71, 1),
    (16, 72, 1.5), (17.5, 74, 0.5), (18, 76, 1), (19, 79, 1),
    (20, 83, 1), (21, 81, 1), (22, 79, 2),
    (24, 77, 1), (25, 76, 1), (26, 74, 1), (27, 77, 1),
    (28, 76, 2), (30, 74, 1), (31, 71, 1),
]
INTRO_BARS = 2
LOOP_BARS = 8


def render_village(tmp):
    """Two tracks of the same length: the main one (melody, bass, chords, a soft shaker) and the
    water layer (a bell arpeggio and a high pad). Sections: intro (2 bars), loop (8 bars)."""
    intro_len = INTRO_BARS * 4 * BEAT
    loop_len = LOOP_BARS * 4 * BEAT
    total = intro_len + loop_len
    n = int(round(total * RATE))
    main, water = [0.0] * n, [0.0] * n
    loop_span = (int(round(intro_len * RATE)), n)

    def at(beat, in_loop=True):
        return (intro_len if in_loop else 0.0) + beat * BEAT

    # Intro: the chords swell in over C and G, a rising bell line.
    for bar, name in enumerate(["C", "G"]):
        root, triad = CHORDS[name]
        for note in triad:
            add(main, tone(midi(note), 4 * BEAT, PAD, attack=1.2, release=0.5), at(bar * 4, False), 0.07)
        add(main, tone(midi(root), 4 * BEAT, BASS, attack=0.6, release=0.5), at(bar * 4, False), 0.16)
    for k, note in enumerate([60, 64, 67, 72, 67, 71, 74, 79]):
        add(main, tone(midi(note), 1.2, BELL, attack=0.005, release=0.8, decay=3), at(k, False), 0.1)
    # Loop: wrapped, so tails over its end ring into its start.
    for bar, name in enumerate(LOOP_CHORDS):
        root, triad = CHORDS[name]
        for beat in range(4):
            b = bar * 4 + beat
            bass_note = root if beat % 2 == 0 else root + 7
            add(main, tone(midi(bass_note), BEAT * 0.9, BASS, attack=0.01, release=0.12, decay=2),
                at(b), 0.2, wrap=loop_span)
            for note in triad:
                if beat in (1, 3):
                    add(main, tone(midi(note), BEAT * 0.45, PAD, attack=0.01, release=0.1, decay=4),
                        at(b), 0.045, wrap=loop_span)
            add(main, noise(0.08, seed=100 + b, attack=0.004, release=0.06, lowpass=0.6), at(b + 0.5), 0.05,
                wrap=loop_span)
        # the water layer: an arpeggio in eighths and a held high chord
        arp = [triad[0] + 12, triad[1] + 12, triad[2] + 12, triad[1] + 12]
        for e in range(8):
            add(water, tone(midi(arp[e % 4]), 0.9, BELL, attack=0.005, release=0.6, decay=4),
                at(bar * 4 + e * 0.5), 0.08, wrap=loop_span)
        for note in triad:
            add(water, tone(midi(note + 12), 4 * BEAT, PAD, attack=0.8, release=0.8, vibrato=0.003),
                at(bar * 4), 0.03, wrap=loop_span)
    for beat, note, beats in MELODY:
        add(main, tone(midi(note), beats * BEAT * 0.95, LEAD, attack=0.02, release=0.12, vibrato=0.004),
            at(beat), 0.16, wrap=loop_span)
    return finish(main, -3.0), finish_layer(water), intro_len, total


def finish_layer(buf):
    # the layer keeps the main track's level relations: no normalising up past -6 dB
    return finish(buf, -6.0)


def render_house():
    """A quiet music box in 3/4: one track, looping whole."""
    beat = 60.0 / 84
    tune = [76, 72, 67, 72, 76, 79, 77, 74, 69, 74, 77, 81, 79, 76, 72, 76, 79, 84, 83, 79, 74, 71, 74, 67]
    chords = [(48, 55), (48, 55), (53, 60), (53, 60), (52, 55), (48, 55), (43, 50), (43, 55)]
    total = len(tune) * beat
    n = int(round(total * RATE))
    out = [0.0] * n
    span = (0, n)
    for k, note in enumerate(tune):
        add(out, tone(midi(note), 1.4, BELL, attack=0.004, release=1.0, decay=2.5), k * beat, 0.12, wrap=span)
    for bar, (a, b) in enumerate(chords):
        add(out, tone(midi(a), 3 * beat, PAD, attack=0.4, release=0.6), bar * 3 * beat, 0.06, wrap=span)
        add(out, tone(midi(b), 3 * beat, PAD, attack=0.4, release=0.6), bar * 3 * beat, 0.04, wrap=span)
    return finish(out, -9.0), total


def mus(id_, tracks, sections, start=None):
    lines = ['id "%s"' % id_, "tracks["]
    for t in tracks:
        lines.append("\t{")
        for k, v in t:
            lines.append('\t\t%s %s' % (k, v))
        lines.append("\t}")
    lines.append("]")
    lines.append("sections[")
    for s in sections:
        lines.append("\t{")
        for k, v in s:
            lines.append('\t\t%s %s' % (k, v))
        lines.append("\t}")
    lines.append("]")
    if start:
        lines.append('start_section "%s"' % start)
    return "\n".join(lines) + "\n"


def make(project, tmp, say):
    ow = os.path.join(project, "overworld25")
    for sub in ("pictures", "sprites", "skyboxes", "sfx", "music"):
        os.makedirs(os.path.join(ow, sub), exist_ok=True)
    pic = lambda name: os.path.join(ow, "pictures", name)  # noqa: E731
    tileset().save(pic("tiles.png"))
    tileset(winter=True).save(pic("tiles-winter.png"))
    tile_fx().save(pic("tiles-fx.png"))
    tile_fx(winter=True).save(pic("tiles-winter-fx.png"))
    for name, c in prop_pictures().items():
        c.save(pic(name + ".png"))
    skybox().save(os.path.join(ow, "skyboxes", "sky.png"))
    say("example tile sets, props and skybox")
    spr_dir = os.path.join(ow, "sprites")

    def sprite(id_, sheet, text):
        sheet.save(os.path.join(spr_dir, id_ + "_diffuse.png"))
        with open(os.path.join(spr_dir, id_ + ".spr"), "w") as f:
            f.write(text)

    sprite("tree01", tree(), spr(1, 1, 32, 48, [("idle", [("0", [0])])]))
    sprite("postie", person_sheet(POSTIE), spr(3, 4, 32, 32, person_animations()))
    sprite("mira01", person_sheet(MIRA), spr(3, 4, 32, 32, person_animations()))
    sprite("granny", person_sheet(GRAN), spr(3, 4, 32, 32, person_animations()))
    sprite("sheep1", sheep_sheet(), spr(3, 4, 32, 32, person_animations()))
    sprite("bard01", pa.tamberlow(), spr(6, 4, 32, 32, bard_animations()))
    sprite("shell1", shell_sheet(), spr(2, 1, 16, 16, [("idle", [("cycle_time", 1.0), ("0", [0, 1])])]))
    say("example sprites")
    sfx = os.path.join(ow, "sfx")
    write_wav(os.path.join(sfx, "chime.wav"), chime())
    write_wav(os.path.join(sfx, "pickup.wav"), pickup())
    write_wav(os.path.join(sfx, "door.wav"), door())
    say("example sound effects")
    music = os.path.join(ow, "music")
    main, water, intro_len, total = render_village(tmp)
    write_ogg(os.path.join(music, "village-main.ogg"), main, os.path.join(tmp, "v.wav"))
    write_ogg(os.path.join(music, "village-water.ogg"), water, os.path.join(tmp, "w.wav"))
    with open(os.path.join(music, "village.mus"), "w") as f:
        f.write("# Made by tools/assets/example_game.py: an intro that moves into a loop, and a\n"
                "# water layer (silent until the lake's scripts fade it in).\n")
        f.write(mus("village",
                    [[("name", '"main"'), ("file_type", '"ogg"')],
                     [("name", '"water"'), ("unique", '"water"'), ("file_type", '"ogg"'), ("volume", "0.0")]],
                    [[("name", '"intro"'), ("start", "0.0"), ("end", "%.6f" % intro_len), ("loop", "False"),
                      ("next", '"loop"')],
                     [("name", '"loop"'), ("start", "%.6f" % intro_len), ("end", "%.6f" % total), ("loop", "True")]],
                    "intro"))
    house, hlen = render_house()
    write_ogg(os.path.join(music, "house-main.ogg"), house, os.path.join(tmp, "h.wav"))
    with open(os.path.join(music, "house.mus"), "w") as f:
        f.write("# Made by tools/assets/example_game.py: a quiet music box for indoors, looping whole.\n")
        f.write(mus("house", [[("name", '"main"'), ("file_type", '"ogg"')]],
                    [[("name", '"loop"'), ("start", "0.0"), ("end", "%.6f" % hlen), ("loop", "True")]], "loop"))
    say("example music")
