"""The overworld plugin's own pictures: the built-in player (Velbot, a small
robot), the built-in guitar player (Tamberlow), the twelve default emotes,
the shadow, the hop dust and the light-test picture. Sheet layouts are the
ones the overworld's built-in characters and settings defaults read."""
from pixel import Canvas, CLEAR, mix

OUT = (28, 24, 44)
B1, B2, B3 = (136, 190, 244), (72, 128, 216), (42, 76, 152)
G1, G2, G3 = (216, 220, 230), (152, 158, 176), (98, 102, 124)
VISOR = (30, 36, 72)
EYE = (120, 236, 255)
LAMP = (255, 206, 84)
CHEST = (255, 118, 84)
LIGHTS = {EYE: (150, 250, 255), LAMP: (255, 236, 140), CHEST: (255, 150, 110)}
SOUTH, WEST, NORTH, EAST = 0, 1, 2, 3


def shaded_box(c, x0, y0, x1, y1, light, mid, dark, round_corners=True):
    c.rect(x0, y0, x1, y1, mid)
    c.hline(x0, x1, y0, light)
    c.vline(x0, y0, y1, light)
    c.hline(x0 + 1, x1, y1, dark)
    c.vline(x1, y0 + 1, y1, dark)
    if round_corners:
        for x, y in ((x0, y0), (x1, y0), (x0, y1), (x1, y1)):
            c.set(x, y, CLEAR)


# ---- Velbot -------------------------------------------------------------------------------


