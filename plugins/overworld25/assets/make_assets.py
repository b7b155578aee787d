"""Makes the overworld plugin's default assets: the built-in characters'
sprite sheets, the emote sheet and the default sound effects. Placeholder
pictures at the specified sizes (frames of 32x32, emotes of 16x16): each
frame a flat colour with a darker border, so frame changes are visible.
Run from anywhere: python3 make_assets.py"""
import math
import os
import struct
import wave
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def png(path, w, h, pixel):
    rows = b""
    for y in range(h):
        rows += b"\x00" + b"".join(bytes(pixel(x, y)) for x in range(w))

    def chunk(kind, data):
        c = struct.pack(">I", len(data)) + kind + data
        return c + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    data = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0))
    data += chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(data)


def sheet(cols, rows, size, base, lit=False):
    def pixel(x, y):
        n = (y // size) * cols + (x // size)
        fx, fy = x % size, y % size
        edge = fx in (0, size - 1) or fy in (0, size - 1)
        r, g, b = base
        shade = 40 + (n * 37) % 160
        if lit:
            return (255, 240, 160, 255) if (fx - size // 2) ** 2 + (fy - size // 3) ** 2 < 5 else (0, 0, 0, 0)
        if edge:
            return (r // 3, g // 3, b // 3, 255)
        return (min(255, r + shade // 3), min(255, g + shade // 4), b, 255)

    return cols * size, rows * size, pixel


def tone(path, freq, seconds, fall=False):
    rate = 22050
    frames = bytearray()
    n = int(rate * seconds)
    for i in range(n):
        f = freq * (1 - 0.5 * i / n) if fall else freq
        v = int(12000 * math.sin(2 * math.pi * f * i / rate) * (1 - i / n))
        frames += struct.pack("<h", v)
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(bytes(frames))


img = os.path.join(HERE, "images")
png(os.path.join(img, "velbot.png"), *sheet(4, 5, 32, (60, 120, 200)))
png(os.path.join(img, "velbot-lights.png"), *sheet(4, 5, 32, (0, 0, 0), lit=True))
png(os.path.join(img, "tamberlow.png"), *sheet(6, 4, 32, (170, 90, 60)))
png(os.path.join(img, "emotes.png"), *sheet(8, 3, 16, (230, 230, 230)))
aud = os.path.join(HERE, "audio")
tone(os.path.join(aud, "bunp.wav"), 110, 0.12)
tone(os.path.join(aud, "hop.wav"), 660, 0.12, fall=True)
tone(os.path.join(aud, "land.wav"), 220, 0.08)
tone(os.path.join(aud, "hey.wav"), 880, 0.2)


# The static sprites' shadow: a soft dark ellipse.
def shadow_pixel(x, y):
    d = ((x - 7.5) / 8) ** 2 + ((y - 7.5) / 8) ** 2
    return (0, 0, 0, int(max(0.0, 1.0 - d) * 140))


png(os.path.join(img, "shadow.png"), 16, 16, shadow_pixel)