def velbot_frame(facing, pose):
    """pose: 'idle', 'walk1', 'walk2', 'check', or ('wave', n)."""
    c = Canvas(32, 32)
    bob = 1 if pose in ("walk1", "walk2") else 0
    side = facing in (WEST, EAST)
    # legs and feet (drawn first, the body covers their tops)
    if side:
        front, back = (12, 16) if pose == "walk1" else (16, 12) if pose == "walk2" else (14, 14)
        for x, col in ((back, G3), (front, G2)):
            c.rect(x, 25, x + 3, 29, col)
            c.rect(x - 1, 29, x + 4, 30, B3)
    else:
        lift_l = 1 if pose == "walk1" else 0
        lift_r = 1 if pose == "walk2" else 0
        c.rect(11, 25, 14, 29 - lift_l, G2)
        c.vline(14, 25, 29 - lift_l, G3)
        c.rect(10, 29 - lift_l, 14, 30 - lift_l, B3)
        c.rect(17, 25, 20, 29 - lift_r, G2)
        c.vline(20, 25, 29 - lift_r, G3)
        c.rect(17, 29 - lift_r, 21, 30 - lift_r, B3)
    y = bob
    # arms behind the body for the side view's far arm
    swing = {"walk1": -2, "walk2": 2}.get(pose, 0)
    if side:
        c.rect(15 - swing // 2, 17 + y, 17 - swing // 2, 23 + y, G3)
    # body
    bx0, bx1 = (11, 20) if side else (10, 21)
    shaded_box(c, bx0, 16 + y, bx1, 25 + y, B1, B2, B3)
    if facing == SOUTH:
        c.rect(13, 18 + y, 18, 22 + y, G1)
        c.hline(13, 18, 22 + y, G2)
        c.rect(15, 19 + y, 16, 21 + y, CHEST)
    elif facing == NORTH:
        c.rect(12, 18 + y, 19, 23 + y, G2)
        for vy in (19, 21):
            c.hline(13, 18, vy + y, G3)
    else:
        fx = 12 if facing == WEST else 18
        c.rect(fx, 19 + y, fx + 1, 21 + y, CHEST)
    # arms
    if side:
        ax = 14 + swing // 2
        c.rect(ax, 17 + y, ax + 2, 23 + y, G2)
        c.vline(ax + 2, 17 + y, 23 + y, G3)
        c.rect(ax, 23 + y, ax + 2, 24 + y, B3)
    else:
        la = {"walk1": 1, "walk2": -1}.get(pose, 0)
        c.rect(7, 17 + y + la, 9, 23 + y + la, G2)
        c.vline(9, 17 + y + la, 23 + y + la, G3)
        c.rect(7, 23 + y + la, 9, 24 + y + la, B3)
        if isinstance(pose, tuple):
            # the waving arm, raised at one of four angles
            n = pose[1]
            hx, hy = [(25, 8), (26, 6), (27, 8), (26, 6)][n]
            c.line(23, 18 + y, hx, hy + 4, G2)
            c.line(24, 18 + y, hx + 1, hy + 4, G2)
            c.line(22, 18 + y, hx - 1, hy + 4, G3)
            c.rect(hx - 1, hy + 1, hx + 1, hy + 3, B3)
            c.set(hx, hy, B3)
        elif pose == "check":
            # hand up to the visor's side
            c.rect(22, 13 + y, 24, 19 + y, G2)
            c.vline(24, 13 + y, 19 + y, G3)
            c.rect(22, 12 + y, 24, 13 + y, B3)
        else:
            c.rect(22, 17 + y - la, 24, 23 + y - la, G2)
            c.vline(24, 17 + y - la, 23 + y - la, G3)
            c.rect(22, 23 + y - la, 24, 24 + y - la, B3)
    # neck
    c.rect(14, 15 + y, 17, 16 + y, G3)
    # head
    hx0, hx1 = (9, 22) if side else (8, 23)
    shaded_box(c, hx0, 5 + y, hx1, 15 + y, B1, B2, B3)
    c.hline(hx0 + 2, hx1 - 2, 6 + y, mix(B1, (255, 255, 255), 0.4))
    if facing == SOUTH:
        c.rect(10, 9 + y, 21, 13 + y, VISOR)
        if isinstance(pose, tuple):  # happy eyes: little arcs
            for ex in (12, 18):
                c.hline(ex, ex + 1, 10 + y, EYE)
                c.set(ex - 1, 11 + y, EYE)
                c.set(ex + 2, 11 + y, EYE)
        else:
            dx = 1 if pose == "check" else 0
            for ex in (12, 18):
                c.rect(ex + dx, 10 + y, ex + 1 + dx, 12 + y, EYE)
    elif facing == NORTH:
        for vy in (9, 11, 13):
            c.hline(11, 20, vy + y, B3)
        c.rect(14, 7 + y, 17, 8 + y, G2)
    else:
        if facing == WEST:
            c.rect(8, 9 + y, 15, 13 + y, VISOR)
            c.rect(9, 10 + y, 10, 12 + y, EYE)
            c.rect(18, 9 + y, 20, 11 + y, G2)  # ear bolt
        else:
            c.rect(16, 9 + y, 23, 13 + y, VISOR)
            c.rect(21, 10 + y, 22, 12 + y, EYE)
            c.rect(11, 9 + y, 13, 11 + y, G2)
    # antenna
    c.rect(15, 2 + y, 16, 4 + y, B3)
    c.vline(15, 2 + y, 4 + y, B2)
    c.ellipse(16, 1.5 + y, 1.6, 1.6, LAMP)
    c.outline(OUT)
    return c


def velbot():
    sheet = Canvas(128, 160)
    rows = [SOUTH, WEST, NORTH, EAST]
    for r, facing in enumerate(rows):
        for col, pose in enumerate(["idle", "walk1", "walk2", "check"]):
            sheet.blit(velbot_frame(facing, pose), col * 32, r * 32)
    for n in range(4):
        sheet.blit(velbot_frame(SOUTH, ("wave", n)), n * 32, 128)
    lights = sheet.map(lambda p: LIGHTS[p[:3]] + (255,) if p[:3] in LIGHTS and p[3] else CLEAR)
    return sheet, lights


# ---- Tamberlow ----------------------------------------------------------------------------

SKIN1, SKIN2 = (246, 204, 164), (208, 152, 116)
HAIR1, HAIR2 = (128, 74, 46), (84, 46, 30)
HAT1, HAT2, HAT3 = (96, 150, 84), (64, 110, 60), (40, 74, 44)
SHIRT1, SHIRT2, SHIRT3 = (232, 104, 84), (196, 70, 62), (140, 44, 50)
PANTS1, PANTS2 = (72, 86, 140), (48, 56, 98)
BOOT = (92, 58, 38)
WOOD1, WOOD2, WOOD3 = (236, 168, 84), (192, 120, 54), (132, 78, 36)
NECK = (104, 66, 40)
STRING = (236, 236, 220)


def guitar_front(c, x, y, flip=False):
    """A guitar held across the body, its body lower left, the neck up to the right."""
    g = Canvas(18, 14)
    g.line(8, 6, 16, 1, NECK)
    g.line(8, 7, 16, 2, NECK)
    g.rect(16, 0, 17, 2, WOOD3)
    g.ellipse(5, 9, 4.6, 4.2, WOOD2)
    g.ellipse(4.5, 8.5, 3.5, 3.0, WOOD1)
    g.ellipse(5, 9, 1.4, 1.4, WOOD3)
    g.line(2, 12, 8, 12, WOOD3)
    c.blit(g, x, y, flip)


def tamberlow_frame(facing, pose):
    c = Canvas(32, 32)
    walk = pose in ("walk1", "walk2")
    bob = 1 if walk else 0
    side = facing in (WEST, EAST)
    strum = {"g1": 0, "g2": 1, "g3": -1}.get(pose)
    nod = 1 if pose == "g2" else 0
    # legs
    if side:
        a, b = (12, 16) if pose == "walk1" else (16, 12) if pose == "walk2" else (14, 14)
        for x, col in ((b, PANTS2), (a, PANTS1)):
            c.rect(x, 23, x + 3, 28, col)
            c.rect(x - (1 if facing == WEST else 0), 29, x + 3 + (1 if facing == EAST else 0), 30, BOOT)
    else:
        l = 1 if pose == "walk1" else 0
        r = 1 if pose == "walk2" else 0
        c.rect(11, 23, 14, 28 - l, PANTS1)
        c.vline(14, 23, 28 - l, PANTS2)
        c.rect(10, 29 - l, 14, 30 - l, BOOT)
        c.rect(17, 23, 20, 28 - r, PANTS1)
        c.vline(20, 23, 28 - r, PANTS2)
        c.rect(17, 29 - r, 21, 30 - r, BOOT)
    y = bob
    # shirt
    x0, x1 = (11, 20) if side else (10, 21)
    c.rect(x0, 15 + y, x1, 23 + y, SHIRT2)
    c.vline(x0, 15 + y, 23 + y, SHIRT1)
    c.hline(x0, x1, 15 + y, SHIRT1)
    c.vline(x1, 16 + y, 23 + y, SHIRT3)
    c.hline(x0, x1, 23 + y, SHIRT3)
    c.hline(x0, x1, 21 + y, PANTS2)  # belt
    if not side and facing == 0:
        c.set(15, 21 + y, WOOD1)
        c.set(16, 21 + y, WOOD1)
    # arms
    if strum is None:
        if side:
            sw = {"walk1": -1, "walk2": 1}.get(pose, 0)
            c.rect(14 + sw, 16 + y, 16 + sw, 21 + y, SHIRT3)
            c.rect(14 + sw, 22 + y, 16 + sw, 23 + y, SKIN2)
        else:
            sw = {"walk1": 1, "walk2": -1}.get(pose, 0)
            c.rect(8, 16 + y + sw, 9, 21 + y + sw, SHIRT1)
            c.rect(8, 22 + y + sw, 9, 23 + y + sw, SKIN1)
            c.rect(22, 16 + y - sw, 23, 21 + y - sw, SHIRT3)
            c.rect(22, 22 + y - sw, 23, 23 + y - sw, SKIN2)
    # head
    hy = 5 + y + nod
    if facing == 0 or side:
        c.rect(11, hy + 2, 20, hy + 9, SKIN1)
        c.vline(20, hy + 3, hy + 9, SKIN2)
        c.hline(12, 19, hy + 9, SKIN2)
    else:
        c.rect(11, hy + 2, 20, hy + 9, HAIR1)
        c.vline(20, hy + 3, hy + 9, HAIR2)
    if facing == 0:  # south: a face
        c.rect(11, hy + 2, 20, hy + 3, HAIR1)
        c.vline(11, hy + 2, hy + 6, HAIR1)
        c.vline(20, hy + 2, hy + 6, HAIR2)
        closed = strum is not None and strum != 0
        for ex in (13, 17):
            if closed:
                c.hline(ex, ex + 1, hy + 5, OUT)
            else:
                c.rect(ex, hy + 4, ex + 1, hy + 5, OUT)
        c.set(12, hy + 6, (236, 150, 140))
        c.set(19, hy + 6, (236, 150, 140))
        c.hline(15, 16, hy + 7, SHIRT3)
    elif side:
        face_left = facing == WEST
        c.rect(11, hy + 2, 20, hy + 3, HAIR1)
        if face_left:
            c.rect(15, hy + 2, 20, hy + 8, HAIR1)
            c.vline(20, hy + 2, hy + 8, HAIR2)
            c.rect(12, hy + 4, 13, hy + 5, OUT)
            c.set(10, hy + 6, SKIN1)
        else:
            c.rect(11, hy + 2, 16, hy + 8, HAIR1)
            c.vline(11, hy + 2, hy + 8, HAIR2)
            c.rect(18, hy + 4, 19, hy + 5, OUT)
            c.set(21, hy + 6, SKIN2)
    # hat: a wide brim and a crown
    c.rect(8, hy + 1, 23, hy + 2, HAT2)
    c.hline(8, 23, hy + 2, HAT3)
    c.rect(11, hy - 3, 20, hy + 0, HAT1)
    c.vline(20, hy - 3, hy + 0, HAT2)
    c.hline(11, 20, hy, HAT3)
    c.hline(12, 19, hy - 3, mix(HAT1, (255, 255, 255), 0.3))
    # the guitar
    if strum is not None:
        if facing == 0:
            guitar_front(c, 6, 13 + y)
            c.rect(21, 15 + y, 22, 17 + y, SKIN2)  # fretting hand on the neck
            c.rect(10, 18 + y + strum, 12, 19 + y + strum, SKIN1)  # strumming hand
            c.rect(8, 16 + y, 9, 18 + y + strum, SHIRT1)
        elif facing == 2:
            c.line(22, 18 + y, 26, 12 + y, NECK)
            c.rect(26, 11 + y, 27, 12 + y, WOOD3)
            c.rect(7, 20 + y, 10, 24 + y, WOOD2)
            c.rect(22, 16 + y - strum, 23, 18 + y - strum, SHIRT3)
            c.rect(8, 16 + y, 9, 20 + y + strum, SHIRT1)
        else:
            g = Canvas(16, 12)
            g.line(7, 6, 15, 2, NECK)
            g.rect(14, 1, 15, 2, WOOD3)
            g.ellipse(4.5, 7.5, 4.2, 3.8, WOOD2)
            g.ellipse(4.5, 7, 3.0, 2.6, WOOD1)
            g.ellipse(4.5, 7.5, 1.2, 1.2, WOOD3)
            if facing == WEST:
                c.blit(g, 4, 13 + y, flip=True)
                c.rect(10, 17 + y + strum, 12, 18 + y + strum, SKIN1)
            else:
                c.blit(g, 12, 13 + y)
                c.rect(19, 17 + y + strum, 21, 18 + y + strum, SKIN1)
    c.outline(OUT)
    return c


def tamberlow():
    sheet = Canvas(192, 128)
    for r, facing in enumerate([NORTH, SOUTH, WEST, EAST]):
        for col, pose in enumerate(["idle", "walk1", "walk2", "g1", "g2", "g3"]):
            sheet.blit(tamberlow_frame(facing, pose), col * 32, r * 32)
    return sheet


# ---- emotes -------------------------------------------------------------------------------

WHITE = (250, 250, 246)
PAPER2 = (214, 214, 222)
RED1, RED2 = (238, 70, 84), (172, 36, 60)
BLUE1, BLUE2 = (110, 190, 250), (50, 120, 210)
YEL1, YEL2 = (255, 222, 96), (224, 164, 40)
GREEN1, GREEN2 = (140, 214, 90), (70, 150, 60)
INK = OUT


def bubble(c, x, y):
    c.rect(x + 2, y + 2, x + 13, y + 10, WHITE)
    c.hline(x + 3, x + 12, y + 1, WHITE)
    c.hline(x + 3, x + 12, y + 11, PAPER2)
    c.vline(x + 1, y + 3, y + 9, WHITE)
    c.vline(x + 14, y + 3, y + 9, PAPER2)
    c.rect(x + 5, y + 12, x + 7, y + 12, WHITE)
    c.set(x + 5, y + 13, WHITE)


def face(c, x, y, colour, dark):
    c.ellipse(x + 8, y + 6.5, 5.5, 5.5, colour)
    for yy in range(y, y + 13):
        for xx in range(x, x + 16):
            p = c.get(xx, yy)
            if p[:3] == colour and (xx - x - 8.5) + (yy - y - 6.5) > 4.5:
                c.set(xx, yy, dark)


def emote_cell(i, frame):
    """Emote i (order of the settings defaults), frame 0 or 1."""
    c = Canvas(16, 16)
    up = frame  # the second frame moves the symbol a pixel up
    name = ["...", "music_note", "smile", "grumpy", "!", "<3", "grin", "angry", "?", "psn", "sad", "oh"][i]
    if name == "...":
        bubble(c, 0, 0)
        for n in range(2 + frame):
            c.rect(4 + 3 * n, 6, 5 + 3 * n, 7, INK)
    elif name == "music_note":
        dx = 1 if frame else 0
        c.rect(8 + dx, 2 - up, 9 + dx, 10 - up, BLUE2)
        c.rect(10 + dx, 2 - up, 12 + dx, 3 - up, BLUE2)
        c.rect(12 + dx, 4 - up, 12 + dx, 5 - up, BLUE2)
        c.ellipse(6.5 + dx, 11 - up, 3, 2.3, BLUE1)
        c.set(5 + dx, 10 - up, WHITE)
    elif name == "angry":
        # the cross-shaped vein mark: four bent strokes round a centre
        s = 1 + frame
        for dx, dy in ((-1, -1), (1, -1), (-1, 1), (1, 1)):
            cx, cy = 8 + dx * (1 + s) - (1 if dx < 0 else 0), 7 + dy * (1 + s) - (1 if dy < 0 else 0)
            for k in range(4):
                c.set(cx + dx * k, cy, RED1)
                c.set(cx, cy + dy * k, RED1)
            c.set(cx + dx, cy + dy, RED2)
    elif name in ("smile", "grin", "grumpy", "sad", "oh", "psn"):
        colours = {"psn": (GREEN1, GREEN2)}.get(name, (YEL1, YEL2))
        face(c, 0, 1 - up, *colours)
        ey = 5 - up
        if name == "smile":
            c.rect(5, ey, 5, ey + 1, INK); c.rect(10, ey, 10, ey + 1, INK)
            c.hline(6, 9, ey + 4, INK); c.set(5, ey + 3, INK); c.set(10, ey + 3, INK)
        elif name == "grin":
            c.hline(4, 6, ey, INK); c.hline(9, 11, ey, INK)
            c.set(4, ey + 1, INK); c.set(11, ey + 1, INK)
            c.rect(4, ey + 3, 11, ey + 5, INK); c.hline(5, 10, ey + 3, WHITE)
        elif name == "grumpy":
            c.line(4, ey, 6, ey + 1, INK); c.line(11, ey, 9, ey + 1, INK)
            c.set(5, ey + 2, INK); c.set(10, ey + 2, INK)
            c.hline(6, 9, ey + 5, INK)
        elif name == "sad":
            c.set(5, ey + 1, INK); c.set(10, ey + 1, INK)
            c.line(6, ey + 4, 9, ey + 4, INK); c.set(5, ey + 5, INK); c.set(10, ey + 5, INK)
            c.rect(4, ey + 2 + frame, 4, ey + 3 + frame, BLUE1)
        elif name == "oh":
            c.rect(5, ey, 5, ey + 1, INK); c.rect(10, ey, 10, ey + 1, INK)
            c.rect(7, ey + 3, 8, ey + 5, INK)
            # a sweat drop at the brow
            c.ellipse(13, 3 + frame, 1.6, 2.0, BLUE1)
            c.set(13, 1 + frame, BLUE1)
            c.set(12, 2 + frame, WHITE)
        elif name == "psn":
            c.line(4, ey, 6, ey + 2, INK); c.line(6, ey, 4, ey + 2, INK)
            c.line(9, ey, 11, ey + 2, INK); c.line(11, ey, 9, ey + 2, INK)
            c.hline(5, 10, ey + 4, INK); c.set(6, ey + 5, INK); c.set(8, ey + 5, INK)
            c.ellipse(13.5, 13 - 2 * frame, 1.2, 1.2, GREEN1)
    elif name == "!":
        c.rect(6, 1 - up + 1, 9, 8 - up + 1, RED1)
        c.vline(9, 2 - up + 1, 8 - up + 1, RED2)
        c.rect(6, 11 - up, 9, 13 - up, RED1)
        c.hline(6, 9, 13 - up, RED2)
        c.set(7, 3 - up, WHITE)
    elif name == "?":
        c.pattern(3, 1 - up + 1, [
            ".aaaaaa.",
            "aab..aab",
            "bb....ab",
            ".....aab",
            "....aab.",
            "...aab..",
            "...ab...",
            "........",
            "...aa...",
            "...ab...",
        ], {"a": BLUE1, "b": BLUE2})
    elif name == "<3":
        s = 0.6 if frame else 0
        c.ellipse(5, 5.5, 3.2 + s, 3.2 + s, RED1)
        c.ellipse(11, 5.5, 3.2 + s, 3.2 + s, RED1)
        for yy in range(5, 15):
            half = int(6.4 + s - (yy - 5) * 0.8)
            if half > 0:
                c.hline(8 - half, 7 + half, yy, RED1)
        for yy in range(16):
            for xx in range(16):
                if c.get(xx, yy)[:3] == RED1 and xx + yy > 17:
                    c.set(xx, yy, RED2)
        c.rect(4, 4, 5, 4, WHITE)
        c.set(3, 5, WHITE)
    c.outline(INK)
    return c


def emotes():
    sheet = Canvas(128, 48)
    for i in range(12):
        for f in range(2):
            n = 2 * i + f
            sheet.blit(emote_cell(i, f), (n % 8) * 16, (n // 8) * 16)
    return sheet


# ---- small pictures -----------------------------------------------------------------------


def shadow():
    c = Canvas(16, 16)
    for y in range(16):
        for x in range(16):
            d = ((x + 0.5 - 8) / 7.5) ** 2 + ((y + 0.5 - 8) / 7.5) ** 2
            if d < 1:
                a = min(1.0, (1 - d) * 2.2)
                c.set(x, y, (0, 0, 0, int(round(a * 150))))
    return c


def hop_dust():
    """Three 32 x 16 frames: a puff that spreads and thins out."""
    c = Canvas(96, 16)
    DUST1, DUST2, DUST3 = (236, 230, 214), (200, 190, 170), (160, 150, 134)
    puffs = [
        [(-6, 12, 2.6), (6, 12, 2.6), (0, 11, 3.0)],
        [(-10, 11, 3.2), (10, 11, 3.2), (-4, 9, 2.6), (4, 9, 2.6)],
        [(-13, 9, 2.4), (13, 9, 2.4), (-7, 6, 2.0), (7, 6, 2.0)],
    ]
    for f, frame in enumerate(puffs):
        cell = Canvas(32, 16)
        for dx, cy, r in frame:
            cell.ellipse(16 + dx, cy, r, r * 0.85, DUST2 if f < 2 else DUST3)
            cell.ellipse(16 + dx - 0.6, cy - 0.6, r * 0.6, r * 0.5, DUST1)
        if f < 2:
            cell.outline(DUST3 + (255,))
        c.blit(cell, 32 * f, 0)
    return c


def light_test():
    """A lit-only picture: a round glow, bright in the middle, with a ring."""
    c = Canvas(32, 32)
    for y in range(32):
        for x in range(32):
            d = (((x + 0.5 - 16) ** 2 + (y + 0.5 - 16) ** 2) ** 0.5) / 15
            if d < 1:
                core = max(0.0, 1 - d * 1.6)
                ring = max(0.0, 1 - abs(d - 0.8) * 12)
                k = min(1.0, core + ring)
                if k > 0.02:
                    col = mix((255, 190, 80), (255, 252, 230), core)
                    c.set(x, y, col + (int(round(255 * k)),))
    return c
